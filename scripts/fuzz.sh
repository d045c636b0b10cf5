#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset), replays every seed and
# regression input through every target, then fuzzes each target for N
# seconds, FUZZ_PARALLEL targets at a time (2 by default).
#
#   scripts/fuzz.sh [seconds] [target...]      (seconds: 30 by default; 0 = replay only)
#
# New corpus entries go to build/fuzz/work/<target>, findings to
# build/fuzz/artifacts/. Exit status: 0 when nothing was found.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
all=(gif gsa frame naked format reshead restable metalib idname pathimage)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
parallel=${FUZZ_PARALLEL:-2}
opts=(-rss_limit_mb=2560 -malloc_limit_mb=256 -timeout=25)
# The GIF roads keep to a budget of 8 MiB + 8192 x the file's size
# (include/ResourceModule2/AniFunctions.h), the decoded GIF of the checks to
# 256 MiB: for inputs of the fuzzers' sizes (up to about 110 KB) no single
# allocation of theirs reaches 1024 MB, and a run holds a few budgets at most
# (the decoded GIF, a road, the handles the path-image factories keep)
# beside the sanitizer's own memory.
opts_of() {
  case "$1" in
    gif | pathimage) echo -rss_limit_mb=2560 -malloc_limit_mb=1024 -timeout=25 ;;
    *) echo "${opts[@]}" ;;
  esac
}

scripts/deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

bin=build/fuzz/fuzz
work=build/fuzz/work
art=build/fuzz/artifacts
logs=build/fuzz/logs
mkdir -p "$work" "$art" "$logs"

dict_of() {
  case "$1" in
    gif) echo fuzz/dict/gif.dict ;;
    frame | gsa | naked | pathimage) echo fuzz/dict/frame.dict ;;
    reshead | restable | metalib) echo fuzz/dict/record.dict ;;
    *) ;;
  esac
}

failed=()

echo "=== replay: every seed and regression input through every target"
for t in "${targets[@]}"; do
  # shellcheck disable=SC2046
  if ! "$bin/fuzz_$t" $(opts_of "$t") -runs=0 fuzz/corpus fuzz/regress >"$logs/replay-$t.log" 2>&1; then
    echo "replay FAILED: $t (see $logs/replay-$t.log)"
    tail -n 30 "$logs/replay-$t.log"
    failed+=("replay-$t")
  else
    echo "replay ok: $t, $(grep -o '^#[0-9]*' "$logs/replay-$t.log" | tail -n 1 | tr -d '#') inputs"
  fi
done

if [ "$seconds" -gt 0 ]; then
  echo "=== fuzzing each target for $seconds s, $parallel at a time"
  run_one() {
    local t=$1 dict rc=0
    dict=$(dict_of "$t")
    mkdir -p "$work/$t"
    # shellcheck disable=SC2046
    "$bin/fuzz_$t" $(opts_of "$t") -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$art/$t-" ${dict:+-dict="$dict"} \
      "$work/$t" "fuzz/corpus/$t" fuzz/regress >"$logs/fuzz-$t.log" 2>&1 || rc=$?
    echo "$rc" >"$logs/fuzz-$t.rc"
  }
  for t in "${targets[@]}"; do
    rm -f "$logs/fuzz-$t.rc"
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
      wait -n || true
    done
    run_one "$t" &
  done
  wait
  for t in "${targets[@]}"; do
    if [ "$(cat "$logs/fuzz-$t.rc" 2>/dev/null)" = 0 ]; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/fuzz-$t.log")
      echo "fuzz ok: $t, ${runs:-?} runs in $seconds s"
    else
      echo "fuzz FAILED: $t (see $logs/fuzz-$t.log)"
      grep -E "ERROR|SUMMARY|check failed|Test unit written" "$logs/fuzz-$t.log" | head -n 10 || true
      failed+=("fuzz-$t")
    fi
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "=== findings: ${failed[*]} (inputs in $art/)"
  exit 1
fi
echo "=== fuzz: nothing found"
