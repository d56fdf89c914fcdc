#pragma once

// One direction of the mailbox hardware: a FIFO of 16-byte records.

#include "kit/abi/mailbox.h"
#include "kit/devices/icu.h"
#include "kit/kernel/semaphore.h"

// Flavours 1, 2 and 18 move 64-bit words (PLX_mbi_message) instead.
constexpr uint32_t PLX_MBOX_FLAVOUR_RECORDS = 256;
// What a read answers when nothing waits.
constexpr PLX_status PLX_MBOX_EMPTY = PLX_NO_MEMORY;

enum : uint32_t {
    PLX_MBOX_READ_STATUS = 10,  // a: a selector below; b: a uint32_t to fill in.
    PLX_MBOX_ENABLE = 20,
    PLX_MBOX_ARM = 21,
    PLX_MBOX_DRAIN = 22,
    PLX_MBOX_GET_FLAVOUR = 23,  // b: a uint32_t to fill in.
    PLX_MBOX_SECOND_BLOCK = 24,
};
enum : uint32_t {
    PLX_MBOX_STATUS_CONTROL = 1,
    PLX_MBOX_STATUS_MASK = 2,
    PLX_MBOX_STATUS_SECOND_BLOCK = 3,
};

// Messages are words or records, by the device's flavour.
struct plx_mbox_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*attach)(PLX_dev*, PLX_interrupt_handler handler, void* argument);
    PLX_status (*write)(PLX_dev*, const void* message, int64_t timeout);
    PLX_status (*read_one)(PLX_dev*, void* message);
    PLX_status (*read_many)(PLX_dev*, void* messages, uint32_t* count);
};
extern const plx_mbox_methods plx_dev_mbox_methods;

enum class plx_mbox_direction : uint32_t { outbox = 0, inbox = 1 };

// An interrupt that is 0 is absent.
struct plx_mbox_interrupts {
    PLX_interrupt_spec client = 0;
    PLX_interrupt_spec drained = 0;
    PLX_interrupt_spec overflow = 0;
    PLX_interrupt_spec underflow = 0;
    PLX_interrupt_spec second_block = 0;
};

struct plx_dev_mbox : PLX_dev {
    constexpr plx_dev_mbox(plx_mbox_direction way, plx_mbox_interrupts lines)
        : PLX_dev{&plx_dev_mbox_methods.common}, direction(way), interrupts(lines) {}

    plx_mbox_direction direction;
    plx_mbox_interrupts interrupts;
    plx_icu* controller = nullptr;  // Null: the default one.
    PLX_mmio doorbell = {};
    uint32_t doorbell_bit = 0;
    PLX_mmio second_block = {};
    uint32_t flavour = PLX_MBOX_FLAVOUR_RECORDS;
    bool shared = false;  // Another agent owns the enable and mask registers.
    uint32_t channel = 0;
    bool keep_on_nap = false;

    bool started = false;
    bool touched = false;
    uint32_t saved_second_enable = 0;
    uint32_t saved_second_mask = 0;
    PLX_semaphore writers;
    struct {
        uint32_t control;
        uint32_t send;
        uint32_t receive;
        uint32_t drained_bit;
        uint32_t waiting_bit;
    } layout = {};
};

// The two devices of route 0.
extern plx_dev_mbox* const PLX_DEV_WRAPPER_INBOX;
extern plx_dev_mbox* const PLX_DEV_WRAPPER_OUTBOX;
