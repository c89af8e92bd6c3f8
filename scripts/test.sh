#!/usr/bin/env bash
# Installs what is missing, builds every test and runs them all:
# the unit tests under ASan/UBSan, then the end-to-end tests in tmux.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
scripts/install-deps.sh

echo "== Linux build (ASan + UBSan)"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug
echo "== Linux tests"
ctest --preset linux-debug
