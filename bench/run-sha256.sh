#!/usr/bin/env bash
# Hashing speed: sha256_file against `openssl dgst -sha256` on the same
# large file, a warm run of each first, then the best of 3 of each.
# Prints the ratio peer time / our time (>= 1 means we are faster).
#
#   bash bench/run-sha256.sh [build-folder]      (default build/linux)
#
# A build folder of the Windows build runs the benchmark under that build's
# private Wine prefix, against the same native openssl. The file (1 GiB, or
# TUNDREL_BENCH_MB MiB) is made once and kept outside the clone, in
# ${TMPDIR:-/tmp}/tundrel-bench.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/linux}
runs=3
mb=${TUNDREL_BENCH_MB:-1024}
cache=${TMPDIR:-/tmp}/tundrel-bench
file=$cache/sha256-${mb}m.bin

die() { echo "run-sha256: $*" >&2; exit 1; }
command -v openssl >/dev/null || die "openssl is not installed; it is the peer this benchmark compares with."

if [ -x "$build/bench/sha256_bench" ]; then
  bench=("$build/bench/sha256_bench")
  arg=$file
  what="Linux build"
elif [ -f "$build/bench/sha256_bench.exe" ]; then
  [ -x "$build/wine-run.sh" ] || die "$build has no wine-run.sh; configure the Windows build first."
  [ -f "$build/wineprefix/.ready" ] || "$build/wine-run.sh" --init
  bench=("$build/wine-run.sh" "$build/bench/sha256_bench.exe")
  arg="Z:${file//\//\\}"
  what="Windows build under Wine"
else
  die "no sha256_bench in $build/bench; build the target sha256_bench first."
fi

if [ ! -f "$file" ]; then
  echo "run-sha256: making a ${mb} MiB test file in $cache (once)" >&2
  mkdir -p "$cache"
  head -c $((mb * 1024 * 1024)) /dev/urandom >"$file.part"
  mv "$file.part" "$file"
fi

now() { date +%s.%N; }

# Ours: the program times itself (warm run, then best of $runs), so process
# start-up (Wine's included) is not counted.
read -r ours_hex ours_t _ < <("${bench[@]}" "$arg" "$runs")

# Peer: the same, timed from here; its start-up is a few milliseconds.
openssl dgst -sha256 -r "$file" >/dev/null
peer_t=
for _ in $(seq "$runs"); do
  t0=$(now)
  peer_hex=$(openssl dgst -sha256 -r "$file" | cut -c1-64)
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.6f", b - a }')
  if [ -z "$peer_t" ] || awk -v a="$t" -v b="$peer_t" 'BEGIN { exit !(a < b) }'; then peer_t=$t; fi
done

[ "$ours_hex" = "$peer_hex" ] || die "the digests differ: ours $ours_hex, openssl $peer_hex"

awk -v mb="$mb" -v o="$ours_t" -v p="$peer_t" -v what="$what" 'BEGIN {
  printf "sha256 of %d MiB (%s), best of 3 after a warm run:\n", mb, what
  printf "  sha256_file      %.3f s  %7.0f MiB/s\n", o, mb / o
  printf "  openssl dgst     %.3f s  %7.0f MiB/s\n", p, mb / p
  printf "ratio (openssl / ours): %.2f\n", p / o
}'
