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
import time

import pyatspi
from gi.repository import GLib

TIMEOUT = 10.0

def window_as_read(picture, lamp, lamp_text, time_text):
    """The window's controls in the order in which it reads, from top to
    bottom, as (role, name); a label without text is left out."""
    def label(text):
        return [("label", text)] if text else []
    return ([("image", picture), ("image", lamp), ("push button", "Einschalten"),
             ("push button", "Ausschalten"), ("panel", "Lampe")] + label(lamp_text) +
            [("panel", "Tageszeit")] + label(time_text) + [("push button", "Ende")])


class Failure(Exception):
    pass


def wait_for(what, condition, timeout=TIMEOUT):
    context = GLib.MainContext.default()
    end = time.monotonic() + timeout
    while True:
        while context.iteration(False):
            pass
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


class ScreenReader:
    """Hears the names that change and reads the window of one program."""

    def __init__(self, pid):
        self.pid = pid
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

    def application(self):
        for application in pyatspi.Registry.getDesktop(0):
            try:
                if application is not None and application.get_process_id() == self.pid:
                    return application
            except Exception:
                continue
        return None

    def top_level(self, role):
        application = self.application()
        if application is None:
            return None
        for child in application:
            try:
                if child is not None and child.getRoleName() == role:
                    return child
            except Exception:  # a window that has just gone, such as the error box
                continue
        return None

    def window(self):
        frame = self.top_level("frame")
        if frame is None or frame.name != "Helmo":
            return None
        return frame

    def controls(self):
        return list(self.window())

    def read(self):
        return [(control.getRoleName(), control.name) for control in self.controls()]

    def control(self, role, name):
        for control in self.controls():
            if (control.getRoleName(), control.name) == (role, name):
                return control
        raise Failure("no %s %r in the window: %r" % (role, name, self.read()))


def descendants(accessible):
    for child in accessible:
        if child is not None:
            yield child
            yield from descendants(child)


def actions(control):
    try:
        action = control.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def press(control):
    """Runs the control's press action, as a screen reader user does. The
    call returns when the program has answered; a program that answered only
    after its error box had gone would keep the call waiting until it fails."""
    action = control.queryAction()
    index = actions(control).index("Press")
    if not action.doAction(index):
        raise Failure("the press action of %r was refused" % control.name)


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

        # Return on the focused "Einschalten", typed in the X server.
        window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(process.pid),
                         "--name", "^Helmo$")[0]
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--window", window, "Return")
        expect_heard(reader, [("label", "Helmo ist an."), ("label", "Nacht."),
                              ("image", "Lampe: an"), ("image", "Bild: See_rot.jpg")])
        expect("the window after Einschalten", reader.read(),
               window_as_read("Bild: See_rot.jpg", "Lampe: an", "Helmo ist an.", "Nacht."))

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
