// The random-number device.

#include "kit/devices/prng/prng.h"

#include <cstring>

#include "kit/devices/platform.h"
#include "kit/kernel/heap.h"

namespace {

constexpr size_t kStateSize = 256;
constexpr size_t kEntropy = 32;

plx_dev_prng& self(PLX_dev* device) {
    return *static_cast<plx_dev_prng*>(device);
}

// Seeds the generator from one of two sources. A nonzero personalization takes the configured
// seed, which must be at least 32 bytes long and of which the first 32 are used; otherwise the
// loader's values are taken, with the unique identifier as personalization. Missing seed material
// aborts instead of returning an error.
PLX_status instantiate(plx_dev_prng& p) {
    PLX_lock_init(&p.lock);
    uint8_t seed[48] = {};
    uint8_t nonce[8];
    uint8_t personal[8];
    if (p.personalization) {
        if (!p.seed || p.seed_length < kEntropy)
            PLX_abort("PRNG !setup seed=%p, seed_len=%zu < %zu", static_cast<const void*>(p.seed),
                      p.seed_length, kEntropy);
        std::memcpy(seed, p.seed, kEntropy);
        std::memcpy(nonce, &p.nonce, sizeof(nonce));
        std::memcpy(personal, &p.personalization, sizeof(personal));
    } else {
        const uint64_t unique = p.loader ? p.loader->unique_id : 0;
        if (!unique || !p.digest)
            PLX_abort("PRNG !patchbay uqid=%llx di=%p", static_cast<unsigned long long>(unique),
                      static_cast<const void*>(p.digest));
        std::memcpy(seed, p.loader->entropy, kEntropy);
        std::memcpy(nonce, p.loader->nonce, sizeof(nonce));
        std::memcpy(personal, &unique, sizeof(personal));
    }
    p.enforce_reseed = 0;
    p.functions = plx_hmac_drbg_functions(p.digest);
    // A later reset finds the state already allocated and instantiates it in place. The allocation
    // of 256 bytes covers the structure, which the header holds to 160.
    if (!p.state) {
        p.state = static_cast<plx_hmac_drbg*>(PLX_calloc(1, kStateSize));
        if (!p.state)
            return PLX_NO_MEMORY;
        p.state_size = kStateSize;
    }
    // Must be set before the instantiate call, which carries this pointer across its wipe.
    p.state->enforce_reseed = &p.enforce_reseed;
    const int result = p.functions.instantiate(p.state, {seed, kEntropy}, nonce, personal);
    std::memset(seed, 0, sizeof(seed));
    return result == plx_hmac_drbg::kOk ? PLX_OK : PLX_BAD_STATE;
}

PLX_status transfer(PLX_dev* device, uint32_t direction, void* buffer, size_t* size) {
    plx_dev_prng& p = self(device);
    if (direction == PLX_XFER_MEM_TO_DEV)
        return PLX_NOT_APPLICABLE;
    // A null buffer is accepted for a size of zero.
    if (direction != PLX_XFER_DEV_TO_MEM || !size || (*size && !buffer))
        return PLX_BAD_ARGUMENT;
    const PLX_status locked = PLX_lock_lock(&p.lock);
    const int result = p.functions.generate(p.state, {static_cast<uint8_t*>(buffer), *size}, {});
    // Generation goes ahead even when the lock could not be taken, so the unlock depends on having
    // got it.
    if (locked == PLX_OK)
        PLX_lock_unlock(&p.lock);
    if (result == plx_hmac_drbg::kContinuousTestFailed)
        PLX_abort("%s", "");
    // This covers the size limit too: a request over 65,536 bytes aborts, so callers must split
    // larger reads.
    if (result != plx_hmac_drbg::kOk)
        PLX_abort("prng reseed");
    return PLX_OK;
}

PLX_status reseed(PLX_dev* device, size_t entropy_length, const void* entropy,
                  size_t additional_length, const void* additional) {
    plx_dev_prng& p = self(device);
    // The lock keeps a reseed from changing key and value in the middle of a transfer that holds
    // it.
    plx_lock_guard guard(p.lock);
    const int result =
        p.functions.reseed(p.state, {static_cast<const uint8_t*>(entropy), entropy_length},
                           {static_cast<const uint8_t*>(additional), additional_length});
    return result == plx_hmac_drbg::kOk ? PLX_OK : PLX_BAD_STATE;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_prng& p = self(device);
    switch (code) {
    case PLX_DEV_INIT:
    case PLX_DEV_RESET:
        return instantiate(p);
    case PLX_PRNG_LOCK:
        return PLX_lock_lock(&p.lock);
    case PLX_PRNG_UNLOCK:
        return PLX_lock_unlock(&p.lock);
    default:
        return plx_dev_control_rest<plx_prng_methods>(device, code, a, b);
    }
}

}  // namespace

PLX_METHOD_TABLE plx_prng_methods plx_dev_prng_methods{
    .common = {.control = control, .transfer = transfer},
    .reseed = reseed,
};
