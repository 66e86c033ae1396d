#!/usr/bin/env bash
# Builds everything and runs every test: the lint and type checks, the C++
# suite (built with warnings as errors) through ctest, the Python suite
# against the installed package, the release files (wheels and sdist) each in
# a fresh environment, the firmware of a board under QEMU (scripts/mcu.sh),
# the engines under ThreadSanitizer, the web build with
# its tests, the suites under AddressSanitizer and UndefinedBehaviorSanitizer
# and a short run of every fuzzing harness.
#
# Each step's output goes to a log file (TEST_LOGS, default build/test-logs/);
# the terminal shows one line per step, the log of a step that fails, and a
# table of the steps with what their test runners counted.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_DIR:-build}
LOGS=$(realpath -m "${TEST_LOGS:-$BUILD/test-logs}")
rm -rf "$LOGS"
mkdir -p "$LOGS"

STEPS=()
TOTAL_PASSED=0
TOTAL_FAILED=0
TOTAL_SKIPPED=0

# What the runners in a log counted, as "N passed, N failed, N skipped",
# from their closing lines: ctest's, pytest's, node's, GoogleTest's and
# fuzz/run.sh's, and the lines of scripts/test-wheel.sh and of the web
# build's soxr check.
count() {
  awk '
    /tests passed, [0-9]+ tests failed out of/ { f += $4; p += $9 - $4 }
    /^100% tests passed out of/ { p += $NF }
    /^[0-9]+ (passed|failed|skipped|errors?)/ && / in [0-9.]+s/ {
      for (i = 1; i < NF; i++) {
        if ($(i+1) ~ /^passed/) p += $i; if ($(i+1) ~ /^(failed|errors?)/) f += $i; if ($(i+1) ~ /^skipped/) s += $i
      }
    }
    /^# pass [0-9]+$/ { p += $3 } /^# fail [0-9]+$/ { f += $3 } /^# skipped [0-9]+$/ { s += $3 }
    /^\[  PASSED  \] [0-9]+ tests?/ { p += $4 }
    /^fuzz: [0-9]+ passed, [0-9]+ failed/ { p += $2; f += $4 }
    / ok on Python [0-9.]+: round trip/ { p++ }
    /^(ok|FAILED) .* Hz: [0-9]+ of [0-9]+ samples/ { if ($1 == "ok") p++; else f++ }
    END { if (p + f + s > 0) printf "%d passed, %d failed, %d skipped", p, f, s }' "$1"
}

# Adds counts such as "3 passed, 0 failed, 1 skipped" to the totals.
add_to_totals() {
  local passed failed skipped
  read -r passed _ failed _ skipped _ <<<"${1:-0 passed, 0 failed, 0 skipped}"
  TOTAL_PASSED=$((TOTAL_PASSED + passed))
  TOTAL_FAILED=$((TOTAL_FAILED + failed))
  TOTAL_SKIPPED=$((TOTAL_SKIPPED + skipped))
}

# step NAME COMMAND...: runs the command with its output in LOGS/NAME.log and
# prints one line; on failure the end of the log, the table so far, and exit.
step() {
  local name=$1 log="$LOGS/$1.log" start=$SECONDS status=0
  shift
  printf '%-10s ' "$name"
  "$@" >"$log" 2>&1 </dev/null || status=$?
  local seconds=$((SECONDS - start)) counted
  counted=$(count "$log")
  add_to_totals "$counted"
  if [ "$status" -ne 0 ]; then
    printf 'FAILED (exit status %d) after %d s; the end of %s:\n' "$status" "$seconds" "$log"
    tail -n 60 "$log"
    STEPS+=("$name|FAILED|$seconds|$counted")
    summary
    exit "$status"
  fi
  printf 'ok  %4d s  %s\n' "$seconds" "${counted:-}"
  STEPS+=("$name|ok|$seconds|$counted")
}

summary() {
  echo
  printf '%-10s %-7s %7s  %s\n' step result seconds "tests"
  local row name result seconds counted
  for row in "${STEPS[@]}"; do
    IFS='|' read -r name result seconds counted <<<"$row"
    printf '%-10s %-7s %7d  %s\n' "$name" "$result" "$seconds" "$counted"
  done
  echo "logs: $LOGS"
  echo "total: $TOTAL_PASSED passed, $TOTAL_FAILED failed, $TOTAL_SKIPPED skipped"
}

build() {
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQEL_WARNINGS_AS_ERRORS=ON \
    -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCHMARKS=ON
  cmake --build "$BUILD" -j"$(nproc)"
}

step deps bash scripts/install-deps.sh
step lint bash scripts/lint.sh
step build build
step ctest ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
step install python3 -m pip install --disable-pip-version-check .
step pytest python3 -m pytest -q -rs python/tests
# The release files: the wheels of the oldest and the newest CPython
# (scripts/build-wheels.sh builds every one for a release) and the sdist,
# each tried in a fresh environment away from the source tree.
step wheels bash scripts/build-wheels.sh "$BUILD/dist" 3.9 3.13
# The firmware of a Cortex-M4F board under QEMU: the block sender against
# the desktop's samples, the receiver in caller memory on the test
# recordings beside the desktop receiver, the engine over the board's FFT
# against the desktop engine's decisions (its log ends with its own time).
step mcu env BUILD_DIR="$BUILD" bash scripts/mcu.sh
# The engines on separate threads under ThreadSanitizer.
step threads bash scripts/test-threads.sh
# The WebAssembly build, its Node.js tests and the page in headless Chromium.
step web bash web/test.sh
# Where clang is present (install-deps.sh installs it): the C++ and Python
# suites under AddressSanitizer and UndefinedBehaviorSanitizer (the C++ one
# with LeakSanitizer too), then a short run of every fuzzing harness
# (reproducers of past faults first).
if command -v clang++ >/dev/null 2>&1; then
  step sanitized bash scripts/test-sanitized.sh --python
  step fuzz bash fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi
summary
