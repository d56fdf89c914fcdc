// The spot database from the host, whatever its bytes: it is accepted or refused whole, and every
// spot of an accepted one is read inside the given bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/depth/engine/spot_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past it.
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    depth::SpotDatabase spots;
    if (!spots.Load({copy.get(), size}))
        return 0;
    uint32_t sum = 0;
    for (uint32_t p = 0; p < depth::SpotDatabase::kPatternTypes; ++p)
        for (uint32_t r = 0; r < spots.ReferenceCount(); ++r)
            for (uint32_t c = 0; c < depth::SpotDatabase::kColumns; ++c)
                for (uint32_t s = 0; s < depth::SpotDatabase::kSpots; ++s)
                    if (auto spot = spots.Spot(p, r, c, s))
                        sum += spot->x32 + spot->y32;
    return sum == 0xFFFFFFFF ? 0 : 0;
}
