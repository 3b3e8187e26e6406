#!/usr/bin/env bash
# Builds Dorv and runs it. On a desktop the panel opens on your display. Without a display it starts a
# virtual one, waits until the page is ready, saves a screenshot to build/dorv-screenshot.png and
# keeps the app running until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default

if [ -n "${DISPLAY:-}" ]; then
  exec build/dorv
fi
echo "run: no DISPLAY; starting a virtual display"
exec scripts/desktop-session.sh scripts/run-headless-in-session.sh
