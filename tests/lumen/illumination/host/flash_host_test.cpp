// The host's torch and flash LED commands on board 172: they pass the command controller, the
// wide camera's capture filter and the flash driver that its discovery found, and end in the
// LM3566's registers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class FlashCommands : public Board172Started {
protected:
    sim::camera::Lm3566& flash(unsigned chip = 0) { return camera->flash(chip); }
    // The answer comes when the driver has staged its writes; the bus sends them after it.
    void Settle() { ASSERT_TRUE(RunFor(sim::Milliseconds(2))); }
};

TEST_P(FlashCommands, TorchAtFullLevelLightsTheCoolLedAndOffIdlesTheChip) {
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, 0, {{12, 255}}).status, 0);
    Settle();
    // The default pair, the 5500 K row's: 49 mA on the cool LED, the warm one off.
    EXPECT_EQ(flash()[0x05], 0x22);
    EXPECT_EQ(flash()[0x06], 0x00);
    EXPECT_EQ(flash()[0x01], 0x19);
    EXPECT_TRUE(flash().TorchLit(1));
    EXPECT_FALSE(flash().TorchLit(2));
    const auto currents = Ask(CISP_CMD_CH_LED_TORCH_CURRENTS_GET, 16, 0);
    ASSERT_EQ(currents.status, 0);
    EXPECT_EQ(currents.Word(12) & 0xFFFF, 2 * 49u) << "both chips' cool LEDs";
    EXPECT_EQ(flash(1)[0x05], 0x22) << "the second strobe module takes the same codes";
    EXPECT_EQ(flash(1)[0x01], 0x19);

    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_OFF, 12, 0).status, 0);
    Settle();
    EXPECT_EQ(flash()[0x01], 0x20);
    EXPECT_FALSE(flash().TorchLit(1));
}

// The focus filter hears whether a light is on (its property 0x749): a projector switch-on, even
// one refused on a channel without a projector, then the torch's switch-off leave it at 0.
TEST_P(FlashCommands, TheFocusHearsTheLastLightCommand) {
    const auto lightOn = [&] {
        const auto answer = Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, 0x749}});
        EXPECT_EQ(answer.status, 0);
        return answer.Word(16);
    };
    Ask(CISP_CMD_CH_PROJECTOR_ON, 16, 0, {{12, 1}});
    EXPECT_EQ(lightOn(), 1u);
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_OFF, 12, 0).status, 0);
    EXPECT_EQ(lightOn(), 0u);
}

TEST_P(FlashCommands, LimitsFromTheHostScaleTheTorch) {
    // A torch limit of 25 mA (8.8): the pair's 50 mA halve.
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 16, 0, {{12, 0 | (25 * 256) << 16}}).status,
              0);
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, 0, {{12, 255}}).status, 0);
    Settle();
    EXPECT_EQ(flash()[0x05], 16) << "24 mA: (24 - 0.977) / 1.4";
    EXPECT_TRUE(flash().TorchLit(1));
}

TEST_P(FlashCommands, TablesLongerThanTheirStorageOrTheFrameAreRefused) {
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, 0, {{12, 255}}).status, 0);
    Settle();
    flash().ClearLog();
    // 71 colour rows, all in the frame: more than the driver keeps.
    constexpr uint32_t kRows71 = 18 + 71 * 14;
    EXPECT_NE(Ask(CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET, kRows71, 0,
                  {{12, 3500 | 5000u << 16}, {16, 71}})
                  .status,
              0);
    // Five rows named, two in the frame.
    EXPECT_NE(Ask(CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET, 18 + 2 * 14, 0,
                  {{12, 3500 | 5000u << 16}, {16, 5}})
                  .status,
              0);
    // 51 luminance rows.
    EXPECT_NE(
        Ask(CISP_CMD_CH_LED_LUMA_CONFIG_PARAMS_SET, 16 + 51 * 6, 0, {{12, 523 | 51u << 16}}).status,
        0);
    // A colour mode past the four answers 0 and changes nothing.
    EXPECT_EQ(Ask(CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, 0, {{12, 4 | 3000u << 16}}).status, 0);
    Settle();
    EXPECT_TRUE(flash().log().empty());
    // The built-in table is still the one in force.
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, 0, {{12, 255}}).status, 0);
    Settle();
    EXPECT_EQ(flash()[0x05], 0x22);
}

SCENARIO_ON_BOTH_CORES(FlashCommands);

// The wide camera streaming with its flash: a host flash request lights the pre-flash, fires the
// main flash in the frame the capture asks for, and that frame's input section says so.
class FlashStream : public FrameStream {
protected:
    void SetUp() override {
        StartFrames();
        frames->SetKeepMetadata(true);
    }
    sim::camera::Lm3566& flash() { return camera->flash(0); }
    // The input section of the host's frame `i`, when its metadata holds one.
    std::optional<sCIspMetaDataSharedInput> Input(size_t i) {
        const auto& frame = frames->frames()[i];
        const auto bytes = HostSectionBytesGet(std::span<const uint8_t>(frame.metadata),
                                               eCISPMetaDataField::Input);
        if (!frame.hasMetadata || bytes.size() < sizeof(sCIspMetaDataSharedInput))
            return std::nullopt;
        sCIspMetaDataSharedInput section;
        std::memcpy(&section, bytes.data(), sizeof section);
        return section;
    }
};

TEST_P(FlashStream, AHostFlashFiresInTheFrameItAsksForAndTheFrameSaysSo) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    const sim::Time period = sensor().FramePeriod();
    ASSERT_TRUE(StreamFor(6, period * 12));
    flash().ClearLog();
    // A flash, 10 ms after the pre-flash, at the register pair 0x4020 (cool code 64, warm 32) with
    // the strobe's load at half.
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_STROBE_PARAM_SET, 48, 0,
                  {{12, 1 | 10u << 16}, {28, 0x4020}, {36, 0x8000}}),
              0);
    // The pre-flash and the focus scan under it take some frames before the main flash.
    bool preflash = false;
    size_t armedAt = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            preflash = preflash || flash().TorchLit(1) || flash().TorchLit(2);
            armedAt = frames->frames().size();
            return flash().FlashArmed(1) || flash().FlashArmed(2);
        },
        period * 300))
        << "pre-flash lit: " << preflash;
    EXPECT_TRUE(preflash);
    // The load halves the pair's currents: 761 mA and 386 mA become 380 mA and 193 mA, codes
    // (0.380 A - 10.9 mA) / 11.725 mA = 31 and 15. Both LEDs are armed (neither code reaches
    // 94), in the masked main-flash mode after the arming write.
    EXPECT_EQ(flash().FlashCode(1), 31);
    EXPECT_EQ(flash().FlashCode(2), 15);
    EXPECT_TRUE(flash().FlashArmed(1) && flash().FlashArmed(2));
    using Write = sim::camera::LedFlashChip::RegisterWrite;
    const std::vector<Write> arming = {{0x03, 31}, {0x04, 15}, {0x01, 0xB0}, {0x01, 0x33}};
    const auto& log = flash().log();
    EXPECT_NE(std::search(log.begin(), log.end(), arming.begin(), arming.end()), log.end())
        << "the codes, then the arming write and the mode";
    // The second strobe module's bus sends the same writes after the first's.
    ASSERT_TRUE(RunFor(sim::Milliseconds(2)));
    EXPECT_EQ(camera->flash(1).FlashCode(1), 31) << "the second strobe module is armed alike";
    EXPECT_EQ(camera->flash(1).FlashCode(2), 15);
    // The sensor's flash-out pulse, set as the chip is armed. Without a timed pulse from the
    // exposure it leads the exposure by the LEDs' 1800 us on-latency, so its delay stops at 0
    // lines, and it lasts the exposure, the readout and the LEDs' off-latency (2400 us or more).
    const auto lines = [&](uint16_t at) {
        return uint32_t{sensor().Peek(at)} << 16 | uint32_t{sensor().Peek(at + 1)} << 8 |
               sensor().Peek(at + 2);
    };
    EXPECT_EQ(sensor().Peek(0x012F), 1) << "flash output enabled";
    EXPECT_EQ(sensor().Peek(0x0348), 1) << "pulse mode";
    EXPECT_EQ(lines(0x0365), 0u) << "delay";
    const uint32_t pulseLines = lines(0x0359);
    ASSERT_TRUE(StreamFor(8, period * 16));
    EXPECT_FALSE(flash().TorchLit(1) || flash().TorchLit(2) || flash().FlashArmed(1) ||
                 flash().FlashArmed(2))
        << "after the main flash the LEDs are dark, the pre-flash's current too";
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    // One frame says it was lit by the main flash: the frame being exposed when the chip was
    // armed, or the next.
    std::vector<size_t> marked;
    for (size_t i = 0; i < frames->frames().size(); i++)
        if (const auto input = Input(i); input && input->flashFrame != 0)
            marked.push_back(i);
    ASSERT_EQ(marked.size(), 1u);
    // The pulse's width in the marked frame's line time: the exposure (at most a frame), the
    // off-latency (at least 2400 us) and the readout.
    const auto input = Input(marked[0]);
    ASSERT_GT(input->captureSize.height, 0);
    const double pulseUs =
        static_cast<double>(pulseLines) * input->readoutTimeUs / input->captureSize.height;
    const double tailUs = 2400.0 + input->readoutTimeUs;
    EXPECT_GE(pulseUs, tailUs - 1);
    EXPECT_LE(pulseUs, tailUs + static_cast<double>(period) / 1000.0);
    EXPECT_GE(marked[0] + 1, armedAt);
    EXPECT_LE(marked[0], armedAt + 2);
    // The focus scan under the pre-flash ended before the main flash, and no other starts after.
    for (size_t i = marked[0]; i < frames->frames().size(); i++)
        EXPECT_FALSE(frames->frames()[i].focusSearching) << "frame " << i;
}

SCENARIO_ON_BOTH_CORES(FlashStream);

}  // namespace
}  // namespace lumen_tests
