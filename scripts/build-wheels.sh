#!/usr/bin/env bash
# qelsdk's release files: a wheel for each CPython from 3.9 to 3.13 that
# installs on glibc 2.28 and newer (manylinux_2_28_x86_64) with FFTW and
# soxr inside, and the sdist, all into DIR; then each is tried in a fresh
# virtual environment (scripts/test-wheel.sh: the wheels without compiling
# anything, the sdist built from source).
#
#   bash scripts/build-wheels.sh DIR [VERSION...]
#
# VERSIONs are CPython versions found under pyenv (default: 3.9 3.10 3.11
# 3.12 3.13). The build folder (WHEEL_BUILD_DIR, default build-wheels/)
# keeps the toolchain and the static FFTW and soxr between runs.
#
# No old distribution is needed: zig (from PyPI's ziglang, requirements-wheels.txt)
# compiles and links against the glibc 2.28 symbols it carries, and links its
# own libc++ statically, so the extension needs nothing newer than glibc 2.28
# and no C++ runtime from the system. FFTW and soxr are built from Debian's
# sources with the same compiler as static libraries (FFTW with the SSE2 and
# AVX engines of Debian's own build) and linked into the two shared objects.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bash scripts/build-wheels.sh DIR [VERSION...]" >&2; exit 2; }
OUT=$(realpath -m "$1")
shift
VERSIONS=("$@")
[ ${#VERSIONS[@]} -gt 0 ] || VERSIONS=(3.9 3.10 3.11 3.12 3.13)
BUILD=$(realpath -m "${WHEEL_BUILD_DIR:-build-wheels}")
DEPS=$BUILD/deps
JOBS=${JOBS:-$(nproc)}
PLATFORM=manylinux_2_28_x86_64
export QEL_ZIG_TARGET=x86_64-linux-gnu.2.28
# zig's caches (its libc++ and glibc stubs, built on first use) stay in the
# build folder.
export ZIG_GLOBAL_CACHE_DIR=$BUILD/zig-cache ZIG_LOCAL_CACHE_DIR=$BUILD/zig-cache
mkdir -p "$BUILD" "$OUT"

# The newest installed CPython X.Y under pyenv.
python_for() {
  local root found
  root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
  found=$(ls -d "$root/versions/$1".*/ 2>/dev/null | grep -E "/$1\.[0-9]+/$" | sort -V | tail -1)
  [ -n "$found" ] && [ -x "$found/bin/python3" ] || { echo "CPython $1 is not installed under pyenv ($root)" >&2; return 1; }
  echo "${found}bin/python3"
}
pythons=()
for version in "${VERSIONS[@]}"; do pythons+=("$(python_for "$version")"); done

# The toolchain, in a virtual environment of its own.
TOOLS=$BUILD/tools
[ -x "$TOOLS/bin/python" ] || python3 -m venv "$TOOLS"
"$TOOLS/bin/pip" install -q --disable-pip-version-check -r requirements-wheels.txt
export QEL_ZIG
QEL_ZIG=$("$TOOLS/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
mkdir -p "$BUILD/bin"
for tool in cc c++ ar ranlib; do ln -sf "$PWD/scripts/zig-tool" "$BUILD/bin/zig-$tool"; done
# Position-independent static libraries, since they end up in shared
# objects; symbols and debug sections stripped from what is linked.
TOOLCHAIN=(-DCMAKE_C_COMPILER="$BUILD/bin/zig-cc" -DCMAKE_CXX_COMPILER="$BUILD/bin/zig-c++"
           -DCMAKE_AR="$BUILD/bin/zig-ar" -DCMAKE_RANLIB="$BUILD/bin/zig-ranlib"
           -DCMAKE_POSITION_INDEPENDENT_CODE=ON
           -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--strip-all -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--strip-all)

CONFIGURE=(cmake "${TOOLCHAIN[@]}")
FFTW_ARGS=(-DENABLE_THREADS=ON -DENABLE_SSE2=ON -DENABLE_AVX=ON)
SOXR_ARGS=()
# shellcheck source=static-deps.sh
source scripts/static-deps.sh
build_static_deps

built=()
for python in "${pythons[@]}"; do
  tag=$("$python" -c 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")')
  rm -rf "$BUILD/raw"
  : >"$BUILD/wheel-$tag.log"
  PKG_CONFIG_PATH=$DEPS/lib/pkgconfig CMAKE_ARGS="${TOOLCHAIN[*]}" CMAKE_BUILD_PARALLEL_LEVEL=$JOBS \
    logged "wheel-$tag" "$python" -m pip wheel --no-deps --disable-pip-version-check -w "$BUILD/raw" .
  # auditwheel refuses a wheel that needs more than the platform's glibc or
  # links a library outside it, and tags it.
  logged "wheel-$tag" "$TOOLS/bin/python" -m auditwheel repair --plat "$PLATFORM" -w "$OUT" "$BUILD"/raw/qelsdk-*.whl
  built+=("$(ls "$OUT"/qelsdk-*-"$tag-$tag"-*"$PLATFORM"*.whl)")
  echo "built $(basename "${built[-1]}")"
done

rm -f "$OUT"/qelsdk-*.tar.gz
logged sdist "$TOOLS/bin/python" -m build --sdist --outdir "$OUT" .
sdist=$(ls "$OUT"/qelsdk-*.tar.gz)
echo "built $(basename "$sdist")"

for i in "${!built[@]}"; do bash scripts/test-wheel.sh "${built[$i]}" "${pythons[$i]}"; done
bash scripts/test-wheel.sh "$sdist" python3
