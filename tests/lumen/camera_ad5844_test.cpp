// Board 172's wide module built with an AD5844, the focus and stabiliser chip with loops of its
// own, at 0x1C: the chip's focus loop closes once it has settled and then takes the drives as
// its targets, and the host's position record reads the lens height wherever the lens, the
// module's temperature and the stabiliser put it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "camera/abi/channel_info.h"
#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

// The lens controller's property of the focus loop's on-chip inner loop.
constexpr uint32_t kInnerLoopProperty = 0x55A;

class WideAd5844 : public FrameStream {
protected:
    void SetUp() override {
        FrameStream::SetUp();
        if (IsSkipped())
            return;
        StartBoard();
        camera->FitWideActuator({}, 0x1C);
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        answerWithin = sim::Seconds(2);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        GiveBuffers(3);
    }
    sim::camera::Ad5844Actuator& chip() { return camera->actuator(); }
    void Stream(sim::Time duration) {
        const sim::Time until = clock().now() + duration;
        RunUntil(
            [&] {
                frames->Service();
                return clock().now() >= until;
            },
            duration + sim::Milliseconds(100));
    }
};

// The host asks for the position loop and its inner loop before the stream starts; the stream's
// start enables the chip's focus loop (0x55 = 0x0027). The lens controller asks the chip every 20
// ticks whether its loop has settled, which it has from a settle count of 40, and closes it (0x55
// = 0x002F, the open bit of 0x56 cleared). From then on every drive is the loop's target in
// register 0x09 and none goes to the coil register 0x06, and the chip's loop holds the lens at the
// host's position. A target goes to the chip when its code changes.
TEST_P(WideAd5844, TheChipsFocusLoopClosesOnceSettledAndTakesTheDrives) {
    const auto info = AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusId)), 0x5844u);
    EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusFlags)), 0x7u)
        << "present, with its position system and its inner loop";
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kInnerLoopProperty}, {16, 1}}), 0);
    const size_t before = chip().log().size();
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Stream(sim::Milliseconds(100));

    const auto& log = chip().log();
    size_t enabled = log.size(), closed = log.size();
    for (size_t i = before; i < log.size() && closed == log.size(); i++) {
        if (log[i].reg != 0x55)
            continue;
        if (enabled == log.size() && log[i].value == 0x0027)
            enabled = i;
        else if (enabled != log.size() && (log[i].value & 0x0008) != 0)
            closed = i;
    }
    ASSERT_LT(enabled, log.size()) << "the stream's start enables the loop";
    ASSERT_LT(closed, log.size()) << "and it closes";
    EXPECT_EQ(log[closed].value, 0x002F);
    const double settling = static_cast<double>(log[closed].time - log[enabled].time) / 1e6;
    EXPECT_GE(settling, 40.0) << "ms from the enable to the close";
    EXPECT_LT(settling, 45.0) << "ms from the enable to the close";
    EXPECT_TRUE(chip().FocusLoopClosed());

    const size_t coil = chip().WritesTo(0x06), targets = chip().WritesTo(0x09);
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_POSITION_SET, 16, 0, {{12, 120u * 256}}), 0);
    Stream(sim::Milliseconds(100));
    EXPECT_GT(chip().WritesTo(0x09), targets + 10) << "the step's targets";
    EXPECT_EQ(chip().WritesTo(0x06), coil) << "the coil register is left to the chip's loop";
    for (size_t i = closed; i < log.size(); i++)
        EXPECT_NE(log[i].reg, 0x06) << "write " << i;
    EXPECT_NEAR(chip().Height(), 120.0, 1.0);
}

// The host's position record (0x0781) reads the lens height the plant has, within one sensor count
// (1/8 um) and 0.1 um, with the lens at several heights, the module at two temperatures and the
// stabiliser's lens resting off its centre: the loop corrects the sensor for its drift with the
// chip's temperature and for the stabiliser's field with the stabiliser's position.
TEST_P(WideAd5844, ThePositionRecordReadsThePlantsHeight) {
    struct Case {
        double celsius;
        double shiftX, shiftY;  // um
        double height;          // um
    };
    const Case cases[] = {
        {15, 0, 0, 60},  {15, 30, -20, 150}, {15, -40, 10, 220},
        {45, 0, 0, 150}, {45, 30, -20, 220}, {45, -40, 10, 60},
    };
    const auto module = [&](double celsius) {
        chip().TemperatureSet(celsius);
        sensor().TemperatureSet(static_cast<uint16_t>((celsius + 10) * 2047 / 105));
    };
    // The loop's temperature filter starts at the module's temperature.
    module(cases[0].celsius);
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Stream(sim::Milliseconds(50));
    double celsius = cases[0].celsius;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " um at " << c.celsius << " C, shift "
                                        << c.shiftX << ", " << c.shiftY);
        const double shift[2] = {c.shiftX, c.shiftY};
        for (int axis = 0; axis < 2; axis++) {
            sim::world::camera::LensAxisParams p = chip().shiftAxis(axis).params();
            p.restUm = shift[axis];
            chip().shiftAxis(axis) = sim::world::camera::LensAxis(p);
        }
        ASSERT_EQ(
            Ask(CISP_CMD_CH_APS_POSITION_SET, 16, 0, {{12, static_cast<uint32_t>(c.height * 256)}}),
            0);
        // The filter follows a change of the module's temperature at 1 Hz.
        const bool warmed = c.celsius != celsius;
        module(c.celsius);
        celsius = c.celsius;
        Stream(sim::Milliseconds(warmed ? 1000 : 150));
        const auto record = AskFor(CISP_CMD_CH_APS_POSITION_GET, 48, 0);
        ASSERT_EQ(record.status, 0);
        EXPECT_NEAR(chip().Shift(0), c.shiftX, 0.1);
        EXPECT_NEAR(static_cast<int32_t>(record.Word(12)) / 256.0, chip().Height(), 1.0 / 8 + 0.1);
        EXPECT_NEAR(chip().Height(), c.height, 1.0) << "the loop holds the host's position";
    }
}

SCENARIO_ON_BOTH_CORES(WideAd5844);

}  // namespace
}  // namespace lumen_tests
