#!/usr/bin/env bash
# Configures, builds and runs every test (installs missing packages first).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh base
cmake --workflow --preset dev
