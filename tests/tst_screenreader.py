#!/usr/bin/python3
"""The lamp window read and used over AT-SPI, the way a screen reader does.

Starts the built program in the X server named by DISPLAY, in a folder with
the scene pictures, on the session bus that tools/a11ysession.sh provides.
Reads the window's controls with their roles and names, runs scenes by the
keyboard and by the controls' actions, and listens for the names that change,
as a screen reader hears them.

Usage: tst_screenreader.py PROGRAM PICTURE_FOLDER
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))

import pyatspi  # noqa: E402
from atspitree import ProgramTree, actions, descendants, states  # noqa: E402
from waiting import Failure, wait_for  # noqa: E402

TIMEOUT = 10.0


def window_as_read(picture, lamp, lamp_text, time_text):
    """The window's controls in the order in which it reads, from top to
    bottom, as (role, name); a label without text is left out."""
    def label(text):
        return [("label", text)] if text else []
    return ([("image", picture), ("image", lamp), ("push button", "Einschalten"),
             ("push button", "Ausschalten"), ("panel", "Lampe")] + label(lamp_text) +
            [("panel", "Tageszeit")] + label(time_text) + [("push button", "Ende")])


class ScreenReader(ProgramTree):
    """Hears the names that change and reads the window of one program."""

    def __init__(self, pid):
        super().__init__(pid)
        self.heard = []
        pyatspi.Registry.registerEventListener(
            self._name_changed, "object:property-change:accessible-name")

    def close(self):
        pyatspi.Registry.deregisterEventListener(
            self._name_changed, "object:property-change:accessible-name")

    def _name_changed(self, event):
        try:
            if event.source.get_process_id() == self.pid:
                self.heard.append((event.source.getRoleName(), event.source.name))
        except Exception:  # the object may be gone already
            pass


def press(control):
    """Runs the control's press action, as a screen reader user does. The
    call returns when the program has answered; a program that answered only
    after its error box had gone would keep the call waiting until it fails."""
    action = control.queryAction()
    index = actions(control).index("Press")
    if not action.doAction(index):
        raise Failure("the press action of %r was refused" % control.name)


# The desktop's scale that the suite runs at (QT_SCALE_FACTOR, 1 if unset):
# the window is laid out in logical pixels, and assistive technology reads
# its extents in screen pixels, as the X server has the window.
SCALE = int(os.environ.get("QT_SCALE_FACTOR", "1"))

# Where the controls that do not change their size lie in the window's client
# area, as the window is laid out: (x, y, width, height) by (role, name), in
# logical pixels.
LAYOUT = {
    ("image", "Lampe: aus"): (48, 40, 65, 65),
    ("image", "Lampe: an"): (48, 40, 65, 65),
    ("push button", "Einschalten"): (48, 128, 75, 25),
    ("push button", "Ausschalten"): (48, 160, 75, 25),
    ("push button", "Ende"): (40, 376, 75, 25),
    ("panel", "Lampe"): (40, 272, 264, 18),
    ("panel", "Tageszeit"): (40, 320, 266, 18),
}
# The labels keep their top-left corners; their sizes follow their texts.
LABEL_PLACES = [(40, 296), (40, 344)]


def on_screen(window):
    """The client area of an X window, as the X server has it: (x, y, width,
    height), its place counted from the screen's top-left corner."""
    lines = subprocess.run(["xwininfo", "-id", window], check=True, capture_output=True,
                           text=True, timeout=TIMEOUT).stdout.splitlines()
    values = {}
    for line in lines:
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def extents(accessible, coordinates):
    box = accessible.queryComponent().getExtents(coordinates)
    return (box.x, box.y, box.width, box.height)


def check_extents(top, window):
    """The extents of a top-level object and of everything inside it, in
    screen and in window coordinates, against its X window: the object
    covers the window's client area; every object inside lies at the same
    place and size in both, one counted from the screen's corner, the other
    from the client area's; returns the extents of each object inside in
    window coordinates by (role, name)."""
    x, y, width, height = on_screen(window)
    expect("the extents of the %s on the screen" % top.getRoleName(),
           extents(top, pyatspi.DESKTOP_COORDS), (x, y, width, height))
    expect("the extents of the %s in window coordinates" % top.getRoleName(),
           extents(top, pyatspi.WINDOW_COORDS), (0, 0, width, height))
    found = {}
    for child in descendants(top):
        what = (child.getRoleName(), child.name)
        screen = extents(child, pyatspi.DESKTOP_COORDS)
        inside = extents(child, pyatspi.WINDOW_COORDS)
        expect("%r in window coordinates, against its place on the screen" % (what,),
               inside, (screen[0] - x, screen[1] - y, screen[2], screen[3]))
        if not (0 <= inside[0] and inside[0] + inside[2] <= width and
                0 <= inside[1] and inside[1] + inside[3] <= height):
            raise Failure("%r lies outside its window: %r in %dx%d" %
                          (what, inside, width, height))
        position = child.queryComponent().getPosition(pyatspi.WINDOW_COORDS)
        expect("the position of %r in window coordinates" % (what,), position, inside[:2])
        found[what] = inside
    return found


def check_hit(top, found, x, y):
    """At the middle of each control's extents assistive technology finds
    that control, in screen and in window coordinates: what a screen
    reader's mouse review reads."""
    for what, box in found.items():
        if what not in LAYOUT:
            continue
        inside = middle(box)
        for point, coordinates in (((x + inside[0], y + inside[1]), pyatspi.DESKTOP_COORDS),
                                   (inside, pyatspi.WINDOW_COORDS)):
            hit = top.queryComponent().getAccessibleAtPoint(point[0], point[1], coordinates)
            expect("the object at %r (%s) of %r" % (point, coordinates, what),
                   (hit.getRoleName(), hit.name) if hit else None, what)


def check_layout(reader, window):
    """The window's controls where the window lays them out, as assistive
    technology reads them in both coordinate types."""
    found = check_extents(reader.window(), window)
    check_hit(reader.window(), found, *on_screen(window)[:2])
    for control in reader.controls():
        what = (control.getRoleName(), control.name)
        if what in LAYOUT:
            expect("the extents of %r" % (what,), found[what],
                   tuple(SCALE * value for value in LAYOUT[what]))
        elif what[0] == "label":
            places = [(SCALE * x, SCALE * y) for x, y in LABEL_PLACES]
            if found[what][:2] not in places or min(found[what][2:]) < SCALE:
                raise Failure("the label %r lies at %r" % (what[1], found[what]))
    return found


def middle(box):
    return (box[0] + box[2] // 2, box[1] + box[3] // 2)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True,
                          text=True, timeout=TIMEOUT).stdout.split()


def expect(what, actual, expected):
    if actual != expected:
        raise Failure("%s:\n  got      %r\n  expected %r" % (what, actual, expected))


def expect_heard(reader, names):
    """Waits until the screen reader has heard each (role, name)."""
    wait_for("the screen reader to hear %r (heard %r)" % (names, reader.heard),
             lambda: all(name in reader.heard for name in names))


def run(program, pictures, work):
    shutil.copytree(pictures, os.path.join(work, "Bilder"))
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([program], cwd=work, env=env)
    reader = None
    try:
        reader = ScreenReader(process.pid)
        wait_for("the window in the accessibility tree", reader.window)
        wait_for("the window's seven controls", lambda: len(reader.controls()) == 7)

        # At start: every control with its role and name, the empty labels
        # left out; only the lamp panel and the buttons offer a press.
        expect("the window at start", reader.read(),
               window_as_read("Bild: Startbild", "Lampe: aus", "", ""))
        expect("actions of the lamp panel", actions(reader.control("panel", "Lampe")), ["Press"])
        expect("actions of the time panel", actions(reader.control("panel", "Tageszeit")), [])
        # The lamp panel's description says what a press does.
        expect("the description of the lamp panel",
               reader.control("panel", "Lampe").description, "Ein Druck zeigt den Tag.")
        expect("the description of the time panel",
               reader.control("panel", "Tageszeit").description, "")

        # Where each control lies, in screen and in window coordinates,
        # against the window on the screen.
        window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(process.pid),
                         "--name", "^Helmo$")[0]
        check_layout(reader, window)

        # The buttons and both panels can take the focus (the panels by the
        # arrow keys); the pictures and the labels cannot.
        for control in reader.controls():
            expect("whether %r can take the focus" % control.name,
                   pyatspi.STATE_FOCUSABLE in states(control),
                   control.getRoleName() in ("push button", "panel"))
        expect("the focus at start",
               [c.name for c in reader.controls() if pyatspi.STATE_FOCUSED in states(c)],
               ["Einschalten"])

        # Return on the focused "Einschalten", typed in the X server.
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--window", window, "Return")
        expect_heard(reader, [("label", "Helmo ist an."), ("label", "Nacht."),
                              ("image", "Lampe: an"), ("image", "Bild: See_rot.jpg")])
        expect("the window after Einschalten", reader.read(),
               window_as_read("Bild: See_rot.jpg", "Lampe: an", "Helmo ist an.", "Nacht."))
        # The labels that now read are placed in both coordinate types too.
        check_layout(reader, window)

        # Right three times takes the focus onto the lamp panel, which says
        # that it has it and can have it.
        xdotool("key", "--window", window, "Right", "Right", "Right")
        lamp_panel = reader.control("panel", "Lampe")
        wait_for("the lamp panel to have the focus",
                 lambda: pyatspi.STATE_FOCUSED in states(lamp_panel))
        expect("the lamp panel's focus states",
               {pyatspi.STATE_FOCUSED, pyatspi.STATE_FOCUSABLE} <= states(lamp_panel), True)
        expect("the controls with the focus",
               [c.name for c in reader.controls() if pyatspi.STATE_FOCUSED in states(c)],
               ["Lampe"])

        # The lamp panel's press action shows the daytime scene.
        reader.heard.clear()
        press(reader.control("panel", "Lampe"))
        expect_heard(reader, [("label", "Helmo ist aus."), ("label", "Tag."),
                              ("image", "Lampe: aus"), ("image", "Bild: See_gelb.jpg")])
        expect("the window after the press on Lampe", reader.read(),
               window_as_read("Bild: See_gelb.jpg", "Lampe: aus", "Helmo ist aus.", "Tag."))

        # "Ausschalten" by its press action; the time of day stays.
        reader.heard.clear()
        press(reader.control("push button", "Ausschalten"))
        expect_heard(reader, [("image", "Bild: See_blau.jpg")])
        expect("the window after Ausschalten", reader.read(),
               window_as_read("Bild: See_blau.jpg", "Lampe: aus", "Helmo ist aus.", "Tag."))

        # Without its picture the press ends in the error box, which the
        # screen reader reads and answers; the scene stopped at its picture.
        # The press was answered while the box is up.
        os.remove(os.path.join(work, "Bilder", "See_gelb.jpg"))
        press(reader.control("panel", "Lampe"))
        box = wait_for("the error box", lambda: reader.top_level("alert"))
        # The box and what it holds, in both coordinate types, against the
        # box's window on the screen.
        box_window = wait_for("the error box's window", lambda: [
            w for w in xdotool("search", "--onlyvisible", "--pid", str(process.pid), "--name", ".")
            if w != window])[0]
        check_extents(box, box_window)
        inside = list(descendants(box))
        texts = [child.name for child in inside]
        if not any('Unable to open file "Bilder/See_gelb.jpg".' in text for text in texts):
            raise Failure("the error box reads %r" % texts)
        buttons = {child.name.replace("&", ""): child for child in inside
                   if child.getRoleName() == "push button"}
        expect("the error box's buttons", sorted(buttons), ["Cancel", "OK"])
        press(buttons["OK"])
        wait_for("the error box to go", lambda: reader.top_level("alert") is None)
        expect("the window after the failed press", reader.read(),
               window_as_read("Bild: See_blau.jpg", "Lampe: aus", "Helmo ist aus.", "Tag."))

        shutil.copy(os.path.join(pictures, "See_gelb.jpg"), os.path.join(work, "Bilder"))

        # A click where the extents say that a control lies lands on it: on
        # "Einschalten" by its window coordinates, counted from the window's
        # corner, and on the lamp panel by its screen coordinates.
        reader.heard.clear()
        found = check_layout(reader, window)
        xdotool("mousemove", "--window", window,
                *map(str, middle(found[("push button", "Einschalten")])), "click", "1")
        expect_heard(reader, [("label", "Helmo ist an."), ("label", "Nacht.")])
        reader.heard.clear()
        xdotool("mousemove", *map(str, middle(extents(reader.control("panel", "Lampe"),
                                                      pyatspi.DESKTOP_COORDS))), "click", "1")
        expect_heard(reader, [("label", "Helmo ist aus."), ("label", "Tag.")])

        # "Ende" ends the program normally.
        press(reader.control("push button", "Ende"))
        status = process.wait(timeout=TIMEOUT)
        expect("the exit status", status, 0)
    finally:
        if reader is not None:
            reader.close()
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("tst_screenreader: no X server (DISPLAY is not set)", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as work:
        try:
            run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), work)
        except Failure as failure:
            print("FAIL: %s" % failure, file=sys.stderr)
            return 1
    print("PASS: the screen reader reads and uses every control")
    return 0


if __name__ == "__main__":
    sys.exit(main())
