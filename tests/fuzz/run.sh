#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS seconds (default 60) on a
# working copy of its seed corpus, under $FUZZ_BUILD (default build-fuzz).
# New corpus entries and crash files stay in the build directory. Fails on any
# crash, leak, timeout or difference from the reference model.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
build=${FUZZ_BUILD:-build-fuzz}
targets=(filter_fuzz interface_fuzz)

cmake -S . -B "$build" -DFNRENUM_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

# Options per target: the filter sees texts long enough to grow the default buffer.
declare -A options=(
  [filter_fuzz]="-max_len=20000 -dict=tests/fuzz/filter.dict"
  [interface_fuzz]="-max_len=4096"
)

failed=()
summary=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  work=$build/fuzz/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  cp tests/fuzz/corpus/"$name"/* "$work/corpus/"
  log=$work/last-run.log
  touch "$work/started"
  echo "== $target: $seconds s, corpus $work/corpus"
  status=0
  # shellcheck disable=SC2086
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 \
    -artifact_prefix="$work/artifacts/" ${options[$target]} "$work/corpus" >"$log" 2>&1 || status=$?

  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o ' cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || true)
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-15s %8s exec/s   cov: %-6s %s runs' "$target" "${execs:-?}" "${cov:-?}" \
    "${units:-?}")")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "!! $target failed (status $status); the end of $log:"
    grep -v -e '^#[0-9]' -e 'NEW_FUNC' "$log" | tail -n 60
    find "$work/artifacts" -type f -newer "$work/started" | while read -r artifact; do
      echo "!! reproduce with: $build/tests/fuzz/$target $artifact"
    done
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
