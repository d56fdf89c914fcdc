// The host's channel commands on board 172: they pass the command controller's table and reach
// the wide camera's sensor through the capture filter, and the channel's exposure filter.

#include <vector>

#include "camera/abi/commands.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

class ChannelCommands : public Board172 {
protected:
    void SetUp() override {
        StartBoard();
        ASSERT_TRUE(BootUp());
        client = std::make_unique<sim::host::LumenCommands>(*host);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, 0b11 << 4 | 1}}).status, 0);
    }
    void TearDown() override {
        if (client)
            Ask(CISP_CMD_STOP, 12);
    }
    sim::host::LumenCommands::Answer Ask(uint16_t id, uint32_t length,
                                         std::optional<uint16_t> channel = std::nullopt,
                                         std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
        EXPECT_NE(client->Send(id, length, channel, words), 0u);
        std::vector<sim::host::LumenCommands::Answer> got;
        EXPECT_TRUE(RunUntil(
            [&] {
                for (auto& a : client->TakeAnswers())
                    got.push_back(std::move(a));
                return !got.empty();
            },
            sim::Milliseconds(500)))
            << "id " << id;
        EXPECT_EQ(got.size(), 1u) << "id " << id;
        return got.empty() ? sim::host::LumenCommands::Answer{} : got.front();
    }
    std::unique_ptr<sim::host::LumenCommands> client;
};

TEST_P(ChannelCommands, TemperatureComesFromTheSensorsOwnReading) {
    // The sensor's code spans -10 to 95 degrees over 0 to 2047: 1024 is 42.53 degrees.
    sensor().TemperatureSet(1024);
    const auto t = Ask(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 20, 0);
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(static_cast<int32_t>(t.Word(12)), 42);
    const auto fraction = static_cast<int16_t>(t.Word(16) & 0xFFFF);
    EXPECT_NEAR(fraction / 32768.0, 0.526, 0.002);
    // Channel 1 has no sensor and was never set up, so the command is refused there.
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 18, 1).status, 1);
}

TEST_P(ChannelCommands, CustomSettingsBeyondTheFramesRoomAreRefused) {
    constexpr uint32_t kLength = 14 + 3 * 64;
    // Two settings: registers 0x3000 and 0x3001 to 0x12 and 0x34.
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, kLength, 0,
                  {{12, 2 | 0x3000 << 16}, {16, 0x3001}, {142, 0x3412}})
                  .status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, kLength, 0, {{12, 65}}).status, 1);
}

TEST_P(ChannelCommands, SensorStorageReadStaysWithinTheFrame) {
    // The host asks for far more than its 64-byte frame holds; the answer fits the frame.
    const auto a = Ask(CISP_CMD_CH_SENSOR_NVM_GET, 64, 0, {{12, 0x10000}});
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.length, 64u);
    EXPECT_EQ(a.Word(16), 64u - 20u) << "the storage's first bytes, as many as the frame holds";
}

TEST_P(ChannelCommands, HardwareInformationNamesTheSensorFound) {
    const auto a = Ask(CISP_CMD_CH_HW_INFO_GET, 20, 0);
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.Word(12) & 0xFF, 1u) << "a sensor is present";
    EXPECT_EQ(a.Word(16), sensor().profile().chipId);
    // Channel 1's capture hardware answers, at any time, that it found no sensor.
    const auto none = Ask(CISP_CMD_CH_HW_INFO_GET, 20, 1);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.Word(12) & 0xFF, 0u);
}

TEST_P(ChannelCommands, ExposureLimitsAreTakenAndAnsweredByTheExposureFilter) {
    struct {
        uint16_t set, get;
        uint32_t value;
    } const cases[] = {
        {CISP_CMD_CH_AE_TARGET_SET, CISP_CMD_CH_AE_TARGET_GET, 1234},
        {CISP_CMD_CH_AE_CLIP_SET, CISP_CMD_CH_AE_CLIP_GET, 77},
        {CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, 300},
        {CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET, CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET, 5},
        {CISP_CMD_TOVRA_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET,
         CISP_CMD_TOVRA_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, 0x600},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.set);
        ASSERT_EQ(Ask(k.set, 16, 0, {{12, k.value}}).status, 0);
        const auto a = Ask(k.get, 16, 0);
        ASSERT_EQ(a.status, 0);
        EXPECT_EQ(a.Word(12), k.value);
    }
}

TEST_P(ChannelCommands, ExposureModesAreAnsweredByTheExposureFilter) {
    // The exposure starts in its normal mode, and a metering mode it does not know is answered
    // without being applied.
    const auto mode = Ask(CISP_CMD_CH_AE_MODE_GET, 16, 0, {{12, 0xFFFF}});
    ASSERT_EQ(mode.status, 0);
    EXPECT_EQ(mode.Word(12), 0u);
    // The exposure meters by its tile weights until the host picks another mode.
    const auto metering = Ask(CISP_CMD_TOVRA_CH_AE_METERING_MODE_GET, 16, 0, {{12, 0xFF}});
    ASSERT_EQ(metering.status, 0);
    EXPECT_EQ(metering.Word(12) & 0xFF, 0u);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AE_METERING_MODE_SET, 13, 0, {{12, 2}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AE_METERING_MODE_SET, 13, 0, {{12, 7}}).status, 0);
    // The face metering's tuning comes back as the host gave it: its twelve fields at +12.
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36, 0,
                  {{12, 0x00200010}, {32, 0x7FFF0400}})
                  .status,
              0);
    const auto face = Ask(CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_GET, 36, 0);
    ASSERT_EQ(face.status, 0);
    EXPECT_EQ(face.Word(12), 0x00200010u);
    EXPECT_EQ(face.Word(32), 0x7FFF0400u);
}

TEST_P(ChannelCommands, WhiteBalanceAnswersFromTheWhiteBalanceFilter) {
    const auto range = Ask(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 20, 0);
    ASSERT_EQ(range.status, 0);
    EXPECT_LT(range.Word(12), range.Word(16)) << "a manual colour temperature has a range";
    EXPECT_GT(range.Word(12), 1000u);
    ASSERT_EQ(Ask(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28, 0,
                  {{12, 1}, {16, 0x1100}, {20, 0x1000}, {24, 0x1300}})
                  .status,
              0);
    const auto gain = Ask(CISP_CMD_CH_AWB_2ND_GAIN_GET, 24, 0);
    ASSERT_EQ(gain.status, 0);
    EXPECT_EQ(gain.Word(12), 0x1100u);
    EXPECT_EQ(gain.Word(16), 0x1000u);
    EXPECT_EQ(gain.Word(20), 0x1300u);
}

TEST_P(ChannelCommands, ZoomAndFrontEndScalerAreAnsweredByTheGenerationController) {
    const auto zoom = Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 16, 0, {{12, 1000}});
    ASSERT_EQ(zoom.status, 0);
    EXPECT_EQ(zoom.Word(12) & 0xFFFF, 1024u) << "below 1x is 1x";
    const auto most = Ask(CISP_CMD_CH_MAX_ZOOM_FACTOR_GET, 16, 0);
    ASSERT_EQ(most.status, 0);
    EXPECT_EQ(most.Word(12) >> 16, 1024u);
    ASSERT_EQ(Ask(CISP_CMD_CH_FES_OUTPUT_SIZE_SET, 20, 0, {{12, 1920}, {16, 1080}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_FES_OUTPUT_SIZE_SET, 20, 0, {{12, 0x10000}, {16, 1080}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_CROP_SET, 27, 0).status, 1) << "short";
    ASSERT_EQ(Ask(CISP_CMD_CH_CROP_SET, 28, 0, {{12, 0}, {16, 0}, {20, 1280}, {24, 720}}).status,
              0);
    const auto size = Ask(CISP_CMD_CH_FES_CROP_SIZE_GET, 36, 0);
    ASSERT_EQ(size.status, 0);
    EXPECT_EQ(size.Word(28), 1920u);
    EXPECT_EQ(size.Word(32), 1080u);
    // Highlight recovery has no block of its own here; its parameters and the temporal filter's
    // host tables are refused.
    EXPECT_EQ(Ask(CISP_CMD_CH_HR_START, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_HR_PARAMS_SET, 12, 0).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_CONFIG_SET, 12, 0).status, 1);
}

TEST_P(ChannelCommands, TheStatisticsBlockTakesTheHostsAveraging) {
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_RAW_AVERAGE_ENABLE, 13, 0, {{12, 1}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_CSC_GAMMA_SET, 12 + 2 * 256, 0).status, 1)
        << "a gamma one entry short";
}

SCENARIO_ON_BOTH_CORES(ChannelCommands);

}  // namespace
}  // namespace lumen_tests
