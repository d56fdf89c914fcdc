/*
 * Drives the statistics driver and its sub-drivers against a register image in memory and checks
 * the resulting words at absolute offsets. The tests call setters and read the result back with
 * Word; some first seed words through At, which shows what a setter keeps or clears. The detector
 * test also looks at the image's dirty window, emptied beforehand so that it reflects just the
 * call under test.
 */
#include "camera/IspDrivers/Fennel/vision/CISPVisionDrvFennel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "tests/isp/IspBench.h"

namespace {

// Order matters both ways: Init comes before the image, and the image before the driver that holds
// its raw pointer; TearDown undoes this in reverse.
class Vision : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        vis = std::make_unique<CISPVisionStatsDrvFennel>("VisStatsDrv0", nullptr, image.get());
    }
    void TearDown() override {
        vis.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    // Writes straight into the words, past the register writer.
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }
    // Section is read here as const, so the cast is needed to reset its record. A low end at
    // kEmptyLow and a high end of 0 stand for no writes yet.
    void EmptyWindow() {
        auto& w = const_cast<CIspHWRegConfigFennel::sSectionRecord&>(image->Section(0));
        w.dirtyLow = CIspHWRegConfigFennel::kEmptyLow;
        w.dirtyHigh = 0;
    }

    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPVisionStatsDrvFennel> vis;
};

TEST_F(Vision, OwnsItsSubDriversUnderTheirNames) {
    EXPECT_STREQ(vis->pipe0Res->Name(), "ProcPipe0Res");
    EXPECT_STREQ(vis->keyRes->Name(), "ProcKeyRes");
    EXPECT_STREQ(vis->detKey->Name(), "VisStatsDrv0DetKey");
    EXPECT_STREQ(vis->hueMap->Name(), "VisStatsDrv0HueMap");
}

TEST_F(Vision, RatioFormOfTheResizer) {
    // Unit ratio: step and scale are 1.0.
    vis->pipe0Res->SetupRes(0.5f, 1.25f, 1920.0f, 1080.0f, 1920, 1080);
    EXPECT_EQ(Word(0x783E4 + 0x08), (1080u << 16) | 1920u);
    // Starts are in eighths: 8 x 0.5 = 4 here, and 8 x 1.25 = 10 below.
    EXPECT_EQ(Word(0x783E4 + 0x0C), 4u);
    EXPECT_EQ(Word(0x783E4 + 0x10), 10u);
    EXPECT_EQ(Word(0x783E4 + 0x14), 65536u);
    EXPECT_EQ(Word(0x783E4 + 0x1C), 65536u);
    // A third: 16.16 of 3.0 and of 1/3, rounded.
    vis->keyRes->SetupRes(0, 0, 1920.0f, 1080.0f, 640, 360);
    EXPECT_EQ(Word(0x8012C + 0x14), 3u * 65536);
    // The vertical scale: 360 / 1080 x 65536 = 21845.33, which rounds to 21845.
    EXPECT_EQ(Word(0x8012C + 0x20), 21845u);
}

TEST_F(Vision, DetectorControlWordFields) {
    CISPVisionDetKeyDrvFennel* key = vis->detKey;
    key->SetSubSample(static_cast<eDetKeyDrvDecSubSampFactor>(2));
    // Factor 2 is stored as its code, 10.
    EXPECT_EQ((Word(0x80020) >> 17) & 0xF, 10u);
    EmptyWindow();
    key->SetSubSample(static_cast<eDetKeyDrvDecSubSampFactor>(4));
    EXPECT_EQ((Word(0x80020) >> 17) & 0xF, 10u);
    EXPECT_EQ(image->Section(0).dirtyLow, 0x80020u) << "the word is stored all the same";
    key->KeyDetectionConfig(static_cast<eDetKeyDrvKeyMode>(3),
                            static_cast<eDetKeyDrvKeyNonMaxSuppressMode>(1), -1);
    // The mask covers the mode in bits 4 and 5, suppression in bit 6 and the parameter in bits 8
    // to 11; 3, 1 and -1 fill them with ones.
    EXPECT_EQ(Word(0x80020) & 0xF70, 0xF70u);
    key->KeyDetectionConfig(static_cast<eDetKeyDrvKeyMode>(7),
                            static_cast<eDetKeyDrvKeyNonMaxSuppressMode>(5), 2);
    // Mode 3 and suppression 1 stay as 0x70 while the parameter becomes 2, giving 0x270.
    EXPECT_EQ(Word(0x80020) & 0xF70, 0x270u) << "unknown modes leave their bits";

    EmptyWindow();
    key->SrcFrameSet(4000, 3000);
    EXPECT_EQ(Word(0x80028), (3000u << 16) | 4000u);
    EXPECT_EQ(Word(0x80000), (3000u << 16) | 4000u);
    EXPECT_EQ(image->Section(0).dirtyLow, 0x80000u);
    // The high end is the offset of the last word touched, not one past it.
    EXPECT_EQ(image->Section(0).dirtyHigh, 0x80028u);
}

TEST_F(Vision, ThresholdsRunDownTheColumns) {
    uint16_t t[5][5];
    for (uint16_t r = 0; r < 5; r++) {
        for (uint16_t j = 0; j < 5; j++) {
            t[r][j] = static_cast<uint16_t>(10 * r + j);
        }
    }
    // Seeds the word that t[0][1] will land in: 0x1C + 20 = 0x30.
    At(0x80020 + 0x30) = 0xABCD0000;
    vis->detKey->DetectThresholdSet(t);
    EXPECT_EQ(Word(0x80020 + 0x1C), 0u);                 // t[0][0]
    EXPECT_EQ(Word(0x80020 + 0x2C), 40u);                // t[4][0]
    EXPECT_EQ(Word(0x80020 + 0x30), 0xABCD0001u);        // t[0][1], the top half kept
    EXPECT_EQ(Word(0x80020 + 0x1C + 20 * 4 + 16), 44u);  // t[4][4]
}

TEST_F(Vision, StatisticsStagesWriteTheirBypasses) {
    // Both bypass bits start set, so that clearing them is visible.
    At(0x78034) = At(0x7824C) = 1;
    vis->PDPEnable(true);
    vis->VNFEnable(true);
    vis->MMSEnable(true);
    EXPECT_EQ(Word(0x78034) & 1, 0u);
    EXPECT_EQ(Word(0x7824C) & 1, 0u);
    EXPECT_EQ(Word(0x7840C) & 1, 1u);
    // 9000 needs the fourteenth width bit, and 6 is wider than the two-bit select.
    const sVisionDrvIOConfig io{9000, 3000, 6};
    // These bits lie outside the width and height fields, and InputConfig must keep them.
    At(0x78000) = 0xE000C000;
    vis->InputConfig(&io);
    EXPECT_EQ(Word(0x78000), 0xE000C000u | (3000u << 16) | 9000u);
    EXPECT_EQ(Word(0x78004) & 3, 2u);
    uint8_t lut[4] = {1, 2, 3, 4};
    vis->GlobalLutMemAccess(lut, 0, 4, true);
    // The write starts at entry 0, so entry 3 holds the fourth byte.
    EXPECT_EQ(image->TableEntry(135, 0, 3), 4u);
}

}  // namespace
