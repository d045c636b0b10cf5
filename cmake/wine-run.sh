#!/usr/bin/env bash
# Runs a cross-built program under Wine with a throwaway prefix; the exit
# code is the program's.
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/rm2-wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine 8 itself sometimes dies of SIGSEGV while a process ends (a thread of
# its own still in a server call). A fault of the program never looks like
# that: it ends the process with its exception code (page fault: 5). Such a
# run is repeated once; its output is held back so that only one run's
# output reaches ctest and the test discovery.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  [ "$status" -eq 139 ] && [ "$attempt" -eq 1 ] || break
done
cat "$out"
cat "$err" >&2
exit "$status"
