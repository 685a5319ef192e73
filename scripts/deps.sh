# Shared by scripts/run and scripts/test: installs the Debian packages that
# are missing, quietly, and does nothing when all are there.
# Usage: . scripts/deps.sh; twinpane_install_packages PKG...

twinpane_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq >/dev/null
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the program needs.
TWINPANE_BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libicu-dev
    libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-render0-dev
    libxcb-render-util0-dev libxcb-randr0-dev libxcb-res0-dev libxcb-xfixes0-dev
    libxcb-icccm4-dev libxcb-ewmh-dev libxcb-xinerama0-dev
    qt6-wayland-dev qt6-base-private-dev libwayland-dev wayland-protocols
    plasma-wayland-protocols libpipewire-0.3-dev
    qt6-wayland
    # the Debian package: CPack finds the program's libraries with these
    dpkg-dev file
)

# What the test suites need on top.
TWINPANE_TEST_PACKAGES=(
    googletest libgtest-dev
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox xterm
    trayer wmctrl xdotool x11-utils dbus-daemon
    kwin-wayland pipewire wireplumber dbus-bin
    gnome-shell mutter gjs libglib2.0-bin
    libbenchmark-dev
    clang libclang-rt-14-dev
    # the package's checks
    lintian appstream desktop-file-utils man-db
)

# What bench/run needs on top of the build, the tests and the private desktop:
# the peer it compares with (ffplay) and its driver.
TWINPANE_BENCH_PACKAGES=(ffmpeg python3)
