#pragma once

// The power manager's FIFO channels: byte streams to other units of the chip, and the controller
// whose one interrupt serves them all.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/semaphore.h"

enum : uint32_t {
    PLX_FIFO_SET_OPTION = 103,        // a: channel (controller) or on (channel); b: on.
    PLX_FIFO_SET_NOTIFICATION = 100,  // b: function, out: argument.
    PLX_FIFO_GET_FREE_SPACE = 101,    // out: uint32_t.
    PLX_FIFO_GET_CAPACITY = 102,      // out: uint32_t.
};

// Transfer flags: bits 0-1 the direction, bit 15 wait for ever.
constexpr uint32_t PLX_FIFO_READ = 1;
constexpr uint32_t PLX_FIFO_WRITE = 2;
constexpr uint32_t PLX_FIFO_WAIT = 0x8000;

struct plx_dev_fifoch;

struct plx_dev_fifoctl : PLX_dev {
    uint32_t group = 0;  // Of the controller's windows; 0 is not valid.
    PLX_interrupt_spec interrupt = 0;
    uint32_t group_count = 0;
    uint32_t channel_count = 0;
    plx_dev_fifoch** channels = nullptr;
};

struct plx_fifo_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    // Microseconds; 0 does not wait.
    PLX_status (*transfer_timeout)(PLX_dev*, uint32_t flags, void* buffer, size_t* length,
                                   int64_t timeout);
};

struct plx_dev_fifoch : PLX_dev {
    uint8_t index = 0;
    plx_dev_fifoctl* controller = nullptr;
    uint32_t configuration = 0;  // Written to the channel at start; 0 leaves notifications off.
    uint32_t capacity = 0;
    PLX_semaphore receive;
    PLX_semaphore transmit;
    void (*notification)(void* argument, uint32_t event) = nullptr;
    void* notification_argument = nullptr;
};

extern const PLX_dev_method_table plx_dev_fifoctl_methods;
extern const plx_fifo_methods plx_dev_fifoch_methods;
