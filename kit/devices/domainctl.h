#pragma once

// The domain state controller: per-domain state requests and control bits, known by number.

#include <cstdint>

#include "kit/devices/device.h"

constexpr uint64_t PLX_DOMAIN_NO_REGISTER = ~uint64_t{0};

// A table ends with a row whose identifier is 0.
struct PLX_domain_config {
    uint32_t id;
    uint64_t configuration;  // Register offsets, or PLX_DOMAIN_NO_REGISTER.
    uint64_t control;
    uint64_t second_control;
};

// Every method is (device, domain, a, b): a set takes its value in a, a get a pointer to a
// uint32_t (a uint8_t for the event flags, whose b clears the flag when set).
using plx_domain_method = PLX_status (*)(PLX_dev*, uint32_t domain, uint64_t a, uint64_t b);

enum plx_domain_slot : uint32_t {
    PLX_DOMAIN_SET_STATE = 3,
    PLX_DOMAIN_GET_STATE = 4,
    PLX_DOMAIN_SET_SECOND_STATE = 5,
    PLX_DOMAIN_GET_SECOND_STATE = 6,
    PLX_DOMAIN_RESET_PULSE = 16,  // a: microseconds, b: also set state 2 meanwhile.
    PLX_DOMAIN_SLOT_COUNT = 31,
};

struct plx_domainctl_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    plx_domain_method slot[PLX_DOMAIN_SLOT_COUNT - 3];

    plx_domain_method operator[](uint32_t n) const { return slot[n - 3]; }
};
extern const plx_domainctl_methods plx_dev_domainctl_methods;

struct plx_dev_domainctl : PLX_dev {
    const PLX_domain_config* domains = nullptr;
};

const PLX_domain_config* plx_dev_domainctl_find(const plx_dev_domainctl* device, uint32_t id);

inline PLX_status PLX_domain_call(PLX_dev* device, uint32_t slot, uint32_t domain, uint64_t a = 0,
                                  uint64_t b = 0) {
    return device->methods_as<plx_domainctl_methods>()[slot](device, domain, a, b);
}

// State levels 0, 1, 2 as the register holds them.
constexpr uint32_t plx_domain_level_to_register(uint32_t level) {
    constexpr uint32_t kLevels[] = {0, 4, 15};
    return level < 3 ? kLevels[level] : 0;
}
// 3 for a value that is none of the three.
constexpr uint32_t plx_domain_level_from_register(uint32_t value) {
    return value == 0 ? 0 : value == 4 ? 1 : value == 15 ? 2 : 3;
}
