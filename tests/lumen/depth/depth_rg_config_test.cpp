// The RG stage's sizes, mask and weights, and the stereo settings, against values worked by hand.
#include <gtest/gtest.h>

#include <memory>

#include "camera/depth/config/rg_config.h"

namespace {

// Shared inputs that each test adjusts before its call. They are value-initialised, so a field not
// set here holds its default rather than an indeterminate value.
RgInputs Light(uint32_t preset) {
    RgInputs in{};
    in.preset = preset;
    in.width0 = 640, in.height0 = 480;
    in.width1 = 800, in.height1 = 600;
    // The odd span matters: 1000 - 20 - 1 = 979 at scale 0.5 gives 489.5, so rounding up to 490
    // can be told from rounding down.
    in.sensorWidth1 = 1000;
    in.marginLeft = 10, in.marginRight = 20;
    in.sensorScale = 0.5;
    in.scale16 = 16;
    in.aggregationInit = -1;
    for (int i = 0; i < 8; i++)
        in.nibbles[i] = 0x10 + i;  // only the low four bits land
    return in;
}

// The fill decides what a test can see: over zeros the bits set show, over ones the bits cleared
// do.
std::unique_ptr<DepthRegisterWords> Image(uint32_t fill) {
    auto regs = std::make_unique<DepthRegisterWords>();
    for (uint32_t& w : regs->words)
        w = fill;
    return regs;
}

TEST(DepthRgConfig, SizesMaskAndWeightsOfAVgaView) {
    auto regs = Image(0);
    ProduceRgConfig(*regs, Light(3));
    EXPECT_EQ(regs->Read(0x9040), 1u | 28u << 8 | 1u << 16 | 38u << 24);
    EXPECT_EQ(regs->Read(0x90B8), 0x00EF013Fu);
    // ceil(0.5 * (1000 - 20 - 1)) = 490, floor(0.5 * 10) = 5.
    EXPECT_EQ(regs->Read(0x90C0), 490u << 16 | 5u);
    // Entry i lands at bits 4i to 4i + 3, so entry 7, 0x17, leaves a 7 in the top nibble.
    EXPECT_EQ(regs->Read(0x90E4), 0x76543210u);
    EXPECT_EQ(regs->Read(0x9280), 0xFFFFFFFFu);
    EXPECT_EQ(regs->Read(0x91C0 + 60), 0xFFFFFFFFu);
    EXPECT_EQ(regs->Read(0x9198), 200u);        // preset 3
    EXPECT_EQ(regs->Read(0x9300), 256u);        // nearest(0.0312 * 8192)
    EXPECT_EQ(regs->Read(0x93C0 + 60), 7936u);  // nearest(0.9688 * 8192)
    EXPECT_EQ(regs->Read(0x9058), 0x015A0003u);
    EXPECT_EQ(regs->Read(0x9068) & 0xFF, 89u);

    RgInputs half = Light(4);
    half.scale16 = 8;
    half.viewShiftSet = true;
    half.rgFullWidth = true;
    regs = Image(0);
    ProduceRgConfig(*regs, half);
    // At 8 of 16 the mask is a centred square: a word holds two rows of 16 bits, and 0x0FF0 sets
    // columns 4 to 11.
    EXPECT_EQ(regs->Read(0x9280 + 4), 0u);           // rows 2, 3
    EXPECT_EQ(regs->Read(0x9280 + 8), 0x0FF00FF0u);  // rows 4, 5
    EXPECT_EQ(regs->Read(0x9280 + 28), 0u);          // rows 14, 15
    EXPECT_EQ(regs->Read(0x9300), 130u);             // nearest(0.0159 * 8192)
    // With rgFullWidth the range is 0 to 800 - 1; the margins and scale behind 490 and 5 above
    // take no part.
    EXPECT_EQ(regs->Read(0x90C0), 799u << 16);
    EXPECT_EQ(regs->Read(0x9058), 0x01580003u);
    EXPECT_EQ(regs->Read(0x9198), 160u);
}

TEST(DepthRgConfig, StereoPresetsSetTheirCostAndConversionBits) {
    struct Case {
        uint32_t preset;
        uint32_t word90AC;
        uint32_t word1B048;
        bool swapBit;
    };
    const Case cases[] = {
        {12, 0x0A0F78FF, 0xFFFFFFFF, true},
        {22, 0x0A0F00FF, 0xFFF1FFFB, false},  // bits 0-19 = 0x1FFF3 with bit 3 kept
        {29, 0x0A0F00FF, 0xFFF1FFF8, false},
    };
    for (const Case& c : cases) {
        RgInputs in = Light(c.preset);
        in.allStereo = true;
        // Over ones, every zero in the expected words has to be written: 0xFFF1FFF8 clears bits 0
        // to 2 and 17 to 19.
        auto regs = Image(0xFFFFFFFF);
        ProduceRgConfig(*regs, in);
        EXPECT_EQ(regs->Read(0x90AC), c.word90AC) << c.preset;
        EXPECT_EQ(regs->Read(0x1B048), c.word1B048) << c.preset;
        EXPECT_EQ((regs->Read(0x90A0) >> 20) & 1, c.swapBit ? 1u : 0u) << c.preset;
        EXPECT_EQ(regs->Read(0x9008) & 0xFFFF, 0x0D6Bu);
        EXPECT_EQ(regs->Read(0x9058), 0x002E000Bu);
    }
}

}  // namespace
