#!/usr/bin/python3
"""Names the translation units of the build that hold the given source files, for clang-tidy.

The build compiles a folder's files a few at a time as unity files (cmake/UnityBuild.cmake), and
clang-tidy checks those same units: its cost is the parse of everything a unit includes (GTK,
WebKit, httplib, nlohmann) and the checks' walk over it, once per unit instead of once per file,
and it reports each finding at its place in the original file. A file compiled alone is its own
unit. Exits 1 when a file is in no unit of the compile database.

    tidy_units.py BUILD_DIR FILE...
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def main():
    build_dir = sys.argv[1]
    wanted = {os.path.abspath(path) for path in sys.argv[2:]}
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)

    units = []
    covered = set()
    for entry in entries:
        unit = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if unit in wanted:
            held = {unit}
        elif "/Unity/unity_" in unit:
            with open(unit, encoding="utf-8") as source:
                held = {os.path.abspath(path) for path in INCLUDE.findall(source.read())} & wanted
        else:
            continue
        if held:
            units.append(unit)
            covered |= held
    for path in sorted(wanted - covered):
        print(f"tidy_units: {path} is in no unit of the compile database", file=sys.stderr)
    for unit in sorted(set(units)):
        print(unit)
    return 1 if wanted - covered else 0


if __name__ == "__main__":
    sys.exit(main())
