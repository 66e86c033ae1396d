#!/usr/bin/env bash
# The tree's habits: C and C++ formatted by clang-format, Python linted and
# formatted by ruff, the qelsdk package type-checked by mypy (configurations
# in .clang-format and pyproject.toml).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
ruff check .
ruff format --check .
mypy
