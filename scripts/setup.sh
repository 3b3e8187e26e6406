#!/usr/bin/env bash
# Installs what building, running and testing Dorv needs on Debian 12. Safe to run again: it only
# installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build and run
  build-essential cmake ninja-build mold pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev
  libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev libbrotli-dev libasio-dev libfmt-dev
  libsecret-1-dev libx11-dev libxext-dev libxtst-dev libxfixes-dev libxrandr-dev libpng-dev libjpeg-dev
  libwebp-dev libstb-dev libdeflate-dev zlib1g-dev libxcursor-dev libgl1-mesa-dri libegl-mesa0 fonts-dejavu-core
  libepoxy-dev libxss-dev
  # the windows' icon, drawn from the embedded SVG mark by GdkPixbuf's SVG loader
  librsvg2-common
  # tests, benchmarks and the run without a display
  xvfb xauth x11-utils openbox wmctrl xdotool imagemagick gnome-keyring dbus dbus-x11 libglib2.0-bin libxdamage-dev
  libxkbcommon-dev x11-xkb-utils
  libsecret-tools googletest libgmock-dev libbenchmark-dev chromium
  # the desktop agent's tests: a real password dialog to refuse typing into, and the accessibility bus
  zenity at-spi2-core python3-pyqt5
  # and real prompts that grab the keyboard, to refuse typing behind them
  pinentry-gtk2 pinentry-gnome3 ssh-askpass ssh-askpass-gnome
  # the bot worker script's tests: Debian's Python (3.11) and the openssl command for their test CA
  python3 openssl
  # end-to-end tests of the real window: the W3C WebDriver server for WebKitGTK programs
  webkit2gtk-driver
  # international host names in links (UTS #46 through ICU); the fuzz targets (libFuzzer comes with clang's runtime)
  libicu-dev clang libclang-rt-14-dev
  # the lint stage before the tests (scripts/lint.sh): C++ style and faults, shell scripts, Python
  clang-format clang-tidy-19 shellcheck pyflakes3
  # the desktop entry's check and the Debian package that CPack builds
  desktop-file-utils dpkg-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages, exactly as locked; skipped when the lock file has not changed since last time.
lock_hash=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
stamp=frontend/node_modules/.dorv-lock-hash
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  echo "setup: npm ci"
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_hash" > "$stamp"
fi
