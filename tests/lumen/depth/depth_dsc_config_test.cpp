// The distortion-correction block from two cameras: one without distortion, one whose real image
// is 1.1 times the ideal one.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/depth/config/dsc_config.h"

namespace {

// Camera 0 borrows one array for both radii, so its ratio is 1 throughout; camera 1's real radius
// is 1.1 times the ideal one at every sample, so its ratio is constant too and one table entry can
// stand for the whole curve.
TEST(DepthDscConfig, TablesScalesAndCentresOfBothViews) {
    std::vector<double> ideal(64), real(64);
    for (int i = 0; i < 64; i++) {
        ideal[i] = i * 0.05;
        real[i] = 1.1 * ideal[i];
    }
    CamParams flat{}, barrel{};
    flat.pixelPitch = barrel.pixelPitch = 0.001;
    flat.sampleCount = barrel.sampleCount = 64;
    flat.undistortedRadii = flat.distortedRadii = ideal.data();
    barrel.undistortedRadii = ideal.data();
    barrel.distortedRadii = real.data();
    flat.principalX = 0.3205, flat.principalY = 0.2400;
    barrel.principalX = 0.4000, barrel.principalY = 0.3000;
    auto regs = std::make_unique<DepthRegisterWords>();
    // Starting from all ones makes the packing visible: a field that is written replaces its own
    // bits, while the bits beside it must still read as ones, as the top twelve do in the expected
    // 0xFFF00000 | 1024.
    for (uint32_t& w : regs->words)
        w = 0xFFFFFFFF;
    ProduceDscConfig(*regs, {{&flat, &barrel}, {3, -2}, 0.5, 0.0});

    // Camera 0 is distortion-free: entries 0, scale 1024.
    EXPECT_EQ(regs->Read(0x10200) & 0xFFFFF, 0u);
    EXPECT_EQ(regs->Read(0x10200 + 4 * 315) & 0xFFFFF, 0u);
    EXPECT_EQ(regs->Read(0x10034), 0xFFF00000u | 1024u);
    // Camera 1: ratio 1/1.1, minus one, in 2^19 units.
    const auto entry =
        static_cast<uint32_t>(static_cast<int32_t>(std::lround((1 / 1.1 - 1) * 524288))) & 0xFFFFF;
    // The ratio falls by 1/11, and 524288 / 11 = 47662.5, so the entry is -47663, held as 20-bit
    // two's complement: 1048576 - 47663 = 1000913.
    EXPECT_EQ(regs->Read(0x10800 + 4 * 100) & 0xFFFFF, entry);
    EXPECT_EQ(regs->Read(0x1003C) & 0xFFFFF, 88u);  // floor(1040384 / 3465^2 * 1024)
    // Centres: (320.5 - 8) * 512; (400 - 8 - 3 + 0.5) * 512 and (300 - 8 + 2) * 512.
    EXPECT_EQ(regs->Read(0x10004) & 0xFFFFF, 160000u);
    EXPECT_EQ(regs->Read(0x1001C) & 0xFFFFF, 199424u);
    EXPECT_EQ(regs->Read(0x10020) & 0xFFFFF, 150528u);
    EXPECT_EQ(regs->Read(0x1000C) & 0x1FFFFF, static_cast<uint32_t>(-1024000) & 0x1FFFFF);
    EXPECT_EQ(regs->Read(0x10054) & 0x3FFFFFF, 66584512u);
    EXPECT_EQ(regs->Read(0x1005C), 0xFFFFFFFEu);
    EXPECT_EQ(regs->Read(0x12E00 + 4 * 139), 0xFFF00000u);
}

}  // namespace
