#!/usr/bin/env bash
# Installs what is missing, checks the layout of every source (clang-format),
# builds every test, checks the program's sources with clang-tidy, and runs the
# tests: the unit tests under ASan/UBSan, then the end-to-end tests in tmux,
# the threaded parts under TSan, every fuzz target briefly (clang 16), then the
# Windows build (mingw-w64), its unit tests under wine and the dashboard's
# first-start and quit scenarios under wine in tmux.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
# Four builds of every source (ASan, TSan, clang, mingw) outgrow ccache's
# default 5 GB, which would evict one build's objects to make room for the next.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
# Objects with debug information are shared between clones in other folders
# too (CI's): the build folder is not part of what ccache compares.
export CCACHE_NOHASHDIR=1

# Each stage's wall time, printed as a table when the command ends (also when a
# stage fails), so the next person sees where the time goes.
stage_names=()
stage_starts=()
stage() {
  echo "== $1"
  stage_names+=("$1")
  stage_starts+=("$SECONDS")
}
stage_table() {
  local status=$? i end
  ((${#stage_names[@]})) || return "$status"
  echo
  echo "Stage                                                 Time"
  for i in "${!stage_names[@]}"; do
    end=${stage_starts[i + 1]:-$SECONDS}
    printf '%-50s %3d:%02d\n' "${stage_names[i]}" $(((end - stage_starts[i]) / 60)) \
      $(((end - stage_starts[i]) % 60))
  done
  printf '%-50s %3d:%02d%s\n' "Total" $((SECONDS / 60)) $((SECONDS % 60)) \
    "$( ((status)) && echo "   (failed)")"
  return "$status"
}
trap stage_table EXIT

stage "Install what is missing"
scripts/install-deps.sh --windows --fuzz --lint

stage "Source layout (clang-format 16)"
scripts/format.sh

stage "Linux build (ASan + UBSan)"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug
stage "clang-tidy 16"
scripts/tidy.py build/linux-debug
stage "Linux tests"
ctest --preset linux-debug

stage "Threaded parts under TSan"
tsan_tests=(activitylog db tui platform startup geo cloud ui)
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan --target "${tsan_tests[@]/%/_tests}"
for t in "${tsan_tests[@]}"; do
  echo "-- ${t}_tests"
  filter=()
  # The crash report formats and logs from its signal handler on purpose (best
  # effort, under an alarm), which TSan counts as signal-unsafe; and TSan
  # defers signals to points of its own, so a signal re-raised by the masked
  # prompt's handler can be overtaken by the child's exit. Both run under
  # ASan/UBSan above.
  [[ "$t" == platform ]] &&
    filter=(--gtest_filter='-FaultDeathTest.*:EchoOffTest.EchoComesBackWhenCtrlCEndsTheMaskedPrompt')
  TSAN_OPTIONS="halt_on_error=1" "build/linux-tsan/tests/$t/${t}_tests" --gtest_brief=1 "${filter[@]}"
done

stage "Fuzz targets (clang 16): 100,000 runs or 30 s each"
scripts/fuzz.sh

stage "Windows libraries (built once a machine)"
scripts/build-windows-deps.sh
stage "Windows cross-build"
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross
stage "Windows tests under wine"
ctest --preset windows-cross
stage "wine skerrymoor.exe --version"
version="$(cmake/wine-run.sh build/windows-cross/src/app/skerrymoor.exe --version | tr -d '\r')"
echo "$version"
expected="v$(sed -n 's/^project(skerrymoor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[[ "$version" == "$expected" ]] || { echo "expected $expected" >&2; exit 1; }
stage "The dashboard (Windows build) under wine in tmux"
SKERRYMOOR_WINE_PROGRAM="$PWD/build/windows-cross/src/app/skerrymoor.exe" \
SKERRYMOOR_WINE_CLOUDSIM_DIR="$PWD/build/windows-cross/tools/cloudsim/cloudsim-bin" \
  build/linux-debug/tests/e2e/e2e_tests --gtest_filter='Builds/*WindowsUnderWine'
stage "Toolkit example (Windows build) under wine in tmux"
SKERRYMOOR_WINE_TUI_DEMO="$PWD/build/windows-cross/examples/tui_demo/tui_demo.exe" \
SKERRYMOOR_WINE_CONSOLE_RESIZE="$PWD/build/windows-cross/tests/helpers/console_resize.exe" \
  build/linux-debug/tests/examples/examples_tests --gtest_filter='TuiDemoUnderWine*'
