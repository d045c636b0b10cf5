#!/usr/bin/env bash
# The exported ABI of the installed shared library beside its baseline.
#
# Installs BUILD (default build/dev) into a scratch prefix, describes the
# installed libResourceModule2.so.N with abidw (exported functions and the
# types they reach, as the installed public headers define them) and compares
# it with the baseline abi/libResourceModule2.so.N.abi, N being the SOVERSION
# (the major version of project(VERSION ...)). Fails when the library breaks
# the baseline's ABI, or when there is no baseline for its SOVERSION; added
# exports and other compatible changes pass, with abidiff's report.
#
# An incompatible change moves the SOVERSION and the baseline together: raise
# the major version in CMakeLists.txt, build, then write the new baseline
# with --update and commit it (the old one may stay for the record). --update
# refuses to overwrite a baseline of the same SOVERSION with an incompatible
# ABI. A compatible change may be recorded the same way.
#
# Usage: scripts/abi-check.sh [--update] [BUILD]
# Needs abidw and abidiff (Debian abigail-tools, in scripts/deps.sh) and a
# build with debug information (dev: RelWithDebInfo) made by GCC.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
build=${1:-$root/build/dev}
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "abi-check: $tool not found (apt-get install abigail-tools)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/rm2-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$(find "$work/prefix" -regextype posix-extended -regex '.*/libResourceModule2\.so\.[0-9]+' | head -n 1)
[ -n "$lib" ] || { echo "abi-check: no libResourceModule2.so.N installed from $build" >&2; exit 2; }
soname=$(basename "$lib")
baseline=$root/abi/$soname.abi

abidw --headers-dir "$work/prefix/include/ResourceModule2" --drop-private-types --exported-interfaces-only \
      --no-corpus-path --no-comp-dir-path --no-show-locs "$lib" >"$work/current.abi"

compare() {
  set +e
  abidiff --exported-interfaces-only "$baseline" "$work/current.abi" >"$work/report.txt" 2>&1
  rc=$?
  set -e
}

if [ ! -f "$baseline" ]; then
  if [ $update -eq 1 ]; then
    mkdir -p "$root/abi"
    cp "$work/current.abi" "$baseline"
    echo "abi-check: wrote the first baseline of $soname: abi/$soname.abi"
    exit 0
  fi
  echo "abi-check: no baseline abi/$soname.abi for the SOVERSION of $soname." >&2
  echo "  A new SOVERSION needs its baseline: scripts/abi-check.sh --update $build, then commit it." >&2
  exit 1
fi

compare
if [ $((rc & 3)) -ne 0 ]; then
  cat "$work/report.txt" >&2
  echo "abi-check: abidiff failed ($rc)" >&2
  exit 2
fi
if [ $((rc & 8)) -ne 0 ]; then
  cat "$work/report.txt" >&2
  echo "abi-check: $soname breaks the ABI of its baseline abi/$soname.abi." >&2
  echo "  Undo the change, or raise the major version in CMakeLists.txt (the SOVERSION) and write the new" >&2
  echo "  baseline with scripts/abi-check.sh --update $build." >&2
  exit 1
fi
if [ $update -eq 1 ]; then
  cp "$work/current.abi" "$baseline"
  echo "abi-check: abi/$soname.abi now records the ABI of this build"
  exit 0
fi
if [ $((rc & 4)) -ne 0 ]; then
  cat "$work/report.txt"
  echo "abi-check: $soname changes its ABI compatibly (see above); scripts/abi-check.sh --update records it"
  exit 0
fi
echo "abi-check: $soname has the ABI of abi/$soname.abi"
