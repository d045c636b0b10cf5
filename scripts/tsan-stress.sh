#!/usr/bin/env bash
# Runs the image library's random-traffic stress test 20 times under
# ThreadSanitizer, stopping at the first failure. Builds the tsan preset's
# image-library tests first when they are missing or stale.
#
#   scripts/tsan-stress.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=${1:-20}
test_name='StressTest\.RandomTrafficKeepsEveryInvariant'

scripts/deps.sh base
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target test_imagelib
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1} \
  ctest --test-dir build/tsan --output-on-failure --no-tests=error --repeat "until-fail:$repeats" -R "$test_name"
