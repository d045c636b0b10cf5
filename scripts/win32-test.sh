#!/usr/bin/env bash
# Builds ResourceModule2.dll and the test suite for 32-bit Windows (the
# mingw32 preset) and runs the tests under Wine. One wineserver serves the
# whole ctest run in a throwaway prefix: without it every test program would
# start its own, which costs seconds each.
# Usage: scripts/win32-test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in i686-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null || { echo "win32-test.sh: $tool missing (scripts/deps.sh mingw)" >&2; exit 1; }
done

# bench_target (bench/target, run by scripts/win32-bench.sh, not here) is
# built with the rest when its peers are there, so that it keeps building.
bench=OFF
if [ -f ../shared/peers/wuffs-v0.3.c ] && [ -f ../shared/peers/bcdec.h ]; then
  bench=ON
fi
cmake --preset mingw32 -DRM2_BUILD_TARGET_BENCH=$bench
cmake --build --preset mingw32

export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/rm2-wine.XXXXXX")
export WINEPREFIX
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

start=$SECONDS
wineserver -p
# Make the prefix once, before the tests start in parallel.
wine wineboot -i >/dev/null 2>&1
echo "Wine prefix ready in $((SECONDS - start)) s"

start=$SECONDS
status=0
ctest --preset mingw32 "$@" || status=$?
echo "Tests under Wine took $((SECONDS - start)) s"
exit $status
