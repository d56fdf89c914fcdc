// The infrared exposure filter in its task: its flows start and stop by command, follow the
// projector frames of the simulated sensor, and wait out their time-outs on the filter's timer.

#include "camera/algorithms/exposure/filter/CAETovraIR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "kfx/testing/FrameworkTest.h"
#include "tests/camera/closed_loop/closed_loop.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

using algorithms::testing::BufferListMessage;
using algorithms::testing::CMessageSink;
using algorithms::testing::PoolMake;

constexpr uint64_t kIR = 3;

// Fixture that runs the filter in its own task, with a message sink on its output and a simulated
// sensor as the source of statistics. Frame posts a message and then lets the other tasks run, so
// a test can read the filter's state right after it returns.
class AEIRFilterTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The state machine manager is made only when none exists yet. Otherwise the member stays
        // null and its delete in TearDown does nothing.
        if (!CFSM::instance)
            manager = new CFSM("FSMMan", nullptr);
        filter = new CAETovraIR("AEIR", nullptr, 60, kIR);
        ASSERT_NE(filter->InfraredEngine(), nullptr);
        in = new CPipe("in", nullptr, 4);
        out = new CPipe("out", nullptr, 8);
        sink = new CMessageSink("capture");
        results = PoolMake("results", 4, sizeof(sAEMetaDataExt));
        ASSERT_EQ(filter->BindInput(kIR, 0, 0, in), 0);
        faces = new CPipe("faces", nullptr, 4);
        ASSERT_EQ(filter->BindInput(kIR, 0, 3, faces), 0);
        ASSERT_EQ(filter->BindOutput(kIR, 0, 0, out), 0);
        ASSERT_EQ(filter->BindBufferPool(kIR, 0, 0, results), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        // One trial exposure is measured before the pool is made, because the buffers are sized
        // from statisticsSize(), which counts 64-bit words. The same pool serves statistics,
        // metadata and face data, so a buffer has to hold the larger of the first two.
        sMetaData probe{};
        sensor.Statistics(scene, sensor.Expose(), colour, probe);
        inputs = PoolMake("inputs", 6,
                          std::max(sensor.statisticsSize() * sizeof(uint64_t), sizeof(sMetaData)));
        ASSERT_EQ(filter->Start(), 0);
        ASSERT_EQ(filter->ChannelStart(kIR), 0);
        RunOthers();
    }
    void TearDown() override {
        // The filter and the sink go first, since both are bound to the pipes and the filter also
        // to the results pool.
        delete filter;
        delete sink;
        delete in;
        delete faces;
        delete out;
        delete results;
        delete inputs;
        delete manager;
        FrameworkTest::TearDown();
    }
    // One frame of the infrared camera, lit by the projector or not; with `faceHeader` the host
    // metadata carries a face section whose header word it is.
    void Frame(eStrobeType strobe, const uint32_t* faceHeader = nullptr) {
        const auto frame = sensor.Expose();
        const _FE_3A_Stats_Fennel& stats = sensor.Statistics(scene, frame, colour, *meta);
        meta->ae.strobeType = strobe;
        CBuffer* s = inputs->Get(kfx::os::kNoWait);
        std::memcpy(s->PlaneAddress(0), &stats, sensor.statisticsSize() * sizeof(uint64_t));
        CBuffer* m = inputs->Get(kfx::os::kNoWait);
        std::memcpy(m->PlaneAddress(0), meta.get(), sizeof(sMetaData));
        CBuffer* h = nullptr;
        if (faceHeader != nullptr) {
            h = inputs->Get(kfx::os::kNoWait);
            auto* block = static_cast<uint8_t*>(h->PlaneAddress(0));
            constexpr auto kFaces = static_cast<size_t>(eCISPMetaDataField::Faces);
            // The face section is placed at byte 512 of a cleared block. The section count must be
            // one more than the index of the face section for that index to lie inside the table;
            // the offsets of the sections before it stay zero.
            constexpr uint32_t kAt = 512;
            ASSERT_GE(h->PlaneSize(0), kAt + kHostSections[kFaces].size);
            std::memset(block, 0, kAt + kHostSections[kFaces].size);
            auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
            header->sectionCount = kFaces + 1;
            header->sectionOffset[kFaces] = kAt;
            reinterpret_cast<sCIspMetaDataSharedFDDCNHeader*>(block + kAt)->header = *faceHeader;
        }
        // The order is the one the filter reads by index: statistics, metadata, then the optional
        // host block. After posting, the test gives up its own references, so that the pool's six
        // buffers can serve any number of frames.
        const kfxMsg message = h ? BufferListMessage({s, m, h}) : BufferListMessage({s, m});
        EXPECT_EQ(in->Post(&message, kfx::os::kWaitForever), 0);
        s->Release();
        m->Release();
        if (h)
            h->Release();
        RunOthers();
    }
    // The engine is asked for its choice with an empty request and a count of zero. The probe
    // pattern counts as held only when all four choices are 6.
    bool HoldsTheProbePattern() const {
        uint32_t patterns[4] = {};
        filter->InfraredEngine()->PatternChoices({}, 0, patterns);
        return patterns[0] == 6 && patterns[1] == 6 && patterns[2] == 6 && patterns[3] == 6;
    }

    CFSM* manager = nullptr;
    CAETovraIR* filter = nullptr;
    CPipe* in = nullptr;
    CPipe* faces = nullptr;
    CPipe* out = nullptr;
    CMessageSink* sink = nullptr;
    CBufferPoolStatic* results = nullptr;
    CBufferPoolStatic* inputs = nullptr;
    sim::world::Scene scene;
    sim::world::CameraSensor sensor;
    sim::world::ColourCalibration colour = sim::world::CalibrateChroma();
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
};

TEST_F(AEIRFilterTest, AFlowFollowsTheProjectorFramesAndItsTimeOutRunsOnTheFiltersTimer) {
    for (int i = 0; i < 5; i++)
        Frame(eStrobeType::None);
    EXPECT_GT(sink->received.size(), 0u);
    ASSERT_EQ(filter->ZIDStart(kIR, kZIDAuthentication, 0, 0, 0), 0);
    EXPECT_EQ(filter->Flows()->State(), 1);
    // A command for another channel is refused.
    EXPECT_NE(filter->ZIDStart(0, kZIDAuthentication, 0, 0, 0), 0);
    // The first projector frame moves the flow from state 1 to 2. The next two bring no lock
    // either, which takes it to 3.
    Frame(eStrobeType::ProjectorFlood);
    EXPECT_EQ(filter->Flows()->State(), 2);
    Frame(eStrobeType::ProjectorFlood);
    Frame(eStrobeType::ProjectorFlood);
    // No lock in three projector frames: the projector rests and streaming stops until the
    // time-out of the first retry level.
    EXPECT_EQ(filter->Flows()->State(), 3);
    EXPECT_FALSE(filter->Streaming());
    // The extra 5 ms put the wake-up past the time-out. RunOthers then gives the filter's task its
    // turn, in which the expired timer takes the flow back to state 2 and streaming resumes.
    Sleep(static_cast<int>(CAEIRFlows::kRetryTimeoutMs[0]) + 5);
    RunOthers();
    EXPECT_EQ(filter->Flows()->State(), 2);
    EXPECT_TRUE(filter->Streaming());
    ASSERT_EQ(filter->ZIDStop(kIR), 0);
    EXPECT_EQ(filter->Flows()->State(), 0);
    EXPECT_EQ(filter->InfraredEngine()->OperationModeGet(), 2u);
}

// Face detection reports its lock in the host's face section; only a written section's lock bit
// makes the engine hold the probe pattern.
TEST_F(AEIRFilterTest, TheFaceSectionsLockHoldsTheProbePattern) {
    for (int i = 0; i < 3; i++)
        Frame(eStrobeType::None);
    // The lock bit is set here but the written bit is not, so the section must be ignored as a
    // whole.
    const uint32_t unwritten = 16 | kFDSectionFaceLocked;
    Frame(eStrobeType::ProjectorFlood, &unwritten);
    EXPECT_FALSE(HoldsTheProbePattern()) << "a section not written";
    const uint32_t open = 16 | kFDSectionWritten;
    Frame(eStrobeType::ProjectorFlood, &open);
    EXPECT_FALSE(HoldsTheProbePattern()) << "written, no lock";
    const uint32_t locked = 16 | kFDSectionWritten | kFDSectionFaceLocked;
    Frame(eStrobeType::ProjectorFlood, &locked);
    EXPECT_TRUE(HoldsTheProbePattern());
}

TEST_F(AEIRFilterTest, ARepeatSequenceOfPatternsGoesToCapture) {
    for (int i = 0; i < 5; i++)
        Frame(eStrobeType::None);
    sAEProjectorRepeatSequenceParams s = {};
    // A count of 13 is refused by the command itself, before the state changes; the same structure
    // with a count of 2 is then taken.
    s.count = 13;
    EXPECT_EQ(filter->ProjectorRepeatParamsSet(kIR, &s), kAlgoCmdRefused);
    s.count = 2;
    s.patterns[0] = 3;
    s.patterns[1] = 6;
    ASSERT_EQ(filter->ProjectorRepeatParamsSet(kIR, &s), 0);
    EXPECT_EQ(filter->State(kIR), kAEStateRepeatSequence);
    // The sequence travels with the result of the next frame, so the number of messages is noted
    // first to prove that a new one arrived. After that single frame the state is back to running.
    const size_t before = sink->received.size();
    Frame(eStrobeType::None);
    ASSERT_GT(sink->received.size(), before);
    const auto& r = sink->received.back().As<sAEMetaDataExt>(0);
    EXPECT_EQ(r.bracketCount, 2);
    EXPECT_EQ(static_cast<uint32_t>(r.sequenceType), 1u);
    EXPECT_EQ(r.illumination.strobe.projectorPattern[1], static_cast<eStrobeType>(6));
    EXPECT_EQ(filter->State(kIR), kAEStateRunning);
}

TEST_F(AEIRFilterTest, TheFaceDetectorsFirstValidFaceIsMeteredAndABadTableIsIgnored) {
    for (int i = 0; i < 3; i++)
        Frame(eStrobeType::None);
    // Sends a face table of two records, followed by a frame. Record 0 stays zeroed and therefore
    // invalid, so the filter has to pass over it and take record 1.
    const auto send = [&](uint32_t offset, bool valid) {
        CBuffer* b = inputs->Get(kfx::os::kNoWait);
        ASSERT_NE(b, nullptr);
        std::memset(b->PlaneAddress(0), 0, b->PlaneSize(0));
        auto* bytes = static_cast<uint8_t*>(b->PlaneAddress(0));
        const sAEIRFaceOutputHeader h = {offset, 2, {}};
        std::memcpy(bytes, &h, sizeof(h));
        sAEIRFaceRecord r[2] = {};
        r[1].flags = valid ? 1 : 0;
        r[1].rect[0] = 100;
        r[1].rect[1] = 50;
        r[1].rect[2] = 200;
        r[1].rect[3] = 300;
        // With the offset 0xFFFFFF00 the records are not written, but the header still names that
        // offset, and the filter has to reject it by comparing it with the buffer's size.
        if (offset + sizeof(r) <= b->PlaneSize(0))
            std::memcpy(bytes + offset, r, sizeof(r));
        const kfxMsg m = BufferListMessage({b});
        EXPECT_EQ(faces->Post(&m, kfx::os::kWaitForever), 0);
        b->Release();
        RunOthers();
        Frame(eStrobeType::None);
    };
    send(16, true);
    EXPECT_EQ(filter->InfraredEngine()->State().faceCount, 1);
    // The statistics of the simulated sensor are at the sensor's own scale.
    EXPECT_EQ(filter->InfraredEngine()->State().faceRect[2], 200u);
    send(16, false);
    EXPECT_EQ(filter->InfraredEngine()->State().faceCount, 0);
    send(0xFFFFFF00u, true);  // The table lies outside the buffer.
    EXPECT_EQ(filter->InfraredEngine()->State().faceCount, 0);
}

TEST_F(AEIRFilterTest, ACaptureStartsWithTheLastProjectorExposureOrHalfTheCapturesOwn) {
    Frame(eStrobeType::None);
    filter->CaptureStartInit(kIR, 8000);
    EXPECT_EQ(filter->InfraredEngine()->OperationModeGet(), 0u);  // No flow: nothing happens.
    ASSERT_EQ(filter->ZIDStart(kIR, kZIDAuthentication, 0, 0, 0), 0);
    filter->CaptureStartInit(kIR, 8000);
    EXPECT_EQ(filter->InfraredEngine()->OperationModeGet(), 3u);
    // No projector frame has come before, so the start is half of the capture's 8000, which is
    // 4000.
    EXPECT_EQ(filter->InfraredEngine()->State().initialExposure, 4000u);
    EXPECT_EQ(filter->InfraredEngine()->State().projectorPower, 255);
}

}  // namespace
