// A patch bay read from an image file is outside input: any bytes must either parse or fail the
// run cleanly, and a value found must lie inside them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/core/failure.h"
#include "sim/host/patch_bay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    uint32_t tag;
    std::memcpy(&tag, data, 4);
    std::vector<uint8_t> bytes(data + 4, data + size);
    try {
        sim::host::PatchBay bay(bytes);
        if (auto value = bay.Value(tag)) {
            if (value->data() < bytes.data() ||
                value->data() + value->size() > bytes.data() + bytes.size()) {
                std::abort();
            }
            std::vector<uint8_t> same(value->size(), 0xA5);
            bay.Set(tag, same);
        }
    } catch (const sim::Failure&) {
    }
    return 0;
}
