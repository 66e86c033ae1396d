#!/usr/bin/env bash
# The firmware for a Cortex-M4F board (an MPS2 AN386 under QEMU): builds it
# with Debian's arm-none-eabi toolchain (installed when missing, as root),
# runs its sender, its receiver (on the test recordings) and its engine
# under qemu-system-arm against the desktop build, and prints a table and
# one JSON object per line (mcu/run.py). --compare also builds the
# candidates not chosen from Debian's sources, KISS FFT and, cross-compiled
# (a few minutes, once per build folder), FFTW and libsoxr, and measures
# them beside the board's own FFT and the receiver library's resampler.
#
#   bash scripts/mcu.sh [--compare]
#   MCU_BUILD_DIR=DIR BUILD_DIR=DESKTOP_BUILD bash scripts/mcu.sh
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$PWD
COMPARE=0
[ "${1:-}" = "--compare" ] && COMPARE=1
started=$(date +%s)
BUILD=$(realpath -m "${MCU_BUILD_DIR:-build-mcu}")
DESKTOP=$(realpath -m "${BUILD_DIR:-build}")
JOBS=$(nproc)
[ "$JOBS" -gt 6 ] && JOBS=6

PACKAGES=(gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm)
missing=()
for p in "${PACKAGES[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "mcu: missing Debian packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Runs a command with its output in $BUILD/NAME.log, shown on failure.
logged() {
  local name=$1
  shift
  "$@" >>"$BUILD/$name.log" 2>&1 || { tail -40 "$BUILD/$name.log" >&2; echo "mcu: $name failed" >&2; return 1; }
}

# Sources from Debian, fetched once per build folder (deb-src lines:
# scripts/install-deps.sh adds them).
mkdir -p "$BUILD/sources"
fetch() {
  (cd "$BUILD/sources" && { ls -d "$1"-*/ >/dev/null 2>&1 || apt-get source -qq "$1" >/dev/null 2>&1; })
  ls -d "$BUILD/sources/$1"-*/ | head -1
}
# The candidates not chosen: KISS FFT, FFTW in single precision through its
# own CMake build, and libsoxr.
FFTW_ARGS=()
if [ "$COMPARE" = 1 ]; then
  FFTW_ARGS+=(-DQEL_KISSFFT_SOURCE="$(fetch kissfft)")
  FFTW=$(fetch fftw3)
  if [ ! -f "$BUILD/fftw/prefix/lib/libfftw3f.a" ]; then
    : >"$BUILD/fftw.log"
    logged fftw cmake -S "$FFTW" -B "$BUILD/fftw/build" -DCMAKE_TOOLCHAIN_FILE="$TOP/mcu/cortex-m4f.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DCMAKE_INSTALL_PREFIX="$BUILD/fftw/prefix" \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DENABLE_FLOAT=ON -DDISABLE_FORTRAN=ON -DWITH_OUR_MALLOC=ON
    logged fftw cmake --build "$BUILD/fftw/build" -j"$JOBS"
    logged fftw cmake --install "$BUILD/fftw/build"
  fi
  SOXR=$(fetch libsoxr)
  if [ ! -f "$BUILD/soxr/prefix/lib/libsoxr.a" ]; then
    : >"$BUILD/soxr.log"
    logged soxr cmake -S "$SOXR" -B "$BUILD/soxr/build" -DCMAKE_TOOLCHAIN_FILE="$TOP/mcu/cortex-m4f.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DCMAKE_INSTALL_PREFIX="$BUILD/soxr/prefix" \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF \
      -DWITH_CR32S=OFF -DWITH_CR64S=OFF -DWITH_DEV_TRACE=OFF
    logged soxr cmake --build "$BUILD/soxr/build" -j"$JOBS"
    logged soxr cmake --install "$BUILD/soxr/build"
  fi
  FFTW_ARGS+=(-DQEL_FFTW_PREFIX="$BUILD/fftw/prefix" -DQEL_SOXR_PREFIX="$BUILD/soxr/prefix")
fi

# The receiver's test recordings are made as the robustness report makes its
# streams, which needs the Python package (scripts/test.sh installs it).
python3 -c "import qelsdk" 2>/dev/null || python3 -m pip install -q --disable-pip-version-check .

# The desktop build the board is compared with: its receiver library and the
# corpus digest.
cmake -S . -B "$DESKTOP" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$DESKTOP" -j"$JOBS" --target QelReceiver corpus_digest >/dev/null

: >"$BUILD/firmware.log"
logged firmware cmake -S mcu -B "$BUILD/firmware" -DCMAKE_TOOLCHAIN_FILE="$TOP/mcu/cortex-m4f.cmake" \
  -DQEL_WARNINGS_AS_ERRORS=ON "${FFTW_ARGS[@]}"
logged firmware cmake --build "$BUILD/firmware" -j"$JOBS"

run_args=(--firmware "$BUILD/firmware" --desktop "$DESKTOP")
[ "$COMPARE" = 1 ] && run_args+=(--compare)
status=0
python3 mcu/run.py "${run_args[@]}" || status=$?
echo "mcu: $(($(date +%s) - started)) s in all (build and runs)"
exit "$status"
