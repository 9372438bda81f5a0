#!/usr/bin/env bash
# The application under X11 with a real window manager (openbox) and a real tray host (trayer)
# that comes and goes; no compositor, no session bus. Bound: 90 s.
#   - every window carries the application's icon and class;
#   - without a tray, closing the window minimises it; with one, it goes to the tray; when the
#     tray goes, it comes back minimised;
#   - the floating ball is shaped to its round picture.
# Usage: x11_tray_test.sh VELMORA
velmora=$1
. "$(dirname "$0")/desktop_common.sh"

fresh_user
start_xvfb
openbox --sm-disable >"$work/openbox.out" 2>&1 &
pids+=($!)
wait_until 20 "openbox manages the screen" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'

printf '{"config":{"floating_ball_enabled":"true"}}' >"$VELMORA_DATA_DIR/engine_config.json"
"$velmora" >"$work/app.out" 2>&1 &
app=$!
pids+=($app)

main_window() { xdotool search --onlyvisible --name '^Velmora$' | head -n1 | grep .; }
wait_until 30 "the main window" main_window
win=$(main_window)

# The task bar's icon and the class the desktop entry names.
xprop -id "$win" _NET_WM_ICON | grep -q 'CARDINAL' || fail "no _NET_WM_ICON on the main window"
xprop -id "$win" WM_CLASS | grep -q '"Velmora"' || fail "WM_CLASS: $(xprop -id "$win" WM_CLASS)"

# The ball: a 56-point window shaped to its disc, since nothing composites here.
ball_window() {
    for w in $(xdotool search --onlyvisible --class Velmora); do
        xwininfo -id "$w" | grep -q 'Width: 56' && echo "$w" && return
    done
    return 1
}
wait_until 20 "the floating ball" ball_window
ball=$(ball_window)
ball_shaped() { xwininfo -shape -id "$ball" | grep -q 'Window shape extents'; }
wait_until 10 "the ball is shaped" ball_shaped
xprop -id "$ball" _NET_WM_ICON | grep -q 'CARDINAL' || fail "no _NET_WM_ICON on the ball"

state() { xprop -id "$win" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
close_window() {
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    xdotool key --window "$win" alt+F4
}
# Closes until CHECK holds: a close sent while the window is still being activated can be lost
# under load, so it is sent again when nothing came of it within 1.5 s.
closed_until() {
    "$@" && return 0
    close_window
    for _ in $(seq 30); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# No tray: closing minimises, the process lives on.
wait_until 10 "the tray's absence is known" app_logged "system tray available=false"
wait_until 10 "minimised instead of hidden" closed_until sh -c "xprop -id $win WM_STATE | grep -q Iconic"
app_logged "no system tray, minimising instead" || fail "not minimised by the tray service"
kill -0 "$app" || fail "the application ended"

# A tray host starts: the window goes to the tray on close, and the user is told once.
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$work/trayer.out" 2>&1 &
tray=$!
pids+=($tray)
wait_until 20 "the tray is seen" app_logged "system tray available=true"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowmap "$win"
wait_until 10 "the window is back" sh -c "xprop -id $win WM_STATE | grep -q Normal"
wait_until 10 "hidden to the tray" closed_until app_logged "hideToTray done"
wait_until 10 "unmapped" sh -c "xwininfo -id $win | grep -q IsUnMapped"
app_logged "told the user the window went to the tray" || fail "no hint on the first trip"

# The tray goes while the window is in it: the window comes back, minimised.
kill "$tray"
wait_until 20 "back from a vanished tray" app_logged "tray gone, window back minimised"
wait_until 10 "mapped again, minimised" sh -c "xprop -id $win WM_STATE | grep -q Iconic"

kill -TERM "$app"
wait_until 20 "a graceful exit" sh -c "! kill -0 $app"
echo "x11 tray: ok"
