// The projector's eye-safety limit, error filter, start and stop and metadata section, driven
// frame by frame as the capture filter drives them, against the projector driver and its chip's
// model: what the chip is told is read back from the model, not from the driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/host_metadata_capture.h"
#include "camera/capture/projector_control.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ShrikeChip;

constexpr uint32_t kRate30 = 30 * 256;
constexpr uint64_t kFrameUs = 33333;

// The capture filter as the projector control sees it: a clock that the test moves, the host's
// notifications, the radar's state and the sensor.
class FakeCapture : public ProjectorSensorPort, public ProjectorCapturePort {
public:
    int ExposureTimeUpdate(uint32_t) override { return 0; }
    uint32_t ClockRate() const override { return 24000000; }
    uint64_t NowUs() override { return now; }
    uint64_t IspTimeCode() override { return now * 6; }
    void ErrorNotification(uint32_t kind, uint32_t value) override {
        notices.push_back({kind, value});
    }
    int TambourStateGet(uint64_t* timestamp, uint8_t* state) override {
        if (!radar)
            return -1;
        *timestamp = now;
        *state = inPocket ? 0x10 : 0;
        return 0;
    }
    bool RadarLinkExists() override { return radar; }
    int RadarLinkCommand(uint32_t command) override {
        linkCommands.push_back(command);
        return 0;
    }
    int TambourSignalSend(uint32_t state, uint32_t type, uint32_t value) override {
        signals.push_back({state, type});
        if (type == kWindowStart)
            windows.push_back(value);
        return 0;
    }
    uint32_t SensorExposureReported() override { return 0; }
    void FloodFrameExposure(uint32_t) override {}
    void WaitMs(uint32_t ms) override { now += ms * 1000u; }
    bool TimerBorrow() override { return timers++ == 0; }
    void TimerReturn() override { --timers; }
    void TimerStart(uint32_t) override {}
    void TimerStop() override {}
    bool TimerBusy() override { return false; }
    const void* TimerHeld() const override { return timers > 0 ? &timers : nullptr; }
    void StrobeTypeInEffect(uint32_t type) override { strobeType = type; }
    void AnalogGainInEffect(uint16_t gain) override { analogGain = gain; }
    void FrameRateInEffect(uint32_t rate) override { frameRates.push_back(rate); }
    uint32_t EnableTraceWord() override { return 0x5A; }

    struct Notice {
        uint32_t kind, value;
        bool operator==(const Notice&) const = default;
    };
    uint64_t now = 1'000'000;
    std::vector<Notice> notices;
    std::vector<uint32_t> linkCommands;
    std::vector<std::pair<uint32_t, uint32_t>> signals;
    static constexpr uint32_t kWindowStart = 3;
    std::vector<uint32_t> windows;  // the quiet windows' lengths, us
    bool radar = false;
    bool inPocket = false;
    int timers = 0;
    uint32_t strobeType = 0;
    uint16_t analogGain = 0;
    std::vector<uint32_t> frameRates;
};

class ProjectorSafetyTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_chip.PowerChanged(true);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(ShrikeChip::kAddress, m_chip);
        m_driver.reset(CStrobeShrike::IsAttached(m_bus.get(), "Shrike", nullptr, 0));
        ASSERT_NE(m_driver, nullptr);
        m_driver->AllowOn();
        m_control = std::make_unique<CProjectorControl>(
            m_driver.get(), &m_capture,
            ProjectorFrame{&m_metaMode, &m_metaExposure, &m_exposure, &m_frameCount}, &m_capture);
        m_control->ProjectorReset();
        m_control->ProjectorInit();
        m_control->frameRate = kRate30;
        m_control->frameLengthUs = kFrameUs;
    }
    void TearDown() override {
        m_control.reset();
        m_driver.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    // Streams `modes` (one frame each, repeated) from the stream's start.
    void Stream(std::vector<uint16_t> modes) {
        std::vector<uint16_t> repeats(modes.size(), 1);
        m_control->ProjectorSequenceSet(modes.data(), repeats.data(),
                                        static_cast<uint32_t>(modes.size()));
        m_control->ProjectorSeqCreate(true);
        m_control->streaming = true;
        m_control->ProjectorStart();
    }
    // One frame as the capture filter runs it; the chip fires what it was released with.
    void Frame() {
        ++m_frameCount;
        m_capture.now += kFrameUs;
        m_control->frameStartUs = m_capture.now;
        m_control->ProjectorConfigCheck(0);
        m_control->ProjectorControl();
        m_control->ProjectorConfigCheck(1);
        if (m_chip.Firing())
            m_chip.Pulse();
    }

    ShrikeChip m_chip;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CStrobeShrike> m_driver;
    FakeCapture m_capture;
    ProjectorMode m_metaMode{};
    uint32_t m_metaExposure = 0;
    uint32_t m_exposure = 0xffffffffu;
    int32_t m_frameCount = -1;
    std::unique_ptr<CProjectorControl> m_control;
};

// An object too close in front of a 30 fps flood: the 73rd pulse under the hazard puts the driver
// into protection, which lets one reduced frame (394 mA) through in eleven; the host's safety
// query then reads state 3 and one switch-off.
TEST_F(ProjectorSafetyTest, DepthHazardHoldsTheFloodOffAtItsPulseLimit) {
    Stream({1});
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    ASSERT_TRUE(m_chip.Firing());
    int heldAt = -1;
    for (int hazard = 1; hazard <= 80 && heldAt < 0; ++hazard) {
        m_control->PDESafetyUpdate(0x00010001, static_cast<uint32_t>(hazard), m_capture.now * 6);
        Frame();
        if (m_control->safety.safetyState == ProjectorSafetyState::kHeldOff) {
            heldAt = hazard;
            EXPECT_FALSE(m_chip.Firing()) << "no pulse past the limit at full current";
        } else
            EXPECT_EQ(m_control->safety.safetyState, ProjectorSafetyState::kCounting) << hazard;
    }
    EXPECT_EQ(heldAt, 73);
    EXPECT_EQ(m_control->safety.hazardPulses, 73u);
    EXPECT_TRUE(m_driver->IsInProtectionMode());

    std::vector<uint32_t> lit;  // mA on output 1 as the chip was set, frame by frame
    for (int frame = 0; frame < 22; ++frame) {
        m_control->PDESafetyUpdate(0x00010001, 100, m_capture.now * 6);
        Frame();
        lit.push_back(m_chip.Firing() ? m_chip.OutputCurrentUa(1) / 1000 : 0);
    }
    EXPECT_EQ(std::count(lit.begin(), lit.end(), 0u), 20) << "ten dark frames per lit one";
    for (uint32_t mA : lit)
        if (mA != 0)
            EXPECT_NEAR(mA, 394, 10);
    EXPECT_EQ(m_control->safety.hazardPulses, 73u) << "no pulse counted while held off";

    uint32_t state = 0, offCount = 0, detail[7] = {};
    m_control->ProjectorSafetyQuery(&state, &offCount, detail);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(offCount, 1u);
    EXPECT_EQ(detail[0], 73u + 22u) << "hazard frames caused by the depth engine";

    // The object moves away: the projector is back at full current at once.
    m_control->PDESafetyUpdate(0, 101, m_capture.now * 6);
    Frame();
    EXPECT_FALSE(m_driver->IsInProtectionMode());
    EXPECT_EQ(m_control->safety.safetyState, ProjectorSafetyState::kNormal);
    Frame();
    EXPECT_NEAR(m_chip.OutputCurrentUa(1), 1'529'000, 20'000);
}

// The start borrows the projector timer and logs it with the kernel's and the capture's times.
TEST_F(ProjectorSafetyTest, TheStartLogsTheTimerItBorrows) {
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    Stream({1});
    char timer[32];
    std::snprintf(timer, sizeof timer, "%p", static_cast<const void*>(&m_capture.timers));
    const std::string text = logged.Text();
    const size_t at = text.find(std::string("Projector timer: ") + timer + " (");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(" 1000000)\n", at), std::string::npos) << "the time in us, last";
}

// The radar's quiet window after the timer-lit first frame ends 7 ms sooner than a sensor frame's
// of the same length and pulse (the flood's 2940 us), 1020 us before the next pulse is due.
TEST_F(ProjectorSafetyTest, TheTimerLitFirstFramesQuietWindowEndsSevenMillisecondsSooner) {
    m_capture.radar = true;
    Stream({1});
    m_control->frameStartUs = m_capture.now;
    m_control->ProjectorTimerFrame();
    m_capture.now += kFrameUs;
    m_control->frameStartUs = m_capture.now;
    m_control->ProjectorControl();
    m_control->ProjectorUpdateTambourWindow();
    const uint32_t lead = kFrameUs - 2940;
    EXPECT_EQ(m_capture.windows, (std::vector<uint32_t>{lead - 7000 - 1020, lead - 1020}));
}

// A stop and a restart while the object is still too close go on with the hazard's episode: the
// pulses already fired count towards the limit (72 at full current, the 73rd switches it into
// protection), a projector held off stays in protection, and no frame fires at full current
// again until the depth engine reports the object gone.
TEST_F(ProjectorSafetyTest, AStopAndRestartKeepTheHazardsPulseCountUntilItClears) {
    for (const int before : {73, 50}) {
        SCOPED_TRACE(before);
        m_control->ProjectorReset();
        m_control->ProjectorInit();
        m_control->frameRate = kRate30;
        m_control->frameLengthUs = kFrameUs;
        int fullCurrent = 0;  // hazard frames lit above the protection's reduced drive
        const auto count = [&] {
            if (m_chip.Firing() && m_chip.OutputCurrentUa(1) > 394'000u + 9860)
                ++fullCurrent;
        };
        Stream({1});
        Frame();
        for (int hazard = 0; hazard < before; ++hazard) {
            m_control->PDESafetyUpdate(0x00010001, 1, m_capture.now * 6);
            Frame();
            count();
        }
        ASSERT_EQ(m_control->safety.hazardPulses, static_cast<uint16_t>(before));
        m_control->ProjectorStop(true);
        Stream({1});
        int heldAt = -1;
        for (int frame = 1; frame <= 40; ++frame) {
            Frame();
            count();
            if (m_control->safety.safetyState == ProjectorSafetyState::kHeldOff && heldAt < 0)
                heldAt = frame;
        }
        EXPECT_EQ(fullCurrent, 72) << "the limit holds across the stop";
        EXPECT_EQ(heldAt, before == 73 ? 1 : 73 - before);
        EXPECT_EQ(m_control->safety.offCount, 1u);
        m_control->PDESafetyUpdate(0, 2, m_capture.now * 6);
        Frame();
        Frame();
        EXPECT_NEAR(m_chip.OutputCurrentUa(1), 1'529'000, 20'000) << "back once it has cleared";
        m_control->ProjectorStop(true);
    }
}

// A projector held off for an object still too close, while frames go on: a full stop (as a stop
// request served at a frame start leaves it), a stop and a power-off, or a driver resumed and then
// allowed on by the torch command each reset what the driver protects, and a torch-on then arms
// the table at full current. Protection holds through every one of them: no frame fires above the
// protection's reduced drive and no pulse is counted past the limit until the object goes.
TEST_F(ProjectorSafetyTest, AHeldOffHazardKeepsTheDriverInProtectionThroughStopsAndResets) {
    struct Row {
        const char* name;
        bool stops;
        void (*act)(CProjectorControl&, CStrobeShrike&);
    };
    const Row rows[] = {
        {"StopThenTorchOn", true,
         [](CProjectorControl& c, CStrobeShrike&) {
             c.ProjectorStop(true);
             c.ProjectorPowerOn();
         }},
        {"StopPowerOffThenTorchOn", true,
         [](CProjectorControl& c, CStrobeShrike&) {
             c.ProjectorStop(true);
             c.ProjectorPowerOff();
             c.ProjectorPowerOn();
         }},
        {"ResumeThenTorchOn", false,
         [](CProjectorControl& c, CStrobeShrike& d) {
             d.Resume();
             c.ProjectorPowerOn();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_control->ProjectorReset();
        m_control->ProjectorInit();
        m_control->frameRate = kRate30;
        m_control->frameLengthUs = kFrameUs;
        Stream({1});
        Frame();
        for (int hazard = 0; hazard < 73; ++hazard) {
            m_control->PDESafetyUpdate(0x00010001, 1, m_capture.now * 6);
            Frame();
        }
        ASSERT_EQ(m_control->safety.safetyState, ProjectorSafetyState::kHeldOff);
        row.act(*m_control, *m_driver);
        if (row.stops)
            EXPECT_TRUE(m_driver->IsInProtectionMode()) << "the stop keeps it";
        int fullCurrent = 0;
        for (int frame = 0; frame < 24; ++frame) {
            m_control->PDESafetyUpdate(0x00010001, 1, m_capture.now * 6);
            Frame();
            if (m_chip.Firing() && m_chip.OutputCurrentUa(1) > 394'000u + 9860)
                ++fullCurrent;
            EXPECT_TRUE(m_driver->IsInProtectionMode()) << frame;
        }
        EXPECT_EQ(fullCurrent, 0);
        EXPECT_EQ(m_control->safety.hazardPulses, 73u);
        EXPECT_EQ(m_control->safety.safetyState, ProjectorSafetyState::kHeldOff);
        m_control->ProjectorStop(true);
    }
}

// Dot-pattern frames (mode 5), each at `frameLengthUs` and named so by the frame's metadata,
// against the rating's run count and DC limit: the frame whose checks find a suspicion switches
// the projector off for good.
struct PatternRow {
    const char* name;
    uint32_t frameLengthUs, count, dcLimit;
    int offAt;  // frame from the start, -1 for none of twelve
    uint16_t status;
};
void PrintTo(const PatternRow& row, std::ostream* os) {
    *os << row.name;
}

class ProjectorPatternChecksTest : public ProjectorSafetyTest,
                                   public testing::WithParamInterface<PatternRow> {};

TEST_P(ProjectorPatternChecksTest, TheFrameThatMeetsALimitSwitchesTheProjectorOff) {
    const PatternRow& row = GetParam();
    m_control->projectorFlags |= CProjectorControl::kPatternChecks;
    m_control->frameLengthUs = row.frameLengthUs;
    Stream({5});
    m_control->spec.limits[0].count = row.count;  // the rating, as the start read it
    m_control->spec.limits[0].valueB = row.dcLimit;
    const uint16_t suspicions =
        CProjectorControl::kStatusPotentialPC | CProjectorControl::kStatusPotentialDC;
    int offAt = -1;
    for (int frame = 1; frame <= 12 && offAt < 0; ++frame) {
        m_control->history[m_control->historyNext].patternCode = CProjectorControl::kDotPatternCode;
        Frame();
        if (m_control->projectorStatus & suspicions)
            offAt = frame;
        else
            EXPECT_TRUE(m_chip.Firing()) << frame;
    }
    EXPECT_EQ(offAt, row.offAt);
    EXPECT_EQ(m_control->projectorStatus & suspicions, row.status);
    if (offAt > 0) {
        EXPECT_FALSE(m_chip.Firing());
        Frame();
        EXPECT_FALSE(m_chip.Firing()) << "stays off";
    }
}

// A run grows only at frames of at most 17649 us and ends at the count (0 allows no frame); a
// DC suspicion needs a frame no longer than the limit. A DC limit of 0 or a count of 200 keeps
// the other check out of the row.
INSTANTIATE_TEST_SUITE_P(
    Limits, ProjectorPatternChecksTest,
    testing::Values(
        PatternRow{"RunAt16666", 16666, 7, 0, 7, CProjectorControl::kStatusPotentialPC},
        PatternRow{"RunAt17649", 17649, 7, 0, 7, CProjectorControl::kStatusPotentialPC},
        PatternRow{"NoRunAt17650", 17650, 7, 0, -1, 0},
        PatternRow{"CountOne", 17649, 1, 0, 1, CProjectorControl::kStatusPotentialPC},
        PatternRow{"CountZero", 17650, 0, 0, 1, CProjectorControl::kStatusPotentialPC},
        PatternRow{"DcAtItsLimit", 20000, 200, 20000, 1, CProjectorControl::kStatusPotentialDC},
        PatternRow{"NoDcPastItsLimit", 20001, 200, 20000, -1, 0},
        PatternRow{"DcAtAShortLimit", 16666, 200, 16666, 1, CProjectorControl::kStatusPotentialDC},
        PatternRow{"NoDcPastAShortLimit", 16666, 200, 16665, -1, 0}),
    [](const testing::TestParamInfo<PatternRow>& info) { return std::string(info.param.name); });

// Without the module's rating no limit can be checked: a failed reading switches a firing
// projector off and keeps it off, frame after frame, until a reading succeeds.
TEST_F(ProjectorSafetyTest, AnUnreadableRatingKeepsTheProjectorOff) {
    Stream({1});
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    ASSERT_TRUE(m_chip.Firing());
    ProjectorSpec good{};
    ASSERT_EQ(m_driver->GetProjectorSpec(&good), 0);

    m_control->SpecTaken(ProjectorSpec{}, false);
    EXPECT_FALSE(m_control->specRead);
    EXPECT_FALSE(m_chip.Firing()) << "off at once";
    for (int frame = 0; frame < 5; ++frame) {
        Frame();
        EXPECT_FALSE(m_chip.Firing()) << frame;
    }

    m_control->SpecTaken(good, true);
    m_control->ProjectorStop(false);
    Stream({1});
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_TRUE(m_chip.Firing()) << "back at a start once the rating is read";
}

// The radar's pocket state counts as the depth engine's hazard does, and its clearing brings the
// projector back; a radar that cannot be read keeps the last state.
TEST_F(ProjectorSafetyTest, PocketStateFromTheRadarLimitsThePulses) {
    m_capture.radar = true;
    Stream({1});
    Frame();
    m_capture.inPocket = true;
    int frames = 0;
    while (m_control->safety.safetyState != ProjectorSafetyState::kHeldOff && frames < 100) {
        Frame();
        ++frames;
    }
    EXPECT_EQ(m_control->safety.hazardPulses, 73u);
    EXPECT_EQ(m_control->safety.tambourCauses, 73u);
    EXPECT_EQ(m_control->safety.depthCauses, 0u);
    m_capture.inPocket = false;
    Frame();
    EXPECT_EQ(m_control->safety.safetyState, ProjectorSafetyState::kNormal);
    EXPECT_FALSE(m_driver->IsInProtectionMode());
}

// A fault byte 1 of 0xc4 is a monitor-chip error, a second-monitor error and a throttle at once;
// each reaches the host, and the metadata reports the words once.
TEST_F(ProjectorSafetyTest, ErrorRecordIsSortedIntoItsClassesAndReportedOnce) {
    Stream({1});
    Frame();
    m_chip.LatchFault(1, 0xc4);
    const uint32_t code = static_cast<uint32_t>(m_driver->InterruptCheck(m_driver.get()));
    ASSERT_NE(code, 0u);
    m_capture.notices.clear();
    m_control->ProjectorErrorFilter(code);
    const uint16_t want =
        CProjectorControl::kStatusErrorRead | CProjectorControl::kStatusMonitorError |
        CProjectorControl::kStatusSecondMonitorError | CProjectorControl::kStatusThrottle;
    EXPECT_EQ(m_control->projectorStatus & want, want);
    std::vector<uint32_t> kinds;
    for (const FakeCapture::Notice& n : m_capture.notices)
        kinds.push_back(n.kind);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{3, 4, 6, 5}));
    EXPECT_EQ(m_capture.notices[0].value >> 16 & 0xff, 0xc4u) << "fault byte 1 in word 1";

    sCIspMetaDataSharedProjector first{}, second{};
    m_control->ProjectorMetaUpdate(false, &first);
    m_control->ProjectorMetaUpdate(false, &second);
    EXPECT_EQ(first.errorWord1, m_capture.notices[0].value);
    EXPECT_NE(first.throttle & 0x80000000u, 0u);
    EXPECT_EQ(second.errorWord1, 0u);
    EXPECT_EQ(second.throttle, 0u);
}

// Overcurrent codes at most error-filter runs: at the tenth tracked frame the stream is declared
// shutting down, and the projector goes off with it rather than firing on.
TEST_F(ProjectorSafetyTest, TooManyOvercurrentsSwitchTheProjectorOff) {
    Stream({1});
    Frame();
    ASSERT_TRUE(m_chip.Released());
    for (int run = 0; run < 9; ++run)
        m_control->ProjectorErrorFilter(0x7c01);
    EXPECT_TRUE(m_chip.Released()) << "nine frames of tracking are not yet too many";
    m_control->ProjectorErrorFilter(0x7c01);
    EXPECT_FALSE(m_chip.Released());
    EXPECT_EQ(m_control->armed, 0);
    Frame();
    EXPECT_FALSE(m_chip.Firing());
}

// Overcurrent tracking ends when it has run past 59 frames or its frames reach eleven times its
// overcurrents, whichever comes first; neither end switches the projector off. `overcurrentAt`
// lists the error-filter runs (from 1, the run that starts the tracking) that find one; the others
// find no error.
struct TrackingRow {
    const char* name;
    std::vector<uint32_t> overcurrentAt;
    uint32_t clearedAt;
};
void PrintTo(const TrackingRow& row, std::ostream* os) {
    *os << row.name;
}

class OvercurrentTrackingTest : public ProjectorSafetyTest,
                                public testing::WithParamInterface<TrackingRow> {};

TEST_P(OvercurrentTrackingTest, TrackingClearsAtItsFrameOrRatioLimit) {
    const TrackingRow& row = GetParam();
    Stream({1});
    Frame();
    uint32_t clearedAt = 0;
    for (uint32_t run = 1; run <= 70 && clearedAt == 0; ++run) {
        const bool over = std::find(row.overcurrentAt.begin(), row.overcurrentAt.end(), run) !=
                          row.overcurrentAt.end();
        m_control->ProjectorErrorFilter(over ? 0x7c01 : 0);
        if (m_control->overcurrentFrames == 0)
            clearedAt = run;
        else
            ASSERT_EQ(m_control->overcurrentFrames, run);
    }
    EXPECT_EQ(clearedAt, row.clearedAt);
    EXPECT_EQ(m_control->overcurrentCount, 0u);
    EXPECT_TRUE(m_chip.Released()) << "clearing is no shutdown";
    EXPECT_NE(m_control->armed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OvercurrentTrackingTest,
    testing::Values(TrackingRow{"OneInEleven", {1}, 11}, TrackingRow{"TwoInTwentyTwo", {1, 2}, 22},
                    TrackingRow{"PastFiftyNineFrames", {1, 7, 14, 21, 28, 35, 42, 49, 56}, 60}),
    [](const testing::TestParamInfo<TrackingRow>& info) { return std::string(info.param.name); });

// A full stop switches the chip off, closes the radar's exchange and returns the timer; a power
// off is served at the next frame start.
TEST_F(ProjectorSafetyTest, StopAndPowerOffLeaveTheChipDark) {
    m_capture.radar = true;
    Stream({1});
    EXPECT_EQ(m_capture.linkCommands, (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_capture.timers, 1);
    Frame();
    ASSERT_TRUE(m_chip.Firing());

    m_control->ProjectorPowerOff();
    EXPECT_TRUE(m_chip.Firing()) << "served at the next frame start";
    Frame();
    EXPECT_FALSE(m_chip.Firing());
    EXPECT_EQ(m_control->armed, 0);

    m_control->ProjectorStop(true);
    EXPECT_FALSE(m_chip.Released());
    EXPECT_EQ(m_control->runState, CProjectorControl::kIdle);
    EXPECT_EQ(m_capture.linkCommands, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(m_capture.timers, 0);
    EXPECT_EQ(m_capture.signals.back(), (std::pair<uint32_t, uint32_t>{1, 0}));
}

// Temperatures reach the section in degrees x 32, truncated; the section carries what the chip
// was set to for the frame.
TEST_F(ProjectorSafetyTest, SectionCarriesTheFramesSettingsAndTemperatures) {
    Stream({1});
    Frame();
    sCIspMetaDataSharedProjector section{};
    m_chip.SetNtcDegrees(25.5);
    Frame();
    m_control->ProjectorMetaUpdate(true, &section);
    EXPECT_EQ(section.header, 0x100a);
    EXPECT_EQ(section.fired, 1);
    EXPECT_EQ(section.illuminationClass, 1) << "a flood";
    EXPECT_EQ(section.pulseWidth, 2940u);
    EXPECT_EQ(section.current[0], 1529u);
    sProjectorTemperature cached{};
    cached.skipRead = 1;
    m_driver->ProjectorTemperatureReadGet(&cached);
    EXPECT_EQ(section.activeNtc, static_cast<int32_t>(cached.activeNtc * 32.0f));
    EXPECT_NEAR(section.activeNtc, 816, 16) << "25.5 C x 32, through the module's converter";
    EXPECT_EQ(m_metaExposure, 2940u);

    // Asked for, the temperatures are logged with the sensor's, as the capture filter read it.
    m_control->projectorFlags |= CProjectorControl::kPrintTemperature;
    m_control->sensorTemperature = 41.5f;
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    m_control->ProjectorMetaUpdate(true, &section);
    EXPECT_NE(logged.Text().find("ProjectorTemp: "), std::string::npos) << logged.Text();
    EXPECT_NE(logged.Text().find(", 41.5 @"), std::string::npos) << logged.Text();
}

// The module heating past its cut-off: the per-frame temperature read switches the light off
// within three frames and the frame's section tells the host (notice 8); cooling the NTC alone
// does not bring it back while the second monitor has no reading.
TEST_F(ProjectorSafetyTest, HotModuleGoesDarkAndTheHostHearsOfIt) {
    Stream({1});
    Frame();
    ASSERT_TRUE(m_chip.Firing());
    m_chip.SetNtcDegrees(75.0);
    int dark = -1;
    for (int frame = 1; frame <= 3 && dark < 0; ++frame) {
        Frame();
        if (!m_chip.Firing())
            dark = frame;
    }
    ASSERT_GT(dark, 0) << "still firing three frames after the cut-off";
    EXPECT_NE(m_control->projectorStatus & CProjectorControl::kStatusNtcHot, 0);
    m_capture.notices.clear();
    sCIspMetaDataSharedProjector section{};
    m_control->ProjectorMetaUpdate(true, &section);
    ASSERT_FALSE(m_capture.notices.empty());
    EXPECT_EQ(m_capture.notices[0].kind, 8u);
    EXPECT_EQ(m_capture.notices[0].value, static_cast<uint32_t>(section.activeNtc) ^ 0x80000000u);

    m_chip.SetNtcDegrees(65.0);
    for (int frame = 0; frame < 5; ++frame)
        Frame();
    EXPECT_NEAR(m_chip.OutputCurrentUa(1), 0, 400'000) << "above 60 C only reduced frames fire";
    // Cool again, but this module's second monitor gives no reading: one condition is unmet,
    // and the light stays at the reduced frames.
    m_chip.SetNtcDegrees(55.0);
    for (int frame = 0; frame < 5; ++frame) {
        Frame();
        EXPECT_LT(m_chip.OutputCurrentUa(1), 400'000u) << frame;
    }
}

// Host test scripts: a control script's loop start takes no entry and its loop end becomes a
// loop-back entry; currents past the ceiling load as 0; a misc script keeps its values; a script
// of comments loads nothing and installs nothing.
TEST_F(ProjectorSafetyTest, ScriptsLoadAsTheirLinesSay) {
    struct Case {
        const char* text;
        size_t entries;
    };
    const Case cases[] = {
        {"240 0\n1 100 200 0 0 3000\n241 2", 2},
        {"# a comment\r\n// another\n241\n", 0},
        {"241 2\n1 70000 0 0 0 2000", 1},  // a loop end with no loop start is ignored
    };
    for (const Case& c : cases) {
        ASSERT_EQ(
            m_control->CmdProjectorScriptSet(c.text, static_cast<uint32_t>(strlen(c.text)), 0), 0);
        EXPECT_EQ(m_control->controlScript.size(), c.entries) << c.text;
    }
    const IRProjectorControl& frame = m_control->controlScript[0];
    EXPECT_EQ(frame.mode.group[0].current, 0u) << "70000 mA loads as 0";
    EXPECT_EQ(frame.pulseWidth, 2000u);

    const char* loop = "240 0\n1 100 200 0 0 3000\n241 2";
    m_control->CmdProjectorScriptSet(loop, static_cast<uint32_t>(strlen(loop)), 0);
    const IRProjectorControl& back = m_control->controlScript[1];
    EXPECT_EQ(back.mode.flags, CProjectorControl::kLoopBack);
    EXPECT_EQ(back.repeat, 2u);
    EXPECT_EQ(back.position, 0u);
    EXPECT_EQ(m_control->controlScript[0].mode.group[1].width, 3000u);

    // Every line a command and no line end after the last: the table still has its transition
    // slot once installed.
    m_control->ProjectorScriptEnable();
    EXPECT_TRUE(m_control->controlScript.empty());
    ASSERT_EQ(m_control->controlLength, 2u);
    EXPECT_EQ(m_control->controlTable.size(), 3u);

    const char* misc = "#!framelength\nfr 30 ag 256";
    ASSERT_EQ(m_control->CmdProjectorScriptSet(misc, static_cast<uint32_t>(strlen(misc)), 0), 0);
    ASSERT_EQ(m_control->miscScript.size(), 1u);
    EXPECT_EQ(m_control->miscScript[0].frameRate, 30);
    EXPECT_EQ(m_control->miscScript[0].gain, 256);
    EXPECT_EQ(m_control->CmdProjectorScriptSet(nullptr, 4, 0), -5);
    EXPECT_EQ(m_control->CmdProjectorScriptSet(misc, 0, 0), -5);
}

// A script holds at most a control table's worth of entries: one more is refused with -1 before
// it can exhaust the heap, the misc script in force stays and an uninstalled control script is
// dropped.
TEST_F(ProjectorSafetyTest, ScriptsLongerThanAControlTableAreRefused) {
    const auto lines = [](const char* head, const char* line, uint32_t count) {
        std::string text = head;
        for (uint32_t i = 0; i < count; ++i)
            text += line;
        return text;
    };
    const auto load = [this](const std::string& text) {
        return m_control->CmdProjectorScriptSet(text.data(), static_cast<uint32_t>(text.size()), 0);
    };
    const uint32_t most = CProjectorControl::kMaxControlEntries;
    ASSERT_EQ(load(lines("#!framelength\n", "fr 30 ag 256\n", 2)), 0);
    EXPECT_EQ(load(lines("#!framelength\n", "fr 60 ag 512\n", most + 1)), -1);
    ASSERT_EQ(m_control->miscScript.size(), 2u);
    EXPECT_EQ(m_control->miscScript[1].frameRate, 30);
    EXPECT_EQ(load(lines("#!framelength\n", "fr 60 ag 512\n", most)), 0);
    EXPECT_EQ(m_control->miscScript.size(), most);

    // Comments and loop starts take no entry, so they do not count.
    ASSERT_EQ(load(lines("240 0\n# a comment\n", "1 100 0 0 0 2000\n", most)), 0);
    EXPECT_EQ(m_control->controlScript.size(), most);
    EXPECT_EQ(load(lines("", "1 100 0 0 0 2000\n", most + 1)), -1);
    EXPECT_TRUE(m_control->controlScript.empty());
    m_control->ProjectorScriptEnable();
    EXPECT_TRUE(m_control->controlTable.empty());
}

// What the infrared exposure asks and what a test script plays become the capture filter's own
// strobe type, gain and frame rate, not only the projector control's.
TEST_F(ProjectorSafetyTest, RequestsAndTestScriptsSetTheCapturesOwnFields) {
    m_control->request = ProjectorAERequest{3, 1000, 7680, 512};
    m_control->streaming = true;
    m_control->ProjectorStart();
    EXPECT_EQ(m_capture.strobeType, 3u);
    EXPECT_EQ(m_capture.analogGain, 512);
    m_control->ProjectorStop(false);

    const char* misc = "#!framelength\nfr 7680 ag 300\nfr 3840 ag 400";
    ASSERT_EQ(m_control->CmdProjectorScriptSet(misc, static_cast<uint32_t>(strlen(misc)), 0), 0);
    m_control->TestMiscUpdate(true);
    EXPECT_EQ(m_capture.analogGain, 300);
    m_control->TestMiscUpdate(false);
    m_control->TestMiscUpdate(false);
    EXPECT_EQ(m_capture.analogGain, 400);
    EXPECT_EQ(m_capture.frameRates, (std::vector<uint32_t>{7680, 3840}));
}

// A driver that reports the states it is given, one a poll, then the last one for good.
class ScriptedStates final : public CStrobeDriver {
public:
    explicit ScriptedStates(std::vector<uint8_t> raw)
        : CStrobeDriver("Scripted", nullptr, nullptr, nullptr, 0x55), m_raw(std::move(raw)) {
        AllowOn();
    }
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t*, uint32_t*) override {}
    int GetProjectorStatus(eProjectorComponent, bool) override { return 0x15; }
    int GetProjectorErrors(ProjectorError*) override { return 0; }
    int ProjectorTemperatureReadGet(sProjectorTemperature* t) override {
        t->standbyNtc = standby;
        return 0;
    }
    float standby = 25.0f;
    // The arm requests (`LEDTorchControl`(0)), by the number of state reads before each.
    void LEDTorchControl(uint32_t level) override {
        if (level == 0)
            armedAfter.push_back(m_next);
    }
    std::vector<size_t> armedAfter;
    // The raw byte is the state times 16 plus the read's number, so that each read shows.
    int ProjectorState(bool, uint8_t* raw) override {
        const uint8_t state = m_raw[std::min(m_next, m_raw.size() - 1)];
        m_next++;
        if (raw != nullptr)
            *raw = static_cast<uint8_t>(state << 4 | (m_next & 0x0F));
        return state;
    }

private:
    std::vector<uint8_t> m_raw;
    size_t m_next = 0;
};

// The earlier capture family traces an enable's polls: a state outside 1 to 3 prints the trace
// with two more verbose readings, and an enable that never reaches idle prints the states and
// times before the error line. The current family prints neither.
TEST(ProjectorEnableTrace, TheEarlierFamilyPrintsThePollsOfAFailingEnable) {
    const struct {
        bool traced;
        std::vector<uint8_t> states;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } rows[] = {
        {true,
         {2, 6, 3},
         {"INVALID ProjectorState 6\n", "21  5a @ ", "62  5a @ ", "33  5a @ ", "34  5a @ "},
         {"Projector state invalid!"}},
        {false, {2, 6, 3}, {}, {"INVALID ProjectorState", "  5a @ "}},
        {true, {1}, {"Projector state invalid!", "   11 @ ", "   14 @ "}, {"INVALID"}},
        {false, {1}, {"Projector state invalid!"}, {"   11 @ "}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.traced ? "traced " : "untraced ") +
                     std::to_string(row.states.size()));
        ScriptedStates driver(row.states);
        FakeCapture capture;
        ProjectorMode mode{};
        uint32_t metaExposure = 0;
        uint32_t exposure = 0;
        int32_t frames = 0;
        CProjectorControl control(
            &driver, &capture, ProjectorFrame{&mode, &metaExposure, &exposure, &frames}, &capture);
        control.SpecTaken(ProjectorSpec{}, true);
        control.enableTraced = row.traced;
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        control.ProjectorDeviceControl(true, 0);
        const std::string text = logged.Text();
        for (const std::string& line : row.present)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text.substr(0, 2000);
        for (const std::string& line : row.absent)
            EXPECT_EQ(text.find(line), std::string::npos) << line;
        if (row.traced && row.states.size() == 1) {
            EXPECT_LT(text.find("   11 @ "), text.find("Projector error:"))
                << "the states come before the error line";
        }
    }
}

// An enable asks the driver to arm, then polls it once a millisecond, asking again at the polls
// that leave a multiple of 16 of the hundred: after the 5th, 21st, 37th and so on. One that sees
// idle at the 37th poll asked twice more; one that never does, six times.
TEST(ProjectorEnable, TheArmRequestIsRepeatedAfterTheFifthPollAndEverySixteenth) {
    const struct {
        size_t idleAt;  // 0: never
        std::vector<size_t> armedAfter;
    } rows[] = {
        {37, {0, 5, 21}},
        {0, {0, 5, 21, 37, 53, 69, 85}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.idleAt);
        std::vector<uint8_t> states(row.idleAt == 0 ? 1 : row.idleAt - 1, 2);
        if (row.idleAt != 0)
            states.push_back(3);
        ScriptedStates driver(states);
        FakeCapture capture;
        ProjectorMode mode{};
        uint32_t metaExposure = 0;
        uint32_t exposure = 0;
        int32_t frames = 0;
        CProjectorControl control(
            &driver, &capture, ProjectorFrame{&mode, &metaExposure, &exposure, &frames}, &capture);
        control.SpecTaken(ProjectorSpec{}, true);
        control.ProjectorDeviceControl(true, 0);
        EXPECT_EQ(driver.armedAfter, row.armedAfter);
    }
}

// A start colder than -4 degrees dims the dot pattern to 204; a standby reading at or below
// absolute zero, or not a number, is no reading and dims nothing.
TEST(ProjectorColdStart, OnlyAReadingBelowMinusFourDegreesDimsThePattern) {
    const struct {
        float standby;
        uint32_t level;
    } rows[] = {
        {25.0f, 255},
        {-4.0f, 255},
        {-4.1f, 204},
        {-272.9f, 204},
        {-273.0f, 255},
        {-999.0f, 255},
        {std::numeric_limits<float>::quiet_NaN(), 255},
        {-std::numeric_limits<float>::infinity(), 255},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.standby);
        ScriptedStates driver({3});
        driver.standby = row.standby;
        FakeCapture capture;
        ProjectorMode mode{};
        uint32_t metaExposure = 0;
        uint32_t exposure = 0;
        int32_t frames = 0;
        CProjectorControl control(
            &driver, &capture, ProjectorFrame{&mode, &metaExposure, &exposure, &frames}, &capture);
        control.ProjectorInit();
        control.SpecTaken(ProjectorSpec{}, true);
        control.coldLevel = 0;
        control.ProjectorStart();
        EXPECT_EQ(control.coldLevel, row.level);
    }
}

}  // namespace
