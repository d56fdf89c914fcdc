// The host's channel commands on board 172: they pass the command controller's table and reach
// the wide camera's sensor through the capture filter, and the channel's exposure filter.

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/sensors/data/imx403_settings.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/board172.h"
#include "tests/lumen/sensors/nvm_bits.h"

namespace lumen_tests {
namespace {

class ChannelCommands : public Board172Started {};

TEST_P(ChannelCommands, TemperatureComesFromTheSensorsOwnReading) {
    // The sensor's code spans -10 to 95 degrees over 0 to 2047: 1024 is 42.53 degrees.
    sensor().TemperatureSet(1024);
    const auto t = Ask(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 20, 0);
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(static_cast<int32_t>(t.Word(12)), 42);
    const auto fraction = static_cast<int16_t>(t.Word(16) & 0xFFFF);
    EXPECT_NEAR(fraction / 32768.0, 0.526, 0.002);
    // Channel 4 has no sensor and was never set up, so the command is refused there.
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 18, 4).status, 1);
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
    // Channel 1's names the tele camera's chip.
    const auto tele = Ask(CISP_CMD_CH_HW_INFO_GET, 20, 1);
    ASSERT_EQ(tele.status, 0);
    EXPECT_EQ(tele.Word(12) & 0xFF, 1u);
    EXPECT_EQ(tele.Word(16), camera->tele().profile().chipId);
    // Channel 4's capture hardware answers, at any time, that it found no sensor.
    const auto none = Ask(CISP_CMD_CH_HW_INFO_GET, 20, 4);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.Word(12) & 0xFF, 0u);
}

// The host learns the module, its metadata pools and each configuration from the camera found.
TEST_P(ChannelCommands, TheModuleAndItsConfigurationsAreAnsweredWithTheirPools) {
    const auto module = Ask(CISP_CMD_CH_INFO_GET, 248, 0);
    ASSERT_EQ(module.status, 0);
    EXPECT_EQ(module.Word(12) & 0xFFFF, 1u) << "a sensor is present";
    EXPECT_EQ(module.Word(16), sensor().profile().chipId);
    EXPECT_EQ(module.Word(100), 0u) << "the metadata pool";
    EXPECT_EQ(module.Word(104) % 64, 0u);
    EXPECT_GT(module.Word(104), 0u);
    EXPECT_EQ(module.Word(232), 28u) << "the depth metadata pool";
    EXPECT_EQ(Ask(CISP_CMD_CH_INFO_GET, 247, 0).status, 1) << "no room for the answer";

    const auto named = Ask(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, 0, {{12, 0}});
    ASSERT_EQ(named.status, 0);
    EXPECT_EQ(named.Word(28), sensor().profile().pixelClockHz);
    EXPECT_EQ(named.Word(32), 1u) << "the preview pool";
    EXPECT_EQ(named.Word(60), 3u) << "the sensor's raw pool";
    EXPECT_GE(named.Word(116), 1u) << "a line takes at least a microsecond";
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, 0, {{12, 99}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 172, 0).status, 1) << "none selected";
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    const auto current = Ask(CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 172, 0);
    ASSERT_EQ(current.status, 0);
    EXPECT_EQ(current.Word(12), 0u);
    EXPECT_EQ(current.Word(16), named.Word(16));
    EXPECT_EQ(current.Word(20), named.Word(20));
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
    // The modes it knows are read back as set, the faces' one included. (The mode is one byte at
    // +12; the frame is sent 16 bytes long to carry the word that holds it.)
    for (const uint32_t m : {2u, 3u, 0u}) {
        EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AE_METERING_MODE_SET, 16, 0, {{12, m}}).status, 0);
        const auto back = Ask(CISP_CMD_TOVRA_CH_AE_METERING_MODE_GET, 16, 0, {{12, 0xFF}});
        ASSERT_EQ(back.status, 0);
        EXPECT_EQ(back.Word(12) & 0xFF, m);
    }
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AE_METERING_MODE_SET, 16, 0, {{12, 7}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AE_METERING_MODE_GET, 16, 0, {{12, 0xFF}}).Word(12) & 0xFF, 0u);
    // The face metering's tuning comes back as the host gave it: its twelve fields at +12.
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36, 0,
                  {{12, 0x00200010}, {32, 0x7FFF0400}})
                  .status,
              0);
    const auto face = Ask(CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_GET, 36, 0);
    ASSERT_EQ(face.status, 0);
    EXPECT_EQ(face.Word(12), 0x00200010u);
    EXPECT_EQ(face.Word(32), 0x7FFF0400u);
    // The host's current flicker frequency (16.16 Hz) is taken by the exposure filter.
    EXPECT_EQ(
        Ask(CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 16, 0, {{12, 50u << 16}}).status,
        0);
}

TEST_P(ChannelCommands, ExposureParametersAreTheEnginesOwnWords) {
    // +12..+24: convergence weight, band for leaving stability, outlier tiles, longest exposure
    // within the nominal frame (ms); +28 the gain limit (Q8); +32 the flicker frequency in use.
    auto param = [&] {
        auto a = Ask(CISP_CMD_CH_AE_PARAM_GET, 36, 0);
        EXPECT_EQ(a.status, 0);
        return std::vector<uint32_t>{a.Word(12), a.Word(16), a.Word(20),
                                     a.Word(24), a.Word(28), a.Word(32)};
    };
    // The engine's own defaults: a 46.7 MHz clock and 3,832,093 ticks of longest exposure.
    const uint32_t kLongestMs = 3832093u * 1000 / 46700000;
    EXPECT_EQ(param(), (std::vector<uint32_t>{255, 8, 0, kLongestMs, 0x780, 60u << 16}));

    // The selected configuration brings its own frame and gain limits; the rest stays.
    constexpr uint32_t kStreamed = 4;
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kStreamed}}).status, 0);
    const auto selected = param();
    EXPECT_EQ(selected[0], 255u);
    EXPECT_EQ(selected[1], 8u);
    EXPECT_EQ(selected[2], 0u);
    EXPECT_GT(selected[3], 0u);
    EXPECT_LT(selected[3], 1000u);
    EXPECT_GE(selected[4], 0x100u) << "at least unity gain";
    EXPECT_EQ(selected[4], Ask(CISP_CMD_TOVRA_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, 16, 0).Word(12));
    EXPECT_EQ(selected[5], 60u << 16);

    // Streaming answers the same words. The light is steady once the exposure has measured it
    // and settled; the photometer's reports below are weighed against that light.
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0).status, 0);
    // Settled: the exposure has left the stream's starting one, and the last four frames were
    // each exposed as the one before.
    const size_t first = sensor().frames().size();
    const auto same = [](const auto& a, const auto& b) {
        return a.coarseLines == b.coarseLines && a.analogGainCode == b.analogGainCode &&
               a.digitalGain == b.digitalGain;
    };
    const auto steady = [&] {
        const auto& f = sensor().frames();
        if (f.size() < first + 5 || same(f[first], f.back()))
            return false;
        for (size_t i = f.size() - 4; i < f.size(); i++)
            if (!same(f[i], f[i - 1]))
                return false;
        return true;
    };
    const bool settled = RunUntil(steady, sensor().FramePeriod() * 100);
    ASSERT_TRUE(settled) << "the exposure settles";
    EXPECT_EQ(param(), selected);

    // The host's current flicker frequency is the one answered from then on.
    ASSERT_EQ(
        Ask(CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 16, 0, {{12, 50u << 16}}).status,
        0);
    EXPECT_EQ(param()[5], 50u << 16);
    // The photometer's measurement (status 1, flicker seen, one sample at 60 Hz, with the
    // detection's result for the white balance) is held off while the light is new to it: its first
    // three reports after the light was first measured leave the host's frequency in use. The
    // fourth, in a light that held still, makes 60 Hz the forced frequency, in use from the next
    // frame the exposure filter processes.
    const auto report = [&] {
        return Ask(CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_SET, 44, 0,
                   {{12, 1 | 1 << 8 | 1 << 16}, {16, 60u << 16}})
            .status;
    };
    for (int held = 1; held <= 3; held++) {
        SCOPED_TRACE(held);
        ASSERT_EQ(report(), 0);
        RunUntil([] { return false; }, sensor().FramePeriod() * 2);
        EXPECT_EQ(param()[5], 50u << 16);
    }
    ASSERT_EQ(report(), 0);
    bool forced = false;
    for (int frame = 0; frame < 20 && !forced; frame++) {
        RunUntil([] { return false; }, sensor().FramePeriod());
        forced = param()[5] == 60u << 16;
    }
    EXPECT_TRUE(forced) << "the photometer's frequency is in use";
    // More than two samples are refused, whatever the white balance makes of the report.
    EXPECT_EQ(
        Ask(CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_SET, 44, 0, {{12, 1 | 1 << 8 | 3 << 16}}).status, 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0).status, 0);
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

TEST_P(ChannelCommands, OutputsAreConfiguredAndAnsweredAsTheHostSetThem) {
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    // The main output: 1280 x 720 NV12, range 1, lines of 1280 bytes, buffers 1280 x 736.
    ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0,
                  {{12, 1280},
                   {16, 720},
                   {20, 1},
                   {24, 0},
                   {28, 1280},
                   {32, 1280},
                   {44, 736},
                   {52, 1280}})
                  .status,
              0);
    const auto out = Ask(CISP_CMD_CH_OUTPUT_CONFIG_GET, 56, 0);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.length, 56u);
    EXPECT_EQ(out.Word(12), 1280u);
    EXPECT_EQ(out.Word(16), 720u);
    EXPECT_EQ(out.Word(20), 0u) << "the format comes before the range";
    EXPECT_EQ(out.Word(24), 1u);
    EXPECT_EQ(out.Word(44), 736u);
    EXPECT_EQ(out.Word(52), 1280u);
    // A size beyond the back end's fields is refused.
    EXPECT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 56, 0, {{12, 70000}, {16, 480}}).status, 1);
    // The still output: 1600 x 900, whose crop reaches the back end's scaler and the capture
    // filter's window of the output, and comes back as set.
    ASSERT_EQ(Ask(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 56, 0,
                  {{12, 1600}, {16, 900}, {28, 1600}, {32, 1600}, {44, 912}, {52, 1600}})
                  .status,
              0);
    ASSERT_EQ(
        Ask(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 28, 0, {{12, 32}, {16, 16}, {20, 1600}, {24, 900}})
            .status,
        0);
    const auto crop = Ask(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_GET, 28, 0);
    ASSERT_EQ(crop.status, 0);
    EXPECT_EQ(crop.Word(12), 32u);
    EXPECT_EQ(crop.Word(24), 900u);
    // The pyramid goes to the algorithm control, the preview stream to the capture.
    EXPECT_EQ(Ask(CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 16, 0, {{12, 0x040101}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_PREVIEW_STREAM_SET, 16, 0, {{12, 2}}).status, 0);
}

TEST_P(ChannelCommands, ProcessingSwitchesReachTheShadingFilterAndTheAlgorithmControl) {
    // Reference 1 of the lens shading's colour-temperature polynomial: two coefficients at 5000 K.
    ASSERT_EQ(Ask(CISP_CMD_CH_ALS_POLYNOMIAL_SET, 40, 0,
                  {{12, 1}, {16, 2}, {20, 5000}, {24, 7}, {32, 0xFFFFFFFD}, {36, 0xFFFFFFFF}})
                  .status,
              0);
    const auto poly = Ask(CISP_CMD_CH_ALS_POLYNOMIAL_GET, 40, 0, {{12, 1}});
    ASSERT_EQ(poly.status, 0);
    EXPECT_EQ(poly.Word(16) & 0xFF, 2u);
    EXPECT_EQ(poly.Word(20), 5000u);
    EXPECT_EQ(poly.Word(24), 7u);
    EXPECT_EQ(poly.Word(32), 0xFFFFFFFDu) << "the second coefficient, -3";
    // More coefficients than the frame holds are refused.
    EXPECT_EQ(Ask(CISP_CMD_CH_ALS_POLYNOMIAL_SET, 32, 0, {{12, 1}, {16, 2}}).status, 1);
    // Use case 1's noise filter strength; only level 3 of its noise reduction is configured.
    ASSERT_EQ(Ask(CISP_CMD_CH_RNF_STRENGTH_SET, 20, 0, {{12, 1}, {16, 9}}).status, 0);
    const auto rnf = Ask(CISP_CMD_CH_RNF_STRENGTH_GET, 17, 0, {{12, 1}});
    ASSERT_EQ(rnf.status, 0);
    ASSERT_EQ(rnf.length, 17u);
    EXPECT_EQ(rnf.bytes[16], 9);
    const auto before = Ask(CISP_CMD_CH_MBNR_CONFIG_GET, 60, 0);
    ASSERT_EQ(before.status, 0);
    // Level n's strengths are at +16 + 2n, its flag at +26 + n: level 3 to 0x21, 0x43.
    ASSERT_EQ(Ask(CISP_CMD_CH_MBNR_CONFIG, 32, 0,
                  {{12, 0}, {16, 0x11111111}, {20, 0x43211111}, {24, 0x1111}, {28, 0x0100}})
                  .status,
              0);
    const auto after = Ask(CISP_CMD_CH_MBNR_CONFIG_GET, 60, 0);
    ASSERT_EQ(after.status, 0);
    // Use case 0's record at +12: mode, chroma byte, then five luma/chroma pairs from +17.
    for (size_t level = 0; level < 5; level++) {
        SCOPED_TRACE(level);
        const size_t at = 12 + 5 + 2 * level;
        if (level == 3) {
            EXPECT_EQ(after.bytes[at], 0x21);
            EXPECT_EQ(after.bytes[at + 1], 0x43);
        } else {
            EXPECT_EQ(after.bytes[at], before.bytes[at]);
            EXPECT_EQ(after.bytes[at + 1], before.bytes[at + 1]);
        }
    }
    // The noise reduction's mode 1 runs once the flow has taken its buffers; taken once, they
    // serve the next request too.
    for (const uint32_t mode : {1u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Ask(CISP_CMD_CH_MBNR_ENABLE, 21, 0, {{12, 0}, {16, mode}}).status, 0);
    }
    // Bracketing tuning of two brackets is taken; more than 21 are refused.
    EXPECT_EQ(Ask(CISP_CMD_CH_BRACKETING_TUNING_SET, 1112, 0, {{12, 2}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_BRACKETING_TUNING_SET, 1112, 0, {{12, 22}}).status, 1);
    for (const uint16_t id :
         {CISP_CMD_CH_ALS_ENABLE, CISP_CMD_CH_ALS_SUSPEND, CISP_CMD_CH_ALS_RESUME,
          CISP_CMD_CH_ALS_DISABLE, CISP_CMD_CH_HISTOGRAM_ENABLE, CISP_CMD_CH_SQRT_TONECURVE_ENABLE,
          CISP_CMD_CH_LSC_MODULATION_ENABLE_SET, CISP_CMD_CH_FLASH_LSC_ENABLE}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Ask(id, 16, 0, {{12, 1}}).status, 0);
    }
}

TEST_P(ChannelCommands, ExposureLimitsFollowTheSelectedConfiguration) {
    // Without a configuration the frame-rate limits change nothing and the get keeps its word.
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0, {{12, 15 << 8}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, 16, 0, {{12, 77}}).Word(12), 77u);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MAX_GET, 16, 0).status, 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    const auto highest = Ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, 16, 0);
    ASSERT_EQ(highest.status, 0);
    EXPECT_GE(highest.Word(12), 30u << 8) << "the configuration's own highest rate";
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0, {{12, 15 << 8}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, 16, 0).Word(12), 15u << 8);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, 0, {{12, 10 << 8}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_GET, 16, 0).Word(12), 10u << 8);
    const auto longest = Ask(CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MAX_GET, 16, 0);
    ASSERT_EQ(longest.status, 0);
    EXPECT_GT(longest.Word(12), 0u);

    // Running exposure control owns the exposure: the same request is refused.
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, 0,
                  {{12, 10000}, {16, 0x0100 | 0x0200 << 16}, {20, 0x100}, {24, 5}})
                  .status,
              1);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_STOP, 12, 0).status, 0);

    // A table of type 4 with two given entries comes back as it was set.
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 44, 0,
                  {{12, 4},
                   {16, 2 | 1 << 16},
                   {20, 10'000'000},
                   {28, 0x100},
                   {32, 33'333'333},
                   {40, 0x400}})
                  .status,
              0);
    const auto table = Ask(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 44, 0, {{12, 4}});
    ASSERT_EQ(table.status, 0);
    EXPECT_EQ(table.length, 44u);
    EXPECT_EQ(table.Word(16) & 0xFFFF, 2u);
    EXPECT_EQ(table.Word(32), 33'333'333u);
    EXPECT_EQ(table.Word(40), 0x400u);
    struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    } const refusals[] = {
        {CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 44, {{12, 9}}, 1},                     // no type 9
        {CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 44, {{12, 4}, {16, 17}}, 1},           // 17 entries
        {CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 32, {{12, 4}, {16, 2 | 1 << 16}}, 1},  // short
        {CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, {{12, 1}, {16, 3}}, 1},
        {CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, {{12, 1}, {16, 9}}, 0},
        // Not streaming: the mode and the strobe have nothing to act on.
        {CISP_CMD_CH_AE_MODE_SET, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_AE_STROBE_PARAM_SET, 48, {}, 0},
        {CISP_CMD_CH_AE_SPEED_SET, 16, {{12, 64}}, 0},
        {CISP_CMD_CH_AE_2WAYSPEED_SET, 16, {{12, 64 | 96 << 8}}, 0},
    };
    for (const auto& k : refusals) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(Ask(k.id, k.length, 0, k.words).status, k.status);
    }
    const auto speeds = Ask(CISP_CMD_CH_AE_2WAYSPEED_GET, 16, 0);
    EXPECT_EQ(speeds.Word(12) & 0xFFFF, 64u | 96u << 8);
    // A panorama (mode 1) holds the local tone mapping (algorithm-control property 0x140E) even
    // before the stream; any other mode lets it go.
    for (const uint32_t mode : {1u, 0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_MODE_SET, 16, 0, {{12, mode}}).status, 0);
        const auto hold = Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, 0x140E}});
        ASSERT_EQ(hold.status, 0);
        EXPECT_EQ(hold.Word(16), mode == 1 ? 1u : 0u);
    }
}

// A streaming channel's flash request reaches the capture, which runs one flash sequence at a
// time: a second request while the first runs is refused. An unknown bracketing mode is not
// used, and the request stands.
TEST_P(ChannelCommands, AFlashRequestStartsOneFlashSequenceAtATime) {
    constexpr uint32_t kStreamed = 4;
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kStreamed}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0).status, 0);
    // Flash requested, a 60 ms delay, no manual flash exposure, OIS bracketing mode 3.
    const std::vector<std::pair<uint32_t, uint32_t>> request = {{12, 1 | 60 << 16}, {32, 3}};
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_STROBE_PARAM_SET, 48, 0, request).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_STROBE_PARAM_SET, 48, 0, request).status, 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0).status, 0);
}

TEST_P(ChannelCommands, WhiteBalanceEngineSettingsAreKeptAndBounded) {
    struct {
        uint16_t set, get;
        uint32_t value, answer;
        uint16_t setStatus;
    } const cases[] = {
        {CISP_CMD_TOVRA_CH_AWB_SCHEME_SET, CISP_CMD_TOVRA_CH_AWB_SCHEME_GET, 2, 2, 0},
        // A scheme past the last is refused and the scheme kept.
        {CISP_CMD_TOVRA_CH_AWB_SCHEME_SET, CISP_CMD_TOVRA_CH_AWB_SCHEME_GET, 5, 2, 1},
        {CISP_CMD_TOVRA_CH_AWB_RGB_COLORSPACE_SET, CISP_CMD_TOVRA_CH_AWB_RGB_COLORSPACE_GET, 2, 2,
         0},
        // An unknown colour space selects the first.
        {CISP_CMD_TOVRA_CH_AWB_RGB_COLORSPACE_SET, CISP_CMD_TOVRA_CH_AWB_RGB_COLORSPACE_GET, 7, 0,
         0},
        {CISP_CMD_TOVRA_CH_AWB_SUSPEND_UPON_AE_STABLE_SET,
         CISP_CMD_TOVRA_CH_AWB_SUSPEND_UPON_AE_STABLE_GET, 1, 1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        EXPECT_EQ(Ask(k.set, 16, 0, {{12, k.value}}).status, k.setStatus);
        const auto a = Ask(k.get, 16, 0);
        ASSERT_EQ(a.status, 0);
        EXPECT_EQ(a.Word(12) & 0xFF, k.answer);
    }
    // The engine's updates stop and go on, and so does the algorithm control's use of them.
    EXPECT_EQ(Ask(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AWB_UPDATE_RESUME, 12, 0).status, 0);
    // Bracketing of more than eight values is refused; of none, nothing is done.
    EXPECT_EQ(Ask(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 48, 0, {{12, 9}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 16, 0, {{12, 0}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 24, 0, {{12, 2}, {16, 1}, {20, 2}}).status,
              0);
    const auto stable = Ask(CISP_CMD_TOVRA_CH_AWB_STABLE_GET, 13, 0);
    EXPECT_EQ(stable.status, 0);
    EXPECT_EQ(stable.length, 13u);
    // The colour matrix of a white balance that has not run yet is still answered whole.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_CCM_GET, 48, 0).length, 48u);
    // The calibration matrices come whole: both colour temperatures, then the nine words of each
    // matrix, which differ between the two.
    const auto calibration = Ask(CISP_CMD_TOVRA_CH_AWB_CALIBRATION_MATRIX_GET, 92, 0);
    ASSERT_EQ(calibration.length, 92u);
    EXPECT_EQ(calibration.Word(12), 2800u);
    EXPECT_EQ(calibration.Word(16), 6500u);
    EXPECT_GT(static_cast<int32_t>(calibration.Word(20 + 4 * 4)), 1000);
    EXPECT_GT(static_cast<int32_t>(calibration.Word(56 + 4 * 4)), 1000);
    EXPECT_NE(calibration.Word(20 + 4 * 4), calibration.Word(56 + 4 * 4));
    // The engine's fixed records come whole from the frame.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_MIX_LIGHTING_CCM_SET, 30, 0, {{12, 0x1000}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_TRIM_FILTER_V_SET, 38, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_TRIM_SCALE_PROFILE_SET, 76, 0).status, 0);
    // Its tables: as many entries as the count names, and all of them in the frame.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_PROJECTION_POINT_SET, 24, 0,
                  {{12, 2}, {16, 0x01000100}, {20, 0x02000200}})
                  .status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_PROJECTION_POINT_SET, 24, 0, {{12, 3}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_SKIN_TO_WHITE_LUT_SET, 32, 0, {{12, 1u << 30}}).status, 1);
    // The skin-to-white table is 106 entries of 8 bytes: a frame with a byte per entry is short.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_SKIN_TO_WHITE_LUT_SET, 16 + 106, 0, {{12, 106}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_SKIN_TO_WHITE_LUT_SET, 16 + 106 * 8, 0, {{12, 106}}).status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_WEIGHT_SET, 16, 0, {{12, 7}}).status, 1);
}

// The engine's records of a fixed size come whole from the frame; the other cameras' list is
// bounded by the engine's four cameras and by the frame, and is refused where no white balance
// runs.
TEST_P(ChannelCommands, WhiteBalanceEngineRecordsAndTheOtherCamerasModels) {
    struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    } const cases[] = {
        {CISP_CMD_TOVRA_CH_AWB_2D_CCM_SET, 120, {{12, 0x1000}}, 0},
        {CISP_CMD_TOVRA_CH_AWB_2D_CCM_SET, 119, {}, 1},
        {CISP_CMD_TOVRA_CH_AWB_FLASH_PROJECTION_CONFIG_SET, 456, {}, 0},
        // Two cameras' scales at +40, after the red and blue models.
        {CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET, 88, {{36, 2}}, 0},
        {CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET, 88, {{36, 5}}, 1},
        {CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET, 60, {}, 0},
        {CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET,
         16 + 2 * 28,
         {{12, 2}},
         0},
        {CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET,
         16 + 2 * 28 - 1,
         {{12, 2}},
         1},
        {CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET,
         16 + 5 * 28,
         {{12, 5}},
         1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        SCOPED_TRACE(k.length);
        EXPECT_EQ(Ask(k.id, k.length, 0, k.words).status, k.status);
    }
}

TEST_P(ChannelCommands, ToneMappingContextSwitchingAndNoiseModels) {
    // Context switching needs a configuration.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_CONTEXTSWITCH_ENABLE, 16, 0, {{12, 2}}).status, 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    } const steps[] = {
        {CISP_CMD_TOVRA_CH_CONTEXTSWITCH_ENABLE, 16, {{12, 2}}, 0},
        {CISP_CMD_TOVRA_CH_CONTEXTSWITCH_SET, 16, {{12, 1}}, 0},
        {CISP_CMD_TOVRA_CH_CONTEXTSWITCH_SET, 16, {{12, 7}}, 1},  // no such request
        {CISP_CMD_TOVRA_CH_CONTEXTSWITCH_DISABLE, 12, {}, 0},
        {CISP_CMD_CH_LTM_MODE_SET, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_LTM_MODE_SET, 16, {{12, 5}}, 0},  // past the last: not applied
        {CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE, 16, {{12, 0}}, 0},
        {CISP_CMD_CH_HR_UPDATE_SUSPEND, 12, {}, 0},
        {CISP_CMD_CH_HR_UPDATE_RESUME, 12, {}, 0},
        // The capture keeps thirteen noise models.
        {CISP_CMD_TOVRA_CH_SENSOR_NOISE_MODEL_SET, 32, {{12, 13}}, 1},
        {CISP_CMD_TOVRA_CH_SENSOR_NOISE_MODEL_SET,
         32,
         {{12, 2}, {16, 1}, {20, 2}, {24, 3}, {28, 4}},
         0},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(Ask(k.id, k.length, 0, k.words).status, k.status);
    }
    const auto model = Ask(CISP_CMD_TOVRA_CH_SENSOR_NOISE_MODEL_GET, 32, 0, {{12, 2}});
    ASSERT_EQ(model.status, 0);
    EXPECT_EQ(model.Word(16), 1u);
    EXPECT_EQ(model.Word(24), 3u) << "answered in the order it was sent";
    EXPECT_EQ(model.Word(28), 4u);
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

// General-processing sessions: each start opens the next free session and names it at 14; the
// last stop ends the processing stage. Types beyond 2 and sessions outside the table are refused,
// and so is a frame too short for the session's id.
TEST_P(ChannelCommands, GeneralProcessingSessionsOpenAndCloseInTheFrameHistory) {
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 3}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 14, 0, {{12, 0}}).status, 1) << "short";
    const auto first = Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 1}});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.Word(12) >> 16, 0u) << "session 0";
    const auto second = Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 2}});
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.Word(12) >> 16, 1u) << "session 1";
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, 10}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, 0}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, 1}}).status, 0);
    // The slots are free again, and the channel still streams afterwards.
    const auto again = Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 0}});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.Word(12) >> 16, 0u);
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, 0}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 4}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0).status, 0);
}

// A general-processing request takes the host's input, parameters and descriptor of its outputs to
// the frame history. One that cannot go answers 1 with its reason in the bits at 122 (1: the
// buffers, 2: the request), and the parameters' operation list is checked and given the formats.
TEST_P(ChannelCommands, AGeneralProcessingRequestReachesTheFrameHistoryOrSaysWhy) {
    const auto start = Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 0}});
    ASSERT_EQ(start.status, 0);
    const uint32_t session = start.Word(12) >> 16;
    const auto params = static_cast<uint32_t>(host->Allocate(256));
    const auto input = static_cast<uint32_t>(host->Allocate(0x4000));
    const auto output = static_cast<uint32_t>(host->Allocate(0x4000));
    for (uint32_t i = 0; i < 256; i += 4)
        host->Write<uint32_t>(params + i, 0);
    // Two operations listed from byte 64 of the parameters: codes 3 and 48, sizes 0x20 and 0x80.
    constexpr uint32_t kList = 64;
    host->Write<uint32_t>(params + 16, kList);
    host->Write<uint8_t>(params + kList, 2);
    host->Write<uint32_t>(params + kList + 20, 3 | 0x20 << 16);
    host->Write<uint32_t>(params + kList + 40, 48 | 0x80 << 16);
    using Words = std::vector<std::pair<uint32_t, uint32_t>>;
    // A one-plane input (format 1) and one output of format 7.
    const Words request = {{12, session},      {36, 1},           {48, input}, {52, 0x4000},
                           {88, params},       {92, 256},         {120, 1},    {124 + 20, 7},
                           {124 + 32, output}, {124 + 36, 0x4000}};
    constexpr uint32_t kLength = 124 + 72;
    const auto sent = Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, request);
    ASSERT_EQ(sent.status, 0);
    EXPECT_EQ(sent.Word(120) >> 16, 0u) << "no reason given";
    EXPECT_EQ(host->Read<uint8_t>(params + kList + 2), 1) << "the input's format";
    EXPECT_EQ(host->Read<uint8_t>(params + kList + 3), 7) << "the first output's format";

    // A buffer that cannot be linked is also named in the log.
    const struct {
        const char* why;
        Words change;
        uint32_t bits;
        const char* logged;
    } refused[] = {
        {"a session never opened", {{12, 9}}, 2, nullptr},
        {"six outputs", {{120, 6}}, 2, nullptr},
        {"an input format beyond 8", {{36, 9}}, 2, nullptr},
        {"an output format beyond 25", {{124 + 20, 26}}, 2, nullptr},
        {"parameters outside the host's memory",
         {{88, 0x1000}},
         1,
         ": pGenProcessInputParamBuffer == 0\n"},
        {"metadata outside the host's memory",
         {{104, 0x1000}, {108, 0x100}},
         1,
         ": pGenProcessOutputMetaDataBuffer == 0\n"},
        {"an input filled beyond its size", {{56, 0x4001}}, 1, ": pGenProcessInputBuffer == 0\n"},
        {"an output outside the host's memory",
         {{124 + 32, 0x1000}},
         1,
         ": pGenProcessOutputBuffer[0] == 0\n"},
    };
    for (const auto& r : refused) {
        Words words = request;
        words.insert(words.end(), r.change.begin(), r.change.end());
        const size_t from = host->TerminalText().size();
        const auto a = Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, words);
        EXPECT_EQ(a.status, 1) << r.why;
        EXPECT_EQ(a.Word(120) >> 16, r.bits) << r.why;
        if (r.logged)
            EXPECT_TRUE(RunUntil(
                [&] { return host->TerminalText().find(r.logged, from) != std::string::npos; },
                sim::Milliseconds(1000)))
                << r.why;
    }
    // Operation lists that do not hold: 33 entries, a size of 0x30, entries past the buffer.
    const struct {
        uint32_t at;
        uint8_t value, before;
    } lists[] = {{kList, 33, 2}, {kList + 22, 0x30, 0x20}, {kList, 200, 2}};
    for (const auto& l : lists) {
        host->Write<uint8_t>(params + l.at, l.value);
        const auto a = Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, request);
        EXPECT_EQ(a.status, 1) << l.at;
        EXPECT_EQ(a.Word(120) >> 16, 2u) << l.at;
        host->Write<uint8_t>(params + l.at, l.before);
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength - 72, 0, request).status, 1)
        << "an output beyond the frame";
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, request).status, 0) << "again";
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, session}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, request).status, 1)
        << "the session ended";
}

// Each request's links and descriptor go back once the frame history is done with them, so a
// long run of requests never runs out of either: more requests than the controller has
// descriptors (8) and links (64, three a request) all go through.
TEST_P(ChannelCommands, GeneralProcessingRequestsGiveTheirBuffersBack) {
    const auto start = Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 0}});
    ASSERT_EQ(start.status, 0);
    const uint32_t session = start.Word(12) >> 16;
    const auto params = static_cast<uint32_t>(host->Allocate(256));
    const auto meta = static_cast<uint32_t>(host->Allocate(0x1000));
    const auto input = static_cast<uint32_t>(host->Allocate(0x4000));
    const auto output = static_cast<uint32_t>(host->Allocate(0x4000));
    for (uint32_t i = 0; i < 256; i += 4)
        host->Write<uint32_t>(params + i, 0);
    constexpr uint32_t kLength = 124 + 72;
    const std::vector<std::pair<uint32_t, uint32_t>> request = {
        {12, session}, {36, 1},       {48, input},        {52, 0x4000},
        {88, params},  {92, 256},     {104, meta},        {108, 0x1000},
        {120, 1},      {124 + 20, 7}, {124 + 32, output}, {124 + 36, 0x4000}};
    constexpr int kRequests = 30;
    for (int i = 0; i < kRequests; i++) {
        const auto a = Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, request);
        ASSERT_EQ(a.status, 0) << "request " << i << ", reason " << (a.Word(120) >> 16);
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, session}}).status, 0);
}

// A generic general-processing request links its three lists and its outputs and sends one
// descriptor of them to the frame history, which has no process for it: whether its input drops
// the descriptor (no session) or it refuses it, the descriptor's return gives everything back. A
// request that stops says why in the bits at 14 (1: a buffer, 2: the request), answers 0 and
// gives back at once what it had linked. Runs of requests longer than the descriptors (8), the
// list links (64) and the output links (128) last show that every one goes back each time.
TEST_P(ChannelCommands, AGenericProcessingRequestGivesBackEveryBufferItLinks) {
    using Words = std::vector<std::pair<uint32_t, uint32_t>>;
    const auto lists = static_cast<uint32_t>(host->Allocate(0x300));
    const auto planes = static_cast<uint32_t>(host->Allocate(0x2000));
    constexpr uint32_t kOutputs = 16, kLength = 88 + 72 * kOutputs;
    // Operation list, action list and metadata, each an address, a size and a handle.
    Words request = {{16, kOutputs},      {20, lists}, {24, 0x100}, {28, 1},
                     {36, lists + 0x100}, {40, 0x100}, {44, 2},     {52, lists + 0x200},
                     {56, 0x100},         {60, 3}};
    // Every format that has a buffer, the two-plane ones first; each output a second plane too.
    constexpr uint16_t kFormats[] = {0, 18, 1, 3, 16, 25};
    for (uint32_t i = 0; i < kOutputs; i++) {
        const uint32_t at = 88 + 72 * i;
        request.insert(request.end(), {{at, kFormats[i % std::size(kFormats)]},
                                       {at + 12, planes},
                                       {at + 20, 0x1000},
                                       {at + 24, 100 + i},
                                       {at + 32, planes + 0x1000},
                                       {at + 40, 0x1000}});
    }
    const auto bits = [](const auto& a) { return a.Word(12) >> 16; };
    const auto with = [&](Words change) {
        Words words = request;
        words.insert(words.end(), change.begin(), change.end());
        return words;
    };
    // 16 outputs of up to two planes and three lists each time: 25 requests need each link
    // and descriptor back.
    const auto run = [&](const char* why) {
        for (int i = 0; i < 25; i++) {
            const auto a = Ask(CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, kLength, 0, request);
            ASSERT_EQ(a.status, 0) << why << ", request " << i;
            ASSERT_EQ(bits(a), 0u) << why << ", request " << i;
        }
    };
    run("dropped");
    // The metadata is optional: without it the request needs no buffer there.
    EXPECT_EQ(bits(Ask(CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, kLength, 0,
                       with({{52, 0}, {56, 0}, {60, 0}}))),
              0u)
        << "no metadata";

    const struct {
        const char* why;
        Words change;
        uint32_t bits;
        const char* logged;
    } refused[] = {
        {"17 outputs", {{16, 17}}, 2, nullptr},
        {"an output beyond the frame", {{16, kOutputs + 1}}, 2, nullptr},
        {"the last output of format 2", {{88 + 72 * 15, 2}}, 2, nullptr},
        {"the last output of format 26", {{88 + 72 * 15, 26}}, 2, nullptr},
        {"an operation list outside the host's memory",
         {{20, 0x1000}},
         1,
         ": operationList == 0\n"},
        {"an action list of no size", {{40, 0}}, 1, ": actionList == 0\n"},
        {"metadata outside the host's memory", {{52, 0x1000}}, 1, ": outputMetaData == 0\n"},
        // Format 0 has a second plane, format 1 none: only the first output is refused.
        {"a second plane outside the host's memory",
         {{88 + 32, 0x1000}, {88 + 72 * 2 + 32, 0x1000}},
         1,
         ": pOutputBuffer[0] == 0\n"},
        {"the last output's plane outside the host's memory",
         {{88 + 72 * 15 + 12, 0x1000}},
         1,
         ": pOutputBuffer[15] == 0\n"},
    };
    for (const auto& r : refused) {
        // Nine times each: the refusals that linked fifteen outputs first need them back.
        for (int i = 0; i < 9; i++) {
            const size_t from = host->TerminalText().size();
            const auto a =
                Ask(CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, kLength, 0, with(r.change));
            ASSERT_EQ(a.status, 0) << r.why;
            ASSERT_EQ(bits(a), r.bits) << r.why;
            if (r.logged && i == 0)
                EXPECT_TRUE(RunUntil(
                    [&] { return host->TerminalText().find(r.logged, from) != std::string::npos; },
                    sim::Milliseconds(1000)))
                    << r.why;
        }
        const auto a = Ask(CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, kLength, 0, request);
        EXPECT_EQ(a.status, 0) << "after " << r.why;
        EXPECT_EQ(bits(a), 0u) << "after " << r.why;
    }
    // A one-plane output's unused second plane is not read.
    EXPECT_EQ(bits(Ask(CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, kLength, 0,
                       with({{88 + 72 * 2 + 32, 0x1000}}))),
              0u);

    // With a session the frame history reads each request, one message each, and refuses it.
    const auto start = Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 0}});
    ASSERT_EQ(start.status, 0);
    const size_t from = host->TerminalText().size();
    run("refused");
    const auto refusals = [&] {
        const std::string text = host->TerminalText().substr(from);
        size_t n = 0;
        for (size_t at = text.find(": Invalid session ID!\n"); at != std::string::npos;
             at = text.find(": Invalid session ID!\n", at + 1))
            n++;
        return n;
    };
    RunUntil([&] { return refusals() >= 25; }, sim::Milliseconds(1000));
    EXPECT_EQ(refusals(), 25u);
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, start.Word(12) >> 16}}).status, 0);
}

// A strip-processing session's requests wait for the engine: with seven posted that the engine
// has not processed, the next answers 1 with the buffers' reason (bit 0 at 122).
TEST_P(ChannelCommands, StripProcessingRequestsWaitForTheEngine) {
    const auto start = Ask(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0, {{12, 1}});
    ASSERT_EQ(start.status, 0);
    const uint32_t session = start.Word(12) >> 16;
    const auto params = static_cast<uint32_t>(host->Allocate(256));
    const auto input = static_cast<uint32_t>(host->Allocate(0x4000));
    for (uint32_t i = 0; i < 256; i += 4)
        host->Write<uint32_t>(params + i, 0);
    const std::vector<std::pair<uint32_t, uint32_t>> request = {
        {12, session}, {36, 1}, {48, input}, {52, 0x4000}, {88, params}, {92, 256}};
    constexpr uint32_t kLength = 124;
    constexpr int kBacklog = 7;
    for (int i = 0; i < kBacklog; i++) {
        const auto a = Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, request);
        ASSERT_EQ(a.status, 0) << "request " << i << ", reason " << (a.Word(120) >> 16);
    }
    const auto held = Ask(CISP_CMD_CH_GENERAL_PROCESS, kLength, 0, request);
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.Word(120) >> 16, 1u);
    EXPECT_EQ(Ask(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, 0, {{12, session}}).status, 0);
}

// The visual-inertial output: its sizes (in 64-byte steps) add up to the output size the host
// sizes its pool by, and one that would take it past 32 bits is refused; a down-scale factor the
// scaler does not have becomes 2x; a scaled input is enabled with the auxiliary scaler's pyramid,
// the preview-sized one without.
TEST_P(ChannelCommands, TheVisualInertialOutputIsSizedScaledAndEnabled) {
    ASSERT_EQ(Ask(CISP_CMD_CH_VIO_SET_BLOB_SIZE, 16, 0, {{12, 1024}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_VIO_SET_META_RESERVE, 20, 0, {{12, 200}, {16, 56}}).status, 0);
    const auto first = Ask(CISP_CMD_CH_VIO_GET_OUTPUT_SIZE, 16, 0);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_VIO_SET_BLOB_SIZE, 16, 0, {{12, 3072}}).status, 0);
    const auto second = Ask(CISP_CMD_CH_VIO_GET_OUTPUT_SIZE, 16, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.Word(12) - first.Word(12), 2048u);
    EXPECT_GE(first.Word(12), 1024u + 200 + 56);
    EXPECT_EQ(Ask(CISP_CMD_CH_VIO_SET_BLOB_SIZE, 16, 0, {{12, 0xFFFF'FF00}}).status, 1)
        << "a blob that takes the output past 32 bits";
    EXPECT_EQ(Ask(CISP_CMD_CH_VIO_GET_OUTPUT_SIZE, 16, 0).Word(12), second.Word(12));
    EXPECT_EQ(Ask(CISP_CMD_CH_VIO_SET_CONFIG, 64, 0, {{12, 0}, {16, 45}}).status, 1)
        << "a configuration longer than the frame";

    const auto odd = Ask(CISP_CMD_CH_VIO_DOWN_SCALE_FACTOR_SET, 16, 0, {{12, 0x0C00}});
    ASSERT_EQ(odd.status, 0);
    EXPECT_EQ(odd.Word(12) & 0xFFFF, 2048u) << "3x is not a scaler step";
    EXPECT_EQ(Ask(CISP_CMD_CH_VIO_SET_ENABLE, 16, 0, {{12, 1}}).status, 0) << "a scaled input";
    EXPECT_EQ(Ask(CISP_CMD_CH_VIO_SET_ENABLE, 16, 0, {{12, 0}}).status, 0);
    const auto one = Ask(CISP_CMD_CH_VIO_DOWN_SCALE_FACTOR_SET, 16, 0, {{12, 0x0400}});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.Word(12) & 0xFFFF, 0x400u);
    EXPECT_EQ(Ask(CISP_CMD_CH_VIO_SET_ENABLE, 16, 0, {{12, 1}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_VIO_SET_ENABLE, 16, 0, {{12, 0}}).status, 0);
}

// Face identification: the wide camera's exposure has no identification flows, a mode past the
// four is refused; the networks' arguments are taken.
TEST_P(ChannelCommands, FaceIdentificationStartsOnTheExposureAndTakesItsArguments) {
    struct {
        const char* what;
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    } const steps[] = {
        {"authentication at 30 fps", CISP_CMD_CH_ZID_START, 28, {{12, 0}, {16, 30 << 8}}, 1},
        {"an unknown mode", CISP_CMD_CH_ZID_START, 28, {{12, 4}}, 1},
        {"a frame without the session", CISP_CMD_CH_ZID_START, 24, {{12, 0}}, 1},
        {"the identification's feature", CISP_CMD_CH_ZID_ALGO_ARGS_SET, 14, {{12, 5}}, 0},
        {"the detection's attribute", CISP_CMD_CH_FD_ALGO_ARGS_SET, 14, {{12, 2}}, 0},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Ask(k.id, k.length, 0, k.words).status, k.status);
    }
}

// The networks follow the identification: its mode and retries at the start, its end at the
// stop; the attention network takes the attention switch, the scene analysis its own page and the
// neural detector's switch, which the image flow takes too.
TEST_P(ChannelCommands, TheFaceNetworksFollowTheIdentificationAndTheirSwitches) {
    struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        std::vector<const char*> printed;
    } const steps[] = {
        {CISP_CMD_CH_ZID_START,
         28,
         {{12, 1}, {20, 3}},
         {"FD: FlowType 1", "Attn: FlowType 1 Reset Engagement", "Attn: RetryType 3"}},
        {CISP_CMD_CH_ZID_STOP, 12, {}, {"FD: ZID stopped", "Attn: ZID stopped"}},
        {CISP_CMD_CH_ATTN_ENABLE, 16, {{12, 1}}, {"Attn Enable 1", "Attn: Enable 1 skipAdNet 0"}},
        {CISP_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x1B0B}, {16, 5}}, {"frameDecimation = 5"}},
        {CISP_CMD_CH_PROPERTY_WRITE,
         20,
         {{12, 0x1420}, {16, 1}},
         {"Config FD 1 (AiCam 0)", "enableAttr 0"}},
        {CISP_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x1420}, {16, 0}}, {"Config FD 0 (AiCam 0)"}},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.id);
        const size_t from = host->TerminalText().size();
        Ask(k.id, k.length, 0, k.words);
        for (const char* text : k.printed)
            EXPECT_TRUE(
                RunUntil([&] { return host->TerminalText().find(text, from) != std::string::npos; },
                         sim::Milliseconds(1000)))
                << text;
    }
    // A mode past the four reaches no network.
    const size_t from = host->TerminalText().size();
    EXPECT_EQ(Ask(CISP_CMD_CH_ZID_START, 28, 0, {{12, 4}}).status, 1);
    RunUntil([] { return false; }, sim::Milliseconds(50));
    EXPECT_EQ(host->TerminalText().find("FlowType", from), std::string::npos);
}

// The detector's window in thousandths of the picture: one outside it is refused, one inside is
// taken and answered back as the crop the detector searches.
TEST_P(ChannelCommands, TheFaceDetectorsWindowIsTakenWithinThePictureAndAnsweredBack) {
    const auto window = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return std::vector<std::pair<uint32_t, uint32_t>>{{12, x | y << 16}, {16, w | h << 16}};
    };
    struct {
        uint32_t x, y, w, h;
        uint16_t status;
    } const cases[] = {
        {1000, 0, 1, 1, 1},   {0, 1000, 1, 1, 1},   {0, 0, 0, 10, 1},    {0, 0, 10, 0, 1},
        {500, 0, 501, 10, 1}, {0, 500, 10, 501, 1}, {0, 0, 1001, 10, 1}, {500, 0, 500, 1000, 0},
    };
    // Before a configuration is selected a window is neither kept nor answered.
    EXPECT_EQ(
        Ask(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20, 0, window(0, 0, 500, 500)).status, 0);
    const auto none = Ask(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 20, 0);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.Word(12), 0u);
    EXPECT_EQ(none.Word(16), 0u);
    // The preview output is as large as the front-end scaler's: a window reads back as it was
    // given.
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_FES_OUTPUT_SIZE_SET, 20, 0, {{12, 1920}, {16, 1080}}).status, 0);
    for (uint16_t id : {CISP_CMD_CH_OUTPUT_CONFIG_SET, CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET})
        ASSERT_EQ(Ask(id, 56, 0,
                      {{12, 1920},
                       {16, 1080},
                       {20, 1},
                       {24, 0},
                       {28, 1920},
                       {32, 1920},
                       {44, 1088},
                       {52, 1920}})
                      .status,
                  0);
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << " " << k.y << " " << k.w << " " << k.h);
        EXPECT_EQ(
            Ask(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20, 0, window(k.x, k.y, k.w, k.h))
                .status,
            k.status);
    }
    const auto back = Ask(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 20, 0);
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(back.Word(12), 500u) << "x 500, y 0";
    EXPECT_EQ(back.Word(16), 500u | 1000u << 16);
}

TEST_P(ChannelCommands, TheStatisticsBlockTakesTheHostsAveraging) {
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_RAW_AVERAGE_ENABLE, 13, 0, {{12, 1}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_CSC_GAMMA_SET, 12 + 2 * 256, 0).status, 1)
        << "a gamma one entry short";
}

// The module's shading table is answered alone or after its grid, the sensor's defects as a
// count or as the records that the host's frame must hold, and the wide link's receiver takes
// only the values sent.
TEST_P(ChannelCommands, ShadingTableDefectsAndTheLinksReceiverTuning) {
    const auto table = Ask(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET, 13 + 884, 0);
    ASSERT_EQ(table.status, 0);
    ASSERT_EQ(table.length, 13u + 884u);
    const auto grid = Ask(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET, 152 + 884, 0);
    ASSERT_EQ(grid.status, 0);
    ASSERT_EQ(grid.length, 152u + 884u);
    EXPECT_EQ(grid.bytes[12], table.bytes[12]) << "the same validity";
    EXPECT_TRUE(std::equal(table.bytes.begin() + 13, table.bytes.end(), grid.bytes.begin() + 152));
    // The grid's last column lies at the image's right edge, further than its first.
    const auto info = Ask(CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 16, 0);
    ASSERT_EQ(info.status, 0);
    const uint32_t columns = info.bytes[12];
    ASSERT_GE(columns, 2u);
    float first = 0, last = 0;
    std::memcpy(&first, &grid.bytes[16], 4);
    std::memcpy(&last, &grid.bytes[16 + 4 * (columns - 1)], 4);
    EXPECT_GT(last, first);

    // This module lists no defects: the answer holds none.
    const auto none = Ask(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, 0, {{12, 0}, {16, 9}});
    ASSERT_EQ(none.status, 0);
    EXPECT_EQ(none.Word(16), 0u);
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 16, 0, {{12, 0}}).length, 16u);
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, 0, {{12, 99}}).status, 1)
        << "no such configuration";

    struct {
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    } const tunings[] = {
        {20, {{12, 1}, {16, 5}}, 0}, {24, {{12, 2}, {16, 5}, {20, 7}}, 0},
        {20, {{12, 2}, {16, 5}}, 1},  // the second value is not in the frame
        {16, {{12, 0}}, 1},          {20, {{12, 1}, {16, 0}}, 1},  // not a trim value
    };
    for (const auto& k : tunings) {
        SCOPED_TRACE(k.length);
        EXPECT_EQ(Ask(CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, k.length, 0, k.words).status,
                  k.status);
    }
    // A key-exchange step past the last does nothing; key material longer than its room is
    // refused.
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, 0, {{12, 5}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, 0, {{12, 1}, {16, 129}}).status, 1);
}

// The lens service takes the host's calibration record and answers its own: the channel's
// bring-up registered its module, which the record (any module) matches, so the answer is valid.
TEST_P(ChannelCommands, LensCalibrationGoesToTheLensService) {
    // Any module: lens, actuator, sensor and integrator 0. Coefficients and gravity in 16.16.
    ASSERT_EQ(Ask(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 52, 0,
                  {{28, 0x0002'0000}, {32, 0xFFFF'0000}, {48, 0x0001'8000}})
                  .status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 51, 0).status, 1);
    const auto get = Ask(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 56, 0, {{12, 0xEE}});
    ASSERT_EQ(get.status, 0);
    ASSERT_EQ(get.length, 56u);
    EXPECT_EQ(get.Word(12), 1u) << "valid: the module is known";
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 55, 0).status, 1);
}

// The host's register file goes to consecutive registers of the ISP's configuration block from
// the one the channel word names, and to no register outside it.
TEST_P(ChannelCommands, TheRegisterFileWritesOnlyWithinTheConfigurationBlock) {
    ASSERT_EQ(
        Ask(CISP_CMD_REG_FILE_LOAD, 24, 0, {{12, 2}, {16, 0x1234'5678}, {20, 0x9ABC'DEF0}}).status,
        0);
    EXPECT_EQ(isp->bank(0).Get(0), 0x1234'5678u);
    EXPECT_EQ(isp->bank(0).Get(4), 0x9ABC'DEF0u);
    struct {
        uint16_t channel;
        uint32_t length, count;
    } const refused[] = {
        {1, 20, 1},                  // not a register's first byte
        {0, 20, 2},                  // the second value is not in the frame
        {0, 16 + 4 * 0x401, 0x401},  // past the block's end
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.count);
        EXPECT_EQ(Ask(CISP_CMD_REG_FILE_LOAD, k.length, k.channel, {{12, k.count}}).status, 1);
    }
    EXPECT_EQ(Ask(CISP_CMD_REG_FILE_LOAD, 20, std::nullopt, {{8, 0x8000'0000}, {12, 1}}).status, 1)
        << "a multi-channel flag is part of the address";
    EXPECT_EQ(isp->bank(0).Get(0), 0x1234'5678u);
    // The scene classifier's seventeen confidences.
    EXPECT_EQ(Ask(CISP_CMD_SCENE_CLASSIFIER_SET, 80, 0, {{12, 0x3F00'0000}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_SCENE_CLASSIFIER_SET, 79, 0).status, 1);
}

// A get whose answer does not fit the host's frame is refused, and the host's memory past the
// frame is left as it was: the reply travels in the frame itself.
TEST_P(ChannelCommands, AnAnswerLongerThanItsFrameIsRefusedAndWritesNothingPastIt) {
    constexpr uint32_t kMark = 0xA5A5'A5A5, kRoom = 64;
    struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
    } const cases[] = {
        {CISP_CMD_CH_AWB_CCT_GET, 12, {}},
        {CISP_CMD_CH_AWB_2ND_GAIN_GET, 12, {}},
        {CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 12, {}},
        {CISP_CMD_TOVRA_CH_AWB_SCHEME_GET, 12, {}},
        {CISP_CMD_CH_PLATFORM_INFO_GET, 20, {{12, 1}}},  // the supply's readings
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        const auto at = static_cast<uint32_t>(host->Allocate(kRoom));
        for (uint32_t i = 0; i < kRoom; i += 4)
            host->Write<uint32_t>(at + i, i < k.length ? 0 : kMark);
        host->Write<uint16_t>(at + 4, k.id);
        for (const auto& [offset, value] : k.words)
            host->Write<uint32_t>(at + offset, value);
        ASSERT_TRUE(host->SendEntry("IO", {at, k.length, k.length}));
        const auto got = client->AwaitAnswers(1, AnswerWait(answerWithin, [this] { Serve(); }));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().status, 1);
        for (uint32_t i = k.length; i < kRoom; i += 4)
            EXPECT_EQ(host->Read<uint32_t>(at + i), kMark) << "byte " << i;
    }
}

TEST_P(ChannelCommands, StoragesAndPlatformReadingsComeFromTheCapture) {
    const auto info = Ask(CISP_CMD_CH_NVSTORAGE_INFO_GET, 60, 0);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.length, 60u);
    // The sensor's own storage, as much as the frame holds.
    const auto data = Ask(CISP_CMD_CH_NVSTORAGE_DATA_GET, 64, 0, {{12, 0}, {16, 0x1000}});
    ASSERT_EQ(data.status, 0);
    EXPECT_LE(data.Word(20), 64u - 24u);
    EXPECT_EQ(Ask(CISP_CMD_CH_NVSTORAGE_DATA_GET, 64, 0, {{12, 7}, {16, 16}}).status, 1);
    // The module's supply: four temperatures and four voltages.
    const auto supply = Ask(CISP_CMD_CH_PLATFORM_INFO_GET, 56, 0, {{12, 1}});
    EXPECT_EQ(supply.status, 0);
    EXPECT_EQ(supply.length, 56u);
    // A kind it does not know leaves the frame as it was.
    const auto other = Ask(CISP_CMD_CH_PLATFORM_INFO_GET, 20, 0, {{12, 2}, {16, 0x55}});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.Word(16), 0x55u);
    // A channel without a time-of-flight sensor takes its requests and does nothing.
    EXPECT_EQ(Ask(CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, 20, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_PLATFORM_INFO_GET, 44, 0, {{12, 0}}).status, 1);
    // The wide camera's distortion information fills its record.
    const auto distortion = Ask(CISP_CMD_CH_DISTORTION_INFO_GET, 216, 0);
    EXPECT_EQ(distortion.status, 0);
    EXPECT_EQ(distortion.length, 216u);
    // Its module stores no distortion calibration: the empty data are refused.
    EXPECT_EQ(Ask(CISP_CMD_CH_DISTORTION_DATA_GET, 4364, 0).status, 1);
}

TEST_P(ChannelCommands, CaptureControlAndTheFrameHistory) {
    struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    } const steps[] = {
        {CISP_CMD_CH_FRAMEHISTORY_DEPTH_SET, 16, {{12, 4}}, 0},
        {CISP_CMD_CH_FRAMEHISTORY_SUSPEND_QUEUE, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_FRAMEHISTORY_SUSPEND_QUEUE, 16, {{12, 0}}, 0},
        {CISP_CMD_CH_FRAMEHISTORY_CAPTURE_NOW, 48, {{12, 9 << 16}}, 1},  // nine listed frames
        {CISP_CMD_CH_ISO_PARAMS_SET, 24, {{12, 14}}, 1},                 // past the table
        {CISP_CMD_CH_ISO_PARAMS_SET, 24, {{12, 2}, {16, 100}, {20, 50}}, 0},
        {CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {{12, 9}}, 1},  // no such error source
        {CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {{12, 0}}, 0},
        // Not streaming: there is no still to prepare, and nothing is done.
        {CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_AE_EV_MINUS_ENABLE, 16, {{12, 1}}, 0},
        // A calibration larger than the frame that carries it is refused.
        {CISP_CMD_CH_CAMERA_ALIGNMENT_CAL_SET, 32, {{12, 17}}, 1},
        {CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 3}, {16, 1}}, 0},
        // Controls 0 to 2 are the controller's properties.
        {CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 0}, {16, 1}}, 0},
        {CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 2}, {16, 0}}, 0},
        {CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 9}, {16, 1}}, 0},  // no such control: nothing
        {CISP_CMD_CH_MULTI_CAM_ENABLE, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_MS_MINIMUM_GAIN_PRIORITY_ENABLE, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_AE_MS_RATIO_SET, 16, {{12, 0x100}}, 0},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(Ask(k.id, k.length, 0, k.words).status, k.status);
    }
    const auto iso = Ask(CISP_CMD_CH_ISO_PARAMS_GET, 24, 0, {{12, 2}});
    ASSERT_EQ(iso.status, 0);
    EXPECT_EQ(iso.Word(16), 100u);
    EXPECT_EQ(iso.Word(20), 50u);
    // The history holds no frame yet.
    const auto range = Ask(CISP_CMD_CH_FRAMEHISTORY_PTS_RANGE_GET, 28, 0);
    ASSERT_EQ(range.status, 0);
    EXPECT_EQ(range.Word(12), 0u);
    EXPECT_EQ(range.Word(20), 0u);
}

// The capture's quad-pixel, still, storage and shading answers, the host's streaming mode and the
// wide link's equaliser and receiver trims; the focus recalibration waits for the lens controller.
TEST_P(ChannelCommands, CaptureModesStoragesAndTheWideLink) {
    struct {
        const char* what;
        uint16_t id;
        uint32_t length;
        uint16_t channel;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    } const steps[] = {
        {"quad-pixel binned", CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, 16, 0, {{12, 2}}, 0},
        // With the rear flash found, the main flash's limits follow the quad context's
        // configuration; no configuration is selected, so that read fails and answers.
        {"quad-pixel full resolution",
         CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE,
         16,
         0,
         {{12, 1}},
         1},
        {"quad-pixel off", CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, 16, 0, {{12, 0}}, 0},
        {"no sensor on channel 4", CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, 16, 4, {{12, 0}}, 1},
        {"still at once", CISP_CMD_CH_CAPTURE_NOW, 16, 0, {{12, 1}}, 0},
        {"still at once without a sensor", CISP_CMD_CH_CAPTURE_NOW, 16, 4, {{12, 1}}, 1},
        {"focus recalibration", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 32, 0, {{12, 4}}, 1},
        {"storage of no known device", CISP_CMD_CH_DEVICE_NVM_GET, 64, 0, {{12, 1}, {16, 8}}, 1},
        {"equaliser, adaptive mode 2",
         CISP_CMD_CH_LPDP_EQUALIZTION,
         44,
         0,
         {{12, 2}, {16, 10}, {20, 12}, {36, 7}},
         0},
        // The key's bytes are the receiver's two trims, 1 to 15.
        {"receiver trims",
         CISP_CMD_CH_FACCFG_KEY_SET,
         24,
         0,
         {{12, 3 << 16}, {16, 2}, {20, 0x0905}},
         0},
        {"a receiver trim too high",
         CISP_CMD_CH_FACCFG_KEY_SET,
         24,
         0,
         {{12, 3 << 16}, {16, 1}, {20, 16}},
         1},
    };
    for (const auto& k : steps)
        EXPECT_EQ(Ask(k.id, k.length, k.channel, k.words).status, k.status) << k.what;
    // The sensor's storage, as much as the host asked for and the frame holds.
    const auto storage = Ask(CISP_CMD_CH_DEVICE_NVM_GET, 64, 0, {{12, 0}, {16, 8}});
    ASSERT_EQ(storage.status, 0);
    EXPECT_EQ(storage.Word(20), 8u);
    // The model's shading is flat: seven zero coefficients over whatever the frame held.
    const auto shading = Ask(CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, 72, 0,
                             {{16, 0xFFFFFFFF}, {40, 0xFFFFFFFF}, {68, 0xFFFFFFFF}});
    ASSERT_EQ(shading.status, 0);
    for (uint32_t at = 16; at < 72; at += 4)
        EXPECT_EQ(shading.Word(at), 0u) << at;
    // The host's streaming mode (its low four bits) replaces the tuning's at the next select.
    const auto flowMode = [&] { return Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, 1}}).Word(16); };
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    const uint32_t tuned = flowMode();
    const uint32_t host = tuned == 3 ? 0 : 3;
    ASSERT_EQ(Ask(CISP_CMD_CH_DSC_STREAMING_MODE_SET, 16, 0, {{12, 0x10 | host}}).status, 0);
    EXPECT_EQ(flowMode(), tuned) << "taken at the next select";
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    EXPECT_EQ(flowMode(), host);
}

// Page 0x52 belongs to the flow's engine agent: 0x5202 reports or clears its request statistics,
// 0x5201 switches the vision worker's banks, and the page's other ids are taken without effect.
TEST_P(ChannelCommands, EnginePropertiesReachTheFlowsEngineAgent) {
    const auto write = [&](uint32_t id, uint32_t value) {
        return Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, id}, {16, value}}).status;
    };
    const auto printed = [&](const std::string& what, size_t from) {
        return RunUntil([&] { return host->TerminalText().find(what, from) != std::string::npos; },
                        sim::Milliseconds(1000));
    };
    size_t from = host->TerminalText().size();
    ASSERT_EQ(write(0x5202, 0), 0);
    ASSERT_EQ(write(0x5202, 1), 0);
    EXPECT_TRUE(printed("Tot request 0, duration 0.000 ms", from));
    from = host->TerminalText().size();
    ASSERT_EQ(write(0x5201, 1), 0);
    EXPECT_TRUE(printed("GPVis: dual bank On", from));
    from = host->TerminalText().size();
    ASSERT_EQ(write(0x5210, 1), 0);
    ASSERT_EQ(write(0x5202, 1), 0);
    EXPECT_TRUE(printed("Tot request 0, duration 0.000 ms", from));
    EXPECT_EQ(host->TerminalText().find("Unsupported property [0x5210]", from), std::string::npos);
}

// Diagnosis mode 2 prints the channel's exposure filter; no other mode is known.
TEST_P(ChannelCommands, DiagnosisPrintsTheExposureFilter) {
    const size_t from = host->TerminalText().size();
    EXPECT_EQ(Ask(CISP_CMD_CH_DIAG, 16, 0, {{12, 1}}).status, 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_DIAG, 16, 0, {{12, 2}}).status, 0);
    EXPECT_TRUE(RunUntil(
        [&] { return host->TerminalText().find("lastRequest:", from) != std::string::npos; },
        sim::Milliseconds(1000)));
}

TEST_P(ChannelCommands, PropertiesReachTheirOwnersAndAnUnknownOneIsOnlyPrinted) {
    auto read = [&](uint32_t id) {
        const auto a = Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, id}, {16, 0xABCD}});
        EXPECT_EQ(a.status, 0) << std::hex << id;
        return a.Word(16);
    };
    struct {
        uint32_t id, value, readBack;
    } const cases[] = {
        {0xD02, 0x101, 1},         // the frame history keeps the low byte's truth
        {0xD02, 0x100, 0},         //
        {0x08, 5, 1},              // a controller switch
        {0x710, 1, 1},             //
        {0xC03, 0x12345, 0xFFFF},  // the black level, at most 16 bits
        {0x1603, 25, 25},          // the back channel's flush period
        {0x1603, 30, 25},          // beyond 29 ms it is kept
        {0x72C, 1, 1},             // the statistics block's mode
        {0x72C, 2, 2},             //
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, k.id}, {16, k.value}}).status, 0);
        EXPECT_EQ(read(k.id), k.readBack);
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x72C}, {16, 3}}).status, 1)
        << "the statistics block has modes 1 and 2";
    EXPECT_EQ(read(0x72C), 2u);
    // 0x70C turns on an exposure window of the statistics block, of which there are eight.
    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x70C}, {16, 0x10003}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x70C}, {16, 8}}).status, 1);
    // A new HDR-ratio mode of the tone curve has the exposure take short exposures again over
    // 10 to 20 ms.
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0xA60}, {16, 1}}).status, 0);
    const auto evMinus = Ask(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16, 0);
    ASSERT_EQ(evMinus.status, 0);
    EXPECT_EQ(evMinus.Word(12), 10000u | 20000u << 16);
    // An id that gives no value leaves the host's word as it was.
    EXPECT_EQ(read(0xB00), 0xABCDu);
    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x9999}, {16, 1}}).status, 0);
    EXPECT_NE(host->TerminalText().find("CH = 0x0 Unsupported property [0x9999]"),
              std::string::npos);
    // Multi-scale noise reduction's mode 1 needs buffers of the flow's that it has none of;
    // the other modes go to the algorithm control.
    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x1411}, {16, 1}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x1411}, {16, 2}}).status, 0);
    // 0x01 reads the flow's streaming mode, not the override it writes.
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x01}, {16, 7}}).status, 0);
    EXPECT_EQ(read(0x01), 0u) << "no configuration selected: the flow is in mode 0";
    // The VIO output's suspension says what it did; the MMU's report is printed by a read, in
    // its short and its long form.
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x6090}, {16, 1}}).status, 0);
    EXPECT_NE(host->TerminalText().find("CH = 0x0 PropertyWrite VIO set suspend: 1"),
              std::string::npos);
    const size_t before = host->TerminalText().size();
    EXPECT_EQ(read(0x6000), 0xABCDu);
    EXPECT_NE(host->TerminalText().find("Buffers operations = ", before), std::string::npos);
    // The retention check of 0x5001 reaches the ISP engine's server, which names the sections it
    // takes.
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x5001}, {16, 0}}).status, 0);
    EXPECT_NE(host->TerminalText().find("retention validation takes sections"), std::string::npos);
    // A frame without room for the value is refused before any owner sees it.
    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_READ, 16, 0, {{12, 0xD02}}).status, 1);
    // The back end's debugging pages reach both flows: 0x2102 has each dump the ISP's registers,
    // its first words and then one word at byte 0x1000.
    ASSERT_EQ(
        Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x2102}, {16, 0x1000u << 16 | 1}}).status, 0);
    const auto count = [&](const std::string& what) {
        const std::string text = host->TerminalText();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(RunUntil([&] { return count("RegDump: END") == 2; }, sim::Milliseconds(2000)));
    EXPECT_EQ(count("Dump direct from HW"), 2u);
    EXPECT_EQ(count(":: 0x1000, "), 2u);
}

TEST_P(ChannelCommands, DirectBusAccessReadsTheModuleAndWritesOnlyToItsSensor) {
    // Board 172's wide sensor sits at 0x10 on bus 4 (the first bridge of the power chip); its
    // identity is the big-endian word at register 0.
    constexpr uint16_t kBus = 4;
    constexpr uint32_t kSensor = 0x10;
    const auto id = Ask(CISP_CMD_CH_I2C_READ, 32, kBus, {{12, kSensor}, {16, 0}, {20, 2}, {28, 2}});
    ASSERT_EQ(id.status, 0);
    EXPECT_EQ(id.Word(24), uint32_t{sensor().profile().chipId} << 16);
    // A write to the sensor lands in its register; one to another address on its bus is refused.
    constexpr uint16_t kRegister = 0x0101;
    ASSERT_EQ(Ask(CISP_CMD_CH_I2C_WRITE, 32, kBus,
                  {{12, kSensor}, {16, kRegister}, {20, 2}, {24, 0x03}, {28, 1}})
                  .status,
              0);
    EXPECT_EQ(sensor().Peek(kRegister), 0x03);
    EXPECT_EQ(Ask(CISP_CMD_CH_I2C_WRITE, 32, kBus,
                  {{12, 0x50}, {16, kRegister}, {20, 2}, {24, 0x01}, {28, 1}})
                  .status,
              1);
    // Bus 6 serves the tele module, which the reference board lacks: no camera lets the host
    // reach a device there, although the bus's number is no channel's.
    EXPECT_EQ(Ask(CISP_CMD_CH_I2C_WRITE, 32, 6,
                  {{12, kSensor}, {16, kRegister}, {20, 2}, {24, 0x01}, {28, 1}})
                  .status,
              1);
    EXPECT_NE(host->TerminalText().find("I2C access to (6 10) don't allowed"), std::string::npos);
    struct sRefused {
        const char* why;
        uint16_t bus;
        std::vector<std::pair<uint32_t, uint32_t>> words;
    };
    const sRefused refused[] = {
        {"no bus 16", 16, {{12, kSensor}, {20, 2}, {28, 2}}},
        {"a bus the board lacks", 15, {{12, kSensor}, {20, 2}, {28, 2}}},
        {"an engine bus no module is wired to", 1, {{12, kSensor}, {20, 2}, {28, 2}}},
        {"five address bytes", kBus, {{12, kSensor}, {20, 5}, {28, 2}}},
        {"no data byte", kBus, {{12, kSensor}, {20, 2}, {28, 0}}},
    };
    for (const auto& r : refused)
        EXPECT_EQ(Ask(CISP_CMD_CH_I2C_READ, 32, r.bus, r.words).status, 1) << r.why;
}

// The module's own commands through the capture filter, each whole, short of its record, and on
// a channel without a camera.
TEST_P(ChannelCommands, TheModulesDefectCorrectionStorageCopyAndStatusLedAreAnsweredOnce) {
    struct Row {
        const char* what;
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        int status;
    };
    const Row rows[] = {
        // From the wide camera's module calibration.
        {"defect correction", CISP_CMD_CH_SENSOR_FPDC_GET, 76, {}, 0},
        {"storage copy on", CISP_CMD_CH_META_DATA_DEBUG_INFO_ENABLE, 16, {{12, 1}}, 0},
        {"storage copy off", CISP_CMD_CH_META_DATA_DEBUG_INFO_ENABLE, 16, {{12, 0}}, 0},
        // Board 172 fits no status LED.
        {"status LED brightness", CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_SET, 14, {{12, 300}}, 1},
        {"status LED reading", CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_GET, 14, {}, 1},
        {"status LED debug", CISP_CMD_CH_STATUS_LED_DEBUG_SET, 18, {{12, 1}}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Ask(r.id, r.length, 0, r.words).status, r.status);
        EXPECT_EQ(Ask(r.id, r.length - 2, 0, r.words).status, 1) << "short";
        EXPECT_EQ(Ask(r.id, r.length, 4, r.words).status, 1) << "no camera";
    }
}

TEST_P(ChannelCommands, LinkFrequencyIsChosenFromTheSensorsTable) {
    // The wide sensor's module was read when the channel came up: its link rates are the table's.
    const auto total = Ask(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, 16, 0);
    ASSERT_EQ(total.status, 0);
    const uint32_t count = total.Word(12);
    ASSERT_EQ(count, imx403::IMX403_FREQ_TOT);
    const auto first = Ask(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 20, 0, {{12, 0}});
    ASSERT_EQ(first.status, 0);
    EXPECT_GT(first.Word(16), 0u);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, 0, {{12, 0}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 16, 0).Word(12), 0u);
    // An index far past the table is refused and leaves the selection.
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, 0, {{12, 100}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 16, 0).Word(12), 0u);
    // Channel 4 has no sensor.
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, 16, 4).status, 1);
}

TEST_P(ChannelCommands, SynchronisedGroupsAreSetUpOnTheCapture) {
    struct sStep {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    };
    constexpr uint32_t kGroup = 0x8000u << 16;  // a group command, its own group's channels
    const sStep steps[] = {
        {CISP_CMD_CH_MS_SYNC_SET, 16, {{12, 6}}, 0},  // no such mode: nothing
        {CISP_CMD_CH_MS_SYNC_SET, 16, {{12, 1}}, 0},
        {CISP_CMD_CH_FRAME_SKIPPING_RATIO, 16, {{12, 0}}, 0},
        {CISP_CMD_CH_FRAME_SKIPPING_RATIO, 16, {{12, 2}}, 0},
        {CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, 16, {{8, kGroup}, {12, 1}}, 0},
        {CISP_CMD_CH_MULTICAM_FRAMEHISTORY_SET, 16, {{8, kGroup}, {12, 0}}, 0},
        {CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET,
         88,
         {{8, kGroup}, {12, 0}, {20, 1}, {24, 1}},
         0},
        {CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, 88, {{8, kGroup}, {12, 0}, {20, 5}}, 1},
        {CISP_CMD_CH_MS_SYNC_SET, 16, {{12, 0}}, 0},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(Ask(k.id, k.length, 0, k.words).status, k.status);
    }
}

TEST_P(ChannelCommands, ToneCurveAndTileWeightsReachTheirFilters) {
    // Five signed parameters of the tone curve's adaptation, read back as set.
    const std::vector<std::pair<uint32_t, uint32_t>> curve{
        {12, 0x0010FFF0}, {16, 0x00400020}, {20, 0x0008}};
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_TONE_CURVE_PARAM_SET, 24, 0, curve).status, 0);
    const auto got = Ask(CISP_CMD_TOVRA_CH_TONE_CURVE_PARAM_GET, 24, 0);
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(got.Word(12), 0x0010FFF0u);
    EXPECT_EQ(got.Word(16), 0x00400020u);
    EXPECT_EQ(got.Word(20) & 0xFFFF, 0x0008u);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TONE_CURVE_UPDATE_SUSPEND, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TONE_CURVE_UPDATE_RESUME, 12, 0).status, 0);
    // A 16 x 12 grid of weights fits a frame of 24 + 192 bytes; one byte short is refused.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TILE_WEIGHT_SET, 24 + 192, 0, {{16, 16}, {20, 12}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TILE_WEIGHT_SET, 24 + 191, 0, {{16, 16}, {20, 12}}).status, 1);
}

TEST_P(ChannelCommands, DataFilesAreReadOnlyFromTheHostsSharedMemory) {
    const auto file = static_cast<uint32_t>(host->Allocate(256));
    struct sLoad {
        const char* why;
        uint32_t kind, address, size;
        uint16_t status;
    };
    const sLoad loads[] = {
        {"kinds 1 to 4 need nothing", 3, file, 256, 0},
        {"the settings to restore are kept", 18, file, 256, 0},
        {"an address in the firmware's own memory", 18, 0x100, 256, 1},
        {"a size that runs past shared memory", 18, file, 0xF000'0000u, 1},
        {"a module file too short for its parameters", 7, file, 0x3C, 1},
        {"a spot database that is not one", 19, file, 256, 1},
        // The wide channel's actuator has its lens control driver, which takes the script's lines.
        {"a focus test script", 16, file, 256, 0},
        {"a later focus test script alike", 530, file, 256, 0},
        {"no kind of file", 8, file, 256, 1},
        {"an empty file", 18, file, 0, 1},
    };
    for (const auto& l : loads)
        EXPECT_EQ(
            Ask(CISP_CMD_CH_DATA_FILE_LOAD, 24, 0, {{12, l.kind}, {16, l.address}, {20, l.size}})
                .status,
            l.status)
            << l.why;
    // Several at once: as many as the frame holds.
    EXPECT_EQ(Ask(CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD, 40, 0,
                  {{12, 2}, {16, 1}, {20, file}, {24, 16}, {28, 18}, {32, file}, {36, 16}})
                  .status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD, 40, 0, {{12, 3}}).status, 1);
}

TEST_P(ChannelCommands, YccOutputsTakeTheHostsStrideAndColourRange) {
    // Stride, colour range (2: video-range BT.709), height, format and compression.
    EXPECT_EQ(Ask(CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 32, 0,
                  {{12, 1920}, {16, 2}, {20, 1080}, {24, 0}, {28, 1}})
                  .status,
              0);
    EXPECT_EQ(
        Ask(CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, 24, 0, {{12, 1920}, {16, 1}, {20, 1080}})
            .status,
        0);
    // There are three colour ranges.
    EXPECT_EQ(
        Ask(CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 32, 0, {{12, 1920}, {16, 3}, {20, 1080}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, 24, 0, {{12, 1920}, {16, 7}}).status,
              1);
}

// The focus commands reach the channel's focus filter and its statistics: a focus window waits
// for a configuration and is then placed on the statistics and read back; window weights go to
// the filter and back; a scan is started; a frame too short for its arguments, a channel beyond
// the table and a focus command the filter does not serve yet are refused.
TEST_P(ChannelCommands, FocusCommandsReachTheChannelsFocusFilter) {
    const std::vector<std::pair<uint32_t, uint32_t>> window = {
        {12, 0}, {16, 350 | 300u << 16}, {20, 300 | 300u << 16}};
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0, window).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET, 24, 0, {{12, 0}}).Word(16), 0u)
        << "without a configuration nothing is stored";
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 4}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0, window).status, 0);
    const auto placed = Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET, 24, 0, {{12, 0}});
    ASSERT_EQ(placed.status, 0);
    EXPECT_NEAR(placed.Word(16) & 0xFFFF, 350, 2);
    EXPECT_NEAR(placed.Word(16) >> 16, 300, 2);
    EXPECT_NEAR(placed.Word(20) & 0xFFFF, 300, 2);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET, 24, 0, {{12, 16}}).status, 1);

    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET, 28, 0, {{12, 0x0309}}).status, 0);
    const auto weights = Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_GET, 28, 0);
    ASSERT_EQ(weights.status, 0);
    EXPECT_EQ(weights.Word(12) & 0xFFFF, 0x0309u);
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_START, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_START, 16, 0).status, 1) << "short";
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 6).status, 1) << "no such channel";

    // The engine's own parameters read back as they were written: the early-out bytes, the
    // Kaleido switch, the five new search switches, the focus mode and the matrix configuration.
    struct Word {
        uint32_t at, value, mask;  // The bytes the answer carries.
    };
    struct RoundTrip {
        uint16_t set, get;
        uint32_t length;
        std::vector<Word> words;
    };
    const RoundTrip trips[] = {
        {CISP_CMD_CH_AF_EARLYOUT_SET,
         CISP_CMD_CH_AF_EARLYOUT_GET,
         16,
         {{12, 0x04030201, 0xFFFFFFFF}}},
        {CISP_CMD_CH_AF_KALEIDO_SET, CISP_CMD_CH_AF_KALEIDO_GET, 16, {{12, 1, 0xFF}}},
        {CISP_CMD_CH_AF_NEWCBAFSEARCH_SET,
         CISP_CMD_CH_AF_NEWCBAFSEARCH_GET,
         20,
         {{12, 0x00010101, 0xFFFFFFFF}, {16, 1, 0xFF}}},
        {CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_SET,
         CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_GET,
         16,
         {{12, 2, 0xFFFF}}},
        {CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_SET,
         CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_GET,
         24,
         {{12, 60 | 3u << 16, 0xFFFFFFFF}, {16, 50 | 10u << 16, 0xFFFFFFFF}, {20, 100, 0xFFFF}}},
    };
    for (const RoundTrip& t : trips) {
        SCOPED_TRACE(t.set);
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint32_t needed = 12;
        for (const Word& w : t.words) {
            words.emplace_back(w.at, w.value);
            needed = w.at + static_cast<uint32_t>(std::bit_width(w.mask) / 8);
        }
        EXPECT_EQ(Ask(t.set, needed - 1, 0, words).status, 1) << "short";
        ASSERT_EQ(Ask(t.set, t.length, 0, words).status, 0);
        const auto back = Ask(t.get, t.length, 0);
        ASSERT_EQ(back.status, 0);
        for (const Word& w : t.words)
            EXPECT_EQ(back.Word(w.at) & w.mask, w.value) << w.at;
    }
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_SET, 16, 0, {{12, 0}}).status, 0);

    // A list of five search positions, then a frame that lacks its last position, more positions
    // than a scan holds, and a list while the focus-now hint owns the search: all leave it.
    ASSERT_EQ(
        Ask(CISP_CMD_CH_AF_SEARCH_POS_SET, 24, 0, {{12, 5}, {16, 0x40302010}, {20, 0x50}}).status,
        0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_SEARCH_POS_SET, 20, 0, {{12, 5}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_SEARCH_POS_SET, 16 + 300, 0, {{12, 300}}).status, 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x741}, {16, 1}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_SEARCH_POS_SET, 20, 0, {{12, 1}, {16, 9}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x741}, {16, 0}}).status, 0);
    const auto list = Ask(CISP_CMD_CH_AF_SEARCH_POS_GET, 16 + 256, 0);
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(list.Word(12), 5u);
    EXPECT_EQ(list.Word(16), 0x40302010u);
    EXPECT_EQ(list.Word(20) & 0xFF, 0x50u);
    for (const uint16_t id :
         {CISP_CMD_TOVRA_CH_AF_FOCUS_POS_OVERRIDE_SET, CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_ENABLE,
          CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_ENABLE})
        EXPECT_EQ(Ask(id, 16, 0, {{12, 1}}).status, 0) << id;
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_POS_OVERRIDE_SET, 16, 0, {{12, 256}}).status, 0);
}

// The focus filter's switches and queries: the focus-now hint and the range restriction read
// back; the matrix mode's record and the scan history are answered whole into a frame with room
// for them and refused, nothing written, into one a byte short; the slave camera's focus reads
// its word; the focus hint, focus tracking and phase detection's control are served; the
// bracket's settle time is taken. Short frames and a channel beyond the table are
// refused.
TEST_P(ChannelCommands, FocusQueriesAnswerWholeShortAndToABadChannel) {
    for (const auto [set, get] :
         {std::pair{CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET},
          std::pair{CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET,
                    CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET}}) {
        SCOPED_TRACE(set);
        EXPECT_EQ(Ask(set, 12, 0).status, 1) << "short";
        ASSERT_EQ(Ask(set, 16, 0, {{12, 1}}).status, 0);
        const auto back = Ask(get, 16, 0);
        ASSERT_EQ(back.status, 0);
        EXPECT_EQ(back.Word(12) & 0xFF, 1u);
        ASSERT_EQ(Ask(set, 16, 0, {{12, 0}}).status, 0);
        EXPECT_EQ(Ask(get, 16, 6).status, 1) << "no such channel";
    }
    constexpr uint32_t kMatrixRecord = 2714, kHistoryRecord = 528 + 16 * 2052;
    for (const auto [id, bytes] :
         {std::pair{CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_DEBUG_GET, kMatrixRecord},
          std::pair{CISP_CMD_TOVRA_CH_AF_SCAN_HISTORY_GET, kHistoryRecord}}) {
        SCOPED_TRACE(id);
        const auto whole = Ask(id, bytes, 0, {{12, 0xAAAAAAAA}, {bytes - 4, 0xAAAAAAAA}});
        ASSERT_EQ(whole.status, 0);
        EXPECT_EQ(whole.length, bytes);
        EXPECT_EQ(whole.Word(12), 0u) << "no selection or search yet";
        const auto shortFrame = Ask(id, bytes - 1, 0, {{12, 0xAAAAAAAA}});
        EXPECT_EQ(shortFrame.status, 1);
        EXPECT_EQ(shortFrame.Word(12), 0xAAAAAAAAu) << "nothing written";
        EXPECT_EQ(Ask(id, bytes, 6).status, 1);
    }
    for (const uint16_t id :
         {CISP_CMD_TOVRA_CH_FOCUS_SLAVE_POS_GET, CISP_CMD_TOVRA_CH_FOCUS_SLAVE_DIST_GET}) {
        const auto got = Ask(id, 16, 0, {{12, 0xAAAAAAAA}});
        ASSERT_EQ(got.status, 0) << id;
        EXPECT_EQ(got.Word(12), 0u) << "no slave camera reported";
        EXPECT_EQ(Ask(id, 16, 6).status, 1);
    }
    // The focus hint is answered by phase detection; focus tracking sets the focus filter's two
    // switches, which read back; phase detection takes a control word.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_HINT, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_HINT, 12, 6).status, 1) << "no such channel";
    for (const uint32_t on : {1u, 0u}) {
        ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_TRACKING_ENABLE, 16, 0, {{12, on}}).status, 0);
        for (const uint32_t property : {0x718u, 0x719u})
            EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, property}}).Word(16), on)
                << property;
    }
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_TRACKING_ENABLE, 12, 0).status, 1) << "short";
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL, 20, 0, {{12, 1}, {16, 7}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL, 15, 0).status, 1) << "short";
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL, 16, 6).status, 1) << "no such channel";
    // The focus position: one byte, the low byte of the position word of the capture's focus
    // configuration (the actuator's configuration word, 0 on this module), logged with it.
    const size_t from = host->TerminalText().size();
    const auto position = Ask(CISP_CMD_CH_AF_FOCUS_POS_GET, 16, 0, {{12, 0xAAAAAAAA}});
    ASSERT_EQ(position.status, 0);
    EXPECT_EQ(position.Word(12), 0xAAAAAA00u) << "one byte written";
    EXPECT_TRUE(RunUntil(
        [&] {
            return host->TerminalText().find("AF Focus Position Get [0] OK", from) !=
                   std::string::npos;
        },
        sim::Milliseconds(1000)));
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_FOCUS_POS_GET, 16, 6).status, 1) << "no such channel";
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20, 0, {{16, 30000}}).status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 19, 0).status, 1);

    // The soft landing's three words go to the capture, which keeps none of them: its answer is
    // the three words, 0.
    const std::vector<std::pair<uint32_t, uint32_t>> landing = {
        {12, 40 | 7u << 16}, {16, 5000}, {20, 300}};
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_SOFTLANDING_SET, 23, 0, landing).status, 1) << "short";
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_SOFTLANDING_SET, 24, 0, landing).status, 0);
    const auto kept = Ask(CISP_CMD_CH_AF_SOFTLANDING_GET, 24, 0, {{12, 0xAAAAAAAA}});
    ASSERT_EQ(kept.status, 0);
    EXPECT_EQ(kept.length, 24u);
    for (const uint32_t at : {12u, 16u, 20u})
        EXPECT_EQ(kept.Word(at), 0u) << at;
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_SOFTLANDING_GET, 23, 0).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_SOFTLANDING_SET, 24, 6, landing).status, 1);

    // The high-rate focus switch is the channel's flag that property 0x700 reads.
    for (const uint32_t enable : {1u, 0u}) {
        ASSERT_EQ(Ask(CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, 16, 0, {{12, enable}}).status, 0);
        EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, 0x700}}).Word(16), enable);
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, 12, 0).status, 1) << "short";
    EXPECT_EQ(Ask(CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, 16, 6, {{12, 1}}).status, 1);
}

// The focus windows' configuration and the multi-camera focus switches: the weights also place
// the window table on the statistics (each placed window logged), the face window's scale 0 is
// sent as 4096, the floating mask is logged, the multi-camera behaviour reads back as the focus
// filter took it; for these, the window rows, the switches, the phase pixels and focus-now, a
// frame short of its arguments and a channel beyond the table are refused.
TEST_P(ChannelCommands, FocusWindowConfigurationAndMultiCameraSwitches) {
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 4}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0,
                  {{12, 0}, {16, 350 | 300u << 16}, {20, 300 | 300u << 16}})
                  .status,
              0);
    const size_t from = host->TerminalText().size();
    struct Case {
        uint16_t id;
        uint32_t least;  // the frame's least length; the whole frame is sent as 16 bytes or more
        std::vector<std::pair<uint32_t, uint32_t>> words;
        const char* logged;     // nullptr: nothing to look for
        uint32_t answered = 0;  // the frame that holds the answer, when longer
    };
    const Case cases[] = {
        {CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET,
         28,
         {{12, 0x0309}},
         "AF Window Set [#0: 350, 300, 300, 300] \n"},
        {CISP_CMD_TOVRA_CH_AF_WINDOW_FD_CONFIG, 16, {{12, 3}}, "AF FD Config [win 3] [scale 4096]"},
        {CISP_CMD_TOVRA_CH_AF_WINDOW_FD_CONFIG,
         16,
         {{12, 0xFFFF | 2048u << 16}},
         "AF FD Config [win 65535] [scale 2048]"},
        {CISP_CMD_TOVRA_CH_AF_WINDOW_FLOATING_CONFIG, 14, {{12, 5}}, "AF Floating Config [mask 5]"},
        {CISP_CMD_TOVRA_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE, 13, {{12, 1}}, nullptr},
        {CISP_CMD_TOVRA_CH_AF_MASTER_SLAVE_CONTRAST_FOCUS_ENABLE, 13, {{12, 1}}, nullptr},
        {CISP_CMD_TOVRA_CH_FOCUS_MULTICAM_BEHAVIOR_SET, 16, {{12, 2}}, nullptr},
        {CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET, 16, {{12, 0}}, nullptr, 24},
        {CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET,
         24,
         {{12, 1}, {16, 100 | 100u << 16}, {20, 200 | 200u << 16}},
         "AF Window Set [#1: 100, 100, 200, 200]"},
        {CISP_CMD_TOVRA_CH_AF_PEAK_PREDICT_ENABLE_SET, 13, {{12, 1}}, nullptr},
        {CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE, 13, {{12, 0}}, nullptr},
        {CISP_CMD_CH_AF_UPDATE_SUSPEND, 12, {}, nullptr},
        {CISP_CMD_CH_AF_UPDATE_RESUME, 12, {}, nullptr},
        {CISP_CMD_TOVRA_CH_PHASEPIXEL_ENABLE, 16, {{12, 0}}, nullptr},
        {CISP_CMD_TOVRA_CH_RAW_PDP_ENABLE, 13, {{12, 0}}, nullptr},
        {CISP_CMD_TOVRA_CH_AF_FOCUS_NOW, 44, {}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        const uint32_t whole = std::max({k.least, k.answered, 16u});
        EXPECT_EQ(Ask(k.id, k.least - 1, 0, k.words).status, 1) << "short";
        EXPECT_EQ(Ask(k.id, whole, 6, k.words).status, 1) << "no such channel";
        const auto answer = Ask(k.id, whole, 0, k.words);
        EXPECT_EQ(answer.status, 0);
        if (k.logged)
            EXPECT_TRUE(RunUntil(
                [&] { return host->TerminalText().find(k.logged, from) != std::string::npos; },
                sim::Milliseconds(1000)))
                << k.logged;
    }
    // Behaviours 1 and 2 are the focus filter's 1; any other is its 0.
    constexpr uint32_t kPropMultiCamBehavior = 0x732;
    for (const auto [sent, kept] : {std::pair{1u, 1u}, std::pair{2u, 1u}, std::pair{5u, 0u}}) {
        SCOPED_TRACE(sent);
        ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_FOCUS_MULTICAM_BEHAVIOR_SET, 16, 0, {{12, sent}}).status,
                  0);
        EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, kPropMultiCamBehavior}}).Word(16),
                  kept);
    }
}

// A focus window for the camera group reaches both rear cameras, each placing it in its own view
// (the placed windows are logged); one for the wide camera alone leaves the tele camera's as it
// was.
TEST_P(ChannelCommands, AGroupsFocusWindowReachesBothRearCameras) {
    constexpr uint32_t kGroupFrame = 0x80000000u;
    for (const uint16_t ch : {0, 1})
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, ch, {{12, 0}}).status, 0) << ch;
    const std::vector<std::pair<uint32_t, uint32_t>> window = {
        {12, 2}, {16, 400 | 400u << 16}, {20, 200 | 200u << 16}};
    const auto logged = [&](size_t from, const char* line) {
        return RunUntil([&] { return host->TerminalText().find(line, from) != std::string::npos; },
                        sim::Milliseconds(1000));
    };
    constexpr const char* kWide = "CH = 0x0   AF Window Set [#2: 400, 400, 200, 200] OK";
    constexpr const char* kTele = "CH = 0x1   AF Window Set [#2: ";
    size_t from = host->TerminalText().size();
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, std::nullopt,
                  {{8, kGroupFrame}, window[0], window[1], window[2]})
                  .status,
              0);
    EXPECT_TRUE(logged(from, kWide));
    EXPECT_TRUE(logged(from, kTele)) << host->TerminalText().substr(from);
    from = host->TerminalText().size();
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0, window).status, 0);
    EXPECT_TRUE(logged(from, kWide));
    EXPECT_FALSE(logged(from, kTele)) << "the wide camera's own window";
}

// The actuator's queries answer from the capture's focus configuration: the limits as one word,
// the position and step size a byte each (logged), the DAC code two bytes. The calibration shift
// sets the native limits the module gave, each shifted by its own count and kept to 16 bits.
TEST_P(ChannelCommands, FocusActuatorQueriesAndTheCalibrationShift) {
    ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_LIMITS_SET, 16, 0, {{12, 200 | 1800u << 16}}).status, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_STEP_SIZE_SET, 16, 0, {{12, 3}}).status, 0);
    const size_t from = host->TerminalText().size();
    // What each query writes over a filled word: the rest of the word is left as it was.
    const struct {
        uint16_t id;
        uint32_t word;
    } queries[] = {
        {CISP_CMD_CH_FOCUS_LIMITS_GET, 200 | 1800u << 16},
        {CISP_CMD_CH_FOCUS_POSITION_GET, 0xAAAAAA00},  // the module's position word is 0
        {CISP_CMD_CH_FOCUS_STEP_SIZE_GET, 0xAAAAAA03},
        {CISP_CMD_CH_FOCUS_DAC_POSITION_GET, 0xAAAA0000},  // the lens has not moved
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.id);
        const auto got = Ask(q.id, 16, 0, {{12, 0xAAAAAAAA}});
        ASSERT_EQ(got.status, 0);
        EXPECT_EQ(got.length, 16u);
        EXPECT_EQ(got.Word(12), q.word);
        EXPECT_EQ(Ask(q.id, 16, 6).status, 1) << "no such channel";
    }
    EXPECT_TRUE(RunUntil(
        [&] {
            const std::string text = host->TerminalText().substr(from);
            return text.find("AF Focus Position Get [0] OK") != std::string::npos &&
                   text.find("Focus Step size Get [3] OK") != std::string::npos;
        },
        sim::Milliseconds(1000)));

    // The module gives 0 and 2047 as its native limits; a shift that carries the upper limit
    // past 16 bits keeps its low 16.
    const struct {
        uint8_t lower, upper;
        uint32_t limits;
    } shifts[] = {{0, 0, 0x07FF0000}, {4, 1, 0x0FFE0000}, {4, 6, 0xFFC00000}, {0, 20, 0}};
    for (const auto& k : shifts) {
        SCOPED_TRACE(testing::Message() << int{k.lower} << " " << int{k.upper});
        ASSERT_EQ(
            Ask(CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 16, 0, {{12, k.lower | k.upper << 8u}}).status,
            0);
        const auto native = Ask(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 20, 0);
        ASSERT_EQ(native.status, 0);
        EXPECT_EQ(native.Word(12), k.limits);
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 13, 0).status, 1) << "short";
    EXPECT_EQ(Ask(CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 16, 6).status, 1);
}

SCENARIO_ON_BOTH_CORES(ChannelCommands);

// The wide camera's module lists two defective pixels, as its tester wrote them.
class ModuleDefects : public Board172Started {
protected:
    void SetUp() override {
        StartBoard();
        std::span<uint8_t> memory = sensor().Memory();
        memory[0x1004] = 2;  // single pixels
        sensor_rig::BitWriter bits(memory, 0x100B);
        bits.Put(sensor_rig::DefectRecord(208, 128), 25);
        bits.Put(sensor_rig::DefectRecord(308, 228), 25);
        ASSERT_TRUE(BootUp());
        Connect();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}).status, 0);
    }
};

TEST_P(ModuleDefects, AreCountedThenAnsweredIntoAFrameThatHoldsThem) {
    const auto info = Ask(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, 0, {{12, 0}});
    ASSERT_EQ(info.status, 0);
    ASSERT_EQ(info.Word(16), 2u);
    EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 16 + 10 * 2 - 1, 0, {{12, 0}}).status, 1)
        << "a frame a byte short of the records";
    const auto records = Ask(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 16 + 10 * 2, 0, {{12, 0}});
    ASSERT_EQ(records.status, 0);
    ASSERT_EQ(records.length, 16u + 10 * 2);
    // Sorted by row; each record is column, row, then the correction 0, 255, 255.
    const uint32_t column0 = records.Word(16) & 0xFFFF, row0 = records.Word(16) >> 16;
    const uint32_t column1 = records.Word(26) & 0xFFFF, row1 = records.Word(26) >> 16;
    EXPECT_EQ(column1 - column0, 100u);
    EXPECT_EQ(row1 - row0, 100u);
    EXPECT_EQ(records.Word(20) & 0xFFFF, 0u);
    EXPECT_EQ(records.Word(20) >> 16, 0xFFu);
}

SCENARIO_ON_BOTH_CORES(ModuleDefects);

}  // namespace
}  // namespace lumen_tests
