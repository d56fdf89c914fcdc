#!/usr/bin/env python3
"""Turns frames of a 4:2:0 YUV4MPEG2 file (what `socsim lumen --out` writes) into a PNG.

    tools/y4m_picture.py FILE.y4m OUT.png --frame -1 [--beside 0] [--half]

`--frame` picks the frame (negative counts from the end), `--beside` puts a second frame on its
left, `--half` halves both sides. `--chart` prints the frame's mean luma and the mean Y, Cb and Cr
of the chart's six grey patches (the bottom row of its 6 x 4 patches). Only the standard library.
"""

import argparse
import struct
import sys
import zlib


def read_frames(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    fields = data[:end].split()
    if fields[0] != b"YUV4MPEG2":
        sys.exit(f"{path}: not a YUV4MPEG2 file")
    width = height = 0
    for field in fields[1:]:
        if field[:1] == b"W":
            width = int(field[1:])
        elif field[:1] == b"H":
            height = int(field[1:])
        elif field[:1] == b"C" and not field.startswith(b"C420"):
            sys.exit(f"{path}: only 4:2:0 pictures, not {field.decode()}")
    size = width * height * 3 // 2
    frames = []
    at = end + 1
    while at < len(data):
        line = data.index(b"\n", at)
        if not data[at:line].startswith(b"FRAME"):
            sys.exit(f"{path}: a frame header expected at byte {at}")
        at = line + 1
        if at + size > len(data):
            break
        frames.append(data[at : at + size])
        at += size
    return width, height, frames


def sample(frame, width, height, x, y):
    """Y, Cb and Cr at a pixel: the chroma of the 2 x 2 block it lies in."""
    chroma = width * height
    quarter = (width // 2) * (height // 2)
    c = (y // 2) * (width // 2) + x // 2
    return frame[y * width + x], frame[chroma + c], frame[chroma + quarter + c]


def rgb(y, cb, cr):
    """Full-range conversion, as the file's chroma siting says."""
    r = y + 1.402 * (cr - 128)
    g = y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)
    b = y + 1.772 * (cb - 128)
    return bytes(max(0, min(255, int(round(v)))) for v in (r, g, b))


def rows_of(frame, width, height, step):
    for y in range(0, height, step):
        yield b"".join(rgb(*sample(frame, width, height, x, y)) for x in range(0, width, step))


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def chart_figures(frame, width, height):
    """The mean luma, and each grey patch's mean Y, Cb, Cr over the middle half of the patch."""
    luma = sum(frame[: width * height]) / (width * height)
    greys = []
    for i in range(6):
        # The chart's patches span u 0.15-0.85 and v 0.08-0.72 in six columns and four rows.
        u0, u1 = 0.15 + (i + 0.25) / 6 * 0.7, 0.15 + (i + 0.75) / 6 * 0.7
        v0, v1 = 0.08 + 3.25 / 4 * 0.64, 0.08 + 3.75 / 4 * 0.64
        sums = [0, 0, 0]
        n = 0
        for y in range(int(v0 * height), int(v1 * height), 2):
            for x in range(int(u0 * width), int(u1 * width), 2):
                for k, v in enumerate(sample(frame, width, height, x, y)):
                    sums[k] += v
                n += 1
        greys.append(tuple(s / n for s in sums))
    return luma, greys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("y4m")
    parser.add_argument("png", nargs="?")
    parser.add_argument("--frame", type=int, default=-1)
    parser.add_argument("--beside", type=int)
    parser.add_argument("--half", action="store_true")
    parser.add_argument("--chart", action="store_true")
    args = parser.parse_args()
    width, height, frames = read_frames(args.y4m)
    if not frames:
        sys.exit(f"{args.y4m}: no whole frame")
    picked = [frames[args.frame]]
    if args.beside is not None:
        picked.insert(0, frames[args.beside])
    if args.chart:
        luma, greys = chart_figures(frames[args.frame], width, height)
        print(f"frame {args.frame} of {len(frames)}: mean luma {luma:.1f}")
        for i, (y, cb, cr) in enumerate(greys):
            print(f"  grey {i + 1}: Y {y:.1f} Cb {cb:.1f} Cr {cr:.1f}")
    if args.png:
        step = 2 if args.half else 1
        sides = [list(rows_of(f, width, height, step)) for f in picked]
        rows = [b"".join(side[r] for side in sides) for r in range(len(sides[0]))]
        write_png(args.png, len(rows[0]) // 3, len(rows), rows)


if __name__ == "__main__":
    main()
