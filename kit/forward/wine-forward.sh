# Runs a Unix program for a Windows forwarder (kit/forward/forward.c) under
# Wine. Wine starts Unix programs detached: no exit code, no standard
# handles, no job that reaches them. So this helper writes the program's
# output and then its exit code to files the forwarder reads, and it ends the
# program's whole process group when the forwarder stops renewing its lease
# (it was killed): no compiler outlives a cancelled build.
#
#   /bin/sh wine-forward.sh LEASE OUT CODE FOLDER PROGRAM ARGS...
#
# PROGRAM is a shell script and is run through /bin/sh: files unpacked or
# copied by a Windows program under Wine have no run bit.
PATH=/usr/local/bin:/usr/bin:/bin
export PATH
unset TMP TEMP
case ${TMPDIR:-} in /*) ;; *) TMPDIR=/tmp; export TMPDIR ;; esac
lease=$1 out=$2 code=$3 dir=$4 prog=$5
shift 5
exec </dev/null >"$out" 2>&1

done_with() {
  printf '%d\n' "$1" >"$code.tmp" && mv -f "$code.tmp" "$code"
  exit 0
}
cd "$dir" || done_with 126

# A session of its own, so one signal to its group reaches every process the
# program starts. (A background job of a non-interactive shell is no group
# leader, so setsid starts the program in this very process: $! is the group.)
setsid /bin/sh "$prog" "$@" &
pid=$!

# The forwarder rewrites the lease every 200 ms; unchanged for 3 s (or gone)
# means it has ended without us.
(
  last= same=0
  while sleep 0.2; do
    now=
    [ -e "$lease" ] && read -r now <"$lease" 2>/dev/null
    if [ -e "$lease" ] && [ "$now" != "$last" ]; then last=$now same=0; continue; fi
    same=$((same + 1))
    if [ ! -e "$lease" ] || [ $same -ge 15 ]; then
      kill -s KILL -- -"$pid" 2>/dev/null
      rm -f "$lease"
      exit 0
    fi
  done
) &
watch=$!

wait "$pid"
rc=$?
kill -s KILL "$watch" 2>/dev/null
if [ ! -e "$lease" ]; then
  # Nobody waits for the result any more.
  rm -f "$out" "$code.tmp"
  rmdir "$(dirname "$lease")" 2>/dev/null
  exit 0
fi
done_with "$rc"
