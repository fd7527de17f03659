#!/usr/bin/env bash
# The demo build through the wizard against tundrel-setup run directly, in
# the same run, under Wine (target: at most 1.05). The wizard side is the
# driver of tests/wizard_driver.cpp taking the demo release's Tundrel.exe
# from the disclaimer to the finish page (a new install into a fresh folder:
# the release copied there, then setup on a warm copy of the first build's
# cache); its time runs from the press of Install to the finish page. The
# direct side runs the same tundrel-setup command line the wizard gives it
# (as the wizard's job builds it: --disc, --install-data, --out, --cache, --toolchain,
# --update-check off) from a fresh copy of the release on a fresh copy of
# the same cache. Rounds alternate; the medians are compared.
#
#   bash bench/wizard_bench.sh            (after ctest --preset windows -R release_demo)
#   WIZARD_ROUNDS=5 bash bench/wizard_bench.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build/windows
demo=$build/demo-release
rounds=${WIZARD_ROUNDS:-3}
die() { echo "wizard_bench: $*" >&2; exit 1; }
[ -f "$build/frontend/wizard_driver_tests.exe" ] || die "no Windows build; cmake --build --preset windows first."
[ -f "$demo/release/Tundrel.exe" ] && [ -d "$demo/cache" ] ||
  die "no demo release; run ctest --preset windows -R release_demo first."
[ -d "$build/wineprefix/drive_c" ] || die "no Wine prefix in $build."

work=$(mktemp -d)
state=$work/display
cleanup() {
  sh "$here/cmake/test-display.sh" stop "$state"
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
sh "$here/cmake/test-display.sh" start "$state" >/dev/null
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
DISPLAY=$(sed -n 1p "$state")
export DISPLAY
win() { printf 'Z:%s' "$1" | tr / '\\'; }
now() { date +%s.%N; }

wizard_round() {
  rm -f "$work/wizard.txt"
  local log=$work/wizard.log
  if ! TUNDREL_DEMO_DIR=$demo TUNDREL_WIZARD_BENCH=$work/wizard.txt \
       wine "$build/frontend/wizard_driver_tests.exe" --gtest_filter='DemoWizard.*' >"$log" 2>&1 </dev/null ||
     ! grep -q '\[  PASSED  \] 1 test' "$log" || [ ! -s "$work/wizard.txt" ]; then
    cat "$log" >&2
    die "the wizard run failed"
  fi
  read -r total copied <"$work/wizard.txt"
  echo "$total $copied"
}

direct_round() {
  local d=$work/direct
  rm -rf "$d" && mkdir -p "$d"
  cp -r "$demo/release" "$d/release"
  cp -r "$demo/cache" "$d/cache"
  local disc1="$demo/discs/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"
  local t0 t1
  t0=$(now)
  if ! wine "$d/release/setup/tundrel-setup.exe" --disc "$(win "$disc1")" --install-data \
       --out "$(win "$d/release/game")" --cache "$(win "$d/cache")" \
       --toolchain "$(win "$d/release/setup/toolchain.zip")" --update-check off >"$work/direct.log" 2>&1 </dev/null; then
    cat "$work/direct.log" >&2
    die "the direct run failed"
  fi
  t1=$(now)
  grep -q 'compile: .*from the cache' "$work/direct.log" || grep -q '^progress 1' "$work/direct.log" ||
    die "the direct run did not finish its build"
  echo "$t1 - $t0" | bc -l | xargs printf '%.3f\n'
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

wizard_times=() direct_times=() setup_times=()
# One of each first, not counted: the prefix and the disk cache warm up.
wizard_round >/dev/null
direct_round >/dev/null
for ((i = 1; i <= rounds; ++i)); do
  read -r w c < <(wizard_round)
  d=$(direct_round)
  wizard_times+=("$w") direct_times+=("$d") setup_times+=("$(echo "$w - $c" | bc -l)")
  echo "round $i: wizard $w s (setup's first line read after $c s: the release copy), direct $d s"
done
wm=$(printf '%s\n' "${wizard_times[@]}" | median)
dm=$(printf '%s\n' "${direct_times[@]}" | median)
ratio=$(echo "$wm / $dm" | bc -l)
sm=$(printf '%s\n' "${setup_times[@]}" | median)
printf 'median: wizard %.3f s (Install to the finish page), direct %.3f s; ratio %.3f (target at most 1.05)\n' \
  "$wm" "$dm" "$ratio"
printf 'without the release copy (a new install copies the release first; the direct run has none): %.3f s, ratio %.3f\n' \
  "$sm" "$(echo "$sm / $dm" | bc -l)"
