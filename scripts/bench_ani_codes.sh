#!/bin/sh
# The GIF benchmark once per processor code this machine runs, highest
# first: RM2_CPU forces each in turn (a code above the processor's is
# lowered to it, so a table then repeats the one before). Arguments go to
# bench_ani (a label filter). Run from the worktree after the bench preset's
# build.
set -e
bench=${BENCH_ANI:-build/bench/bench/ani/bench_ani}
for code in avx512 avx2 ssse3 portable; do
  echo "== RM2_CPU=$code"
  RM2_CPU=$code "$bench" "$@"
done
