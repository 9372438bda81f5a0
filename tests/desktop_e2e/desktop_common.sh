# Shared by the desktop end-to-end scripts: a private X server or Wayland compositor, a fresh
# home and data folder, the application's log, and waiting on conditions with a deadline.
set -euo pipefail

work=$(mktemp -d)
pids=()
cleanup() {
    local code=$?
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if ((code != 0)) && [ -n "${VELMORA_E2E_KEEP:-}" ]; then
        echo "kept $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
# A command that fails outside a condition ends the test with its line, never silently.
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR

fail() {
    echo "FAIL: $*" >&2
    [ -d "$work/data/logs" ] && tail -n 40 "$work"/data/logs/*.log >&2
    [ -f "$work/app.out" ] && tail -n 20 "$work/app.out" >&2
    exit 1
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls the command every 50 ms until it succeeds.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "timed out after ${seconds}s: $what"
        sleep 0.05
    done
}

# A fresh user: home, XDG folders and the data folder, no session bus (nothing to reach).
fresh_user() {
    export HOME=$work/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
    export XDG_CACHE_HOME=$HOME/.cache XDG_RUNTIME_DIR=$work/run
    export VELMORA_DATA_DIR=$work/data
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$VELMORA_DATA_DIR"
    chmod 700 "$XDG_RUNTIME_DIR" "$VELMORA_DATA_DIR"
    unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME WAYLAND_DISPLAY DISPLAY SESSION_MANAGER
}

app_logged() { grep -qF -- "$1" "$work"/data/logs/*.log; }

# start_xvfb: a private X server on a free display number.
start_xvfb() {
    local fifo=$work/display
    : >"$fifo"
    Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset 9>"$fifo" \
        >"$work/xvfb.out" 2>&1 &
    pids+=($!)
    wait_until 20 "Xvfb up" test -s "$fifo"
    export DISPLAY=:$(head -n1 "$fifo")
}
