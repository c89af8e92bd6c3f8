#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz: clang 16, ASan + UBSan) and
# runs each one over its corpus: the seeds in fuzz/seeds/, answers recorded from
# the simulated provider tools, and what earlier runs found (kept in
# build/linux-fuzz/corpus/). A crash leaves its input in build/linux-fuzz/crashes/.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   without SECONDS: at most 100000 runs or 30 s per target from a fixed seed
#                    (the check of the test command: the same inputs each time)
#   with SECONDS:    each target runs that long, without a run limit, from a
#                    random seed
# Targets: adapters aws_callback decode input settings stored tags (default all).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
scripts/install-deps.sh --fuzz

limits=(-runs=100000 -max_total_time=30 -seed=1)
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
  limits=(-max_total_time="$1")
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(adapters aws_callback decode input settings stored tags)
fi

build=build/linux-fuzz
echo "== Fuzz targets (clang 16)"
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz
cmake --build "$build" --target cloudsim_bin

echo "== Seeds from the simulated tools"
recorded="$build/recorded"
rm -rf "$recorded"
sim_home="$(mktemp -d)"
trap 'rm -rf "$sim_home"' EXIT
# The simulator starts from its built-in seed; nothing of the user's is read.
echo '{"vultr":{"acceptAnyKey":true}}' >"$sim_home/state.json"
env -i PATH="$PWD/$build/tools/cloudsim/cloudsim-bin:/usr/bin:/bin" HOME="$sim_home" \
  APPDATA="$sim_home/appdata" CLOUDSIM_STATE="$sim_home/state.json" \
  VULTR_API_KEY=fuzz-seed-key \
  SKERRYMOOR_FUZZ_RECORD="$recorded" "$build/fuzz/fuzz_adapters" >/dev/null 2>&1 ||
  echo "warning: recording the simulator's answers failed; the adapters run from the other seeds" >&2

failed=()
for t in "${targets[@]}"; do
  echo "-- fuzz_$t ${limits[*]}"
  corpus="$build/corpus/$t"
  mkdir -p "$corpus" "$build/crashes"
  seeds=()
  [[ -d "fuzz/seeds/$t" ]] && seeds+=("fuzz/seeds/$t")
  [[ -d "$recorded/$t" ]] && seeds+=("$recorded/$t")
  if ! "$build/fuzz/fuzz_$t" "${limits[@]}" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$t-" "$corpus" "${seeds[@]}" 2>"$build/fuzz_$t.log"; then
    tail -n 60 "$build/fuzz_$t.log" >&2
    failed+=("$t")
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$build/fuzz_$t.log" || true
done
if ((${#failed[@]} > 0)); then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $build/crashes/)" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
