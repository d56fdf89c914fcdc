#pragma once

// The random-number device: HMAC_DRBG over SHA-256, seeded from the loader's values.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/devices/prng/hmac_drbg.h"
#include "kit/kernel/lock.h"

enum : uint32_t { PLX_PRNG_LOCK = 13, PLX_PRNG_UNLOCK = 14 };

// Where the loader puts the seed, the nonce and the chip's unique identifier.
struct PLX_prng_seed {
    uint8_t entropy[32];
    uint8_t nonce[8];
    uint64_t unique_id;  // 0 is not a valid identifier.
};

struct plx_prng_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*reseed)(PLX_dev*, size_t entropy_length, const void* entropy,
                         size_t additional_length, const void* additional);
};
extern const plx_prng_methods plx_dev_prng_methods;

struct plx_dev_prng : PLX_dev {
    // Configuration: a nonzero personalization selects the configured seed over the loader's.
    uint64_t personalization = 0;
    uint64_t nonce = 0;
    const uint8_t* seed = nullptr;
    size_t seed_length = 0;
    const PLX_prng_seed* loader = nullptr;  // The loader-patched values.

    // State.
    plx_hmac_drbg* state = nullptr;
    size_t state_size = 0;
    PLX_lock lock;
    const plx_digest* digest = &plx_sha256_digest;
    uint32_t enforce_reseed = 0;
    plx_drbg_functions functions = {};
};
