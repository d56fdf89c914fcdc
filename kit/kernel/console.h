#pragma once

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/kernel/semaphore.h"

// Control codes that an input device answers. The callbacks take (function, argument).
enum : uint32_t {
    PLX_CONSOLE_SET_RECEIVE_CALLBACK = 21,
    PLX_CONSOLE_SET_RECEIVE_THRESHOLD = 33,
    PLX_CONSOLE_SET_TIMEOUT_CALLBACK = 34,
    PLX_CONSOLE_ENABLE_FIFO = 37,
};

struct PLX_console {
    PLX_dev* input = nullptr;
    PLX_dev** outputs = nullptr;
    uint32_t output_count = 0;
    bool input_calls_back = false;  // Otherwise the input must be polled.
    PLX_semaphore input_ready;
};

extern PLX_console* PLX_console_default;

PLX_status PLX_console_add_output_device(PLX_console* console, PLX_dev* device);
PLX_status PLX_console_set_input_device(PLX_console* console, PLX_dev* device);

// Writes to every output of the default console; -1 if one failed. In an image this is `putchar`.
int PLX_putchar(int character);
