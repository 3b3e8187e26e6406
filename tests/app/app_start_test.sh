#!/usr/bin/env bash
# Starts the program, waits for its page to say it is ready, checks that the panel reached the
# screen, then ends it with SIGTERM. Needs the desktop session of scripts/test.sh (an X display).
set -uo pipefail
program=$1
work=$2/app-start
if [ -z "${DISPLAY:-}" ]; then echo "SKIPPED: no X display"; exit 0; fi
rm -rf "$work" && mkdir -p "$work/data"
export XDG_DATA_HOME="$work/data"

"$program" > "$work/log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null' EXIT

for _ in $(seq 1 300); do
  grep -q 'Dorv: page ready' "$work/log" && break
  kill -0 "$app" 2>/dev/null || { echo "the program ended early:"; cat "$work/log"; exit 1; }
  sleep 0.1
done
grep -q 'Dorv: page ready' "$work/log" || { echo "no ready signal within 30 s:"; cat "$work/log"; exit 1; }

colours=0
for _ in $(seq 1 50); do
  import -window root "$work/screen.png"
  colours=$(convert "$work/screen.png" -crop 520x120+0+0 -format '%k' info:)
  [ "$colours" -gt 20 ] && break
  sleep 0.2
done
echo "colours in the panel's area: $colours"
[ "$colours" -gt 20 ] || { echo "the panel did not reach the screen"; exit 1; }

# Set-up created both databases in the application-data folder.
for file in dorv.sqlite memory.sqlite; do
  [ -f "$XDG_DATA_HOME/app.dorv.companion/$file" ] || { echo "no $file after set-up"; exit 1; }
done
# The page keeps its storage under the application-data folder.
[ -d "$XDG_DATA_HOME/app.dorv.companion/webview" ] || { echo "no web storage folder"; exit 1; }

# SIGTERM (logout, shutdown, kill) ends the program as "Quit Dorv" does: it exits by itself with the
# quit's code 0, and its databases are closed, which checkpoints them and leaves no log beside them.
kill -TERM "$app"
wait "$app"
status=$?
trap - EXIT
[ "$status" -eq 0 ] || { echo "the program ended with status $status on SIGTERM:"; tail -5 "$work/log"; exit 1; }
for file in dorv.sqlite memory.sqlite; do
  [ ! -e "$XDG_DATA_HOME/app.dorv.companion/$file-wal" ] || { echo "$file-wal is left after SIGTERM"; exit 1; }
done
echo "PASSED"
