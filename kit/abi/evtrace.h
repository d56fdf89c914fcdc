#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/abi/bits.h"

// Bits 24-31 class, 16-23 subclass, 0-15 event. Class and subclass select the enable bit.
using PLX_evtrace_code = uint32_t;

constexpr size_t PLX_EVTRACE_BITMAP_SIZE = 8192;

struct PLX_evtrace_record {
    uint64_t timestamp;  // Timebase ticks; written last, 0 while the record is empty.
    PLX_evtrace_code code;
    uint32_t thread;
    uint32_t arguments[4];
};
static_assert(sizeof(PLX_evtrace_record) == 32);

// A payload on endpoint 3.
struct PLX_evtrace_message {
    enum from_host : uint64_t {
        kSetRing = 1,
        kSetBitmap = 2,
        kConsumed = 3,
        kReset = 4,
        kStop = 5,
        kStart = 6,
        kEnableNotifications = 7,
        kQuery = 8,
        kBitmapChanged = 9,
    };
    enum to_host : uint64_t {
        kRecordCount = 1,
        kSharedRing = 2,
        kSharedBitmap = 3,
        kDataReady = 4,
        kLostEvents = 6,
    };

    static constexpr plx_bits type{48, 8};
    static constexpr plx_bits value{0, 48};
    static constexpr plx_bits index{0, 32};
    static constexpr plx_bits ring_count{0, 24};
    static constexpr plx_bits ring_page{24, 24};  // In units of 4 KB.
};
