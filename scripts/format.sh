#!/usr/bin/env bash
# Rewrites the C++ of src/, tests/, bench/, tools/ and fuzz/ in the project's style (.clang-format), in
# place; scripts/lint.sh checks the same files with the same clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- 'src/*' 'tests/*' 'bench/*' 'tools/*' 'fuzz/*' | grep -E '\.(c|cc|cpp|h|hpp)$' |
  xargs -d '\n' -r clang-format -i --style=file
