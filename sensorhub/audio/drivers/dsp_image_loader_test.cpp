// The DSP image loader against a window of host memory: the synthetic image lands where its
// table says, and images that point outside themselves or the window are refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sensorhub/audio/drivers/DspImageLoader.h"
#include "sensorhub/audio/drivers/data/SyntheticDspImage.h"

namespace {

constexpr uint64_t kWindow = 16 << 20;

class HostWindow final : public DspRegion {
public:
    std::vector<uint8_t> memory = std::vector<uint8_t>(kWindow);
    HostWindow() : DspRegion(0, kWindow, 0x24B000000) {}
    uint32_t map() override {
        mMapped = memory.data();
        return 0;
    }
    uint32_t word(uint64_t at) const {
        uint32_t v;
        std::memcpy(&v, memory.data() + at, 4);
        return v;
    }
};

class Heap final : public DspCopyAllocator {
public:
    int live = 0;
    void* allocate(size_t bytes) override {
        live++;
        return std::malloc(bytes ? bytes : 1);
    }
    void release(void* block) override {
        live -= block != nullptr;
        std::free(block);
    }
};

struct Segment {
    uint64_t address;
    std::vector<uint8_t> data;
    uint32_t memorySize = 0;
};

template <typename T>
void Append(std::vector<uint8_t>& v, const T& value) {
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    v.insert(v.end(), b, b + sizeof value);
}

std::vector<uint8_t> Writes(std::initializer_list<DspRegisterWrite> writes) {
    std::vector<uint8_t> v;
    for (const auto& w : writes)
        Append(v, w);
    return v;
}

// A segmented image: the segments' data, the table, the trailer.
std::vector<uint8_t> Image(const std::vector<Segment>& segments, uint32_t version = 1) {
    std::vector<uint8_t> image;
    std::vector<uint32_t> offsets;
    for (const auto& s : segments) {
        offsets.push_back(static_cast<uint32_t>(image.size()));
        image.insert(image.end(), s.data.begin(), s.data.end());
    }
    const auto table = static_cast<uint32_t>(image.size());
    for (size_t i = 0; i < segments.size(); i++)
        Append(image, DspSegmentEntry{segments[i].address,
                                      offsets[i],
                                      static_cast<uint32_t>(segments[i].data.size()),
                                      segments[i].memorySize,
                                      0,
                                      {'s'}});
    DspImageTrailer t{
        {'f', 'w', 's', 'g'}, version, table, static_cast<uint32_t>(segments.size()), {}};
    Append(image, t);
    return image;
}

struct Loader {
    HostWindow window;
    Heap heap;
    QuollMapper mapper{window, heap};
    DspImageIdentity identity;
    uint32_t Load(const std::vector<uint8_t>& image) {
        return DspLoadFirmware(DspImageSource(image), mapper, &identity);
    }
    ~Loader() { mapper.releaseCopies(); }
};

TEST(DspImageLoader, SyntheticImageLandsWhereItsTableSays) {
    Loader l;
    const auto image = SyntheticDspImage();
    ASSERT_EQ(image.size(), 52384u);
    ASSERT_EQ(DspLoadFirmware(DspImageSource(image), l.mapper, &l.identity), 0u);
    for (uint32_t w : {0u, 1u, kSyntheticRegpreWrites - 1})
        EXPECT_EQ(l.window.word(kSyntheticRegisterBase + 4 * w), kSyntheticRegpreValue | w);
    EXPECT_EQ(l.window.word(kSyntheticRegisterBase + 4 * kSyntheticRegpreWrites),
              kSyntheticRegpostValue);
    // Memory segment 0 at 0x140000 (0xAF4 bytes), the last at 0x100000 (0x8000 bytes).
    EXPECT_EQ(l.window.memory[0x140000 + 5], SyntheticSegmentByte(0, 5));
    EXPECT_EQ(l.window.memory[0x140000 + 0xAF3], SyntheticSegmentByte(0, 0xAF3));
    EXPECT_EQ(l.window.memory[0x100000 + 0x7FFF], SyntheticSegmentByte(7, 0x7FFF));
    EXPECT_EQ(l.window.memory[0x100000 + 0x8000], 0);
    EXPECT_EQ(l.mapper.heapBytes(), 0x1230u + 8);
    EXPECT_FALSE(l.identity.found);
}

TEST(DspImageLoader, RefusesImagesThatPointOutside) {
    const auto pre = Writes({{0x1000, 1}});
    const auto post = Writes({{0x1004, 2}});
    const Segment mem{0x2000, std::vector<uint8_t>(64, 0xAB)};
    auto tableOutside = Image({{0, pre}, mem, {0, post}});
    std::memcpy(tableOutside.data() + tableOutside.size() - 24, "\xF0\xFF\xFF\x00", 4);
    auto dataOutside = Image({{0, pre}, mem, {0, post}});
    DspSegmentEntry e;
    const size_t entry1 = dataOutside.size() - 32 - 2 * 32;
    std::memcpy(&e, dataOutside.data() + entry1, sizeof e);
    e.dataSize = 0x100000;
    std::memcpy(dataOutside.data() + entry1, &e, sizeof e);
    std::vector<Segment> nineteen(19, {0x3000, post});
    std::vector<Segment> eighteen(18, {0x3000, post});

    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {"trailer version 2", Image({{0, pre}, mem, {0, post}}, 2), kAssetBadImage},
        {"19 segments", Image(nineteen), kAssetBadArgument},
        {"18 segments", Image(eighteen), 0},
        {"segment past the window", Image({{0, pre}, {kWindow - 32, mem.data}, {0, post}}),
         kAssetNotFound},
        {"segment whose address wraps", Image({{0, pre}, {~uint64_t{0} - 8, mem.data}, {0, post}}),
         kAssetNotFound},
        {"data larger than its memory", Image({{0, pre}, {0x2000, mem.data, 16}, {0, post}}),
         kAssetBadImage},
        {"table past the image", tableOutside, kAssetBadImage},
        {"data past the image", dataOutside, kAssetBadArgument},
        {"plain image", std::vector<uint8_t>(100, 7), kAssetBadArgument},
        {"shorter than a trailer", std::vector<uint8_t>(31, 7), kAssetBadImage},
    };
    for (const auto& c : cases) {
        Loader l;
        EXPECT_EQ(l.Load(c.image), c.status) << c.name;
    }
}

TEST(DspImageLoader, SequenceStopsAtAWriteOutsideTheWindow) {
    Loader l;
    const auto image = Image({{0, Writes({{0x10, 1}, {kWindow - 2, 2}, {0x20, 3}})},
                              {0x2000, std::vector<uint8_t>(8, 1)},
                              {0, Writes({{0x30, 4}})}});
    ASSERT_EQ(l.Load(image), 0u);
    EXPECT_EQ(l.window.word(0x10), 1u);
    EXPECT_EQ(l.window.word(0x20), 0u);  // after the bad write: not written
    EXPECT_EQ(l.window.word(0x30), 4u);  // the post-load sequence still runs
}

TEST(DspImageLoader, SequenceCopiesSurviveUntilReleased) {
    Loader l;
    const Segment mem{0x2000, std::vector<uint8_t>(8, 1)};
    ASSERT_EQ(l.Load(Image({{0, Writes({{0x10, 1}})}, mem, {0, Writes({{0x14, 2}})}})), 0u);
    EXPECT_EQ(l.heap.live, 2);
    const auto longer = Image({{0, Writes({{0x10, 1}, {0x18, 5}})}, mem, {0, Writes({{0x14, 2}})}});
    EXPECT_EQ(l.Load(longer), kAssetBadImage);
    l.mapper.releaseCopies();
    EXPECT_EQ(l.heap.live, 0);
    EXPECT_EQ(l.Load(longer), 0u);
    EXPECT_EQ(l.window.word(0x18), 5u);
}

TEST(DspImageLoader, IdentityRecordGivesItsNamesWithinTheSegment) {
    // The first segment holds writes, then the record at 0xC0, its strings and its settings.
    std::vector<uint8_t> pre = Writes({{0x10, 1}});
    pre.resize(0xC0);
    DspImageUuid u{{'u', 'u', 'i', 'd'}, 4, 0x100, 0x110, {1, 2, 3}, 0x120, 24};
    Append(pre, u);
    pre.resize(0x100);
    const std::string name = "dsp-firmware";
    pre.insert(pre.end(), name.begin(), name.end());
    pre.resize(0x110);
    pre.insert(pre.end(), {'t', 'w', 'o', 0});
    pre.resize(0x120);
    Append(pre, uint32_t{0x41414141});  // another tag, 4 bytes
    Append(pre, uint32_t{4});
    Append(pre, uint32_t{0});
    pre.insert(pre.end(), {'L', 'R', 'S', 'D'});
    Append(pre, uint32_t{1});
    pre.push_back(7);
    pre.resize(0x140);
    // A second image whose name runs off the end of the segment without a terminator.
    std::vector<uint8_t> unterminated = pre;
    std::fill(unterminated.begin() + 0x100, unterminated.end(), 'x');

    Loader l;
    ASSERT_EQ(l.Load(Image({{0, pre}, {0x2000, {1, 2, 3, 4}}, {0, {}}})), 0u);
    EXPECT_TRUE(l.identity.found);
    EXPECT_STREQ(l.identity.name, "dsp-firmware");
    EXPECT_STREQ(l.identity.second, "two");
    EXPECT_EQ(l.identity.uuid[2], 3);

    Loader m;
    ASSERT_EQ(m.Load(Image({{0, unterminated}, {0x2000, {1, 2, 3, 4}}, {0, {}}})), 0u);
    EXPECT_STREQ(m.identity.name, "");
}

}  // namespace
