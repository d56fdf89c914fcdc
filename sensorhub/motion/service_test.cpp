// The motion service's tables: command lengths, radio contexts, wake flags, and the baseband's
// UART configuration checked before it is kept.

#include <gtest/gtest.h>

#include "sensorhub/motion/QVSNXService.h"

namespace {

TEST(QVSNXService, CommandLengthsAndNeverAcceptedCodes) {
    const struct {
        uint8_t code;
        uint32_t length;
    } cases[] = {{1, 5},  {6, 49}, {7, 0},  {10, 28},  {22, 282}, {27, 0}, {35, 29},
                 {40, 0}, {63, 0}, {64, 3}, {65, 200}, {66, 0},   {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(QV_command_length(c.code), c.length) << int{c.code};
}

TEST(QVSNXService, RadioContextsAndWakeFlags) {
    EXPECT_EQ(QV_context_of_class(16), 2u);
    EXPECT_EQ(QV_context_of_class(2), 0u);
    EXPECT_EQ(QV_context_of_class(12), 4u);
    EXPECT_EQ(QV_context_of_class(0x81000), 3u);
    EXPECT_EQ(QV_context_of_class(0xc0010), 2u);
    EXPECT_EQ(QV_context_of_class(0x100000), 4u);
    EXPECT_EQ(QV_context_of_class(7), 1u);
    EXPECT_EQ(QV_wake_flags(1), 2u | 5u << 16);
    EXPECT_EQ(QV_wake_flags(2), 2u);
    EXPECT_EQ(QV_wake_flags(5), 2u | 34u << 16);
    EXPECT_EQ(QV_wake_flags(0), 2u | 34u << 16);
    EXPECT_EQ(QV_wake_flags(10), 2u | 34u << 16);
}

// A value above 3 is refused before anything keeps it.
TEST(QVSNXService, BasebandUartConfigurationIsCheckedFirst) {
    uint16_t value = 7;
    const uint8_t good[] = {0x40, 3, 0}, high[] = {0x40, 4, 0}, other[] = {0x41, 1, 0};
    EXPECT_EQ(QV_baseband_uart_config(good, 3, &value), kSNXSuccess);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(QV_baseband_uart_config(high, 3, &value), kSNXErrorBadArgument);
    EXPECT_EQ(QV_baseband_uart_config(other, 3, &value), kSNXErrorUnsupported);
    EXPECT_EQ(QV_baseband_uart_config(good, 2, &value), kSNXErrorUnsupported);
}

}  // namespace
