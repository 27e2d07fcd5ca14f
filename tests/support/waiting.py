"""Waiting for what the program does, as the suites that drive it over the
accessibility bus need it: the condition is checked each time the bus may
have told something new, until it holds or the time is up."""

import time

from gi.repository import GLib

TIMEOUT = 20.0


class Failure(Exception):
    pass


def wait_for(what, condition, timeout=TIMEOUT):
    """The first true value of condition(), with the events of the bus
    handled before each check; a Failure naming what once the time is up."""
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
