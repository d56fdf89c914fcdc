#pragma once

// A default register list of whole registers only: every register of the spans once, with the
// neutral value 0 (see IspDefaultList.h), offset by `shift` for a block that repeats higher up.

#include "camera/IspDrivers/Fennel/data/IspDefaultList.h"

namespace isp_defaults {

template <size_t Pairs, size_t Spans>
constexpr std::array<uint32_t, 2 * Pairs> SpanList(const sSpan (&spans)[Spans],
                                                   uint32_t shift = 0) {
    std::array<uint32_t, 2 * Pairs> out{};
    size_t n = 0;
    for (const sSpan& span : spans) {
        for (uint32_t o = span.first; o <= span.last; o += 4) {
            out[n++] = o + shift;
            out[n++] = 0;
        }
    }
    return out;
}

}  // namespace isp_defaults
