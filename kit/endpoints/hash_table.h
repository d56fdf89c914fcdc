#pragma once

// A small hash table that interrupt handlers may read. Only threads insert.

#include <cstdint>

#include "kit/kernel/interrupt.h"
#include "kit/kernel/list.h"

struct plx_hash_entry {
    uint64_t key;
    uint64_t value;
    plx_hash_entry* next;
    plx_hash_entry** link;
};

struct plx_hash_table {
    static constexpr uint32_t kBuckets = 19;

    plx_guard_word guard = {};
    uint32_t (*hash)(uint64_t key) = nullptr;
    plx_list<plx_hash_entry>* buckets = nullptr;
};

inline uint32_t plx_hash_identity(uint64_t key) {
    return static_cast<uint32_t>(key);
}

PLX_status plx_hash_table_init(plx_hash_table* table, uint32_t (*hash)(uint64_t));
PLX_status plx_hash_table_set(plx_hash_table* table, uint64_t key, uint64_t value);
PLX_status plx_hash_table_get(plx_hash_table* table, uint64_t key, uint64_t* value);
