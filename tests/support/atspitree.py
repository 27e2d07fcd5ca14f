"""The program's windows as assistive technology reads them over AT-SPI, for
the suites that drive the built program the way a screen reader does."""

import pyatspi

from waiting import Failure


def descendants(accessible):
    for child in accessible:
        if child is not None:
            yield child
            yield from descendants(child)


def states(accessible):
    return set(accessible.getState().getStates())


def actions(accessible):
    """The names of the actions that the object offers."""
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


class ProgramTree:
    """The accessibility tree of the program with the given process id."""

    def __init__(self, pid):
        self.pid = pid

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
        """The main window, or None while it is not there."""
        frame = self.top_level("frame")
        return frame if frame is not None and frame.name == "Helmo" else None

    def present(self):
        """The main window, which must be there."""
        window = self.window()
        if window is None:
            raise Failure("the main window is not there")
        return window

    def controls(self):
        return list(self.present())

    def read(self):
        return [(control.getRoleName(), control.name) for control in self.controls()]

    def control(self, role, name):
        for control in self.controls():
            if (control.getRoleName(), control.name) == (role, name):
                return control
        raise Failure("no %s %r in the window: %r" % (role, name, self.read()))
