#pragma once

// The SPMI controller: commands through a request FIFO, responses from a response FIFO, and the
// event aggregator that gathers the queue's completion and the slaves' events.

#include <cstddef>
#include <cstdint>

#include "kit/devices/device.h"
#include "kit/endpoints/hash_table.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"

constexpr uint32_t PLX_SPMI_RECOVER = 20;
constexpr PLX_status PLX_SPMI_PREVIOUS_PENDING = 4;  // A deferred write found the last batch busy.

// Aggregator vectors: kind 0 slave events 0-255, kind 1 events 192-223; kind 1 number 192 is the
// queue's completion.
constexpr uint32_t PLX_SPMI_EVENT_KIND1 = 0x10000;
constexpr uint32_t PLX_SPMI_COMPLETION = PLX_SPMI_EVENT_KIND1 | 192;
constexpr uint32_t PLX_SPMI_NO_VECTOR = 0xFFFFFFFF;

// Bit `vector` of the aggregator's 320 pending bits, or -1.
constexpr int plx_spmi_event_bit(uint32_t vector) {
    const uint32_t kind = vector >> 16, number = vector & 0x3FF;
    if (kind == 0)
        return number < 192 ? int(number) : number < 256 ? int(number) + 32 : -1;
    if (kind == 1 && number >= 192 && number < 224)
        return int(number);
    return -1;
}
constexpr uint32_t plx_spmi_vector_of_bit(uint32_t bit) {
    if (bit < 192)
        return bit;
    if (bit < 224)
        return PLX_SPMI_EVENT_KIND1 | bit;
    return bit < 288 ? bit - 32 : PLX_SPMI_NO_VECTOR;
}

struct plx_spmi_aggregator_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    void (*dispatch)(PLX_dev*, uint32_t vector);
    uint32_t (*next_pending)(PLX_dev*);
    bool (*enable)(PLX_dev*, uint32_t vector, bool on);
    PLX_dev_method unused6 = _plx_dev_bad_method;
    PLX_status (*attach)(PLX_dev*, uint32_t vector, PLX_interrupt_handler handler, void* argument);
    PLX_dev_method unused8[7] = {_plx_dev_bad_method, _plx_dev_bad_method, _plx_dev_bad_method,
                                 _plx_dev_bad_method, _plx_dev_bad_method, _plx_dev_bad_method,
                                 _plx_dev_bad_method};
    void (*acknowledge)(PLX_dev*, uint32_t vector);
    PLX_dev_method unused16 = _plx_dev_bad_method;
    bool (*is_next)(PLX_dev*, uint32_t vector);
};
extern const plx_spmi_aggregator_methods plx_dev_spmi_aggregator_methods;

struct plx_spmi_aggregator : PLX_dev {
    uint32_t bank = 0;
    plx_hash_table handlers;
    uint32_t last_vector = PLX_SPMI_NO_VECTOR;
};

struct plx_spmi_history {
    uint32_t* buffer = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint32_t last = 0;
    uint32_t next = 0;

    void record(uint32_t word);
};

// The commands: (slave, address, buffer, length, flag) unless said.
struct plx_spmi_methods {
    PLX_dev_method_table common;
    PLX_status (*unused2)(PLX_dev*);
    PLX_status (*unused3)(PLX_dev*);
    PLX_status (*unused4)(PLX_dev*);
    PLX_status (*extended_write)(PLX_dev*, uint32_t slave, uint32_t address, const uint8_t*, size_t,
                                 uint32_t flag);
    PLX_status (*extended_read)(PLX_dev*, uint32_t slave, uint32_t address, uint8_t*, size_t,
                                uint32_t flag);
    PLX_status (*extended_write_long)(PLX_dev*, uint32_t slave, uint32_t address, const uint8_t*,
                                      size_t, uint32_t flag);
    PLX_status (*extended_read_long)(PLX_dev*, uint32_t slave, uint32_t address, uint8_t*, size_t,
                                     uint32_t flag);
    PLX_status (*register0_write)(PLX_dev*, uint32_t slave, uint32_t address, const uint8_t*,
                                  size_t, uint32_t flag);
    PLX_status (*unused10)(PLX_dev*);
    PLX_status (*unused11)(PLX_dev*);
    PLX_status (*unused12)(PLX_dev*);
    PLX_status (*wakeup)(PLX_dev*, uint32_t slave, uint32_t flag);
    PLX_status (*unused14)(PLX_dev*);
    PLX_status (*register_write)(PLX_dev*, uint32_t slave, uint32_t address, const uint8_t*, size_t,
                                 uint32_t flag);
    PLX_status (*register_read)(PLX_dev*, uint32_t slave, uint32_t address, uint8_t*, size_t,
                                uint32_t flag);
    PLX_status (*write_configuration)(PLX_dev*, uint32_t index, uint32_t value);
};
extern const plx_spmi_methods plx_dev_spmi_methods;

struct plx_dev_spmi : PLX_dev {
    plx_spmi_aggregator aggregator;
    PLX_dev* parent = nullptr;  // Null: the kit's interrupt controller.
    PLX_lock lock;
    PLX_semaphore completed;
    uint32_t outstanding = 0;
    PLX_interrupt_spec parent_vector = 0;
    plx_spmi_history responses;
    plx_spmi_history requests;
    uint32_t response_capacity = 0;
    uint32_t request_capacity = 0;
    uint32_t queue = 0;
    bool polled = false;
    bool deferred = false;
    uint64_t timeout_us = 0;  // 0: no limit.
    bool recover = false;
};

// Set once at initialisation by a controller that is not polled.
extern bool plx_spmi_interrupt_mode;
