#include "kit/kernel/console.h"

#include "kit/kernel/heap.h"

// The kit console: each character goes to every output device in turn, each one busy-waited on
// until it takes the character; one input device wakes a reader through the console's semaphore.

namespace {

PLX_console default_console;

void input_arrived(void* console) {
    PLX_semaphore_signal(&static_cast<PLX_console*>(console)->input_ready);
}

bool failed(PLX_status status) {
    return (status & 0x80000000u) != 0;
}

}  // namespace

PLX_console* PLX_console_default = &default_console;

PLX_status PLX_console_add_output_device(PLX_console* console, PLX_dev* device) {
    auto* grown = static_cast<PLX_dev**>(
        PLX_realloc(console->outputs, (console->output_count + 1) * sizeof(PLX_dev*)));
    if (!grown)
        return PLX_NO_MEMORY;
    console->outputs = grown;
    console->outputs[console->output_count++] = device;
    return PLX_OK;
}

// A device that cannot call back is polled; one that can is asked for its receive timeout too,
// or else to deliver every character.
PLX_status PLX_console_set_input_device(PLX_console* console, PLX_dev* device) {
    const auto callback = reinterpret_cast<void*>(&input_arrived);
    if (PLX_dev_control(device, PLX_CONSOLE_SET_RECEIVE_CALLBACK, callback, console) != PLX_OK) {
        console->input_calls_back = false;
    } else if (PLX_dev_control(device, PLX_CONSOLE_SET_TIMEOUT_CALLBACK, callback, console) !=
               PLX_OK) {
        PLX_dev_control(device, PLX_CONSOLE_ENABLE_FIFO, 0);
        console->input_calls_back = true;
    } else {
        PLX_dev_control(device, PLX_CONSOLE_SET_RECEIVE_THRESHOLD, 4);
        PLX_dev_control(device, PLX_CONSOLE_ENABLE_FIFO, 1);
        console->input_calls_back = true;
    }
    console->input = device;
    return PLX_OK;
}

int PLX_putchar(int character) {
    PLX_console& console = *PLX_console_default;
    uint8_t byte = static_cast<uint8_t>(character);
    bool error = false;
    for (uint32_t i = 0; i < console.output_count; ++i) {
        for (;;) {
            size_t size = 1;
            const PLX_status status =
                PLX_dev_transfer(console.outputs[i], PLX_XFER_MEM_TO_DEV, &byte, &size);
            if (failed(status)) {
                error = true;
                break;
            }
            if (size != 0)
                break;
        }
    }
    return error ? -1 : byte;
}
