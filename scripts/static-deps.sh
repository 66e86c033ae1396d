# FFTW 3 (single precision) and soxr built from Debian's sources as static
# libraries in a prefix, for the builds that link them in: the WebAssembly
# module (web/build.sh) and the wheels (scripts/build-wheels.sh). Sourced;
# the caller sets
#   BUILD      the build folder (sources, the libraries' builds, logs)
#   DEPS       the prefix the libraries are installed into
#   JOBS       parallel jobs
#   CONFIGURE  the configure command, an array (cmake, or emcmake cmake)
#   FFTW_ARGS, SOXR_ARGS  the build's own options for each, arrays
# and calls build_static_deps. Each library is built once per build folder;
# soxr's sources are fetched afresh (and it is rebuilt) whenever its patch
# changes. Needs deb-src lines for apt-get source (scripts/install-deps.sh).

# soxr calls some callbacks through pointer types with other arguments or
# results than theirs, which native code tolerates and wasm traps on.
SOXR_PATCH=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../web/patches/soxr-callback-types.patch")

# Runs a command with its output in $BUILD/NAME.log, shown on failure.
logged() {
  local name=$1
  shift
  "$@" >>"$BUILD/$name.log" 2>&1 || { tail -40 "$BUILD/$name.log" >&2; echo "$name failed (log: $BUILD/$name.log)" >&2; return 1; }
}

fetch_sources() {
  mkdir -p "$BUILD/sources"
  (
    cd "$BUILD/sources"
    ls -d fftw3-*/ >/dev/null 2>&1 || apt-get source -qq fftw3 >/dev/null 2>&1
    if ! cmp -s "$SOXR_PATCH" soxr.patch; then
      rm -rf libsoxr-* "$BUILD/soxr" "$DEPS/lib/libsoxr.a"
      apt-get source -qq libsoxr >/dev/null 2>&1
      (cd libsoxr-*/ && patch -p1 -s <"$SOXR_PATCH")
      cp "$SOXR_PATCH" soxr.patch
    fi
  )
}

# cmake 4 no longer accepts the old minimum versions that FFTW and soxr state.
static_args() {
  STATIC_ARGS=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DCMAKE_INSTALL_PREFIX="$DEPS"
               -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF)
}

# FFTW's own CMake build: its library alone, in single precision. Its
# configuration checks only compile (no test links, which take a second each
# with some toolchains); the checks read headers and types, so the answers
# are the same.
build_fftw() {
  local src=("$BUILD/sources"/fftw3-*/)
  static_args
  : >"$BUILD/fftw.log"
  logged fftw "${CONFIGURE[@]}" -S "${src[0]}" -B "$BUILD/fftw" "${STATIC_ARGS[@]}" \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DENABLE_FLOAT=ON -DDISABLE_FORTRAN=ON "${FFTW_ARGS[@]}"
  logged fftw cmake --build "$BUILD/fftw" -j"$JOBS"
  logged fftw cmake --install "$BUILD/fftw"
}

# soxr without OpenMP or its libsamplerate-like interface.
build_soxr() {
  local src=("$BUILD/sources"/libsoxr-*/)
  static_args
  : >"$BUILD/soxr.log"
  logged soxr "${CONFIGURE[@]}" -S "${src[0]}" -B "$BUILD/soxr" "${STATIC_ARGS[@]}" \
    -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DWITH_DEV_TRACE=OFF "${SOXR_ARGS[@]}"
  logged soxr cmake --build "$BUILD/soxr" -j"$JOBS"
  logged soxr cmake --install "$BUILD/soxr"
}

# The two libraries build side by side: FFTW's configuration runs on one core.
build_static_deps() {
  fetch_sources
  local builds=() build
  [ -f "$DEPS/lib/libfftw3f.a" ] || { build_fftw & builds+=($!); }
  [ -f "$DEPS/lib/libsoxr.a" ] || { build_soxr & builds+=($!); }
  for build in "${builds[@]}"; do wait "$build"; done
}
