#!/usr/bin/env bash
# Builds the engine as a WebAssembly ES module (web/dist/qelcore.mjs) with
# Debian's Emscripten, against FFTW 3 (single precision) and soxr built for
# wasm from Debian's sources. Dependencies are built once per build folder;
# the engine is rebuilt incrementally. Needs what scripts/install-deps.sh
# installs (emscripten, node-acorn, deb-src lines for apt-get source).
#
#   bash web/build.sh            # build folder: build-web/ at the top of the tree
#   WEB_BUILD_DIR=DIR bash web/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$PWD
BUILD=$(realpath -m "${WEB_BUILD_DIR:-build-web}")
DEPS=$BUILD/deps
JOBS=$(nproc)

# Emscripten's JavaScript optimizer imports acorn, which Debian keeps outside
# the Node.js on PATH.
acorn_package=$(dpkg -L node-acorn | grep -m1 '/acorn/package.json$')
export NODE_PATH=${acorn_package%/acorn/package.json}

# cmake 4 no longer accepts the old minimum versions that FFTW and soxr state.
CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DCMAKE_INSTALL_PREFIX="$DEPS")

fetch_sources() {
  mkdir -p "$BUILD/sources"
  (cd "$BUILD/sources" && ls -d fftw3-*/ libsoxr-*/ >/dev/null 2>&1) && return
  (cd "$BUILD/sources" && apt-get source -qq fftw3 libsoxr >/dev/null)
  # soxr calls its FFT callbacks through one pointer type with arguments
  # some of them do not take; wasm traps on such calls.
  (cd "$BUILD/sources"/libsoxr-*/ && patch -p1 -s <"$TOP/web/patches/soxr-callback-types.patch")
}

# FFTW's own CMake build: its library alone, in single precision. Its
# configuration checks only compile (no test links, which take Emscripten a
# second each); the checks read headers and types, so the answers are the same.
build_fftw() {
  local src=("$BUILD/sources"/fftw3-*/)
  emcmake cmake -S "${src[0]}" -B "$BUILD/fftw" "${CMAKE_ARGS[@]}" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DENABLE_FLOAT=ON -DDISABLE_FORTRAN=ON >"$BUILD/fftw.log" 2>&1
  cmake --build "$BUILD/fftw" -j"$JOBS" >>"$BUILD/fftw.log" 2>&1
  cmake --install "$BUILD/fftw" >>"$BUILD/fftw.log" 2>&1
}

# soxr without OpenMP (no threads in this module), its libsamplerate-like
# interface or its SIMD engines (written for SSE and NEON).
build_soxr() {
  local src=("$BUILD/sources"/libsoxr-*/)
  emcmake cmake -S "${src[0]}" -B "$BUILD/soxr" "${CMAKE_ARGS[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF \
    -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DWITH_CR32S=OFF -DWITH_CR64S=OFF -DWITH_DEV_TRACE=OFF \
    >"$BUILD/soxr.log" 2>&1
  cmake --build "$BUILD/soxr" -j"$JOBS" >>"$BUILD/soxr.log" 2>&1
  cmake --install "$BUILD/soxr" >>"$BUILD/soxr.log" 2>&1
}

# Runs a build step in the background; wait_for fails with its log.
start() { "$1" & eval "pid_$1=$!"; }
wait_for() {
  local pid_name="pid_$1"
  wait "${!pid_name}" || { tail -40 "$BUILD/${1#build_}.log" >&2; echo "web build: $1 failed" >&2; exit 1; }
}

fetch_sources
[ -f "$DEPS/lib/libfftw3f.a" ] || start build_fftw
[ -f "$DEPS/lib/libsoxr.a" ] || start build_soxr
[ -z "${pid_build_fftw:-}" ] || wait_for build_fftw
[ -z "${pid_build_soxr:-}" ] || wait_for build_soxr

emcmake cmake -S web -B "$BUILD/engine" -DCMAKE_BUILD_TYPE=Release -DQEL_WEB_DEPS="$DEPS" \
  -DQEL_WARNINGS_AS_ERRORS=ON >"$BUILD/engine.log" 2>&1 || { cat "$BUILD/engine.log" >&2; exit 1; }
cmake --build "$BUILD/engine" -j"$JOBS"
