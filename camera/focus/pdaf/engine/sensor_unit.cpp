/*
 * Turns a sensor module's packed gain and crosstalk blocks into lattices that span the sensor.
 * SensorUnit::Decode clears the unit, checks the pointers and both sizes against the format that
 * the descriptor's id selects in kDecoders, and runs that entry's decoder. The DecodeUnit
 * functions forward to four family decoders, which unpack one table at a time into unit.scratch
 * and interpolate it from there. Since scratch is reused, a table must be resampled before the
 * next is unpacked; it is zero again at the end. FamilyDLattice decodes the same raw data of
 * family D without a unit.
 */
#include "camera/focus/pdaf/engine/sensor_unit.h"

#include <algorithm>
#include <cstring>

#include "kfx/core/CLogger.h"

namespace PDAF {
namespace {

constexpr int kGainValues = 96;  // a 16 x 6 (or 6 x 16) grid of one type

// The block formats of the four families.
constexpr SensorUnit::BlockSizes kFamilyA = {312, 8 * 48};
// Two halves of 96 three-byte groups for the gains. The crosstalk is 16 tables of twelve 5-bit
// values: 960 bits, or 120 bytes.
constexpr SensorUnit::BlockSizes kFamilyB = {2 * 288, 120};
constexpr SensorUnit::BlockSizes kFamilyC = {2 * 312, 16 * 48};
// Four gain tables of 64 12-bit values take 96 bytes each. The 72 crosstalk bytes are eight tables
// of 8 bytes, then four gain integers from byte 64 and four offset bytes from byte 68.
constexpr SensorUnit::BlockSizes kFamilyD = {4 * 96, 72};

// `count` values of `width` bits from a big-endian bit stream, starting at bit `bit`.
uint32_t Bits(const uint8_t* bytes, uint32_t bit, uint32_t width) {
    uint32_t v = 0;
    // Bit 0 is the highest bit of byte 0. Bit 13, for instance, is in byte 1 and is shifted down
    // by 7 - 5 = 2.
    for (uint32_t i = 0; i < width; i++, bit++)
        v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
}

int32_t SignExtend(uint32_t v, uint32_t width) {
    // Flipping the sign bit and subtracting its weight extends the sign without a branch. With
    // width 5, 31 becomes 15 - 16 = -1, while 15 becomes 31 - 16 = 15. No bit above the width may
    // be set in v.
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

// Source node positions on one axis: `count` of them from `first` by `step`, or listed.
struct Axis {
    int32_t count;
    // Must rise strictly, because Resample divides by the distance between two neighbours.
    int32_t at[16];
};

constexpr Axis Even(int32_t first, int32_t step, int32_t count) {
    Axis a{count, {}};
    for (int32_t i = 0; i < count; i++)
        a.at[i] = first + step * i;
    return a;
}

// The pair of source nodes that bracket `p`, and the span and distance into it; the edge pairs
// hold beyond the ends. Callers walk p upwards, so `pair` only moves forward.
void Bracket(const Axis& a, int32_t p, int32_t& pair, int32_t& span, int32_t& into) {
    // Stops at the first node beyond p, or at the last node. pair has to start at 1 so that a left
    // neighbour exists. With nodes 130, 394, 658 and p = 528, pair becomes 2, span 264 and into
    // 134.
    while (pair < a.count - 1 && !(a.at[pair] > p))
        pair++;
    span = a.at[pair] - a.at[pair - 1];
    // The clamp holds the outermost value constant beyond the ends, so nothing is extrapolated.
    into = std::clamp(p - a.at[pair - 1], 0, span);
}

// Resamples a row-major grid (columns x rows) onto `n` x `n` lattice nodes at k * stepX, i * stepY.
// With `eighths` the node is stored as (node + 4) >> 3.
void Resample(const int16_t* src, const Axis& columns, const Axis& rows, int32_t stepX,
              int32_t stepY, int32_t n, bool eighths, int16_t* out) {
    // Kept across the rows because i * stepY grows; column starts again at 1 in each row because k
    // * stepX goes back to 0.
    int32_t row = 1;
    for (int32_t i = 0; i < n; i++) {
        int32_t dy, v;
        Bracket(rows, i * stepY, row, dy, v);
        const int16_t* above = src + (row - 1) * columns.count;
        const int16_t* below = src + row * columns.count;
        int32_t column = 1;
        for (int32_t k = 0; k < n; k++) {
            int32_t dx, u;
            Bracket(columns, k * stepX, column, dx, u);
            const int32_t c = column;
            // Interpolates along the columns first and then between the two rows, each step with a
            // truncating integer division. Merging or reordering the steps would change low digits
            // of the result.
            const int32_t top = (above[c - 1] * (dx - u) + above[c] * u) / dx;
            const int32_t bottom = (below[c - 1] * (dx - u) + below[c] * u) / dx;
            // With eighths, adding 4 before the shift rounds to the nearest: 8192 becomes 1024.
            const int32_t node = (top * (dy - v) + bottom * v) / dy;
            *out++ = static_cast<int16_t>(eighths ? (node + 4) >> 3 : node);
        }
    }
}

// Rounds up so that node 16 lies on or beyond the far edge: 4224 gives 264, and 3176 gives 199,
// which puts node 16 at 3184.
int32_t LatticeStep(int32_t size) {
    return (size + 15) / 16;
}

// Same idea with eight steps, rounded up: 4224 x 3176 gives steps of 528 and 397.
Grid XtalkLattice(const SensorDescr& d) {
    return {0, 0, kXtalkNodes, kXtalkNodes, (d.sizeX + 7) / 8, (d.sizeY + 7) / 8};
}

// A flat view of the unit's work area, which the decoders use as a row-major grid of whatever
// shape the current table has.
int16_t* Scratch(SensorUnit& u) {
    return &u.scratch[0][0];
}

// Families A and C: 24 groups of eight 13-bit values; the values of one parity belong to one type.
void Unpack13(const uint8_t* block, int parity, bool reversed, int16_t* out) {
    for (int n = 0; n < kGainValues; n++) {
        // Eight 13-bit values fill 13 bytes exactly, so each group starts on a byte. A group
        // yields four values of the wanted parity: n = 5 with parity 1 is value 3 of group 1.
        const int group = n / 4;
        const int value = 2 * (n % 4) + parity;
        const int16_t v = static_cast<int16_t>(Bits(block + 13 * group, 13u * value, 13));
        // Reversed, the first stored value goes to node 95, the last of the grid.
        out[reversed ? kGainValues - 1 - n : n] = v;
    }
}

// Families B and D: groups of 3 bytes holding two 12-bit values; `second` picks the later one.
int32_t Value12(const uint8_t* group, bool second) {
    // Unsigned as it comes: the bytes 12 34 56 in hex give 0x123 and 0x456. Family B uses it like
    // that, while family D extends the sign afterwards.
    return static_cast<int32_t>(Bits(group, second ? 12u : 0u, 12));
}

// Takes its source from scratch, so the table has to be unpacked there just before the call.
void GainLattice(const SensorDescr& d, const Axis& columns, const Axis& rows, int type,
                 SensorUnit& u) {
    Resample(Scratch(u), columns, rows, LatticeStep(d.sizeX), LatticeStep(d.sizeY), kLattice, false,
             &u.gain[type][0][0]);
}

// ---- Family A: horizontal pairs only -------------------------------------------------------

void DecodeFamilyA(const SensorDescr& d, const uint8_t* gain, const uint8_t* xtalk, SensorUnit& u) {
    // Clears the vertical types too, which this family has no data for and which therefore stay
    // zero.
    std::memset(&u, 0, sizeof u);
    constexpr Axis kColumns = Even(130, 264, 16);
    constexpr Axis kRows = Even(251, 504, 6);
    // The odd values belong to H0 here and the even ones to H1, the other way round from family C.
    Unpack13(gain, 1, false, Scratch(u));
    GainLattice(d, kColumns, kRows, kH0, u);
    Unpack13(gain, 0, false, Scratch(u));
    GainLattice(d, kColumns, kRows, kH1, u);

    struct Table {
        int type, neighbour;
    };
    // The order in which the tables are stored. It is not the same for both types: H0 starts with
    // its right neighbour and H1 with its left.
    constexpr Table kOrder[8] = {{kH0, kRight}, {kH0, kLeft},  {kH0, kAbove}, {kH0, kBelow},
                                 {kH1, kLeft},  {kH1, kRight}, {kH1, kAbove}, {kH1, kBelow}};
    const Grid src = {264, 252, 8, 6, 528, 504};
    for (int t = 0; t < 8; t++)
        SensorUnit::DecodeXtalk0(src, XtalkLattice(d), xtalk + 48 * t, Scratch(u),
                                 &u.xtalk[kOrder[t].type][kOrder[t].neighbour][0][0]);
    // The DecodeUnit functions can be called without Decode, so scratch is cleared here as well.
    std::memset(u.scratch, 0, sizeof u.scratch);
}

// ---- Family B: all four types, 12-bit gains and 5-bit crosstalk ------------------------------

struct FamilyBAxes {
    // Indexed by pixel type. Horizontal types have 16 columns and 6 rows, vertical ones 6 columns
    // and 16 rows, 96 values either way.
    Axis columns[kPixelTypes];
    Axis rows[kPixelTypes];
};

constexpr FamilyBAxes kAxesZK = {
    {Even(66, 272, 16), Even(74, 272, 16), Even(354, 704, 6), Even(354, 704, 6)},
    {Even(279, 524, 6), Even(279, 524, 6), Even(89, 200, 16), Even(85, 200, 16)}};
// The offsets between the types follow the sensor's regions: H1 lies 8 columns right of H0, and V1
// 8 rows below V0. On the ZK axes V1 lies 4 rows above V0 instead.
constexpr FamilyBAxes kAxesQZ = {
    {Even(66, 272, 16), Even(74, 272, 16), Even(374, 696, 6), Even(374, 696, 6)},
    {Even(271, 496, 6), Even(271, 496, 6), Even(79, 192, 16), Even(87, 192, 16)}};

void DecodeFamilyB(const SensorDescr& d, const FamilyBAxes& axes, const uint8_t* gain,
                   const uint8_t* xtalk, SensorUnit& u) {
    std::memset(&u, 0, sizeof u);
    for (int type = 0; type < kPixelTypes; type++) {
        // The horizontal types share the first 288 bytes and the vertical ones the second. Within
        // a half, the first value of each 3-byte group belongs to H0 or V0 and the second to H1 or
        // V1.
        const uint8_t* half = gain + (type >= kV0 ? 288 : 0);
        const bool second = type == kH1 || type == kV1;
        int16_t* s = Scratch(u);
        for (int n = 0; n < kGainValues; n++)
            s[n] = static_cast<int16_t>(Value12(half + 3 * n, second));
        GainLattice(d, axes.columns[type], axes.rows[type], type, u);
    }
    // Where each table starts: its byte, and whether it starts in that byte's low four bits
    // (value 4 of a 5-byte group that began two bytes earlier).
    struct Place {
        int32_t byte, start;
    };
    // Twelve 5-bit values take 60 bits, or 7.5 bytes, so tables stored back to back start in turn
    // on a byte and in the middle of one.
    constexpr Place kPlaces[kPixelTypes][kNeighbours] = {
        {{45, 0}, {37, 4}, {30, 0}, {52, 4}},    // H0 ABOVE, LEFT, RIGHT, BELOW
        {{15, 0}, {7, 4}, {0, 0}, {22, 4}},      // H1
        {{105, 0}, {90, 0}, {97, 4}, {112, 4}},  // V0
        {{75, 0}, {60, 0}, {67, 4}, {82, 4}},    // V1
    };
    const Grid h = {278, 267, 4, 3, 1048, 996};
    const Grid v = {367, 203, 3, 4, 1396, 748};
    for (int type = 0; type < kPixelTypes; type++)
        for (int n = 0; n < kNeighbours; n++) {
            const Place& p = kPlaces[type][n];
            // Goes back to where the 5-byte group begins. For byte 37 with start 4 that is byte
            // 35, and value 4 is at bit 20 from there, which is the low half of byte 37.
            const uint8_t* group = xtalk + p.byte - (p.start == 4 ? 2 : 0);
            SensorUnit::DecodeXtalk1(type >= kV0 ? v : h, XtalkLattice(d), group, Scratch(u),
                                     &u.xtalk[type][n][0][0], p.start);
        }
    std::memset(u.scratch, 0, sizeof u.scratch);
}

// ---- Family C: all four types, stored last node first ----------------------------------------

void DecodeFamilyC(const SensorDescr& d, const uint8_t* gain, const uint8_t* xtalk, SensorUnit& u) {
    std::memset(&u, 0, sizeof u);
    const Axis hColumns = Even(126, 252, 16), hRows = Even(252, 504, 6);
    const Axis vColumns = Even(336, 672, 6), vRows = Even(94, 189, 16);
    for (int type = 0; type < kPixelTypes; type++) {
        const bool vertical = type >= kV0;
        // Even values belong to H0 and V0, odd ones to H1 and V1.
        const int parity = type == kH1 || type == kV1 ? 1 : 0;
        Unpack13(gain + (vertical ? 312 : 0), parity, true, Scratch(u));
        GainLattice(d, vertical ? vColumns : hColumns, vertical ? vRows : hRows, type, u);
    }
    // Position of each table in the block, in units of 48 bytes: H0 ABOVE is table 7, at byte 336.
    // The numbers 0 to 15 each occur once.
    constexpr int kIndex[kPixelTypes][kNeighbours] = {
        {7, 5, 4, 6}, {3, 0, 1, 2}, {15, 13, 12, 14}, {11, 8, 9, 10}};
    const Grid h = {252, 252, 8, 6, 504, 504};
    const Grid v = {336, 189, 6, 8, 672, 378};
    for (int type = 0; type < kPixelTypes; type++)
        for (int n = 0; n < kNeighbours; n++)
            SensorUnit::DecodeXtalk3(type >= kV0 ? v : h, XtalkLattice(d),
                                     xtalk + 48 * kIndex[type][n], Scratch(u),
                                     &u.xtalk[type][n][0][0]);
    std::memset(u.scratch, 0, sizeof u.scratch);
}

// ---- Family D: the VQ module -----------------------------------------------------------------

constexpr Axis kGainColumnsD = {8, {64, 192, 336, 480, 624, 768, 912, 1040}};
// Evenly spaced, unlike the columns, whose gaps are 128 or 144 and which therefore have to be
// listed.
constexpr Axis kGainRowsD = Even(96, 160, 8);
constexpr Axis kXtalkColumnsD = Even(144, 272, 4);
constexpr Axis kXtalkRowsD = Even(176, 320, 4);

// Crosstalk table t of the block, decoded onto its 4 x 4 grid.
void CrosstalkD(const uint8_t* xtalk, int t, int16_t* grid) {
    // Two tables share an offset byte, the even one in its high four bits and the odd one in its
    // low four.
    const uint8_t offsets = xtalk[68 + t / 2];
    const int32_t offset = t % 2 == 0 ? offsets >> 4 : offsets & 0x0F;
    for (int n = 0; n < 16; n++) {
        const int32_t v = SignExtend(Bits(xtalk + 8 * t, 4u * n, 4), 4);
        // Scales (2 * offset + v) / 400 by 8192, with half the divisor added for rounding. Offset
        // 3 with v = -2 gives 32968 / 400 = 82.
        grid[n] = static_cast<int16_t>(((2 * offset + v) * 8192 + 200) / 400);
    }
}

// Gain table `type` of the block, decoded onto its 8 x 8 grid.
void GainD(const uint8_t* gain, const uint8_t* xtalk, int type, int16_t* grid) {
    const int32_t integer = xtalk[64 + type];
    for (int n = 0; n < 64; n++) {
        const int32_t v = SignExtend(
            static_cast<uint32_t>(Value12(gain + 96 * type + 3 * (n / 2), n % 2 == 1)), 12);
        // Scales (100 * integer + v) / 6400 by 8192. Integer 64 with v = 0 gives 8192, which
        // Resample turns into 1024 when asked for eighths.
        grid[n] = static_cast<int16_t>(((100 * integer + v) * 8192 + 3200) / 6400);
    }
}

void DecodeFamilyD(const uint8_t* gain, const uint8_t* xtalk, SensorUnit& u) {
    std::memset(&u, 0, sizeof u);
    int16_t* s = Scratch(u);
    for (int type = 0; type < kPixelTypes; type++) {
        GainD(gain, xtalk, type, s);
        // The steps are written out because they are not those of LatticeStep, which gives 83 and
        // not 82 for a height of 1315. The crosstalk steps below are twice as large, so its nodes
        // fall on every second gain node.
        Resample(s, kGainColumnsD, kGainRowsD, 69, 82, kLattice, true, &u.gain[type][0][0]);
    }
    // All tables are decoded before any is placed, because some serve several places: table 3 goes
    // to four, and tables 6 and 7 to two each. H0 LEFT, H1 RIGHT, V0 LEFT and V1 RIGHT receive
    // none and stay zero.
    int16_t tables[8][kXtalkNodes * kXtalkNodes];
    for (int t = 0; t < 8; t++) {
        CrosstalkD(xtalk, t, s);
        Resample(s, kXtalkColumnsD, kXtalkRowsD, 138, 164, kXtalkNodes, true, tables[t]);
    }
    const auto put = [&u](int type, int neighbour, const int16_t* from) {
        std::memcpy(u.xtalk[type][neighbour], from, sizeof u.xtalk[type][neighbour]);
    };
    put(kH0, kAbove, tables[4]);
    put(kH0, kRight, tables[6]);
    put(kH0, kBelow, tables[3]);
    put(kH1, kAbove, tables[3]);
    put(kH1, kLeft, tables[7]);
    put(kH1, kBelow, tables[5]);
    put(kV0, kAbove, tables[0]);
    put(kV0, kRight, tables[6]);
    put(kV0, kBelow, tables[3]);
    put(kV1, kAbove, tables[3]);
    put(kV1, kLeft, tables[7]);
    put(kV1, kBelow, tables[1]);
    std::memset(u.scratch, 0, sizeof u.scratch);
}

using Decoder = void (*)(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                         SensorUnit&);

struct Entry {
    Decoder decode;
    SensorUnit::BlockSizes format;
};

// Indexed by the descriptor's id, so the order must follow the SensorID values. A wrong order
// would pair a sensor with another one's decoder and block sizes.
const Entry kDecoders[kSensorDescrCount] = {
    {DecodeUnit_QZ_IMX343_1x1HVC, kFamilyB}, {DecodeUnit_XJ_IMX353_2x1HHC, kFamilyA},
    {DecodeUnit_VQ_VD56G0_1x1HV, kFamilyD},  {DecodeUnit_ZK_IMX403_1x1HVD, kFamilyB},
    {DecodeUnit_QJ_IMX405_2x1HHC, kFamilyA}, {DecodeUnit_XJ_IMX353_2x1HHC_Dogwood, kFamilyA},
    {DecodeUnit_JX_IMX503_1x1HVD, kFamilyB}, {DecodeUnit_ZV_IMX714_2x1HVC, kFamilyC},
};

constexpr const char* kTag = "SENSORUNIT";
// In the order of the neighbour values, which index it in log.
const char* const kNeighbourNames[kNeighbours] = {"ABOVE", "LEFT", "RIGHT", "BELOW"};

}  // namespace

// Like the other DecodeUnit functions, this one ignores the sizes; Decode checks them, and a
// direct caller has to pass complete blocks.
void DecodeUnit_QZ_IMX343_1x1HVC(const SensorDescr& d, const uint8_t* g, uint32_t, const uint8_t* x,
                                 uint32_t, SensorUnit& u) {
    DecodeFamilyB(d, kAxesQZ, g, x, u);
}
void DecodeUnit_XJ_IMX353_2x1HHC(const SensorDescr& d, const uint8_t* g, uint32_t, const uint8_t* x,
                                 uint32_t, SensorUnit& u) {
    DecodeFamilyA(d, g, x, u);
}
// Needs no descriptor, because the node positions and steps of family D are constants.
void DecodeUnit_VQ_VD56G0_1x1HV(const SensorDescr&, const uint8_t* g, uint32_t, const uint8_t* x,
                                uint32_t, SensorUnit& u) {
    DecodeFamilyD(g, x, u);
}
void DecodeUnit_ZK_IMX403_1x1HVD(const SensorDescr& d, const uint8_t* g, uint32_t, const uint8_t* x,
                                 uint32_t, SensorUnit& u) {
    DecodeFamilyB(d, kAxesZK, g, x, u);
}
void DecodeUnit_QJ_IMX405_2x1HHC(const SensorDescr& d, const uint8_t* g, uint32_t, const uint8_t* x,
                                 uint32_t, SensorUnit& u) {
    DecodeFamilyA(d, g, x, u);
}
void DecodeUnit_XJ_IMX353_2x1HHC_Dogwood(const SensorDescr& d, const uint8_t* g, uint32_t,
                                         const uint8_t* x, uint32_t, SensorUnit& u) {
    DecodeFamilyA(d, g, x, u);
}
// Shares the ZK axes, as its descriptor is the ZK table under another id.
void DecodeUnit_JX_IMX503_1x1HVD(const SensorDescr& d, const uint8_t* g, uint32_t, const uint8_t* x,
                                 uint32_t, SensorUnit& u) {
    DecodeFamilyB(d, kAxesZK, g, x, u);
}
void DecodeUnit_ZV_IMX714_2x1HVC(const SensorDescr& d, const uint8_t* g, uint32_t, const uint8_t* x,
                                 uint32_t, SensorUnit& u) {
    DecodeFamilyC(d, g, x, u);
}

SensorUnit::BlockSizes SensorUnit::FormatOf(const SensorDescr& descr) {
    // The zero sizes stand for an unknown id, and Decode relies on them to refuse it before it
    // indexes kDecoders.
    if (descr.id < 0 || descr.id >= kSensorDescrCount)
        return {0, 0};
    return kDecoders[descr.id].format;
}

bool SensorUnit::Decode(const SensorDescr& descr, const uint8_t* gainBlock, uint32_t gainSize,
                        const uint8_t* xtalkBlock, uint32_t xtalkSize, SensorUnit& unit) {
    // Done before the checks, so a false return leaves the unit all zero and not with the values
    // of an earlier decode.
    std::memset(&unit, 0, sizeof unit);
    const BlockSizes format = FormatOf(descr);
    // The sizes must match exactly; a longer block is refused just like a shorter one.
    if (format.gain == 0 || gainBlock == nullptr || xtalkBlock == nullptr ||
        gainSize != format.gain || xtalkSize != format.xtalk)
        return false;
    kDecoders[descr.id].decode(descr, gainBlock, gainSize, xtalkBlock, xtalkSize, unit);
    std::memset(unit.scratch, 0, sizeof unit.scratch);
    return true;
}

void SensorUnit::DecodeXtalk0(Grid src, Grid dst, const uint8_t* bytes, int16_t* work,
                              int16_t* out) {
    const int32_t n = src.countX * src.countY;
    // The bytes are signed, so 0xFF is -1. work must have room for countX * countY values, 48 for
    // the grids used here.
    for (int32_t i = 0; i < n; i++)
        work[i] = static_cast<int8_t>(bytes[i]);
    Grid::Interp2D(src, dst, work, out);
}

void SensorUnit::DecodeXtalk1(Grid src, Grid dst, const uint8_t* bytes, int16_t* work, int16_t* out,
                              int32_t start) {
    // The 5-byte groups lie back to back, so the values form one bit stream.
    const int32_t n = src.countX * src.countY;
    // start counts values, not bits or bytes: with start = 4 the first value is read from bit 20.
    for (int32_t i = 0; i < n; i++)
        work[i] = static_cast<int16_t>(
            SignExtend(Bits(bytes, 5u * static_cast<uint32_t>(start + i), 5), 5));
    Grid::Interp2D(src, dst, work, out);
}

void SensorUnit::DecodeXtalk3(Grid src, Grid dst, const uint8_t* bytes, int16_t* work,
                              int16_t* out) {
    const int32_t n = src.countX * src.countY;
    // Fills work from the end, so the first byte becomes the last node, as in the gains of the
    // same family.
    for (int32_t i = 0; i < n; i++)
        work[n - 1 - i] = static_cast<int8_t>(bytes[i]);
    Grid::Interp2D(src, dst, work, out);
}

void SensorUnit::log(uint64_t channel) const {
    const size_t ch = static_cast<size_t>(channel);
    for (int t = 0; t < kPixelTypes; t++) {
        CLogger::Print("CH%zu %-11s nvm.gain[%s]:\n", ch, kTag, PixelTypeName(t));
        // The format string and its arguments list 17 columns by hand, so a change of kLattice has
        // to be made here too.
        for (int i = 0; i < kLattice; i++) {
            const int16_t* v = gain[t][i];
            CLogger::Print(
                "CH%zu %-11s %02d: %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d "
                "%4d %4d %4d %4d\n",
                ch, kTag, i, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                v[11], v[12], v[13], v[14], v[15], v[16]);
        }
    }
    for (int t = 0; t < kPixelTypes; t++)
        for (int n = 0; n < kNeighbours; n++) {
            CLogger::Print("CH%zu %-11s nvm.xtalk[%s][%s]:\n", ch, kTag, PixelTypeName(t),
                           kNeighbourNames[n]);
            for (int i = 0; i < kXtalkNodes; i++) {
                // Nine columns listed by hand, tied to kXtalkNodes in the same way; the sign is
                // always printed.
                const int16_t* v = xtalk[t][n][i];
                CLogger::Print("CH%zu %-11s %02d: %+4d %+4d %+4d %+4d %+4d %+4d %+4d %+4d %+4d\n",
                               ch, kTag, i, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
            }
        }
}

void SensorUnit::FamilyDLattice(const uint8_t* gainBlock, const uint8_t* xtalkBlock,
                                int16_t gain[kPixelTypes][kLattice * kLattice],
                                int16_t xtalk[kPixelTypes][kLattice * kLattice]) {
    // Large enough for the 8 x 8 gain grid; the 4 x 4 crosstalk grid uses the first 16 entries.
    int16_t grid[64];
    for (int type = 0; type < kPixelTypes; type++) {
        GainD(gainBlock, xtalkBlock, type, grid);
        // Without eighths, so the values keep the finer 8192 scale that the unit's own lattices
        // lose.
        Resample(grid, kGainColumnsD, kGainRowsD, 69, 82, kLattice, false, gain[type]);
    }
    // Covers crosstalk tables 0 to 3, indexed by their place in the block, and resamples them at
    // the gain steps and not at the doubled ones of DecodeFamilyD.
    for (int t = 0; t < kPixelTypes; t++) {
        CrosstalkD(xtalkBlock, t, grid);
        Resample(grid, kXtalkColumnsD, kXtalkRowsD, 69, 82, kLattice, false, xtalk[t]);
    }
}

}  // namespace PDAF
