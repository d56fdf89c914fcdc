#include "kfx/core/command.h"

#include <gtest/gtest.h>

#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kNoWait;
using kfx::os::kWaitForever;

struct sAdd {
    int32_t a;
    int32_t b;
};
struct sSum {
    int64_t sum;
};
struct sHold {
    SemaphoreId release;
};

inline constexpr kfx::Command<sAdd, sSum> kAdd{1};
inline constexpr kfx::Command<sHold> kHold{2};
inline constexpr kfx::Command<kfx::NoParams> kCount{3};
inline constexpr kfx::Command<kfx::NoParams> kMissing{99};

class CCalculator : public CIOObject {
public:
    explicit CCalculator(const char* name) : CIOObject(name, nullptr, 60, 0, 0, 0) {}
    int counted = 0;

private:
    int Add(const sAdd& in, sSum* out) {
        out->sum = int64_t{in.a} + in.b;
        return in.a < 0 ? -7 : 0;
    }
    int Hold(const sHold& in) { return kfx::os::SemaphoreWait(in.release, kWaitForever); }
    int Count(const kfx::NoParams&) { return ++counted; }

    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override {
        static constexpr kfx::CommandTable<CCalculator, 3> kCommands{{
            kfx::Handle<&CCalculator::Add>(kAdd),
            kfx::Handle<&CCalculator::Hold>(kHold),
            kfx::Handle<&CCalculator::Count>(kCount),
        }};
        return kCommands.Dispatch(*this, id, bytes, capacity, params);
    }
};

class CommandTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        calculator = new CCalculator("calc");
        ASSERT_EQ(calculator->Spawn(1024, 0, nullptr), 0);
    }
    void TearDown() override {
        delete calculator;
        FrameworkTest::TearDown();
    }
    CCalculator* calculator = nullptr;
};

TEST_F(CommandTest, CallerGetsTheHandlersStatusAndReply) {
    sSum sum{};
    EXPECT_EQ(kfx::Call(*calculator, kAdd, sAdd{40, 2}, &sum), 0);
    EXPECT_EQ(sum.sum, 42);
    EXPECT_EQ(kfx::Call(*calculator, kAdd, sAdd{-1, 2}, &sum), -7);
    EXPECT_EQ(sum.sum, 1);
}

TEST_F(CommandTest, UnknownCommandIsAnsweredWithoutRunningAnything) {
    EXPECT_EQ(kfx::Call(*calculator, kMissing, kfx::NoParams{}), kfx::kCmdUnknown);
    EXPECT_EQ(calculator->counted, 0);
}

TEST_F(CommandTest, FrameTooShortForTheParametersIsRefused) {
    sCIOObjectCmd frame{};
    frame.header = calculator->NextHeader(4);  // kAdd needs 8 parameter bytes
    frame.id = kAdd.id;
    EXPECT_EQ(calculator->Cmd(&frame, kWaitForever), 0);
    EXPECT_EQ(frame.status, kfx::kCmdBadSize);
}

TEST_F(CommandTest, TimedOutCallLeavesNothingBehindAndTheCommandStillRuns) {
    CSemaphore release;
    // The calculator is more urgent; it takes the first command and waits inside it.
    EXPECT_EQ(kfx::Post(*calculator, kHold, sHold{release.Id()}), 0);
    {
        // This frame lives on a stack that is gone before the calculator reaches it.
        sSum sum{-1};
        EXPECT_EQ(kfx::Call(*calculator, kAdd, sAdd{1, 1}, &sum, 5), kCmdTimedOut);
        EXPECT_EQ(sum.sum, -1);
    }
    release.Signal();
    EXPECT_EQ(kfx::Call(*calculator, kCount, kfx::NoParams{}), 1);
}

TEST_F(CommandTest, FullQueueIsReported) {
    CSemaphore release;
    ASSERT_EQ(kfx::Post(*calculator, kHold, sHold{release.Id()}), 0);
    RunOthers();  // the calculator is now inside the hold
    int posted = 0;
    int result = 0;
    while ((result = kfx::Post(*calculator, kCount, kfx::NoParams{})) == 0)
        posted++;
    EXPECT_EQ(result, kCmdQueueFull);
    EXPECT_EQ(posted, static_cast<int>(CIOObject::kMailboxDepth));
    release.Signal();
    EXPECT_EQ(kfx::Call(*calculator, kCount, kfx::NoParams{}), posted + 1);
}

TEST_F(CommandTest, AsynchronousPostReturnsAtOnceAndRunsInOrder) {
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(kfx::Post(*calculator, kCount, kfx::NoParams{}), 0);
    EXPECT_EQ(kfx::Call(*calculator, kCount, kfx::NoParams{}), 6);
}

TEST_F(CommandTest, ObjectWithoutTaskRefuses) {
    CCalculator idle("idle");
    EXPECT_EQ(kfx::Call(idle, kCount, kfx::NoParams{}), kCmdNoTask);
    EXPECT_EQ(kfx::Post(idle, kCount, kfx::NoParams{}), kCmdNoTask);
}

}  // namespace
