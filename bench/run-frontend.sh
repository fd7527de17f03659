#!/usr/bin/env bash
# The front end's heavy steps against peers on the same files, best of 3
# after a warm run, as ratios peer time / our time (>= 1: we are faster):
# - build_ready on a release whose game is 64 MiB, against
#   `openssl dgst -sha256` of that game;
# - inst_copy_package of a 200 MB package in 5,000 files, against
#   `cp -r` followed by `sync` (ours is shown alone and followed by sync).
#
#   bash bench/run-frontend.sh [build-folder]      (default build/linux)
#
# The files are made once and kept outside the clone, in
# ${TMPDIR:-/tmp}/tundrel-bench.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/linux}
bench=$build/bench/frontend_bench
cache=${TMPDIR:-/tmp}/tundrel-bench
die() { echo "run-frontend: $*" >&2; exit 1; }
[ -x "$bench" ] || die "no frontend_bench in $build/bench; build the target frontend_bench first."
command -v openssl >/dev/null || die "openssl is not installed; it is the peer this benchmark compares with."

calc() { awk "BEGIN { print $* }"; }

best() {   # best of 3 wall times of a command, after a warm run
  "$@" >/dev/null
  local b=
  for _ in 1 2 3; do
    local t0 t1 t
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    t=$(calc "$t1 - $t0")
    if [ -z "$b" ] || [ "$(calc "($t < $b) ? 1 : 0")" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

rel=$cache/frontend-ready
if [ ! -f "$rel/game/build.json" ]; then
  mkdir -p "$rel/game" "$rel/setup"
  head -c $((64 << 20)) /dev/urandom > "$rel/game/Tundrel.exe"
  sha=$(openssl dgst -sha256 -r "$rel/game/Tundrel.exe" | cut -d' ' -f1)
  printf '{"version": "1.0"}\n' > "$rel/setup/expected.json"
  printf '{"version": "1.0", "exe_sha256": "%s", "game_data": ""}\n' "$sha" > "$rel/game/build.json"
fi
ours=$("$bench" ready "$rel" 3)
peer=$(best openssl dgst -sha256 "$rel/game/Tundrel.exe")
printf 'build_ready, 64 MiB game: %.4f s; openssl dgst -sha256: %.4f s; ratio %.2f\n' \
  "$ours" "$peer" "$(calc "$peer / $ours")"

pkg=$cache/frontend-package
if [ ! -f "$pkg/setup/files/4999.bin" ]; then
  mkdir -p "$pkg/setup/files"
  head -c 1000000 /dev/urandom > "$pkg/Tundrel.exe"
  for i in $(seq 0 4999); do head -c 40000 /dev/urandom > "$pkg/setup/files/$i.bin"; done
fi
target=$cache/frontend-copy
ours=$("$bench" copy "$pkg" "$target" 3)
ours_sync=$(best sh -c "rm -rf '$target'; '$bench' copy '$pkg' '$target' 1; sync")
rm -rf "$target"
peer=$(best sh -c "rm -rf '$target'; mkdir -p '$target'; cp -r '$pkg/Tundrel.exe' '$pkg/setup' '$target/'; sync")
printf 'inst_copy_package, 201 MB in 5,001 files: %.3f s (with sync %.3f s); cp -r and sync: %.3f s; ratio %.2f (%.2f with sync)\n' \
  "$ours" "$ours_sync" "$peer" "$(calc "$peer / $ours")" "$(calc "$peer / $ours_sync")"
rm -rf "$target"

# Under Wine, with a Windows build folder as the second argument: the
# package copy against `xcopy /e /i`, and a game start through Tundrel.exe
# against starting the game directly (a stand-in game that writes one file
# and exits; the time runs until that file is there).
win=${2:-}
[ -n "$win" ] || exit 0
win=$(cd "$win" && pwd)
[ -x "$win/wine-run.sh" ] || die "$win has no wine-run.sh; configure the Windows build first."
[ -f "$win/wineprefix/.ready" ] || "$win/wine-run.sh" --init
wine=("$win/wine-run.sh")
zp() { local p="Z:$1"; echo "${p//\//\\}"; }
"${wine[@]}" --stop
"${wine[@]}" --start
trap '"${wine[@]}" --stop' EXIT
ours=$("${wine[@]}" "$win/bench/frontend_bench.exe" copy "$(zp "$pkg")" "$(zp "$target")" 3 | tr -d '\r')
peer=$(best sh -c "rm -rf '$target'; '${wine[0]}' xcopy /e /i /q '$(zp "$pkg")' '$(zp "$target")'")
rm -rf "$target"
printf 'under Wine: inst_copy_package %.3f s; xcopy /e /i %.3f s; ratio %.2f\n' "$ours" "$peer" "$(calc "$peer / $ours")"

wrel=$cache/frontend-wine-release
rm -rf "$wrel"; mkdir -p "$wrel/game" "$wrel/setup"
cp "$win/frontend/Tundrel.exe" "$wrel/Tundrel.exe"
cp "$win/setup/fake_frontend.exe" "$wrel/game/Tundrel.exe"
sha=$(openssl dgst -sha256 -r "$wrel/game/Tundrel.exe" | cut -d' ' -f1)
printf '{"version": "1.0"}\n' > "$wrel/setup/expected.json"
printf '{"version": "1.0", "exe_sha256": "%s", "game_data": ""}\n' "$sha" > "$wrel/game/build.json"
started() {   # runs a command, then waits for the game's file
  rm -f "$wrel/game/front-end-started.txt"
  (cd "$wrel/game" && "$@")
  while [ ! -f "$wrel/game/front-end-started.txt" ]; do sleep 0.005; done
}
via=$(best started "${wine[0]}" "$(zp "$wrel/Tundrel.exe")")
direct=$(best started "${wine[0]}" "$(zp "$wrel/game/Tundrel.exe")")
printf 'under Wine: game start through Tundrel.exe %.3f s; directly %.3f s; ratio %.2f\n' "$via" "$direct" \
  "$(calc "$direct / $via")"
