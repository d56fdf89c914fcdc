#pragma once

// Where a frame's pieces lie in its raw buffer.

#include <cstdint>
#include <optional>

namespace raw_layout {

struct sPlaneView {
    uint64_t offset;  // bytes from the buffer's start
    uint64_t size;    // bytes
};

// The second exposure of a frame whose raw buffer holds both: for plain raw it follows the
// first, `lines` rows of `stride` bytes; compressed raw carries both in one stream, so the view
// is the whole buffer. None when the view would be empty or leave the buffer of `bufferBytes`.
std::optional<sPlaneView> SecondExposureView(uint64_t bufferBytes, uint32_t lines, uint32_t stride,
                                             bool compressed);

}  // namespace raw_layout
