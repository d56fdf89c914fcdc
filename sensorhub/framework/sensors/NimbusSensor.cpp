// The sensor service base: clients, power sequence, properties, delivery.

#include "sensorhub/framework/sensors/NimbusSensor.h"

#include <cstdio>
#include <cstring>

#include "kit/endpoints/statreport.h"
#include "kit/kernel/heap.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sensorhub/framework/sensors/ComponentCheck.h"

SNXServiceRecord* gSNXSystickRecord = nullptr;
std::atomic<uint32_t> gSNXSuspendedSensors{0};

namespace {

// Sensor properties are written from more than one run loop (the host's endpoints on the main
// loop, the motion modules on theirs), and the sensors of one chip share its configuration: one
// write at a time.
PLX_lock g_property_lock;

// The build's vendor and product identifiers (properties 90 and 91). None is assigned to this
// build: the vendor identifier is the reserved value that no maker holds.
constexpr uint16_t kVendorIdentifier = 0xFFFF;
constexpr uint16_t kProductIdentifier = 0x0001;

constexpr uint32_t kClientRecord = 36;
constexpr uint32_t kMaxRegisterCount = 128;

uint64_t self_key(const NimbusSensor* s) {
    return reinterpret_cast<uintptr_t>(s) + 1;
}

SNXStatus reply_text(void* out, uint32_t* size, const char* text) {
    if (!text)
        return kSNXErrorUnsupported;
    const uint32_t n = static_cast<uint32_t>(std::strlen(text)) + 1;
    if (*size < n)
        return kSNXErrorBadArgument;
    std::memcpy(out, text, n);
    *size = n;
    return kSNXSuccess;
}

}  // namespace

// Interval tables.

uint32_t SensorIntervalTable::atOrBelow(uint32_t request, const SensorIntervalPair** out) const {
    for (uint32_t i = 0; i < count; ++i)
        if (pairs[i].key <= request) {
            *out = &pairs[i];
            return 1;
        }
    *out = count ? &pairs[count - 1] : nullptr;
    return 0;
}

const SensorIntervalPair* SensorIntervalTable::atOrAbove(uint32_t request) const {
    for (uint32_t i = 0; i < count; ++i)
        if (pairs[i].key >= request)
            return &pairs[i];
    return count ? &pairs[count - 1] : nullptr;
}

const SensorIntervalPair* SensorIntervalTable::byCode(uint32_t code) const {
    for (uint32_t i = 0; i < count; ++i)
        if (pairs[i].code == code)
            return &pairs[i];
    return nullptr;
}

// Client entries and table.

void SensorMuxEntry::setValue(uint32_t number, uint32_t value) {
    switch (number) {
    case 1:
        flag = static_cast<uint8_t>(value);
        break;
    case 2:
        interval = value;
        break;
    case 3:
        latency = value;
        break;
    case 4:
        option = static_cast<uint8_t>(value);
        break;
    default:
        break;
    }
}

uint32_t SensorMuxEntry::getValue(uint32_t number) const {
    switch (number) {
    case 1:
        return flag;
    case 2:
        return interval;
    case 3:
        return latency;
    case 4:
        return option;
    default:
        return 0;
    }
}

void SensorMuxEntry::clear() {
    key = 0;
    sensorIntervalSeen = 0;
    nextDue = 0;
    interval = latency = 0;
    flag = 1;
    option = 0;
}

void AccelMuxEntry::setValue(uint32_t number, uint32_t value) {
    if (number == 256)
        motionThreshold = value;
    else if (number == 257)
        motionTime = value;
    else
        SensorMuxEntry::setValue(number, value);
}

uint32_t AccelMuxEntry::getValue(uint32_t number) const {
    return number == 256   ? motionThreshold
           : number == 257 ? motionTime
                           : SensorMuxEntry::getValue(number);
}

void AccelMuxEntry::clear() {
    SensorMuxEntry::clear();
    motionThreshold = motionTime = 0;
}

SensorMuxEntry* SensorMuxTable::find(uint64_t key) const {
    for (SensorMuxEntry* e : entries)
        if (e && key && e->key == key)
            return e;
    return nullptr;
}

SensorMuxEntry* SensorMuxTable::acquire(uint64_t key) {
    if (SensorMuxEntry* e = find(key))
        return e;
    for (SensorMuxEntry* e : entries)
        if (e && e->key == 0) {
            e->clear();
            e->key = key;
            return e;
        }
    PLX_abort("mux table full");
}

void SensorMuxTable::set(uint32_t number, uint32_t value, uint64_t key) {
    if (!key)
        return;
    acquire(key)->setValue(number, value);
}

uint32_t SensorMuxTable::minimum(uint32_t number, bool onlyWithInterval) const {
    uint32_t best = 0;
    for (SensorMuxEntry* e : entries) {
        if (!e || !e->key || (onlyWithInterval && !e->interval))
            continue;
        const uint32_t v = e->getValue(number);
        if (v && (!best || v < best))
            best = v;
    }
    return best;
}

uint32_t SensorMuxTable::get(uint32_t number, uint64_t key) {
    return acquire(key)->getValue(number);
}

// Power logs.

void PowerLog::reset() {
    for (uint32_t i = 0; i < states_; ++i)
        entries_[i] = {};
    lastChange_ = SNX_get_current_timestamp();
    if (entries_ && current_ < states_)
        ++entries_[current_].entries;
}

void PowerLog::setState(uint32_t s) {
    if (!entries_)
        return;
    const uint64_t now = SNX_get_current_timestamp();
    if (current_ < states_)
        entries_[current_].time += static_cast<uint32_t>(now - lastChange_);
    lastChange_ = now;
    if (s != current_ && s < states_) {
        ++entries_[s].entries;
        current_ = s;
    }
}

uint64_t PowerLog::read(uint32_t state, uint64_t* entries) {
    if (!entries_)
        SNX_panic_with_location("NimbusSensor", __LINE__, state);
    setState(current_);
    if (state >= states_)
        return 0;
    if (entries)
        *entries = entries_[state].entries;
    return entries_[state].time;
}

void PowerLog::setStateForValue(uint32_t value) {
    if (!thresholds_) {
        setState(value ? 1 : 0);
        return;
    }
    if (!value) {
        setState(off_);
        return;
    }
    uint32_t bucket = buckets_ ? buckets_ - 1 : 0;
    for (uint32_t i = 0; i < buckets_; ++i)
        if (thresholds_[i] <= value) {
            bucket = i;
            break;
        }
    if (bucket == off_)
        bucket = buckets_ ? buckets_ - 1 : 0;
    setState(bucket);
}

bool PowerLog::initBuckets(uint64_t id, const char* group, const char* name,
                           const uint32_t* thresholds, uint32_t count) {
    auto* copy = static_cast<uint32_t*>(PLX_calloc(count ? count : 1, sizeof(uint32_t)));
    auto* entries = static_cast<Entry*>(PLX_calloc(count + 1, sizeof(Entry)));
    if (!copy || !entries) {
        PLX_free(copy);
        PLX_free(entries);
        return false;
    }
    std::memcpy(copy, thresholds, count * sizeof(uint32_t));
    thresholds_ = copy;
    entries_ = entries;
    buckets_ = count;
    off_ = count;
    states_ = count + 1;
    current_ = off_;
    reset();
    PLX_statreport_descriptor d{};
    d.id = id;
    d.name = name;
    d.group = group;
    d.descriptor = 0x0100007900000000;
    d.entry_count = count + 1;
    d.kind = PLX_STATREPORT_STATES;
    d.value = [](void* log, uint32_t state, uint64_t* second) {
        return static_cast<PowerLog*>(log)->read(state, second);
    };
    d.argument = this;
    PLX_statreport_add_channel(d);
    for (uint32_t i = 0; i < count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(thresholds[i]));
        PLX_statreport_set_state_name(id, i, text);
    }
    PLX_statreport_set_state_name(id, count, "off");
    return true;
}

// The controller.

uint32_t SensorController::resolvedInterval() {
    if (testMode == 5)
        return 0;
    if (testMode == 9) {
        SensorMuxEntry* e = table_->find(selected);
        return e ? e->interval : 0;
    }
    return table_->minimum(2);
}

void SensorController::setClientInterval(uint32_t interval, uint64_t key) {
    SensorMuxEntry* e = table_->acquire(key);
    e->interval = interval;
    const uint32_t s = owner ? owner->sampleInterval : 0;
    e->sensorIntervalSeen = s;
    const uint64_t now = SNX_get_current_timestamp();
    e->nextDue = now > s / 2 ? now - s / 2 : 0;
    earliestDue = ~uint64_t{0};
}

void SensorController::setClientLatency(uint32_t latency, uint64_t key) {
    table_->acquire(key)->latency = latency;
}

uint32_t SensorController::resolvedLatency() {
    uint32_t best = 0;
    bool any = false;
    for (SensorMuxEntry* e : table_->entries) {
        if (!e || !e->key || !e->interval || !e->latency)
            continue;
        const uint32_t v = e->latency > e->interval ? e->latency : e->interval;
        if (!any || v < best)
            best = v;
        any = true;
    }
    return any ? best : table_->minimum(2);
}

void SensorController::setClientOption(uint32_t value, uint64_t key) {
    table_->acquire(key)->option = static_cast<uint8_t>(value);
}

uint32_t SensorController::minimumOption() {
    return table_->minimum(4);
}

void SensorController::sampleIntervalChanged(uint32_t s) {
    for (SensorMuxEntry* e : table_->entries) {
        if (!e || !e->key || !e->interval)
            continue;
        e->nextDue = e->nextDue + e->sensorIntervalSeen / 2 - s / 2;
        e->sensorIntervalSeen = s;
    }
    earliestDue = ~uint64_t{0};
}

uint32_t SensorController::packetSize(const void* packet, SensorChainNode* chain) {
    if (!chain)
        return 0;
    const auto header = SNX_read<SNXSubPacketHeader>(packet);
    uint32_t size = sizeof header + header.length;
    for (SensorChainNode* n = chain; n; n = n->next)
        size += SNX_read<uint32_t>(n->block, 4);
    return size;
}

void SensorController::mergePacket(void* buffer, uint32_t, const void* packet,
                                   SensorChainNode* chain) {
    auto header = SNX_read<SNXSubPacketHeader>(packet);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memmove(out, packet, sizeof header + header.length);
    uint32_t at = sizeof header + header.length;
    for (SensorChainNode* n = chain; n; n = n->next) {
        const uint32_t length = SNX_read<uint32_t>(n->block, 4);
        std::memcpy(out + at, n->block, length);
        at += length;
        header.length += length;
    }
    std::memcpy(out, &header, sizeof header);
}

void SensorController::deliver(void* packet, SNXServiceRecord* record, bool eventChannel,
                               uint32_t flags, SensorChainNode* chain) {
    alignas(8) uint8_t merged[256];
    if (chain) {
        const uint32_t size = packetSize(packet, chain);
        if (size > sizeof merged)
            SNX_panic_with_location("SensorController", __LINE__, size);
        mergePacket(merged, size, packet, chain);
        packet = merged;
    }
    auto header = SNX_read<SNXSubPacketHeader>(packet);
    if (header.code == kCodeAccelSample) {
        alignas(8) uint8_t copy[256];
        const uint32_t size = sizeof header + header.length;
        std::memcpy(copy, packet, size);
        SNXSubPacketHeader h = header;
        h.code = kCodeLocalAccelSample;
        std::memcpy(copy, &h, sizeof h);
        void* list[2] = {packet, copy};
        dispatch(list, 2, record, eventChannel, flags);
        return;
    }
    void* list[1] = {packet};
    dispatch(list, 1, record, eventChannel, flags);
}

void SensorController::dispatch(void* const* packets, uint32_t count, SNXServiceRecord* record,
                                bool eventChannel, uint32_t flags) {
    const auto first = SNX_read<SNXSubPacketHeader>(packets[0]);
    if (!eventChannel) {
        if (earliestDue == ~uint64_t{0}) {
            for (SensorMuxEntry* e : table_->entries)
                if (e && e->key && e->interval && e->nextDue < earliestDue)
                    earliestDue = e->nextDue;
        }
        if (earliestDue == ~uint64_t{0} || first.timestamp < earliestDue)
            return;
    }
    const uint16_t code = first.code;
    if (owner && (code == kCodeGyroSample || code == kCodeAccelSample ||
                  code == kCodeCompassSample || code == kCodeLocalAccelSample)) {
        const uint32_t a = owner->noiseAmplitude(fingerprintLevel);
        if (a) {
            if (a == 0x7fffffff)
                SNX_panic_with_location("SensorController", 224, a);
            const int32_t r[3] = {
                static_cast<int32_t>(SNX_random(2 * a - 1)) - static_cast<int32_t>(a - 1),
                static_cast<int32_t>(SNX_random(2 * a - 1)) - static_cast<int32_t>(a - 1),
                static_cast<int32_t>(SNX_random(2 * a - 1)) - static_cast<int32_t>(a - 1)};
            for (uint32_t p = 0; p < count; ++p) {
                auto* payload = static_cast<uint8_t*>(packets[p]) + sizeof(SNXSubPacketHeader);
                auto s = SNX_read<AxisSamplePayload>(payload);
                if (testMode == 8 && fingerprintMode == 1) {
                    s.x = r[0], s.y = r[1], s.z = r[2];
                } else if (testMode == 8 && fingerprintMode == 0) {
                    s.x = s.y = s.z = static_cast<int32_t>(a);
                } else if (testMode != 8) {
                    s.x += r[0], s.y += r[1], s.z += r[2];
                }
                SNX_write(payload, s);
            }
        }
    }
    SNX_callback_pool_begin();
    for (SensorMuxEntry* e : table_->entries) {
        if (!e || !e->key || (!e->interval && !eventChannel))
            continue;
        const bool due = (flags & 2) || eventChannel || testMode == 1 ||
                         e->nextDue < first.timestamp || !(options & 8);
        if (!due)
            continue;
        if (!eventChannel) {
            e->nextDue = first.timestamp + e->interval - e->sensorIntervalSeen / 2;
            earliestDue = ~uint64_t{0};
        }
        for (uint32_t p = 0; p < count; ++p) {
            const auto h = SNX_read<SNXSubPacketHeader>(packets[p]);
            SNX_service_deliver_to(record, e->key, packets[p], sizeof h + h.length, flags);
        }
        if (e->key == selected)
            ++selectedDeliveries;
    }
    SNX_callback_pool_end();
}

// The sensor.

uint32_t NimbusSensor::quantizeInterval(uint32_t request) {
    const SensorIntervalPair* p = nullptr;
    if (!intervals)
        return request;
    intervals->atOrBelow(request, &p);
    return p ? p->key : request;
}

SNXStatus NimbusSensor::prepareTestMode(uint32_t, uint32_t newMode, const void*, uint32_t) {
    if (newMode > 9)
        return kSNXErrorUnsupported;
    switch (newMode) {
    case 1:
    case 3:
    case 6:
    case 7:
        return kSNXErrorUnsupported;
    default:
        return kSNXSuccess;
    }
}

SNXStatus NimbusSensor::copyIntervals(const SensorIntervalTable* table, uint32_t* out,
                                      uint32_t capacity, uint32_t* count) {
    if (!table) {
        *count = 0;
        return kSNXSuccess;
    }
    *count = table->count;
    if (!out)
        return kSNXSuccess;
    if (capacity < table->count)
        return kSNXErrorBadArgument;
    for (uint32_t i = 0; i < table->count; ++i)
        out[i] = table->pairs[i].key;
    return kSNXSuccess;
}

SNXStatus NimbusSensor::getSupportedIntervals(uint32_t* out, uint32_t capacity, uint32_t* count) {
    return copyIntervals(intervals, out, capacity, count);
}

void NimbusSensor::appendComponentReport(uint32_t kind, ReportItemBuffer& report) {
    auto tail = [&] {
        report.appendString("power=[").appendU32(powerState).appendString("]").appendEnd();
    };
    if (!componentCheck) {
        if (kind == 3)
            tail();
        return;
    }
    switch (kind) {
    case 0:
        componentCheck->report(0, report);
        componentCheck->report(1, report);
        return;
    case 1:
        componentCheck->report(2, report);
        componentCheck->report(3, report);
        return;
    case 2:
        componentCheck->report(4, report);
        componentCheck->report(5, report);
        return;
    case 3: {
        if (!componentCheck->owner())
            SNX_panic_with_location("ComponentCheck", 125, 0);
        ComponentCheckItem* now = componentCheck->item(6);
        if (!now || !now->name || std::strcmp(now->name, "now") != 0)
            SNX_panic_with_location("ComponentCheck", 127, 0);
        now->record(this, SNX_get_current_timestamp());
        for (uint32_t i = 6; i < componentCheck->count(); ++i)
            componentCheck->report(i, report);
        tail();
        return;
    }
    default:
        return;
    }
}

void NimbusSensor::systemReady(RunLoop*) {
    if (!gSNXSystickRecord)
        gSNXSystickRecord = SNX_service_named("systick");
    if (controller)
        controller->start();
}

void NimbusSensor::setSampleInterval(uint32_t interval, uint32_t effective, uint32_t mode) {
    powerMode = mode;
    intervalLog.setStateForValue(effective);
    powerModeLog.setState(interval == 0 ? 0 : mode == 1 ? 1 : 2);
    if (interval != sampleInterval) {
        sampleInterval = interval;
        if (controller)
            controller->sampleIntervalChanged(interval);
        const uint32_t rate = interval ? 1000000 / interval : 0;
        SNX_service_broadcast(kEventPropertyChanged, 0, reinterpret_cast<SNXArg>(&rate), 4,
                              reinterpret_cast<SNXArg>(record));
    }
}

void NimbusSensor::setBatchInterval(uint32_t b) {
    batchInterval = b;
    batchLog.setStateForValue(sampleInterval ? b : 0);
    samplesPerBatch = 0;
    if (!controller || !endpoint)
        return;
    const uint64_t key = reinterpret_cast<uintptr_t>(endpoint);
    SensorMuxEntry* e = controller->table()->find(key);
    const uint32_t interval = e ? e->interval : 0;
    const uint32_t latency = e ? e->latency : 0;
    if (b && interval) {
        samplesPerBatch = latency / b * b / interval;
        endpoint->setBatchCount(samplesPerBatch);
    }
}

void NimbusSensor::setBatchPeriod(uint32_t p) {
    batchPeriod = p;
    SNX_service_broadcast(kEventPropertyChanged, 64, reinterpret_cast<SNXArg>(&p), 4,
                          reinterpret_cast<SNXArg>(record));
}

bool NimbusSensor::isSampleDue(uint64_t time) {
    if (sampleInterval == 0 && (!controller || controller->testMode == 0))
        return false;
    if (outputEnable == 0 && !gSNXCalibrationBoot)
        return false;
    ++sequence[0];
    return time > firstValidTime && time > secondWarmUp;
}

SNXStatus NimbusSensor::propertyWriteAllowed(uint32_t id) {
    if (writeLock && id != 53)
        return SNX_tollgate("NimbusSensor", 209, kSNXErrorNotReady);
    return kSNXSuccess;
}

uint32_t NimbusSensor::optionInForce() {
    return optionOverride ? optionOverride : controller ? controller->minimumOption() : 0;
}

void NimbusSensor::notifyDrained(uint64_t time) {
    if (gSNXSystickRecord)
        SNX_service_send_message(gSNXSystickRecord, kMsgEvent, kEventSampleNotice,
                                 reinterpret_cast<SNXArg>(&time), 0, 0,
                                 reinterpret_cast<SNXArg>(record));
}

SNXStatus NimbusSensor::reapply() {
    optionInForceValue = optionInForce();
    if (!requestedInterval)
        return kSNXSuccess;
    return applyRate(requestedInterval, resolvedLatency, powerMode, sampleInterval);
}

SNXStatus NimbusSensor::setInterval(uint32_t interval, uint64_t client) {
    const uint32_t before = sampleInterval;
    const uint64_t hostKey = reinterpret_cast<uintptr_t>(endpoint);
    controller->setClientInterval(interval, client);
    requestedInterval = controller->resolvedInterval();
    const uint64_t now = SNX_get_current_timestamp();
    if (componentCheck) {
        if (before && !requestedInterval)
            componentCheck->raise(ComponentCheck::kDisable, now);
        if (client == hostKey && endpoint) {
            if (!interval && hostInterval)
                componentCheck->raise(ComponentCheck::kHostDisable, now);
        }
    }
    const uint32_t previousHost = hostInterval;
    if (client == hostKey && endpoint)
        hostInterval = interval;
    if (requestedInterval) {
        if (!(powerState & kPoweredByInterval)) {
            if (powerState == 0) {
                const SNXStatus s = setPowered(true);
                if (s && s != kSNXErrorUnsupported)
                    return SNX_tollgate("NimbusSensor", 864, s);
            }
            if (const SNXStatus s = setSensing(true))
                return SNX_tollgate("NimbusSensor", 864, s);
            powerLog.setState(1);
            sequence[0] = sequence[1] = 0;
            firstValidTime = now + warmUp;
            powerState |= kPoweredByInterval;
            if (const SNXStatus s = setStreaming(true))
                return SNX_tollgate("NimbusSensor", 867, s);
        }
        optionInForceValue = optionInForce();
        resolvedLatency = controller->resolvedLatency();
        if (const SNXStatus s =
                applyRate(requestedInterval, resolvedLatency, powerMode, sampleInterval))
            return SNX_tollgate("NimbusSensor", 874, s);
    } else if (powerState) {
        setSampleInterval(0, 0, 1);
        setBatchInterval(0);
        setBatchPeriod(0);
        setStreaming(false);
        powerDown(kPoweredByInterval);
    }
    if (componentCheck) {
        if (!before && sampleInterval)
            componentCheck->raise(ComponentCheck::kEnable, now);
        if (client == hostKey && endpoint && !previousHost && hostInterval)
            componentCheck->raise(ComponentCheck::kHostEnable, now);
    }
    return kSNXSuccess;
}

SNXStatus NimbusSensor::powerDown(uint8_t bits) {
    if (!powerState)
        return kSNXSuccess;
    powerState &= static_cast<uint8_t>(~bits);
    if (powerState)
        return kSNXSuccess;
    if (const SNXStatus s = setSensing(false))
        return SNX_tollgate("NimbusSensor", 568, s);
    const SNXStatus s = setPowered(false);
    if (s == kSNXSuccess || s == kSNXErrorUnsupported) {
        powerLog.setState(0);
        firstValidTime = 0;
    }
    return s;
}

void NimbusSensor::setSuspended(bool suspended) {
    if (suspended) {
        if (gSNXSuspendedSensors.fetch_add(1) == 0)
            SystickService_setSuspended(false, 1);
        powerDown(kPoweredByInterval | kPoweredOther);
        return;
    }
    if (gSNXSuspendedSensors.load() == 0)
        SNX_panic_with_location("NimbusSensor", 514, 0);
    if (gSNXSuspendedSensors.fetch_sub(1) == 1)
        SystickService_setSuspended(true, 1);
    sampleInterval = 0;
    const uint32_t zero = 0;
    SNX_service_set_property(record, 0, &zero, 4, nullptr);
}

void NimbusSensor::setLocked(bool locked) {
    if (controller && controller->testMode)
        SNX_panic_with_location("NimbusSensor", 487, controller->testMode);
    if (locked == static_cast<bool>(writeLock))
        return;
    writeLock = locked;
    setSuspended(locked);
}

SNXStatus NimbusSensor::latencyWrite(uint32_t latency, uint64_t client) {
    controller->setClientLatency(latency, client);
    const uint32_t next = controller->resolvedLatency();
    if (next == resolvedLatency)
        return kSNXSuccess;
    resolvedLatency = next;
    if (requestedInterval)
        if (const SNXStatus s =
                applyRate(requestedInterval, resolvedLatency, powerMode, sampleInterval))
            return s;
    if (client == reinterpret_cast<uintptr_t>(endpoint) && endpoint)
        endpoint->flush();
    return kSNXSuccess;
}

SNXStatus NimbusSensor::testMode(const void* value, uint32_t size) {
    if (size < 4)
        return kSNXErrorBadArgument;
    const uint32_t n = SNX_read<uint32_t>(value);
    const uint32_t c = controller->testMode;
    if (c && n && c != n)
        return kSNXErrorExclusive;
    if (const SNXStatus s = prepareTestMode(c, n, value, size))
        return SNX_tollgate("NimbusSensor", 645, s);
    controller->testMode = n;
    const uint32_t zero = 0;
    switch (n) {
    case 0: {
        uint8_t none[2];
        VGL_binlog_log(7, PLX_BINLOG_FORMAT("end test mode"), binlog_pack_empty(none));
        if (c == 4)
            setInterval(0, self_key(this));
        if (c == 2)
            setSuspended(false);
        SNX_service_set_property(record, 0, &zero, 4, nullptr);
        return kSNXSuccess;
    }
    case 2:
        setSuspended(true);
        return kSNXSuccess;
    case 4: {
        const uint32_t interval = size >= 8 ? SNX_read<uint32_t>(value, 4) : 10000;
        uint8_t packed[28];
        VGL_binlog_log(7, PLX_BINLOG_FORMAT("%s %s:active test mode [interval: %d]"),
                       binlog_pack_str_str_u32(packed, vendor, model, interval));
        return setInterval(interval, self_key(this));
    }
    case 5:
    case 9:
        SNX_service_set_property(record, 0, &zero, 4, nullptr);
        return kSNXSuccess;
    case 8: {
        controller->fingerprintMode = size >= 8 ? SNX_read<uint32_t>(value, 4) : 0;
        controller->fingerprintLevel = size >= 12 ? SNX_read<uint32_t>(value, 8) : 32768;
        uint8_t packed[40];
        VGL_binlog_log(
            7, PLX_BINLOG_FORMAT("%s %s:FingerID test mode [mode=%d lvl=%d amp:%d]"),
            binlog_pack_str_str_u32_u32_u32(packed, vendor, model, controller->fingerprintMode,
                                            controller->fingerprintLevel,
                                            noiseAmplitude(controller->fingerprintLevel)));
        return kSNXSuccess;
    }
    default:
        return kSNXSuccess;
    }
}

SNXStatus NimbusSensor::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (!controller)
        SNX_panic_with_location("NimbusSensor", 75, id);
    if (!out || !size)
        return SNX_tollgate("NimbusSensor", 72, kSNXErrorBadArgument);
    switch (id) {
    case 0:
        return SNX_reply_u32(out, size, sampleInterval);
    case 13:
        return SNX_reply_u32(out, size, unitMode == 1);
    case 15:
        return reply_text(out, size, vendor);
    case 16:
        return reply_text(out, size, model);
    case 17:
        return SNX_reply_u32(out, size, deviceId);
    case 18:
    case 19:
        return reply_text(out, size, version);
    case 25:
        return SNX_reply_u32(out, size, 0);
    case 33:
    case 63: {
        uint32_t count = 0;
        const SNXStatus s = getSupportedIntervals(static_cast<uint32_t*>(out), *size / 4, &count);
        if (s)
            return s;
        if (id == 63) {
            *size = 4 * count;
            return kSNXSuccess;
        }
        auto* values = static_cast<uint32_t*>(out);
        uint32_t n = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (values[i] && values[i] <= 1000000)
                values[n++] = 1000000 / values[i];
        *size = 4 * n;
        return kSNXSuccess;
    }
    case 34:
        return SNX_reply_u32(out, size, controller->options & 1);
    case 35:
        return SNX_reply_u32(out, size, (controller->options >> 2) & 1);
    case 36:
        return SNX_reply_u32(out, size, (controller->options >> 3) & 1);
    case 43:
        return SNX_reply_u32(out, size, (controller->options >> 1) & 1);
    case 45:
        return SNX_reply_u32(out, size, warmUp);
    case 51: {
        uint32_t v = 0;
        const SNXStatus s = readDeviceSetting(&v);
        return s ? s : SNX_reply_u32(out, size, v);
    }
    case 52:
        if (*size < 4)
            return SNX_tollgate("NimbusSensor", 159, kSNXErrorBadArgument);
        return getPowerMode(out, size);
    case 53:
        return SNX_reply_u32(out, size, writeLock);
    case 56: {
        const uint8_t* registers = nullptr;
        uint32_t n = 0;
        getRegisterList(&registers, &n);
        if (*size < 4 + 4 * n)
            return kSNXErrorBadArgument;
        SNX_write<uint32_t>(out, n);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t v = 0;
            readRegisters(registers[i], &v, 1);
            SNX_write<uint16_t>(out, registers[i], 4 + 4 * i);
            SNX_write<uint16_t>(out, v, 6 + 4 * i);
        }
        *size = 4 + 4 * n;
        return kSNXSuccess;
    }
    case 57:
    case 58:
    case 59:
    case 60: {
        ReportItemBuffer report{static_cast<uint8_t*>(out), *size, 0};
        appendComponentReport(id - 57, report);
        *size = static_cast<uint32_t>(report.used);
        return kSNXSuccess;
    }
    case 61:
        return SNX_reply_u32(out, size, outputEnable);
    case 64:
        return SNX_reply_u32(out, size, batchPeriod);
    case 67: {
        if (*size < 20)
            return SNX_tollgate("NimbusSensor", 139, kSNXErrorBadArgument);
        const uint64_t key = reinterpret_cast<uintptr_t>(endpoint);
        SensorMuxEntry* e = endpoint ? controller->table()->find(key) : nullptr;
        const uint32_t v[5] = {batchInterval, resolvedLatency, e ? e->latency : 0,
                               e ? e->interval : 0, samplesPerBatch};
        std::memcpy(out, v, 20);
        *size = 20;
        return kSNXSuccess;
    }
    case 80:
        return SNX_reply_u32(out, size, controller->testMode);
    case 84:
        return SNX_reply_u32(out, size, controller->minimumOption());
    case 88:
        return SNX_reply_u32(out, size, property88);
    case 90:
    case 91: {
        if (*size < 2)
            return kSNXErrorBadArgument;
        SNX_write<uint16_t>(out, id == 90 ? kVendorIdentifier : kProductIdentifier);
        *size = 2;
        return kSNXSuccess;
    }
    default:
        return SNXService::getProperty(id, out, size, client);
    }
}

SNXStatus NimbusSensor::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    LockGuard serialised(&g_property_lock);
    if (!controller)
        SNX_panic_with_location("NimbusSensor", 206, id);
    if (const SNXStatus s = propertyWriteAllowed(id))
        return s;
    const uint32_t v = size >= 4 ? SNX_read<uint32_t>(value) : 0;
    {
        uint8_t packed[40];
        const bool fromHost = client && client == endpoint;
        VGL_binlog_log(
            3, PLX_BINLOG_FORMAT("%s: setProperty client=%p(%s), prop=%#x, size=%d, value=%#x"),
            binlog_pack_str_u32_str_u32_u32(
                packed, name(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(client)),
                fromHost ? "AP" : "other", id, size == 4 ? v : 0));
    }
    const uint64_t key = reinterpret_cast<uintptr_t>(client);
    auto needs4 = [&] { return size >= 4; };
    switch (id) {
    case 0:
        if (!needs4())
            return kSNXErrorBadArgument;
        return setInterval(v, key);
    case 12:
        return powerDown(kPoweredByInterval | kPoweredOther);
    case 13:
        if (!needs4())
            return kSNXErrorBadArgument;
        unitMode = v ? 1 : 2;
        if (controller)
            controller->unitModeChanged(unitMode);
        return kSNXSuccess;
    case 22:
        if (!needs4())
            return kSNXErrorBadArgument;
        return latencyWrite(v, key);
    case 34:
    case 35:
        if (!needs4())
            return kSNXErrorBadArgument;
        if (id == 34)
            controller->options = static_cast<uint8_t>((controller->options & ~1u) | (v ? 1 : 0));
        else
            controller->options = static_cast<uint8_t>((controller->options & ~4u) | (v ? 4 : 0));
        controller->resolvedInterval();
        return kSNXSuccess;
    case 36:
        if (!needs4())
            return kSNXErrorBadArgument;
        controller->options = static_cast<uint8_t>((controller->options & ~8u) | (v ? 8 : 0));
        return kSNXSuccess;
    case 50:
        if (!key)
            return kSNXSuccess;
        controller->table()->acquire(key)->flag = static_cast<uint8_t>(v);
        return kSNXSuccess;
    case 53:
        if (!needs4())
            return kSNXErrorBadArgument;
        setLocked(v != 0);
        return kSNXSuccess;
    case 61:
        if (!needs4())
            return kSNXErrorBadArgument;
        outputEnable = v;
        return kSNXSuccess;
    case 80:
        return testMode(value, size);
    case 84:
        if (!needs4())
            return kSNXErrorBadArgument;
        controller->setClientOption(v, key);
        return reapply();
    case 88:
        if (!needs4())
            return kSNXErrorBadArgument;
        property88 = static_cast<uint8_t>(v);
        return kSNXSuccess;
    case 89:
        if (!needs4())
            return kSNXErrorBadArgument;
        optionOverride = v;
        return reapply();
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}

SNXStatus NimbusSensor::clientReport(const void* data, uint32_t size, void* reply,
                                     uint32_t* replySize) {
    const uint32_t capacity = *replySize;
    std::memset(reply, 0, capacity);
    *replySize = 0;
    const bool all = size < 4 || SNX_read<uint32_t>(data) == 0xffffffff;
    const uint32_t index = all ? 0 : SNX_read<uint32_t>(data);
    if (!all && index >= SensorMuxTable::kEntries)
        return kSNXErrorBadArgument;
    auto* out = static_cast<uint8_t*>(reply);
    uint32_t records = 0;
    auto room = [&] { return (records + 1) * kClientRecord <= capacity; };
    if (all) {
        if (!room())
            return kSNXErrorNoMemory;
        uint8_t* r = out;
        std::memcpy(r, "<aggregate>", 11);
        SNX_write<uint32_t>(r, controller->table()->minimum(2), 12);
        SNX_write<uint32_t>(r, controller->resolvedLatency(), 16);
        r[20] = 1;
        ++records;
    }
    for (uint32_t i = all ? 0 : index; i < SensorMuxTable::kEntries && (all || i == index); ++i) {
        const SensorMuxEntry* e = controller->table()->entries[i];
        if (!e)
            continue;
        if (!room())
            return kSNXErrorNoMemory;
        uint8_t* r = out + records * kClientRecord;
        char text[13] = "(null)";
        if (e->key) {
            bool named = false;
            for (SNXServiceRecord* s : SNX_public_services())
                if (s->object && (reinterpret_cast<uintptr_t>(s->object) == e->key ||
                                  reinterpret_cast<uintptr_t>(s->object->endpoint) == e->key)) {
                    std::snprintf(text, sizeof text, "%s", s->name);
                    named = true;
                    break;
                }
            if (!named)
                std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(e->key));
        }
        std::memcpy(r, text, 12);
        SNX_write<uint32_t>(r, e->interval, 12);
        SNX_write<uint32_t>(r, e->latency, 16);
        r[20] = e->key != 0;
        r[21] = e->flag;
        r[22] = e->option;
        describeClient(e, r);
        ++records;
    }
    *replySize = records * kClientRecord;
    return kSNXSuccess;
}

SNXStatus NimbusSensor::processCommand(uint32_t message, const void* data, uint32_t size,
                                       void* reply, uint32_t* replySize) {
    if (!controller)
        SNX_panic_with_location("NimbusSensor", 206, message);
    switch (message) {
    case 2: {
        if (size < 3)
            return kSNXErrorBadArgument;
        const uint16_t reg = SNX_read<uint16_t>(data);
        const uint8_t count = SNX_read<uint8_t>(data, 2);
        if (count > kMaxRegisterCount || count > *replySize)
            return SNX_tollgate("NimbusSensor", __LINE__, kSNXErrorBadArgument);
        const SNXStatus s = readRegisters(reg, reply, count);
        *replySize = s ? 0 : count;
        return s;
    }
    case 3: {
        if (size < 3)
            return kSNXErrorBadArgument;
        const uint16_t reg = SNX_read<uint16_t>(data);
        const uint8_t count = SNX_read<uint8_t>(data, 2);
        // The bytes must be in the request: a count beyond it would be read past its end.
        if (count > kMaxRegisterCount || count > size - 3)
            return SNX_tollgate("NimbusSensor", __LINE__, kSNXErrorBadArgument);
        *replySize = 0;
        return writeRegisters(reg, static_cast<const uint8_t*>(data) + 3, count);
    }
    case 57:
        return clientReport(data, size, reply, replySize);
    default:
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}
