// The focus filter frame by frame: a frame's statistics records through the engine to the lens
// request and the host's focus block, with a lens that carries out each request within the frame
// and echoes it in the next frame's metadata.

#include "camera/focus/filter/CAFTovra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/abi/focus_history.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/backend/Vision/roi_display.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/proc_windows.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/records/CPDAFResult.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

// Sixteen focus windows of a frame and the frame's metadata; every enabled window sees a subject
// whose contrast falls off as a Gaussian of the lens's distance from `subject`.
class Frames {
public:
    Frames() : m_stats(64 * 1024, 0), m_host(sizeof(sCIspMetaDataShared) + 8192, 0) {
        auto& s = Stats();
        s.totalSize = static_cast<uint32_t>(m_stats.size());
        s.miscOffset = kStatTileAreaOffset;
        s.miscSize = 5120;
        s.tileOffset = kStatTileAreaOffset;
        s.fdWindowIndex = kStatNoWindow;
        s.floatingWindowIndex = kStatNoWindow;
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(m_host.data());
        header->sectionCount = 4;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] =
            sizeof(sCIspMetaDataShared);
        meta = std::make_unique<sMetaData>();
    }

    _FE_3A_Stats_Fennel& Stats() { return *reinterpret_cast<_FE_3A_Stats_Fennel*>(m_stats.data()); }
    _AF_Stat_Elem_Fennel& Window(size_t i) { return StatWindowSlotsGet(Stats()).af[i]; }
    sCIspMetaDataSharedAF& Host() {
        return *reinterpret_cast<sCIspMetaDataSharedAF*>(m_host.data() +
                                                         sizeof(sCIspMetaDataShared));
    }
    sAFFrameInputs Inputs() {
        return {.stats = &Stats(),
                .meta = meta.get(),
                .hostMeta = m_host.data(),
                .hostMetaBytes = m_host.size()};
    }

    // The statistics of a frame taken with the lens at `lens`: 64 x 64 windows.
    void Scene(uint16_t lens, size_t windows) {
        for (size_t i = 0; i < kStatAFWindowCount; i++) {
            Stats().afWindowSize[i] =
                i < windows ? sStatExtent{.height = 64, .width = 64} : sStatExtent{};
            const double z = (lens - subject) / sigma;
            Window(i).filterSumB[2] = static_cast<int64_t>(1000 + 1e6 * std::exp(-0.5 * z * z));
            Window(i).filterSumB[3] = 0;
        }
    }

    double subject = 140;
    double sigma = 30;
    std::unique_ptr<sMetaData> meta;

private:
    std::vector<uint8_t> m_stats;
    std::vector<uint8_t> m_host;
};

class FocusFilter : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = new CAFTovra("AFDualPrime", nullptr, 40, 0, 6);
        ASSERT_NE(filter, nullptr);
        ASSERT_NE(filter->Engine(0), nullptr);
        uint8_t weights[kStatAFWindowCount];
        std::memset(weights, 1, sizeof weights);
        filter->Engine(0)->SetWindowWeight(weights);
    }
    void TearDown() override {
        delete filter;
        FrameworkTest::TearDown();
    }

    // One frame with the lens where the last request put it; the echo is the last record unless
    // `stale`, which repeats the one before it.
    void Frame(bool stale = false) {
        frames.Scene(lens, 1);
        sAFMetaData& echo = frames.meta->af;
        echo = stale ? previous : last;
        echo.status = 0;
        echo.lensPos = lens;
        frames.meta->frameNumber++;
        previous = last;
        std::memset(&last, 0, sizeof last);
        sAFFrameInputs in = frames.Inputs();
        in.pdaf = pdaf;
        filter->CAFProcess(0, in, &last);
        if (last.request != 0)
            lens = last.lensPos;
        doneCount += last.searchDone;
    }

    CAFTovra* filter = nullptr;
    Frames frames;
    const CPDAFResult* pdaf = nullptr;  // phase detection's result with each frame, if any
    uint16_t lens = 255;
    sAFMetaData last{};
    sAFMetaData previous{};
    int doneCount = 0;
};

// The frame's output reports the channel's search switches as the properties left them.
TEST_F(FocusFilter, TheOutputReportsTheSearchSwitches) {
    struct Row {
        uint32_t property;
        uint8_t sAFMetaData::* field;
    };
    for (const Row r : {Row{CAFBase::kPropKaleidoEnable, &sAFMetaData::kaleidoEnable},
                        Row{CAFBase::kPropNewCBAFSearch, &sAFMetaData::newCBAFSearch},
                        Row{CAFBase::kPropNewJitter, &sAFMetaData::newJitter},
                        Row{CAFBase::kPropNewPeakTracking, &sAFMetaData::newPeakTracking},
                        Row{CAFBase::kPropNewHintTuning, &sAFMetaData::newHintTuning},
                        Row{CAFBase::kPropAfTiles, &sAFMetaData::afTiles}}) {
        SCOPED_TRACE(r.property);
        for (const uint8_t on : {1, 0}) {
            ASSERT_EQ(filter->PropertyWrite(0, r.property, on, true), 0);
            Frame();
            EXPECT_EQ(last.*r.field, on);
        }
    }
}

TEST_F(FocusFilter, ScoresClassicWindowsIntoTheHostBlock) {
    // A 100 x 100 window whose two classic sums are 2500 each scores 2 x 2^21.
    auto& s = frames.Stats();
    for (size_t i = 0; i < kStatAFWindowCount; i++) {
        s.afWindowSize[i] = {.height = 100, .width = 100};
        frames.Window(i).filterSumB[2] = 2500;
        frames.Window(i).filterSumB[3] = 2500;
        frames.Window(i).filterSumA[1] = int64_t{0x1234} << 16;
    }
    // A window of fewer than four pixels scores 0 rather than dividing by zero; the floating
    // window is kept out of the host's scores.
    s.afWindowSize[14] = {.height = 1, .width = 3};
    s.floatingWindowIndex = 15;
    sAFMetaData out{};
    filter->CAFProcess(0, frames.Inputs(), &out);
    const sCIspMetaDataSharedAF& host = frames.Host();
    for (size_t i = 0; i < 14; i++) {
        uint64_t score;
        std::memcpy(&score, reinterpret_cast<const uint8_t*>(&host) + 0x1C + 8 * i, sizeof score);
        EXPECT_EQ(score, 4194304u) << "window " << i;
        EXPECT_EQ(host.windowFocusValues[i][1], 0x1234u);
    }
    EXPECT_EQ(host.afWindowScoreHost[14], 0u);
    EXPECT_EQ(host.afWindowScoreHost[15], 0u);
    EXPECT_EQ(host.afScoresValid, 1);
    // Fifteen windows in the weighted mean, the small one with 0.
    EXPECT_EQ(filter->Engine(0)->weightedScore, 4194304u * 14 / 15);
    EXPECT_EQ(filter->Engine(0)->objectScore, 4194304u);
}

TEST_F(FocusFilter, AFrameWithoutStatisticsReadsNoneOfTheLastFramesBuffer) {
    Frame();
    EXPECT_EQ(last.maxWindowWidth, 64u);
    // The last frame's statistics buffer goes back to its pool and is filled again; the next
    // frame comes without statistics (missing, or rejected as not fitting their buffer).
    for (size_t i = 0; i < kStatAFWindowCount; i++)
        frames.Stats().afWindowSize[i] = {.height = 200, .width = 200};
    sAFFrameInputs in = frames.Inputs();
    in.stats = nullptr;
    sAFMetaData out{};
    filter->CAFProcess(0, in, &out);
    EXPECT_EQ(out.maxWindowWidth, 0u);
    EXPECT_EQ(filter->Engine(0)->stats, nullptr);
}

TEST_F(FocusFilter, TheFirstScanningChannelReportsItselfBusy) {
    // Channels 0 and 1 started; channel 1 scans. Both records say a channel is busy, only
    // channel 1's that it is the one, and only while the report is on.
    filter->State(0)->started = filter->State(1)->started = 1;
    ASSERT_TRUE(filter->CmdOneShot(1));
    struct Case {
        uint32_t report;
        uint16_t busy0, busy1;
    };
    for (const Case& c : {Case{1, 0, 1}, Case{0, 0, 0}}) {
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropReportMultiCamBusy, c.report));
        sAFMetaData out[2]{};
        for (size_t ch = 0; ch < 2; ch++) {
            frames.Scene(lens, 1);
            filter->CAFProcess(ch, frames.Inputs(), &out[ch]);
            EXPECT_EQ(out[ch].multiCamBusy, 1) << "channel " << ch;
        }
        EXPECT_EQ(out[0].channelBusy, c.busy0) << "report " << c.report;
        EXPECT_EQ(out[1].channelBusy, c.busy1) << "report " << c.report;
    }
    uint32_t value = 1;
    bool known = false;
    ASSERT_TRUE(filter->CmdPropertyRead(0, CAFBase::kPropReportMultiCamBusy, &value, &known));
    EXPECT_TRUE(known);
    EXPECT_EQ(value, 0u);
}

TEST_F(FocusFilter, OneShotEndsNearThePeakAndWaitsForTheLens) {
    const uint8_t list[] = {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255};
    ASSERT_TRUE(filter->Engine(0)->SetSearchPosition(list, sizeof list));
    Frame();  // Idle: no request.
    EXPECT_EQ(last.request, 0);
    ASSERT_TRUE(filter->CmdOneShot(0));
    int stalls = 0;
    for (int i = 0; i < 60 && doneCount == 0; i++) {
        const uint16_t counter = last.counter;
        const uint16_t target = lens;
        // Every third frame the capture still echoes the request before the last one.
        const bool stale = i % 3 == 2;
        Frame(stale);
        if (stale) {
            stalls++;
            EXPECT_EQ(last.counter, counter) << "stepped on a stale echo, frame " << i;
            EXPECT_EQ(last.request, 0);
            EXPECT_EQ(lens, target);
        }
    }
    EXPECT_GT(stalls, 0);
    EXPECT_EQ(doneCount, 1);
    EXPECT_LE(std::abs(static_cast<int>(lens) - 140), 11) << "lens " << lens;
    for (int i = 0; i < 5; i++)
        Frame();
    EXPECT_EQ(doneCount, 1);
    EXPECT_FALSE(filter->Engine(0)->IsOneShotFocusInProcess());
    EXPECT_EQ(frames.Host().focusedPos, lens);
}

// Under continuous focus, phase detection that tracks its subject ends a one-shot scan, and a
// position jump beyond the channel's abort distance ends peak tracking; without a subject, or
// within the distance, the run goes on. A frame that holds the focus keeps either run, one that
// holds only the hint keeps the one-shot scan.
TEST_F(FocusFilter, PhaseDetectionEndsTheRunsItOutruns) {
    enum Hold { kNone, kFocus, kHint };
    struct Case {
        bool oneShot;
        PDAF::Status status;
        uint16_t goal;     // phase detection's goal, from its position 100
        int16_t distance;  // the channel's abort distance
        bool runs;
        Hold hold = kNone;
    };
    for (const Case k : {Case{true, PDAF::kStatusTracking, 100, 0, false},
                         Case{true, PDAF::kStatusNoData, 100, 0, true},
                         Case{false, PDAF::kStatusTracking, 130, 20, false},
                         Case{false, PDAF::kStatusTracking, 130, 40, true},
                         Case{false, PDAF::kStatusNoData, 130, 20, true},
                         Case{true, PDAF::kStatusTracking, 100, 0, true, kFocus},
                         Case{true, PDAF::kStatusTracking, 100, 0, true, kHint},
                         Case{false, PDAF::kStatusTracking, 130, 20, true, kFocus},
                         Case{false, PDAF::kStatusTracking, 130, 20, false, kHint},
                         // A goal below 0, 110 codes away.
                         Case{false, PDAF::kStatusTracking, 0xFFF6, 200, true},
                         Case{false, PDAF::kStatusTracking, 0xFFF6, 100, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "one-shot " << k.oneShot << " status " << static_cast<int>(k.status)
                     << " distance " << k.distance << " hold " << k.hold);
        ASSERT_TRUE(filter->ChannelResetState(0));
        CPDAFResult result{};
        result.status = PDAF::kStatusNoData;
        result.focusPos = 100;
        result.focusPosGoal = k.goal;
        pdaf = &result;
        Frame();  // phase detection is on from here
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropPdafAbortDistance,
                                             static_cast<uint32_t>(k.distance)));
        ASSERT_TRUE(k.oneShot ? filter->CmdOneShot(0) : filter->CmdPeakTrackingStart(0, 1, 3));
        filter->State(0)->cafEnabled = 1;
        result.status = k.status;
        frames.meta->afHold = k.hold == kFocus;
        frames.meta->hintHold = k.hold == kHint;
        Frame();
        frames.meta->afHold = frames.meta->hintHold = 0;
        CAFAFEFennel& engine = *filter->Engine(0);
        EXPECT_EQ(
            k.oneShot ? engine.IsOneShotFocusInProcess() : engine.IsPeakTrackingFocusInProcess(),
            k.runs);
        pdaf = nullptr;
    }
}

// Under multi-camera focus a change of the camera's roles ends its run; a frame without metadata
// says nothing of the roles and ends nothing, nor does the next frame with them as they were.
TEST_F(FocusFilter, AFrameWithoutMetadataKeepsTheCamerasRoles) {
    ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropMultiCamFocus, 1));
    frames.meta->isMaster = frames.meta->isMetaMaster = 0;
    Frame();
    Frame();
    ASSERT_TRUE(filter->CmdOneShot(0));
    Frame();
    ASSERT_TRUE(filter->Engine(0)->IsOneShotFocusInProcess());
    sAFFrameInputs in = frames.Inputs();
    in.meta = nullptr;
    sAFMetaData out{};
    filter->CAFProcess(0, in, &out);
    EXPECT_TRUE(filter->Engine(0)->IsOneShotFocusInProcess()) << "the frame without metadata";
    Frame();
    EXPECT_TRUE(filter->Engine(0)->IsOneShotFocusInProcess()) << "the next frame";
    frames.meta->isMaster = 1;
    Frame();
    EXPECT_FALSE(filter->Engine(0)->IsOneShotFocusInProcess()) << "a camera that became master";
}

// Video at 238 frames a second or more clears phase detection's hint and search list as it
// arrives; slower video and photos keep them.
TEST_F(FocusFilter, HighRateVideoClearsPhaseDetectionsHintAndSearchList) {
    for (const auto [intent, fps, cleared] :
         {std::tuple{1u, 240, true}, std::tuple{2u, 238, true}, std::tuple{1u, 237, false},
          std::tuple{0u, 240, false}}) {
        SCOPED_TRACE(testing::Message() << "intent " << intent << " fps " << fps);
        filter->State(0)->focusNowParams.captureIntent = intent;
        frames.meta->frameRateQ8 = static_cast<uint16_t>(fps * 256);
        CPDAFResult result{};
        result.status = PDAF::kStatusNoData;
        result.muteFocusHint = 1;
        result.searchPosCount = 2;
        result.searchPos[0] = result.searchPos[1] = 90;
        pdaf = &result;
        Frame();
        const CPDAFResult& kept = filter->State(0)->pdafResult;
        EXPECT_EQ(kept.muteFocusHint, cleared ? 0 : 1);
        EXPECT_EQ(kept.searchPosCount, cleared ? 0 : 2);
        EXPECT_EQ(kept.searchPos[1], cleared ? 0 : 90);
        pdaf = nullptr;
    }
}

// The digital flash is on while its rule is set, phase detection sees nothing, the scene reads
// 0 lux and the gain, held to the tuning's cap, is above 510; any of them missing turns it off.
TEST_F(FocusFilter, TheDigitalFlashNeedsADarkSceneAtAVeryHighGain) {
    class Tuning final : public CSensorTuningParam {
    public:
        Tuning() : CSensorTuningParam("SensorTuning", nullptr) {}
        int MaxGainCap(int, uint32_t* gain) const override { return *gain = cap, 0; }
        uint32_t cap = 1000 * 256;
    };
    class Source final : public CSensorTuningSource {
    public:
        CSensorTuningParam* TuningParamsByID(uint32_t) const override { return tuning; }
        CSensorTuningParam* tuning = nullptr;
    };
    Tuning tuning;
    Source source;
    source.tuning = &tuning;
    struct Case {
        bool rule;
        PDAF::Status status;
        uint16_t lux;
        uint32_t cap;
        uint8_t active;
    };
    // A gain of 600: 150 x 4 x 1.
    for (const Case k : {Case{true, PDAF::kStatusNoData, 0, 1000 * 256, 1},
                         Case{true, PDAF::kStatusNotAvailable, 0, 1000 * 256, 1},
                         Case{false, PDAF::kStatusNoData, 0, 1000 * 256, 0},
                         Case{true, PDAF::kStatusTracking, 0, 1000 * 256, 0},
                         Case{true, PDAF::kStatusNoData, 1, 1000 * 256, 0},
                         Case{true, PDAF::kStatusNoData, 0, 500 * 256, 0}}) {
        SCOPED_TRACE(testing::Message() << k.rule << " status " << static_cast<int>(k.status)
                                        << " lux " << k.lux << " cap " << k.cap / 256);
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropDigitalFlashRule, k.rule));
        tuning.cap = k.cap;
        frames.meta->ae.analogGain = 150 * 256;
        frames.meta->ae.sensorDigitalGain = 4 * 256;
        frames.meta->ae.digitalGain = 256;
        frames.meta->ae.luxEstimate = k.lux;
        CPDAFResult result{};
        result.status = k.status;
        pdaf = &result;
        Frame();
        EXPECT_EQ(last.digitalFlashActive, k.active);
        pdaf = nullptr;
    }
}

// The output carries the channel's capture intent; a step class of 26 or more in the applied
// record tracks with parameter 10 instead of the channel's.
TEST_F(FocusFilter, TheIntentGoesOutAndACoarseStepClassTracksInTens) {
    filter->State(0)->focusNowParams.captureIntent = 2;
    for (const auto [stepClass, param] : {std::pair{25u, 3u}, std::pair{26u, 10u}}) {
        SCOPED_TRACE(stepClass);
        last.captureIntent = stepClass;  // echoed as the applied record
        Frame();
        EXPECT_EQ(filter->State(0)->trackParamNow, param);
        EXPECT_EQ(last.captureIntent, 2u);
    }
}

TEST_F(FocusFilter, ManualPositionReachesTheHostBlock) {
    Frame();
    ASSERT_TRUE(filter->CmdManualPositionSet(0, 7, 77));
    for (int i = 0; i < 4; i++)
        Frame();
    EXPECT_EQ(lens, 77);
    EXPECT_EQ(frames.Host().focusedPos, 77);
    EXPECT_FALSE(filter->CmdManualPositionSet(6, 7, 77));
    EXPECT_FALSE(filter->CmdOneShot(6));
}

TEST_F(FocusFilter, UpdatesSuspendedStepWithoutCounting) {
    Frame();
    filter->CmdUpdateSuspend(true);
    ASSERT_TRUE(filter->CmdOneShot(0));
    const uint16_t counter = last.counter;
    for (int i = 0; i < 3; i++) {
        Frame(/*stale=*/true);
        EXPECT_EQ(last.counter, counter);
        EXPECT_EQ(last.request, 0);
        EXPECT_EQ(last.stepTaken, 1);
    }
}

}  // namespace

namespace {

// The posted commands: immediate ones run in the filter's task at once, deferred ones at the next
// trigger message; a full queue refuses rather than drops.
TEST_F(FocusFilter, CommandsPostedToTheTask) {
    ASSERT_EQ(filter->Start(), 0);
    uint8_t weights[kStatAFWindowCount] = {};
    weights[3] = 9;
    EXPECT_EQ(filter->WindowWeightSet(0, weights, true), 0);
    uint8_t back[kStatAFWindowCount] = {};
    EXPECT_EQ(filter->WindowWeightGet(0, back), 0);
    EXPECT_EQ(back[3], 9);
    // A channel outside the filter is refused, not answered.
    EXPECT_NE(filter->WindowWeightGet(6, back), 0);
    EXPECT_NE(filter->OneShot(6, true), 0);

    // Deferred: nothing happens until a trigger message comes.
    EXPECT_EQ(filter->OneShot(0, false), 0);
    EXPECT_EQ(filter->PendingCommands(), 1u);
    EXPECT_FALSE(filter->Engine(0)->IsOneShotFocusInProcess());
    for (size_t i = 1; i < CAFBase::kPendingDepth; i++)
        EXPECT_EQ(filter->PeakPredictEnable(1, true, false), 0);
    EXPECT_NE(filter->PeakPredictEnable(1, true, false), 0) << "a full queue must refuse";
    EXPECT_EQ(filter->PendingCommands(), CAFBase::kPendingDepth);
    EXPECT_EQ(filter->Stop(), 0);
}

}  // namespace

namespace {

// A frame through the pipes: the statistics list completes the frame, and a frame whose outputs
// are unbound is not processed; the deferred commands wait for a trigger message.
TEST_F(FocusFilter, AStatisticsFrameRunsTheDeferredCommandsAndTheFrame) {
    CPipe stats("Stat2AF", nullptr, 4), toLens("AF2LC", nullptr, 4);
    const size_t recordSizes[] = {sizeof(sAFMetaData)}, statSizes[] = {64 * 1024},
                 metaSizes[] = {sizeof(sMetaData)}, align[] = {0};
    CBufferPoolStatic records("AFMETADATA", nullptr, 2, 1, recordSizes, align, nullptr);
    CBufferPoolStatic statPool("FEStats", nullptr, 2, 1, statSizes, align, nullptr);
    CBufferPoolStatic metaPool("ICMeta", nullptr, 2, 1, metaSizes, align, nullptr);
    ASSERT_EQ(filter->BindInput(0, 0, CAFTovra::kInputStats, &stats), 0);
    ASSERT_EQ(filter->BindBufferPool(0, 0, 0, &records), 0);
    ASSERT_EQ(filter->Start(), 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    auto send = [&] {
        CBuffer* st = statPool.Get(0);
        CBuffer* meta = metaPool.Get(0);
        ASSERT_NE(st, nullptr);
        ASSERT_NE(meta, nullptr);
        frames.Scene(128, 1);
        std::memcpy(st->PlaneAddress(0), &frames.Stats(), 64 * 1024);
        st->PayloadSet(0, 64 * 1024);
        frames.meta->af.initialPosition = -1;
        std::memcpy(meta->PlaneAddress(0), frames.meta.get(), sizeof(sMetaData));
        meta->PayloadSet(0, sizeof(sMetaData));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = st;
        message.body.list.buffers[1] = meta;
        ASSERT_EQ(stats.Post(&message, kfx::os::kWaitForever), 0);
        Sleep(2);
        st->Release();
        meta->Release();
    };
    // A data message on the statistics pipe: 16 bytes whose first word is `first`, or longer.
    auto data = [&](int64_t first, uint32_t bytes) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, bytes);
        std::memcpy(message.body.data, &first, sizeof first);
        ASSERT_EQ(stats.Post(&message, kfx::os::kWaitForever), 0);
        Sleep(2);
    };
    uint8_t before[kStatAFWindowCount] = {}, weights[kStatAFWindowCount] = {};
    ASSERT_EQ(filter->WindowWeightGet(0, before), 0);
    ASSERT_TRUE(before[0] != 5 && before[0] != 7);
    for (const uint8_t w : {5, 7}) {
        weights[0] = w;
        ASSERT_EQ(filter->WindowWeightSet(0, weights, false), 0);
    }
    ASSERT_EQ(filter->OneShot(0, false), 0);
    // The time profile shows the frames the filter processed, each from its start to its end.
    CTimeProfiler profiler("Profiler", nullptr, 64, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    auto marks = [&] {
        std::vector<std::string> names;
        for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
            names.emplace_back(profiler.Event(i).name);
        return names;
    };
    // No output bound: the frame is skipped. Neither the frame nor a data message that is not a
    // trigger releases the deferred commands, and a Get meanwhile reads the old weights.
    send();
    data(kCmdTrigger, 24);
    data(kCmdStart, 16);
    EXPECT_EQ(filter->PendingCommands(), 3u);
    EXPECT_FALSE(filter->Engine(0)->IsOneShotFocusInProcess());
    uint8_t back[kStatAFWindowCount] = {};
    ASSERT_EQ(filter->WindowWeightGet(0, back), 0);
    EXPECT_EQ(back[0], before[0]);
    EXPECT_EQ(marks(), std::vector<std::string>{}) << "a skipped frame is not marked";
    // The trigger runs them all, in the order they were posted.
    data(kCmdTrigger, 16);
    EXPECT_EQ(filter->PendingCommands(), 0u);
    EXPECT_TRUE(filter->Engine(0)->IsOneShotFocusInProcess());
    ASSERT_EQ(filter->WindowWeightGet(0, back), 0);
    EXPECT_EQ(back[0], 7);
    EXPECT_EQ(filter->State(0)->counter, 0);
    // With the lens controller's pipe bound the frame steps the scan.
    ASSERT_EQ(filter->BindOutput(0, 0, 1, &toLens), 0);
    send();
    EXPECT_EQ(filter->State(0)->counter, 1);
    EXPECT_EQ(marks(), (std::vector<std::string>{"B_AF", "E_AF"}));
    EXPECT_EQ(records.BufferInPoolGet(), 2u) << "the output record is given back";
    EXPECT_EQ(statPool.BufferInPoolGet(), 2u) << "the statistics are released";
    EXPECT_EQ(filter->ChannelStop(0, kfx::os::kWaitForever), 0);
    // The pipes and pools are this test's: the filter lets go of them before they go.
    filter->BindInput(0, 0, CAFTovra::kInputStats, nullptr);
    filter->BindOutput(0, 0, 1, nullptr);
    filter->BindBufferPool(0, 0, 0, nullptr);
    EXPECT_EQ(filter->Stop(), 0);
}

}  // namespace

namespace {

// The lists a scan visits: the classic positions from the channel's initial lens model, the
// range restriction, the fine scan of digital flash and the new statistics' step table.
TEST(FocusSearchPositions, ListsFromTheScanSetUp) {
    sCAFFocusHint h;
    auto classic = [&](uint32_t first, uint32_t mode, float start, float end) {
        h = sCAFFocusHint{};
        h.searchCount = 13;
        h.lensMax = h.scanEnd = 255;
        h.scanStart = 13;
        h.scanFirst = first;
        h.scanFromStart = first == 13;
        h.peakPredictEnable = 1;
        h.lensModelPivot = 70.0f, h.lensModelSlope = 1.2f, h.lensModelScale = 1.0f;
        h.restrictStart = start, h.restrictEnd = end;
        FocusClassicPositions(h, mode);
        return std::vector<int>(h.searchPositions, h.searchPositions + h.searchCount);
    };
    using V = std::vector<int>;
    EXPECT_EQ(classic(13, 0, 0, 1),
              (V{13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255}));
    // From the middle: up to the end, then round from the low end.
    EXPECT_EQ(classic(128, 0, 0, 1),
              (V{128, 147, 167, 186, 206, 225, 245, 21, 37, 53, 70, 89, 109}));
    // Mode 1 keeps two before the one nearest 128 to the end; mode 2 the start to two past 102.
    EXPECT_EQ(classic(13, 1, 0.5f, 1.0f), (V{86, 107, 128, 149, 171, 192, 213, 234, 255}));
    EXPECT_EQ(classic(13, 2, 0.0f, 0.4f), (V{13, 31, 48, 66, 86, 107, 128, 149}));
    // A start after the end in index order comes out reversed.
    EXPECT_EQ(classic(13, 1, 0.4f, 0.0f), (V{149, 128, 107, 86, 66, 48, 31, 13}));

    struct FineCase {
        int target, lens;
        V engine;
    } fine[] = {{100, 50, {85, 90, 95, 100, 105, 110}}, {100, 150, {115, 110, 105, 100, 95, 90}}};
    for (const auto& c : fine) {
        h = sCAFFocusHint{};
        FocusFineScan(h, c.target, static_cast<uint16_t>(c.lens));
        EXPECT_EQ(V(h.searchPositions, h.searchPositions + h.searchCount), c.engine) << c.lens;
    }

    // A step that cannot span the lens within the table leaves the list alone.
    h = sCAFFocusHint{};
    h.searchCount = 3;
    h.searchPositions[0] = 7;
    EXPECT_FALSE(FocusNewStatsPositions(
        h, {.dofStep = 1, .modelPivot = 70, .modelSlope = 1.2f, .stepScale = 0.5f}, 1.0f, 0));
    EXPECT_FALSE(FocusNewStatsPositions(h, {.dofStep = -4, .stepScale = 1.0f}, 1.0f, 0));
    EXPECT_FALSE(FocusNewStatsPositions(h, {.dofStep = 20, .stepScale = 1.0f}, 0.0f, 0));
    EXPECT_EQ(h.searchCount, 3u);
    EXPECT_EQ(h.searchPositions[0], 7);
    ASSERT_TRUE(FocusNewStatsPositions(
        h, {.dofStep = 20, .modelPivot = 70, .modelSlope = 1.2f, .stepScale = 1.0f}, 1.0f, 0));
    EXPECT_EQ(h.searchCount, 14u);
    EXPECT_EQ(h.searchPositions[0], 0);
    EXPECT_EQ(h.searchPositions[h.searchCount - 1], 255);
    EXPECT_TRUE(std::is_sorted(h.searchPositions, h.searchPositions + h.searchCount));
}

TEST(FocusSearchPositions, BandsOfSteadyAndFlatHistories) {
    sCAFFocusHint h;
    h.hintWindowCount = 3;
    h.scoreLowK = h.scoreHighK = 325;
    h.scoreLowFrac = 85;
    h.ratioLowK = h.ratioHighK = 325.0f;
    h.ratioLowFrac = 85.0f;
    for (size_t k = 0; k < kHintHistory; k++) {
        h.scoreHistory[0][k] = 1000;
        h.ratioHistory[0][k] = 0.5f;
        h.scoreHistory[2][k] = 3769488991;  // more bits than single precision keeps
    }
    FocusBands(h, false);
    // A steady mean lies within its own band.
    EXPECT_GE(h.scoreBandHigh[2], 3769488991);
    EXPECT_LE(h.scoreBandLow[2], 3769488991);
    // A zero spread: 85 per cent of the mean below, the mean above; the ratio band is the mean.
    EXPECT_EQ(h.scoreBandLow[0], 850);
    EXPECT_EQ(h.scoreBandHigh[0], 1000);
    EXPECT_FLOAT_EQ(h.ratioBandLow[0], 0.5f);
    EXPECT_FLOAT_EQ(h.ratioBandHigh[0], 0.5f);
    // All zero: no division by zero, every band 0.
    EXPECT_EQ(h.scoreBandLow[1], 0);
    EXPECT_FLOAT_EQ(h.ratioBandLow[1], 0.0f);
    EXPECT_EQ(h.windowWeight[0], 2u);
    EXPECT_EQ(h.windowWeight[1], 8u);
}

// The filter's own runs through its command path: with the firmware hint on before the start,
// the first frame sets up the scan list; continuous focus then rescans once for a lasting change
// and never for a steady scene; a focus-now request that does not lock is answered next frame.
class FocusHints : public FocusFilter {
protected:
    void SetUp() override {
        FocusFilter::SetUp();
        ASSERT_EQ(filter->Start(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(filter->Stop(), 0);
        FocusFilter::TearDown();
    }
    // A frame; the lens controller reports the lens settled (the band gate).
    // `preview`: the frame is the preview camera's.
    int HintFrame(bool preview = true) {
        const bool before = filter->Engine(0)->IsOneShotFocusInProcess();
        // A camera on its own is its group's primary and master.
        frames.meta->isMetaMaster = true;
        frames.meta->isMaster = preview;
        last.channelBusy = 1;
        Frame();
        return !before && filter->Engine(0)->IsOneShotFocusInProcess() ? 1 : 0;
    }
};

TEST_F(FocusHints, TheFirstFrameSetsUpTheScanList) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    uint32_t value = 0;
    ASSERT_EQ(filter->PropertyRead(0, CAFBase::kPropFocusNowHintFW, &value), 0);
    EXPECT_EQ(value, 1u);
    Frame();
    uint8_t list[256] = {};
    uint16_t count = 0;
    ASSERT_EQ(filter->SearchPositionGet(0, list, &count), 0);
    const std::vector<int> expected{13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255};
    EXPECT_EQ(std::vector<int>(list, list + count), expected);
    // The host's debug block carries the same set-up.
    EXPECT_EQ(filter->State(0)->hint.searchCount, 13u);
}

TEST_F(FocusHints, ASteadySceneNeverRescansALastingChangeOnce) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    ASSERT_EQ(filter->ContinuousFocusEnable(0, true), 0);
    lens = 140;
    int scans = 0;
    for (int i = 0; i < 80; i++)
        scans += HintFrame();
    EXPECT_EQ(scans, 0) << "a steady scene rescanned";
    EXPECT_EQ(filter->State(0)->hint.bandsReady, 1);
    // The subject moves away and stays there: every score falls.
    frames.subject = 60;
    for (int i = 0; i < 150; i++)
        scans += HintFrame();
    const auto& hh = filter->State(0)->hint;
    EXPECT_EQ(scans, 1) << "trigger count " << hh.triggerCount;
    EXPECT_LE(std::abs(static_cast<int>(lens) - 60), 11) << "lens " << lens;
    EXPECT_EQ(filter->State(0)->cafEnabled, 1) << "continuous focus resumes after the scan";
}

// Frames that hold the focus: the hint starts afresh on each, noting the frame and the time since
// the last scan, so a lasting change starts nothing; a hold of the focus also keeps phase
// detection's forced trigger from starting a run, a hold of the hint alone does not. Once the
// hold ends the hint starts from the scene it finds.
TEST_F(FocusHints, AHeldFrameStartsNoRunAndItsHintStartsAfresh) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    ASSERT_EQ(filter->ContinuousFocusEnable(0, true), 0);
    auto& s = *filter->State(0);
    lens = 140;
    for (int i = 0; i < 80; i++)
        HintFrame();
    ASSERT_EQ(s.hint.bandsReady, 1);
    struct Row {
        const char* what;
        uint8_t afHold, hintHold;
        uint16_t subject;  // where the subject moves while the frames hold
        int forcedScans;   // runs the forced trigger starts on a held frame
    };
    for (const Row& row :
         {Row{"the focus held", 1, 0, 60, 0}, Row{"the hint held", 0, 1, 140, 1}}) {
        SCOPED_TRACE(row.what);
        frames.subject = row.subject;
        frames.meta->afHold = row.afHold;
        frames.meta->hintHold = row.hintHold;
        int scans = 0;
        for (int i = 0; i < 150; i++) {
            s.hint.partnerRefocusRequest = s.hint.partnerRefocusSeen = 1;
            s.hint.heldFrameTime = ~uint64_t{0};
            s.hint.heldSinceScanEnd = ~uint32_t{0};
            s.hint.flashScanStarted = 1;
            scans += HintFrame();
            // Only a frame whose hint runs lets the flash's scan go.
            EXPECT_EQ(s.hint.flashScanStarted, row.afHold);
            ASSERT_EQ(s.hint.heldFrameTime, IspTimeCodeGet()) << "frame " << i;
            ASSERT_NE(s.hint.heldSinceScanEnd, ~uint32_t{0}) << "frame " << i;
            EXPECT_EQ(s.hint.partnerRefocusRequest + s.hint.partnerRefocusSeen, 0);
            EXPECT_EQ(s.hint.triggerCount, 0);
        }
        EXPECT_EQ(scans, 0) << "a held frame rescanned";
        CPDAFResult result{};
        result.status = PDAF::kStatusNoData;
        result.forcedTrigger = 1;
        pdaf = &result;
        scans = HintFrame();
        result = {};
        HintFrame();
        pdaf = nullptr;
        EXPECT_EQ(scans, row.forcedScans);
        for (int i = 0; i < 40 && filter->Engine(0)->IsOneShotFocusInProcess(); i++)
            HintFrame();
        frames.meta->afHold = frames.meta->hintHold = 0;
        if (row.afHold) {
            // Released, the hint takes the scene it finds as its own; a change after that
            // rescans once.
            scans = 0;
            for (int i = 0; i < 100; i++)
                scans += HintFrame();
            EXPECT_EQ(scans, 0);
            frames.subject = 100;
            for (int i = 0; i < 150; i++)
                scans += HintFrame();
            EXPECT_EQ(scans, 1);
        }
        EXPECT_LE(std::abs(static_cast<int>(lens) - frames.subject), 11) << "lens " << lens;
    }
    // Phase detection tracking its subject moves the lens under continuous focus, but not on a
    // frame that holds the focus.
    for (const uint8_t held : {1, 0}) {
        SCOPED_TRACE(held ? "held" : "not held");
        CPDAFResult tracking{};
        tracking.status = PDAF::kStatusTracking;
        tracking.focusPos = lens;
        tracking.targetPosition = static_cast<float>(lens - 30);
        for (auto& point : tracking.approachCurve)
            point = {255, 1.0f};
        pdaf = &tracking;
        frames.meta->afHold = held;
        const uint16_t before = lens;
        HintFrame();
        HintFrame();
        EXPECT_EQ(lens == before, held != 0) << "lens " << lens;
        frames.meta->afHold = 0;
        pdaf = nullptr;
    }
}

// The host's hold keeps a lasting change from rescanning until the preview camera's unlit frame
// releases it; a change after that rescans.
TEST_F(FocusHints, AHoldKeepsTheRescanUntilThePreviewFrameReleasesIt) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    ASSERT_EQ(filter->ContinuousFocusEnable(0, true), 0);
    lens = 140;
    int scans = 0;
    for (int i = 0; i < 80; i++)
        scans += HintFrame();
    ASSERT_EQ(scans, 0);
    ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropHoldRequest, 1));
    frames.subject = 60;
    for (int i = 0; i < 150; i++)
        scans += HintFrame(/*preview=*/false);
    EXPECT_EQ(scans, 0) << "rescanned while held";
    // A preview frame the main flash lights keeps the hold.
    frames.meta->flash.flashFrame = 1;
    HintFrame();
    frames.meta->flash.flashFrame = 0;
    frames.subject = 100;
    for (int i = 0; i < 150; i++)
        scans += HintFrame(/*preview=*/false);
    EXPECT_EQ(scans, 0) << "a lit frame released the hold";
    // Released, the next lasting change rescans.
    HintFrame();
    frames.subject = 200;
    for (int i = 0; i < 150; i++)
        scans += HintFrame();
    EXPECT_EQ(scans, 1);
    EXPECT_LE(std::abs(static_cast<int>(lens) - 200), 11) << "lens " << lens;
}

// Frames the main flash lights say nothing of the unlit scene: a change seen only on them starts
// nothing and is not used up, so the first unlit frames rescan for it once.
TEST_F(FocusHints, LitFramesGiveTheHintNoSayAndTheUnlitSceneRescansOnce) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    ASSERT_EQ(filter->ContinuousFocusEnable(0, true), 0);
    lens = 140;
    int scans = 0;
    for (int i = 0; i < 80; i++)
        scans += HintFrame();
    ASSERT_EQ(scans, 0);
    frames.subject = 60;
    frames.meta->flash.flashFrame = 1;
    for (int i = 0; i < 150; i++)
        scans += HintFrame();
    EXPECT_EQ(scans, 0) << "a lit frame started a run";
    EXPECT_EQ(filter->State(0)->hint.triggerCount, 0) << "the hint counted a lit frame";
    frames.meta->flash.flashFrame = 0;
    for (int i = 0; i < 150; i++)
        scans += HintFrame();
    EXPECT_EQ(scans, 1);
    EXPECT_LE(std::abs(static_cast<int>(lens) - 60), 11) << "lens " << lens;
}

// The flash's scan: its first lit frame sets up the wide search list once and starts the hint
// afresh; no lit frame decides a refocus; the next unlit frame ends the flash's hand.
TEST_F(FocusHints, TheFlashScansFirstLitFrameSetsUpItsListOnce) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    auto& s = *filter->State(0);
    s.historyBufferCount = 1;
    HintFrame();
    const uint32_t wideStart = s.hint.scanStart;
    ASSERT_NE(wideStart, 100u);
    auto stale = [&] {
        s.hint.narrowRequest = 1;
        s.hint.scanStart = s.hint.scanFirst = 100;
        s.hint.partnerRefocusRequest = s.hint.partnerRefocusSeen = 1;
        s.hint.pdafConfirming = 1;
    };
    struct Row {
        const char* what;
        uint8_t lit, scanRequest;
        bool setUp;  // The frame sets up the flash scan's list.
        uint8_t started, handled;
    };
    const Row rows[] = {
        {"a lit frame without the flash's scan", 1, 0, false, 0, 0},
        {"the flash scan's first lit frame", 1, 1, true, 1, 1},
        {"its second lit frame", 1, 1, false, 1, 1},
        {"an unlit frame", 0, 1, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        stale();
        frames.meta->flash.flashFrame = row.lit;
        last.flashScanRequest = row.scanRequest;
        HintFrame();
        EXPECT_EQ(s.hint.flashScanStarted, row.started);
        EXPECT_EQ(s.hint.flashScanHandled, row.handled);
        if (row.lit) {
            EXPECT_EQ(s.hint.narrowRequest, row.setUp ? 0 : 1);
            EXPECT_EQ(s.hint.scanFirst, row.setUp ? wideStart : 100u);
            EXPECT_EQ(s.hint.partnerRefocusRequest + s.hint.partnerRefocusSeen, row.setUp ? 0 : 2);
            EXPECT_EQ(s.hint.pdafConfirming, row.setUp ? 0 : 1);
        }
    }
}

TEST_F(FocusHints, APreFlashScanReportsItsEndOnce) {
    Frame();
    // The capture side asks for the flash's focus; the scan then runs to its end.
    last.flashRequest = 1;
    Frame();
    EXPECT_EQ(last.bInFlash, 1);
    ASSERT_TRUE(filter->CmdOneShot(0));
    int preflashDone = 0;
    for (int i = 0; i < 60 && doneCount == 0; i++) {
        Frame();
        preflashDone += last.bAFDonePreflash;
        EXPECT_EQ(last.bAFDonePreflash, last.searchDone) << "frame " << i;
    }
    ASSERT_EQ(doneCount, 1);
    EXPECT_EQ(preflashDone, 1);
    EXPECT_EQ(last.bInFlash, 0);
    for (int i = 0; i < 3; i++) {
        Frame();
        EXPECT_EQ(last.bAFDonePreflash, 0);
    }
}

// The capture holds the second pre-flash's scan request on every frame until the scan's end
// reaches it: the scan starts once and runs to its end, and is not started again each frame.
TEST_F(FocusHints, AScanRequestHeldOverFramesStartsOneScanThatEnds) {
    filter->State(0)->historyBufferCount = 1;
    Frame();
    int preflashDone = 0;
    for (int i = 0; i < 60 && doneCount == 0; i++) {
        last.flashScanRequest = 1;
        Frame();
        EXPECT_EQ(last.bInFlash, doneCount == 0 ? 1 : 0) << "frame " << i;
        preflashDone += last.bAFDonePreflash;
    }
    ASSERT_EQ(doneCount, 1) << "the held request restarted the scan";
    EXPECT_EQ(preflashDone, 1);
}

// A bare flash request starts nothing; the scan request that follows it starts the flash's scan,
// whether the flash request stays on the frames (true) or not, and the scan's end is reported
// once. The request held past the end does not start the scan again.
class FlashRequests : public FocusHints, public ::testing::WithParamInterface<bool> {};

TEST_P(FlashRequests, AScanRequestAfterAFlashRequestStartsTheFlashsScan) {
    const bool flashHeld = GetParam();
    filter->State(0)->historyBufferCount = 1;
    Frame();
    for (int i = 0; i < 3; i++) {
        last.flashRequest = 1;
        Frame();
        EXPECT_EQ(last.bInFlash, 1);
    }
    EXPECT_EQ(filter->State(0)->hint.flashScanStarted, 0);
    // The flash's scan switches continuous focus off, and its first frame's output says so.
    filter->State(0)->cafEnabled = 1;
    int preflashDone = 0, frame = 0;
    const auto requested = [&] {
        last.flashRequest = flashHeld ? 1 : 0;
        last.flashScanRequest = 1;
        Frame();
        preflashDone += last.bAFDonePreflash;
    };
    for (; frame < 60 && doneCount == 0; frame++) {
        requested();
        EXPECT_EQ(last.cafEnabled, 0) << "frame " << frame;
    }
    ASSERT_EQ(doneCount, 1) << "the scan request was dropped";
    EXPECT_GT(frame, 2) << "a scan, not a frame's early end";
    for (int i = 0; i < 20; i++)
        requested();
    EXPECT_EQ(doneCount, 1) << "the held request started the scan again";
    EXPECT_EQ(preflashDone, 1);
}

INSTANTIATE_TEST_SUITE_P(FlashHeldOrDropped, FlashRequests, ::testing::Bool());

TEST_F(FocusHints, TheSecondFilterVersionsDoNotVoteOnClassicStatistics) {
    // Versions 2 and 3 follow scores that classic statistics do not have: they take no bands
    // and never rescan, even when the subject moves away.
    for (uint32_t blurM : {0u, 1u}) {
        SCOPED_TRACE(blurM ? "version 3" : "version 2");
        ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
        ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropNewHintTuning, 1, true), 0);
        ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropBlurMStats, blurM, true), 0);
        ASSERT_EQ(filter->ContinuousFocusEnable(0, true), 0);
        lens = 140;
        frames.subject = 140;
        int scans = 0;
        for (int i = 0; i < 80; i++)
            scans += HintFrame();
        EXPECT_EQ(filter->State(0)->hint.bandsReady, 0);
        frames.subject = 60;
        for (int i = 0; i < 80; i++)
            scans += HintFrame();
        EXPECT_EQ(scans, 0);
    }
}

TEST_F(FocusHints, FocusNowWithoutLockIsAnsweredOnTheNextFrame) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    Frame();
    sFocusNowParams request{};
    request.requestId = 0x1234;
    request.lockWhenDone = 0;
    ASSERT_EQ(filter->FocusNow(0, &request, sizeof request), 0);
    Frame();
    uint32_t answered;
    std::memcpy(&answered, reinterpret_cast<const uint8_t*>(&frames.Host()) + 0xAD8, 4);
    EXPECT_EQ(answered, 0x1234u);
}

// A locking focus-now that arrives while the frames hold the focus is kept, not used up on a frame
// that cannot start its scan: the first frame after the hold scans.
TEST_F(FocusHints, AFocusNowDuringAHoldScansOnceTheHoldEnds) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    ASSERT_EQ(filter->ContinuousFocusEnable(0, true), 0);
    HintFrame();
    frames.meta->afHold = 1;
    sFocusNowParams request{};
    request.lockWhenDone = 1;
    ASSERT_EQ(filter->FocusNow(0, &request, sizeof request), 0);
    int scans = 0;
    for (int i = 0; i < 5; i++)
        scans += HintFrame();
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(filter->State(0)->focusNowPending, 1);
    frames.meta->afHold = 0;
    EXPECT_EQ(HintFrame(), 1);
}

TEST_F(FocusHints, CommandsAnsweredOnceWholeShortAndToABadChannel) {
    uint32_t value = 0;
    sFocusNowParams request{};
    uint8_t list[256];
    uint16_t count;
    // A bad channel is refused by every operation.
    EXPECT_NE(filter->PropertyWrite(6, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    EXPECT_NE(filter->PropertyRead(6, CAFBase::kPropFocusNowHintFW, &value), 0);
    EXPECT_NE(filter->SearchPositionGet(6, list, &count), 0);
    EXPECT_NE(filter->FocusNow(6, &request, sizeof request), 0);
    EXPECT_NE(filter->FocusHint(6), 0);
    EXPECT_NE(filter->FocusRangeRestrictionModeSet(6, 1, true), 0);
    EXPECT_NE(filter->SearchPositionSet(6, list, 1), 0);
    EXPECT_NE(filter->FocusModeSet(6, 1, true), 0);
    EXPECT_NE(filter->MatrixModeConfigGet(6, nullptr), 0);
    // A list longer than a scan holds is refused and the list in force kept.
    ASSERT_EQ(filter->SearchPositionGet(0, list, &count), 0);
    const uint16_t kept = count;
    uint8_t longer[300] = {};
    EXPECT_NE(filter->SearchPositionSet(0, longer, 300), 0);
    ASSERT_EQ(filter->SearchPositionGet(0, list, &count), 0);
    EXPECT_EQ(count, kept);
    // A short record and an id the filter does not answer are refused.
    EXPECT_NE(filter->FocusNow(0, &request, 20), 0);
    EXPECT_NE(filter->PropertyRead(0, 1799, &value), 0);
    EXPECT_NE(filter->PropertyWrite(0, 1799, 1, true), 0);
    EXPECT_NE(filter->SearchPositionGet(0, nullptr, &count), 0);
    // Whole: a write reads back as written, and once.
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropRangeRestriction, 2, true), 0);
    ASSERT_EQ(filter->PropertyRead(0, CAFBase::kPropRangeRestriction, &value), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(filter->PendingCommands(), 0u);
    ASSERT_EQ(filter->FocusHint(0), 0);
    EXPECT_EQ(filter->State(0)->refocusRequest, 1);
}

// The new-statistics switch turns on the tile and blur-metric statistics only on the platforms
// whose statistics carry them; the other four switches follow it everywhere.
TEST_F(FocusHints, TheNewStatisticsSwitchCarriesTilesAndBlurOnlyWhereThePlatformHasThem) {
    struct Case {
        uint32_t platform;
        uint32_t tiles, blur;
    };
    for (const Case c : {Case{172, 1, 1}, Case{175, 1, 1}, Case{44, 1, 0}, Case{196, 1, 0},
                         Case{171, 0, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.platform);
        filter->CmdNewCBAFStatsParamsSet(1, c.platform);
        bool known = false;
        uint32_t tiles = 9, blur = 9, search = 9;
        ASSERT_TRUE(filter->CmdPropertyRead(0, CAFBase::kPropAfTiles, &tiles, &known));
        ASSERT_TRUE(filter->CmdPropertyRead(0, CAFBase::kPropBlurMStats, &blur, &known));
        ASSERT_TRUE(filter->CmdPropertyRead(0, CAFBase::kPropNewCBAFSearch, &search, &known));
        EXPECT_EQ(tiles, c.tiles);
        EXPECT_EQ(blur, c.blur);
        EXPECT_EQ(search, 1u);
        filter->CmdNewCBAFStatsParamsSet(0, c.platform);
        ASSERT_TRUE(filter->CmdPropertyRead(0, CAFBase::kPropBlurMStats, &blur, &known));
        EXPECT_EQ(blur, 0u);
    }
    // Through the task: set, then read back.
    ASSERT_EQ(filter->NewCBAFStatsParamsSet(0, 1, true), 0);
    uint8_t on = 0;
    ASSERT_EQ(filter->NewCBAFStatsParamsGet(0, &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_NE(filter->NewCBAFStatsParamsGet(6, &on), 0);
}

// A frame asks for the blur metric in step with it only on a channel with focus histories and
// with the blur-metric statistics on; a channel's histories are its own.
TEST_F(FocusHints, AFrameAsksForTheBlurMetricWithHistoriesAndBlurStatistics) {
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropBlurMStats, 1, true), 0);
    HintFrame();
    EXPECT_EQ(last.blurMRealTime, 0) << "no histories yet";
    ASSERT_EQ(filter->AllocateAFHistoryBuffers(0, 1, true), 0);
    EXPECT_EQ(filter->State(0)->historyBufferCount, 1u);
    EXPECT_EQ(filter->State(1)->historyBufferCount, 0u);
    HintFrame();
    EXPECT_EQ(last.blurMRealTime, 1);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropBlurMStats, 0, true), 0);
    HintFrame();
    EXPECT_EQ(last.blurMRealTime, 0) << "the blur statistics off";
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropBlurMStats, 1, true), 0);
    ASSERT_EQ(filter->AllocateAFHistoryBuffers(0, 0, true), 0);
    HintFrame();
    EXPECT_EQ(last.blurMRealTime, 0) << "the histories given back";
    EXPECT_NE(filter->AllocateAFHistoryBuffers(6, 1, true), 0);
}

// The queries the host debugs focus with, answered into the caller's storage while it waits:
// the scan history after a one-shot scan, the matrix mode's last selection, the slave camera's
// focus and the pre-flash advice.
TEST_F(FocusHints, TheHistoryMatrixSlaveAndPreFlashQueriesAnswerTheCallersStorage) {
    ASSERT_TRUE(filter->CmdOneShot(0));
    for (int i = 0; i < 60 && doneCount == 0; i++)
        Frame();
    ASSERT_EQ(doneCount, 1);
    uint32_t count = 0;
    uint16_t positions[256] = {};
    auto histories = std::make_unique<sCIspAFScoreHistory[]>(kStatAFWindowCount);
    ASSERT_EQ(filter->ScanHistoryGet(0, &count, positions, histories.get()), 0);
    ASSERT_GE(count, 5u);
    EXPECT_TRUE(std::is_sorted(positions, positions + count)) << "in the order the scan took them";
    EXPECT_EQ(histories[0].valid, 1);
    EXPECT_EQ(histories[1].valid, 0) << "one window has statistics";
    // The window's best score lies at the position nearest the subject.
    const uint64_t* best = std::max_element(histories[0].score, histories[0].score + count);
    const int at = positions[best - histories[0].score];
    EXPECT_LE(std::abs(at - 140), 16) << "best at " << at;
    EXPECT_NE(filter->ScanHistoryGet(0, nullptr, positions, histories.get()), 0);
    EXPECT_NE(filter->ScanHistoryGet(6, &count, positions, histories.get()), 0);

    // The matrix mode's record: every array written, the counts in the frame.
    std::vector<uint32_t> position(16, 0xAAAAAAAA);
    std::vector<uint8_t> weight(16, 0xAA), index(16, 0xAA);
    std::vector<uint16_t> scan(20, 0xAAAA);
    std::vector<uint64_t> scores(320, ~0ull);
    CAFBase::sMatrixModeDebugArgs where{
        position.data(), weight.data(), index.data(), scan.data(), scores.data(), 7, 7, 7};
    ASSERT_EQ(filter->MatrixModeDebugGet(0, &where), 0);
    EXPECT_EQ(where.windowCount, 0) << "no matrix selection ran";
    EXPECT_EQ(where.positionCount, 0);
    EXPECT_EQ(scores[319], 0u) << "the scores written";
    where.windowScores = nullptr;
    EXPECT_NE(filter->MatrixModeDebugGet(0, &where), 0);

    // The slave camera's focus, as the multi-camera path leaves it.
    filter->State(0)->slaveFocusPosition = 3 * 256 + 128;
    filter->State(0)->slaveObjectDistance = -1;
    int32_t value = 0;
    ASSERT_EQ(filter->FocusSlavePosGet(0, &value), 0);
    EXPECT_EQ(value, 896);
    ASSERT_EQ(filter->FocusSlaveDistGet(0, &value), 0);
    EXPECT_EQ(value, -1);
    uint32_t word = 0;
    ASSERT_EQ(filter->PropertyRead(0, CAFBase::kPropSlaveFocusPosition, &word), 0);
    EXPECT_EQ(word, 896u);
    EXPECT_NE(filter->FocusSlavePosGet(6, &value), 0);

    // Pre-flash advice: phase detection that cannot focus asks for a scan, but only on a channel
    // with focus histories and never while a focus-now request locks the lens.
    struct Case {
        PDAF::Status status;
        uint16_t validPercent;
        uint32_t histories;
        uint8_t lock, hintScan, partnerScan, multiCam;
        uint8_t advice;
    };
    const Case cases[] = {
        {PDAF::kStatusNotAvailable, 100, 1, 0, 0, 0, 0, 1},
        {PDAF::kStatusNoData, 100, 1, 0, 0, 0, 0, 1},
        {PDAF::kStatusTracking, 65, 1, 0, 0, 0, 0, 1},
        {PDAF::kStatusTracking, 66, 1, 0, 0, 0, 0, 0},
        {PDAF::kStatusTracking, 66, 1, 0, 1, 0, 0, 1},
        {PDAF::kStatusTracking, 66, 1, 0, 0, 1, 1, 1},
        {PDAF::kStatusTracking, 66, 1, 0, 0, 1, 0, 0},
        {PDAF::kStatusNoData, 100, 0, 0, 0, 0, 0, 0},
        {PDAF::kStatusNoData, 100, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " valid " << c.validPercent
                                        << " hist " << c.histories << " lock " << int(c.lock));
        auto* s = filter->State(0);
        s->pdafResult.status = c.status;
        s->pdafResult.validPercent = c.validPercent;
        s->historyBufferCount = c.histories;
        s->focusNowParams.lockWhenDone = c.lock;
        s->hintStartedScan = c.hintScan;
        filter->State(1)->hintStartedScan = c.partnerScan;
        filter->State(1)->hint.preFlashHint = 9;
        uint8_t advice = 9;
        ASSERT_EQ(filter->FocusNowHintPreFlashFWGet(0, c.multiCam, &advice), 0);
        EXPECT_EQ(advice, c.advice);
        EXPECT_EQ(s->hint.preFlashHint, c.advice);
        EXPECT_EQ(filter->State(1)->hint.preFlashHint, c.advice) << "the partner keeps it too";
    }
    filter->State(0)->historyBufferCount = 0;
    uint8_t advice;
    EXPECT_NE(filter->FocusNowHintPreFlashFWGet(6, false, &advice), 0);
}

struct sBracketCaller {
    CAFTovra* filter;
    bool waitForSlave = false;
    int timeout = kfx::os::kWaitForever;
    bool done = false;
    int status = 1;
};

void AskForBracketFocus() {
    auto* c = static_cast<sBracketCaller*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    c->status = c->filter->FocusAndSuspendForBracket(0, c->waitForSlave, c->timeout);
    c->done = true;
}

// Bracket focus-and-suspend holds its caller until a frame acknowledges the channel's last lens
// request, then suspends the focus until the last bracket; a stream that stops, or the host's
// end of the wait, answers the caller with a failure instead of leaving it waiting.
TEST_F(FocusHints, ABracketsFocusHoldsItsCallerUntilTheLensSettles) {
    sBracketCaller caller{filter};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    auto ask = [&](const char* name) {
        caller.done = false;
        caller.status = 1;
        kfx::os::TaskStart(kfx::os::TaskCreate(
            {name, 40, stack.data(), stack.size(), AskForBracketFocus, &caller, false}));
        Sleep(1);
    };
    ASSERT_EQ(filter->FocusAndSuspendForBracketParams(0, 20000), 0);
    // With no channel streaming no frame could settle it: refused at once.
    EXPECT_NE(filter->FocusAndSuspendForBracket(0, false), 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Sleep(1);
    lens = 140;
    Frame();
    ask("BKT1");
    EXPECT_FALSE(caller.done);
    uint32_t value = 0;
    ASSERT_EQ(filter->PropertyRead(0, CAFBase::kPropFocusAndSuspend, &value), 0);
    EXPECT_EQ(value, 1u);
    // A frame whose echo is not the channel's last request does not settle it.
    last.counter = static_cast<uint16_t>(filter->State(0)->counter + 1);
    Frame();
    Sleep(1);
    EXPECT_FALSE(caller.done) << "a stale echo settled the bracket";
    Frame();
    Sleep(1);
    ASSERT_TRUE(caller.done);
    EXPECT_EQ(caller.status, 0);
    EXPECT_EQ(filter->State(0)->bracketFocusDone, 1);
    EXPECT_EQ(last.bracketFocusDone, 1) << "the settling frame's output";
    ASSERT_EQ(filter->PropertyRead(0, CAFBase::kPropFocusSuspendEnd, &value), 0);
    EXPECT_EQ(value, 1u) << "suspended";
    // While suspended no run starts; the last bracket ends the suspension.
    ASSERT_EQ(filter->ContinuousFocusEnable(0, true), 0);
    // The release clears the bracket's focus of a channel with histories, and the releasing
    // frame's output says so.
    frames.meta->ae.isLastBracket = 1;
    filter->State(0)->historyBufferCount = 1;
    Frame();
    filter->State(0)->historyBufferCount = 0;
    EXPECT_EQ(last.bracketFocusDone, 0) << "the releasing frame's output";
    frames.meta->ae.isLastBracket = 0;
    ASSERT_EQ(filter->PropertyRead(0, CAFBase::kPropFocusSuspendEnd, &value), 0);
    EXPECT_EQ(value, 0u);

    // The host ends the wait: the caller learns that the focus did not settle.
    ask("BKT2");
    EXPECT_FALSE(caller.done);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusSuspendEnd, 1, true), 0);
    Sleep(1);
    ASSERT_TRUE(caller.done);
    EXPECT_EQ(caller.status, -1);

    // A bounded wait gives up on its own; the settling frame then answers the filter's copy.
    caller.timeout = 5;
    ask("BKT4");
    Sleep(10);
    ASSERT_TRUE(caller.done);
    EXPECT_NE(caller.status, 0);
    EXPECT_EQ(filter->FocusAndSuspendActive(), 1);
    Frame();
    EXPECT_EQ(filter->FocusAndSuspendActive(), 0);
    EXPECT_EQ(filter->FocusSuspended(), 1);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusSuspendEnd, 1, true), 0);
    caller.timeout = kfx::os::kWaitForever;

    // The channel stops while the caller waits: answered the same way.
    ask("BKT3");
    EXPECT_FALSE(caller.done);
    ASSERT_EQ(filter->ChannelStop(0, kfx::os::kWaitForever), 0);
    Sleep(1);
    ASSERT_TRUE(caller.done);
    EXPECT_EQ(caller.status, -1);
    EXPECT_EQ(filter->FocusAndSuspendActive(), 0);
    EXPECT_NE(filter->FocusAndSuspendForBracketParams(6, 1), 0);
}

// The property table: each id answers what it was given, the read-only ones refuse nothing
// but keep their value, and the continuous-focus mode follows its four values.
TEST_F(FocusHints, ThePropertyTableReadsBackWhatItWasGiven) {
    struct Row {
        uint32_t id, write, read;
    };
    for (const Row r :
         {Row{CAFBase::kPropTrackParam, 7, 7},
          Row{CAFBase::kPropPdafStepParam, 0xFFFFFFF0u, 0xFFFFFFF0u},
          Row{CAFBase::kPropOneShotViaRefocus, 5, 1}, Row{CAFBase::kPropOneShotKeepsCaf, 1, 1},
          Row{CAFBase::kPropMultiCamFocus, 1, 1}, Row{CAFBase::kPropMultiCamBehavior, 2, 2},
          Row{CAFBase::kPropNewCBAFStats, 1, 1}, Row{CAFBase::kPropAfDebug, 3, 3},
          Row{CAFBase::kPropKaleidoEnable, 1, 1}, Row{CAFBase::kPropDigitalFlashRule, 1, 1},
          Row{CAFBase::kPropSlaveFocusPosition, 5, 0}}) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(filter->PropertyWrite(0, r.id, r.write, true), 0);
        uint32_t value = 9;
        ASSERT_EQ(filter->PropertyRead(0, r.id, &value), 0);
        EXPECT_EQ(value, r.read);
    }
    uint32_t value = 9;
    ASSERT_EQ(filter->PropertyRead(0, CAFBase::kPropMultiCamIndependent, &value), 0);
    EXPECT_EQ(value, 0u) << "a behaviour other than 0 is not independent";
    // Continuous-focus mode: value, enabled, variant; 4 keeps the switch.
    struct Mode {
        uint32_t value;
        uint8_t enabled, variant;
    };
    for (const Mode m :
         {Mode{2, 1, 1}, Mode{0, 0, 0}, Mode{3, 1, 2}, Mode{4, 1, 2}, Mode{1, 1, 0}}) {
        SCOPED_TRACE(m.value);
        ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropContinuousFocusMode, m.value, true), 0);
        EXPECT_EQ(filter->State(0)->cafEnabled, m.enabled);
        EXPECT_EQ(filter->State(0)->cafVariant, m.variant);
        EXPECT_EQ(filter->State(0)->trackParam, 3u);
    }
    // A one-shot request that goes through the run triggers leaves the engine idle and, with
    // its switch, continuous focus on.
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropOneShotViaRefocus, 1, true), 0);
    ASSERT_EQ(filter->OneShot(0, true), 0);
    EXPECT_EQ(filter->State(0)->refocusRequest, 1);
    EXPECT_FALSE(filter->Engine(0)->IsOneShotFocusInProcess());
    EXPECT_EQ(filter->State(0)->cafEnabled, 1) << "kept by the switch set above";
}

// Continuous focus keeps the host's variant byte: 1 and 2 as sent, anything else the first.
TEST_F(FocusHints, ContinuousFocusKeepsTheHostsVariant) {
    for (const auto [sent, kept] : {std::pair{2, 2}, std::pair{1, 1}, std::pair{7, 0}}) {
        SCOPED_TRACE(sent);
        ASSERT_EQ(filter->ContinuousFocusEnable(0, true, static_cast<uint8_t>(sent)), 0);
        EXPECT_EQ(filter->State(0)->cafEnabled, 1);
        EXPECT_EQ(filter->State(0)->cafVariant, kept);
    }
}

// Version 1's tuning of a still capture without phase detection: channels other than 1 of the
// platforms 80 to 83 take the 750 set, the rest the 240 set; the frame's gain floor lifts the
// gain cap, so a high gain widens the score band.
TEST_F(FocusFilter, TheFirstHintTuningTakesThePlatformsSetAndTheGainFloor) {
    auto meta = std::make_unique<sMetaData>();
    meta->frameRateQ8 = 30 * 256;
    meta->ae.luxEstimate = 100;
    CAFTovra::sCAFCameraFocusState& s = *filter->State(0);
    s.focusNowParams.captureIntent = 1;
    s.focusNowParams.usePdaf = 0;
    struct Case {
        uint32_t platform;
        size_t channel;
        uint64_t scoreK;
    };
    for (const Case c : {Case{80, 0, 750}, Case{83, 2, 750}, Case{80, 1, 240}, Case{172, 0, 240}}) {
        SCOPED_TRACE(c.platform * 10 + c.channel);
        filter->platformId = c.platform;
        CAFTovra::sCAFCameraFocusState& t = *filter->State(c.channel);
        t.focusNowParams = s.focusNowParams;
        filter->UpdateFocusHintTuningV1(c.channel, meta.get(), t);
        EXPECT_EQ(t.hint.scoreLowK, c.scoreK);
        EXPECT_EQ(t.hint.bandDelay, 0u);
        EXPECT_EQ(t.hint.warmFrames, 5u);
    }
    // A gain of 30000 (in 1/256) is held to the cap of 256 until the floor lifts it: then the
    // score band widens by 117.2 x 0.0107 + 0.314.
    meta->ae.analogGain = 30000;
    meta->ae.sensorDigitalGain = meta->ae.digitalGain = 256;
    filter->UpdateFocusHintTuningV1(0, meta.get(), s);
    EXPECT_FLOAT_EQ(s.hint.scoreBandScale, 1.0f);
    meta->ae.maxAnalogGain = 40000;
    filter->UpdateFocusHintTuningV1(0, meta.get(), s);
    EXPECT_NEAR(s.hint.scoreBandScale, 30000 / 256.0 * 0.010714286 + 0.31428576, 1e-4);
}

// A reset brings the channel and the filter-wide switches back to their reset values, and the
// channel's engine stops its run.
TEST_F(FocusHints, AResetRestoresTheChannelAndTheFilterWideSwitches) {
    ASSERT_EQ(filter->ContinuousFocusEnable(0, true, 2), 0);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropTrackParam, 7, true), 0);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropOneShotKeepsCaf, 1, true), 0);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropKaleidoEnable, 1, true), 0);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropAfDebug, 3, true), 0);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropMultiCamBehavior, 0, true), 0);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropFocusNowHintFW, 1, true), 0);
    ASSERT_EQ(filter->PropertyWrite(0, CAFBase::kPropRangeRestriction, 2, true), 0);
    ASSERT_EQ(filter->OneShot(0, true), 0);
    ASSERT_TRUE(filter->Engine(0)->IsOneShotFocusInProcess());

    EXPECT_NE(filter->Reset(6, true), 0) << "a bad channel is refused";
    ASSERT_EQ(filter->Reset(0, true), 0);
    const CAFTovra::sCAFCameraFocusState& s = *filter->State(0);
    EXPECT_EQ(s.cafEnabled, 0);
    EXPECT_EQ(s.cafVariant, 0);
    EXPECT_EQ(s.trackParam, 3u);
    EXPECT_EQ(s.oneShotKeepsCaf, 0);
    EXPECT_EQ(s.focusNowId, 0xDEADBEEFu);
    EXPECT_EQ(s.focusNowParams.cbafMode, 1u);
    EXPECT_FALSE(filter->Engine(0)->IsOneShotFocusInProcess());
    struct Row {
        uint32_t id, value;
    };
    for (const Row r :
         {Row{CAFBase::kPropKaleidoEnable, 0}, Row{CAFBase::kPropAfDebug, 0},
          Row{CAFBase::kPropMultiCamBehavior, 1}, Row{CAFBase::kPropMultiCamIndependent, 0},
          Row{CAFBase::kPropFocusNowHintFW, 0}, Row{CAFBase::kPropRangeRestriction, 0},
          Row{CAFBase::kPropTrackParam, 3}}) {
        SCOPED_TRACE(r.id);
        uint32_t value = 9;
        ASSERT_EQ(filter->PropertyRead(0, r.id, &value), 0);
        EXPECT_EQ(value, r.value);
    }
}

}  // namespace

namespace {

// A window store whose statistics grid is the reference image at twice its size and whose
// reference and pyramid images are 2000 x 1000 and 500 x 250; the overlay keeps its last node.
class Windows final : public IProcWindows {
public:
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return 0;
    }
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n, uint32_t) const override {
        return n == 0 ? &reference : n == 8 ? &pyramid : n == 2 ? &display : nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    int MapAbsoluteRect(size_t, uint32_t from, uint32_t to, const sBTRect& in, sBTRect* out,
                        uint32_t, bool) const override {
        const int32_t k = from == 2 && to == 0 ? 2 : 1;
        const int32_t d = to == 12 ? 4 : 1;
        *out = {in.x * k / d, in.y * k / d, in.width * k / d, in.height * k / d};
        return 0;
    }
    int NormalizeRawRect(size_t, const sBTRect&, sFloatRect*, uint32_t) const override {
        return -1;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
    sProcWindowSizeEntry reference{2000, 1000}, pyramid{500, 250}, display{1000, 500};
};

class Overlay final : public CRoiDisplay {
public:
    int DisplaySetNode(size_t, size_t id, const sROIDisplayNode& n) override {
        displayId = id;
        node = n;
        return 0;
    }
    void DisplayEnable(size_t, bool) override {}
    size_t displayId = 0;
    sROIDisplayNode node{};
};

class FocusRegions : public FocusFilter {
protected:
    void SetUp() override {
        FocusFilter::SetUp();
        IProcWindows::instance = &windows;
        auto& st = frames.Stats();
        // Four columns of 100 x 50 statistics windows, 15 of them, then window 15 over all.
        for (size_t i = 0; i < 15; i++) {
            st.afWindowX[i] = 100 * (i % 4);
            st.afWindowY[i] = 50 * (i / 4);
            st.afWindowSize[i] = {.height = 50, .width = 100};
        }
        st.afWindowX[15] = 0, st.afWindowY[15] = 0;
        st.afWindowSize[15] = {};
    }
    void TearDown() override {
        IProcWindows::instance = nullptr;
        FocusFilter::TearDown();
    }
    CAFTovra::sCAFCameraFocusState& S() { return *filter->State(0); }
    Windows windows;
    Overlay overlay;
};

TEST_F(FocusRegions, RegionsFromWeightsFacesAndTheEmptyCase) {
    auto& st = frames.Stats();
    uint8_t weights[kStatAFWindowCount] = {};
    weights[5] = weights[10] = 1;
    filter->Engine(0)->SetWindowWeight(weights);
    filter->ComputeFocusRoi(&st, frames.meta.get(), S());
    // Windows 5 (100, 50) and 10 (200, 100) in reference pixels, twice the grid.
    EXPECT_EQ(S().focusRoi, (sCIspRect{200, 100, 400, 200}));
    EXPECT_EQ(S().focusRoiSingle, sCIspRect{});
    // No weighted window: an empty region, not one from the bounds' start values.
    std::memset(weights, 0, sizeof weights);
    filter->Engine(0)->SetWindowWeight(weights);
    filter->ComputeFocusRoi(&st, frames.meta.get(), S());
    EXPECT_EQ(S().focusRoi, sCIspRect{});
    // A face window is the region whatever the weights.
    st.fdWindowIndex = 3;
    st.fdWindowX = 10, st.fdWindowY = 20;
    st.fdWindowSize = {.height = 30, .width = 40};
    filter->ComputeFocusRoi(&st, frames.meta.get(), S());
    const sCIspRect face{20, 40, 80, 60};
    EXPECT_EQ(S().focusRoi, face);
    EXPECT_EQ(S().focusRoiSelected, face);
    EXPECT_EQ(S().focusRoiSingle, face);
}

TEST_F(FocusRegions, TheMatrixModeWindowIsShownUntilTheRegionChanges) {
    auto& st = frames.Stats();
    uint8_t weights[kStatAFWindowCount] = {};
    weights[5] = weights[10] = 1;
    CAFAFE& engine = *filter->Engine(0);
    engine.SetWindowWeight(weights);
    filter->ComputeFocusRoi(&st, frames.meta.get(), S());
    // The engine's last selection chose window 10: (200, 100) in reference pixels.
    engine.matrixWindowId = 10;
    filter->ComputeFocusRoi(&st, frames.meta.get(), S());
    EXPECT_EQ(S().focusRoiSelected, (sCIspRect{400, 200, 200, 100}));
    // Another region: the selection is stale and nothing is shown.
    weights[10] = 0;
    engine.SetWindowWeight(weights);
    filter->ComputeFocusRoi(&st, frames.meta.get(), S());
    EXPECT_EQ(S().focusRoiSelected, sCIspRect{});
    EXPECT_EQ(engine.MatrixModeWindowIDGet(), 0xFFFFFFFFu);
}

TEST_F(FocusRegions, LayoutsAndPermilleWindows) {
    auto& st = frames.Stats();
    struct Case {
        bool window15;
        uint16_t floating;
        bool fifteen, sixteen;
    } cases[] = {{false, kStatNoWindow, true, false},
                 {true, kStatNoWindow, false, true},
                 {true, 15, true, false}};
    for (const auto& c : cases) {
        st.afWindowSize[15] = c.window15 ? sStatExtent{.height = 200, .width = 400} : sStatExtent{};
        st.floatingWindowIndex = c.floating;
        filter->UpdatePyrAFWin(&st, frames.meta.get(), S());
        EXPECT_EQ(S().layoutFifteen, c.fifteen) << c.window15 << " " << c.floating;
        EXPECT_EQ(S().layoutSixteen, c.sixteen) << c.window15 << " " << c.floating;
    }
    // Window 5: (200, 100, 200, 100) in a 2000 x 1000 reference; the floating window is left out.
    EXPECT_EQ(S().afWindowsPermille[5][0], 100);
    EXPECT_EQ(S().afWindowsPermille[5][1], 100);
    EXPECT_EQ(S().afWindowsPermille[5][2], 100);
    EXPECT_EQ(S().afWindowsPermille[15][2], 0);
    // The pyramid windows only while the blur metric runs with the frames.
    EXPECT_EQ(S().pyrWindowW[5], 0);
}

// Each frame names its focus kind and region in the output and, with the other two regions, in
// the host block: from the channel's weighted windows in per mille of the reference image while
// phase detection has no subject, from phase detection's rectangles while it has one; the
// channel's own kind wins over the result's. The overlay shows the host's regions.
TEST_F(FocusRegions, TheFrameCarriesItsFocusKindAndRegions) {
    uint8_t weights[kStatAFWindowCount] = {};
    weights[5] = weights[10] = 1;
    filter->Engine(0)->SetWindowWeight(weights);
    ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropFocusRoiDisplay, 1));
    CPDAFResult result{};
    sAFFrameInputs in = frames.Inputs();
    in.pdaf = &result;
    const sCIspMetaDataSharedAF& host = frames.Host();
    struct Case {
        PDAF::Status status;
        uint8_t kind;
        int32_t ownKind;
        int32_t named;
        sCIspRectNormalized region;
    };
    // Windows 5 and 10 span (200, 100, 400, 200) of the 2000 x 1000 reference.
    const sCIspRectNormalized windows{100, 100, 200, 200}, subject{300, 400, 100, 50};
    for (const Case k : {Case{PDAF::kStatusNoData, 0, -1, -1, windows},
                         Case{PDAF::kStatusNoData, 15, -1, 0, windows},
                         Case{PDAF::kStatusTracking, 32, -1, 2, subject},
                         Case{PDAF::kStatusLocked, 34, -1, 3, subject},
                         Case{PDAF::kStatusTracking, 32, 1, 1, subject}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(k.status) << " kind " << int{k.kind});
        result.status = k.status;
        result.roiType = k.kind;
        const int32_t rects[3][4] = {{300, 400, 100, 50}, {10, 20, 30, 40}, {-5, 0, 7, 8}};
        std::memcpy(result.roiRects, rects, sizeof rects);
        S().singleAFRoiType = k.ownKind;
        sAFMetaData out{};
        out.roiType = 77;
        filter->CAFProcess(0, in, &out);
        EXPECT_EQ(out.roiType, k.named);
        EXPECT_EQ(host.roiType, k.named);
        EXPECT_EQ(out.focusRegion, k.region);
        EXPECT_EQ(host.regions[0], k.region);
        if (k.region == subject) {
            EXPECT_EQ(host.regions[1], (sCIspRectNormalized{10, 20, 30, 40}));
            EXPECT_EQ(host.regions[2], (sCIspRectNormalized{0, 0, 7, 8})) << "held at 0";
        } else {
            EXPECT_EQ(host.regions[1], sCIspRectNormalized{}) << "no matrix selection";
        }
        // The first region, mapped to the 1000-pixel-wide display.
        ASSERT_GE(overlay.node.count, 1u);
        EXPECT_FLOAT_EQ(overlay.node.rects[0].rect.x, k.region.x * 2 / 1000.0f);
    }
    // A kind without a name leaves the fields as they were.
    result.roiType = 20;
    S().singleAFRoiType = -1;
    sAFMetaData out{};
    out.roiType = 77;
    filter->CAFProcess(0, in, &out);
    EXPECT_EQ(out.roiType, 77);
    EXPECT_EQ(host.roiType, 1);
}

// While continuous focus runs on phase detection, its subject's rectangle is the output's
// floating-window region.
TEST_F(FocusRegions, PhaseDetectionsSubjectIsTheFloatingRegion) {
    ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropPdafEnable, 1));
    S().cafEnabled = 1;
    CPDAFResult result{};
    result.status = PDAF::kStatusTracking;
    const int32_t rects[3][4] = {{300, 400, 100, 50}, {}, {}};
    std::memcpy(result.roiRects, rects, sizeof rects);
    sAFFrameInputs in = frames.Inputs();
    in.pdaf = &result;
    sAFMetaData out{};
    filter->CAFProcess(0, in, &out);
    EXPECT_EQ(out.focusRoiPdaf, (sCIspRect{300, 400, 100, 50}));
    EXPECT_EQ(S().focusRoiPdaf, (sCIspRect{300, 400, 100, 50}));
}

TEST_F(FocusRegions, TheOverlayShowsTheRegionsAndReplacesAnEmptyOne) {
    EXPECT_EQ(filter->RecordFocusRoi(0, 7, nullptr), 0);
    const sCIspRectNormalized regions[3] = {{100, 100, 500, 500}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(filter->RecordFocusRoi(0, 7, regions), 1);
    EXPECT_EQ(overlay.displayId, 2u);
    ASSERT_EQ(overlay.node.count, 3u);
    EXPECT_FLOAT_EQ(overlay.node.rects[0].rect.x, 0.2f);
    EXPECT_FLOAT_EQ(overlay.node.rects[0].rect.width, 1.0f);
    EXPECT_EQ(overlay.node.rects[0].colour, 8);
    // The empty second region is the first drawn 10 pixels inside it, the third inside that.
    EXPECT_FLOAT_EQ(overlay.node.rects[1].rect.x, 210.0f / 1000.0f);
    EXPECT_EQ(overlay.node.rects[2].colour, 17);
    EXPECT_FLOAT_EQ(overlay.node.rects[2].rect.x, 220.0f / 1000.0f);
}

}  // namespace

namespace {

// ---- Several cameras ----------------------------------------------------------------------------

// A follower's scan list lies on the master's 0-255 scale round the master's lens, 16 codes a step
// and one to six steps each side as far as the master's near and far positions reach; the centre
// is held inside the scale so that both sides have a step.
TEST(SlaveSearchLists, StepRoundTheMastersLensWithinItsRange) {
    struct Case {
        int32_t focus, nearPos, farPos, rangeMin, rangeMax;
        std::vector<uint8_t> list;
        int16_t overrideDefault;
    };
    const Case cases[] = {
        {140, 170, 110, 0, 255, {108, 124, 140, 156, 172}, 140},
        // In the master's own units: 1510 of 1000..2020 is code 128; the near position lies behind
        // the centre, which still keeps one step above.
        {1510, 1400, 1300, 1000, 2020, {64, 80, 96, 112, 128, 144}, 128},
        {128, 255, 0, 0, 255, {32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224}, 128},
        // Near either end the centre moves in to 239 (or 16) with a single step outwards.
        {250, 255, 200, 0, 255, {191, 207, 223, 239, 255}, 250},
        {3, 100, 0, 0, 255, {0, 16, 32, 48, 64, 80, 96, 112}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "focus " << c.focus << " of " << c.rangeMin << ".." << c.rangeMax);
        uint8_t list[13] = {};
        int16_t overrideDefault = -1;
        const size_t n = SlaveSearchList(c.focus, c.nearPos, c.farPos, c.rangeMin, c.rangeMax, list,
                                         &overrideDefault);
        EXPECT_EQ(std::vector<uint8_t>(list, list + n), c.list);
        EXPECT_EQ(overrideDefault, c.overrideDefault);
    }
    // A master without a range gives no scale: no list rather than a division by zero.
    uint8_t list[13];
    int16_t overrideDefault = 0;
    EXPECT_EQ(SlaveSearchList(500, 600, 400, 700, 700, list, &overrideDefault), 0u);
    EXPECT_EQ(SlaveSearchList(500, 600, 400, 900, 700, list, &overrideDefault), 0u);
}

// The filter with its channels' start as the framework runs it.
class StartedFilter final : public CAFTovra {
public:
    using CAFTovra::CAFTovra;
    void StartChannel(size_t channel) { ChannelStarted(channel); }
};

// Two cameras: channel 0 gives the preview (the master), channel 1 follows its focus. Each has its
// own scene and a lens that carries out each request within the frame.
class MultiCamera : public FocusFilter {
protected:
    struct Camera {
        Frames frames;
        uint16_t lens = 255;
        sAFMetaData last{};
        int done = 0;
        bool master = false;
    };

    void SetUp() override {
        FocusFilter::SetUp();
        delete filter;
        auto* started = new StartedFilter("AFDualPrime", nullptr, 40, 0, 6);
        filter = started;
        uint8_t weights[kStatAFWindowCount];
        std::memset(weights, 1, sizeof weights);
        for (size_t ch = 0; ch < 2; ch++) {
            filter->Engine(ch)->SetWindowWeight(weights);
            started->StartChannel(ch);
        }
        cams[0].master = true;
        cams[1].frames.subject = 150;
        // The follower's frames carry the master's lens: in focus at 140 of 0..255, its depth of
        // field from 110 to 170.
        masterLens = {.masterObjectDistance = 50 * 256,
                      .masterFocusPosition = 140,
                      .masterNearPosition = 170,
                      .masterFarPosition = 110,
                      .masterRangeMax = 255,
                      .masterRangeMin = 0};
    }

    void Frame(size_t ch, const CPDAFResult* result = nullptr) {
        Camera& c = cams[ch];
        c.frames.Scene(c.lens, 1);
        sMetaData& meta = *c.frames.meta;
        meta.af = c.last;
        meta.af.status = 0;
        meta.af.lensPos = c.lens;
        meta.af.masterObjectDistance = masterLens.masterObjectDistance;
        meta.af.masterFocusPosition = masterLens.masterFocusPosition;
        meta.af.masterNearPosition = masterLens.masterNearPosition;
        meta.af.masterFarPosition = masterLens.masterFarPosition;
        meta.af.masterRangeMax = masterLens.masterRangeMax;
        meta.af.masterRangeMin = masterLens.masterRangeMin;
        meta.af.masterRoiScale0 = roiScale0;
        meta.af.masterRoiScale = roiScale;
        meta.isMaster = meta.isMetaMaster = c.master;
        meta.channel = static_cast<uint8_t>(ch);
        meta.frameNumber++;
        std::memset(&c.last, 0, sizeof c.last);
        sAFFrameInputs in = c.frames.Inputs();
        in.pdaf = result;
        filter->CAFProcess(ch, in, &c.last);
        if (c.last.request != 0)
            c.lens = c.last.lensPos;
        c.done += c.last.searchDone;
    }

    std::vector<uint8_t> SearchList(size_t ch) {
        uint8_t positions[256];
        uint16_t n = 0;
        filter->Engine(ch)->GetSearchPosition(positions, &n);
        return {positions, positions + n};
    }

    void FollowTheMaster() {
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropMultiCamFocus, 1));
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropMultiCamBehavior, 0));
    }

    Camera cams[2];
    struct {
        int32_t masterObjectDistance, masterFocusPosition, masterNearPosition, masterFarPosition,
            masterRangeMax, masterRangeMin;
    } masterLens{};
    // How much wider the other cameras' views are than the master's, as the frames give it with
    // the master on channel 0 and on any other channel.
    float roiScale0 = 1, roiScale = 1;
};

// The master's one-shot scan ends; the follower, which phase detection cannot focus, scans on the
// second frame after, over a list round the master's lens, ends on its own subject and gets its
// own list back. Until the master's scan ends the follower never scans.
TEST_F(MultiCamera, AFollowerScansRoundItsMastersLensOnceTheMasterHasFocused) {
    CLensService lensService("lens", nullptr, 64, 20, 100);
    lensService.SetApsRunMode(1, static_cast<eLCAbsolutePositionSystemMode>(1));
    FollowTheMaster();
    const uint8_t masterList[] = {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255};
    const std::vector<uint8_t> ownList = {0, 64, 128, 192, 255};
    ASSERT_TRUE(filter->Engine(0)->SetSearchPosition(masterList, sizeof masterList));
    ASSERT_TRUE(filter->Engine(1)->SetSearchPosition(ownList.data(), 5));
    CPDAFResult noData{};
    noData.status = PDAF::kStatusNoData;
    Frame(0);
    Frame(1, &noData);
    ASSERT_TRUE(filter->CmdOneShot(0));
    for (int i = 0; i < 60 && cams[0].done == 0; i++) {
        Frame(0);
        if (cams[0].done == 0) {
            Frame(1);
            EXPECT_FALSE(filter->Engine(1)->IsOneShotFocusInProcess()) << "frame " << i;
        }
    }
    ASSERT_EQ(cams[0].done, 1);
    EXPECT_EQ(cams[0].last.multiCamBusy, 1) << "the follower's scan is due";
    Frame(1);
    EXPECT_FALSE(filter->Engine(1)->IsOneShotFocusInProcess()) << "one frame after the kick";
    EXPECT_EQ(cams[1].lens, 255);
    Frame(1);
    ASSERT_TRUE(filter->Engine(1)->IsOneShotFocusInProcess()) << "two frames after the kick";
    EXPECT_EQ(SearchList(1), (std::vector<uint8_t>{108, 124, 140, 156, 172}));
    EXPECT_EQ(filter->State(1)->slaveFocusPosition, 140);
    EXPECT_EQ(filter->State(1)->slaveObjectDistance, 50 * 256);
    for (int i = 0; i < 30 && cams[1].done == 0; i++)
        Frame(1);
    ASSERT_EQ(cams[1].done, 1);
    EXPECT_LE(std::abs(cams[1].lens - 150), 8) << "lens " << cams[1].lens;
    EXPECT_GE(cams[1].lens, 108);
    EXPECT_LE(cams[1].lens, 172);
    EXPECT_EQ(SearchList(1), ownList);
    EXPECT_EQ(filter->State(1)->slaveWindowId, -1);
    for (int i = 0; i < 5; i++)
        Frame(1);
    EXPECT_EQ(cams[1].done, 1) << "one scan for one kick";
}

// In matrix mode the follower's scan end says whether its choice came from its windows: a subject
// it can see gives a choice of its own (the override was ignored), a flat view the default
// position. The output says so on that frame only.
TEST_F(MultiCamera, AFollowersMatrixScanSaysWhetherItsWindowsChose) {
    CLensService lensService("lens", nullptr, 64, 20, 100);
    lensService.SetApsRunMode(1, static_cast<eLCAbsolutePositionSystemMode>(1));
    const uint8_t ownList[] = {0, 64, 128, 192, 255};
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "a flat view" : "a subject in view");
        for (size_t ch = 0; ch < 2; ch++) {
            ASSERT_TRUE(filter->ChannelResetState(ch));
            static_cast<StartedFilter*>(filter)->StartChannel(ch);
            cams[ch].last = {};
            cams[ch].lens = 255;
            cams[ch].done = 0;
        }
        FollowTheMaster();
        ASSERT_TRUE(filter->Engine(1)->SetSearchPosition(ownList, sizeof ownList));
        filter->Engine(1)->FocusModeSet(1);
        cams[1].frames.sigma = flat ? 1e9 : 30;
        CPDAFResult noData{};
        noData.status = PDAF::kStatusNoData;
        Frame(0);
        Frame(1, &noData);
        ASSERT_TRUE(filter->CmdOneShot(0));
        for (int i = 0; i < 60 && cams[0].done == 0; i++)
            Frame(0);
        ASSERT_EQ(cams[0].done, 1);
        int ignored = 0;
        for (int i = 0; i < 40 && cams[1].done == 0; i++) {
            Frame(1);
            ignored += cams[1].last.matrixOverrideIgnored;
        }
        ASSERT_EQ(cams[1].done, 1);
        EXPECT_EQ(filter->Engine(1)->MatrixModeUsedOverrideDefaultPosition(), flat ? 1 : 0);
        EXPECT_EQ(cams[1].last.matrixOverrideIgnored, flat ? 0 : 1);
        EXPECT_EQ(ignored, flat ? 0 : 1);
        Frame(1);
        EXPECT_EQ(cams[1].last.matrixOverrideIgnored, 0) << "the frame after";
    }
}

// With updates suspended the engine steps on every frame, but a master with no run has nothing
// that ends: it asks its follower for no scan.
TEST_F(MultiCamera, ASuspendedMasterWithoutARunAsksForNoFollowerScan) {
    FollowTheMaster();
    filter->CmdUpdateSuspend(true);
    for (int i = 0; i < 3; i++) {
        Frame(0);
        EXPECT_EQ(cams[0].last.multiCamBusy, 0) << "frame " << i;
    }
    filter->CmdUpdateSuspend(false);
}

// A camera that takes or gives up the preview ends its run under multi-camera focus; with the
// firmware hint on it only tells the hint; on one camera nothing changes.
TEST_F(MultiCamera, ARoleChangeEndsTheRunItHad) {
    struct Case {
        uint32_t multiCam, hint;
        bool runs;
    };
    for (const Case c : {Case{1, 0, false}, Case{1, 1, true}, Case{0, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "multi-camera " << c.multiCam << " hint " << c.hint);
        ASSERT_TRUE(filter->ChannelResetState(0));
        static_cast<StartedFilter*>(filter)->StartChannel(0);
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropMultiCamFocus, c.multiCam));
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropFocusNowHintFW, c.hint));
        cams[0].master = true;
        Frame(0);
        ASSERT_TRUE(filter->CmdOneShot(0));
        Frame(0);
        ASSERT_TRUE(filter->Engine(0)->IsOneShotFocusInProcess());
        cams[0].master = false;
        Frame(0);
        EXPECT_EQ(filter->Engine(0)->IsOneShotFocusInProcess(), c.runs);
        EXPECT_EQ(filter->State(0)->hint.hintRoleChanged, c.hint);
    }
}

// A master whose phase-detection move has completed asks its follower for a scan when its goal
// moved more than 4 codes from the one the follower last scanned for; a goal within 4 satisfies
// the follower's focus-now request instead.
TEST_F(MultiCamera, AMastersPhaseDetectionGoalSchedulesTheFollowersScanOnlyWhenItMoved) {
    FollowTheMaster();
    ASSERT_TRUE(filter->CmdContinuousFocusEnable(0, true));
    // The follower's own phase detection is off: it takes the master's subject window.
    ASSERT_TRUE(filter->CmdPropertyWrite(1, CAFBase::kPropPdafEnable, 0));
    CPDAFResult noData{};
    noData.status = PDAF::kStatusNoData;
    Frame(1, &noData);
    CPDAFResult tracking{};
    tracking.status = PDAF::kStatusTracking;
    tracking.focusPos = 100;
    tracking.roiIndex = 3;
    struct Case {
        uint16_t goal;
        int16_t ref;
        bool scan;
    };
    for (const Case c : {Case{120, 120, true}, Case{123, 120, false}, Case{125, 125, true}}) {
        SCOPED_TRACE(testing::Message() << "goal " << c.goal);
        filter->State(1)->focusNowSatisfied = 0;
        tracking.focusStable = 0;
        tracking.focusPosGoal = c.goal;
        Frame(0, &tracking);
        tracking.focusStable = 1;  // the move has completed
        Frame(0, &tracking);
        EXPECT_EQ(filter->State(0)->slavePositionRef, c.ref);
        EXPECT_EQ(cams[0].last.multiCamBusy, c.scan ? 1 : 0);
        EXPECT_EQ(filter->State(1)->focusNowSatisfied, c.scan ? 0 : 1);
        // The follower's scan starts and ends before the next goal.
        for (int i = 0; i < 40 && c.scan && (cams[0].last.multiCamBusy || cams[1].done == 0); i++)
            Frame(1);
        if (c.scan) {
            // The scan looked at the master's window; once it ends the follower chooses freely
            // again, while the metadata keep naming the window it last looked at.
            EXPECT_EQ(filter->State(1)->slaveWindowId, -1);
            EXPECT_EQ(cams[1].last.slaveWindowOut, tracking.roiIndex);
            EXPECT_EQ(cams[1].frames.Host().slaveWindowId, tracking.roiIndex);
        }
        cams[1].done = 0;
        Frame(0, &tracking);
        EXPECT_EQ(cams[0].last.multiCamBusy, 0);
    }
}

// A flash on the master under multi-camera focus with cameras that follow it: with the partner
// focusing alike (behaviour 1) the partner's run ends, it is in the flash and, for the flash's
// scan, scans with its continuous focus off; otherwise the partner is left as it was.
TEST_F(MultiCamera, TheMastersFlashTakesItsPartnerAlongWhenBothFocusAlike) {
    struct Case {
        const char* what;
        uint32_t multiCam, behavior, follows;
        bool scan;  // the flash's scan, else the flash alone
        bool partnerFlashes;
    };
    const Case cases[] = {
        {"the flash alone", 1, 1, 1, false, true},
        {"the flash's scan", 1, 1, 1, true, true},
        {"the master waits for its follower", 1, 0, 1, true, false},
        {"one camera's focus", 0, 1, 1, true, false},
        {"no camera follows the master", 1, 1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t ch = 0; ch < 2; ch++) {
            ASSERT_TRUE(filter->ChannelResetState(ch));
            static_cast<StartedFilter*>(filter)->StartChannel(ch);
            filter->State(ch)->historyBufferCount = 1;
            cams[ch].last = {};
        }
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropMultiCamFocus, c.multiCam));
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropMultiCamBehavior, c.behavior));
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropSlaveAfterMaster, c.follows));
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropSlaveRangeFromMaster, c.follows));
        Frame(1);
        ASSERT_TRUE(filter->CmdOneShot(1));
        Frame(1);
        ASSERT_TRUE(filter->Engine(1)->IsOneShotFocusInProcess());
        auto& partner = *filter->State(1);
        partner.cafEnabled = 1;
        Frame(0);
        (c.scan ? cams[0].last.flashScanRequest : cams[0].last.flashRequest) = 1;
        Frame(0);
        EXPECT_EQ(filter->State(0)->bInFlash, 1);
        EXPECT_EQ(partner.bInFlash, c.partnerFlashes ? 1 : 0);
        const bool scanFlash = c.partnerFlashes && c.scan;
        EXPECT_EQ(filter->Engine(1)->IsOneShotFocusInProcess(), !c.partnerFlashes || c.scan);
        EXPECT_EQ(partner.hint.flashScanStarted, scanFlash ? 1 : 0);
        EXPECT_EQ(partner.cafEnabled, scanFlash ? 0 : 1);
    }
}

// With the follower scanning after its master (behaviour 0), a flash makes the master wait for
// it: the master's next completed phase-detection move hands its goal on even though the result
// raised nothing new; without the flash the same frame hands nothing on.
TEST_F(MultiCamera, AFlashMakesTheMasterHandItsNextPhaseDetectionGoalOn) {
    FollowTheMaster();
    ASSERT_TRUE(filter->CmdContinuousFocusEnable(0, true));
    CPDAFResult noData{};
    noData.status = PDAF::kStatusNoData;
    Frame(1, &noData);
    CPDAFResult tracking{};
    tracking.status = PDAF::kStatusTracking;
    tracking.focusPos = 100;
    tracking.focusPosGoal = 120;
    Frame(0, &tracking);
    tracking.focusStable = 1;
    Frame(0, &tracking);
    ASSERT_EQ(filter->State(0)->slavePositionRef, 120);
    for (int i = 0; i < 40 && (cams[0].last.multiCamBusy || cams[1].done == 0); i++)
        Frame(1);
    ASSERT_EQ(cams[1].done, 1);
    for (bool flash : {false, true}) {
        SCOPED_TRACE(flash ? "with the flash" : "without it");
        tracking.focusPosGoal = flash ? 140 : 130;
        cams[0].last.flashRequest = flash;
        Frame(0, &tracking);
        EXPECT_EQ(filter->State(0)->slavePositionRef, flash ? 140 : 120);
        EXPECT_EQ(cams[0].last.multiCamBusy, flash ? 1 : 0);
    }
}

// A run the master starts on phase detection's subject gives the other contrast cameras the same
// subject in their own views, scaled by the master channel's factor; a camera that phase detection
// steers keeps its own.
TEST_F(MultiCamera, TheMastersSubjectBecomesTheOtherCamerasSubjectInTheirViews) {
    struct Case {
        size_t masterChannel;
        bool followerPdaf;
        float scale0;
        sCIspRect followerRegion;
        bool strobe = false;
        int32_t subjectX = 500;
    };
    // The master's subject is 500, 500, 250, 125; a view twice as narrow doubles it about the
    // centre, one twice as wide halves it. A frame without a scale, or lit by the flash, maps
    // nothing. A subject reaching past the left edge is held at it.
    const sCIspRect before{1, 2, 3, 4};
    const Case cases[] = {{0, false, 0.5f, {500, 500, 500, 250}},
                          {1, false, 0.5f, {500, 500, 125, 62}},
                          {0, true, 0.5f, before},
                          {0, false, 0.0f, before},
                          {0, false, 0.5f, before, true},
                          {0, true, 0.5f, before, false, -20}};
    roiScale = 2.0f;
    for (const Case& c : cases) {
        roiScale0 = c.scale0;
        SCOPED_TRACE(testing::Message()
                     << "master " << c.masterChannel << " follower pdaf " << c.followerPdaf);
        const size_t follower = 1 - c.masterChannel;
        for (size_t ch = 0; ch < 2; ch++) {
            ASSERT_TRUE(filter->ChannelResetState(ch));
            static_cast<StartedFilter*>(filter)->StartChannel(ch);
            cams[ch].master = ch == c.masterChannel;
        }
        // A channel's reset also resets the filter-wide switches.
        FollowTheMaster();
        ASSERT_TRUE(filter->CmdPropertyWrite(follower, CAFBase::kPropPdafEnable, c.followerPdaf));
        CPDAFResult tracking{};
        tracking.status = PDAF::kStatusTracking;
        for (int i = 0; i < 2; i++) {
            Frame(c.masterChannel);
            Frame(follower, &tracking);
        }
        ASSERT_EQ(filter->State(follower)->pdafEnabled, c.followerPdaf);
        filter->State(c.masterChannel)->cafEnabled = 1;
        filter->State(follower)->focusRoiPdaf = before;
        CPDAFResult trigger{};
        trigger.forcedTrigger = 1;
        const int32_t subject[4] = {c.subjectX, 500, 250, 125};
        std::memcpy(trigger.roiRects[0], subject, sizeof subject);
        cams[c.masterChannel].frames.meta->flash.flashFrame = c.strobe;
        Frame(c.masterChannel, &trigger);
        cams[c.masterChannel].frames.meta->flash.flashFrame = 0;
        EXPECT_EQ(filter->State(follower)->focusRoiPdaf, c.followerRegion);
        // A frame the main flash lights starts no run.
        ASSERT_EQ(filter->Engine(c.masterChannel)->IsOneShotFocusInProcess(), !c.strobe);
        if (!c.strobe)
            EXPECT_EQ(filter->State(c.masterChannel)->focusRoiPdaf,
                      (sCIspRect{static_cast<uint32_t>(std::max(c.subjectX, 0)), 500, 250, 125}));
    }
}

// The camera pans when the motion service's orientation turns one way frame after frame by more
// than half a pixel of image shift on the lens's focal length; a steady camera, or one whose lens
// the lens service does not know, does not.
TEST_F(MultiCamera, PanningFollowsTheMotionServicesOrientation) {
    struct Case {
        double turn;  // radians a frame about the x axis
        bool calibrated;
        bool pans;
    };
    for (const Case c :
         {Case{0.001, true, true}, Case{0.0, true, false}, Case{0.001, false, false}}) {
        SCOPED_TRACE(testing::Message() << "turn " << c.turn << " calibrated " << c.calibrated);
        CMotionService motion("motion", nullptr, 1024, 20);
        CLensService lensService("lens", nullptr, 64, 20, 100);
        if (c.calibrated) {
            sCIspCmdChSensorLensCalibrationDataSet set{};
            set.sensorID = 0x356;
            set.lensId = 0x30;
            set.actuatorId = 0x40;
            set.integratorInfo = 0x50;
            set.lensCoefficients[0] = 40 << 16;
            set.lensCoefficients[1] = 2800 << 16;
            set.lensCoefficients[3] = 2800 << 16;
            lensService.SetLensCalibrationInfo(0, set);
            lensService.SetSensorModuleInfo(0, 0x356, 0x30, 0x40, 0x50);
            ASSERT_TRUE(lensService.CalibrationValid(0));
        }
        ASSERT_TRUE(filter->ChannelResetState(0));
        static_cast<StartedFilter*>(filter)->StartChannel(0);
        cams[0].master = true;
        std::vector<int> panned;
        for (int i = 0; i < 12; i++) {
            sMotionDataMeta sample{};
            sample.timestamp = 1000 + 100 * static_cast<uint64_t>(i);
            sample.kind = sMotionDataMeta::kKindDecoded;
            sample.gravity = {0, 0, 1};
            const double a = c.turn * (i + 1);
            sample.attitude = {std::cos(a / 2), std::sin(a / 2), 0, 0};
            motion.AddMotionData(&sample);
            Frame(0);
            panned.push_back(cams[0].last.panning);
        }
        // Ten shifts fill the detector's ring: the first frame turns from where the channel
        // started, so the tenth frame is the first that can tell.
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(panned[i], c.pans && i >= 9 ? 1 : 0) << "frame " << i;
    }
    Frame(0);
    EXPECT_EQ(cams[0].last.panning, 0) << "no motion service";
}

}  // namespace

namespace {

// The focus debug lines come only for a channel with focus histories: with the debug property, the
// lens position the lens service recorded, the frame's light, gain and switches, the lens
// hand-shake and the outcome's positions; a flash alone shows the hand-shake and the outcome.
TEST_F(FocusFilter, DebugLinesComeOnlyForAFocusHistoryChannel) {
    struct Case {
        uint32_t debug;
        uint32_t histories;
        uint8_t inFlash;
        size_t lines;
    };
    for (const Case c : {Case{1, 1, 0, 8}, Case{1, 0, 0, 0}, Case{0, 1, 0, 0}, Case{0, 1, 1, 5}}) {
        SCOPED_TRACE(testing::Message() << "debug " << c.debug << " histories " << c.histories
                                        << " flash " << int{c.inFlash});
        ASSERT_TRUE(filter->CmdPropertyWrite(0, CAFBase::kPropAfDebug, c.debug));
        filter->State(0)->historyBufferCount = c.histories;
        filter->State(0)->bInFlash = c.inFlash;
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        Frame();
        const std::string& text = logged.Text();
        size_t lines = 0;
        for (size_t at = text.find("AFDBG CH[0]: "); at != std::string::npos;
             at = text.find("AFDBG CH[0]: ", at + 1))
            lines++;
        EXPECT_EQ(lines, c.lines) << text;
        if (c.debug && c.histories) {
            EXPECT_NE(text.find("INITPOS=["), std::string::npos) << text;
            EXPECT_NE(text.find("(VLD=0)"), std::string::npos) << "no lens service";
            EXPECT_NE(text.find("NST=[0] KL=[0] NSE=[0]"), std::string::npos) << text;
            EXPECT_NE(text.find("(counter==counter)=1"), std::string::npos) << text;
            EXPECT_NE(text.find("GO2POS=[255] NEWGO2POS=["), std::string::npos) << text;
        }
    }
}

// Phase detection's debug record goes to its host block after the block's own header when it
// holds entries; its focus map goes to its block whole, its geometry cleared when it has no data.
TEST_F(FocusFilter, PhaseDetectionsDebugAndFocusMapReachTheirHostBlocks) {
    constexpr size_t kHeader = (sizeof(sCIspMetaDataShared) + 7) / 8 * 8;
    constexpr size_t kDebugBytes = kHostSections[size_t(eCISPMetaDataField::PDAFDebug)].size;
    constexpr size_t kMapBytes = kHostSections[size_t(eCISPMetaDataField::FocusMap)].size;
    for (const auto [entries, mapData] : {std::pair{2, 1}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "entries " << entries << " map " << mapData);
        std::vector<uint8_t> block(kHeader + kDebugBytes + kMapBytes, 0xEE);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(block.data());
        std::memset(header, 0, sizeof *header);
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[size_t(eCISPMetaDataField::PDAFDebug)] = kHeader;
        header->sectionOffset[size_t(eCISPMetaDataField::FocusMap)] = kHeader + kDebugBytes;
        auto result = std::make_unique<CPDAFResult>();
        result->status = PDAF::kStatusNoData;
        const uint16_t count = static_cast<uint16_t>(entries);
        std::memcpy(result->debug, &count, sizeof count);
        for (size_t i = 2; i < sizeof result->debug; i++)
            result->debug[i] = static_cast<uint8_t>(i);
        for (size_t i = 0; i < sizeof result->focusMap; i++)
            result->focusMap[i] = static_cast<uint8_t>(i + 1);
        result->focusMap[0] = static_cast<uint8_t>(mapData);
        frames.Scene(lens, 1);
        sAFFrameInputs in = frames.Inputs();
        in.hostMeta = block.data();
        in.hostMetaBytes = block.size();
        in.pdaf = result.get();
        sAFMetaData out{};
        filter->CAFProcess(0, in, &out);
        EXPECT_EQ(out.focusMapPresent, 1);
        const uint8_t* debug = block.data() + kHeader;
        EXPECT_EQ(debug[0x47], 0xEE) << "the block's header is its own";
        if (entries != 0)
            EXPECT_EQ(std::memcmp(debug + 0x48, result->debug, sizeof result->debug), 0);
        else
            EXPECT_EQ(debug[0x48 + 100], 0xEE) << "an empty record is not copied";
        const uint8_t* map = debug + kDebugBytes;
        EXPECT_EQ(map[0], mapData);
        for (size_t i : {size_t{4}, size_t{47}})
            EXPECT_EQ(map[i], mapData ? result->focusMap[i] : 0) << "byte " << i;
        EXPECT_EQ(std::memcmp(map + 48, result->focusMap + 48, sizeof result->focusMap - 48), 0);
    }
}

}  // namespace

namespace {

// The filter marks its creation and the start of each frame's focus in the time profile (and the
// host's trace).
TEST_F(FocusFilter, CreationAndEachFramesFocusAreMarked) {
    CTimeProfiler profiler("Profiler", nullptr, 64, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    CAFTovra* second = new CAFTovra("AFDualPrime", nullptr, 40, 0, 2);
    sAFMetaData out{};
    frames.Scene(lens, 1);
    second->CAFProcess(0, frames.Inputs(), &out);
    second->CAFProcess(0, frames.Inputs(), &out);
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
        marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(marks, (std::vector<std::string>{"AF_CREATED", "B_AF", "B_AF"}));
    delete second;
}

}  // namespace
