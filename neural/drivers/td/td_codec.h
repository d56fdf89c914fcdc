#pragma once

// Reading and writing task descriptors (TDs): a TD's header and register groups into the
// engine's register image, and a TD out of an image. The TD and the task-manager drivers share
// it.

#include <cstddef>
#include <cstdint>

#include "neural/abi/td.h"

// The engine's register image: one word per register, indexed by word.
struct NXRRegs_t {
    uint32_t word[nxr_td::kRegisterWords];
};
static_assert(sizeof(NXRRegs_t) == 3u << 20);

namespace nxr_td {

// The bytes of a TD's header: 28, or 32 with the extension word.
inline uint32_t HeaderBytesOf(const nxr_TD_HEADER_t& header) {
    return HeaderBytes(header.Hdr4);
}

enum class eParse {
    kOk,
    kShort,            // shorter than its header
    kGroupOverrunsTd,  // a group's data words run past the TD
    kGroupOverrunsImage,
};

// Decodes `size` bytes at `td` into `header` and the image's registers. A group that runs past
// the TD or the image is refused before anything of it is written; the image then holds what the
// earlier groups wrote. `log` prints each group's count (the TD driver's form).
eParse Parse(const uint8_t* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
             bool verbose, bool log);

// The thirteen register groups that a generated TD writes, after its header.
inline constexpr uint32_t kGeneratedBodyBytes = 304;
// Encodes a TD of `header` and the image into `out`: h + 304 bytes, h the header's size. False
// when it does not fit in `room`; the pieces written before stay.
bool Generate(uint8_t* out, size_t room, size_t* written, const NXRRegs_t& image,
              const nxr_TD_HEADER_t& header);

}  // namespace nxr_td
