// The host metadata's report of the back end: frames with known settings, the bytes the host
// reads afterwards.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/algorithms/tone/tone_records.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace algocontrol;
using Field = eCISPMetaDataField;
using kfx::os::kNoWait;
using sDescr = sAlgoControlChDescr;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

class CHostMetaAlgoControl : public CAlgoControl {
public:
    CHostMetaAlgoControl() : CAlgoControl("AlgoCtrl", nullptr, 60, 16, 2) {}
    using CAlgoControl::UpdateHostMetaData;
    sDescr& D(size_t ch) { return *Descr(ch); }
    sHostMetaGeneration gen;

protected:
    sHostMetaGeneration HostMetaGenerationGet(size_t) override { return gen; }
    void StatsBuffFree(size_t, CBuffer**) override {}
    void ChannelInit(uint64_t) override {}
    void ChannelStatProcess(uint64_t, size_t, CBuffer**, sEntry*,
                            const sAlgoControlStatMsg&) override {}
    void ChannelStatStillProcess(uint64_t, size_t, CBuffer**, sEntry*,
                                 const sAlgoControlStatMsg&) override {}
    void SendReqToFlow(uint64_t, sEntry*) override {}
    void SendReqToStillFlow(uint64_t, sEntry*) override {}
    void ReturnIspClientReq(uint64_t, uint32_t) override {}
    void GetResource(uint64_t) override {}
    void ChannelProcess(uint64_t, sEntry*) override {}
};

class AlgoControlHostMetaTest : public kfx::testing::FrameworkTest {
protected:
    static constexpr Field kLaid[] = {Field::Input,     Field::Output, Field::AWB, Field::ToneCurve,
                                      Field::LTMRegion, Field::Color,  Field::LTM, Field::PDE};
    static constexpr size_t kBlockBytes = 48 * 1024;

    void SetUp() override {
        FrameworkTest::SetUp();
        fsm = new CFSM("FSMMan", nullptr);
        filter = new CHostMetaAlgoControl();
        blocks = MakePool("host", kBlockBytes, 2);
        metas = MakePool("meta", sizeof(sMetaData), 2);
        curves = MakePool("ltm", sizeof(sLTMMetaDataBuffer), 2);
        tones = MakePool("tone", sizeof(sToneCurveMetaData), 2);
        host = blocks->Get(kNoWait);
        meta = metas->Get(kNoWait);
        ASSERT_TRUE(host && meta);
        std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
        M().frameNumber = 7;
        Lay();
        // A whole frame, one output at its size.
        sDescr& d = filter->D(0);
        d.frameRect[0] = d.frameRect[2] = {0, 0, kWidth, kHeight};
        d.ltmAutoCurve = 1;
    }
    void TearDown() override {
        for (CBuffer* b : {host, meta, curve, tone})
            if (b)
                b->Release();
        filter->D(0).ltmSelBuf = filter->D(0).toneCurveBuf = nullptr;
        delete windows;
        delete filter;
        delete blocks;
        delete metas;
        delete curves;
        delete tones;
        delete fsm;
        FrameworkTest::TearDown();
    }
    static CBufferPoolStatic* MakePool(const char* name, size_t bytes, size_t count) {
        const size_t sizes[1] = {bytes};
        const size_t alignments[1] = {64};
        const size_t strides[1] = {0};
        return new CBufferPoolStatic(name, nullptr, count, 1, sizes, alignments, strides);
    }
    // The sections laid one after another from the header on, each filled with `mark`.
    void Lay(uint8_t mark = 0xA5) {
        auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(bytes, 0, kBlockBytes);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
        header->sectionCount = kHostSectionCount;
        size_t at = sizeof(sCIspMetaDataShared);
        for (Field f : kLaid) {
            const size_t size = kHostSections[static_cast<size_t>(f)].size;
            header->sectionOffset[static_cast<size_t>(f)] = static_cast<uint32_t>(at);
            std::memset(bytes + at, mark, size);
            at += (size + 3) & ~size_t{3};
        }
        ASSERT_LE(at, kBlockBytes);
    }
    // Every processing window is the whole frame: rectangles keep their place in every domain.
    void WholeFrameWindows() {
        windows = new CProcWindowService("pw", nullptr, 2, 4);
        sProcWindowRect rects{};
        for (sBTRect& crop : rects.crop)
            crop = {0, 0, kWidth, kHeight};
        sProcWindowSize sizes{};
        for (auto& size : sizes.size)
            size = {kWidth, kHeight};
        windows->ISPInputCropSet(0, {0, 0, kWidth, kHeight});
        ASSERT_EQ(windows->ProcWindowSet(0, 7, rects, sizes, CProcWindowService::sSetArgs{}), 0);
    }
    sMetaData& M() { return *static_cast<sMetaData*>(meta->PlaneAddress(0)); }
    std::span<uint8_t> Block() {
        return {static_cast<uint8_t*>(host->PlaneAddress(0)), kBlockBytes};
    }
    template <typename Section>
    Section& S() {
        return *HostSectionGet<Section>(Block());
    }
    // The channel's chosen local curves: a record of `rows` rows of `columns` blocks.
    sLTMMetaDataBuffer& Curve(uint16_t columns, uint16_t rows, uint32_t stride) {
        curve = curves->Get(kNoWait);
        auto& r = *static_cast<sLTMMetaDataBuffer*>(curve->PlaneAddress(0));
        std::memset(&r, 0, sizeof(r));
        r.columns = columns;
        r.rows = rows;
        r.rowStride = stride;
        for (size_t i = 0; i < sizeof(r.cells); i++)
            r.cells[i] = static_cast<uint8_t>(i * 7 + i / 251);
        for (size_t i = 0; i < kLtmGlobalPoints; i++)
            r.globalCurve[i] = static_cast<uint16_t>(i * 255);
        r.valid = 1;
        r.frameNumber = 41;
        r.statGain = 1.5f;
        r.ltmRatio = 0.25f;
        r.exposureStamp = 0x123456789ull;
        filter->D(0).ltmSelBuf = curve;
        return r;
    }
    void Update(eImageCaptureType flow = eImageCaptureType::Preview) {
        sFrameExtraInfo extra{};
        extra.flowType = flow;
        filter->UpdateHostMetaData(0, meta, host, &extra);
    }

    CFSM* fsm = nullptr;
    CHostMetaAlgoControl* filter = nullptr;
    CProcWindowService* windows = nullptr;
    CBufferPoolStatic *blocks = nullptr, *metas = nullptr, *curves = nullptr, *tones = nullptr;
    CBuffer *host = nullptr, *meta = nullptr, *curve = nullptr, *tone = nullptr;
};

// The local curves reach the host's LTM section: the host's own table in manual mode, or the
// chosen record's, whole with its stride or packed row by row; an invalid record gives its
// description but no table, and a flow that did not ask for the section gets none.
TEST_F(AlgoControlHostMetaTest, TheChosenLocalCurvesAreExportedAsTheHostAskedForThem) {
    constexpr uint64_t kAskLtm = uint64_t{1} << static_cast<size_t>(Field::LTM);
    struct Case {
        const char* what;
        bool manual, valid, whole, asked;
    };
    const Case cases[] = {
        {"whole with its stride", false, true, true, true},
        {"row by row", false, true, false, true},
        {"an invalid record", false, false, false, true},
        {"the host's table", true, true, false, false},
        {"not asked for", false, true, false, false},
    };
    constexpr uint16_t kColumns = 8, kRows = 6;
    constexpr uint32_t kStride = 8 * 65 * 2 + 64;  // Each row padded by 64 bytes.
    constexpr uint32_t kHostStride = 8 * 92 * 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lay();
        sDescr& d = filter->D(0);
        sLTMMetaDataBuffer& r = Curve(kColumns, kRows, kStride);
        r.valid = c.valid;
        d.ltmMetaDataEn = c.whole;
        d.metaDataReq[0] = c.asked ? kAskLtm : 0;
        d.paramManual.controlMode[3] = c.manual ? 2 : 0;
        CBuffer* hostTable = nullptr;
        if (c.manual) {
            // The host's table, 92 points a block, as the tone set-up copied it.
            hostTable = curves->Get(kNoWait);
            auto* bytes = static_cast<uint8_t*>(hostTable->PlaneAddress(0));
            for (size_t i = 0; i < kHostStride * kRows; i++)
                bytes[i] = static_cast<uint8_t>(i * 3);
            d.ltmManualBuf = hostTable;
            filter->gen.manualLtmStride = kHostStride;
            filter->gen.manualLtmCcm = 1;
        }
        M().flash.flashGain = 384;
        Update();

        const auto& ltm = S<sCIspMetaDataSharedLTM>();
        if (!c.asked && !c.manual) {
            // Nothing exported: only the host's flag goes.
            EXPECT_EQ(ltm.valid, 0);
            EXPECT_EQ(ltm.blockColumns, 0xA5A5);
            EXPECT_EQ(ltm.table[0], 0xA5);
        } else {
            const uint16_t points = c.manual ? 92 : 65;
            const uint32_t stride = c.manual ? kHostStride : kStride;
            EXPECT_EQ(ltm.valid, c.valid ? 1 : 0);
            EXPECT_EQ(ltm.blockColumns, kColumns);
            EXPECT_EQ(ltm.blockRows, kRows);
            EXPECT_EQ(ltm.blockPoints, kColumns);
            EXPECT_EQ(ltm.rows, kRows);
            EXPECT_EQ(ltm.rowStride, stride);
            EXPECT_EQ(ltm.pointsPerBlock, points);
            EXPECT_EQ(ltm.curvePoints, 65);
            EXPECT_EQ(ltm.ccmPoints, c.manual ? 27 : 0);
            EXPECT_EQ(ltm.strided, c.whole ? 1 : 0);
            EXPECT_EQ(ltm.gain, 384) << "1.5 in 8.8";
            EXPECT_EQ(ltm.ratio, 64) << "0.25 in 8.8";
            EXPECT_EQ(ltm.exposure, 0x123456789ull);
            EXPECT_EQ(ltm.flashGain, 384);
            for (uint16_t m : ltm.margins)
                EXPECT_EQ(m, 0);
            if (!c.valid) {
                EXPECT_EQ(ltm.sequence, 0xA5A5A5A5u) << "no table, no sequence";
                EXPECT_EQ(ltm.table[0], 0xA5);
            } else {
                EXPECT_EQ(ltm.sequence, 41u);
                EXPECT_EQ(ltm.globalCurve[256], 256 * 255);
                const auto* from =
                    c.manual ? static_cast<const uint8_t*>(hostTable->PlaneAddress(0)) : r.cells;
                if (c.whole) {
                    EXPECT_EQ(std::memcmp(ltm.table, from, size_t{kStride} * kRows), 0);
                } else {
                    const size_t row = size_t{kColumns} * points * 2;
                    for (size_t k = 0; k < kRows; k++)
                        EXPECT_EQ(std::memcmp(ltm.table + k * row, from + k * stride, row), 0)
                            << "row " << k;
                    EXPECT_EQ(ltm.table[kRows * row], 0xA5) << "nothing past the rows";
                }
            }
        }
        if (hostTable)
            hostTable->Release();
        d.ltmManualBuf = nullptr;
        d.ltmSelBuf = nullptr;
        curve->Release();
        curve = nullptr;
    }
}

// A still of multi-pass mode 3 or 4 had its pass's curves written into its block: they stay, with
// their valid flag and summary. A host table too large for the section is left out, and the
// section says it holds none.
TEST_F(AlgoControlHostMetaTest, APassesCurvesStayAndATableTooLargeIsLeftOut) {
    sDescr& d = filter->D(0);
    Curve(8, 6, 8 * 65 * 2);
    d.metaDataReq[0] = uint64_t{1} << static_cast<size_t>(Field::LTM);
    for (uint32_t mode : {3u, 4u}) {
        SCOPED_TRACE(mode);
        Lay();
        S<sCIspMetaDataSharedLTM>().valid = 1;
        S<sCIspMetaDataSharedColor>().ltmHistogram[10] = 777;
        d.multiPassSeq = 1;
        d.mpMode = mode;
        Update(eImageCaptureType::Still);
        EXPECT_EQ(S<sCIspMetaDataSharedLTM>().valid, 1);
        EXPECT_EQ(S<sCIspMetaDataSharedLTM>().blockColumns, 0xA5A5) << "not exported again";
        EXPECT_EQ(S<sCIspMetaDataSharedColor>().ltmHistogram[10], 777);
    }
    d.multiPassSeq = 0;
    d.mpMode = 0;

    // The host's stride would take the table past the section.
    Lay();
    CBuffer* hostTable = curves->Get(kNoWait);
    d.ltmManualBuf = hostTable;
    d.paramManual.controlMode[3] = 2;
    d.ltmMetaDataEn = 1;
    filter->gen.manualLtmStride = 8000;
    Update();
    EXPECT_EQ(S<sCIspMetaDataSharedLTM>().valid, 0);
    EXPECT_EQ(S<sCIspMetaDataSharedLTM>().table[0], 0xA5) << "nothing copied";
    d.ltmManualBuf = nullptr;
    hostTable->Release();
    d.ltmSelBuf = nullptr;
}

// The host's crop of output 0 is reported on the sensor 1/1.1 of its size around its centre
// while stabilisation is on: the size rounded to the nearest pixel, the origin moved by half of
// what was taken off, rounded down. Without stabilisation and for output 1 the crops stay.
TEST_F(AlgoControlHostMetaTest, AStabilisedCropIsReportedShrunkAroundItsCentre) {
    WholeFrameWindows();
    struct Case {
        sCIspRect16 crop;
        sCIspRect16 reported;
    };
    const Case cases[] = {
        {{100, 40, 1000, 560}, {145, 65, 909, 509}},  // 909.09, 509.09: down
        {{0, 0, 16, 17}, {0, 1, 15, 15}},             // 14.55 up, 15.45 down; halves of 1 and 2
        {{10, 10, 5, 1}, {10, 10, 5, 1}},             // 4.55 and 0.91 round up: nothing taken
        {{0, 0, 1920, 1080}, {87, 49, 1745, 982}},    // 1745.45, 981.82
    };
    sDescr& d = filter->D(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.crop.width << " x " << c.crop.height);
        Lay(0);
        S<sCIspMetaDataSharedInput>().outputCrop = c.crop;
        S<sCIspMetaDataSharedInput>().secondOutputCrop = c.crop;
        d.visOn = 1;
        Update();
        EXPECT_EQ(S<sCIspMetaDataSharedInput>().outputCropOnSensor, c.reported);
        EXPECT_EQ(S<sCIspMetaDataSharedInput>().secondOutputCropOnSensor, c.crop);
        d.visOn = 0;
        Update();
        EXPECT_EQ(S<sCIspMetaDataSharedInput>().outputCropOnSensor, c.crop);
    }
    // A pass reports its crop whole; processing modes 2 and 1 report the zoom rectangle and the
    // ISP's input on the sensor.
    d.visOn = 1;
    d.inMultiPass = 1;
    Update();
    EXPECT_EQ(S<sCIspMetaDataSharedInput>().outputCropOnSensor, (sCIspRect16{0, 0, 1920, 1080}));
    d.inMultiPass = 0;
    d.frameRect[0] = {8, 4, 1900, 1070};
    d.frameRect[2] = {2, 2, 1800, 1000};
    d.camProcMode = 2;
    Update();
    EXPECT_EQ(S<sCIspMetaDataSharedInput>().outputCropOnSensor, (sCIspRect16{8, 4, 1900, 1070}));
    d.camProcMode = 1;
    Update();
    EXPECT_EQ(S<sCIspMetaDataSharedInput>().secondOutputCropOnSensor,
              (sCIspRect16{10, 6, 1800, 1000}));
}

// What each output shows of the local tone mapping's region: the region cut to the output's
// crop (and, for outputs 0 and 1, to where the tile correction keeps the picture), for the
// outputs that are on.
TEST_F(AlgoControlHostMetaTest, EachOutputReportsTheToneMappingRegionItShows) {
    WholeFrameWindows();
    sDescr& d = filter->D(0);
    d.ltmRegion[0] = 100;  // Start x, start y, end x, end y.
    d.ltmRegion[1] = 50;
    d.ltmRegion[2] = 1800;
    d.ltmRegion[3] = 1000;
    d.besCrop[0] = {0, 0, 1000, 1080};
    d.besCrop[1] = {600, 300, 1320, 780};
    d.pyrVioCrop = {40, 40, 200, 2000};
    struct Case {
        const char* what;
        bool out0, out1, ycc, tile;
        sCIspRect e, f, g;
    };
    const Case cases[] = {
        {"output 0", true, false, false, false, {100, 50, 900, 950}, {}, {}},
        {"both outputs", true, true, false, false, {100, 50, 900, 950}, {600, 300, 1200, 700}, {}},
        {"through the tile correction",
         true,
         true,
         false,
         true,
         {500, 50, 500, 950},
         {600, 300, 1200, 700},
         {}},
        {"the vision output", false, false, true, true, {}, {}, {100, 50, 140, 950}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lay();
        d.out[0].En = c.out0;
        d.out[1].En = c.out1;
        d.YCCEn = c.ycc;
        d.tileGDCNow = c.tile;
        filter->gen.tileOutRect = {500, 0, 1920, 1080};
        filter->gen.maxGDCStrength = 0.75f;
        Update();
        const auto& out = S<sCIspMetaDataSharedOutput>();
        EXPECT_EQ(out.ltmRegion[0], c.e);
        EXPECT_EQ(out.ltmRegion[1], c.f);
        EXPECT_EQ(out.ltmRegion[2], c.g);
        EXPECT_EQ(out.tileOutEn, c.tile ? 1 : 0);
        EXPECT_EQ(out.maxGDCStrength, 0.75f);
    }
}

// The colour section carries the curve the gamma stage was given, or none while it is bypassed;
// the tone engine's summary and histogram come from its record, a slave's from its master's.
TEST_F(AlgoControlHostMetaTest, TheToneCurveAndTheToneEnginesSummaryReachTheHost) {
    sDescr& master = filter->D(0);
    sDescr& slave = filter->D(1);
    uint16_t curveNow[kGammaEntries];
    for (size_t i = 0; i < kGammaEntries; i++)
        curveNow[i] = static_cast<uint16_t>(i * 255);
    master.toneCurvePtr = slave.toneCurvePtr = curveNow;
    master.sqrtToneCurveNow = 1;
    tone = tones->Get(kNoWait);
    auto& t = *static_cast<sToneCurveMetaData*>(tone->PlaneAddress(0));
    std::memset(&t, 0, sizeof(t));
    t.hostValid = 1;
    t.host.black = 77;
    t.histogram.header = sCIspHistMetaData::kHeader;
    t.histogram.sum[255] = 1234;
    t.frameInfo = 0x0B0A;
    master.toneCurveBuf = tone;

    Update();
    const auto& colour = S<sCIspMetaDataSharedColor>();
    EXPECT_EQ(std::memcmp(colour.toneCurve, curveNow, sizeof(curveNow)), 0);
    EXPECT_EQ(colour.sqrtToneCurve, 1);
    EXPECT_EQ(colour.toneCurveFrameBits, 0x0B0Au);
    EXPECT_EQ(S<sCIspMetaDataSharedToneCurve>().black, 77);
    EXPECT_EQ(S<sCIspMetaDataSharedOutput>().histogram.sum[255], 1234u);

    // Bypassed, the gamma stage has no curve to report.
    filter->gen.gammaBypassed = true;
    Update();
    EXPECT_EQ(colour.toneCurve[128], 0);
    EXPECT_EQ(colour.sqrtToneCurve, 0);
    filter->gen.gammaBypassed = false;

    // In a camera group the master's frame keeps its record for the slaves' frames.
    master.inCameraGroup = slave.inCameraGroup = 1;
    M().isMaster = 1;
    Update();
    t.host.black = 5;  // The engine moves on; the slave reports the master's frame.
    Lay();
    M().isMaster = 0;
    sFrameExtraInfo extra{};
    filter->UpdateHostMetaData(1, meta, host, &extra);
    EXPECT_EQ(S<sCIspMetaDataSharedToneCurve>().black, 77);
    EXPECT_EQ(S<sCIspMetaDataSharedColor>().toneCurveFrameBits, 0x0B0Au);
    master.toneCurveBuf = nullptr;
}

}  // namespace
