#pragma once

#include <cstddef>
#include <cstdint>

// A lock between the host's core and ours that needs no atomic instruction (Dekker's algorithm).
struct dekkerlock {
    uint8_t wants[2];
    uint32_t turn;
};
constexpr uint32_t DEKKERLOCK_HOST = 0;
constexpr uint32_t DEKKERLOCK_FIRMWARE = 1;

enum : uint32_t { PLX_FLUSH_REQUESTED = 1, PLX_FLUSH_DONE = 2 };

struct PLX_flush_slot {
    uint32_t state;
    uint64_t address;
    uint64_t size;
};

constexpr uint32_t PLX_TRANSLATOR_CONTEXTS = 64;
constexpr uint32_t PLX_FLUSH_SLOT_FIRMWARE = 64;  // Flushes the firmware's own address space.
constexpr uint32_t PLX_NO_CONTEXT = 0xFFFFFFFF;

// Shared with the host's keeper of the GPU translator's tables.
struct PLX_handoff_page {
    uint64_t magic;
    uint64_t magic_copy;
    dekkerlock lock;
    uint32_t current_context;
    PLX_flush_slot flush[PLX_TRANSLATOR_CONTEXTS + 1];
    uint8_t translator_idle;
};
static_assert(offsetof(PLX_handoff_page, current_context) == 24);
static_assert(offsetof(PLX_handoff_page, flush) == 32);
static_assert(offsetof(PLX_handoff_page, translator_idle) == 1592);
