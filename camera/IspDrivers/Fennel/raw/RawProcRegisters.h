#pragma once

// Registers of the raw processing block that several of its files write, by their offset in the
// register space.

#include <cstdint>

#include "camera/IspDrivers/IspRegisterWriter.h"

namespace raw_registers {

// Bayer phase, bits 0-1 of the groups' first-pixel words.
inline constexpr Field kFirstPixelField{0, 2};
inline constexpr uint32_t kFirstPixelRegisters[] = {0x3C00C, 0x4000C, 0x44008, 0x48008, 0x4C008};

// Bypass bits: bit 0 of each unit's control word, 1 = bypassed.
inline constexpr sIspField kSlinBypass{0x3C038, {0, 1}};
inline constexpr sIspField kFpnrBypass{0x3C078, {0, 1}};
inline constexpr sIspField kRnfBypass{0x44034, {0, 1}};
inline constexpr sIspField kRvfBypass{0x44284, {0, 1}};
inline constexpr sIspField kHrdBypass{0x442B4, {0, 1}};
inline constexpr sIspField kHrBypass{0x44638, {0, 1}};
inline constexpr sIspField kDemosaicBypass{0x48024, {0, 1}};
inline constexpr sIspField kGammaBypass{0x4C0C8, {0, 1}};
inline constexpr sIspField kCscBypass{0x4C0D8, {0, 1}};
inline constexpr sIspField kFsclBypass{0x4C154, {0, 1}};
inline constexpr sIspField kFsclMode{0x4C154, {1, 2}};
inline constexpr sIspField kFsclChromaSuppress{0x4C154, {3, 1}};
inline constexpr sIspField kFsclDotFix{0x4C154, {4, 1}};
inline constexpr uint32_t kFsclControl = 0x4C154;

inline constexpr uint32_t kLowPowerOutput = 0x4C00C;
inline constexpr uint32_t kFsclOutSize = 0x4CA60;

// The index fields of the MBNR tables' control ports, which BlockInit clears.
inline constexpr sIspField kMbnrTable80Port{0x4CBEC, {0, 6}};
inline constexpr sIspField kMbnrTable81Port{0x4CC18, {0, 9}};

// Tables.
inline constexpr uint32_t kRnfRadialTable = 64;
inline constexpr uint32_t kRnfThresholdTable = 65;
inline constexpr uint32_t kHrdThresholdTable = 66;
inline constexpr uint32_t kDemosaicRadialTable = 74;
inline constexpr uint32_t kFsclTargetMixTable = 76;
inline constexpr uint32_t kFsclHfTable = 77;
inline constexpr uint32_t kFsclLumTable = 78;
inline constexpr uint32_t kFsclOriTable = 79;
inline constexpr uint32_t kMbnrInvStdTable = 80;
inline constexpr uint32_t kMbnrRadialTable = 81;
inline constexpr uint32_t kSbsWeightTable = 82;
// The radial-gain tables of blocks further down the pipeline that RNFApply also writes.
inline constexpr uint32_t kDownstreamRadialTables[] = {100, 106, 104};

}  // namespace raw_registers
