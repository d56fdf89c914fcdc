// The register values that the tunable manager writes over the reset values of the ISP and the
// blocks around it. Each table is a list of {offset, mask, value}.
//
// Only the leading triples of the default mode table are known here; the rest of each table is
// the chip's own tuning and is to be filled in from it. Until then the tables are short: the
// loader applies whatever they hold, and an empty one writes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tunable_data {

struct sTriple {
    uint32_t offset;
    uint32_t mask;
    uint32_t value;
};
struct sTriple64 {
    uint64_t offset;
    uint64_t mask;
    uint64_t value;
};

inline constexpr std::array<sTriple, 3> mTunableTableDefault{{
    {0x90000, 0x2, 0x0},
    {0x90004, 0x7FF07FF, 0x12},
    {0x90008, 0x1FF00FF, 0x6},
}};
// The zero-shutter-lag and memory-to-memory modes start from the default table.
inline constexpr std::span<const sTriple> mTunableTableZID = mTunableTableDefault;
inline constexpr std::span<const sTriple> mTunableTableM2M = mTunableTableDefault;
inline constexpr std::span<const sTriple> mTunableTableM2MStats0 = mTunableTableDefault;
inline constexpr std::span<const sTriple> mTunableTableM2MStats1 = mTunableTableDefault;

inline constexpr std::span<const sTriple> mTunableTableStatic{};
inline constexpr std::span<const sTriple> mTunableTableKestrel{};
inline constexpr std::span<const sTriple> mTunableTableIspAXIBRG{};
inline constexpr std::span<const sTriple64> mTunableTableQscGneiss{};
inline constexpr std::span<const sTriple> mTunableTableQSCWrap{};
inline constexpr std::span<const sTriple> mTunableTablePIODMA{};
inline constexpr std::span<const sTriple> mTunableTableSMB{};
inline constexpr std::span<const sTriple> mTunableTableMIPICSI2ISP{};
inline constexpr std::span<const sTriple> mTunableTableISPCtrlR1U{};
inline constexpr std::span<const sTriple> mTunableTableIspCpuDpe{};

}  // namespace tunable_data
