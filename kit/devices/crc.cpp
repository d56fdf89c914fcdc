#include "kit/devices/crc.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> kCrc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (value & 1 ? 0xEDB88320u : 0);
        table[i] = value;
    }
    return table;
}();

constexpr std::array<uint8_t, 256> kPecTable = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t value = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            value = static_cast<uint8_t>((value << 1) ^ (value & 0x80 ? 0x07 : 0));
        table[i] = value;
    }
    return table;
}();

}  // namespace

uint32_t plx_crc32(std::span<const std::byte> bytes, uint32_t crc) {
    crc = ~crc;
    for (std::byte b : bytes)
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ static_cast<uint8_t>(b)) & 0xFF];
    return ~crc;
}

uint8_t plx_smbus_pec(std::span<const uint8_t> bytes, uint8_t crc) {
    for (uint8_t b : bytes)
        crc = kPecTable[crc ^ b];
    return crc;
}
