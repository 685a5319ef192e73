#!/usr/bin/env python3
"""Lists every case each ctest entry of a build runs, one "entry<TAB>case" line
each, sorted; an entry that is not a GoogleTest program is one line of its own.

    tests/tools/list-cases.py BUILD_DIR

Two builds' lists compared show whether splitting or moving suites lost a
case or runs one twice."""
import json
import os
import subprocess
import sys


def cases(command, environment):
    out = subprocess.run(command + ["--gtest_list_tests"], capture_output=True, text=True,
                         env=environment, timeout=60)
    if out.returncode != 0 or not out.stdout.strip():
        return None
    found, suite = [], ""
    for line in out.stdout.splitlines():
        if not line.strip():
            continue
        name = line.split("#")[0].strip()
        if line.startswith(" "):
            found.append(suite + name)
        else:
            suite = name
    return found


def main():
    build = sys.argv[1]
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True)
    lines = []
    for test in json.loads(listing.stdout)["tests"]:
        environment = dict(os.environ)
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for pair in prop["value"]:
                    key, _, value = pair.partition("=")
                    environment[key] = value
        command = test["command"]
        found = cases(command, environment) if command[0].endswith("_tests") else None
        for case in found or ["(whole)"]:
            lines.append(f"{test['name']}\t{case}")
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    main()
