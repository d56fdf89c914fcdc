#pragma once

// The depth engine's register image: a copy in memory of the engine's whole register space, laid
// out exactly like it, so that every offset is valid both in an image and in the live registers.
// The calculator fills images; the driver sends one to the engine as a list of PIO packets.

#include <array>
#include <cstddef>
#include <cstdint>

namespace depth {

inline constexpr size_t kKestrelRegsBytes = 0x23400;

struct alignas(64) kestrelRegs_t {
    uint32_t words[kKestrelRegsBytes / 4];

    uint32_t& at(uint32_t offset) { return words[offset / 4]; }
    const uint32_t& at(uint32_t offset) const { return words[offset / 4]; }
};
static_assert(sizeof(kestrelRegs_t) == kKestrelRegsBytes);

// One block of the register space that reaches the hardware: byte offset and bytes sent.
struct sKestrelBlock {
    uint32_t offset;
    uint32_t length;
};

// The blocks the PIO copy and the full image copy carry, in the order they are sent.
inline constexpr size_t kPioBlockCount = 65;
extern const std::array<sKestrelBlock, kPioBlockCount> kPioCopyList;

// Block offsets the driver and the calculator name.
namespace regs {
inline constexpr uint32_t kTopCtrl = 0x00000;
inline constexpr uint32_t kTopStatus = 0x0002C;  // read-DMA done status, write-to-clear
inline constexpr uint32_t kKickRead0 = 0x0003C;
inline constexpr uint32_t kKickRead1 = 0x00040;
inline constexpr uint32_t kKickCombinedA = 0x00048;  // kick 13: A, B, then C
inline constexpr uint32_t kKickCombinedB = 0x0004C;
inline constexpr uint32_t kKickCombinedC = 0x00050;
inline constexpr uint32_t kPortControl0 = 0x00074;
inline constexpr uint32_t kPortDesc0 = 0x000B0;
inline constexpr uint32_t kPortDescStride = 0x14;
inline constexpr uint32_t kPortDescExt0 = 0x0013C;
inline constexpr uint32_t kPortDescExt1 = 0x00160;
inline constexpr uint32_t kViewPre0 = 0x01000;
inline constexpr uint32_t kViewPre1 = 0x02000;
inline constexpr uint32_t kViewDr0 = 0x01800;
inline constexpr uint32_t kViewDr1 = 0x02800;
inline constexpr uint32_t kPsb0 = 0x04000;
inline constexpr uint32_t kPsbStride = 0x800;
inline constexpr uint32_t kPsbDepthBin0 = 0x08050;  // Psb[8]
inline constexpr uint32_t kRg = 0x09000;
inline constexpr uint32_t kRgRoi0A = 0x090B0;
inline constexpr uint32_t kRgRoi0B = 0x090B4;
inline constexpr uint32_t kRgSize = 0x090B8;  // width - 1 in bits 0-9, height - 1 in 16-25
inline constexpr uint32_t kRgScaleWord = 0x090CC;
inline constexpr uint32_t kBlockC000 = 0x0C000;
inline constexpr uint32_t kBlockE000 = 0x0E000;
inline constexpr uint32_t kDsc = 0x10000;
inline constexpr uint32_t kGms = 0x15000;
inline constexpr uint32_t kDxc = 0x16000;
inline constexpr uint32_t kRfv = 0x17000;
inline constexpr uint32_t kRgs = 0x19000;
inline constexpr uint32_t kRgsLength = 2224;
inline constexpr uint32_t kRgsOutputSize = 0x19008;
inline constexpr uint32_t kPsb8 = 0x08000;
inline constexpr uint32_t kPsbLength = 112;
inline constexpr uint32_t kWmaEnable = 0x1A000;
inline constexpr uint32_t kWmaTiled3 = 0x1A030;
inline constexpr uint32_t kWmaMask2 = 0x1A080;
inline constexpr uint32_t kWmaClearA = 0x1A084;
inline constexpr uint32_t kWmaClearB = 0x1A088;
inline constexpr uint32_t kWmaStatusA = 0x1A0AC;
inline constexpr uint32_t kWmaStatusB = 0x1A0B4;
inline constexpr uint32_t kWmaCounter0 = 0x1A0D4;  // + 8*channel, 22 bits
inline constexpr uint32_t kS2d = 0x1B000;
inline constexpr uint32_t kS2dDrRead = 0x1B030;
inline constexpr uint32_t kRmaHead = 0x1E000;
inline constexpr uint32_t kGdr = 0x20000;
inline constexpr uint32_t kGdrRmaHead = 0x22000;
inline constexpr uint32_t kGdrCtrl = 0x22C00;
inline constexpr uint32_t kGdrStatusA = 0x22C3C;
inline constexpr uint32_t kGdrStatusB = 0x22C44;
inline constexpr uint32_t kGdrKick = 0x22CA8;
inline constexpr uint32_t kGdrStatus = 0x23000;
inline constexpr uint32_t kGdrStatusC = 0x23038;
inline constexpr uint32_t kViewPreMode = 0x01000;  // ViewPre[0] word 0: read mode and scale

// Read-DMA descriptors (ten words).
inline constexpr uint32_t Rma(unsigned slot) {
    return 0x1E040 + 0x28 * slot;
}
inline constexpr uint32_t GdrRma(unsigned slot) {
    return 0x22040 + 0x28 * slot;
}
inline constexpr uint32_t kRmaControl = 0x00;
inline constexpr uint32_t kRmaIdentity = 0x04;
inline constexpr uint32_t kRmaHwOwned = 0x08;
inline constexpr uint32_t kRmaAddress = 0x10;
inline constexpr uint32_t kRmaStride = 0x14;
inline constexpr uint32_t kRmaSize = 0x1C;

// Write-DMA descriptors: slots 0, 1, 3 and 4 have a thirteenth word, for tiled output.
inline constexpr uint32_t Wma(unsigned slot) {
    constexpr uint32_t kFirst[] = {0x1F040, 0x1F074, 0x1F0A8, 0x1F0D8, 0x1F10C};
    return slot < 5 ? kFirst[slot] : 0x1F140 + 0x30 * (slot - 5);
}
inline constexpr uint32_t WmaLength(unsigned slot) {
    return slot == 0 || slot == 1 || slot == 3 || slot == 4 ? 52 : 48;
}
inline constexpr uint32_t GdrWma(unsigned slot) {
    return 0x22440 + 0x30 * slot;
}
inline constexpr uint32_t kWmaControl = 0x00;
inline constexpr uint32_t kWmaIdentity = 0x04;
inline constexpr uint32_t kWmaHwOwned = 0x08;
inline constexpr uint32_t kWmaAddress = 0x14;
inline constexpr uint32_t kWmaStride = 0x18;
inline constexpr uint32_t kWmaSize = 0x20;

// The read slots, write slots and GDR descriptors that the PIO copy carries.
inline constexpr unsigned kRmaSentSlots[] = {0, 1, 3, 4, 5};
inline constexpr unsigned kGdrRmaSentSlot = 2;
inline constexpr unsigned kGdrWmaSentSlot = 4;
inline constexpr unsigned kWmaSlotCount = 15;
}  // namespace regs

// Fills `image` with the engine's reset values.
void kestrelResetValues(kestrelRegs_t& image);

// Copies the sent blocks of `src` into `dst` (only the target-camera blocks `Rgs` and `Psb`[8]
// when `targetOnly`), keeping the hardware-owned identity words of every sent DMA descriptor of
// `dst`. Each block is written back from the data cache after its copy.
void kestrelRegs_memcpy(kestrelRegs_t& dst, const kestrelRegs_t& src, bool targetOnly);

// Calls `f(offset)` for each DMA descriptor that the copy sends.
template <typename F>
void ForEachSentDescriptor(F&& f) {
    for (unsigned s : regs::kRmaSentSlots)
        f(regs::Rma(s));
    for (unsigned s = 0; s < regs::kWmaSlotCount; ++s)
        f(regs::Wma(s));
    f(regs::GdrRma(regs::kGdrRmaSentSlot));
    f(regs::GdrWma(regs::kGdrWmaSentSlot));
}

}  // namespace depth
