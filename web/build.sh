#!/usr/bin/env bash
# Builds the receiver library and the engine as a WebAssembly ES module
# (web/dist/qelcore.mjs) with Debian's Emscripten, against FFTW 3 (single
# precision) and soxr built for wasm from Debian's sources. Dependencies are
# built once per build folder; the module is rebuilt incrementally. Needs what scripts/install-deps.sh
# installs (emscripten, node-acorn, deb-src lines for apt-get source).
#
#   bash web/build.sh            # build folder: build-web/ at the top of the tree
#   WEB_BUILD_DIR=DIR bash web/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${WEB_BUILD_DIR:-build-web}")
DEPS=$BUILD/deps
JOBS=$(nproc)

command -v emcmake >/dev/null || { echo "web build: Emscripten is missing; run scripts/install-deps.sh" >&2; exit 1; }
# Emscripten's JavaScript optimizer imports acorn, which Debian keeps outside
# the Node.js on PATH.
acorn_package=$(dpkg -L node-acorn | awk '/\/acorn\/package.json$/ && !found { print; found = 1 }')
export NODE_PATH=${acorn_package%/acorn/package.json}

# FFTW without SIMD engines; soxr without its SIMD engines (written for SSE
# and NEON).
CONFIGURE=(emcmake cmake)
FFTW_ARGS=()
SOXR_ARGS=(-DWITH_CR32S=OFF -DWITH_CR64S=OFF)
# shellcheck source=../scripts/static-deps.sh
source scripts/static-deps.sh

# package.json carries the VERSION file's number (a new version shows as a
# change of package.json, committed with it).
node -e '
const fs = require("fs");
const [file, version] = process.argv.slice(1);
const manifest = JSON.parse(fs.readFileSync(file, "utf8"));
if (manifest.version !== version) fs.writeFileSync(file, JSON.stringify({ ...manifest, version }, null, 2) + "\n");
' web/package.json "$(cat VERSION)"

build_static_deps

: >"$BUILD/engine.log"
logged engine emcmake cmake -S web -B "$BUILD/engine" -DCMAKE_BUILD_TYPE=Release -DQEL_WEB_DEPS="$DEPS" \
  -DQEL_WARNINGS_AS_ERRORS=ON
cmake --build "$BUILD/engine" -j"$JOBS"
