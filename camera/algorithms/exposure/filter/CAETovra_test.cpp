// The exposure filter in its task: frames from the simulated scene and sensor come in as buffer
// lists, the results go to a consumer that plays the capture filter, writing each new exposure
// back into the sensor. Commands are posted through the proxy from the test's task.

#include "camera/algorithms/exposure/filter/CAETovra.h"

#include "camera/algorithms/exposure/face_services.h"
#include "camera/common/util/lens_focal_lengths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kfx/core/CTaskPool.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/world/camera/camera_sensor.h"
#include "sim/world/camera/scene.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

using algorithms::testing::BufferListMessage;
using algorithms::testing::CMessageSink;
using algorithms::testing::PoolMake;

// One camera: its scene, its sensor and the pipes around the filter's channel.
struct sRig {
    sim::world::Scene scene;
    sim::world::CameraSensor sensor;
    sim::world::ColourCalibration colour = sim::world::CalibrateChroma();
    CPipe* in = nullptr;
    CPipe* out = nullptr;
    // The sink keeps each message it receives in `received`, so a test can tell a frame that was
    // answered from one that was not by comparing counts.
    CMessageSink* sink = nullptr;
    CBufferPoolStatic* results = nullptr;
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
    // Index of the next unread entry in the sink's `received`. Equal to its size when nothing new
    // has come.
    size_t seen = 0;  // results taken so far
};

// Fixture that owns the filter, one rig per channel in use and the input pool shared by all rigs.
// A test calls Build once, then drives the loop with Frame: the test's task posts, RunOthers hands
// the processor to the filter and the sink, and the result is read afterwards. Nothing here sleeps
// or polls, so the tests run in step with the tasks.
class AEFilterTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The state machine manager is a single instance. `manager` stays null when one exists
        // already, and deleting null in TearDown then leaves that one alone.
        if (!CFSM::instance)
            manager = new CFSM("FSMMan", nullptr);
    }
    void TearDown() override {
        // The filter goes first, since it is bound to the pipes and pools deleted below. Each sink
        // then goes before the output pipe that it reads from.
        delete filter;
        for (auto& r : rigs) {
            if (!r)
                continue;
            delete r->sink;
            delete r->in;
            delete r->out;
            delete r->results;
        }
        // The shared input pool outlives the filter and the pipes, which may still have referred
        // to its buffers.
        delete inputs;
        // Deleted after the filter, which was made while the manager was in place.
        delete manager;
        FrameworkTest::TearDown();
    }

    // Makes the filter and a rig for each channel of the use case. All pipes and pools are bound
    // before Start, and the channels are started last, so that no channel runs without its input,
    // output or results pool.
    void Build(eAEMultiChUseCase useCase = eAEMultiChUseCase::Single) {
        filter = new CAETovra("AE", nullptr, 60, useCase);
        // Sized once, before the loop takes references to its slots. The index is the channel
        // number, so channels outside the use case leave a null entry that every loop over the
        // rigs has to skip.
        rigs.resize(filter->ChannelCount());
        size_t statsBytes = 0;
        for (uint64_t ch = 0; ch < rigs.size(); ch++) {
            if (!filter->ChannelInMF(ch))
                continue;
            auto& r = rigs[ch] = std::make_unique<sRig>();
            r->in = new CPipe("in", nullptr, 4);
            r->out = new CPipe("out", nullptr, 8);
            r->sink = new CMessageSink("capture");
            // Four result buffers for a channel. Long tests send far more frames than that, so the
            // filter and the sink have to give each one back.
            r->results = PoolMake("results", 4, sizeof(sAEMetaDataExt));
            ASSERT_EQ(filter->BindInput(ch, 0, 0, r->in), 0);
            ASSERT_EQ(filter->BindOutput(ch, 0, 0, r->out), 0);
            ASSERT_EQ(filter->BindBufferPool(ch, 0, 0, r->results), 0);
            ASSERT_EQ(r->sink->BindInput(0, r->out), 0);
            ASSERT_EQ(r->sink->Start(), 0);
            // One frame is exposed just to learn how large the statistics are. Its metadata goes
            // into a throwaway record, not into the rig's own.
            sMetaData probe{};
            r->sensor.Statistics(r->scene, r->sensor.Expose(), r->colour, probe);
            statsBytes = r->sensor.statisticsSize() * sizeof(uint64_t);
        }
        // Statistics and metadata come from the same pool, so a buffer must hold the larger of the
        // two. Frame holds at most two of the six at a time.
        inputs = PoolMake("inputs", 6, std::max(statsBytes, sizeof(sMetaData)));
        ASSERT_EQ(filter->Start(), 0);
        for (uint64_t ch = 0; ch < rigs.size(); ch++)
            if (rigs[ch])
                ASSERT_EQ(filter->ChannelStart(ch), 0);
        // Lets the started tasks reach their waiting point before a test posts anything.
        RunOthers();
    }

    // Exposes and sends one frame of `ch`; `edit` changes its sMetaData first. The result, if
    // one came, goes back to the sensor as the capture filter would apply it.
    const sAEMetaDataExt* Frame(uint64_t ch, const std::function<void(sMetaData&)>& edit = {},
                                bool withStats = true) {
        // A reference, because the exposure, the metadata and `seen` all carry over to the
        // channel's next frame.
        sRig& r = *rigs[ch];
        const auto frame = r.sensor.Expose();
        // Fills the rig's metadata along with the statistics. The edit has to come after this, or
        // the sensor's values would overwrite what the test set.
        const _FE_3A_Stats_Fennel& stats = r.sensor.Statistics(r.scene, frame, r.colour, *r.meta);
        if (edit)
            edit(*r.meta);
        // Stays null for a frame without statistics. The list then has an empty first place, and
        // the metadata keeps its second place.
        CBuffer* s = nullptr;
        if (withStats) {
            s = inputs->Get(kfx::os::kNoWait);
            // The statistics size counts 64-bit words, so it is turned into bytes here just as in
            // Build.
            std::memcpy(s->PlaneAddress(0), &stats, r.sensor.statisticsSize() * sizeof(uint64_t));
        }
        CBuffer* m = inputs->Get(kfx::os::kNoWait);
        // The filter gets a copy. The rig's own record is free to be rewritten for the next frame.
        std::memcpy(m->PlaneAddress(0), r.meta.get(), sizeof(sMetaData));
        // The order is fixed: statistics first, metadata second.
        const kfxMsg message = BufferListMessage({s, m});
        EXPECT_EQ(r.in->Post(&message, kfx::os::kWaitForever), 0);
        // The sender lets go of its own hold once the list is posted. Tests send dozens of frames
        // through a pool of six, so a hold kept here would soon empty it.
        if (s)
            s->Release();
        m->Release();
        // The filter and then the sink run now. A result of this frame is in `received` when this
        // returns, or there is none.
        RunOthers();
        if (r.sink->received.size() == r.seen)
            return nullptr;
        // Takes one result per call. The pointer returned refers to the received data, so a test
        // that compares across frames copies the values it needs first.
        const auto& result = r.sink->received[r.seen++].As<sAEMetaDataExt>(0);
        // Flags of zero mean that the exposure in force stays. Writing to the sensor anyway would
        // hide a filter that failed to flag a change.
        if (result.updateFlags != 0) {
            sim::world::SensorSettings set;
            set.exposure = result.exposure;
            set.analogGain = result.analogGain;
            set.digitalGain = result.digitalGain;
            set.ispGain = result.ispGain;
            set.evMinusRatio = result.evMinusRatio;
            set.frameLines = result.vFrameSize;
            // The number travels with the settings it belongs to, so that sensor and filter count
            // the same updates.
            set.updateNumber = result.updateNumber;
            r.sensor.Write(set);
        }
        return &result;
    }
    void Frames(uint64_t ch, int n) {
        for (int i = 0; i < n; i++)
            Frame(ch);
    }
    // Posts a bare trigger into the input pipe, the same way that frames arrive. It makes the
    // filter carry out the commands that wait for a frame, without any statistics being processed.
    void Trigger(uint64_t ch) {
        kfxMsg m{};
        m.header = KfxHeaderWord(kKfxMsgData, 0, 16);
        const int64_t first = kCmdTrigger;
        // The command id is the first 64-bit word of the message body. It is copied bytewise
        // because the body is raw data.
        std::memcpy(m.body.data, &first, sizeof(first));
        ASSERT_EQ(rigs[ch]->in->Post(&m, kfx::os::kWaitForever), 0);
        RunOthers();
    }

    CFSM* manager = nullptr;
    CAETovra* filter = nullptr;
    std::vector<std::unique_ptr<sRig>> rigs;
    CBufferPoolStatic* inputs = nullptr;
};

TEST_F(AEFilterTest, ClosedLoopConvergesAndItsIlluminanceFollowsTheScene) {
    Build();
    sRig& r = *rigs[0];
    double reading = 0;  // illuminance estimate over scene illuminance, at the first level
    // Starts at 400 lux, then goes eight times brighter, then 64 times darker, so the loop has to
    // converge in both directions.
    for (const double lux : {400.0, 3200.0, 50.0}) {
        r.scene.lux = lux;
        // Begins at zero for each level, which exempts the level's first update from the numbering
        // check below.
        uint16_t last = 0;
        for (int i = 0; i < 45; i++) {
            const sAEMetaDataExt* result = Frame(0);
            ASSERT_NE(result, nullptr);
            // Every update carries the next number; a result without one repeats the last.
            if (result->updateFlags != 0 && last != 0)
                EXPECT_EQ(result->updateNumber, static_cast<uint16_t>(last + 1));
            // Also stored when there was no update, since such a result repeats the number. The
            // next update still has to be exactly one higher.
            last = result->updateNumber;
        }
        const sAEMetaDataExt* result = Frame(0);
        EXPECT_TRUE(result->isStable) << lux;
        // Once settled, the filter answers the frame but asks for no change.
        EXPECT_EQ(result->updateFlags, 0) << lux;
        EXPECT_NEAR(static_cast<double>(result->sceneBrightnessCopy), result->targetBrightness, 8.0)
            << lux;
        // The estimate has no absolute scale to compare with, so the first level sets the ratio.
        // The other two must agree within a tenth, which shows that the estimate follows the scene
        // and not the exposure.
        if (reading == 0)
            reading = result->luxEstimate / lux;
        EXPECT_NEAR(result->luxEstimate / lux, reading, 0.1 * reading) << lux;
    }
    EXPECT_EQ(filter->State(0), kAEStateRunning);
    // All four result buffers are back after 3 x 46 = 138 frames, so none was kept along the way.
    EXPECT_EQ(r.results->BufferInPoolGet(), 4u);
}

// The region service's newest faces of a camera and a processing window of 1000 x 800 with two
// crops.
class OneFaceRegion final : public IAEFaceServices {
public:
    int LatestRegions(uint32_t, size_t camera, _sROIInfoNode* out) override {
        *out = {};
        out->frameNumber = 77;
        out->faceCount = 2;
        out->faces[0].Id = 9;
        // Given as fractions of the window: 0.25 x 1000 = 250 and 0.5 x 800 = 400 for the corner,
        // 0.1 x 1000 = 100 and 0.2 x 800 = 160 for the size.
        out->faces[0].rect = {0.25f, 0.5f, 0.1f, 0.2f};
        out->faces[1].rect = {0.01f, 0.01f, 0.1f, 0.1f};  // inside the crops: clamped to 0
        asked = camera;
        return 0;
    }
    // Just output 0 has a window. For the others the size is written too, but the return value
    // says not to use it.
    bool OutputSize(size_t, size_t n, uint32_t, uint32_t* w, uint32_t* h) const override {
        *w = 1000;
        *h = 800;
        return n == 0;
    }
    // The two crops have different corners, so the expected positions tell whether one or both
    // were subtracted.
    bool AbsoluteCrop(size_t, size_t k, uint32_t, sBTRect* out) const override {
        *out = k == 0 ? sBTRect{40, 30, 900, 700} : sBTRect{10, 20, 800, 600};
        return true;
    }
    int DisplaySetNode(size_t, size_t, const sROIDisplayNode&) override { return 0; }
    void DisplayEnable(size_t, bool) override {}
    size_t MasterChannel(size_t channel) const override { return channel; }
    size_t Master3AChannel(size_t channel) const override { return channel; }
    uint32_t SynchronisedChannels() const override { return 0; }
    bool SceneClassForAE(size_t, float*, bool*) override { return false; }
    // Starts at a value that is no channel, so a service that was never asked cannot pass for one
    // asked about camera 0.
    size_t asked = 99;
};

TEST_F(AEFilterTest, EveryFrameHandsTheEngineTheCamerasNewestFacesInWindowPixels) {
    Build();
    OneFaceRegion region;
    // The filter finds the service through this static pointer. The object lives on the test's
    // stack, hence the reset to null at the end.
    IAEFaceServices::instance = &region;
    // Both crops are subtracted in the first round, the first crop alone in the second.
    for (const bool single : {false, true}) {
        Frame(0, [single](sMetaData& m) {
            m.channel = 0;
            m.singleCrop = single;
        });
        const sCAEFDExposureState* st = filter->FaceExposureState(0);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(region.asked, 0u);
        EXPECT_EQ(st->faceList.count, 2u);
        EXPECT_EQ(st->faceList.sequence, 77u);
        EXPECT_EQ(st->faceListSize[0], 1000u);
        // 250 - 40 (- 10), 400 - 30 (- 20); sizes in window pixels.
        EXPECT_EQ(st->faceListRects[0][0], single ? 210u : 200u) << single;
        EXPECT_EQ(st->faceListRects[0][1], single ? 370u : 350u) << single;
        // Cropping moves a face but does not scale it, so the size is the same in both rounds.
        EXPECT_EQ(st->faceListRects[0][2], 100u);
        EXPECT_EQ(st->faceListRects[0][3], 160u);
        // The corner at 10, 8 lies left of and above the first crop's 40, 30. The differences are
        // negative and come out as 0 instead of wrapping in the unsigned fields.
        EXPECT_EQ(st->faceListRects[1][0], 0u);
        EXPECT_EQ(st->faceListRects[1][1], 0u);
    }
    IAEFaceServices::instance = nullptr;
}

TEST_F(AEFilterTest, MeteringModeIsReadBackAsSet) {
    Build(eAEMultiChUseCase::Multi);
    for (const MeteringMode m :
         {MeteringMode::Windows, MeteringMode::Faces, MeteringMode::TileWeights}) {
        // The last argument asks for the command to be carried out at once. With false it would
        // wait for the next frame, and the read below would still see the old mode.
        ASSERT_EQ(filter->MeteringModeSet(0, m, true), 0);
        sAEControlParam p{};
        ASSERT_EQ(filter->ControlParamGet(0, &p), 0);
        EXPECT_EQ(p.meteringMode, static_cast<uint32_t>(m));
    }
}

TEST_F(AEFilterTest, EveryCommandIsAnsweredAlsoWhenRefusedOrTheQueueIsFull) {
    Build(eAEMultiChUseCase::Multi);  // channels 0, 1, 4 and 5 of six
    uint32_t value = 0;
    // A channel that the use case leaves out: refused, for Sets and Gets alike.
    EXPECT_EQ(filter->TargetBrightnessSet(2, 50, true), kAlgoCmdWrongChannel);
    EXPECT_EQ(filter->TargetBrightnessGet(3, &value), kAlgoCmdWrongChannel);
    // Ids without a handler here.
    EXPECT_EQ(filter->AGCSet(0, 300, true), kfx::kCmdUnknown);
    // A command id that no handler claims, posted directly. The sender gets an answer instead of
    // waiting for one.
    EXPECT_EQ(filter->Post(0, AMFCommand<sNoFields>{8}, sNoFields{}, true), kfx::kCmdUnknown);
    EXPECT_EQ(filter->ZIDStart(0, 1, 0, 0, 0), kfx::kCmdUnknown);  // the infrared filter's
    // Values the engine cannot take.
    EXPECT_EQ(filter->MeteringModeSet(0, static_cast<MeteringMode>(4), true), kAlgoCmdRefused);
    // Mode numbers arrive as plain integers, so a value beyond the enumeration can be sent. It is
    // refused and not passed on.
    EXPECT_EQ(filter->ContextSwitchConfig(0, static_cast<eContextSwitchMode>(9), true),
              kAlgoCmdRefused);
    const sCAEExpGainEntry entries[2] = {{10'000'000, 512, 0}, {33'000'000, 2048, 0}};
    EXPECT_EQ(filter->ExpGainTableSet(0, static_cast<eCAETableType>(15), 2, entries, 1),
              kAlgoCmdRefused);
    // The same entries with a known table type are taken, which shows that the refusal above was
    // due to the type.
    EXPECT_EQ(filter->ExpGainTableSet(0, eCAETableType::Preview, 2, entries, 1), 0);
    // A table posted to wait for the frame would be read after its caller has gone.
    sAMFCmd<sAEExpGainTableFields> late{};
    late.args.channel = 0;
    // The command's immediate flag is left at zero, and `entries` points into this test's stack
    // frame.
    late.p = {static_cast<uint32_t>(eCAETableType::Preview), 2, 1, entries};
    EXPECT_EQ(kfx::Call(*filter, ae_cmd::kExpGainTableSet, late), kAlgoCmdRefused);
    // A manual exposure outside the running state.
    EXPECT_EQ(filter->ChannelStop(1, kfx::os::kWaitForever), 0);
    RunOthers();
    EXPECT_EQ(filter->State(1), kAEStateRunning);  // a stopped channel waits in running
    EXPECT_EQ(filter->ManualExposureGainSet(1, 10000, 256, 256, 256, 0, 1, true), 0);
    // Channel 4 has not been stopped and is in the running state too, so it accepts the same
    // request.
    EXPECT_EQ(filter->ManualExposureGainSet(4, 10000, 256, 256, 256, 0, 1, true), 0);
    EXPECT_EQ(filter->FlickerFreqSet(0, eAEPhotometerDataStatus::FlickerDetected, 3, nullptr,
                                     nullptr, nullptr, true, true),
              kfx::kCmdBadSize);

    // Sixteen Sets wait for the frame; the seventeenth is refused and its sender hears so.
    for (uint32_t i = 0; i < CAMFBase::kQueuedCommands; i++)
        EXPECT_EQ(filter->TargetBrightnessSet(0, 40 + i, false), 0);
    // The wait flag is false, as for the sixteen before it. The refusal comes back at once and
    // does not block the sender.
    EXPECT_EQ(filter->TargetBrightnessSet(0, 99, false), kCmdQueueFull);
    // A Get does not go through the queue. It is answered while the queue is full, and it still
    // shows the value from before the sixteen Sets.
    EXPECT_EQ(filter->TargetBrightnessGet(0, &value), 0);
    const uint32_t before = value;
    Trigger(0);
    EXPECT_EQ(filter->TargetBrightnessGet(0, &value), 0);
    EXPECT_NE(value, before);
    // The Sets are carried out in the order they were sent, so the last one holds: 40 + 16 - 1 =
    // 55. The refused 99 has left no trace.
    EXPECT_EQ(value, 40u + CAMFBase::kQueuedCommands - 1);  // the last of the sixteen
}

TEST_F(AEFilterTest, GettersReportWhatTheSettersGave) {
    Build(eAEMultiChUseCase::Multi);
    // The stability flags come out as first, third, second.
    uint8_t stable = 9, dark = 9, bright = 9;
    // The three outputs start at 9, so a getter that left one of them unwritten would fail the
    // check below.
    EXPECT_EQ(filter->StableGet(0, &stable, &dark, &bright), 0);
    EXPECT_EQ(stable | dark | bright, 0);

    // The manual request keeps the third gain before the second.
    EXPECT_EQ(filter->ManualExposureGainSet(0, 10000, 300, 400, 500, 7680, 3, true), 0);
    // The record shows the request as stored, before any frame has used it.
    const sCAERec* rec = filter->Record(0);
    EXPECT_TRUE(rec->manualValid);
    EXPECT_EQ(rec->manual.analogGain, 300);
    EXPECT_EQ(rec->manual.sensorDigitalGain, 400);
    EXPECT_EQ(rec->manual.digitalGain, 500);
    EXPECT_EQ(rec->manual.tag, 3u);

    // Sessions of the channels that exist; the others stay out.
    const uint8_t sessions[2] = {0, 0};
    // The count of 2 covers channels 0 and 1. Channels 4 and 5 are running but not listed, so they
    // end up without a session.
    EXPECT_EQ(filter->MultiCamSessionSet(0, 2, sessions), 0);
    EXPECT_EQ(filter->Record(0)->session, 0);
    EXPECT_EQ(filter->Record(1)->session, 0);
    EXPECT_EQ(filter->Record(4)->session, CAETovra::kNoSession);
    EXPECT_EQ(filter->Record(5)->session, CAETovra::kNoSession);

    // The main-flash parameters keep the filter's preflash frame counts in their first bytes.
    sAEMainFlashParams p{{3, 5, 1, 4}, 90, 10, 0, 64, 0, 0, 0};
    EXPECT_EQ(filter->MainFlashParamsSet(4, &p, true), 0);
    sAEMainFlashParams back{};
    EXPECT_EQ(filter->MainFlashParamsGet(4, &back), 0);
    // Compared as bytes, so the frame counts at the front are checked together with the other
    // fields.
    EXPECT_EQ(std::memcmp(&back, &p, sizeof(p)), 0);

    // The control parameters carry the flicker in use.
    sAEControlParam control{};
    EXPECT_EQ(filter->ControlParamGet(5, &control), 0);
    // Frequencies are fixed point with 16 fractional bits: 60 Hz is 60 x 65536 = 3932160.
    EXPECT_EQ(control.flickerFreq, 60u << 16);

    uint32_t v = 0;
    // The property is in units of 1/256, so 512 gives a ratio of 2.0.
    EXPECT_EQ(filter->PropertyWrite(1, 271, 512, kfx::os::kWaitForever), 0);
    EXPECT_FLOAT_EQ(filter->Record(1)->sensor.nominalRatio, 2.0f);
    // Sent through channel 0, yet it is channel 1's ratio that changes, to 384 / 256 = 1.5.
    // Channel 0 stays at 1.0.
    EXPECT_EQ(filter->PropertyWrite(0, 271, 384, kfx::os::kWaitForever), 0);
    EXPECT_FLOAT_EQ(filter->Record(0)->sensor.nominalRatio, 1.0f);
    EXPECT_FLOAT_EQ(filter->Record(1)->sensor.nominalRatio, 1.5f);
    EXPECT_EQ(filter->PropertyWrite(0, 270, 1, kfx::os::kWaitForever), 0);
    EXPECT_EQ(filter->PropertyRead(0, 270, &v), 0);
    EXPECT_EQ(v, 1u);
}

// The lens's newest focal lengths scale the channel's sensitivity by their ratio squared while
// the ratio lies within 0.9 to 1.25; outside it, without a sample or without a lens service the
// nominal ratio holds.
TEST_F(AEFilterTest, TheLensFocalLengthsScaleTheChannelsSensitivity) {
    // A lens whose answer the test can set, including the case in which it reports that it has no
    // sample.
    struct CLens final : CLensFocalLengths {
        float first = 0, second = 0;
        bool sample = true;
        bool LatestFocalLengths(size_t, float* a, float* b) const override {
            *a = first;
            *b = second;
            return sample;
        }
    };
    Build();
    ASSERT_EQ(filter->PropertyWrite(0, 271, 512, kfx::os::kWaitForever), 0);
    // Read back instead of assumed, so that the cases below check the scale alone.
    const float nominal = filter->Record(0)->sensor.nominalRatio;
    // The ratio is worked out anew with each frame, so a frame has to pass before it can be read.
    const auto current = [&] {
        Frame(0, [](sMetaData&) {});
        return filter->Record(0)->sensor.currentRatio;
    };
    EXPECT_FLOAT_EQ(current(), nominal) << "no lens service";
    {
        // The lens is handed to nobody: its existence is enough for the filter to find it. The
        // block ends its life before the filter is torn down.
        CLens lens;
        struct sCase {
            float first, second;
            bool sample;
            float scale;
        };
        // The scale is (second / first) squared: 4.4 / 4.0 = 1.1 gives 1.21. The ratios 0.9 and
        // 1.25 are the limits and still count, while 5.2 / 4.0 = 1.3 and 3.5 / 4.0 = 0.875 lie
        // outside. A first length of 0 gives no ratio at all. The last case repeats the first
        // one's lengths without a sample.
        for (const sCase& k : {sCase{4.0f, 4.4f, true, 1.21f}, sCase{4.0f, 3.6f, true, 0.81f},
                               sCase{4.0f, 5.0f, true, 1.5625f}, sCase{4.0f, 5.2f, true, 1.0f},
                               sCase{4.0f, 3.5f, true, 1.0f}, sCase{0.0f, 4.0f, true, 1.0f},
                               sCase{4.0f, 4.4f, false, 1.0f}}) {
            SCOPED_TRACE(k.second);
            lens.first = k.first, lens.second = k.second, lens.sample = k.sample;
            EXPECT_FLOAT_EQ(current(), nominal * k.scale);
        }
    }
}

TEST_F(AEFilterTest, ProcessingFrequencySelectsTheFramesUsedForControl) {
    Build();
    Frames(0, 3);
    struct Case {
        uint16_t frequency;
        std::vector<bool> processed;  // frames 6 to 11, then frame 0 again
    };
    // With a frequency of 2 the even frame numbers are used. With 0 none of the numbers 6 to 11
    // is.
    for (const Case& c : {Case{2, {true, false, true, false, true, false}},
                          Case{0, {false, false, false, false, false, false}}}) {
        ASSERT_EQ(filter->ProcessFreqSet(0, c.frequency, true), 0);
        for (uint32_t n = 6; n < 12; n++) {
            // Kept for the failure message: it tells how many frames had been skipped before this
            // one.
            const uint32_t skipped = filter->Descriptor(0)->framesSkipped;
            Frame(0, [n](sMetaData& m) { m.frameNumber = n; });
            // The count of skipped frames returns to 0 whenever a frame is used for control, so 0
            // right after a frame means that this very frame was used.
            EXPECT_EQ(filter->Descriptor(0)->framesSkipped == 0, c.processed[n - 6])
                << "frequency " << c.frequency << " frame " << n << " skipped " << skipped;
        }
        Frame(0, [](sMetaData& m) { m.frameNumber = 0; });
        EXPECT_EQ(filter->Descriptor(0)->framesSkipped, 0u) << "frame 0 always qualifies";
    }
}

TEST_F(AEFilterTest, FramesWithoutValidStatisticsAreAnsweredWithoutControl) {
    Build();
    Frames(0, 5);
    // Counts from 1 so that `i` equals the number of frames skipped in a row.
    for (int i = 1; i <= 3; i++) {
        const sAEMetaDataExt* r = Frame(0, [](sMetaData& m) {
            m.statsValid = false;
            m.flash.aePhase = eFlashPhase::Preflash1;  // ignored: no statistics, ordinary frame
        });
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->updateFlags, 0);
        // A frame without control must not ask for a change of context either.
        EXPECT_EQ(r->requestedContextConfig, kAENoContextConfig);
        EXPECT_EQ(filter->Descriptor(0)->framesSkipped, static_cast<uint32_t>(i));
        // A separate counter. Frames with invalid statistics raise `framesSkipped` alone.
        EXPECT_EQ(filter->Descriptor(0)->skipCount, 0u);
        EXPECT_EQ(filter->State(0), kAEStateRunning);
    }
    // A frame that brings no statistics buffer at all is answered, but not used.
    const sAEMetaDataExt* r = Frame(0, {}, false);
    ASSERT_NE(r, nullptr);
    // The frame still gets its answer, so the consumer receives one result per frame in this case
    // too.
    EXPECT_EQ(r->updateFlags, 0);
    EXPECT_GT(filter->Descriptor(0)->framesSkipped, 0u);
}

TEST_F(AEFilterTest, SuspendedChannelHoldsItsExposureAndResumesWithAFullUpdate) {
    Build();
    sRig& r = *rigs[0];
    Frames(0, 40);
    ASSERT_EQ(filter->UpdateSuspend(0, true), 0);
    EXPECT_TRUE(filter->Record(0)->suspended);
    // Taken from a frame after the suspension, so it is the exposure that the channel holds.
    const uint32_t held = Frame(0)->exposure;
    // Eight times the light would make a running control shorten the exposure at once, so ten
    // unchanged results prove that it is suspended.
    r.scene.lux *= 8;
    for (int i = 0; i < 10; i++) {
        const sAEMetaDataExt* result = Frame(0);
        EXPECT_EQ(result->updateFlags, 0);
        EXPECT_EQ(result->exposure, held);
    }
    ASSERT_EQ(filter->UpdateResume(0, true), 0);
    const sAEMetaDataExt* result = Frame(0);
    // All the update bits are set although the exposure has not changed yet, so the consumer
    // writes the complete set again.
    EXPECT_EQ(result->updateFlags & kAEUpdateAll, kAEUpdateAll);
    // And control goes on from the held exposure.
    Frames(0, 40);
    // The scene is still eight times brighter than when the exposure was held, so control has to
    // arrive at a shorter one.
    EXPECT_LT(Frame(0)->exposure, held);
}

TEST_F(AEFilterTest, SlaveTakesOverItsMasterUntilItsStreamRuns) {
    Build(eAEMultiChUseCase::Dual);
    Frames(0, 20);
    ASSERT_EQ(filter->UpdateSuspendAutoResume(1, 0, 1, true), 0);
    uint8_t mask = 0;
    EXPECT_EQ(filter->suspendMaskGet(0, &mask), 0);
    // One bit per slave channel: channel 1 is 1 << 1 = 2.
    EXPECT_EQ(mask, 2);
    EXPECT_TRUE(filter->Record(0)->suspended);
    // The master's frames are answered as before, but without an update.
    EXPECT_EQ(Frame(0)->updateFlags, 0);
    // A frame whose metadata lists channel 1 as streaming releases the master, which sends its
    // whole exposure again.
    const sAEMetaDataExt* result = Frame(0, [](sMetaData& m) { m.syncChannelMask = 2; });
    // The release takes place while that frame is handled, so its own result carries the full
    // update already.
    EXPECT_EQ(filter->AutoSuspendMask(), 0);
    EXPECT_FALSE(filter->Record(0)->suspended);
    EXPECT_EQ(result->updateFlags & kAEUpdateAll, kAEUpdateAll);
}

TEST_F(AEFilterTest, ConvergeAndSaveAnswersOnceConvergedOrWhenTheChannelStops) {
    Build(eAEMultiChUseCase::Dual);
    Frames(0, 20);
    // A stopped channel stores the flash-off exposure and answers at once.
    ASSERT_EQ(filter->ChannelStop(1, kfx::os::kWaitForever), 0);
    // Nothing will converge on a stopped channel, so waiting for frames would never end. Called
    // from the test's own task, this would hang if the answer did not come at once.
    EXPECT_EQ(filter->ConvergeAndSaveAEParams(1, true, true), 0);

    // A running one converges first: its sender waits for that.
    struct sSender {
        // The argument and the outcome of one sending task. It lives on the test's stack, so the
        // test has to see `done` before it leaves.
        CAETovra* filter;
        uint64_t channel;
        // A value that no answer uses here, so a status that was never written stands out.
        int status = -99;
        bool done = false;
    };
    // The call blocks its task until the answer comes, and the frames that bring the answer come
    // from the test's task. A second task is therefore needed to send it.
    const auto spawn = [](sSender& s) {
        CTaskPool::instance->Spawn(
            "host", 62, 4096,
            [] {
                // The task function captures nothing. Its sender reaches it as the task's
                // argument.
                auto* s = static_cast<sSender*>(CTaskPool::Argument());
                s->status = s->filter->ConvergeAndSaveAEParams(s->channel, true, true);
                s->done = true;
                CTaskPool::instance->Terminate(0);
            },
            &s, false);
    };
    sSender first{filter, 0};
    spawn(first);
    // Gives the new task time to post its command and the filter time to take it up.
    RunOthers();
    EXPECT_FALSE(first.done);
    EXPECT_EQ(filter->State(0), kAEStateForceToStable);
    // Other commands are served meanwhile.
    uint32_t target = 0;
    EXPECT_EQ(filter->TargetBrightnessGet(0, &target), 0);
    // Stops as soon as the answer is in. Twelve frames are the limit, so a filter that never
    // converges fails the test and does not hang it.
    for (int i = 0; i < 12 && !first.done; i++)
        Frame(0);
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(filter->State(0), kAEStateRunning);

    // Stopping the channel answers a sender that still waits.
    rigs[0]->scene.lux *= 16;
    // Shows the filter a scene sixteen times brighter. The channel is then far from converged, and
    // the second request has to wait.
    Frame(0);
    sSender second{filter, 0};
    spawn(second);
    RunOthers();
    EXPECT_FALSE(second.done);
    ASSERT_EQ(filter->ChannelStop(0, kfx::os::kWaitForever), 0);
    // The stop releases the sender, but its task has to run once more before it can store the
    // status.
    RunOthers();
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.status, kAlgoCmdRefused);
}

TEST_F(AEFilterTest, FlashSequenceRunsPreflashMainFlashAndRestoresTheAmbientExposure) {
    Build();
    sRig& r = *rigs[0];
    r.scene.lux = 20;
    Frames(0, 50);
    // A copy, since the values are compared after many more frames have passed.
    const sAEMetaDataExt ambient = *Frame(0);
    sAEMainFlashParams p{{1, 3, 1, 3}, 70, 4, 0, 64, 0, 0, 0};
    ASSERT_EQ(filter->MainFlashParamsSet(0, &p, true), 0);

    // Preflash frames: the flash lights the scene threefold; each must carry the channel's
    // update number to count.
    const auto number = [this] { return filter->Record(0)->updateNumber; };
    // Makes an edit for Frame. The phase and the count are captured by value, because the edit is
    // used after this call has returned and its parameters are gone.
    const auto phase = [&](eFlashPhase ph, uint8_t fired = 0) {
        return [&, ph, fired](sMetaData& m) {
            m.flash.aePhase = ph;
            m.flash.flashFrame = fired;
            m.flash.mainToPreflashRatio = 512;
            m.flash.preflashGain = 256;
            // Read when the frame is sent, not when the edit is made. The number moves on between
            // preflash frames, and an old one would not count.
            m.ae.updateNumber = number();
        };
    };
    r.scene.lux = 60;
    const sAEMetaDataExt* pre = Frame(0, phase(eFlashPhase::Preflash1));
    ASSERT_NE(pre, nullptr);
    // The first preflash frame already carries an exposure for the flash.
    EXPECT_NE(pre->updateFlags & kAEUpdateFlashExposure, 0);
    int frames = 0;
    // Allows up to six further frames for the preflash to settle. The state check after the loop
    // catches one that did not.
    while (filter->State(0) == kAEStatePreflash1 && frames++ < 6)
        Frame(0, phase(eFlashPhase::Preflash1));
    EXPECT_EQ(filter->State(0), kAEStatePreflash1Settled);

    // The main flash.
    const sAEMetaDataExt* main = Frame(0, phase(eFlashPhase::MainFlash, 1));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(filter->State(0), kAEStateMainFlash);
    EXPECT_EQ(main->flashStatus, 2);
    EXPECT_EQ(main->updateFlags, 0x5F);
    // Compares exposure times gain, as either of them alone may go up. The cast comes before the
    // multiplication, so that the product is formed in 64 bits.
    EXPECT_LT(static_cast<uint64_t>(main->exposure) * main->analogGain,
              static_cast<uint64_t>(ambient.exposure) * ambient.analogGain);

    // The first ordinary frame ends the sequence with the ambient exposure again.
    r.scene.lux = 20;
    const sAEMetaDataExt* back = Frame(0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(filter->State(0), kAEStateRunning);
    // Compared for equality, not closeness: the stored exposure is restored, not converged to
    // again.
    EXPECT_EQ(back->exposure, ambient.exposure);
    EXPECT_EQ(back->analogGain, ambient.analogGain);
    EXPECT_EQ(back->updateFlags & kAEUpdateAll, kAEUpdateAll);
}

// A main flash planned for slow sync is a sequence of three exposures (preflash, main flash,
// ambient), and a session's slave gets its own exposure for each of the three.
TEST_F(AEFilterTest, APlannedMainFlashInASessionGivesItsSlaveAnExposureForEachOfItsThreeFrames) {
    Build(eAEMultiChUseCase::Multi);
    sEITParams config{};
    config.virtFrmWidth = 2348;
    config.virtFrmHeight = config.maxVirtFrmHeight = 1632;
    config.pixelClock = 46'700'000;
    config.binningGain = 256;
    config.maxAGC = config.maxHighAGC = 4096;
    // Channels 0 and 1 share session 0, which makes channel 1 the slave of channel 0. The entries
    // of 0xff leave their channels without a session.
    const uint8_t sessions[6] = {0, 0, 0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ(filter->MultiCamSessionSet(0, 6, sessions), 0);
    // Both channels need their limits, since the slave's exposures are worked out from its own.
    for (uint64_t ch : {0, 1})
        ASSERT_EQ(filter->EITBoundariesSet(ch, 0, &config, true), 0);
    struct : IAESlowSyncSupport {
        bool SlowSyncSupported(const sMetaData*) const override { return true; }
    } supported;
    // The support object and the switch are set on the engine directly, with no command in
    // between.
    CAEAFE* engine = filter->Record(0)->engine;
    ASSERT_NE(engine, nullptr);
    engine->SlowSyncSupportSet(&supported);
    engine->SetSlowSyncFlash(true);
    sRig& r = *rigs[0];
    r.scene.lux = 20;
    Frames(0, 50);
    // As the host's converge-and-save keeps it: the exposure the sequence returns to.
    engine->StoreAEParamsAmbient();
    sAEMainFlashParams p{{1, 3, 1, 3}, 70, 4, 0, 64, 0, 0, 0};
    ASSERT_EQ(filter->MainFlashParamsSet(0, &p, true), 0);
    const auto phase = [&](eFlashPhase ph, uint8_t fired = 0) {
        return [&, ph, fired](sMetaData& m) {
            m.flash.aePhase = ph;
            m.flash.flashFrame = fired;
            m.flash.mainToPreflashRatio = 512;
            m.flash.preflashGain = 256;
            m.readoutTimeUs = 12000;
            m.ae.updateNumber = filter->Record(0)->updateNumber;
        };
    };
    r.scene.lux = 60;
    // The loop tests its condition at the end, because the state is not yet preflash before the
    // first of these frames has been handled.
    int frames = 0;
    do
        Frame(0, phase(eFlashPhase::Preflash1));
    while (filter->State(0) == kAEStatePreflash1 && frames++ < 6);
    ASSERT_EQ(filter->State(0), kAEStatePreflash1Settled);
    // The plan is what makes the main flash a sequence. Without it the checks on three exposures
    // below would have no meaning.
    ASSERT_TRUE(engine->SlowSyncPlan());

    const sAEMetaDataExt* main = Frame(0, phase(eFlashPhase::MainFlash, 1));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->flash.flashTimingValid, 1);
    ASSERT_EQ(main->bracketCount, 3);
    ASSERT_EQ(main->slaveCount, 1u);
    // The first index is the slave's place in the list, the second the frame of the sequence.
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(main->slaveBrackets[0][k].channel, 1u);
        EXPECT_NE(main->slaveBrackets[0][k].exposure, 0u);
    }
    // The support object is a local of this test, so the engine must not keep its address until
    // TearDown.
    engine->SlowSyncSupportSet(nullptr);
}

// Each request travels as a pointer into its sender's record: held for the next frame, it would be
// read after the sender moved on, so only an immediate one is taken, of each of the three kinds.
TEST_F(AEFilterTest, ABracketingRequestIsTakenOnlyWhenImmediate) {
    sAEBracketingParams p{};
    p.count = 3;
    p.ev[0] = -256;
    p.ev[2] = 256;
    sAEUnifiedBracketingParams u{};
    u.mode = 15;
    u.count = 2;
    u.targetType[0] = u.targetType[1] = 4;
    auto m = std::make_unique<sAEMultiChUnifiedBracketingParams>();
    m->mode = 17;
    m->channelCount = 1;
    m->frameCount = 2;
    m->channels[0].items[0] = {0, 0, 2, 0, 0, 0, 1.0f, 4000.0f, 0, {0, 0}};
    m->channels[0].items[1] = {0, 0, 2, 0, 0, 0, 2.0f, 4000.0f, 0, {0, 0}};
    // The senders read `filter` when they are called. The table can therefore be written before
    // Build has made the filter.
    const struct {
        const char* kind;
        std::function<int(bool)> send;
    } cases[] = {
        {"classic", [&](bool imm) { return filter->BracketingParamsSet(0, &p, imm); }},
        {"unified", [&](bool imm) { return filter->UnifiedBracketingParamsSet(0, &u, imm); }},
        {"multi-channel",
         [&](bool imm) { return filter->MultiChUnifiedBracketingParamsSet(0, m.get(), imm); }},
    };
    Build();
    Frames(0, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.send(false), kAlgoCmdRefused);
        // One frame passes after each refusal. A request that had been queued in spite of it would
        // start bracketing now.
        Frames(0, 1);
        EXPECT_EQ(filter->State(0), kAEStateRunning);
    }
    // The same request is taken when immediate, so it was the flag that decided and not the
    // contents.
    EXPECT_EQ(cases[0].send(true), 0);
    EXPECT_EQ(filter->State(0), kAEStateBracketing);
}

TEST_F(AEFilterTest, BracketingSendsItsTableThenSkipsTwoFramesBeforeControlResumes) {
    Build();
    Frames(0, 30);
    sAEBracketingParams p{};
    p.mode = 0;
    p.count = 3;
    // Steps are in 1/256 of a stop, so the three brackets are one stop under, none and one stop
    // over.
    p.ev[0] = -256;
    p.ev[1] = 0;
    p.ev[2] = 256;
    sAEBracketingParams none = p;
    none.count = 0;
    sAEBracketingParams paired = p;
    paired.mode = 12;  // the infrared camera's probe brackets: not served here
    EXPECT_EQ(filter->BracketingParamsSet(0, &none, true), kAlgoCmdRefused);
    EXPECT_EQ(filter->BracketingParamsSet(0, &paired, true), kAlgoCmdRefused);
    EXPECT_EQ(filter->State(0), kAEStateRunning);

    ASSERT_EQ(filter->BracketingParamsSet(0, &p, true), 0);
    EXPECT_EQ(filter->State(0), kAEStateBracketing);
    EXPECT_EQ(filter->BracketingParamsSet(0, &p, true), kAlgoCmdRefused);  // one at a time
    const uint16_t before = filter->Record(0)->updateNumber;
    const sAEMetaDataExt* r = Frame(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bracketingActive, 1);
    EXPECT_EQ(r->bracketCount, 3);
    EXPECT_EQ(r->updateNumber, static_cast<uint16_t>(before + 1));
    // The result carries the next number and its three brackets use up three more. From 10, say,
    // the result has 11 and the record goes on to 14.
    EXPECT_EQ(filter->Record(0)->updateNumber, static_cast<uint16_t>(before + 4));
    const double ratio = static_cast<double>(r->table.single.brackets[2].eit) /
                         static_cast<double>(r->table.single.brackets[0].eit);
    // From one stop under to one stop over is two stops, a factor of 2 x 2 = 4.
    EXPECT_NEAR(ratio, 4.0, 0.2);
    EXPECT_EQ(filter->State(0), kAEStateBracketingFinished);
    // Two frames after the brackets are not used for control.
    Frame(0);
    // The first frame after the table moves the state to skipping, and the second returns it to
    // running.
    EXPECT_EQ(filter->State(0), kAEStateBracketingSkip);
    Frame(0);
    EXPECT_EQ(filter->State(0), kAEStateRunning);
    for (int i = 0; i < 12; i++)
        Frame(0);
    // Control is back for good: the latest frame was used, and no wait for brackets is left over.
    EXPECT_EQ(filter->Descriptor(0)->framesSkipped, 0u);
    EXPECT_FALSE(filter->Descriptor(0)->bracketingWait);
}

TEST_F(AEFilterTest, AUnifiedRequestSendsItsTable) {
    Build();
    Frames(0, 30);
    sAEUnifiedBracketingParams u{};
    u.mode = 15;
    u.count = 2;
    u.targetType[0] = u.targetType[1] = 4;
    // One stop under and one over again, which gives the ratio of 4 expected below.
    u.bias[0] = -256;
    u.bias[1] = 256;
    sAEUnifiedBracketingParams none = u;
    none.count = 0;
    EXPECT_EQ(filter->UnifiedBracketingParamsSet(0, &none, true), kAlgoCmdRefused);
    ASSERT_EQ(filter->UnifiedBracketingParamsSet(0, &u, true), 0);
    EXPECT_EQ(filter->State(0), kAEStateBracketing);
    const sAEMetaDataExt* r = Frame(0);
    ASSERT_NE(r, nullptr);
    // The mode tells the consumer which kind of request the table answers.
    EXPECT_EQ(r->bracketingMode, eAEBracketingMode::Unified);
    EXPECT_EQ(r->bracketCount, 2);
    EXPECT_NEAR(static_cast<double>(r->table.single.brackets[1].eit) /
                    static_cast<double>(r->table.single.brackets[0].eit),
                4.0, 0.2);
    EXPECT_EQ(filter->State(0), kAEStateBracketingFinished);
}

TEST_F(AEFilterTest, AMultiChannelRequestSendsItsChannelsTable) {
    Build();
    Frames(0, 30);
    auto m = std::make_unique<sAEMultiChUnifiedBracketingParams>();
    m->mode = 17;
    m->channelCount = 1;
    m->frameCount = 2;
    m->channels[0].cameraType = 0;
    m->channels[0].items[0] = {0, 0, 2, 0, 0, 0, 1.0f, 4000.0f, 0, {0, 0}};
    m->channels[0].items[1] = {0, 0, 2, 0, 0, 0, 2.0f, 4000.0f, 0, {0, 0}};
    // Copied from the valid request and changed in one field, so the refusal can be due to the
    // frame count alone.
    auto empty = std::make_unique<sAEMultiChUnifiedBracketingParams>(*m);
    empty->frameCount = 0;
    EXPECT_EQ(filter->MultiChUnifiedBracketingParamsSet(0, empty.get(), true), kAlgoCmdRefused);
    ASSERT_EQ(filter->MultiChUnifiedBracketingParamsSet(0, m.get(), true), 0);
    const sAEMetaDataExt* r = Frame(0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->bracketingActive, 1);
    EXPECT_EQ(r->bracketingMode, eAEBracketingMode::MultiChannelUnified);
    EXPECT_EQ(r->table.multi.channelCount, 1u);
    const EITUpdateParams& a = r->table.multi.channels[0].brackets[0];
    const EITUpdateParams& b = r->table.multi.channels[0].brackets[1];
    EXPECT_EQ(a.exposure, b.exposure);
    // The items ask for 1.0 and 2.0. The exposures are equal, so the factor of 2 in the product
    // comes from the gain.
    EXPECT_NEAR(static_cast<double>(b.eit) / static_cast<double>(a.eit), 2.0, 0.02);
}

TEST_F(AEFilterTest, OrdinaryFrameDuringPreflashAbortsTheSequence) {
    Build();
    Frames(0, 30);
    // The exposure in force before the flash sequence starts, to be found again after it is broken
    // off.
    const uint32_t exposure = Frame(0)->exposure;
    Frame(0, [this](sMetaData& m) {
        m.flash.aePhase = eFlashPhase::Preflash1;
        // The number matches the channel's, so the preflash is accepted. The last frame of this
        // test shows the opposite case.
        m.ae.updateNumber = filter->Record(0)->updateNumber;
    });
    ASSERT_EQ(filter->State(0), kAEStatePreflash1);
    const sAEMetaDataExt* r = Frame(0);
    EXPECT_EQ(filter->State(0), kAEStateRunning);
    // Restored at once by the frame that breaks the sequence off.
    EXPECT_EQ(r->exposure, exposure);
    // A preflash frame whose update number is not the channel's starts nothing.
    Frame(0, [](sMetaData& m) {
        m.flash.aePhase = eFlashPhase::Preflash1;
        m.ae.updateNumber = 999;
    });
    EXPECT_EQ(filter->State(0), kAEStateRunning);
}

TEST_F(AEFilterTest, PhotometerFlickerIsSnappedToMainsOrIgnored) {
    Build();
    Frames(0, 5);
    struct Case {
        double hz;
        uint32_t forced;
    };
    for (const Case c : {Case{50.3, 50u << 16}, Case{100.0, 0}, Case{59.8, 60u << 16}}) {
        // Each case starts from a reset channel, so no forced flicker from the case before
        // remains.
        ASSERT_EQ(filter->Reset(0, true), 0);
        ASSERT_EQ(filter->ChannelStart(0), 0);
        Frames(0, 3);
        // Turned into 16.16 fixed point: 50.3 x 65536 is cut to 3296460, which has to come out as
        // exactly 50 << 16. The 100 Hz reading is near neither mains frequency and leaves 0.
        const uint32_t values[1] = {static_cast<uint32_t>(c.hz * 65536)};
        const uint16_t a[1] = {0};
        // The first reports after a start wait until the illuminance holds still.
        for (int i = 0; i < 5; i++) {
            // Checked before each report. The first four must therefore change nothing, and the
            // fifth is the one that takes effect.
            EXPECT_EQ(filter->Descriptor(0)->forcedFlicker, 0u) << c.hz;
            ASSERT_EQ(filter->FlickerFreqSet(0, eAEPhotometerDataStatus::FlickerDetected, 1, values,
                                             a, a, true, true),
                      0);
        }
        EXPECT_EQ(filter->Descriptor(0)->forcedFlicker, c.forced) << c.hz;
    }
}

TEST_F(AEFilterTest, ChannelFiveIsNeverASlave) {
    Build(eAEMultiChUseCase::Multi);
    sEITParams config{};
    config.virtFrmWidth = 2348;
    config.virtFrmHeight = config.maxVirtFrmHeight = 1632;
    config.pixelClock = 46'700'000;
    config.binningGain = 256;
    config.maxAGC = config.maxHighAGC = 4096;
    for (uint64_t ch : {0, 1, 5})
        ASSERT_EQ(filter->EITBoundariesSet(ch, 0, &config, true), 0);
    struct Case {
        uint8_t sessions[6];
        uint32_t slaves;
    };
    // Channel 5 shares the master's session in both cases. Alone with it there is no slave, and
    // with channel 1 added there is exactly one.
    for (const Case& c :
         {Case{{0, 0xff, 0xff, 0xff, 0xff, 0}, 0}, Case{{0, 0, 0xff, 0xff, 0xff, 0}, 1}}) {
        ASSERT_EQ(filter->MultiCamSessionSet(0, 6, c.sessions), 0);
        // The limits are given again after each change of sessions, so that they are set with the
        // new grouping in place.
        for (uint64_t ch : {0, 1, 5})
            ASSERT_EQ(filter->EITBoundariesSet(ch, 0, &config, true), 0);
        const sAEMetaDataExt* r = Frame(0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->slaveCount, c.slaves);
        // The list is read just when it has an entry. The one slave has to be channel 1, not 5.
        if (c.slaves)
            EXPECT_EQ(r->slaves[0].channel, 1u);
    }
}

}  // namespace
