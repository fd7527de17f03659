#!/usr/bin/env bash
# The whole run on the full-size four-disc set (tools/make_disc.py --size full
# --set, about 1.2 GB a disc) with a release made for it, natively, against
# peers measured in the same run, on the processors this script may use and
# on two of them (taskset -c 0,1):
#
#   1. disc check + game data of the four discs   against  cp of the images, sync,
#      (the log from "Reading the disc image"               and openssl dgst -sha256 of
#      to "Preparing the compiler")                         the copies      (target >= 0.9)
#   2. the compile of a first build (the log's    against  ninja -j J running the log's
#      "compile: ... in X s, -jJ")                          compile commands (target >= 0.95)
#   3. the installed rerun (already built,        against  openssl dgst -sha256 of disc 1's
#      disc 1's game data verified), best of 3             game data        (target >= 0.9)
#
# Prints peer time / our time (>= 1: we are as fast or faster). Images are
# read warm (page cache filled first) on both sides. Everything goes below the
# work folder (default build/bench-full, several GB: the images, the release,
# a game folder and cache, the peer's copies), which is removed at the end
# unless FULL_BENCH_KEEP=1.
#
#   bash bench/full_bench.sh [work folder]     (after cmake --build --preset linux)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=$(mkdir -p "${1:-$here/build/bench-full}" && cd "${1:-$here/build/bench-full}" && pwd)
build=$here/build/linux
reruns=${FULL_BENCH_RERUNS:-3}

die() { echo "full_bench: $*" >&2; exit 1; }
[ -x "$build/setup/tundrel-setup" ] || die "no native build; cmake --build --preset linux first."
for p in python3 ninja openssl taskset chdman xorriso; do
  command -v "$p" >/dev/null || die "$p is not installed; the benchmark needs it."
done
[ "${FULL_BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$root"' EXIT
wine=$build/kit/wine-run.sh
[ -f "$build/kit/wineprefix/.ready" ] || "$wine" --init
export TUNDREL_WINE=$wine

secs() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(secs)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.2f", p / o }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
stamp() {   # stamp <log> <text>: the seconds of the first line holding text
  awk -v s="$2" -F'[][]' 'index($0, s) && !done { t = $2; gsub(/ /, "", t); print t; done = 1 }' "$1"
}

echo "making the full-size set and its release (once per work folder)" >&2
python3 "$here/tools/make_disc.py" --out "$root/discs" --size full --set --forms gdi --reuse >&2
disc1="$root/discs/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"
images=("$root"/discs/gdi/*/*)
bash "$here/kit/release/make-release.sh" "$disc1" "$root/release" >&2
setup=$root/release/setup
warm() { cat "$@" >/dev/null; }

measure() {   # measure <cpu list>
  local cpus=$1 game=$root/game cache=$root/cache n
  n=$(taskset -c "$cpus" nproc)
  rm -rf "$game" "$cache" "$root/peer"
  local run=(taskset -c "$cpus" "$setup/tundrel-setup" --disc "$disc1" --out "$game" --cache "$cache"
             --toolchain "$setup/toolchain.zip" --install-data --keep-cache --update-check off)
  warm "${images[@]}"
  local t0 wall
  t0=$(secs)
  "${run[@]}" >"$root/first.out" </dev/null || die "the first build failed; see $game/logs/setup.log"
  wall=$(since "$t0")
  grep -q "Your build matches the official build exactly" "$root/first.out" || die "the build does not match the official build"
  local log=$root/first.log
  cp "$game/logs/setup.log" "$log"
  local a b ours_data compile jobs
  a=$(stamp "$log" "progress 0.010 Reading the disc image")
  b=$(stamp "$log" "progress 0.260 Preparing the compiler")
  ours_data=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", b - a }')
  read -r compile jobs < <(sed -n 's/.*\] compile: .* in \([0-9.]*\) s, -j\([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
  [ -n "$compile" ] || die "the log has no compile line"
  echo "on $n processor(s) (taskset -c $cpus; load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  echo "  first build: ${wall} s wall; log: $(grep -E '\] (verify|game data|toolchain|translate|compile\+link|boot) step: |\] total ' "$log" | sed 's/^\[ *[0-9.]*\] //' | paste -sd ';' | sed 's/;/; /g')"

  # 3. The installed rerun.
  local ours="" peer="" i
  for ((i = 0; i < reruns; ++i)); do
    t0=$(secs)
    "${run[@]}" >"$root/rerun.out" </dev/null
    ours=$(min "$ours" "$(since "$t0")")
    grep -q "^progress 1.000 Already built$" "$root/rerun.out" || die "the rerun was not already built"
    t0=$(secs)
    taskset -c "$cpus" openssl dgst -sha256 "$game/data/d2-disc1.gwd" >/dev/null
    peer=$(min "$peer" "$(since "$t0")")
  done
  local rerun_line="3. installed rerun:      ours ${ours} s   openssl dgst -sha256 of disc 1's data ${peer} s   ratio $(ratio "$peer" "$ours")  (target >= 0.9)"

  # 2. The compile: the log's commands under ninja at the same -j, in the
  # work folder, writing where they wrote (their .tmp names, removed after).
  grep '^+ .*/x86_64-w64-mingw32-clang ' "$log" | cut -c3- >"$root/compile.cmds"
  grep -q "'\|\"" "$root/compile.cmds" && die "a logged command is quoted; this script takes plain words only"
  awk '{ out = ""; src = ""
         for (i = 1; i < NF; ++i) { if ($i == "-o") out = $(i + 1); if ($i == "-c") src = $(i + 1) }
         gsub(/\$/, "$$"); gsub(/\$/, "$$", out); gsub(/\$/, "$$", src)
         printf "build %s: cc %s\n  cmd = %s\n", out, src, $0 }
       BEGIN { print "rule cc\n  command = $cmd\n" }' "$root/compile.cmds" >"$cache/work/peer.ninja"
  rm -f "$cache"/obj/*.tmp "$cache/work/.ninja_log" "$cache/work/.ninja_deps"
  t0=$(secs)
  (cd "$cache/work" && taskset -c "$cpus" ninja -f peer.ninja -j "$jobs" >"$root/ninja.out" 2>&1) ||
    { cat "$root/ninja.out" >&2; die "ninja failed"; }
  peer=$(since "$t0")
  rm -f "$cache"/obj/*.tmp "$cache/work/.ninja_log" "$cache/work/.ninja_deps" "$cache/work/peer.ninja"
  local files
  files=$(wc -l <"$root/compile.cmds")
  local compile_line="2. compile:              ours ${compile} s   ninja -j${jobs} ${peer} s (${files} sources)   ratio $(ratio "$peer" "$compile")  (target >= 0.95)"

  # 1. Disc check and game data: the peer copies, flushes and hashes the
  # four discs' images (warm, as ours read them).
  rm -rf "$game" "$cache"
  warm "${images[@]}"
  mkdir -p "$root/peer"
  t0=$(secs)
  taskset -c "$cpus" cp -r "$root"/discs/gdi/* "$root/peer/"
  sync
  find "$root/peer" -type f -exec taskset -c "$cpus" openssl dgst -sha256 {} + >/dev/null
  peer=$(since "$t0")
  rm -rf "$root/peer"
  echo "  1. disc check + data:  ours ${ours_data} s   cp + sync + openssl dgst -sha256 of the images ${peer} s   ratio $(ratio "$peer" "$ours_data")  (target >= 0.9)"
  echo "  $compile_line"
  echo "  $rerun_line"
}

all=$(taskset -pc $$ | sed 's/.*: //')
measure "$all"
measure 0,1
