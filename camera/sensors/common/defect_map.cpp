/*
 * Decodes bit-packed defect records into a sorted list of pixels, and turns such a list into
 * tables for one output window. Each sensor's decoder only describes its layout as an array of
 * groups and hands it to DefectsDecode, which reads the records, expands each into its pixels and
 * adds them to the caller's list. Groups without a stream of their own share one reader, so their
 * order in the array is the order of their records in memory. StaticDefectTableBuild then takes
 * the finished list, crops and bins its positions and writes the entries.
 */
#include "camera/sensors/common/defect_map.h"

#include <algorithm>
#include <cmath>

namespace {

// Also serves as the 24-bit mask that finished table entries are cut to.
constexpr uint32_t kSeparator = 0xFFFFFF;
constexpr uint32_t kSecondHalfRow = 2048;

// The column fits in the low 16 bits, so comparing keys compares rows first and columns second.
uint32_t Key(uint32_t row, uint32_t column) {
    return row << 16 | column;
}

using Pixels = std::array<std::array<std::array<int8_t, 2>, 8>, 4>;
// The offsets not written out are zero, so every direction yields the record's own position.
constexpr Pixels kSingle = {{{{{0, 0}}}}};

// The IMX503's lists, counted from 0x14C1, in the order stored: runs of four rows, pairs at
// distances 2, 4 and 6, then single pixels.
constexpr sDefectGroup Imx503Group(size_t count, uint8_t countBytes, uint8_t bits, uint8_t mask,
                                   uint8_t pixelCount, Pixels pixels) {
    return {count, countBytes, bits, mask, pixelCount, pixels, false, 0, 7};
}
// The count offsets are relative to the area's first byte; Imx503DefectsDecode adds the base to a
// copy. Offset 7 is absent because the count at 6 takes two bytes.
constexpr sDefectGroup kImx503Groups[] = {
    Imx503Group(1, 1, 25, 0, 4, {{{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}}}),
    Imx503Group(
        2, 1, 27, 3, 2,
        {{{{{0, 0}, {0, 2}}}, {{{0, 0}, {2, 2}}}, {{{0, 0}, {2, 0}}}, {{{0, 0}, {2, -2}}}}}),
    Imx503Group(
        3, 1, 27, 3, 2,
        {{{{{0, 0}, {0, 4}}}, {{{0, 0}, {4, 4}}}, {{{0, 0}, {4, 0}}}, {{{0, 0}, {4, -4}}}}}),
    Imx503Group(4, 1, 26, 1, 2, {{{{{0, 0}, {6, 0}}}, {{{0, 0}, {0, 6}}}}}),
    Imx503Group(5, 1, 25, 0, 1, kSingle),
    Imx503Group(6, 2, 25, 0, 1, kSingle),
    Imx503Group(8, 1, 25, 0, 1, kSingle),
    Imx503Group(9, 1, 25, 0, 1, kSingle),
    Imx503Group(10, 1, 25, 0, 1, kSingle),
};

// The IMX414's categories 0 to 10 from 0xE0B, and 11 from 0x7E1. A record is X (12 bits), Y (12
// bits), then its type; column X - 8, row Y - 16.
constexpr sDefectGroup Imx414Group(size_t count, uint8_t countBytes, uint8_t typeBits,
                                   uint8_t pixels, Pixels offsets, bool own = false,
                                   size_t stream = 0) {
    // The type sits in the lowest bits and pushes both coordinates up: with two type bits a record
    // has 26 bits, the type in bits 0 to 1, the row in 2 to 13 and the column in 14 to 25.
    sDefectGroup group{count,
                       countBytes,
                       static_cast<uint8_t>(24 + typeBits),
                       static_cast<uint8_t>((1u << typeBits) - 1),
                       pixels,
                       offsets,
                       own,
                       stream,
                       7};
    group.rowShift = typeBits;
    group.columnShift = static_cast<uint8_t>(12 + typeBits);
    group.columnMask = 0xFFF;
    return group;
}
// The groups before the last read one stream in turn, so reordering them would make each read
// another's records. The last one has its own stream and does not move the shared one.
constexpr sDefectGroup kImx414Groups[] = {
    Imx414Group(0xE00, 1, 0, 8,
                {{{{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}}}}),
    Imx414Group(
        0xE01, 1, 2, 2,
        {{{{{0, 0}, {0, 2}}}, {{{0, 0}, {2, 2}}}, {{{0, 0}, {2, 0}}}, {{{0, 0}, {2, -2}}}}}),
    Imx414Group(
        0xE02, 1, 2, 2,
        {{{{{0, 0}, {0, 4}}}, {{{0, 0}, {4, 4}}}, {{{0, 0}, {4, 0}}}, {{{0, 0}, {4, -4}}}}}),
    Imx414Group(0xE03, 1, 1, 2, {{{{{0, 0}, {4, 0}}}, {{{0, 0}, {0, 4}}}}}),
    Imx414Group(0xE04, 1, 0, 1, kSingle),
    Imx414Group(0xE05, 2, 0, 1, kSingle),
    Imx414Group(0xE07, 1, 0, 1, kSingle),
    Imx414Group(0xE08, 1, 0, 1, kSingle),
    Imx414Group(0xE09, 1, 0, 1, kSingle),
    Imx414Group(0xE0A, 1, 0, 1, kSingle),
    Imx414Group(0x7E0, 1, 0, 1, kSingle, true, 0x7E1),
};

// The IMX514's lists from 0xF0B: a record of 24 + x bits holds the row in its low 12 bits and the
// column above the x extra bits; the direction is the row's low bits.
constexpr sDefectGroup Imx514Group(size_t count, uint8_t countBytes, uint8_t extra, uint8_t mask,
                                   uint8_t pixelCount, Pixels pixels) {
    // The row shift stays 0 and only the column moves up: with two extra bits the row is in bits 0
    // to 11 and the column in bits 14 to 25.
    sDefectGroup group{
        count, countBytes, static_cast<uint8_t>(24 + extra), mask, pixelCount, pixels, false, 0, 7};
    group.columnShift = static_cast<uint8_t>(12 + extra);
    group.columnMask = 0xFFF;
    return group;
}
// Imx514DefectGroupGet indexes this array by list number, so its order and length must stay in
// step with that function.
constexpr sDefectGroup kImx514Groups[] = {
    Imx514Group(0xF00, 1, 0, 0, 8,
                {{{{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}}}}),
    Imx514Group(
        0xF01, 1, 2, 3, 2,
        {{{{{0, 0}, {0, 2}}}, {{{0, 0}, {2, 2}}}, {{{0, 0}, {2, 0}}}, {{{0, 0}, {2, -2}}}}}),
    Imx514Group(
        0xF02, 1, 2, 3, 2,
        {{{{{0, 0}, {0, 4}}}, {{{0, 0}, {4, 4}}}, {{{0, 0}, {4, 0}}}, {{{0, 0}, {4, -4}}}}}),
    Imx514Group(0xF03, 1, 1, 1, 2, {{{{{0, 0}, {4, 0}}}, {{{0, 0}, {0, 4}}}}}),
    Imx514Group(0xF04, 1, 0, 0, 1, kSingle),
    Imx514Group(0xF05, 2, 0, 0, 1, kSingle),
    Imx514Group(0xF07, 1, 0, 0, 1, kSingle),
    Imx514Group(0xF08, 1, 0, 0, 1, kSingle),
    Imx514Group(0xF09, 1, 0, 0, 1, kSingle),
    Imx514Group(0xF0A, 1, 0, 0, 1, kSingle),
};

}  // namespace

// Collects the field bit by bit, which lets it start and end anywhere in a byte. The bits left are
// counted first, so a field is read whole or not at all: two bytes with the reader at byte 0, bit
// 5 leave 16 - 2 = 14 bits.
bool CNvmBitReader::Read(unsigned bits, uint32_t* value) {
    const size_t available =
        m_byte >= m_data.size() ? 0 : (m_data.size() - m_byte) * 8 - (7 - m_bit);
    if (bits > 32 || bits > available) {
        // Parking at the end on a byte boundary makes the later groups of the same stream fail as
        // well, instead of reading from a wrong place, until a Seek moves the reader.
        m_byte = m_data.size();
        m_bit = 7;
        return false;
    }
    uint32_t result = 0;
    for (unsigned i = 0; i < bits; i++) {
        result = result << 1 | ((m_data[m_byte] >> m_bit) & 1u);
        if (m_bit == 0) {
            m_byte++;
            m_bit = 7;
        } else {
            m_bit--;
        }
    }
    *value = result;
    return true;
}

// Coordinates are signed here because offsets and mirroring can push a pixel outside the array;
// the range check must come before the narrowing to 16 bits. The search for duplicates is linear
// over the pixels held so far.
bool CDefectList::Add(int32_t row, int32_t column) {
    if (row < 0 || column < 0 || row > 0xFFFF || column > 0xFFFF) {
        return true;
    }
    const auto pixels = Pixels();
    if (std::any_of(pixels.begin(), pixels.end(),
                    [&](const sDefectPixel& p) { return p.row == row && p.column == column; })) {
        return true;
    }
    // Checked after the duplicates, so adding a listed pixel to a full list still succeeds.
    if (m_count == m_limit) {
        return false;
    }
    m_pixels[m_count++] = {static_cast<uint16_t>(row), static_cast<uint16_t>(column)};
    return true;
}

// Only the filled part is sorted; the entries past the count are stale or zero and must not move
// in.
void CDefectList::Sort() {
    std::sort(m_pixels.begin(), m_pixels.begin() + static_cast<ptrdiff_t>(m_count),
              [](const sDefectPixel& a, const sDefectPixel& b) {
                  return Key(a.row, a.column) < Key(b.row, b.column);
              });
}

// Takes column before row, while the group's offsets are stored as (row, column). For a pair with
// offset (2, -2) in the record's direction, index 1 at row 100, column 50 gives row 102, column
// 48.
void DerivedDefectGet(const sDefectGroup& group, unsigned index, unsigned direction, int32_t column,
                      int32_t row, int32_t* columnOut, int32_t* rowOut) {
    *columnOut = column;
    *rowOut = row;
    if (index >= group.pixelCount || index >= group.pixels[0].size()) {
        return;
    }
    // The extra mask of 3 keeps the index within the four directions, whatever the group's own
    // mask holds.
    const auto& offset = group.pixels[direction & group.directionMask & 3][index];
    *rowOut = row + offset[0];
    *columnOut = column + offset[1];
}

// Replaces the list's contents. A count that lies outside the memory or a record that runs past
// its end makes the answer false, but the pixels decoded so far stay and the remaining groups are
// still tried.
bool DefectsDecode(std::span<const uint8_t> nvm, std::span<const sDefectGroup> groups,
                   size_t streamStart, int32_t columnOffset, int32_t rowOffset, CDefectList* list,
                   const sDefectMirror* mirror) {
    list->Clear();
    CNvmBitReader reader(nvm);
    reader.Seek(streamStart, 7);
    bool whole = true;
    for (const sDefectGroup& group : groups) {
        // Tested before the count is read, since both of its bytes must lie in the memory. A
        // skipped group leaves the shared reader where it was.
        if (group.countOffset + group.countBytes > nvm.size()) {
            whole = false;
            continue;
        }
        const uint32_t count = group.countBytes == 2 ? uint32_t{nvm[group.countOffset]} << 8 |
                                                           nvm[group.countOffset + 1]
                                                     : nvm[group.countOffset];
        if (count == 0) {
            continue;
        }
        // A separate reader for each group with its own stream, so that reading it does not
        // disturb the shared position.
        CNvmBitReader own(nvm);
        CNvmBitReader& in = group.ownStream ? own : reader;
        if (group.ownStream) {
            own.Seek(group.streamByte, group.streamBit);
        } else {
            // Records are packed without gaps inside a group, but the next group starts on a whole
            // byte: three 25-bit records take 75 bits, so the group after them begins 10 bytes on.
            reader.Align();
        }
        // A count larger than the data holds ends at the first failed read, so the memory's size
        // bounds the loop too.
        for (uint32_t r = 0; r < count && r < group.limit; r++) {
            uint32_t v = 0;
            if (!in.Read(group.bits, &v)) {
                whole = false;
                break;
            }
            // With the default shifts, 0x64032 holds column 100 and row 50; offsets of 8 and 16
            // make that column 92, row 34. The result can be negative, hence the signed type.
            const int32_t row = static_cast<int32_t>((v >> group.rowShift) & 0xFFF) - rowOffset;
            const int32_t column =
                static_cast<int32_t>((v >> group.columnShift) & group.columnMask) - columnOffset;
            // Bits above the direction may still be set here; DerivedDefectGet masks them off.
            const unsigned direction = v >> group.directionShift;
            for (unsigned p = 0; p < group.pixelCount; p++) {
                // This r is the pixel's row and hides the record counter of the outer loop, which
                // is not changed by it.
                int32_t r = 0;
                int32_t c = 0;
                DerivedDefectGet(group, p, direction, column, row, &c, &r);
                if (mirror != nullptr) {
                    // Applied to the expanded pixel, not the record's position, so a pair's offset
                    // is mirrored along with it. With a last row of 3023 and a maximum of 3022,
                    // array row 1 becomes 3022 and row 0 is dropped.
                    r = mirror->lastRow - r;
                    c = mirror->lastColumn - c;
                    if (r < 0 || c < 0 || r > mirror->maxRow || c > mirror->maxColumn) {
                        continue;
                    }
                }
                // A partner that falls before the first row or column is dropped alone; the other
                // pixels of its record stay.
                list->Add(r, c);
            }
        }
    }
    list->Sort();
    return whole;
}

constexpr size_t kImx503Area = 0x14C0;

// Twenty-five bits are 3.125 bytes, and the product is rounded up to a whole byte. With a base
// offset of 0 and 3 skipped records, 9.375 becomes 10 and the stream starts at 0x14D5. The sum is
// kept to 16 bits.
size_t Imx503DefectStreamStart(std::span<const uint8_t> nvm, size_t baseOffset) {
    constexpr size_t kSkipped = 0x14CB;
    const size_t base = kImx503Area + baseOffset;
    if (base >= nvm.size()) {
        return 0;
    }
    // The first count is of records of the maker's that are skipped, 25 bits each.
    const uint32_t skipped = nvm[base];
    return static_cast<size_t>(kSkipped + baseOffset +
                               static_cast<size_t>(std::ceil(skipped * 3.125))) &
           0xFFFF;
}

bool Imx503DefectsDecode(std::span<const uint8_t> nvm, size_t baseOffset, int32_t columnOffset,
                         int32_t rowOffset, CDefectList* list) {
    const size_t base = kImx503Area + baseOffset;
    // Repeats the test of Imx503DefectStreamStart, whose 0 would otherwise be taken for a real
    // start. The list is cleared here because DefectsDecode, which normally does it, is not
    // reached.
    if (base >= nvm.size()) {
        list->Clear();
        return false;
    }
    const size_t stream = Imx503DefectStreamStart(nvm, baseOffset);
    // The table is constant and the base varies by call, so the offsets are adjusted in a local
    // copy.
    std::array<sDefectGroup, std::size(kImx503Groups)> groups{};
    for (size_t i = 0; i < groups.size(); i++) {
        groups[i] = kImx503Groups[i];
        groups[i].countOffset += base;
    }
    return DefectsDecode(nvm, groups, stream, columnOffset, rowOffset, list);
}

bool Imx343DefectsDecode(std::span<const uint8_t> nvm, size_t a, size_t b, int32_t columnOffset,
                         int32_t rowOffset, CDefectList* list) {
    // A block of 2 columns by 4 rows, then single pixels.
    constexpr Pixels kBlock = {
        {{{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}}}};
    // Adds just the listed pixel whatever the record's width. The width must still be right, as
    // 27-bit records read as 25 would put every later record of the group out of step.
    const auto single = [](size_t count, uint8_t bits) {
        return sDefectGroup{count, 1, bits, 0, 1, kSingle, false, 0, 7};
    };
    // The last two groups start at bit 5 of the byte after their count, so the top two bits of
    // that byte are passed over.
    const sDefectGroup groups[] = {
        {a + 0xB00, 1, 25, 0, 8, kBlock, false, 0, 7},
        single(a + 0xB01, 27),
        single(a + 0xB02, 27),
        single(a + 0xB03, 26),
        single(a + 0xB04, 25),
        {a + 0xB05, 2, 25, 0, 1, kSingle, false, 0, 7},
        single(a + 0xB07, 25),
        single(a + 0xB08, 25),
        single(a + 0xB09, 25),
        single(a + 0xB0A, 25),
        {b + 0xA85, 1, 25, 0, 1, kSingle, true, b + 0xA86, 5},
        {b + 0xA9C, 1, 25, 0, 1, kSingle, true, b + 0xA9D, 5},
    };
    return DefectsDecode(nvm, groups, a + 0xB0B, columnOffset, rowOffset, list);
}

namespace {

// A pixel and its partner at (row, column) offset `partner[direction]`.
constexpr Pixels PairsAt(std::array<std::array<int8_t, 2>, 4> partner) {
    // Index 0 stays at offset (0, 0), the listed pixel itself. Directions without a partner also
    // stay zero and would only repeat that pixel, which the list drops.
    Pixels pixels{};
    for (size_t direction = 0; direction < partner.size(); direction++) {
        pixels[direction][1] = partner[direction];
    }
    return pixels;
}
// Partners `d` to the right, below right, below and below left.
constexpr Pixels Pairs(int8_t d) {
    // Negating promotes to int, and a braced initializer does not accept the narrowing back
    // without the cast.
    return PairsAt({{{0, d}, {d, d}, {d, 0}, {d, static_cast<int8_t>(-d)}}});
}

}  // namespace

bool Imx356aDefectsDecode(std::span<const uint8_t> nvm, size_t a, int32_t columnOffset,
                          int32_t rowOffset, CDefectList* list) {
    constexpr Pixels kBlock = {
        {{{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}}}};
    constexpr Pixels kPairs6 = PairsAt({{{6, 0}, {0, 6}}});
    // The flag bits lie above the 25 bits of the position.
    const auto group = [](size_t count, uint8_t bits, uint8_t mask, uint8_t pixels,
                          const Pixels& offsets) {
        // The direction is read from bit 25 up: a 27-bit record whose top two bits are 2 takes the
        // third partner, straight below for the groups built by Pairs.
        return sDefectGroup{count, 1, bits, mask, pixels, offsets, false, 0, 7, 25};
    };
    const sDefectGroup groups[] = {
        group(a + 0xB00, 25, 0, 8, kBlock),   group(a + 0xB01, 27, 3, 2, Pairs(2)),
        group(a + 0xB02, 27, 3, 2, Pairs(4)), group(a + 0xB03, 26, 1, 2, kPairs6),
        group(a + 0xB04, 25, 0, 1, kSingle),  {a + 0xB05, 2, 25, 0, 1, kSingle, false, 0, 7, 25},
        group(a + 0xB07, 25, 0, 1, kSingle),  group(a + 0xB08, 25, 0, 1, kSingle),
        group(a + 0xB09, 25, 0, 1, kSingle),  group(a + 0xB0A, 25, 0, 1, kSingle),
    };
    return DefectsDecode(nvm, groups, a + 0xB0B, columnOffset, rowOffset, list);
}

bool Imx405DefectsDecode(std::span<const uint8_t> nvm, bool fixedLastGroups, int32_t columnOffset,
                         int32_t rowOffset, CDefectList* list) {
    // The eleven count bytes end just before the stream: 3584 + 11 = 3595.
    constexpr size_t kCounts = 3584;
    constexpr size_t kStream = 3595;
    constexpr size_t kGroup10 = 2124;
    constexpr size_t kGroup11 = 2146;
    // Group 0 lists blocks of 2 columns by 4 rows, the rest single pixels.
    constexpr Pixels kBlock = {
        {{{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}}}};
    const auto single = [](size_t count, uint8_t bits) {
        return sDefectGroup{count, 1, bits, 0, 1, kSingle, false, 0, 7};
    };
    const sDefectGroup groups[] = {
        {kCounts, 1, 25, 0, 8, kBlock, false, 0, 7},
        single(kCounts + 1, 27),
        single(kCounts + 2, 27),
        single(kCounts + 3, 26),
        single(kCounts + 4, 25),
        {kCounts + 5, 2, 25, 0, 1, kSingle, false, 0, 7},
        single(kCounts + 7, 25),
        single(kCounts + 8, 25),
        single(kCounts + 9, 25),
        single(kCounts + 10, 25),
        {kGroup10, 1, 25, 0, 1, kSingle, true, kGroup10 + 1, 5},
        {kGroup11, 1, 25, 0, 1, kSingle, true, kGroup11 + 1, 5},
    };
    // Cutting the view at ten relies on the two groups with their own streams being last in the
    // array.
    const std::span<const sDefectGroup> used =
        fixedLastGroups ? std::span(groups) : std::span(groups).first(10);
    return DefectsDecode(nvm, used, kStream, columnOffset, rowOffset, list);
}

// Appends without clearing, so several lists can be gathered after a decode. Records follow each
// other without alignment: the first starts at byte 0, bit 5, the second at byte 3, bit 4.
bool HermitDefectsAdd(std::span<const uint8_t> records, uint32_t count, int32_t columnOffset,
                      int32_t rowOffset, CDefectList* list) {
    CNvmBitReader in(records);
    in.Seek(0, 5);
    for (uint32_t r = 0; r < count; r++) {
        uint32_t v = 0;
        if (!in.Read(25, &v)) {
            return false;
        }
        list->Add(static_cast<int32_t>(v & 0xFFF) - rowOffset,
                  static_cast<int32_t>((v >> 12) & 0x1FFF) - columnOffset);
    }
    return true;
}

// Each pixel goes through the analog crop, the binning and the digital crop in that order, because
// each step works in the coordinates left by the one before. Both outputs fill in step under one
// count and are sorted on their own afterwards.
uint32_t StaticDefectTableBuild(std::span<const sDefectPixel> list, const sDefectWindow& w,
                                uint32_t* table, sCIspStaticDPCData* records) {
    size_t count = 0;
    for (const sDefectPixel& pixel : list) {
        int32_t y = pixel.row - w.firstRow;
        int32_t x = pixel.column - w.firstColumn;
        // Must precede the binning, since division and remainder of negative numbers round toward
        // zero and would fold outside pixels onto the frame's edge.
        if (y < 0 || x < 0) {
            continue;
        }
        if (w.binned) {
            // Each four array rows become two output rows of unchanged parity: rows 4 and 6 both
            // give 2, rows 5 and 7 both give 3.
            y = 2 * (y / 4) + y % 2;
            if (!w.rowsOnly) {
                x = 2 * (x / 4) + x % 2;
            }
        }
        y -= w.cropRow;
        x -= w.cropColumn;
        if (y < 0 || x < 0 || y >= w.height || x >= w.width) {
            continue;
        }
        const uint32_t packed =
            static_cast<uint32_t>(y) << 13 | (static_cast<uint32_t>(x) & 0x1FFF);
        // Binning can fold distinct array pixels onto one output pixel, so a list without
        // duplicates may still produce them here. The table is searched when given, otherwise the
        // records.
        const bool listed =
            table != nullptr
                ? std::find(table, table + count, packed) != table + count
                : std::any_of(records, records + count, [&](const sCIspStaticDPCData& r) {
                      return r.row == y && r.column == x;
                  });
        if (listed) {
            continue;
        }
        if (table != nullptr) {
            table[count] = packed;
        }
        if (records != nullptr) {
            records[count] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), {0, 0xFF, 0xFF}};
        }
        count++;
    }
    if (records != nullptr) {
        std::sort(records, records + count,
                  [](const sCIspStaticDPCData& a, const sCIspStaticDPCData& b) {
                      return Key(a.row, a.column) < Key(b.row, b.column);
                  });
    }
    // The records get no separator, so without a table the count is that of the pixels alone.
    if (table == nullptr) {
        return static_cast<uint32_t>(count);
    }
    // With a comparator of its own: the default one wants the compiled library on the processor.
    std::sort(table, table + count, [](uint32_t a, uint32_t b) { return a < b; });
    // The hardware's row field has 11 bits: a marker tells it where the second half begins.
    const uint32_t* second =
        std::find_if(table, table + count, [](uint32_t e) { return (e >> 13) >= kSecondHalfRow; });
    const size_t at = static_cast<size_t>(second - table);
    if (at < count) {
        // Moves the second half up by one, from the back because source and target overlap. This
        // is the one entry that the table needs beyond the list's size.
        std::copy_backward(table + at, table + count, table + count + 1);
        table[at] = kSeparator;
        count++;
    }
    // Cuts off the row's twelfth bit, so rows after the separator count from 0 again: row 2050,
    // column 7 is 0x1004007 and becomes 0x004007. It must come last, since the sort and the search
    // for the second half need the full row.
    for (size_t i = 0; i < count; i++) {
        table[i] &= kSeparator;
    }
    return static_cast<uint32_t>(count);
}

bool Imx414DefectsDecode(std::span<const uint8_t> nvm, CDefectList* list) {
    constexpr size_t kStream = 0xE0B;
    return DefectsDecode(nvm, kImx414Groups, kStream, 8, 16, list);
}

// Lists past the gap sit one place earlier in the array: list 7 is at index 6 and list 10 at index
// 9.
const sDefectGroup* Imx514DefectGroupGet(unsigned list) {
    if (list == 6 || list > 10) {
        return nullptr;
    }
    return &kImx514Groups[list < 6 ? list : list - 1];
}

bool Imx514DefectsDecode(std::span<const uint8_t> nvm, CDefectList* list) {
    constexpr size_t kStream = 0xF0B;
    // Row 3023 and column 4031 of the array become 0; row 0 and column 0 would land one past the
    // maximum and are dropped.
    constexpr sDefectMirror kImage{3023, 4031, 3022, 4030};
    return DefectsDecode(nvm, kImx514Groups, kStream, 8, 16, list, &kImage);
}
