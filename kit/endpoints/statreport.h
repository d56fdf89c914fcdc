#pragma once

// Endpoint 4: counters and state tables that the host reads from one shared buffer. The buffer
// appears on each cold start (plx_power_is_cold_start), so owners add their channels from a hook.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/abi/statreport.h"
#include "kit/status.h"

// Runs in a thread. A simple channel is asked for index 0; only state tables use `second_value`.
using PLX_statreport_value = uint64_t (*)(void* argument, uint32_t index, uint64_t* second_value);

struct PLX_statreport_descriptor {
    uint64_t id = 0;
    const char* name = nullptr;
    const char* group = nullptr;
    uint32_t unit = 0;
    uint64_t descriptor = 0;
    uint32_t entry_count = 0;
    PLX_statreport_kind kind = PLX_STATREPORT_SIMPLE;
    PLX_statreport_value value = nullptr;
    void* argument = nullptr;
    std::span<const char* const> state_names = {};
};

// Threads only: waits until the host has acknowledged the new set of channels.
PLX_status PLX_statreport_add_channel(const PLX_statreport_descriptor& descriptor);
bool PLX_statreport_has_channel(uint64_t id);

// Any context.
PLX_status PLX_statreport_set_state_names(uint64_t id, uint32_t first, uint32_t count,
                                          const char* const* names);
PLX_status PLX_statreport_set_state_name(uint64_t id, uint32_t index, const char* name);

PLX_status plx_statreport_init();
