#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "camera/IspDrivers/Fennel/data/RawProcDefaults.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawScaleDrvFennel.h"
#include "tests/isp/IspBench.h"

namespace {

class RawProc : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        raw = std::make_unique<CISPRawProcDrvFennel>("RawProcDrv00", nullptr, image.get());
    }
    void TearDown() override {
        raw.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }
    uint32_t Entry(uint32_t table, uint32_t component, uint32_t entry) const {
        return image->TableEntry(table, component, entry);
    }
    const CIspHWRegConfigFennel::sSectionRecord& Window() const { return image->Section(0); }
    void EmptyWindow() {
        auto& w = const_cast<CIspHWRegConfigFennel::sSectionRecord&>(image->Section(0));
        w.dirtyLow = CIspHWRegConfigFennel::kEmptyLow;
        w.dirtyHigh = 0;
    }

    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPRawProcDrvFennel> raw;
};

TEST_F(RawProc, ConstructionLeavesTheDefaultListWithTheDriversOwnFields) {
    // The list's named rows.
    EXPECT_EQ(Word(0x3C000), 0x04A40840u);
    EXPECT_EQ(Word(0x44000), 0x04A40840u);
    EXPECT_EQ(Word(0x4C000), 0x04A40840u);
    for (uint32_t o : {0x3C008u, 0x44004u, 0x48004u, 0x4C004u}) {
        EXPECT_EQ(Word(o), 0x2100u) << std::hex << o;
    }
    EXPECT_EQ(Word(0x3C00C) & 3, 1u);
    // What Reset adds to the list.
    EXPECT_EQ(Word(0x3C284) & 0x38, 0x38u);
    EXPECT_EQ(Word(0x44530) & 1, 1u) << "lens shading off";
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(Word(0x44040 + 4 * i) & 0xFFFF, 0xFFFFu) << "RNF bypass thresholds";
    }
    EXPECT_EQ(Word(0x4C154) & 0x7FF, 0x18u) << "FSCL mode 0, chroma suppression, dot fix";
    EXPECT_EQ(Word(0x4CB50), 0x80008000u);
    EXPECT_EQ(Word(0x4CB54), 64u);
    EXPECT_EQ(Word(0x4CB58), 248u) << "-8 as an unsigned byte";
    EXPECT_EQ(Entry(78, 0, 128), 512u);
    EXPECT_EQ(Entry(76, 0, 0), 128u);
    for (uint32_t base : {0x3C1FCu, 0x401FCu}) {
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(Word(base + 0x44 + 4 * c), 0x1DF00u);
            EXPECT_EQ(Word(base + 0x54 + 4 * c), 0xDEFFu);
        }
    }
    // The list's stated lengths.
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk1), 34816u);
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk2), 7488u);
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk3), 8u);
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk4), 15160u);
    EXPECT_EQ(raw->Section(), 26u);
    EXPECT_EQ(static_cast<CISPRawScaleDrvFennel*>(raw->RawScaleGet(0))->Section(), 26u);
}

TEST_F(RawProc, ScalerChoiceFirstPixelAndIOConfig) {
    EXPECT_EQ(raw->RawScaleGet(0), raw->RawScaleGet(0));
    EXPECT_NE(raw->RawScaleGet(0), raw->RawScaleGet(7));
    EXPECT_EQ(raw->RawScaleGet(7), raw->RawScaleGet(1));
    EXPECT_EQ(raw->BLCGet(3), static_cast<CISPRawScaleDrvFennel*>(raw->RawScaleGet(1))->BLCGet());

    raw->SetFirstPixel(eFEFirstPixelType::GreenBlue);
    for (uint32_t o : {0x3C00Cu, 0x4000Cu, 0x44008u, 0x48008u, 0x4C008u}) {
        EXPECT_EQ(Word(o) & 3, 3u) << std::hex << o;
    }
    const sRawProcIOConfig in{1000, 700, eFEFirstPixelType::RedGreen};
    const sRawProcIOConfig out{500, 350, eFEFirstPixelType::GreenRed};
    raw->IOConfig(in, out);
    for (uint32_t o : {0x3C00Cu, 0x4000Cu, 0x4C008u}) {
        EXPECT_EQ(Word(o) & 3, 1u) << std::hex << o;
    }
    EXPECT_EQ(Word(0x44008) & 3, 3u) << "raw pre-processing keeps its first pixel";
    EXPECT_EQ(Word(0x48008) & 3, 3u) << "demosaic keeps its first pixel";
    EXPECT_EQ(Word(0x3C000) & 0x1FFF1FFF, (700u << 16) | 1000u);
    EXPECT_EQ(Word(0x40000) & 0x1FFF1FFF, (700u << 16) | 1000u);
    EXPECT_EQ(Word(0x4CA60) & 0x1FFF1FFF, (350u << 16) | 500u);
}

TEST_F(RawProc, DualCropProgramsOnlyTheChosenScalers) {
    sDualRsclCropConfigInfo info{4000, 3000, {{10, 20, 1920, 1080}, {30, 40, 1280, 720}}};
    raw->DualRsclCropConfig(2, info);
    // Scaler 0: crop off at 640 x 480.
    EXPECT_EQ(Word(0x3CA50), 0u);
    EXPECT_EQ(Word(0x3CA54), 640u);
    EXPECT_EQ(Word(0x3CA5C), 480u);
    EXPECT_EQ(Word(0x3CA60), 0u);
    // Scaler 1: its crop of the 4000 x 3000 source.
    EXPECT_EQ(Word(0x40A4C), (3000u << 16) | 4000u);
    EXPECT_EQ(Word(0x40A50), 30u);
    EXPECT_EQ(Word(0x40A58), 40u);
    EXPECT_EQ(Word(0x40A54), 1280u);
    EXPECT_EQ(Word(0x40A5C), 720u);
    EXPECT_EQ(Word(0x40A60), 1u);
    EXPECT_EQ(Word(0x40000) & 0x1FFF1FFF, (720u << 16) | 1280u);
    EXPECT_EQ(Word(0x4010), Word(0x40000)) << "the merge group's source size of scaler 1";

    const sDualRsclMergeConfigInfo merge{{{1920, 1080}, {1280, 720}}, {{960, 1080}, {640, 720}}};
    raw->DualRsclMergeConfig(true, merge);
    EXPECT_EQ(Word(0x4000), 6u);
    EXPECT_EQ(Word(0x8000), 6u);
    EXPECT_EQ(Word(0x4004), (1080u << 16) | 960u);
    EXPECT_EQ(Word(0x400C), (1080u << 16) | 1920u);
    EXPECT_EQ(Word(0x4008), (720u << 16) | 640u);
    EXPECT_EQ(Word(0x4010), (720u << 16) | 1280u);
    At(0x4004) = 0x1234;
    raw->DualRsclMergeConfig(false, merge);
    EXPECT_EQ(Word(0x4000), 1u);
    EXPECT_EQ(Word(0x4004), 0x1234u) << "disabled writes only the control words";
}

}  // namespace
