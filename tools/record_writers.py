#!/usr/bin/env python3
"""Lists who writes and who reads each field of the camera's frame record and host metadata.

Every field of `sMetaData` (with the records that it embeds from its own header) and of each
host metadata section is looked up by a plain text scan of the camera's firmware sources: a write
is an assignment to the member (`.f =`, `->f =`, `f[i] =`, compound assignments, `++`/`--`),
a memcpy/memset/memmove into it, its address or a non-const reference or pointer taken, or a
brace-initialised table of its record. Assigning a whole embedded record writes all of its fields;
writing one of them writes none of the others. Everything else that names the member is a read.

The scan fails when a field is read but written nowhere, unless the allow-list in
docs/camera-data.md names it with a reason: the TODO marker of the subsystem that will write it,
that the host writes it, that no writer is named for it yet, that its writer is not built yet, or
that the reads are of another record's field of the same name. An allow-list entry whose field has
a writer fails too, so that the list stays true.

Usage: record_writers.py [--root DIR] [--verbose]
"""

import argparse
import os
import re
import sys

RECORDS = [
    ("camera/records/sMetaData.h", ["sMetaData"]),
    ("camera/abi/host_metadata.h", None),
    ("camera/abi/host_metadata_3a.h", None),
    ("camera/abi/host_metadata_capture.h", None),
    ("camera/abi/host_metadata_isp.h", None),
]
SCAN_DIRS = ["camera"]
DOC = "docs/camera-data.md"
ALLOW_HEADING = "## Read, but written by nothing yet"
REASON = re.compile(r"TODO\((focus|lens|illumination|depth|faces|earlier-capture|sensors|motion|"
                    r"audio|proximity)\)|\bthe host writes it\b|\bno writer is named\b|"
                    r"\bits writer is not built yet\b|"
                    r"\bof another record's field\b")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def struct_bodies(text):
    """Maps each struct defined at file level to the declarations of its data members."""
    out = {}
    for m in re.finditer(r"^struct\s+(\w+)\s*(?::[^{]*)?\{", text, flags=re.M):
        depth, i = 1, m.end()
        start = i
        while depth and i < len(text):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        body = text[start:i - 1]
        # Drop nested bodies (member functions, nested types).
        flat, depth = [], 0
        for ch in body:
            if ch == "{":
                depth += 1
                flat.append(";")
            elif ch == "}":
                depth -= 1
            elif depth == 0:
                flat.append(ch)
        members = []
        for decl in "".join(flat).split(";"):
            decl = " ".join(decl.split())
            if not decl or "(" in decl or decl.startswith(("static", "using", "friend", "enum",
                                                            "public", "private", "template")):
                continue
            decl = re.sub(r"\s*=.*$", "", decl)
            dm = re.match(r"(?:const\s+)?([\w:]+)(?:\s*<[^>]*>)?[\s*&]+(\w+)\s*(\[.*\])?\s*$", decl)
            if dm:
                members.append((dm.group(1), dm.group(2)))
        out[m.group(1)] = members
    return out


def record_fields(root):
    """Answers [(qualified name, member, parent member or None, record type, header)]."""
    fields = []
    for header, roots in RECORDS:
        with open(os.path.join(root, header)) as f:
            structs = struct_bodies(strip_comments(f.read()))
        for name in roots or list(structs):
            for typ, member in structs[name]:
                fields.append((f"{name}.{member}", member, None, name, header))
                if roots and typ in structs:
                    for _, sub in structs[typ]:
                        fields.append((f"{name}.{member}.{sub}", sub, member, typ, header))
    return fields


def sources(root):
    for d in SCAN_DIRS:
        for dirpath, dirnames, files in os.walk(os.path.join(root, d)):
            dirnames[:] = [n for n in dirnames if n not in ("tests", "testdata")]
            for fn in files:
                if fn.endswith((".h", ".cpp")) and not fn.endswith("_test.cpp"):
                    path = os.path.join(dirpath, fn)
                    yield os.path.relpath(path, root)


AFTER_WRITE = re.compile(r"(?:\s*\[[^\]\n]*\])*(?:\s*(?:\.|->)\s*\w+(?:\s*\[[^\]\n]*\])*)*\s*"
                         r"(?:(?:[-+*/%|&^]|<<|>>)?=(?!=)|\+\+|--)")
# What stands before the member access on its line, for the writes that name it first.
BEFORE_WRITE = re.compile(r"(?:\b(?:memcpy|memset|memmove|std::fill(?:_n)?)\s*\(\s*&?|(?<![&\w)\]])&|"
                          r"\+\+|--|(?<!const )\b\w+\s*[&*]\s*\w+\s*=\s*)\s*[\w\[\]().>-]*$")
TRAILING_MEMBER = re.compile(r"\s*(?:\.|->|\[)")
# A member access after the name, past any subscripts: the write is to a member of the member.
MEMBER_OF = re.compile(r"(?:\s*\[[^\]\n]*\])*\s*(?:\.|->)")


def classify(text, member):
    """Answers the numbers of writes and reads of `member` in `text`, and of the writes those that
    write it whole rather than one of its own members."""
    writes = reads = whole = 0
    for m in re.finditer(r"(?:\.|->)\s*" + re.escape(member) + r"\b", text):
        after = text[m.end():m.end() + 200]
        line_start = text.rfind("\n", 0, m.start()) + 1
        before = text[line_start:m.start()]
        if AFTER_WRITE.match(after):
            writes += 1
            whole += not MEMBER_OF.match(after)
        elif BEFORE_WRITE.search(before) and not TRAILING_MEMBER.match(after):
            writes += 1
            whole += 1
        else:
            reads += 1
    return writes, reads, whole


def scan(root, fields, verbose=False):
    defining = {h for h, _ in RECORDS}
    texts, tables = {}, {}
    for path in sources(root):
        with open(os.path.join(root, path), errors="replace") as f:
            text = strip_comments(f.read())
        if path in defining or path.endswith("layouts.cpp"):
            tables[path] = text
            continue
        # Offset assertions name a field without reading it.
        texts[path] = re.sub(r"\b(?:ASSERT_OFFSET|offsetof)\s*\([^)]*\)", "", text)

    types = {t for _, _, _, t, _ in fields}
    table_init = {t: set() for t in types}
    for path, text in list(texts.items()) + list(tables.items()):
        for t in types:
            if re.search(r"\b" + t + r"\s+\w+\s*(?:\[[^\]]*\])*\s*=\s*\{", text):
                table_init[t].add(path)

    members = {}
    for _, member, _, _, _ in fields:
        if member not in members:
            w, r, whole = set(), set(), set()
            for path, text in texts.items():
                if member not in text:
                    continue
                nw, nr, nwhole = classify(text, member)
                if nw:
                    w.add(path)
                if nr:
                    r.add(path)
                if nwhole:
                    whole.add(path)
            members[member] = (w, r, whole)

    # A member name that other structs share is read in many places; a read counts only where the
    # file can see the record: it includes the record's header or names the record's type.
    def sees(path, typ, header):
        text = texts[path]
        root_type = qual_root(typ)
        return (f'#include "{header}"' in text or re.search(r"\b" + typ + r"\b", text)
                or re.search(r"\b" + root_type + r"\b", text))

    def qual_root(typ):
        return "sMetaData" if typ in embedded else typ

    embedded = {t for q, _, p, t, _ in fields if p}

    parents = {p for _, _, p, _, _ in fields if p}
    result = []
    for qual, member, parent, typ, header in fields:
        if not parent and qual.startswith("sMetaData.") and member in parents:
            continue  # An embedded record: its fields are listed.
        w, r, _ = members[member]
        r = {path for path in r if sees(path, typ, header)}
        w = set(w) | table_init[typ]
        if parent:
            # Writing one member of the embedded record writes none of the others.
            w |= members[parent][2]
        result.append((qual, sorted(w), sorted(r)))
    return result


def allow_list(root):
    allowed, last = {}, None
    with open(os.path.join(root, DOC)) as f:
        inside = False
        for line in f:
            if line.startswith("## "):
                inside = line.strip() == ALLOW_HEADING
                continue
            m = re.match(r"- `([\w.]+)`: (.+)", line) if inside else None
            if m:
                last = m.group(1)
                allowed[last] = m.group(2).strip()
            elif inside and line.startswith("  ") and allowed:
                allowed[last] += " " + line.strip()
    return allowed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    ap.add_argument("--verbose", action="store_true", help="list every field's writers and readers")
    args = ap.parse_args()

    fields = record_fields(args.root)
    allowed = allow_list(args.root)
    failures = []
    known = set()
    for qual, writers, readers in scan(args.root, fields):
        known.add(qual)
        if args.verbose:
            print(f"{qual}\n  written: {' '.join(writers) or '-'}\n  read:    {' '.join(readers) or '-'}")
        if qual in allowed:
            if not REASON.search(allowed[qual]):
                failures.append(f"{qual}: allow-listed without a reason")
            elif writers:
                failures.append(f"{qual}: allow-listed, but written in {', '.join(writers)}")
        elif readers and not writers:
            failures.append(f"{qual}: read in {', '.join(readers)}, written nowhere")
    for qual in sorted(set(allowed) - known):
        failures.append(f"{qual}: allow-listed, but no such field")

    for line in failures:
        print(line)
    print(f"{len(fields)} fields, {len(allowed)} allowed, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
