#pragma once

// The host's allocator for the shared memory that the firmware asks for: first fit over a
// region, in whole granules. Every block out is recorded with the tag that named its user, so a
// test can see who holds what; a request can be made to fail, by count or by tag, as the host's
// allocator fails when its memory runs short.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::host {

class SharedAllocator {
public:
    static constexpr uint64_t kGranule = 0x4000;

    struct Block {
        uint64_t length;  // whole granules
        uint32_t tag;     // four characters, most significant first; 0: none given
        uint32_t cacheMode;
    };

    SharedAllocator() = default;
    SharedAllocator(uint64_t base, uint64_t size) { Reset(base, size); }
    // Serves [base, base + size); forgets every block.
    void Reset(uint64_t base, uint64_t size);

    // The block's address, or 0 when the memory is short or a failure was asked for.
    uint64_t Allocate(uint64_t length, uint32_t tag, uint32_t cacheMode = 0);
    // False when no block starts at `address`.
    bool Free(uint64_t address);

    // The tag and cache mode that a request's flag word carries: the plain four characters, or
    // the packed form (bit 31, mode in bits 20-23, five bits a character from the least
    // significant).
    static Block DecodeFlags(uint32_t flags);
    // "LRAW", or "AFE" for a tag of three characters.
    static std::string TagText(uint32_t tag);

    // The next `count` requests fail (after `skip` that succeed).
    void FailRequests(unsigned count, unsigned skip = 0) {
        failSkip_ = skip;
        failCount_ = count;
    }
    // Every request with this tag fails until cleared with nullopt.
    void FailTag(std::optional<uint32_t> tag) { failTag_ = tag; }

    const std::map<uint64_t, Block>& blocks() const { return blocks_; }
    size_t outstanding() const { return blocks_.size(); }
    uint64_t bytesOut() const;
    // The blocks out with this tag, and their bytes.
    size_t CountTagged(uint32_t tag) const;
    uint64_t BytesTagged(uint32_t tag) const;
    size_t failures() const { return failures_; }
    uint64_t base() const { return base_; }
    uint64_t end() const { return end_; }

private:
    bool ShouldFail(uint32_t tag);

    uint64_t base_ = 0;
    uint64_t end_ = 0;
    std::map<uint64_t, Block> blocks_;
    unsigned failSkip_ = 0;
    unsigned failCount_ = 0;
    std::optional<uint32_t> failTag_;
    size_t failures_ = 0;
};

}  // namespace sim::host
