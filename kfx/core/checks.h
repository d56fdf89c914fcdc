#pragma once

// The framework's small pure functions: CRC-32/BZIP2, a Hamming code that corrects one bit and
// detects two in 8- and 16-bit widths, base-34 text of a number of up to 16 bytes, and the round
// up to a power of two.

#include <cstddef>
#include <cstdint>

extern "C" {
uint32_t CRC32(const void* data, size_t length);
// 0, the position of the one wrong bit, or -1 for two wrong bits.
int eccCheck8(const void* data, size_t length, uint8_t code);
int eccCheck16(const void* data, size_t length, uint16_t code);
// 1 when the bit at `position` was inverted (in the data or in *code).
int eccFix8(void* data, size_t length, uint8_t* code, int position);
int eccFix16(void* data, size_t length, uint16_t* code, int position);
// The characters written, least significant digit first and without a terminator; -2 for more
// than 16 bytes.
int stringDecodeBase34(const void* data, size_t bytes, char* text, size_t length);
unsigned MGB2(int n);
// The same, under the name the state machines use.
unsigned _MGB2(int n);
}
