#!/usr/bin/env bash
# Runs a cross-built program under Wine with a throwaway prefix; the exit
# code is the program's.
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/rm2-wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
