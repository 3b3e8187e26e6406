#!/usr/bin/env bash
# Runs a command inside a desktop session of its own: Xvfb with openbox, a D-Bus session bus with an
# unlocked gnome-keyring, LANG=C.UTF-8. With --fresh-xdg the XDG folders are new and empty (tests);
# without it the user's own folders are kept (running the app without a display).
set -euo pipefail

fresh=0
if [ "${1:-}" = "--fresh-xdg" ]; then fresh=1; shift; fi
if [ "$#" -eq 0 ]; then echo "usage: $0 [--fresh-xdg] command [args...]" >&2; exit 2; fi

if [ -z "${DORV_SESSION_BUS:-}" ]; then
  export DORV_SESSION_BUS=1
  if [ "$fresh" -eq 1 ]; then exec dbus-run-session -- "$0" --fresh-xdg "$@"; fi
  exec dbus-run-session -- "$0" "$@"
fi

session=$(mktemp -d /tmp/dorv-session.XXXXXX)
pids=()
# shellcheck disable=SC2317  # called by the trap below
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${keyring_pid:-}" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export LANG=C.UTF-8 LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR="$session/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if [ "$fresh" -eq 1 ]; then
  export XDG_DATA_HOME="$session/data" XDG_CONFIG_HOME="$session/config" XDG_CACHE_HOME="$session/cache"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
fi
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# Xvfb picks a free display number itself and writes it to the descriptor, so runs never collide.
# Its screen saver never starts by itself (-s 0): the program draws nothing while it runs, and the
# tests' own input (WebDriver's) does not reach the server to hold it off; a test starts it itself.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -s 0 3>"$session/display" 2>"$session/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$session/display" ] && break; sleep 0.05; done
[ -s "$session/display" ] || { echo "desktop-session: Xvfb did not start" >&2; cat "$session/xvfb.log" >&2; exit 1; }
DISPLAY=":$(tr -d '[:space:]' < "$session/display")"
export DISPLAY

openbox --sm-disable >"$session/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "desktop-session: openbox did not start" >&2; exit 1; }

# Services the bus starts on demand (the accessibility bus, for one) get this session's folders and
# display, not those of whoever started the machine: otherwise sessions side by side would share
# one accessibility socket under the home folder.
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME LANG LC_ALL \
  2>/dev/null || true

# The secret service: a login keyring unlocked with a throw-away password of this session.
eval "$(printf '%s' "dorv-session-$$" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
keyring_pid=${GNOME_KEYRING_PID:-}
gdbus wait --session --timeout 10 org.freedesktop.secrets ||
  { echo "desktop-session: the secret service did not start" >&2; exit 1; }

set +e
"$@"
status=$?
set -e
exit "$status"
