// A reference data file from the host, whatever its bytes: it decodes inside the buffer or is
// refused with a code, and nothing is read past the bytes given.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/depth/filter/reference_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    // A small buffer, so that the capacity checks are reached as often as the decoder.
    static uint8_t out[1 << 16];
    const int n = depth::DecodeLZ4(copy.get(), size, out, sizeof out);
    if (n > static_cast<int>(sizeof out) || n == 0 || n < depth::kRefTooLarge)
        __builtin_trap();
    return 0;
}
