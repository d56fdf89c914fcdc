#pragma once

#include <cstdint>

#include "kit/abi/bits.h"

// A message on a mailbox that moves single words.
struct PLX_mbi_message {
    static constexpr plx_bits endpoint{56, 8};
    static constexpr plx_bits payload{0, 56};
};

// A message on a mailbox that moves 16-byte records.
struct PLX_mbi_record {
    uint64_t payload;
    uint32_t endpoint;
};
static_assert(sizeof(PLX_mbi_record) == 16);

enum : uint32_t {
    PLX_ENDPOINT_MANAGEMENT = 0,
    PLX_ENDPOINT_CRASHLOG = 1,
    PLX_ENDPOINT_SYSLOG = 2,
    PLX_ENDPOINT_EVTRACE = 3,
    PLX_ENDPOINT_STATREPORT = 4,
    PLX_ENDPOINT_BINLOG = 8,
    PLX_ENDPOINT_LAST_SYSTEM = 8,
    PLX_ENDPOINT_FIRST_APPLICATION = 0x20,
};

// Names a buffer in shared memory: offered by either side, or asked for with address 0.
struct PLX_ep_buffer_message {
    static constexpr plx_bits address{0, 44};
    static constexpr plx_bits count{44, 8};
    static constexpr plx_bits unit{52, 2};
    static constexpr plx_bits type{54, 2};
    static constexpr plx_bits extended_type{52, 4};

    static constexpr uint64_t kSmallUnit = 0x1000;
    static constexpr uint64_t kLargeUnit = 0x100000;
    static constexpr uint64_t kSmallUnitCode = 1;
    static constexpr uint64_t kLargeUnitCode = 2;
    static constexpr uint64_t kTypeBuffer = 0;
    static constexpr uint64_t kTypeExtended = 3;

    static constexpr uint64_t type_of(uint64_t message) {
        return type.get(message) == kTypeExtended ? extended_type.get(message) : type.get(message);
    }
    static constexpr uint64_t address_of(uint64_t message) {
        constexpr unsigned kSpare = 64 - address.width;
        return uint64_t(int64_t(message << kSpare) >> kSpare);
    }
    static constexpr uint64_t size_of(uint64_t message) {
        if (unit.get(message) & kSmallUnitCode)
            return count.get(message) * kSmallUnit;
        return unit.get(message) == kLargeUnitCode ? count.get(message) * kLargeUnit : 0;
    }
};

constexpr uint64_t plx_ep_buffer_message(uint64_t address, uint64_t size) {
    using M = PLX_ep_buffer_message;
    // 256 small units do not fit the count, so they go as one large unit.
    const bool small = platform::AlignUp(size, M::kSmallUnit) < M::kLargeUnit;
    const uint64_t unit = small ? M::kSmallUnit : M::kLargeUnit;
    return M::address.put(address) | M::count.put(platform::AlignUp(size, unit) / unit) |
           M::unit.put(small ? M::kSmallUnitCode : M::kLargeUnitCode);
}
