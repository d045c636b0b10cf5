#!/usr/bin/env bash
# The rate of `resmod check` on the sample tree copied N times (default
# 1000): one worker beside one per core, three runs each, in one run of this
# script; the median of each and their ratio. The trees live in a temporary
# folder that is removed at the end.
# Usage: scripts/bench-check.sh [COPIES]   (after ./demo.sh or a dev build)
set -euo pipefail
cd "$(dirname "$0")/.."
copies=${1:-1000}
resmod=build/dev/tools/resmod
[ -x "$resmod" ] || { echo "bench-check: no $resmod; build the dev preset first (./demo.sh)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/resmod-bench-check-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$resmod" sample "$work/sample" >/dev/null 2>&1
mkdir "$work/tree"
for i in $(seq -w 1 "$copies"); do cp -r "$work/sample" "$work/tree/c$i"; done
files=$("$resmod" check "$work/tree" -j 1 2>&1 >/dev/null | tail -1 | awk '{print $1}')
[ "${files:-0}" -gt 0 ] 2>/dev/null || { echo "bench-check: check found no files in the tree" >&2; exit 1; }

cores=$(nproc)
# Files per second as check reports it ("N files in W workers, R files/s").
rate() {
  local line
  line=$("$resmod" check "$work/tree" -j "$1" 2>&1 >/dev/null | tail -1)
  case "$line" in
    *" files/s") echo "$line" | awk '{print $(NF-1)}' ;;
    *) echo "bench-check: check gave no rate: $line" >&2; exit 1 ;;
  esac
}
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
one=() all=()
for _ in 1 2 3; do
  one+=("$(rate 1)")
  all+=("$(rate "$cores")")
done
m1=$(median "${one[@]}")
mn=$(median "${all[@]}")
echo "check on $files files ($copies copies of the sample tree), load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  -j 1:      $m1 files/s (runs: ${one[*]})"
echo "  -j $cores:     $mn files/s (runs: ${all[*]})"
awk -v a="$mn" -v b="$m1" 'BEGIN { printf "  speed-up:  %.1fx with %d workers\n", a / b, '"$cores"' }'
