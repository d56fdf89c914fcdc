// The arithmetic of the kit's bus and peripheral drivers, against the values their hardware takes.

#include <gtest/gtest.h>

#include "kit/devices/domainctl.h"
#include "kit/devices/gpio.h"
#include "kit/devices/scm.h"
#include "kit/devices/shim.h"
#include "kit/devices/spi.h"
#include "kit/devices/spmi.h"
#include "kit/devices/uart.h"

namespace {

// Each row is worked out by hand, so a change in rounding or in the packing of the divisor word
// shows up here.
TEST(Uart, BaudPicksTheNearerDivisor) {
    struct Case {
        uint32_t rate, clock, oversampling, divisor, fraction;
    };
    // The divisor word keeps the divisor less one in its low bits and 16 less the oversampling
    // from bit 16. For 3,000,000 baud, 24 MHz / (4 x 3,000,000) = 2, which gives 1 and 12.
    const Case cases[] = {
        // 24 MHz / (13 x 115200) = 16.02: 16 is the nearer, stored less one with 16 - 13 above.
        {115200, 24000000, 13, 15 | 3u << 16, 0},
        // The fast rate with the default oversampling takes 10 and a fraction.
        {1250000, 24000000, 13, 1 | 6u << 16, 209100},
        // Above 999,999 baud the oversampling is 4.
        {3000000, 24000000, 13, 1 | 12u << 16, 0},
        // 24 MHz / (13 x 9600) = 192.3: 192.
        {9600, 24000000, 13, 191 | 3u << 16, 0},
    };
    for (const Case& c : cases) {
        const plx_uart_baud baud = plx_uart_compute_baud(c.rate, c.clock, c.oversampling);
        EXPECT_EQ(baud.divisor, c.divisor) << c.rate;
        EXPECT_EQ(baud.fraction, c.fraction) << c.rate;
    }
}

// Event modes 2 to 6 follow 0x200 + 2 x mode, so 2 gives 0x204 and 6 gives 0x20C; the other modes
// have values of their own.
TEST(Gpio, ModesWriteTheirValues) {
    const std::pair<uint32_t, uint32_t> modes[] = {{0, 0x200},  {1, 0x002}, {2, 0x204},
                                                   {6, 0x20C},  {7, 0x22E}, {9, 0x26E},
                                                   {11, 0x00E}, {12, 0x202}};
    for (auto [mode, expected] : modes) {
        uint32_t value = 0;
        EXPECT_EQ(plx_gpio_mode_value(mode, &value), PLX_OK) << mode;
        EXPECT_EQ(value, expected) << mode;
    }
    uint32_t value = 0;
    // Mode 10 is known but has no register value, which is a different answer from a number
    // outside the range, such as 13.
    EXPECT_EQ(plx_gpio_mode_value(10, &value), PLX_NOT_APPLICABLE);
    EXPECT_EQ(plx_gpio_mode_value(13, &value), PLX_BAD_ARGUMENT);
}

TEST(Shim, WatermarkIsMantissaTimesAPowerOfFour) {
    uint32_t exponent = 0, mantissa = 0;
    // 0x100 is 4 x 4^3. It is also 16 x 4^2, so the expected result pins a mantissa that stays
    // below 16.
    EXPECT_EQ(plx_shim_encode_watermark(0x100, &exponent, &mantissa), PLX_OK);
    EXPECT_EQ(exponent, 3u);
    EXPECT_EQ(mantissa, 4u);
    // 12 is also 3 x 4, but the smallest exponent that fits is the one expected.
    EXPECT_EQ(plx_shim_encode_watermark(12, &exponent, &mantissa), PLX_OK);
    EXPECT_EQ(exponent, 0u);
    EXPECT_EQ(mantissa, 12u);
    // 0x400 needs the exponent 4; 17 has no exact form.
    EXPECT_EQ(plx_shim_encode_watermark(0x400, &exponent, &mantissa), PLX_BAD_ARGUMENT);
    EXPECT_EQ(plx_shim_encode_watermark(17, &exponent, &mantissa), PLX_BAD_ARGUMENT);
}

TEST(Spi, DescriptorFromTheChannelsParameters) {
    const plx_dev_spi spi{.clock_a = 24000000, .clock_b = 24000000, .interval_us = 10000};
    PLX_spi_descriptor d{};
    const PLX_spi_parameters mode1{.mode = 1,
                                   .lanes = 4,
                                   .clock = 0,
                                   .divider = 4,
                                   .option_a = 1,
                                   .option_b = 0,
                                   .word_size = 16,
                                   .flag_a = 0,
                                   .flag_b = 1,
                                   .flag_c = 1,
                                   .delay_a_us = 2,
                                   .delay_b_us = 3};
    // With both clocks at 24 MHz, the rate in word 2 is 24,000,000 / 4, and the delays of 2 and 3
    // microseconds become 48 and 72 clock ticks in words 4 and 7.
    ASSERT_EQ(plx_spi_build_descriptor(spi, mode1, &d), PLX_OK);
    EXPECT_EQ(d.words[0], (4u << 17 | 0x1fa0) | 0x8000 | 0x2000 | 0x80000 | 0x4000 | 4 | 1 | 0x18);
    EXPECT_EQ(d.words[1], 3u);
    EXPECT_EQ(d.words[2], 6000000u);
    EXPECT_EQ(d.words[4], 48u);
    EXPECT_EQ(d.words[7], 72u);
    PLX_spi_parameters bad = mode1;
    bad.lanes = 2;
    EXPECT_EQ(plx_spi_build_descriptor(spi, bad, &d), PLX_BAD_ARGUMENT);
    // Starting again from the good parameters leaves the word size as the only reason for the
    // refusal.
    bad = mode1;
    bad.word_size = 24;
    EXPECT_EQ(plx_spi_build_descriptor(spi, bad, &d), PLX_BAD_ARGUMENT);
}

// The read pointer names the last word consumed; only the full flag tells a full ring from an
// empty one.
TEST(Scm, WordsAvailableInTheRing) {
    constexpr uint64_t base = 0x1000;
    constexpr uint32_t size = 12;
    // An unread ring has its read pointer on the last word, 11, so the next word to consume is
    // word 0.
    const uint64_t fresh_read = base + 4 * (size - 1);
    EXPECT_EQ(plx_scm_words_available(base, fresh_read, size, false), 0u);
    // The write pointer names the next word to fill: at word 4, words 0 to 3 are waiting.
    EXPECT_EQ(plx_scm_words_available(base + 16, fresh_read, size, false), 4u);
    // These are the pointers of the empty case above; the flag alone turns 0 into 12. In the
    // wrapped case below, words 10, 11, 0 and 1 are waiting.
    EXPECT_EQ(plx_scm_words_available(base, fresh_read, size, true), size);
    // Wrapped: written up to word 2, consumed up to word 9.
    EXPECT_EQ(plx_scm_words_available(base + 8, base + 36, size, false), 4u);
}

TEST(DomainState, LevelsAndTheirRegisterValues) {
    EXPECT_EQ(plx_domain_level_to_register(1), 4u);
    EXPECT_EQ(plx_domain_level_to_register(2), 15u);
    EXPECT_EQ(plx_domain_level_from_register(4), 1u);
    // 7 is none of the register values 0, 4 and 15, so it reads back as the invalid level 3.
    EXPECT_EQ(plx_domain_level_from_register(7), 3u);
}

TEST(Spmi, EventNumberingOfTheAggregator) {
    EXPECT_EQ(plx_spmi_event_bit(5), 5);
    EXPECT_EQ(plx_spmi_event_bit(PLX_SPMI_COMPLETION), 192);
    // The shift is 32: event 200 becomes bit 232, and the reverse lookup has to take it off again.
    EXPECT_EQ(plx_spmi_event_bit(200), 232);  // Slave events from 192 lie above kind 1's.
    EXPECT_EQ(plx_spmi_vector_of_bit(232), 200u);
    EXPECT_EQ(plx_spmi_vector_of_bit(192), PLX_SPMI_COMPLETION);
    EXPECT_EQ(plx_spmi_vector_of_bit(288), PLX_SPMI_NO_VECTOR);
}

}  // namespace
