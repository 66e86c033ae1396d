#!/usr/bin/env bash
# Installs what building and testing need: Debian packages through apt (when
# run as root and something is missing) and Python packages through pip.
#
#   bash scripts/install-deps.sh           # build and test (what CI runs)
#   bash scripts/install-deps.sh --bench   # also the long benchmarks' tools (bench/sounds.py, bench/idle_cost.py)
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
              libportaudio2 pulseaudio pulseaudio-utils libasound2-plugins)
# Music for the benchmark hour: a MIDI synthesizer and a General MIDI
# soundfont (about 120 MB, so only with --bench).
if [ "$BENCH" = 1 ]; then
  APT_PACKAGES+=(fluidsynth fluid-soundfont-gm)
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
fi

python3 -m pip install -q --disable-pip-version-check -r "$(dirname "$0")/../requirements-dev.txt"
if [ "$BENCH" = 1 ]; then
  python3 -m pip install -q --disable-pip-version-check -r "$(dirname "$0")/../bench/requirements.txt"
fi
