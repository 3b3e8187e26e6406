#!/usr/bin/env bash
# Installs the build folder given as $1 into a scratch prefix and checks the desktop's view of it:
# desktop-file-validate passes the entry, its Exec is the installed program and its Icon the
# installed picture, which is well-formed SVG.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/dorv.desktop"
[ -f "$entry" ] || { echo "no desktop entry at $entry"; exit 1; }
desktop-file-validate "$entry"

program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$prefix/bin/$program" ] || { echo "Exec=$program is not the installed program"; exit 1; }
icon=$(sed -n 's/^Icon=//p' "$entry")
picture="$prefix/share/icons/hicolor/scalable/apps/$icon.svg"
[ -f "$picture" ] || { echo "Icon=$icon is not installed as $picture"; exit 1; }
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" else "the icon is not an SVG picture")' "$picture"
echo "installed: $program, $icon"
