/*
 * Runs the driver against an in-memory register image and a simulated ISP, then checks the words,
 * DMA settings and microcontroller state it leaves behind. The fixture builds the coefficient
 * source, the image, the DMA manager and then the driver, which keeps state between calls, so
 * several tests depend on the order of theirs. Marks planted directly in the image or in simulated
 * memory show whether a later call rewrote a word or left it alone. The last two tests follow the
 * microcontroller programs through loading, sharing, suspend and resume.
 */
#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/IspDrivers/Fennel/warp/M3Programs.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/abi/isp_register_map.h"
#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "kfx/core/CLogger.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/isp/isp.h"
#include "tests/isp/IspBench.h"

namespace {

constexpr auto kTwoPlane = static_cast<eBESProcOutputFormat>(4);
constexpr auto kOnePlane = static_cast<eBESProcOutputFormat>(0);
constexpr auto kNv12 = static_cast<eDMAPixelFormat>(0);
constexpr auto kPacked = static_cast<eDMAPixelFormat>(21);

// Each test gets a new driver with its own image, so cached coefficient sets and register words do
// not carry over from one test to the next.
class BesProc : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        algo = std::make_unique<AlgoMiscFennel>();
        // Published before the driver is built and used, and it has to be the same object the
        // tests ask for expected coefficients.
        AlgoMisc::mpInstance = algo.get();
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        manager = std::make_unique<CISPLogicalDMAManagerFennel>("slot", nullptr);
        // Built last, because it is handed raw pointers to the image and the manager.
        bes = std::make_unique<CISPBESProcDrvFennel>("BESProcDrv0", nullptr, image.get(),
                                                     manager.get());
    }
    void TearDown() override {
        // The driver goes first, while the image and manager it points to still exist. The global
        // instance pointer is cleared before its object is destroyed, so it does not dangle.
        bes.reset();
        manager.reset();
        image.reset();
        AlgoMisc::mpInstance = nullptr;
        algo.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    // Offsets are in bytes, as in the register map, and the image is an array of 32-bit words,
    // hence the division by 4.
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    // Gives write access without going through the driver, which is how tests plant marks and
    // preset bits.
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }
    // Scales 3840x2160 on scaler 0 to `w` x `h`, two-plane, loading coefficients.
    void Scale(uint16_t inW, uint16_t inH, uint16_t w, uint16_t h, bool fourTap = false) {
        bes->SetOutputPictureSizeFormat(inW, inH, w, h, 0, kTwoPlane, false, false, 0, true, kNv12,
                                        fourTap, 0);
    }
    // Coefficients sit one to a word. The cast to uint16_t makes a negative one match its
    // zero-extended form, so a word with sign bits in its upper half would fail.
    bool MemoryHolds(uint32_t first, const int16_t* c) const {
        for (uint32_t i = 0; i < CISPBESProcDrvFennel::kCoefficients; i++) {
            if (Word(first + 4 * i) != static_cast<uint16_t>(c[i])) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<AlgoMiscFennel> algo;
    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPLogicalDMAManagerFennel> manager;
    std::unique_ptr<CISPBESProcDrvFennel> bes;
};

TEST_F(BesProc, ResetLeavesBothScalersOffAndMarksTheListsDirty) {
    EXPECT_EQ(Word(0x64000) & 1, 1u);
    EXPECT_EQ(Word(0x70000) & 1, 1u);
    // Bound by reference to the image's own section 0, whose dirty range must span the listed
    // bounds after construction alone.
    const auto& window = image->Section(0);
    EXPECT_EQ(window.dirtyLow, 0xF000u);
    EXPECT_EQ(window.dirtyHigh, 0x94F40u);
    EXPECT_EQ(bes->WarpWeightMode(), 0u);
    EXPECT_EQ(bes->Section(), 36u);
}

// The step is input over output in 16.16: 3840 to 1920 is 2, or 0x20000, and 1920 to 1280 is 1.5,
// or 0x18000. 3840 to 640 would be 6 and stops at 4, or 0x40000.
TEST_F(BesProc, DdaStepsAreTheRoundedRatioCappedAtFour) {
    struct Case {
        uint16_t inW, inH, outW, outH;
        uint32_t h, v;
    } cases[] = {
        {3840, 2160, 1920, 1080, 0x20000, 0x20000},
        {1920, 1080, 1920, 1080, 0x10000, 0x10000},
        {3840, 2160, 960, 540, 0x40000, 0x40000},
        {3840, 2160, 640, 360, 0x40000, 0x40000},
        {1920, 1080, 1280, 720, 0x18000, 0x18000},
        // A third in 16.16 is 0x5555.55: the half-up rounding stays below.
        {1000, 1000, 3000, 3000, 0x5555, 0x5555},
    };
    for (const Case& c : cases) {
        // The preset top byte must survive, which shows that the horizontal step replaces bits 0
        // to 23 and keeps the rest.
        At(0x644F0) = 0xAB000000;
        Scale(c.inW, c.inH, c.outW, c.outH);
        EXPECT_EQ(Word(0x644F0), 0xAB000000 | c.h) << c.inW << "->" << c.outW;
        EXPECT_EQ(Word(0x644F8) & 0xFFFFFF, c.v) << c.inH << "->" << c.outH;
    }
    EXPECT_EQ(CISPBESProcDrvFennel::DdaStep(1000, 3), 0x40000u);
    // An output size of 0 gives the cap instead of a division by zero.
    EXPECT_EQ(CISPBESProcDrvFennel::DdaStep(1000, 0), 0x40000u);
}

TEST_F(BesProc, HorizontalCoefficientsLoadOnlyWhenTheirSetChanges) {
    int8_t set;
    // Halving is a step of 0x20000, so this is the set both directions should load for 3840x2160
    // to 1920x1080.
    const int16_t* half = algo->GetBESCoeffs(0x20000, set);
    Scale(3840, 2160, 1920, 1080);
    ASSERT_TRUE(MemoryHolds(0x64010, half));
    ASSERT_TRUE(MemoryHolds(0x64250, half));
    ASSERT_TRUE(MemoryHolds(0x64130, half));
    EXPECT_EQ((Word(0x64000) >> 5) & 7, 7u) << "eight vertical taps";

    // Marks in every memory: the same ratio again rewrites only the vertical ones.
    for (uint32_t m : {0x64010u, 0x64130u, 0x64250u, 0x64370u}) {
        At(m) = 0x1234;
    }
    // The ratio is unchanged, so the horizontal marks at 0x64010 and 0x64250 must survive, while
    // the luma vertical set is loaded again over its mark.
    Scale(3840, 2160, 1920, 1080);
    EXPECT_EQ(Word(0x64010), 0x1234u);
    EXPECT_EQ(Word(0x64250), 0x1234u);
    EXPECT_TRUE(MemoryHolds(0x64130, half));

    // Reset forgets the cached sets.
    bes->Reset();
    // The same ratio as before would leave this mark in place if the cached set had outlived
    // Reset.
    At(0x64010) = 0x1234;
    Scale(3840, 2160, 1920, 1080);
    EXPECT_TRUE(MemoryHolds(0x64010, half));
}

TEST_F(BesProc, ChromaVerticalFollowsTheChromaLines) {
    int8_t set;
    // Two-plane 4:2:0 output: chroma steps twice as far vertically.
    Scale(1920, 1080, 1920, 1080, true);
    // Luma is 1:1, a step of 0x10000, and takes the four-tap set. Chroma has half the lines, so
    // its step is 0x20000, and its set comes from GetBESCoeffs even though four taps were asked
    // for.
    EXPECT_TRUE(MemoryHolds(0x64130, algo->GetBESCoeffs4Taps(0x10000, set)));
    EXPECT_TRUE(MemoryHolds(0x64370, algo->GetBESCoeffs(0x20000, set)));
    EXPECT_EQ((Word(0x64000) >> 8) & 7, 2u) << "four taps";
    // A packed pixel format keeps luma's set.
    bes->SetOutputPictureSizeFormat(1920, 1080, 1920, 1080, 0, kTwoPlane, false, false, 1, true,
                                    kPacked, false, 0);
    EXPECT_TRUE(MemoryHolds(0x7037C, algo->GetBESCoeffs(0x10000, set)));
}

TEST_F(BesProc, ConfigurationWordsPlaceEachScalersFields) {
    bes->SetOutputPictureSizeFormat(3840, 2160, 1920, 1080, 8, kTwoPlane, true, true, 0, false,
                                    kPacked, false, 0);
    EXPECT_EQ(Word(0x64000) & 0x1F, 0x1Fu);
    // The fifth argument is added to the height, so 1080 + 8 = 1088 goes in the upper half and the
    // width in the lower.
    EXPECT_EQ(Word(0x64008), (1088u << 16) | 1920u);
    bes->SetOutputPictureSizeFormat(3840, 2160, 1280, 720, 0, kOnePlane, true, true, 1, false,
                                    kPacked, false, 0);
    // Scaler 1: bit 2 stays 0, the pixel format moves to bit 3; g needs two planes.
    EXPECT_EQ(Word(0x70000) & 0x3F, 0x19u);
    EXPECT_EQ(Word(0x70008), (720u << 16) | 1280u);
}

TEST_F(BesProc, RefusedCallsWriteNothing) {
    // Taken before the refused calls, so the comparisons hold whatever values construction left in
    // these words.
    const uint32_t config = Word(0x64000);
    const uint32_t size = Word(0x64008);
    // The warper takes no one-plane output.
    bes->SetOutputPictureSizeFormat(3840, 2160, 1920, 1080, 0, kOnePlane, false, false, 0, true,
                                    kNv12, false, 0);
    EXPECT_EQ(Word(0x64000), config);
    EXPECT_EQ(Word(0x64008), size);
    EXPECT_EQ(Word(0x644F0), 0u);
    // No third scaler.
    bes->EnableScaler(true, 2);
    bes->SetDDAStep(1, 1, 2);
    bes->SetScalerVertNumTap(static_cast<eBESProcScl_Config_VertNumTap>(4), 2);
    EXPECT_EQ(Word(0x64000), config);
    EXPECT_EQ(Word(0x70000) & 1, 1u);
}

TEST_F(BesProc, CropStartAndWarpFieldsKeepTheOtherBits) {
    At(0x644EC) = 0xFFFFFFFF;
    // The x argument is 0x4005, and its low 14 bits are 5, placed at bits 16 to 29. Bits 30 and 31
    // keep the preset ones, which gives 0xC0050000.
    bes->SetScalerCropStart(0x3FFF + 1 + 5, 7, 0);
    EXPECT_EQ(Word(0x644EC), 0xC0050000u) << "x cut to 14 bits, bits 0-15 cleared";
    EXPECT_EQ(Word(0x644F4), 0x00070000u);
    bes->SetupWarpConfig(0, 0, 0, 3, 2, 0, 0, 0, 1, 0, 3, 1);
    // The mask covers bits 5 to 13, where four fields sit side by side: 3 at bit 5, 3 at bit 8, 2
    // at bit 11 and 1 at bit 13.
    EXPECT_EQ(Word(0x64000) & 0x3FE0, (3u << 5) | (3u << 8) | (2u << 11) | (1u << 13));
    EXPECT_EQ(Word(0x644E8) & 7, 7u);
    bes->SetBesProcTileConfig(1, true, false, true);
    // The flags true, false, true land in bits 0, 1 and 2, giving 5.
    EXPECT_EQ(Word(0x704C4), 5u);
}

TEST_F(BesProc, OutputAddressesSplitIntoLinesAndOffsets) {
    bes->SetDMATransferAddress(0x80001234, 0x80005672, 3840, 3840, 0);
    CISPLogicalDMA* luma = bes->LogicalDMAGet(kBESProcDMAScaler0Luma);
    CISPLogicalDMA* chroma = bes->LogicalDMAGet(kBESProcDMAScaler0Chroma);
    ASSERT_NE(luma, nullptr);
    // The base is cut to a multiple of 64 bytes and the rest becomes the offset: 0x80001234 splits
    // into 0x80001200 and 0x34. For chroma, 0x80005672 leaves 0x32 bytes, counted in two-byte
    // pairs.
    EXPECT_EQ(luma->baseAddress, 0x80001200u);
    EXPECT_EQ(luma->offsetX, 0x34u);
    EXPECT_EQ(chroma->baseAddress, 0x80005640u);
    EXPECT_EQ(chroma->offsetX, 0x19u) << "0x32 bytes are 0x19 pixel pairs";
    bes->EnableDMAOutput(true, false, 1);
    EXPECT_EQ(bes->LogicalDMAGet(kBESProcDMAScaler1Luma)->enable, 1);
    EXPECT_EQ(bes->LogicalDMAGet(kBESProcDMAScaler1Chroma)->enable, 0);
    // A DMA number the driver does not have gives a null pointer, so callers have to test the
    // result.
    EXPECT_EQ(bes->LogicalDMAGet(static_cast<eBESProcDMA>(3)), nullptr);
}

TEST_F(BesProc, InputSourceSelectsTheScalersCode) {
    struct Case {
        uint32_t scaler, source, word, code;
    } cases[] = {{0, 0, 0x8F4, 15},
                 {0, 4, 0x8F4, 38},
                 {1, 3, 0x8F0, 0},
                 {1, 4, 0x8F0, 47},
                 {0, 5, 0x8F4, 0}};
    const uint32_t low = image->Section(0).dirtyLow;
    for (const Case& c : cases) {
        // Each case starts from source 2 rather than from whatever the case before it selected.
        bes->ConfigInputSource(c.scaler, 2);
        bes->ConfigInputSource(c.scaler, c.source);
        EXPECT_EQ(Word(c.word), c.code) << c.scaler << "/" << c.source;
    }
    // The select words at 0x8F0 and 0x8F4 lie below the window's lower bound, so recording them
    // there would have pulled dirtyLow down.
    EXPECT_EQ(image->Section(0).dirtyLow, low) << "pipe selects travel apart from the window";
}

TEST_F(BesProc, AuxiliaryPyramidConfiguration) {
    struct Case {
        bool a, b;
        uint32_t c, d;
        uint32_t control, levels, merge;  // bits 0-2, bit 0, bits 0 and 10-11
    } cases[] = {
        {true, true, 0, 1, 1, 1, 1},      {true, false, 1, 0, 4, 0, 1},
        {true, true, 2, 0, 0, 0, 0},      {true, true, 3, 0, 0, 0, 0x400},
        {false, true, 3, 0, 0, 1, 0x401},
    };
    // The cases share one driver without a reset, so each also has to clear what the one before
    // set: the third expects zeros after the second left 4 in the control word and 1 in the merge
    // word.
    for (const Case& c : cases) {
        bes->SetAuxPyrProcConfig(c.a, c.b, c.c, c.d);
        EXPECT_EQ(Word(0x74000) & 5, c.control) << c.c;
        EXPECT_EQ(Word(0x74054) & 1, c.levels) << c.c;
        EXPECT_EQ(Word(0x7406C) & 0xC01, c.merge) << c.c;
    }
    bes->AuxPyrProcSBMEnable(false);
    // The sense of this bit is inverted: disabling sets it.
    EXPECT_EQ(Word(0x74034) & 1, 1u);
    bes->AuxPyrProcHDRMaskEnable(true);
    // One call has to set two registers, bit 3 here and bit 9 of the merge word.
    EXPECT_EQ(Word(0x74054) & 8, 8u);
    EXPECT_EQ(Word(0x7406C) & 0x200, 0x200u);
}

// Runs the listed operations with scaler number 2 and requires that each logs one line with its
// own name and leaves the registers and the dirty range as they were.
TEST_F(BesProc, AThirdScalerWritesNothingAndNamesTheOperation) {
    int16_t coefficients[CISPBESProcDrvFennel::kCoefficients];
    for (uint32_t i = 0; i < CISPBESProcDrvFennel::kCoefficients; i++) {
        // These values are non-zero and differ from one another, so a stray load would be visible
        // in zeroed coefficient memory.
        coefficients[i] = static_cast<int16_t>(0x100 + i);
    }
    constexpr uint32_t kScaler = 2;
    struct Case {
        const char* operation;
        std::function<void(CISPBESProcDrvFennel&)> call;
    } cases[] = {
        {"EnableScaler", [](CISPBESProcDrvFennel& d) { d.EnableScaler(true, kScaler); }},
        {"SetScalerVertNumTap",
         [](CISPBESProcDrvFennel& d) {
             d.SetScalerVertNumTap(static_cast<eBESProcScl_Config_VertNumTap>(4), kScaler);
         }},
        {"ScalerCoeffYHorzAccess",
         [&](CISPBESProcDrvFennel& d) { d.ScalerCoeffYHorzAccess(coefficients, kScaler, true); }},
        {"ScalerCoeffYVertAccess",
         [&](CISPBESProcDrvFennel& d) { d.ScalerCoeffYVertAccess(coefficients, kScaler, true); }},
        {"ScalerCoeffCHHorzAccess",
         [&](CISPBESProcDrvFennel& d) { d.ScalerCoeffCHHorzAccess(coefficients, kScaler, true); }},
        {"ScalerCoeffCHVertAccess",
         [&](CISPBESProcDrvFennel& d) { d.ScalerCoeffCHVertAccess(coefficients, kScaler, true); }},
        {"SetupWarpConfig",
         [](CISPBESProcDrvFennel& d) {
             // The scaler is the eighth argument here. The others are non-zero, so fields written
             // in spite of the refusal would tend to show.
             d.SetupWarpConfig(1, 1, 1, 7, 3, 1, 1, kScaler, 1, 1, 3, 1);
         }},
        {"ConfigInputSource", [](CISPBESProcDrvFennel& d) { d.ConfigInputSource(kScaler, 1); }},
        {"SetOutputPictureSizeFormat",
         [](CISPBESProcDrvFennel& d) {
             d.SetOutputPictureSizeFormat(3840, 2160, 1920, 1080, 0, kTwoPlane, true, true, kScaler,
                                          true, kNv12, false, 0);
         }},
    };
    // Copies the whole register space, so a write to an unrelated word fails the test as well.
    const std::vector<uint32_t> before(image->Words(), image->Words() + kIspRegisterSpaceBytes / 4);
    // A copy, not a reference: a reference would follow later changes and the comparisons below
    // could not fail.
    const auto window = image->Section(0);
    kfx::testing::LoggedLines lines;
    for (const Case& c : cases) {
        // Emptied before each call, so the text compared belongs to that operation alone.
        lines.Clear();
        c.call(*bes);
        EXPECT_EQ(lines.Text(), std::string("ERR: ") + c.operation +
                                    "(): Scaler 2 is not supported in Fennel's BES.\n");
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image->Words())) << c.operation;
        EXPECT_EQ(image->Section(0).dirtyLow, window.dirtyLow) << c.operation;
        EXPECT_EQ(image->Section(0).dirtyHigh, window.dirtyHigh) << c.operation;
    }
}

}  // namespace

namespace {

using Micro = sim::camera::IspMicrocontrollers;

TEST_F(BesProc, TheFirstDriverLoadsBothMicrocontrollersAndTheLastStopsThem) {
    Micro& m = isp->microcontrollers();
    // The fixture's driver loaded both images and let them run.
    EXPECT_EQ(m.warperControl.Get(Micro::kControlWord), Micro::kRun);
    EXPECT_EQ(m.sensorControl.Get(Micro::kControlWord), Micro::kRun);
    // Compares the whole warper image word by word and stops at the first mismatch, whose index is
    // printed.
    for (uint32_t i = 0; i < kWarperProgramWords; i++) {
        ASSERT_EQ(m.warperMemory.Get(4 * i), kWarperProgram[i]) << i;
    }
    EXPECT_EQ(m.warperMemory.Get(4 * 1022), 0u) << "cleared past the image";
    EXPECT_EQ(m.sensorMemory.Get(0), kSensorProgram[0]);

    // A second driver reloads nothing; destroying one of two leaves them running.
    m.warperMemory.Set(0, 0xDEAD);
    auto second =
        std::make_unique<CISPBESProcDrvFennel>("BESProcDrv1", nullptr, image.get(), nullptr);
    EXPECT_EQ(m.warperMemory.Get(0), 0xDEADu);
    // One driver remains after this, so the microcontrollers must keep running; the reset of `bes`
    // further down removes the last one.
    second.reset();
    EXPECT_EQ(m.warperControl.Get(Micro::kControlWord), Micro::kRun);
    EXPECT_TRUE(CISPBESProcDrvFennel::WarperLoaded());

    // The fixture's TearDown resets this pointer again, which does nothing once it is empty.
    bes.reset();
    EXPECT_EQ(m.warperControl.Get(Micro::kControlWord), Micro::kHeld);
    EXPECT_EQ(m.sensorControl.Get(Micro::kControlWord), Micro::kHeld);
    EXPECT_FALSE(CISPBESProcDrvFennel::WarperLoaded());
    EXPECT_FALSE(CISPBESProcDrvFennel::SensorLoaded());
}

TEST_F(BesProc, SuspendStopsAndResumeReloads) {
    Micro& m = isp->microcontrollers();
    // Checked before the call, since calling through a null function pointer would crash the test
    // run.
    ASSERT_NE(CISPBESProcDrv::suspendFunc, nullptr);
    CISPBESProcDrv::suspendFunc();
    EXPECT_EQ(m.warperControl.Get(Micro::kControlWord), Micro::kHeld);
    EXPECT_EQ(m.sensorControl.Get(Micro::kControlWord), Micro::kHeld);
    // Wipes the first program word while the core is held, so the value expected after resuming
    // has to be written by the resume itself.
    m.warperMemory.Set(0, 0);
    CISPBESProcDrv::resumeFunc();
    EXPECT_EQ(m.warperMemory.Get(0), kWarperProgram[0]);
    EXPECT_EQ(m.warperControl.Get(Micro::kControlWord), Micro::kRun);
    // Loading is idempotent.
    m.warperMemory.Set(0, 0);
    // The program already counts as loaded after the resume, so this call must return without
    // writing and the cleared word stays 0.
    CISPBESProcDrvFennel::LoadWarpM3();
    EXPECT_EQ(m.warperMemory.Get(0), 0u);
}

}  // namespace
