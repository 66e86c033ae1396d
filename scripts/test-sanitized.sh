#!/usr/bin/env bash
# Runs the C++ suite built with AddressSanitizer, UndefinedBehaviorSanitizer
# (float-to-int overflow included) and LeakSanitizer: any invalid access,
# undefined operation or leaked block fails the test that caused it.
#
#   bash scripts/test-sanitized.sh [--python]
#
# --python also runs the pytest suite against the _QelSDK module built with
# the same sanitizers, the interpreter started with the sanitizer runtime
# preloaded (leaks are not checked there: the interpreter itself keeps
# memory to the end).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${SANITIZE_BUILD_DIR:-build-sanitize}
WITH_PYTHON=0
[ "${1:-}" = "--python" ] && WITH_PYTHON=1

python_flag=OFF
[ "$WITH_PYTHON" = 1 ] && python_flag=ON
# GCC's -fsanitize=undefined leaves out float-cast-overflow; it is asked for
# explicitly, as conversions of non-finite or huge values are a fault here.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=float-cast-overflow" \
  -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCHMARKS=OFF -DQEL_BUILD_PYTHON="$python_flag" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

if [ "$WITH_PYTHON" = 1 ]; then
  runtime=$(${CXX:-c++} -print-file-name=libasan.so)
  # The interpreter itself, not a launcher script that would run under the
  # preloaded runtime too.
  python=$(python3 -c 'import sys; print(sys.executable)')
  module_dir=$(realpath "$(dirname "$(find "$BUILD/python" -name '_QelSDK*.so' | head -n 1)")")
  # Left out: the short-buffer test starts its own interpreter with glibc's
  # malloc checker preloaded instead of the sanitizer runtime, which cannot
  # run; the live tests start a sound server, and the hour of audio runs in
  # worker processes, both of which hang with the runtime preloaded; the
  # robustness smoke test imports matplotlib, whose start-up aborts under it;
  # the scan's memory bound on a ten-hour recording counts the sanitizer's
  # shadow memory too.
  # None of them exercises library code the other tests miss.
  receiver=$(realpath "$(find "$BUILD/receiver" -maxdepth 1 -name 'libQelReceiver.so.*.*' | head -n 1)")
  LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 PYTHONPATH="$module_dir:$PWD/python" \
    QELSDK_RECEIVER_LIBRARY="$receiver" \
    timeout 1200 "$python" -m pytest -q -p no:cacheprovider python/tests \
    --deselect python/tests/test_conversions.py::test_short_str_buffers_are_not_overrun \
    --deselect python/tests/test_qelsdk_drift.py::test_an_hour_of_noise_and_speech_yields_no_message_from_the_search \
    --deselect python/tests/test_qelsdk_scan.py::test_a_ten_hour_recording_is_shared_out_in_little_memory_per_worker \
    --ignore python/tests/test_qelsdk_live.py --ignore python/tests/test_robustness_smoke.py
fi
