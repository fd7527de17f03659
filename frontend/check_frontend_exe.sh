#!/bin/sh
# Tundrel.exe as the release ships it: a GUI program that imports only
# system DLLs, with its manifest (identity, common controls 6, DPI awareness,
# UTF-8, long paths, no elevation) and icon 1 of nine 32-bit PNG images.
set -eu
exe=$1
here=$(dirname "$0")
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
status=0
sh "$here/../tests/check_windows_exe.sh" "$exe" || status=1
"$objdump" -p "$exe" | grep -q 'Subsystem[[:space:]]*00000002' || { echo "$exe is not a GUI program"; status=1; }
for want in 'name="GRIMWELL.Stub" version="1.0.0.0"' 'level="asInvoker"' 'Microsoft.Windows.Common-Controls' \
            'version="6.0.0.0"' 'PerMonitorV2, PerMonitor' '>UTF-8<'; do
  strings "$exe" | grep -qF "$want" || { echo "$exe: the manifest lacks $want"; status=1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
wrestool -l "$exe" | grep -q -- '--type=14 --name=1 ' || { echo "$exe has no icon group 1"; exit 1; }
wrestool -x --type=14 --name=1 "$exe" -o "$tmp/icon.ico"
sizes=$(icotool -l "$tmp/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 --bit-depth=32 .*/\1/p' | tr '\n' ' ')
[ "$sizes" = "16 20 24 32 40 48 64 128 256 " ] || { echo "$exe: icon sizes are '$sizes'"; status=1; }
icotool -x -o "$tmp" "$tmp/icon.ico"
n=0
for png in "$tmp"/*.png; do
  [ "$(head -c 4 "$png" | od -An -c | tr -d ' ')" = '211PNG' ] || { echo "$png is not stored as PNG"; status=1; }
  pngcheck -q "$png" >/dev/null || { echo "$png fails pngcheck"; status=1; }
  pngcheck "$png" | grep -q '32-bit RGB+alpha' || { echo "$png is not 32-bit"; status=1; }
  n=$((n + 1))
done
[ $n -eq 9 ] || { echo "$exe: $n icon images, not 9"; status=1; }
[ $status -eq 0 ] && echo "$exe: GUI program, manifest and nine PNG icon images present"
exit $status
