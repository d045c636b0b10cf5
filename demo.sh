#!/usr/bin/env bash
# The main job: builds the library and resmod (dev preset), then makes a
# sample resource tree and renders a sheet of every sample image to PNG.
# Default output: demo/ in the folder it is run from (demo/tree, demo/png);
# --out DIR (resolved against that folder too) puts them in DIR. The other
# arguments go to `resmod demo`.
set -euo pipefail
caller=$PWD
args=()
out=demo
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || { echo "demo.sh: --out needs a folder" >&2; exit 1; }; out=$2; shift 2 ;;
    --out=*) out=${1#--out=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
case "$out" in
  /*) ;;
  *) out=$caller/$out ;;
esac
cd "$(dirname "$0")"
scripts/deps.sh base
cmake --preset dev >/dev/null
cmake --build --preset dev --target ResourceModule2 resmod
exec build/dev/tools/resmod demo --out "$out" ${args[@]+"${args[@]}"}
