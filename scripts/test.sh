#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (end-to-end ones included),
# then the engine's tests cross-built for Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build-deps.sh linux
cmake --preset default
cmake --build --preset default
export QT_QPA_PLATFORM=offscreen
ctest --preset default --output-on-failure -j2 "$@"

bash scripts/windows-test.sh

# The README's Windows recipe (dependencies, windows-release configure, one source compiled),
# skipped above on a machine that had no cross build before this run; some 10 seconds.
ctest --preset default --output-on-failure -R '^build_settings\.WindowsRecipe$'
