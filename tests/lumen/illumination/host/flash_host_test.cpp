// The host's torch and flash LED commands on board 172: they pass the command controller, the
// wide camera's capture filter and the flash driver that its discovery found, and end in the
// LM3566's registers.

#include <cstdint>

#include "camera/abi/commands.h"
#include "tests/lumen/board172.h"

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

}  // namespace
}  // namespace lumen_tests
