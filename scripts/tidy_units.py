#!/usr/bin/python3
"""Writes the unity files that scripts/lint.sh hands clang-tidy, and their compile database.

clang-tidy's cost is its parse of each file with everything it includes (GTK, WebKit, httplib,
nlohmann), several seconds of one core per file, and the checks' walk over that whole tree. Files
of the same target include mostly the same headers, so the files that share one compile command are
checked a few at a time as one translation unit that includes them: the headers are parsed and
walked once per unit. The checks report each finding at its place in the original file, as before.

    tidy_units.py BUILD_DIR OUT_DIR BATCH FILE...
"""
import json
import os
import re
import shlex
import sys

# X11's and GTK's headers define macros (Status, None, Success, Bool...) that would rename what the
# files after them in a unit declare: a file that includes them is checked alone.
TOOLKIT = re.compile(r'^#include [<"](X11/|gtk/|gdk/|webkit2/|jsc/|platform/x11_|shell/webkit/toolkit\.h)', re.M)


def includes_toolkit(path):
    with open(path, encoding="utf-8") as source:
        return TOOLKIT.search(source.read()) is not None


def command_without_file(entry):
    """The entry's compiler arguments without its output and input, the key a unit shares."""
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c"):
            skip = True
            continue
        if arg == entry["file"]:
            continue
        kept.append(arg)
    return kept


def main():
    build_dir, out_dir, batch = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
    wanted = {os.path.abspath(path) for path in sys.argv[4:]}
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)

    groups = {}
    for entry in entries:
        path = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if path not in wanted:
            continue
        args = command_without_file(entry)
        # One folder's files at a time, as the build's targets take them.
        alone = path if includes_toolkit(path) else os.path.dirname(path)
        groups.setdefault((entry["directory"], tuple(args), alone), []).append(path)
    missing = wanted - {path for files in groups.values() for path in files}
    for path in sorted(missing):
        print(f"tidy_units: {path} is not in the compile database", file=sys.stderr)

    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if old.startswith("unit_"):
            os.remove(os.path.join(out_dir, old))
    units = []
    for (directory, args, _), files in sorted(groups.items()):
        files.sort()
        for start in range(0, len(files), batch):
            unit = os.path.join(out_dir, f"unit_{len(units):03}.cpp")
            text = "".join(f'#include "{path}"\n' for path in files[start : start + batch])
            with open(unit, "w", encoding="utf-8") as out:
                out.write(text)
            units.append({"directory": directory, "file": unit, "arguments": [*args, "-c", unit]})
    with open(os.path.join(out_dir, "compile_commands.json"), "w", encoding="utf-8") as out:
        json.dump(units, out, indent=1)
    for unit in units:
        print(unit["file"])
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
