#pragma once

// A service extension that keeps small statistics records under 8-bit keys (flags, values, sums,
// counts of repeated values) and reports them to the host in batches (code 212).

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/framework/SNXService.h"

class SNXAggregateExtension final : public SNXServiceExtension {
public:
    static constexpr uint32_t kCapacity = 16;
    static constexpr uint32_t kThreshold = 8;
    struct [[gnu::packed]] Record {
        uint8_t marker;  // 0x4A
        uint8_t kind;    // 0 free, 1 flag, 2 value, 3 sum, 6-254 a count + 5.
        uint8_t key;
        uint32_t value;
    };
    static_assert(sizeof(Record) == 7);

    explicit SNXAggregateExtension(SNXService* owner) : owner_(owner) {}
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    uint32_t count() const { return count_; }
    const Record& record(uint32_t i) const { return records_[i]; }
    bool reporting() const { return reporting_; }

    // The extensions that the board target appends to "prox" and "ttw".
    static SNXAggregateExtension* forService(const char* name);

private:
    enum Kind : uint8_t { kFree = 0, kFlag = 1, kValue = 2, kSum = 3, kCount = 6 };
    Record* find(uint8_t key, uint8_t kind, uint32_t value);
    void update(uint8_t kind, uint8_t key, uint32_t value);
    void flush(bool forced);

    SNXService* owner_;
    PLX_lock lock_;
    uint32_t depth_ = 0;
    uint32_t count_ = 0;
    bool reporting_ = false;
    Record records_[kCapacity] = {};
};
