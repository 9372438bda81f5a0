#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the layout, the desktop data and that the
# installed application starts with its own libraries only.
set -euo pipefail
build=$(cd "$1" && pwd)
cmake=${2:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for f in bin/velmora bin/velmora_nmh bin/velmora_updater \
         lib/velmora/libApp.so lib/velmora/libengine.so \
         share/applications/velmora.desktop share/metainfo/app.velmora.Velmora.metainfo.xml; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
done
[ ! -e "$prefix/bin/Velmora" ] || fail "bin/Velmora left beside bin/velmora"
for size in 16 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/velmora.png
    [ -f "$icon" ] || fail "icon $size missing"
    file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size: $(file -b "$icon")"
done

desktop-file-validate "$prefix/share/applications/velmora.desktop"
entry=$prefix/share/applications/velmora.desktop
grep -qx 'Exec=velmora %U' "$entry" || fail "Exec line"
for mime in x-scheme-handler/velmora x-scheme-handler/magnet x-scheme-handler/ed2k application/x-bittorrent; do
    grep -q "^MimeType=.*$mime;" "$entry" || fail "MimeType lacks $mime"
done
appstreamcli validate --no-net "$prefix/share/metainfo/app.velmora.Velmora.metainfo.xml" >/dev/null

# No run path may lead back into the build tree; the libraries resolve inside the prefix.
for bin in bin/velmora bin/velmora_nmh bin/velmora_updater lib/velmora/libApp.so lib/velmora/libengine.so; do
    if readelf -d "$prefix/$bin" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$bin keeps a build-tree run path"
    fi
done
readelf -d "$prefix/bin/velmora" | grep -q 'RUNPATH.*\$ORIGIN/../lib/velmora' || fail "velmora run path"
libs=$(ldd "$prefix/bin/velmora")
! grep -q "not found" <<<"$libs" || fail "unresolved libraries: $libs"
for lib in libApp.so libengine.so; do
    resolved=$(awk -v lib="$lib" '$1 == lib { print $3 }' <<<"$libs")
    [ -n "$resolved" ] && [ "$(realpath "$resolved")" = "$(realpath "$prefix/lib/velmora/$lib")" ] \
        || fail "$lib not from the prefix: $resolved"
done
! grep -qF "$build" <<<"$libs" || fail "a library comes from the build tree"

# A start from the prefix: the host relays as the browser would start it, and the application
# itself loads (the quick popup ends at once without a window).
"$prefix/bin/velmora_nmh" --version | grep -qx "velmora_nmh 0.1.0" || fail "velmora_nmh --version"
# --version is answered before the application starts: no display is needed for it.
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/velmora" --version \
    | grep -qxE "velmora [0-9]+\.[0-9]+\.[0-9]+" || fail "velmora --version"
mkdir -p "$work/home"
HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
    timeout 60 "$prefix/bin/velmora" --quick-popup || fail "installed velmora did not start"
echo "install layout ok"
