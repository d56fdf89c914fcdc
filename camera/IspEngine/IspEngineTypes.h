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

// Set in the status of a job's completion when the job did not run to its end: the engine could
// not write its registers, the hardware refused to start it, or it did not finish in time. The
// status then also carries the source's own done bit, so that a requester waiting for it wakes.
inline constexpr uint32_t kIspJobFailed = 0x80000000;

// No group, no request index, no stream identifier.
inline constexpr uint32_t kIspNoGroup = 0xFFFFFFFF;
inline constexpr uint32_t kIspNoRequest = 0xFFFFFFFF;

// The destination block that a section's data goes to, or 0 for a section without one.
constexpr uint32_t IspSectionDestination(uint32_t section) {
    constexpr uint16_t kDestinations[58] = {
        0,   0,   540, 0,   541, 0,   542, 0,   543, 0,   0,   0,   0,   0, 0,
        0,   0,   0,   546, 547, 548, 549, 544, 545, 560, 561, 562, 563, 0, 564,
        565, 566, 567, 569, 570, 571, 572, 573, 0,   574, 574, 574, 574, 0, 552,
        553, 554, 555, 558, 559, 550, 551, 575, 568, 568, 568, 568, 0,
    };
    return section < 58 ? kDestinations[section] : 0;
}
