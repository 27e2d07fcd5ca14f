# Installs the Debian packages that are missing, and only those, so that a
# second run is quick.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building and running the program needs.
BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev
    libqt6gui6 qt6-qpa-plugins fonts-dejavu-core x11-utils)
# What the tests need besides: an X server of their own and a way to act in it.
TEST_PACKAGES=(xvfb xauth xdotool libx11-dev libjpeg-turbo-progs util-linux libbenchmark-dev)
