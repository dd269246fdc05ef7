#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (end-to-end ones included).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
export QT_QPA_PLATFORM=offscreen
ctest --preset default --output-on-failure -j2 "$@"

# The engine cross-built for Windows, its tests run under Wine.
bash scripts/windows-test.sh
