#pragma once

// The serial port: polled or FIFO transfers, the baud rate, save and restore across power
// transitions, and the block's interrupts as callbacks.

#include <cstddef>
#include <cstdint>

#include "kit/devices/device.h"
#include "kit/kernel/interrupt.h"

enum : uint32_t {
    PLX_UART_STATUS = 11,
    PLX_UART_SET_BAUD = 20,
    PLX_UART_CAUSE4_CALLBACK = 21,
    PLX_UART_CAUSE5_CALLBACK = 22,
    PLX_UART_RECEIVE = 23,
    PLX_UART_TRANSMIT = 24,
    PLX_UART_STOP_BITS = 25,
    PLX_UART_BREAK = 26,
    PLX_UART_RECEIVE_SETUP = 27,
    PLX_UART_TRANSMIT_SETUP = 28,
    PLX_UART_LOOP_BACK = 29,
    PLX_UART_LINE_OPTION = 30,
    PLX_UART_BREAK_CALLBACK = 31,
    PLX_UART_TRANSMIT_TRIGGER = 32,
    PLX_UART_RECEIVE_TRIGGER = 33,
    PLX_UART_CAUSE3_CALLBACK = 34,
    PLX_UART_ERROR_CALLBACK = 35,
    PLX_UART_DRAIN = 36,
    PLX_UART_FIFO = 37,
    PLX_UART_FLOW_CONTROL = 38,
    PLX_UART_REQUEST_TO_SEND = 39,
    PLX_UART_THIRD_TRIGGER = 40,
    PLX_UART_RECEIVE_LEVEL = 41,
    PLX_UART_TRANSMIT_LEVEL = 42,
};

// Transfer flags.
enum : uint32_t {
    PLX_UART_READ = 1,
    PLX_UART_WRITE = 2,
    PLX_UART_REPEAT = 4,  // Writes the first byte again and again.
    PLX_UART_BLOCK = 0x8000,
};

using PLX_uart_callback = void (*)(void* argument, uint32_t value);

struct plx_uart_callback {
    PLX_uart_callback function = nullptr;
    void* argument = nullptr;
};

struct plx_uart_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*set_baud)(PLX_dev*, uint32_t rate);
};
extern const plx_uart_methods PLX_dev_samsunguart_dispatch;

struct plx_dev_uart : PLX_dev {
    PLX_dev* controller = nullptr;
    PLX_interrupt_spec interrupt = 0;  // 0: none.
    uint32_t clock = 0;                // Hz.
    uint16_t oversampling = 0;         // 0: 13.
    uint32_t option = 0;               // Control bit 10.
    plx_uart_callback cause5, cause4, cause3, error, line_break;
    uint32_t* saved = nullptr;  // Seven registers across a power transition.
};

extern plx_dev_uart PLX_dev_samsunguart_0;

// The divisor register's value for `rate` from `clock` with the configured oversampling.
struct plx_uart_baud {
    uint32_t divisor;   // For register 0x28.
    uint32_t fraction;  // For 0x34 and 0x38.
};
plx_uart_baud plx_uart_compute_baud(uint32_t rate, uint32_t clock, uint32_t oversampling);
