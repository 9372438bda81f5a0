#!/usr/bin/env bash
# The browser chain in a real browser: Debian's chromium (headless) loads a small test extension
# whose fixed key gives it a known id; the extension calls the native-messaging host by name
# through the manifest the engine wrote, velmora_nmh relays to the application's listener, the
# quick popup opens, Ctrl+Enter starts it and the file lands from a local HTTP server.
# Two runs: with the application running (its window in the tray), and with it not running
# (the host starts it). Bound: 150 s.
# Usage: browser_chain_test.sh VELMORA
velmora=$1
. "$(dirname "$0")/desktop_common.sh"
command -v chromium >/dev/null || fail "chromium is not installed (scripts/setup installs it)"

readonly host_name=app.velmora.chain_test
readonly extension_id=fmecgnejkpcoaocapbpeiijinbjdhjgm

fresh_user
start_xvfb
openbox --sm-disable >"$work/openbox.out" 2>&1 &
pids+=($!)
wait_until 20 "openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$work/trayer.out" 2>&1 &
pids+=($!)

# The files the downloads fetch, and the extension's reports, on one local web server.
mkdir -p "$work/www" "$work/downloads"
head -c 300001 /dev/urandom >"$work/www/first.bin"
head -c 200003 /dev/urandom >"$work/www/second.bin"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/http.log" 2>&1 &
pids+=($!)
wait_until 10 "the web server" grep -q 'Serving HTTP' "$work/http.log"
port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.log" | head -n1)

printf '{"nmh_host_name":"%s","nmh_chrome_extension_ids":["%s"]}' "$host_name" "$extension_id" \
    >"$VELMORA_DATA_DIR/endpoints.json"
printf '{"config":{"default_save_dir":"%s"}}' "$work/downloads" \
    >"$VELMORA_DATA_DIR/engine_config.json"
manifest=$XDG_CONFIG_HOME/chromium/NativeMessagingHosts/$host_name.json

# run_browser NAME FILE: a fresh profile of chromium with the extension asking for FILE.
run_browser() {
    local name=$1 file=$2
    local profile=$XDG_CONFIG_HOME/chromium
    rm -rf "$work/ext"
    cp -r "$(dirname "$0")/extension" "$work/ext"
    printf '{"host":"%s","report_url":"http://127.0.0.1:%s/report-%s?","message":{"action":"download","msg_id":7,"url":"http://127.0.0.1:%s/%s","filename":"%s"}}' \
        "$host_name" "$port" "$name" "$port" "$file" "$file" >"$work/ext/request.json"
    # The browser's own folder, where the engine wrote the host's manifest; a fresh profile
    # otherwise, so that the extension is installed anew.
    find "$profile" -mindepth 1 -maxdepth 1 ! -name NativeMessagingHosts -exec rm -rf {} +
    local sandbox=()
    [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
    chromium --headless "${sandbox[@]}" --disable-gpu --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-features=DisableLoadExtensionCommandLineSwitch \
        --user-data-dir="$profile" --load-extension="$work/ext" about:blank \
        >"$work/chromium-$name.out" 2>&1 &
    browser=$!
    pids+=($browser)
}

# The quick popup: the shown 520-wide window of the application.
popup_window() {
    for w in $(xdotool search --onlyvisible --class Velmora 2>/dev/null); do
        xwininfo -id "$w" | grep -q 'Width: 520' && echo "$w" && return
    done
    return 1
}

# start_from_popup FILE: the popup shows the request; Ctrl+Enter starts it; the file lands whole.
start_from_popup() {
    local file=$1
    wait_until 30 "the quick popup" popup_window
    local popup
    popup=$(popup_window)
    xdotool windowactivate --sync "$popup" >/dev/null 2>&1 || true
    wait_until 10 "the popup's form is filled" app_logged "popup shown"
    is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
    wait_until 10 "the popup has the focus" is_active "$popup"
    # Into the links box (the form's shortcut needs the focus inside it), then Ctrl+Enter; once
    # more if the popup was still settling when the keys came.
    local submitted=$(($(grep -c 'preview started for popup' "$work"/data/logs/*.log) + 1))
    submitted_yet() { (($(grep -c 'preview started for popup' "$work"/data/logs/*.log) >= submitted)); }
    for attempt in 1 2 3; do
        xdotool mousemove --window "$popup" 200 130 click 1 || true
        xdotool key --clearmodifiers ctrl+Return || true
        local deadline=$((SECONDS + 5))
        while ((SECONDS < deadline)) && ! submitted_yet; do sleep 0.05; done
        submitted_yet && break
    done
    wait_until 60 "$file downloaded" cmp -s "$work/www/$file" "$work/downloads/$file"
}

# 1. The application runs, its window in the tray.
"$velmora" >"$work/app.out" 2>&1 &
app=$!
pids+=($app)
wait_until 30 "the host's manifest" test -s "$manifest"
grep -q "\"chrome-extension://$extension_id/\"" "$manifest" || fail "manifest: $(cat "$manifest")"
wait_until 30 "the main window" xdotool search --onlyvisible --name '^Velmora$'
wait_until 20 "a tray" app_logged "system tray available=true"
win=$(xdotool search --onlyvisible --name '^Velmora$' | head -n1)
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
xdotool key --window "$win" alt+F4
wait_until 10 "in the tray" app_logged "hideToTray done"

run_browser running first.bin
wait_until 30 "the extension's answer" grep -q 'report-running' "$work/http.log"
grep 'report-running' "$work/http.log" | grep -q 'accepted' || fail "answer: $(grep report-running "$work/http.log")"
start_from_popup first.bin
kill "$browser" 2>/dev/null || true
kill -TERM "$app"
wait_until 20 "the application ends" sh -c "! kill -0 $app"

# 2. Nothing runs: the host starts the application, which takes the request.
run_browser launched second.bin
wait_until 40 "the extension's answer" grep -q 'report-launched' "$work/http.log"
grep 'report-launched' "$work/http.log" | grep -q 'accepted' || fail "answer: $(grep report-launched "$work/http.log")"
grep -q 'launching App: ' "$VELMORA_DATA_DIR/velmora_nmh.log" || fail "the host did not start it"
start_from_popup second.bin
# The application the host started: this test's data folder in its environment.
for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$(readlink -f "$velmora")" ] || continue
    tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -qx "VELMORA_DATA_DIR=$VELMORA_DATA_DIR" &&
        pids+=("${proc#/proc/}")
done
echo "browser chain: ok"
