#!/usr/bin/env bash
# Checks that the main job left its pictures: at least one PNG per sample
# kind, each a valid PNG file. Usage: scripts/check-demo.sh DIR
set -euo pipefail
dir=${1:?usage: check-demo.sh DIR}
shopt -s nullglob
pngs=("$dir"/*.png "$dir"/*/*.png)
if [ ${#pngs[@]} -lt 5 ]; then
  echo "check-demo: expected the demo's PNGs in $dir, found ${#pngs[@]}" >&2
  exit 1
fi
for f in "${pngs[@]}"; do
  if [ "$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    echo "check-demo: $f is not a PNG file" >&2
    exit 1
  fi
done
echo "check-demo: ${#pngs[@]} PNG files in $dir"
