#!/usr/bin/env bash
# The whole run on the demo set with a built tree: the demo release's first
# build in a fresh game folder and cache, natively and with tundrel-setup.exe
# under Wine, its total and phase times as setup's own log gives them, then
# the rerun (already built; target under 0.3 s natively), best of 5.
#
#   bash bench/demo_bench.sh            (after cmake --build of the linux and windows presets)
#
# The discs and the release are the demo's (build/demo, made again only when
# their inputs changed); the game folders and caches go to build/demo-bench.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo=$here/build/demo
out=$here/build/demo-bench
runs=${DEMO_RERUNS:-5}
disc1="$demo/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"

die() { echo "demo_bench: $*" >&2; exit 1; }
[ -x "$here/build/linux/setup/tundrel-setup" ] || die "no native build; cmake --build --preset linux first."
wine=$here/build/linux/kit/wine-run.sh
[ -x "$wine" ] || die "no $wine; the native build makes it when Wine is installed."
[ -f "$here/build/linux/kit/wineprefix/.ready" ] || "$wine" --init
export TUNDREL_WINE=$wine
wine_setup=""
if [ -f "$here/build/windows/setup/tundrel-setup.exe" ]; then
  wine_setup=$here/build/windows/wine-run.sh
  [ -f "$here/build/windows/wineprefix/.ready" ] || "$wine_setup" --init
fi

python3 "$here/tools/make_disc.py" --out "$demo" --set --forms gdi --reuse >/dev/null
bash "$here/kit/release/make-release.sh" "$disc1" "$demo/release" >&2
setup=$demo/release/setup

secs() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(secs)" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# The phase lines of a setup log in one line: "verify 0.0 s, game data 0.0 s, ...".
phases() {
  awk '
    / (verify|game data|toolchain|translate|compile\+link|boot) step: / {
      sub(/^\[ *[0-9.]+\] /, ""); split($0, w, " step: "); split(w[2], t, " ")
      printf "%s%s %s s", sep, w[1], t[1]; sep = ", " }
    / pipelines step: / { if (match($0, /, [0-9.]+ s:/)) printf "%spipelines %s s", sep, substr($0, RSTART + 2, RLENGTH - 5); sep = ", " }
    END { printf "\n" }' "$1"
}
total_of() { awk '/\] total [0-9.]+ s$/ { t = $(NF - 1) } END { print t }' "$1"; }
last_stamp() { awk -F'[][]' '/^\[ *[0-9.]+\]/ { t = $2 } END { gsub(/ /, "", t); print t }' "$1"; }

args=(--toolchain "$setup/toolchain.zip" --install-data --keep-cache --update-check off)
bench() {   # bench <label> <program...>
  local label=$1 game=$out/game-$1 cache=$out/cache-$1
  shift
  rm -rf "$game" "$cache"
  mkdir -p "$out"
  local t0 wall
  t0=$(secs)
  "$@" --disc "$disc1" --out "$game" --cache "$cache" "${args[@]}" >"$out/$label.out" </dev/null ||
    die "the $label build failed; see $game/logs/setup.log"
  wall=$(since "$t0")
  grep -q "Your build matches the official build exactly" "$out/$label.out" || die "the $label build does not match the official build"
  echo "$label first build: ${wall} s wall, log total $(total_of "$game/logs/setup.log") s"
  echo "  phases: $(phases "$game/logs/setup.log")"
  local best=""
  for ((i = 0; i < runs; ++i)); do
    t0=$(secs)
    "$@" --disc "$disc1" --out "$game" --cache "$cache" "${args[@]}" >"$out/$label.rerun" </dev/null
    best=$(min "$best" "$(since "$t0")")
    grep -q "^progress 1.000 Already built$" "$out/$label.rerun" || die "the $label rerun was not already built"
  done
  echo "$label rerun (already built): best of $runs ${best} s wall, its log ends at $(last_stamp "$game/logs/setup.log") s"
}

echo "on $(nproc) processors (load average $(cut -d' ' -f1-3 /proc/loadavg) before the run)"
bench native "$setup/tundrel-setup"
if [ -n "$wine_setup" ]; then
  # A persistent Wine server, so that no rerun pays for starting one.
  "$wine_setup" --start >/dev/null
  bench wine "$wine_setup" "$setup/tundrel-setup.exe"
  "$wine_setup" --stop >/dev/null
else
  echo "wine: no Windows build (cmake --build --preset windows), not measured"
fi
echo "target: the native rerun under 0.3 s"
