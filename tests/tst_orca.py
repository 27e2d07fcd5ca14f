#!/usr/bin/python3
"""The lamp window heard through Orca, the screen reader.

Starts Orca with its own preferences and with speech on but no synthesiser,
so that every utterance is written to its debug output and nothing needs a
sound device. Then starts the built program in the X server named by
DISPLAY, in a folder with the scene pictures, on the session bus that
tools/a11ysession.sh provides, and runs the three scenes as a user does:
"Einschalten" by the keyboard, the daytime scene by the "Lampe" panel's
press action over AT-SPI, "Ausschalten" by a click of the mouse, then each
once more in another way. After each scene Orca must speak what the window's
labels now say.
It must also show that as a line of its own on the braille display, and keep
it in its list of notifications; and a user who moves onto the "Lampe" panel
with the arrow keys hears what a press does, and reaches the day with Orca's
left click.

Usage: tst_orca.py PROGRAM PICTURE_FOLDER
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

import pyatspi

TIMEOUT = 20.0
# The desktop's scale that the suite runs at (QT_SCALE_FACTOR, 1 if unset):
# the clicks go to screen pixels, the layout's times the scale.
SCALE = int(os.environ.get("QT_SCALE_FACTOR", "1"))
# An utterance in Orca's debug output, with the voice that speaks it after it.
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'(?: ?\{.*\})?$")
# A line that Orca shows on the braille display, in its debug output.
BRAILLE = re.compile(r"BRAILLE LINE:\s+'(.*)'$")


class Failure(Exception):
    pass


class OrcaOutput:
    """Orca's debug output, read line by line as Orca writes it. Orca writes
    to a terminal, which it writes to line by line, where a file would be
    written only when Orca's buffer is full."""

    def __init__(self, log_path):
        self.lines = []
        self._condition = threading.Condition()
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self.path = os.ttyname(self._slave)
        self._log = open(log_path, "w", encoding="utf-8")
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        pending = b""
        while True:
            try:
                data = os.read(self._master, 65536)
            except OSError:
                break
            if not data:
                break
            pending += data
            *complete, pending = pending.split(b"\n")
            with self._condition:
                for line in complete:
                    text = line.decode("utf-8", "replace").rstrip("\r")
                    self.lines.append(text)
                    self._log.write(text + "\n")
                self._log.flush()
                self._condition.notify_all()

    def close(self):
        """Ends the reading: the test's end of the terminal is the last
        writer's once Orca has gone. Until then it keeps the terminal open,
        which gives no input while nobody has it open."""
        os.close(self._slave)
        self._thread.join(timeout=TIMEOUT)
        os.close(self._master)
        self._log.close()

    def mark(self):
        with self._condition:
            return len(self.lines)

    def speech(self, since=0):
        with self._condition:
            lines = self.lines[since:]
        return [m.group(1) for m in map(SPEECH.search, lines) if m]

    def wait_for(self, what, condition, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        with self._condition:
            while True:
                result = condition(self.lines)
                if result:
                    return result
                left = end - time.monotonic()
                if left <= 0:
                    raise Failure("timed out waiting for %s" % what)
                self._condition.wait(left)

    def wait_for_speech(self, what, since, accept):
        """Waits for an utterance after the mark that accept() takes."""
        def spoken(lines):
            for line in lines[since:]:
                match = SPEECH.search(line)
                if match and accept(match.group(1)):
                    return match.group(1)
            return None
        try:
            return self.wait_for(what, spoken)
        except Failure:
            raise Failure("Orca did not speak %s; it spoke %r" % (what, self.speech(since)))

    def wait_for_speeches(self, what, since, accept):
        """Waits until accept() takes all that Orca has spoken after the mark,
        one utterance after another."""
        def spoken(lines):
            text = " ".join(m.group(1) for m in map(SPEECH.search, lines[since:]) if m)
            return text if accept(text) else None
        try:
            return self.wait_for(what, spoken)
        except Failure:
            raise Failure("Orca did not speak %s; it spoke %r" % (what, self.speech(since)))

    def braille(self, since=0):
        with self._condition:
            lines = self.lines[since:]
        return [m.group(1) for m in map(BRAILLE.search, lines) if m]

    def wait_for_braille(self, what, since, accept):
        """Waits for a braille line after the mark that accept() takes."""
        def shown(lines):
            for line in lines[since:]:
                match = BRAILLE.search(line)
                if match and accept(match.group(1)):
                    return match.group(1)
            return None
        try:
            return self.wait_for(what, shown)
        except Failure:
            raise Failure("Orca's braille display did not show %s; it showed %r" %
                          (what, self.braille(since)))


def says(*texts):
    """An utterance that holds the texts in this order."""
    def accept(utterance):
        at = 0
        for text in texts:
            at = utterance.find(text, at)
            if at < 0:
                return False
            at += len(text)
        return True
    return accept


# The key that presents Orca's last notification again, from its list of
# notifications; Orca binds that command to no key of its own.
LAST_NOTIFICATION_KEY = "F12"


def prepare_preferences(folder):
    """Orca's preferences: speech on, through no synthesiser. Orca then
    writes each utterance to its debug output and sends it nowhere. The
    command that presents the last notification again is bound to a key."""
    last_notification = [[LAST_NOTIFICATION_KEY, "0", "0", "1"]]
    settings = {
        "general": {},
        "profiles": {"default": {"profile": ["Default", "default"],
                                 "enableSpeech": True,
                                 "speechServerFactory": "",
                                 "pronunciations": {},
                                 "keybindings": {"repeatLastNotificationMessageHandler":
                                                 last_notification}}},
        "pronunciations": {},
        "keybindings": {},
    }
    with open(os.path.join(folder, "user-settings.conf"), "w") as file:
        json.dump(settings, file)


def other_orcas():
    """Orca refuses to start while another Orca of the same user runs."""
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                           capture_output=True, text=True)
    return found.stdout.split()


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True,
                          text=True, timeout=TIMEOUT).stdout.split()


def click(window, x, y):
    """A click of the left button at a place of the window's layout."""
    xdotool("mousemove", "--window", window, str(SCALE * x), str(SCALE * y), "click", "1")


def find_control(pid, role, name):
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is None or application.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in application:
            if window is None or window.getRoleName() != "frame" or window.name != "Helmo":
                continue
            for control in window:
                if control is not None and (control.getRoleName(), control.name) == (role, name):
                    return control
    raise Failure("no %s %r in the window" % (role, name))


def press(control):
    action = control.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names or not action.doAction(names.index("Press")):
        raise Failure("the press action of %r was refused (actions %r)" % (control.name, names))


def scene(orca, heard, title, act, *texts):
    """Runs a scene. Orca must speak the texts, and show them on the braille
    display as a line of their own: the window's message."""
    mark = orca.mark()
    act()
    what = "%r after %s" % (" ".join(texts), title)
    utterance = orca.wait_for_speech(what, mark, says(*texts))
    line = orca.wait_for_braille(what, mark, lambda shown: shown == " ".join(texts))
    heard.append((title, utterance, line))


def run(program, pictures, work, heard):
    prefs = os.path.join(work, "orca")
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(prefs)
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    shutil.copytree(pictures, os.path.join(work, "Bilder"))
    prepare_preferences(prefs)

    if shutil.which("orca") is None:
        raise Failure("Orca is not installed (Debian package orca; scripts/test installs it)")
    running = other_orcas()
    if running:
        raise Failure("another Orca of this user runs (%s); Orca would not start" %
                      " ".join(running))

    # Orca's settings and caches stay in the test's folder; the desktop
    # settings it changes stay in its memory.
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), GSETTINGS_BACKEND="memory",
               LANGUAGE="en", LC_ALL="C.UTF-8")
    orca_log = os.path.join(work, "orca-debug.log")
    orca = OrcaOutput(orca_log)
    screen_reader = subprocess.Popen(
        ["orca", "-u", prefs, "--debug-file", orca.path], env=env,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    process = None
    try:
        orca.wait_for_speech("that it is on", 0, says("Screen reader on."))
        orca.wait_for("Orca to listen",
                      lambda lines: any("ORCA: Starting ATSPI registry." in l for l in lines))

        mark = orca.mark()
        process = subprocess.Popen([program], cwd=work,
                                   env=dict(os.environ, QT_QPA_PLATFORM="xcb",
                                            XDG_RUNTIME_DIR=runtime),
                                   stdin=subprocess.DEVNULL)
        window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(process.pid),
                         "--name", "^Helmo$")[0]
        xdotool("windowfocus", "--sync", window)
        orca.wait_for_speech("the focused button", mark, says("Einschalten", "push button"))

        # Return on the focused "Einschalten".
        scene(orca, heard, "Return on Einschalten",
              lambda: xdotool("key", "--window", window, "Return"),
              "Helmo ist an.", "Nacht.")
        # The daytime scene by the lamp panel's press action.
        scene(orca, heard, "the press action of Lampe",
              lambda: press(find_control(process.pid, "panel", "Lampe")),
              "Helmo ist aus.", "Tag.")
        # "Ausschalten" by the mouse: the lamp was off already, and its state
        # is spoken all the same.
        scene(orca, heard, "a click on Ausschalten",
              lambda: click(window, 85, 172),
              "Helmo ist aus.")
        # The other way round: "Einschalten" by the mouse, the daytime scene
        # by a mouse press on the panel, "Ausschalten" by the keyboard.
        scene(orca, heard, "a click on Einschalten",
              lambda: click(window, 85, 140),
              "Helmo ist an.", "Nacht.")
        scene(orca, heard, "a press on Lampe",
              lambda: click(window, 150, 280),
              "Helmo ist aus.", "Tag.")
        mark = orca.mark()
        xdotool("key", "--window", window, "Tab")
        orca.wait_for_speech("the focus on Ausschalten", mark, says("Ausschalten", "push button"))
        scene(orca, heard, "Return on Ausschalten",
              lambda: xdotool("key", "--window", window, "Return"),
              "Helmo ist aus.")
        # Orca's list of notifications keeps the last scene's text.
        mark = orca.mark()
        xdotool("key", "--window", window, LAST_NOTIFICATION_KEY)
        orca.wait_for_speech("the last notification again", mark, says("Helmo ist aus."))

        # The daytime scene by the keyboard, as an Orca user reaches it: the
        # arrow keys move the focus on past "Ende" onto the "Lampe" panel,
        # which tells what a press does, and Orca's left click on the item
        # under review, the focused one (KP_Divide), presses it.
        mark = orca.mark()
        xdotool("key", "--window", window, "Right")
        orca.wait_for_speech("the focus on Ende", mark, says("Ende", "push button"))
        mark = orca.mark()
        xdotool("key", "--window", window, "Right")
        orca.wait_for_speeches("the focus on the lamp panel and what a press does", mark,
                               says("Lampe", "panel", "Ein Druck zeigt den Tag."))
        scene(orca, heard, "Orca's left click (KP_Divide) on Lampe",
              lambda: xdotool("key", "--window", window, "KP_Divide"),
              "Helmo ist aus.", "Tag.")

        press(find_control(process.pid, "push button", "Ende"))
        status = process.wait(timeout=TIMEOUT)
        if status != 0:
            raise Failure("the program ended with status %d" % status)
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        screen_reader.terminate()
        try:
            screen_reader.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            screen_reader.kill()
            screen_reader.wait()
        orca.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("tst_orca: needs an X server and a session bus (DISPLAY, "
              "DBUS_SESSION_BUS_ADDRESS); run it under scripts/with-xvfb and "
              "tests/tools/a11ysession.sh", file=sys.stderr)
        return 1
    heard = []
    with tempfile.TemporaryDirectory() as work:
        try:
            run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), work, heard)
        except Failure as failure:
            for title, utterance, line in heard:
                print("after %s: %r, braille %r" % (title, utterance, line))
            print("FAIL: %s" % failure, file=sys.stderr)
            log = os.path.join(work, "orca-debug.log")
            if os.path.exists(log):
                with open(log, encoding="utf-8") as file:
                    spoken = [l.rstrip() for l in file
                              if "SPEECH OUTPUT" in l or "BRAILLE LINE" in l]
                print("Orca spoke and showed:\n  " + "\n  ".join(spoken), file=sys.stderr)
            return 1
    for title, utterance, line in heard:
        print("after %s: %r, braille %r" % (title, utterance, line))
    print("PASS: Orca speaks the window's state after every scene")
    return 0


if __name__ == "__main__":
    sys.exit(main())
