#pragma once

// Where the start commands' register and state blocks go: each field of a block to one GPU
// register. The block layouts are shared with the host's driver.

#include <cstdint>

namespace raster {

struct StartRegister {
    uint32_t offset;  // In the block.
    uint32_t reg;     // GPU register.
    bool wide;        // u64 field and 64-bit register.
};

constexpr StartRegister kTaRegisters[] = {
    {0, 0x14C88, false},  {4, 0x10130, false},  {8, 0x10120, false},
    {36, 0x10170, false}, {40, 0x10168, false},
};
constexpr StartRegister kTaState[] = {
    {0, 0x10140, true},   {8, 0x14820, true},   {96, 0x11850, true},  {112, 0x14D98, true},
    {120, 0x14DA0, true}, {128, 0x14DA8, true}, {136, 0x14DB0, true}, {144, 0x14DB8, true},
    {152, 0x10060, true}, {168, 0x11868, true},
};
constexpr StartRegister k3dRegisters[] = {
    {0, 0x15378, false},  {4, 0x15380, false},  {8, 0x15120, false},  {12, 0x15128, false},
    {16, 0x15130, false}, {20, 0x15138, false}, {24, 0x15140, false}, {28, 0x15148, false},
    {32, 0x100B0, false}, {60, 0x168F0, false},
};
constexpr StartRegister k3dState[] = {
    {0, 0x10008, true},   {8, 0x15368, true},   {16, 0x15370, true},
    {240, 0x10038, true}, {320, 0x118A0, true}, {328, 0x118A8, true},
};
constexpr StartRegister kComputeState[] = {
    {0, 0x10280, true},  {8, 0x1A420, true},  {16, 0x11850, true},
    {24, 0x10270, true}, {32, 0x11860, true}, {40, 0x11868, true},
};

}  // namespace raster
