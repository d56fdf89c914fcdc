#pragma once

#include <cstdint>

#include "kit/abi/bits.h"

constexpr uint32_t PLX_MGMT_VERSION = 11;

// A payload on endpoint 0.
struct PLX_mgmt_message {
    enum : uint64_t {
        kNone = 0,
        kHello = 1,  // From the host: a request to wake.
        kHelloReply = 2,
        kPing = 3,
        kPingReply = 4,
        kEndpointControl = 5,
        kSetLocalPower = 6,
        kLocalPowerAck = 7,
        kEndpointMap = 8,
        kPowerHold = 10,
        kRemotePower = 11,
        kIgnored = 15,
    };
    enum : uint64_t { kEndpointStop = 1, kEndpointStart = 2 };

    static constexpr plx_bits type{52, 4};
    static constexpr plx_bits value{0, 32};
    static constexpr plx_bits lowest_version{0, 16};
    static constexpr plx_bits highest_version{16, 16};
    static constexpr plx_bits host_value{32, 20};
    static constexpr plx_bits endpoint{32, 16};
    static constexpr plx_bits map_word{32, 6};
    static constexpr plx_bits map_last{51, 1};
};

// In the hello reply's host value: treat correctable bus errors as fatal.
constexpr uint32_t PLX_MGMT_HOST_FATAL_SERROR = 1;

// Power states as the host names them.
enum : uint32_t {
    PLX_HOST_POWER_OFF = 0,
    PLX_HOST_POWER_LOW = 1,
    PLX_HOST_POWER_LOW_ALIAS = 2,
    PLX_HOST_POWER_STANDBY = 3,
    PLX_HOST_POWER_QUIESCED = 16,
    PLX_HOST_POWER_RUNNING = 32,
    PLX_HOST_POWER_RETAIN = 0x200,  // Modifier: shared buffers stay in place.
    PLX_HOST_POWER_SLEEP = PLX_HOST_POWER_LOW | PLX_HOST_POWER_RETAIN,
};
