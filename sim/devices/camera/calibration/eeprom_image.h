// Module EEPROM images: four banks of 1024 bytes, each holding the serial-number, colour,
// lens-shading and defect sections with their check bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::calibration {

// CRC-32 with the polynomial 0x04C11DB7, most significant bit first, inverted in and out.
uint32_t Crc32(const uint8_t* data, size_t length);
// Hamming code over the data bits (least significant bit of each byte first) at the positions
// that are not powers of two: the XOR of the positions of the set bits in the low `checkBits`
// bits, and above them the parity of data and code.
uint32_t Hamming(const uint8_t* data, size_t length, unsigned checkBits);

enum class EepromSection { kSerial, kColor, kLsc, kDpc };

class EepromImage {
public:
    static constexpr size_t kBankSize = 1024;

    // Every bank erased (0xFF) until a section is written.
    explicit EepromImage(uint8_t layout, size_t banks = 4);

    // Writes a section's contents into a bank, then its check bytes; `contents` is shorter than
    // the section by the check bytes and is padded with zeros.
    void Put(size_t bank, EepromSection section, std::vector<uint8_t> contents);
    // Byte of a section in a bank, for corrupting it.
    uint8_t& At(size_t bank, EepromSection section, size_t offset);
    size_t Length(EepromSection section) const;
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    size_t Position(EepromSection section) const;

    uint8_t m_layout;
    std::vector<uint8_t> m_bytes;
};

}  // namespace sim::calibration
