#!/usr/bin/env bash
# The checks the tests cannot make, run before them by scripts/run-tests-in-session.sh and on their
# own by hand: the C++ style (clang-format), a few checks for real faults (clang-tidy, over the
# compile database of the default build), the front-end's lint (ESLint with typescript-eslint and
# React's rules of hooks), the shell scripts (shellcheck) and the Python (pyflakes). Exits non-zero
# on any finding. scripts/format.sh rewrites the C++ in the project's style.
#
#   scripts/lint.sh [stage...]   stages: format tidy eslint shell python (default: all)
#   DORV_LINT_JOBS=<n>           clang-tidy's parallel jobs (default: the number of cores)
set -uo pipefail
cd "$(dirname "$0")/.." || exit

stages=("$@")
((${#stages[@]})) || stages=(format tidy eslint shell python)
failed=()
stage() { echo "== lint: $1 ($(date -u +%H:%M:%S))"; }

# The C++ sources under version control in the five trees; the same list scripts/format.sh formats.
cxx_sources() { git ls-files -- 'src/*' 'tests/*' 'bench/*' 'tools/*' 'fuzz/*' | grep -E '\.(c|cc|cpp|h|hpp)$'; }

run_format() {
  stage "C++ style (clang-format)"
  cxx_sources | xargs -d '\n' -r clang-format --dry-run --Werror --style=file || failed+=(clang-format)
}

run_tidy() {
  stage "C++ faults (clang-tidy)"
  if [ ! -f build/compile_commands.json ]; then
    echo "lint: build/compile_commands.json is missing: configure the default preset first" >&2
    failed+=(clang-tidy)
    return
  fi
  # The program's own translation units: its compile database also holds the generated asset files,
  # which are data. The tests, benchmarks and tools, whose faults the tests themselves show, are left
  # out. clang-tidy checks the units the build compiles, a folder's files a few at a time as unity
  # files (scripts/tidy_units.py): a file's parse of what it includes (GTK, WebKit, httplib,
  # nlohmann: 8 to 10 s of one core) is most of its cost, and each finding still names its place in
  # its own file.
  local files listed units
  mapfile -t files < <(git ls-files -- 'src/*.cpp')
  listed=$(python3 scripts/tidy_units.py build "${files[@]/#/$PWD/}") ||
    { echo "lint: some of the program's files are in no unit of the build" >&2; failed+=(clang-tidy); return; }
  mapfile -t units <<<"$listed"
  # The checks are listed in .clang-tidy; -quiet keeps the log to the findings.
  run-clang-tidy-19 -p build -config-file="$PWD/.clang-tidy" -quiet -j "${DORV_LINT_JOBS:-$(nproc)}" \
    "${units[@]}" >build/clang-tidy.log 2>&1
  local status=$?
  # The findings, without the per-file command lines and warning counts.
  grep -E '(warning|error):' build/clang-tidy.log | sort -u
  ((status == 0)) || { echo "lint: clang-tidy found the above (full log in build/clang-tidy.log)"; failed+=(clang-tidy); }
}

run_eslint() {
  stage "front-end lint (ESLint)"
  (cd frontend && npx --no-install eslint --max-warnings 0 .) || failed+=(eslint)
}

run_shell() {
  stage "shell scripts (shellcheck)"
  git ls-files -- '*.sh' | xargs -d '\n' -r shellcheck || failed+=(shellcheck)
}

run_python() {
  stage "Python (pyflakes)"
  git ls-files -- '*.py' | xargs -d '\n' -r pyflakes3 || failed+=(pyflakes)
}

for name in "${stages[@]}"; do
  case "$name" in
    format) run_format ;;
    tidy) run_tidy ;;
    eslint) run_eslint ;;
    shell) run_shell ;;
    python) run_python ;;
    *) echo "lint: no stage named $name" >&2; exit 2 ;;
  esac
done

if ((${#failed[@]})); then
  echo "lint FAILED: ${failed[*]}"
  exit 1
fi
echo "lint: clean"
