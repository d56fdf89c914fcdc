#include "camera/sensors/common/defect_map.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kSeparator = 0xFFFFFF;
constexpr uint32_t kSecondHalfRow = 2048;

uint32_t Key(uint32_t row, uint32_t column) {
    return row << 16 | column;
}

using Pixels = std::array<std::array<std::array<int8_t, 2>, 8>, 4>;
constexpr Pixels kSingle = {{{{{0, 0}}}}};

// The IMX503's lists, counted from 0x14C1, in the order stored: runs of four rows, pairs at
// distances 2, 4 and 6, then single pixels.
constexpr sDefectGroup Imx503Group(size_t count, uint8_t countBytes, uint8_t bits, uint8_t mask,
                                   uint8_t pixelCount, Pixels pixels) {
    return {count, countBytes, bits, mask, pixelCount, pixels, false, 0, 7};
}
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

}  // namespace

bool CNvmBitReader::Read(unsigned bits, uint32_t* value) {
    const size_t available =
        m_byte >= m_data.size() ? 0 : (m_data.size() - m_byte) * 8 - (7 - m_bit);
    if (bits > 32 || bits > available) {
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

bool CDefectList::Add(int32_t row, int32_t column) {
    if (row < 0 || column < 0 || row > 0xFFFF || column > 0xFFFF) {
        return true;
    }
    const auto pixels = Pixels();
    if (std::any_of(pixels.begin(), pixels.end(),
                    [&](const sDefectPixel& p) { return p.row == row && p.column == column; })) {
        return true;
    }
    if (m_count == m_limit) {
        return false;
    }
    m_pixels[m_count++] = {static_cast<uint16_t>(row), static_cast<uint16_t>(column)};
    return true;
}

void CDefectList::Sort() {
    std::sort(m_pixels.begin(), m_pixels.begin() + static_cast<ptrdiff_t>(m_count),
              [](const sDefectPixel& a, const sDefectPixel& b) {
                  return Key(a.row, a.column) < Key(b.row, b.column);
              });
}

bool DefectsDecode(std::span<const uint8_t> nvm, std::span<const sDefectGroup> groups,
                   size_t streamStart, int32_t columnOffset, int32_t rowOffset, CDefectList* list) {
    list->Clear();
    CNvmBitReader reader(nvm);
    reader.Seek(streamStart, 7);
    bool whole = true;
    for (const sDefectGroup& group : groups) {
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
        CNvmBitReader own(nvm);
        CNvmBitReader& in = group.ownStream ? own : reader;
        if (group.ownStream) {
            own.Seek(group.streamByte, group.streamBit);
        } else {
            reader.Align();
        }
        for (uint32_t r = 0; r < count; r++) {
            uint32_t v = 0;
            if (!in.Read(group.bits, &v)) {
                whole = false;
                break;
            }
            const int32_t row = static_cast<int32_t>(v & 0xFFF) - rowOffset;
            const int32_t column = static_cast<int32_t>((v >> 12) & 0x1FFF) - columnOffset;
            const auto& pixels = group.pixels[v & group.directionMask];
            for (size_t p = 0; p < group.pixelCount; p++) {
                list->Add(row + pixels[p][0], column + pixels[p][1]);
            }
        }
    }
    list->Sort();
    return whole;
}

constexpr size_t kImx503Area = 0x14C0;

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
    if (base >= nvm.size()) {
        list->Clear();
        return false;
    }
    const size_t stream = Imx503DefectStreamStart(nvm, baseOffset);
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
    const auto single = [](size_t count, uint8_t bits) {
        return sDefectGroup{count, 1, bits, 0, 1, kSingle, false, 0, 7};
    };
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

bool Imx405DefectsDecode(std::span<const uint8_t> nvm, bool fixedLastGroups, int32_t columnOffset,
                         int32_t rowOffset, CDefectList* list) {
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
    const std::span<const sDefectGroup> used =
        fixedLastGroups ? std::span(groups) : std::span(groups).first(10);
    return DefectsDecode(nvm, used, kStream, columnOffset, rowOffset, list);
}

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

uint32_t StaticDefectTableBuild(std::span<const sDefectPixel> list, const sDefectWindow& w,
                                uint32_t* table, sCIspStaticDPCData* records) {
    size_t count = 0;
    for (const sDefectPixel& pixel : list) {
        int32_t y = pixel.row - w.firstRow;
        int32_t x = pixel.column - w.firstColumn;
        if (y < 0 || x < 0) {
            continue;
        }
        if (w.binned) {
            y = 2 * (y / 4) + y % 2;
            x = 2 * (x / 4) + x % 2;
        }
        y -= w.cropRow;
        x -= w.cropColumn;
        if (y < 0 || x < 0 || y >= w.height || x >= w.width) {
            continue;
        }
        const uint32_t packed =
            static_cast<uint32_t>(y) << 13 | (static_cast<uint32_t>(x) & 0x1FFF);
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
        std::copy_backward(table + at, table + count, table + count + 1);
        table[at] = kSeparator;
        count++;
    }
    for (size_t i = 0; i < count; i++) {
        table[i] &= kSeparator;
    }
    return static_cast<uint32_t>(count);
}
