#!/usr/bin/env bash
# Builds the .deb with CPack and inspects its files and dependencies.
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$work" >/dev/null) || fail "cpack"
deb=$(ls "$work"/velmora_*.deb)
files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/velmora ./usr/bin/velmora_nmh ./usr/bin/velmora_updater \
         ./usr/lib/velmora/libApp.so ./usr/lib/velmora/libengine.so \
         ./usr/share/applications/velmora.desktop \
         ./usr/share/metainfo/app.velmora.Velmora.metainfo.xml \
         ./usr/share/icons/hicolor/256x256/apps/velmora.png; do
    grep -q " $f\$" <<<"$files" || fail "$f missing from the package"
done
grep -E ' \./usr/bin/velmora$' <<<"$files" | grep -q '^-rwxr-xr-x' || fail "velmora not executable"

depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libqt6widgets6 libqt6network6 libcurl4 libtorrent-rasterbar2.0 libstdc++6 xdg-utils; do
    grep -q "\b$pkg\b" <<<"$depends" || fail "Depends lacks $pkg: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = velmora ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
echo "deb ok: $(basename "$deb")"
echo "Depends: $depends"
