#!/usr/bin/env bash
# Builds everything and runs every test: each fuzz target for a few seconds,
# the Linux build natively, the same code under AddressSanitizer and UBSan
# (unit tests), and the Windows build under Wine. Installs what it needs
# first (run as root on a fresh machine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
TUNDREL_WINDEPS=$(bash scripts/build-windows-deps.sh | tail -n 1)
export TUNDREL_WINDEPS

jobs=$(nproc)
status=0
echo "=== fuzz ==="
bash scripts/fuzz.sh || status=1
for preset in linux linux-asan windows; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
