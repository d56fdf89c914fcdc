#pragma once

// Registers of the colour processing block that several of its files use.

#include <cstdint>

#include "camera/IspDrivers/IspRegisterWriter.h"

namespace clr_registers {

inline constexpr uint32_t kHistFrontControl = 0x68000;
inline constexpr uint32_t kSbmInputSizeFront = 0x68004;
inline constexpr uint32_t kLtmControl = 0x68038;
inline constexpr uint32_t kSbmInputSizeBack = 0x6C000;
inline constexpr uint32_t kSbmOutputSize = 0x6C004;
inline constexpr uint32_t kBackEndConfig = 0x6C008;
inline constexpr uint32_t kSbmControl = 0x6C038;
inline constexpr uint32_t kHppControl = 0x6C054;
inline constexpr uint32_t kYshControl = 0x6C0BC;
inline constexpr uint32_t kLceControl = 0x6855C;
inline constexpr uint32_t kLtmGrid = 0x68090;            // two words
inline constexpr uint32_t kLtmGridReciprocal = 0x68098;  // two words

// Bit 0 of a unit's control word: 1 = bypassed.
inline constexpr Field kBypass{0, 1};

}  // namespace clr_registers
