#!/usr/bin/env bash
# Applying an update against its own core, in the same run: on two identical
# copies of an install of the demo release 1.0.0,
#   (a) the release 1.0.1 staged into <install>/update/staging (cp -r, as
#       the old front end copies it) and the staged Tundrel.exe
#       --apply-update --root <install> --headless --no-launch --cache <cache>
#   (b) that release's tundrel-setup --update --out <install>/game --cache
#       <cache> [--toolchain <install>/setup/toolchain.zip] alone, from the
#       staging folder (what step 4 of the update runs; the zip only when
#       both releases pin the same toolchain, as the update passes it)
# under Wine (what counts: Tundrel.exe and tundrel-setup.exe, one
# persistent Wine server for both) and natively (tests/front_driver --program-dir runs the
# front end's core with the Linux setup; its check is front_driver --check).
# Both sides start from a copy of the same warm build cache, so neither
# compiles anything. Prints the median of each over the rounds and the ratio
# (a) / (b); target at most 1.10.
#
#   bash bench/update_bench.sh [work folder]    (after cmake --build of the linux and windows presets)
#
# The work folder (default build/update-bench) keeps the discs, the two
# releases, their reference cache and the installs between runs; the Wine
# side has a prefix of its own there, so its Installed-apps entry and
# shortcuts touch no other prefix. UPDATE_BENCH_ROUNDS (default 5);
# UPDATE_BENCH_SIZE (default tiny: the demo set; small or full make larger
# discs with tools/make_disc.py --size, and so a longer setup --update, which
# verifies the installed game data; use another work folder for each size).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mkdir -p "${1:-$here/build/update-bench}" && cd "${1:-$here/build/update-bench}" && pwd)
rounds=${UPDATE_BENCH_ROUNDS:-5}
size=${UPDATE_BENCH_SIZE:-tiny}
lin=$here/build/linux win=$here/build/windows

die() { echo "update_bench: $*" >&2; exit 1; }
[ -x "$lin/setup/tundrel-setup" ] || die "no native build; cmake --build --preset linux first."
[ -x "$lin/tests/front_driver" ] || die "no $lin/tests/front_driver; cmake --build --preset linux first."
[ -f "$win/frontend/Tundrel.exe" ] || die "no Windows build; cmake --build --preset windows first."
. "$here/bench/bench_lib.sh"
bench_wine "$work" "$win"
pin() { python3 -c 'import json,sys; t=json.load(open(sys.argv[1]))["toolchain"]; print(t["name"], t["sha256"])' "$1/setup/expected.json"; }

echo "making the demo set and releases 1.0.0 and 1.0.1 (once per work folder)" >&2
python3 "$here/tools/make_disc.py" --out "$work/discs" --size "$size" --set --forms gdi --reuse >/dev/null
disc1="$work/discs/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"
for v in 1.0.0 1.0.1; do
  python3 "$here/bench/bench_release.py" --reference-cache "$work/ref-cache" --disc1 "$disc1" --out "$work/rel-$v" \
    --build "$lin" --windows-build "$win" --version "$v" >&2
done
new=$work/rel-1.0.1
same_pin=0
[ "$(pin "$work/rel-1.0.0")" = "$(pin "$new")" ] && same_pin=1

# install <side> <program...>: the pristine install of 1.0.0 and its warm
# cache, made once; the cache starts from the reference build's.
install() {
  local side=$1 inst=$work/$1-inst cache=$work/$1-cache
  shift
  [ -f "$inst/.bench-ready" ] && return 0
  rm -rf "$inst" "$cache"
  cp -r "$work/ref-cache" "$cache"
  "$@" >"$work/$side-install.out" 2>&1 </dev/null || die "the $side install failed; see $work/$side-install.out"
  grep -q '^ready$' "$work/$side-install.out" || die "the $side install is not ready; see $work/$side-install.out"
  touch "$inst/.bench-ready"
}

# fresh <side> <name>: a copy of the pristine install and cache, the new
# release staged in it untimed (for (b), which runs from there).
fresh() {
  local side=$1 name=$2
  rm -rf "$work/$side-$name" "$work/$side-$name-cache"
  cp -a "$work/$side-inst" "$work/$side-$name"
  rm -f "$work/$side-$name/.bench-ready"
  cp -a "$work/$side-cache" "$work/$side-$name-cache"
}

stage() {   # stage <install>: what the old front end copies
  rm -rf "$1/update/staging"
  mkdir -p "$1/update"
  cp -r "$new" "$1/update/staging"
  printf '1.0.1\n' >"$1/update/staging/.grimwell-update"
}

built_new() { grep -q '"version": *"1.0.1"' "$1/game/build.json"; }

# measure <side> <update command maker> <setup command maker>
measure() {
  local side=$1 a_cmd=$2 b_cmd=$3 ta=() tb=() r t0 t
  for ((r = 1; r <= rounds; ++r)); do
    fresh "$side" a
    fresh "$side" b
    stage "$work/$side-b"
    sync
    # Alternate which goes first, so that any drift falls on both.
    for which in $([ $((r % 2)) = 1 ] && echo "a b" || echo "b a"); do
      local inst=$work/$side-$which
      if [ "$which" = a ]; then
        t0=$(secs)
        stage "$inst"
        (cd "$inst/update/staging" && $a_cmd "$inst" "$work/$side-a-cache") >"$work/$side-a.out" 2>&1 </dev/null ||
          die "the $side update failed; see $work/$side-a.out"
        t=$(since "$t0")
        grep -q '^update ok 1.0.1$' "$work/$side-a.out" || die "the $side update did not say ok; see $work/$side-a.out"
        [ "$(cat "$inst/update/result.txt")" = "ok 1.0.1" ] || die "the $side update's result is not ok"
        ta+=("$t")
      else
        t0=$(secs)
        (cd "$inst/update/staging" && $b_cmd "$inst" "$work/$side-b-cache") >"$work/$side-b.out" 2>&1 </dev/null ||
          die "the $side setup --update failed; see $work/$side-b.out"
        t=$(since "$t0")
        tb+=("$t")
      fi
      built_new "$inst" || die "the $side $which run did not build 1.0.1"
    done
    echo "  $side round $r: update ${ta[-1]} s, setup --update ${tb[-1]} s"
  done
  local ma mb
  ma=$(median "${ta[@]}") mb=$(median "${tb[@]}")
  echo "$side: update $ma s, setup --update alone $mb s (medians of $rounds); ratio $(ratio "$ma" "$mb") (target <= 1.10)"
  local compiled
  compiled=$(grep -o 'compile: [0-9]* files ([0-9]* from the cache)' "$work/$side-b/game/logs/setup.log" | tail -n 1 || true)
  echo "  the last setup --update: ${compiled:-no compile line}"
}

toolchain_for() { [ "$same_pin" = 1 ] && echo "--toolchain $1/setup/toolchain.zip" || true; }

# Native: front_driver stands in for Tundrel.exe, shortcuts go to a home of
# the benchmark's own.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_DATA_HOME"
native_a() { "$lin/tests/front_driver" --program-dir "$1/update/staging" --apply-update --root "$1" --headless --no-launch --cache "$2"; }
native_b() { "$1/update/staging/setup/tundrel-setup" --update --out "$1/game" --cache "$2" $(toolchain_for "$1"); }
wine_a() { "$wr" "$1/update/staging/Tundrel.exe" --apply-update --root "$(winp "$1")" --headless --no-launch --cache "$(winp "$2")"; }
wine_b() {
  local tc=()
  [ "$same_pin" = 1 ] && tc=(--toolchain "$(winp "$1/setup/toolchain.zip")")
  "$wr" "$1/update/staging/setup/tundrel-setup.exe" --update --out "$(winp "$1/game")" --cache "$(winp "$2")" "${tc[@]}"
}

echo "on $(nproc) processors (load average $(cut -d' ' -f1-3 /proc/loadavg)); discs of size $size; same toolchain pin: $same_pin"
install native "$lin/tests/front_driver" --program-dir "$work/rel-1.0.0" --headless --install-dir "$work/native-inst" \
  --disc "$disc1" --cache "$work/native-cache" --no-launch --update-check off
measure native native_a native_b

"$wr" --start
trap '"$wr" --stop' EXIT
install wine "$wr" "$work/rel-1.0.0/Tundrel.exe" --headless --install-dir "$(winp "$work/wine-inst")" \
  --disc "$(winp "$disc1")" --cache "$(winp "$work/wine-cache")" --no-launch --update-check off
measure wine wine_a wine_b

# For the record, not the target: the whole update as a player starts it,
# the new release's Tundrel.exe --headless --install-dir <install> (it
# stages the release itself and follows the staged front end).
ts=()
for ((r = 1; r <= rounds; ++r)); do
  fresh wine a
  sync
  t0=$(secs)
  (cd "$new" && "$wr" "$new/Tundrel.exe" --headless --install-dir "$(winp "$work/wine-a")" --disc "$(winp "$disc1")" \
    --cache "$(winp "$work/wine-a-cache")" --no-launch --update-check off) >"$work/wine-whole.out" 2>&1 </dev/null ||
    die "the whole update failed; see $work/wine-whole.out"
  ts+=("$(since "$t0")")
  grep -q '^update ok 1.0.1$' "$work/wine-whole.out" || die "the whole update did not say ok; see $work/wine-whole.out"
done
echo "wine: the whole update from the new release's Tundrel.exe --headless --install-dir: $(median "${ts[@]}") s (median of $rounds)"

# What the update runs beyond the setup, alone: its own start (a Tundrel.exe
# that ends at once) and the check of the installed version.
fixed() {   # fixed <label> <program...>: the median of 5 runs
  local label=$1 ts=() t0 i
  shift
  for ((i = 0; i < 5; ++i)); do
    t0=$(secs)
    "$@" >/dev/null 2>&1 </dev/null || true
    ts+=("$(since "$t0")")
  done
  echo "  $label: $(median "${ts[@]}") s"
}
echo "wine: the update's own process starts, each alone (median of 5):"
fixed "Tundrel.exe --apply-update --headless (no --root: ends at once)" "$wr" "$new/Tundrel.exe" --apply-update --headless
fixed "the check, Tundrel.exe --check of the updated install" "$wr" "$work/wine-a/Tundrel.exe" --check
