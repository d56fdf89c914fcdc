// The register image and the configuration presets, checked against the engine's reset table and
// the preset table as stated, not against the code that builds them.

#include "camera/depth/engine/kestrel_regs.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "camera/depth/engine/depth_presets.h"

namespace {

using depth::kestrelRegs_t;
namespace regs = depth::regs;

std::unique_ptr<kestrelRegs_t> ResetImage() {
    auto image = std::make_unique<kestrelRegs_t>();
    depth::kestrelResetValues(*image);
    return image;
}

TEST(KestrelRegs, ResetImageHoldsTheResetTable) {
    auto r = ResetImage();
    size_t nonZero = 0;
    for (uint32_t w : r->words)
        nonZero += w != 0;
    EXPECT_EQ(nonZero, 701u);
    // Samples from each group of the table.
    struct Word {
        uint32_t offset, value;
    } const kSamples[] = {
        {0x74, 0x180},
        {0x7C, 0x100},
        {0x8C, 0x180},
        {0xB0, 0x051E0450},
        {0xB8, 0xFFFFFFFF},
        {0x22C74 + 0x20 * 13, 0x051E0450},
        {0x2000 + 0x5C, 0x01010004},
        {0x2800 + 0x1A0 + 0x24 * 4 + 0x20, 4},
        {0x21800 + 0x2C, 0x03FF0000},
        {0x90B8, 0x02CF037F},
        {0x9000 + 0x2BC, 0xFFFFFFFF},
        {0x1005C, 1},
        {0x15040, 0x1F},
        {0x16078, 0x400000},
        {0x19014, 0x01010001},
        {0x1D018, 0xFFFF},
        {0x22004, 0xCD36},
        {0x1E040 + 0x28 * 6 + 4, (12u << 16) | 0x20},
        {0x22040 + 0x28 * 13 + 4, (26u << 16) | 0x09},
        {0x1F040 + 0x30, 3},
        {0x1F0A8 + 0x2C, 3},
        {0x1F2F0 + 0x2C, 3},
        {0x22440 + 0x30 * 7 + 0x28, 3},
        {0x22440 + 0x10, 0x400},
        {0x2028C, 0xFF},
        {0x202B0, 0x10000},
        {0x22824, 0x04000300},
        {0x2306C + 0x1C * 7, 0xFFFFFFFF},
    };
    for (const Word& w : kSamples)
        EXPECT_EQ(r->at(w.offset), w.value) << std::hex << w.offset;
}

TEST(KestrelRegs, PioListCoversTheSentBlocksOnce) {
    ASSERT_EQ(depth::kPioCopyList.size(), 65u);
    std::set<uint32_t> words;
    uint32_t bytes = 0;
    for (const auto& b : depth::kPioCopyList) {
        EXPECT_EQ(b.offset % 4, 0u);
        EXPECT_LE(b.offset + b.length, depth::kKestrelRegsBytes);
        for (uint32_t o = b.offset; o < b.offset + b.length; o += 4)
            EXPECT_TRUE(words.insert(o).second) << "block overlap at " << std::hex << o;
        bytes += b.length;
    }
    EXPECT_EQ(depth::kPioCopyList.front().offset, 0x01000u);
    EXPECT_EQ(depth::kPioCopyList[25].offset, 0x00000u);  // TopCtrl after the SIP blocks
    EXPECT_EQ(depth::kPioCopyList.back().offset, 0x22500u);
    EXPECT_EQ(depth::kPioCopyList.back().length, 44u);
    EXPECT_EQ(bytes % 4, 0u);
}

// A source image whose every word differs from the destination's.
std::unique_ptr<kestrelRegs_t> Pattern(uint32_t seed) {
    auto image = std::make_unique<kestrelRegs_t>();
    for (uint32_t i = 0; i < std::size(image->words); ++i)
        image->words[i] = seed ^ (i * 2654435761u);
    return image;
}

TEST(KestrelRegs, TargetCopyTouchesOnlyTheTargetBlocks) {
    auto dst = Pattern(1);
    auto before = Pattern(1);
    auto src = Pattern(2);
    depth::kestrelRegs_memcpy(*dst, *src, true);
    for (uint32_t o = 0; o < depth::kKestrelRegsBytes; o += 4) {
        const bool target = (o >= 0x19000 && o < 0x198B0) || (o >= 0x08000 && o < 0x08070);
        EXPECT_EQ(dst->at(o), target ? src->at(o) : before->at(o)) << std::hex << o;
    }
}

TEST(KestrelRegs, FullCopyKeepsDescriptorIdentityAndUnsentBlocks) {
    auto dst = Pattern(1);
    auto before = Pattern(1);
    auto src = Pattern(2);
    depth::kestrelRegs_memcpy(*dst, *src, false);
    // Hardware-owned words of the sent descriptors.
    std::set<uint32_t> kept;
    for (uint32_t s : {0u, 1u, 3u, 4u, 5u})
        kept.insert({regs::Rma(s) + 4, regs::Rma(s) + 8});
    for (uint32_t s = 0; s < 15; ++s)
        kept.insert({regs::Wma(s) + 4, regs::Wma(s) + 8});
    kept.insert({0x22090 + 4, 0x22090 + 8, 0x22500 + 4, 0x22500 + 8});
    for (uint32_t o : kept)
        EXPECT_EQ(dst->at(o), before->at(o)) << std::hex << o;
    // Blocks never sent.
    for (uint32_t o : {0x0C000u, 0x0C020u, 0x0E000u, 0x21000u, 0x21800u, 0x000D8u, 0x00128u,
                       0x1E090u, 0x1E130u, 0x22040u, 0x22440u, 0x22470u})
        EXPECT_EQ(dst->at(o), before->at(o)) << std::hex << o;
    // Sent words.
    for (uint32_t o :
         {0x01000u, 0x10000u + 12332u, 0x1F040u, 0x1F040u + 0x30u, 0x22CA8u, 0x22500u + 0x28u})
        EXPECT_EQ(dst->at(o), src->at(o)) << std::hex << o;
}

TEST(DepthPresets, EachRecordIsItsOwnPresetWithItsStatedValues) {
    for (uint32_t i = 0; i < kDepthCfgPresetCount; ++i)
        EXPECT_EQ(depth::GetDepthConfigPreset(i)->presetId, i);
    const PCEDepthConfig& p5 = *depth::GetDepthConfigPreset(5);
    EXPECT_EQ(p5.inputWidth, 128);
    EXPECT_EQ(p5.inputHeight, 128);
    EXPECT_EQ(p5.cropToOutput, 1);

    struct Row {
        uint8_t id;
        int16_t winXMin, winYMax;
        uint8_t gmsParamA, gmsParamB, paramA;
        double sensorScale, depthNear, depthFar;
        uint16_t width, height, firstPass;
        uint8_t directPair, rfvDisable, psbEnable;
        uint32_t rg328, rg364;
    } const kRows[] = {
        {1, -5, 6, 11, 10, 101, 0.8, 160, 5000, 552, 656, 0, 0, 0, 1, 0, 0},
        {2, -15, 15, 11, 10, 111, 0.8, 160, 5000, 552, 656, 0, 0, 0, 1, 0, 0},
        {8, -5, 6, 7, 6, 103, 0.8, 160, 5000, 552, 982, 0, 0, 0, 1, 0, 0},
        {13, -15, 15, 7, 5, 100, 1.0, 300, 5000, 360, 640, 0, 1, 1, 1, 0, 2},
        {22, -15, 15, 17, 16, 90, 1.0, 200, 4000, 320, 240, 640, 0, 1, 0, 10, 4},
        {26, -5, 6, 11, 10, 111, 0.5555555556, 200, 5000, 240, 320, 640, 0, 0, 1, 0, 0},
        {30, -15, 15, 17, 16, 100, 0.5555555556, 200, 4000, 320, 240, 640, 0, 1, 0, 10, 2},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(static_cast<int>(r.id));
        const PCEDepthConfig& c = *depth::GetDepthConfigPreset(r.id);
        EXPECT_EQ(c.version, 4u);
        EXPECT_EQ(c.winXMin[2], r.winXMin);
        EXPECT_EQ(c.winYMax[0], r.winYMax);
        EXPECT_EQ(c.gmsParamA, r.gmsParamA);
        EXPECT_EQ(c.gmsParamB, r.gmsParamB);
        EXPECT_EQ(c.paramA, r.paramA);
        EXPECT_EQ(double{c.sensorScale}, r.sensorScale);
        EXPECT_EQ(double{c.depthNear}, r.depthNear);
        EXPECT_EQ(double{c.depthFar}, r.depthFar);
        EXPECT_EQ(c.inputWidth, r.width);
        EXPECT_EQ(c.inputHeight, r.height);
        EXPECT_EQ(c.firstPassSize, r.firstPass);
        EXPECT_EQ(c.directPair, r.directPair);
        EXPECT_EQ(c.rfvDisable, r.rfvDisable);
        EXPECT_EQ(c.psbEnable, r.psbEnable);
        EXPECT_EQ(c.rgIntegers[(328 - 312) / 4], r.rg328);
        EXPECT_EQ(c.rgIntegers[(364 - 312) / 4], r.rg364);
        EXPECT_EQ(c.rgThreshold, 0xFFFFFFFFu);
        EXPECT_EQ(c.blockWidth, 32);
    }
}

}  // namespace
