#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint32_t PLX_STATREPORT_TAG = 0x494F5262;

// Message types on endpoint 4, as PLX_ep_buffer_message places them.
enum : uint64_t {
    PLX_STATREPORT_REFRESH = 1,
    PLX_STATREPORT_CHANNELS_CHANGED = 2,
    PLX_STATREPORT_INITIALISED = 12,
};

enum PLX_statreport_kind : uint32_t {
    PLX_STATREPORT_SIMPLE = 1,  // One u64 follows the channel record.
    PLX_STATREPORT_STATES = 2,  // PLX_statreport_state entries follow.
    PLX_STATREPORT_NAMED = 3,   // PLX_statreport_named_value entries follow.
};

struct PLX_statreport_header {
    uint32_t tag;
    uint32_t channel_count;
    uint64_t time_us;
};

struct PLX_statreport_channel {
    static constexpr uint32_t kNameChanged = 1;

    uint64_t id;
    uint32_t kind;
    uint32_t unit;
    char name[16];
    char group[16];
    uint64_t descriptor;
    uint64_t value_function;  // For the host's information; the firmware never reads these back.
    uint64_t value_argument;
    uint32_t entry_count;
    uint32_t flags;
};
static_assert(sizeof(PLX_statreport_channel) == 80);

struct PLX_statreport_state {
    uint64_t value;
    uint64_t second_value;
    uint64_t name;
};

struct PLX_statreport_named_value {
    uint64_t value;
    uint64_t name;
};

// 0 for an unknown kind.
constexpr size_t PLX_statreport_record_length(uint32_t kind, size_t entry_count) {
    switch (kind) {
    case PLX_STATREPORT_SIMPLE:
        return sizeof(PLX_statreport_channel) + sizeof(uint64_t);
    case PLX_STATREPORT_STATES:
        return sizeof(PLX_statreport_channel) + entry_count * sizeof(PLX_statreport_state);
    case PLX_STATREPORT_NAMED:
        return sizeof(PLX_statreport_channel) + entry_count * sizeof(PLX_statreport_named_value);
    default:
        return 0;
    }
}

// Up to eight characters, the first in the most significant byte: state names and identifiers.
constexpr uint64_t PLX_statreport_pack(std::string_view text) {
    uint64_t word = 0;
    for (size_t i = 0; i < sizeof(word); ++i)
        word = word << 8 | (i < text.size() ? uint8_t(text[i]) : 0);
    return word;
}
