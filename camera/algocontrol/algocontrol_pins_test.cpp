#include "camera/algocontrol/algocontrol_pins.h"

#include <gtest/gtest.h>

#include "camera/algocontrol/gamma_table.h"

namespace {

using namespace algocontrol;

TEST(AlgoControlPins, ChannelAndPortComeBackFromAPin) {
    struct sCase {
        size_t channels, channel, port, input;
    };
    for (const sCase c : {sCase{3, 2, 1, 6}, sCase{3, 0, 0, 4}, sCase{1, 0, 1, 13},
                          sCase{8, 7, 0, 5}, sCase{8, 3, 1, 0}}) {
        const size_t pin = InputPin(c.channels, c.channel, c.port, c.input);
        EXPECT_EQ(PinChannel(c.channels, pin), c.channel) << pin;
        EXPECT_EQ(PinPort(c.channels, pin), c.port) << pin;
        EXPECT_EQ(pin % kInputsPerPort, c.input) << pin;
    }
    // Input 6 of port 1 of channel 2 among three channels.
    EXPECT_EQ(InputPin(3, 2, 1, 6), 76u);
    // No channels: every pin maps to 0.
    EXPECT_EQ(PinChannel(0, 76), 0u);
    EXPECT_EQ(PinPort(0, 76), 0u);
    EXPECT_EQ(OutputPin(2, CALGOCONTROL_OUTPUT_FLOW), 37u);
}

TEST(AlgoControlGamma, BaseCurveIsBt709ScaledAndRoundedHalfUp) {
    uint16_t table[kGammaPoints];
    BaseGammaTable(table);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 1148);  // 1147.5 on the linear part
    EXPECT_EQ(table[3], 3443);
    EXPECT_EQ(table[5], 5744);  // the first point on the power part
    EXPECT_EQ(table[256], 65280);
    for (size_t i = 1; i < kGammaPoints; i++)
        EXPECT_GT(table[i], table[i - 1]) << i;
}

}  // namespace
