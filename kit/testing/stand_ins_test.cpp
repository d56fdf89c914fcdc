// A stand-in for the crash log in the kit's own unit tests: it prints the message.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kit/endpoints/crashlog.h"

PLX_status plx_crashlog_write(uint32_t kind, const PLX_register_frame*, const char* format,
                              va_list* arguments) {
    std::fprintf(stderr, "crash %u: ", kind);
    if (format)
        std::vfprintf(stderr, format, *arguments);
    std::fprintf(stderr, "\n");
    return PLX_OK;
}

// The hash table and the power state that the kit's own devices read.
#include "kit/endpoints/hash_table.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/heap.h"

plx_power _plx_power;

PLX_status PLX_crashlog_register_section(uint32_t, uint32_t, PLX_crashlog_writer, void*) {
    return PLX_OK;
}
bool plx_crashlog_in_progress() { return false; }
void plx_crashlog_mark_truncated() {}
void _plx_arch_unhandled_exception(const PLX_register_frame*, uint32_t kind) {
    std::fprintf(stderr, "unhandled exception %u\n", kind);
}

PLX_status plx_hash_table_init(plx_hash_table* table, uint32_t (*hash)(uint64_t)) {
    table->hash = hash;
    table->buckets = PLX_new_array<plx_list<plx_hash_entry>>(plx_hash_table::kBuckets);
    return table->buckets ? PLX_OK : PLX_NO_MEMORY;
}
PLX_status plx_hash_table_set(plx_hash_table* table, uint64_t key, uint64_t value) {
    auto& bucket = table->buckets[table->hash(key) % plx_hash_table::kBuckets];
    if (plx_hash_entry* e = bucket.find([&](const plx_hash_entry* e) { return e->key == key; })) {
        e->value = value;
        return PLX_OK;
    }
    auto* entry = PLX_new<plx_hash_entry>(key, value, nullptr, nullptr);
    if (!entry)
        return PLX_NO_MEMORY;
    bucket.append(entry);
    return PLX_OK;
}
PLX_status plx_hash_table_get(plx_hash_table* table, uint64_t key, uint64_t* value) {
    auto& bucket = table->buckets[table->hash(key) % plx_hash_table::kBuckets];
    plx_hash_entry* e = bucket.find([&](const plx_hash_entry* e) { return e->key == key; });
    if (!e)
        return PLX_NOT_FOUND;
    *value = e->value;
    return PLX_OK;
}

#include "kit/devices/generic_timer.h"
#include "kit/devices/timebase.h"

void plx_timebase_set_time(PLX_dev* device, int64_t microseconds) {
    if (microseconds < 0)
        return;
    if (device == &PLX_dev_generic_timer) {
        const auto& timer = device->methods_as<plx_timer_methods>();
        timer.arm(device, timer.us_to_ticks(device, uint64_t(microseconds)));
        return;
    }
    const auto& timebase = device->methods_as<plx_timebase_methods>();
    timebase.set_ticks(device, timebase.us_to_ticks(device, uint64_t(microseconds)));
}
