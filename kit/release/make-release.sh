#!/usr/bin/env bash
# Makes a release folder for a four-disc set from the built programs and the
# kit's stand-ins: bash kit/release/make-release.sh <disc 1 image> <release folder>
# [--version TEXT] [--toolchain-name NAME] [--extra-entry NAME].
# The native and Windows builds (build/linux, build/windows) must be there;
# the reference build it makes starts the game through TUNDREL_WINE.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: make-release.sh <disc 1 image> <release folder> [options]" >&2; exit 1; }
disc1=$1 out=$2
shift 2
args=(--disc1 "$disc1" --out "$out" --build "$root/build/linux")
[ -f "$root/build/windows/setup/tundrel-setup.exe" ] && args+=(--windows-build "$root/build/windows")
exec python3 "$root/kit/release/make_release.py" "${args[@]}" "$@"
