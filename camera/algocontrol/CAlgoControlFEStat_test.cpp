#include "camera/algocontrol/CAlgoControlFEStat.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/abi/statistics.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "kfx/core/CFSM.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace algocontrol;

constexpr size_t kChannels = 2;

// The filter's commands are all these tests need of it; it never processes a frame.
class CBareAlgoControl : public CAlgoControl {
public:
    explicit CBareAlgoControl(const char* name) : CAlgoControl(name, nullptr, 60, 4, kChannels) {}

protected:
    void StatsBuffFree(size_t, CBuffer**) override {}
    void ChannelInit(uint64_t) override {}
    void ChannelStatProcess(uint64_t, size_t, CBuffer**, sEntry*,
                            const sAlgoControlStatMsg&) override {}
    void ChannelStatStillProcess(uint64_t, size_t, CBuffer**, sEntry*,
                                 const sAlgoControlStatMsg&) override {}
    void SendReqToFlow(uint64_t, sEntry*) override {}
    void SendReqToStillFlow(uint64_t, sEntry*) override {}
    void ReturnIspClientReq(uint64_t, uint32_t) override {}
    void GetResource(uint64_t ch) override { Descr(ch)->curReq = {nullptr, 0}; }
    void ChannelProcess(uint64_t, sEntry*) override {}
};

// A statistics filter that keeps what the proxy handed it and answers window reads with its
// own rectangle.
class CRecordingFEStat : public CFEStatAlder {
public:
    CRecordingFEStat() : CFEStatAlder("FEStatRec", nullptr, 60, 0) {}
    std::vector<sBTRect> zoomRects;
    std::vector<bool> tileFlags;
    int AWBWindowGet(uint32_t, sBTRect* rect) override {
        *rect = {7, 7, 7, 7};
        return 0;
    }
    int StatZoomUpdate(uint16_t, uint16_t, const sBTRect& crop, uint16_t, uint16_t,
                       const sBTRect& tiles, const sBTRect& denseAF, const sBTRect& histogram,
                       const sBTRect& thumbnail, uint16_t, uint16_t) override {
        zoomRects = {crop, tiles, denseAF, histogram, thumbnail};
        return 0;
    }
    int TileSetup(uint16_t, uint16_t, const sBTRect&, bool apply) override {
        tileFlags.push_back(apply);
        return 0;
    }
};

class AlgoControlFEStatTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        fsm = new CFSM("FSMMan", nullptr);
        primary = new CBareAlgoControl("AlgoCtrl");
        secondary = new CBareAlgoControl("AlgoCtrl2");
        feStat = new CFEStatAlder("FEStat1", nullptr, 60, 1);
        proxy = new CAlgoControlFEStat("AlgoCtrlFEStat", nullptr, 255, 1, 1);
        ASSERT_EQ(primary->Start(), 0);
        ASSERT_EQ(secondary->Start(), 0);
        ASSERT_EQ(feStat->Setup(), 0);
        ASSERT_EQ(feStat->Start(), 0);
    }
    void TearDown() override {
        delete proxy;
        delete feStat;
        delete secondary;
        delete primary;
        delete fsm;
        FrameworkTest::TearDown();
    }
    static const sAlgoControlStatSet& Set(CAlgoControl* f, size_t ch, size_t set) {
        return f->Descr(ch)->statSet[set];
    }

    CFSM* fsm = nullptr;
    CBareAlgoControl* primary = nullptr;
    CBareAlgoControl* secondary = nullptr;
    CFEStatAlder* feStat = nullptr;
    CAlgoControlFEStat* proxy = nullptr;
};

TEST_F(AlgoControlFEStatTest, BoundToNothingSettersDoNothingAndTheModeIsLeftAlone) {
    EXPECT_EQ(proxy->InputSizeConfig(1920, 1080), 0);
    EXPECT_EQ(proxy->ModeSet(1, true), 0);
    uint32_t mode = 77;
    EXPECT_EQ(proxy->ModeGet(&mode), 0);
    EXPECT_EQ(mode, 77u);
    uint64_t source = 5;
    EXPECT_EQ(proxy->AF4FDSourceGet(&source, true), 0);
    EXPECT_EQ(source, 5u);
    for (CAlgoControl* f :
         {static_cast<CAlgoControl*>(primary), static_cast<CAlgoControl*>(secondary)})
        for (size_t ch = 0; ch < kChannels; ch++)
            EXPECT_EQ(Set(f, ch, 0).statInSize[0], 0u);
}

TEST_F(AlgoControlFEStatTest, ASetterReachesTheBoundChannelAndSetOnly) {
    proxy->InitHandle(primary, nullptr, nullptr, 1, 1);
    EXPECT_EQ(proxy->InputSizeConfig(1920, 1080), 0);
    EXPECT_EQ(proxy->DecimationConfig(2, 1), 0);
    EXPECT_EQ(proxy->AF4FDSourceSet(true, 0x1234, true), 0);
    uint32_t histogram[4096];
    EXPECT_EQ(proxy->ColorHistCapture(histogram), 0);
    EXPECT_EQ(proxy->CropScaleWindowSet(3, 4, sBTRect{16, 8, 1600, 900}, true), 0);

    const auto& set = Set(primary, 1, 1);
    EXPECT_EQ(set.statInSize[0], 1920u);
    EXPECT_EQ(set.statInSize[1], 1080u);
    EXPECT_EQ(set.statInCrop.width, 1920u);
    EXPECT_EQ(set.decimationCfg[0], 2u);
    EXPECT_EQ(set.decimationCfg[1], 1u);
    EXPECT_EQ(set.decimationUpdate, 1u);
    EXPECT_EQ(set.af4FDSource, 0x1234u);
    EXPECT_EQ(set.colorHistCaptureReq, 1u);
    EXPECT_EQ(set.cropScaleSet, 1u);
    EXPECT_EQ(set.cropScaleSize[1], 4u);
    EXPECT_EQ(set.cropScaleWindow.width, 1600u);
    // Shifts 0: the header holds the window's own size at scale 1.0.
    ASSERT_NE(set.pStatHeader, nullptr);
    const auto* hdr = reinterpret_cast<const _FE_3A_Stats_Fennel*>(set.pStatHeader);
    EXPECT_EQ(hdr->decimatedWidth, 1600u);
    EXPECT_EQ(hdr->decimatedHeight, 900u);
    EXPECT_EQ(hdr->scaleX, 0x10000u);
    EXPECT_EQ(set.pColorHistCaptureDst, histogram);
    uint64_t source = 0;
    EXPECT_EQ(proxy->AF4FDSourceGet(&source, true), 0);
    EXPECT_EQ(source, 0x1234u);
    // Neither the other set, nor the other channel, nor the unbound filter saw it.
    EXPECT_EQ(Set(primary, 1, 0).statInSize[0], 0u);
    EXPECT_EQ(Set(primary, 0, 1).statInSize[0], 0u);
    EXPECT_EQ(Set(secondary, 1, 1).statInSize[0], 0u);

    // Streaming mode never reaches the algorithm control.
    uint32_t mode = 77;
    EXPECT_EQ(proxy->ModeSet(1, true), 0);
    EXPECT_EQ(proxy->ModeGet(&mode), 0);
    EXPECT_EQ(mode, 77u);
}

TEST_F(AlgoControlFEStatTest, TwoAlgorithmControlReceiversBothTakeEverySetter) {
    proxy->InitHandle(primary, secondary, nullptr, 0, 0);
    EXPECT_EQ(proxy->InputSizeConfig(640, 480), 0);
    EXPECT_EQ(proxy->RawAvgModeEnable(true), 0);
    EXPECT_EQ(proxy->LocalHistMetaDataEnable(true), 0);
    for (CAlgoControl* f :
         {static_cast<CAlgoControl*>(primary), static_cast<CAlgoControl*>(secondary)}) {
        EXPECT_EQ(Set(f, 0, 0).statInSize[0], 640u);
        EXPECT_EQ(Set(f, 0, 0).rawAvgModeEn, 1u);
        EXPECT_EQ(Set(f, 0, 0).localHistMetaDataEn, 1u);
    }
}

TEST_F(AlgoControlFEStatTest, WithTheStatisticsFilterBoundItAnswersGettersAndItsRefusalIsReported) {
    proxy->InitHandle(primary, nullptr, feStat, 0, 0);
    // The statistics filter answers the mode it starts with; the algorithm control has none.
    uint32_t mode = 77;
    EXPECT_EQ(proxy->ModeGet(&mode), 0);
    EXPECT_EQ(mode, 2u);
    // Both receivers take the setter; the statistics filter refuses pixel thresholds and the
    // refusal survives the algorithm control's success.
    EXPECT_NE(proxy->AEPixelThresholdSet(10, 20, true), 0);
    EXPECT_EQ(proxy->InputSizeConfig(1280, 720), 0);
    EXPECT_EQ(Set(primary, 0, 0).statInSize[0], 1280u);
}

TEST_F(AlgoControlFEStatTest, GettersAskTheStatisticsFilterFirstAndSettersReachEveryReceiver) {
    CRecordingFEStat recorder;
    sBTRect r{1, 1, 1, 1};
    // Nothing bound: -1 and the output untouched.
    EXPECT_EQ(proxy->AWBWindowGet(0, &r), -1);
    EXPECT_EQ(r.x, 1);
    // The algorithm control alone answers in image coordinates: the window it was given.
    proxy->InitHandle(primary, nullptr, nullptr, 0, 0);
    ASSERT_EQ(proxy->InputSizeConfig(1920, 1080), 0);
    EXPECT_EQ(proxy->AWBWindowSet(2, sBTRect{64, 32, 256, 128}, true), 0);
    EXPECT_EQ(Set(primary, 0, 0).aeAwbWindow[2].width, 256u);
    // The filter has no driver here: the read-back leaves the rectangle as the caller gave it.
    EXPECT_EQ(proxy->AWBWindowGet(2, &r), 0);
    // With the statistics filter bound, it answers and the algorithm control is not asked.
    proxy->InitHandle(primary, nullptr, &recorder, 0, 0);
    EXPECT_EQ(proxy->AWBWindowGet(2, &r), 0);
    EXPECT_EQ(r.x, 7);

    // Both receivers take the zoom's five rectangles in the caller's order; the tile set-up's
    // flag reaches the statistics filter alone.
    const sBTRect crop{0, 0, 1920, 1080}, tiles{64, 32, 640, 320}, dense{100, 100, 400, 300},
        histogram{8, 8, 800, 600}, thumbnail{0, 0, 960, 540};
    EXPECT_EQ(proxy->StatZoomUpdate(1, 2, crop, 64, 64, tiles, dense, histogram, thumbnail, 32, 16),
              0);
    ASSERT_EQ(recorder.zoomRects.size(), 5u);
    EXPECT_EQ(recorder.zoomRects[1].x, tiles.x);
    EXPECT_EQ(recorder.zoomRects[2].width, dense.width);
    EXPECT_EQ(recorder.zoomRects[4].height, thumbnail.height);
    EXPECT_EQ(Set(primary, 0, 0).statRegion[7].x, tiles.x);
    EXPECT_EQ(Set(primary, 0, 0).statRegion[15].width, dense.width);
    EXPECT_EQ(Set(primary, 0, 0).statRegion[5].height, histogram.height);
    EXPECT_EQ(Set(primary, 0, 0).thumbDownsample[0], 32u);
    EXPECT_EQ(proxy->TileSetup(48, 48, tiles, false), 0);
    EXPECT_EQ(recorder.tileFlags, std::vector<bool>{false});
    EXPECT_EQ(Set(primary, 0, 0).tileIntervalX, 48u);
    // Streaming mode and the bank mode are the statistics filter's alone.
    EXPECT_EQ(proxy->RegisterBankOpModeSet(1), 0);
}

}  // namespace
