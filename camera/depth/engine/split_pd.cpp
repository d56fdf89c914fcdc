// The split phase-detection set-up of the register image: the two views are filtered and
// decimated for phase-detection focus instead of matched for depth.

#include <cstdint>

#include "camera/depth/engine/RegsUpdate.h"
#include "camera/depth/engine/kestrel_regs.h"

namespace {

using depth::kestrelRegs_t;
namespace regs = depth::regs;

void Put(kestrelRegs_t& image, uint32_t offset, unsigned low, unsigned bits, uint32_t value) {
    const uint32_t mask = (bits >= 32 ? ~0u : (1u << bits) - 1u) << low;
    uint32_t& w = image.at(offset);
    w = (w & ~mask) | ((value << low) & mask);
}

// Per decimation mode: the vertical factor, its log2, the symmetric vertical filter (centre then
// taps 1-7, Q18, negative taps in 20 bits) and the horizontal one (centre then taps 1-3, Q17,
// negative taps in 19 bits).
struct sSplitPdMode {
    uint32_t factor;
    unsigned shift;
    int32_t vertical[8];
    uint32_t horizontal[4];
};
constexpr sSplitPdMode kModes[3] = {
    {4, 2, {65921, 57705, 37477, 15273, 0, -5542, -4651, -2150}, {0x20000, 0, 0, 0}},
    {8, 3, {30063, 29083, 26284, 22065, 17005, 11752, 6911, 2943}, {66322, 39009, 524223, 517719}},
    {2, 1, {130954, 79647, 0, -18142, 0, 4536, 0, -446}, {0x20000, 0, 0, 0}},
};

constexpr uint32_t kViewPre[2] = {regs::kViewPre0, regs::kViewPre1};
constexpr uint32_t kRgLimitHeight = 0x09268;
constexpr uint32_t kRgLimitWidth = 0x09264;
constexpr uint32_t kRgWidth = 0x090C0;
constexpr uint32_t kRgHeight = 0x090C4;
constexpr uint32_t kRgBlocks = 0x09040;

}  // namespace

// The split phase-detection template over the reset image: the port controls, the views' read
// mode and filters' framing, the block matcher's set-up, the two read channels of the views and
// the two write channels of the results. The template's other words keep the engine's reset
// values (its tuning of the path is not ours).
int RegsUpdateImpl::ProduceSplitPdConfig() {
    if (!m_image)
        return kRegsNoImage;
    kestrelRegs_t& image = *m_image;
    image.at(regs::kTopCtrl) = 0;
    image.at(regs::kPortControl0) = 5;
    image.at(regs::kPortControl0 + 4) = 5;
    for (const uint32_t v : kViewPre) {
        image.at(v) = 0x20000300;
        image.at(v + 0x10) = 0x3FFE0000;
        image.at(v + 0x18) = 0x20000;
        image.at(v + 0x1C) = 0x000C6000;
        image.at(v + 0x24) = 0x01010000;
        image.at(v + 0x28) = 0x01010000;
        image.at(v + 0x5C) = 0x01010004;
    }
    image.at(regs::kViewDr0) = 0x7D019004;
    image.at(regs::kViewDr1) = 0x7D018004;
    image.at(kRgBlocks) = 0x1D011501;
    image.at(regs::kRgRoi0A) = 0x01000000;
    image.at(regs::kRgRoi0B) = 0x00C00000;
    image.at(kRgWidth) = 0x020F0000;
    image.at(kRgHeight) = 0x018F0000;
    image.at(regs::kRgs) = 0x00207022;
    image.at(regs::kRgsOutputSize) = 0x00EF013F;
    // Write channels 8 and 10.
    image.at(regs::kWmaEnable) = 0x500;
    image.at(regs::kWmaMask2) = 0x500;
    constexpr uint32_t kEnable = 1;
    constexpr uint32_t kRmaAddresses[2] = {0xA00000, 0x1400000};
    for (uint32_t k = 0; k < 2; k++) {
        image.at(regs::Rma(k) + regs::kRmaControl) |= kEnable;
        image.at(regs::Rma(k) + 0x0C) = 0x200;
        image.at(regs::Rma(k) + regs::kRmaAddress) = kRmaAddresses[k];
    }
    image.at(regs::Wma(8) + regs::kWmaControl) |= kEnable;
    image.at(regs::Wma(8) + regs::kWmaAddress) = 0x1E00000;
    image.at(regs::Wma(10) + regs::kWmaControl) |= kEnable;
    image.at(regs::Wma(10) + 0x0C) = 1;
    image.at(regs::Wma(10) + regs::kWmaAddress) = 0x3200000;
    image.at(regs::Wma(5) + regs::kWmaControl) = 0;
    image.at(regs::Wma(9) + regs::kWmaControl) = 0;
    // Nothing is kicked until the frames' geometry is set.
    image.at(regs::kKickRead0) &= ~1u;
    image.at(regs::kKickRead1) &= ~1u;
    return 0;
}

void RegsUpdateImpl::SetSplitPDMode(uint32_t a, uint32_t b, uint32_t c, uint32_t mode, uint32_t d,
                                    uint32_t e) {
    if (!m_image || mode > 2)
        return;
    kestrelRegs_t& image = *m_image;
    const sSplitPdMode& m = kModes[mode];
    // The views' levels and the input frames.
    Put(image, regs::kViewDr0, 20, 12, d);
    Put(image, regs::kViewDr1, 20, 12, e);
    for (uint32_t k = 0; k < 2; k++) {
        image.at(regs::kPortDesc0 + regs::kPortDescStride * k) = b << 16 | (a & 0xFFFF);
        Put(image, regs::Rma(k) + regs::kRmaStride, 6, 24, c);
        image.at(regs::Rma(k) + regs::kRmaSize) = (b & 0x3FFF) << 16 | (a & 0x3FFF);
    }
    // The decimated geometry.
    const uint32_t rows = (b - m.factor / 2) >> m.shift;
    const uint32_t width = ((mode == 1 ? a >> 1 : a) + 3) & ~7u;
    const uint32_t height = (rows + 3) & ~3u;
    const uint32_t q = height / 2 - 6;
    const uint32_t ap = width / 2 - 6;
    for (const uint32_t v : kViewPre) {
        Put(image, v + 0x04, 0, 11, a - 1);
        Put(image, v + 0x04, 11, 11, rows);
        Put(image, v + 0x08, 0, 12, width - 1);
        Put(image, v + 0x08, 12, 12, height - 1);
        Put(image, v + 0x1C, 11, 11, rows);
        Put(image, v + 0x0C, 0, 30, static_cast<uint32_t>(mode == 1 ? -65536 : -131072));
        Put(image, v + 0x14, 0, 18, mode == 1 ? 0x3FFFF : 0x20000);
        Put(image, v, 8, 3, m.factor - 1);
        for (uint32_t t = 0; t < 8; t++)
            image.at(v + 0x3C + 4 * t) = static_cast<uint32_t>(m.vertical[t]) & 0xFFFFF;
        for (uint32_t t = 0; t < 4; t++)
            image.at(v + 0x2C + 4 * t) = m.horizontal[t];
    }
    // The block matcher's region and block counts.
    Put(image, kRgWidth, 16, 11, width - 1);
    Put(image, kRgHeight, 16, 11, height - 1);
    Put(image, kRgLimitHeight, 16, 11, height / 2 - 7);
    Put(image, regs::kRgRoi0A, 16, 10, ((width / 2 - 8) & 0x3FF) >> 2 << 2);
    Put(image, regs::kRgRoi0B, 16, 10, ((height / 2 - 8) & 0x3FF) >> 1 << 1);
    Put(image, regs::kRgSize, 0, 10, width / 2 - 7);
    Put(image, regs::kRgSize, 16, 10, height / 2 - 7);
    Put(image, kRgLimitWidth, 16, 11, width / 2 - 7);
    Put(image, kRgBlocks, 24, 7, ap / 8 - 4);
    Put(image, kRgBlocks, 8, 7, q / 8 - 4);
    // The two outputs: full and half width.
    Put(image, regs::Wma(8) + regs::kWmaStride, 6, 24, (width + 50) >> 6);
    image.at(regs::Wma(8) + regs::kWmaSize) = (q & 0x3FFF) << 16 | (ap & 0x3FFF);
    Put(image, regs::Wma(10) + regs::kWmaStride, 6, 24, (width / 2 + 57) >> 6);
    image.at(regs::Wma(10) + regs::kWmaSize) = (q & 0x3FFF) << 16 | ((ap / 2) & 0x3FFF);
}
