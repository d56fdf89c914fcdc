#pragma once

// Endpoint 0: version handshake, endpoint discovery, ping and power requests.

#include <atomic>
#include <cstdint>

#include "kit/abi/management.h"
#include "kit/kernel/workqueue.h"

enum class plx_mgmt_state : uint32_t {
    closed = 1,
    hello_sent = 2,
    announcing = 3,
    ready = 4,
    version_refused = 0x1000,
};

struct plx_management {
    std::atomic<plx_mgmt_state> state{plx_mgmt_state::closed};
    uint32_t route = 0;
    uint32_t endpoint = 0;
    uint16_t host_version = 0;
    uint32_t host_value = 0;
    uint32_t power_state = 0;
    PLX_work work;
    std::atomic<bool> remote_running{false};
    uint32_t announcement_cursor = 0;
};

// Null in a firmware without endpoint 0.
extern plx_management* management_endpoint;

PLX_status plx_mgmt_init();
// Sends the next word of the present-endpoint bitmap; the last always goes, with its flag.
void plx_mgmt_send_announcement(plx_management* record);
PLX_status PLX_platform_ack_local_power_state(uint32_t state);
PLX_status PLX_platform_ack_remote_power_state(uint32_t state);
// Blocks until the host has announced that it is running, and that has been acknowledged.
PLX_status PLX_mgmt_wait_for_host_running();

uint32_t plx_power_state_from_host(uint32_t host_value);
uint32_t plx_power_state_to_host(uint32_t state);
