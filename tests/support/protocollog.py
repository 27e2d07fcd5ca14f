"""What a Wayland client's own protocol log (WAYLAND_DEBUG=client) tells of
its windows, its keyboard and its pointer, for the suites that run the
program on a Wayland compositor."""

import re


class ProtocolLog:
    """What the client's own protocol log (WAYLAND_DEBUG=client) tells."""

    XDG_SURFACE = re.compile(r"get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)")
    TOPLEVEL = re.compile(r"xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)")
    TITLE = re.compile(r'xdg_toplevel@(\d+)\.set_title\("(.*)"\)')
    PARENT = re.compile(r"xdg_toplevel@(\d+)\.set_parent\((?:xdg_toplevel@(\d+)|nil)\)")
    KEYBOARD = re.compile(r"\] wl_keyboard@\d+\.(enter|leave)\(\d+, wl_surface@(\d+)")
    POINTER = re.compile(r"\] wl_pointer@\d+\.(enter|leave)\(\d+, wl_surface@(\d+)")
    BUTTON = re.compile(r"\] wl_pointer@\d+\.button\(\d+, \d+, \d+, 1\)")
    ACTIVATE = re.compile(r'-> xdg_activation_v1@\d+\.activate\(".*", wl_surface@(\d+)\)')

    def __init__(self, path):
        self.path = path

    def lines(self, start=0):
        with open(self.path, errors="replace") as log:
            return log.read().splitlines()[start:]

    def size(self):
        return len(self.lines())

    def toplevels(self):
        """By title: (surface, title of the parent or None)."""
        surface_of_xdg, surface_of, title_of, parent_of = {}, {}, {}, {}
        for line in self.lines():
            for pattern, table in ((self.XDG_SURFACE, surface_of_xdg),):
                match = pattern.search(line)
                if match:
                    table[match.group(1)] = match.group(2)
            match = self.TOPLEVEL.search(line)
            if match:
                surface_of[match.group(2)] = surface_of_xdg.get(match.group(1))
            match = self.TITLE.search(line)
            if match:
                title_of[match.group(1)] = match.group(2)
            match = self.PARENT.search(line)
            if match:
                parent_of[match.group(1)] = match.group(2)
        return {title: (surface_of.get(toplevel), title_of.get(parent_of.get(toplevel)))
                for toplevel, title in title_of.items()}

    CLOSE = re.compile(r"\] xdg_toplevel@(\d+)\.close\(\)")

    def closed(self, title, start=0):
        """Whether the compositor asked the window with that title to close
        after the given line."""
        toplevels = {m.group(1) for m in map(self.TITLE.search, self.lines())
                     if m and m.group(2) == title}
        return any(m and m.group(1) in toplevels for m in map(self.CLOSE.search,
                                                                self.lines(start)))

    def surface(self, title):
        return self.toplevels().get(title, (None, None))[0]

    def keyboard(self, start=0):
        """The surface that has the keyboard after the given line, or None."""
        surface = None
        for line in self.lines(start):
            match = self.KEYBOARD.search(line)
            if match:
                surface = match.group(2) if match.group(1) == "enter" else None
        return surface

    KEYBOARD_EVENT = re.compile(r"\] wl_keyboard@\d+\.(enter|leave|key|modifiers)\(|"
                                r"-> xdg_activation_v1@\d+\.activate\(")

    def keyboard_events(self, start=0):
        """The keyboard's events and the requests for activation, as the
        protocol log has them."""
        return [line for line in self.lines(start) if self.KEYBOARD_EVENT.search(line)]

    KEY = re.compile(r"\] wl_keyboard@\d+\.key\(")

    def keys(self, start=0):
        """For each key that came after the given line, the surface that had
        the keyboard when it came (None where none had it)."""
        surface, keys = None, []
        for number, line in enumerate(self.lines()):
            match = self.KEYBOARD.search(line)
            if match:
                surface = match.group(2) if match.group(1) == "enter" else None
            elif number >= start and self.KEY.search(line):
                keys.append(surface)
        return keys

    def keyboard_entered(self, start=0):
        return [m.group(2) for m in map(self.KEYBOARD.search, self.lines(start))
                if m and m.group(1) == "enter"]

    def pointer(self):
        surface = None
        for line in self.lines():
            match = self.POINTER.search(line)
            if match:
                surface = match.group(2) if match.group(1) == "enter" else None
        return surface

    MODIFIERS = re.compile(r"\] wl_keyboard@\d+\.modifiers\(")

    def modifiers(self, start=0):
        return any(self.MODIFIERS.search(line) for line in self.lines(start))

    def pressed(self, start=0):
        return any(self.BUTTON.search(line) for line in self.lines(start))

    def activated(self, start=0):
        return [m.group(1) for m in map(self.ACTIVATE.search, self.lines(start)) if m]

    # wl_pointer.enter(serial, surface, x, y) and wl_pointer.motion(time, x, y).
    POINTER_AT = re.compile(r"\] wl_pointer@\d+\.(?:enter\(\d+, wl_surface@(\d+), ([-\d.]+), ([-\d.]+)\)|"
                            r"motion\(\d+, ([-\d.]+), ([-\d.]+)\)|leave\()")

    def pointer_at(self):
        """The surface that the pointer is over and its place in it, as the
        last pointer events say: (surface, x, y), or None."""
        at = None
        for line in self.lines():
            match = self.POINTER_AT.search(line)
            if not match:
                continue
            if match.group(1):
                at = (match.group(1), float(match.group(2)), float(match.group(3)))
            elif match.group(4) and at is not None:
                at = (at[0], float(match.group(4)), float(match.group(5)))
            else:
                at = None
        return at

