#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every target for its share of a bounded total time, starting from the seeds in
# fuzz/corpus/. Exits non-zero on any crash, hang, leak or sanitizer report, and leaves the input
# that caused it in the build folder.
#
#   scripts/fuzz.sh [total seconds, default 60]
#   DORV_FUZZ_BUILD=<folder>   where to build (default build/fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
total=${1:-60}
build=${DORV_FUZZ_BUILD:-$root/build/fuzz}
targets=(model_answer desktop_step deserialize_action check_attachment)

echo "== fuzz targets: building in $build"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

share=$((total / ${#targets[@]}))
((share > 0)) || share=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  log="$work/$target.log"
  echo "== fuzz $target for ${share}s"
  # New inputs go to the scratch folder first in the list; the committed seeds stay as they are.
  if "$build/${target}_fuzz" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/   /" || true
  else
    echo "   FAILED: $target"
    tail -n 60 "$log"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "FUZZ FAILED: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
echo "== fuzz: no crash, hang, leak or sanitizer report"
