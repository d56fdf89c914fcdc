#!/usr/bin/env python3
"""Holds the camera's libraries to their layer order.

camera/layers.txt names the layers bottom up, one a line, with the libraries of each. A library
may use only libraries of lower layers: its CMake DEPS and every `#include "camera/..."` of its
sources and headers (tests, benchmarks and fuzz targets aside, which may reach anything that
their TEST_DEPS name) must point down. A dependency on a library of the same layer runs across,
one on a higher layer runs up; both are faults, and so is a cycle among the camera's libraries
(taken over DEPS and includes together), and a camera library that no layer names.

The tree does not hold the order everywhere yet. camera/layers_known.txt lists what breaks it
today, one line each:

    include <file> <included file>
    dep <library> <library it names>
    cycle <library> <library> ...      (the libraries of one cycle, sorted)

The check fails on a fault that is not listed, and on a listed one that is gone, so that the
list only shrinks and always says what is left to mend.

Usage: camera_layers.py [--root DIR] [--write-known]
"""

import argparse
import os
import re
import sys

LIBRARY = re.compile(r"\b(?:firmware|host)_library\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"(camera/[^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc", ".S")
NOT_LIBRARY_CODE = re.compile(r"_(test|bench|fuzz)\.cpp$|_test\.h$|_testing\.h$")


def read_libraries(root):
    """{folder relative to root: (library, [DEPS])} for every camera folder that is a library."""
    libraries = {}
    for folder, _, files in os.walk(os.path.join(root, "camera")):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(folder, "CMakeLists.txt")) as f:
            text = f.read()
        match = LIBRARY.search(text)
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        if not match:
            # A folder built some other way (a program for another core that its library holds)
            # belongs to the library around it, whose place its includes keep.
            continue
        body = re.split(r"\b(?:TEST_DEPS|EXCLUDE)\b", match.group(2))[0]
        deps = re.search(r"\bDEPS\b(.*)", body, re.S)
        libraries[rel] = (match.group(1), deps.group(1).split() if deps else [])
    return libraries


def read_layers(root):
    """[(layer, [libraries])] bottom up, from camera/layers.txt."""
    layers = []
    with open(os.path.join(root, "camera", "layers.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, libs = line.partition(":")
            layers.append((name.strip(), libs.split()))
    return layers


def owner(path, libraries):
    """The library that builds `path` (relative to root): that of its nearest library folder."""
    folder = os.path.dirname(path)
    while folder:
        if folder in libraries:
            return libraries[folder][0]
        folder = os.path.dirname(folder)
    return None


def library_files(root, libraries):
    for folder, _, files in os.walk(os.path.join(root, "camera")):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES) or NOT_LIBRARY_CODE.search(name):
                continue
            path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            lib = owner(path, libraries)
            if lib:
                yield path, lib


def cycles(edges, names):
    """Strongly connected components of more than one library (Tarjan), each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(names):
        if v not in index:
            visit(v)
    return sorted(found)


def faults(root):
    """(faults, errors): the lines that break the order, and what stops the check itself."""
    libraries = read_libraries(root)
    layers = read_layers(root)
    rank = {}
    errors = []
    for position, (layer, libs) in enumerate(layers):
        for lib in libs:
            if lib in rank:
                errors.append(f"camera/layers.txt names {lib} twice")
            rank[lib] = position
    names = {lib for lib, _ in libraries.values() if lib}
    for lib in sorted(names - set(rank)):
        errors.append(f"{lib} is in no layer of camera/layers.txt")
    for lib in sorted(set(rank) - names):
        errors.append(f"camera/layers.txt names {lib}, which is no camera library")

    found = set()
    edges = {lib: set() for lib in names}

    def against_order(user, used):
        return user in rank and used in rank and user != used and rank[used] >= rank[user]

    for lib, deps in libraries.values():
        for dep in deps:
            if lib and dep in names and dep != lib:
                edges[lib].add(dep)
                if against_order(lib, dep):
                    found.add(f"dep {lib} {dep}")
    for path, lib in library_files(root, libraries):
        with open(os.path.join(root, path), errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if not os.path.isfile(os.path.join(root, included)):
                continue
            used = owner(included, libraries)
            if used and used != lib:
                edges[lib].add(used)
                if against_order(lib, used):
                    found.add(f"include {path} {included}")
    for component in cycles(edges, names):
        found.add("cycle " + " ".join(component))
    return found, errors


def describe(line):
    kind, *rest = line.split()
    if kind == "include":
        return f"{rest[0]} includes {rest[1]}, which is not below it"
    if kind == "dep":
        return f"{rest[0]} names {rest[1]} in its DEPS, which is not below it"
    return "the libraries use one another in a cycle: " + " ".join(rest)


def read_known(root):
    known = set()
    path = os.path.join(root, "camera", "layers_known.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    known.add(" ".join(line.split()))
    return known


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--write-known", action="store_true",
                        help="rewrite camera/layers_known.txt with what breaks the order today")
    args = parser.parse_args(argv)
    found, errors = faults(args.root)
    for error in errors:
        print(f"error: {error}")
    if errors:
        return 1
    if args.write_known:
        with open(os.path.join(args.root, "camera", "layers_known.txt"), "w") as f:
            f.write("# What breaks the camera's layer order today (tools/camera_layers.py).\n"
                    "# The list only shrinks: mend a line, then delete it.\n")
            for line in sorted(found):
                f.write(line + "\n")
        print(f"{len(found)} lines written")
        return 0
    known = read_known(args.root)
    new = sorted(found - known)
    gone = sorted(known - found)
    for line in new:
        print(f"against the layer order: {describe(line)}")
    for line in gone:
        print(f"no longer so, delete from camera/layers_known.txt: {line}")
    if new or gone:
        return 1
    print(f"camera layers hold, {len(known)} known faults left")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
