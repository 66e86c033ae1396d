#!/usr/bin/env bash
# Runs the tests of engines on separate threads, and of handles that must not
# disturb each other, built with ThreadSanitizer: any data race fails them.
#
#   bash scripts/test-threads.sh [repetitions]
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE_THREAD=ON \
  -DQEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" --target qel_tests -j"$(nproc)"
TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 "$BUILD/tests/qel_tests" \
  --gtest_filter='Threads.*:EveryMode/EngineIndependence.*' --gtest_repeat="${1:-3}" --gtest_brief=1
