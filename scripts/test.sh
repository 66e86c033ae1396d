#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suite through ctest, then
# the Python suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

if [ -f pyproject.toml ]; then
  python3 -m pip install -q --disable-pip-version-check .
  python3 -m pytest -q -rs python/tests
fi
