#!/usr/bin/env bash
# Starts the program, waits for its page to say it is ready, checks that the panel reached the
# screen, then ends it with SIGTERM; starts it once more on an X server of its own and ends that
# server. Needs the desktop session of scripts/test.sh (an X display).
set -uo pipefail
program=$1
work=$2/app-start
if [ -z "${DISPLAY:-}" ]; then echo "SKIPPED: no X display"; exit 0; fi
rm -rf "$work" && mkdir -p "$work/data"
export XDG_DATA_HOME="$work/data"
app=
server=
end_what_runs() {
  for process in $app $server; do
    kill "$process" 2>/dev/null
    wait "$process" 2>/dev/null
  done
}
trap end_what_runs EXIT

# Starts the program on $DISPLAY, its output in the log $work/$1.log, and waits for its page.
start_program() {
  log="$work/$1.log"
  # The log exists before tail opens it: the program's own redirection runs in the background, after.
  : > "$log"
  "$program" >> "$log" 2>&1 &
  app=$!
  # The log's lines as they are written (tail follows the file through inotify), until the ready
  # line, or the program's end, or a bound no loaded machine reaches.
  timeout 120 tail -n +1 --pid="$app" -f "$log" | grep -q -m1 'Dorv: page ready'
  kill -0 "$app" 2>/dev/null || { echo "the program ended early:"; cat "$log"; exit 1; }
  grep -q 'Dorv: page ready' "$log" || { echo "no ready signal within 120 s:"; cat "$log"; exit 1; }
}

# Waits for the program to end by itself after $1, and checks that it ended as "Quit Dorv" does:
# with the quit's code 0, and its databases closed, which checkpoints them and leaves no log beside.
ends_as_quit_does() {
  wait "$app"
  local status=$?
  app=
  [ "$status" -eq 0 ] || { echo "the program ended with status $status after $1:"; tail -5 "$log"; exit 1; }
  for file in dorv.sqlite memory.sqlite; do
    [ ! -e "$XDG_DATA_HOME/app.dorv.companion/$file-wal" ] || { echo "$file-wal is left after $1"; exit 1; }
  done
}

start_program first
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

# Logout, shutdown and kill send SIGTERM.
kill -TERM "$app"
ends_as_quit_does SIGTERM

# The display going away ends it the same way: here an X server of the program's own, then ended.
# Xvfb writes its display's number once it listens; reading the pipe waits for that.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" > "$work/server.log" 2>&1 &
server=$!
read -r number < "$work/display" || { echo "the X server did not start:"; cat "$work/server.log"; exit 1; }
DISPLAY=":$number" start_program lost-display
kill "$server"
wait "$server"
server=
ends_as_quit_does "the loss of its display"
echo "PASSED"
