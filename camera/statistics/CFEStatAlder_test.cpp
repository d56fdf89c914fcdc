#include "camera/statistics/CFEStatAlder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

// Expects exposure, white balance and the pipe's done for every frame.
class CStatFilter : public CFEStatAlder {
public:
    CStatFilter() : CFEStatAlder("FEStat0", nullptr, 50, 0) {}
    int resets = 0;
    // The settings the interface's operations leave, for the tests to read.
    using CFEStatAlder::af4FdExternal;
    using CFEStatAlder::af4FdSource;
    using CFEStatAlder::bankOpMode;
    using CFEStatAlder::decimReqX;
    using CFEStatAlder::decimReqY;
    using CFEStatAlder::inputHeight;
    using CFEStatAlder::inputWidth;
    using CFEStatAlder::localHistMeta;
    using CFEStatAlder::outputConfig;
    using CFEStatAlder::pdpSensor;
    using CFEStatAlder::pixelOutDest;
    using CFEStatAlder::pixelOutSrc;
    using CFEStatAlder::rawAvgMode;
    using CFEStatAlder::statMaxWidth;
    using CFEStatAlder::statScaleY;

protected:
    uint32_t FrameProgram(sBuffRef&) override { return kDoneAE | kDoneAWB | kDonePipe; }
    void HwReset() override { resets++; }
};

// Counts what arrives and gives it back.
class CCounter : public CFilter {
public:
    explicit CCounter(const char* name) : CFilter(name, nullptr, 55, 1, 0, 0) {}
    size_t seen = 0;
    bool hostRecord = false;   // the last message carried the frame's host metadata
    uint32_t frameNumber = 0;  // from the frame information behind the last message's buffers

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        seen++;
        hostRecord = count > 2 && buffers[2] != nullptr;
        sFrameExtraInfo info{};
        if (extra && extraBytes >= sizeof(info))
            std::memcpy(&info, extra, sizeof(info));
        frameNumber = info.frameNumber;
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
        programmed.emplace();
        notProgrammed.emplace();
        const size_t size[] = {256};
        const size_t align[] = {0};
        frames = new CBufferPoolStatic("frames", nullptr, 4, 1, size, align, nullptr);
        const size_t metaSize[] = {sizeof(sMetaData)};
        records = new CBufferPoolStatic("records", nullptr, 8, 1, metaSize, align, nullptr);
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
        delete records;
        delete stats;
        programmed.reset();
        notProgrammed.reset();
        delete machines;
        FrameworkTest::TearDown();
    }
    // One captured frame for register bank `bank`: raw and metadata buffers; `record`, when
    // given, is its frame record, else that of a camera on its own.
    void Capture(uint32_t bank = 0, const sMetaData* record = nullptr, uint32_t frameNumber = 0,
                 bool hostMeta = false) {
        sMetaData alone{};
        alone.isMetaMaster = true;
        if (!record)
            record = &alone;
        kfxMsg message{};
        sFrameExtraInfo info{};
        info.altFrame = bank;
        info.frameNumber = frameNumber;
        info.doneSignal = programmed->Id();
        info.doneSignal2 = notProgrammed->Id();
        std::memcpy(message.body.list.extra, &info, sizeof(info));
        message.header =
            KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof(sFrameExtraInfo));
        message.body.list.count = hostMeta ? 3 : 2;
        message.body.list.buffers[0] = frames->Get(0);
        message.body.list.buffers[1] = record ? records->Get(0) : frames->Get(0);
        ASSERT_NE(message.body.list.buffers[1], nullptr);
        if (record)
            *static_cast<sMetaData*>(message.body.list.buffers[1]->PlaneAddress(0)) = *record;
        if (hostMeta)
            ASSERT_NE(message.body.list.buffers[2] = frames->Get(0), nullptr);
        ASSERT_EQ(in->Post(&message, kWaitForever), 0);
        for (size_t i = 0; i < message.body.list.count; i++)
            message.body.list.buffers[i]->Release();  // the pipe holds the filter's references
        Sleep(2);
    }
    // The list of eight empty slots the capture filter sends after a frame it stopped waiting for.
    void GaveUp() {
        kfxMsg message{};
        const sFrameExtraInfo none{};
        std::memcpy(message.body.list.extra, &none, sizeof(none));
        message.header =
            KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof(sFrameExtraInfo));
        message.body.list.count = 8;
        ASSERT_EQ(in->Post(&message, kWaitForever), 0);
        Sleep(2);
    }
    // A command: apply flag, then u32 words from payload byte 4. Its status, or the post's error.
    int Command(int32_t id, std::initializer_list<uint32_t> words, bool apply = true,
                uint32_t* reply = nullptr) {
        sCIOObjectCmd frame{};
        frame.header = filter->NextHeader(4 + 4 * words.size());
        frame.id = id;
        frame.params[0] = apply;
        size_t at = 4;
        for (uint32_t w : words) {
            std::memcpy(frame.params + at, &w, 4);
            at += 4;
        }
        const int rc = filter->Cmd(&frame, kWaitForever);
        if (reply)
            std::memcpy(reply, frame.params + 4, 4);
        return rc != 0 ? rc : frame.status;
    }
    uint32_t Mode() {
        uint32_t mode = 0;
        EXPECT_EQ(Command(CFEStatAlder::kCmdModeGet, {}, true, &mode), 0);
        return mode;
    }
    void Collect(uint32_t signals) {
        filter->SignalsRaise(signals);
        Sleep(2);
    }

    // The capture filter's: the frame was programmed, or was not.
    std::optional<CSemaphore> programmed;
    std::optional<CSemaphore> notProgrammed;
    CFSM* machines = nullptr;
    CBufferPoolStatic* frames = nullptr;
    CBufferPoolStatic* records = nullptr;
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
        EXPECT_EQ(kfx::os::SemaphoreWait(*programmed, kfx::os::kNoWait), 0);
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

// White balance gets the host record only when the host asks for its statistics output there;
// each message carries the frame's information.
TEST_F(FEStatFilter, WhiteBalanceTakesTheHostRecordOnlyWhenAskedAndEveryPostCarriesTheFrame) {
    for (const uint8_t asked : {1, 0}) {
        const uint8_t out[kCFEStatsOutConfigBytes] = {asked};
        ASSERT_EQ(filter->Stop(), 0);
        ASSERT_EQ(static_cast<CFEStat*>(filter)->OutputStatsConfig(out, true), 0);
        ASSERT_EQ(filter->Start(), 0);
        Capture(0, nullptr, 40 + asked, true);
        Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
        ASSERT_EQ(filter->State(), CFEStatAlder::St::Ready);
        EXPECT_TRUE(ae->hostRecord) << int{asked};
        EXPECT_EQ(awb->hostRecord, asked != 0);
        EXPECT_EQ(ae->frameNumber, 40u + asked);
        EXPECT_EQ(awb->frameNumber, 40u + asked);
    }
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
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

// A frame whose predecessor lost its done interrupt waits; the capture filter stops waiting for it
// and arms its frame late. That frame is dropped, and the empty list is no frame: otherwise each
// would take the statistics of a later frame, and the frames behind them never catch up.
TEST_F(FEStatFilter, AFrameTheCaptureGaveUpOnIsDroppedAndItsEmptyListIsNoFrame) {
    GaveUp();
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready) << "an empty list alone starts nothing";
    EXPECT_EQ(filter->FrameCount(), 0u);

    Capture(0, nullptr, 1);
    Collect(festat::kSignalAE | festat::kSignalAWB);  // frame 1's done is lost
    Capture(0, nullptr, 2);
    ASSERT_EQ(filter->Queued(), 1u);
    GaveUp();
    EXPECT_EQ(filter->Queued(), 0u) << "frame 2 is dropped";
    EXPECT_EQ(frames->BufferInPoolGet(), 3u) << "frame 2's buffers are back";

    // The next frame's done ends frame 1; frame 3 is then programmed at once and collected on
    // its own frame's signals.
    Collect(festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    while (kfx::os::SemaphoreWait(*programmed, kfx::os::kNoWait) == 0) {
    }
    Capture(0, nullptr, 3);
    EXPECT_EQ(kfx::os::SemaphoreWait(*programmed, kfx::os::kNoWait), 0) << "programmed in time";
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    EXPECT_EQ(filter->FrameCount(), 2u) << "frames 1 and 3 were programmed, no other";
    EXPECT_EQ(ae->frameNumber, 3u);
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
    EXPECT_EQ(stats->BufferInPoolGet(), 2u);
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

// In bank mode 1 a frame for the other register bank is programmed at once, behind the one being
// collected, and is collected after it; one for the same bank waits.
TEST_F(FEStatFilter, InBankModeOneTheNextFrameOfTheOtherBankIsProgrammedBehindTheCurrent) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, {1}), 0);
    Capture(0);
    Capture(0);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing) << "the same bank: it waits";
    EXPECT_EQ(filter->Queued(), 1u);
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    while (kfx::os::SemaphoreWait(*programmed, kfx::os::kNoWait) == 0) {
    }
    Capture(1);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::ProcessingNext);
    EXPECT_EQ(filter->Queued(), 0u);
    EXPECT_EQ(filter->FrameCount(), 3u);
    EXPECT_EQ(kfx::os::SemaphoreWait(*programmed, kfx::os::kNoWait), 0)
        << "programmed while the second is collected";

    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing) << "the third is collected now";
    EXPECT_EQ(ae->seen, 2u);
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    EXPECT_EQ(ae->seen, 3u);
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
    EXPECT_EQ(stats->BufferInPoolGet(), 2u);
}

// A stop whose two frames in hand never get their statistics ends both after the time-out.
TEST_F(FEStatFilter, AStopWithTwoFramesInHandTimesOutEndingBothAndRestarts) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, {1}), 0);
    Capture(0);
    Capture(1);
    ASSERT_EQ(filter->State(), CFEStatAlder::St::ProcessingNext);
    const uint64_t asked = kfx::os::Ticks();
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_GE(kfx::os::Ticks() - asked, uint64_t{CFEStatAlder::kStopTimeoutTicks});
    Sleep(1);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Initialised);
    EXPECT_EQ(filter->resets, 1);
    EXPECT_EQ(ae->seen, 0u);
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
    EXPECT_EQ(stats->BufferInPoolGet(), 2u);

    ASSERT_EQ(filter->Start(), 0);
    Capture(0);
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    EXPECT_EQ(ae->seen, 1u);
}

// A frame whose record asks for a hold completes only at the block's second all-collected, and
// its statistics go out once.
TEST_F(FEStatFilter, AHeldFrameCompletesAtItsSecondAllCollected) {
    sMetaData record{};
    record.statsHold = 1;
    Capture(0, &record);
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing);
    EXPECT_EQ(records->BufferInPoolGet(), 7u) << "the frame is still in hand";
    Collect(festat::kSignalPipe);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    EXPECT_EQ(ae->seen, 1u);
    EXPECT_EQ(records->BufferInPoolGet(), 8u);
}

// The occlusion detector gets the statistics of the frames of a pair on cameras 0 and 1, once a
// frame, with the frame's record.
TEST_F(FEStatFilter, TheOcclusionDetectorGetsTheFramesOfAPairOfTheFirstTwoCameras) {
    CPipe toFOD("Stat2FOD", nullptr, 4);
    CCounter fod("FOD");
    ASSERT_EQ(fod.Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(fod.BindInput(0, &toFOD), 0);
    ASSERT_EQ(fod.Setup(), 0);
    ASSERT_EQ(fod.Start(), 0);
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_FOD, &toFOD), 0);
    ASSERT_EQ(filter->Start(), 0);
    struct sCase {
        uint32_t groupSize;
        uint64_t channel;
        bool posted;
    } cases[] = {
        {2, 0, true},   // a pair on camera 0
        {2, 1, true},   // and on camera 1
        {1, 0, false},  // a camera alone
        {3, 1, false},  // a group of three
        {2, 2, false},  // a pair on another camera
    };
    size_t expected = 0;
    for (const sCase& c : cases) {
        sMetaData record{};
        record.syncWord.groupSize = c.groupSize;
        record.channel = c.channel;
        Capture(0, &record);
        Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
        expected += c.posted;
        EXPECT_EQ(fod.seen, expected) << c.groupSize << " " << c.channel;
    }
    EXPECT_EQ(records->BufferInPoolGet(), 8u);
    EXPECT_EQ(stats->BufferInPoolGet(), 2u);
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_FOD, nullptr), 0);
}

TEST_F(FEStatFilter, StopInReadyAnswersAtOnceAndFramesWhileStoppedAreReturned) {
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Stopped);
    EXPECT_EQ(filter->resets, 0);
    Capture();
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
    EXPECT_NE(kfx::os::SemaphoreWait(*programmed, kfx::os::kNoWait), 0);
}

TEST_F(FEStatFilter, CommandsOutsideTheTableOrTheirRangeAreRefused) {
    struct sCase {
        int32_t id;
        std::initializer_list<uint32_t> words;
    };
    const sCase refused[] = {
        {5, {1, 2}},                                     // pixel thresholds: no handler
        {10, {1, 2}},                                    //
        {81, {}},                                        // past the table
        {CFEStatAlder::kCmdModeSet, {3}},                // modes are 1 and 2
        {CFEStatAlder::kCmdAEWindowEnable, {8, 1}},      // eight windows
        {CFEStatAlder::kCmdAWBWindowSet, {0xFFFFFFFF}},  // index -1
        {CFEStatAlder::kCmdRegisterBankOpModeSet, {2}},  //
    };
    ASSERT_EQ(filter->Stop(), 0);
    for (const sCase& c : refused)
        EXPECT_EQ(Command(c.id, c.words), -1) << c.id;
    EXPECT_EQ(Mode(), 2u) << "nothing changed";
    EXPECT_EQ(Command(CFEStatAlder::kCmdModeSet, {1}), 0);
    EXPECT_EQ(Mode(), 1u) << "a stopped filter applies at once";
}

TEST_F(FEStatFilter, CommandsWhileRunningWaitForTheNextFrameAndHeldOnesGoWithTheNextApplied) {
    EXPECT_EQ(Command(CFEStatAlder::kCmdModeSet, {1}, false), 0);
    Capture();
    Collect(festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);
    EXPECT_EQ(Mode(), 2u) << "held without its apply flag";
    EXPECT_EQ(Command(CFEStatAlder::kCmdInputSizeConfig, {640, 480}), 0);
    EXPECT_EQ(Mode(), 2u) << "queued for the next frame";
    Capture();
    EXPECT_EQ(Mode(), 1u);

    // A full queue is reported, not dropped as done.
    int refused = 0;
    for (size_t i = 0; i <= CFEStatAlder::kCmdDepth; i++)
        refused += Command(CFEStatAlder::kCmdModeSet, {2}) == -1;
    EXPECT_EQ(refused, 1);
}

// Each operation of the settings interface lays its arguments where the filter's command reads
// them: what it set reads back, and what the filter refuses is reported.
TEST_F(FEStatFilter, TheSettingsInterfacePostsEachOperationAsItsCommand) {
    ASSERT_EQ(filter->Stop(), 0);
    CFEStat& fe = *filter;
    const uint8_t out[kCFEStatsOutConfigBytes] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    uint8_t sensor[40];
    for (size_t i = 0; i < sizeof(sensor); i++)
        sensor[i] = static_cast<uint8_t>(i + 1);
    struct sRow {
        const char* what;
        std::function<int()> post;
        std::function<bool()> arrived;
    };
    const sRow rows[] = {
        {"mode", [&] { return fe.ModeSet(1, true); }, [&] { return Mode() == 1; }},
        {"input size", [&] { return fe.InputSizeConfig(640, 480); },
         [&] { return filter->inputWidth == 640 && filter->inputHeight == 480; }},
        {"pixel output", [&] { return fe.StatPixelOutputConfig(3, 5); },
         [&] { return filter->pixelOutDest == 3 && filter->pixelOutSrc == 5; }},
        {"decimation", [&] { return fe.DecimationConfig(2, 1); },
         [&] { return filter->decimReqX == 2 && filter->decimReqY == 1; }},
        {"pre-scale", [&] { return fe.PreScaleSet(0x10000, 0x8000, 1200, 900); },
         [&] { return filter->statScaleY == 0x8000 && filter->statMaxWidth == 1200; }},
        {"raw averaging", [&] { return fe.RawAvgModeEnable(true); },
         [&] { return filter->rawAvgMode; }},
        {"local-histogram metadata", [&] { return fe.LocalHistMetaDataEnable(true); },
         [&] { return filter->localHistMeta; }},
        {"output record", [&] { return fe.OutputStatsConfig(out, true); },
         [&] { return std::memcmp(filter->outputConfig, out, sizeof(out)) == 0; }},
        {"phase-pixel sensor", [&] { return fe.PDPInfoSet(sensor); },
         [&] { return std::memcmp(filter->pdpSensor, sensor, sizeof(sensor)) == 0; }},
        {"bank mode", [&] { return fe.RegisterBankOpModeSet(1); },
         [&] { return filter->bankOpMode == 1; }},
        {"focus source", [&] { return fe.AF4FDSourceSet(true, 0x55, true); },
         [&] {
             uint64_t source = 0;
             return fe.AF4FDSourceGet(&source, true) == 0 && source == 0x55 &&
                    filter->af4FdExternal;
         }},
    };
    for (const sRow& row : rows) {
        EXPECT_EQ(row.post(), 0) << row.what;
        EXPECT_TRUE(row.arrived()) << row.what;
    }
    EXPECT_NE(fe.AEPixelThresholdSet(1, 2, true), 0) << "the filter applies no thresholds";
}

}  // namespace

TEST_F(FEStatFilter, TheFocusSourceReadsBackAndALinearisationTableIsCopiedWhenTaken) {
    ASSERT_EQ(filter->Stop(), 0);
    // Source 0x1234 from an external unit.
    const uint64_t source = 0x1234;
    ASSERT_EQ(FEStatCmdPost<76>(*filter, {.apply = 1, .external = 1, .source = source}), 0);
    FEStatCmdRecord<77> answer{};
    ASSERT_EQ(FEStatCmdPost<77>(*filter, answer, &answer), 0);
    EXPECT_EQ(answer.source, source);

    // A table of more entries than the curve has is refused before anything reads it.
    const auto post59 = [&](const uint32_t* table, uint16_t count) {
        return FEStatCmdPost<CFEStatAlder::kCmdSlinMemSet>(
            *filter, {.apply = 1, .table = table, .count = count});
    };
    std::vector<uint32_t> table(300, 7);
    EXPECT_EQ(post59(table.data(), 300), -1);
    EXPECT_EQ(post59(nullptr, 10), -1);
    EXPECT_EQ(post59(table.data(), 257), 0);
}
