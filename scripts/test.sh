#!/usr/bin/env bash
# Builds everything and runs every test: the lint and type checks, the C++
# suite (built with warnings as errors) through ctest, then the Python suite
# against the installed package, the repaired wheel in a fresh environment
# and the web build with its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/lint.sh

BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQEL_WARNINGS_AS_ERRORS=ON \
  -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

if [ -f pyproject.toml ]; then
  python3 -m pip install -q --disable-pip-version-check .
  python3 -m pytest -q -rs python/tests
  # The repaired wheel in a fresh environment, away from the source tree.
  bash scripts/test-wheel.sh
fi

# The firmware of a Cortex-M4F board under QEMU: the block sender against
# the desktop's samples, the engine over the board's FFT against the desktop
# engine's decisions (it prints its own time).
BUILD_DIR="$BUILD" bash scripts/mcu.sh

# The engines on separate threads under ThreadSanitizer.
bash scripts/test-threads.sh

# The WebAssembly build, its Node.js tests and the page in headless Chromium.
bash web/test.sh

# Where clang is present (install-deps.sh installs it): the C++ and Python
# suites under AddressSanitizer and UndefinedBehaviorSanitizer (the C++ one
# with LeakSanitizer too), then a short run of every fuzzing harness
# (reproducers of past faults first).
if command -v clang++ >/dev/null 2>&1; then
  bash scripts/test-sanitized.sh --python
  bash fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi
