#!/usr/bin/env bash
# The main job on the bundled demo. For now: builds tundrel-setup for Linux
# and for Windows, shows its usage natively and under Wine, makes the tiny
# demo disc set with the disc image maker and prints disc 1's manifest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
TUNDREL_WINDEPS=$(bash scripts/build-windows-deps.sh | tail -n 1)
export TUNDREL_WINDEPS

jobs=$(nproc)
for preset in linux windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target tundrel-setup
done
demo=build/demo
python3 tools/make_disc.py --out "$demo" --set --forms gdi --reuse >/dev/null
[ -f build/windows/wineprefix/.ready ] || build/windows/wine-run.sh --init

echo "--- tundrel-setup --help (Linux) ---"
build/linux/setup/tundrel-setup --help
echo "--- tundrel-setup.exe --help (Windows, under Wine) ---"
build/windows/wine-run.sh build/windows/setup/tundrel-setup.exe --help
disc1="$demo/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"
echo "--- tundrel-setup --make-manifest (the demo's disc 1) ---"
build/linux/setup/tundrel-setup --make-manifest "$disc1"
echo "--- the same under Wine ---"
wine_manifest=$(build/windows/wine-run.sh build/windows/setup/tundrel-setup.exe --make-manifest "$disc1")
linux_manifest=$(build/linux/setup/tundrel-setup --make-manifest "$disc1")
if [ "$wine_manifest" = "$linux_manifest" ]; then
  echo "tundrel-setup.exe under Wine printed the same manifest, byte for byte."
else
  echo "tundrel-setup.exe under Wine printed a different manifest:"
  echo "$wine_manifest"
  exit 1
fi
