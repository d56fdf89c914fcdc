#!/usr/bin/env python3
"""Writes camera/abi/data/isp_register_map.inc, the ISP register map that the firmware's register
store, its logical DMAs and the ISP model share.

The map is ours. It keeps every offset that the drivers and the engine state, and fills the rest
with blocks of the right shape. Run it again after changing a row here; the header it writes is
checked in, so the build needs no Python.

    tools/isp_register_map.py > camera/abi/data/isp_register_map.inc
"""

import sys

SECTIONS = 58
SEGMENTS = 540
FIRST_DMA_SEGMENT = 219
PARTS = 59
TABLES = 144
EXCLUSIONS = 84
RESULT_GROUPS = 64
DMA_IDS = 309
TUNABLES = 313

# ---------------------------------------------------------------------------------------------
# Register windows of each section outside the DMA area: (start, end exclusive, segments).
# The real-time front end (the configuration block at 0x0000, the sensor interfaces at 0xC000,
# the front-end pipes and side band at 0x10000-0x1FFFF and the AFE units at 0x28000 and 0x38000)
# is driven live and belongs to no section.
WINDOWS = {
    0: (0x1000, 0x1D00, 13),
    **{s: (0x2000 + 0x100 * (s - 1), 0x2100 + 0x100 * (s - 1), 1) for s in range(1, 18)},
    18: (0x20000, 0x24000, 18),
    19: (0x30000, 0x34000, 18),
    20: (0x24000, 0x28000, 14),
    21: (0x34000, 0x38000, 14),
    22: (0x2A000, 0x2B000, 4),
    23: (0x3A000, 0x3B000, 4),
    24: (0x3C000, 0x3D000, 8),
    25: (0x40000, 0x41000, 8),
    26: (0x4000, 0x4100, 1),
    27: (0x44000, 0x45000, 8),
    28: (0x48000, 0x48200, 1),
    29: (0x4A000, 0x4A400, 2),
    30: (0x4C000, 0x4D000, 8),
    31: (0x54000, 0x54800, 8),
    32: (0x58000, 0x58100, 2),
    33: (0x50000, 0x51000, 8),
    34: None,  # below
    35: (0x6C000, 0x6C800, 2),
    36: (0x64000, 0x64800, 8),
    37: (0x70000, 0x70500, 1),
    38: (0x74000, 0x74200, 1),
    39: (0x5A000, 0x5A400, 1),
    40: (0x5B000, 0x5B100, 1),
    41: (0x5B100, 0x5B200, 1),
    42: (0x5B200, 0x5B300, 1),
    43: (0x84000, 0x84100, 1),
    44: (0x78000, 0x79000, 5),
    45: (0x7C000, 0x7D000, 4),
    46: (0x80000, 0x81000, 4),
    47: (0x81000, 0x81100, 1),
    48: (0x82000, 0x82100, 1),
    49: (0x88000, 0x88200, 1),
    50: (0x2C000, 0x2C200, 1),
    51: (0x38490, 0x38690, 1),
    52: (0x8000, 0x8100, 1),
    53: (0x5C000, 0x5C100, 1),
    54: (0x60000, 0x60400, 1),
    55: (0x61000, 0x61100, 1),
    56: (0x62000, 0x62100, 1),
    57: None,
}

SECTION_NAMES = {
    0: "engine status", **{s: "front-end DMA %d" % s for s in range(1, 18)},
    1: "sensor interface 0 input", 2: "front-end pipe 0 output", 3: "sensor interface 1 input",
    4: "front-end pipe 1 output", 5: "sensor interface 2 input", 6: "front-end pipe 2 output",
    7: "sensor interface 3 input", 8: "front-end pipe 3 output", 9: "sensor interface 4 input",
    10: "front-end pipe 4 output", 11: "side-band input 0", 12: "side-band input 1",
    13: "side-band input 2", 14: "side-band input 3", 15: "side-band input 4",
    16: "raw input 0", 17: "raw input 1",
    18: "statistics pipe 0", 19: "statistics pipe 1", 20: "statistics pipe 0 focus",
    21: "statistics pipe 1 focus", 22: "raw output 0", 23: "raw output 1", 24: "raw scaler 0",
    25: "raw scaler 1", 26: "raw-stage merge", 27: "raw pre-processing", 28: "demosaic",
    29: "Bayer statistics", 30: "resampler", 31: "multi-scale processing",
    32: "multi-scale output", 33: "noise processing", 34: "colour processing",
    35: "colour processing output", 36: "back-end scaler", 37: "back-end scaler 1",
    38: "back-end warp", 39: "auxiliary pyramid", 40: "auxiliary pyramid input",
    41: "auxiliary pyramid levels 0-4", 42: "auxiliary pyramid levels 5-10", 43: "face detection",
    44: "vision pipe 0", 45: "vision pipe 1", 46: "vision key points", 47: "vision resize",
    48: "vision descriptors", 49: "NCC", 50: "computer-vision pipe 0",
    51: "computer-vision pipe 1", 52: "hue map", 53: "fusion", 54: "multi-scale fusion",
    55: "fusion levels 0-3", 56: "fusion levels 4-7", 57: "unused",
}

# Section 34 takes 0x80-byte segments at first, so that table 114's ports fall in segment 162.
SECTION34 = [(0x68000 + 0x80 * i, 0x68080 + 0x80 * i) for i in range(8)] + \
            [(0x68400 + 0x400 * i, 0x68800 + 0x400 * i) for i in range(15)]

# ---------------------------------------------------------------------------------------------
# DMA ids of each section (the logical-DMA manager's section table).
def ids(text):
    out = []
    for r in text.split(","):
        r = r.strip()
        if not r:
            continue
        if "-" in r:
            a, b = map(int, r.split("-"))
            out += range(a, b + 1)
        else:
            out.append(int(r))
    return out

SECTION_DMAS = {
    0: [], 1: [1], 2: [0, 3], 3: [6], 4: [5, 8], 5: [11], 6: [10, 13], 7: [16], 8: [15, 18],
    9: [20], 10: [], 11: [23], 12: [25], 13: [27], 14: [29], 15: [31], 16: [33], 17: [34],
    18: ids("35-42"), 19: ids("43-50"), 20: ids("51-57"), 21: ids("58-64"), 22: [65], 23: [66],
    24: ids("67-71"), 25: ids("72-76"), 26: [], 27: ids("77-81"), 28: [82], 29: ids("83-85"),
    30: ids("86-91, 93-94, 96-98"), 31: ids("99-103, 105-115"), 32: ids("116-119, 121-132"),
    33: ids("133-134, 136, 138, 140, 142-143"), 34: ids("144-147"),
    35: ids("148-149, 151-154, 156-159, 161-165"),
    36: ids("166, 168-171, 173-179, 181, 183-184"), 37: ids("185, 187, 189-190"),
    38: ids("191-192"), 39: [], 40: ids("193-195, 197-198"), 41: ids("199-213"),
    42: ids("214-231"), 43: [], 44: ids("232-234"), 45: ids("235-237"), 46: ids("238-243"),
    47: ids("244-246"), 48: ids("247-249"), 49: ids("250-253"), 50: ids("254-256"),
    51: ids("257-259"), 52: ids("260-264"), 53: [], 54: ids("265-276"), 55: ids("277-292"),
    56: ids("293-308"), 57: [],
}

# Ids that the section table leaves out are companions of their neighbour; they live in the
# section of the DMA before them.
LISTED = {i for l in SECTION_DMAS.values() for i in l}
SECTION_OF_ID = {}
for s, l in SECTION_DMAS.items():
    for i in l:
        SECTION_OF_ID[i] = s
for i in range(DMA_IDS):
    if i not in SECTION_OF_ID:
        SECTION_OF_ID[i] = SECTION_OF_ID[i - 1]

COMPRESSION = [1, 6, 11, 16, 20, 23, 25, 27, 29, 31, 134, 136, 138, 140, 154, 159, 166, 171,
               179, 181, 185, 187]
LINEAR = [91, 94, 100, 103, 107, 110, 113, 116, 119, 123, 126, 129, 149, 195]
CAPABILITY = {}
for i in (91, 94, 103): CAPABILITY[i] = 0x05
for i in (100, 107, 110, 113, 116, 123, 126, 129): CAPABILITY[i] = 0x01
for i in (119, 149, 195): CAPABILITY[i] = 0x03
for i in (154, 159): CAPABILITY[i] = 0x1D
for i in (166, 171): CAPABILITY[i] = 0x1B
for i in list(range(199, 230, 3)) + list(range(265, 306, 4)): CAPABILITY[i] = 0x11
CMPN_ORDER = [91, 94, 100, 103, 107, 110, 113, 116, 119, 123, 126, 129, 149, 154, 159, 166, 171,
              195] + list(range(199, 230, 3)) + list(range(265, 306, 4))
# Component DMAs 0 to 6 share their contexts with a partner; the others have none.
CMPN_PARTNER = {0: 12, 1: 17, 2: 7, 3: 8, 4: 9, 5: 10, 6: 11}


# The component DMA whose context toggle a group of them follows.
def cmpn_leader(idx):
    if idx == 1:
        return 1
    if idx <= 6:
        return 0
    for first, last, leader in ((7, 12, 12), (13, 14, 13), (15, 16, 15), (17, 17, 17),
                                (18, 28, 18), (29, 39, 29)):
        if first <= idx <= last:
            return leader
    raise ValueError(idx)


# The context-select register of each component DMA, as the engine server's pair table has it.
CMPN_CONTROL = [0x94B50, 0x94B80, 0x94CD8, 0x94D1C, 0x94D58, 0x94D94, 0x94DD0, 0x94204, 0x94244,
                0x94280, 0x942BC, 0x942F8, 0x948F8, 0x94FF8, 0x95074, 0x94780, 0x947E8,
                0x949EC] + [0x95250 + 0x4C * i for i in range(11)] + \
               [0x9433C, 0x9439C, 0x943FC] + [0x9445C + 0x60 * i for i in range(8)]
# The unit of each linear DMA's length register (1 << shift bytes), read alike by the conversion,
# the engine's DMA check and the ISP model; every linear DMA left out counts bytes.
LENGTH_SHIFT = {**{i: 2 for i in (52, 53, 59, 60, 107, 110, 113, 123, 126, 129)},
                **{i: 1 for i in (55, 62, 91, 94, 149, 195)},
                **{i: 3 for i in (100, 103, 116, 119)}}
# The statistics regions 3 and 4 count their lengths as their buffer's other regions do: region 3
# (56, 63) in 2-byte units as region 2, region 4 (38, 46) in 4-byte units as regions 0 and 1. They
# became linear after the kinds were dealt out, so they stay out of the table above, which the
# allocation reads.
REGION_SHIFT = {38: 2, 46: 2, 56: 1, 63: 1}

KIND_SIZE = {0: 36, 1: 28, 2: 44, 4: 52, 5: 28, 6: 68}
KIND_READS = {0: 1, 1: 1, 2: 1, 4: 0, 5: 0, 6: 0}
KIND_COUNT = {0: 76, 1: 17, 2: 7, 4: 68, 5: 34, 6: 4}

# Placed blocks: id -> (offset, kind) for DMAs, id -> (offset, size, reads) for companions.
DMA = {}
COMP = {}
EXTRA = []  # register runs of the DMA area that have no id: (offset, size, section)


def dma(i, offset, kind):
    DMA[i] = (offset, kind)


def comp(i, offset, size, reads=1):
    # A companion's direction flag means nothing; it is chosen so that the block's size and
    # direction never read as a DMA kind.
    if reads and size in (36, 28, 44):
        reads = 0
    elif not reads and size in (52, 28, 68):
        reads = 1
    COMP[i] = (offset, size, reads)


# Raw inputs and the first statistics DMAs.
dma(33, 0x90000, 0); dma(34, 0x90024, 0); dma(260, 0x90048, 2)
# Sensor-interface input DMAs, each with its compression block.
for n, i in enumerate((1, 6, 11, 16, 20)):
    dma(i, 0x900E8 + 0x48 * n, 0)
    comp(i + 1, 0x900E8 + 0x48 * n + 36, 36)
# Statistics pipes: first DMA block and lens-shading table DMA.
dma(35, 0x90250, 1); dma(40, 0x9026C, 0)
dma(43, 0x90320, 1); dma(48, 0x9033C, 0)
# Raw scaler 0 (0x903F0-0x9046F): the static defect list it reads (linear), the dynamic defect
# list it writes (linear) and its output stream (a windowed frame writer), then a run of the
# section without an id; its frame reader 67 lies with the section's other blocks further up.
# Raw pre-processing follows: the Bayer block's pixel output (a linear writer) and a run of its
# section, the block's DMA registers 0x90470-0x90493 as its default list covers them.
dma(68, 0x903F0, 1); dma(69, 0x9040C, 5); dma(70, 0x90428, 4)
EXTRA.append((0x9045C, 20, 24))
dma(77, 0x90470, 5)
EXTRA.append((0x9048C, 8, 27))
# The patch DMA, the key-point writer (linear) and the patch registers 0x90564 and 0x90568.
dma(238, 0x90514, 0); dma(239, 0x90538, 5)
EXTRA.append((0x90554, 24, 46))
# Front-end pipe outputs: thumbnail, sensor-interface output, and a companion that holds the
# compression and side-band output registers.
for k, (t, o, c) in enumerate(((0, 3, 4), (5, 8, 9), (10, 13, 14), (15, 18, 19))):
    dma(t, 0x90680 + 0xE0 * k, 4)
    dma(o, 0x906B4 + 0xE0 * k, 4)
    comp(c, 0x906E8 + 0xE0 * k, 120)
dma(22, 0x90A00, 4)
EXTRA.append((0x90A34, 0x44, 10))
# Statistics pipes: second DMA block, output DMA (the pipe's pixel output) and AFE DMA.
dma(37, 0x90A78, 4); dma(36, 0x90BF0, 4); dma(39, 0x90CA4, 4)
dma(45, 0x90CF4, 4); dma(44, 0x90E6C, 4); dma(47, 0x90F20, 4)
# Raw scaler 1 (0x90F70-0x91077): its frame reader, the static defect list it reads and the
# dynamic defect list it writes (both linear), its output stream (wide) and a frame writer, then a
# run of the section without an id.
dma(72, 0x90F70, 0); dma(73, 0x90F94, 1); dma(74, 0x90FB0, 5); dma(75, 0x90FCC, 6)
dma(76, 0x91010, 4)
EXTRA.append((0x91044, 0x34, 25))
# Raw pre-processing and resampler DMAs in the second DMA bank: the Bayer block's second pixel
# output (a linear writer), a run of its section and its frame reader 79 fill 0x94000-0x94047.
dma(78, 0x94000, 5); EXTRA.append((0x9401C, 8, 27)); dma(79, 0x94024, 0)
dma(86, 0x94090, 0); dma(87, 0x940B4, 0); dma(88, 0x940D8, 0)
dma(80, 0x94A0C, 4); dma(81, 0x94A40, 4)
EXTRA.append((0x94A74, 28, 27))
dma(89, 0x94AC4, 4); dma(90, 0x94AF8, 4)

WORDS_COMPANION = {103: 104, 107: 108, 113: 114, 119: 120, 129: 131, 149: 150, 195: 196}
# Component DMAs: the linear form puts its words from block + 28 (word A, then word B, then the
# three control words), the frame form after the block and its compression block.
for idx, i in enumerate(CMPN_ORDER):
    p = CMPN_CONTROL[idx]
    cap = CAPABILITY[i]
    if cap & 0x10:
        continue
    before = 28 + (4 if cap & 2 else 0) + (8 if cap & 4 else 0)
    kind = 1 if i in (91, 94, 100, 103, 149, 195) else 5
    dma(i, p - before, kind)
    if i not in (91, 94):
        # Words from block + 28 to the last context word: a companion id where the section table
        # leaves one after the DMA, else a run of the DMA's section without an id.
        start, size = p - before + 28, before - 28 + 12 + 20
        if i in WORDS_COMPANION:
            comp(WORDS_COMPANION[i], start, size, 0 if size == 36 else 1)
        else:
            EXTRA.append((start, size, SECTION_OF_ID[i]))
# The linear-form words of 91 and 94 interleave: 91's context words follow 94's control words.
comp(92, 0x94B48, 20)          # 91: word B, control words
comp(95, 0x94B78, 60)          # 94: word B, control words; the context words of 91 and 94
# Frame-form component DMAs of the colour and back-end blocks.
# 155 runs on to 159's block: 154's compression block, frame-form words and two more words.
dma(154, 0x94F9C, 4); comp(155, 0x94FD0, 72, 0)
dma(159, 0x95018, 4); comp(160, 0x9504C, 64, 0)
# 166's compression block and frame-form words, and the two words after them up to 171.
dma(166, 0x94738, 0); comp(167, 0x9475C, 68)
dma(171, 0x947A0, 0); comp(172, 0x947C4, 60)
# 168 holds the compressed and header lengths of 166's frame.
comp(168, 0x94800, 16); dma(169, 0x94810, 5); comp(170, 0x9482C, 36)
dma(178, 0x94850, 1)
dma(179, 0x94E24, 4); comp(180, 0x94E58, 40, 0)
dma(181, 0x94E80, 4); comp(182, 0x94EB4, 40, 0)
dma(183, 0x94EDC, 4); dma(184, 0x94F10, 4)
dma(151, 0x94F44, 4); dma(152, 0x94F78, 0)
comp(161, 0x9508C, 16); dma(162, 0x950A8, 5); dma(163, 0x950C4, 5)
dma(185, 0x950FC, 4); comp(186, 0x95130, 40, 0)
dma(187, 0x95158, 4); comp(188, 0x9518C, 40, 0)
dma(189, 0x951B4, 4); dma(190, 0x951E8, 4)
# Auxiliary pyramid: a write block, its frame-form words and an 8-byte companion, 0x4C apart.
for n, i in enumerate(range(199, 230, 3)):
    r = 0x95250 + 0x4C * n - 52
    dma(i, r, 4)
    comp(i + 1, r + 52, 16)
    comp(i + 2, r + 68, 8)
# Fusion: a read block, its frame-form words and two companions, 0x60 apart; the last group ends
# where the back-end scaler's DMAs begin.
for n, i in enumerate(range(265, 306, 4)):
    r = CMPN_CONTROL[29 + n] - 36
    dma(i, r, 0)
    comp(i + 1, r + 36, 16)
    if i != 305:
        comp(i + 2, r + 52, 20)
        comp(i + 3, r + 72, 24)
    else:
        comp(i + 2, r + 52, 12)

# The ids that remain companions, beyond those placed above.
MORE_COMPANIONS = {24, 26, 28, 30, 32, 104, 120, 135, 137, 139, 141, 150, 196, 308, 156,
                   42, 50, 54, 57, 61, 64, 97, 98, 114, 115, 131, 132, 21, 2, 7, 12, 17}

# Unplaced DMAs whose kind is fixed, whatever the allocation below would give them: raw scaler 0's
# frame reader, which keeps out of the alternation; the raw scaler's input from data source 28 (a
# frame reader) and the vision pipe's picture output (a frame writer), which take their turn in it.
UNPLACED_KINDS = {67: 0}
TURN_KINDS = {133: 0, 234: 4}

# DMAs whose use fixes a kind other than the one their turn gives them (None: a companion). They
# take their turn all the same, and the alternation fills the shares it would fill without them,
# so that no other DMA changes kind; the changes balance each other.
# - 146, the colour block's first statistics run, is a linear writer as its second run 147 is.
# - 164 and 165, the colour block's uncompressed luma and chroma outputs, are windowed frame
#   writers as their compressed forms 154 and 159 are; 164 moves from its former place between
#   163 and 185, which has no room for a frame writer's block.
# - 173 holds the compressed and header lengths of 171's frame, as 156, 161 and 168 do for 154,
#   159 and 166: a companion.
# - 193 and 194, the pyramid replay's two input planes, are frame readers.
# - 237, the vision pipe 1 operation's output, and 240, the vision auxiliary output, are frame
#   writers.
# - 252, the cross-correlation's result, is its one linear DMA, and it writes.
# - 233, vision pipe 0's middle DMA, whose kind no use fixes, turns from a frame writer into a
#   linear writer, so that the kind counts hold.
# - 36 and 44, the statistics pipes' pixel outputs, are the pipes' output DMAs (frame writers);
#   the lens-shading table readers in front of them take 40 and 48, which no use claims.
# - The statistics regions are written as runs (address and length, stride 0): 52 to 56 and 38
#   for statistics buffer 0, 59 to 63 and 46 for buffer 1 are linear writers.
# - 138 and 140, the temporal filter's outputs, are frame writers.
# - 161 and 168 hold the compressed and header lengths of 159's and 166's frames: companions.
# - 236, vision pipe 1's second slot, takes the operation's output as a run: a linear writer.
# - 261, the hue map's read of the hue source's first plane, is a frame reader as 260 is.
# - So that the kind counts hold, DMAs whose kind no use fixes turn: the linear writers 82, 109,
#   111, 122, 124 and 174 into linear readers, 96, 99 and 142 into frame readers and 148 into a
#   wide reader; the frame writer 130 into a wide writer.
# - 77 and 78, the Bayer block's two pixel outputs, write a run (address and length) and are
#   linear writers: the block's DMA registers hold a reader-sized block at each place, and a
#   linear writer is the only writer that fits there. The linear writers 51 and 175, whose kind no
#   use fixes, turn into frame readers, so that the kind counts hold.
USE_KINDS = {77: 5, 78: 5, 51: 0, 175: 0, 146: 5, 164: 4, 165: 4, 173: None, 193: 0, 194: 0, 233: 5, 237: 4, 240: 4, 252: 5,
             40: 0, 48: 0, 38: 5, 46: 5, 52: 5, 53: 5, 54: 5, 55: 5, 59: 5, 60: 5, 61: 5,
             62: 5, 63: 5, 138: 4, 140: 4, 161: None, 168: None, 236: 5, 261: 0,
             82: 1, 109: 1, 111: 1, 122: 1, 124: 1, 174: 1, 96: 0, 99: 0, 142: 0, 148: 2, 130: 6}
# The kinds that those of them outside the alternation had before, which the alternation's shares
# leave room for: 164 was placed as a linear writer, 165 was a companion; 36 and 44 were placed
# as frame readers and 38 and 46 as frame writers; 161 and 168 were placed as linear writers; 77
# and 78 were placed as frame readers.
FORMER_KINDS = {77: 0, 78: 0, 164: 5, 165: None, 36: 0, 44: 0, 38: 4, 46: 4, 161: 5, 168: 5}
# Ids that are placed now but took their turn in the alternation before, as they still do.
PLACED_AFTER_TURN = {40, 48}


# ---------------------------------------------------------------------------------------------
def alternate(rest, kinds, used):
    order = [2, 6, 0, 4, 1, 5]
    for i in rest:
        if i in kinds:
            continue
        for k in order:
            if used[k] < KIND_COUNT[k]:
                break
        k = TURN_KINDS.get(i, k)
        kinds[i] = k
        used[k] += 1
        order = order[1:] + order[:1]


def allocate_kinds():
    used = {k: 0 for k in KIND_COUNT}
    for i, (_, k) in DMA.items():
        if i not in FORMER_KINDS and i not in PLACED_AFTER_TURN:
            used[k] += 1
    todo = [i for i in range(DMA_IDS)
            if (i not in DMA and i not in COMP) or i in PLACED_AFTER_TURN]
    kinds = dict(UNPLACED_KINDS)
    for k in UNPLACED_KINDS.values():
        used[k] += 1
    for k in FORMER_KINDS.values():
        if k is not None:
            used[k] += 1
    companions = [i for i in todo if i in MORE_COMPANIONS]
    rest = [i for i in todo
            if i not in MORE_COMPANIONS and i not in UNPLACED_KINDS and i not in FORMER_KINDS]
    # Linear DMAs first: the length-shift ids.
    for i in rest:
        if i in LENGTH_SHIFT:
            k = 1 if used[1] < KIND_COUNT[1] else 5
            kinds[i] = k
            used[k] += 1
    # Compression-capable ids take frame kinds.
    for i in rest:
        if i in kinds:
            continue
        if i in COMPRESSION:
            k = 0 if used[0] < KIND_COUNT[0] else 4
            kinds[i] = k
            used[k] += 1
    # The others alternate between reading and writing within their section.
    alternate(rest, kinds, used)
    assert used == KIND_COUNT, (used, KIND_COUNT)
    for i, k in USE_KINDS.items():
        assert i in kinds or i in FORMER_KINDS or i in companions, i
        kinds.pop(i, None)
        if i in companions:
            companions.remove(i)
        if i in DMA:
            assert DMA[i][1] == k, i
        elif k is None:
            if i not in COMP:
                companions.append(i)
        else:
            kinds[i] = k
    final = {k: sum(1 for v in list(kinds.values()) + [d[1] for d in DMA.values()] if v == k)
             for k in KIND_COUNT}
    assert final == KIND_COUNT, (final, KIND_COUNT)
    return kinds, companions


# The companions of the compressed frame DMAs 154, 159, 166 and 171 that are placed below.
FRAME_LENGTH_COMPANIONS = {156, 173}


# Blocks placed at a stated offset, with the kind that their turn gives them: the noise block's
# DMA registers follow the resampler's, at 0x940FC, where its driver looks up its section.
PINNED = {133: 0x940FC}


def place_rest(kinds, companions):
    # Everything unplaced goes into the free part of the DMA area, section by section, so that a
    # section's blocks stay together.
    cursor = [0x91080]
    def put(size):
        o = cursor[0]
        cursor[0] += size
        assert cursor[0] <= 0x94000, hex(cursor[0])
        return o
    for s in range(SECTIONS):
        for i in range(DMA_IDS):
            if SECTION_OF_ID[i] != s or i in DMA or i in COMP:
                continue
            if i in PINNED:
                dma(i, PINNED[i], kinds[i])
            elif i in kinds:
                dma(i, put(KIND_SIZE[kinds[i]]), kinds[i])
                if i in COMPRESSION:
                    comp(i + 1, put(36 if KIND_READS[kinds[i]] else 40), 36)
            else:
                # The companions that hold a compressed frame's lengths keep them in their words 2
                # and 3.
                size = 16 if i in FRAME_LENGTH_COMPANIONS else 12
                comp(i, put(size), size)


def segments():
    rows = []  # (section, start, length, skip, reads, id or -1)
    for s in range(SECTIONS):
        spans = SECTION34 if s == 34 else []
        w = WINDOWS.get(s)
        if w:
            a, b, n = w
            size = ((b - a) // n) & ~3
            spans = [(a + size * k, a + size * (k + 1) if k < n - 1 else b) for k in range(n)]
        for a, b in spans:
            rows.append((s, a, b - a, 0, 0, -1))
    assert len(rows) == FIRST_DMA_SEGMENT, len(rows)
    dmarows = []
    for i, (o, size, reads) in COMP.items():
        sizes = (36, 28, 44) if reads else (52, 28, 68)
        assert size not in sizes, ("companion %d would read as a DMA" % i, size, reads)
    for i, (o, k) in DMA.items():
        dmarows.append((SECTION_OF_ID[i], o, KIND_SIZE[k], 0, KIND_READS[k], i))
    for i, (o, size, reads) in COMP.items():
        dmarows.append((SECTION_OF_ID[i], o, size, 0, reads, i))
    for o, size, s in EXTRA:
        dmarows.append((s, o, size, 0, 1, -1))
    dmarows.sort(key=lambda r: r[1])
    rows += dmarows
    assert len(rows) == SEGMENTS, len(rows)
    # No two segments overlap.
    spans = sorted((r[1], r[1] + r[2]) for r in rows)
    for (a0, b0), (a1, b1) in zip(spans, spans[1:]):
        assert b0 <= a1, (hex(a0), hex(b0), hex(a1))
    return rows


def raw_ranges(rows, segment_list):
    ranges = []
    prev = None
    for n in segment_list:
        a, l = rows[n][1], rows[n][2]
        if prev is not None and n == prev + 1:
            ranges[-1][1] = a + l
        else:
            ranges.append([a, a + l])
        prev = n
    return ranges


def main():
    kinds, companions = allocate_kinds()
    place_rest(kinds, companions)
    rows = segments()
    id_segment = {r[5]: n for n, r in enumerate(rows) if r[5] >= 0}
    assert sorted(id_segment) == list(range(DMA_IDS))
    section_segments = {s: [n for n, r in enumerate(rows) if r[0] == s] for s in range(SECTIONS)}
    for s, l in section_segments.items():
        assert len(l) <= 31, (s, len(l))
        ranges = raw_ranges(rows, l)
        assert len(ranges) <= 8, (s, [(hex(a), hex(b)) for a, b in ranges])
        for a, b in ranges:
            for n, r in enumerate(rows):
                if r[0] != s and r[1] < b and r[1] + r[2] > a:
                    raise AssertionError("section %d range %x-%x holds segment %d" % (s, a, b, n))
    print_tables(rows, id_segment, section_segments)
    t = tables(rows)
    print_rest(rows, section_segments, t)


# ---------------------------------------------------------------------------------------------
# Tables: which section owns which, and the rows that the engine states.
TABLE_SECTIONS = [
    (18, range(0, 16)), (20, [16]), (19, range(17, 33)), (21, [33]), (22, [35]),
    (23, [36, 37]),
    # Raw scalers: SLIN 34 / 49, phase pixels 38 / 53, DPC 39-45 / 54-60, phase-pixel correction
    # 46 / 61 and its curve 47 / 62.
    (24, [34] + list(range(38, 49))), (25, [49] + list(range(53, 64))),
    # Raw pre-processing: RNF 64, 65, HRD 66, HR 67-73, and the demosaic's radial gains 74 (the
    # demosaic section owns no table).
    (27, range(64, 75)),
    (29, range(50, 53)),
    # Resampler: gamma 75, FSCL 76-79, MBNR 80, 81, SBS 82.
    # Noise processing: gammas 83 and 98, the temporal filter's motion 85, noise 86,
    # difference 87, third 88 and statistics 90 tables, the spatial filter's luma 92, Cb 94,
    # Cr 95 and vertical-filter 97 tables. Multi-scale fusion: inverse noise 103 and 105, radial
    # gains 104 and 106, normalisation 107.
    (30, range(75, 83)), (31, [91, 99, 100]), (32, [84, 89, 93, 96, 101, 102]),
    (33, [83, 85, 86, 87, 88, 90, 92, 94, 95, 97, 98]), (53, [109]), (54, range(103, 108)),
    (34, [108, 110] + list(range(112, 126))), (35, [111] + list(range(126, 131))),
    (39, [131]), (44, range(132, 135)), (45, range(135, 138)), (46, range(138, 141)),
    (47, [141]), (48, [142]), (49, [143]),
]
RESULT_TABLES = {2, 6, 9, 10, 16, 19, 23, 26, 27, 33, 90, 91, 113, 117, 118, 130}
# A phase-pixel unit's table port is its index and data registers at base + 0x14 and 0x18, between
# its settings P4 (0x10) and Q1 (0x1C), as the front end's phase-pixel block of the same layout has
# it; its settings T1-T3 take 0xE4-0xEC.
PDP_TABLES = {1: 0x20090, 18: 0x30090, 38: 0x3C108, 53: 0x40108, 133: 0x78034, 136: 0x7C034}
TABLE_SHAPE = {0: (257, 1), 12: (1156, 1), 72: (1089, 1), 114: (4913, 3),
               **{t: (1156, 1) for t in PDP_TABLES}, **{t: (2048, 1) for t in range(140, 144)},
               # Raw scalers.
               # DPC tables hold one row of 33 per Bayer channel.
               34: (257, 1), 49: (257, 1), **{t: (33, 4) for t in [*range(39, 46), *range(54, 61)]},
               47: (33, 1), 62: (33, 1),
               46: (1296, 1), 61: (1296, 1),
               # Raw pre-processing and demosaic.
               64: (257, 1), 65: (33, 4), 66: (33, 1), 67: (65, 1), 68: (129, 1), 69: (129, 1),
               70: (17, 1), 71: (325, 1), 74: (257, 1),
               # Resampler: gamma, FSCL, MBNR and SBS.
               75: (257, 1), 76: (129, 1), 77: (129, 1), 78: (129, 1), 79: (32, 1), 80: (33, 1),
               81: (257, 1), 82: (35, 1),
               # Multi-scale processing: inverse noise and radial gains; the radial gains of the
               # fusion block further down, which the raw noise filter writes too.
               99: (33, 1), 100: (257, 1), 104: (257, 1), 106: (257, 1),
               # Noise processing.
               86: (33, 3), 87: (81, 2), 88: (33, 3), 90: (64, 1), 92: (33, 1), 94: (289, 1),
               95: (289, 1), 97: (65, 1),
               # Multi-scale fusion.
               103: (33, 1), 105: (33, 1), 107: (35, 1),
               # Colour processing.
               108: (129, 1), 112: (129, 1), 115: (129, 3), 116: (257, 1), 117: (1024, 1),
               119: (65, 1), 121: (35, 1), 122: (129, 1), 124: (129, 1), 125: (65, 1),
               126: (65, 1), 130: (256, 1),
               # The colour block's global histograms: red, green, blue and luma, 256 bins each.
               113: (256, 4)}
TABLE_BYTES = {12: 0x11E8, 72: 0xFC4}
TABLE_PORT = {0: 0x20084, 114: 0x6833C, **{t: b + 0x14 for t, b in PDP_TABLES.items()},
              80: 0x4CBEC, 81: 0x4CC18, 82: 0x4CC84, 100: 0x54464}


def window_end(s):
    return SECTION34[-1][1] if s == 34 else WINDOWS[s][1]


def tables(rows):
    out = {}
    for s, ts in TABLE_SECTIONS:
        for k, t in enumerate(ts):
            entries, comps = TABLE_SHAPE.get(t, (65 if s in (34, 35) else 256, 3 if s == 34 else 1))
            port = TABLE_PORT.get(t, window_end(s) - 0x60 - 8 * (k + 1))
            seg = [n for n, r in enumerate(rows) if r[0] == s and r[1] <= port < r[1] + r[2]]
            assert len(seg) == 1, (t, hex(port))
            nbytes = TABLE_BYTES.get(t, entries * comps * 4)
            out[t] = (s, seg[0], port, entries, comps, entries * comps, nbytes,
                      1 if t in RESULT_TABLES else 0)
    assert sorted(out) == list(range(TABLES))
    assert out[0] == (18, 30, 0x20084, 257, 1, 257, 0x404, 0)
    assert out[114] == (34, 162, 0x6833C, 4913, 3, 14739, 0xE64C, 0)
    return out


# Result groups: 0 to 50 go one to a section in section order, the rest to the sections that
# need more. Each is a run of status words near the end of the section's window.
GROUP_SECTIONS = [s for s in range(SECTIONS) if s in range(0, 16) or s in range(18, 26) or
                  s in (27,) or s in range(29, 38) or s in (39,) or s in range(41, 57)]
EXTRA_GROUPS = {51: (0, 0x100), 52: (18, 0x200), 53: (19, 0x200),
                54: (20, 0x100), 55: (20, 0x110), 56: (20, 0x120), 57: (20, 0x130),
                58: (21, 0x100), 59: (21, 0x110), 60: (21, 0x120), 61: (21, 0x130),
                62: (35, 0x100), 63: (36, 0x100)}


def result_groups():
    assert len(GROUP_SECTIONS) == 51
    groups = {}
    for g, s in enumerate(GROUP_SECTIONS):
        groups[g] = (s, window_end(s) - 0x60)
    for g, (s, back) in EXTRA_GROUPS.items():
        groups[g] = (s, window_end(s) - back)
    return groups


# Exclusions: the critical-path run first, then control and trigger runs at the ends of the
# sections' windows, where no driver writes.
def exclusions():
    out = [(0x4000, 0x40)]
    sizes = [0x24, 0x14, 8]
    windows = [s for s in range(SECTIONS) if s != 57]
    k = 0
    for s in windows:
        end = window_end(s)
        n = 2 if s in range(18, 44) else 1
        for j in range(n):
            size = sizes[k % 3]
            k += 1
            out.append((end - size, size))
            end -= size
        if len(out) == EXCLUSIONS:
            break
    assert len(out) == EXCLUSIONS, len(out)
    return out


PIPE_SELECT_REGISTERS = [0x78008, 0x7C008, 0x4D8, 0x4DC, 0x4E0, 0x4F4, 0x4F8, 0x4FC, 0x500,
                         0x504, 0x508, 0x50C, 0x510, 0x8B4, 0x8B8, 0x8D8, 0x8DC, 0x8E0, 0x8E4,
                         0x8E8, 0x8EC, 0x6C01C, 0x8F0, 0x8F4, 0x8F8, 0x4E4, 0x4EC, 0x4E8, 0x4F0]
PIPE_SELECT = {2: (0, 0), 4: (0, 0), 6: (0, 0), 8: (0, 0), 10: (0, 0), 18: (25,), 19: (26,),
               20: (27,), 21: (28,), 22: (13,), 23: (14,), 24: (2,), 25: (3,), 27: (4,), 28: (4,),
               29: (15,), 30: (16,), 31: (17,), 33: (18,), 34: (19, 21), 35: (20, 21), 36: (23,),
               37: (22,), 39: (24,), 44: (5, 0), 45: (6, 1), 46: (7,), 47: (8,), 50: (11,),
               51: (12,)}
POWER_DOMAIN = [24, 25, 26, 27, 28, 29, 30, 33, 31, 32, 34, 35, 36, 37, 43, 53, 54, 55, 56, 39,
                40, 41, 42]
# The sections that each of the 36 data sources reads through, and that each destination block
# (540 to 575) writes through.
SOURCE_SECTIONS = [(1,), (3,), (5,), (7,), (9,), (11,), (12,), (13,), (14,), (15,), (16, 17),
                   (11, 12), (), (), (50,), (51,), (44,), (45,), (46,), (47,), (48,), (49,), (27,),
                   (29,), (30,), (53,), (31,), (32,), (33,), (34,), (35,), (38,), (36,), (36,),
                   (39,), (52,)]
DESTINATION_SECTIONS = [(2,), (4,), (6,), (8,), (22,), (23,), (18,), (19,), (20,), (21,), (50,),
                        (51,), (44,), (45,), (46,), (47,), (), (), (48,), (49,), (24,), (25,),
                        (26,), (27,), (29,), (30,), (31,), (32,), (53, 54, 55, 56), (33,), (34,),
                        (35,), (36,), (37,), (39, 40, 41, 42), (52,)]


def parts(rows, section_segments):
    out = {}
    for s in range(SECTIONS):
        ranges = raw_ranges(rows, section_segments[s])
        if s == 24:
            cut = []
            for a, b in ranges:
                if a <= 0x3C108 < b:
                    cut += [(a, 0x3C108), (0x3C1F8, b)]
                else:
                    cut.append((a, b))
            ranges = cut
        assert len(ranges) <= 10
        out[s] = (s, [(a, b - a) for a, b in ranges])
    out[58] = (24, [(0x3C108, 0xF0)])
    return out


def tunables(rows):
    out = [(0x8, 0xFF01, 0x1)]
    for s, a, l, skip, reads, i in rows:
        for off in (a, a + 4):
            if len(out) < TUNABLES:
                out.append((off, 0, 0))
    return out


def print_tables(rows, id_segment, section_segments):
    out = sys.stdout
    out.write("// Generated by tools/isp_register_map.py; edit the generator, not this file.\n\n")
    out.write("inline constexpr sIspSegmentInfo kIspSegments[kIspSegmentCount] = {\n")
    for s, a, l, skip, reads, i in rows:
        out.write("    {%d, 0x%05X, 0x%X, 0x%05X, %d, %d},\n" % (s, a, l, a + l - 4, skip, reads))
    out.write("};\n\n")
    out.write("inline constexpr uint16_t kIspDmaSegment[kIspDmaIdCount] = {\n")
    for i in range(DMA_IDS):
        out.write("    %d,%s" % (id_segment[i], "\n" if i % 10 == 9 else ""))
    out.write("\n};\n\n")


def print_rest(rows, section_segments, table_rows):
    out = sys.stdout
    section_tables = {s: [t for t in range(TABLES) if table_rows[t][0] == s] for s in range(SECTIONS)}
    part_rows = parts(rows, section_segments)
    out.write("\ninline constexpr sIspSectionInfo kIspSections[kIspSectionCount] = {\n")
    for s in range(SECTIONS):
        ts = section_tables[s]
        assert len(ts) <= 16
        prts = [s, 58] if s == 24 else [s]
        ps = PIPE_SELECT.get(s, ())
        groups = sorted(g for g, (gs, _) in result_groups().items() if gs == s)
        assert len(groups) <= 5
        segs = section_segments[s]
        out.write("    // %d: %s\n" % (s, SECTION_NAMES[s]))
        out.write("    {.segmentCount = %d,\n     .segments = {%s},\n" % (len(segs), ", ".join(map(str, segs))))
        out.write("     .partCount = %d, .parts = {%s}, .tableCount = %d, .tables = {%s},\n"
                  "     .pipeSelectCount = %d, .pipeSelect = {%s}, .resultGroupCount = %d,\n"
                  "     .resultGroups = {%s}},\n"
                  % (len(prts), ", ".join(map(str, prts)), len(ts), ", ".join(map(str, ts)),
                     len(ps), ", ".join(map(str, ps)), len(groups), ", ".join(map(str, groups))))
    out.write("};\n\n")
    out.write("inline constexpr sIspTableInfo kIspTables[kIspTableCount] = {\n")
    for t in range(TABLES):
        out.write("    {%d, %d, 0x%05X, %d, %d, %d, 0x%X, %d},\n" % table_rows[t])
    out.write("};\n\n")
    out.write("inline constexpr sIspPartInfo kIspParts[kIspPartCount] = {\n")
    for p in range(PARTS):
        s, ranges = part_rows[p]
        out.write("    {%d, %d, {{%s}}},\n" % (s, len(ranges), ", ".join(
            "{0x%05X, 0x%X, 0x%05X}" % (a, l, a + l - 4) for a, l in ranges)))
    out.write("};\n\n")
    out.write("inline constexpr sIspRegisterRange kIspExclusions[kIspExclusionCount] = {\n")
    for a, l in exclusions():
        out.write("    {0x%05X, 0x%X, 0x%05X},\n" % (a, l, a + l - 4))
    out.write("};\n\n")
    out.write("inline constexpr sIspResultGroup kIspResultGroups[kIspResultGroupCount] = {\n")
    for g, (s, a) in sorted(result_groups().items()):
        out.write("    {1, {{{0x%05X, 0x10, 0x%05X, 0, 0}}}}, // section %d\n" % (a, a + 12, s))
    out.write("};\n\n")
    out.write("inline constexpr uint32_t kIspPipeSelectRegisters[kIspPipeSelectCount] = {\n    ")
    out.write(", ".join("0x%X" % r for r in PIPE_SELECT_REGISTERS))
    out.write(",\n};\n\n")
    out.write("inline constexpr uint8_t kIspPowerDomain1[] = {%s};\n\n" % ", ".join(map(str, POWER_DOMAIN)))
    def section_rows(name, count, width, rows):
        assert len(rows) == 36 and all(len(r) <= width for r in rows)
        out.write("inline constexpr uint8_t %s[%s][%d] = {\n" % (name, count, width))
        for r in rows:
            cells = list(map(str, r)) + ["kIspNoSectionOfBlock"] * (width - len(r))
            out.write("    {%s},\n" % ", ".join(cells))
        out.write("};\n\n")
    section_rows("kIspSourceSections", "kIspDataSourceCount", 2, SOURCE_SECTIONS)
    section_rows("kIspDestinationSections", "kIspDestinationBlockCount", 4, DESTINATION_SECTIONS)
    out.write("inline constexpr sIspComponentDmaInfo kIspComponentDmas[kIspComponentDmaCount] = {\n")
    for idx, i in enumerate(CMPN_ORDER):
        p = CMPN_CONTROL[idx]
        cap = CAPABILITY[i]
        if cap & 0x10:
            ctx = p
        else:
            ctx = p + (60 if i == 91 else 32 if i == 94 else 12)
        r = DMA[i][0]
        partner = CMPN_PARTNER.get(idx)
        out.write("    {%d, %s, %d, 0x%05X, 0x%05X, 0x%05X},\n" % (
            i, "kIspNoPartner" if partner is None else str(partner), cmpn_leader(idx), p, ctx, r))
    out.write("};\n\n")
    out.write("inline constexpr uint8_t kIspDmaCapability[kIspDmaIdCount] = {\n")
    for i in range(DMA_IDS):
        out.write("    0x%02X,%s" % (CAPABILITY.get(i, 0), "\n" if i % 10 == 9 else ""))
    out.write("\n};\n\n")
    out.write("inline constexpr uint8_t kIspDmaLengthShift[kIspDmaIdCount] = {\n")
    for i in range(DMA_IDS):
        shift = LENGTH_SHIFT.get(i, REGION_SHIFT.get(i, 0))
        out.write("    %d,%s" % (shift, "\n" if i % 10 == 9 else ""))
    out.write("\n};\n\n")
    out.write("inline constexpr uint16_t kIspCompressionDmas[] = {%s};\n\n" % ", ".join(map(str, COMPRESSION)))
    out.write("inline constexpr sIspTunable kIspTunableDefault[kIspTunableCount] = {\n")
    for o, m, v in tunables(rows):
        out.write("    {0x%05X, 0x%X, 0x%X},\n" % (o, m, v))
    out.write("};\n")


if __name__ == "__main__":
    main()
