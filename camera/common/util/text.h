#pragma once

#include <cstddef>
#include <cstdint>

// Reads a decimal or 0x number up to the first other character. Only the first of several signs
// counts. Overflow wraps.
int32_t NewAtoi(const char* text);

inline constexpr size_t kPackedSerialNumberSize = 11;
inline constexpr size_t kSerialNumberTextSize = 18;  // with the terminator

// The value of a character of a serial number, or -1.
int Base34DigitValue(char digit);

// Writes a module's serial number from its three big-endian groups of 4, 3 and 4 bytes. Returns 1
// when its check character is right. With fewer than kSerialNumberTextSize bytes the text is empty.
int Base34SNString(const uint8_t serial[kPackedSerialNumberSize], char* text, int32_t size);
