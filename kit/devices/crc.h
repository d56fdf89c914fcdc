#pragma once

// The checksums that cross to the host and to bus slaves.

#include <cstddef>
#include <cstdint>
#include <span>

// CRC-32 of IEEE 802.3 (reflected, polynomial 0x04C11DB7, initial and final all ones). `crc` is a
// previous result, to continue over a further piece.
uint32_t plx_crc32(std::span<const std::byte> bytes, uint32_t crc = 0);

// The SMBus packet error code: CRC-8, polynomial x^8 + x^2 + x + 1, initial 0, over the bytes as
// they pass on the bus (address bytes included).
uint8_t plx_smbus_pec(std::span<const uint8_t> bytes, uint8_t crc = 0);
