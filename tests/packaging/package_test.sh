#!/usr/bin/env bash
# Builds the Debian package of the build folder given as $1 into a scratch folder and checks that
# its program is stripped (no symbol table, no debug information).
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(find "$out" -maxdepth 1 -name 'dorv_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "no dorv package in $out"; ls "$out"; exit 1; }

dpkg-deb -x "$deb" "$out/package"
program="$out/package/usr/bin/dorv"
[ -x "$program" ] || { echo "the package has no /usr/bin/dorv"; exit 1; }
sections=$(readelf -S -W "$program")
if grep -qE '\.(symtab|debug_info)\b' <<<"$sections"; then
  echo "the packaged program is not stripped:"
  grep -E '\.(symtab|debug_)' <<<"$sections"
  exit 1
fi

echo "packaged: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB), its program $(du -k "$program" | cut -f1) KiB, stripped"
