// Writes bit-packed records into a sensor model's module memory, as the module tester does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sensor_rig {

class BitWriter {
public:
    BitWriter(std::span<uint8_t> memory, size_t byte, int bit = 7)
        : m_memory(memory), m_byte(byte), m_bit(bit) {}

    // `bits` of `value`, most significant bit first.
    void Put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            const uint8_t mask = static_cast<uint8_t>(1u << m_bit);
            m_memory[m_byte] = static_cast<uint8_t>(((value >> i) & 1) ? m_memory[m_byte] | mask
                                                                       : m_memory[m_byte] & ~mask);
            if (m_bit-- == 0) {
                m_bit = 7;
                m_byte++;
            }
        }
    }
    // To the next byte boundary, unless at one.
    void Align() {
        if (m_bit != 7) {
            m_bit = 7;
            m_byte++;
        }
    }

private:
    std::span<uint8_t> m_memory;
    size_t m_byte;
    int m_bit;
};

// A record of a column and a row, as the family's defect lists store them.
constexpr uint32_t DefectRecord(uint32_t column, uint32_t row) {
    return column << 12 | row;
}

}  // namespace sensor_rig
