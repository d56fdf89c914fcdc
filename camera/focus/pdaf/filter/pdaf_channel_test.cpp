// A channel measuring the depth engine's shift map: the update it sets up for its scene's region
// runs locally, and the controller's verdict on the lens error becomes the channel's report; a
// map the region's tiles cannot hold is not measured.

#include "camera/focus/pdaf/filter/pdaf_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/engine/data/control_tuning.h"
#include "camera/focus/pdaf/engine/pixel_engine_setup.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

uint64_t g_nowMs = 0;
uint64_t TestClockMs() {
    return g_nowMs;
}
uint64_t TestClockUs() {
    return g_nowMs * 1000;
}

// The map: 100 x 75 samples over the 4000 x 3000 readout, 40 pixels a sample.
constexpr int kColumns = 100;
constexpr int kRows = 75;
constexpr uint16_t kOffset = 512;
constexpr uint16_t kScale = 1024;

// The sample whose defocus (3.7 x 2.5 x (-scale x (s - offset) / 32768 - 0.15)) is `codes`.
uint16_t SampleFor(double codes) {
    const double s = kOffset - (codes / (3.7 * 2.5) + 0.15) * 32768 / kScale;
    return static_cast<uint16_t>(std::lround(s));
}

// A host that answers every blocking run with one status.
class FixedStatusHost : public PDAF::PixelEngine::RemoteHost {
public:
    explicit FixedStatusHost(uint32_t status) : m_status(status) {}
    uint32_t Capabilities() const override { return kCapabilityBits; }
    uint32_t Send(PDAF::PixelEngine::RemoteRequest&) override {
        sent++;
        return m_status;
    }
    int sent = 0;

private:
    uint32_t m_status;
};

class PdafChannelShiftMap : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        g_nowMs = 10000;
        PDAF::Channel::clockMs = TestClockMs;
        PDAF::PixelEngine::TaskPool::clockUs = TestClockUs;
        const size_t size[] = {kColumns * kRows * 2};
        const size_t align[] = {0};
        planes = new CBufferPoolStatic("map", nullptr, 1, 1, size, align, nullptr);
        for (long& s : signals)
            s = CSemaphorePool::instance->ObjectAcquire();
        pool.init(nullptr, 3, signals);
        sensor.sensor.unit = &unit;
        ASSERT_TRUE(channel.configure(sensor.sensor));
    }
    void TearDown() override {
        pool.hostSet(nullptr);
        channel.stop();
        pool.deinit();
        for (long s : signals)
            CSemaphorePool::instance->ObjectReturn(s);
        delete planes;
        FrameworkTest::TearDown();
    }

    // One frame at `lens` whose map holds `sample` everywhere; the result of `process`.
    uint32_t Frame(uint16_t lens, uint16_t sample, int columns = kColumns) {
        CBuffer* b = planes->Get(0);
        auto* p = static_cast<uint8_t*>(b->PlaneAddress(0));
        for (int i = 0; i < kColumns * kRows; i++) {
            p[2 * i] = static_cast<uint8_t>(sample);
            p[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        PDAF::FrameInfo info{};
        info.frameNumber = ++frame;
        info.pdafActive = 1;
        info.lensPosition = lens;
        info.lensPositionGoal = static_cast<int16_t>(lens);
        info.lux = 200;
        info.frameRate = 30 << 8;
        info.timestampMs = g_nowMs;
        info.crop = {0, 0, 4000, 3000};
        info.shiftMap = {static_cast<uint16_t>(2 * columns),
                         {},
                         0,
                         0,
                         4000,
                         3000,
                         columns,
                         kRows,
                         kOffset,
                         kScale};
        CBuffer* buffers[1] = {b};
        const uint32_t r = measuring->process(info, PDAF::kLayoutShiftMap, buffers, pool);
        b->Release();
        g_nowMs += 33;
        return r;
    }

    // One phase-pixel frame at `lens` over the whole readout; the result of `process`. The
    // planes are the map's buffer: what they hold does not matter to how much is measured.
    uint32_t AfeFrame(uint16_t lens) {
        CBuffer* b = planes->Get(0);
        PDAF::FrameInfo info{};
        info.frameNumber = ++frame;
        info.pdafActive = 1;
        info.lensPosition = lens;
        info.lensPositionGoal = static_cast<int16_t>(lens);
        info.lux = 200;
        info.frameRate = 30 << 8;
        info.timestampMs = g_nowMs;
        info.crop = {0, 0, 4000, 3000};
        info.afe.first = info.afe.coverage = info.afe.visible = info.crop;
        CBuffer* buffers[1] = {b};
        const uint32_t r = measuring->process(info, PDAF::kLayoutAfe, buffers, pool);
        b->Release();
        g_nowMs += 33;
        return r;
    }

    PDAF::testing::HandSensor sensor;
    PDAF::SensorUnit unit{};
    PDAF::Channel channel{0};
    PDAF::Channel* measuring = &channel;  // the channel `Frame` hands its frame to
    PDAF::PixelEngine::TaskPool pool{3, PDAF::PixelEngine::kLocal};
    CBufferPoolStatic* planes = nullptr;
    long signals[3] = {};
    uint64_t frame = 0;
};

TEST_F(PdafChannelShiftMap, TheLensErrorBecomesATrackingTargetAndTheTaskIsFreedAgain) {
    // The subject is sharp at 140 and the lens at 60.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Frame(60, SampleFor(80)), PDAF::kProcessDone) << i;
    const PDAF::ChannelOutput o = channel.getOutput();
    EXPECT_EQ(o.status, PDAF::kStatusTracking);
    EXPECT_NEAR(o.targetPosition, 140, 4);
    EXPECT_EQ(o.focusPos, 60);
    EXPECT_GE(o.minStep, 1);
    // The focus filter blends towards the target by the control block's curve: without it the
    // lens would creep by the least step.
    for (size_t i = 0; i < std::size(o.approachCurve); i++) {
        EXPECT_EQ(o.approachCurve[i].x, PDAF::data::kApproachCurve[i].x) << i;
        EXPECT_EQ(o.approachCurve[i].y, PDAF::data::kApproachCurve[i].y) << i;
    }
    EXPECT_EQ(o.shiftMapMeasured, 1);
    EXPECT_GT(o.workload, 0u);
    const uint64_t measured = o.frameInfo.frameNumber;  // a packed field
    EXPECT_EQ(measured, frame);
    for (size_t s = 0; s < PDAF::Channel::kSlots; s++)
        EXPECT_EQ(channel.task(s), nullptr);
    // The focus region is in thousandths of the readout, inside it.
    EXPECT_GT(o.roiRects[0].width, 0);
    EXPECT_LE(o.roiRects[0].x + o.roiRects[0].width, 1000);
}

uint64_t TickingClockMs() {
    return g_nowMs++;
}

// A finished update is taken at one time: the controller's clock and the shift map's time stamp
// are the same reading, even on a clock that moves while the update is taken.
TEST_F(PdafChannelShiftMap, AFinishedUpdateIsTakenAtOneTime) {
    PDAF::Channel::clockMs = TickingClockMs;
    ASSERT_EQ(Frame(60, SampleFor(0)), PDAF::kProcessDone);  // on target: the in-focus time starts
    const uint64_t taken = channel.controller.inFocusStartTime;
    ASSERT_NE(taken, 0u);
    PDAF::Channel::clockMs = TestClockMs;
    g_nowMs = taken + 499;
    EXPECT_TRUE(channel.useShiftMap());
    g_nowMs = taken + 500;
    EXPECT_FALSE(channel.useShiftMap()) << "the shift map was taken at " << taken;
}

TEST_F(PdafChannelShiftMap, TheDebugRecordAndTraceFollowTheLastMeasurement) {
    ASSERT_EQ(Frame(60, SampleFor(80)), PDAF::kProcessDone);
    EXPECT_EQ(channel.getDebug(), nullptr);  // debug bit 0 clear
    channel.debugFlags = 1;
    ASSERT_EQ(Frame(60, SampleFor(80)), PDAF::kProcessDone);
    const PDAF::Debug::Metadata* debug = channel.getDebug();
    ASSERT_NE(debug, nullptr);
    EXPECT_NE(debug->version, 0);
    auto trace = std::make_unique<PDAF::Trace::Channel>();
    channel.getTrace(0, *trace);
    EXPECT_EQ(trace->channel, 0);
    const uint64_t traced = trace->frameNumber;  // a packed field
    EXPECT_EQ(traced, frame);
    EXPECT_EQ(trace->lensPosition, 60);
    EXPECT_EQ(trace->variant, 0);
    EXPECT_EQ(trace->sensorSize[0], 4000);
    channel.suspend(false);
    EXPECT_EQ(channel.getDebug(), nullptr);
}

TEST_F(PdafChannelShiftMap, ABlankMapHasNoData) {
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Frame(60, PDAF::PixelEngine::kShiftMapMissing), PDAF::kProcessDone);
    const PDAF::ChannelOutput o = channel.getOutput();
    EXPECT_EQ(o.status, PDAF::kStatusNoData);
    EXPECT_EQ(o.roiRects[1].width, 0);
    EXPECT_EQ(channel.noDataCount, 3u);
}

TEST_F(PdafChannelShiftMap, AMapWithoutColumnsIsNotMeasured) {
    EXPECT_EQ(Frame(60, SampleFor(80), 0), PDAF::kSkipNoRegion);
    EXPECT_EQ(channel.task(1), nullptr);
    EXPECT_EQ(channel.getOutput().status, PDAF::kStatusNotAvailable);
    // The slot is free: the next frame is measured.
    EXPECT_EQ(Frame(60, SampleFor(80)), PDAF::kProcessDone);
}

// Once the host reports that it tore the ISP down, the pool hands out no task again: no channel
// measures, not even locally, and each keeps what it reported last.
TEST_F(PdafChannelShiftMap, AHostThatToreTheIspDownEndsAllMeasuring) {
    using namespace PDAF::PixelEngine;
    PDAF::Channel other{1};
    ASSERT_TRUE(other.configure(sensor.sensor));
    ASSERT_EQ(Frame(60, SampleFor(80)), PDAF::kProcessDone);
    FixedStatusHost host(kStatusIspTearDown);
    pool.hostSet(&host);
    pool.protocol = kRemoteBlocking;
    g_nowMs += 1001;  // the pool looks for the host again after a second
    EXPECT_NE(Frame(60, SampleFor(-40)), PDAF::kProcessDone);
    EXPECT_EQ(host.sent, 1);
    EXPECT_FALSE(pool.enabled());
    pool.hostSet(nullptr);
    pool.protocol = kLocal;
    EXPECT_EQ(Frame(60, SampleFor(-40)), PDAF::kSkipNoTask);
    measuring = &other;
    EXPECT_EQ(Frame(60, SampleFor(-40)), PDAF::kSkipNoTask);
    EXPECT_EQ(host.sent, 1);
    const PDAF::ChannelOutput o = channel.getOutput();
    EXPECT_EQ(o.status, PDAF::kStatusTracking);
    EXPECT_NEAR(o.targetPosition, 140, 4);
    EXPECT_EQ(other.getOutput().status, PDAF::kStatusNotAvailable);
    for (size_t s = 0; s < PDAF::Channel::kSlots; s++) {
        EXPECT_EQ(channel.task(s), nullptr) << s;
        EXPECT_EQ(other.task(s), nullptr) << s;
    }
    other.stop();
}

// A run the host fails is dropped and frees its slot: the channel measures the next frame.
TEST_F(PdafChannelShiftMap, ARunTheHostFailsLeavesTheChannelMeasuring) {
    using namespace PDAF::PixelEngine;
    FixedStatusHost host(kStatusTimeout);
    pool.hostSet(&host);
    pool.protocol = kRemoteBlocking;
    EXPECT_EQ(Frame(60, SampleFor(80)), PDAF::kProcessPending);
    EXPECT_EQ(host.sent, 1);
    EXPECT_TRUE(pool.enabled());
    EXPECT_EQ(channel.task(1), nullptr);
    pool.hostSet(nullptr);
    pool.protocol = kLocal;
    EXPECT_EQ(Frame(60, SampleFor(80)), PDAF::kProcessDone);
    EXPECT_EQ(channel.getOutput().status, PDAF::kStatusTracking);
}

// A local run measures the region's whole tile grid each frame; a run on the host, whose budget
// is shared with its own work, measures the least chunk: three columns, the next frame the next.
TEST_F(PdafChannelShiftMap, ALocalRunMeasuresTheWholeRegionAndAHostRunAChunk) {
    using namespace PDAF::PixelEngine;
    ASSERT_EQ(AfeFrame(60), PDAF::kProcessDone);
    const PDAF::Region* region = nullptr;
    for (const PDAF::Region& r : channel.scene.regions)
        if (r.active && r.grid.x > 0)
            region = &r;
    ASSERT_NE(region, nullptr);
    const uint32_t grid = static_cast<uint32_t>(region->grid.x * region->grid.y);
    ASSERT_GT(region->grid.x, 3);
    EXPECT_EQ(channel.getOutput().workload, grid);
    FixedStatusHost host(kStatusOk);
    pool.hostSet(&host);
    pool.protocol = kRemoteBlocking;
    g_nowMs += 1001;  // the pool looks for the host again after a second
    ASSERT_EQ(AfeFrame(60), PDAF::kProcessDone);
    EXPECT_EQ(host.sent, 1);
    EXPECT_EQ(channel.getOutput().workload, static_cast<uint32_t>(3 * region->grid.y));
}

// ---- Focus map ----

class PdafFocusMap : public ::testing::Test {
protected:
    void SetUp() override {
        sensor.descr.tuning.mapWidth = 2000;
        sensor.descr.tuning.mapHeight = 1500;
        sensor.descr.tuning.mapAfeMode = 3;
        sensor.sensor.unit = &unit;
        sensor.sensor.windowX = 100;
        sensor.sensor.windowY = 50;
        ASSERT_TRUE(channel.configure(sensor.sensor));
        channel.focusMapSupported = true;
        channel.focusMapActive = true;
    }
    // A finished update of the 4 x 2 map at `lens`; every tile measured `defocus`.
    std::unique_ptr<PDAF::Update> Update(uint16_t lens, float defocus, PDAF::Rect chunk) {
        auto u = std::make_unique<PDAF::Update>();
        std::memset(static_cast<void*>(u.get()), 0, sizeof *u);  // no margins
        u->tileGrid = {4, 2};
        u->chunk = chunk;
        u->tileSize = {64, 64};
        u->roi = {116, 58, 256, 128};
        u->frame.frameIndex = 7;
        u->frame.lensPosition = lens;
        u->frame.crop = {100, 50, 4000, 3000};
        u->context.defocusScale = 4;
        u->context.shiftGain = 2.5f;
        for (auto& t : u->context.output.tiles) {
            t.flow = PDAF::testing::Valid(defocus, 1000, 20);
            t.flow.gainError = 0.1f;
            t.flow.flags = PDAF::PixelEngine::kValid | (1 << PDAF::PixelEngine::kSourceShift);
        }
        return u;
    }

    PDAF::testing::HandSensor sensor;
    PDAF::SensorUnit unit{};
    PDAF::Channel channel{0};
};

TEST_F(PdafFocusMap, TilesAreEncodedIntoCellsAndKeptCellsFollowTheLens) {
    channel.processDoneFocusMap(*Update(100, 1.5f, {0, 0, 4, 2}));
    const PDAF::FocusMap& m = channel.focusMap;
    ASSERT_EQ(m.valid, 1);
    EXPECT_EQ(m.frameIndex, 7u);
    EXPECT_EQ(m.windowWidth, 4000);
    EXPECT_EQ(m.roi[0], 16);  // relative to the readout window
    EXPECT_EQ(m.roi[1], 8);
    EXPECT_EQ(m.crop[0], 0);
    EXPECT_EQ(m.grid[0], 4);
    EXPECT_EQ(m.grid[1], 2);
    EXPECT_EQ(m.validSubset[2], 4);
    EXPECT_EQ(m.validSubset[3], 2);
    EXPECT_FLOAT_EQ(m.shiftGain, 2.5f);
    const PDAF::FocusMap::Cell& c = m.cells[7];
    EXPECT_EQ(c.defocus, 96);     // 1.5 x 256 / 4
    EXPECT_EQ(c.confidence, 16);  // (1000 + 63) / 64
    EXPECT_EQ(c.samples, 3);      // (20 + 7) / 8
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.untextured, 0);
    EXPECT_EQ(c.source, 1);
    EXPECT_EQ(c.gainError, 80);
    EXPECT_EQ(m.cells[8].defocus, 0);  // beyond the grid

    // The lens moves by 3 and only the first two tiles are measured again: the others keep their
    // value less 3 x 256 / 4.
    channel.processDoneFocusMap(*Update(103, 1.5f, {0, 0, 2, 1}));
    EXPECT_EQ(m.cells[0].defocus, 96);
    EXPECT_EQ(m.cells[1].defocus, 96);
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(m.cells[i].defocus, 96 - 192) << i;
    EXPECT_EQ(m.lensPosition, 103);
    EXPECT_EQ(m.validSubset[2], 2);

    // A channel that stops asking for the map drops it.
    channel.focusMapActive = false;
    channel.processDoneFocusMap(*Update(103, 1.5f, {0, 0, 4, 2}));
    EXPECT_EQ(m.valid, 0);
}

TEST_F(PdafFocusMap, OnlyAFrameThatAsksForTheMapOnASupportedDeviceKeepsItActive) {
    PDAF::PixelEngine::TaskPool pool(3, PDAF::PixelEngine::kLocal);
    PDAF::FrameInfo info{};
    info.afe.coverage = {100, 50, 4000, 3000};
    info.afe.mode = 2;  // not the map's mode: no task is taken
    struct {
        uint8_t request;
        bool supported;
        int32_t width;
        bool active;
    } cases[] = {
        {1, true, 2000, true},
        {0, true, 2000, false},
        {1, false, 2000, false},
        {1, true, 0, false},
    };
    for (const auto& k : cases) {
        channel.processDoneFocusMap(*Update(100, 1.5f, {0, 0, 4, 2}));
        info.focusMapRequest = k.request;
        channel.focusMapSupported = k.supported;
        sensor.descr.tuning.mapWidth = k.width;
        EXPECT_FALSE(channel.processFocusMap(info, PDAF::kLayoutAfe, nullptr, pool));
        EXPECT_EQ(channel.focusMapActive, k.active);
        EXPECT_EQ(channel.focusMap.valid, k.active ? 1 : 0);
        EXPECT_EQ(channel.task(2), nullptr);
        channel.focusMapActive = true;
    }
}

}  // namespace
