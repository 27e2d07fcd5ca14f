#!/usr/bin/python3
"""The main window behind the error box takes no input from any source.

The program starts in a folder with only Bilder/See_rot.jpg: "Ausschalten",
pressed over AT-SPI, brings up the error box (its picture is missing). While
the box is up, every way into the main window is tried; none may reach it:
a press of "Einschalten" would run its scene ("Helmo ist an.", "Nacht.")
behind the box, a press of "Ende" or of the lamp panel would end the program
(the lamp panel's scene fails at its missing picture while the box is up),
and a focus request would move the focus that the main window gets back
after OK.

- Over AT-SPI, on X11 and on native Wayland (headless Weston), as a screen
  reader runs them: every action that each object of the main window
  offers (Press, SetFocus), and the component's GrabFocus on each.
- What the nodes say meanwhile: only the box's OK has the focus, and says
  that it can have it; the box says that it is modal.
- On X11, as a person does: a click on "Einschalten", Return typed into the
  main window, and the window manager's close command (WM_DELETE_WINDOW).
- On Weston, as a person does: a click on "Einschalten", and one on the
  close button of the title bar that the toolkit draws there; then, after
  a click on "Einschalten", Tab, Shift+Tab and Return: the program's
  protocol log shows each key coming to the box's surface, and the box
  answers them (its focus to Cancel and back, Return its OK).

After each try the program must have handled it before the test looks: the
actions run from the program's event loop, after the request, so a later
request over the bus is handled after them; the X input comes before a Tab
typed into the box, and the test waits for the focus to reach "Cancel".
After all tries the box is answered with OK (on Weston by that Return): the window reads as before,
the focus is back on "Einschalten", "Einschalten" runs its scene (a
press of "Ende" or a close that had been kept for later would have ended
the program), and "Ende" (on X11) or the title bar's close button (on
Weston) ends the program with status 0.

On Weston, in a run of its own, the close button of the box's own title bar
ends the program with status 0, as Cancel does.

Usage: tst_behindbox.py PROGRAM PICTURE_FOLDER WMCLOSE
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402
from atspitree import ProgramTree, actions, descendants, states  # noqa: E402
from protocollog import ProtocolLog  # noqa: E402
from waiting import TIMEOUT, Failure, wait_for  # noqa: E402

class Program(ProgramTree):
    def __init__(self, program, work, env, log=None):
        self.process = subprocess.Popen([program], cwd=work, env=env,
                                        stdout=subprocess.DEVNULL,
                                        stderr=None if log is None else open(log.path, "w"))
        super().__init__(self.process.pid)
        # What the window's labels read while the box is up.
        self.before = None

    def present(self):
        """The main window, which must be there."""
        window = self.window()
        if window is None:
            raise Failure("the main window is gone (the program's status %r)"
                          % self.process.poll())
        return window

    def focused(self, top):
        return [c.name for c in descendants(top) if pyatspi.STATE_FOCUSED in states(c)]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def do_action(accessible, name):
    accessible.queryAction().doAction(actions(accessible).index(name))


def expect(what, actual, expected):
    if actual != expected:
        raise Failure("%s:\n  got      %r\n  expected %r" % (what, actual, expected))


def texts(program):
    return [what for what in program.read() if what[0] == "label"]


def handled(program, what):
    """Waits until the program has handled what came before over the bus:
    a request that it answers from its event loop, after everything that
    the earlier requests left for the loop. The program must still run,
    with its box up, and the window must read as before."""
    try:
        program.present().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception as error:
        raise Failure("after %s the program does not answer (%s); its status %r"
                      % (what, error, program.process.poll()))
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    if program.process.poll() is not None:
        raise Failure("after %s the program ended with status %d"
                      % (what, program.process.returncode))
    if program.top_level("alert") is None:
        raise Failure("after %s the box is gone" % what)
    expect("the window's labels after %s" % what, texts(program), program.before)


def check_states(program, box, ok):
    """What the nodes say of the focus while the box is up: only OK, which
    has the keyboard, says that it has the focus, and it can have it; the
    box says that it is modal."""
    wait_for("the box's OK to have the focus", lambda: pyatspi.STATE_FOCUSED in states(ok))
    nodes = [box] + list(descendants(box)) + [program.present()] + list(
        descendants(program.present()))
    for node in nodes:
        if pyatspi.STATE_FOCUSED in states(node) and pyatspi.STATE_FOCUSABLE not in states(node):
            raise Failure("%s %r has the focus but cannot take it"
                          % (node.getRoleName(), node.name))
    focused = [(n.getRoleName(), n.name) for n in nodes if pyatspi.STATE_FOCUSED in states(n)]
    expect("the nodes that say that they have the focus", focused, [("push button", "OK")])
    if pyatspi.STATE_MODAL not in states(box):
        raise Failure("the box does not say that it is modal: %r"
                      % sorted(pyatspi.stateToString(s) for s in states(box)))


def through_the_tree(program):
    """Every action and focus request that the main window's objects offer."""
    window = program.window()
    tried = []
    for accessible in [window] + list(descendants(window)):
        what = "%s %r" % (accessible.getRoleName(), accessible.name)
        # Nothing offers more to act through than its actions and the
        # component's focus request (no value, selection or text to set).
        offered = set(accessible.get_interfaces()) - {"Accessible", "Action", "Component"}
        if offered:
            raise Failure("%s offers %r besides actions: try those too" % (what, sorted(offered)))
        for name in actions(accessible):
            do_action(accessible, name)
            tried.append("%s on %s" % (name, what))
            handled(program, tried[-1])
        accessible.queryComponent().grabFocus()
        tried.append("GrabFocus on %s" % what)
        handled(program, tried[-1])
    # What a press on each would have done, had it gone through: each must
    # be among the tries.
    for needed in ("Press on push button 'Einschalten'", "Press on push button 'Ende'",
                   "Press on panel 'Lampe'", "SetFocus on push button 'Ende'",
                   "GrabFocus on push button 'Ende'"):
        if needed not in tried:
            raise Failure("no %s among the tries: %r" % (needed, tried))
    return tried


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True,
                          text=True, timeout=TIMEOUT).stdout.split()


def by_hand(program, wmclose, box_buttons):
    """A click, a key and the window manager's close on the main window."""
    main = [w for w in xdotool("search", "--onlyvisible", "--pid", str(program.process.pid),
                               "--name", "^Helmo$")
            if subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True,
                              timeout=TIMEOUT).stdout.strip() == "Helmo"][0]
    button = program.control("push button", "Einschalten").queryComponent()
    box = button.getExtents(pyatspi.DESKTOP_COORDS)
    middle = (box.x + box.width // 2, box.y + box.height // 2)
    ok, cancel = box_buttons["OK"], box_buttons["Cancel"]
    tries = [
        ("a click on 'Einschalten'",
         lambda: xdotool("mousemove", *map(str, middle), "click", "1")),
        ("Return typed into the main window",
         lambda: (xdotool("windowfocus", main), xdotool("key", "Return"))),
        ("the window manager's close of the main window",
         lambda: subprocess.run([wmclose, main], check=True, timeout=TIMEOUT)),
    ]
    for what, attempt in tries:
        # xdotool matches names regardless of case: the box is the other one.
        box_window = [w for w in xdotool("search", "--onlyvisible", "--pid",
                                         str(program.process.pid), "--name", ".")
                      if w != main][0]
        attempt()
        # Tab in the box moves its focus from OK to Cancel once the program
        # has read what came before it.
        xdotool("windowfocus", "--sync", box_window)
        xdotool("key", "Tab")
        wait_for("the box's focus on Cancel after %s" % what,
                 lambda: program.process.poll() is not None or
                 pyatspi.STATE_FOCUSED in states(cancel))
        handled(program, what)
        xdotool("key", "shift+Tab")
        wait_for("the box's focus back on OK",
                 lambda: pyatspi.STATE_FOCUSED in states(ok))
    return [what for what, _ in tries]


class WestonPointer:
    """The pointer on Weston's output (a window of the suite's X server),
    aimed in the main window's client coordinates. Weston puts the window
    where it likes; the program's protocol log says over which of its
    surfaces the pointer is, and where in it."""

    # The frame that the toolkit draws around the client area on Weston:
    # 3 pixels at the sides and below, a title bar of 30 above, with the
    # close button 18 pixels wide, 8 from the right edge.
    FRAME_LEFT, FRAME_TOP = 3, 30

    def __init__(self, program, log, output, title="Helmo"):
        self.program, self.log, self.output = program, log, output
        window = wait_for("the surface of %r" % title, lambda: log.surface(title))
        for y in range(20, 768, 40):
            for x in range(20, 1024, 40):
                at = self._move(x, y)
                if at is not None and at[0] == window and at[2] >= self.FRAME_TOP:
                    self.origin = (x - int(at[1]) + self.FRAME_LEFT,
                                   y - int(at[2]) + self.FRAME_TOP)
                    return
        raise Failure("the pointer found no place on %r" % title)

    def _move(self, x, y):
        mark = self.log.size()
        xdotool("mousemove", "--window", self.output, str(x), str(y))
        # Shift, typed after the move, reaches the program after whatever
        # the move told it: once it has heard of the key, it has heard of
        # the move.
        xdotool("key", "shift")
        wait_for("the program to hear of Shift after a move of the pointer",
                 lambda: self.program.process.poll() is not None or self.log.modifiers(mark))
        return self.log.pointer_at()

    @classmethod
    def close_button(cls, width):
        """The middle of the close button in client coordinates, for a client
        area of that width."""
        return (width + cls.FRAME_LEFT - 8 - 9, -cls.FRAME_TOP // 2)

    def click(self, x, y):
        """A click at (x, y) in the client area, once the program has heard
        of it."""
        self._move(self.origin[0] + x, self.origin[1] + y)
        mark = self.log.size()
        xdotool("click", "1")
        xdotool("key", "shift")
        wait_for("the program to hear of Shift after the click",
                 lambda: self.program.process.poll() is not None or self.log.modifiers(mark))


def middle_in_window(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return (box.x + box.width // 2, box.y + box.height // 2)


def by_hand_on_weston(program, pointer):
    """A click on "Einschalten" and on the close button of the main window's
    title bar, which the toolkit draws on Weston."""
    width = program.present().queryComponent().getExtents(pyatspi.WINDOW_COORDS).width
    tries = [
        ("a click on 'Einschalten'",
         middle_in_window(program.control("push button", "Einschalten"))),
        ("a click on the close button of the main window's title bar",
         WestonPointer.close_button(width)),
    ]
    for what, (x, y) in tries:
        pointer.click(x, y)
        handled(program, what)
    return [what for what, _ in tries]


def keys_on_weston(program, pointer, log, box_title, box_buttons):
    """A click on "Einschalten", then Tab, Shift+Tab and Return: each key
    reaches the box, none the main window. Tab moves the box's focus to
    Cancel and Shift+Tab back to OK; Return answers the box with OK. In the
    main window the same keys would move its focus and press a button."""
    main, box = log.surface("Helmo"), log.surface(box_title)
    pointer.click(*middle_in_window(program.control("push button", "Einschalten")))
    handled(program, "a click on 'Einschalten' before the keys")
    tries = []
    # Each key is pressed and released; Shift after it reaches the program
    # after the key, so two more key events say that it has heard of both.
    # Return answers the box as it is pressed: its press is the one event
    # that must come, and Shift is not typed after it.
    for key, events, focus in (("Tab", 4, "Cancel"), ("shift+Tab", 6, "OK"),
                               ("Return", 1, None)):
        what = "%s typed after a click on 'Einschalten'" % key
        mark = log.size()
        xdotool("key", key)
        if focus is not None:
            xdotool("key", "shift")
        wait_for("the program to hear of %s" % what,
                 lambda: program.process.poll() is not None or len(log.keys(mark)) >= events)
        surfaces = log.keys(mark)[:events]
        elsewhere = [s for s in surfaces if s != box]
        if elsewhere:
            raise Failure("%s reached wl_surface@%s, not the box's wl_surface@%s (the main "
                          "window's is wl_surface@%s)" % (what, elsewhere[0], box, main))
        tries.append(what)
        if focus is None:
            break
        handled(program, what)
        wait_for("the box's focus on %s after %s" % (focus, what),
                 lambda: pyatspi.STATE_FOCUSED in states(box_buttons[focus]))
    # Return answered the box with OK: the program still runs, and the
    # window reads as before.
    wait_for("the box to go after Return",
             lambda: program.process.poll() is not None or program.top_level("alert") is None)
    if program.process.poll() is not None:
        raise Failure("after Return the program ended with status %d"
                      % program.process.returncode)
    return tries


def start_weston(work):
    """Weston in a window of the suite's X server, whose keyboard it hands to
    the program's windows as a seat of its own: the server, its log, its
    window and the environment that puts a program on it."""
    env = dict(os.environ)
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    with open(os.path.join(runtime, "weston.ini"), "w") as settings:
        settings.write("[keyboard]\nrepeat-rate=0\n")
    weston_env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    weston_log = open(os.path.join(work, "weston.log"), "w")
    weston = subprocess.Popen(
        ["weston", "--socket=wayland-helmo", "--idle-time=0", "--backend=x11-backend.so",
         "--width=1024", "--height=768", "--config=" + os.path.join(runtime, "weston.ini")],
        env=weston_env, stdout=weston_log, stderr=subprocess.STDOUT)
    wait_for("Weston's socket",
             lambda: weston.poll() is not None or
             os.path.exists(os.path.join(runtime, "wayland-helmo")))
    if weston.poll() is not None:
        raise Failure("weston ended with status %d" % weston.returncode)
    output = wait_for("Weston's window", lambda: subprocess.run(
        ["xdotool", "search", "--class", "^Weston Compositor$"], capture_output=True,
        text=True, timeout=TIMEOUT).stdout.split())
    xdotool("windowfocus", "--sync", output[0])
    env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-helmo",
               XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="wayland",
               WAYLAND_DEBUG="client")
    env.pop("DISPLAY", None)
    return weston, weston_log, output, env


def run(program_path, pictures, wmclose, work, wayland):
    folder = os.path.join(work, "Bilder")
    os.makedirs(folder)
    shutil.copy(os.path.join(pictures, "See_rot.jpg"), folder)
    env = dict(os.environ)
    weston = weston_log = None
    if wayland:
        weston, weston_log, output, env = start_weston(work)
    else:
        env["QT_QPA_PLATFORM"] = "xcb"
    log = ProtocolLog(os.path.join(work, "helmo.log")) if wayland else None
    program = Program(program_path, work, env, log)
    try:
        wait_for("the window in the accessibility tree", program.window)
        wait_for("the window's controls", lambda: len(program.read()) == 7)
        if wayland:
            # The aim holds: a click on "Einschalten" runs its scene.
            pointer = WestonPointer(program, log, output[0])
            pointer.click(*middle_in_window(program.control("push button", "Einschalten")))
            wait_for("the switched-on scene after a click on 'Einschalten'",
                     lambda: texts(program) == [("label", "Helmo ist an."), ("label", "Nacht.")])
        do_action(program.control("push button", "Ausschalten"), "Press")
        box = wait_for("the error box", lambda: program.top_level("alert"))
        buttons = {c.name.replace("&", ""): c for c in descendants(box)
                   if c.getRoleName() == "push button"}
        expect("the box's buttons", sorted(buttons), ["Cancel", "OK"])
        check_states(program, box, buttons["OK"])
        program.before = texts(program)

        tried = through_the_tree(program)
        if wayland:
            tried += by_hand_on_weston(program, pointer)
            # The last of the keys answers the box with OK.
            tried += keys_on_weston(program, pointer, log, os.path.basename(program_path),
                                    buttons)
        else:
            tried += by_hand(program, wmclose, buttons)
            do_action(buttons["OK"], "Press")

        wait_for("the box to go", lambda: program.top_level("alert") is None)
        expect("the window's labels after OK", texts(program), program.before)
        # The keyboard comes back to the main window: without a window
        # manager the box gives it back, Weston gives it back itself (about
        # a second after OK).
        focus = wait_for("the focus in the main window",
                         lambda: program.focused(program.window()))
        expect("the focus after OK", focus, ["Einschalten"])
        # The program still runs its scenes: nothing that came while the box
        # was up ends it now (a press of "Ende" or a close would).
        do_action(program.control("push button", "Einschalten"), "Press")
        wait_for("the switched-on scene after OK",
                 lambda: program.process.poll() is not None or
                 texts(program) == [("label", "Helmo ist an."), ("label", "Nacht.")])
        expect("the window's labels after Einschalten", texts(program),
               [("label", "Helmo ist an."), ("label", "Nacht.")])
        if wayland:
            # On Weston the window ends by the close button of its title
            # bar, as a person closes it.
            width = program.present().queryComponent().getExtents(pyatspi.WINDOW_COORDS).width
            pointer.click(*WestonPointer.close_button(width))
        else:
            do_action(program.control("push button", "Ende"), "Press")
        status = program.process.wait(timeout=TIMEOUT)
        expect("the exit status at the end", status, 0)
        return tried
    finally:
        program.stop()
        if weston is not None:
            weston.terminate()
            weston.wait(timeout=TIMEOUT)
            weston_log.close()


def box_close_on_weston(program_path, pictures, work):
    """On Weston the close button of the box's title bar, which the toolkit
    draws there, ends the program with status 0, as Cancel does."""
    folder = os.path.join(work, "Bilder")
    os.makedirs(folder)
    shutil.copy(os.path.join(pictures, "See_rot.jpg"), folder)
    weston, weston_log, output, env = start_weston(work)
    log = ProtocolLog(os.path.join(work, "helmo.log"))
    program = Program(program_path, work, env, log)
    try:
        wait_for("the window in the accessibility tree", program.window)
        wait_for("the window's controls", lambda: len(program.read()) == 7)
        do_action(program.control("push button", "Ausschalten"), "Press")
        box = wait_for("the error box", lambda: program.top_level("alert"))
        # The box's title is the program file's name.
        pointer = WestonPointer(program, log, output[0], os.path.basename(program_path))
        width = box.queryComponent().getExtents(pyatspi.WINDOW_COORDS).width
        pointer.click(*WestonPointer.close_button(width))
        try:
            status = program.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the close of the box did not end the program")
        expect("the exit status after the close of the box", status, 0)
    finally:
        program.stop()
        weston.terminate()
        weston.wait(timeout=TIMEOUT)
        weston_log.close()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("tst_behindbox: no X server (DISPLAY is not set)", file=sys.stderr)
        return 1
    program, pictures, wmclose = (os.path.abspath(a) for a in sys.argv[1:])
    failed = False
    for name, wayland in (("X11", False), ("Weston", True)):
        with tempfile.TemporaryDirectory() as work:
            try:
                tried = run(program, pictures, wmclose, work, wayland)
            except Failure as failure:
                print("FAIL: %s: %s" % (name, failure), file=sys.stderr)
                failed = True
                continue
        print("%s: the box blocked %d tries: %s" % (name, len(tried), "; ".join(tried)))
    with tempfile.TemporaryDirectory() as work:
        try:
            box_close_on_weston(program, pictures, work)
            print("Weston: the close button of the box's title bar ends the program with "
                  "status 0")
        except Failure as failure:
            print("FAIL: Weston, the box's close: %s" % failure, file=sys.stderr)
            failed = True
    if failed:
        return 1
    print("PASS: behind the error box the main window takes no input")
    return 0


if __name__ == "__main__":
    sys.exit(main())
