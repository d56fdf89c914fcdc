// The face-authentication flows run on their state machine with the infrared engine and a host
// that records what the flows ask of the filter around them.

#include "camera/algorithms/exposure/filter/CAEIRFlows.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

struct sHost : IAEIRFlowHost {
    void BracketingStart(const sAEBracketingParams& r) override { started.push_back(r.mode); }
    void StreamingControl(bool on) override { streaming = on; }
    void UpdateKestrelSessionState(uint32_t state, uint32_t) override { sessions.push_back(state); }
    void TimerStart(uint32_t ms) override { timers.push_back(ms); }
    void TimerStop() override { timerStopped = true; }
    std::vector<uint32_t> started;
    std::vector<uint32_t> sessions;
    std::vector<uint32_t> timers;
    bool streaming = true;
    bool timerStopped = false;
};

class IRFlows : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        if (!CFSM::instance)
            manager = new CFSM("FSMMan", nullptr);
        engine = std::make_unique<CAEAFEIR>("AEIR", nullptr);
        engine->Initialize();
        flows = std::make_unique<CAEIRFlows>(engine.get(), &host);
        ASSERT_TRUE(flows->Ready());
    }
    void TearDown() override {
        flows.reset();
        engine.reset();
        delete manager;
        FrameworkTest::TearDown();
    }
    void Frame(eStrobeType strobe, uint32_t finished = 0) {
        sAEIRFrame f = {};
        f.strobe = strobe;
        f.finishedCapture = finished;
        f.exposureWord = 1234;
        f.frameRateQ8 = 7680;
        flows->PostExposureControlProcess(f);
    }
    sAEBracketingParams Request(uint32_t mode) const {
        sAEBracketingParams p = {};
        p.mode = mode;
        p.count = 2;
        return p;
    }
    CFSM* manager = nullptr;
    std::unique_ptr<CAEAFEIR> engine;
    std::unique_ptr<CAEIRFlows> flows;
    sHost host;
};

// The always-on coprocessor's radar follows the flows: each start and each stop reach it once.
TEST_F(IRFlows, TheCoprocessorHearsEachFlowStartAndStop) {
    struct Link final : IAEIRMotionLink {
        int FlowStarted() override { return ++started, 0; }
        int FlowStopped() override { return ++stopped, 0; }
        bool PresenceDetected() override { return false; }
        int started = 0, stopped = 0;
    } link;
    CAEIRFlows::motionLink = &link;
    ASSERT_TRUE(flows->ZIDStart(kZIDAuthentication, 0, 7));
    EXPECT_FALSE(flows->ZIDStart(kZIDEnrollment, 0, 7));  // ignored: no second start
    flows->ZIDStop();
    CAEIRFlows::motionLink = nullptr;
    EXPECT_EQ(link.started, 1);
    EXPECT_EQ(link.stopped, 1);
}

TEST_F(IRFlows, AuthenticationRunsFromFaceExposureToTheSecretProbe) {
    EXPECT_EQ(flows->State(), 0);
    ASSERT_TRUE(flows->ZIDStart(kZIDAuthentication, 0, 7));
    EXPECT_EQ(flows->State(), 1);
    EXPECT_EQ(engine->OperationModeGet(), 3u);
    // A second start during the flow is ignored.
    EXPECT_FALSE(flows->ZIDStart(kZIDEnrollment, 0, 7));
    Frame(eStrobeType::ProjectorFlood);
    EXPECT_EQ(flows->State(), 2);
    // Three projector frames without lock: the projector goes off and retries after a time-out.
    Frame(eStrobeType::ProjectorFlood);
    Frame(eStrobeType::ProjectorFlood);
    EXPECT_EQ(flows->State(), 3);
    EXPECT_FALSE(host.streaming);
    ASSERT_FALSE(host.timers.empty());
    EXPECT_EQ(host.timers.back(), CAEIRFlows::kRetryTimeoutMs[0]);
    flows->TimerExpired();
    EXPECT_EQ(flows->State(), 2);
    EXPECT_TRUE(host.streaming);

    // The biometric request: GMC, then the pair's capture through the channel's bracketing.
    ASSERT_TRUE(flows->BracketingParamsSet(Request(11), false));
    EXPECT_TRUE(flows->BioPending());
    EXPECT_EQ(flows->State(), 5);
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0], 11u);
    EXPECT_TRUE(engine->StoredZIDParams().valid);
    ASSERT_EQ(host.sessions.size(), 1u);  // The projector session was announced once.
    EXPECT_EQ(host.sessions[0], 1u);
    // A second biometric request while this one runs is ignored.
    EXPECT_FALSE(flows->BracketingParamsSet(Request(11), false));
    Frame(eStrobeType::ProjectorFlood, 11);
    EXPECT_EQ(flows->State(), 7);
    EXPECT_FALSE(flows->BioPending());
    EXPECT_EQ(engine->OperationModeGet(), 4u);

    // The secret probe, and back to idle.
    ASSERT_TRUE(flows->BracketingParamsSet(Request(12), false));
    EXPECT_EQ(flows->State(), 11);
    flows->TimerExpired();
    EXPECT_EQ(flows->State(), 10);
    EXPECT_EQ(host.started.back(), 12u);
    Frame(eStrobeType::ProjectorFlood, 12);
    EXPECT_EQ(flows->State(), 0);
    EXPECT_EQ(engine->OperationModeGet(), 2u);
    EXPECT_EQ(flows->Flow(), static_cast<uint32_t>(kZIDNone));
}

// The projector session hands the engine the flow's projector mode, which every result then
// carries; it is taken back when the session ends on a dark frame, or when the flow ends.
TEST_F(IRFlows, AProjectorSessionCarriesItsFlowsModeUntilTheSessionOrTheFlowEnds) {
    struct Case {
        eAEZIDFlow flow;
        size_t lit;  // the group the flow's mode drives
        bool endsOnADarkFrame;
    };
    for (const Case c : {Case{kZIDAuthentication, 2, true}, Case{kZIDEnrollment, 2, false}}) {
        SCOPED_TRACE(static_cast<int>(c.flow));
        ASSERT_TRUE(flows->ZIDStart(c.flow, 0, 7));
        EXPECT_FALSE(engine->ProjectorBlockSet());
        Frame(eStrobeType::ProjectorFlood);
        ASSERT_TRUE(flows->BracketingParamsSet(Request(11), false));
        ASSERT_TRUE(engine->ProjectorBlockSet());
        auto result = std::make_unique<sAEMetaDataExt>();
        sMetaData meta{};
        engine->GetMetaData(&meta, result.get(), nullptr, nullptr, nullptr);
        EXPECT_NE(result->updateFlags & kAEUpdateProjectorMode, 0);
        const ProjectorMode& mode = result->illumination.projector.frame;
        EXPECT_NE(mode.group[c.lit].current, 0u);
        for (size_t g = 0; g < 5; g++) {
            if (g != c.lit)
                EXPECT_EQ(mode.group[g].current, 0u) << g;
        }
        if (c.endsOnADarkFrame) {
            Frame(eStrobeType::None);
            EXPECT_FALSE(engine->ProjectorBlockSet());
        }
        flows->ZIDStop();
        EXPECT_FALSE(engine->ProjectorBlockSet());
        EXPECT_EQ(flows->Flow(), static_cast<uint32_t>(kZIDNone));
    }
}

TEST_F(IRFlows, RetriesLengthenTheirTimeOutLevelByLevel) {
    ASSERT_TRUE(flows->ZIDStart(kZIDAttention, 0, 0));
    EXPECT_EQ(flows->State(), 20);
    Frame(eStrobeType::ProjectorFlood);
    ASSERT_EQ(flows->State(), 21);
    uint32_t expectedLevel = 0, count = 0;
    for (int retry = 0; retry < 20; retry++) {
        for (int i = 0; i < 3; i++)
            Frame(eStrobeType::ProjectorFlood);
        ASSERT_EQ(flows->State(), 22) << retry;
        if (++count >= CAEIRFlows::kRetryCounts[expectedLevel]) {
            count = 0;
            expectedLevel = std::min<uint32_t>(expectedLevel + 1, 4);
        }
        EXPECT_EQ(flows->RetryLevel(), expectedLevel) << retry;
        EXPECT_EQ(host.timers.back(), CAEIRFlows::kRetryTimeoutMs[expectedLevel]) << retry;
        Frame(eStrobeType::None);  // The projector is off while the time-out runs.
        flows->TimerExpired();
        ASSERT_EQ(flows->State(), 21);
    }
    flows->ZIDStop();
    EXPECT_EQ(flows->State(), 0);
}

TEST_F(IRFlows, RequestsOutsideAFlowGoStraightToTheChannelAndUnknownFlowsStartNothing) {
    EXPECT_FALSE(flows->ZIDStart(4, 0, 0));
    EXPECT_EQ(flows->State(), 0);
    ASSERT_TRUE(flows->BracketingParamsSet(Request(10), false));
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_FALSE(flows->BracketingPending());
    // A manual projector capture while the channel is bracketing is ignored.
    EXPECT_FALSE(flows->BracketingParamsSet(Request(10), true));
    for (const int state : {0, 1, 2, 3, 5, 6, 7, 9, 10, 13, 14, 15, 17, 20, 21, 22})
        EXPECT_TRUE(CAEIRFlows::BioMetricAllowed(state)) << state;
    for (const int state : {4, 8, 11, 16, 18, 19})
        EXPECT_FALSE(CAEIRFlows::BioMetricAllowed(state)) << state;
}

}  // namespace
