#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a fixed time.
#
#   bash fuzz/run.sh [seconds per harness]      (default 30)
#
# First every reproducer under fuzz/crashes/<harness>/ is replayed: a fault
# found once must stay mended. Then each harness fuzzes a scratch corpus
# seeded from fuzz/corpus/<harness>/ (the committed seeds are only read).
# Findings land in $FUZZ_BUILD_DIR/fuzz-out/artifacts; logs beside them.
# Each harness's line gives its executions per second and its coverage
# (libFuzzer's count of edges reached) after the seeds and at the end.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_WORKERS (parallel
# fuzzing processes per harness, default 1), FUZZ_HARNESSES (default all).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-30}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
WORKERS=${FUZZ_WORKERS:-1}
HARNESSES=${FUZZ_HARNESSES:-fuzz_decoder fuzz_encoder fuzz_api fuzz_codec fuzz_receiver}
OUT=$BUILD/fuzz-out

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_BUILD_FUZZERS=ON -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" --target qel_fuzzers -j"$(nproc)" >/dev/null
mkdir -p "$OUT/artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1:malloc_context_size=10}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
passed=0
report() { printf '%-13s %s\n' "$1" "$2"; }

for h in $HARNESSES; do
  bin=$BUILD/fuzz/$h
  log=$OUT/$h.log
  if compgen -G "fuzz/crashes/$h/*" >/dev/null; then
    if ! "$bin" -runs=1 fuzz/crashes/"$h"/* >"$OUT/$h.replay.log" 2>&1; then
      report "$h" "FAIL: a reproducer under fuzz/crashes/$h still fails (see $OUT/$h.replay.log)"
      grep -aE '^Running:|runtime error|ERROR:|check failed|^ +#[0-9]+ .* in QEL' "$OUT/$h.replay.log" | head -n 12 || true
      failed=$((failed + 1))
      continue
    fi
  fi

  work=$OUT/corpus/$h
  mkdir -p "$work"
  args=(-max_total_time="$SECONDS_EACH" -timeout=120 -rss_limit_mb=4096
        -artifact_prefix="$OUT/artifacts/$h-" -print_final_stats=1)
  if [ "$WORKERS" -gt 1 ]; then
    args+=(-fork="$WORKERS" -ignore_crashes=0)
  fi
  if "$bin" "${args[@]}" "$work" "fuzz/corpus/$h" >"$log" 2>&1; then
    # The figures are read with awk, which takes the log whole whatever
    # bytes an input put into it, and finds no figure without failing.
    execs=$(awk '/stat::number_of_executed_units:/ { s += $2 } END { print s + 0 }' "$log")
    rate=$(awk '/stat::average_exec_per_sec:/ { s += $2 } END { print s + 0 }' "$log")
    if [ "$WORKERS" -gt 1 ]; then
      execs=$(awk '/^#[0-9]+/ { n = substr($1, 2) } END { print n + 0 }' "$log")
      rate=$((execs / SECONDS_EACH))
    fi
    # Coverage as libFuzzer counts it (edges): after the seeds, and at the end.
    seeded=$(awk '/INITED/ { for (i = 1; i < NF; ++i) if ($i == "cov:") { print $(i + 1); exit } }' "$log")
    covered=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "cov:") last = $(i + 1) } END { print last }' "$log")
    report "$h" "ok: $execs executions in ${SECONDS_EACH}s ($rate/s), coverage ${covered:-?} (${seeded:-?} from the seeds), corpus $(ls "$work" | wc -l) inputs"
    passed=$((passed + 1))
  else
    report "$h" "FAIL: see $log; reproducer in $OUT/artifacts/"
    grep -aE 'ERROR|runtime error|check failed|SUMMARY' "$log" | head -n 10 || true
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
