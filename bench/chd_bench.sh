#!/usr/bin/env bash
# CHD decoding speed: a sequential read of every hunk of a full-size GD-ROM
# CHD (default codecs, made by tools/make_disc.py) against `chdman extractcd`
# of the same CHD, both single-threaded. A warm run of each first, then the
# best of 3. Prints the ratio peer time / our time (>= 1 means we are faster)
# and the peak resident memory of each.
#
#   bash bench/chd_bench.sh [build-folder]      (default build/linux)
#
# The image is made once and kept outside the clone, in tundrel-bench in the
# system's temporary folder ($TMPDIR if set); extractcd's output goes there
# too and is removed afterwards.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/linux}
runs=3
cache=$(dirname "$(mktemp -u)")/tundrel-bench
images=$cache/chd-full

die() { echo "chd_bench: $*" >&2; exit 1; }
command -v chdman >/dev/null || die "chdman (package mame-tools) is not installed; it is the peer this benchmark compares with."
env time -v true >/dev/null 2>&1 || die "GNU time (package time) is needed to measure memory."
bench=$build/bench/chd_bench
[ -x "$bench" ] || die "no chd_bench in $build/bench; build the target chd_bench first."

mkdir -p "$images"
python3 "$here/tools/make_disc.py" --out "$images" --size full --forms chd --chd-codecs default --reuse >&2
chd=$(find "$images" -name '*.chd' | sort | head -n 1)
[ -n "$chd" ] || die "tools/make_disc.py made no CHD in $images"

now() { date +%s.%N; }
mem_kb() { awk '/Maximum resident set size/ { print $NF }' "$1"; }

# Ours times itself (warm run, then best of $runs).
env time -v "$bench" "$chd" "$runs" >"$cache/ours.out" 2>"$cache/ours.time"
read -r ours_t hunks bytes _ <"$cache/ours.out"
ours_kb=$(mem_kb "$cache/ours.time")

out=$cache/extract
rm -rf "$out" && mkdir -p "$out"
peer_t=
for i in $(seq 0 "$runs"); do
  t0=$(now)
  env time -v chdman extractcd -i "$chd" -o "$out/x.cue" -ob "$out/x.bin" -f >/dev/null 2>"$cache/peer.time"
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.6f", b - a }')
  [ "$i" -eq 0 ] && continue   # warm run
  if [ -z "$peer_t" ] || awk -v a="$t" -v b="$peer_t" 'BEGIN { exit !(a < b) }'; then peer_t=$t; fi
done
peer_kb=$(mem_kb "$cache/peer.time")
out_bytes=$(stat -c %s "$out/x.bin")
rm -rf "$out"

awk -v o="$ours_t" -v p="$peer_t" -v n="$hunks" -v b="$bytes" -v ob="$out_bytes" \
    -v okb="$ours_kb" -v pkb="$peer_kb" -v f="$(basename "$chd")" 'BEGIN {
  printf "%s: %d hunks, %.0f MiB decoded; best of 3 after a warm run:\n", f, n, b / 1048576
  printf "  chd_read_hunk, every hunk   %.3f s  %6.0f MiB/s  peak %6.1f MiB\n", o, b / 1048576 / o, okb / 1024
  printf "  chdman extractcd            %.3f s  %6.0f MiB/s  peak %6.1f MiB  (%.0f MiB written)\n", p, b / 1048576 / p, pkb / 1024, ob / 1048576
  printf "ratio (extractcd / ours): %.2f\n", p / o
}'
