// The capture side of the projector against the projector driver and its chip's model: the
// sequence the host sets expands into frames that reach the chip, and the sensor's exposure
// follows each frame's pulse width.

#include "camera/capture/projector_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ShrikeChip;

class FakeSensor : public ProjectorSensorPort {
public:
    int ExposureTimeUpdate(uint32_t us) override {
        if (refuse)
            return 1;
        exposures.push_back(us);
        return 0;
    }
    uint32_t ClockRate() const override { return 24000000; }
    std::vector<uint32_t> exposures;
    bool refuse = false;
};

class ProjectorControlTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_chip.PowerChanged(true);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(ShrikeChip::kAddress, m_chip);
        m_driver.reset(CStrobeShrike::IsAttached(m_bus.get(), "Shrike", nullptr, 0));
        ASSERT_NE(m_driver, nullptr);
        m_driver->AllowOn();
        m_control = std::make_unique<CProjectorControl>(m_driver.get(), &m_sensor, Frame());
        m_control->ProjectorReset();
        m_control->ProjectorInit();
    }
    void TearDown() override {
        m_control.reset();
        m_driver.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    ProjectorFrame Frame() { return {&m_metaMode, &m_metaExposure, &m_exposure, &m_frameCount}; }
    void Sequence(std::vector<uint16_t> modes, std::vector<uint16_t> repeats) {
        m_control->ProjectorSequenceSet(modes.data(), repeats.data(),
                                        static_cast<uint32_t>(modes.size()));
    }
    // The pulse width of each of `frames` frames that the table drives.
    std::vector<uint32_t> Widths(int frames) {
        std::vector<uint32_t> widths;
        for (int i = 0; i < frames; ++i) {
            m_control->ProjectorControl();
            widths.push_back(m_control->currentControl->pulseWidth);
            ++m_frameCount;
        }
        return widths;
    }

    ShrikeChip m_chip;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CStrobeShrike> m_driver;
    FakeSensor m_sensor;
    ProjectorMode m_metaMode{};
    uint32_t m_metaExposure = 0;
    uint32_t m_exposure = 0xffffffffu;
    int32_t m_frameCount = -1;
    std::unique_ptr<CProjectorControl> m_control;
};

TEST_F(ProjectorControlTest, FloodAndPatternAlternateOnTheChip) {
    Sequence({1, 5}, {1, 1});
    m_control->ProjectorSeqCreate(true);
    ASSERT_EQ(m_control->controlLength, 2u);
    // The rebuild that arms keeps the frame under way (the flood) for one more frame.
    m_control->ProjectorControl();
    EXPECT_EQ(m_control->currentControl->repeat, IRProjectorControl::kForever);
    EXPECT_EQ(m_control->currentControl->pulseWidth, 2940u);

    struct Expect {
        uint8_t currentReg, current, select;
        uint32_t width;
    };
    // Output 1 at 1529 mA for 2940 us, then output 2 at 222 mA for 1000 us.
    const Expect flood{0x4C, 155, 2, 2940}, pattern{0x4D, 37, 4, 1000};
    for (int frame = 0; frame < 6; ++frame) {
        const Expect& want = frame % 2 == 0 ? flood : pattern;
        m_control->ProjectorControl();
        ++m_frameCount;
        EXPECT_TRUE(m_control->currentControl->flags & IRProjectorControl::kFired) << frame;
        EXPECT_EQ(m_control->currentControl->pulseWidth, want.width) << frame;
        EXPECT_EQ(m_chip.Register(want.currentReg), want.current) << frame;
        EXPECT_EQ(m_chip.Register(0x49), want.select) << frame;
        // The exposure is set a frame ahead, for the entry that comes next.
        EXPECT_EQ(m_exposure, frame % 2 == 0 ? pattern.width : flood.width) << frame;
    }
}

TEST_F(ProjectorControlTest, UnarmedTableSetsExposureButFiresNothing) {
    Sequence({1, 5}, {1, 1});
    m_chip.ClearLog();
    EXPECT_EQ(Widths(4), (std::vector<uint32_t>{2940, 1000, 2940, 1000}));
    EXPECT_FALSE(m_control->currentControl->flags & IRProjectorControl::kFired);
    // The per-frame temperature reads reach the chip; no output or current is programmed.
    for (const ShrikeChip::Logged& w : m_chip.log())
        EXPECT_TRUE(w.reg != 0x49 && w.reg != 0x4C && w.reg != 0x4D && w.reg != 0x2E)
            << std::hex << int(w.reg);
    EXPECT_EQ(m_sensor.exposures, (std::vector<uint32_t>{1000, 2940, 1000, 2940}));
}

TEST_F(ProjectorControlTest, DarkFramesPrecedeEveryPatternFrame) {
    m_control->DarkFramesSet(3);  // two fillers
    Sequence({5}, {2});
    ASSERT_EQ(m_control->controlLength, 6u);
    std::vector<uint32_t> fillers;
    for (int i = 0; i < 6; ++i) {
        m_control->ProjectorControl();
        fillers.push_back(m_control->currentControl->flags & IRProjectorControl::kFiller);
    }
    const uint32_t f = IRProjectorControl::kFiller;
    EXPECT_EQ(fillers, (std::vector<uint32_t>{f, f, 0, f, f, 0}));
}

// The table is (fillers + 1) x the repeats long; one past the limit is refused by the sequence
// and by the filler count alike, and the table in force plays on unchanged.
TEST_F(ProjectorControlTest, TablesPastTheLimitAreRefusedAndTheOldOnePlaysOn) {
    const uint16_t most = CProjectorControl::kMaxControlEntries;
    std::vector<uint16_t> modes{5}, repeats{most};
    ASSERT_EQ(m_control->ProjectorSequenceSet(modes.data(), repeats.data(), 1), 0);
    EXPECT_EQ(m_control->controlLength, most);

    Sequence({1, 5}, {1, 1});
    const auto slots = m_control->sequence;
    modes = {1, 5};
    repeats = {most, 1};
    EXPECT_EQ(m_control->ProjectorSequenceSet(modes.data(), repeats.data(), 2), 1);
    // The host's largest ask: every slot at its largest repeat.
    modes.assign(64, 5);
    repeats.assign(64, 0xFFFF);
    EXPECT_EQ(m_control->ProjectorSequenceSet(modes.data(), repeats.data(), 64), 1);
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(m_control->sequence[i].mode, slots[i].mode) << i;
        EXPECT_EQ(m_control->sequence[i].repeat, slots[i].repeat) << i;
    }
    EXPECT_EQ(m_control->controlLength, 2u);

    // 17 frames with 255 fillers each would need 4352 entries, with 240 each 4097.
    Sequence({5}, {17});
    EXPECT_EQ(m_control->DarkFramesSet(256), 1);
    EXPECT_EQ(m_control->DarkFramesSet(241), 1);
    EXPECT_EQ(m_control->darkFrames, 0u);
    EXPECT_EQ(m_control->controlLength, 17u);
    EXPECT_EQ(m_control->DarkFramesSet(240), 0);
    EXPECT_EQ(m_control->controlLength, 17u * 240u);
}

TEST_F(ProjectorControlTest, AShorterSequenceEndsWhereItEnds) {
    Sequence({1, 5, 6}, {1, 1, 1});
    Sequence({5}, {2});
    EXPECT_EQ(m_control->controlLength, 2u) << "the old sequence's tail is not played";
    EXPECT_EQ(m_control->sequence[1].mode, CProjectorControl::kSequenceEnd);
}

TEST_F(ProjectorControlTest, LoopRunsItsCountOnEveryPassThroughTheTable) {
    // Entry 10 starts a loop, entry 11 ends it after two passes; entry 6 follows.
    ProjectorMode attr{};
    attr.flags = CProjectorControl::kNoParameters;
    for (auto [index, attributes] : {std::pair{10u, 0xc000u}, std::pair{11u, 0xa000u}}) {
        ProjectorMode fill = kShrikeDefaultModes[0];
        fill.flags = CProjectorControl::kKeepAttributes;
        m_control->ProjectorLUTUpdate(&fill, index, 0);
        attr.flags = CProjectorControl::kNoParameters | attributes;
        m_control->ProjectorLUTUpdate(&attr, index, 0);
    }
    // Attribute changes keep to the entries: the sequence set below clears them, so the
    // slots are written directly.
    m_control->sequence[0] = {10, 1};
    m_control->sequence[1] = {5, 1};
    m_control->sequence[2] = {1, 1};
    m_control->sequence[3] = {11, 2};
    m_control->sequence[4] = {6, 1};
    m_control->sequence[5] = {};
    m_control->ProjectorSeqCreate(false);
    // Pattern and flood twice, then the low flood; the markers' counts (1 + 2) take three
    // table places for the one loop-back entry they write, so two frames fire nothing.
    const std::vector<uint32_t> pass{1000, 2940, 1000, 2940, 2940, 0, 0};
    ASSERT_EQ(m_control->controlLength, 6u);
    std::vector<uint32_t> both = pass;
    both.insert(both.end(), pass.begin(), pass.end());
    const std::vector<uint32_t> widths = Widths(static_cast<int>(both.size()));
    EXPECT_EQ(widths, both) << "the second pass loops as often as the first";
}

TEST_F(ProjectorControlTest, BadIndicesChangeNothing) {
    ProjectorMode mode = kShrikeDefaultModes[1];
    const IRProjectorControl before = m_control->modeTable[63];
    m_control->ProjectorLUTUpdate(&mode, 64, 1);
    EXPECT_EQ(memcmp(&m_control->modeTable[63], &before, sizeof(before)), 0);
    mode.flags = CProjectorControl::kNoParameters | CProjectorControl::kSetSlot;
    mode.pulseWidth = 64;  // slot past the sequence
    const auto sequence = m_control->sequence;
    m_control->ProjectorLUTUpdate(&mode, 3, 9);
    for (size_t i = 0; i < sequence.size(); ++i)
        EXPECT_EQ(m_control->sequence[i].mode, sequence[i].mode) << i;
}

TEST_F(ProjectorControlTest, PlaceholdersTakeTheModuleRating) {
    ProjectorSpec spec{};
    ASSERT_EQ(m_control->ProjectorSpecGet(&spec), 0);
    ProjectorMode mode{};
    for (sProjectorGroup& g : mode.group)
        g = {CProjectorControl::kKeepWord, CProjectorControl::kKeepWord,
             CProjectorControl::kKeepWord};
    mode.flags = CProjectorControl::kKeepAttributes;
    mode.group[0].current = CProjectorControl::kMaxCurrent;
    mode.group[2].width = CProjectorControl::kCalHalfWidth;
    mode.group[1].width = CProjectorControl::kCalCurrent;
    const IRProjectorControl before = m_control->modeTable[5];
    m_control->ProjectorLUTUpdate(&mode, 5, 0);
    const ProjectorMode& got = m_control->modeTable[5].mode;
    EXPECT_EQ(got.group[0].current, spec.maxCurrent[0]);
    EXPECT_EQ(got.group[2].width, spec.calPatternWidth >> 1);
    EXPECT_EQ(got.group[1].width, 0u);
    EXPECT_EQ(mode.group[2].width, spec.calPatternWidth >> 1) << "written back to the caller";
    EXPECT_EQ(got.group[2].current, before.mode.group[2].current) << "all ones keeps the word";
    EXPECT_EQ(got.flags, before.mode.flags) << "attributes kept";
}

TEST_F(ProjectorControlTest, RefusedExposureIsRetriedNextFrame) {
    Sequence({1, 5}, {1, 1});
    m_sensor.refuse = true;
    m_control->ProjectorControl();
    EXPECT_EQ(m_exposure, 0xffffffffu);
    m_sensor.refuse = false;
    m_control->ProjectorControl();
    EXPECT_EQ(m_exposure, 2940u);
}

TEST_F(ProjectorControlTest, NewTableStartsAfterTheFrameUnderWay) {
    Sequence({1, 5}, {1, 1});
    Widths(1);  // the flood applied; the pattern is next
    Sequence({6}, {1});
    EXPECT_EQ(Widths(3), (std::vector<uint32_t>{1000, 2940, 2940}));
    EXPECT_EQ(m_control->currentControl->mode.group[0].current, 394u);
}

TEST_F(ProjectorControlTest, EmptySequenceSwitchesARunningProjectorOff) {
    Sequence({1}, {1});
    m_control->runState = 1;
    Sequence({}, {});
    EXPECT_EQ(m_control->runState, 0u);
    EXPECT_TRUE(m_control->controlTable.empty());
}

}  // namespace
