#!/usr/bin/env bash
# The main job: builds the library and resmod (dev preset), then makes a
# sample resource tree and renders a sheet of every sample image to PNG.
# Arguments go to `resmod demo` (for example --out DIR; default: a new
# temporary folder).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh base
cmake --preset dev >/dev/null
cmake --build --preset dev --target ResourceModule2 resmod
exec build/dev/tools/resmod demo "$@"
