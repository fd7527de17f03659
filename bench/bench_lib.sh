# Shared pieces of the front end's benchmark scripts (sourced, not run).

secs() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(secs)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
winp() { local p=${1//\//\\}; echo "Z:$p"; }

# bench_wine <work folder> <Windows build folder>: sets wr to a Wine runner
# like the build's with a prefix of the benchmark's own (registering an
# install there leaves the test prefix alone), made once, and TUNDREL_WINE
# to the Linux build's runner for the game's boot check.
bench_wine() {
  export TUNDREL_WINE=$lin/kit/wine-run.sh
  [ -f "$lin/kit/wineprefix/.ready" ] || "$TUNDREL_WINE" --init
  wr=$1/wine-run.sh
  sed -e "s|^WINEPREFIX=.*|WINEPREFIX='$1/wineprefix'|" -e "s|^display_state=.*|display_state=''|" \
    "$2/wine-run.sh" >"$wr"
  chmod +x "$wr"
  [ -f "$1/wineprefix/.ready" ] || "$wr" --init
}
