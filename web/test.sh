#!/usr/bin/env bash
# Builds the web module and runs its tests: soxr's wasm check, the type
# check of the TypeScript declarations, the Node.js tests (the packed
# tarball's round trips through the receiver, the wasm encoder and receiver
# against the native ones, the JavaScript layer's checks) and the page in
# headless Chromium. PYTHON (default python3) must have qelsdk, soxr,
# pytest and selenium.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
export WEB_BUILD_DIR=$(realpath -m "${WEB_BUILD_DIR:-build-web}")

bash web/build.sh
node "$WEB_BUILD_DIR/engine/soxr_check.js"
tsc -p web
QEL_PYTHON=$PYTHON node --test web/tests/*.test.mjs
"$PYTHON" -m pytest -q -rxXs web/tests
