#!/usr/bin/env python3
"""Runs `socsim lumen --frames N --out FILE` and checks that the frames it prints, the count it
reports and the pictures in the y4m file are the same N frames, in order with none lost. With FILE
"-" no file is written and only the frames at the host are checked; a socsim that is not there
(the optimised one of another build) skips the check."""

import os
import re
import subprocess
import sys

# ctest's SKIP_RETURN_CODE for the check.
SKIPPED = 77


def y4m_frames(path):
    """The frame numbers are not in the file: answers the count of whole pictures, or None when
    the file is not a 4:2:0 stream of whole pictures."""
    with open(path, "rb") as f:
        data = f.read()
    header, sep, rest = data.partition(b"\n")
    fields = dict((w[:1], w[1:]) for w in header.split()[1:])
    if not sep or not header.startswith(b"YUV4MPEG2") or b"W" not in fields or b"H" not in fields:
        return None
    picture = len(b"FRAME\n") + int(fields[b"W"]) * int(fields[b"H"]) * 3 // 2
    if len(rest) % picture:
        return None
    for n in range(len(rest) // picture):
        if not rest[n * picture:].startswith(b"FRAME\n"):
            return None
    return len(rest) // picture


def main():
    socsim, frames, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if not os.access(socsim, os.X_OK):
        print(f"socsim_frames: {socsim} is not built", file=sys.stderr)
        return SKIPPED
    run = subprocess.run([socsim, "lumen", "--frames", str(frames)] +
                         (["--out", out] if out != "-" else []), capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        return run.returncode
    lines = [int(m.group(1)) for m in re.finditer(r"^  frame (\d+):", run.stdout, re.M)]
    reached = re.search(r"^lumen: (\d+) frames reached the host", run.stdout, re.M)
    written = re.search(r"^lumen: (\d+) frames written to", run.stdout, re.M)
    in_file = y4m_frames(out) if out != "-" else None
    faults = []
    if len(lines) != frames:
        faults.append(f"{len(lines)} frame lines printed")
    # The sensor numbers its frames: those at the host follow one another, none lost.
    for before, after in zip(lines, lines[1:]):
        if after != before + 1:
            faults.append(f"frame {after} came after frame {before}")
            break
    if not reached or int(reached.group(1)) != frames:
        faults.append("the frames that reached the host: " + (reached.group(1) if reached else "none"))
    if out != "-":
        if not written or int(written.group(1)) != frames:
            faults.append("the frames said written: " + (written.group(1) if written else "none"))
        if in_file != frames:
            faults.append(f"the file holds {in_file} pictures")
    for fault in faults:
        print(f"socsim_frames: asked for {frames}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
