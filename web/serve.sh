#!/usr/bin/env bash
# Serves the page on this machine: builds the web module first when it is
# missing (installing what the build needs, as scripts/install-deps.sh
# does), then serves web/ with Python's static server and prints the URL.
# Browsers give the microphone to pages from localhost without https.
#
#   bash web/serve.sh [PORT]     # default 8000
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${1:-8000}
if [ ! -f web/dist/qelcore.mjs ]; then
  bash scripts/install-deps.sh
  bash web/build.sh
fi
echo "The page: http://localhost:$PORT/ (Ctrl-C stops the server)"
exec python3 -m http.server --bind 127.0.0.1 --directory web "$PORT"
