#!/usr/bin/python3
"""Whether the toolkit's accessibility bridge still needs the program's
stand-in for window and parent coordinates (src/controls/taccessibleextents.h).

A plain toolkit program (bridgeprobe) shows a main window at (200, 150) with a
push button at (10, 10), 80 x 25, in its client area. Over AT-SPI the button
lies there on the screen at that size; in window coordinates the bridge
answers with the right place but a size grown by the window's place on the
screen. The suite passes while the bridge answers so, and fails once it
answers at the button's own size: the stand-in can go then.

Usage: tst_bridgeextents.py BRIDGEPROBE
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))

import pyatspi  # noqa: E402
from atspitree import descendants  # noqa: E402
from waiting import Failure, wait_for  # noqa: E402


def button(pid):
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is None or application.get_process_id() != pid:
                continue
            for child in descendants(application):
                if child.getRoleName() == "push button":
                    return child
        except Exception:  # the tree as it is being built
            continue
    return None


def extents(accessible, coordinates):
    box = accessible.queryComponent().getExtents(coordinates)
    return (box.x, box.y, box.width, box.height)


def run(probe):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([probe], env=env)
    try:
        found = wait_for("the probe's button", lambda: button(process.pid))
        # The window lies where it asked to, as no window manager moves it.
        screen = wait_for("the button on the screen",
                          lambda: extents(found, pyatspi.DESKTOP_COORDS)
                          if extents(found, pyatspi.DESKTOP_COORDS)[:2] == (210, 160) else None)
        if screen != (210, 160, 80, 25):
            raise Failure("the button lies at %r on the screen" % (screen,))
        window = extents(found, pyatspi.WINDOW_COORDS)
        print("the bridge's answers for the button: %r on the screen, %r in window coordinates"
              % (screen, window))
        if window[:2] != (10, 10):
            raise Failure("the bridge places the button at %r in window coordinates, not at "
                          "(10, 10): its fault has changed" % (window[:2],))
        if window[2:] == (80, 25):
            raise Failure("the bridge now answers window coordinates at the button's own size: "
                          "src/controls/taccessibleextents.* can go")
    finally:
        process.kill()
        process.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        run(os.path.abspath(sys.argv[1]))
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    print("PASS: the toolkit's bridge still grows the size in window coordinates")
    return 0


if __name__ == "__main__":
    sys.exit(main())
