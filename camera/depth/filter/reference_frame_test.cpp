// The reference container: what decodes, and which code each malformed container gives.

#include "camera/depth/filter/reference_frame.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <vector>

namespace {

using namespace depth;

// Stores the low byte first, the order in which DecodeLZ4 reads its fields. The vector must
// already reach at + 4 bytes.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A container of `image` compressed, announcing `announced` decoded bytes; optionally behind a
// separator header of the given kind.
std::vector<uint8_t> Container(const std::vector<uint8_t>& image, uint32_t announced,
                               bool separator = false, uint64_t kind = 0) {
    // The bound is LZ4's worst case for this input size, so compression has room to succeed; only
    // the n bytes really used are copied into the container.
    std::vector<uint8_t> block(LZ4_compressBound(static_cast<int>(image.size())));
    const int n = LZ4_compress_default(
        reinterpret_cast<const char*>(image.data()), reinterpret_cast<char*>(block.data()),
        static_cast<int>(image.size()), static_cast<int>(block.size()));
    std::vector<uint8_t> out(64 + n);
    std::memcpy(out.data(), "IrZv", 4);
    PutU32(out, 4, 1);
    PutU32(out, 8, announced);
    PutU32(out, 12, static_cast<uint32_t>(n));
    std::memcpy(out.data() + 64, block.data(), n);
    if (separator) {
        std::vector<uint8_t> head(512);
        std::memcpy(head.data(), "RefFrame", 8);
        // The 64-bit kind goes in as two words, low one first: 2^32 puts 0 at byte 8 and 1 at byte
        // 12.
        PutU32(head, 8, static_cast<uint32_t>(kind));
        PutU32(head, 12, static_cast<uint32_t>(kind >> 32));
        out.insert(out.begin(), head.begin(), head.end());
    }
    return out;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> image(n);
    // The first term repeats every 256 bytes and the second changes every 512, so the data
    // compresses without being one plain repeat: byte 0 is 0, byte 512 is 1.
    for (size_t i = 0; i < n; ++i)
        image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    return image;
}

TEST(ReferenceFrame, DecodesAContainerWithOrWithoutSeparator) {
    const auto image = Pattern(kDecodedReferenceBytes);
    std::vector<uint8_t> out(kDecodedReferenceBytes);
    for (bool separator : {false, true}) {
        const auto data = Container(image, kDecodedReferenceBytes, separator);
        // Wipes the previous pass's image, which would otherwise let the second comparison succeed
        // without a decode.
        std::fill(out.begin(), out.end(), 0);
        EXPECT_EQ(DecodeLZ4(data.data(), data.size(), out.data(), out.size()),
                  static_cast<int>(kDecodedReferenceBytes));
        EXPECT_EQ(out, image);
    }
}

// DecodeLZ4 returns at the first check that fails, so each container has to pass the checks that
// come before the one it is meant to trip.
TEST(ReferenceFrame, RefusesMalformedContainersWithTheirCode) {
    const auto image = Pattern(4096);
    const auto good = Container(image, 4096);
    std::vector<uint8_t> out(kDecodedReferenceBytes);

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        size_t capacity;
        int expected;
    };
    std::vector<Case> cases;
    cases.push_back({"63 bytes", std::vector<uint8_t>(63, 0x55), out.size(), kRefTooShort});
    // Just long enough for the length check, so it is the missing magic that refuses it.
    cases.push_back({"64 zeros", std::vector<uint8_t>(64, 0), out.size(), kRefNoContainer});
    {
        auto d = Container(image, 4096, true);
        // One byte short of the 512-byte separator plus a 64-byte container header.
        d.resize(575);
        cases.push_back({"separator, 575 bytes", d, out.size(), kRefSeparatorTruncated});
    }
    cases.push_back(
        {"separator kind 1", Container(image, 4096, true, 1), out.size(), kRefSeparatorKind});
    // The low word is 0 here, so this passes only if the decoder looks at all 64 bits of the kind.
    cases.push_back({"separator kind 2^32", Container(image, 4096, true, 1ull << 32), out.size(),
                     kRefSeparatorKind});
    {
        auto d = good;
        PutU32(d, 4, 2);
        cases.push_back({"version 2", d, out.size(), kRefNoContainer});
    }
    {
        auto d = good;
        // The header's compressed size must equal the data size less 64; the extra byte breaks
        // that.
        d.push_back(0);
        cases.push_back({"compressed size one short of the data", d, out.size(), kRefNoContainer});
    }
    {
        const auto big = Pattern(kDecodedReferenceBytes);
        cases.push_back({"announces one byte more than the buffer",
                         Container(big, kDecodedReferenceBytes + 1), kDecodedReferenceBytes,
                         kRefTooLarge});
    }
    // 4097 fits the capacity, so the block is decoded; it yields 4096 bytes and the comparison
    // with the header fails.
    cases.push_back({"decodes to one byte less than announced", Container(image, 4097), out.size(),
                     kRefSizeMismatch});
    // The container itself is good: 4096 announced against a capacity of 4095 is refused before
    // LZ4 runs.
    cases.push_back({"decodes past the capacity", Container(image, 4096), 4095, kRefTooLarge});
    {
        // The largest value still positive as int32_t, so the capacity check applies to it.
        auto d = Container(image, 0x7FFFFFFF);
        cases.push_back({"announces more than any buffer", d, out.size(), kRefTooLarge});
    }
    {
        // Match offsets that point before the start of the output.
        auto d = good;
        // Starting at 64 leaves the header and the total size valid, so the refusal has to come
        // from the LZ4 decoder.
        for (size_t i = 64; i < d.size(); ++i)
            d[i] = static_cast<uint8_t>(0xF0 | (i & 0x0F));
        cases.push_back({"corrupt block", d, out.size(), kRefCorruptBlock});
    }
    {
        // A block whose real image is larger than the capacity: the decoder stops at the limit.
        auto d = Container(Pattern(8192), 4096);
        // The announced 4096 equals the capacity and passes that check; the decoder then meets
        // 8192 bytes of output and reports an error.
        cases.push_back({"block runs past the capacity", d, 4096, kRefCorruptBlock});
    }
    for (const auto& c : cases)
        EXPECT_EQ(DecodeLZ4(c.data.data(), c.data.size(), out.data(), c.capacity), c.expected)
            << c.what;
}

TEST(ReferenceFrame, AnEmptyBlockIsNoReference) {
    // One token byte of zero literals decodes to nothing; neither announcement makes it a
    // reference.
    for (uint32_t announced : {0u, 1u}) {
        // 64 header bytes and the token, which stays 0. Announcing 0 matches the decoded length
        // but fails the test for a positive length; announcing 1 fails the match.
        std::vector<uint8_t> d(65);
        std::memcpy(d.data(), "IrZv", 4);
        PutU32(d, 4, 1);
        PutU32(d, 8, announced);
        PutU32(d, 12, 1);
        uint8_t out[16];
        EXPECT_EQ(DecodeLZ4(d.data(), d.size(), out, sizeof out), kRefSizeMismatch) << announced;
    }
}

}  // namespace
