#pragma once

// Defective pixels as the sensors' one-time-programmable memories list them: bit-packed records of
// runs and pairs of pixels, decoded into one sorted list of array coordinates, and converted for
// one configuration into the tables that the ISP's static defect correction takes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/sCIspStaticDPCData.h"

// Reads fields most significant bit first. Bit positions count 7 (the top bit) down to 0. A read
// that would pass the end of the data fails and leaves the reader at the end.
class CNvmBitReader {
public:
    explicit CNvmBitReader(std::span<const uint8_t> data) : m_data(data) {}

    void Seek(size_t byte, uint8_t bit) {
        m_byte = byte;
        m_bit = bit;
    }
    // Moves to the next byte boundary, unless at one.
    void Align() {
        if (m_bit != 7) {
            m_byte++;
            m_bit = 7;
        }
    }
    // False, and *value untouched, when fewer than `bits` remain.
    bool Read(unsigned bits, uint32_t* value);
    size_t ByteGet() const { return m_byte; }
    uint8_t BitGet() const { return m_bit; }

private:
    std::span<const uint8_t> m_data;
    size_t m_byte = 0;
    uint8_t m_bit = 7;
};

struct sDefectPixel {
    uint16_t row;
    uint16_t column;
};

// A list without duplicates, sorted by row and then column once Sort has run, of at most
// `limit` pixels.
class CDefectList {
public:
    static constexpr size_t kCapacity = 600;

    explicit CDefectList(size_t limit = kCapacity)
        : m_limit(limit < kCapacity ? limit : kCapacity) {}
    void LimitSet(size_t limit) { m_limit = limit < kCapacity ? limit : kCapacity; }
    void Clear() { m_count = 0; }
    // False when the list is full; a pixel with a negative coordinate or one already listed is
    // dropped, and that is no failure.
    bool Add(int32_t row, int32_t column);
    void Sort();
    std::span<const sDefectPixel> Pixels() const { return {m_pixels.data(), m_count}; }

private:
    std::array<sDefectPixel, kCapacity> m_pixels{};
    size_t m_count = 0;
    size_t m_limit;
};

// One group of records: where its count lies, how wide its records are, and the pixels that a
// record adds, as (row, column) offsets from its position, by direction (the record's bits from
// `directionShift` up under `directionMask`). A group with `ownStream` starts at `streamByte`,
// `streamBit` instead of the byte boundary after the group before it. At most `limit` records are
// read, whatever the count says.
struct sDefectGroup {
    size_t countOffset;
    uint8_t countBytes;  // 1, or 2 most significant first
    uint8_t bits;
    uint8_t directionMask;
    uint8_t pixelCount;
    std::array<std::array<std::array<int8_t, 2>, 8>, 4> pixels;
    bool ownStream;
    size_t streamByte;
    uint8_t streamBit;
    uint8_t directionShift = 0;
    uint32_t limit = UINT32_MAX;
    // Where the row (12 bits) and the column lie in a record.
    uint8_t rowShift = 0;
    uint8_t columnShift = 12;
    uint16_t columnMask = 0x1FFF;
};

// Decodes the groups in order; the shared stream starts at `streamStart`, bit 7. Records are
// bounded by `nvm`: a group that runs past its end is cut there. A record holds its row and column
// where its group says (by default the column in bits 12 to 24, the row in bits 0 to 11). Answers
// false when the list was cut.
// With `mirror`, each pixel is turned into image coordinates (row' = lastRow - row, column' =
// lastColumn - column) and kept only within 0..maxRow and 0..maxColumn.
struct sDefectMirror {
    int32_t lastRow, lastColumn;
    int32_t maxRow, maxColumn;
};
bool DefectsDecode(std::span<const uint8_t> nvm, std::span<const sDefectGroup> groups,
                   size_t streamStart, int32_t columnOffset, int32_t rowOffset, CDefectList* list,
                   const sDefectMirror* mirror = nullptr);

// The pixel that pixel `index` of a record of `group` at (column, row) stands for, with the
// record's direction bits `direction` (taken under the group's mask): (column, row) itself for an
// index past the group's pixel count.
void DerivedDefectGet(const sDefectGroup& group, unsigned index, unsigned direction, int32_t column,
                      int32_t row, int32_t* columnOut, int32_t* rowOut);

// What one configuration reads of the array.
struct sDefectWindow {
    int32_t firstRow, firstColumn;  // the analog crop
    int32_t cropRow, cropColumn;    // the digital crop, in output pixels
    int32_t height, width;          // of one output frame
    bool binned;                    // 2 x 2: output pixel x takes array 2 * (x / 4) + x % 2
    bool rowsOnly = false;          // with `binned`: only the rows are binned
};

// Where the IMX503's lists start: after the skipped records whose count lies at 0x14C0 +
// `baseOffset`, 25 bits each (0 when the count lies outside `nvm`).
size_t Imx503DefectStreamStart(std::span<const uint8_t> nvm, size_t baseOffset);
// The IMX503's layout at 0x14C0 + `baseOffset`.
bool Imx503DefectsDecode(std::span<const uint8_t> nvm, size_t baseOffset, int32_t columnOffset,
                         int32_t rowOffset, CDefectList* list);
// The IMX343 family's layout: groups 0 to 10 at `a` + 0xB00, groups 11 and 12 at `b` + 0xA85
// and `b` + 0xA9C.
bool Imx343DefectsDecode(std::span<const uint8_t> nvm, size_t a, size_t b, int32_t columnOffset,
                         int32_t rowOffset, CDefectList* list);

// The IMX356A's layout: the IMX343 family's groups 0 to 10 at `a` + 0xB00, each record of the
// paired groups adding its partner 2, 4 or 6 pixels away by the flag bits above its position.
bool Imx356aDefectsDecode(std::span<const uint8_t> nvm, size_t a, int32_t columnOffset,
                          int32_t rowOffset, CDefectList* list);

// The IMX414's layout: categories 0 to 10 counted at 0xE00 to 0xE0A (5 with two bytes) in one
// stream from 0xE0B, category 11 counted at 0x7E0 with its stream from 0x7E1; positions are
// X - 8, Y - 16.
bool Imx414DefectsDecode(std::span<const uint8_t> nvm, CDefectList* list);
// The IMX514's layout: lists 0 to 5 and 7 to 10 counted at 0xF00 to 0xF0A (5 with two bytes) in
// one stream from 0xF0B; positions are field - 8 and field - 16, mirrored into the 4032 x 3024
// image, the last row and column dropped.
bool Imx514DefectsDecode(std::span<const uint8_t> nvm, CDefectList* list);
// The group of IMX514 list `list` (0 to 10; there is no list 6), null for any other.
const sDefectGroup* Imx514DefectGroupGet(unsigned list);

// The IMX405's layout, which the IMX505 shares: counts at 3584, ten groups in one stream from
// 3595, and, with `fixedLastGroups`, two more with their own counts and streams at 2124 and 2146
// (the IMX505 takes those from its calibration records instead).
bool Imx405DefectsDecode(std::span<const uint8_t> nvm, bool fixedLastGroups, int32_t columnOffset,
                         int32_t rowOffset, CDefectList* list);

// Adds `count` single pixels of an isolated-defect list of the calibration records: 25-bit records
// from byte 0, bit 5 of `records`, as far as they lie within it. Answers false when the list was
// cut; the caller sorts.
bool HermitDefectsAdd(std::span<const uint8_t> records, uint32_t count, int32_t columnOffset,
                      int32_t rowOffset, CDefectList* list);

// The pixels of `list` that `window` outputs, in output coordinates, sorted, without duplicates.
// `table` (when given) takes (row << 13) | column in 24 bits, with the separator 0xFFFFFF before
// the first row of 2048 or more; `records` (when given) the ISP's records. Each must hold
// list.size() + 1 entries. Answers the entry count of `table` when given, else of `records`.
uint32_t StaticDefectTableBuild(std::span<const sDefectPixel> list, const sDefectWindow& window,
                                uint32_t* table, sCIspStaticDPCData* records);
