#!/usr/bin/env bash
# Runs the Windows configdir tests in a private wine prefix whose profile
# folder has a non-ASCII name: wine takes APPDATA from the prefix's registry
# (HKCU\Volatile Environment), so that is where the name is changed.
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
# Creates the prefix.
"$wine_run" cmd /c exit >/dev/null 2>&1 || true
# A .reg file in UTF-16 with a byte order mark, so the name does not depend on
# the locale of this shell or of wine.
reg="$prefix/profile.reg"
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_CURRENT_USER\Volatile Environment]' \
  '"APPDATA"="C:\\users\\José\\AppData\\Roaming"' '' |
  iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$reg"
"$wine_run" regedit /S 'Z:'"${reg//\//\\}" >/dev/null 2>&1
wineserver -w
SKERRYMOOR_TEST_NON_ASCII_PROFILE=1 "$wine_run" "$tests" \
  --gtest_filter='ConfigDirProfileTest.*:ConfigDirTest.NonAscii*' 2>&1 |
  tee "$prefix/out.txt"
grep -q '\[  PASSED  \] 2 tests' "$prefix/out.txt"
! grep -q 'SKIPPED' "$prefix/out.txt"
