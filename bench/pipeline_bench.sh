#!/usr/bin/env bash
# The build pipeline on the full-size boot program (2 MiB: 2,048 translated
# sources, the table and the driver) with the kit's stand-in toolchain,
# against peers running the very commands setup logged, in the same run:
#
#   1. cold compile (object cache empty)     against  ninja -j N running the logged
#                                                     compile commands
#   2. warm compile step (every object       against  the same commands under ccache,
#      cached: keys and look-ups)                     warm (after a cold ccache run)
#   3. the ThinLTO link (compile_and_link    against  the logged link command run by
#      on the filled cache)                           hand in the work folder
#
# and translate + compile + link in one run. N is the number of processors
# this process may run on; pin it to compare like with like, e.g.
#   taskset -c 0,1 bash bench/pipeline_bench.sh
# Prints peer time / our time (>= 1: we are as fast or faster). The boot
# program comes from the full-size synthetic disc that tools/make_disc.py
# keeps in ${TMPDIR:-/tmp}/tundrel-bench/disc-full (made once, about 1.2 GB).
# Each side's best: cold compiles of 2 runs (PIPELINE_COLD_RUNS; the first
# of ours is the translate-to-link run), warm ones of 3 (PIPELINE_RUNS),
# links of 2 (PIPELINE_LINK_RUNS).
#
#   bash bench/pipeline_bench.sh [build-folder]      (default build/linux)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/linux}
bench=$build/bench/pipeline_bench
toolchain=$build/kit/toolchain/llvm-mingw-20261202-ucrt-x86_64-trim1-standin
cache=${TMPDIR:-/tmp}/tundrel-bench
images=$cache/disc-full
root=$cache/pipeline-work
cold_runs=${PIPELINE_COLD_RUNS:-2}
runs=${PIPELINE_RUNS:-3}
link_runs=${PIPELINE_LINK_RUNS:-2}
n=$(nproc)

die() { echo "pipeline_bench: $*" >&2; exit 1; }
[ -x "$bench" ] || die "no $bench; build the target pipeline_bench first."
[ -x "$toolchain/bin/x86_64-w64-mingw32-clang" ] || die "no stand-in toolchain in $build/kit; build the target kit first."
[ -f "$build/kit/runtime/kelvo_prebuilt.cmake" ] || die "no stand-in runtime in $build/kit; build the target kit_runtime first."
for p in python3 ninja ccache; do
  command -v "$p" >/dev/null ||
    die "$p is not installed; the benchmark compares with it (Debian: apt-get install ninja-build ccache)."
done

# The inputs: the boot program and driver of the full-size disc 1.
python3 "$here/tools/make_disc.py" --out "$images" --size full --forms gdi,chd --reuse >&2
rm -rf "$root"
mkdir -p "$root/setup" "$root/cache/work"
trap 'rm -rf "$root"' EXIT
python3 - "$here/tools" "$images" "$root/cache/work" <<'EOF'
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import make_disc
disc = make_disc.make_disc(sys.argv[2], size="full", forms=("gdi", "chd"), reuse=True)
for name, path in (("1ST_READ.BIN", "1ST_READ.BIN"), ("MANATEE.DRV", "AMAZON/MANATEE.DRV")):
    with open(os.path.join(sys.argv[3], name), "wb") as f:
        f.write(disc.content(path))
EOF
cp -r "$build/kit/python" "$root/setup/python"
cp -r "$here/kit/translator" "$root/setup/translator"
cp -r "$build/kit/runtime" "$root/setup/runtime"
work=$root/cache/work
log=$root/cache/bench.log
run() { "$bench" "$1" "$root/setup" "$root/cache" "$toolchain" "$n" "${2:-1}"; }

secs() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(secs)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.2f", p / o }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

echo "on $n processors (load average $(cut -d' ' -f1-3 /proc/loadavg) before the run)"

# Ours, translate to link, once: this also fills the object cache and logs
# every command. The compile_and_link time includes its own look-ups of the
# cached objects.
: >"$log"
read -r t_tr t_plan t_cold t_cal < <(run full)
total=$(awk -v a="$t_tr" -v b="$t_cold" -v c="$t_cal" 'BEGIN { printf "%.2f", a + b + c }')
files=$(grep -c '^+ .*/x86_64-w64-mingw32-clang ' "$log")
echo "translate + compile + link: ${total} s (translate ${t_tr} s, compile ${t_cold} s of which keys ${t_plan} s, compile_and_link ${t_cal} s), ${files} sources, -j${n}"

# The logged commands, as they ran: each writes <key>.o.<pid>.tmp in the
# object cache, which a peer's run leaves nowhere (removed after each run).
grep '^+ .*/x86_64-w64-mingw32-clang ' "$log" | cut -c3- >"$root/compile.cmds"
link_cmd=$(grep '^+ .*/x86_64-w64-mingw32-clang++ ' "$log" | tail -n 1 | cut -c3-)
[ -n "$link_cmd" ] || die "the run log has no link command"
grep -q "'\|\"" "$root/compile.cmds" && die "a logged command is quoted; this script takes plain words only"
write_ninja() {   # write_ninja <file> <command prefix>
  awk -v pre="$2" '{
      out = ""; src = ""
      for (i = 1; i < NF; ++i) { if ($i == "-o") out = $(i + 1); if ($i == "-c") src = $(i + 1) }
      gsub(/\$/, "$$"); gsub(/\$/, "$$", out); gsub(/\$/, "$$", src)
      printf "build %s: cc %s\n  cmd = %s%s\n", out, src, pre, $0
    }
    BEGIN { print "rule cc\n  command = $cmd\n" }' "$root/compile.cmds" >"$1"
}
write_ninja "$work/plain.ninja" ""
write_ninja "$work/ccache.ninja" "ccache "
clean_peer() { rm -f "$root"/cache/obj/*.tmp "$work"/.ninja_log "$work"/.ninja_deps; }
peer_ninja() {   # peer_ninja <file>: its seconds
  clean_peer
  local t0; t0=$(secs)
  (cd "$work" && ninja -f "$1" -j "$n" >"$root/ninja.out" 2>&1) || { cat "$root/ninja.out" >&2; die "ninja -f $1 failed"; }
  since "$t0"
  clean_peer
}

# 1. Cold compile.
# Others' load on the machine moves both sides: the runs alternate.
ours=$t_cold peer=$(peer_ninja plain.ninja)
for ((i = 1; i < cold_runs; ++i)); do
  read -r _ t < <(run cold)
  ours=$(min "$ours" "$t")
  peer=$(min "$peer" "$(peer_ninja plain.ninja)")
done
echo "1. cold compile:   ours ${ours} s   ninja -j${n} ${peer} s   ratio $(ratio "$peer" "$ours")  (target >= 0.95)"

# 2. Warm compile step.
export CCACHE_DIR=$root/ccache CCACHE_MAXSIZE=20G CCACHE_NOCOMPRESS=1
ccache -z >/dev/null
t_ccold=$(peer_ninja ccache.ninja)
read -r w_plan ours _ < <(run warm "$runs")
ccache -z >/dev/null
peer=""
for ((i = 0; i < runs; ++i)); do peer=$(min "$peer" "$(peer_ninja ccache.ninja)"); done
hits=$(ccache --print-stats | awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 } END { print h + 0 }')
echo "2. warm compile:   ours ${ours} s (keys ${w_plan} s)   ccache warm ${peer} s (${hits} hits in ${runs} runs of ${files}; cold ${t_ccold} s)   ratio $(ratio "$peer" "$ours")  (target >= 1, goal under 1 s)"

# 3. The ThinLTO link.
read -r ours o_warm < <(run link "$link_runs")
o_link=$(awk -v a="$ours" -v b="$o_warm" 'BEGIN { printf "%.3f", a - b }')
peer=""
for ((i = 0; i < link_runs; ++i)); do
  rm -f "$work/Tundrel.exe"
  t0=$(secs)
  (cd "$work" && eval "$link_cmd" >"$root/link.out" 2>&1) || { cat "$root/link.out" >&2; die "the link by hand failed"; }
  peer=$(min "$peer" "$(since "$t0")")
done
echo "3. ThinLTO link:   ours ${ours} s (compile_and_link; less its look-ups ${o_link} s)   by hand ${peer} s   ratio $(ratio "$peer" "$ours") (less look-ups $(ratio "$peer" "$o_link"))  (target >= 0.95)"
echo "   link command: ${link_cmd#"$toolchain"/bin/}"
