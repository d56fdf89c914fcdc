// The disparity views' extraction kernels and control words, and the pre-scalers' polyphase
// tables, against words packed by hand.
#include <gtest/gtest.h>

#include <memory>

#include "camera/depth/config/extracted_preset.h"

namespace {

std::unique_ptr<DepthRegisterWords> Image(uint32_t fill) {
    auto regs = std::make_unique<DepthRegisterWords>();
    for (uint32_t& w : regs->words)
        w = fill;
    return regs;
}

TEST(DepthExtractedPreset, KernelWordsPackThreeTapsAndKeepTheSpareBits) {
    auto regs = Image(0xFFFFFFFF);
    ProduceExtractedPreset(*regs, 11, false, false);
    // Kernel 0 starts 96 -8 -62: 0x060, 0x1F8, 0x1C2 in bits 0-8, 10-18, 20-28.
    EXPECT_EQ(regs->Read(0x019A0), 0xFC2FE260u);
    EXPECT_EQ(regs->Read(0x029A0), 0xFC2FE260u);
    // The ninth word of each kernel holds only tap 24 (96 for kernel 0, 0 for kernel 4).
    EXPECT_EQ(regs->Read(0x019A0 + 32), 0xFFFFFE60u);
    EXPECT_EQ(regs->Read(0x019A0 + 4 * 0x24 + 32), 0xFFFFFE00u);
    EXPECT_EQ(regs->Read(0x090F8), 0xFFFFFFFFu);
    // A preset that is not all-stereo leaves the control words as they were.
    auto clear = Image(0);
    ProduceExtractedPreset(*clear, 11, false, true);
    for (uint32_t offset : {0x01800u, 0x01824u, 0x01834u, 0x01848u, 0x02800u})
        EXPECT_EQ(clear->Read(offset), 0u) << std::hex << offset;
    EXPECT_EQ(clear->Read(0x090F8), 0x100u);
    EXPECT_EQ(clear->Read(0x090FC), 0x200u);
}

TEST(DepthExtractedPreset, StereoPresetsChooseKernelsAndControlWordsByGroup) {
    struct Case {
        uint32_t preset;
        uint32_t kernel1Word0;  // first word of kernel 1 on a cleared image
        uint32_t match0, match1;
        uint32_t view0Word0, view1Word0;  // from a cleared image, directPair set
    };
    const uint32_t s = 9 | 4 << 10 | 2 << 20;             // S starts 9 4 2
    const uint32_t s16 = 0x92 | 0x43 << 10 | 0x1A << 20;  // S16 starts 146 67 26
    const Case cases[] = {
        {23, s16, 0x03B70013, 0x029A000E, 0xFFF00004, 0xFFF20004},
        {21, s, 0x0A09000E, 0x0A09000E, 0xFFF00004, 0xFFF00004},
        {22, s, 0x029A000E, 0x029A000E, 0xFFF21004, 0xFFF20004},
        {30, s, 0x029A000E, 0x029A000E, 0xFFF01004, 0xFFF00004},
    };
    for (const Case& c : cases) {
        auto regs = Image(0);
        regs->Write(0x01834, 0xAB00);  // bits 8-15 survive the match word
        ProduceExtractedPreset(*regs, c.preset, true, true);
        EXPECT_EQ(regs->Read(0x019A0), s) << c.preset;
        EXPECT_EQ(regs->Read(0x019A0 + 0x24), c.kernel1Word0) << c.preset;
        EXPECT_EQ(regs->Read(0x029A0 + 3 * 0x24), 16u | 16u << 10 | 16u << 20);
        EXPECT_EQ(regs->Read(0x01834), c.match0 | 0xAB00) << c.preset;
        EXPECT_EQ(regs->Read(0x02834), c.match1) << c.preset;
        EXPECT_EQ(regs->Read(0x01800), c.view0Word0) << c.preset;
        EXPECT_EQ(regs->Read(0x02800), c.view1Word0) << c.preset;
        EXPECT_EQ(regs->Read(0x01824) >> 16, 0x0101u);
        EXPECT_EQ(regs->Read(0x02824) >> 16, 0x0101u);
        EXPECT_EQ(regs->Read(0x01848), 0x32E41B00u);
        EXPECT_EQ(regs->Read(0x090F8), 0u);
    }
    // The narrow group's windows, with bits 15 and 31 kept.
    auto regs = Image(0x80008000);
    ProduceExtractedPreset(*regs, 29, true, false);
    EXPECT_EQ(regs->Read(0x01838), 0xFBAAF980u);
    EXPECT_EQ(regs->Read(0x02844) & 0x7FFF, 0x67Fu);
    EXPECT_EQ(regs->Read(0x01830) & 0x71, 0x71u);
    EXPECT_EQ(regs->Read(0x01800) & 7, 0u);  // no direct pair: the pair bits keep their value
}

TEST(DepthExtractedPreset, PolyphaseTablesHoldTheCubicKernelAtHalfPhases) {
    const int32_t first[4] = {-31, 4094, 34, 0};
    const int32_t last[4] = {0, 34, 4094, -31};
    for (unsigned k = 0; k < 4; k++) {
        EXPECT_EQ(ViewPrePolyphaseTap(0, k, 0.5), first[k]);
        EXPECT_EQ(ViewPrePolyphaseTap(31, k, 0.5), last[k]);
    }
    EXPECT_EQ(ViewPrePolyphaseTap(0, 1, 0.0), 4096);  // on the sample
    auto regs = Image(0xFFFFFFFF);
    FillViewPrePolyphase(*regs, 1, 0.5);
    EXPECT_EQ(regs->Read(0x02060), 0xFFFFFFE1u);  // -31 in bits 0-10
    EXPECT_EQ(regs->Read(0x020E0), 0xFFFFCFFEu);  // 4094 in bits 0-13
    EXPECT_EQ(regs->Read(0x021E0 + 4 * 31), 0xFFFFFFE1u);
}

}  // namespace
