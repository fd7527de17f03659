#!/usr/bin/env bash
# Uninstalling an install with full-size game data against removing a copy of
# it by hand, in the same run, natively and under Wine:
#   natively:   front_driver --program-dir <release> --uninstall --root <install> --headless --keep-cache
#               against rm -rf <copy>
#   under Wine: Tundrel.exe --uninstall --root <install> --headless --keep-cache
#               against wine cmd /c rd /s /q <copy> (one persistent Wine server)
# The install is the demo release's, its game data then grown to the full
# size (UNINSTALL_BENCH_MB, default 1200 MB, over the four discs' .gwd
# files in game/data, written in full, not sparse), with saves and
# tundrel.ini. The build cache is kept (--keep-cache): the copy has none,
# and both sides remove the same tree; with --delete-saves the install's
# folder goes whole, as the copy does. Each round starts from fresh copies,
# files warm in the page cache, and alternates which side goes first.
# Prints the medians and the ratio ours / peer's; target at most 1.5.
#
#   bash bench/uninstall_bench.sh [work folder]   (after cmake --build of the linux and windows presets)
#
# The work folder (default build/uninstall-bench) keeps the discs, the
# release and the pristine installs; about 4 times the data size of disk
# while it runs. UNINSTALL_BENCH_ROUNDS (default 5).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mkdir -p "${1:-$here/build/uninstall-bench}" && cd "${1:-$here/build/uninstall-bench}" && pwd)
rounds=${UNINSTALL_BENCH_ROUNDS:-5}
mb=${UNINSTALL_BENCH_MB:-1200}
lin=$here/build/linux win=$here/build/windows

die() { echo "uninstall_bench: $*" >&2; exit 1; }
[ -x "$lin/tests/front_driver" ] || die "no $lin/tests/front_driver; cmake --build --preset linux first."
[ -f "$win/frontend/Tundrel.exe" ] || die "no Windows build; cmake --build --preset windows first."
. "$here/bench/bench_lib.sh"
bench_wine "$work" "$win"

echo "making the demo set and its release (once per work folder)" >&2
python3 "$here/tools/make_disc.py" --out "$work/discs" --set --forms gdi --reuse >/dev/null
disc1="$work/discs/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"
rel=$work/release
python3 "$here/bench/bench_release.py" --reference-cache "$work/ref-cache" --disc1 "$disc1" --out "$rel" \
  --build "$lin" --windows-build "$win" >&2

# install <side> <program...>: the install, its game data grown to the full
# size, and saves and settings as a player's; made once.
install() {
  local side=$1 inst=$work/$1-inst cache=$work/$1-cache
  shift
  [ -f "$work/$side.ready" ] && return 0
  rm -rf "$inst" "$cache"
  cp -r "$work/ref-cache" "$cache"
  "$@" >"$work/$side-install.out" 2>&1 </dev/null || die "the $side install failed; see $work/$side-install.out"
  grep -q '^ready$' "$work/$side-install.out" || die "the $side install is not ready; see $work/$side-install.out"
  local gwd=("$inst"/game/data/*.gwd) each
  [ ${#gwd[@]} -ge 1 ] || die "the $side install has no game data files in game/data"
  each=$((mb / ${#gwd[@]}))
  for f in "${gwd[@]}"; do
    head -c $((each << 20)) /dev/urandom >"$f"
  done
  mkdir -p "$inst/game/saves" "$inst/game/bugreports"
  head -c 131072 /dev/urandom >"$inst/game/saves/card1.vmu"
  head -c 65536 /dev/urandom >"$inst/game/saves/quick1.sav"
  touch "$work/$side.ready"
}

fresh() {   # fresh <side> <name>: a copy of the pristine install
  rm -rf "$work/$1-$2"
  cp -a "$work/$1-inst" "$work/$1-$2"
}

# measure <side> <ours> <peer's>
measure() {
  local side=$1 ours=$2 peer=$3 ta=() tb=() r t0 t
  for ((r = 1; r <= rounds; ++r)); do
    fresh "$side" a
    fresh "$side" b
    sync
    cat "$work/$side-a"/game/data/*.gwd "$work/$side-b"/game/data/*.gwd >/dev/null
    for which in $([ $((r % 2)) = 1 ] && echo "a b" || echo "b a"); do
      local dir=$work/$side-$which
      t0=$(secs)
      if [ "$which" = a ]; then
        $ours "$dir" >"$work/$side-a.out" 2>&1 </dev/null || die "the $side uninstall failed; see $work/$side-a.out"
        t=$(since "$t0")
        grep -q "folder removed" "$work/$side-a.out" || die "the $side uninstall left the folder; see $work/$side-a.out"
        ta+=("$t")
      else
        $peer "$dir" >/dev/null 2>&1 </dev/null || die "the $side peer failed"
        t=$(since "$t0")
        tb+=("$t")
      fi
      [ ! -e "$dir" ] || die "the $side $which run left $dir"
    done
    echo "  $side round $r: uninstall ${ta[-1]} s, peer ${tb[-1]} s"
  done
  local ma mb_
  ma=$(median "${ta[@]}") mb_=$(median "${tb[@]}")
  echo "$side: uninstall $ma s, peer $mb_ s (medians of $rounds); ratio $(ratio "$ma" "$mb_") (target <= 1.5)"
}

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_DATA_HOME"
native_ours() { "$lin/tests/front_driver" --program-dir "$rel" --uninstall --root "$1" --headless --keep-cache --delete-saves --cache "$work/native-cache"; }
native_peer() { rm -rf "$1"; }
wine_ours() { "$wr" "$rel/Tundrel.exe" --uninstall --root "$(winp "$1")" --headless --keep-cache --delete-saves --cache "$(winp "$work/wine-cache")"; }
wine_peer() { "$wr" cmd /c rd /s /q "$(winp "$1")"; }

echo "on $(nproc) processors (load average $(cut -d' ' -f1-3 /proc/loadavg)); game data $mb MB"
install native "$lin/tests/front_driver" --program-dir "$rel" --headless --install-dir "$work/native-inst" \
  --disc "$disc1" --cache "$work/native-cache" --no-launch --update-check off
echo "  the install: $(du -sh "$work/native-inst" | cut -f1) in $(find "$work/native-inst" | wc -l) entries"
measure native native_ours native_peer

"$wr" --start
trap '"$wr" --stop' EXIT
install wine "$wr" "$rel/Tundrel.exe" --headless --install-dir "$(winp "$work/wine-inst")" \
  --disc "$(winp "$disc1")" --cache "$(winp "$work/wine-cache")" --no-launch --update-check off
measure wine wine_ours wine_peer
