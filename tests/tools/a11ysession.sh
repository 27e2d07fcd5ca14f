#!/bin/sh
# Runs a command on a session bus of its own with the accessibility bus
# running on it, as on a desktop where a screen reader is on; the toolkit's
# programs turn their accessibility on. Everything it starts ends with the
# bus when the command ends, and it changes no settings of the user.
set -eu
if [ -z "${HELMO_A11Y_SESSION:-}" ]; then
    HELMO_A11Y_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
