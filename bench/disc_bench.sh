#!/usr/bin/env bash
# Disc image reading and the game data file against peer programs, on a
# full-size synthetic GD-ROM (about 1.2 GB, made once by tools/make_disc.py
# and kept outside the clone in ${TMPDIR:-/tmp}/tundrel-bench/disc-full):
#
#   1. every sector from the .gdi            against  cat of its track files
#   2. every sector from the default CHD     against  chdman extractcd (to /dev/null)
#   3. game data file written and verified   against  cp of the track files and
#      from the .gdi                                    openssl dgst -sha256 of the copy
#   4. the CRC-32 of game data blocks        against  the table form (zlib's)
#
# Each side runs warm (page cache filled first), best of 3 (of 2 for the CHD).
# Prints peer time / our time (>= 1: we are as fast or faster) and the peak
# resident memory of each. Writing the game data file flushes it to disk
# before it is moved into place, which cp does not do; so (3) also shows a
# peer that flushes its copy (cp, then sync of the copy).
#
#   bash bench/disc_bench.sh [build-folder]      (default build/linux)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/linux}
bench=${DISC_BENCH:-$build/bench/disc_bench}
cache=${TMPDIR:-/tmp}/tundrel-bench
images=$cache/disc-full
stem="d2 (Disc 1)"
gdi="$images/gdi/$stem/$stem.gdi"
chd="$images/chd/$stem.chd"
work=$cache/disc-work

die() { echo "disc_bench: $*" >&2; exit 1; }
[ -x "$bench" ] || die "no $bench; build the target disc_bench first."
for p in chdman openssl python3 /usr/bin/time; do
  command -v "$p" >/dev/null || die "$p is not installed; the benchmark needs it."
done

python3 "$here/tools/make_disc.py" --out "$images" --size full --forms gdi,chd --reuse >&2
tracks=("$images/gdi/$stem"/track*)
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# best <runs> <command...>: the shortest wall time, and the peak memory of
# that run in KiB, as "<seconds> <KiB>".
best() {
  local runs=$1 t m b="" bm=""
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; die "$1 failed"; }
    read -r t m <"$work/time"
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; bm=$m; fi
  done
  echo "$b $bm"
}
ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }

cat "${tracks[@]}" >/dev/null   # warm the page cache
cat "$chd" >/dev/null

echo "disc image: $(du -b "${tracks[@]}" | awk '{s+=$1} END {printf "%.0f MB", s/1e6}') in ${#tracks[@]} track files; CHD $(du -b "$chd" | awk '{printf "%.0f MB", $1/1e6}')"

read -r peer peer_m < <(best 3 cat "${tracks[@]}")
read -r ours ours_m < <(best 3 "$bench" read "$gdi")
echo "1. read .gdi:         ours ${ours} s (${ours_m} KiB)   cat ${peer} s (${peer_m} KiB)   ratio $(ratio "$peer" "$ours")  (target >= 0.9)"

read -r peer peer_m < <(best 2 chdman extractcd -i "$chd" -o "$work/x.cue" -ob /dev/null -f)
read -r ours ours_m < <(best 2 "$bench" read "$chd")
echo "2. read CHD:          ours ${ours} s (${ours_m} KiB)   chdman extractcd ${peer} s (${peer_m} KiB)   ratio $(ratio "$peer" "$ours")  (target >= 1; hunks decoded ahead on processors - 1 workers, at most 31)"

copy_and_hash() { cp "$@" "$work/copy/" && openssl dgst -sha256 "$work"/copy/* >/dev/null; }
copy_sync_and_hash() { cp "$@" "$work/copy/" && sync "$work"/copy/* && openssl dgst -sha256 "$work"/copy/* >/dev/null; }
export -f copy_and_hash copy_sync_and_hash
export work
mkdir -p "$work/copy"
read -r peer peer_m < <(best 3 bash -c 'rm -f "$work"/copy/*; copy_and_hash "$@"' _ "${tracks[@]}")
read -r peer_s peer_sm < <(best 3 bash -c 'rm -f "$work"/copy/*; copy_sync_and_hash "$@"' _ "${tracks[@]}")
rm -f "$work"/copy/*
read -r ours ours_m < <(best 3 bash -c 'rm -f "$1"; "$2" gwd "$3" "$1"' _ "$work/d.gwd" "$bench" "$gdi")
echo "3. game data file:    ours ${ours} s (${ours_m} KiB)   cp + openssl ${peer} s (${peer_m} KiB)   ratio $(ratio "$peer" "$ours")  (target >= 1)"
echo "                      cp + sync + openssl ${peer_s} s   ratio $(ratio "$peer_s" "$ours")"

read -r table_t ours_t crc_bytes clmul < <("$bench" crc)
echo "4. CRC-32 of blocks:  ours $(awk "BEGIN{printf \"%.0f\", $crc_bytes / 1e6 / $ours_t}") MB/s   table form $(awk "BEGIN{printf \"%.0f\", $crc_bytes / 1e6 / $table_t}") MB/s   ratio $(ratio "$table_t" "$ours_t")  ($([ "$clmul" = 1 ] && echo "carry-less multiply" || echo "no carry-less multiply on this processor: the table form"))"
