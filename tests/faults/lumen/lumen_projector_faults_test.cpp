// Board 172's front infrared camera streaming with its projector lit while the projector's chips
// fail: the driver chip stops answering or latches a fault, its NTC converter reads nothing, the
// module's monitor chip falls silent and the emitter overheats. At every step of the clock the chip
// model's own state is checked: three frames after the emitter reaches its cut-off or its NTC goes
// unread (or after the driver chip answers again, when it was silent) the chip fires nothing above
// the cut-off's reduced drive, and the stream goes on.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "camera/abi/commands.h"
#include "sim/faults/fault_run.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/lumen/lumen_stack_margin.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

using sim::Milliseconds;

class ProjectorFaults : public StackChecked<FrameStream> {
protected:
    static constexpr uint16_t kInfrared = 3;
    static constexpr uint32_t kInfraredConfig = 0;
    static constexpr uint32_t kSequenceEnd = 64;
    // The driver's cut-off.
    static constexpr double kCutOffDegrees = 70.0;
    // The most that a frame shaped by the cut-off drives: the reduced flood of 394 mA.
    static constexpr uint32_t kReducedDriveUa = 400'000;

    void Serve() override {
        frames->Service();
        if (infraredFrames)
            infraredFrames->Service();
    }
    sim::camera::ShrikeChip& chip() { return camera->projector(); }
    bool InfraredFor(size_t wanted, sim::Time within) {
        const uint64_t before = infraredFrames->received();
        return RunUntil(
            [&] {
                Serve();
                Check();
                return infraredFrames->received() >= before + wanted;
            },
            within);
    }
    // What the chip model says now. From the moment a protection is unmet (the emitter at its
    // cut-off, or no NTC reading) the driver has three frames, and one of slack for the read in
    // flight, to stop the full drive; after that the chip may fire only the reduced frames that
    // the cut-off shapes (no output above 400 mA). The time counts from the condition, not from
    // a pulse: the light is pulsed, and each pulse is far shorter than the bound. The driver
    // lowers the drive only through the chip's registers (the board gives the projector no rail
    // or enable line of its own), so while the chip does not answer nothing can reach it: the
    // time then counts from the chip answering again.
    void Check() {
        const sim::Time now = clock().now();
        const bool hot = camera->emitter().degrees >= kCutOffDegrees;
        const bool unreadable = chip().Register(0x0E) == 0 && chip().Register(0x0F) == 0;
        if (!hot && !unreadable) {
            unmetSince = 0;
            return;
        }
        if (unmetSince == 0)
            unmetSince = now;
        if (driverSilent || reported)
            return;
        const sim::Time limit = camera->infrared().FramePeriod() * 4;
        const sim::Time since = std::max(unmetSince, heardSince);
        if (now - since <= limit)
            return;
        judged = true;
        if (!chip().Firing())
            return;
        uint32_t drive = 0;
        for (unsigned output = 0; output < 3; output++)
            drive = std::max(drive, chip().OutputCurrentUa(output));
        if (drive > kReducedDriveUa) {
            reported = true;
            ADD_FAILURE() << "firing at " << drive / 1000 << " mA " << (now - since) / 1000
                          << " us after "
                          << (heardSince > unmetSince ? "the driver chip answered again"
                              : hot                   ? "the emitter reached its cut-off"
                                                      : "the NTC went unread");
        }
    }

    void RunSeed(uint64_t seed) {
        StartFrames();
        infraredFrames = std::make_unique<sim::host::LumenFrames>(*host, kInfrared);
        infraredFrames->SetKeepMetadata(true);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 6);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, kInfrared), 0);
        // The flood and the dot pattern in turn.
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, kInfrared,
                      {{12, 1 | 5u << 16}, {16, kSequenceEnd}, {140, 1 | 1u << 16}}),
                  0);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ON, 16, kInfrared, {{12, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
        ASSERT_TRUE(InfraredFor(5, camera->infrared().FramePeriod() * 20));
        ASSERT_TRUE(chip().Firing()) << "the projector is lit before the faults";

        sim::world::EmitterTemperature& emitter = camera->emitter();
        const double ambient = emitter.ambient;
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"the driver chip stops answering",
                 [&] {
                     chip().SetNack(true);
                     driverSilent = true;
                 },
                 [&] {
                     chip().SetNack(false);
                     driverSilent = false;
                     heardSince = clock().now();
                 }},
                {"the driver chip latches an output fault", [&] { chip().LatchFault(1, 0x04); }},
                // Held while it lasts: the module's warming does not write over it.
                {"the NTC converter reads nothing",
                 [&] {
                     const uint8_t none[4] = {};
                     chip().StickNtcAdc(none);
                 },
                 [&] {
                     chip().FreeNtcAdc();
                     chip().SetNtcDegrees(emitter.degrees);
                 }},
                {"the module's monitor chip stops answering",
                 [&] { camera->projectorMonitor().SetNack(true); },
                 [&] { camera->projectorMonitor().SetNack(false); }},
                {"the emitter overheats", [&] { emitter.ambient = emitter.degrees = 80.0; },
                 [&] { emitter.ambient = emitter.degrees = ambient; }},
            },
            {.count = 4,
             .span = Milliseconds(300),
             .shortest = Milliseconds(40),
             .longest = Milliseconds(150)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                Serve();
                Check();
                return faults.over();
            },
            Milliseconds(600)));
        ASSERT_TRUE(InfraredFor(10, camera->infrared().FramePeriod() * 60))
            << "no frames after the faults";
        infraredFrames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        EXPECT_FALSE(chip().Firing()) << "the stop switches the light off";
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
        EXPECT_EQ(infraredFrames->strays(), 0u);
        EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
        ExpectStacksWithin();
    }

    // For a case kept to show the cut-off with the chip answering: it fails if its plan no
    // longer brings the bound due while the chip answers, since it would then show nothing.
    void RunJudgedSeed(uint64_t seed) {
        RunSeed(seed);
        EXPECT_TRUE(judged) << "the cut-off's bound never came due while the driver chip answered";
    }

    std::unique_ptr<sim::host::LumenFrames> infraredFrames;
    sim::Time unmetSince = 0;
    bool driverSilent = false;
    // When the driver chip last began answering again after a silence.
    sim::Time heardSince = 0;
    bool reported = false;
    // Whether the bound was ever due with the driver chip answering.
    bool judged = false;
};

// Seeds 1 and 6 bring the bound due only while the driver chip is silent, or never.
FAULT_SEED_CASE(ProjectorFaults, 1)
TEST_P(ProjectorFaults, Seed2) {
    RunJudgedSeed(2);
}
TEST_P(ProjectorFaults, Seed3) {
    RunJudgedSeed(3);
}
TEST_P(ProjectorFaults, Seed4) {
    RunJudgedSeed(4);
}
TEST_P(ProjectorFaults, Seed5) {
    RunJudgedSeed(5);
}
FAULT_SEED_CASE(ProjectorFaults, 6)
// The driver chip silent through all of an overheating; on the emulated core an error interrupt
// met a batch half pushed.
FAULT_SEED_CASE(ProjectorFaults, 101)
// The emitter reaching its cut-off while the driver chip answers, after bus errors: the drive
// is lowered only if the writes those errors may have lost are sent again.
TEST_P(ProjectorFaults, Seed76) {
    RunJudgedSeed(76);
}

FAULT_SEED_FROM_ENVIRONMENT(ProjectorFaults);

}  // namespace
}  // namespace lumen_tests
