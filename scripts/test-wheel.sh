#!/usr/bin/env bash
# A release file tried as a user installs it: a fresh virtual environment of
# PYTHON in a temporary folder, the file installed into it (a wheel with
# binary wheels alone, its dependencies' too, so that nothing is compiled; an
# sdist built from source), and, working there with no source or build tree
# in sight, a message round-tripped at two rates and the demo run.
#
#   bash scripts/test-wheel.sh FILE [PYTHON]     PYTHON defaults to python3
#
# A wheel must carry every library it loads but the C and C++ runtime that
# every manylinux system has, and the licences of what it contains.
set -euo pipefail
file=$(realpath "$1")
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -m venv "$work/venv"
pip=("$work/venv/bin/pip" install -q --disable-pip-version-check)
case $file in
  *.whl) "${pip[@]}" --only-binary :all: "$file" ;;
  *) "${pip[@]}" "$file" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; } ;;
esac
cd "$work"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')

if [[ $file == *.whl ]]; then
  foreign=$(find "$site" -maxdepth 2 -name '*.so*' \( -path "$site/qelsdk*" -o -name '_QelSDK*' \) -exec ldd {} \; |
    awk -v env="$work/venv/" '$2 == "=>" && index($3, env) != 1 { print $1 " => " $3 }' |
    grep -vE '^(libc|libm|libstdc\+\+|libgcc_s|libpthread|libdl|librt)\.so' || true)
  if [ -n "$foreign" ]; then
    echo "the installed wheel loads libraries of the build machine:" >&2
    echo "$foreign" >&2
    exit 1
  fi
  for licence in LICENSE licenses/FFTW.txt licenses/soxr.txt; do
    ls "$site"/qelsdk-*.dist-info/licenses/$licence >/dev/null || { echo "the wheel lacks $licence" >&2; exit 1; }
  done
fi

"$work/venv/bin/python" - <<'PYTHON'
import sys

import qelsdk
from qelsdk import _engine, _native

# The engine and the receiver library (loaded through ctypes) come from the
# installed package.
for library in (_engine.lib, _native.lib):
    assert library._name.startswith(sys.prefix), f"{library._name} is not from the installed package"
text = "d15ta11ed"
for rate in (48000, 22050):
    samples = qelsdk.encode(text, mode="audible", rate=rate)
    heard = [(m.text, m.ok) for m in qelsdk.decode(samples, mode="audible", rate=rate)]
    assert heard == [(text, True)], f"{rate} Hz: sent {text}, heard {heard}"
PYTHON
"$work/venv/bin/qelsdk" demo >"$work/demo.log" || { cat "$work/demo.log" >&2; exit 1; }
echo "$(basename "$file") ok on $("$work/venv/bin/python" -V): round trip and demo"
