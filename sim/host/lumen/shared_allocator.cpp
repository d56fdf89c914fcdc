/*
 * Places blocks by walking a map ordered by address and taking the first gap that is long enough,
 * so erasing an entry is all that Free has to do. Allocate rounds the length, lets ShouldFail
 * spend a planned failure, and only then searches. Planned failures and real shortage look alike
 * to the caller: 0 comes back and failures_ goes up.
 */
#include "sim/host/lumen/shared_allocator.h"

namespace sim::host {

void SharedAllocator::Reset(uint64_t base, uint64_t size) {
    // Only the base is rounded: base 0x5000 with size 0x8000 serves 0x8000 to 0xD000, room for one
    // granule.
    base_ = (base + kGranule - 1) / kGranule * kGranule;
    end_ = base + size;
    if (end_ < base_)
        end_ = base_;
    // Planned failures and the failure count outlive a reset.
    blocks_.clear();
}

bool SharedAllocator::ShouldFail(uint32_t tag) {
    // A tag match leaves the skip and fail counters untouched.
    if (failTag_ && *failTag_ == tag)
        return true;
    if (failCount_ == 0)
        return false;
    if (failSkip_) {
        failSkip_--;
        return false;
    }
    failCount_--;
    return true;
}

uint64_t SharedAllocator::Allocate(uint64_t length, uint32_t tag, uint32_t cacheMode) {
    length = (length + kGranule - 1) / kGranule * kGranule;
    // A zero length counts as a failure but uses up no planned one.
    if (length == 0 || ShouldFail(tag)) {
        failures_++;
        return 0;
    }
    // First fit between the blocks that are out.
    uint64_t at = base_;
    for (const auto& [address, block] : blocks_) {
        if (at + length <= address)
            break;
        at = std::max(at, address + block.length);
    }
    if (at + length > end_) {
        failures_++;
        return 0;
    }
    blocks_[at] = {length, tag, cacheMode};
    return at;
}

bool SharedAllocator::Free(uint64_t address) {
    return blocks_.erase(address) != 0;
}

SharedAllocator::Block SharedAllocator::DecodeFlags(uint32_t flags) {
    if (!(flags & 0x80000000u))
        return {0, flags, 0};
    uint32_t tag = 0;
    for (unsigned i = 0; i < 4; i++) {
        const uint32_t code = (flags >> (5 * i)) & 0x1F;
        if (code == 0)
            continue;  // '0', or no character
        // The lowest five bits become the lowest byte, the tag's last character; codes 27 to 31
        // become '?'.
        tag |= (code <= 26 ? 'A' + code - 1 : '?') << (8 * i);
    }
    return {0, tag, (flags >> 20) & 0xF};
}

std::string SharedAllocator::TagText(uint32_t tag) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((tag >> shift) & 0xFF);
        // Leading zero bytes are dropped, later ones show as '0': 0x41004645 gives "A0FE".
        if (c != 0 || !text.empty())
            text.push_back(c ? c : '0');
    }
    return text;
}

uint64_t SharedAllocator::bytesOut() const {
    uint64_t total = 0;
    for (const auto& [address, block] : blocks_)
        total += block.length;
    return total;
}

size_t SharedAllocator::CountTagged(uint32_t tag) const {
    size_t n = 0;
    for (const auto& [address, block] : blocks_)
        n += block.tag == tag;
    return n;
}

uint64_t SharedAllocator::BytesTagged(uint32_t tag) const {
    uint64_t total = 0;
    for (const auto& [address, block] : blocks_)
        if (block.tag == tag)
            total += block.length;
    return total;
}

}  // namespace sim::host
