#!/bin/sh
# The X display of the Windows test session: test-display.sh start|stop STATE.
# start runs an Xvfb on a free display number (the server picks it and
# reports it once it accepts clients) and writes the display (":N") and the
# server's process id to STATE; wine-run.sh gives that display to every
# Windows program. stop ends that server and removes STATE.
set -u
[ $# -eq 2 ] || { echo "usage: test-display.sh start|stop STATE" >&2; exit 2; }
action=$1 state=$2

stop_server() {
  [ -f "$state" ] || return 0
  pid=$(sed -n 2p "$state")
  rm -f "$state"
  case $pid in '' | *[!0-9]*) return 0 ;; esac
  # Only our own server: the number may have been given to another one.
  case $(cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ') in
    Xvfb*) kill "$pid" 2>/dev/null ;;
  esac
  return 0
}

case $action in
start)
  stop_server
  command -v Xvfb >/dev/null || { echo "Xvfb is missing: run scripts/install-deps.sh as root." >&2; exit 1; }
  mkdir -p "$(dirname "$state")"
  number="$state.number"
  rm -f "$number"
  # Large enough for a window at a high DPI. Output goes to a log, not to
  # ctest's pipe, which the server would otherwise hold open.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 3840x2160x24 \
    3>"$number" </dev/null >"$state.log" 2>&1 &
  pid=$!
  i=0
  while ! grep -q '^[0-9][0-9]*$' "$number" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $i -ge 200 ]; then
      kill "$pid" 2>/dev/null
      echo "Xvfb did not start:" >&2
      cat "$state.log" >&2
      rm -f "$number"
      exit 1
    fi
    i=$((i + 1))
    sleep 0.1
  done
  printf ':%s\n%s\n' "$(cat "$number")" "$pid" >"$state.tmp" && mv "$state.tmp" "$state"
  rm -f "$number"
  echo "display :$(sed -n 1p "$state" | tr -d :) (Xvfb process $pid)"
  ;;
stop)
  stop_server
  ;;
*)
  echo "usage: test-display.sh start|stop STATE" >&2
  exit 2
  ;;
esac
