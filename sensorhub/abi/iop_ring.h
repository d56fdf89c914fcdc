#pragma once

// The layout of a shared-memory record ring, the same on both sides of a camera link and of a host
// endpoint: a header of line-padded indices, then 16-byte-headed records padded to a granule.

#include <cstddef>
#include <cstdint>

constexpr uint32_t kIopVersion6 = 6;
constexpr uint32_t kIopVersion7 = 7;
constexpr uint32_t kIopVersionLow = 6;           // The low half of the version word.
constexpr uint32_t kIopDefaultTag = 0x204C4756;  // "VGL " little-endian.
constexpr uint32_t kIopRecordHeader = 16;

constexpr uint32_t IopVersionWord(uint32_t version) {
    return version << 16 | kIopVersionLow;
}

// With the usual line of 64 bytes.
struct IopHeaderLayout {
    uint32_t line;
    uint32_t first;  // H: the smallest multiple of the line that holds 8 bytes.
    constexpr uint32_t readIndex() const { return first; }
    constexpr uint32_t writeIndex() const { return first + line; }
    constexpr uint32_t data() const { return first + 2 * line; }
};
constexpr IopHeaderLayout IopLayout(uint32_t line) {
    const uint32_t l = line ? line : 64;
    return {l, (8 + l - 1) / l * l};
}
static_assert(IopLayout(64).readIndex() == 64 && IopLayout(64).writeIndex() == 128 &&
              IopLayout(64).data() == 192);
static_assert(IopLayout(4).readIndex() == 8 && IopLayout(4).data() == 16);

struct IopRecordV7 {
    uint32_t tag;
    uint32_t length;
    uint32_t word1;
    uint32_t word2;
};
struct IopRecordV6 {
    uint32_t length;
    uint32_t word1;
    uint32_t word2;
    uint32_t tag;
};
static_assert(sizeof(IopRecordV7) == 16 && sizeof(IopRecordV6) == 16);
