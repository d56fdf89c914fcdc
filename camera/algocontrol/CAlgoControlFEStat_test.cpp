#include "camera/algocontrol/CAlgoControlFEStat.h"

#include <gtest/gtest.h>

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

}  // namespace
