#!/usr/bin/env bash
# Builds and runs the outside host of tests/consumer three ways from the same
# source: against the package installed from BUILD into a scratch prefix
# (find_package), with this checkout added as a subdirectory, and with the
# flags of the installed ResourceModule2.pc; runs the example host of BUILD
# too. Their test data is a sample tree written by the installed resmod. The
# CMake builds ask for C++14 and must get C++17 from the library's target.
# Usage: tests/consumer/run.sh [BUILD]   (default build/dev, the dev preset)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/dev}
work=$(mktemp -d "${TMPDIR:-/tmp}/rm2-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)

step() { echo "--- consumer: $* ($((SECONDS - start)) s)"; }
start=$SECONDS

step "install $build into a scratch prefix"
cmake --build "$build" --target ResourceModule2 resmod minimal_host >/dev/null
cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$work/prefix/bin/resmod" sample "$work/tree" >"$work/sample.log" 2>&1 || { cat "$work/sample.log"; exit 1; }

step "the example host of the build"
"$build/examples/minimal_host" "$work/tree" >"$work/example.log" 2>&1 || { cat "$work/example.log"; exit 1; }

step "find_package(ResourceModule2)"
cmake -S "$root/tests/consumer" -B "$work/package" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/package" >"$work/package-build.log" 2>&1 || { cat "$work/package-build.log"; exit 1; }
"$work/package/consumer_host" "$work/tree" >"$work/package.log" 2>&1 || { cat "$work/package.log"; exit 1; }

step "add_subdirectory(checkout)"
cmake -S "$root/tests/consumer" -B "$work/subdir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRM2_CONSUMER_SOURCE="$root" >/dev/null
cmake --build "$work/subdir" -j "$jobs" >"$work/subdir-build.log" 2>&1 || { cat "$work/subdir-build.log"; exit 1; }
"$work/subdir/consumer_host" "$work/tree" >"$work/subdir.log" 2>&1 || { cat "$work/subdir.log"; exit 1; }

step "pkg-config ResourceModule2"
pcdir=$(dirname "$(find "$work/prefix" -name ResourceModule2.pc)")
export PKG_CONFIG_PATH="$pcdir"
libdir=$(pkg-config --variable=libdir ResourceModule2)
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror -I"$root/examples/host" $(pkg-config --cflags ResourceModule2) \
    "$root/tests/consumer/ConsumerHost.cpp" -o "$work/pc_host" $(pkg-config --libs ResourceModule2) -Wl,-rpath,"$libdir"
"$work/pc_host" "$work/tree" >"$work/pkgconfig.log" 2>&1 || { cat "$work/pkgconfig.log"; exit 1; }

tail -n 1 "$work/pkgconfig.log"
step "all three hosts passed"
