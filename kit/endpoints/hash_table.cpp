// A fixed-size hash table that interrupt handlers may read; the heap is used outside the guard.

#include "kit/endpoints/hash_table.h"

#include "kit/kernel/heap.h"

namespace {

using bucket = plx_list<plx_hash_entry>;

bucket& bucket_of(plx_hash_table* table, uint64_t key) {
    return table->buckets[table->hash(key) % plx_hash_table::kBuckets];
}

plx_hash_entry* find(const bucket& chain, uint64_t key) {
    return chain.find([key](const plx_hash_entry* e) { return e->key == key; });
}

}  // namespace

PLX_status plx_hash_table_init(plx_hash_table* table, uint32_t (*hash)(uint64_t)) {
    table->hash = hash ? hash : plx_hash_identity;
    table->buckets = PLX_new_array<bucket>(plx_hash_table::kBuckets);
    table->guard.value = plx_guard_word::kFree;
    return table->buckets ? PLX_OK : PLX_NO_MEMORY;
}

PLX_status plx_hash_table_set(plx_hash_table* table, uint64_t key, uint64_t value) {
    {
        plx_interrupt_guard guard(table->guard);
        if (plx_hash_entry* entry = find(bucket_of(table, key), key)) {
            entry->value = value;
            return PLX_OK;
        }
    }
    auto* fresh = PLX_new<plx_hash_entry>(key, value, nullptr, nullptr);
    if (!fresh)
        return PLX_NO_MEMORY;
    plx_hash_entry* loser = nullptr;
    {
        plx_interrupt_guard guard(table->guard);
        bucket& chain = bucket_of(table, key);
        if (plx_hash_entry* entry = find(chain, key)) {
            // Another caller inserted the key meanwhile.
            entry->value = value;
            loser = fresh;
        } else {
            chain.append(fresh);
        }
    }
    PLX_delete(loser);
    return PLX_OK;
}

PLX_status plx_hash_table_get(plx_hash_table* table, uint64_t key, uint64_t* value) {
    plx_interrupt_guard guard(table->guard);
    const plx_hash_entry* entry = find(bucket_of(table, key), key);
    if (!entry)
        return PLX_NOT_FOUND;
    *value = entry->value;
    return PLX_OK;
}
