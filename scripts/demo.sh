#!/usr/bin/env bash
# The main job on the bundled demo: builds both programs and the kit's
# stand-ins, makes the synthetic four-disc demo set and a release for it,
# then builds the demo game from the discs with that release, natively and
# with tundrel-setup.exe under Wine (both must match the official build),
# reruns the native one (already built) and starts the game once as the
# front end starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
TUNDREL_WINDEPS=$(bash scripts/build-windows-deps.sh | tail -n 1)
export TUNDREL_WINDEPS

jobs=$(nproc)
for preset in linux windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

demo=build/demo
python3 tools/make_disc.py --out "$demo" --set --forms gdi --reuse >/dev/null
disc1="$demo/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"

# The game is a Windows program: on Linux setup starts it through Wine, here
# in a private prefix made once (never ~/.wine).
wine=$PWD/build/linux/kit/wine-run.sh
[ -f build/linux/kit/wineprefix/.ready ] || "$wine" --init
export TUNDREL_WINE=$wine
[ -f build/windows/wineprefix/.ready ] || build/windows/wine-run.sh --init

echo "--- making the demo release (its reference comes from a --record-reference build) ---"
bash kit/release/make-release.sh "$disc1" "$demo/release"
setup="$demo/release/setup"

# Shows every line but the percentage steps of compiling, as they come.
show() { grep --line-buffered -v '^progress 0\.[0-9]* Compiling the game (' || true; }

build() {   # build <label> <game folder> <cache> <program...>
  local label=$1 game=$2 cache=$3
  shift 3
  rm -rf "$game" "$cache"
  echo "--- building the demo game: $label ---"
  local t0=$SECONDS
  "$@" --disc "$disc1" --out "$game" --cache "$cache" --toolchain "$setup/toolchain.zip" \
    --install-data --keep-cache --update-check off | show
  local rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || { echo "tundrel-setup ($label) failed with exit code $rc; see $game/logs/setup.log"; exit 1; }
  grep -q '"exe_matches_official": true' "$game/build.json" ||
    { echo "the $label build does not match the official build"; exit 1; }
  echo "($label: $((SECONDS - t0)) s)"
}

build "Linux" "$demo/game-linux" "$demo/cache-linux" "$setup/tundrel-setup"
build "Windows, under Wine" "$demo/game-windows" "$demo/cache-windows" \
  build/windows/wine-run.sh "$setup/tundrel-setup.exe"

echo "--- the same again (Linux): nothing to do ---"
"$setup/tundrel-setup" --disc "$disc1" --out "$demo/game-linux" --cache "$demo/cache-linux" \
  --toolchain "$setup/toolchain.zip" --install-data --keep-cache --update-check off

echo "--- starting the demo game once, headless, as the front end starts it ---"
game=$demo/game-linux
set +e
(cd "$game" && DUSKMOOR_WINDOW=0 DUSKMOOR_FAST=1 DUSKMOOR_HASH_AT=360 DUSKMOOR_EXIT_AFTER_VBLANKS=365 \
  DUSKMOOR_HASH_OUT="$PWD/hash.txt" "$wine" ./Tundrel.exe)
rc=$?
set -e
echo "exit code $rc; checkpoints:"
cat "$game/hash.txt"
echo "phase times (from $game/logs/setup.prev.log):"
grep -E '\] (verify|toolchain|translate|compile\+link|boot) step: |\] total ' "$game/logs/setup.prev.log" || true
[ "$rc" -eq 0 ]
