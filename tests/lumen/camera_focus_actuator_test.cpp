// The wide module's focus actuator on board 172: START finds the AD5843, the focus and stabiliser
// chip beside the IMX403 on the module's bus, and the host learns it from the channel's
// information; an actuator that does not answer is left out and the channel streams without it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/abi/channel_info.h"
#include "camera/abi/commands.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

constexpr uint32_t kSensorPresent = offsetof(sCIspCmdChInfo, sensorPresent);
constexpr uint32_t kFocusFlags = offsetof(sCIspCmdChInfo, focusFlags);
constexpr uint32_t kFocusId = offsetof(sCIspCmdChInfo, focusId);

class WideFocusActuator : public FrameStream {
protected:
    // Frames are served only by the cases that stream.
    void Serve() override {
        if (frames)
            frames->Service();
    }
    sim::host::LumenCommands::Answer Start() {
        StartBoard();
        EXPECT_TRUE(BootUp());
        Connect();
        EXPECT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        return AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
    }
};

TEST_P(WideFocusActuator, StartFindsTheModulesActuatorAndTheHostLearnsIt) {
    const auto info = Start();
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.Word(kFocusFlags) & 1, 1u) << "an actuator is present";
    EXPECT_EQ(info.Word(kFocusId), 0x5843u);
    EXPECT_NE(host->TerminalText().find("focus actuator 0x5843"), std::string::npos);
    // The chip that answered was reset: the reset word first, then the control value of a module
    // without thermal shutdown and the set-up words that close the reset.
    const auto& log = camera->actuator().log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().reg, 0x02);
    EXPECT_EQ(log.front().value, 0x0800);
    EXPECT_EQ(camera->actuator().Written(0x02), 0x05BF);
    EXPECT_EQ(camera->actuator().Written(0x0B), 0x0A02);
    EXPECT_EQ(camera->actuator().Written(0x16), 0x0111);
}

TEST_P(WideFocusActuator, AnActuatorThatDoesNotAnswerIsLeftOut) {
    StartBoard();
    camera->actuator().Nack(true);
    ASSERT_TRUE(BootUp());
    Connect();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    const auto info = AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.Word(kSensorPresent) & 0xFFFF, 1u) << "the sensor is still found";
    EXPECT_EQ(info.Word(kFocusFlags) & 1, 0u);
    EXPECT_NE(host->TerminalText().find("no focus actuator answers on bus 4"), std::string::npos);
    EXPECT_TRUE(camera->actuator().log().empty());

    // The channel streams without it: its frames come back with their pictures and metadata.
    frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
    answerWithin = sim::Seconds(2);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(3);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(4, sim::Seconds(1)));
    const auto& got = frames->frames();
    ASSERT_GE(got.size(), 4u);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].hasPicture);
        EXPECT_TRUE(got[i].hasMetadata);
        EXPECT_TRUE(got[i].hasExposure);
        if (i > 0)
            EXPECT_EQ(got[i].frameNumber, got[i - 1].frameNumber + 1);
    }
    EXPECT_TRUE(camera->actuator().log().empty()) << "nothing is sent to the silent chip";
}

// The stabiliser's host rows reach the wide module's chip through the lens controller: its sensor
// bias, a stored end-stop record, the focus DAC fit, which the channel's image sensor answers, and
// the focus recalibration key and the lens supply's dynamic voltage.
TEST_P(WideFocusActuator, TheStabilisersHostRowsReachTheLensController) {
    ASSERT_EQ(Start().status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_OIS_AFE_ON, 16, 0, {{12, 1}}), 0);
    EXPECT_NE(host->TerminalText().find("Set OIS AFE mode  [ON] OK"), std::string::npos);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_TVX_ENDSTOP_CALIBRATION_SET, 12 + 60, 0), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_PFL_DAC_FIT_GET, 24, 0), 0);
    // The focus recalibration key reaches the lens controller, which reads the record's first 50
    // bytes and refuses a shorter one.
    EXPECT_NE(Ask(CISP_CMD_CH_FACCFG_KEY_SET, 24, 0, {{12, 2 << 16}, {16, 4}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_FACCFG_KEY_SET, 72, 0, {{12, 2 << 16}, {16, 50}}), 0);
    // The lens supply's dynamic voltage: its enable and its margin in 1/256.
    EXPECT_EQ(Ask(CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_ENABLE, 16, 0, {{12, 1}}), 0);
    EXPECT_NE(host->TerminalText().find("Enable Dynamic Voltage to [1] OK"), std::string::npos);
    EXPECT_EQ(Ask(CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_MARGIN_SET, 16, 0, {{12, 0xFE80}}), 0);
    EXPECT_NE(host->TerminalText().find("Set Dynamic Voltage Margin to  [-1.500000] OK"),
              std::string::npos);
    // Without a stabiliser on the tele channel its rows are refused.
    EXPECT_NE(Ask(CISP_CMD_CH_OIS_AFE_ON, 16, 1, {{12, 1}}), 0);
}

// The lens ids of the host's property rows reach the lens controller's table: the factory focus
// synchronisation (0x5C4) and the focus movement's fractional steps (0x5C1) read back what was
// written.
TEST_P(WideFocusActuator, TheLensPropertyRowsReachTheLensController) {
    ASSERT_EQ(Start().status, 0);
    const auto read = [&](uint32_t id) {
        const auto answer = AskFor(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, id}});
        EXPECT_EQ(answer.status, 0) << id;
        return answer.Word(16);
    };
    const struct {
        uint32_t id, first, second;
    } cases[] = {{0x5C4, 1, 0}, {0x5C1, 0, 1}};
    for (const auto& c : cases) {
        for (uint32_t value : {c.first, c.second}) {
            ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, c.id}, {16, value}}), 0);
            EXPECT_EQ(read(c.id), value) << std::hex << c.id;
        }
    }
}

// The focus actuator's host rows reach the wide module's chip through the capture: the native
// range set is the one read back with the chip's 11 bits; a step size and DAC limiting are taken;
// the enable answers whether the actuator could not be switched; the gravity override goes to the
// lens controller too, which refuses a value beyond one g. A frame too short for its payload is
// refused.
TEST_P(WideFocusActuator, TheFocusActuatorsHostRowsReachTheChip) {
    ASSERT_EQ(Start().status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, 16, 0, {{12, 100 | 1900u << 16}}), 0);
    const auto limits = AskFor(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 20, 0);
    ASSERT_EQ(limits.status, 0);
    ASSERT_GE(limits.bytes.size(), 18u);
    EXPECT_EQ(limits.Word(12), 100 | 1900u << 16);
    EXPECT_EQ(limits.Word(16) & 0xFFFF, 11u);
    EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_LIMITS_SET, 16, 0, {{12, 200 | 1800u << 16}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_STEP_SIZE_SET, 16, 0, {{12, 3}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_DAC_LIMITING_ENABLE, 16, 0, {{12, 1}}), 0);
    const auto enable = AskFor(CISP_CMD_CH_FOCUS_ENABLE, 20, 0, {{12, 1 | 512u << 16}});
    EXPECT_EQ(enable.status, 0);
    EXPECT_EQ(enable.Word(16), 0u) << "the chip can be switched";
    EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, 16, 0, {{12, 1 | 128u << 16}}), 0);
    EXPECT_NE(Ask(CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, 16, 0, {{12, 1 | 300u << 16}}), 0);
    EXPECT_NE(Ask(CISP_CMD_CH_FOCUS_LIMITS_SET, 14, 0), 0) << "no room for the upper limit";
    const std::string text = host->TerminalText();
    for (const char* line :
         {"Native Focus Limit Set [100, 1900] OK", "Native Focus Limit Get [100, 1900  11 bits] OK",
          "Focus Limit Set [200, 1800] OK", "Focus Step size Set [3] OK",
          "Focus DAC Limiting Enable [1] OK", "Focus Enable [1, 512  0] OK",
          "Focus Gravity Z Override [1 128] OK", "Focus Gravity Z Override [1 300] FAILED"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A wide module whose memory holds the position sensor's calibration keeps the sensor: the lens
// control driver of the channel runs the focus position system instead of switching it off.
TEST_P(WideFocusActuator, ACalibratedModuleKeepsItsPositionSensor) {
    namespace cal = sim::calibration;
    cal::RecordImage module(2);
    module.Add(cal::Record::kBldInfo,
               cal::BuildInfoGeneration2(cal::BuildInfo{
                   .project = sim::camera::Ad5844ModuleApsCalibration().cameraModule}));
    module.Add(cal::Record::kAFCal, cal::ApsCommonCalRecord(sim::camera::Ad5844ModuleApsRecord()));
    StartBoard();
    std::copy(module.Bytes().begin(), module.Bytes().end(), sensor().Memory().begin());
    ASSERT_TRUE(BootUp());
    Connect();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    const std::string text = host->TerminalText();
    EXPECT_NE(text.find("Loading bracket cal"), std::string::npos) << text;
    EXPECT_EQ(text.find("Disabling APS"), std::string::npos) << text;
}

SCENARIO_ON_BOTH_CORES(WideFocusActuator);

}  // namespace
}  // namespace lumen_tests
