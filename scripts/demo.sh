#!/usr/bin/env bash
# The main job on the bundled demo. For now: builds tundrel-setup for Linux
# and for Windows and shows its usage natively and under Wine.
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
[ -f build/windows/wineprefix/.ready ] || build/windows/wine-run.sh --init

echo "--- tundrel-setup --help (Linux) ---"
build/linux/setup/tundrel-setup --help
echo "--- tundrel-setup.exe --help (Windows, under Wine) ---"
build/windows/wine-run.sh build/windows/setup/tundrel-setup.exe --help
