#pragma once

// SHA-256 (FIPS 180-4) and HMAC over it (RFC 2104), for the random-number generator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

// What a generator needs to know of its hash.
struct plx_digest {
    uint32_t digest_length;
    uint32_t state_length;
    uint32_t block_length;
    std::span<const uint8_t> identifier;  // The encoded algorithm identifier.
    const uint32_t* initial_state;
    // One or more whole blocks.
    void (*compress)(uint32_t* state, const uint8_t* blocks, size_t block_count);
};

extern const plx_digest plx_sha256_digest;

class plx_sha256 {
public:
    static constexpr size_t kDigestLength = 32;
    static constexpr size_t kBlockLength = 64;
    using digest = std::array<uint8_t, kDigestLength>;

    plx_sha256();
    void update(std::span<const uint8_t> bytes);
    digest finish();
    static digest of(std::span<const uint8_t> bytes);

private:
    uint32_t state_[8];
    uint8_t block_[kBlockLength];
    size_t fill_ = 0;
    uint64_t length_ = 0;  // Bytes hashed.
};

// HMAC-SHA-256 over the concatenation of `pieces`.
plx_sha256::digest plx_hmac_sha256(std::span<const uint8_t> key,
                                   std::initializer_list<std::span<const uint8_t>> pieces);
