#pragma once

// The FIFO shim: pools of FIFO memory carved into transmit and receive channels, and the
// interrupts that they share.

#include <cstddef>
#include <cstdint>

#include "kit/devices/device.h"
#include "kit/kernel/interrupt.h"

enum : uint32_t {
    PLX_SHIM_SET_CALLBACK_A = 20,
    PLX_SHIM_CLEAR_CALLBACK_A = 21,
    PLX_SHIM_SET_CALLBACK_B = 22,
    PLX_SHIM_CLEAR_CALLBACK_B = 23,
    PLX_SHIM_SET_THRESHOLD = 24,
    PLX_SHIM_GET_FIFO_LEVEL = 25,
};
constexpr uint32_t PLX_XFER_FILL = 4;

struct plx_shim_channel;

struct plx_shim_controller : PLX_dev {
    uint32_t index = 0;
    uint32_t channel_count = 0;
    uint32_t bank = 0;
    uint32_t additional_banks = 0;
    PLX_interrupt_spec level_interrupt = 0;
    PLX_interrupt_spec watermark_interrupt = 0;
    PLX_interrupt_spec unavailable_interrupt = 0;
    uint32_t pool_count = 0;
    uint32_t* transmit_pools = nullptr;  // The free top of each pool, in bytes.
    uint32_t* receive_pools = nullptr;
    plx_shim_channel** transmit = nullptr;
    plx_shim_channel** receive = nullptr;
};

struct plx_shim_callback {
    void (*function)(void* argument) = nullptr;
    void* argument = nullptr;
};

struct plx_shim_channel : PLX_dev {
    uint32_t index = 0;
    uint32_t elements = 0;  // 2 bits.
    uint32_t mode = 0;
    uint32_t threshold = 0;
    uint32_t watermark = 0;
    uint32_t fifo_size = 0;  // Bytes, a multiple of 4.
    uint32_t pool = 0;
    uint32_t direction = 0;  // 1 transmit, otherwise receive.
    plx_shim_callback hook;
    plx_shim_callback callback_a;
    plx_shim_callback callback_b;
    plx_shim_controller* controller = nullptr;
    uint32_t current_threshold = 0;
    uint32_t watermark_exponent = 0;
    uint32_t watermark_mantissa = 0;
    uint32_t fifo_base_words = 0;
    uint32_t fifo_words = 0;

    bool transmits() const { return direction == 1; }
};

extern const PLX_dev_method_table plx_dev_shim_controller_methods;
extern const PLX_dev_method_table plx_dev_shim_channel_methods;

// mantissa * 4^exponent with the mantissa below 16 and the exponent at most 3.
PLX_status plx_shim_encode_watermark(uint32_t value, uint32_t* exponent, uint32_t* mantissa);
