#!/usr/bin/env bash
# Runs the package's autopkgtest (debian/tests) as Debian's CI does, but on
# this machine, with autopkgtest's null runner:
#
#   tests/tools/autopkgtest.sh PACKAGE.deb SOURCE.dsc
#
# The null runner installs the package into this system, so this runs as
# root (through sudo -n otherwise: scripts/test asks an ordinary user for the
# password once at its start), one run at a time (a lock, for suites side by
# side), not where helmo is on the machine already (it would replace it and
# then remove it), and it removes the package again afterwards, whatever the
# test's outcome, saying what it found. Ends with autopkgtest's status (0:
# every test passed; 2 a skip, 4 a failure, 8 no tests), or 77 when it could
# not run here (no root, or helmo on the machine), with the reason on its
# last line.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    if ! sudo -n true 2>/dev/null; then
        echo "autopkgtest.sh: not root, and sudo needs a password that nobody gave (scripts/test asks for it at its start)" >&2
        exit 77
    fi
    exec sudo -n -- "$0" "$@"
fi
exec 9>/run/lock/helmo-autopkgtest.lock
if ! flock --timeout 1800 9; then
    echo "autopkgtest.sh: another run held the lock for 30 minutes" >&2
    exit 1
fi
# Whether helmo is on the machine in any state but removed.
helmo_on_machine() {
    case $(dpkg-query -W -f='${db:Status-Status}' helmo 2>/dev/null) in
    "" | not-installed | config-files) return 1 ;;
    *) return 0 ;;
    esac
}
if helmo_on_machine; then
    echo "autopkgtest.sh: helmo is installed on this machine, and the package's tests would replace it and remove it; remove it first (apt-get purge helmo)" >&2
    exit 77
fi
purge_log=$(mktemp)
remove() {
    if ! helmo_on_machine; then
        echo "autopkgtest.sh: helmo was not installed, so there was nothing to remove"
        return
    fi
    local purged=0
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -q helmo \
        >"$purge_log" 2>&1 || purged=$?
    if helmo_on_machine; then
        cat "$purge_log" >&2
        echo "autopkgtest.sh: helmo is still installed (apt-get purge ended with status $purged)" >&2
        exit 1
    fi
    echo "autopkgtest.sh: helmo removed again"
    rm -f "$purge_log"
}
trap remove EXIT
# The apt runs that autopkgtest makes wait for another package manager's
# lock, as scripts/lib/packages.sh does, rather than fail (APT_CONFIG takes
# the place of the system's apt.conf, which it therefore includes).
apt_config=$(mktemp)
{
    [ -f /etc/apt/apt.conf ] && echo '#include "/etc/apt/apt.conf";'
    echo 'DPkg::Lock::Timeout "900";'
} >"$apt_config"
status=0
APT_CONFIG=$apt_config autopkgtest "$@" -- null || status=$?
rm -f "$apt_config"
exit "$status"
