#!/usr/bin/env bash
# Installs the build folder given as $1 into a scratch prefix, starts the installed program on the
# test session's display with folders of its own, and reads its window's _NET_WM_ICON: the window
# manager's icon must be the program's mark (packaging/dorv.svg, the menu's icon), drawn at the
# sizes a desktop shows, its face the mark's green and its "d." the mark's dark green.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
pid=
spy=
stop_spy() {
  if [ -n "$spy" ]; then
    kill "$spy" 2>/dev/null || true
    wait "$spy" 2>/dev/null || true
    spy=
  fi
}
cleanup() {
  stop_spy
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
# the log is written (tail follows it through inotify), then for the window and its icon.
timeout 120 tail -n +1 --pid="$pid" -f "$scratch/dorv.log" | grep -q -m1 'Dorv: page ready' || true
if ! grep -q 'Dorv: page ready' "$scratch/dorv.log"; then
  echo "the program showed no ready window within 120 s:"
  cat "$scratch/dorv.log"
  exit 1
fi
# The page can say it is ready before the toolkit has made the window it is shown in (the window
# is shown once the first view has its size). The window manager lists each window it manages in
# the root window's _NET_CLIENT_LIST as it maps it, and `xprop -spy` prints that list now and again
# at each change: the wait ends on the change itself. xprop would notice that nobody reads it any
# more only at its next line, which may never come, so each spy is ended by its pid, not left to a
# closed pipe; `timeout` bounds each wait at a minute for a program that never shows its window.
window=
exec {clients}< <(exec timeout 60 xprop -root -spy _NET_CLIENT_LIST 2>/dev/null)
spy=$!
while [ -z "$window" ] && read -r -u "$clients" listed; do
  for id in $(grep -o '0x[0-9a-f]*' <<<"$listed" || true); do
    if [ "$(xprop -id "$id" _NET_WM_PID 2>/dev/null || true)" = "_NET_WM_PID(CARDINAL) = $pid" ]; then
      window=$id
      break
    fi
  done
done
stop_spy
exec {clients}<&-
if [ -z "$window" ]; then
  echo "the window manager never listed a window of the program"
  exit 1
fi
# The toolkit sets the icon as it makes the window, before it is mapped; were it set later, the spy
# prints the property again as it changes. The format ends its line: the default one for numbers
# does, a format of one's own only when it says so, and the reader waits for the line's end.
icon_file=$scratch/icon.txt
# shellcheck disable=SC2016 # the $0 is xprop's, not the shell's
exec {icons}< <(exec timeout 60 xprop -spy -id "$window" -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON 2>/dev/null)
spy=$!
grep -m1 '=' <&"$icons" >"$icon_file" || true
stop_spy
exec {icons}<&-
if [ ! -s "$icon_file" ]; then
  echo "the program's window $window carries no icon"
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
