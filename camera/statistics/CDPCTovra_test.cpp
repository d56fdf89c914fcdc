/*
 * Feeds hand-made frames through a running filter and checks the settings records that come out. A
 * test stores state with commands, posts a buffer holding a parameter trailer into the input pipe,
 * and reads the copy that a sink filter took from the output pipe. Filter and sink run on their
 * own tasks, so each frame is followed by a short sleep before the results are read. The DpcFilter
 * fixture tests CDPCTovraCedar; the DpcOlder test builds its own bench around the base CDPCTovra,
 * whose output record is different.
 */
#include "camera/statistics/CDPCTovra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/common/util/sensor_model.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

// Keeps a copy of every settings record that reaches it.
class CSettingsSink : public CFilter {
public:
    CSettingsSink() : CFilter("RawProc", nullptr, 55, 1, 0, 0) {}
    std::vector<sDpcOutput> outputs;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        // Only a payload of exactly this record's size is kept. Anything else leaves the vector as
        // it was, and the count check in Frame then reports it.
        if (count >= 1 && buffers[0] && buffers[0]->Payload(0) == sizeof(sDpcOutput))
            outputs.push_back(*static_cast<const sDpcOutput*>(buffers[0]->PlaneAddress(0)));
        // Buffers go back whether or not they were kept; otherwise the small settings pool would
        // run dry after a few frames.
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// A sensor whose noise is 2 grey levels at every level.
int FlatNoise(void*, uint32_t, const sDpcNoiseQuery&, uint32_t std[5]) {
    // The deviations are 16.16 fixed point, so 2 << 16 is 2.0.
    for (size_t i = 0; i < 5; i++)
        std[i] = 2 << 16;
    return 0;
}

// The tuning of the one sensor the bench knows, 0x503; the generic tuning's DPC mode is 2 below
// 5 lux.
constexpr uint32_t kKnownSensor = 0x503;
// The tuning source is a plain function pointer without a context argument, so the tuning that a
// test wants served travels through this global.
const CSensorTuningParam* knownTuning = nullptr;
const CSensorTuningParam* KnownSensorTuning(uint32_t sensorId) {
    return sensorId == kKnownSensor ? knownTuning : nullptr;
}

// Bench for the current generation: input pipe, filter, output pipe and sink, rebuilt for each
// test so that commands and stored tables do not carry over.
class DpcFilter : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        const size_t inSize[] = {kDpcInputBytes};
        const size_t outSize[] = {sizeof(sDpcOutput)};
        const size_t align[] = {0};
        inputs = new CBufferPoolStatic("VFlowDPCStat", nullptr, 2, 1, inSize, align, nullptr);
        settings = new CBufferPoolStatic("DPCOut", nullptr, 2, 1, outSize, align, nullptr);
        in = new CPipe("Algo2DPC", nullptr, 4);
        out = new CPipe("DPCOut", nullptr, 4);
        filter = new CDPCTovraCedar("DPC", nullptr, 50, 1);
        sink = new CSettingsSink;
        ASSERT_EQ(sink->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(filter->BindInput(0, in), 0);
        ASSERT_EQ(filter->BindOutput(0, out), 0);
        ASSERT_EQ(filter->BindBufferPool(0, settings), 0);
        // Without a noise source the deviations count as 0 and the noise thresholds expected below
        // would not appear.
        filter->NoiseSourceSet(&FlatNoise, nullptr);
        // Pipes, pool and noise source are all in place before either object is set up and
        // started, so the first frame finds a complete chain. The casts give the braced list a
        // single element type.
        for (CIOObject* o : {static_cast<CIOObject*>(filter), static_cast<CIOObject*>(sink)}) {
            ASSERT_EQ(o->Setup(), 0);
            ASSERT_EQ(o->Start(), 0);
        }
    }
    // The filters go first because they are bound to the pipes and pools deleted after them; the
    // framework itself goes last.
    void TearDown() override {
        delete filter;
        delete sink;
        delete in;
        delete out;
        delete inputs;
        delete settings;
        FrameworkTest::TearDown();
    }
    // One frame's DPC statistics with their parameters.
    sDpcOutput Frame(int32_t index, uint32_t sensorId = 0, uint16_t lux = 100, uint16_t gainC = 256,
                     bool pixelMode = false) {
        // Taken before the post, so the check at the end proves that this frame gave exactly one
        // record.
        const size_t before = sink->outputs.size();
        CBuffer* buffer = inputs->Get(0);
        // EXPECT is used because gtest's ASSERT macros only compile in functions returning void,
        // and this one returns a record.
        EXPECT_NE(buffer, nullptr);
        auto* bytes = static_cast<uint8_t*>(buffer->PlaneAddress(0));
        sDpcInputTrailer t{};
        // Gains count in 1/256, so 256 is a gain of 1.0. Only gain C varies between callers.
        t.gainA = t.gainB = 256;
        t.gainC = gainC;
        t.pixelModeFlag = pixelMode;
        t.gainScale = 256;
        t.lux = lux;
        t.frameIndex = index;
        t.sensorId = sensorId;
        for (auto& g : t.colourGains)
            g = 1024;
        // The trailer sits directly behind the statistics block. The bench does not write the
        // statistics themselves, so the expectations rest on the trailer and the stored settings.
        std::memcpy(bytes + kDpcStatisticsBytes, &t, sizeof(t));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        EXPECT_EQ(in->Post(&message, kWaitForever), 0);
        // The bench drops its own reference only after the post, relying on the posted message to
        // keep the buffer alive until the filter has used it.
        buffer->Release();
        // Gives the filter and then the sink time to handle the frame; without it the count would
        // be read too early.
        Sleep(2);
        EXPECT_EQ(sink->outputs.size(), before + 1);
        return sink->outputs.back();
    }

    CBufferPoolStatic* inputs = nullptr;
    CBufferPoolStatic* settings = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
    CDPCTovraCedar* filter = nullptr;
    CSettingsSink* sink = nullptr;
};

}  // namespace

TEST_F(DpcFilter, TheControlWordFollowsTheStaticDefectsAndTheDisableProperty) {
    const sDpcOutput none = Frame(0);
    EXPECT_EQ(none.settings.control, 0x21578u);
    EXPECT_EQ(none.settings.staticDefectCount, 0u);
    // The curve has one entry per 32 levels, so entry 10 is level 320. Four times the deviation of
    // 2 gives 8.
    EXPECT_EQ(none.settings.thresholds[2][0][10], 8) << "four deviations of the sensor's noise";

    const uint32_t defects[] = {0x000102, 0x000304, 0x0A0B0C};
    ASSERT_EQ(filter->StaticDefectsTableSet(defects, 3), 0);
    const sDpcOutput some = Frame(1);
    // Having static entries adds bits 1 and 2: 0x21578 + 0x6 = 0x2157E.
    EXPECT_EQ(some.settings.control, 0x2157Eu);
    ASSERT_EQ(some.settings.staticDefectCount, 3u);
    EXPECT_EQ(some.defects[2], 0x0A0B0Cu);

    ASSERT_EQ(filter->PropertyWrite(CDPCTovra::kPropertyDisable, 1), 0);
    uint32_t value = 0;
    ASSERT_EQ(filter->PropertyRead(CDPCTovra::kPropertyDisable, &value), 0);
    EXPECT_EQ(value, 1u);
    // Clearing bits 1 to 5 of 0x2157E leaves 0x21540. That includes the static list bits, although
    // the table is still stored.
    EXPECT_EQ(Frame(2).settings.control, 0x2157Eu & ~0x3Eu) << "bits 1 to 5 off";
    EXPECT_EQ(Frame(3).settings.control, 0x2157Eu & ~0x3Eu) << "and they stay off";
    ASSERT_EQ(filter->PropertyWrite(CDPCTovra::kPropertyDisable, 0), 0);
    // Writing 0 brings back the full word without sending the table again, so disabling does not
    // discard the defects.
    EXPECT_EQ(Frame(4).settings.control, 0x2157Eu);
}

// Each frame asks the tuning of its own sensor for the DPC mode, which sets the high strength
// nibble of every channel and, in mode 2, raises the bright threshold above level 256 alone.
TEST_F(DpcFilter, TheModeComesFromTheTuningOfTheFramesOwnSensor) {
    const CSensorTuningParam tuning("SensorTuning", nullptr);
    knownTuning = &tuning;
    filter->TuningSourceSet(&KnownSensorTuning);
    const sDpcOutput bright = Frame(0, kKnownSensor, 100);
    const sDpcOutput dark = Frame(1, kKnownSensor, 4);
    // As dark as the frame before, but the source returns null for this sensor, so the fallback
    // mode wins over the low light.
    const sDpcOutput unknown = Frame(2, 0x404, 4);
    for (size_t c = 0; c < kDpcChannels; c++) {
        EXPECT_EQ(bright.settings.mode[c], 1) << c;
        EXPECT_EQ(dark.settings.mode[c], 2) << c;
        EXPECT_EQ(unknown.settings.mode[c], 1) << "no tuning for the sensor: mode 1";
    }
    // In mode 2 the bright threshold climbs 4 per level above 256: 1536 + 4 x 32 = 1664 at level
    // 288, and 1536 + 4 x 256 = 2560 at level 512. Mode 1 still has 1536 there.
    EXPECT_EQ(dark.settings.thresholds[1][0][8], 1536) << "level 256";
    EXPECT_EQ(dark.settings.thresholds[1][3][9], 1664) << "level 288, channel 3";
    EXPECT_EQ(dark.settings.thresholds[1][0][16], 2560) << "level 512";
    EXPECT_EQ(bright.settings.thresholds[1][0][16], 1536);
    EXPECT_EQ(
        std::memcmp(dark.settings.thresholds[2], bright.settings.thresholds[2], sizeof(DpcCurve)),
        0)
        << "the noise curves do not follow the mode";
}

// The thresholds ask the tuning at the frame's ISP gain; the coefficients at theirs, doubled in
// the special pixel mode of the sensor that halves it and held at 16 bits rather than wrapped.
class CGainSeenTuning : public CSensorTuningParam {
public:
    CGainSeenTuning() : CSensorTuningParam("SensorTuning", nullptr) {}
    // Mutable because the overridden query is const. The filter's task appends here while the
    // frame is processed; the test reads it after Frame has returned.
    mutable std::vector<uint16_t> ispGains;
    void DPCSettings(uint16_t, uint16_t, uint16_t gain, uint16_t, uint32_t,
                     uint8_t* mode) const override {
        ispGains.push_back(gain);
        *mode = 1;
    }
};
// Answers for whatever sensor is asked, so the cases below can change the sensor without losing
// the recording.
const CSensorTuningParam* AnySensorTuning(uint32_t) {
    return knownTuning;
}

// Doubling needs both the special sensor and the pixel mode flag: 300 becomes 600 only with the
// two together. 40000 doubled is 80000, which is held at 65535; wrapping would have given 14464.
TEST_F(DpcFilter, TheTuningIsAskedAtEachStepsIspGain) {
    const CGainSeenTuning tuning;
    knownTuning = &tuning;
    filter->TuningSourceSet(&AnySensorTuning);
    const struct {
        uint32_t sensor;
        uint16_t gainC;
        bool pixelMode;
        uint16_t coefficients;
    } cases[] = {
        {dpc::kPixelModeSensor, 300, true, 600},
        {dpc::kPixelModeSensor, 40000, true, 0xFFFF},
        {dpc::kPixelModeSensor, 300, false, 300},
        {0x404, 300, true, 300},
    };
    int32_t index = 0;
    for (const auto& c : cases) {
        // One frame adds two entries, the thresholds' query first and the coefficients' second.
        // Clearing lets the comparison check their number and order as well as their values.
        tuning.ispGains.clear();
        Frame(index++, c.sensor, 100, c.gainC, c.pixelMode);
        EXPECT_EQ(tuning.ispGains, (std::vector<uint16_t>{c.gainC, c.coefficients}))
            << c.sensor << " " << c.gainC << " " << c.pixelMode;
    }
    // The tuning is local to this test, so the global must let go of it before it is destroyed.
    knownTuning = nullptr;
}

TEST_F(DpcFilter, EachOutputCarriesTheNextFrameIndex) {
    EXPECT_EQ(Frame(7).settings.frameIndex, 8u);
    // The next index after -2 would be -1; a negative result is output as 0.
    EXPECT_EQ(Frame(-2).settings.frameIndex, 0u);
}

TEST_F(DpcFilter, AStaticTableLargerThanTheOutputListIsRefusedAndTheOldOneKept) {
    // All entries are equal, which also shows that duplicates are accepted and counted one by one.
    std::vector<uint32_t> table(kDpcOutputDefects + 87, 5);
    ASSERT_EQ(filter->StaticDefectsTableSet(table.data(), 2), 0);
    EXPECT_EQ(filter->StaticDefectsTableSet(table.data(), static_cast<uint32_t>(table.size())), -1);
    // The refused call must leave the earlier table of two entries untouched, so the size has to
    // be checked before anything is stored.
    EXPECT_EQ(filter->StaticDefectCount(), 2u);
    EXPECT_EQ(filter->StaticDefectsTableSet(table.data(), kDpcOutputDefects), 0) << "a full list";
    EXPECT_EQ(Frame(0).settings.staticDefectCount, kDpcOutputDefects);
}

TEST_F(DpcFilter, CommandsOutsideTheTableAreRefused) {
    sCIOObjectCmd frame{};
    // One id below the first command, the unused gap between 6 and 8, and one past kCmdCount.
    for (const int32_t id : {0, 7, 26}) {
        frame = {};
        frame.header = filter->NextHeader(8);
        frame.id = id;
        const int rc = filter->Cmd(&frame, kWaitForever);
        // A refusal may come back from Cmd itself or in the status of the command frame; either
        // one counts.
        EXPECT_EQ(rc != 0 ? rc : frame.status, -1) << id;
    }
    EXPECT_EQ(filter->LowLightLuxSet(10, true), 0);
    EXPECT_EQ(filter->CorrectionModeSet(2), 0);
}

// The older generation: the knob from the frame's lux sets the largest counts, the noise
// thresholds lie between those of the gain nodes around the frame's gain, the override replaces
// only the channels of its mask, the weights blend by gain, and the control word carries the
// correction mode.
class DpcOlder : public kfx::testing::FrameworkTest {};

TEST_F(DpcOlder, TheFramesLightAndGainChooseItsThresholdsCountsAndWeights) {
    const size_t inSize[] = {kDpcInputBytes};
    const size_t outSize[] = {sizeof(sDpcOutputOlder)};
    const size_t align[] = {0};
    // Everything here lives on the stack. The declaration order matters: the filter and sink come
    // last, so they are destroyed before the pipes and pools they are bound to.
    CBufferPoolStatic inputs("VFlowDPCStat", nullptr, 2, 1, inSize, align, nullptr);
    CBufferPoolStatic settings("DPCOut", nullptr, 2, 1, outSize, align, nullptr);
    CPipe in("Algo2DPC", nullptr, 4), out("DPCOut", nullptr, 4);
    std::vector<sDpcOutputOlder> outputs;
    struct CSink : CFilter {
        explicit CSink(std::vector<sDpcOutputOlder>& o)
            : CFilter("RawProc", nullptr, 55, 1, 0, 0), outputs(o) {}
        std::vector<sDpcOutputOlder>& outputs;
        void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
            if (count >= 1 && buffers[0] && buffers[0]->Payload(0) == sizeof(sDpcOutputOlder))
                outputs.push_back(
                    *static_cast<const sDpcOutputOlder*>(buffers[0]->PlaneAddress(0)));
            for (size_t i = 0; i < count; i++)
                if (buffers[i])
                    buffers[i]->Release();
        }
    } sink(outputs);
    CDPCTovra filter("DPC", nullptr, 50, 2);
    ASSERT_EQ(sink.Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(sink.BindInput(0, &out), 0);
    ASSERT_EQ(filter.BindInput(0, &in), 0);
    ASSERT_EQ(filter.BindOutput(0, &out), 0);
    ASSERT_EQ(filter.BindBufferPool(0, &settings), 0);
    for (CIOObject* o : {static_cast<CIOObject*>(&filter), static_cast<CIOObject*>(&sink)}) {
        ASSERT_EQ(o->Setup(), 0);
        ASSERT_EQ(o->Start(), 0);
    }
    // Sends a raw command for settings that have no proxy. With `at` 8 the parameters hold the
    // record's address, so `bytes` is the pointer's 8 and not the record's size, and the record
    // must live until Cmd returns. With another offset the record itself is copied in.
    const auto post = [&](int32_t id, size_t at, const void* record, size_t bytes) {
        sCIOObjectCmd frame{};
        frame.header = filter.NextHeader(at + bytes);
        frame.id = id;
        if (at == 8) {
            const auto address = reinterpret_cast<uintptr_t>(record);
            std::memcpy(frame.params + 8, &address, sizeof(address));
        } else {
            std::memcpy(frame.params + at, record, bytes);
        }
        const int rc = filter.Cmd(&frame, kWaitForever);
        return rc != 0 ? rc : frame.status;
    };
    // Lux 200 gives knob 0 + 8 x (200 - 100) / (300 - 100) = 4.
    const sDpcLuxToKnob luxToKnob{.count = 2, .lux = {100, 300}, .knob = {0, 8}};
    ASSERT_EQ(post(CDPCTovra::kCmdLuxToKnobSet, 8, &luxToKnob, 8), 0);
    // Only knob 4 is filled; a wrong choice would show as zero counts.
    sDpcKnobSettings knobs[kDpcKnobs]{};
    knobs[4] = {3, 4, 5, 6};
    ASSERT_EQ(post(CDPCTovra::kCmdKnobToSettingsSet, 8, knobs, 8), 0);
    const sSensorNoiseModel model{0, 0x8000, 0x200, 0x400};
    ASSERT_EQ(post(CDPCTovra::kCmdNoiseModelSet, 16, &model, sizeof(model)), 0);
    // Blocks B[1] and C[1] (the light of knob 4) and A.
    const auto coefficients = [&](uint32_t kind, uint16_t index, int16_t value) {
        // Payload layout: a 32-bit kind, a 16-bit block index at offset 4, then 16-bit weights
        // from offset 6. All weights of a block are equal, so any one of them can be checked.
        uint8_t p[86] = {};
        std::memcpy(p, &kind, 4);
        std::memcpy(p + 4, &index, 2);
        for (size_t i = 0; i < kDpcOlderWeights; i++)
            std::memcpy(p + 6 + 2 * i, &value, 2);
        return post(CDPCTovra::kCmdCoefficientParamsSet, 16, p, sizeof(p));
    };
    ASSERT_EQ(coefficients(1, 1, 1000), 0);
    ASSERT_EQ(coefficients(0, 1, 2000), 0);
    ASSERT_EQ(coefficients(2, 0, 0), 0);
    // Mask 0b0010 selects channel 1 alone, so only the 11 may reach the settings; the other three
    // values must be ignored.
    ASSERT_EQ(filter.DynThreshold0Override({10, 11, 12, 13}, 0b0010), 0);

    const auto frame = [&](int32_t index) {
        CBuffer* buffer = inputs.Get(0);
        EXPECT_NE(buffer, nullptr);
        sDpcInputTrailer t{};
        // Gain 384 lies halfway between the gain nodes 256 and 512.
        t.gainA = 384;
        t.lux = 200;
        t.frameIndex = index;
        for (auto& g : t.colourGains)
            g = 1024;
        std::memcpy(static_cast<uint8_t*>(buffer->PlaneAddress(0)) + kDpcStatisticsBytes, &t,
                    sizeof(t));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        EXPECT_EQ(in.Post(&message, kWaitForever), 0);
        buffer->Release();
        Sleep(2);
    };
    frame(6);
    ASSERT_EQ(outputs.size(), 1u);
    const sRawProcDPCSettings& s = outputs[0].settings;
    EXPECT_EQ(s.knob, 4) << "lux 200 halfway between knob 0 at 100 and 8 at 300";
    EXPECT_EQ(s.maxima[0][3], 3);
    EXPECT_EQ(s.maxima[2][0], 5);
    EXPECT_EQ(s.maxDynamicCount, 6u * 16);
    uint32_t at256[kDpcOlderNoiseLevels] = {}, at512[kDpcOlderNoiseLevels] = {};
    const uint16_t levels[kDpcOlderNoiseLevels] = {0, 256, 512, 768, 1023};
    // The expected values use the same noise function at the two neighbouring nodes, so this
    // checks the blend between nodes and not the noise model. Gain 384 is 128 of 256 steps along,
    // hence equal shares.
    computeNoiseModelCurve(&model, 256, 0, levels, 5, at256);
    computeNoiseModelCurve(&model, 512, 0, levels, 5, at512);
    for (size_t i = 0; i < kDpcOlderNoiseLevels; i++)
        EXPECT_EQ(s.noiseThresholds[i], (at256[i] * 128 + at512[i] * 128) / 256) << i;
    // Guards against a curve of zeros, which would satisfy the comparisons above if the model gave
    // nothing.
    EXPECT_GT(s.noiseThresholds[4], s.noiseThresholds[1]);
    EXPECT_EQ(s.thresholds[0][1], 11) << "the override's channel";
    EXPECT_EQ(s.thresholds[0][0], s.noiseThresholds[1]);
    EXPECT_EQ(s.thresholds[3][2], s.noiseThresholds[4]);
    // The share of the second block is gain x 256 / cap: 384 x 256 / 2048 = 48, leaving 208 for
    // the first, and the result 1187.5 is cut to 1187. For the cap 512 the share is 192, blended
    // with the zero block to 1500.
    EXPECT_EQ(s.weights[0][5], (1000 * 208 + 2000 * 48) / 256) << "gain 384 of the cap 2048";
    EXPECT_EQ(s.weights[1][30], 2000 * 192 / 256) << "gain 384 of the cap 512";
    // The correction mode sits from bit 9 up; its default of 1 gives 0x200.
    EXPECT_EQ(s.control, 56u | 1u << 9 | 0xC00u);
    EXPECT_EQ(outputs[0].frameIndex, 7u);

    const uint32_t defects[] = {0x000102};
    ASSERT_EQ(filter.StaticDefectsTableSet(defects, 1), 0);
    ASSERT_EQ(filter.CorrectionModeSet(0), 0);
    frame(7);
    ASSERT_EQ(outputs.size(), 2u);
    // Mode 0 removes bit 9, and the single static defect turns 56 into 62 by adding bits 1 and 2.
    EXPECT_EQ(outputs[1].settings.control, 62u | 0xC00u);
    EXPECT_EQ(outputs[1].defects[0], 0x000102u);
    // The filter stops first so that it cannot send to a stopped sink, and both stop before the
    // locals they use go out of scope.
    filter.Stop();
    sink.Stop();
}
