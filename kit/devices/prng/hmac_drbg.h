#pragma once

// HMAC_DRBG of NIST SP 800-90A over SHA-256, with a continuous test on its output blocks.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/devices/prng/sha256.h"

struct plx_hmac_drbg {
    static constexpr int kOk = 0;
    static constexpr int kInvalidArgument = -63;
    static constexpr int kReseedRequired = -62;
    // Two output blocks in a row were equal: the state has been wiped.
    static constexpr int kContinuousTestFailed = -61;

    static constexpr size_t kMinimumEntropy = 16;  // Security strength 128 bits.
    static constexpr size_t kMaximumInput = 0x10000;
    static constexpr size_t kMaximumRequest = 0x10000;
    static constexpr uint64_t kReseedInterval = uint64_t{1} << 48;

    uint8_t key[plx_sha256::kDigestLength];
    uint8_t value[plx_sha256::kDigestLength];
    uint8_t previous[plx_sha256::kDigestLength];
    uint64_t reseed_counter;
    bool instantiated;
    bool have_previous;
    // The reseed interval is enforced only while this word is nonzero.
    const uint32_t* enforce_reseed;
};
static_assert(sizeof(plx_hmac_drbg) <= 160);

int plx_hmac_drbg_instantiate(plx_hmac_drbg* drbg, std::span<const uint8_t> entropy,
                              std::span<const uint8_t> nonce,
                              std::span<const uint8_t> personalization);
int plx_hmac_drbg_reseed(plx_hmac_drbg* drbg, std::span<const uint8_t> entropy,
                         std::span<const uint8_t> additional);
int plx_hmac_drbg_generate(plx_hmac_drbg* drbg, std::span<uint8_t> out,
                           std::span<const uint8_t> additional);
void plx_hmac_drbg_uninstantiate(plx_hmac_drbg* drbg);

// The generator's operations, as the random-number device holds them.
struct plx_drbg_functions {
    size_t context_size;
    int (*instantiate)(plx_hmac_drbg*, std::span<const uint8_t>, std::span<const uint8_t>,
                       std::span<const uint8_t>);
    int (*reseed)(plx_hmac_drbg*, std::span<const uint8_t>, std::span<const uint8_t>);
    int (*generate)(plx_hmac_drbg*, std::span<uint8_t>, std::span<const uint8_t>);
    void (*uninstantiate)(plx_hmac_drbg*);
    const plx_digest* digest;
};
plx_drbg_functions plx_hmac_drbg_functions(const plx_digest* digest);
