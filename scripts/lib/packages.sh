# Installs the Debian packages that are missing, and only those, so that a
# second run is quick; a package that two lists name is asked for once. As
# root it installs them itself, otherwise through sudo; without either, or
# when that fails, it names the packages and the command that installs them,
# and stops.
ensure_packages() {
    local missing=()
    local package
    for package in $(printf '%s\n' "$@" | awk '!seen[$0]++'); do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            missing_packages_help "${missing[@]}"
            exit 1
        fi
        as_root=(sudo)
    fi
    echo "Installing ${#missing[@]} missing Debian packages and what they depend on" \
        "(apt-get names the disk space they take): ${missing[*]}"
    # Another package manager at work holds apt's and dpkg's locks: wait for
    # it rather than fail. apt-get waits for dpkg's lock itself
    # (DPkg::Lock::Timeout), but `apt-get update` gives up at once on the
    # lock of the package lists, so that one is waited for here.
    local wait=(-o DPkg::Lock::Timeout=$apt_lock_wait)
    if ! wait_for_lock /var/lib/apt/lists/lock ||
        ! "${as_root[@]}" apt-get "${wait[@]}" update -q ||
        ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q \
            --no-install-recommends "${missing[@]}"; then
        local held
        if held=$(held_locks); then
            echo "Another package manager still holds apt's lock ($held) after $((apt_lock_wait / 60)) minutes; run this script again when it has finished." >&2
        else
            missing_packages_help "${missing[@]}"
        fi
        exit 1
    fi
}

# How long (in seconds) to wait for another package manager.
apt_lock_wait=900

# The locks of apt and dpkg that another process holds, on one line; status 1
# when none is held. Their locks are POSIX record locks, which lslocks lists.
held_locks() {
    lslocks --noheadings --output PATH 2>/dev/null |
        grep -E '^/var/lib/(dpkg/lock(-frontend)?|apt/lists/lock)$' | sort -u | paste -s -d ' ' |
        grep .
}

# Waits while another process holds the lock, for apt_lock_wait seconds at
# most; status 1 when it still holds it then.
wait_for_lock() {
    local waited=0
    while lslocks --noheadings --output PATH 2>/dev/null | grep -q -x -F "$1"; do
        [ $waited -lt $apt_lock_wait ] || return 1
        [ $waited -gt 0 ] || echo "Waiting for another package manager to let go of $1" >&2
        sleep 5
        waited=$((waited + 5))
    done
}

missing_packages_help() {
    {
        echo "These Debian packages are missing: $*"
        echo "Install them as root, then run this script again:"
        echo "    apt-get update && apt-get install --no-install-recommends $*"
    } >&2
}

# What building and running the program needs.
BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev
    libqt6gui6 qt6-qpa-plugins fonts-dejavu-core x11-utils)
# What the tests need besides: an X server of their own and a way to act in it.
TEST_PACKAGES=(xvfb xauth xdotool libx11-dev libjpeg-turbo-progs util-linux libbenchmark-dev)
# Other encoders whose progressive files must load: ImageMagick and Pillow.
TEST_PACKAGES+=(imagemagick python3-pil)
# What the screen reader's view needs: a private session bus with the
# accessibility bus on it, and the AT-SPI client for Python.
TEST_PACKAGES+=(dbus-bin dbus-daemon at-spi2-core python3-pyatspi)
# The screen reader that hears the window, and the tool with which the test
# finds out whether another one of the same user runs.
TEST_PACKAGES+=(orca procps)
# The real program under a window manager that frames its window, on a screen
# split into monitors (xrandr --setmonitor).
TEST_PACKAGES+=(openbox x11-xserver-utils)
# The real program on a Wayland display without an X server: Qt's Wayland
# platform and a compositor (Weston, headless or on Xvfb) to show it on; the
# keyboard after OK under Weston's Xwayland.
TEST_PACKAGES+=(qt6-wayland weston xwayland)
# The error box on GNOME's and KDE's own Wayland compositors.
TEST_PACKAGES+=(mutter kwin-wayland)
# What the leak test of failing handlers runs the program under.
TEST_PACKAGES+=(valgrind)
# The memory policy under a real systemd with cgroup v2: a Debian 12 system
# that tests/vm builds and boots under qemu.
TEST_PACKAGES+=(mmdebstrap qemu-system-x86 e2fsprogs)
# What scripts/fuzz needs besides: clang with its fuzzer and sanitizer
# runtimes, and the tools that fetch and unpack Debian's source packages.
FUZZ_PACKAGES=(clang libclang-rt-dev dpkg-dev)
# What making and checking the Debian package needs (scripts/package and its
# test): Debian's package tools and debhelper, the compilers that every
# package's build needs (build-essential, which dpkg-buildpackage checks
# for), git for the checkout's files, the distribution's checkers.
PACKAGE_PACKAGES=(dpkg-dev debhelper build-essential git file gzip lintian desktop-file-utils
    appstream man-db)
# What the package's test needs besides: a clock set ahead and a time zone
# far east for one of its two builds, and the tool that names what differs
# between them.
PACKAGE_PACKAGES+=(faketime tzdata diffoscope-minimal)
# The package's own tests (debian/tests) as Debian's CI runs them, on this
# machine (autopkgtest's null runner), with what those tests use.
PACKAGE_PACKAGES+=(autopkgtest xvfb xdotool imagemagick libjpeg-turbo-progs)
# What scripts/screenshots needs: an X server, a window manager for the frame,
# a way to click and to save a window as a picture, and the one font that its
# fontconfig file (scripts/lib/screenshots-fonts.conf) allows.
SCREENSHOT_PACKAGES=(xvfb xauth xdotool openbox imagemagick fonts-dejavu-core)
