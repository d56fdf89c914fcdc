#include "camera/statistics/CFEStatAlder.h"

#include <gtest/gtest.h>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

// Expects exposure, white balance and the pipe's done for every frame.
class CStatFilter : public CFEStatAlder {
public:
    CStatFilter() : CFEStatAlder("FEStat0", nullptr, 50, 0) {}
    int resets = 0;

protected:
    uint32_t FrameProgram(sBuffRef&) override { return kDoneAE | kDoneAWB | kDonePipe; }
    void HwReset() override { resets++; }
};

// Counts what arrives and gives it back.
class CCounter : public CFilter {
public:
    explicit CCounter(const char* name) : CFilter(name, nullptr, 55, 1, 0, 0) {}
    size_t seen = 0;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        seen++;
        EXPECT_GE(count, 2u);
        for (size_t i = 0; i < count; i++) {
            if (buffers[i])
                buffers[i]->Release();
        }
    }
};

class FEStatFilter : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        machines = new CFSM("FSMMan", nullptr);
        const size_t size[] = {256};
        const size_t align[] = {0};
        frames = new CBufferPoolStatic("frames", nullptr, 4, 1, size, align, nullptr);
        stats = new CBufferPoolStatic("stats", nullptr, 2, 1, size, align, nullptr);
        in = new CPipe("IC2Stat", nullptr, 4);
        toAE = new CPipe("Stat2AE", nullptr, 4);
        toAWB = new CPipe("Stat2AWB", nullptr, 4);
        filter = new CStatFilter;
        ae = new CCounter("AE");
        awb = new CCounter("AWB");
        ASSERT_TRUE(filter->Valid());
        ASSERT_EQ(ae->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(awb->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(ae->BindInput(0, toAE), 0);
        ASSERT_EQ(awb->BindInput(0, toAWB), 0);
        ASSERT_EQ(filter->BindInput(0, in), 0);
        ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_AE, toAE), 0);
        ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_AWB, toAWB), 0);
        ASSERT_EQ(filter->BindBufferPool(0, stats), 0);
        for (CIOObject* o : {static_cast<CIOObject*>(filter), static_cast<CIOObject*>(ae),
                             static_cast<CIOObject*>(awb)}) {
            ASSERT_EQ(o->Setup(), 0);
            ASSERT_EQ(o->Start(), 0);
        }
    }
    void TearDown() override {
        delete filter;
        delete ae;
        delete awb;
        delete in;
        delete toAE;
        delete toAWB;
        delete frames;
        delete stats;
        delete machines;
        FrameworkTest::TearDown();
    }
    // One captured frame: raw and metadata buffers.
    void Capture() {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = frames->Get(0);
        message.body.list.buffers[1] = frames->Get(0);
        ASSERT_NE(message.body.list.buffers[1], nullptr);
        ASSERT_EQ(in->Post(&message, kWaitForever), 0);
        message.body.list.buffers[0]->Release();  // the pipe holds the filter's references
        message.body.list.buffers[1]->Release();
        Sleep(2);
    }
    void Collect(uint32_t signals) {
        filter->SignalsRaise(signals);
        Sleep(2);
    }

    CFSM* machines = nullptr;
    CBufferPoolStatic* frames = nullptr;
    CBufferPoolStatic* stats = nullptr;
    CPipe* in = nullptr;
    CPipe* toAE = nullptr;
    CPipe* toAWB = nullptr;
    CStatFilter* filter = nullptr;
    CCounter* ae = nullptr;
    CCounter* awb = nullptr;
};

TEST_F(FEStatFilter, EachFramePostsOnceToExposureAndWhiteBalanceAndReturnsItsBuffers) {
    for (uint32_t frame = 1; frame <= 3; frame++) {
        Capture();
        EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing);
        Collect(festat::kSignalAE);
        Collect(festat::kSignalAE);  // a repeated signal is no second post
        EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing) << "white balance still owed";
        Collect(festat::kSignalAWB | festat::kSignalPipe);
        EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
        EXPECT_EQ(ae->seen, frame);
        EXPECT_EQ(awb->seen, frame);
        EXPECT_EQ(frames->BufferInPoolGet(), 4u);
        EXPECT_EQ(stats->BufferInPoolGet(), 2u);
    }
}

TEST_F(FEStatFilter, AFrameArrivingDuringAnotherWaitsForIt) {
    Capture();
    Capture();
    EXPECT_EQ(filter->Queued(), 1u);
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing) << "the second frame started";
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(ae->seen, 2u);
    EXPECT_EQ(filter->FrameCount(), 2u);
}

TEST_F(FEStatFilter, StopWithStatisticsWithheldTimesOutLosesNoBufferAndRestarts) {
    Capture();
    Collect(festat::kSignalAE);
    const uint64_t asked = kfx::os::Ticks();
    ASSERT_EQ(filter->Stop(), 0) << "answered by the time-out";
    EXPECT_GE(kfx::os::Ticks() - asked, uint64_t{CFEStatAlder::kStopTimeoutTicks});
    EXPECT_LT(kfx::os::Ticks() - asked, uint64_t{CFEStatAlder::kStopTimeoutTicks} + 10);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Initialised);
    EXPECT_EQ(filter->resets, 1);
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
    EXPECT_EQ(stats->BufferInPoolGet(), 2u);

    ASSERT_EQ(filter->Start(), 0);
    Capture();
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(ae->seen, 2u);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
}

TEST_F(FEStatFilter, StopInReadyAnswersAtOnceAndFramesWhileStoppedAreReturned) {
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Stopped);
    EXPECT_EQ(filter->resets, 0);
    Capture();
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
}

}  // namespace
