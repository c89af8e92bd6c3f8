#!/usr/bin/env bash
# Checks that every C++ source of the project is as clang-format 16 lays it
# out (.clang-format); with --fix, lays them out so.
# Usage: scripts/format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format-16 -i "${files[@]}"
else
  clang-format-16 --dry-run -Werror "${files[@]}"
  echo "clang-format: ${#files[@]} files as laid out"
fi
