#!/usr/bin/env bash
# Cross-builds the Windows program: build/windows-cross/src/app/skerrymoor.exe
# (mingw-w64, static runtime). Installs what is missing and builds the
# third-party libraries for Windows first (cached in build/windows-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
scripts/install-deps.sh --windows
scripts/build-windows-deps.sh
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross --target skerrymoor
echo "build/windows-cross/src/app/skerrymoor.exe"
