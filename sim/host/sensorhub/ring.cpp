/*
 * Reads and writes records in place in shared memory, taking the capacity, version and both
 * indexes from the ring's header afresh on each call. Write moves only the write index and Read
 * only the read index, so the two ends can each use their own HostRing over the same memory. Equal
 * indexes mean an empty ring, so Write refuses a record that would make them meet.
 */
#include "sim/host/sensorhub/ring.h"

#include <cstring>

#include "sim/core/failure.h"

namespace sim::host::sensorhub {

// The fill leaves both indexes at 0, the empty state; the version goes in the upper half of its
// word, where version() looks.
void HostRing::Format() {
    memory_->Fill(address_, size_, 0);
    memory_->Write<uint32_t>(address_, size_ - kHeader);
    memory_->Write<uint32_t>(address_ + 4, 7u << 16 | 6u);
}

bool HostRing::Write(const std::vector<uint8_t>& payload, uint32_t word1, uint32_t word2,
                     uint32_t tag) {
    const uint32_t s = capacity();
    const uint32_t r = readIndex();
    const uint32_t w = writeIndex();
    const uint32_t n = RoundUp(static_cast<uint32_t>(payload.size()) + 16);
    if (payload.empty() || n >= s)
        return false;
    // Behind the write index, or at the start with a marker when it does not fit before the end.
    uint32_t at = w;
    bool marker = false;
    // With capacity 1024, read index 512 and write index 960, a 100-byte payload needs 128 bytes;
    // 960 + 128 passes the end, so the record goes to 0 and the write index becomes 128.
    if (w >= r && r != 0 && w + n > s) {
        at = 0;
        marker = true;
    }
    const uint64_t end = uint64_t{at} + n;
    // A record placed below the read index must end strictly before it. One placed at or above it
    // may end exactly at the capacity, but not while the read index is 0, since the write index
    // would wrap onto it.
    if ((end >= r || end > s) && (at < r || (end >= s && (r == 0 || end != s))))
        return false;
    const bool seven = version() == 7;
    const uint32_t length = static_cast<uint32_t>(payload.size());
    const uint32_t head[4] = {seven ? tag : length, seven ? length : word1, seven ? word1 : word2,
                              seven ? word2 : tag};
    std::memcpy(memory_->Bytes(data() + at, 16).data(), head, 16);
    std::memcpy(memory_->Bytes(data() + at + 16, payload.size()).data(), payload.data(),
                payload.size());
    if (marker && w + 16 <= s)
        std::memcpy(memory_->Bytes(data() + w, 16).data(), head, 16);
    // The index moves last, once the header and payload are in place.
    memory_->Write<uint32_t>(address_ + 128, end == s ? 0 : static_cast<uint32_t>(end));
    return true;
}

std::optional<RingRecord> HostRing::Read() {
    const uint32_t s = capacity();
    const uint32_t w = writeIndex();
    uint32_t r = readIndex();
    if (!s || r == w)
        return std::nullopt;
    if (r >= s || w >= s)
        Fail("host ring: index outside the ring");
    const bool seven = version() == 7;
    auto header = [&](uint32_t at) {
        uint32_t h[4];
        std::memcpy(h, memory_->Bytes(data() + at, 16).data(), 16);
        return seven ? RingRecord{{}, h[2], h[3], h[0]} : RingRecord{{}, h[1], h[2], h[3]};
    };
    auto lengthAt = [&](uint32_t at) {
        uint32_t h[4];
        std::memcpy(h, memory_->Bytes(data() + at, 16).data(), 16);
        return seven ? h[1] : h[0];
    };
    // Follows the writer's wrap: either no header fits before the end, or the one there is a
    // marker whose record would overrun it, and the record itself is at 0.
    uint32_t at = r + 16 > s ? 0 : r;
    uint32_t length = lengthAt(at);
    if (at + RoundUp(length + 16) > s) {
        at = 0;
        length = lengthAt(0);
    }
    if (!length)
        Fail("host ring: a record of length 0");
    RingRecord record = header(at);
    const auto bytes = memory_->Bytes(data() + at + 16, length);
    record.payload.assign(bytes.begin(), bytes.end());
    const uint32_t next = at + RoundUp(length + 16);
    memory_->Write<uint32_t>(address_ + 64, next == s ? 0 : next);
    return record;
}

}  // namespace sim::host::sensorhub
