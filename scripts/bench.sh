#!/usr/bin/env bash
# Builds Dorv and prints its benchmark figures: cold start to the page's ready signal and memory after
# start, the page→native→page round trip, the embedded-asset, dispatch, model-call and routing
# benchmarks, one ask beside a bare libcurl POST of the same body, and the desktop agent's look (end
# to end and by stage beside its floor, the panel's hidden time per look, the PNG settings) and its
# typing (2,000 Persian and 2,000 CJK characters, per UTF-16 unit). The pet's memory and CPU in each
# state of the window, Dorv’s world open among them, come first, beside the program with its page
# opened without the pet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
# shellcheck disable=SC1112  # the typographic apostrophe in a comment of the quoted script
exec scripts/desktop-session.sh --fresh-xdg bash -c '
  set -e
  # The pet: the first switch to each section, then full panel, Dorv’s world, reduced motion, dock
  # pinned, dock strip, minimised; with and without it.
  build/dorv-pet-bench
  # The idle pet played from pictures beside the live one (software renderer only).
  build/dorv-pet-look build/bench/pet-look.png

  # Start-up beside the bare window, the same with the page opened without the pet, and beside the
  # same entry page in a bare window at the size of the full panel.
  build/dorv-startup-bench build/dorv build/dorv-bare-window 20 920x820 build/dorv-test-launcher build/frontend-dist
  build/dorv-renderer-probe-bench
  build/dorv-roundtrip-bench
  build/dorv-asset-bench --benchmark_min_time=0.2
  build/dorv-dispatch-bench --benchmark_min_time=0.2
  build/dorv-model-call-bench --benchmark_min_time=0.2
  build/dorv-ask-bench 40
  build/dorv-routing-bench --benchmark_min_time=0.2
  build/dorv-route-call-bench --benchmark_min_time=0.2
  build/dorv-capture-bench --benchmark_min_time=0.1
  build/dorv-typing-bench
'
