/*
 * Computes SHA-256 incrementally and builds HMAC on it. Input passes through a 64-byte buffer only
 * where it does not fill a block; whole blocks are compressed straight from the caller's memory.
 * Finishing pads the buffer in place and uses up the object, so a new message needs a new object.
 * The same compression function and starting state are also exported through a descriptor table.
 */
#include "kit/devices/prng/sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// DER encoding of the object identifier 2.16.840.1.101.3.4.2.1.
constexpr uint8_t kIdentifier[11] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01};

uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Folds each 64-byte block into the eight state words in place, so the caller must load the
// starting state first. A count of zero changes nothing.
void compress(uint32_t* state, const uint8_t* blocks, size_t block_count) {
    using std::rotr;
    for (; block_count; --block_count, blocks += plx_sha256::kBlockLength) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(blocks + 4 * i);
        // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule has to be
        // filled in ascending order.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                                ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The working variables shift down by one place. The order matters: each is copied
            // before it is overwritten, and e takes the old d before d changes.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace

const plx_digest plx_sha256_digest = {
    .digest_length = plx_sha256::kDigestLength,
    .state_length = 32,
    .block_length = plx_sha256::kBlockLength,
    .identifier = kIdentifier,
    .initial_state = kInitial,
    .compress = compress,
};

plx_sha256::plx_sha256() {
    std::memcpy(state_, kInitial, sizeof(state_));
}

void plx_sha256::update(std::span<const uint8_t> bytes) {
    length_ += bytes.size();
    // Tops up a partly filled buffer first. With 60 bytes held and 10 arriving, 4 complete the
    // block and the other 6 end up at the start of the buffer.
    if (fill_) {
        const size_t take = std::min(bytes.size(), kBlockLength - fill_);
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (take)
            std::memcpy(block_ + fill_, bytes.data(), take);
        fill_ += take;
        bytes = bytes.subspan(take);
        if (fill_ < kBlockLength)
            return;
        compress(state_, block_, 1);
        fill_ = 0;
    }
    const size_t whole = bytes.size() / kBlockLength;
    if (whole)
        compress(state_, bytes.data(), whole);
    bytes = bytes.subspan(whole * kBlockLength);
    if (!bytes.empty())
        std::memcpy(block_, bytes.data(), bytes.size());
    // Less than one block is left here, so the buffer is never full between calls. finish() relies
    // on this for the room its marker byte needs.
    fill_ = bytes.size();
}

plx_sha256::digest plx_sha256::finish() {
    // FIPS 180-4 5.1.1: a one bit, zeros, and the length in bits in the last eight bytes.
    const uint64_t bits = length_ * 8;
    block_[fill_++] = 0x80;
    // The length needs the last eight bytes. A 55-byte tail becomes 56 with the marker and still
    // fits; a 56-byte tail becomes 57, so this block is filled with zeros and the length goes into
    // another.
    if (fill_ > kBlockLength - 8) {
        std::memset(block_ + fill_, 0, kBlockLength - fill_);
        compress(state_, block_, 1);
        fill_ = 0;
    }
    std::memset(block_ + fill_, 0, kBlockLength - 8 - fill_);
    // Stores the length with its least significant byte last, as the hash reads its words
    // big-endian.
    for (int i = 0; i < 8; ++i)
        block_[kBlockLength - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    compress(state_, block_, 1);
    digest out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    return out;
}

plx_sha256::digest plx_sha256::of(std::span<const uint8_t> bytes) {
    plx_sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

plx_sha256::digest plx_hmac_sha256(std::span<const uint8_t> key,
                                   std::initializer_list<std::span<const uint8_t>> pieces) {
    uint8_t pad[plx_sha256::kBlockLength] = {};
    // A key longer than a block is replaced by its digest. A shorter one is used as it is,
    // followed by the zeros already in the pad.
    if (key.size() > sizeof(pad)) {
        const auto short_key = plx_sha256::of(key);
        std::memcpy(pad, short_key.data(), short_key.size());
    } else if (!key.empty()) {
        std::memcpy(pad, key.data(), key.size());
    }
    for (uint8_t& b : pad)
        b ^= 0x36;
    plx_sha256 inner;
    inner.update(pad);
    for (auto piece : pieces)
        inner.update(piece);
    const auto inner_digest = inner.finish();
    // Undoes the inner constant and applies the outer one in a single step: a key byte of 0x00
    // stood as 0x36 and now becomes 0x5C.
    for (uint8_t& b : pad)
        b ^= 0x36 ^ 0x5C;
    plx_sha256 outer;
    outer.update(pad);
    outer.update(inner_digest);
    std::memset(pad, 0, sizeof(pad));
    return outer.finish();
}
