#!/usr/bin/env bash
# Installs what building and testing need: Debian packages through apt (when
# run as root and something is missing) and Python packages through pip.
#
#   bash scripts/install-deps.sh           # build and test (what CI runs)
#   bash scripts/install-deps.sh --bench   # also the long benchmarks' tools (bench/sounds.py, bench/idle_cost.py, AMR-NB)
set -euo pipefail
BENCH=0
[ "${1:-}" = "--bench" ] && BENCH=1

# clang and its sanitizer/libFuzzer runtimes (libclang-rt-dev follows
# Debian's default clang version) build the fuzzing harnesses.
APT_PACKAGES=(build-essential pkg-config swig libfftw3-dev libsoxr-dev libgtest-dev libbenchmark-dev
              libsndfile1 sox clang libclang-rt-dev clang-format
              # formats libsndfile does not read, for qelsdk decode; impairments
              # of the robustness report (bench/robustness.py)
              # and speech for the receiver's false-alarm test
              ffmpeg espeak-ng
              # sound devices for qelsdk send/listen, and a sound server with
              # ALSA routed into it for their tests
              libportaudio2 pulseaudio pulseaudio-utils libasound2-plugins
              # the web build (web/build.sh: Emscripten, and the acorn its
              # JavaScript optimizer imports), the check of its TypeScript
              # declarations and its page tests
              emscripten node-acorn node-typescript chromium chromium-driver
              # the firmware of a Cortex-M4F board and the board under QEMU
              # (scripts/mcu.sh)
              gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm)

# Music for the benchmark hour: a MIDI synthesizer and a General MIDI
# soundfont (about 120 MB, so only with --bench); and the AMR-NB speech
# codec of the robustness report's telephone line, which sox codes through
# opencore-amr.
if [ "$BENCH" = 1 ]; then
  APT_PACKAGES+=(fluidsynth fluid-soundfont-gm libsox-fmt-base libopencore-amrnb0)
fi

# The web build takes FFTW's and soxr's sources through apt-get source (the
# board's firmware KISS FFT's and FFTW's),
# which needs Debian's source lists beside the binary ones.
SOURCES=/etc/apt/sources.list.d/debian.sources
sources_added=0
if [ -f "$SOURCES" ] && grep -q '^Types: deb$' "$SOURCES"; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "$SOURCES lacks deb-src (run as root or add it to its Types)" >&2
    exit 1
  fi
  sed -i 's/^Types: deb$/Types: deb deb-src/' "$SOURCES"
  sources_added=1
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [ "$sources_added" -eq 1 ]; then
  apt-get update -qq
fi

python3 -m pip install -q --disable-pip-version-check -r "$(dirname "$0")/../requirements-dev.txt"
if [ "$BENCH" = 1 ]; then
  python3 -m pip install -q --disable-pip-version-check -r "$(dirname "$0")/../bench/requirements.txt"
fi
