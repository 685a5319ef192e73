# A private X desktop for scripts: Xorg with the dummy driver, two 1920x1080
# monitors side by side, openbox and a tray host. Source it, then call
# twinpane_desktop_start FOLDER; twinpane_desktop_stop ends everything it
# started. DISPLAY is set to the new desktop.

TWINPANE_DESKTOP_PIDS=()

twinpane_desktop_start() {
    local folder=$1
    mkdir -p "$folder"
    cat > "$folder/xorg.conf" <<'CONF'
Section "Device"  Identifier "d" Driver "dummy" VideoRam 256000 EndSection
Section "Monitor" Identifier "m" HorizSync 5.0-1000.0 VertRefresh 5.0-200.0 EndSection
Section "Screen"  Identifier "s" Device "d" Monitor "m" DefaultDepth 24
  SubSection "Display" Depth 24 Virtual 5760 2160 EndSubSection EndSection
Section "ServerFlags" Option "AutoAddDevices" "false" EndSection
CONF
    # The server chooses a free display and writes its number when it listens.
    local fifo="$folder/displayfd"
    rm -f "$fifo" && mkfifo "$fifo"
    /usr/lib/xorg/Xorg -displayfd 3 -noreset -nolisten tcp -config "$folder/xorg.conf" \
        -configdir "$folder" -logfile "$folder/Xorg.log" 3>"$fifo" >/dev/null 2>&1 &
    TWINPANE_DESKTOP_PIDS+=($!)
    local number
    read -r -t 20 number < "$fifo" || { echo "Xorg did not start; see $folder/Xorg.log" >&2; return 1; }
    export DISPLAY=":$number"
    xrandr --fb 3840x1080 --output DUMMY0 --mode 1920x1080
    xrandr --setmonitor LEFT 1920/508x1080/286+0+0 DUMMY0
    xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none
    xsetroot -solid '#3a5f7f' 2>/dev/null || true
    openbox >/dev/null 2>&1 &
    TWINPANE_DESKTOP_PIDS+=($!)
    if command -v trayer >/dev/null; then
        trayer --edge bottom --align right --widthtype request --height 24 --monitor primary \
            >/dev/null 2>&1 &
    else # releases without trayer: tint2's tray alone
        printf '%s\n' 'panel_items = S' 'panel_monitor = primary' 'panel_size = 72 24' \
            'panel_position = bottom right horizontal' 'panel_shrink = 1' 'strut_policy = none' \
            >"$folder/tint2rc"
        tint2 -c "$folder/tint2rc" >/dev/null 2>&1 &
    fi
    TWINPANE_DESKTOP_PIDS+=($!)
    sleep 1
}

twinpane_desktop_spawn() {
    "$@" >/dev/null 2>&1 &
    TWINPANE_DESKTOP_PIDS+=($!)
}

twinpane_desktop_stop() {
    local pid
    for ((i = ${#TWINPANE_DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${TWINPANE_DESKTOP_PIDS[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    TWINPANE_DESKTOP_PIDS=()
}

# What the private desktop needs.
TWINPANE_DESKTOP_PACKAGES=(
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox 'trayer|tint2'
    xdotool xterm x11-apps imagemagick
)
