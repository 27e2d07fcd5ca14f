#!/usr/bin/python3
"""A screen reader's press on "Ende" gets its answer before the program ends.

The press ends the program; the answer to the call that asked for it must
have left the program by then, or the screen reader gets an error
("recipient disconnected without replying") for a press that did what it
should. The program is started afresh ROUNDS times on X11 and as many times
on native Wayland (headless Weston), each time in a folder with the three
pictures; each time "Ende" is pressed over AT-SPI as soon as the window is in
the tree, and the call must return its answer (the action done), and the
program end with status 0.

The toolkit writes the answer out from a thread of its D-Bus module, so the
end and the answer race each other unless the program waits for the answer
to be out. The suite makes that race go the bad way, as a loaded machine
does: the program runs on one core beside a busy loop, and the thread that
writes to the bus (named "QDBusConnection") is given the idle class, so it
runs only when nothing else on that core would.

Usage: tst_lastreply.py PROGRAM PICTURE_FOLDER
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))

from gi.repository import GLib  # noqa: E402
from atspitree import ProgramTree, actions  # noqa: E402
from waiting import TIMEOUT, Failure, wait_for  # noqa: E402

ROUNDS = 10


def bus_writer(pid):
    """The thread of the program that writes to the bus, once it is there."""
    try:
        for thread in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/comm" % (pid, thread)) as name:
                if name.read().strip() == "QDBusConnection":
                    return int(thread)
    except OSError:
        pass
    return None


def press_ende(program_path, work, env, core):
    """One run: the press on "Ende" and what it answered; the exit status."""
    process = subprocess.Popen(["taskset", "-c", str(core), program_path], cwd=work, env=env,
                               stdout=subprocess.DEVNULL)
    try:
        tree = ProgramTree(process.pid)
        wait_for("the window in the accessibility tree",
                 lambda: process.poll() is not None or tree.window())
        if process.poll() is not None:
            raise Failure("the program ended with status %d before the press"
                          % process.returncode)
        writer = wait_for("the program's thread that writes to the bus",
                          lambda: bus_writer(process.pid))
        os.sched_setscheduler(writer, os.SCHED_IDLE, os.sched_param(0))
        wait_for("the window's controls", lambda: len(tree.read()) == 7)
        ende = tree.control("push button", "Ende")
        try:
            done = ende.queryAction().doAction(actions(ende).index("Press"))
        except GLib.Error as error:
            raise Failure("the press on 'Ende' got no answer: %s" % error.message)
        if not done:
            raise Failure("the press on 'Ende' was answered as not done")
        try:
            status = process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the press on 'Ende' did not end the program")
        if status != 0:
            raise Failure("the press on 'Ende' ended the program with status %d" % status)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def weston(work):
    """A headless Weston and the environment that puts a program on it."""
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    log = open(os.path.join(work, "weston.log"), "w")
    server = subprocess.Popen(["weston", "--socket=wayland-helmo", "--idle-time=0",
                               "--backend=headless-backend.so"],
                              env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
                              stdout=log, stderr=subprocess.STDOUT)
    log.close()
    wait_for("Weston's socket", lambda: server.poll() is not None or
             os.path.exists(os.path.join(runtime, "wayland-helmo")))
    if server.poll() is not None:
        raise Failure("weston ended with status %d" % server.returncode)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-helmo",
               XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="wayland")
    env.pop("DISPLAY", None)
    return server, env


def rounds(program_path, pictures, work, env):
    folder = os.path.join(work, "Bilder")
    os.makedirs(folder)
    for name in ("See_rot.jpg", "See_blau.jpg", "See_gelb.jpg"):
        shutil.copy(os.path.join(pictures, name), folder)
    # The busy loop on the program's core.
    core = min(os.sched_getaffinity(0))
    busy = subprocess.Popen(["taskset", "-c", str(core), sys.executable, "-c", "while True: pass"])
    try:
        for number in range(ROUNDS):
            try:
                press_ende(program_path, work, env, core)
            except Failure as failure:
                raise Failure("round %d of %d: %s" % (number + 1, ROUNDS, failure))
    finally:
        busy.kill()
        busy.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("tst_lastreply: no X server (DISPLAY is not set)", file=sys.stderr)
        return 1
    program, pictures = (os.path.abspath(a) for a in sys.argv[1:])
    failed = False
    for name in ("X11", "Weston"):
        with tempfile.TemporaryDirectory() as work:
            server = None
            try:
                if name == "Weston":
                    server, env = weston(work)
                else:
                    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
                rounds(program, pictures, work, env)
                print("%s: %d presses on 'Ende' answered, each run ended with status 0"
                      % (name, ROUNDS))
            except Failure as failure:
                print("FAIL: %s: %s" % (name, failure), file=sys.stderr)
                failed = True
            finally:
                if server is not None:
                    server.terminate()
                    server.wait(timeout=TIMEOUT)
    if failed:
        return 1
    print("PASS: every press on 'Ende' got its answer before the program ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())
