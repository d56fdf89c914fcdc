// The lens shading of the picture and of the statistics path, the statistics path's
// linearisation and the windows it keeps inside the decimated frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/Fennel/CISPPDPDrvFennel.h"
#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/flow_request.h"
#include "camera/algocontrol/Fennel/frame_bench_test.h"
#include "camera/algorithms/shading/CLensShading.h"
#include "camera/algorithms/shading/lsc_test_calibration.h"
#include "camera/focus/pdaf/engine/pdaf_isp_fixture.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "camera/records/shading_records.h"
#include "camera/statistics/StatLinearisation.h"
#include "kfx/core/CBuffer.h"

void GetLSCDMASetting(uint32_t stepH, uint32_t stepV, uint32_t spacingH, uint32_t spacingV,
                      uint32_t offsetH, uint32_t offsetV, uint32_t x0, uint32_t y0, uint32_t x1,
                      uint32_t y1, uint16_t* width, uint16_t* height, uint16_t* x, uint16_t* y);

namespace {

using namespace algocontrol;
using namespace algocontrol::fennel;
using algocontrol::fennel::bench::FrameBench;

constexpr size_t kHostBytes = 8192;

class CShadingFennel : public CAlgoControlFennel {
public:
    CShadingFennel() : CAlgoControlFennel("AlgoCtrl", nullptr, 60, 8, 1) {}
    void Create(size_t ch) {
        CreateHWDriver(ch);
        ProcessingPipeInit(ch);
    }
    void LSC(size_t ch, sEntry* e) { LSCSetup(ch, FrameOf(e)); }
    void FEStat(size_t ch, sEntry* e) { FEStatSetup(ch, FrameOf(e)); }
    void Validate(size_t ch, size_t s) { ValidateFloatingWindow(ch, s); }
    void Decimate(size_t ch, size_t s) { DecimationAndCropUpdate(ch, s); }
    void HueMap(size_t ch, sEntry* e) { HueMapSetup(ch, FrameOf(e)); }
    sAlgoControlChDescr& D(size_t ch) { return *Descr(ch); }
};

// What a set-up gives a lens-shading block.
class CLscStandIn final : public CISPLSCDrv {
public:
    CLscStandIn() : CISPLSCDrv("LSCStandIn", nullptr) {}
    void Enable(bool on) override { enabled = on; }
    void ConfigFirstPix(eFEFirstPixelType f) override { first = f; }
    void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
        region = {x0, y0, static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
    }
    void RegionGet(sBTRect* r) override { *r = region; }
    void GridIntervalSet(uint32_t h, uint32_t v) override { interval[0] = h, interval[1] = v; }
    void GridAccessSet(uint16_t, uint16_t) override {}
    void GridOffsetSet(uint32_t h, uint32_t v) override { offset[0] = h, offset[1] = v; }
    void GridSpacingSet(uint16_t h, uint16_t v) override { spacing[0] = h, spacing[1] = v; }
    void LSCTableSet(void*, uint32_t) override {}
    void ConfigPixelFormat(eDMAPixelFormat, eFEPixelPackType) override {}

    bool enabled = true;
    eFEFirstPixelType first{};
    sBTRect region{};
    uint32_t interval[2] = {}, offset[2] = {};
    uint16_t spacing[2] = {7, 7};
};

class Shading : public FrameBench {
protected:
    void SetUp() override {
        SetUpFrame(kHostBytes);
        std::memset(host->PlaneAddress(0), 0, kHostBytes);
        records = MakePool("ls", sizeof(sLensShadingMeta), 2);
        record = records->Get(kfx::os::kNoWait);
        held = records->Get(kfx::os::kNoWait);
        ASSERT_TRUE(record && held);
        client = new CIspEngineClientFennel("client", nullptr, 0, true);
        filter = new CShadingFennel();
        filter->D(0).pIspEngClient = client;
        filter->Create(0);
        M().frameNumber = 7;
        M().isMaster = true;
        M().rawFormat.firstPixel = static_cast<eFEFirstPixelType>(2);
    }
    void TearDown() override {
        sFennelChannel& f = *filter->Fennel(0);
        if (lsc)
            f.hLSCDrv = savedLsc;
        if (statLsc)
            f.hFELSCDrv[0] = savedStatLsc;
        delete lsc;
        delete statLsc;
        delete filter;
        delete client;
        record->Release();
        held->Release();
        delete records;
        FrameBench::TearDown();
    }
    // The frame's entry: the frame, its metadata and host block, and its shading record (or
    // none) as the fifth buffer.
    void Fill(eImageCaptureType kind, CBuffer* shading, CBuffer* eighth = nullptr) {
        sFrameExtraInfo extra{};
        extra.frameNumber = 7;
        extra.flowType = kind;
        auto* e = entry();
        e->kind = CMsgQueue::kBufferRef;
        e->count = 8;
        CBuffer** b = CMsgQueue::Buffers(e);
        b[5] = b[6] = nullptr;
        b[7] = eighth;
        b[0] = nullptr;
        b[1] = meta;
        b[2] = host;
        b[3] = nullptr;
        b[4] = shading;
        const uint64_t length = sizeof(extra);
        std::memcpy(raw + CMsgQueue::kExtraLengthAt, &length, sizeof(length));
        std::memcpy(raw + CMsgQueue::kExtraAt, &extra, sizeof(extra));
    }
    static sLensShadingMeta& Record(CBuffer* b) {
        return *static_cast<sLensShadingMeta*>(b->PlaneAddress(0));
    }
    CMsgQueue::sEntry* entry() { return reinterpret_cast<CMsgQueue::sEntry*>(raw); }
    // The block's driver replaced by a stand-in until the test ends.
    CLscStandIn& PictureLsc() {
        savedLsc = filter->Fennel(0)->hLSCDrv;
        lsc = new CLscStandIn();
        filter->Fennel(0)->hLSCDrv = lsc;
        return *lsc;
    }
    CLscStandIn& StatLsc() {
        savedStatLsc = filter->Fennel(0)->hFELSCDrv[0];
        statLsc = new CLscStandIn();
        filter->Fennel(0)->hFELSCDrv[0] = statLsc;
        return *statLsc;
    }

    CIspEngineClientFennel* client = nullptr;
    CShadingFennel* filter = nullptr;
    CBufferPoolStatic* records = nullptr;
    CBuffer* record = nullptr;
    CBuffer* held = nullptr;
    CLscStandIn* lsc = nullptr;
    CLscStandIn* statLsc = nullptr;
    CISPLSCDrv* savedLsc = nullptr;
    CISPLSCDrv* savedStatLsc = nullptr;
    alignas(16) uint8_t raw[kEntryBytes] = {};
};

// A grid of 64 x 48 cells starting 8, 4 pixels into the frame's input, its table at 0x81000000
// with rows of 640 bytes.
void SetGrid(uLensShadingConfiguration& c, uint64_t table) {
    c = {};
    c.enable = 1;
    c.cellWidthMinus1 = 63;
    c.cellHeightMinus1 = 47;
    c.startX = 8;
    c.startY = 4;
    c.tableAddress = table;
    c.tablePitch = 640;
}

// The picture's LSC takes the grid and table of the record's adjusted profile, placed at the
// read-out window plus (but for a still) the ISP input's origin; the host's enable decides
// whether it applies, a frame from the history always applies its held record, and a frame
// without a record has the block off and no table for the flow.
TEST_F(Shading, ThePicturesShadingTakesTheFramesRecordAtItsOriginAndTellsTheFlowItsTable) {
    SetGrid(Record(record).adjustedProfile.config, 0x81000000);
    SetGrid(Record(record).baseProfile.config, 0x82000000);  // the statistics path's
    SetGrid(Record(held).adjustedProfile.config, 0x83000000);
    M().sensorRegion = {16, 8, 4000, 3000};
    M().zoomCrop = {32, 24, 1920, 1080};
    M().history.lsHeldBuf = held;
    sAlgoControlChDescr& d = filter->D(0);
    d.rawOutWidth = 1920;
    d.rawOutHeight = 1080;
    sFennelChannel& f = *filter->Fennel(0);
    CLscStandIn& block = PictureLsc();

    struct Case {
        const char* what;
        eImageCaptureType kind;
        bool withRecord;
        uint8_t hostEnable;
        bool applies;
        uint32_t originX, originY;  // pixels into the grid
        uint64_t table;
    } cases[] = {
        {"preview", eImageCaptureType::Preview, true, 1, true, 16 + 32 + 8, 8 + 24 + 4, 0x81000000},
        {"still", eImageCaptureType::Still, true, 1, true, 16 + 8, 8 + 4, 0x81000000},
        {"host off", eImageCaptureType::Preview, true, 0, false, 56, 36, 0x81000000},
        {"regenerated", eImageCaptureType::Regenerated, false, 0, true, 56, 36, 0x83000000},
        {"no record", eImageCaptureType::Preview, false, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.LSCEn = c.hostEnable;
        block.enabled = !c.applies;
        Fill(c.kind, c.withRecord ? record : nullptr);
        filter->LSC(0, entry());
        EXPECT_EQ(block.enabled, c.applies);
        EXPECT_EQ(f.lscActive, c.applies ? 1 : 0);
        EXPECT_EQ(f.lscDma.address, c.table);
        // The flow is handed the record, for the Bayer block to read, only while it shades.
        EXPECT_EQ(f.dmaEn[kDmaLscTable], c.applies ? 1 : 0);
        const sFlowBaseAlgDataInfo given = RequestOf(d, f, entry()).algData;
        EXPECT_EQ(given.bayerPixBuffer, c.applies ? f.lscDma.buffer : nullptr);
        EXPECT_EQ(given.bayerPixAddress, c.table);
        EXPECT_EQ(given.bayerPixLength, f.lscDma.attribute);
        EXPECT_EQ(given.bayerPixStride, f.lscDma.length);
        EXPECT_EQ((std::vector<uint16_t>{given.bayerPixWidth, given.bayerPixHeight, given.bayerPixX,
                                         given.bayerPixY}),
                  (std::vector<uint16_t>{f.lscDma.setting, f.lscDma.setting + 4}));
        if (c.table == 0) {
            EXPECT_EQ(f.lscDma.buffer, nullptr);
            EXPECT_EQ(f.lscDma.length, 0u);
            EXPECT_EQ(f.lscDma.attribute, 0u);
            continue;
        }
        EXPECT_EQ(f.lscDma.buffer, c.kind == eImageCaptureType::Regenerated ? held : record);
        EXPECT_EQ(f.lscDma.length, 640u);
        EXPECT_EQ(f.lscDma.attribute, 0x9000u);
        // One step of 2^32 / cell a pixel; the phase in 1/32768 of a cell.
        EXPECT_EQ(block.interval[0], 67108864u);  // 2^32 / 64
        EXPECT_EQ(block.interval[1], 89478485u);  // 2^32 / 48
        EXPECT_EQ(block.offset[0], c.originX * 32768 / 64);
        EXPECT_EQ(block.offset[1], c.originY * 32768 / 48);
        EXPECT_EQ(block.spacing[0], 0);
        EXPECT_EQ(block.first, static_cast<eFEFirstPixelType>(2)) << "the frame's Bayer order";
        // The table is read over the whole raw output.
        uint16_t w, h, x, y;
        GetLSCDMASetting(block.interval[0], block.interval[1], 0, 0, block.offset[0],
                         block.offset[1], 0, 0, 1920, 1080, &w, &h, &x, &y);
        EXPECT_EQ((std::vector<uint16_t>{f.lscDma.setting, f.lscDma.setting + 4}),
                  (std::vector<uint16_t>{w, h, x, y}));
    }
}

// A still is shaded with a profile made for it from the host's calibration, at the strength and
// normalisation of the frame's record, in a table of its own (a raw pass's apart); a lit still
// blends in the flash calibration by how bright the lit scene is; the frame takes the still's
// white-balance digital gain.
TEST_F(Shading, AStillIsShadedWithItsOwnProfileFromTheCalibration) {
    const shading_testing::Calibration cal = shading_testing::RadialCalibration(17, 13, 64);
    // The flash calibration: one gain of 2.0 per grid point.
    std::vector<uint8_t> flash(kLSCConfigureHeaderBytes + 17 * 13 * 2, 0);
    for (size_t q = 0; q < 17 * 13; q++) {
        const uint16_t g = 16384;
        std::memcpy(flash.data() + kLSCConfigureHeaderBytes + 2 * q, &g, 2);
    }
    sAlgoControlChDescr& d = filter->D(0);
    d.pLSCConfig = cal.Record();
    d.pFlashLSCConfig = flash.data();
    d.flashLSCConfigValid = 1;
    sLSParamsCropped crop{};
    crop.windowWidth = crop.outputWidth = crop.resampledWidth = crop.referenceWidth = 2048;
    crop.windowHeight = crop.outputHeight = crop.resampledHeight = crop.referenceHeight = 1536;
    std::memcpy(d.lsParamsCropped, &crop, sizeof(crop));
    d.lsParamsCroppedValid = 1;
    d.rawOutWidth = 2048;
    d.rawOutHeight = 1536;
    sFennelChannel& f = *filter->Fennel(0);
    f.LSCEn = 1;
    ASSERT_NE(f.stillShading, nullptr);
    sStillShading& still = *f.stillShading;
    SetGrid(Record(record).adjustedProfile.config, 0x81000000);
    // Colour correction off, the normalisation left to the mode, split only for a raw pass.
    Record(record).state = {};
    const auto word = [](const uint8_t* table, size_t at) {
        uint16_t w;
        std::memcpy(&w, table + at, 2);
        return w;
    };
    // Row 0, column 0 of the block's table: red and green of the red rows, then of the blue.
    const auto corner = [&](const uint8_t* table) {
        return std::vector<uint16_t>{word(table, 0), word(table, 2), word(table, 128),
                                     word(table, 130)};
    };

    struct Case {
        const char* what;
        uint32_t strength;  // the record's, Q8
        uint8_t passKind;
        uint8_t flashFrame;
        uint16_t lumaLevel;  // every cell of the lit scene's grid
        size_t table;
    } const cases[] = {
        {"full strength", 256, 0, 0, 0, 0},
        {"no strength", 0, 0, 0, 0, 0},
        {"raw pass", 256, 1, 0, 0, 1},
        {"dark lit still", 256, 0, 1, 300, 0},
        {"bright lit still", 256, 0, 1, 1024, 0},
    };
    std::vector<uint16_t> plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record(record).state.weight = c.strength;
        M().processing.passInfo.passKind = c.passKind;
        M().flash.flashFrame = c.flashFrame;
        M().flash.flashValue = 12;
        for (size_t i = 0; i < 256; i++)
            M().ae.tileWeights[i] = c.lumaLevel;
        M().wbDigitalGain = M().wbgDigitalGain = 5000;
        M().hrOn = false;
        Fill(eImageCaptureType::Still, record);
        filter->LSC(0, entry());
        const uint8_t* table = still.lsTable[c.table];
        EXPECT_EQ(f.lscDma.address, reinterpret_cast<uintptr_t>(table));
        EXPECT_EQ(still.lsConfig.tableAddress, f.lscDma.address);
        EXPECT_EQ(f.lscDma.length, LSTablePitch(17));
        EXPECT_EQ(f.lscDma.buffer, record);
        EXPECT_EQ(f.lscActive, 1);
        EXPECT_EQ(M().wbDigitalGain, 8192u);
        EXPECT_EQ(M().wbgDigitalGain, 8192u);
        const std::vector<uint16_t> got = corner(table);
        if (std::string(c.what) == "full strength") {
            plain = got;
            EXPECT_EQ(got[1], cal.Gain(0, 0, 0)) << "the calibration itself";
            EXPECT_GT(got[0], got[1]);
        } else if (std::string(c.what) == "no strength") {
            EXPECT_NEAR(got[1], 8192, 16);
        } else if (std::string(c.what) == "raw pass") {
            EXPECT_EQ(*std::min_element(got.begin(), got.end()), 8192) << "split by the smallest";
        } else if (std::string(c.what) == "dark lit still") {
            EXPECT_EQ(got, plain) << "a dark scene takes none of the flash calibration";
        } else {
            for (size_t i = 0; i < got.size(); i++)
                EXPECT_EQ(got[i], 2 * plain[i]) << "all of the flash calibration's 2.0";
        }
    }

    // Without a crop the still takes the record's own profile.
    d.lsParamsCroppedValid = 0;
    M().processing.passInfo.passKind = 0;
    M().flash.flashFrame = 0;
    Fill(eImageCaptureType::Still, record);
    filter->LSC(0, entry());
    EXPECT_EQ(f.lscDma.address, 0x81000000u);
}

// The statistics path takes the base profile's grid at its own crop and decimation, and keeps
// the table for the frame; a frame without a record, or one the host already processed, has
// the path's shading off and no table.
TEST_F(Shading, TheStatisticsPathShadesWithTheBaseProfileUnlessTheFrameBringsNone) {
    SetGrid(Record(record).adjustedProfile.config, 0x81000000);
    SetGrid(Record(record).baseProfile.config, 0x82000000);
    sAlgoControlChDescr& d = filter->D(0);
    sAlgoControlStatSet& set = d.statSet[0];
    set.statsOn = 1;
    M().zoomCrop = {100, 40, 1920, 1080};
    sFennelChannel& f = *filter->Fennel(0);
    CLscStandIn& block = StatLsc();
    block.region = {0, 0, 960, 540};
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = 268;
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(
        std::span<uint8_t>(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes));
    ASSERT_NE(input, nullptr);

    Fill(eImageCaptureType::Preview, record);
    filter->FEStat(0, entry());
    const sFEStatFrame& sf = f.feStatFrame[0];
    EXPECT_TRUE(block.enabled);
    EXPECT_EQ(sf.lscTableOn, 1);
    EXPECT_EQ(sf.lscTableBuf, record);
    EXPECT_EQ(sf.lscTableAddr, 0x82000000u);
    EXPECT_EQ(sf.lscTableLen, 640u);
    EXPECT_EQ(sf.lscTableAttr, 0x9000u);
    EXPECT_EQ(set.lscCellSize[0], 63);
    EXPECT_EQ(set.lscGridOffset[1], 4);
    EXPECT_EQ(block.first, static_cast<eFEFirstPixelType>(2));
    // Undecimated: cells of 64 and 48, the grid's origin at the crop's plus the record's start.
    EXPECT_EQ(block.interval[0], 67108864u);
    EXPECT_EQ(block.offset[0], (((108u << 17) / 64 >> 1) + 1) >> 1);
    uint16_t w, h, x, y;
    GetLSCDMASetting(block.interval[0], block.interval[1], 0, 0, block.offset[0], block.offset[1],
                     0, 0, 960, 540, &w, &h, &x, &y);
    EXPECT_EQ((std::vector<uint16_t>{sf.feLscDma, sf.feLscDma + 4}),
              (std::vector<uint16_t>{w, h, x, y}));

    for (bool processed : {false, true}) {
        SCOPED_TRACE(processed ? "processed by the host" : "no record");
        M().captureType = processed ? 5 : 0;
        input->rawProcessed = processed ? 1 : 0;
        Fill(eImageCaptureType::Preview, processed ? record : nullptr);
        block.enabled = true;
        filter->FEStat(0, entry());
        EXPECT_FALSE(block.enabled);
        EXPECT_EQ(sf.lscTableOn, 0);
        EXPECT_EQ(sf.lscTableBuf, nullptr);
        EXPECT_EQ(sf.lscTableAddr, 0u);
        EXPECT_EQ(sf.lscTableAttr, 0u);
    }
}

// The statistics path's phase-pixel unit is passed by on every frame, even one that brings
// ready parameters and a described sensor: the set's phase-detection processing is never on.
TEST_F(Shading, TheStatisticsPathsPhasePixelUnitIsPassedBy) {
    sAlgoControlChDescr& d = filter->D(0);
    d.statSet[0].statsOn = 1;
    d.statSet[0].pdpSensor[0] = 1;
    CISPPDPDrv* pdp = filter->Fennel(0)->hFEPDPDrv[0];
    ASSERT_NE(pdp, nullptr);
    pdp->PDPBypass(false);
    static const PDAF::ISP::PDP ready{};
    M().afe.pdpParams = &ready;
    Fill(eImageCaptureType::Preview, nullptr);
    filter->FEStat(0, entry());
    EXPECT_TRUE(pdp->IsPDPBypass());
    M().afe.pdpParams = nullptr;
}

// With the set's phase-pixel correction on, the unit takes a frame's ready parameters, or else
// parameters made from the set's sensor on the statistics input as it lies on the array.
TEST_F(Shading, TheStatisticsPathsPhasePixelUnitRunsWhenTheSetsCorrectionIsOn) {
    sAlgoControlChDescr& d = filter->D(0);
    d.statSet[0].statsOn = 1;
    d.statSet[0].pdpOn = 1;
    auto* pdp = static_cast<CISPPDPDrvFennel*>(filter->Fennel(0)->hFEPDPDrv[0]);
    ASSERT_NE(pdp, nullptr);
    pdp->PDPBypass(true);
    Fill(eImageCaptureType::Preview, nullptr);
    filter->FEStat(0, entry());
    EXPECT_TRUE(pdp->IsPDPBypass()) << "neither parameters nor a sensor";

    static const PDAF::ISP::PDP ready{};
    M().afe.pdpParams = &ready;
    filter->FEStat(0, entry());
    EXPECT_FALSE(pdp->IsPDPBypass()) << "the frame's parameters";
    M().afe.pdpParams = nullptr;

    PDAF::testing::WideSensor wide;
    PDAF::Sensor sensor = wide.sensor();
    sensor.windowX = 40;
    sensor.windowY = 20;
    sensor.binningX = sensor.binningY = 2;
    std::memcpy(d.statSet[0].pdpSensor, &sensor, sizeof(sensor));
    M().zoomCrop = {16, 8, 960, 540};
    M().sensorRegion = {100, 50, 2000, 1200};
    M().readoutStartX = 4;
    M().readoutStartY = 2;
    M().sensorBlackLevel = 1024;
    pdp->PDPBypass(true);
    filter->FEStat(0, entry());
    EXPECT_FALSE(pdp->IsPDPBypass());
    PDAF::ISP::PDP::Input in{};
    in.crop = {40 + 2 * (100 + 16 + 4), 20 + 2 * (50 + 8 + 2), 2 * 960, 2 * 540};
    in.binX = in.binY = 2;
    in.blackLevel = 1024;
    in.enable = in.binnedMode = in.oisEnable = 1;
    PDAF::ISP::PDP want{};
    want.Gen(sensor, in);
    EXPECT_EQ(std::memcmp(&pdp->Params(), &want, sizeof(want)), 0);
    // A still from the history lies at the read-out's origin, over the whole read-out.
    PDAF::ISP::PDP stillWant{};
    in.crop = {40 + 2 * 100, 20 + 2 * 50, 2 * 2000, 2 * 1200};
    stillWant.Gen(sensor, in);
    Fill(eImageCaptureType::Still, nullptr);
    filter->FEStat(0, entry());
    EXPECT_EQ(std::memcmp(&pdp->Params(), &stillWant, sizeof(stillWant)), 0);
    EXPECT_NE(std::memcmp(&want, &stillWant, sizeof(want)), 0) << "the two frames differ";
}

// The statistics path linearises with the frame's own curve when its sensor compresses the
// range, with the built-in one when the frame asks for it, and the built-in one then stays.
TEST_F(Shading, TheStatisticsPathLinearisesWithTheFramesCurveOrTheBuiltInOne) {
    sAlgoControlChDescr& d = filter->D(0);
    d.statSet[0].statsOn = 1;
    M().zoomCrop = {0, 0, 1920, 1080};
    for (uint32_t i = 0; i < festat::kSlinEntries; i++)
        M().slinTable[i] = i * 200;
    CIspHWRegConfigFennel* image = filter->Fennel(0)->pHWRegConfig;
    ASSERT_NE(image, nullptr);
    constexpr uint32_t kSet0Table = 0;
    uint32_t table[festat::kSlinEntries] = {};

    M().hdrConfig = true;
    Fill(eImageCaptureType::Preview, nullptr);
    filter->FEStat(0, entry());
    image->AccessTable(kSet0Table, table, festat::kSlinEntries, 0, 0, false);
    EXPECT_EQ(table[10], 2000u);
    EXPECT_EQ(table[256], 51200u);

    M().slinMode = 0x10;
    filter->FEStat(0, entry());
    image->AccessTable(kSet0Table, table, festat::kSlinEntries, 0, 0, false);
    EXPECT_EQ(table[4], 1012u) << "the built-in curve's dark end";
    EXPECT_EQ(table[256], 65535u);
}

// A new decimation programs every stored region of the statistics components again, at the new
// shifts with their starts and ends on four pixels, with the header's sizes; the local histogram
// keeps its block count and the lens-shading grid its cells.
TEST_F(Shading, ANewDecimationProgramsTheStoredRegionsAgain) {
    sAlgoControlStatSet& set = filter->D(0).statSet[0];
    ASSERT_NE(set.pStatHeader, nullptr);
    const auto& hdr = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(set.pStatHeader);
    CISPFEStatsDrvFennel* stats = filter->Fennel(0)->hFEStatsDrv[0];
    ASSERT_NE(stats, nullptr);
    CLscStandIn& grid = StatLsc();
    set.statInCrop = {0, 0, 1920, 1080};
    set.statInSize[0] = 1920;
    set.statInSize[1] = 1080;
    set.decimationCfg[0] = set.decimationCfg[1] = 1;
    set.statRegion[kFEStatBLC] = {16, 16, 640, 480};
    set.statRegion[kFEStatLumaSums] = {0, 0, 1920, 1080};
    set.statRegion[kFEStatHistogram] = {100, 50, 800, 400};
    set.statRegion[kFEStatLocalHistogram] = {0, 0, 1920, 1080};
    set.localHistBlock[0] = 240;
    set.localHistBlock[1] = 120;
    set.lscCellSize[0] = 128;
    set.lscCellSize[1] = 96;
    set.lscGridSpacing[0] = set.lscGridSpacing[1] = 4;
    filter->Decimate(0, 0);

    const struct {
        eCFEStatComponent component;
        sBTRect programmed;  // start, and size to the end, in statistics pixels
    } cases[] = {
        {kFEStatBLC, {8, 8, 320, 240}},
        {kFEStatLumaSums, {0, 0, 960, 540}},
        {kFEStatHistogram, {48, 24, 400, 200}},
        {kFEStatLocalHistogram, {0, 0, 960, 540}},
    };
    for (const auto& c : cases) {
        sBTRect r{};
        stats->RegionGet(c.component, &r);
        EXPECT_EQ(r, c.programmed) << c.component;
    }
    EXPECT_EQ(hdr.rowSumsSize, 540);
    EXPECT_EQ(hdr.columnSumsSize, 960);
    EXPECT_EQ(hdr.localHistogramBlockWidth, 120) << "eight blocks across 960";
    EXPECT_EQ(hdr.localHistogramBlockHeight, 60) << "nine blocks down 540";
    EXPECT_EQ(hdr.localHistogramRegionSize.Word(), (960u << 16) | 540u);
    EXPECT_EQ(grid.interval[0], static_cast<uint32_t>((uint64_t{1} << 32) / 65));
    EXPECT_EQ(grid.interval[1], static_cast<uint32_t>((uint64_t{1} << 32) / 49));
    EXPECT_EQ(grid.spacing[0], 2);
}

// A new decimation or crop lays the stored tile grid again over its region: as many columns and
// rows as the region holds whole intervals, each as wide and high as the decimated region over
// that count (on four pixels), and the region ending at the last whole cell, so that the block
// counts the grid the exposure reads and no part cell beyond it.
TEST_F(Shading, ANewDecimationOrCropLaysTheTilesAgainInWholeCells) {
    sAlgoControlStatSet& set = filter->D(0).statSet[0];
    ASSERT_NE(set.pStatHeader, nullptr);
    const auto& hdr = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(set.pStatHeader);
    CISPFEStatsDrvFennel* stats = filter->Fennel(0)->hFEStatsDrv[0];
    ASSERT_NE(stats, nullptr);
    const struct {
        const char* what;
        sBTRect crop;
        uint8_t shift;
        sBTRect tiles;
        uint16_t intervalX, intervalY;
        sBTRect programmed;  // start, and size to the end, in statistics pixels
        uint16_t columns, rows;
    } cases[] = {
        // 928 pixels over 16 columns: cells of 56 end at 948, not at the region's 980.
        {"halved",
         {0, 0, 2112, 1188},
         1,
         {105, 59, 1856, 1024},
         116,
         64,
         {52, 28, 896, 512},
         16,
         16},
        // The crop's width holds the eight columns; 1080 lines over 4 rows: cells of 268.
        {"cropped", {64, 0, 1600, 1080}, 0, {0, 0, 1920, 1080}, 240, 270, {0, 0, 1600, 1072}, 8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set.statInCrop = c.crop;
        set.decimationCfg[0] = set.decimationCfg[1] = c.shift;
        set.statRegion[kFEStatTiles] = c.tiles;
        set.tileIntervalX = c.intervalX;
        set.tileIntervalY = c.intervalY;
        filter->Decimate(0, 0);
        sBTRect r{};
        stats->RegionGet(kFEStatTiles, &r);
        EXPECT_EQ(r, c.programmed);
        EXPECT_EQ(hdr.tileColumns, c.columns);
        EXPECT_EQ(hdr.tileRows, c.rows);
        EXPECT_EQ(hdr.tileRegionX, c.programmed.x);
    }
}

// Enabled windows that reach past the decimated frame are pulled back inside it (at least 4
// pixels wide, the frame's width less its low two bits); windows inside it and disabled ones are
// left as they are.
TEST_F(Shading, WindowsReachingPastTheDecimatedFrameArePulledBackInside) {
    sAlgoControlStatSet& set = filter->D(0).statSet[0];
    set.statInCrop = {0, 0, 1920, 1080};
    set.xShift = set.yShift = 0;
    CISPFEStatsDrvFennel* stats = filter->Fennel(0)->hFEStatsDrv[0];
    ASSERT_NE(stats, nullptr);
    struct Case {
        uint32_t window;
        bool ae, enabled;
        sBTRect given, kept;
    } cases[] = {
        {3, false, true, {1918, 0, 100, 100}, {1916, 0, 4, 100}},
        {4, false, true, {100, 1000, 200, 200}, {100, 1000, 200, 80}},
        {5, false, true, {8, 8, 64, 64}, {8, 8, 64, 64}},
        {6, false, false, {1900, 0, 100, 100}, {1900, 0, 100, 100}},
        {1, true, true, {1800, 1070, 400, 40}, {1800, 1068, 120, 12}},
    };
    for (const Case& c : cases) {
        const sBTRect& g = c.given;
        const auto x0 = static_cast<uint16_t>(g.x), y0 = static_cast<uint16_t>(g.y);
        const auto x1 = static_cast<uint16_t>(g.x + static_cast<int32_t>(g.width));
        const auto y1 = static_cast<uint16_t>(g.y + static_cast<int32_t>(g.height));
        if (c.ae) {
            stats->AWBAEWindowCongfig(c.window, x0, y0, x1, y1);
            stats->AWBAECongfig(c.window, c.enabled);
        } else {
            stats->AFWindowCongfig(c.window, x0, y0, x1, y1);
            stats->AFCongfig(c.window, c.enabled);
        }
    }
    filter->Validate(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        sBTRect r{};
        if (c.ae)
            stats->AWBAEWindowGet(c.window, &r);
        else
            stats->AFWindowGet(c.window, &r);
        EXPECT_EQ(r, c.kept);
    }
}

// What a set-up gives a gain-offset-clip unit.
class CGocStandIn final : public CISPGOCDrv {
public:
    CGocStandIn() : CISPGOCDrv("GOCStandIn", nullptr) {}
    void Enable(bool) override {}
    void RegionSet(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    void RegionGet(sBTRect* r) override { *r = {}; }
    void GainSet(eColorChannel, uint16_t) override {}
    void GainGet(uint16_t* g) override { std::memset(g, 0, 4 * sizeof(*g)); }
    void OffsetsSet(eColorChannel c, uint32_t a, uint32_t b) override {
        first[c & 3] = a, second[c & 3] = b;
    }
    void ClipsSet(eColorChannel c, uint32_t, uint32_t high) override { clipHigh[c & 3] = high; }
    uint32_t GetLowCount(eColorChannel) override { return 0; }
    uint32_t GetHighCount(eColorChannel) override { return 0; }

    uint32_t first[4] = {}, second[4] = {}, clipHigh[4] = {};
};

// The statistics path's black level is the set's commanded black with the frame's measured
// offset from it, and the commanded second black, as 17-bit negative offsets.
TEST_F(Shading, TheStatisticsBlackLevelTakesTheCommandedBlackAndTheFramesOffset) {
    sAlgoControlStatSet& set = filter->D(0).statSet[0];
    set.statsOn = 1;
    M().zoomCrop = {0, 0, 1920, 1080};
    for (size_t c = 0; c < 4; c++) {
        set.statBlcBlack[c] = 4096;
        set.statBlcBlack2[c] = 512 + static_cast<uint32_t>(c);
        M().blackLevelSet[0][c] = c == 3 ? -16 : 100;
    }
    sFennelChannel& f = *filter->Fennel(0);
    CISPGOCDrv* saved = f.hFEBLCDrv[0];
    auto* blc = new CGocStandIn();
    f.hFEBLCDrv[0] = blc;
    Fill(eImageCaptureType::Preview, nullptr);
    filter->FEStat(0, entry());
    for (size_t c = 0; c < 4; c++) {
        SCOPED_TRACE(c);
        const int32_t black = c == 3 ? 4096 - 16 : 4196;
        EXPECT_EQ(blc->first[c], static_cast<uint32_t>(0x20000 - black));
        EXPECT_EQ(blc->second[c], static_cast<uint32_t>(0x20000 - 512 - static_cast<int>(c)));
        EXPECT_EQ(blc->clipHigh[c], 64030u);
    }
    f.hFEBLCDrv[0] = saved;
    delete blc;
}

// What the hue-map set-up gives the block.
class CHueMapStandIn final : public CISPHueMapDrvFennel {
public:
    CHueMapStandIn() : CISPHueMapDrvFennel("HueMapStandIn", nullptr, registers) {}
    void Enable(bool on) override { enabled = on; }
    void SetSrcSize(uint32_t w, uint32_t h) override { width = w, height = h; }
    void Config(float g, float* w, int a, int b, int mode) override {
        gain = g;
        std::memcpy(weights, w, sizeof(weights));
        first = a, second = b, pixel = mode;
    }
    void MCConfig(bool on) override { mc = on; }

    uint32_t registers[1024] = {};
    bool enabled = true, mc = false;
    uint32_t width = 0, height = 0;
    float gain = 0, weights[3] = {};
    int first = 0, second = 0, pixel = -1;
};

// A hue-map step maps the frame's highlight recovery over its binned input when the step brings
// a hue-map buffer and the frame uses highlight recovery; otherwise the block is off.
TEST_F(Shading, AHueMapStepProgramsTheFramesHighlightRecoveryOverItsBinnedInput) {
    sAlgoControlChDescr& d = filter->D(0);
    d.inputWidth = 1920;
    d.inputHeight = 1080;
    sHRMetaData& hr = M().hr;
    hr.hrDownX = 2;
    hr.hrDownY = 4;
    hr.hrSlope = 1.5f;
    hr.hrCoeff[0] = 1.25f, hr.hrCoeff[1] = 1.0f, hr.hrCoeff[2] = 2.0f;
    hr.hueShift = 64;
    hr.hueGain = 0.5f;
    sFennelChannel& f = *filter->Fennel(0);
    CISPHueMapDrvFennel* saved = f.hHueMapDrv;
    auto* hue = new CHueMapStandIn();
    f.hHueMapDrv = hue;
    CBuffer* map = held;  // any buffer stands for the step's hue map

    struct Case {
        const char* what;
        bool hrOn, withBuffer, programmed;
    } cases[] = {
        {"highlight recovery and a buffer", true, true, true},
        {"no buffer", true, false, false},
        {"no highlight recovery", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        M().hrOn = c.hrOn;
        hue->enabled = !c.programmed;
        hue->width = 0;
        Fill(eImageCaptureType::Preview, nullptr, c.withBuffer ? map : nullptr);
        filter->HueMap(0, entry());
        EXPECT_EQ(hue->enabled, c.programmed);
        EXPECT_EQ(f.hueMapActive, c.programmed ? 1 : 0);
        if (!c.programmed)
            continue;
        EXPECT_EQ(hue->width, 960u);
        EXPECT_EQ(hue->height, 270u);
        EXPECT_EQ(hue->gain, 1.5f);
        EXPECT_EQ(hue->weights[2], 2.0f);
        EXPECT_EQ(hue->first, -64);
        EXPECT_EQ(hue->second, 8200) << "0.5 x (1 + 1/1024) x 16384";
        EXPECT_EQ(hue->pixel, 2) << "the frame's Bayer order";
        EXPECT_TRUE(hue->mc);
    }
    f.hHueMapDrv = saved;
    delete hue;
}

}  // namespace
