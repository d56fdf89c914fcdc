#pragma once

// A fuzz input read in order, field by field: each read takes the next bytes, and reads past the
// end give zeros, so a short input is a valid one whose later fields are 0.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kfx::testing {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t next = 0;

    void Fill(void* out, size_t n) {
        const size_t take = next < size ? std::min(n, size - next) : 0;
        std::memset(out, 0, n);
        if (take != 0)
            std::memcpy(out, data + next, take);
        next += take;
    }
    template <typename T>
    T Take() {
        T v{};
        Fill(&v, sizeof v);
        return v;
    }
    bool Empty() const { return next >= size; }
};

}  // namespace kfx::testing
