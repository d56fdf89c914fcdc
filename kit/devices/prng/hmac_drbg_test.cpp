/*
 * Checks the hash and the generator against OpenSSL, then the generator's limits and its
 * continuous test. The comparison drives two generators from the same seed bytes through the same
 * requests, so a difference in any state update shows up in later output as well. The limit and
 * continuous-test cases write into the state's fields directly, since a counter past 2^48 or a
 * repeated block cannot be reached by ordinary calls.
 */
#include "kit/devices/prng/hmac_drbg.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The cast keeps the low eight bits, so the bytes are repeatable and differ by seed. With seed
    // 90, index 4 gives 90 + 52 + 1 = 143.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 2));
    return bytes;
}

// OpenSSL's own HMAC_DRBG, fed through its test source. SP 800-90A only ever concatenates entropy,
// nonce and personalization, so the 32 + 8 + 8 bytes are passed as entropy and a 16-byte nonce,
// which OpenSSL's minimum lengths for SHA-256 accept.
class OpenSslDrbg {
public:
    OpenSslDrbg(std::vector<uint8_t> entropy, std::vector<uint8_t> nonce) {
        EVP_RAND* test = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
        parent_ = EVP_RAND_CTX_new(test, nullptr);
        // The context holds its own reference to the fetched algorithm, so this one can be dropped
        // at once.
        EVP_RAND_free(test);
        unsigned strength = 256;
        OSSL_PARAM strength_params[] = {
            OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength), OSSL_PARAM_END};
        EXPECT_EQ(EVP_RAND_CTX_set_params(parent_, strength_params), 1);
        EXPECT_EQ(EVP_RAND_instantiate(parent_, strength, 0, nullptr, 0, nullptr), 1);
        // The parent hands out these fixed bytes when the child asks for entropy and a nonce, so
        // they must be in place before the child is instantiated below.
        OSSL_PARAM seed_params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, entropy.data(),
                                              entropy.size()),
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, nonce.data(),
                                              nonce.size()),
            OSSL_PARAM_END};
        EXPECT_EQ(EVP_RAND_CTX_set_params(parent_, seed_params), 1);

        EVP_RAND* hmac = EVP_RAND_fetch(nullptr, "HMAC-DRBG", nullptr);
        drbg_ = EVP_RAND_CTX_new(hmac, parent_);
        EVP_RAND_free(hmac);
        char mac[] = "HMAC", digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, mac, 0),
                               OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
        EXPECT_EQ(EVP_RAND_CTX_set_params(drbg_, params), 1);
        // A null personalization would make OpenSSL use a default string of its own.
        static const unsigned char kNone = 0;
        // The pointer is non-null but the length is 0, so nothing is added to the seed.
        EXPECT_EQ(EVP_RAND_instantiate(drbg_, 128, 0, &kNone, 0, nullptr), 1);
    }
    ~OpenSslDrbg() {
        // The child goes first, because it draws on the parent.
        EVP_RAND_CTX_free(drbg_);
        EVP_RAND_CTX_free(parent_);
    }
    std::vector<uint8_t> generate(size_t size, const std::vector<uint8_t>& additional = {}) {
        std::vector<uint8_t> out(size);
        EXPECT_EQ(
            EVP_RAND_generate(drbg_, out.data(), out.size(), 128, 0,
                              additional.empty() ? nullptr : additional.data(), additional.size()),
            1);
        return out;
    }

private:
    EVP_RAND_CTX* parent_ = nullptr;
    EVP_RAND_CTX* drbg_ = nullptr;
};

TEST(Sha256, MatchesOpenSsl) {
    // The sizes sit around the padding edges: 55 bytes still leave room for the marker and the
    // eight length bytes in one block, while 56 need a second one. 63, 64 and 65 straddle the
    // block length.
    for (size_t size : {0u, 3u, 55u, 56u, 63u, 64u, 65u, 200u, 1000u}) {
        const auto data = pattern(size, 7);
        uint8_t expected[32];
        SHA256(data.data(), data.size(), expected);
        const auto ours = plx_sha256::of(data);
        EXPECT_EQ(0, memcmp(ours.data(), expected, 32)) << size;
    }
}

TEST(HmacDrbg, EqualsAnIndependentGeneratorByteForByte) {
    const auto entropy = pattern(32, 1), nonce = pattern(8, 90), personal = pattern(8, 200);
    plx_hmac_drbg ours{};
    ASSERT_EQ(plx_hmac_drbg_instantiate(&ours, entropy, nonce, personal), 0);

    std::vector<uint8_t> nonce_and_personal = nonce;
    nonce_and_personal.insert(nonce_and_personal.end(), personal.begin(), personal.end());
    OpenSslDrbg reference(entropy, nonce_and_personal);

    // Sizes that end inside a block, on a block edge and past several blocks, one with
    // additional input.
    const std::vector<uint8_t> additional = pattern(20, 55);
    // Both generators keep their state from one size to the next, so the requests must match in
    // order, size and additional input. The 33-byte request takes two blocks and drops 31 bytes of
    // the second.
    for (size_t size : {1u, 31u, 32u, 33u, 100u, 4096u}) {
        const bool with_additional = size == 33;
        std::vector<uint8_t> mine(size);
        ASSERT_EQ(plx_hmac_drbg_generate(&ours, mine,
                                         with_additional ? std::span<const uint8_t>(additional)
                                                         : std::span<const uint8_t>{}),
                  0);
        EXPECT_EQ(mine,
                  reference.generate(size, with_additional ? additional : std::vector<uint8_t>{}))
            << size;
    }
}

TEST(HmacDrbg, RefusesWhatTheLimitsForbid) {
    plx_hmac_drbg drbg{};
    const auto short_entropy = pattern(15, 1), entropy = pattern(32, 1);
    EXPECT_EQ(plx_hmac_drbg_instantiate(&drbg, short_entropy, {}, {}),
              plx_hmac_drbg::kInvalidArgument);
    // One byte over the limit. The first request fails on an uninstantiated state, the second on
    // its size alone, and the third, at exactly 0x10000 bytes, passes.
    std::vector<uint8_t> out(plx_hmac_drbg::kMaximumRequest + 1);
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, out, {}), plx_hmac_drbg::kInvalidArgument);
    ASSERT_EQ(plx_hmac_drbg_instantiate(&drbg, entropy, {}, {}), 0);
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, out, {}), plx_hmac_drbg::kInvalidArgument);
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, std::span(out).first(0x10000), {}), 0);

    // The interval is enforced only while the device asks for it.
    uint32_t enforce = 0;
    drbg.enforce_reseed = &enforce;
    // Puts the counter just past the interval. The same state then serves a request while the word
    // is 0 and refuses once it is 1, which shows that the word is read anew on each request.
    drbg.reseed_counter = plx_hmac_drbg::kReseedInterval + 1;
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, std::span(out).first(4), {}), 0);
    enforce = 1;
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, std::span(out).first(4), {}),
              plx_hmac_drbg::kReseedRequired);
    // Reseeding sets the counter back to 1 and keeps the pointer, so the next request passes with
    // enforcement still on.
    ASSERT_EQ(plx_hmac_drbg_reseed(&drbg, entropy, {}), 0);
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, std::span(out).first(4), {}), 0);
}

TEST(HmacDrbg, ContinuousTestWipesTheStateOnARepeatedBlock) {
    plx_hmac_drbg drbg{};
    ASSERT_EQ(plx_hmac_drbg_instantiate(&drbg, pattern(32, 3), {}, {}), 0);
    uint8_t out[32];
    // The first request has nothing to compare with; it fills the previous block and sets the flag
    // that turns the comparison on.
    ASSERT_EQ(plx_hmac_drbg_generate(&drbg, out, {}), 0);
    // Make the next block repeat the last one: V after the update, with the key that produces it,
    // cannot be forced, so stand in the previous block for what the next V will be.
    const auto next = plx_hmac_sha256(drbg.key, {drbg.value});
    memcpy(drbg.previous, next.data(), next.size());
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, out, {}), plx_hmac_drbg::kContinuousTestFailed);
    EXPECT_FALSE(drbg.instantiated);
    // The wipe cleared the instantiated flag, so the state stays unusable until it is instantiated
    // again.
    EXPECT_EQ(plx_hmac_drbg_generate(&drbg, out, {}), plx_hmac_drbg::kInvalidArgument);
}

}  // namespace
