# Debian roots of other releases, to build and test Twinpane on their Qt, KWin,
# GNOME Shell and compilers. As root (mmdebstrap, chroot and namespaces need it).
# Usage: . scripts/roots.sh; twinpane_root_test RELEASE
#
# A root is made once per release with mmdebstrap from the archive this
# machine's apt uses, then given the packages of scripts/deps.sh. It is kept in
# $TWINPANE_ROOTS (/var/cache/twinpane/roots) with a stamp of the package
# lists, and reused while they stay the same; a changed list installs what is
# new into it. The checkout is mounted into the root and built there in
# build-root-RELEASE/ of the checkout, so that the cached root holds no build.
# Builds and tests run in a mount and network namespace of their own: the
# root's X displays and Wayland sockets (abstract sockets are per network
# namespace) never meet the host's, and every mount ends with the command.

TWINPANE_ROOTS=${TWINPANE_ROOTS:-/var/cache/twinpane/roots}
twinpane_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian archive this machine's apt installs from.
twinpane_root_mirror() {
    local uri
    uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' |
        grep -v -e security -e updates | head -n1)
    [ -n "$uri" ] || uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
        awk '$2 !~ /^\[/ {print $2} $2 ~ /^\[/ {print $3}' | grep -v security | head -n1)
    [ -n "$uri" ] || { echo "no Debian archive in this machine's apt sources" >&2; return 1; }
    echo "$uri"
}

# What decides a root's content: the package lists and this file.
twinpane_root_stamp() {
    cat "$twinpane_checkout/scripts/deps.sh" "${BASH_SOURCE[0]}" | sha256sum | cut -c1-16
}

# Runs a command in the root RELEASE as root, with the checkout at /twinpane.
# --net keeps the network (installs); otherwise the command has none.
twinpane_root_run() {
    local net=(--net) 
    if [ "$1" = --net ]; then
        net=()
        shift
    fi
    local root="$TWINPANE_ROOTS/$1"
    shift
    mkdir -p "$root/twinpane"
    # shellcheck disable=SC2016
    unshare --mount --propagation private "${net[@]}" --fork bash -c '
        set -e
        root=$1 checkout=$2
        shift 2
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mkdir -p "$root/run"
        mount -t tmpfs -o mode=755 tmpfs "$root/run"
        mount --bind "$checkout" "$root/twinpane"
        cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
        command -v ip >/dev/null && ip link set lo up 2>/dev/null || true
        exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
            TWINPANE_FUZZ_SECONDS="${TWINPANE_FUZZ_SECONDS:-}" \
            TWINPANE_CHURN_SECONDS="${TWINPANE_CHURN_SECONDS:-}" \
            TWINPANE_JOBS="${TWINPANE_JOBS:-}" "$@"
    ' bash "$root" "$twinpane_checkout" "$@"
}

# Makes the root of RELEASE, or brings a cached one up to the package lists.
twinpane_root_make() {
    local release=$1
    local root="$TWINPANE_ROOTS/$release"
    local stamp
    stamp=$(twinpane_root_stamp)
    if [ "$(cat "$root/.twinpane-stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    . "$twinpane_checkout/scripts/deps.sh"
    twinpane_install_packages mmdebstrap util-linux
    # testing and unstable outlive their Release files' dates on a machine
    # whose clock runs ahead of the archive it reads.
    local apt_options="-o Acquire::Check-Valid-Until=false"
    if [ ! -f "$root/.twinpane-made" ]; then
        echo "Making a $release root in $root"
        rm -rf "$root"
        mkdir -p "$TWINPANE_ROOTS"
        mmdebstrap --quiet --variant=apt --components=main \
            --aptopt='Acquire::Check-Valid-Until "false"' \
            --aptopt='APT::Install-Recommends "false"' \
            --include=iproute2 \
            "$release" "$root.new" "$(twinpane_root_mirror)"
        mv "$root.new" "$root"
        touch "$root/.twinpane-made"
    fi
    echo "Installing the $release root's packages"
    twinpane_root_run --net "$release" bash -c '
        set -e
        . /twinpane/scripts/deps.sh
        TWINPANE_APT_OPTIONS="$1" twinpane_install_packages \
            "${TWINPANE_BUILD_PACKAGES[@]}" "${TWINPANE_TEST_PACKAGES[@]/%/?}"
        apt-get clean
        rm -rf /var/lib/apt/lists/*
    ' bash "$apt_options"
    echo "$stamp" >"$root/.twinpane-stamp"
}

# The CMake generator a root builds with: Debian's stable release builds as its
# packages do, with CMake's default (Make), the others with Ninja, so that
# both generators build every target.
twinpane_root_generator() {
    case $1 in
    trixie | stable) echo "Unix Makefiles" ;;
    *) echo Ninja ;;
    esac
}

# Builds the checkout in the root of RELEASE and runs every suite there. The
# parts are timed into $TWINPANE_SUMMARY (scripts/steps.sh) when it is set.
twinpane_root_test() {
    local release=$1
    . "$twinpane_checkout/scripts/steps.sh"
    twinpane_step "$release: root" twinpane_root_make "$release"
    echo "== Suites in the $release root"
    # The root's lines of the summary, gathered into the run's afterwards.
    local notes="build-root-$release/test-summary.txt"
    rm -f "$twinpane_checkout/$notes"
    local status=0
    twinpane_root_run "$release" bash -c '
        set -e
        release=$1 generator=$2
        build=/twinpane/build-root-$release
        export TWINPANE_SUMMARY=/twinpane/$3
        . /twinpane/scripts/steps.sh
        root_build() {
            # A build folder of the other generator is made anew.
            if [ -f "$build/CMakeCache.txt" ] &&
                ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$build/CMakeCache.txt"; then
                rm -rf "$build"
            fi
            cmake -S /twinpane -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DTWINPANE_TESTS=ON -DTWINPANE_REQUIRE_TESTS=ON -DTWINPANE_BENCH=OFF >/dev/null
            cmake --build "$build" --parallel "$(twinpane_jobs)"
        }
        twinpane_step "$release: build" root_build
        ctest --test-dir "$build" -N | tail -n 1
        # The newer shells headless, on a busy machine, now and then take no
        # input from a test or leave out a frame: an entry that fails runs once
        # more, alone, and the summary names it.
        twinpane_step "$release: ctest" twinpane_ctest "$build" --once-more
    ' bash "$release" "$(twinpane_root_generator "$release")" "$notes" || status=$?
    if [ -f "$twinpane_checkout/$notes" ]; then
        twinpane_note "$(cat "$twinpane_checkout/$notes")"
        rm -f "$twinpane_checkout/$notes"
    fi
    return "$status"
}
