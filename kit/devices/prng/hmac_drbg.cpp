/*
 * Produces pseudorandom bytes by chaining HMAC-SHA-256 over a 32-byte key and a 32-byte value kept
 * in the caller's state. Instantiation sets both from the seed material, a request steps the value
 * to get output and then changes key and value, and a reseed mixes new entropy into them without
 * clearing them first. The instantiated flag gates reseed and generate, so instantiation must come
 * first, and again after a wipe. Nothing here locks, so callers must serialise the use of one
 * state.
 */
#include "kit/devices/prng/hmac_drbg.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kZero[1] = {0x00};
constexpr uint8_t kOne[1] = {0x01};

// Wipes through a volatile pointer, so that the compiler cannot drop it.
void wipe(void* memory, size_t size) {
    auto* p = static_cast<volatile uint8_t*>(memory);
    while (size--)
        *p++ = 0;
}

// SP 800-90A 10.1.2.2, with the provided data in up to three pieces.
void update(plx_hmac_drbg* drbg, std::span<const uint8_t> a, std::span<const uint8_t> b = {},
            std::span<const uint8_t> c = {}) {
    const bool provided = !a.empty() || !b.empty() || !c.empty();
    // The new key covers the old value, the separator and the data; the value is then recomputed
    // under that new key, so the order of the two steps matters. Without data the function stops
    // after the 0x00 pass.
    for (const uint8_t* separator : {kZero, kOne}) {
        auto k = plx_hmac_sha256(drbg->key, {drbg->value, {separator, 1}, a, b, c});
        std::memcpy(drbg->key, k.data(), k.size());
        auto v = plx_hmac_sha256(drbg->key, {drbg->value});
        std::memcpy(drbg->value, v.data(), v.size());
        wipe(k.data(), k.size());
        if (!provided)
            return;
    }
}

bool equal_in_constant_time(const uint8_t* a, const uint8_t* b, size_t size) {
    // Collects the differences of all bytes instead of stopping at the first, so the time does not
    // depend on where the blocks differ.
    uint8_t difference = 0;
    for (size_t i = 0; i < size; ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

}  // namespace

int plx_hmac_drbg_instantiate(plx_hmac_drbg* drbg, std::span<const uint8_t> entropy,
                              std::span<const uint8_t> nonce,
                              std::span<const uint8_t> personalization) {
    if (entropy.size() < plx_hmac_drbg::kMinimumEntropy ||
        entropy.size() > plx_hmac_drbg::kMaximumInput ||
        nonce.size() > plx_hmac_drbg::kMaximumInput ||
        personalization.size() > plx_hmac_drbg::kMaximumInput)
        return plx_hmac_drbg::kInvalidArgument;
    // The wipe clears the whole structure, so the caller's pointer is carried across it. The wipe
    // also leaves the key at zero, which is the starting key.
    const uint32_t* enforce = drbg->enforce_reseed;
    wipe(drbg, sizeof(*drbg));
    drbg->enforce_reseed = enforce;
    std::memset(drbg->value, 0x01, sizeof(drbg->value));
    update(drbg, entropy, nonce, personalization);
    drbg->reseed_counter = 1;
    drbg->instantiated = true;
    return plx_hmac_drbg::kOk;
}

int plx_hmac_drbg_reseed(plx_hmac_drbg* drbg, std::span<const uint8_t> entropy,
                         std::span<const uint8_t> additional) {
    if (!drbg->instantiated || entropy.size() < plx_hmac_drbg::kMinimumEntropy ||
        entropy.size() > plx_hmac_drbg::kMaximumInput ||
        additional.size() > plx_hmac_drbg::kMaximumInput)
        return plx_hmac_drbg::kInvalidArgument;
    update(drbg, entropy, additional);
    drbg->reseed_counter = 1;
    return plx_hmac_drbg::kOk;
}

int plx_hmac_drbg_generate(plx_hmac_drbg* drbg, std::span<uint8_t> out,
                           std::span<const uint8_t> additional) {
    if (!drbg->instantiated || out.size() > plx_hmac_drbg::kMaximumRequest ||
        additional.size() > plx_hmac_drbg::kMaximumInput)
        return plx_hmac_drbg::kInvalidArgument;
    // The counter starts at 1 and grows by one per served request, so 2^48 requests pass before
    // this refuses one.
    if (drbg->enforce_reseed && *drbg->enforce_reseed &&
        drbg->reseed_counter > plx_hmac_drbg::kReseedInterval)
        return plx_hmac_drbg::kReseedRequired;
    if (!additional.empty())
        update(drbg, additional);
    while (!out.empty()) {
        auto v = plx_hmac_sha256(drbg->key, {drbg->value});
        std::memcpy(drbg->value, v.data(), v.size());
        if (drbg->have_previous &&
            equal_in_constant_time(drbg->value, drbg->previous, sizeof(drbg->value))) {
            plx_hmac_drbg_uninstantiate(drbg);
            return plx_hmac_drbg::kContinuousTestFailed;
        }
        std::memcpy(drbg->previous, drbg->value, sizeof(drbg->value));
        drbg->have_previous = true;
        // A request of 100 bytes takes 32, 32, 32 and 4; the other 28 bytes of the last block are
        // dropped.
        const size_t take = std::min(out.size(), sizeof(drbg->value));
        std::memcpy(out.data(), drbg->value, take);
        out = out.subspan(take);
    }
    // Runs even without additional input, so that the key which produced this output is replaced
    // before the call returns.
    update(drbg, additional);
    ++drbg->reseed_counter;
    return plx_hmac_drbg::kOk;
}

void plx_hmac_drbg_uninstantiate(plx_hmac_drbg* drbg) {
    const uint32_t* enforce = drbg->enforce_reseed;
    wipe(drbg, sizeof(*drbg));
    drbg->enforce_reseed = enforce;
}

plx_drbg_functions plx_hmac_drbg_functions(const plx_digest* digest) {
    return {
        .context_size = 160,
        .instantiate = plx_hmac_drbg_instantiate,
        .reseed = plx_hmac_drbg_reseed,
        .generate = plx_hmac_drbg_generate,
        .uninstantiate = plx_hmac_drbg_uninstantiate,
        .digest = digest,
    };
}
