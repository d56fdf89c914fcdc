#pragma once

#include <cstdint>

// The generation in the chip-ID register, plus one.
enum eChipId : uint32_t {
    kChipIdUnsupported = 2,
    kChipId9 = 9,
    kChipId10 = 10,
    kChipId11 = 11,
    kChipId12 = 12,
};

// From the ISP's chip-ID register.
eChipId ChipIDGet();
// 1 on the later revision of the generations that have two.
uint32_t ChipRevGet();

// The same from a word of that register; an unsupported generation is logged.
eChipId ChipIdOf(uint32_t word);
uint32_t ChipRevOf(uint32_t word);
