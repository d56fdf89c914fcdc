// The white-balance filter in its task: frames from the simulated scene, exposed by the exposure
// engine's loop, come in as buffer lists; capture and algorithm control are consumers that keep
// what they receive.

#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "camera/algorithms/exposure/face_services.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/camera/closed_loop/closed_loop.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

using algorithms::testing::BufferListMessage;
using algorithms::testing::CMessageSink;
using algorithms::testing::ExposureLoop;
using algorithms::testing::HostBlockBuild;
using algorithms::testing::HostSection;
using algorithms::testing::PoolMake;

struct sRig {
    ExposureLoop exposure;
    CPipe* in[2] = {};
    CPipe* out[2] = {};
    CMessageSink* capture = nullptr;
    CMessageSink* control = nullptr;
    CBufferPoolStatic* results = nullptr;
};

class AWBFilterTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        if (!CFSM::instance)
            manager = new CFSM("FSMMan", nullptr);
    }
    void TearDown() override {
        delete filter;
        for (auto& r : rigs) {
            if (!r)
                continue;
            delete r->capture;
            delete r->control;
            for (CPipe* p : {r->in[0], r->in[1], r->out[0], r->out[1]})
                delete p;
            delete r->results;
        }
        rigs.clear();
        delete inputs;
        delete manager;
        FrameworkTest::TearDown();
    }

    void Build(eAWBMultiChUseCase useCase = eAWBMultiChUseCase::Single, bool secondInput = false) {
        filter = new CAWBTovra("AWB", nullptr, 60, useCase);
        rigs.resize(filter->ChannelCount());
        for (uint64_t ch = 0; ch < rigs.size(); ch++) {
            if (!filter->ChannelInMF(ch))
                continue;
            auto& r = rigs[ch] = std::make_unique<sRig>();
            for (int i = 0; i < 2; i++) {
                r->in[i] = new CPipe("in", nullptr, 4);
                r->out[i] = new CPipe("out", nullptr, 8);
            }
            r->capture = new CMessageSink("capture");
            r->control = new CMessageSink("control");
            r->results = PoolMake("results", 4, sizeof(sAWBMetaData));
            ASSERT_EQ(filter->BindInput(ch, 0, 0, r->in[0]), 0);
            if (secondInput)
                ASSERT_EQ(filter->BindInput(ch, 0, 1, r->in[1]), 0);
            ASSERT_EQ(filter->BindOutput(ch, 0, 0, r->out[0]), 0);
            ASSERT_EQ(filter->BindOutput(ch, 0, 1, r->out[1]), 0);
            ASSERT_EQ(filter->BindBufferPool(ch, 0, 0, r->results), 0);
            ASSERT_EQ(r->capture->BindInput(0, r->out[0]), 0);
            ASSERT_EQ(r->control->BindInput(0, r->out[1]), 0);
            ASSERT_EQ(r->capture->Start(), 0);
            ASSERT_EQ(r->control->Start(), 0);
            r->exposure.Step();
        }
        const size_t statsBytes = rigs[First()]->exposure.sensor.statisticsSize() * 8;
        inputs = PoolMake("inputs", 10, std::max(statsBytes, sizeof(sMetaData) + 16384));
        ASSERT_EQ(filter->Start(), 0);
        for (uint64_t ch = 0; ch < rigs.size(); ch++) {
            if (!rigs[ch])
                continue;
            const auto& colour = rigs[ch]->exposure.colour;
            ASSERT_EQ(filter->CSCConfigUpdate(ch, &colour.csc), 0);
            ASSERT_EQ(filter->ColorHistConfigUpdate(ch, &colour.histogram), 0);
            ASSERT_EQ(filter->ChannelStart(ch), 0);
        }
        RunOthers();
    }
    uint64_t First() const {
        for (uint64_t ch = 0; ch < rigs.size(); ch++)
            if (rigs[ch])
                return ch;
        return 0;
    }

    // One frame of `ch`: exposed by the exposure loop, its statistics and sMetaData sent on
    // input 0 with a host block that has a white-balance section.
    void Frame(uint64_t ch, const std::function<void(sMetaData&)>& edit = {}) {
        sRig& r = *rigs[ch];
        r.exposure.Step();
        sMetaData& meta = r.exposure.meta;
        meta.ae.luxEstimate = r.exposure.result.luxEstimate;
        meta.ae.lux = r.exposure.result.lux;
        const auto& stats = r.exposure.sensor.Statistics(r.exposure.scene, r.exposure.frame,
                                                         r.exposure.colour, meta);
        meta.ae.luxEstimate = r.exposure.result.luxEstimate;
        meta.ae.lux = r.exposure.result.lux;
        if (edit)
            edit(meta);
        CBuffer* s = inputs->Get(kfx::os::kNoWait);
        std::memcpy(s->PlaneAddress(0), &stats, r.exposure.sensor.statisticsSize() * 8);
        CBuffer* m = inputs->Get(kfx::os::kNoWait);
        std::memcpy(m->PlaneAddress(0), &meta, sizeof(sMetaData));
        host = inputs->Get(kfx::os::kNoWait);
        HostBlockBuild(host, {eCISPMetaDataField::AWB});
        const kfxMsg message = BufferListMessage({s, m, host});
        ASSERT_EQ(r.in[0]->Post(&message, kfx::os::kWaitForever), 0);
        s->Release();
        m->Release();
        hostAWB = HostSection<sCIspMetaDataSharedAWB>(host);
        RunOthers();
        // The host block's section as the filter left it.
        std::memcpy(&lastHost, hostAWB, sizeof(lastHost));
        host->Release();
    }
    void Frames(uint64_t ch, int n) {
        for (int i = 0; i < n; i++)
            Frame(ch);
    }
    const sAWBMetaData& Last(uint64_t ch) const {
        return rigs[ch]->capture->received.back().As<sAWBMetaData>(0);
    }
    size_t Sent(uint64_t ch) const { return rigs[ch]->capture->received.size(); }
    void Trigger(uint64_t ch) {
        kfxMsg m{};
        m.header = KfxHeaderWord(kKfxMsgData, 0, 16);
        const int64_t first = kCmdTrigger;
        std::memcpy(m.body.data, &first, sizeof(first));
        ASSERT_EQ(rigs[ch]->in[0]->Post(&m, kfx::os::kWaitForever), 0);
        RunOthers();
    }
    static std::function<void(sMetaData&)> Phase(eFlashPhase phase) {
        return [phase](sMetaData& m) { m.flash.awbPhase = phase; };
    }

    CFSM* manager = nullptr;
    CAWBTovra* filter = nullptr;
    std::vector<std::unique_ptr<sRig>> rigs;
    CBufferPoolStatic* inputs = nullptr;
    CBuffer* host = nullptr;
    sCIspMetaDataSharedAWB* hostAWB = nullptr;
    sCIspMetaDataSharedAWB lastHost = {};
};

TEST_F(AWBFilterTest, ClosedLoopBalancesAGreyUnderWarmAndColdLight) {
    Build();
    sRig& r = *rigs[0];
    for (const double kelvin : {2800.0, 6500.0}) {
        r.exposure.scene.kelvin = kelvin;
        Frames(0, 40);
        const sAWBMetaData& result = Last(0);
        const sim::world::Rgb raw = sim::world::IlluminantRgb(kelvin);
        const double red = raw[0] * result.gains.r / 4096;
        const double green = raw[1] * result.gains.gr / 4096;
        const double blue = raw[2] * result.gains.b / 4096;
        EXPECT_NEAR(red / green, 1.0, 0.01) << kelvin;
        EXPECT_NEAR(blue / green, 1.0, 0.01) << kelvin;
        EXPECT_EQ(result.frameNumber, r.exposure.meta.frameNumber);
        EXPECT_EQ(result.done, 0);
        // The host section carries the same result.
        EXPECT_EQ(lastHost.cct, result.cct);
    }
    // Normal frames go to capture only; algorithm control hears of a reflow request.
    EXPECT_TRUE(r.control->received.empty());
    Frame(0, [](sMetaData& m) {
        m.ae.updateFlags = kAEUpdateAll;
        m.awbReflowEn = true;
    });
    ASSERT_EQ(r.control->received.size(), 1u);
    EXPECT_EQ(r.control->received[0].As<sAWBMetaData>(0).reflowRequest[0], 1);
    EXPECT_EQ(r.results->BufferInPoolGet(), 3u);  // one kept: the last normal result
}

TEST_F(AWBFilterTest, EveryCommandIsAnsweredAlsoWhenRefusedOrTheQueueIsFull) {
    Build(eAWBMultiChUseCase::Multi);  // channels 0, 1 and 4 of five
    uint32_t cct = 0;
    EXPECT_EQ(filter->CurrentCCTGet(2, &cct), kAlgoCmdWrongChannel);
    // A channel beyond the last is the last, which this use case leaves out.
    EXPECT_EQ(filter->CurrentCCTGet(9, &cct), 0);
    EXPECT_EQ(filter->CurrentCCTGet(3, &cct), kAlgoCmdWrongChannel);
    // No processing frequency here, and ids without a handler.
    EXPECT_EQ(filter->ProcessFreqSet(0, 2, true), kfx::kCmdUnknown);
    EXPECT_EQ(filter->Post(0, AMFCommand<sNoFields>{11}, sNoFields{}, true), kfx::kCmdUnknown);
    EXPECT_EQ(filter->Post(0, AMFCommand<sNoFields>{78}, sNoFields{}, true), kfx::kCmdUnknown);
    // Values beyond what the engine holds.
    EXPECT_EQ(filter->SchemeSet(0, static_cast<eAWBScheme>(9)), kAlgoCmdRefused);
    EXPECT_EQ(filter->RgbColorspaceSet(0, static_cast<eAWBColorspace>(3)), kAlgoCmdRefused);
    const uint32_t x[9] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    EXPECT_EQ(filter->LowLightWPBlendingSet(0, 9, x, x), kfx::kCmdBadSize);
    sAMFCmd<sAWBCurveFields> curve{};
    curve.args.immediate = 1;
    curve.p.n = 9;
    EXPECT_EQ(kfx::Call(*filter, awb_cmd::kLowLightWPBlendingSet, curve), kAlgoCmdRefused);
    const sAWBPoint points[31] = {};
    EXPECT_EQ(filter->SnowSceneProjectionPointSet(0, 7, points), kAlgoCmdRefused);
    // A list posted to wait for the frame would be read after its sender has gone.
    sAMFCmd<sAWBListFields<sAWBPoint>> late{};
    late.p = {5, points};
    EXPECT_EQ(kfx::Call(*filter, awb_cmd::kProjectionPointSet, late), kAlgoCmdRefused);
    // Bracketing of no frames.
    sAWBBracketingParams none{};
    EXPECT_EQ(filter->BracketingParamsSet(0, &none, true), kAlgoCmdRefused);

    // Sixteen Sets wait for the frame; the seventeenth is refused.
    for (uint32_t i = 0; i < CAMFBase::kQueuedCommands; i++) {
        const sCAWBManualCCT m{3000 + i, i};
        EXPECT_EQ(filter->ManualCCTSet(0, &m, false), 0);
    }
    const sCAWBManualCCT extra{5000, 99};
    EXPECT_EQ(filter->ManualCCTSet(0, &extra, false), kCmdQueueFull);
    Trigger(0);
    // The slots are free again.
    EXPECT_EQ(filter->ManualCCTSet(0, &extra, false), 0);
}

TEST_F(AWBFilterTest, TheHostAsksForTheCalibrationMatrices) {
    Build(eAWBMultiChUseCase::Multi);  // channels 0, 1 and 4 of five
    Frames(0, 5);
    sAWBCalibrationMatrices m{};
    ASSERT_EQ(filter->CalibrationMatrixGet(0, &m), 0);
    EXPECT_EQ(m.cct1, 2800u);
    EXPECT_EQ(m.cct2, 6500u);
    // The engine computes them (tested there); here they must arrive filled and distinct.
    EXPECT_GT(m.m1[4], 1000);
    EXPECT_GT(m.m2[4], 1000);
    EXPECT_FALSE(std::equal(m.m1, m.m1 + 9, m.m2));
    EXPECT_EQ(filter->CalibrationMatrixGet(2, &m), kAlgoCmdWrongChannel);
    EXPECT_EQ(filter->CalibrationMatrixGet(0, nullptr), kfx::kCmdBadSize);
}

TEST_F(AWBFilterTest, AFrameWaitsForBothInputsAndTheLatestOfEach) {
    Build(eAWBMultiChUseCase::Single, true);
    sRig& r = *rigs[0];
    const size_t free = inputs->BufferInPoolGet();
    // Two messages on input 1 before the frame's statistics: the first is let go at once.
    for (int i = 0; i < 2; i++) {
        CBuffer* second = inputs->Get(kfx::os::kNoWait);
        const kfxMsg m = BufferListMessage({second});
        ASSERT_EQ(r.in[1]->Post(&m, kfx::os::kWaitForever), 0);
        second->Release();
        RunOthers();
    }
    EXPECT_EQ(inputs->BufferInPoolGet(), free - 1);
    EXPECT_EQ(Sent(0), 0u);
    Frame(0);
    EXPECT_EQ(Sent(0), 1u);
    EXPECT_EQ(inputs->BufferInPoolGet(), free);
    // Input 0 alone does not make a frame while input 1 is bound.
    Frame(0);
    EXPECT_EQ(Sent(0), 1u);
}

TEST_F(AWBFilterTest, FramesWithoutStatisticsOrWithAStableExposureAreTreatedApart) {
    Build();
    Frames(0, 5);
    const size_t sent = Sent(0);
    Frame(0, [](sMetaData& m) { m.statsValid = false; });
    EXPECT_EQ(Sent(0), sent);

    // Stable exposure, stable engine: the engine rests, the result still goes out.
    Frames(0, 40);
    ASSERT_EQ(filter->SuspendUponAEStableSet(0, 1), 0);
    const uint16_t frames = filter->Channel(0)->engine->FrameCount();
    Frame(0, [](sMetaData& m) { m.ae.isStable = 1; });
    EXPECT_EQ(Last(0).updated, 0);
    EXPECT_EQ(filter->Channel(0)->engine->FrameCount(), frames);
    Frame(0, [](sMetaData& m) { m.ae.isStable = 0; });
    EXPECT_NE(Last(0).updated, 0);
}

TEST_F(AWBFilterTest, FlashSequenceKeepsTheAmbientResultAndSendsItAgainAfterwards) {
    Build();
    Frames(0, 30);
    const sAWBMetaData ambient = Last(0);
    const sCIspMetaDataSharedAWB ambientHost = lastHost;
    ASSERT_EQ(filter->PreflashRunCntSet(0, 0, 2, true), 0);

    // A preflash-1 count of 0: the first preflash frame reports done at once.
    rigs[0]->exposure.scene.kelvin = 3200;  // the flash's colour
    Frame(0, Phase(eFlashPhase::Preflash1));
    EXPECT_EQ(filter->State(0), kAWBStatePreflash1Done);
    EXPECT_EQ(Last(0).done, 1);
    EXPECT_EQ(lastHost.state, 0u);
    // The engine is stable: the second phase is done with its first frame too, and further
    // preflash frames change nothing.
    Frame(0, Phase(eFlashPhase::Preflash2));
    EXPECT_EQ(filter->State(0), kAWBStatePreflash2Done);
    Frame(0, Phase(eFlashPhase::Preflash2));
    EXPECT_EQ(filter->State(0), kAWBStatePreflash2Done);
    const size_t control = rigs[0]->control->received.size();
    // The main flash of a two-LED module: the flash's own white point is projected.
    Frame(0, [](sMetaData& m) {
        m.flash.awbPhase = eFlashPhase::MainFlash;
        m.flash.ledType = eFlashLEDType::DualLED;
        m.flash.fill = 1.0f;
        m.flash.warmShare = 0.5f;
    });
    EXPECT_EQ(filter->State(0), kAWBStateMainFlash);
    EXPECT_EQ(Last(0).done, 1);
    EXPECT_EQ(rigs[0]->control->received.size(), control + 1);
    const uint32_t* flashGains = filter->Channel(0)->engine->FlashWhitePointGains();
    EXPECT_NE(flashGains[0], 4096u);
    EXPECT_NE(flashGains[2], 4096u);

    // The first normal frame after the flash sends the last ambient result again and gives the
    // host block its ambient values back; the engine does not run on it.
    rigs[0]->exposure.scene.kelvin = 5000;
    Frame(0);
    EXPECT_EQ(filter->State(0), kAWBStateNormal);
    EXPECT_EQ(std::memcmp(&Last(0), &ambient, sizeof(ambient)), 0);
    EXPECT_EQ(lastHost.cct, ambientHost.cct);
    Frame(0);
    EXPECT_NE(Last(0).frameNumber, ambient.frameNumber);
}

TEST_F(AWBFilterTest, BracketedFramesArePassedOver) {
    Build();
    Frames(0, 10);
    const size_t sent = Sent(0);
    sAWBBracketingParams three{};
    three.frames = 3;
    ASSERT_EQ(filter->BracketingParamsSet(0, &three, true), 0);
    EXPECT_EQ(filter->State(0), kAWBStateBracketing);
    EXPECT_EQ(filter->BracketingParamsSet(0, &three, true), kAlgoCmdRefused);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(filter->State(0), kAWBStateBracketing) << i;
        Frame(0);
    }
    EXPECT_EQ(filter->State(0), kAWBStateNormal);
    EXPECT_EQ(Sent(0), sent);
    Frame(0);
    EXPECT_EQ(Sent(0), sent + 1);
}

TEST_F(AWBFilterTest, StopDuringAFlashSequenceLeavesTheMachineIdleForTheNextStart) {
    Build();
    Frames(0, 5);
    ASSERT_EQ(filter->PreflashRunCntSet(0, 4, 4, true), 0);
    Frame(0, Phase(eFlashPhase::Preflash1));
    ASSERT_GE(filter->State(0), kAWBStatePreflash1);
    ASSERT_EQ(filter->ChannelStop(0, kfx::os::kWaitForever), 0);
    RunOthers();
    EXPECT_EQ(filter->State(0), kAWBStateIdle);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    RunOthers();
    EXPECT_EQ(filter->State(0), kAWBStateNormal);
    Frame(0);
    EXPECT_EQ(Last(0).done, 0);
}

}  // namespace

TEST_F(AWBFilterTest, TheMasterOfASessionMatchesItsSlaveAndReportsItToTheHost) {
    Build(eAWBMultiChUseCase::Dual);
    const uint8_t sessions[2] = {0, 0};
    ASSERT_EQ(filter->MultiCamSessionSet(0, 2, sessions), 0);
    sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry list[5] = {};
    EXPECT_EQ(filter->SlaveCameraListColorMatchingModelSet(0, 5, list), kAlgoCmdRefused);
    Frames(0, 30);
    const sAWBMetaData& r = Last(0);
    EXPECT_EQ(r.slaves[0].valid, 0);  // Itself.
    EXPECT_EQ(r.slaves[1].valid, 1);
    EXPECT_EQ(r.slaves[1].channel, 1u);
    EXPECT_GE(r.slaves[1].gains[0], 2048u);
    EXPECT_EQ(lastHost.slaveCount, 1);
    EXPECT_EQ(lastHost.slaveIndex[0], 1);
    EXPECT_EQ(lastHost.slaves[0].cct, r.slaves[1].cct);

    // Out of the session, no slave.
    const uint8_t apart[2] = {0, 1};
    ASSERT_EQ(filter->MultiCamSessionSet(0, 2, apart), 0);
    Frame(0);
    EXPECT_EQ(Last(0).slaves[1].valid, 0);
    EXPECT_EQ(lastHost.slaveCount, 0);
}

TEST_F(AWBFilterTest, TheHostsFlickerResultAndFlashTuningReachTheEngine) {
    Build();
    const int32_t pair[2] = {100 << 16, 0};
    ASSERT_EQ(
        filter->FlickerDetectionResultSet(0, eAWBFlickerDetectionStatus::Steady, pair, 0, 0, 0, 0),
        0);
    EXPECT_EQ(filter->FlickerDetectionResultSet(0, eAWBFlickerDetectionStatus::Steady, nullptr, 0,
                                                0, 0, 0),
              kfx::kCmdBadSize);
    Frame(0);
    EXPECT_EQ(lastHost.flickerStatus, 3);
    EXPECT_EQ(lastHost.flickerFrequency[0], 100 << 16);

    sCIspCmdTovraChAWBFlashProjectionConfigSetEntry e = {};
    e.matrices[0] = 3 << 16;
    ASSERT_EQ(filter->FlashProjectionConfigSet(0, &e), 0);
    EXPECT_EQ(filter->Channel(0)->engine->LedProjectionConfig().rgbToXyz[0], 3.0f);
    // Posted to wait for the frame, the entry would be read after its sender has gone.
    sAMFCmd<sAWBEntryFields<sCIspCmdTovraChAWBFlashProjectionConfigSetEntry>> late{};
    late.p.entry = &e;
    EXPECT_EQ(kfx::Call(*filter, awb_cmd::kFlashProjectionConfigSet, late), kAlgoCmdRefused);
}

// A slave camera's frame takes its own entry of the master's result; without a valid entry it
// keeps its own white balance and is marked unmatched.
// The region service's newest faces of the frame's camera, in the processing window's output,
// reach the engine with each frame; without a record the engine keeps what it has.
struct sFaceServices : IAEFaceServices {
    _sROIInfoNode node{};
    int answer = -1;
    int LatestRegions(uint32_t kind, size_t, _sROIInfoNode* out) override {
        if (answer == 0 && kind == static_cast<uint32_t>(_eROIIndex::Faces))
            *out = node;
        return answer;
    }
    bool OutputSize(size_t, size_t n, uint32_t, uint32_t* w, uint32_t* h) const override {
        *w = n == 0 ? 1280 : 0;
        *h = n == 0 ? 720 : 0;
        return n == 0;
    }
    bool AbsoluteCrop(size_t, size_t, uint32_t, sBTRect* out) const override {
        *out = {};
        return true;
    }
    int DisplaySetNode(size_t, size_t, const sROIDisplayNode&) override { return 0; }
    void DisplayEnable(size_t, bool) override {}
    size_t MasterChannel(size_t c) const override { return c; }
    size_t Master3AChannel(size_t c) const override { return c; }
    uint32_t SynchronisedChannels() const override { return 0; }
    bool SceneClassForAE(size_t, float*, bool*) override { return false; }
};

TEST_F(AWBFilterTest, EachFrameGivesTheEngineTheNewestFaces) {
    sFaceServices services;
    IAEFaceServices::instance = &services;
    const std::unique_ptr<void, void (*)(void*)> installed(
        &services, [](void*) { IAEFaceServices::instance = nullptr; });
    Build();
    Frames(0, 2);
    const fdAWBMetaData& record = filter->Channel(0)->engine->FaceRecord();
    EXPECT_EQ(record.faceCount, 0u) << "no face record";
    services.node.faceCount = 1;
    services.node.faces[0].rect = {0.25f, 0.5f, 0.5f, 0.25f};
    services.node.faces[0].engd = 1;
    services.answer = 0;
    Frame(0);
    ASSERT_EQ(record.faceCount, 1u);
    EXPECT_EQ(record.selectedFace, 0);
    EXPECT_EQ(record.outputWidth, 1280u);
    EXPECT_EQ(record.faces[0].x, 320u);
    EXPECT_EQ(record.faces[0].y, 360u);
    EXPECT_EQ(record.faces[0].width, 640u);
    EXPECT_EQ(record.faces[0].height, 180u);
    // A missing record leaves the engine's faces as they were.
    services.answer = -1;
    Frame(0);
    EXPECT_EQ(record.faceCount, 1u);
}

// The face input's faces: only valid faces of more than 50,000 output pixels, placed in the
// output less the window's crops (the second one only when the crops are two), never left of or
// above 0; the largest by area is the biggest, the first of equals winning.
TEST(AWBFaceInput, TheValidLargeFacesArePlacedInTheOutputLessItsCrops) {
    struct sFace {
        float x, y, w, h;
        uint8_t valid;
    };
    struct sCase {
        const char* what;
        std::vector<sFace> in;
        bool singleCrop;
        std::vector<std::array<uint32_t, 4>> out;
        int32_t largest;
    } const cases[] = {
        {"a face less both crops",
         {{0.5f, 0.25f, 0.25f, 0.25f, 1}},
         false,
         {{960 - 10 - 4, 270 - 20 - 6, 480, 270}},
         0},
        {"one crop applied", {{0.5f, 0.25f, 0.25f, 0.25f, 1}}, true, {{950, 250, 480, 270}}, 0},
        {"clamped at the origin", {{0.0f, 0.0f, 0.25f, 0.25f, 1}}, false, {{0, 0, 480, 270}}, 0},
        // 0.1 x 0.2 of 1920 x 1080 is 192 x 216 = 41,472 pixels: too small to say anything.
        {"small and invalid faces are left out",
         {{0.1f, 0.1f, 0.1f, 0.2f, 1}, {0.3f, 0.3f, 0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.2f, 0.2f, 1}},
         true,
         {{950, 520, 384, 216}},
         0},
        {"the largest, first of equals",
         {{0.0f, 0.0f, 0.2f, 0.2f, 1}, {0.5f, 0.5f, 0.4f, 0.4f, 1}, {0.1f, 0.1f, 0.4f, 0.4f, 1}},
         true,
         {{0, 0, 384, 216}, {950, 520, 768, 432}, {182, 88, 768, 432}},
         1},
    };
    const sBTRect crop0{10, 20, 1900, 1040}, crop1{4, 6, 1800, 1000};
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.what);
        _sROIInfoNode node{};
        node.frameNumber = 77;
        node.timestamp = 123456789;
        node.faceCount = static_cast<uint32_t>(k.in.size());
        for (size_t i = 0; i < k.in.size(); i++) {
            node.faces[i].rect = {k.in[i].x, k.in[i].y, k.in[i].w, k.in[i].h};
            node.faces[i].engd = k.in[i].valid;
            node.faces[i].Id = static_cast<uint32_t>(40 + i);
            node.faces[i].confid = 0.75f;
        }
        sCIspFDProcDescr d{};
        sCIspFDProcFaceDescr faces[kAWBMaxFaces]{};
        CAWBTovra::FaceDataMake(node, 1920, 1080, crop0, crop1, k.singleCrop, &d, faces);
        EXPECT_EQ(d.sequence, 77u);
        EXPECT_EQ(d.timestamp, 123456789u);
        EXPECT_EQ(d.width, 1920u);
        EXPECT_EQ(d.height, 1080u);
        ASSERT_EQ(d.count, k.out.size());
        EXPECT_EQ(d.largest, k.largest);
        for (size_t i = 0; i < k.out.size(); i++) {
            EXPECT_EQ(faces[i].rect[0], k.out[i][0]) << i;
            EXPECT_EQ(faces[i].rect[1], k.out[i][1]) << i;
            EXPECT_EQ(faces[i].rect[2], k.out[i][2]) << i;
            EXPECT_EQ(faces[i].rect[3], k.out[i][3]) << i;
            EXPECT_EQ(faces[i].valid, 1);
        }
    }
    // No more faces than the engine takes, whatever the record holds.
    _sROIInfoNode many{};
    many.faceCount = kROIMaxFaces + 5;
    for (auto& f : many.faces) {
        f.rect = {0.0f, 0.0f, 0.5f, 0.5f};
        f.engd = 1;
    }
    sCIspFDProcDescr d{};
    sCIspFDProcFaceDescr faces[kAWBMaxFaces]{};
    CAWBTovra::FaceDataMake(many, 1920, 1080, {}, {}, true, &d, faces);
    EXPECT_EQ(d.count, kAWBMaxFaces);
}

TEST(AWBSlaveSetting, AFrameTakesItsCamerasEntryOfTheMastersResult) {
    sAWBMetaData master{};
    sSlaveCameraAWBParam& e = master.slaves[2];
    e.valid = 1;
    e.calGains = {17000, 15000};
    e.cct = 5100;
    e.gains[0] = 7000, e.gains[1] = 4096, e.gains[2] = 6000;
    e.finalGains[0] = 8192, e.finalGains[1] = 4096, e.finalGains[2] = 6144;
    e.ccm[0] = 5000, e.ccm[8] = -300;
    e.whitePoint = {12.5f, 7.25f, 0.75f};

    struct sCase {
        uint8_t channel;
        bool taken;
    };
    for (const sCase& c : {sCase{2, true}, sCase{1, false}, sCase{6, false}}) {
        SCOPED_TRACE(c.channel);
        auto frame = std::make_unique<sMetaData>();
        frame->channel = c.channel;
        frame->awb.matchedGainsValid = 1;
        frame->awb.finalGains = {1, 2, 3, 4};
        EXPECT_EQ(CAWBTovra::SetStatsSlaveCameraAWBSetting(frame.get(), &master), c.taken);
        if (!c.taken) {
            EXPECT_EQ(frame->awb.finalGains, (sBTRGGB16{1, 2, 3, 4}));
            EXPECT_EQ(frame->awb.matchedGainsValid, c.channel < 6 ? 0 : 1);
            continue;
        }
        const sAWBMetaData& awb = frame->awb;
        EXPECT_EQ(awb.matchedGainsValid, 1);
        EXPECT_EQ(awb.calGains.r, 17000);
        EXPECT_EQ(awb.cct, 5100u);
        EXPECT_EQ(awb.gains, (sBTRGGB16{7000, 4096, 4096, 6000}));
        EXPECT_EQ(awb.finalGains, (sBTRGGB16{8192, 4096, 4096, 6144}));
        EXPECT_EQ(frame->wbGainAdj, awb.finalGains);
        EXPECT_EQ(awb.ccm[0], 5000);
        EXPECT_EQ(awb.ccm[8], -300);
        EXPECT_EQ(awb.presetWhitePoint.y, 7.25f);
        // Spread 8192 / 4096 = 2.0 (8192 in Q12): the gains over it.
        EXPECT_EQ(awb.normFactor, 8192);
        EXPECT_EQ(awb.normGains, (sBTRGGB16{4096, 2048, 2048, 3072}));
    }
}

// The frame's own white-balance gains are the entry's second gains, or their normalised form when
// the frame asks for it.
TEST(AWBSlaveSetting, TheFrameMayTakeTheNormalisedGains) {
    sAWBMetaData master{};
    sSlaveCameraAWBParam& e = master.slaves[1];
    e.valid = 1;
    e.finalGains[0] = 8192, e.finalGains[1] = 4096, e.finalGains[2] = 6144;
    for (uint8_t normalised : {0, 1}) {
        SCOPED_TRACE(int{normalised});
        auto frame = std::make_unique<sMetaData>();
        frame->channel = 1;
        frame->awb.normGainsUsed = normalised;
        ASSERT_TRUE(CAWBTovra::SetStatsSlaveCameraAWBSetting(frame.get(), &master));
        EXPECT_EQ(frame->awb.finalGains, (sBTRGGB16{8192, 4096, 4096, 6144}));
        EXPECT_EQ(frame->wbGainAdj, normalised ? (sBTRGGB16{4096, 2048, 2048, 3072})
                                               : (sBTRGGB16{8192, 4096, 4096, 6144}));
    }
}
