/*
 * Exercises the replay helpers without a camera: naming a frame's files, taking a request into a
 * control, stepping the frame index, loading files into growing buffers and unpacking section 0 of
 * a metadata block. HostFiles plays the host's file calls and records what is read, while kMemory
 * counts allocations through g_allocations. ReadFile is given no host object, so a test needs a
 * live HostFiles before it reads.
 */
#include "camera/capture/replay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera/abi/host_metadata_capture.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/common/util/CDebugUtility.h"

using namespace replay;

namespace {

// The host's files, by name; every read is recorded.
class HostFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return true; }
    // The request is recorded before it is checked, so failed reads appear in `reads` too. A size
    // above the file's length fails with the buffer untouched; a smaller one copies the leading
    // bytes.
    int FileRead(const char* name, uint32_t, void* buffer, uint32_t size, uint32_t) override {
        reads.push_back({name, size});
        auto it = files.find(name);
        if (it == files.end() || size > it->second.size())
            return -1;
        std::memcpy(buffer, it->second.data(), size);
        return 0;
    }
    int FileWrite(const char*, uint32_t, const void*, uint32_t, bool) override { return -1; }
    // An unknown name leaves `*size` unwritten, so the result has to be checked first.
    int FileSizeGet(const char* name, uint32_t, uint32_t* size) override {
        auto it = files.find(name);
        if (it == files.end())
            return -1;
        *size = static_cast<uint32_t>(it->second.size());
        return 0;
    }
    struct Read {
        std::string name;
        uint32_t size;
    };
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<Read> reads;
};

// Nothing resets this between tests; a test that checks the count sets it to 0 first.
int g_allocations = 0;
void* Allocate(size_t bytes, uint32_t) {
    g_allocations++;
    // std::aligned_alloc expects a size that is a multiple of the alignment, hence the rounding
    // up: with an alignment of 64, 300 bytes become 320.
    return std::aligned_alloc(kBufferAlignment, (bytes + kBufferAlignment - 1) & ~size_t{63});
}
void Free(void* block) {
    std::free(block);
}
const sMemory kMemory{&Allocate, &Free};

// A host block of the filter's layout with section 0's raw size and pixel fields set.
std::vector<uint8_t> Block(uint16_t version, uint16_t width, uint16_t height) {
    CHostMetaSections table;
    table.Init({});
    std::vector<uint8_t> bytes(table.TotalSize(), 0);
    EXPECT_TRUE(table.HeaderWrite(bytes, true));
    // Goes in after HeaderWrite, so that the caller's version is what the first two bytes end up
    // holding.
    std::memcpy(bytes.data(), &version, sizeof(version));
    uint8_t* s0 = bytes.data() + table.Offset(0);
    using Input = sCIspMetaDataSharedInput;
    // The width is stored as rawStride and nowhere else, so the width that RawSize reports must
    // come from the stride.
    std::memcpy(s0 + offsetof(Input, rawStride), &width, 2);
    std::memcpy(s0 + offsetof(Input, captureSize.height), &height, 2);
    const uint16_t format = 5, pack = 1;
    std::memcpy(s0 + offsetof(Input, pixelFormat), &format, 2);
    std::memcpy(s0 + offsetof(Input, packType), &pack, 2);
    s0[offsetof(Input, compressed)] = 1;
    s0[offsetof(Input, compandType)] = 2;
    return bytes;
}

// Goes through Take instead of filling the control by hand, and sets both names so that either
// naming option can be tried on the result.
sReplayControl Control(uint64_t count, uint32_t option = kNamesFormed, bool loop = false) {
    sReplayControl c;
    sRequest r;
    r.name = "shot";
    r.metaName = "shot-meta";
    r.frameCount = count;
    r.inputOption = option;
    r.loopBack = loop;
    EXPECT_TRUE(Take(c, r, false));
    return c;
}

std::vector<std::string> Names(const sReplayControl& c, uint64_t index) {
    char meta[kNameBytes], raw[kNameBytes];
    EXPECT_TRUE(FileNames(c, index, meta, raw));
    return {meta, raw};
}

}  // namespace

// With kNamesFormed both names grow from the request's name, and the index is added once there is
// more than one frame. The single-raw flag drops the index from the raw name alone, and
// kNamesGiven uses the two names as they are, without an extension.
TEST(Replay, FilesAreNamedByTheOptionTheCountAndTheSingleRawFlag) {
    EXPECT_EQ(Names(Control(1), 0), (std::vector<std::string>{"shot.meta", "shot.raw"}));
    sReplayControl three = Control(3);
    EXPECT_EQ(Names(three, 2), (std::vector<std::string>{"shot-2.meta", "shot-2.raw"}));
    three.singleRawFile = true;
    EXPECT_EQ(Names(three, 2), (std::vector<std::string>{"shot-2.meta", "shot.raw"}));
    EXPECT_EQ(Names(Control(3, kNamesGiven), 1), (std::vector<std::string>{"shot-meta", "shot"}));
    // "shot-0.meta" needs 12 bytes with its terminator, so a 6-byte buffer has to be refused.
    char tiny[6], raw[kNameBytes];
    EXPECT_FALSE(FileNames(three, 0, tiny, raw));
}

TEST(Replay, TheRequestIsTakenFromTheArgumentBlockAndHostBuffersNeedBoth) {
    std::vector<uint8_t> block(kRequestBytes, 0);
    std::string longName(400, 'n');
    // Writes as many bytes as the argument's type has, so the explicit types below set the field
    // widths; memcpy spares any concern about alignment.
    const auto put = [&](size_t at, auto value) { std::memcpy(&block[at], &value, sizeof(value)); };
    put(16, reinterpret_cast<uintptr_t>(longName.c_str()));
    put(24, uint64_t{3});
    put(32, uint8_t{1});
    put(36, uint32_t{kHostBuffers});
    // A made-up address that must not be dereferenced; the test just needs a pointer that is not
    // null.
    auto* fake = reinterpret_cast<CBuffer*>(uintptr_t{0x1000});
    put(48, reinterpret_cast<uintptr_t>(fake));
    const sRequest request = RequestFrom(block);
    EXPECT_EQ(request.frameCount, 3u);
    EXPECT_TRUE(request.loopBack);

    sReplayControl c;
    // A stale index, to show that an accepted request starts again at frame 0.
    c.frameIndex = 7;
    EXPECT_FALSE(Take(c, request, true));  // the metadata buffer is missing
    EXPECT_EQ(c.frameCount, 0u);
    // The name is copied even though the request was refused.
    EXPECT_EQ(std::strlen(c.name), kNameBytes - 1);  // cut, terminated

    sRequest both = request;
    both.metaBuffer = fake;
    EXPECT_TRUE(Take(c, both, true));
    EXPECT_EQ(c.frameCount, 3u);
    EXPECT_EQ(c.frameIndex, 0u);
    EXPECT_TRUE(c.acknowledgeLater);
}

TEST(Replay, LoopBackWrapsTheIndexAndAPlainReplayRunsPastTheCount) {
    sReplayControl loop = Control(3, kNamesFormed, true);
    std::vector<uint64_t> seen;
    // Seven steps over three frames pass the wrap from 2 to 0 twice.
    for (int i = 0; i < 7; i++) {
        seen.push_back(loop.frameIndex);
        Advance(loop);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2, 0, 1, 2, 0}));
    sReplayControl plain = Control(2);
    Advance(plain);
    Advance(plain);
    EXPECT_EQ(plain.frameIndex, plain.frameCount);  // the last frame's end sees the count
}

TEST(Replay, FilesGrowTheirBufferOnlyWhenLargerAndAFailedReadIsReported) {
    HostFiles host;
    host.files["a.meta"] = std::vector<uint8_t>(300, 1);
    host.files["b.meta"] = std::vector<uint8_t>(100, 2);
    host.files["a.raw"] = std::vector<uint8_t>(64 * 10, 3);
    uint8_t* meta = nullptr;
    size_t capacity = 0;
    g_allocations = 0;
    // A size argument of 0 loads the file at its own length, here 300 bytes.
    EXPECT_EQ(ReadFile("IC0", "a.meta", &meta, &capacity, kMetaTag, 0, kMemory), 300);
    // These 100 bytes fit the 300-byte buffer, so the same block is used again: one allocation, an
    // unchanged capacity, and b.meta's bytes at its start.
    EXPECT_EQ(ReadFile("IC0", "b.meta", &meta, &capacity, kMetaTag, 0, kMemory), 100);
    EXPECT_EQ(g_allocations, 1);
    EXPECT_EQ(capacity, 300u);
    EXPECT_EQ(meta[0], 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(meta) % kBufferAlignment, 0u);

    // The raw image: exactly the size its metadata gives.
    uint8_t* raw = nullptr;
    size_t rawCapacity = 0;
    EXPECT_EQ(ReadFile("IC0", "a.raw", &raw, &rawCapacity, kRawTag, 64 * 10, kMemory), 640);
    EXPECT_EQ(host.reads.back().size, 640u);
    EXPECT_EQ(ReadFile("IC0", "a.raw", &raw, &rawCapacity, kRawTag, 64 * 5, kMemory), 320);
    EXPECT_EQ(host.reads.back().size, 320u);
    EXPECT_EQ(ReadFile("IC0", "missing.meta", &meta, &capacity, kMetaTag, 0, kMemory), -1);
    // Asks for 1280 bytes of a 640-byte file, which FileRead refuses.
    EXPECT_EQ(ReadFile("IC0", "a.raw", &raw, &rawCapacity, kRawTag, 64 * 20, kMemory), -1);

    // Release works on a control, so both buffers are handed over with their capacities; the local
    // pointers must not be used afterwards.
    sReplayControl c;
    c.pInputHostMetaData = meta;
    c.metaBytes = capacity;
    c.pInputRawData = raw;
    c.rawBytes = rawCapacity;
    Release(c, kMemory);
    EXPECT_EQ(c.pInputHostMetaData, nullptr);
    EXPECT_EQ(c.rawBytes, 0u);
}

TEST(Replay, NoHostOrNoMemoryFailsTheRead) {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    // Has to run before `host` is constructed below, since this is the case without a host.
    EXPECT_EQ(ReadFile("IC0", "a.meta", &buffer, &capacity, kMetaTag, 0, kMemory), -1);
    HostFiles host;
    host.files["a.raw"] = std::vector<uint8_t>(128, 0);
    // The file exists and is long enough; the empty sMemory is what makes this fail, and the
    // buffer stays null.
    EXPECT_EQ(ReadFile("IC0", "a.raw", &buffer, &capacity, kRawTag, 128, sMemory{}), -1);
    EXPECT_EQ(buffer, nullptr);
}

TEST(Replay, SectionZeroGivesTheRawSizeAndThePixelFormatRecord) {
    const std::vector<uint8_t> current = Block(0x0A09, 4032, 3024);
    EXPECT_EQ(RawSize(current).width, 4032);
    EXPECT_EQ(RawSize(current).height, 3024);
    sPixelFormat pixel;
    PixelFormatFrom(current, pixel);
    EXPECT_EQ(pixel.format, static_cast<eFEPixelFormat>(5));
    // Block stores pack type 1, which comes out as Unpacked, and compand type 2, which comes out
    // as Expand.
    EXPECT_EQ(pixel.pack, eFEPixelPackType::Unpacked);
    EXPECT_TRUE(pixel.compressed);
    EXPECT_EQ(pixel.compand, eDMACompandExpandType::Expand);

    // Older blocks carry no compand type; a block without section 0 leaves the record.
    sPixelFormat old;
    PixelFormatFrom(Block(0x0919, 64, 8), old);
    // Block wrote compand type 2 here as well, so None can result only from the version.
    EXPECT_EQ(old.compand, eDMACompandExpandType::None);
    const std::vector<uint8_t> empty(16, 0);
    // Starts as a copy of a filled record, so that a write by PixelFormatFrom would show.
    sPixelFormat kept = pixel;
    PixelFormatFrom(empty, kept);
    EXPECT_EQ(kept.format, pixel.format);
    EXPECT_EQ(RawSize(empty).width, 0);
}

TEST(Replay, FramesArePacedByTheRateOrTheirOwnLengthAndChannelsMapToDMAInputs) {
    // 1000 / 30 is cut to 33 ms. With a rate of 0 the frame's own length counts: 3000 times 11.0
    // is 33,000 us.
    EXPECT_EQ(PaceMs(30, 0, 0), 33u);
    EXPECT_EQ(PaceMs(0, 3000, 11.0f), 33u);  // 33,000 us
    // Indexed by channel; -1 marks channel 5, which has no DMA input.
    const int expected[] = {2, 3, 1, 2, 3, -1, 1, 1};
    for (size_t channel = 0; channel < std::size(expected); channel++)
        EXPECT_EQ(DMAInputIndex(channel), expected[channel]) << channel;
}
