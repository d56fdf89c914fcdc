#include "camera/controller/generation/streaming_machine.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace dsc_streaming;

struct sRun {
    std::vector<int> handlers;
    std::vector<int> statuses;
    int failing = -1;  // a handler id that returns non-zero
};

template <int H>
int Record(void* c) {
    auto* run = static_cast<sRun*>(c);
    run->handlers.push_back(H);
    return run->failing == H ? -1 : 0;
}

template <size_t... I>
constexpr Handlers Recorders(std::index_sequence<I...>) {
    return Handlers{&Record<static_cast<int>(I)>...};
}

constexpr auto kTable = Table(Recorders(std::make_index_sequence<kHandlerCount>{}));

void Done(void* c, int status) {
    static_cast<sRun*>(c)->statuses.push_back(status);
}

class StreamingMachine : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        manager = new CFSM("FSMMan", nullptr);
        machine = manager->Create(kTable.data(), &run, kIdle, 10, 16, 10);
        ASSERT_NE(machine, nullptr);
    }
    void TearDown() override {
        manager->Delete(machine);
        delete manager;
        FrameworkTest::TearDown();
    }
    void PostAll(const std::vector<int>& events) {
        for (int e : events)
            ASSERT_EQ(manager->PostCallback(machine, e, &Done), 0);
    }
    CFSM* manager = nullptr;
    void* machine = nullptr;
    sRun run;
};

TEST(StreamingTable, EveryStateHasItsRowAndEveryDestinationExists) {
    bool present[kStateCount] = {};
    for (const sTransition& t : kTransitions)
        present[t.state] = true;
    for (size_t s = 0; s < kStateCount; s++)
        EXPECT_TRUE(present[s]) << "state " << s;
    for (const sTransition& t : kTransitions) {
        EXPECT_LT(t.next, kStateCount);
        for (const sTransition& u : kTransitions)
            if (&u != &t && u.state == t.state)
                EXPECT_NE(u.event, t.event) << "state " << int(t.state) << " lists an event twice";
    }
}

struct sSequence {
    const char* what;
    std::vector<int> events;
    int state;
    std::vector<int> handlers;
};

TEST_F(StreamingMachine, EventSequencesReachTheirStatesThroughTheirHandlers) {
    const sSequence cases[] = {
        {"start A then B", {kStartA, kStartB}, kBoth, {Ch0StartEvent, Ch1StartEventDual}},
        {"B then A from memory",
         {kStartB, kMemoryStartA},
         kBoth,
         {Ch1StartEvent, Ch0StartEventDual}},
        {"both, A into standby",
         {kStartA, kStartB, kStandbyA},
         kStandbyAB,
         {Ch0StartEvent, Ch1StartEventDual, Ch0StopEventDual}},
        {"A standby, B streaming, B stops",
         {kStartA, kStartB, kStandbyA, kStopB},
         kStandbyAIdle,
         {Ch0StartEvent, Ch1StartEventDual, Ch0StopEventDual, Ch1StopEvent}},
        {"A standby, B streaming, A stops",
         {kStartA, kStartB, kStandbyA, kStopA},
         kB,
         {Ch0StartEvent, Ch1StartEventDual, Ch0StopEventDual, Ch0StopEvent}},
        {"both in standby, A stops",
         {kStartA, kStandbyA, kStartB, kStandbyB, kStopA},
         kIdleStandbyB,
         {Ch0StartEvent, Ch0StopEvent, Ch1StartEvent, Ch1StopEvent, Ch0StopEvent}},
        {"both in standby, B stops",
         {kStartA, kStandbyA, kStartB, kStandbyB, kStopB},
         kStandbyAIdle,
         {Ch0StartEvent, Ch0StopEvent, Ch1StartEvent, Ch1StopEvent, Ch1StopEvent}},
        {"raw on A from standby",
         {kStartA, kStandbyA, kRawStartA},
         kRawA,
         {Ch0StartEvent, Ch0StopEvent, Ch0Standby2RawEvent}},
        {"raw on both, then their stops",
         {kRawStartA, kRawStartB, kRawStopA, kRawStopB},
         kIdle,
         {Ch0RawStartEvent, Ch1RawStartEvent, Ch0StopEvent, Ch1StopEvent}},
        {"B raw beside A",
         {kStartA, kRawStartB, kRawStopB},
         kA,
         {Ch0StartEvent, Ch1RawStartInCh0Event, Ch1StopEventDual}},
        {"context switches while streaming",
         {kMemoryStartA, kSwitchA, kStartB, kSwitchB},
         kBoth,
         {Ch0StartEventDMA, Ch0ContextSwitchEvent, Ch1StartEventDual, Ch1ContextSwitchEvent}},
        {"a stop and a switch in idle are refused", {kStopA, kSwitchA, kRawStopB}, kIdle, {}},
        {"B restarts from its standby",
         {kStartB, kStandbyB, kStartB},
         kB,
         {Ch1StartEvent, Ch1StopEvent, Ch1StartEvent}},
    };
    for (const sSequence& c : cases) {
        SCOPED_TRACE(c.what);
        manager->Delete(machine);
        machine = manager->Create(kTable.data(), &run, kIdle, 10, 16, 10);
        ASSERT_NE(machine, nullptr);
        run = {};
        PostAll(c.events);
        EXPECT_EQ(manager->Get(machine), c.state);
        EXPECT_EQ(run.handlers, c.handlers);
    }
}

TEST_F(StreamingMachine, RefusedEventsAndFailedHandlersKeepTheState) {
    PostAll({kSwitchA});
    EXPECT_EQ(manager->Get(machine), kIdle);
    ASSERT_EQ(run.statuses.size(), 1u);
    EXPECT_NE(run.statuses[0], 0) << "the completion learns of the refusal";

    run = {};
    run.failing = Ch0StartEvent;
    PostAll({kStartA});
    EXPECT_EQ(manager->Get(machine), kIdle) << "a start that fails stays idle";
    EXPECT_EQ(run.statuses, std::vector<int>{CFSM::kActionFailed});

    run.failing = -1;
    PostAll({kStartA, kStartA});
    EXPECT_EQ(manager->Get(machine), kA);
    EXPECT_EQ(run.handlers, (std::vector<int>{Ch0StartEvent, Ch0StartEvent}))
        << "a second start of a streaming side is refused";
    EXPECT_EQ(run.statuses.back(), CFSM::kNoTransition);
}

}  // namespace
