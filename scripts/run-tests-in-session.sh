#!/usr/bin/env bash
# The test runs themselves; scripts/test.sh calls this inside the desktop session.
set -uo pipefail
cd "$(dirname "$0")/.."
preset=$1
failed=()

if [ "$preset" = default ]; then
  echo "== front-end type check (TypeScript)"
  (cd frontend && npm run typecheck --silent) || failed+=(typecheck)
  echo "== front-end unit tests (Vitest)"
  (cd frontend && npm test --silent) || failed+=(vitest)
  echo "== front-end browser tests (Playwright, Chromium)"
  (cd frontend && npm run e2e --silent) || failed+=(playwright)
  echo "== fuzz targets (libFuzzer, 60 s in all)"
  scripts/fuzz.sh 60 || failed+=(fuzz)
fi

echo "== C++ tests (CTest, preset $preset)"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset "$preset" -j "$jobs" || failed+=(ctest)

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
