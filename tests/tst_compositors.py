#!/usr/bin/python3
"""The error box on the Wayland compositors of GNOME (mutter) and KDE (KWin).

Both give the keyboard to a window that is clicked, whatever the client
thinks of it; the box must take it back, so that Escape still answers it.
Weston behaves otherwise (tst_desktops covers it), so a test on Weston alone
cannot show this.

- mutter runs headless (--headless --virtual-monitor, no X11); the test
  moves its pointer and types through mutter's own remote desktop service
  on the session bus (org.gnome.Mutter.RemoteDesktop), which needs no
  screen cast and so no PipeWire: the pointer moves by relative steps, which
  mutter keeps on the monitor, so a large step up and left puts it in the
  corner and the next one where the test wants it.
- KWin's headless backend (--virtual) takes input only from its own input
  devices and from Wayland clients of its fake input protocol, for which
  Debian ships no client; so KWin runs with its X11 backend in a window of
  the suite's own X server (Xvfb), where xdotool's input reaches it, as
  Weston's does in tst_desktops. Its decisions on focus are the same there.

The program runs with its protocol log on (WAYLAND_DEBUG=client), which
says which of its surfaces has the keyboard and which it asked to activate.
In a folder without pictures, Tab and Return press "Ausschalten", whose
picture is missing: the error box comes up. A click on the main window moves
the keyboard there (both compositors do that); the box must have it again
after the click, and Escape must end the program with status 0.

On mutter also: with another program's window active, the lamp panel's
press action (over AT-SPI, as a screen reader runs it) brings up the box,
which is then the main window's child (xdg_toplevel.set_parent).

On each of them, and on Weston: every way out of the program ends it with
the exit status that it has on X11 (WAYS_OUT); on mutter and KWin also the
compositor's own close of the box (Alt+F4 while the box has the keyboard),
which counts as Cancel.

Usage: tst_compositors.py PROGRAM SHELLPROBE PICTURE_FOLDER
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))

import pyatspi  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402
from protocollog import ProtocolLog  # noqa: E402
from waiting import Failure, wait_for  # noqa: E402

TIMEOUT = 20.0
MAIN_TITLE = "Helmo"
BOX_TITLE = "helmo"

# Linux input codes (linux/input-event-codes.h) and X keysyms.
BTN_LEFT = 0x110
KEYSYMS = {"Tab": 0xff09, "Return": 0xff0d, "Escape": 0xff1b, "space": 0x20, "Shift_L": 0xffe1,
           "alt": 0xffe9, "F4": 0xffc1}


class Mutter:
    """Headless mutter, driven through its remote desktop service."""

    name = "mutter"
    close_keys = "alt+F4"

    def __init__(self, runtime, socket, work):
        self.log = open(os.path.join(work, "mutter.log"), "w")
        self.process = subprocess.Popen(
            ["mutter", "--wayland", "--headless", "--virtual-monitor", "1024x768", "--no-x11",
             "--wayland-display", socket],
            env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdout=self.log,
            stderr=subprocess.STDOUT)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        wait_for("mutter's remote desktop service", self._service_up)
        self.session = self._call("/org/gnome/Mutter/RemoteDesktop",
                                  "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                                  None).unpack()[0]
        self._session("Start")
        # mutter makes its virtual pointer and keyboard at their first use;
        # the seat has neither before.
        self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (0.0, 0.0)))
        for pressed in (True, False):
            self._session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xffe1, pressed)))

    def _service_up(self):
        if self.process.poll() is not None:
            raise Failure("mutter ended with status %d" % self.process.returncode)
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner",
                                   GLib.Variant("(s)", ("org.gnome.Mutter.RemoteDesktop",)),
                                   None, Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def _call(self, path, interface, method, arguments):
        return self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method,
                                  arguments, None, Gio.DBusCallFlags.NONE, -1, None)

    def _session(self, method, arguments=None):
        self._call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", method, arguments)

    def key(self, name):
        """A key, or keys held together as xdotool names them ("alt+F4")."""
        keys = [KEYSYMS[key] for key in name.split("+")]
        for keysym, pressed in [(k, True) for k in keys] + [(k, False) for k in reversed(keys)]:
            self._session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))

    def move(self, x, y):
        """The pointer to (x, y) on the monitor."""
        self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (-5000.0, -5000.0)))
        self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(x), float(y))))

    def button(self, pressed):
        self._session("NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, pressed)))

    def places(self):
        return [(x, y) for y in range(20, 760, 40) for x in range(20, 1010, 40)]

    def focus(self):
        pass

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=TIMEOUT)
        self.log.close()


def executable_copy(program, work):
    """The program, or where the kernel will not start it as it is (a file
    capability outside the capability bounding set, as in containers that
    drop CAP_SYS_RESOURCE), a copy without the file's capabilities."""
    path = shutil.which(program)
    if path is None:
        raise Failure("%s is not installed" % program)
    try:
        subprocess.run([path, "--version"], capture_output=True, timeout=TIMEOUT)
        return path
    except PermissionError:
        copy = os.path.join(work, program)
        shutil.copy(path, copy)
        return copy


class KWin:
    """KWin with its X11 backend in a window of the suite's X server."""

    name = "KWin"
    close_keys = "alt+F4"

    def __init__(self, runtime, socket, work):
        self.log = open(os.path.join(work, "kwin.log"), "w")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, KWIN_COMPOSE="Q")
        self.process = subprocess.Popen(
            [executable_copy("kwin_wayland", work), "--x11-display", os.environ["DISPLAY"],
             "--socket", socket, "--width", "800", "--height", "600"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = wait_for("KWin's window", self._window)

    def _window(self):
        if self.process.poll() is not None:
            raise Failure("kwin_wayland ended with status %d" % self.process.returncode)
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                              text=True, timeout=TIMEOUT).stdout
        match = re.search(r"(0x[0-9a-f]+) \"KDE Wayland Compositor", tree)
        return str(int(match.group(1), 16)) if match else None

    def focus(self):
        # KWin takes the pointer and the keys of the X server while its
        # window has the X focus.
        xdotool("windowfocus", "--sync", self.window)
        self.move(790, 590)

    def key(self, name):
        xdotool("key", name)

    def close(self, title, work):
        """KWin's close of the window with that title, as its title bar's
        close button asks for it, by a script of its own."""
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        wait_for("KWin's scripting service", lambda: self._scripting(bus))
        script = os.path.join(work, "close%d.js" % self.scripts)
        self.scripts += 1
        with open(script, "w") as text:
            text.write("for (const window of workspace.clientList())\n"
                       "    if (window.caption == %s)\n"
                       "        window.closeWindow();\n" % json.dumps(title))
        for method, arguments in (("loadScript", GLib.Variant("(ss)", (script, script))),
                                  ("start", None)):
            bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
                          arguments, None, Gio.DBusCallFlags.NONE, -1, None)

    scripts = 0

    @staticmethod
    def _scripting(bus):
        try:
            bus.call_sync("org.kde.KWin", "/Scripting", "org.freedesktop.DBus.Introspectable",
                          "Introspect", None, None, Gio.DBusCallFlags.NONE, -1, None)
            return True
        except GLib.Error:
            return False

    def move(self, x, y):
        xdotool("mousemove", "--window", self.window, str(x), str(y))

    def button(self, pressed):
        xdotool("mousedown" if pressed else "mouseup", "1")

    def places(self):
        return [(x, y) for y in range(20, 590, 30) for x in range(20, 790, 30)]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=TIMEOUT)
        self.log.close()


class Weston:
    """Weston with its X11 backend in a window of the suite's X server."""

    name = "Weston"
    close_keys = None

    def __init__(self, runtime, socket, work):
        self.log = open(os.path.join(work, "weston.log"), "w")
        settings = os.path.join(runtime, "weston.ini")
        with open(settings, "w") as ini:
            # No key repeat: a key that the tool presses and releases is one
            # key, however late a busy machine delivers the release.
            ini.write("[keyboard]\nrepeat-rate=0\n")
        self.process = subprocess.Popen(
            ["weston", "--socket=" + socket, "--idle-time=0", "--backend=x11-backend.so",
             "--width=800", "--height=600", "--config=" + settings],
            env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdout=self.log,
            stderr=subprocess.STDOUT)
        self.window = wait_for("Weston's window", self._window)

    def _window(self):
        if self.process.poll() is not None:
            raise Failure("weston ended with status %d" % self.process.returncode)
        found = subprocess.run(["xdotool", "search", "--class", "^Weston Compositor$"],
                               capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        return found[0] if found else None

    def focus(self):
        xdotool("windowfocus", "--sync", self.window)

    def key(self, name):
        xdotool("key", name)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=TIMEOUT)
        self.log.close()


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True, capture_output=True, timeout=TIMEOUT)


class Helmo:
    def __init__(self, program, runtime, socket, work, name="helmo", arguments=(), pictures=()):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        if pictures:
            os.makedirs(os.path.join(folder, "Bilder"))
            for picture in pictures:
                shutil.copy(picture, os.path.join(folder, "Bilder"))
        self.log = ProtocolLog(os.path.join(work, name + ".log"))
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket,
                   XDG_SESSION_TYPE="wayland", WAYLAND_DEBUG="client")
        for name in ("DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        with open(self.log.path, "w") as log:
            self.process = subprocess.Popen([program, *arguments], cwd=folder, env=env,
                                            stdout=subprocess.DEVNULL, stderr=log)

    def has_keyboard(self, title):
        surface = self.log.surface(title)
        return surface is not None and self.log.keyboard() == surface

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def box_up(compositor, helmo):
    """The box, brought up by Tab and Return in a folder without pictures
    ("Ausschalten" fails), with the keyboard."""
    compositor.focus()
    wait_for("the main window to have the keyboard", lambda: helmo.has_keyboard(MAIN_TITLE))
    compositor.key("Tab")
    compositor.key("Return")
    wait_for("the box to have the keyboard", lambda: helmo.has_keyboard(BOX_TITLE))


def box_keeps_keyboard(compositor, program, runtime, socket, work):
    helmo = Helmo(program, runtime, socket, work)
    try:
        box_up(compositor, helmo)
        main = helmo.log.surface(MAIN_TITLE)
        box = helmo.log.surface(BOX_TITLE)
        parent = helmo.log.toplevels()[BOX_TITLE][1]
        if parent != MAIN_TITLE:
            raise Failure("the box's parent is %r" % parent)

        # The pointer onto the main window, where the box does not cover it.
        # A place where the program hears of no pointer is not its own.
        for x, y in compositor.places():
            mark = helmo.log.size()
            compositor.move(x, y)
            # Shift, typed after the move, reaches the box (which has the
            # keyboard) after whatever the move told the program: once the
            # program has heard of the key, it has heard of the move.
            compositor.key("Shift_L")
            wait_for("the program to hear of Shift after the move to (%d, %d)" % (x, y),
                     lambda: helmo.log.modifiers(mark))
            if helmo.log.pointer() == main:
                break
        else:
            raise Failure("the pointer found no place on the main window")
        # A click as a hand makes it: the button comes up after the program
        # has answered the press (it asks for the box to be activated).
        mark = helmo.log.size()
        compositor.button(True)
        wait_for("the press on the main window", lambda: helmo.log.pressed(mark))
        try:
            wait_for("the program to ask for the box to be activated",
                     lambda: box in helmo.log.activated(mark))
        finally:
            compositor.button(False)
        # The compositor moved the keyboard to the main window; the box
        # takes it back.
        try:
            wait_for("the keyboard to go to the main window and back to the box",
                     lambda: main in helmo.log.keyboard_entered(mark) and
                     helmo.log.keyboard(mark) == box)
        except Failure as failure:
            raise Failure("%s: after the click the keyboard went to %r, activations asked for "
                          "%r (main window %s, box %s)"
                          % (failure, helmo.log.keyboard_entered(mark), helmo.log.activated(mark),
                             main, box))
        print("%s: after the click the keyboard went to %s; activations asked for %s "
              "(main window %s, box %s)" % (compositor.name, helmo.log.keyboard_entered(mark),
                                            helmo.log.activated(mark), main, box))
        compositor.key("Escape")
        try:
            status = helmo.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("Escape did not end the program; what the program heard of the "
                          "keyboard after the click:\n%s"
                          % "\n".join(helmo.log.keyboard_events(mark)))
        if status != 0:
            raise Failure("the program ended with status %d" % status)
    finally:
        helmo.stop()


def close_behind_box(compositor, program, runtime, socket, work):
    """The compositor's close of the main window while the box is up reaches
    nothing: after OK the program still runs, and the next close ends it
    with status 0."""
    helmo = Helmo(program, runtime, socket, work, "closed")
    try:
        box_up(compositor, helmo)
        mark = helmo.log.size()
        compositor.close(MAIN_TITLE, work)
        wait_for("the program to hear of the close of the main window",
                 lambda: helmo.log.closed(MAIN_TITLE, mark))
        # The program handles the close as it reads it; Shift, typed after
        # it, reaches the program after it.
        mark = helmo.log.size()
        compositor.key("Shift_L")
        wait_for("the program to hear of Shift after the close",
                 lambda: helmo.process.poll() is not None or helmo.log.modifiers(mark))
        # OK: a close that had gone through, or had been kept for later,
        # ends the program instead of giving the keyboard back to the main
        # window.
        compositor.key("Return")
        wait_for("the main window to have the keyboard after OK",
                 lambda: helmo.process.poll() is not None or helmo.has_keyboard(MAIN_TITLE))
        if helmo.process.poll() is not None:
            raise Failure("the close of the main window behind the box ended the program "
                          "(status %d)" % helmo.process.returncode)
        compositor.close(MAIN_TITLE, work)
        try:
            status = helmo.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the close of the main window after OK did not end the program")
        if status != 0:
            raise Failure("the close of the main window ended the program with status %d"
                          % status)
        print("%s: the close of the main window reached nothing behind the box; after OK "
              "it ends the program with status 0" % compositor.name)
    finally:
        helmo.stop()


def accessible_frame(pid):
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is None or application.get_process_id() != pid:
                continue
            for frame in application:
                if frame is not None and frame.name == MAIN_TITLE:
                    return frame
        except Exception:
            continue
    return None


def accessible_panel(pid):
    frame = accessible_frame(pid)
    try:
        for control in frame or []:
            if (control.getRoleName(), control.name) == ("panel", "Lampe"):
                return control
    except Exception:
        pass
    return None


def active(frame):
    """Whether the program holds its window for the active one, as it tells
    assistive technology."""
    try:
        return frame.getState().contains(pyatspi.STATE_ACTIVE)
    except Exception:
        return None


def box_parent_without_active_window(compositor, program, runtime, socket, work):
    """Another program's window has the keyboard; the lamp panel's press
    action brings up the box, which is the main window's child."""
    helmo = Helmo(program, runtime, socket, work, "pressed")
    other = None
    try:
        wait_for("the main window to have the keyboard", lambda: helmo.has_keyboard(MAIN_TITLE))
        frame = wait_for("the main window over AT-SPI", lambda: accessible_frame(helmo.process.pid))
        wait_for("the program to hold its main window for active", lambda: active(frame))
        other = Helmo(program, runtime, socket, work, "other")
        wait_for("the other program's window to have the keyboard",
                 lambda: other.has_keyboard(MAIN_TITLE))
        wait_for("the keyboard to leave the main window",
                 lambda: not helmo.has_keyboard(MAIN_TITLE))
        # The program learns of that after the keyboard has left; until then
        # it still holds the main window for active, and the box's parent
        # would be the active window's.
        wait_for("the program to hold none of its windows for active",
                 lambda: active(frame) is False)
        panel = wait_for("the lamp panel over AT-SPI", lambda: accessible_panel(helmo.process.pid))
        action = panel.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if not action.doAction(names.index("Press")):
            raise Failure("the press action was refused")
        wait_for("the box", lambda: BOX_TITLE in helmo.log.toplevels())
        parent = wait_for("the box's window", lambda: helmo.log.toplevels()[BOX_TITLE])[1]
        if parent != MAIN_TITLE:
            raise Failure("the box's parent is %r, not the main window" % parent)
        print("%s: with another window active the box's parent is the main window"
              % compositor.name)
    finally:
        helmo.stop()
        if other is not None:
            other.stop()


# Where in WAYS_OUT the keys go with which the compositor closes the window
# that has the keyboard; Weston has none (tst_behindbox closes the box there
# by its title bar's close button).
CLOSE_KEYS = "the compositor's keys that close a window"

# The ways out of the program and the exit status of each, as on X11
# (tst_shell, tst_desktops): (what, program, arguments, pictures, title of
# the window that takes the keys, keys, exit status). "Ausschalten" fails
# where its picture is missing; the probe's window fails in its constructor
# ("construct-fails"), whose box OK ends the program with 217, or its button
# fails and then a timer while the box is up, a failure while a failure is
# being reported ("handler-fails-nested"); an unknown scenario makes the probe
# return 2 from main, past the application object's destructor.
WAYS_OUT = [
    ("Ende", "helmo", (), ("See_rot.jpg", "See_gelb.jpg"), MAIN_TITLE,
     ("Tab", "Tab", "Return"), 0),
    ("Cancel", "helmo", (), (), MAIN_TITLE, ("Tab", "Return", "Tab", "space"), 0),
    ("the compositor's close of the box", "helmo", (), (), MAIN_TITLE,
     ("Tab", "Return", CLOSE_KEYS), 0),
    ("OK, a failure that nothing caught", "probe", ("construct-fails",), (), "shellprobe",
     ("Return",), 217),
    ("a failure while the box is up", "probe", ("handler-fails-nested",), (), "Probe",
     ("Return",), 0),
    ("main's own status", "probe", ("unknown",), (), None, (), 2),
]


def ways_out(compositor, programs, pictures, runtime, socket, work):
    """Each way out ends the program with the status that it has on X11."""
    for index, (what, program, arguments, wanted, title, keys, expected) in enumerate(WAYS_OUT):
        if CLOSE_KEYS in keys:
            if compositor.close_keys is None:
                continue
            keys = tuple(compositor.close_keys if key == CLOSE_KEYS else key for key in keys)
        helmo = Helmo(programs[program], runtime, socket, work, "out%d" % index, arguments,
                      [os.path.join(pictures, name) for name in wanted])
        try:
            if title is not None:
                compositor.focus()
                wait_for("%r to have the keyboard (%s)" % (title, what),
                         lambda: helmo.has_keyboard(title))
            for number, key in enumerate(keys):
                if number > 0 and keys[number - 1] == "Return":
                    wait_for("the box to have the keyboard (%s)" % what,
                             lambda: helmo.has_keyboard(BOX_TITLE))
                compositor.key(key)
            try:
                status = helmo.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                raise Failure("%s did not end the program" % what)
            if status != expected:
                raise Failure("%s ended the program with status %d, not %d"
                              % (what, status, expected))
            print("%s: %s ends the program with status %d" % (compositor.name, what, status))
        finally:
            helmo.stop()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("tst_compositors: no X server (DISPLAY is not set)", file=sys.stderr)
        return 1
    program = os.path.abspath(sys.argv[1])
    programs = {"helmo": program, "probe": os.path.abspath(sys.argv[2])}
    pictures = os.path.abspath(sys.argv[3])
    runs = 0
    failed = False
    for kind in (Mutter, KWin, Weston):
        with tempfile.TemporaryDirectory() as work:
            runtime = os.path.join(work, "runtime")
            os.mkdir(runtime, 0o700)
            socket = "wayland-helmo"
            compositor = None
            try:
                compositor = kind(runtime, socket, work)
                ways_out(compositor, programs, pictures, runtime, socket, work)
                runs += len([way for way in WAYS_OUT
                             if CLOSE_KEYS not in way[5] or compositor.close_keys])
                if kind is Weston:
                    continue  # tst_desktops covers the box's keyboard there
                box_keeps_keyboard(compositor, program, runtime, socket, work)
                runs += 1
                if kind is KWin:
                    close_behind_box(compositor, program, runtime, socket, work)
                    runs += 1
                if kind is Mutter:
                    box_parent_without_active_window(compositor, program, runtime, socket, work)
                    runs += 1
            except Failure as failure:
                print("FAIL: %s: %s" % (kind.name, failure), file=sys.stderr)
                for log in sorted(os.listdir(work)):
                    if log.endswith(".log") and not log.startswith(("helmo", "pressed", "other")):
                        with open(os.path.join(work, log), errors="replace") as text:
                            print("--- %s (end)\n%s" % (log, text.read()[-3000:]),
                                  file=sys.stderr)
                failed = True
            finally:
                if compositor is not None:
                    compositor.stop()
    if failed:
        return 1
    print("PASS: the error box keeps the keyboard on mutter and KWin, and every way out "
          "ends with its status (%d cases)" % runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
