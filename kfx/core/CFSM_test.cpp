#include "kfx/core/CFSM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

enum : uint32_t { kIdle = 1, kRunning = 2, kStopped = 3 };
enum : uint32_t { kGo = 10, kHalt = 11, kAgain = 12, kChain = 13 };

struct sLog {
    std::vector<std::string> steps;
    std::vector<int> repeats;
    std::vector<int> statuses;
    CFSM* manager = nullptr;
    void* machine = nullptr;
    bool failEntering = false;
};

int Enter(void* c, int repeat) {
    auto* log = static_cast<sLog*>(c);
    log->steps.push_back("enter");
    log->repeats.push_back(repeat);
    return log->failEntering ? 1 : 0;
}
int Leave(void* c, int) {
    static_cast<sLog*>(c)->steps.push_back("leave");
    return 0;
}
int Act(void* c) {
    static_cast<sLog*>(c)->steps.push_back("act");
    return 0;
}
int Chain(void* c) {
    // An event posted from inside a transition runs after this one has finished.
    auto* log = static_cast<sLog*>(c);
    log->steps.push_back("chain");
    log->manager->Post(log->machine, kHalt);
    return 0;
}

constexpr sCFSMElem kTable[] = {
    sCFSMElem::Begin("motor"),
    sCFSMElem::State(kIdle, "idle", nullptr, nullptr),
    sCFSMElem::Transition(kGo, "go", kRunning, "running", &Act),
    sCFSMElem::Transition(kGo, "go again", kStopped, "stopped", nullptr),  // never taken
    sCFSMElem::State(kRunning, "running", &Enter, &Leave),
    sCFSMElem::Transition(kAgain, "again", kRunning, "running", nullptr),
    sCFSMElem::Transition(kHalt, "halt", kStopped, "stopped", nullptr),
    sCFSMElem::Transition(kChain, "chain", kRunning, "running", &Chain),
    sCFSMElem::State(kStopped, "stopped", nullptr, nullptr),
    sCFSMElem::End(),
};

class FsmTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        manager = new CFSM("FSMMan", nullptr);
        log.manager = manager;
    }
    void TearDown() override {
        delete manager;
        FrameworkTest::TearDown();
    }
    static void Record(void* c, int status) { static_cast<sLog*>(c)->statuses.push_back(status); }
    CFSM* manager = nullptr;
    sLog log;
};

TEST_F(FsmTest, TransitionsRunLeaveActEnterAndCountRepeats) {
    void* machine = manager->Create(kTable, &log, kIdle, 4, 0, 20);
    ASSERT_NE(machine, nullptr);
    log.machine = machine;
    EXPECT_EQ(manager->FSMByNameGet("motor"), machine);
    EXPECT_EQ(manager->PostCallback(machine, kGo, &Record), 0);
    EXPECT_EQ(manager->Get(machine), static_cast<int>(kRunning));  // the first of two kGo rows
    manager->Post(machine, kAgain);
    manager->Post(machine, kAgain);
    manager->PostCallback(machine, kGo, &Record);  // no such transition from running
    manager->Post(machine, kAgain);
    EXPECT_EQ(log.repeats, (std::vector<int>{0, 1, 2, 1}));
    EXPECT_EQ(log.statuses, (std::vector<int>{0, CFSM::kNoTransition}));
    EXPECT_EQ(log.steps[0], "act");
    EXPECT_EQ(log.steps[1], "enter");

    log.steps.clear();
    manager->Post(machine, kChain);
    EXPECT_EQ(log.steps, (std::vector<std::string>{"leave", "chain", "enter", "leave"}));
    EXPECT_STREQ(manager->GetLabel(machine), "stopped");
    manager->Delete(machine);
    EXPECT_EQ(manager->TotGet(), 0u);
}

TEST_F(FsmTest, FailedCallbackLeavesTheStateAndIsReported) {
    void* machine = manager->Create(kTable, &log, kIdle, 2, 0, 0);
    log.failEntering = true;
    manager->PostCallback(machine, kGo, &Record);
    EXPECT_EQ(log.statuses, std::vector<int>{CFSM::kEnteringFailed});
    EXPECT_EQ(manager->Get(machine), static_cast<int>(kIdle));
    EXPECT_EQ(manager->Set(machine, kRunning), CFSM::kEnteringFailed);
    EXPECT_EQ(manager->Set(machine, kStopped), 0);  // the row "go again" leads there
    EXPECT_EQ(manager->Set(machine, kIdle), CFSM::kNoTransition);
    manager->Delete(machine);
}

TEST_F(FsmTest, BadTablesAreRefused) {
    const sCFSMElem duplicateState[] = {
        sCFSMElem::Begin("dup"), sCFSMElem::State(1, "a", nullptr, nullptr),
        sCFSMElem::State(1, "b", nullptr, nullptr), sCFSMElem::End()};
    const sCFSMElem nowhere[] = {
        sCFSMElem::Begin("nowhere"), sCFSMElem::State(1, "a", nullptr, nullptr),
        sCFSMElem::Transition(5, "x", 9, "missing", nullptr), sCFSMElem::End()};
    const sCFSMElem sameTransition[] = {
        sCFSMElem::Begin("same"), sCFSMElem::State(1, "a", nullptr, nullptr),
        sCFSMElem::Transition(5, "x", 1, "a", nullptr),
        sCFSMElem::Transition(5, "y", 1, "a", nullptr), sCFSMElem::End()};
    manager->DbgLevelSet(0);  // quiet
    EXPECT_EQ(manager->Create(duplicateState, nullptr, 1, 2, 0, 0), nullptr);
    EXPECT_EQ(manager->Create(nowhere, nullptr, 1, 2, 0, 0), nullptr);
    EXPECT_EQ(manager->Create(sameTransition, nullptr, 1, 2, 0, 0), nullptr);
    EXPECT_EQ(manager->Create(kTable, nullptr, 42, 2, 0, 0), nullptr);  // no such initial state
    EXPECT_EQ(manager->Create(nullptr, nullptr, 1, 2, 0, 0), nullptr);
    EXPECT_EQ(manager->TotGet(), 0u);
}

TEST_F(FsmTest, QueueHoldsAPowerOfTwoWhileBusyAndDepthOneStillRuns) {
    struct sFlood {
        CFSM* manager;
        void* machine;
        std::vector<int> results;
    } flood{manager, nullptr, {}};
    static constexpr sCFSMElem kLoop[] = {
        sCFSMElem::Begin("loop"),
        sCFSMElem::State(1, "only", nullptr, nullptr),
        sCFSMElem::Transition(1, "flood", 1, "only",
                              [](void* c) {
                                  auto* f = static_cast<sFlood*>(c);
                                  for (int i = 0; i < 9; i++)
                                      f->results.push_back(f->manager->Post(f->machine, 2));
                                  return 0;
                              }),
        sCFSMElem::Transition(2, "quiet", 1, "only", nullptr),
        sCFSMElem::End(),
    };
    flood.machine = manager->Create(kLoop, &flood, 1, 5, 0, 0);
    manager->Post(flood.machine, 1);
    // The first event's slot is still taken while it runs: seven more fit, the eighth does not.
    EXPECT_EQ(flood.results, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, -1, -1}));
    manager->Delete(flood.machine);

    void* one = manager->Create(kTable, &log, kIdle, 1, 0, 0);
    manager->PostCallback(one, kGo, &Record);
    EXPECT_EQ(log.statuses, std::vector<int>{0});
    manager->Delete(one);
}

}  // namespace
