#!/usr/bin/env bash
# The headless install of the demo release into a new folder
#   Tundrel.exe --headless --disc <disc 1> --install-dir <new folder> --no-launch --cache <warm cache>
# (copy, manifest, setup, the Installed-apps entry and a Start-menu
# shortcut) against its peer in the same run and with the same warm cache:
# `cp -r` of the release plus the same tundrel-setup command run directly.
# Natively the front end is front_driver (frontend_core with the Linux
# stand-ins); under Wine the Windows build's Tundrel.exe. Best of N rounds
# each, the two alternating; the ratio is peer / ours (target: at least 0.95).
#
#   bash bench/install_bench.sh [rounds]   (after ctest -R release_demo of the linux and windows presets)
#
# The demo releases, discs and warm caches are the fixture demo_release's
# (build/<preset>/demo-release); the installs go to build/install-bench.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-5}
out=$here/build/install-bench
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tundrel'

die() { echo "install_bench: $*" >&2; exit 1; }
secs() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(secs)" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.3f", p / o }'; }

# round <label> <front end (in the release)> <setup name> <runner...>
# Prints "ours peer" in seconds, best of $rounds each.
bench() {
  local label=$1 rel=$2 setup_name=$3
  shift 3
  local runner=("$@") disc cache best_ours="" best_peer="" t0 dest
  local demo=$out/$label
  disc="$(topath "$demo/discs/gdi/d2 (Disc 1)/d2 (Disc 1).gdi")"
  cache=$demo/cache
  for ((i = 0; i < rounds; ++i)); do
    dest=$out/$label-ours/Tündrel
    rm -rf "$out/$label-ours" && mkdir -p "$out/$label-ours"
    t0=$(secs)
    "${runner[@]}" "$rel/Tundrel.exe" --headless --disc "$disc" --install-dir "$(topath "$dest")" --no-launch \
      --cache "$(topath "$cache")" --update-check off >"$out/$label-ours.out" </dev/null ||
      die "the $label install failed; see $out/$label-ours.out"
    best_ours=$(min "$best_ours" "$(since "$t0")")
    grep -q '^ready$' "$out/$label-ours.out" || die "the $label install is not ready; see $out/$label-ours.out"
    unregister "$label"

    dest=$out/$label-peer/Tündrel
    rm -rf "$out/$label-peer" && mkdir -p "$out/$label-peer"
    t0=$(secs)
    cp -r "$rel" "$dest"
    "${runner[@]}" "$dest/setup/$setup_name" --disc "$disc" --install-data --out "$(topath "$dest/game")" \
      --cache "$(topath "$cache")" --toolchain "$(topath "$dest/setup/toolchain.zip")" --update-check off \
      >"$out/$label-peer.out" </dev/null || die "the $label peer run failed; see $out/$label-peer.out"
    best_peer=$(min "$best_peer" "$(since "$t0")")
    grep -q '^progress 1.000 ' "$out/$label-peer.out" || die "the $label peer run did not finish"
  done
  grep -q 'compile: \([0-9]*\) files (\1 from the cache)' "$out/$label-ours/Tündrel/game/logs/setup.log" ||
    echo "  note: the $label install compiled something (the cache was not warm)"
  echo "$best_ours $best_peer"
}

report() {   # report <label> "<ours> <peer>"
  read -r ours peer <<<"$2"
  echo "$1: install ${ours} s, cp -r + setup ${peer} s, ratio $(ratio "$peer" "$ours") (best of $rounds)"
}

mkdir -p "$out"
echo "on $(nproc) processors (load average $(cut -d' ' -f1-3 /proc/loadavg) before the run)"

# Each side gets its own copy of the fixture: the release, the discs and a
# warm cache that both sides of the run share.
prepare() {   # prepare <preset> <label>
  local demo=$here/build/$1/demo-release
  [ -d "$demo/cache" ] && [ -d "$demo/release" ] ||
    die "no $demo; run: ctest --preset $1 -R '^release_demo\$' first."
  rm -rf "${out:?}/$2"
  mkdir -p "$out/$2"
  cp -r "$demo/release" "$demo/discs" "$demo/cache" "$out/$2/"
}

# Natively: front_driver as the release's Tundrel.exe, the shortcuts under
# a home of the bench's own, setup's boot check under the kit's Wine.
driver=$here/build/linux/tests/front_driver
if [ -x "$driver" ]; then
  prepare linux native
  cp "$driver" "$out/native/release/Tundrel.exe"
  topath() { printf '%s' "$1"; }
  unregister() { rm -rf "$out/home"; }
  (
    export TUNDREL_WINE=$here/build/linux/kit/wine-run.sh HOME=$out/home
    unset XDG_DATA_HOME
    report native "$(bench native "$out/native/release" tundrel-setup)"
  )
else
  echo "native: skipped (no $driver; cmake --build --preset linux)"
fi

wine=$here/build/windows/wine-run.sh
if [ -x "$wine" ] && [ -f "$here/build/windows/demo-release/release/Tundrel.exe" ]; then
  prepare windows wine
  topath() { printf 'Z:%s' "${1//\//\\}"; }
  # The entry and the shortcut go after each install, outside the timing.
  unregister() {
    "$wine" reg delete "$key" /f >/dev/null 2>&1 || true
    rm -f "$here"/build/windows/wineprefix/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Tundrel.lnk
  }
  # A persistent Wine server, so that no run pays for starting one (one
  # that runs already is left running).
  started=0
  "$wine" --start >/dev/null 2>&1 && started=1
  report wine "$(bench wine "$out/wine/release" tundrel-setup.exe "$wine")"
  [ "$started" = 0 ] || "$wine" --stop >/dev/null
else
  echo "wine: skipped (no Windows build with a demo release)"
fi
