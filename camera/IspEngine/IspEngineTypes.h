#pragma once

// Numbers that every part of the ISP engine shares: data sources, destinations, register banks,
// and the addresses of the hardware register windows.

#include <cstdint>

// The ISP's data sources: front-end inputs 0-21, back-end inputs 22-35.
enum eDataSource : uint32_t {
    kDataSourceFirstBackEnd = 22,
    kDataSourceCount = 36,
};

// Destinations of a data source. 540 to 575 are the engine's destination blocks; 0 clears a
// source's destinations; 4, 8, 16 and 256 name groups of destination bits.
enum eDataDestination : uint32_t {
    kDataDestinationNone = 0,
    kDataDestinationFirstBlock = 540,
    kDataDestinationLast = 575,
};

enum eRegisterBank : uint32_t {
    kIspBank0 = 0,
    kIspBank1 = 1,
    kIspBankOther = 2,  // the window of the AFE units, microcontrollers and PIO engines
};

inline constexpr uint64_t kIspBank0Address = 0x2'2B80'0000;
inline constexpr uint64_t kIspBank1Address = 0x2'2B90'0000;
inline constexpr uint64_t kIspWindow2Address = 0x2'2BA0'0000;
inline constexpr uint32_t kIspBankCount = 2;

constexpr uint64_t IspBankAddress(uint32_t bank) {
    return bank == 0 ? kIspBank0Address : bank == 1 ? kIspBank1Address : kIspWindow2Address;
}

// Four letters as a number, the first in the most significant byte.
constexpr uint32_t IspTag(const char (&letters)[5]) {
    return uint32_t(uint8_t(letters[0])) << 24 | uint32_t(uint8_t(letters[1])) << 16 |
           uint32_t(uint8_t(letters[2])) << 8 | uint8_t(letters[3]);
}
