#include "sensorhub/audio/drivers/data/SyntheticDspImage.h"

#include <array>

namespace {

struct SegmentShape {
    uint64_t address;
    uint32_t size;
    char name[8];
};

constexpr SegmentShape kSegments[10] = {
    {0xE00000, 0x1230, "regpre"}, {0x140000, 0xAF4, "seg0012"}, {0x150000, 0xAF4, "seg0013"},
    {0x160000, 0xAF4, "seg0014"}, {0x170000, 0xAF4, "seg0015"}, {0x110000, 0x468, "seg0016"},
    {0x120000, 0x480, "seg0017"}, {0x130000, 0x438, "seg0018"}, {0x100000, 0x8000, "seg0019"},
    {0x80000, 8, "regpost"},
};
constexpr uint32_t kTableOffset = 0xCB40;
constexpr char kMarker[24] = "SYNTHETIC DSP IMAGE v1";

constexpr void Put32(std::array<uint8_t, kSyntheticDspImageSize>& a, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        a[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr std::array<uint8_t, kSyntheticDspImageSize> Build() {
    std::array<uint8_t, kSyntheticDspImageSize> a{};
    uint32_t at = 0;
    for (char c : kMarker)
        a[at++] = static_cast<uint8_t>(c);
    uint32_t offsets[10] = {};
    for (uint32_t s = 0; s < 10; s++) {
        offsets[s] = at;
        if (s == 0) {
            for (uint32_t w = 0; w < kSyntheticRegpreWrites; w++) {
                Put32(a, at + 8 * w, kSyntheticRegisterBase + 4 * w);
                Put32(a, at + 8 * w + 4, kSyntheticRegpreValue | w);
            }
        } else if (s == 9) {
            Put32(a, at, kSyntheticRegisterBase + 4 * kSyntheticRegpreWrites);
            Put32(a, at + 4, kSyntheticRegpostValue);
        } else {
            for (uint32_t i = 0; i < kSegments[s].size; i++)
                a[at + i] = SyntheticSegmentByte(s - 1, i);
        }
        at += kSegments[s].size;
    }
    for (uint32_t s = 0; s < 10; s++) {
        const uint32_t e = kTableOffset + 32 * s;
        Put32(a, e, static_cast<uint32_t>(kSegments[s].address));
        Put32(a, e + 8, offsets[s]);
        Put32(a, e + 12, kSegments[s].size);
        for (int i = 0; i < 8; i++)
            a[e + 24 + i] = static_cast<uint8_t>(kSegments[s].name[i]);
    }
    const uint32_t t = kSyntheticDspImageSize - 32;
    a[t] = 'f';
    a[t + 1] = 'w';
    a[t + 2] = 's';
    a[t + 3] = 'g';
    Put32(a, t + 4, 1);
    Put32(a, t + 8, kTableOffset);
    Put32(a, t + 12, 10);
    return a;
}

// Built by the compiler: the bytes are data of the image, not made at run time.
constexpr std::array<uint8_t, kSyntheticDspImageSize> kImage = Build();
static_assert(kSyntheticDspImageSize - 32 == kTableOffset + 10 * 32);

}  // namespace

std::span<const uint8_t> SyntheticDspImage() {
    return kImage;
}
