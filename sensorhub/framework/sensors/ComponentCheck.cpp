// Component checks and the sensors' power-log channels.

#include "sensorhub/framework/sensors/ComponentCheck.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kit/endpoints/statreport.h"
#include "kit/kernel/heap.h"
#include "sensorhub/framework/sensors/NimbusSensor.h"

namespace {

// Keeps health checks in a global list, where a sensor finds its own by name through attach, and
// registers the sensors' power logs as report channels. A check needs an owner before raise,
// because an event slot copies its counters from that owner. sample compares the times of
// successive samples and raises the lockup and recovery events itself. The power-log function does
// not depend on the checks; its two interval channels are added if the sensor can list its
// intervals.
std::atomic<ComponentCheck*> g_checks{nullptr};
// The order must follow ComponentCheck::Event, whose values index the slots. No name exceeds the
// six columns that report pads to.
constexpr const char* kNames[] = {"enable", "disabl", "ap en", "ap dis", "lockup", "recvr", "now"};

uint64_t read_log(void* log, uint32_t state, uint64_t* second) {
    return static_cast<PowerLog*>(log)->read(state, second);
}

void register_states(uint64_t id, const char* group, const char* name, PowerLog& log,
                     const char* const* states, uint32_t count) {
    PLX_statreport_descriptor d{};
    d.id = id;
    d.name = name;
    d.group = group;
    d.descriptor = 0x0100007900000000;
    d.entry_count = count;
    d.kind = PLX_STATREPORT_STATES;
    d.value = read_log;
    d.argument = &log;
    PLX_statreport_add_channel(d);
    for (uint32_t i = 0; i < count; ++i)
        PLX_statreport_set_state_name(id, i, states[i]);
}

}  // namespace

void ComponentCheckItem::record(NimbusSensor* owner, uint64_t time) {
    eventTime = time;
    lastSample = owner->lastSampleTime;
    accepted = owner->sequence[0];
    // A sensor without a controller records 0 deliveries.
    delivered = owner->controller ? owner->controller->selectedDeliveries : 0;
}

void ComponentCheckItem::report(ReportItemBuffer& buffer) {
    char line[64];
    // A line looks like "now   : ts=5000 samples=12/10 last=4000", accepted before delivered.
    // snprintf cuts a longer one at 63 characters.
    std::snprintf(line, sizeof line, "%-6s: ts=%llu samples=%u/%u last=%llu", name,
                  static_cast<unsigned long long>(eventTime), accepted, delivered,
                  static_cast<unsigned long long>(lastSample));
    buffer.appendString(line).appendEnd();
}

// The name pointer is kept, not copied, and no method here unlinks a check, so both must outlive
// later lookups. A count above 8 is cut to the size of items_; the eighth slot has no name and
// report skips it.
ComponentCheck::ComponentCheck(const char* sensorName, uint32_t count)
    : name_(sensorName), count_(count > 8 ? 8 : count) {
    for (uint32_t i = 0; i < 7; ++i)
        items_[i].name = kNames[i];
    ComponentCheck* head = g_checks.load();
    do {
        // A failed exchange reloads head, so next_ is set again on every try before the check
        // becomes visible to attach.
        next_ = head;
    } while (!g_checks.compare_exchange_weak(head, this));
}

ComponentCheck* ComponentCheck::attach(const char* name, NimbusSensor* owner) {
    // New checks go to the front, so among equal names the one constructed last is found.
    for (ComponentCheck* c = g_checks.load(); c; c = c->next_)
        if (std::strcmp(c->name_, name) == 0) {
            c->owner_ = owner;
            return c;
        }
    return nullptr;
}

void ComponentCheck::raise(uint32_t index, uint64_t time) {
    if (index >= count_)
        SNX_panic_with_location("ComponentCheck", 116, index);
    if (!count_)
        SNX_panic_with_location("ComponentCheck", 117, 0);
    if (!owner_)
        SNX_panic_with_location("ComponentCheck", 118, 0);
    items_[index].record(owner_, time);
}

void ComponentCheck::report(uint32_t index, ReportItemBuffer& buffer) {
    if (index >= count_)
        SNX_panic_with_location("ComponentCheck", 133, index);
    if (items_[index].name)
        items_[index].report(buffer);
}

void ComponentCheck::sample(uint64_t time) {
    // The gap is noticed at the first sample after it, and the sample after that counts as the
    // recovery.
    if (gap_) {
        raise(kRecover, time);
        gap_ = false;
        return;
    }
    // The first sample has no predecessor (last_ is 0) and cannot raise a lockup, nor can a time
    // that does not advance. With a resolvedLatency of 100000 the gap must exceed 250000 + 200000
    // = 450000.
    if (owner_ && (owner_->powerState & NimbusSensor::kPoweredByInterval) && last_ < time &&
        last_ && time - last_ > 250000 + 2ull * owner_->resolvedLatency) {
        raise(kLockup, time);
        gap_ = true;
    }
    last_ = time;
}

void SNX_sensor_register_power_logs(NimbusSensor* sensor, const char* name) {
    // The address of the record is the base id. The channels take it and the next three values, so
    // the records of two sensors must lie at least 4 apart.
    const uint64_t id = reinterpret_cast<uintptr_t>(sensor->record);
    sensor->powerLog.reset();
    static const char* const kOnOff[] = {"OFF", "ON"};
    register_states(id, "VGL Sensors", name, sensor->powerLog, kOnOff, 2);
    sensor->powerModeLog.reset();
    // The group name lives as long as the sensor: one per sensor.
    auto* group = static_cast<char*>(PLX_calloc(1, 32));
    if (group)
        std::snprintf(group, 32, "%s power", name);
    static const char* const kModes[] = {"OFF", "LNM", "LPM"};
    register_states(id + 1, group ? group : name, "power mode", sensor->powerModeLog, kModes, 3);
    uint32_t count = 0;
    // The first call, without a buffer, just asks for the count.
    if (sensor->getSupportedIntervals(nullptr, 0, &count) == kSNXSuccess) {
        uint32_t buffer[16] = {};
        // At least 10 entries are offered, at most the 16 of the buffer: a count of 4 gives 10, 12
        // gives 12, and 17 leaves out both interval channels.
        const uint32_t capacity = count > 10 ? count : 10;
        if (capacity <= 16 &&
            sensor->getSupportedIntervals(buffer, capacity, &count) == kSNXSuccess) {
            sensor->intervalLog.initBuckets(id + 2, group, "sample interval", buffer, count);
            static constexpr uint32_t kBatch[] = {1000000, 500000, 200000, 100000, 50000,
                                                  20000,   10000,  5000,   2000,   1000};
            sensor->batchLog.initBuckets(id + 3, group, "batch interval", kBatch, 10);
        }
    }
    if (sensor->controller)
        sensor->controller->selected = reinterpret_cast<uintptr_t>(sensor->endpoint);
}
