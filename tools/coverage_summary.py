#!/usr/bin/env python3
"""The summary of a gcovr JSON report: line coverage per module and the
public operations no test ran.

A public operation is a function a public header declares with KLIB_API
(core/include, sdk/*/include, sched/include, updater/include). One that the
report holds with no call is "never ran"; one it does not hold at all (its
definition was not built, or its file has no counters) is "not in the
report".

usage: coverage_summary.py REPORT.json SOURCE_ROOT
"""
import collections
import glob
import json
import os
import re
import sys

MODULE_ROOTS = ("core", "util", "sched", "updater", "platform")
HEADER_GLOBS = ("core/include/**/*.h", "sdk/*/include/**/*.h", "sched/include/**/*.h",
                "updater/include/**/*.h")
DECL = re.compile(r"\bKLIB_API\b[^;(){}]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")


def module_of(path):
    parts = path.split("/")
    if parts[0] == "sdk" and len(parts) > 2:
        return "sdk/" + parts[1]
    return parts[0] if parts[0] in MODULE_ROOTS else None


def strip_comments(text):
    """The header's declarations: comments and preprocessor lines (the
    definition of KLIB_API itself) removed."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r"^[ \t]*#[^\n]*(\\\n[^\n]*)*", " ", text, flags=re.M)


def public_operations(root):
    ops = {}
    for pattern in HEADER_GLOBS:
        for header in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
            rel = os.path.relpath(header, root)
            with open(header, encoding="utf-8", errors="replace") as f:
                for name in DECL.findall(strip_comments(f.read())):
                    ops.setdefault(name, rel)
    return ops


def main():
    report, root = sys.argv[1], sys.argv[2]
    with open(report, encoding="utf-8") as f:
        files = json.load(f)["files"]

    lines = collections.defaultdict(lambda: [0, 0])  # module: [covered, total]
    calls = {}  # function name: calls, summed over its definitions
    for entry in files:
        module = module_of(entry["file"])
        if module is None:
            continue
        for line in entry.get("lines", []):
            if line.get("gcovr/noncode"):
                continue
            lines[module][1] += 1
            if line.get("count", 0) > 0:
                lines[module][0] += 1
        for fn in entry.get("functions", []):
            name = fn["name"]
            calls[name] = calls.get(name, 0) + fn.get("execution_count", 0)

    print("line coverage per module")
    covered = total = 0
    for module in sorted(lines):
        c, t = lines[module]
        covered += c
        total += t
        print(f"  {module:<16} {100.0 * c / t if t else 0:5.1f} %  {c}/{t}")
    print(f"  {'all':<16} {100.0 * covered / total if total else 0:5.1f} %  {covered}/{total}")

    ops = public_operations(root)
    never = sorted((header, name) for name, header in ops.items() if calls.get(name) == 0)
    absent = sorted((header, name) for name, header in ops.items() if name not in calls)
    ran = len(ops) - len(never) - len(absent)
    print(f"\npublic operations: {len(ops)}, ran {ran}, never ran {len(never)}, "
          f"not in the report {len(absent)}")
    for title, group in (("never ran", never), ("not in the report", absent)):
        if group:
            print(f"\n{title}:")
            for header, name in group:
                print(f"  {header}: {name}")


if __name__ == "__main__":
    main()
