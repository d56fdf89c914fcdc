#!/usr/bin/env python3
"""Turns llvm-cov's JSON export into the coverage report of tools/coverage.sh: lines and
functions run, by firmware folder and for the camera's libraries, then the firmware functions
that no case enters, largest first, with file and line.

    coverage_report.py export.json source-root [--functions N]
"""
import argparse
import collections
import json
import os
import re
import subprocess

FIRMWARE = ("kit", "kfx", "camera", "sensorhub", "neural", "gpu", "power", "platform")
NOT_FIRMWARE = re.compile(r"_(test|bench|fuzz)\.cpp$|_test(ing)?\.h$")


def folder_of(path, root, depth):
    rel = os.path.relpath(path, root)
    parts = rel.split(os.sep)
    if parts[0] not in FIRMWARE or NOT_FIRMWARE.search(rel):
        return None
    return "/".join(parts[:depth]) if parts[0] == "camera" and depth > 1 else parts[0]


def demangle(names):
    try:
        out = subprocess.run(["llvm-cxxfilt-19"], input="\n".join(names), capture_output=True,
                             text=True, check=True).stdout.splitlines()
        return out if len(out) == len(names) else names
    except (OSError, subprocess.CalledProcessError):
        return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("export")
    ap.add_argument("root")
    ap.add_argument("--functions", type=int, default=60)
    args = ap.parse_args()
    data = json.load(open(args.export))["data"]

    # A file appears once per program that links it; its lines count once, run if any program ran
    # them. Line counts come from the file summaries of the program that saw it run most.
    lines = {}
    for export in data:
        for f in export["files"]:
            name = f["filename"]
            s = f["summary"]["lines"]
            best = lines.get(name)
            if best is None or s["covered"] > best[0]:
                lines[name] = (s["covered"], s["count"])

    # Functions: a function (by mangled name and file) runs if any program ran it.
    funcs = {}
    for export in data:
        for fn in export["functions"]:
            files = fn["filenames"]
            if not files or not fn["regions"]:
                continue
            key = (fn["name"], files[0])
            # A region is [line, column, end line, end column, count, file, expanded file, kind];
            # the function's own code regions are those of its first file.
            own = [r for r in fn["regions"] if r[5] == 0 and r[7] == 0] or fn["regions"]
            first = min(r[0] for r in own)
            last = max(r[2] for r in own)
            ran, size, line = funcs.get(key, (False, 0, first))
            funcs[key] = (ran or fn["count"] > 0, max(size, last - first + 1), first)

    def table(depth, title):
        by = collections.defaultdict(lambda: [0, 0, 0, 0])
        for name, (covered, count) in lines.items():
            folder = folder_of(name, args.root, depth)
            if folder:
                by[folder][0] += covered
                by[folder][1] += count
        for (name, file), (ran, _, _) in funcs.items():
            folder = folder_of(file, args.root, depth)
            if folder:
                by[folder][2] += ran
                by[folder][3] += 1
        print(f"{title:<28} {'lines':>16} {'':>6} {'functions':>14} {'':>6}")
        total = [0, 0, 0, 0]
        for folder in sorted(by):
            c, n, fc, fn = by[folder]
            total = [a + b for a, b in zip(total, by[folder])]
            print(f"{folder:<28} {c:>7}/{n:<8} {100 * c / max(n, 1):5.1f}% {fc:>6}/{fn:<7} "
                  f"{100 * fc / max(fn, 1):5.1f}%")
        return total

    total = table(1, "folder")
    c, n, fc, fn = total
    print(f"{'firmware':<28} {c:>7}/{n:<8} {100 * c / max(n, 1):5.1f}% {fc:>6}/{fn:<7} "
          f"{100 * fc / max(fn, 1):5.1f}%")
    print()
    table(2, "camera library")
    print()

    # The instances of one template share a place: they are one line, with their number.
    places = {}
    for (name, file), (ran, size, line) in funcs.items():
        if ran or not folder_of(file, args.root, 1):
            continue
        size0, name0, count = places.get((file, line), (0, name, 0))
        places[(file, line)] = (max(size0, size), name0, count + 1)
    never = sorted(((size, name, count, file, line)
                    for (file, line), (size, name, count) in places.items()),
                   key=lambda t: (-t[0], t[3], t[4]))[:args.functions]
    pretty = demangle([n for _, n, _, _, _ in never])
    print(f"Firmware functions that no native case enters, largest first ({args.functions}):")
    for (size, _, count, file, line), name in zip(never, pretty):
        rel = os.path.relpath(file, args.root)
        more = f"  (and {count - 1} more instances)" if count > 1 else ""
        print(f"{size:6} lines  {rel}:{line}  {name[:140]}{more}")
    print()
    print("Firmware sources that no test program links:")
    for path in unlinked(args.root, lines):
        print(f"  {path}")


def unlinked(root, seen):
    """Firmware sources that no test program links: they appear in no program's coverage."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "--", *FIRMWARE], capture_output=True,
                            text=True).stdout.split()
    seen_rel = {os.path.relpath(name, root) for name in seen}
    return sorted(p for p in listed if p.endswith((".cpp", ".c")) and not NOT_FIRMWARE.search(p)
                  and "/aarch64/" not in p and not p.startswith("platform/aarch64")
                  and p not in seen_rel)


if __name__ == "__main__":
    main()
