#!/usr/bin/env bash
# resmod view under ThreadSanitizer: the host thread draws while the image
# library's loader thread opens files through resmod's VFile. The tsan
# preset builds no tools, so this builds the library and resmod alone with
# the thread sanitizer into build/tsan-view, then runs scripted views of the
# sample tree (keys that open, zoom and turn images while loads are queued)
# and fails on the first report.
#
#   scripts/tsan-view.sh [runs]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=build/tsan-view
scripts/deps.sh base
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRM2_SANITIZE=thread -DRM2_BUILD_TOOLS=ON \
  -DRM2_BUILD_TESTS=OFF -DRM2_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target resmod
resmod=$build/tools/resmod
work=$(mktemp -d "${TMPDIR:-/tmp}/resmod-tsan-view-XXXXXX")
trap 'rm -rf "$work"' EXIT

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}
"$resmod" sample "$work/tree" >/dev/null 2>&1
# Without --settle the frames do not wait for the loader: its loads and the
# host's draws overlap.
keys=("right right down enter + . d esc right" "down down enter g g esc left up enter r" "right right right d d enter")
for i in $(seq "$runs"); do
  k=${keys[$(( (i - 1) % ${#keys[@]} ))]}
  env -u DISPLAY -u WAYLAND_DISPLAY "$resmod" view "$work/tree" --frames 40 --keys "$k" --shot "$work/shot.png" \
    >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; echo "tsan-view: run $i failed (keys: $k)" >&2; exit 1; }
  if grep -q 'ThreadSanitizer' "$work/err"; then
    cat "$work/err" >&2
    echo "tsan-view: run $i reported (keys: $k)" >&2
    exit 1
  fi
done
echo "tsan-view: $runs scripted views, no report"
