#pragma once

// The SPI controller. The SCM sequencer in front of it runs the transfers; this device resets it
// and builds each sequencer channel's descriptor.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/kernel/lock.h"

constexpr uint32_t PLX_SPI_BUILD_DESCRIPTOR = 23;  // a: parameters, b: 32-byte output.

struct PLX_spi_parameters {
    uint32_t mode;   // 0, 1 or 2.
    uint32_t lanes;  // For mode 1: 1, 4 or 8.
    uint32_t clock;  // 0 clock A, 1 clock B.
    uint32_t divider;
    uint32_t option_a;   // 0 or 1.
    uint32_t option_b;   // 0 or 1.
    uint32_t word_size;  // 8, 16 or 32.
    uint8_t flag_a;
    uint8_t flag_b;
    uint8_t flag_c;
    uint8_t reserved;
    uint32_t delay_a_us;
    uint32_t delay_b_us;
};
static_assert(sizeof(PLX_spi_parameters) == 0x28);

struct PLX_spi_descriptor {
    uint32_t words[8];
};

struct plx_dev_spi : PLX_dev {
    uint32_t clock_a = 0;  // Hz.
    uint32_t clock_b = 0;
    uint32_t interval_us = 0;
    bool descriptor_flag = false;
    PLX_lock lock;
};

extern const PLX_dev_method_table plx_dev_spi_methods;

// The descriptor for `p`, or PLX_BAD_ARGUMENT for a value outside those listed.
PLX_status plx_spi_build_descriptor(const plx_dev_spi& spi, const PLX_spi_parameters& p,
                                    PLX_spi_descriptor* out);
