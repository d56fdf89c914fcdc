// The aggregated statistics extension.

#include "sensorhub/framework/sensors/snxaggext.h"

#include <cstring>

#include "kit/devices/platform.h"
#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

namespace {

// A recursive hold of the extension's lock: a flush runs inside a command.
class Recursive {
public:
    Recursive(PLX_lock& lock, uint32_t& depth) : lock_(lock), depth_(depth) {
        const PLX_status status = PLX_lock_lock(&lock_);
        if (status != PLX_OK && status != PLX_ALREADY_HELD)
            PLX_abort("mutex lock failed");
        ++depth_;
    }
    ~Recursive() {
        if (--depth_ == 0)
            PLX_lock_unlock(&lock_);
    }

private:
    PLX_lock& lock_;
    uint32_t& depth_;
};

}  // namespace

SNXAggregateExtension* SNXAggregateExtension::forService(const char* name) {
    static StaticObject<SNXAggregateExtension> proximity, touch;
    // The owner is taken from the record at the time the extension is appended.
    SNXServiceRecord* record = SNX_service_named(name);
    StaticObject<SNXAggregateExtension>& slot = std::strcmp(name, "prox") == 0 ? proximity : touch;
    return &slot.construct(record ? record->object : nullptr);
}

SNXAggregateExtension::Record* SNXAggregateExtension::find(uint8_t key, uint8_t kind,
                                                           uint32_t value) {
    for (Record& r : records_) {
        if (r.kind == kFree)
            return &r;
        if (kind < kCount && r.kind == kind && r.key == key)
            return &r;
        if (kind == kCount && r.key == key && r.value == value && r.kind >= 6 && r.kind <= 254)
            return &r;
    }
    return nullptr;
}

void SNXAggregateExtension::update(uint8_t kind, uint8_t key, uint32_t value) {
    Record* r = find(key, kind, value);
    if (!r) {
        const uint32_t line = kind == kSum     ? 230
                              : kind == kFlag  ? 179
                              : kind == kValue ? 204
                                               : __LINE__;
        SNX_tollgate("snxaggext", line, kSNXErrorTooLarge);
        return;
    }
    const bool fresh = r->kind == kFree;
    switch (kind) {
    case kCount:
        if (fresh)
            *r = {0x4A, 6, key, value};
        else
            ++r->kind;
        break;
    case kSum:
        if (fresh)
            *r = {0x4A, kSum, key, value};
        else
            r->value += value;
        break;
    case kFlag:
        *r = {0x4A, kFlag, key, fresh ? 0u : r->value};
        break;
    case kValue:
        *r = {0x4A, kValue, key, value};
        break;
    default:
        break;
    }
    if (fresh)
        ++count_;
}

void SNXAggregateExtension::flush(bool forced) {
    if (!reporting_ || (!forced && count_ < kThreshold))
        return;
    SharedMemoryEndpoint* endpoint = owner_ ? owner_->endpoint : nullptr;
    uint32_t index = 0;
    while (index < count_) {
        SNXSubPacketHeader headers[7];
        SNXIovec pieces[14];
        uint32_t n = 0;
        for (; n < 7 && index < count_; ++n, ++index) {
            SNX_subpacket_header_init(&headers[n], kCodeAggregateReport, sizeof(Record),
                                      kSubPacketData, index);
            pieces[2 * n] = {&headers[n], sizeof headers[n]};
            pieces[2 * n + 1] = {&records_[index], sizeof(Record)};
        }
        if (endpoint && endpoint->adapter())
            endpoint->adapter()->send(owner_->record, 0, 1, pieces, 2 * n);
    }
    std::memset(records_, 0, sizeof records_);
    count_ = 0;
}

SNXStatus SNXAggregateExtension::processCommand(uint32_t message, const void* data, uint32_t size,
                                                void* reply, uint32_t* replySize) {
    Recursive guard(lock_, depth_);
    const uint32_t key = size >= 4 ? SNX_read<uint32_t>(data) : 0;
    const uint32_t value = size >= 8 ? SNX_read<uint32_t>(data, 4) : 0;
    auto with = [&](uint8_t kind, bool forced) {
        update(kind, static_cast<uint8_t>(key), value);
        flush(forced);
        return kSNXSuccess;
    };
    switch (message) {
    case 5:
        return with(kCount, true);
    case 24:
        return with(kCount, false);
    case 8:
        return with(kSum, true);
    case 23:
        return with(kSum, false);
    case 19:
        return with(kFlag, true);
    case 21:
        return with(kFlag, false);
    case 20:
        return with(kValue, true);
    case 22:
        return with(kValue, false);
    case 9:
        flush(true);
        if (replySize)
            *replySize = 0;
        return kSNXSuccess;
    case 30:
        reporting_ = true;
        flush(true);
        if (replySize)
            *replySize = 0;
        return kSNXSuccess;
    default:
        (void)reply;
        return kSNXErrorUnsupported;
    }
}
