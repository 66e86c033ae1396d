#!/usr/bin/env bash
# The main job: builds and installs the library, then encodes a message,
# passes it through a simulated room (reverberation and noise) and decodes it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
python3 -m pip install -q --disable-pip-version-check .
python3 -m qelsdk demo "$@"
