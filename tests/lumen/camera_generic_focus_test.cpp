// A board of no platform of its own: the IMX229 module on the chip's first bus names its focus
// chip in its memory, START finds the chip that the name lets in, and the host's focus position
// walks the AD5816's DAC through the focus movement driver, frame by frame, while its coil moves
// the module's lens.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camera/abi/channel_info.h"
#include "camera/abi/commands.h"
#include "sim/host/lumen/generic_camera.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/lumen/actuators/actuator_reset_writes.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

namespace writes = actuator_writes;

// The host's commands of board 172's fixture on the generic board's first camera position.
class GenericBoard : public Board172 {
protected:
    void StartGeneric(const sim::camera::FocusChipProfile& chip, uint8_t actuatorDriver) {
        Start();
        camera = std::make_unique<sim::host::GenericCamera>(
            clock(), bus(), *isp, i2cWires[sim::host::GenericCamera::kBus], chip, actuatorDriver);
    }
    void TearDown() override {
        if (HasFailure() && host)
            std::fprintf(stderr, "%s\n", host->TerminalText().c_str());
        frames.reset();
        camera.reset();
        Board172::TearDown();
    }
    void Serve() override {
        if (frames)
            frames->Service();
    }
    // Boots, and sets channel 0 up with START.
    void Discover() {
        ASSERT_TRUE(BootUp());
        Connect();
        answerWithin = sim::Seconds(2);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    }
    // `wanted` more frames within `within`.
    bool StreamFor(size_t wanted, sim::Time within) {
        const uint64_t before = frames->received();
        return RunUntil(
            [&] {
                frames->Service();
                return frames->received() >= before + wanted;
            },
            within);
    }

    std::unique_ptr<sim::host::GenericCamera> camera;
    std::unique_ptr<sim::host::LumenFrames> frames;
};

// The module's driver byte, the chip beside the sensor, and what START must find.
struct Fitted {
    std::string_view what;
    // High nibble 1: type 21, which the AD5816's driver for this module takes; else 23, the
    // ROHM64290's.
    uint8_t actuatorDriver;
    const sim::camera::FocusChipProfile* chip;
    uint32_t id;  // 0: none taken
};

const Fitted kFitted[] = {
    {"an AD5816 named by its module", 0x10, &sim::camera::kAd5816Profile, 0x5816},
    {"a ROHM64290 named by its module", 0x20, &sim::camera::kRohm64290Profile, 0x64290},
    {"an AD5816 on a module that names the ROHM64290", 0x20, &sim::camera::kAd5816Profile, 0},
};

class GenericModuleChips : public GenericBoard {
protected:
    void Discover(std::string_view what) {
        const Fitted* row = nullptr;
        for (const Fitted& f : kFitted)
            if (f.what == what)
                row = &f;
        ASSERT_NE(row, nullptr) << what;
        StartGeneric(*row->chip, row->actuatorDriver);
        GenericBoard::Discover();
        const auto info = AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
        ASSERT_EQ(info.status, 0);
        const std::string text = host->TerminalText();
        const auto& log = camera->focusChip().writes();
        if (row->id == 0) {
            EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusFlags)) & 1, 0u);
            EXPECT_NE(text.find("no focus actuator answers on bus 0"), std::string::npos);
            EXPECT_TRUE(log.empty()) << "nothing is sent to a chip that the module does not name";
            return;
        }
        EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusFlags)) & 1, 1u);
        EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusId)), row->id);
        char line[40];
        std::snprintf(line, sizeof line, "focus actuator 0x%x", row->id);
        EXPECT_NE(text.find(line), std::string::npos) << line;
        if (row->chip == &sim::camera::kAd5816Profile) {
            // Reset inside the probe (revision 6: no start-up fix), before anything else.
            const writes::Writes reset = writes::Ad5816Reset();
            ASSERT_GE(log.size(), reset.size());
            EXPECT_EQ(writes::Prefix(log, reset.size()), reset);
        }
    }
};

TEST_P(GenericModuleChips, AnAd5816NamedByItsModule) {
    Discover("an AD5816 named by its module");
}
TEST_P(GenericModuleChips, ARohm64290NamedByItsModule) {
    Discover("a ROHM64290 named by its module");
}
TEST_P(GenericModuleChips, AnAd5816IsNotTakenOnAModuleThatNamesAnother) {
    Discover("an AD5816 on a module that names the ROHM64290");
}

SCENARIO_ON_BOTH_CORES(GenericModuleChips);

class GenericFocus : public GenericBoard {
protected:
    // The sensor's 1280 x 720 configuration, and the main output of its size.
    static constexpr uint32_t kConfig = 4;
    static constexpr uint32_t kWidth = 1280;
    static constexpr uint32_t kHeight = 720;

    void SetUp() override {
        StartGeneric(sim::camera::kAd5816Profile, 0x10);
        Discover();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(
            Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0, sim::host::Nv12OutputWords(kWidth, kHeight)),
            0);
        frames->GiveStreamBuffers(kWidth, kHeight, 64 * 1024, 3);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_TRUE(StreamFor(4, sim::Seconds(1)));
    }
    void TearDown() override {
        if (client && frames)
            Ask(CISP_CMD_CH_STOP, 12, 0);
        GenericBoard::TearDown();
    }
    // The DAC codes written to the coil since the log was cleared.
    std::vector<uint32_t> Dacs() const {
        std::vector<uint32_t> dacs;
        for (const auto& w : camera->focusChip().writes())
            if (w.size() == 3 && w[0] == sim::host::GenericCamera::kAd5816DacRegister)
                dacs.push_back(uint32_t{w[1]} << 8 | w[2]);
        return dacs;
    }
    // Sends the position and answers, for each code it writes to the coil until `dac`, how many
    // frames the host had received since the command (up to 4 frames).
    std::vector<uint64_t> FramesTo(uint32_t position, uint32_t dac) {
        const uint64_t before = frames->received();
        const size_t written = Dacs().size();
        EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, position}}), 0);
        std::vector<uint64_t> at(Dacs().size() - written, frames->received() - before);
        RunUntil(
            [&] {
                frames->Service();
                const std::vector<uint32_t> dacs = Dacs();
                at.resize(dacs.size() - written, frames->received() - before);
                return (!dacs.empty() && dacs.back() == dac) || frames->received() >= before + 4;
            },
            sim::Milliseconds(500));
        return at;
    }
    // The lens height that a DAC code holds once the lens has settled.
    static double HeightOf(uint32_t dac) {
        return dac * sim::host::GenericCamera::kAd5816MaPerCode *
               sim::host::GenericCamera::kLensAxis.umPerMa;
    }
};

// The AD5816's own limits, 96..1023, with no margin (the module's driver keeps a gravity margin,
// but narrows its window only on the gravity of a motion sample, and none reach this board):
// position 128 is DAC 96 + 927 x 128 / 255 = 561, written before the host has two more frames;
// 250 lies in the macro end zone, which the driver enters at its edge (204, DAC 837) as soon, and
// then crosses a step or two a frame, 20 positions and then 10 at a time (224, 244, 250), the last
// by the second frame. Settled, the frames report the position where the lens has come to rest.
TEST_P(GenericFocus, TheHostsPositionReachesTheDacWithinTwoFrames) {
    // The module's memory holds no focus limits (0 and 255 as read); the host gives the chip's.
    ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, 16, 0, {{12, 96u | 1023u << 16}}), 0);
    camera->focusChip().ClearWrites();
    const std::vector<uint64_t> to128 = FramesTo(128, 561);
    EXPECT_EQ(Dacs(), std::vector<uint32_t>{561});
    ASSERT_FALSE(to128.empty());
    EXPECT_LT(to128.front(), 2u) << "within two frames";
    const std::vector<uint64_t> to250 = FramesTo(250, 1004);
    ASSERT_FALSE(to250.empty());
    EXPECT_LT(to250.front(), 2u) << "the zone's edge within two frames";
    EXPECT_LE(to250.back(), 2u) << "the last step by the second frame";
    EXPECT_EQ(Dacs(), (std::vector<uint32_t>{561, 837, 910, 983, 1004}));

    // Settled: each frame reports the host's position, and the lens sits where that position's
    // DAC holds it.
    ASSERT_TRUE(StreamFor(6, sim::Seconds(1)));
    frames->frames().clear();
    ASSERT_TRUE(StreamFor(3, sim::Seconds(1)));
    ASSERT_FALSE(frames->frames().empty());
    for (const auto& f : frames->frames()) {
        ASSERT_TRUE(f.hasFocus) << "frame " << f.frameNumber;
        EXPECT_EQ(f.focusPosition, 250) << "frame " << f.frameNumber;
    }
    EXPECT_NEAR(camera->LensHeight(), HeightOf(96 + 927 * 250 / 255), 0.5);
}

SCENARIO_ON_BOTH_CORES(GenericFocus);

}  // namespace
}  // namespace lumen_tests
