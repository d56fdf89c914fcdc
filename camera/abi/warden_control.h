// Where the host tells Lumen to leave its requests for Warden.
#pragma once

#include <cstdint>

// A request is a value written to `scratch`, and then `bit` written to the doorbell at `Int`.
struct [[gnu::packed]] sCIspWardenControlDescriptor {
    uint64_t scratch;
    uint64_t Int;
    uint32_t bit;
};
static_assert(sizeof(sCIspWardenControlDescriptor) == 20);
