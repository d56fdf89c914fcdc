#pragma once

// The I2C master controllers, driven with the SMBus transaction forms and optional packet error
// checking. Addresses are 7-bit.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/devices/device.h"
#include "kit/devices/domainctl.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"

enum : uint32_t {
    PLX_SMBUS_SET_MODE = 20,      // a: the mode word (nonzero).
    PLX_SMBUS_SET_CALLBACK = 21,  // a: function(argument, status), b: argument.
};

using PLX_smbus_callback = void (*)(void* argument, PLX_status status);

struct plx_smbus_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*write_bytes)(PLX_dev*, uint8_t address, const uint8_t* bytes, size_t n);
    PLX_status (*receive)(PLX_dev*, uint8_t address, uint8_t* bytes, size_t n);
    PLX_status (*write)(PLX_dev*, uint8_t address, uint8_t command, const uint8_t* bytes, size_t n);
    PLX_status (*read)(PLX_dev*, uint8_t address, uint8_t command, uint8_t* bytes, size_t n);
    PLX_status (*quick)(PLX_dev*, uint8_t address, bool read);
    PLX_status (*read_command)(PLX_dev*, uint8_t address, uint8_t command, uint8_t* bytes,
                               size_t n);
    PLX_status (*write_read)(PLX_dev*, uint8_t address, const uint8_t* out, size_t w, uint8_t* in,
                             size_t r);
    PLX_status (*block_read)(PLX_dev*, uint8_t address, uint8_t command, uint8_t* bytes,
                             size_t* length);
    PLX_status (*block_write)(PLX_dev*, uint8_t address, uint8_t command, const uint8_t* bytes,
                              size_t n);
    PLX_status (*process_call)(PLX_dev*, uint8_t address, uint8_t command, uint16_t value,
                               uint8_t* out);
    PLX_status (*block_process_call)(PLX_dev*, uint8_t address, uint8_t command, const uint8_t* out,
                                     size_t w, uint8_t* in, size_t* length);
    PLX_status (*state_flags)(PLX_dev*, uint8_t* first, uint8_t* second);
};
extern const plx_smbus_methods plx_dev_smbus_methods;

struct plx_dev_smbus : PLX_dev {
    // Configuration.
    const char* name = nullptr;
    PLX_interrupt_spec interrupt = 0;
    PLX_dev* controller = nullptr;  // Null: the kit's interrupt controller.
    uint64_t poll_interval_us = 0;  // 0: completion by interrupt.
    uint32_t mode = 0;
    uint32_t timing[5] = {};
    uint32_t max_read = 0;  // 0: 128.
    uint32_t max_write = 0;
    PLX_dev* domains = nullptr;  // The domain state controller, when power-managed.
    bool power_managed = false;
    uint32_t domain = 0;
    bool reset_on_error = false;
    uint64_t timeout_us = 0;  // 0: none.
    bool pec = false;

    // State.
    PLX_lock lock;
    PLX_semaphore done;
    uint32_t last_status = 0;
    uint32_t last_counts = 0;
    uint32_t power_references = 0;
    PLX_smbus_callback callback = nullptr;
    void* callback_argument = nullptr;
    bool callback_mode = false;
    bool block_read_pending = false;
    uint32_t block_count = 0;
    uint32_t saved_enables = 0;
    uint32_t expected = 0;  // Bytes the transaction receives.
};

// What a transaction puts into the command FIFO, and the bytes it puts on the wire for the
// packet check. Built before any register is touched.
struct plx_smbus_program {
    static constexpr size_t kMaxWords = 300;
    uint32_t words[kMaxWords];
    size_t count = 0;

    void push(uint32_t word) { words[count++] = word; }
};

// Command words. A is the address byte for writing (bit 0 clear).
namespace plx_smbus_word {
constexpr uint32_t kStart = 0x100;
constexpr uint32_t kStop = 0x200;
constexpr uint32_t kRead = 0x400;
constexpr uint32_t start_write(uint8_t a) {
    return a | kStart;
}
// Repeated START with the address for reading.
constexpr uint32_t start_read(uint8_t a) {
    return (a | 1) | kStart;
}
constexpr uint32_t read_then_stop(uint32_t n) {
    return n | kRead | kStop;
}
constexpr uint32_t last(uint8_t byte) {
    return byte | kStop;
}
constexpr uint32_t quick(uint8_t a, bool read) {
    return a + read + (kStart | kStop);
}
}  // namespace plx_smbus_word
