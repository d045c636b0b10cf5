#!/usr/bin/env bash
# The shipped library's figures on its real target beside the 64-bit ones:
# bench_target (bench/target) built next to ResourceModule2.dll (the mingw32
# preset, Release) and run under Wine, then the same program built against
# the 64-bit shared library (Release, build/target64) and run here; then the
# two tables and, per row, the 32-bit time over the 64-bit time; bench_dxt
# beside it on both sides times the block decoders alone (warm output). The
# machine's load (uptime) is printed before and after. Not run by CI.
# Usage: scripts/win32-bench.sh [--quick] [gif-corpus-folder]
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in i686-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null || { echo "win32-bench.sh: $tool missing (scripts/deps.sh mingw)" >&2; exit 1; }
done

cmake --preset mingw32 -DRM2_BUILD_TARGET_BENCH=ON >/dev/null
cmake --build --preset mingw32 --target bench_target bench_dxt
cmake -S . -B build/target64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DRM2_BUILD_TARGET_BENCH=ON -DRM2_BUILD_TESTS=OFF \
  -DRM2_BUILD_TOOLS=OFF -DRM2_BUILD_EXAMPLES=OFF -DRM2_INSTALL=OFF >/dev/null
cmake --build build/target64 --target bench_target bench_dxt

export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/rm2-wine.XXXXXX")
export WINEPREFIX
out=$(mktemp -d "${TMPDIR:-/tmp}/rm2-target-bench.XXXXXX")
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$out"
}
trap cleanup EXIT
wineserver -p
wine wineboot -i >/dev/null 2>&1

echo "load before: $(uptime)"
echo
echo "=== 32-bit DLL under Wine ($(wine --version))"
wine build/mingw32/bench_target.exe "$@" | tr -d '\r' | tee "$out/w32"
wine build/mingw32/bench_dxt.exe "$@" | tr -d '\r' | tee -a "$out/w32"
echo
echo "=== 64-bit shared library, Linux"
build/target64/bench/target/bench_target "$@" | tee "$out/w64"
build/target64/bench/target/bench_dxt "$@" | tee -a "$out/w64"
echo
echo "load after: $(uptime)"
echo
echo "=== 32-bit / 64-bit (time), per row; the peers' own ratio beside"
awk '
  FNR == NR { if ($1 ~ /^[a-z]+:/ && $2 ~ /^-?[0-9.]+$/) { lib[$1] = $2; p[$1] = $4; pt[$1] = $3; q[$1] = $7; qt[$1] = $6 } next }
  $1 ~ /^[a-z]+:/ && $2 ~ /^-?[0-9.]+$/ && ($1 in lib) {
    line = sprintf("%-40s %12.3f %12.3f %8.2f", $1, lib[$1], $2, $2 != 0 ? lib[$1] / $2 : 0)
    if (pt[$1] != "" && $4 != 0) line = line sprintf("   %-6s %6.2f", pt[$1], p[$1] / $4)
    if (qt[$1] != "" && $7 != 0) line = line sprintf("   %-6s %6.2f", qt[$1], q[$1] / $7)
    print line
  }
  BEGIN { printf "%-40s %12s %12s %8s   %s\n", "row", "dll_us", "so_us", "dll/so", "peer 32/64" }
' "$out/w32" "$out/w64"
