#pragma once

// The loader's side of an image's patch bay: a packed run of {u32 tag, u32 length, value} records
// in which the host overwrites values before the core starts. The tag is four characters, the
// first in the most significant byte, stored little-endian.

#include <cstdint>
#include <optional>
#include <span>

namespace sim::host {

class PatchBay {
public:
    // Fails the run when the records do not fill `bytes` exactly.
    explicit PatchBay(std::span<uint8_t> bytes);

    // The value of the record with `tag`; empty when there is none.
    std::optional<std::span<uint8_t>> Value(uint32_t tag) const;

    // Overwrites a value of exactly its record's size. Fails the run on a missing tag or a size
    // that does not match, so that a loader and an image that disagree cannot pass.
    void Set(uint32_t tag, std::span<const uint8_t> value);
    template <typename T>
    void Set(uint32_t tag, const T& value) {
        Set(tag, std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
    }

private:
    std::span<uint8_t> bytes_;
};

// The patch bay of the firmware linked into this process, for the native core: the section
// _plx_patchbay. Empty when no firmware in the process has one.
std::span<uint8_t> NativePatchBay();

}  // namespace sim::host
