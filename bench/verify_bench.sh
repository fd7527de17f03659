#!/usr/bin/env bash
# Full verification of a full-size synthetic disc 1 (made once by
# tools/make_disc.py into ${TMPDIR:-/tmp}/tundrel-bench/disc-full) against
# peers on the same bytes, warm, best of 3:
#   .gdi:          openssl dgst -sha256 of the track files
#   default CHD:   chdman extractcd, then openssl dgst -sha256 of what it wrote
# Prints peer time / our time (>= 1: we are as fast or faster), the peak
# memory of each of our runs, and our CHD's time over our .gdi's. Pin it to
# cores to compare like with like, e.g. taskset -c 0,1 bash bench/verify_bench.sh
# (the processors counted are those the process may run on).
#   bash bench/verify_bench.sh [build-folder]      (default build/linux)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/linux}
bench=$build/bench/verify_bench
cache=${TMPDIR:-/tmp}/tundrel-bench
images=$cache/disc-full
stem="d2 (Disc 1)"
gdi="$images/gdi/$stem/$stem.gdi"
chd="$images/chd/$stem.chd"
work=$cache/verify-work

die() { echo "verify_bench: $*" >&2; exit 1; }
[ -x "$bench" ] || die "no $bench; build the target verify_bench first."
for p in chdman openssl python3; do command -v "$p" >/dev/null || die "$p is not installed."; done
python3 "$here/tools/make_disc.py" --out "$images" --size full --forms gdi,chd --reuse >&2
rm -rf "$work"; mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

best() {   # best wall time of 3 runs of a command
  local b=999999 t
  for _ in 1 2 3; do
    t=$(python3 -c "import time,subprocess,sys; s=time.perf_counter(); subprocess.run(sys.argv[1:],check=True,stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL); print(time.perf_counter()-s)" "$@")
    b=$(python3 -c "print(min($b,$t))")
  done
  echo "$b"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

tracks=("$images/gdi/$stem"/track*)
cat "${tracks[@]}" >/dev/null
echo "on $(nproc) processors"
read -r ours ours_kb < <("$bench" "$gdi" "$work/gdi" 3)
gdi_t=$ours
peer=$(best openssl dgst -sha256 "${tracks[@]}")
echo "gdi: ours ${ours}s (peak $((ours_kb / 1024)) MiB), openssl ${peer}s, ratio $(ratio "$peer" "$ours") (target >= 0.85)"

read -r ours ours_kb < <("$bench" "$chd" "$work/chd" 3)
extract() { rm -f "$work/x.cue" "$work/x.bin"; chdman extractcd -i "$chd" -o "$work/x.cue" -ob "$work/x.bin" >/dev/null && openssl dgst -sha256 "$work/x.bin"; }
export -f extract; export chd work
peer=$(best bash -c extract)
echo "chd: ours ${ours}s (peak $((ours_kb / 1024)) MiB), chdman extractcd + openssl ${peer}s, ratio $(ratio "$peer" "$ours") (target >= 1)"
echo "chd / gdi: $(ratio "$ours" "$gdi_t") (target <= 2 on many cores)"
