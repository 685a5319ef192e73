# Shared by scripts/run, scripts/test and the release roots (scripts/roots.sh):
# installs the Debian packages that are missing, quietly, and does nothing when
# all are there.
# Usage: . scripts/deps.sh; twinpane_install_packages ENTRY...
#
# An entry is a package name, or alternatives "a|b" (the first that the
# release has), and may end in "?": a tool that some releases lack, left out
# there with a word instead of failing the whole install.

# Whether the entry "a|b" has one of its packages installed.
twinpane_entry_installed() {
    local pkg
    local IFS='|'
    for pkg in $1; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' &&
            return 0
    done
    return 1
}

# The first package of the entry "a|b" that the archive offers, or nothing.
twinpane_entry_candidate() {
    local pkg
    local IFS='|'
    for pkg in $1; do
        # Not grep -q: under pipefail, its early exit would fail apt-cache with SIGPIPE.
        if apt-cache policy "$pkg" 2>/dev/null | grep '^  Candidate: [^(]' >/dev/null; then
            echo "$pkg"
            return 0
        fi
    done
}

twinpane_install_packages() {
    local missing=()
    local entry
    for entry in "$@"; do
        twinpane_entry_installed "${entry%\?}" || missing+=("$entry")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq ${TWINPANE_APT_OPTIONS:-} >/dev/null
    local install=() absent=() pkg
    for entry in "${missing[@]}"; do
        pkg=$(twinpane_entry_candidate "${entry%\?}")
        if [ -n "$pkg" ]; then
            install+=("$pkg")
        elif [ "${entry%\?}" != "$entry" ]; then
            echo "Not in this release, left out: ${entry%\?}"
        else
            absent+=("$entry")
        fi
    done
    if [ ${#absent[@]} -ne 0 ]; then
        echo "Not in this release's archive: ${absent[*]}" >&2
        return 1
    fi
    [ ${#install[@]} -eq 0 ] && return 0
    echo "Installing: ${install[*]}"
    $sudo apt-get install -y -qq --no-install-recommends ${TWINPANE_APT_OPTIONS:-} \
        "${install[@]}" >/dev/null
}

# What building the program needs.
TWINPANE_BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libicu-dev
    libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-render0-dev
    libxcb-render-util0-dev libxcb-randr0-dev libxcb-res0-dev libxcb-xfixes0-dev
    libxcb-icccm4-dev libxcb-ewmh-dev libxcb-xinerama0-dev libxcb-xinput-dev
    libxcb-xtest0-dev
    qt6-wayland-dev qt6-base-private-dev libwayland-dev wayland-protocols
    plasma-wayland-protocols libpipewire-0.3-dev
    qt6-wayland
    # the Debian package: CPack finds the program's libraries with these
    dpkg-dev file
)

# What the test suites need on top. KWin's window streams are a plugin in
# kwin-common, which kwin-wayland no longer pulls in since Plasma 6. The tray
# hosts: trayer where the release has it, else tint2.
TWINPANE_TEST_PACKAGES=(
    googletest libgtest-dev
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox xterm
    'trayer|tint2' wmctrl xdotool x11-utils dbus-daemon
    kwin-wayland kwin-common pipewire pipewire-bin wireplumber dbus-bin at-spi2-core
    gnome-shell mutter gjs libglib2.0-bin
    # the wlroots desktops, their picture reader, and the output mirror the
    # benchmark compares with (labwc and wl-mirror are in newer releases only)
    sway labwc grim wl-mirror
    libbenchmark-dev
    clang libclang-rt-dev
    # the package's checks
    lintian appstream desktop-file-utils man-db
)

# What bench/run needs on top of the build, the tests and the private desktop:
# the peer it compares with (ffplay) and its driver.
TWINPANE_BENCH_PACKAGES=(ffmpeg python3)
