#!/usr/bin/env bash
# Runs the app on the session's virtual display and proves it is up with a screenshot.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
log=build/dorv-run.log
screenshot=build/dorv-screenshot.png
rm -f "$screenshot"

build/dorv > >(tee "$log") 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; exit 0' INT TERM

for _ in $(seq 1 600); do
  grep -q 'Dorv: page ready' "$log" 2>/dev/null && break
  kill -0 "$app" 2>/dev/null || { echo "run: Dorv exited before its page was ready (log: $log)" >&2; exit 1; }
  sleep 0.1
done
if ! grep -q 'Dorv: page ready' "$log"; then
  echo "run: the page did not say it was ready within 60 s (log: $log)" >&2
  kill "$app"; exit 1
fi
# The ready signal can come a moment before the first frame reaches the X server: wait until the
# panel's corner of the screen shows more than one colour.
for _ in $(seq 1 50); do
  import -window root "$screenshot"
  colours=$(convert "$screenshot" -crop 520x120+0+0 -format '%k' info: 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 1 ] && break
  sleep 0.2
done
# The frame that shows the page's ready state can trail the first one by a moment.
sleep 1
import -window root "$screenshot"
echo "run: Dorv is running on the virtual display $DISPLAY"
echo "run: screenshot saved to $(pwd)/$screenshot"
echo "run: press Ctrl+C to stop"
wait "$app"
