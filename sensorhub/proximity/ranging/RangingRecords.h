#pragma once

// What the ranging supervisor sends the host: the 36-byte host record (command failure replies
// and notification 225) and the record codes.

#include <cstddef>
#include <cstdint>

struct [[gnu::packed]] RangingHostRecord {
    uint32_t code;  // Some producers: kind in bits 0-15, sub-code in bits 16-31.
    uint64_t first;
    uint64_t second;
    uint64_t third;
    uint8_t reserved0;
    uint16_t reserved1;
    uint8_t reserved2;
    int32_t last = -1;
};
static_assert(sizeof(RangingHostRecord) == 36 && offsetof(RangingHostRecord, second) == 12 &&
              offsetof(RangingHostRecord, last) == 32);

constexpr uint32_t RangingRecordCode(uint16_t kind, uint16_t sub) {
    return uint32_t{sub} << 16 | kind;
}

inline RangingHostRecord RangingRecord(uint32_t code, uint64_t first = 0, uint64_t second = 0) {
    RangingHostRecord r{};
    r.code = code;
    r.first = first;
    r.second = second;
    r.last = -1;
    return r;
}

// Where host records go: the supervisor sends each as notification 225.
class RangingRecordSink {
public:
    virtual void sendHostRecord(const RangingHostRecord& record) = 0;

protected:
    ~RangingRecordSink() = default;
};
