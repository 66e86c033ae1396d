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
TOP=$PWD
BUILD=$(realpath -m "${WEB_BUILD_DIR:-build-web}")
DEPS=$BUILD/deps
JOBS=$(nproc)

command -v emcmake >/dev/null || { echo "web build: Emscripten is missing; run scripts/install-deps.sh" >&2; exit 1; }
# Emscripten's JavaScript optimizer imports acorn, which Debian keeps outside
# the Node.js on PATH.
acorn_package=$(dpkg -L node-acorn | awk '/\/acorn\/package.json$/ && !found { print; found = 1 }')
export NODE_PATH=${acorn_package%/acorn/package.json}

# cmake 4 no longer accepts the old minimum versions that FFTW and soxr state.
CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DCMAKE_INSTALL_PREFIX="$DEPS")

# Runs a command with its output in $BUILD/NAME.log, shown on failure.
logged() {
  local name=$1
  shift
  "$@" >>"$BUILD/$name.log" 2>&1 || { tail -40 "$BUILD/$name.log" >&2; echo "web build: $name failed" >&2; return 1; }
}

# The libraries' sources, fetched once per build folder; soxr's afresh (and
# rebuilt) whenever its patch changes. soxr calls some callbacks through
# pointer types with other arguments or results than theirs, which native
# code tolerates and wasm traps on.
SOXR_PATCH=$TOP/web/patches/soxr-callback-types.patch
fetch_sources() {
  mkdir -p "$BUILD/sources"
  cd "$BUILD/sources"
  ls -d fftw3-*/ >/dev/null 2>&1 || apt-get source -qq fftw3 >/dev/null
  if ! cmp -s "$SOXR_PATCH" soxr.patch; then
    rm -rf libsoxr-* "$BUILD/soxr" "$DEPS/lib/libsoxr.a"
    apt-get source -qq libsoxr >/dev/null
    (cd libsoxr-*/ && patch -p1 -s <"$SOXR_PATCH")
    cp "$SOXR_PATCH" soxr.patch
  fi
  cd "$TOP"
}

# FFTW's own CMake build: its library alone, in single precision. Its
# configuration checks only compile (no test links, which take Emscripten a
# second each); the checks read headers and types, so the answers are the same.
build_fftw() {
  local src=("$BUILD/sources"/fftw3-*/)
  : >"$BUILD/fftw.log"
  logged fftw emcmake cmake -S "${src[0]}" -B "$BUILD/fftw" "${CMAKE_ARGS[@]}" \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DENABLE_FLOAT=ON \
    -DDISABLE_FORTRAN=ON
  logged fftw cmake --build "$BUILD/fftw" -j"$JOBS"
  logged fftw cmake --install "$BUILD/fftw"
}

# soxr without OpenMP (no threads in this module), its libsamplerate-like
# interface or its SIMD engines (written for SSE and NEON).
build_soxr() {
  local src=("$BUILD/sources"/libsoxr-*/)
  : >"$BUILD/soxr.log"
  logged soxr emcmake cmake -S "${src[0]}" -B "$BUILD/soxr" "${CMAKE_ARGS[@]}" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTS=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DWITH_CR32S=OFF -DWITH_CR64S=OFF -DWITH_DEV_TRACE=OFF
  logged soxr cmake --build "$BUILD/soxr" -j"$JOBS"
  logged soxr cmake --install "$BUILD/soxr"
}

# package.json carries the VERSION file's number (a new version shows as a
# change of package.json, committed with it).
node -e '
const fs = require("fs");
const [file, version] = process.argv.slice(1);
const manifest = JSON.parse(fs.readFileSync(file, "utf8"));
if (manifest.version !== version) fs.writeFileSync(file, JSON.stringify({ ...manifest, version }, null, 2) + "\n");
' web/package.json "$(cat VERSION)"

fetch_sources
# The two libraries build side by side: FFTW's configuration runs on one core.
builds=()
[ -f "$DEPS/lib/libfftw3f.a" ] || { build_fftw & builds+=($!); }
[ -f "$DEPS/lib/libsoxr.a" ] || { build_soxr & builds+=($!); }
for build in "${builds[@]}"; do wait "$build"; done

: >"$BUILD/engine.log"
logged engine emcmake cmake -S web -B "$BUILD/engine" -DCMAKE_BUILD_TYPE=Release -DQEL_WEB_DEPS="$DEPS" \
  -DQEL_WARNINGS_AS_ERRORS=ON
cmake --build "$BUILD/engine" -j"$JOBS"
