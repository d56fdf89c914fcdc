#pragma once

#include <cstdint>

#include "kit/abi/bits.h"

// The head of a system-log record; the text follows, in the ring's message size.
struct PLX_syslog_record {
    static constexpr uint32_t kFree = 0xFFFFFFFF;
    static constexpr uint32_t kLevelMask = 7;
    static constexpr uint32_t kNeverWait = 1u << 30;
    static constexpr uint32_t kCut = 1u << 31;

    uint32_t flags;
    uint32_t reserved;
    char location[24];
};
static_assert(sizeof(PLX_syslog_record) == 32);

// A payload on endpoint 2, other than a buffer message.
struct PLX_syslog_message {
    static constexpr uint64_t kTypeRecord = 1;  // Ready, or from the host: consumed.
    static constexpr uint64_t kTypeShape = 2;   // From the host: settings.
    static constexpr uint64_t kRecordReady = 0x50000000000000;

    static constexpr plx_bits type{54, 2};
    static constexpr plx_bits index{0, 32};
    static constexpr plx_bits record_count{0, 24};
    static constexpr plx_bits message_size{24, 28};
    static constexpr plx_bits first_setting{0, 3};
    static constexpr plx_bits second_setting{3, 27};
};
