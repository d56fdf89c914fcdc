// The phase-detection filter and its channels: the host's commands and properties as the filter's
// task takes them, bad frames refused, the channel's skips, power choice and workload history,
// and the record the focus filter receives.

#include "camera/focus/pdaf/filter/CPDAF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "camera/common/util/isp_clock.h"
#include "camera/common/util/system_config.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/control/pdaf_rect.h"
#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"
#include "camera/records/CPDAFResult.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

uint64_t g_nowMs = 0;
uint64_t TestClockMs() {
    return g_nowMs;
}

// A sensor with a descriptor and (any) calibration unit: a 4096 x 3072 readout at (0, 0).
PDAF::Sensor CompleteSensor() {
    static const PDAF::SensorUnit unit{};
    PDAF::Sensor s{};
    s.descr = PDAF::SensorDescr::Get(static_cast<PDAF::SensorID>(0));
    s.unit = &unit;
    s.windowWidth = 4096;
    s.windowHeight = 3072;
    s.binningX = s.binningY = 1;
    return s;
}

// ---- Channel ----

TEST(PdafChannel, AnIncompleteSensorUnconfiguresAConfiguredChannel) {
    PDAF::Channel c(0);
    EXPECT_TRUE(c.configure(CompleteSensor()));
    EXPECT_TRUE(c.configured());
    PDAF::Sensor missing = CompleteSensor();
    missing.unit = nullptr;
    EXPECT_FALSE(c.configure(missing));
    EXPECT_FALSE(c.configured());
}

TEST(PdafChannel, TheDefaultOutputIsInThousandthsOfTheReadout) {
    PDAF::Channel c(3);
    PDAF::ChannelOutput o = c.getOutput();
    EXPECT_EQ(o.focusPos, 9999);
    EXPECT_EQ(o.focusPosGoal, 9999);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.frameInfo.channel, 3);
    EXPECT_FLOAT_EQ(o.moveFactor, -1.0f);
    // Without a readout window the rectangle is clamped to the whole frame.
    EXPECT_EQ(o.roiRects[0].width, 1000);
    c.configure(CompleteSensor());
    c.suspend(false);
    o = c.getOutput();
    EXPECT_EQ(o.roiRects[0].x, 250);
    EXPECT_EQ(o.roiRects[0].y, 250);
    EXPECT_EQ(o.roiRects[0].width, 500);
    EXPECT_EQ(o.roiRects[0].height, 500);
    EXPECT_EQ(o.roiIndex, -1);
}

TEST(PdafChannel, FramesThatAreNotMeasuredSaySo) {
    PDAF::PixelEngine::TaskPool pool(3, PDAF::PixelEngine::kLocal);
    PDAF::FrameInfo measured{};
    measured.pdafActive = 1;
    measured.lensPosition = 77;
    measured.afe.coverage = {0, 0, 640, 480};
    PDAF::FrameInfo empty = measured;
    empty.afe.coverage.height = 0;
    PDAF::FrameInfo bypassed = measured;
    bypassed.pdafActive = 0;
    struct {
        const char* name;
        const PDAF::FrameInfo* info;
        unsigned kind;
        bool configure, suspend;
        uint32_t result;
        uint16_t focusPos;
    } cases[] = {
        {"no layout", &measured, 5, true, false, PDAF::kSkipEmptyDmas, 9999},
        {"empty coverage", &empty, PDAF::kLayoutAfe, true, false, PDAF::kSkipEmptyDmas, 9999},
        {"suspended", &measured, PDAF::kLayoutAfe, true, true, PDAF::kSkipSuspended, 9999},
        {"bypassed", &bypassed, PDAF::kLayoutAfe, true, false, PDAF::kSkipBypassed, 77},
        {"unconfigured", &measured, PDAF::kLayoutAfe, false, false, PDAF::kSkipDisabled, 77},
        {"no region yet", &measured, PDAF::kLayoutAfe, true, false, PDAF::kSkipNoRegion, 9999},
    };
    for (const auto& k : cases) {
        PDAF::Channel c(0);
        if (k.configure)
            c.configure(CompleteSensor());
        if (k.suspend)
            c.suspend(false);
        EXPECT_EQ(c.process(*k.info, k.kind, nullptr, pool), k.result) << k.name;
        c.resume();
        if (c.configured())
            EXPECT_EQ(c.getOutput().focusPos, k.focusPos) << k.name;
    }
}

TEST(PdafChannel, FrameInformationComesFromTheMetadata) {
    PDAF::Channel c(0);
    c.configure(CompleteSensor());
    auto meta = std::make_unique<sMetaData>();
    std::memset(meta.get(), 0, sizeof *meta);
    meta->channel = 0;
    meta->frameNumber = 41;
    meta->af.lensPos = 123;
    meta->ae.analogGain = 512;         // 2.0
    meta->ae.sensorDigitalGain = 384;  // 1.5
    meta->ae.digitalGain = 256;        // 1.0 ...
    meta->ae.ispGain = 512;            // ... times 2.0
    meta->ae.exposureUs = 33000;
    meta->ae.luxEstimate = 250;
    meta->frameRateQ8 = 30 << 8;
    meta->splitPD.on = 1;
    meta->binW = 1;  // columns binned, rows not
    struct {
        eFlashPhase phase;
        uint8_t active, flashState;
    } cases[] = {
        {eFlashPhase::Off, 1, 0},
        {eFlashPhase::Unset, 1, 2},
        {eFlashPhase::Preflash1, 1, 2},
        {eFlashPhase::AfterPreflash1, 1, 0},
        {eFlashPhase::Preflash2, 1, 2},
        {eFlashPhase::MainFlash, 0, 3},  // the main flash is not measured
    };
    for (const auto& k : cases) {
        meta->flash.afPhase = k.phase;
        PDAF::FrameInfo info;
        c.makeFrameInfo(*meta, nullptr, nullptr, nullptr, info);
        const int phase = static_cast<int>(k.phase);
        EXPECT_EQ(info.pdafActive, k.active) << phase;
        EXPECT_EQ(info.flashState, k.flashState) << phase;
        EXPECT_EQ(info.flashFocusCanStart, 0) << phase;
        const uint64_t frameNumber = info.frameNumber;  // a packed field
        EXPECT_EQ(frameNumber, 41u) << phase;
        EXPECT_EQ(info.lensPosition, 123) << phase;
        EXPECT_FLOAT_EQ(info.sensorGain, 3.0f) << phase;
        EXPECT_FLOAT_EQ(info.ispGain, 2.0f) << phase;
        EXPECT_FLOAT_EQ(info.exposureTime, 33.0f) << phase;
        EXPECT_EQ(info.lux, 250) << phase;
        EXPECT_EQ(info.frameRate, 30 << 8) << phase;
        EXPECT_EQ(info.splitPd, 1) << phase;
        EXPECT_EQ(info.scaleX, 2) << phase;
        EXPECT_EQ(info.scaleY, 1) << phase;
    }
    // The frame's crop, binned, on the array and within the readout window at (100, 50).
    PDAF::Sensor binned = CompleteSensor();
    binned.windowX = 100;
    binned.windowY = 50;
    binned.binningX = binned.binningY = 2;
    c.configure(binned);
    struct Crop {
        sCIspRect16 crop;
        PDAF::Rect want;
    };
    const Crop crops[] = {
        {{10, 20, 1000, 500}, {120, 90, 2000, 1000}},
        {{1500, 1000, 1000, 1000}, {3100, 2050, 1096, 1072}},  // cut at the window's edges
        {{2100, 0, 100, 100}, {4300, 50, 0, 0}},               // beyond the right edge: empty
        {{0, 0, 0, 0}, {100, 50, 0, 0}},
    };
    for (const Crop& k : crops) {
        meta->ispCrop = k.crop;
        PDAF::FrameInfo info;
        c.makeFrameInfo(*meta, nullptr, nullptr, nullptr, info);
        EXPECT_EQ(std::memcmp(&info.crop, &k.want, sizeof(k.want)), 0)
            << k.crop.x << "," << k.crop.y << ": " << info.crop.x << "," << info.crop.y << " "
            << info.crop.width << "x" << info.crop.height;
    }
    c.configure(CompleteSensor());
    // Without a noise model, and with either ISP gain missing, the defaults.
    meta->ae.ispGain = 0;
    PDAF::FrameInfo info;
    c.makeFrameInfo(*meta, nullptr, nullptr, nullptr, info);
    EXPECT_FLOAT_EQ(info.ispGain, 1.0f);
    EXPECT_FLOAT_EQ(info.noiseCoef[0], 1.0f);
    EXPECT_FLOAT_EQ(info.noiseCoef[1], 1.0f);
    EXPECT_FLOAT_EQ(info.noiseCoef[2], 0.1f);
}

// The ISP's time stamps at 24 MHz: 24 ticks a microsecond.
struct Clocks24MHz : CIspClockControl {
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return 24'000'000; }
    void IspClockOff() override {}
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override { return ticks / 24; }
};

class PdafLensSample : public kfx::testing::FrameworkTest {};

// A frame takes its lens from the lens controller's record nearest the end of its read-out, not
// from where its focus record says the lens was asked to go: the record's own position, target
// and state, so a frame read out during a move is the move's, at its start, and not a point on
// the move's plan; without a valid record the echo stands.
TEST_F(PdafLensSample, TheRecordNearestTheFramesReadOutGivesItsLens) {
    Clocks24MHz clocks;
    PDAF::Channel c(1);
    c.configure(CompleteSensor());
    auto meta = std::make_unique<sMetaData>();
    std::memset(meta.get(), 0, sizeof *meta);
    meta->channel = 1;
    meta->af.lensPos = 200;
    meta->readoutTimeUs = 10'000;  // the read-out ends 240,000 ticks after the frame's start
    const auto frameAt = [&](uint64_t start) {
        meta->timestamp = start;
        PDAF::FrameInfo info;
        c.makeFrameInfo(*meta, nullptr, nullptr, nullptr, info);
        return info;
    };
    // No lens service: the echo.
    EXPECT_EQ(frameAt(1'000'000).lensPosition, 200);

    CLensService lens("lens", nullptr, 64, 20, 26);
    // A move from 40 to 120 over 20 ms starting at 1,000,000, then at rest at 120 from 1,600,000.
    _sLenPositionZ move{};
    move.start = 40;
    move.target = 120;
    move.state = _sLenPositionZ::kStarted;
    move.timestamp = 1'000'000;
    move.durationUs = 20'000;
    move.valid = 1;
    ASSERT_EQ(lens.AddLenZPos(move, 1), 0);
    _sLenPositionZ rest = move;
    rest.start = 120;
    rest.state = _sLenPositionZ::kAtRest;
    rest.timestamp = 1'600'000;
    rest.durationUs = 0;
    ASSERT_EQ(lens.AddLenZPos(rest, 1), 0);
    struct {
        uint64_t start;
        uint16_t position;
        uint8_t state;
    } cases[] = {
        {760'000, 40, _sLenPositionZ::kStarted},    // read-out ends as the move starts
        {880'000, 40, _sLenPositionZ::kStarted},    // a quarter of the move's plan
        {1'000'000, 40, _sLenPositionZ::kStarted},  // half of it
        {1'300'000, 120, _sLenPositionZ::kAtRest},  // nearer the rest than the move's start
        {5'000'000, 120, _sLenPositionZ::kAtRest},  // long after the newest
    };
    for (const auto& k : cases) {
        const PDAF::FrameInfo info = frameAt(k.start);
        EXPECT_EQ(info.lensPosition, k.position) << k.start;
        EXPECT_EQ(info.lensPositionGoal, 120) << k.start;
        EXPECT_EQ(info.lensState, k.state) << k.start;
    }
    // Another camera's lens says nothing of this one's.
    meta->channel = 0;
    EXPECT_EQ(frameAt(1'000'000).lensPosition, 200);
    // A record marked invalid is not taken.
    meta->channel = 2;
    move.valid = 0;
    ASSERT_EQ(lens.AddLenZPos(move, 2), 0);
    EXPECT_EQ(frameAt(1'000'000).lensPosition, 200);
}

TEST(PdafChannel, PowerLevelsRiseWithDefocusAndFallOnlyToTheFirst) {
    PDAF::PowerTuning p{};
    p.enabled = 1;
    p.loadLimit = 200;
    p.levelCount = 3;
    p.levels[0] = {4.0f, 10, 0, 0};
    p.levels[1] = {20.0f, 20, 0, 0};
    p.levels[2] = {60.0f, 30, 1, 0};
    p.lowLight = {0.0f, 5, 1, 0};
    p.lowLightFrameRate = 15 * 256;
    PDAF::FrameInfo info{};
    info.frameRate = 30 * 256;
    info.noiseCoef[2] = 0.1f;
    info.sensorGain = info.ispGain = 1.0f;
    PDAF::Channel c(0);
    struct {
        float defocus;
        int workload;
        bool correlation;
    } steps[] = {
        {2.0f, 10, false},   // at or below the first threshold: level 0
        {30.0f, 30, true},   // above the second: level 2
        {10.0f, 30, true},   // falling, but not to the first threshold: stays at 2
        {3.0f, 10, false},   // down to the first: level 0
        {100.0f, 30, true},  // beyond every threshold: the last level
    };
    for (const auto& s : steps) {
        int workload = 0;
        bool correlation = false;
        c.getPowerParams(p, info, true, s.defocus, workload, correlation);
        EXPECT_EQ(workload, s.workload) << s.defocus;
        EXPECT_EQ(correlation, s.correlation) << s.defocus;
    }
    // Low light at level 0 or 1 takes its own entry; a run on the host measures one tile; the
    // properties override both.
    PDAF::FrameInfo dark = info;
    dark.frameRate = 10 * 256;
    int workload = 0;
    bool correlation = false;
    c.getPowerParams(p, dark, true, 2.0f, workload, correlation);
    EXPECT_EQ(workload, 5);
    EXPECT_TRUE(correlation);
    c.getPowerParams(p, info, false, 30.0f, workload, correlation);
    EXPECT_EQ(workload, 1);
    c.maxWorkload = 7;
    c.corrEnable = 0;
    c.getPowerParams(p, info, true, 30.0f, workload, correlation);
    EXPECT_EQ(workload, 7);
    EXPECT_FALSE(correlation);
}

TEST(PdafChannel, FinishedUpdatesFillTheLoadHistoryAndAShiftMapTakesPrecedence) {
    g_nowMs = 10000;
    const auto clock = PDAF::Channel::clockMs;
    PDAF::Channel::clockMs = TestClockMs;
    PDAF::Channel c(0);
    auto update = std::make_unique<PDAF::Update>();
    std::memset(update.get(), 0, sizeof *update);
    update->chunk = {0, 0, 8, 4};  // 32 tiles
    update->context.layout = PDAF::kLayoutShiftMap;
    update->context.shiftMapEnable = 1;
    EXPECT_FALSE(c.useShiftMap());
    c.processDone(*update);
    EXPECT_EQ(c.loadSum(), 0u);  // shift maps cost the engine nothing
    EXPECT_TRUE(c.useShiftMap());
    g_nowMs += 499;
    EXPECT_TRUE(c.useShiftMap());
    g_nowMs += 1;
    EXPECT_FALSE(c.useShiftMap());

    update->context.layout = PDAF::kLayoutAfe;
    update->context.shiftMapEnable = 0;
    update->context.refine = 1;
    c.processDone(*update);
    EXPECT_EQ(c.loadSum(), (2u * 32 + 7) / 8);
    PDAF::Channel::clockMs = clock;
}

// ---- Filter ----

class PdafFilter : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = new CPDAF("PDAF", nullptr, 122, 6);
        const size_t size[] = {sizeof(CPDAFResult)};
        const size_t align[] = {8};
        results = new CBufferPoolStatic("PDAFMetadata", nullptr, 4, 1, size, align, nullptr);
        toCaf = new CPipe("ICPDAFToCAF", nullptr, 8);
        received = CSemaphorePool::instance->ObjectAcquire();
        focusFilter = new CObject("AFDualPrime", nullptr);
        toCaf->AttachFilter(focusFilter);
        toCaf->AttachSemaphore(received);
        ASSERT_EQ(filter->BindBufferPool(0, 0, 0, results), 0);
        ASSERT_EQ(filter->BindOutput(0, 0, CPDAF::kOutputCaf, toCaf), 0);
        ASSERT_EQ(filter->Start(), 0);
    }
    void TearDown() override {
        filter->Stop();
        kfxMsg m;
        while (toCaf->Pend(&m, 0) == 0)
            m.body.list.buffers[0]->Release();
        delete filter;
        delete toCaf;
        delete focusFilter;
        delete results;
        CSemaphorePool::instance->ObjectReturn(received);
        FrameworkTest::TearDown();
    }
    // The property's state, read in the filter's task after a waiting write.
    void Write(uint64_t ch, uint32_t property, uint32_t value) {
        ASSERT_EQ(filter->PropertyWrite(ch, property, value, -1), 0);
    }
    // The next record on "ICPDAFToCAF", copied out; the buffer goes back.
    bool NextResult(CPDAFResult& r) {
        kfxMsg m;
        if (toCaf->Pend(&m, 0) != 0)
            return false;
        std::memcpy(&r, m.body.list.buffers[0]->PlaneAddress(0), sizeof r);
        m.body.list.buffers[0]->Release();
        return true;
    }

    CPDAF* filter = nullptr;
    CBufferPoolStatic* results = nullptr;
    CPipe* toCaf = nullptr;
    CObject* focusFilter = nullptr;  // the consumer the pipe holds records for
    long received = 0;
};

TEST_F(PdafFilter, StartsWithTwoChannelsAndEveryHostValueAtItsDefault) {
    EXPECT_TRUE(filter->pixelEngineSupported());
    EXPECT_NE(filter->channel(0), nullptr);
    EXPECT_NE(filter->channel(1), nullptr);
    EXPECT_EQ(filter->channel(2), nullptr);
    EXPECT_TRUE(filter->taskPool().initialized());
    EXPECT_EQ(filter->taskPool().count(), 3u);
    EXPECT_EQ(filter->intentOverride(), 255);
    EXPECT_EQ(filter->histoIIRoverride(), -1);
    EXPECT_EQ(filter->multiCamBehavior(), static_cast<uint32_t>(kPdafMasterOnly));
    EXPECT_FALSE(filter->isEnabled(0));
}

TEST_F(PdafFilter, PropertiesTakeTheirValuesAndIgnoreBadOnes) {
    struct {
        uint32_t property, value;
        uint32_t protocol, engine, behavior;
    } cases[] = {
        {1920, 0, 0, 1, 0}, {1920, 1, 1, 1, 0}, {1920, 7, 1, 1, 0},  // 7 is ignored
        {1922, 0, 1, 0, 0}, {1922, 2, 1, 0, 0},                      // 2 is ignored
        {1924, 6, 1, 0, 7}, {1924, 0, 1, 0, 1}, {1924, 9, 1, 0, 1}, {1924, 0xFFFFFFFF, 1, 0, 0},
    };
    for (const auto& k : cases) {
        Write(0, k.property, k.value);
        EXPECT_EQ(filter->taskPool().protocol, k.protocol) << k.property << "=" << k.value;
        EXPECT_EQ(filter->taskPool().engine, k.engine) << k.property << "=" << k.value;
        EXPECT_EQ(filter->multiCamBehaviorOverride(), k.behavior) << k.property << "=" << k.value;
    }
    Write(1, 1925, 12);
    Write(1, 1930, 1);
    Write(1, 1931, 2);
    EXPECT_EQ(filter->channel(1)->maxWorkload, 12);
    EXPECT_TRUE(filter->channel(1)->ignoreUpdates);
    EXPECT_EQ(filter->channel(1)->verticalMode, 2);
    Write(0, 1937, 0x101);  // low byte 1: VIDEO, in every channel and its ROI manager at once
    EXPECT_EQ(filter->intentOverride(), 0);
    for (size_t ch = 0; ch < 2; ch++) {
        EXPECT_EQ(filter->channel(ch)->intent, 0u) << ch;
        EXPECT_EQ(filter->channel(ch)->roiManager.intent, 0) << ch;
    }
    Write(0, 1937, 3);
    EXPECT_EQ(filter->intentOverride(), 255);
    Write(0, 1935, static_cast<uint32_t>(-5));
    EXPECT_EQ(filter->testTag(), -5);
    Write(0, 1921, 99);  // not a property of this filter: nothing changes
    uint32_t value = 0xDEAD;
    EXPECT_EQ(filter->PropertyRead(0, 1925, &value), 0);
    EXPECT_EQ(value, 0u);
}

// The summary line of a measured frame comes from the channel's output; a dropped frame's number,
// time, lens and light from its own metadata.
TEST_F(PdafFilter, TheSummaryLineOfADroppedFrameComesFromItsMetadata) {
    PDAF::ChannelOutput o = filter->channel(0)->getOutput();
    o.status = PDAF::kStatusTracking;
    o.frameInfo.frameNumber = 7;
    o.frameInfo.lux = 320;
    o.focusPos = 60;
    o.focusPosGoal = 64;
    auto meta = std::make_unique<sMetaData>();
    std::memset(meta.get(), 0, sizeof *meta);
    meta->frameNumber = 41;
    meta->af.lensPos = 77;
    meta->ae.luxEstimate = 250;
    struct {
        const sMetaData* metadata;
        const char* head;
        const char* lux;
    } cases[] = {
        {nullptr, "PDAF:CH0 OUT #0000007 TRACKING  60 >  64", "  320lx"},
        {meta.get(), "PDAF:CH0 OUT #0000041 DROPPED   77 >  64", "  250lx"},
    };
    for (const auto& k : cases) {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        filter->printOutputLine("OUT", 0, o, false, k.metadata);
        EXPECT_EQ(logged.Text().rfind(k.head, 0), 0u) << logged.Text();
        EXPECT_NE(logged.Text().find(k.lux), std::string::npos) << logged.Text();
    }
}

TEST_F(PdafFilter, LoggingReachesEveryChannelsSceneAndController) {
    // Bits 6 and 7 are the controller's state and correction lines, bit 8 the region's gain-error
    // line; each must be reachable through the property, also in a channel made afterwards.
    Write(0, 1923, 0x1C4);
    for (size_t ch = 0; ch < 2; ch++) {
        const PDAF::Channel* c = filter->channel(ch);
        EXPECT_EQ(c->logging, 0x1C4u) << ch;
        EXPECT_EQ(c->scene.debugFlags, 0x1C4) << ch;
        EXPECT_EQ(c->controller.debugFlags, 0xC4) << ch;
    }
    ASSERT_EQ(filter->configure(3, CompleteSensor()), 0);
    const PDAF::Channel* made = filter->channel(3);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->scene.debugFlags, 0x1C4);
    EXPECT_EQ(made->controller.debugFlags, 0xC4);
    EXPECT_EQ(filter->taskPool().logFlags, 0x1C4u);
    Write(0, 1923, 0);
    EXPECT_EQ(filter->channel(3)->scene.debugFlags, 0);
    EXPECT_EQ(filter->channel(3)->controller.debugFlags, 0);
}

TEST_F(PdafFilter, ObjectCategoriesAreForcedInEveryChannel) {
    Write(0, 1936, 0x0180);  // category 1 forced off
    EXPECT_EQ(filter->objectCategoryState(1), -1);
    for (size_t ch = 0; ch < 6; ch++)
        EXPECT_EQ(filter->categoryMask(ch), 0x5) << ch;
    Write(0, 1936, 0x8001);  // every category forced on
    for (size_t c = 0; c < 4; c++)
        EXPECT_EQ(filter->objectCategoryState(c), 1);
    EXPECT_EQ(filter->categoryMask(3), 0xF);
    Write(0, 1936, 0x0580);  // category 5: nothing
    EXPECT_EQ(filter->objectCategoryState(0), 1);

    // Focus now: subject mode 1 clears the low bits before the forced states; category 0 forced
    // off also clears bit 3.
    Write(0, 1936, 0xFF00);  // all back to automatic
    Write(0, 1936, 0x00FF);  // category 0 forced off
    uint8_t record[44] = {};
    const int32_t subjectMode = 1;
    std::memcpy(record + 20, &subjectMode, 4);
    ASSERT_EQ(filter->focusNow(2, record, sizeof record), 0);
    Write(0, 1935, 0);  // a waiting command after it: the focus-now frame has been taken
    EXPECT_EQ(filter->categoryMask(2), 0x0);
    const int32_t people = 2;
    std::memcpy(record + 20, &people, 4);
    ASSERT_EQ(filter->focusNow(2, record, sizeof record), 0);
    Write(0, 1935, 0);
    EXPECT_EQ(filter->categoryMask(2), 0x6);
}

TEST_F(PdafFilter, HostWindowsBecomeOneRectangleAndAType) {
    sPDAFNormalizedRect rects[16] = {};
    for (int i = 0; i < 16; i++)
        rects[i] = {i * 50, 100 + i * 10, 40, 30};
    struct {
        int weighted;
        uint8_t type;
        sPDAFNormalizedRect box;
    } cases[] = {
        {1, 31, {0, 100, 40, 30}},    {2, 15, {0, 100, 90, 40}}, {15, 15, {0, 100, 740, 170}},
        {16, 31, {0, 100, 790, 180}}, {0, 15, {0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        uint8_t weights[16] = {};
        for (int i = 0; i < k.weighted; i++)
            weights[i] = 1;
        ASSERT_EQ(filter->setUserDefinedROI(4, rects, weights, true), 0);
        EXPECT_EQ(filter->userRoiType(4), k.type) << k.weighted;
        const sPDAFNormalizedRect& r = filter->userRect(4);
        EXPECT_EQ(r.x, k.box.x) << k.weighted;
        EXPECT_EQ(r.y, k.box.y) << k.weighted;
        EXPECT_EQ(r.width, k.box.width) << k.weighted;
        EXPECT_EQ(r.height, k.box.height) << k.weighted;
    }
}

// The multi-camera command is the `immediate` byte and the behaviour at byte 4: 12 bytes with
// the command id.
TEST_F(PdafFilter, TheMultiCamBehaviorCommandIsAByteAndAWord) {
    uint8_t payload[8] = {1};
    const uint32_t all = kPdafAll;
    std::memcpy(payload + 4, &all, sizeof all);
    EXPECT_EQ(filter->RunCommand(CPDAF::kCmdSetMultiCamBehavior, sizeof payload, payload), 0u);
    EXPECT_EQ(filter->multiCamBehavior(), all);
    EXPECT_EQ(filter->RunCommand(CPDAF::kCmdSetMultiCamBehavior, 7, payload),
              static_cast<unsigned long>(-1L));
    ASSERT_EQ(filter->setMultiCamBehavior(kPdafWideMaster), 0);
    EXPECT_EQ(filter->multiCamBehavior(), static_cast<uint32_t>(kPdafWideMaster));
}

TEST_F(PdafFilter, FocusHintsCountToNineAndAStoppedCountStartsAgain) {
    for (int i = 0; i < 12; i++)
        ASSERT_EQ(filter->focusHint(0), 0);
    Write(0, 1935, 0);
    EXPECT_EQ(filter->hintCount(0), 9u);
}

TEST_F(PdafFilter, BadCommandsAreRefused) {
    sCIOObjectCmd frame{};
    frame.id = 11;  // beyond the table
    frame.header = filter->NextHeader(24);
    EXPECT_EQ(filter->Cmd(&frame, -1), 0);
    EXPECT_EQ(frame.status, -1);
    // A channel the filter does not have, and a frame shorter than its payload.
    EXPECT_EQ(filter->PropertyWrite(6, 1925, 1, -1), -1);
    EXPECT_EQ(filter->setDebug(9, 1, true), -1);
    sCIOObjectCmd shortFrame{};
    shortFrame.id = CPDAF::kCmdConfigure;
    shortFrame.header = filter->NextHeader(20);
    EXPECT_EQ(filter->Cmd(&shortFrame, -1), 0);
    EXPECT_EQ(shortFrame.status, -1);
    EXPECT_EQ(filter->channel(2), nullptr);
    EXPECT_EQ(filter->focusNow(0, nullptr, 0), -1);
}

TEST_F(PdafFilter, ConfigurePostsTheChannelsOutputAtOnce) {
    ASSERT_EQ(filter->configure(0, CompleteSensor()), 0);
    EXPECT_TRUE(filter->isEnabled(0));
    CPDAFResult r;
    ASSERT_TRUE(NextResult(r));
    EXPECT_EQ(r.channel, 0u);
    EXPECT_EQ(r.status, PDAF::kStatusNotAvailable);
    EXPECT_EQ(r.focusPos, 9999);  // nothing measured yet
    EXPECT_EQ(r.roiRects[0][2], 500);
    uint16_t debugCount;
    std::memcpy(&debugCount, reinterpret_cast<const uint8_t*>(&r) + 200, 2);
    EXPECT_EQ(debugCount, 0);
    EXPECT_EQ(r.focusMap[0], 0);

    // An incomplete sensor on channel 3 creates it unconfigured; its record still goes out, on
    // its own output, which is not bound here.
    PDAF::Sensor missing{};
    ASSERT_EQ(filter->configure(3, missing), 0);
    EXPECT_NE(filter->channel(3), nullptr);
    EXPECT_FALSE(filter->isEnabled(3));
    EXPECT_FALSE(NextResult(r));

    // Whatever the multi-camera behaviour, a configure posts the channel's output: here none is
    // set, which posts nothing for a frame.
    ASSERT_EQ(filter->setMultiCamBehavior(kPdafMultiCamUnset), 0);
    ASSERT_EQ(filter->configure(0, CompleteSensor()), 0);
    EXPECT_TRUE(NextResult(r));

    // A channel's focus map travels whole once it holds one.
    PDAF::Channel* c = filter->channel(0);
    c->focusMap.valid = 1;
    c->focusMap.frameIndex = 9;
    c->focusMap.cells[511].defocus = -5;
    auto record = std::make_unique<CPDAFResult>();
    filter->fillResult(0, false, c->getOutput(), *record);
    EXPECT_EQ(std::memcmp(record->focusMap, &c->focusMap, sizeof c->focusMap), 0);

    ASSERT_EQ(filter->setDebug(3, 0x5, true), 0);
    ASSERT_EQ(filter->setDebug(3, 0x1, false), 0);
    EXPECT_EQ(filter->debugFlags(3), 0x4u);
    EXPECT_EQ(filter->channel(3)->debugFlags, 0x4u);
}

// Two cameras measuring the depth engine's shift maps, channel 0 the master: what the
// multi-camera behaviour makes of the master's data, and which channels it lets measure.
class PdafMultiCam : public PdafFilter {
protected:
    static constexpr int kColumns = 100, kRows = 75;
    static constexpr uint16_t kOffset = 512, kScale = 1024;

    void SetUp() override {
        PdafFilter::SetUp();
        g_nowMs = 10000;
        m_clock = PDAF::Channel::clockMs;
        PDAF::Channel::clockMs = TestClockMs;
        const size_t metaSizes[] = {sizeof(sMetaData)}, mapSizes[] = {kColumns * kRows * 2};
        const size_t align[] = {8};
        metaPool = new CBufferPoolStatic("ICMeta", nullptr, 2, 1, metaSizes, align, nullptr);
        mapPool = new CBufferPoolStatic("Maps", nullptr, 2, 1, mapSizes, align, nullptr);
        toCaf1 = new CPipe("ICPDAFToCAF1", nullptr, 8);
        toCaf1->AttachFilter(focusFilter);
        ASSERT_EQ(filter->BindOutput(1, 0, CPDAF::kOutputCaf, toCaf1), 0);
        sensor.sensor.unit = &unit;
        sensor.sensor.binningX = sensor.sensor.binningY = 1;
        for (size_t ch = 0; ch < 2; ch++) {
            maps[ch] = new CPipe("ICPDAFShiftMap", nullptr, 2);
            ASSERT_EQ(filter->BindInput(ch, 0, CPDAF::kInputShiftMap, maps[ch]), 0);
            ASSERT_EQ(filter->ChannelStart(ch), 0);
            ASSERT_EQ(filter->configure(ch, sensor.sensor), 0);
            ASSERT_TRUE(filter->isEnabled(ch));
        }
        Drain();
    }
    void TearDown() override {
        for (size_t ch = 0; ch < 2; ch++) {
            filter->ChannelStop(ch, kfx::os::kWaitForever);
            filter->BindInput(ch, 0, CPDAF::kInputShiftMap, nullptr);
        }
        filter->BindOutput(1, 0, CPDAF::kOutputCaf, nullptr);
        Drain();
        for (CPipe* m : maps)
            delete m;
        delete toCaf1;
        delete metaPool;
        delete mapPool;
        PDAF::Channel::clockMs = m_clock;
        PdafFilter::TearDown();
    }

    // The sample whose defocus is `codes` lens positions.
    static uint16_t SampleFor(double codes) {
        return static_cast<uint16_t>(
            std::lround(kOffset - (codes / (3.7 * 2.5) + 0.15) * 32768 / kScale));
    }
    // One frame of channel `ch` at lens 60 whose map holds `sample` everywhere, taken whole by
    // the filter's task; `last[ch]` then holds each channel's newest record.
    void Frame(size_t ch, uint16_t sample, eFlashPhase phase = eFlashPhase::Off) {
        CBuffer* meta = metaPool->Get(0);
        CBuffer* map = mapPool->Get(0);
        ASSERT_TRUE(meta && map);
        auto* p = static_cast<uint8_t*>(map->PlaneAddress(0));
        for (int i = 0; i < kColumns * kRows; i++) {
            p[2 * i] = static_cast<uint8_t>(sample);
            p[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        auto m = std::make_unique<sMetaData>();
        std::memset(m.get(), 0, sizeof *m);
        m->channel = static_cast<uint32_t>(ch);
        m->isMaster = ch == 0;
        m->frameNumber = ++frame;
        m->af.lensPos = 60;
        m->ae.luxEstimate = 200;
        m->frameRateQ8 = 30 << 8;
        m->flash.afPhase = phase;
        m->ispCrop = {0, 0, 4000, 3000};
        m->splitPD.shiftMap = {0, 0, 4000, 3000, kColumns, kRows, 2 * kColumns, 0, kOffset, kScale};
        std::memcpy(meta->PlaneAddress(0), m.get(), sizeof *m);
        meta->PayloadSet(0, sizeof *m);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 3;
        message.body.list.buffers[0] = map;
        message.body.list.buffers[2] = meta;
        ASSERT_EQ(maps[ch]->Post(&message, kfx::os::kWaitForever), 0);
        meta->Release();
        map->Release();
        for (int i = 0; i < 400 && metaPool->BufferInPoolGet() != 2; i++)
            Sleep(2);
        ASSERT_EQ(metaPool->BufferInPoolGet(), 2u);
        g_nowMs += 33;
        Drain();
    }
    void Drain() {
        CPipe* pipes[2] = {toCaf, toCaf1};
        kfxMsg m;
        for (size_t ch = 0; ch < 2; ch++)
            while (pipes[ch]->Pend(&m, 0) == 0) {
                std::memcpy(&last[ch], m.body.list.buffers[0]->PlaneAddress(0), sizeof last[ch]);
                posted[ch]++;
                m.body.list.buffers[0]->Release();
            }
    }

    PDAF::testing::HandSensor sensor;
    PDAF::SensorUnit unit{};
    CBufferPoolStatic* metaPool = nullptr;
    CBufferPoolStatic* mapPool = nullptr;
    CPipe* maps[2] = {};
    CPipe* toCaf1 = nullptr;
    CPDAFResult last[2] = {};
    int posted[2] = {};
    uint64_t frame = 0;

private:
    uint64_t (*m_clock)() = nullptr;
};

// A master that measures nothing (a blank map: its region falls to the correction path, which
// reports `available` 1) forces every camera into no data, and its own data releases them.
TEST_F(PdafMultiCam, AMasterWithNoDataForcesEveryCameraUntilItHasDataAgain) {
    ASSERT_EQ(filter->setMultiCamBehavior(kPdafAll), 0);
    const uint16_t blank = PDAF::PixelEngine::kShiftMapMissing;
    // Until the master has measured, it has no data either.
    Frame(1, SampleFor(80));
    EXPECT_EQ(last[1].status, PDAF::kStatusNoData);
    for (int i = 0; i < 3; i++) {
        Frame(0, SampleFor(80));
        Frame(1, SampleFor(80));
    }
    ASSERT_EQ(last[1].status, PDAF::kStatusTracking);
    for (int i = 0; i < 3; i++)
        Frame(0, blank);
    ASSERT_EQ(filter->channel(0)->getOutput().status, PDAF::kStatusNoData);
    for (size_t ch = 0; ch < 2; ch++) {
        EXPECT_EQ(last[ch].status, PDAF::kStatusNoData) << ch;
        EXPECT_EQ(last[ch].focusPosGoal, last[ch].focusPos) << ch;
        EXPECT_EQ(filter->channel(ch)->controller.forced, 1) << ch;
    }
    // Forced, channel 1's next measurement itself has no data, though its map is sharp.
    Frame(1, SampleFor(80));
    EXPECT_EQ(filter->channel(1)->getOutput().status, PDAF::kStatusNoData);
    // The master forced as well measures again and lets every camera go.
    for (int i = 0; i < 3; i++)
        Frame(0, SampleFor(80));
    EXPECT_EQ(last[0].status, PDAF::kStatusTracking);
    EXPECT_EQ(filter->channel(1)->controller.forced, 0);
    Frame(1, SampleFor(80));
    EXPECT_EQ(last[1].status, PDAF::kStatusTracking);
}

TEST_F(PdafMultiCam, WideOnlyAndTheMainFlashDecideWhoMeasures) {
    ASSERT_EQ(filter->setMultiCamBehavior(kPdafAll), 0);
    for (int i = 0; i < 2; i++) {
        Frame(0, SampleFor(80));
        Frame(1, SampleFor(80));
    }
    ASSERT_GT(filter->channel(1)->scene.main.result.totalValid, 0);
    ASSERT_EQ(filter->PropertyWrite(0, 1924, 1, -1), 0);  // WIDE_ONLY over ALL
    Frame(1, SampleFor(80));
    EXPECT_TRUE(filter->channel(1)->suspended());
    EXPECT_EQ(filter->channel(1)->scene.main.result.totalValid, 0);  // its scene cleared
    const int before = posted[1];
    Frame(0, SampleFor(80));
    EXPECT_FALSE(filter->channel(0)->suspended());
    EXPECT_EQ(last[0].status, PDAF::kStatusTracking);
    EXPECT_EQ(posted[1], before);  // each camera reports by itself now

    // The master's main flash suspends every camera; the master's flash phases 0, 2 and 4 keep
    // them so, and a phase after a pre-flash lets them measure again.
    ASSERT_EQ(filter->PropertyWrite(0, 1924, 4, -1), 0);  // ANY
    Frame(1, SampleFor(80));
    EXPECT_FALSE(filter->channel(1)->suspended());
    Frame(0, SampleFor(80), eFlashPhase::MainFlash);
    EXPECT_TRUE(filter->channel(0)->suspended());
    EXPECT_TRUE(filter->channel(1)->suspended());
    Frame(1, SampleFor(80));
    Frame(0, SampleFor(80), eFlashPhase::Preflash2);
    EXPECT_TRUE(filter->channel(1)->suspended());
    Frame(0, SampleFor(80), eFlashPhase::AfterPreflash2);
    Frame(1, SampleFor(80));
    EXPECT_FALSE(filter->channel(0)->suspended());
    EXPECT_FALSE(filter->channel(1)->suspended());
}

// A host that takes each run without waiting and completes it when the test says, through the
// request's callback as the back channel does.
class QueuedHost final : public PDAF::PixelEngine::RemoteHost {
public:
    uint32_t Capabilities() const override { return kCapabilityBits; }
    uint32_t Send(PDAF::PixelEngine::RemoteRequest& request) override {
        queued = &request;
        return 0;
    }
    void Complete(uint32_t status) {
        using Callback = void (*)(PDAF::PixelEngine::RemoteRequest*, uint32_t);
        reinterpret_cast<Callback>(static_cast<uintptr_t>(queued->callback))(queued, status);
        queued = nullptr;
    }
    PDAF::PixelEngine::RemoteRequest* queued = nullptr;
};

class PdafHostRuns : public PdafMultiCam {
protected:
    void TearDown() override {
        filter->taskPool().hostSet(nullptr);
        PdafMultiCam::TearDown();
    }
    // Waits until `done` holds, serving the focus filter's records meanwhile.
    template <typename F>
    bool Until(F done) {
        for (int i = 0; i < 400 && !done(); i++) {
            Sleep(2);
            Drain();
        }
        return done();
    }
};

// A frame the host measures: the frame's own record goes out at once with what the channel had,
// and the host's completion, taken in the filter's task, posts the finished update's record. A
// completion signal of no channel's run is logged and refused.
TEST_F(PdafHostRuns, TheHostsCompletionPostsTheUpdateAndAStraySignalIsRefused) {
    QueuedHost host;
    filter->taskPool().hostSet(&host);
    ASSERT_EQ(filter->taskPool().protocol, PDAF::PixelEngine::kRemoteNonBlocking);
    Frame(0, SampleFor(80));
    ASSERT_NE(host.queued, nullptr) << "the run went to the host";
    const int before = posted[0];
    EXPECT_GE(before, 1);
    EXPECT_NE(last[0].frameNumber, frame) << "the frame's own record has no result of it yet";
    host.Complete(PDAF::PixelEngine::kStatusOk);
    ASSERT_TRUE(Until([&] { return posted[0] == before + 1; }));
    EXPECT_EQ(last[0].frameNumber, frame);

    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    kfx::os::SemaphoreSignal(filter->taskPool().task(2).signal());
    ASSERT_TRUE(Until([&] { return logged.Text().find("(UNKNOWN)") != std::string::npos; }));
    EXPECT_NE(logged.Text().find("PDAF:CH?    SIGRECV    (UNKNOWN)\n"), std::string::npos)
        << logged.Text();
    EXPECT_EQ(posted[0], before + 1) << "nothing is posted for it";
}

// The window service halves every rectangle on its way to the display; the region-of-interest
// service keeps the node it is given.
class HalvingWindows final : public CProcWindowService {
public:
    HalvingWindows() : CProcWindowService("windows", nullptr, 6, 4) {}
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n, uint32_t) const override {
        return n == 0 ? &own : n == 2 ? &display : nullptr;
    }
    int MapAbsoluteRect(size_t, uint32_t from, uint32_t to, const sBTRect& in, sBTRect* out,
                        uint32_t, bool) const override {
        EXPECT_EQ(from, 0u);
        EXPECT_EQ(to, 6u);
        *out = {in.x / 2, in.y / 2, in.width / 2, in.height / 2};
        return 0;
    }
    sProcWindowSizeEntry own{1000, 800};
    sProcWindowSizeEntry display{500, 400};
};
class KeptDisplay final : public CROIService {
public:
    KeptDisplay() : CROIService("rois", nullptr, 0, 0) {}
    int DisplaySetNode(size_t channel, size_t displayId, const sROIDisplayNode& node) override {
        this->channel = channel;
        this->displayId = displayId;
        this->node = node;
        calls++;
        return 0;
    }
    size_t channel = 99, displayId = 99;
    int calls = 0;
    sROIDisplayNode node{};
};

TEST_F(PdafFilter, TheInFocusRectanglesGoToTheHostsDisplay) {
    auto windows = std::make_unique<HalvingWindows>();
    auto display = std::make_unique<KeptDisplay>();
    PDAF::ChannelOutput record{};
    record.roiRects[0] = {250, 250, 500, 500};  // thousandths
    record.roiRects[2] = {100, 100, 100, 100};  // the second has vanished
    filter->displayRecordedROIs(1, 7, record, 1);
    ASSERT_EQ(display->calls, 1);
    EXPECT_EQ(display->channel, 1u);
    EXPECT_EQ(display->displayId, 1u);
    const sROIDisplayNode& n = display->node;
    EXPECT_EQ(n.frameNumber, 7u);
    ASSERT_EQ(n.count, 3u);
    struct {
        float x, y, width, height;
        int32_t code;
    } const want[3] = {
        {0.25f, 0.25f, 0.5f, 0.5f, 40},     // (250, 200, 500, 400) halved, over 500 x 400
        {0.27f, 0.275f, 0.46f, 0.45f, 27},  // the first, 10 pixels in on each side
        {0.1f, 0.1f, 0.1f, 0.1f, 29},
    };
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(n.rects[i].rect.x, want[i].x) << i;
        EXPECT_FLOAT_EQ(n.rects[i].rect.y, want[i].y) << i;
        EXPECT_FLOAT_EQ(n.rects[i].rect.width, want[i].width) << i;
        EXPECT_FLOAT_EQ(n.rects[i].rect.height, want[i].height) << i;
        EXPECT_EQ(n.rects[i].colour, want[i].code) << i;
    }
    // Without bit 0 the display is handed an empty node.
    filter->displayRecordedROIs(1, 8, record, 2);
    EXPECT_EQ(display->calls, 2);
    EXPECT_EQ(display->node.count, 0u);
    EXPECT_EQ(display->node.frameNumber, 8u);
}

// ---- Objects ----

// Every domain's output is 1000 x 800 and maps onto the raw frame unchanged; a raw rectangle is
// normalised by the same size.
class FlatWindows final : public CProcWindowService {
public:
    FlatWindows() : CProcWindowService("windows", nullptr, 6, 4) {}
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t, uint32_t) const override {
        return &size;
    }
    int MapAbsoluteRect(size_t, uint32_t, uint32_t to, const sBTRect& in, sBTRect* out, uint32_t,
                        bool) const override {
        EXPECT_EQ(to, 0u);
        *out = in;
        return 0;
    }
    int NormalizeRawRect(size_t, const sBTRect& raw, sFloatRect* out, uint32_t) const override {
        *out = {raw.x / 1000.0f, raw.y / 800.0f, raw.width / 1000.0f, raw.height / 800.0f};
        return 0;
    }
    sProcWindowSizeEntry size{1000, 800};
};

struct ObjectClock : CIspTimeCodeSource {
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    uint64_t now = 10'000'000;  // microseconds, as the test's time codes are
};

class PdafObjects : public PdafFilter {
protected:
    void SetUp() override {
        PdafFilter::SetUp();
        wasTimeCodeUs = CPDAF::timeCodeUs;
        CPDAF::timeCodeUs = [](uint64_t code) { return code; };
        windows = std::make_unique<FlatWindows>();
        rois = std::make_unique<CROIService>("rois", nullptr, 0, 0);
    }
    void TearDown() override {
        CPDAF::timeCodeUs = wasTimeCodeUs;
        rois.reset();
        windows.reset();
        PdafFilter::TearDown();
    }
    // A node on the row, `ageUs` old.
    _sROIInfoNode& Node(uint32_t row, uint64_t ageUs) {
        node = {};
        node.cameraIndex = row;
        node.camera = row;
        node.timestamp = clock.now - ageUs;
        return node;
    }
    void Add() { ASSERT_EQ(rois->AddROI(1, node), 0); }
    const PDAF::ROIManager::Roi* Find(uint8_t type, int nth = 0) const {
        for (const auto& o : manager.objects)
            if (o.roi.type == type && nth-- == 0)
                return &o.roi;
        return nullptr;
    }
    int Count() const {
        int n = 0;
        for (const auto& o : manager.objects)
            n += o.roi.type != 0;
        return n;
    }
    void Fetch(const int* rows, const float* ratios, uint64_t count) {
        filter->fetchObjects(7, 0, rows, ratios, count, window, binning, manager);
    }
    uint64_t (*wasTimeCodeUs)(uint64_t) = nullptr;
    ObjectClock clock;
    std::unique_ptr<FlatWindows> windows;
    std::unique_ptr<CROIService> rois;
    _sROIInfoNode node{};
    PDAF::ROIManager manager;
    const PDAF::Rect window{100, 50, 2000, 1500};
    const PDAF::Vector2 binning{2, 2};
};

TEST_F(PdafObjects, FacesBodiesAndPetsOfTheOwnRowComeInSensorPixels) {
    _sROIInfoNode& n = Node(0, 100'000);
    n.faceCount = 2;
    n.faces[0].rect = {0.1f, 0.2f, 0.3f, 0.4f};
    n.faces[0].confid = 0.75f;
    n.faces[0].frontal = 1;
    n.faces[1].rect = {0.9f, 0.9f, 0.5f, 0.5f};  // runs off the readout window
    n.objectCount = 5;
    const uint32_t categories[5] = {1, 3, 4, 5, 6};
    for (uint32_t i = 0; i < 5; i++) {
        n.objects[i].category = categories[i];
        n.objects[i].rect = {0.5f, 0.5f, 0.1f, 0.1f};
        n.objects[i].confidence = static_cast<float>(i);
    }
    Add();
    const int rows[1] = {0};
    const float ratios[1] = {1.0f};
    Fetch(rows, ratios, 1);
    // Categories 3 and 5 are not taken.
    EXPECT_EQ(Count(), 5);
    const PDAF::ROIManager::Roi* face = Find(PDAF::HUMAN_FACE);
    ASSERT_NE(face, nullptr);
    // (100, 160, 300, 320) of 1000 x 800, binned by 2, from the window's origin.
    EXPECT_EQ(face->rect, (PDAF::Rect{300, 370, 600, 640}));
    EXPECT_FLOAT_EQ(face->weight, 0.75f);
    EXPECT_EQ(face->eligible, 1);
    const PDAF::ROIManager::Roi* clipped = Find(PDAF::HUMAN_FACE, 1);
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->eligible, 0);
    EXPECT_EQ(clipped->rect, (PDAF::Rect{1900, 1490, 200, 60}));  // cut at the window's edge
    ASSERT_NE(Find(PDAF::HUMAN), nullptr);
    EXPECT_EQ(Find(PDAF::HUMAN)->rect, (PDAF::Rect{1100, 850, 200, 160}));
    ASSERT_NE(Find(PDAF::PET), nullptr);
    EXPECT_FLOAT_EQ(Find(PDAF::PET)->weight, 2.0f);
    ASSERT_NE(Find(PDAF::SALIENCY), nullptr);
    EXPECT_FLOAT_EQ(Find(PDAF::SALIENCY)->weight, 4.0f);
}

TEST_F(PdafObjects, TenFacesLeaveNoRoomAndStaleRowsGiveWayToTheNext) {
    _sROIInfoNode& own = Node(0, 100'000);
    own.faceCount = 12;
    for (auto& f : own.faces)
        f.rect = {0.1f, 0.1f, 0.1f, 0.1f};
    own.objectCount = 1;
    own.objects[0].category = 1;
    Add();
    const int rows[2] = {0, 4};
    const float ratios[2] = {1.0f, 0.5f};
    Fetch(rows, ratios, 2);
    EXPECT_EQ(Count(), 10);
    EXPECT_EQ(Find(PDAF::HUMAN), nullptr);

    // The own row's newest node is 600 ms old: row 4's node is seen through the ratio 0.5, which
    // doubles its distance from the centre and its size.
    clock.now += 500'000;
    _sROIInfoNode& other = Node(4, 0);
    other.faceCount = 1;
    other.faces[0].rect = {0.375f, 0.375f, 0.25f, 0.25f};
    Add();
    Fetch(rows, ratios, 2);
    ASSERT_EQ(Count(), 1);
    ASSERT_NE(Find(PDAF::HUMAN_FACE), nullptr);
    EXPECT_EQ(Find(PDAF::HUMAN_FACE)->rect, (PDAF::Rect{600, 450, 1000, 800}));

    // Nothing fresh anywhere: no objects.
    clock.now += 501'000;
    Fetch(rows, ratios, 2);
    EXPECT_EQ(Count(), 0);
}

TEST_F(PdafObjects, AFreshSaliencyNodeAddsItsRegionsAndMiniMap) {
    _sROIInfoNode& n = Node(0, 0);
    n.faceCount = 1;
    n.faces[0].rect = {0.1f, 0.1f, 0.1f, 0.1f};
    Add();
    sROISaliencyNode s{};
    s.timestamp = clock.now - 400'000;
    s.frameNumber = 3;
    s.count = 2;
    s.rects[0] = {0.5f, 0.5f, 0.25f, 0.25f};
    s.scores[0] = 0.5f;
    s.rects[1] = {0.0f, 0.0f, 0.5f, 0.5f};
    s.mapPresent = 1;
    s.mapWidth = 4;
    s.mapHeight = 2;
    s.mapRow = 4;
    s.map[5] = 200;
    ASSERT_EQ(rois->SaliencySetNode(0, s), 0);
    const int rows[1] = {0};
    const float ratios[1] = {1.0f};
    Fetch(rows, ratios, 1);
    EXPECT_EQ(Count(), 3);
    // The larger region first.
    ASSERT_NE(Find(PDAF::SALIENCY, 1), nullptr);
    EXPECT_EQ(Find(PDAF::SALIENCY, 0)->rect, (PDAF::Rect{100, 50, 1000, 800}));
    EXPECT_FLOAT_EQ(Find(PDAF::SALIENCY, 1)->weight, 0.5f);
    EXPECT_EQ(Find(PDAF::SALIENCY, 1)->rect, (PDAF::Rect{1100, 850, 500, 400}));
    EXPECT_EQ(manager.miniMap.sequence, 3u);
    EXPECT_EQ(manager.miniMap.width, 4);
    EXPECT_EQ(manager.miniMap.cells[5], 200);
    EXPECT_EQ(manager.miniMap.rect, (PDAF::Rect{100, 50, 2000, 1600}));

    // Half a second old, the node is no longer valid: no regions and no map.
    clock.now += 100'000;
    Fetch(rows, ratios, 1);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(manager.miniMap.sequence, 0u);
}

// The board's multi-camera object bit lets channel 1 take the wide camera's (row 0) objects
// through the wide-to-tele ratio when its own row has none; without the bit it keeps to its own.
TEST_F(PdafObjects, AGroupsCameraLendsItsObjectsThroughItsRatio) {
    struct Board : CSysConfigSource {
        explicit Board(sSysConfig& c) : CSysConfigSource(c) {}
    };
    sSysConfig config{};
    Board board(config);
    ASSERT_EQ(filter->configure(1, CompleteSensor()), 0);
    PDAF::Channel* c = filter->channel(1);
    ASSERT_NE(c, nullptr);
    _sROIInfoNode& wide = Node(0, 0);
    wide.faceCount = 1;
    wide.faces[0].rect = {0.375f, 0.375f, 0.25f, 0.25f};
    Add();
    auto meta = std::make_unique<sMetaData>();
    meta->fovRatio[kFovRatio0To1] = 0.5f;
    const auto faces = [&] {
        int n = 0;
        for (const auto& o : c->roiManager.objects)
            n += o.roi.type == PDAF::HUMAN_FACE;
        return n;
    };
    filter->prepareChannel(*meta, *c);
    EXPECT_EQ(faces(), 0);
    config.multiCameraObjectChannels = 1u << 1;
    filter->prepareChannel(*meta, *c);
    ASSERT_EQ(faces(), 1);
    // The centred quarter of the wide view is this camera's centred half, on the 4096 x 3072
    // readout through the 1000 x 800 window.
    EXPECT_EQ(c->roiManager.objects[0].roi.rect, (PDAF::Rect{250, 200, 500, 400}));
}

// ---- Phase-pixel frames ----

TEST(PdafPhasePixels, TheWrittenPlaneSetsChooseTheLayout) {
    const sBTRect a{100, 200, 640, 480}, b{100, 800, 640, 480}, none{};
    const sBTRect fpcA{0, 0, 64, 48}, fpcB{0, 100, 64, 48};
    struct Case {
        const char* what;
        size_t input;
        sBTRect afe0, afe1;
        bool pairA, pairB;
        unsigned kind;
        size_t firstPlane;
        bool complete;
        PDAF::Rect first, coverage, fpcFirst;
    } const cases[] = {
        {"first set",
         CPDAF::kInputCapture,
         a,
         none,
         true,
         false,
         PDAF::kLayoutFpcAfe,
         1,
         true,
         {100, 200, 640, 480},
         {100, 200, 640, 480},
         {0, 0, 64, 48}},
        {"first set, its planes missing",
         CPDAF::kInputCapture,
         a,
         none,
         false,
         true,
         PDAF::kLayoutFpcAfe,
         1,
         false,
         {100, 200, 640, 480},
         {100, 200, 640, 480},
         {0, 0, 64, 48}},
        {"both sets",
         CPDAF::kInputCapture,
         a,
         b,
         true,
         true,
         PDAF::kLayoutFpcAfeDual,
         1,
         true,
         {100, 200, 640, 480},
         {100, 200, 640, 1080},
         {0, 0, 64, 48}},
        {"both sets, one pair",
         CPDAF::kInputCapture,
         a,
         b,
         true,
         false,
         PDAF::kLayoutFpcAfeDual,
         1,
         false,
         {100, 200, 640, 480},
         {100, 200, 640, 1080},
         {0, 0, 64, 48}},
        {"second set only",
         CPDAF::kInputCapture,
         none,
         b,
         false,
         true,
         PDAF::kLayoutFpcAfe,
         3,
         true,
         {100, 800, 640, 480},
         {100, 800, 640, 480},
         {0, 100, 64, 48}},
        {"no set",
         CPDAF::kInputCapture,
         none,
         none,
         true,
         true,
         PDAF::kLayoutCount,
         1,
         true,
         {},
         {},
         {0, 0, 64, 48}},
        {"one AFE plane",
         CPDAF::kInputAfeProc,
         a,
         b,
         false,
         false,
         PDAF::kLayoutAfe,
         1,
         true,
         {100, 200, 640, 480},
         {100, 200, 640, 480},
         {}},
    };
    auto meta = std::make_unique<sMetaData>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *meta = {};
        meta->afe.window = c.afe0;
        meta->afe.dmaWindow = c.afe1;
        meta->afe.modeWord = 5;
        meta->pdafDma.fpcRect[0] = fpcA;
        meta->pdafDma.fpcRect[1] = fpcB;
        const CPDAF::PhasePixelFrame f = CPDAF::phasePixelLayout(*meta, c.input, c.pairA, c.pairB);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.firstPlane, c.firstPlane);
        EXPECT_EQ(f.complete, c.complete);
        EXPECT_EQ(f.afe.first, c.first);
        EXPECT_EQ(f.afe.coverage, c.coverage);
        EXPECT_EQ(f.fpc.first, c.fpcFirst);
        EXPECT_EQ(f.afe.mode, 5u);
        // The AFE processing's one plane is one plane set, whatever its DMA's window.
        if (c.input == CPDAF::kInputAfeProc)
            EXPECT_EQ(f.afe.second, (PDAF::Rect{}));
    }
}

TEST(PdafPhasePixels, TheVisibleRectanglesOfTheCaptureAreJoined) {
    auto meta = std::make_unique<sMetaData>();
    meta->afe.window = {0, 0, 64, 64};
    struct {
        sBTRect v0, v1;
        PDAF::Rect want;
    } const cases[] = {
        {{10, 10, 100, 100}, {}, {10, 10, 100, 100}},
        {{}, {200, 0, 50, 50}, {200, 0, 50, 50}},
        {{10, 10, 100, 100}, {200, 0, 50, 50}, {10, 0, 240, 110}},
        {{10, 10, 0, 100}, {}, {}},  // no width: absent
    };
    for (const auto& c : cases) {
        meta->pdafDma.visibleRect[0] = c.v0;
        meta->pdafDma.visibleRect[1] = c.v1;
        EXPECT_EQ(CPDAF::phasePixelLayout(*meta, CPDAF::kInputCapture, true, true).afe.visible,
                  c.want);
    }
    // The AFE processing's frame shows its first visible rectangle only.
    meta->pdafDma.visibleRect[0] = {};
    EXPECT_EQ(CPDAF::phasePixelLayout(*meta, CPDAF::kInputAfeProc, false, false).afe.visible,
              (PDAF::Rect{}));
}

// A capture frame whose plane pairs are missing is not measured: its buffers go back and the
// focus filter still hears the channel's output.
TEST_F(PdafFilter, ACaptureFrameWithoutItsPlanesIsReleasedAndReported) {
    CPipe fromCapture("ICPDAFFPCAFE", nullptr, 2);
    const size_t metaSizes[] = {sizeof(sMetaData)}, planeSizes[] = {4096}, align[] = {8};
    CBufferPoolStatic metaPool("ICMeta", nullptr, 2, 1, metaSizes, align, nullptr);
    CBufferPoolStatic planePool("Planes", nullptr, 4, 1, planeSizes, align, nullptr);
    ASSERT_EQ(filter->BindInput(0, 0, CPDAF::kInputCapture, &fromCapture), 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    ASSERT_EQ(filter->configure(0, CompleteSensor()), 0);
    ASSERT_TRUE(filter->channel(0)->configured());
    CPDAFResult r{};
    while (NextResult(r)) {
    }
    CBuffer* meta = metaPool.Get(0);
    ASSERT_NE(meta, nullptr);
    auto record = std::make_unique<sMetaData>();
    record->frameNumber = 41;
    record->afe.window = {0, 0, 640, 480};
    record->afe.dmaWindow = {0, 480, 640, 480};  // two sets, one pair
    std::memcpy(meta->PlaneAddress(0), record.get(), sizeof(sMetaData));
    meta->PayloadSet(0, sizeof(sMetaData));
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 5;
    message.body.list.buffers[0] = meta;
    message.body.list.buffers[1] = planePool.Get(0);
    message.body.list.buffers[2] = planePool.Get(0);
    ASSERT_EQ(fromCapture.Post(&message, kfx::os::kWaitForever), 0);
    meta->Release();
    message.body.list.buffers[1]->Release();
    message.body.list.buffers[2]->Release();
    bool reported = false;
    for (int i = 0; i < 200 && !(reported && planePool.BufferInPoolGet() == 4); i++) {
        reported = reported || NextResult(r);
        Sleep(5);
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(r.channel, 0u);
    EXPECT_EQ(metaPool.BufferInPoolGet(), 2u);
    EXPECT_EQ(planePool.BufferInPoolGet(), 4u);
    EXPECT_EQ(filter->ChannelStop(0, kfx::os::kWaitForever), 0);
    filter->BindInput(0, 0, CPDAF::kInputCapture, nullptr);
}

}  // namespace
