#!/usr/bin/env bash
# The application on Wayland: Debian's weston with its headless back end, Qt's wayland platform.
# The main window, the floating ball and the quick popup (a browser request written to the
# listener's socket) come up without a crash, and the application ends cleanly. Bound: 60 s.
# Usage: wayland_test.sh VELMORA
velmora=$1
. "$(dirname "$0")/desktop_common.sh"
command -v weston >/dev/null || fail "weston is not installed (scripts/setup installs it)"

fresh_user
weston --backend=headless-backend.so --socket=velmora-wayland --width=1280 --height=800 \
    --idle-time=0 >"$work/weston.out" 2>&1 &
pids+=($!)
wait_until 20 "weston's socket" test -S "$XDG_RUNTIME_DIR/velmora-wayland"

printf '{"config":{"floating_ball_enabled":"true"}}' >"$VELMORA_DATA_DIR/engine_config.json"
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=velmora-wayland "$velmora" >"$work/app.out" 2>&1 &
app=$!
pids+=($app)
wait_until 30 "the main window is up" app_logged "initState done"
wait_until 20 "the floating ball is up" app_logged "[FloatBall] enabled at"
grep -q 'wayland' "$work/app.out" && grep -i 'could not\|failed to create' "$work/app.out" &&
    fail "Qt's wayland platform did not load"

# A browser request, as velmora_nmh relays it: one frame on the listener's socket.
wait_until 20 "the listener" test -S "$VELMORA_DATA_DIR/velmora.sock"
python3 - "$VELMORA_DATA_DIR/velmora.sock" <<'PY'
import json, socket, struct, sys
body = json.dumps({"action": "download", "msg_id": 1, "url": "http://127.0.0.1:9/a.bin",
                   "filename": "a.bin"}).encode()
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(struct.pack("<I", len(body)) + body)
n = struct.unpack("<I", s.recv(4))[0]
answer = json.loads(s.recv(n))
sys.exit(0 if answer.get("success") else 1)
PY
wait_until 20 "the quick popup" app_logged "popup shown"
sleep 1  # a moment on screen: a crash in the first frames would show here
kill -0 "$app" || fail "the application crashed"

kill -TERM "$app"
wait_until 20 "a graceful exit" sh -c "! kill -0 $app"
wait "$app" && code=0 || code=$?
((code == 0)) || fail "exit code $code"
echo "wayland: ok"
