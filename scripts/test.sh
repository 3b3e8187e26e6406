#!/usr/bin/env bash
# Builds Dorv and runs every test inside a desktop session of its own, in the stages of
# scripts/run-tests-in-session.sh: the lint stage (scripts/lint.sh), the front-end's type check,
# its Vitest and Playwright suites, 60 seconds of fuzzing, then the C++ tests through CTest.
# `--asan` builds and runs only the C++ tests, with AddressSanitizer and UndefinedBehaviorSanitizer,
# instead of the default build.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${1:-}" = "--asan" ]; then preset=asan; shift; fi

echo "== set-up ($(date -u +%H:%M:%S))"
scripts/setup.sh
echo "== build, preset $preset ($(date -u +%H:%M:%S))"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

exec scripts/desktop-session.sh --fresh-xdg scripts/run-tests-in-session.sh "$preset"
