#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as a user and a
# software centre would meet it: its files and their modes, its dependencies,
# the AppStream data, the desktop entry, lintian, an install into a throwaway
# root with dpkg, the installed program's command line, and the removal.
# Usage: PackageTest.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/out/twinpane_*.deb 2>/dev/null)
[ -f "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no package in $work/out"; exit 1; }
pass "built $(basename "$deb")"

# --- files: exactly these, owned by root, with Debian's modes -------------
expected=(
    ./usr/bin/twinpane
    ./usr/share/applications/twinpane.desktop
    ./usr/share/doc/twinpane/changelog.gz
    ./usr/share/doc/twinpane/copyright
    ./usr/share/gnome-shell/extensions/twinpane@twinpane.example.org/extension.js
    ./usr/share/gnome-shell/extensions/twinpane@twinpane.example.org/metadata.json
    ./usr/share/gnome-shell/extensions/twinpane@twinpane.example.org/shortcuts.js
    ./usr/share/gnome-shell/extensions/twinpane@twinpane.example.org/windowlist.js
    ./usr/share/icons/hicolor/scalable/apps/twinpane.svg
    ./usr/share/man/man1/twinpane.1.gz
    ./usr/share/metainfo/org.example.twinpane.metainfo.xml
)
for catalogue in "$source"/data/Messages/*.lcl; do
    expected+=("./usr/share/twinpane/Messages/$(basename "$catalogue")")
done
dpkg-deb -c "$deb" >"$work/contents"
actual=$(awk '$1 !~ /^d/ {print $6}' "$work/contents" | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" = "$wanted" ]; then pass "file list"; else
    fail "file list differs (< package, > expected):"
    diff <(echo "$actual") <(echo "$wanted")
fi
awk '$2 != "root/root" {print "  not root/root: " $0}' "$work/contents" >"$work/bad"
awk '$6 == "./usr/bin/twinpane" && $1 != "-rwxr-xr-x" {print "  program mode: " $0}
     $1 ~ /^-/ && $6 != "./usr/bin/twinpane" && $1 != "-rw-r--r--" {print "  file mode: " $0}
     $1 ~ /^d/ && $1 != "drwxr-xr-x" {print "  folder mode: " $0}
     $6 !~ /^\.\/usr\// {print "  outside /usr: " $0}' "$work/contents" >>"$work/bad"
if [ -s "$work/bad" ]; then fail "owners and modes:"; cat "$work/bad"; else pass "owners and modes"; fi

# --- dependencies: the libraries the program links, Qt's Wayland plugin,
# nothing of the build; and this system can satisfy every one of them -----
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package of each library the program needs, as this release names it
# (libqt6core6 on Debian 12, libqt6core6t64 on 13; libicu72, libicu76, ...).
wanted_packages=(qt6-wayland)
for soname in $(objdump -p "$build/src/twinpane" | awk '$1 == "NEEDED" {print $2}'); do
    library=$(ldconfig -p | awk -v s="$soname" '$1 == s {print $NF; exit}')
    owner=$(dpkg -S "$(readlink -f "$library")" 2>/dev/null | head -n1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$library" 2>/dev/null | head -n1 | cut -d: -f1)
    if [ -n "$owner" ]; then wanted_packages+=("$owner"); else fail "no package holds $soname"; fi
done
[ ${#wanted_packages[@]} -gt 10 ] || fail "found too few libraries: ${wanted_packages[*]}"
named=$(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<<"$depends")
for package in $(printf '%s\n' "${wanted_packages[@]}" | sort -u); do
    grep -Fxq "$package" <<<"$named" || fail "Depends lacks $package"
done
if grep -Eq -- '-dev( |,|$)|gtest|benchmark|qt6-svg' <<<"$depends"; then fail "Depends names a build or test package"; fi
if LC_ALL=C apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 &&
    [ "$(grep -c '^Inst ' "$work/apt.log")" = 1 ]; then
    pass "apt-get finds every dependency installed"
else
    fail "apt-get cannot install the package on this system alone:"
    cat "$work/apt.log"
fi
for field in Package Version Architecture Maintainer Section Priority Homepage Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is empty"
done
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || fail "no long description"

# --- the data software centres and desktops read --------------------------
dpkg-deb -x "$deb" "$work/tree"
metainfo="$work/tree/usr/share/metainfo/org.example.twinpane.metainfo.xml"
if appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1; then
    pass "appstreamcli validate"
else
    fail "appstreamcli validate:"
    cat "$work/appstream.log"
fi
for element in '<summary>' '<description>' '<screenshot type="default">' '<content_rating type="oars-1.1"' \
    '<launchable type="desktop-id">twinpane.desktop</launchable>'; do
    grep -q "$element" "$metainfo" || fail "metainfo lacks $element"
done
entry="$work/tree/usr/share/applications/twinpane.desktop"
if desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 && [ ! -s "$work/desktop.log" ]; then
    pass "desktop-file-validate"
else
    fail "desktop-file-validate:"
    cat "$work/desktop.log"
fi
# KWin grants the window list to the program at the path the entry names; the
# shell extension answers the program at the path its metadata names.
grep -qx 'Exec=/usr/bin/twinpane' "$entry" || fail "the desktop entry does not start /usr/bin/twinpane"
grep -q '^X-KDE-Wayland-Interfaces=.*org_kde_plasma_window_management' "$entry" ||
    fail "the desktop entry lacks KWin's grant"
grep -q '"twinpane-programs": \["/usr/bin/twinpane"\]' \
    "$work/tree/usr/share/gnome-shell/extensions/twinpane@twinpane.example.org/metadata.json" ||
    fail "the shell extension does not answer /usr/bin/twinpane"
if grep -rqF "$work" "$work/tree" || grep -rqF "$build" "$work/tree/usr/share"; then
    fail "a file names the build or staging folder"
fi

# --- lintian ---------------------------------------------------------------
if lintian --fail-on error,warning --pedantic "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian: no error or warning"
else
    fail "lintian:"
fi
grep -v 'running with root privileges' "$work/lintian.log"

# --- install into a throwaway root, run it, remove it ----------------------
root="$work/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: >"$root/var/lib/dpkg/status"
# The root holds no other package: its dependencies were checked above.
if dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 &&
    [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' twinpane)" = "install ok installed" ]; then
    pass "dpkg --root installs it"
else
    fail "dpkg --root:"
    cat "$work/dpkg.log"
fi
program="$root/usr/bin/twinpane"
# No display: these must answer without one.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" >"$work/out.txt" 2>"$work/err.txt"
    echo $?
}
[ "$(run --version)" = 0 ] && [ "$(head -n 1 "$work/out.txt")" = "Twinpane $(dpkg-deb -f "$deb" Version)" ] &&
    [ ! -s "$work/err.txt" ] && pass "installed --version: $(head -n 1 "$work/out.txt")" ||
    fail "installed --version: $(cat "$work/out.txt" "$work/err.txt")"
[ "$(run --help)" = 0 ] && grep -q '^Usage: twinpane ' "$work/out.txt" && grep -q -- '--version' "$work/out.txt" &&
    [ ! -s "$work/err.txt" ] && pass "installed --help" || fail "installed --help: $(cat "$work/out.txt" "$work/err.txt")"
[ "$(run --frobnicate)" = 2 ] && [ ! -s "$work/out.txt" ] &&
    [ "$(cat "$work/err.txt")" = "twinpane: unknown option '--frobnicate'
Try 'twinpane --help' for more information." ] && pass "installed, an unknown option: exit 2" ||
    fail "installed, an unknown option: $(cat "$work/out.txt" "$work/err.txt")"
if env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version >/dev/full 2>/dev/null; then
    fail "a version that could not be written counted as success"
fi
man_text=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/twinpane.1.gz" 2>&1)
grep -q -- '--version' <<<"$man_text" || fail "the manual page: $man_text"

if dpkg --root="$root" --log=/dev/null --purge twinpane >"$work/dpkg.log" 2>&1 &&
    [ -z "$(find "$root/usr" -type f 2>/dev/null)" ]; then
    pass "dpkg --purge leaves nothing"
else
    fail "removal:"
    cat "$work/dpkg.log"
    find "$root/usr" -type f
fi

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all package checks passed"
