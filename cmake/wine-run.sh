#!/usr/bin/env bash
# Runs a cross-built program under Wine with a throwaway prefix; the exit
# code is the program's.
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/rm2-wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine 8 itself sometimes dies of SIGSEGV as a process ends while another
# thread waits in a server call (GoogleTest's thread watcher, in every test
# program). A fault of the program never looks like that: it ends the
# process with its exception code (page fault: 5). Such a run is repeated,
# up to three runs; the output is held back so that only one run's output
# reaches ctest and the test discovery.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  { wine "$@" >"$out" 2>"$err"; } 2>/dev/null # no word of the shell about the signal
  status=$?
  [ "$status" -eq 139 ] || break
done
cat "$out"
cat "$err" >&2
exit "$status"
