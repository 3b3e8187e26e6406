#!/usr/bin/env bash
# Installs the build folder given as $1 into a scratch prefix, starts the installed program on the
# test session's display with folders of its own, and reads its window's _NET_WM_ICON: the window
# manager's icon must be the program's mark (packaging/dorv.svg, the menu's icon), drawn at the
# sizes a desktop shows, its face the mark's green and its "d." the mark's dark green.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/config XDG_DATA_HOME=$scratch/home/data \
  XDG_CACHE_HOME=$scratch/home/cache XDG_STATE_HOME=$scratch/home/state
mkdir -p "$HOME"
# The log exists before tail opens it: the program's own redirection runs in the background, after.
: >"$scratch/dorv.log"
"$scratch/usr/bin/dorv" >>"$scratch/dorv.log" 2>&1 &
pid=$!

# The icon is set as each window is made, before its page says it is ready: waits for that line as
# the log is written (tail follows it through inotify), then reads the windows' icons once.
timeout 120 tail -n +1 --pid="$pid" -f "$scratch/dorv.log" | grep -q -m1 'Dorv: page ready' || true
if ! grep -q 'Dorv: page ready' "$scratch/dorv.log"; then
  echo "the program showed no ready window within 120 s:"
  cat "$scratch/dorv.log"
  exit 1
fi
# The page can say it is ready before the toolkit has made the window it is shown in (the window
# is shown once the first view has its size): the windows are looked at again until one carries
# its icon, for at most a minute.
icon=
icon_file=$scratch/icon.txt
for _ in $(seq 600); do
  for window in $(xdotool search --pid "$pid" 2>/dev/null || true); do
    xprop -id "$window" -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON >"$icon_file" 2>/dev/null || true
    icon=$(grep -c '=' "$icon_file" || true)
    [ "$icon" = 0 ] && icon=
    [ -n "$icon" ] && break
  done
  [ -n "$icon" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$icon" ]; then
  echo "no window of the program carries an icon"
  exit 1
fi

/usr/bin/python3 - "$icon_file" <<'PY'
import collections, sys
with open(sys.argv[1]) as text:
    values = [int(v) for v in text.read().split("=", 1)[1].split(",")]
icons = {}
while values:
    width, height = values[0], values[1]
    icons[(width, height)] = values[2:2 + width * height]
    values = values[2 + width * height:]
sizes = sorted(icons)
for size in (16, 32, 48, 64, 128):
    if (size, size) not in icons:
        sys.exit(f"no {size}x{size} icon among {sizes}")
pixels = icons[(128, 128)]
opaque = collections.Counter(p & 0xFFFFFF for p in pixels if p >> 24 == 0xFF)
face, dark = 0xD1E4B8, 0x1C281A
common = opaque.most_common(2)
if [colour for colour, _ in common] != [face, dark]:
    sys.exit("the icon's two main colours are " + ", ".join(f"#{c:06x}" for c, _ in common) +
             f", not the mark's #{face:06x} and #{dark:06x}")
print(f"window icon: the mark at {', '.join(f'{w}x{h}' for w, h in sizes)}")
PY
