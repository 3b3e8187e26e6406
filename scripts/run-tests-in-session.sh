#!/usr/bin/env bash
# The test runs themselves; scripts/test.sh calls this inside the desktop session.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
preset=$1
failed=()
# Each stage says when it starts, so a slow run's log tells where its time went.
stage() { echo "== $1 ($(date -u +%H:%M:%S))"; }

if [ "$preset" = default ]; then
  # What the tests cannot see, first: style, lint and the fault checks over the compile database.
  stage "lint (scripts/lint.sh)"
  scripts/lint.sh || failed+=(lint)
  stage "front-end type check (TypeScript)"
  (cd frontend && npm run typecheck --silent) || failed+=(typecheck)
  stage "front-end unit tests (Vitest)"
  (cd frontend && npm test --silent) || failed+=(vitest)
  stage "front-end browser tests (Playwright, Chromium)"
  (cd frontend && npm run e2e --silent) || failed+=(playwright)
  stage "fuzz targets (libFuzzer, 60 s in all)"
  scripts/fuzz.sh 60 || failed+=(fuzz)
fi

stage "C++ tests (CTest, preset $preset)"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset "$preset" -j "$jobs" || failed+=(ctest)

stage "end"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
