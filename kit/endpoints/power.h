#pragma once

// The coprocessor's own (local) power state, the host's (remote) one, and the thread that serves
// both. The mailbox comes up on entering PLX_POWER_RUNNING, which `main` has to request.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kit/kernel/lock.h"
#include "kit/kernel/thread.h"

enum PLX_power_state : uint32_t {
    PLX_POWER_INVALID = 0,
    PLX_POWER_OFF = 1,
    // Round trips: the core powers down, and comes back to the state it left.
    PLX_POWER_HIBERNATE = 2,
    PLX_POWER_LOW = 3,
    PLX_POWER_STANDBY = 4,
    PLX_POWER_STANDBY_RETAINED = 7,
    PLX_POWER_SLEEP = 8,
    PLX_POWER_NAP = 16,  // The kit's own, when idle and not held.
    PLX_POWER_QUIESCED = 32,
    PLX_POWER_RUNNING = 33,
};

// The host forgets shared buffers in these states.
constexpr bool plx_power_state_drops_buffers(uint32_t state) {
    return state < PLX_POWER_STANDBY_RETAINED || state == PLX_POWER_QUIESCED;
}
constexpr bool plx_power_is_cold_start(uint32_t from, uint32_t to) {
    return to == PLX_POWER_RUNNING && plx_power_state_drops_buffers(from);
}
constexpr bool plx_power_is_cold_stop(uint32_t from, uint32_t to) {
    return from == PLX_POWER_RUNNING && plx_power_state_drops_buffers(to);
}
bool plx_power_state_keeps_running(uint32_t state, bool retention_allowed = true);

// Runs on the power thread, at priority 63, under the power lock.
using PLX_power_callback = void (*)(void* argument, uint32_t old_state, uint32_t new_state);

enum PLX_hook_position : uint32_t { PLX_HOOK_FIRST = 0, PLX_HOOK_APPEND = 1, PLX_HOOK_LAST = 2 };

// Hooks see LOCAL transitions: in order going up, in reverse going down.
PLX_status PLX_power_add_transition_hook(PLX_power_callback function, void* argument);
PLX_status plx_power_register_transition_hook(uint32_t position, PLX_power_callback function,
                                              void* argument);
// State callbacks see the HOST's state change.
PLX_status PLX_power_add_state_callback(PLX_power_callback function, void* argument);

// Any context. The firmware starts with one hold, and naps only without any.
void PLX_power_hold(bool raise);
void plx_power_request_local_state(uint32_t state);
// False if the host was in that state already.
bool plx_power_request_remote_state(uint32_t state);

// Creates the thread "power". Null on failure.
PLX_thread* PLX_power_create_thread(size_t stack_size);
[[noreturn]] void plx_power_thread(void* record);

enum class plx_nap_mode : uint32_t { normal = 0, deep = 1, as_sleep = 2 };

struct plx_power_listener {
    PLX_power_callback function;
    void* argument;
    uint32_t last_state;
};

struct plx_power {
    // For the firmware to set.
    uint64_t idle_threshold_us = 0;  // No nap when a timer is due sooner than this.
    bool retention = false;
    plx_nap_mode mode = plx_nap_mode::normal;

    std::atomic<uint32_t> hold_count{1};
    PLX_lock lock;
    PLX_thread* thread = nullptr;
    std::atomic<uint32_t> local_state{PLX_POWER_OFF};
    std::atomic<uint32_t> local_target{PLX_POWER_OFF};
    uint32_t under_way = PLX_POWER_OFF;  // The state being entered, else the current one.
    std::atomic<uint32_t> remote_state{PLX_POWER_OFF};
    std::atomic<uint32_t> remote_target{PLX_POWER_OFF};
    plx_power_listener* hooks = nullptr;  // The first and the last slot are reserved.
    uint32_t hook_count = 0;
    uint32_t hook_capacity = 0;
    plx_power_listener* callbacks = nullptr;
    uint32_t callback_count = 0;
    uint32_t callback_capacity = 0;
    plx_power_listener special = {};  // Called before and after the state callbacks.
    uint32_t nap_depth = 0;
    uint64_t retention_naps = 0;
};
extern plx_power _plx_power;

// Returns whether a nap was abandoned.
bool plx_power_transition(plx_power* power, uint32_t from, uint32_t to, bool report);
// Blocks until the first handshake with the host is complete and the local state is running.
void PLX_power_wait_until_running();
