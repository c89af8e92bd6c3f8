#!/usr/bin/env bash
# Runs the Windows configdir tests in a private wine prefix whose profile
# folder has a non-ASCII name. Wine takes APPDATA from the prefix's registry
# (HKCU\Volatile Environment), not from the Unix environment, and rewrites
# that key at each start from the Unix user name: so the user name is what is
# changed, with a UTF-8 locale so wine reads it as such.
# Usage: non_ascii_profile_wine.sh <wine-run.sh> <configdir_tests.exe>
set -euo pipefail
wine_run="$1"
tests="$2"
prefix=$(mktemp -d)
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix"
export USER="José" LOGNAME="José" LC_ALL=C.UTF-8
SKERRYMOOR_TEST_NON_ASCII_PROFILE=1 "$wine_run" "$tests" \
  --gtest_filter='ConfigDirProfileTest.*:ConfigDirTest.NonAscii*' 2>&1 | tee "$prefix/out.txt"
# Wine's own record of the profile: the name must really have been non-ASCII.
wineserver -w
grep -q 'APPDATA"="C:\\\\users\\\\Jos\\xe9' "$prefix/user.reg"
grep -q '\[  PASSED  \] 2 tests' "$prefix/out.txt"
! grep -q 'SKIPPED' "$prefix/out.txt"
