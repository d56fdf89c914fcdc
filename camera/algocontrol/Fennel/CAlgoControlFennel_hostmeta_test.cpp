// The host metadata of a processed frame, as this generation's algorithm control leaves it: each
// case sets the channel's state, the frame's record and the drivers, runs the update on a block
// the host laid out, and reads the bytes back at the offsets the host reads them at.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/frame_bench_test.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sICHRMetaData.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace algocontrol;
using Field = eCISPMetaDataField;

constexpr size_t kChannels = 2;

class CHostMetaFennel : public CAlgoControlFennel {
public:
    CHostMetaFennel() : CAlgoControlFennel("AlgoCtrlHost", nullptr, 60, 8, kChannels) {}
    void Create(size_t ch) {
        CreateHWDriver(ch);
        ProcessingPipeInit(ch);
        ChannelInit(ch);
    }
    using CAlgoControl::masterChannel;
    using CAlgoControl::UpdateHostMetaData;
    sAlgoControlChDescr& D(size_t ch) { return *Descr(ch); }
    sFennelChannel& F(size_t ch) { return *Fennel(ch); }
};

// The sections the host enabled, in order after the header.
constexpr Field kSections[] = {Field::Input,   Field::Output,    Field::AWB,
                               Field::RawProc, Field::Color,     Field::NoiseFilter,
                               Field::SIFR,    Field::Keypoints, Field::SideBand};
constexpr uint8_t kHostByte = 0xA5;  // What the host left in every section.

size_t BlockBytes() {
    size_t at = sizeof(sCIspMetaDataShared);
    for (Field f : kSections)
        at = (at + kHostSections[static_cast<size_t>(f)].size + 7) / 8 * 8;
    return at;
}

class HostMetaUpdate : public algocontrol::fennel::bench::FrameBench {
protected:
    void SetUp() override {
        SetUpFrame(BlockBytes(), 2);
        filter = new CHostMetaFennel();
        client = new CIspEngineClientFennel("client", nullptr, 0, true);
        filter->D(0).pIspEngClient = client;
        filter->Create(0);
        M().frameNumber = 40;
        M().isMaster = true;
        auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(block, kHostByte, host->PlaneSize(0));
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
        std::memset(header, 0, sizeof *header);
        header->sectionCount = kHostSectionCount;
        size_t at = sizeof(sCIspMetaDataShared);
        for (Field f : kSections) {
            header->sectionOffset[static_cast<size_t>(f)] = static_cast<uint32_t>(at);
            at = (at + kHostSections[static_cast<size_t>(f)].size + 7) / 8 * 8;
        }
        extra.frameNumber = 40;
    }
    void TearDown() override {
        delete filter;
        delete client;
        FrameBench::TearDown();
    }
    sAlgoControlChDescr& D() { return filter->D(0); }
    void Update() { filter->UpdateHostMetaData(0, meta, host, &extra); }

    uint8_t* Section(Field f) {
        auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
        return block +
               reinterpret_cast<sCIspMetaDataShared*>(block)->sectionOffset[static_cast<size_t>(f)];
    }
    // A value of the host's width at a byte of a section; signed values by their bits.
    uint64_t At(Field f, size_t offset, size_t width) {
        uint64_t v = 0;
        std::memcpy(&v, Section(f) + offset, width);
        return v;
    }
    bool Untouched(Field f, size_t offset, size_t bytes) {
        for (size_t i = 0; i < bytes; i++)
            if (Section(f)[offset + i] != kHostByte)
                return false;
        return true;
    }

    struct sByte {
        Field section;
        size_t offset;
        size_t width;
        uint64_t value;
    };
    void ExpectBytes(std::initializer_list<sByte> table) {
        for (const sByte& b : table)
            EXPECT_EQ(At(b.section, b.offset, b.width), b.value)
                << "section " << static_cast<int>(b.section) + 5 << " byte " << b.offset;
    }

    CHostMetaFennel* filter = nullptr;
    CIspEngineClientFennel* client = nullptr;
    sFrameExtraInfo extra{};
};

// Everything the update copies lands at the host's offset with the host's width: the stabiliser
// block, the raw noise filter's values, the noise filters', the lux adaptation's, the black
// levels, the exposure words and the colour section's.
TEST_F(HostMetaUpdate, EachCopiedValueLandsWhereTheHostReadsIt) {
    sAlgoControlChDescr& d = D();
    d.blcOffsetAdjust = -12;
    d.rnfState = {.knob = 90,
                  .cfg = {1, 0},
                  .combinedGain = 600,
                  .gain = {300, 512, 700},
                  .word = 0,
                  .wb = {5000, 4096, 6000},
                  .gain4 = 320,
                  .hdrRatio = 2048};
    d.mbnrMode[1] = 3;
    d.mbnrChromaEn[1] = 1;
    d.mbnrStrength[1][2][1] = 77;
    d.bracketTuningOn = 1;
    d.rnfKnobCmd = 0x42;
    d.zeroBias = 0x0123;
    d.nfState = {.shKnob = 11,
                 .nfKnob = 22,
                 .cnfKnob = 33,
                 .gain = {256, 384, 512},
                 .word = 0,
                 .aeWord = {180, 200},
                 .hdrRatio = 1024};
    d.lceStrength = 140;
    d.pLuxCtrl->SetLuxLevel(321);
    d.pLuxCtrl->SetLuxScale(eLuxScale::Linear);
    for (size_t t = 0; t < kLATables; t++)
        d.pLuxCtrl->opModes[t].appliedLevel = static_cast<uint8_t>(10 + t);
    d.demosaicWord = 0x1234;
    d.totalGain = 600;
    d.ispGain = 300;
    for (size_t i = 0; i < 9; i++)
        d.colorRangeCoeffNow[i] = static_cast<int16_t>(-100 * static_cast<int>(i));
    d.colorRangeOutOffsetNow[2] = -4096;
    d.ltcCcm = 1;
    d.config = 1u << 3;

    sMetaData& m = M();
    m.lens = {.oisMode = 2,
              .oisStatus = 3,
              .frameStatus = 4,
              .boost = 5,
              .meanTorvexCurrent = 6,
              .delayLineErrorMean = {-7, 8},
              .gravityOffset = {9, -10}};
    m.meanOisPosition[0] = 11;
    m.meanOisPosition[1] = -12;
    m.ae.digitalGainRest = 260;
    m.ae.binningGain = 512;
    m.ae.exposureUs = 10000;
    m.ae.exposure = 123456;
    m.wbGainAdj = {6100, 4096, 4097, 5100};
    m.awb.gains = {6000, 4090, 4091, 5000};
    m.awb.cct = 5200;
    m.awb.colorSpace = 2;
    for (size_t s = 0; s < 4; s++)
        for (size_t c = 0; c < 4; c++)
            m.blackLevelSet[s][c] = static_cast<int32_t>(100 * s + c) - 2;
    std::memset(Section(Field::Input) + 428, 0, 4);  // no stabiliser block yet

    Update();
    ExpectBytes({
        // The stabiliser's block, in the order of its record.
        {Field::Input, 428, 4, 2},
        {Field::Input, 420, 4, 3},
        {Field::Input, 424, 4, 4},
        {Field::Input, 464, 4, 5},
        {Field::Input, 456, 2, 6},
        {Field::Input, 448, 4, 0xFFFFFFF9},
        {Field::Input, 452, 4, 8},
        {Field::Input, 484, 4, 9},
        {Field::Input, 488, 4, 0xFFFFFFF6},
        {Field::Input, 612, 4, 11},
        {Field::Input, 616, 4, 0xFFFFFFF4},
        // Black level, the raw noise filter and the noise reducer.
        {Field::RawProc, 80, 2, 0xFFF4},
        {Field::RawProc, 66, 1, 90},
        {Field::RawProc, 72, 1, 1},
        {Field::RawProc, 75, 1, 0},
        {Field::RawProc, 84, 4, 0},
        {Field::RawProc, 76, 2, 600},
        {Field::RawProc, 152, 2, 300},
        {Field::RawProc, 154, 2, 512},
        {Field::RawProc, 78, 2, 700},
        {Field::RawProc, 134, 2, 5000},
        {Field::RawProc, 136, 2, 4096},
        {Field::RawProc, 138, 2, 6000},
        {Field::RawProc, 140, 4, 320},
        {Field::RawProc, 148, 4, 2048},
        {Field::RawProc, 244 + 16, 4, 3},
        {Field::RawProc, 244 + 16 + 4, 1, 1},
        {Field::RawProc, 244 + 16 + 5 + 2 * 2 + 1, 1, 77},
        {Field::RawProc, 243, 1, 0},
        {Field::RawProc, 130, 1, 1},
        {Field::RawProc, 131, 1, 0x42},
        {Field::RawProc, 168, 2, 0x0123},
        // The noise filters.
        {Field::NoiseFilter, 164, 2, 256},
        {Field::NoiseFilter, 166, 2, 384},
        {Field::NoiseFilter, 168, 2, 512},
        {Field::NoiseFilter, 172, 4, 0},
        {Field::NoiseFilter, 2, 1, 11},
        {Field::NoiseFilter, 5, 1, 33},
        {Field::NoiseFilter, 162, 1, 22},
        {Field::NoiseFilter, 160, 2, 1024},
        {Field::NoiseFilter, 176, 4, 180},
        {Field::NoiseFilter, 180, 4, 200},
        {Field::NoiseFilter, 184, 1, 140},
        // The lux adaptation, its level as it holds it: lux 321 as 16 log2 lux.
        {Field::Output, 4108, 4, static_cast<uint64_t>(16 * std::log2(321.0))},
        {Field::Output, 4112, 4, 1},
        {Field::Output, 4118, 2, 10},
        {Field::Output, 4126, 2, 14},
        {Field::Output, 4188, 1, 0},
        // The frame's own values.
        {Field::RawProc, 112, 2, 260},
        {Field::RawProc, 114, 2, 512},
        {Field::RawProc, 122, 2, 6100},
        {Field::RawProc, 124, 2, 4096},
        {Field::RawProc, 126, 2, 5100},
        {Field::RawProc, 88, 2, 6000},
        {Field::RawProc, 90, 2, 4090},
        {Field::RawProc, 92, 2, 5000},
        {Field::RawProc, 156, 4, 5200},
        {Field::RawProc, 312, 4, 0xFFFFFFFE},
        {Field::RawProc, 348 + 12, 4, 101},
        {Field::RawProc, 364 + 8, 4, 200},
        {Field::RawProc, 380 + 12, 4, 301},
        {Field::RawProc, 69, 1, 0},
        {Field::AWB, 148, 4, 10000},
        {Field::AWB, 152, 4, 123456},
        // The colour section.
        {Field::Color, 0, 4, 0x1234},
        {Field::Color, 4, 2, 600},
        {Field::Color, 550, 2, 300},
        {Field::Color, 6 + 2 * 8, 2, static_cast<uint16_t>(-800)},
        {Field::Color, 24 + 8, 4, static_cast<uint32_t>(-4096)},
        {Field::Color, 553, 1, 1},
        {Field::Color, 640, 1, 1},
        {Field::Color, 641, 1, 0},
        {Field::Color, 568, 1, 2},
    });

    // A block that already has the stabiliser's values keeps them.
    m.lens.oisMode = 9;
    Update();
    EXPECT_EQ(At(Field::Input, 428, 4), 2u);
}

// The update reports what the drivers have on: the raw noise filter, defect and fixed-pattern
// correction, the phase-pixel unit of the scaler that ran it, the temporal filter, the local
// curves and the colour table; a frame through the second unit marks its raw image.
TEST_F(HostMetaUpdate, TheDriversStateIsWhatTheHostHears) {
    auto& f = filter->F(0);
    auto* raw = f.hRawProcDrv;
    auto* clr = f.hClrProcDrv;
    ASSERT_TRUE(raw && clr && f.hNoiProcDrv);
    struct Case {
        bool rnfBypass, ctfBypass, ltmBypass, ltc, clutBypass;
        uint8_t pdpEn0, pdpEn1;
        bool pdp1Bypass;
        // What the host hears.
        uint8_t rnfOn, ctfOn, ltcOn, clutOn, pdpOn, rawProcessed;
    };
    const Case cases[] = {
        {false, false, false, true, false, 0, 0, true, 1, 1, 1, 1, 0, kHostByte},
        {true, true, true, true, true, 0, 1, false, 0, 0, 0, 0, 1, 1},
        {false, true, false, false, false, 0, 1, true, 1, 0, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rnf bypass " << c.rnfBypass << " pdp " << int(c.pdpEn0) << int(c.pdpEn1));
        raw->RNFBypass(c.rnfBypass);
        f.hNoiProcDrv->CTFBypass(c.ctfBypass);
        clr->LTMBypass(c.ltmBypass);
        clr->LTCEnable(c.ltc);
        clr->CLUTBypass(c.clutBypass);
        raw->PDPBypass(c.pdp1Bypass, 1);
        D().pdpEn[0] = c.pdpEn0;
        D().pdpEn[1] = c.pdpEn1;
        Section(Field::Input)[73] = kHostByte;
        Update();
        ExpectBytes({{Field::RawProc, 62, 1, c.rnfOn},
                     {Field::RawProc, 61, 1, c.ctfOn},
                     {Field::RawProc, 63, 1, raw->IsDPCEnabled()},
                     {Field::RawProc, 160, 1, raw->IsFPCEnabled(0) || raw->IsFPCEnabled(1)},
                     {Field::RawProc, 163, 1, c.pdpOn},
                     {Field::Input, 73, 1, c.rawProcessed},
                     {Field::Color, 552, 1, c.ltcOn},
                     {Field::Color, 554, 1, c.clutOn}});
    }
    // The first frames handed in for reprocessing keep the host's word on the local curves.
    M().captureType = 5;
    M().frameNumber = 1;
    Section(Field::Color)[552] = 7;
    Update();
    EXPECT_EQ(At(Field::Color, 552, 1), 7u);
}

// A frame handed in from memory keeps the raw, noise, lux and key-point values the host sent
// with it; what the frame was processed with otherwise is still reported.
TEST_F(HostMetaUpdate, AFrameFromMemoryKeepsTheValuesItCameWith) {
    D().inputFromMemory = 1;
    D().demosaicWord = 5;
    M().wbGainAdj = {6100, 4096, 4096, 5100};
    Update();
    EXPECT_TRUE(Untouched(Field::RawProc, 62, 1));
    EXPECT_TRUE(Untouched(Field::RawProc, 66, 1));
    EXPECT_TRUE(Untouched(Field::RawProc, 80, 2));
    EXPECT_TRUE(Untouched(Field::RawProc, 244, 48));
    EXPECT_TRUE(Untouched(Field::NoiseFilter, 0, 188));
    // Up to the multi-pass byte at 4188; the tile output's flag at 4189 is reported for every
    // frame.
    EXPECT_TRUE(Untouched(Field::Output, 4108, 81));
    EXPECT_TRUE(Untouched(Field::Keypoints, 0, 244));
    EXPECT_EQ(At(Field::RawProc, 122, 2), 6100u);
    EXPECT_EQ(At(Field::Color, 0, 4), 5u);
}

// The white balance and colour matrix in force: the host's where it has taken them by hand (a
// lit frame its second gains), the frame's own in automatic mode, and in any other mode those the
// blocks hold.
TEST_F(HostMetaUpdate, TheWhiteBalanceAndMatrixInForceFollowTheManualModes) {
    sAlgoControlChDescr& d = D();
    d.paramManual.wbGain[0][0] = 7000, d.paramManual.wbGain[0][1] = 4100;
    d.paramManual.wbGain[0][3] = 5000;
    d.paramManual.wbGain[1][0] = 7100, d.paramManual.wbGain[1][1] = 4200;
    d.paramManual.wbGain[1][3] = 5200;
    d.tuningWb[0] = 4500, d.tuningWb[1] = 4096, d.tuningWb[3] = 4600;
    M().wbGainAdj = {6100, 4096, 4097, 5100};
    d.paramManual.ccm[0] = 4000;
    M().awb.ccm[0] = 4100;
    d.tuningCcm[0] = 4200;
    struct Case {
        uint32_t wbMode, flashWbMode;
        uint8_t lit;
        uint32_t ccmMode;
        uint16_t red, green, blue;
        int16_t ccm0;
    };
    const Case cases[] = {
        {2, 0, 0, 2, 7000, 4100, 5000, 4000},  // by hand
        {0, 2, 1, 2, 7100, 4200, 5200, 4000},  // a lit frame: the second set
        {0, 1, 0, 0, 6100, 4096, 5100, 4100},  // automatic
        {1, 0, 0, 1, 4500, 4096, 4600, 4200},  // held
        {2, 1, 1, 3, 4500, 4096, 4600, 4200},  // a lit frame whose second set holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "modes " << c.wbMode << "/" << c.flashWbMode << " lit "
                                        << int(c.lit) << " matrix " << c.ccmMode);
        d.paramManual.controlMode[0] = c.wbMode;
        d.paramManual.controlMode[5] = c.flashWbMode;
        d.paramManual.controlMode[1] = c.ccmMode;
        d.flashAwbReuse = c.lit;
        Update();
        ExpectBytes({{Field::RawProc, 116, 2, c.red},
                     {Field::RawProc, 118, 2, c.green},
                     {Field::RawProc, 120, 2, c.blue},
                     {Field::RawProc, 94, 2, static_cast<uint16_t>(c.ccm0)}});
    }
}

// The colour section's gains: a frame of colour mode 1 reports its exposure's gains and, with
// highlight recovery, its digital gain in 8.8; any other reports the tuning update's gains.
TEST_F(HostMetaUpdate, TheColourSectionsGainsFollowTheColourModeAndHighlightRecovery) {
    D().totalGain = 900;
    D().ispGain = 280;
    M().ae.analogGain = 512;
    M().ae.sensorDigitalGain = 384;
    M().ae.digitalGain = 256;
    M().hr.digitalGain = 6144;  // 1.5 in Q12
    struct Case {
        uint32_t colourMode;
        bool hrOn;
        uint16_t total, digital;
    };
    const Case cases[] = {
        {1, true, 768, 384},  // 2 x 1.5 x 1 in 8.8; 1.5
        {1, false, 768, 256},
        {3, true, 900, 280},
        {0, false, 900, 280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.colourMode << " hr " << c.hrOn);
        M().processing.outputColourMode = c.colourMode;
        M().hrOn = c.hrOn;
        Update();
        ExpectBytes({{Field::Color, 4, 2, c.total}, {Field::Color, 550, 2, c.digital}});
    }
}

// The temporal filter's parameters the host gave are reported in 16.16, a negative one as 0.
TEST_F(HostMetaUpdate, TheHostsTemporalFilterParametersAreReportedInFixedPoint) {
    D().ctfParamValid = 1;
    for (size_t i = 0; i < 16; i++)
        D().ctfParam[i] = 0.25f * static_cast<float>(i);
    D().ctfParam[3] = -2.0f;
    Update();
    EXPECT_EQ(At(Field::Color, 576, 4), 0u);
    EXPECT_EQ(At(Field::Color, 576 + 4, 4), 16384u);
    EXPECT_EQ(At(Field::Color, 576 + 12, 4), 0u) << "negative";
    EXPECT_EQ(At(Field::Color, 576 + 60, 4), 15u * 16384u);
}

// A bracket frame under the bracketing tuning reports its pass's noise reducer as its place in
// the bracket had it; a place past the tuning's records is refused and the pass keeps the
// channel's values; a frame outside a bracket reports the channel's.
TEST_F(HostMetaUpdate, ABracketFrameReportsItsPlacesNoiseReducerForItsPass) {
    sAlgoControlChDescr& d = D();
    d.mbnrMode[2] = 1;
    d.mbnrChromaEn[2] = 1;
    d.bracketingTuning.record[4].mbnrMode = 2;  // off
    d.bracketingTuning.record[5].mbnrMode = 1;
    d.bracketOverrideNow = 1;
    d.mbnrEnNow = 1;
    d.mbnrStrengthNow[0][0] = 99;
    d.mbnrStrength[2][0][0] = 33;  // the channel's own
    M().processing.passKind2 = 1;  // the second still: pass kind 2
    struct Case {
        uint8_t captureMode, preBracket, index;
        uint32_t mode;
        uint8_t enable, luma;
    };
    const Case cases[] = {
        {15, 0, 4, 2, 0, 99},   // a unified bracket's frame
        {0, 1, 5, 1, 1, 99},    // the frame that leads up to one
        {17, 0, 21, 1, 1, 33},  // past the tuning's records
        {0, 0, 4, 1, 1, 33},    // not a bracket frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "capture mode " << int(c.captureMode) << " index " << int(c.index));
        M().captureMode = c.captureMode;
        M().ae.preBracket = c.preBracket;
        M().ae.bracketIndex = c.index;
        Update();
        ExpectBytes({{Field::RawProc, 243, 1, 2},
                     {Field::RawProc, 244 + 32, 4, c.mode},
                     {Field::RawProc, 244 + 36, 1, c.enable},
                     {Field::RawProc, 244 + 37, 1, c.luma}});
    }
}

// The key-point grid over the frame's key-point output: its size from the processing windows,
// its cells from the host's offsets and counts; a count of 0 gives cells of 0.
TEST_F(HostMetaUpdate, TheKeyPointGridDividesTheFramesKeyPointOutput) {
    CProcWindowService windows("pw", nullptr, kChannels, 4);
    sProcWindowRect rects{};
    for (sBTRect& crop : rects.crop)
        crop = {0, 0, 4000, 3000};
    sProcWindowSize sizes{};
    for (auto& size : sizes.size)
        size = {4000, 3000};
    sizes.size[12] = {648, 488};
    ASSERT_EQ(windows.ProcWindowSet(0, 40, rects, sizes, CProcWindowService::sSetArgs{}), 0);
    sAlgoControlChDescr& d = D();
    d.Key = 1;
    d.keyRan = 1;
    d.keySubsample = 2;
    // As the channel keeps them: the x and y offsets, then the columns and rows.
    d.keyPointCfg[0] = 4, d.keyPointCfg[1] = 4, d.keyPointCfg[2] = 8, d.keyPointCfg[3] = 0;
    d.keyCellThreshold[24] = 555;
    Update();
    ExpectBytes({{Field::Keypoints, 0, 4, 1},
                 {Field::Keypoints, 4, 1, 1},
                 {Field::Keypoints, 104, 1, 1},
                 {Field::Keypoints, 105, 1, 2},
                 {Field::Keypoints, 166, 2, 648},
                 {Field::Keypoints, 168, 2, 488},
                 {Field::Keypoints, 158, 2, 4},
                 {Field::Keypoints, 160, 2, 4},
                 {Field::Keypoints, 162, 2, 128},  // (648 - 8) / 5
                 {Field::Keypoints, 164, 2, 96},   // (488 - 8) / 5
                 {Field::Keypoints, 170, 2, 4},
                 {Field::Keypoints, 172, 2, 4},
                 {Field::Keypoints, 178, 2, 8},
                 {Field::Keypoints, 180, 2, 0},
                 {Field::Keypoints, 174, 2, 80},  // (648 - 8) / 8
                 {Field::Keypoints, 176, 2, 0},   // no rows
                 {Field::Keypoints, 106 + 48, 2, 555}});
    for (size_t i = 24; i < 89; i++)
        EXPECT_EQ(Section(Field::Keypoints)[i], 0) << i;
    sBTRect onSensor{};
    windows.MapAbsoluteRect(0, 17, 1, {0, 0, 648, 488}, &onSensor, 40, false);
    EXPECT_NE(onSensor.width, 0u);
    ExpectBytes({{Field::Keypoints, 8, 4, static_cast<uint32_t>(onSensor.x)},
                 {Field::Keypoints, 16, 4, onSensor.width},
                 {Field::Keypoints, 20, 4, onSensor.height}});
}

// The filter has no side-band data of its own to report: even a valid record of the frame leaves
// the host's side-band section as the host sent it.
TEST_F(HostMetaUpdate, TheSideBandSectionStaysAsTheHostSentIt) {
    CBufferPoolStatic* records = MakePool("sideband", sizeof(sICHRMetaData));
    CBuffer* buffer = records->Get(kfx::os::kNoWait);
    ASSERT_NE(buffer, nullptr);
    auto* record = static_cast<sICHRMetaData*>(buffer->PlaneAddress(0));
    std::memset(record, 0, sizeof *record);
    D().sideBandBuf = buffer;
    record->valid = 1;
    record->bytes = 16;
    record->data[0] = 0x5A;
    record->data[15] = 0x77;
    Update();
    EXPECT_TRUE(Untouched(Field::SideBand, 0, 8 + 16));
    D().sideBandBuf = nullptr;
    buffer->Release();
    delete records;
}

// The age of the local curves: a master's frame counts from the frame they were computed from and
// keeps it; a slave's frame reports its master's. A frame without a host block changes nothing.
TEST_F(HostMetaUpdate, ASlaveReportsTheAgeOfItsMastersLocalCurves) {
    filter->D(1).ltcSeq = 30;
    filter->D(1).ltcAge = 0;
    filter->masterChannel = 1;
    M().frameNumber = 37;
    // Channel 1, the master, without a host block.
    filter->UpdateHostMetaData(1, meta, nullptr, &extra);
    EXPECT_EQ(filter->D(1).ltcAge, 0u);
    filter->UpdateHostMetaData(1, meta, host, &extra);
    EXPECT_EQ(filter->D(1).ltcAge, 7u);
    EXPECT_EQ(At(Field::Color, 564, 4), 7u);

    D().inCameraGroup = 1;
    D().ltcAge = 99;
    M().isMaster = false;
    Section(Field::Color)[553] = kHostByte;
    Update();
    EXPECT_EQ(At(Field::Color, 564, 4), 7u);
    EXPECT_EQ(D().ltcAge, 99u);
    EXPECT_TRUE(Untouched(Field::Color, 553, 1)) << "a slave takes its master's word";
}

}  // namespace
