// Board 172's wide module with its position sensor calibrated: while the channel streams, the
// host's focus position starts the lens control driver's loop, whose step runs on every completed
// sensor read (one a millisecond) and drives the coil, so the lens leaves its rest.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_lens.h"
#include "camera/abi/lens_calibration.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class WideFocusLoop : public FrameStream {
protected:
    void SetUp() override {
        FrameStream::SetUp();
        if (IsSkipped())
            return;
        // The board's wide module carries its calibrated module memory.
        StartBoard();
        EditModuleMemory();
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        answerWithin = sim::Seconds(2);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        // The host spreads the focus positions over the module's calibrated range, unless the
        // case is of a host that sends none.
        if (calibratedRange)
            ASSERT_EQ(SendWideFocusLimits(), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        GiveBuffers(3);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        // The stream's start parks the lens at infinity, stepping it down from its rest; the
        // cases begin once it has landed, so that no step of the park follows a host's position.
        ASSERT_TRUE(StreamFor(20, sim::Seconds(1)));
    }
    // Starts the loop, brings the lens to the module's rest height and returns the height there.
    double SettleAtRest() {
        EXPECT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
        EXPECT_EQ(Ask(CISP_CMD_CH_APS_POSITION_SET, 16, 0, {{12, 85u * 256}}), 0);
        const sim::Time settleFrom = clock().now();
        RunUntil(
            [&] {
                frames->Service();
                return clock().now() >= settleFrom + sim::Milliseconds(200);
            },
            sim::Milliseconds(300));
        return chip().Height();
    }
    // A case may give the module another memory before the board boots.
    virtual void EditModuleMemory() {}
    bool calibratedRange = true;
    sim::camera::Ad5844Actuator& chip() { return camera->actuator(); }

    // Sends the host's target and returns the lens height at each of the next `ticks`
    // milliseconds.
    std::vector<double> StepTo(double target, int ticks) {
        const sim::Time sent = clock().now();
        EXPECT_EQ(Ask(CISP_CMD_CH_APS_POSITION_SET, 16, 0,
                      {{12, static_cast<uint32_t>(std::lround(target * 256))}}),
                  0);
        std::vector<double> heights;
        for (int tick = 1; tick <= ticks; ++tick) {
            const sim::Time at = sent + sim::Milliseconds(tick);
            RunUntil(
                [&] {
                    frames->Service();
                    return clock().now() >= at;
                },
                sim::Milliseconds(5));
            heights.push_back(chip().Height());
        }
        return heights;
    }

    // A bound on the settling tick below. The module's law swings the lens about 7 um past the
    // target and as far back before it closes in; the last swing leaves the 1 um band near tick 50.
    static constexpr size_t kSettleTicks = 60;

    // The tick from which every height stays within 1 um of the target.
    static size_t SettlingTick(const std::vector<double>& heights, double target) {
        size_t settled = heights.size();
        while (settled > 0 && std::abs(heights[settled - 1] - target) < 1.0)
            --settled;
        return settled + 1;
    }
};

// A 50 um step of the host's target moves the lens up to it: the coil is driven every tick, the
// module's law (V7x C40, which the module build chooses) settles the lens within 1 um of the target
// and keeps it there, and the position record reads the plant's height back.
TEST_P(WideFocusLoop, AHostPositionMovesTheLens) {
    // The focus filter parks the lens at infinity when the stream starts; the host first brings
    // it back to the module's rest height and lets it settle there.
    const double rest = SettleAtRest();
    ASSERT_NEAR(rest, 85.0, 1.0);
    const double target = rest + 50;
    const size_t before = chip().WritesTo(0x06);
    const std::vector<double> heights = StepTo(target, 67);
    EXPECT_GT(chip().WritesTo(0x06), before + 60) << "the loop drives the coil every tick";
    const double lowest = *std::min_element(heights.begin(), heights.end());
    const double highest = *std::max_element(heights.begin(), heights.end());
    EXPECT_GT(lowest, rest - 0.5) << "the lens starts towards the target";
    EXPECT_LT(highest - target, 8.0) << "overshoot";
    EXPECT_LE(SettlingTick(heights, target), kSettleTicks) << "ticks to settle within 1 um";

    const auto record = AskFor(CISP_CMD_CH_APS_POSITION_GET, 48, 0);
    ASSERT_EQ(record.status, 0);
    // One sensor count is 1/8 um; the module's one temperature corrects the sensor's drift.
    EXPECT_NEAR(static_cast<int32_t>(record.Word(12)) / 256.0, chip().Height(), 0.25);
}

// The loop starts where the focus filter parked the lens at infinity, the calibrated range's
// bottom 10 um above the stop: its first step holds the lens there, so the step to 50 um is the
// same step as from the rest height, not a free swing of the spring towards the rest followed by
// the law pulling the lens back.
TEST_P(WideFocusLoop, AStepFromTheParkedLensSettlesLikeOneFromRest) {
    const double parked = chip().Height();
    ASSERT_NEAR(parked, 10.0, 0.5) << "parked at infinity";
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    constexpr double kTarget = 50;
    const std::vector<double> heights = StepTo(kTarget, 67);
    EXPECT_NEAR(heights[1], parked, 0.5) << "the lens is held while the loop starts";
    const double highest = *std::max_element(heights.begin(), heights.end());
    EXPECT_LT(highest - kTarget, 8.0) << "overshoot";
    EXPECT_LE(SettlingTick(heights, kTarget), kSettleTicks) << "ticks to settle within 1 um";
}

// A host that sends no focus range: the focus positions span the coil's whole native range, whose
// infinity parks the lens on its bottom stop.
class WideFocusLoopWholeRange : public WideFocusLoop {
protected:
    WideFocusLoopWholeRange() { calibratedRange = false; }
};

// From the bottom stop the loop's first step holds the lens on it, and the step settles as one
// from rest does.
TEST_P(WideFocusLoopWholeRange, AStepFromTheBottomStopSettlesLikeOneFromRest) {
    ASSERT_LT(chip().Height(), 0.5) << "parked at infinity";
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    constexpr double kTarget = 50;
    const std::vector<double> heights = StepTo(kTarget, 67);
    EXPECT_LT(heights[1], 0.5) << "the lens is held on the stop while the loop starts";
    const double highest = *std::max_element(heights.begin(), heights.end());
    EXPECT_LT(highest - kTarget, 8.0) << "overshoot";
    EXPECT_LE(SettlingTick(heights, kTarget), kSettleTicks) << "ticks to settle within 1 um";
}

// The host's focus position goes through the focus movement driver to the coil's register within
// two frames of the command, once the park that the stream's start made has ended in standby; the
// lens leaves the stop and holds the position, and the frames' focus section reports it.
TEST_P(WideFocusLoop, AHostFocusPositionReachesTheCoilWithinTwoFrames) {
    // The park at infinity and its standby sequence (two waits of 33 ms) end well within this.
    ASSERT_TRUE(StreamFor(40, sim::Seconds(1)));
    const int parked = chip().Written(0x06);
    const uint64_t before = frames->received();
    ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, 128}}), 0);
    RunUntil(
        [&] {
            frames->Service();
            return chip().Written(0x06) != parked || frames->received() >= before + 2;
        },
        sim::Milliseconds(200));
    EXPECT_NE(chip().Written(0x06), parked) << "the coil is written";
    EXPECT_LT(frames->received(), before + 2) << "within two frames";
    // Logical 128 on the module's calibrated range (512 to 1837) is native
    // 512 + (1326 x 128 >> 8) = 1175, 151 codes above that of no coil current (1024), in the
    // register's low 11 bits.
    using Board = sim::host::WideCamera172;
    constexpr uint32_t kSpan = Board::kWideMacroCode - Board::kWideInfinityCode + 1;
    EXPECT_EQ(chip().Written(0x06) & 0x7FF,
              (Board::kWideInfinityCode + (kSpan * 128 >> 8) - 1024) & 0x7FF);
    frames->frames().clear();
    ASSERT_TRUE(StreamFor(6, sim::Seconds(1)));
    EXPECT_GT(chip().Height(), 50.0) << "the lens leaves infinity";
    const double held = chip().Height();
    ASSERT_TRUE(StreamFor(2, sim::Seconds(1)));
    EXPECT_NEAR(chip().Height(), held, 0.5) << "and holds the position";
    ASSERT_FALSE(frames->frames().empty());
    for (const auto& f : frames->frames()) {
        ASSERT_TRUE(f.hasFocus);
        EXPECT_EQ(f.focusPosition, 128);
    }
}

// With the position loop's section on, each frame's metadata carries the loop's steps since the
// previous frame, one a millisecond, and the last one's position is the lens height the plant has.
TEST_P(WideFocusLoop, EachFrameCarriesTheLensPosition) {
    constexpr uint32_t kApsSection = 25;
    ASSERT_EQ(AskFor(CISP_CMD_CH_META_DATA_ENABLE, 20, 0, {{12, kApsSection | 1u << 16}}).status,
              0);
    // The block outgrows the stream's buffers: the host gives larger ones.
    constexpr uint32_t kLargeMetaBytes = 128 * 1024;
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, 0,
                  {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                   {16, kLargeMetaBytes},
                   {0x90, 64},
                   {0x94, 1}}),
              0);
    frames->SetKeepMetadata(true);
    frames->GiveStreamBuffers(kWidth, kHeight, kLargeMetaBytes, 4);
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_POSITION_SET, 16, 0, {{12, 85u * 256}}), 0);
    ASSERT_TRUE(StreamFor(50, sim::Seconds(1)));
    uint64_t lastTime = 0;
    size_t carried = 0;
    for (int n = 0; n < 12; n++) {
        frames->frames().clear();
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1)));
        const double plant = chip().Height();
        for (const auto& f : frames->frames()) {
            std::span<const uint8_t> bytes(f.metadata);
            const auto* section = HostSectionGet<sCIspMetaDataSharedAps>(bytes);
            if (!section)
                continue;  // one of the small buffers the stream started with
            auto aps = std::make_unique<sCIspMetaDataSharedAps>();
            std::memcpy(aps.get(), section, sizeof(*aps));
            ASSERT_GE(aps->count, 1u) << "frame " << f.frameNumber;
            // The record is packed: its samples' words are read out, not bound.
            for (size_t k = 0; k < aps->count; k++) {
                const uint64_t time = aps->aps[k].timestamp;
                EXPECT_GT(time, lastTime) << "each step reaches one frame";
                lastTime = time;
            }
            // Two sensor counts: the plant has moved on a little since the frame's last step.
            const int32_t position = aps->aps[aps->count - 1].position;
            EXPECT_NEAR(position / 256.0, plant, 0.25) << "frame " << f.frameNumber;
            carried++;
        }
    }
    EXPECT_GE(carried, 8u) << "the larger buffers carry the section";
}

// The automatic mode starts with a check of the position sensor's two elements over the loop's
// first 100 steps, one a millisecond: a sensor whose elements move keeps the closed loop; one that
// reads a constant is reported (status bit 0x200 of the start-up summary) and the loop falls back
// to the compensated open loop, the mode that the host's in-use query answers.
TEST_P(WideFocusLoop, TheAutomaticModeFindsADeadPositionSensor) {
    constexpr uint32_t kSaturated = 0x200;
    struct Case {
        bool dead;
        uint32_t inUse;
    };
    for (const Case c : {Case{false, 1}, Case{true, 6}}) {
        SCOPED_TRACE(c.dead ? "a dead sensor" : "a live sensor");
        chip().DeadSensor(c.dead);
        ASSERT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 8}}), 0);
        const sim::Time from = clock().now();
        RunUntil(
            [&] {
                frames->Service();
                return clock().now() >= from + sim::Milliseconds(150);
            },
            sim::Milliseconds(300));
        const auto mode = AskFor(CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, 0);
        ASSERT_EQ(mode.status, 0);
        EXPECT_EQ(mode.Word(12), c.inUse);
        const auto summary = AskFor(CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 72, 0);
        ASSERT_EQ(summary.status, 0);
        EXPECT_EQ(summary.Word(12 + 44) & kSaturated, c.dead ? kSaturated : 0u);
    }
}

// The host's plant identification (0x0797) steps the coil open-loop and measures the lens's
// ringing: on a module whose suspension rings at 70 Hz with a Q of 10 the resonance comes back
// within 2 Hz and its gain within a tenth. The module's record gives no nominal gain to compare
// them with, so no difference is flagged.
TEST_P(WideFocusLoop, ThePlantIdentificationMeasuresTheFocusResonance) {
    sim::world::camera::LensAxisParams ringing = chip().focusAxis().params();
    ringing.q = 10;
    chip().focusAxis() = sim::world::camera::LensAxis(ringing);
    answerWithin = sim::Seconds(5);
    const auto r = AskFor(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 12 + 64, 0);
    ASSERT_EQ(r.status, 0);
    auto at = [&](size_t offset) {
        const uint32_t word = r.Word(12 + offset);
        float value = 0;
        std::memcpy(&value, &word, sizeof value);
        return value;
    };
    EXPECT_NEAR(at(offsetof(sLCAfIdentCalibration, frequency)) / 256, 70.0, 2.0);
    EXPECT_NEAR(at(offsetof(sLCAfIdentCalibration, gain)) / 256, 10.0, 1.0);
    EXPECT_EQ(r.Word(12 + offsetof(sLCAfIdentCalibration, flags)), 0u);
}

SCENARIO_ON_BOTH_CORES(WideFocusLoop);
SCENARIO_ON_BOTH_CORES(WideFocusLoopWholeRange);

// The same module built as 0x2C version 0x19, build 0x51, with actuator 1: its position loop
// takes law 12, whose design plant (70 Hz, Q 0.9, 1 um a milliampere) is the board's focus axis.
class WideFocusLaw12 : public WideFocusLoop {
protected:
    void EditModuleMemory() override {
        namespace cal = sim::calibration;
        cal::RecordImage module(1);
        cal::BuildInfo build{.project = 0x2C, .version = 0x19, .build = 0x51};
        build.component[3] = 1;  // the actuator
        module.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration1(build));
        cal::ApsCommonCal aps = sim::camera::Ad5844ModuleApsRecord();
        aps.generation = 1;
        module.Add(cal::Record::kAFCal, cal::ApsCommonCalRecord(aps));
        const std::span<uint8_t> memory = sensor().Memory();
        std::fill(memory.begin(), memory.end(), 0);
        std::copy(module.Bytes().begin(), module.Bytes().end(), memory.begin());
    }
};

// A 50 um step from the rest height settles within 1 um in 30 ticks and overshoots by under 2 um.
TEST_P(WideFocusLaw12, AHostStepSettlesWithinTheLawsBound) {
    const double rest = SettleAtRest();
    ASSERT_NEAR(rest, 85.0, 1.0);
    const double target = rest + 50;
    const std::vector<double> heights = StepTo(target, 60);
    const double highest = *std::max_element(heights.begin(), heights.end());
    EXPECT_GT(*std::min_element(heights.begin(), heights.end()), rest - 0.5);
    EXPECT_LT(highest - target, 2.0) << "overshoot";
    EXPECT_LE(SettlingTick(heights, target), 30u) << "ticks to settle within 1 um";
}

SCENARIO_ON_BOTH_CORES(WideFocusLaw12);

}  // namespace
}  // namespace lumen_tests
