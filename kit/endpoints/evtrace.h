#pragma once

// Endpoint 3: a ring of binary trace events. The kit's start-up leaves it to the firmware.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/abi/evtrace.h"
#include "kit/devices/device.h"

struct PLX_evtrace_config {
    uint32_t record_count = 0;
    uint32_t notify_threshold = 0;          // The host is told when this few records are free.
    PLX_evtrace_code lost_events_code = 0;  // Takes the last free record, if not 0.
    bool shared = false;                    // The ring and the bitmap are ours, not the host's.
    std::span<std::byte> preset_ring = {};
    std::span<std::byte> preset_bitmap = {};
};

// PLX_DEV_INIT takes a pointer to a PLX_evtrace_config in a. PLX_DEV_IDLE holds notifications and
// waits for the batch that the host has; PLX_DEV_WAKE releases them.
extern PLX_dev* const PLX_dev_evtrace;
constexpr uint32_t PLX_EVTRACE_NOTIFY = 12;
constexpr PLX_status PLX_EVTRACE_NOTIFY_DEFERRED = 2;

// Holds the trace across a cold stop and releases it on the way back.
PLX_status plx_evtrace_add_power_hook();

// Takes events, round robin, while the host is not recording.
void PLX_evtrace_set_early_ring(std::span<PLX_evtrace_record> records);

// Any context.
void PLX_evtrace_trace(PLX_evtrace_code code, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0,
                       uint64_t d = 0);
