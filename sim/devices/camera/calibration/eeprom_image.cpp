/*
 * Fills a banked byte image with sections that carry their own check bytes. Put pads the contents,
 * adds a CRC and then a Hamming code, and stores the result through At, which adds up bank,
 * section position and offset. Banks are independent, so a section must be put into each bank that
 * should hold it.
 */
#include "sim/devices/camera/calibration/eeprom_image.h"

#include <stdexcept>

namespace sim::calibration {

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; bit++)
            crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
    }
    return ~crc;
}

uint32_t Hamming(const uint8_t* data, size_t length, unsigned checkBits) {
    uint32_t syndrome = 0;
    unsigned parity = 0;
    // Counting from 1 and skipping powers of two puts the first data bit at position 3. With 7
    // check bits, the single byte 0x01 gives syndrome 3 and parity 1, so 0x83.
    unsigned position = 1;
    for (size_t bit = 0; bit < 8 * length; position++) {
        if ((position & (position - 1)) == 0)
            continue;
        if (data[bit / 8] >> (bit % 8) & 1) {
            syndrome ^= position;
            parity ^= 1;
        }
        bit++;
    }
    syndrome &= (1u << checkBits) - 1;
    for (unsigned k = 0; k < checkBits; k++)
        parity ^= syndrome >> k & 1;
    return syndrome | parity << checkBits;
}

EepromImage::EepromImage(uint8_t layout, size_t banks)
    : m_layout(layout), m_bytes(banks * kBankSize, 0xFF) {}

size_t EepromImage::Position(EepromSection section) const {
    switch (section) {
    case EepromSection::kSerial:
        return 0;
    case EepromSection::kColor:
        return 31;
    case EepromSection::kLsc:
        return 49;
    case EepromSection::kDpc:
        // Must change together with Length: 654 + 369 and 558 + 465 both end just before byte 1023
        // of the bank.
        return m_layout == 4 ? 654 : 558;
    }
    return 0;
}

size_t EepromImage::Length(EepromSection section) const {
    switch (section) {
    case EepromSection::kSerial:
        return 30;
    case EepromSection::kColor:
        return 18;
    case EepromSection::kLsc:
        return 477;
    case EepromSection::kDpc:
        return m_layout == 4 ? 369 : 465;
    }
    return 0;
}

uint8_t& EepromImage::At(size_t bank, EepromSection section, size_t offset) {
    // The bounds check covers the whole image, so an offset past the section's length reaches
    // neighbouring bytes.
    return m_bytes.at(bank * kBankSize + Position(section) + offset);
}

void EepromImage::Put(size_t bank, EepromSection section, std::vector<uint8_t> contents) {
    const size_t n = Length(section);
    const bool wide = section == EepromSection::kLsc || section == EepromSection::kDpc;
    const size_t check = wide ? 6 : 2;
    if (contents.size() > n - check)
        throw std::invalid_argument("section contents too long");
    contents.resize(n, 0);
    if (wide) {
        const uint32_t crc = Crc32(contents.data(), n - 6);
        for (int i = 0; i < 4; i++)
            contents[n - 6 + i] = static_cast<uint8_t>(crc >> (8 * i));
        // Needs the CRC in place, since the code covers it too; 15 check bits and the parity fill
        // two bytes.
        const uint32_t ecc = Hamming(contents.data(), n - 2, 15);
        contents[n - 2] = static_cast<uint8_t>(ecc);
        contents[n - 1] = static_cast<uint8_t>(ecc >> 8);
    } else {
        contents[n - 2] = static_cast<uint8_t>(Crc32(contents.data(), n - 2));
        contents[n - 1] = static_cast<uint8_t>(Hamming(contents.data(), n - 1, 7));
    }
    for (size_t i = 0; i < n; i++)
        At(bank, section, i) = contents[i];
}

}  // namespace sim::calibration
