#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/drivers/NVMParser/CalibrationNumbers.h"

// A view of a calibration image from some offset to the image's end, and the only way in which the
// parsers read one. The module supplies every offset, so none is trusted: a block that does not fit
// is absent, and whatever lies outside a block reads as zero.
class CalibrationBlock {
public:
    constexpr CalibrationBlock() = default;
    constexpr CalibrationBlock(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    explicit operator bool() const { return !m_bytes.empty(); }
    std::span<const uint8_t> Bytes() const { return m_bytes; }
    const void* Address() const { return *this ? m_bytes.data() : nullptr; }

    bool Holds(size_t offset, size_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

    // Empty unless all of the bytes are there.
    std::span<const uint8_t> Bytes(size_t offset, size_t length) const {
        return Holds(offset, length) ? m_bytes.subspan(offset, length) : std::span<const uint8_t>{};
    }

    // The block at `offset`; absent unless it has at least `length` bytes.
    CalibrationBlock At(size_t offset, size_t length = 1) const {
        return Holds(offset, length) ? CalibrationBlock{m_bytes.subspan(offset)}
                                     : CalibrationBlock{};
    }

    uint8_t U8(size_t offset) const { return offset < m_bytes.size() ? m_bytes[offset] : 0; }
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(LittleEndian(offset, 2)); }
    int16_t S16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
    uint32_t U32(size_t offset) const { return static_cast<uint32_t>(LittleEndian(offset, 4)); }
    uint16_t BE16(size_t offset) const { return static_cast<uint16_t>(BigEndian(offset, 2)); }
    uint32_t BE24(size_t offset) const { return static_cast<uint32_t>(BigEndian(offset, 3)); }
    uint32_t BE32(size_t offset) const { return static_cast<uint32_t>(BigEndian(offset, 4)); }
    float F16(size_t offset) const { return Float16ToFloat32({{U8(offset), U8(offset + 1)}}); }
    float F24(size_t offset) const {
        return Float24ToFloat32({{U8(offset), U8(offset + 1), U8(offset + 2)}});
    }
    float F32(size_t offset) const { return std::bit_cast<float>(U32(offset)); }
    double F64(size_t offset) const { return std::bit_cast<double>(LittleEndian(offset, 8)); }

    uint64_t BigEndian(size_t offset, size_t length) const {
        uint64_t value = 0;
        for (size_t i = 0; i < length; i++)
            value = value << 8 | U8(offset + i);
        return value;
    }

    // For the dumps: the first byte, or -1 when the block is absent.
    int RevisionOrNone(int shift = 0) const { return *this ? m_bytes[0] >> shift : -1; }

private:
    uint64_t LittleEndian(size_t offset, size_t length) const {
        uint64_t value = 0;
        for (size_t i = length; i-- > 0;)
            value = value << 8 | U8(offset + i);
        return value;
    }

    std::span<const uint8_t> m_bytes;
};
