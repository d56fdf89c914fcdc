#pragma once

// The host's and the camera peer's side of a shared-memory record ring: a 192-byte header (size,
// version word, read index at 64, write index at 128) and records of a 16-byte header and a
// payload, each padded to 64 bytes. This is the peers' own code of the format.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/host/shared_memory.h"

namespace sim::host::sensorhub {

struct RingRecord {
    std::vector<uint8_t> payload;
    uint32_t word1;
    uint32_t word2;
    uint32_t tag;
};

class HostRing {
public:
    static constexpr uint32_t kHeader = 192;
    static constexpr uint32_t kGranule = 64;

    HostRing(SharedMemory& memory, uint64_t address, uint32_t size)
        : memory_(&memory), address_(address), size_(size) {}

    // The writer's formatting of a ring it owns: version 7 ("VGL" tag on records).
    void Format();
    // False when the record does not fit.
    bool Write(const std::vector<uint8_t>& payload, uint32_t word1, uint32_t word2,
               uint32_t tag = 0x204C4756);
    // The next record, consumed.
    std::optional<RingRecord> Read();
    uint32_t capacity() const { return memory_->Read<uint32_t>(address_); }
    uint32_t version() const { return memory_->Read<uint32_t>(address_ + 4) >> 16; }
    uint32_t readIndex() const { return memory_->Read<uint32_t>(address_ + 64); }
    uint32_t writeIndex() const { return memory_->Read<uint32_t>(address_ + 128); }
    uint64_t address() const { return address_; }
    uint32_t size() const { return size_; }

private:
    uint64_t data() const { return address_ + kHeader; }
    static uint32_t RoundUp(uint32_t n) { return (n + kGranule - 1) / kGranule * kGranule; }

    SharedMemory* memory_;
    uint64_t address_;
    uint32_t size_;
};

}  // namespace sim::host::sensorhub
