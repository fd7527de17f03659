#!/bin/sh
# Makes the pictures of every wizard page in both themes at 96 DPI with the
# Windows build's Tundrel.exe --ui-shot, under Wine on a private Xvfb, puts
# them in docs/pictures/ and rewrites the section of README.md between the
# markers "<!-- wizard-pictures:begin -->" and "<!-- wizard-pictures:end -->"
# (added at the end the first time). That section is this script's output:
# run it again after the wizard changes, never edit the section by hand.
#
# usage: scripts/readme-pictures.sh [windows build folder]   (default build/windows)
# Needs a Windows build whose test prefix was made (ctest --preset windows, or
# cmake --build --preset windows --target wineprefix).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/windows}" && pwd)
exe=$build/frontend/Tundrel.exe
prefix=$build/wineprefix
pictures=$top/docs/pictures
[ -f "$exe" ] || { echo "No $exe: build the windows preset first." >&2; exit 1; }
[ -d "$prefix/drive_c" ] || { echo "No Wine prefix in $build: build the target wineprefix first." >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing: run scripts/install-deps.sh as root." >&2; exit 1; }

work=$(mktemp -d)
state=$work/display
cleanup() {
  sh "$top/cmake/test-display.sh" stop "$state"
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
sh "$top/cmake/test-display.sh" start "$state" >/dev/null
display=$(sed -n 1p "$state")

# No other Wine program first: the first one of a session starts its desktop
# on the display it was given, and every later window goes there. The
# folder is named by Wine's Z: drive. The prefix's own settings (Windows 10, light theme, the Segoe UI
# look-alike) are the tests'; --ui-theme is not given, so both themes come.
shots=$work/shots
mkdir -p "$shots"
out=$(WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' DISPLAY=$display \
      wine "$exe" --ui-shot "Z:$(printf '%s' "$shots" | tr / '\\')" --ui-dpi 96 </dev/null) || {
  echo "Tundrel.exe --ui-shot failed:" >&2
  printf '%s\n' "$out" >&2
  exit 1
}
wrote=$(printf '%s\n' "$out" | tr -d '\r' | grep -c '^wrote ' || true)
light=$(printf '%s\n' "$out" | tr -d '\r' | grep -c '^wrote .*-light-96\.png$' || true)
# Every page in both themes: as many light pictures as dark ones.
if printf '%s\n' "$out" | grep -q '^FAILED ' || [ "$light" -lt 1 ] || [ "$wrote" -ne $((light * 2)) ]; then
  echo "Expected every page in both themes, got $wrote pictures ($light light):" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi
for f in "$shots"/*.png; do
  pngcheck -q "$f" >/dev/null || { echo "Not a valid PNG: $f" >&2; exit 1; }
done

rm -rf "$pictures"
mkdir -p "$pictures"
cp "$shots"/*.png "$pictures"/
# The order Tundrel.exe made them in, light pass first.
printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^wrote .*[\\\/]\([^\\\/]*\)-light-96\.png$/\1/p' >"$work/pages"

python3 - "$top/README.md" "$work/pages" <<'EOF'
import sys
readme, pages_file = sys.argv[1], sys.argv[2]
BEGIN, END = "<!-- wizard-pictures:begin -->", "<!-- wizard-pictures:end -->"
NAMES = {
    "1-disclaimer": "Before the first install: the disclaimer",
    "1b-disclaimer-agreed": "The disclaimer, agreed",
    "2-options-fresh": "The options of a new install",
    "2b-options-refused": "A folder that is refused",
    "2f-options-portable": "A portable install",
    "2g-options-portable-unticked": "Portable ticked, then unticked again",
    "3-progress": "The build running",
    "3b-failed": "Setup stopped",
    "4-finish": "Finished",
    "4b-finish-portable": "Finished, portable",
    "2c-options-update": "An installed copy to update",
    "2d-options-update-newcopy": "A separate copy beside an installed one",
    "2h-options-update-newcopy-portable": "A separate portable copy beside an installed one",
    "2e-options-rebuild": "A rebuild in place for a new release",
    "5-uninstall": "Uninstall",
    "6-uninstalled": "Uninstalled",
    "7-update": "Applying an update",
}
pages = [p for p in open(pages_file).read().split() if p]
lines = [BEGIN, "",
         "These pictures are made under Wine (on an Xvfb display, 96 DPI, Segoe UI drawn with Open Sans) by",
         "`scripts/readme-pictures.sh` from `Tundrel.exe --ui-shot` with sample values. Each shows the",
         "window's inside, without its title bar; on Windows the text is in Segoe UI itself.", "",
         "| page | light | dark |", "|---|---|---|"]
for p in pages:
    name = NAMES.get(p, p)
    lines.append(f"| {name} | ![{name}, light](docs/pictures/{p}-light-96.png) "
                 f"| ![{name}, dark](docs/pictures/{p}-dark-96.png) |")
lines += ["", END]
section = "\n".join(lines)
text = open(readme, encoding="utf-8").read()
if BEGIN in text and END in text:
    head, rest = text.split(BEGIN, 1)
    text = head + section + rest.split(END, 1)[1]
else:
    text = text.rstrip("\n") + "\n\n## The wizard\n\n" + section + "\n"
open(readme, "w", encoding="utf-8").write(text)
EOF
echo "$wrote pictures in docs/pictures; README.md section rewritten"
