/*
 * Checks the camera's utility code against worked values. Where a utility needs the clock, shared
 * buffers or the host's files, a fake derived from the source's base class takes that place.
 * Nothing passes a fake to the code under test: constructing it is enough for the utility to find
 * it, so the scope of a fake decides what the utility sees. The debug utility's tests also run on
 * the framework's fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camera/common/util/CAllocatorLinear.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CProfileUtility.h"
#include "camera/common/util/CRC16Truncated.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/pixel_format.h"
#include "camera/common/util/sensor_model.h"
#include "camera/common/util/text.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// A packed Raw10 row of 100 pixels takes 125 bytes and is rounded up to 128; two rows make 256.
// Unpacked, two bytes a pixel give 200, rounded up to 256, hence 512. The Raw8 row of 64 bytes is
// already whole and stays 64. A format that is not raw has no raw buffer size and gives 0.
TEST(PixelFormat, RawBufferRowsAreWholeCacheLines) {
    EXPECT_EQ(RawImageBufferSizeGet(100, 2, eFEPixelFormat::Raw10, eFEPixelPackType::Packed), 256u);
    EXPECT_EQ(RawImageBufferSizeGet(100, 2, eFEPixelFormat::Raw10, eFEPixelPackType::Unpacked),
              512u);
    EXPECT_EQ(RawImageBufferSizeGet(64, 3, eFEPixelFormat::Raw8, eFEPixelPackType::Packed), 192u);
    EXPECT_EQ(RawImageBufferSizeGet(100, 2, eFEPixelFormat::Argb8888, eFEPixelPackType::Packed),
              0u);
    EXPECT_EQ(PixelBitCountGet(kCIspOutputYcc4208TwoPlane), 8u);
    EXPECT_EQ(PixelBitCountGet(kCIspOutputYcc42210OnePlane), 10u);
    EXPECT_EQ(PixelBitCountGet(kCIspOutputYcc4228TwoPlane), 0u);
    EXPECT_EQ(PixelBitCountGet(static_cast<eCIspOutputFormats>(1000)), 0u);
}

// In "+-12" the first sign is '+', so the '-' behind it is skipped without effect. "0x" consumes
// the prefix and finds no digit, which leaves 0. "12ab" stops at 'a', whose value 10 is no digit
// in base 10.
TEST(Text, NewAtoi) {
    const std::pair<const char*, int32_t> cases[] = {{"-0x1F", -31}, {"+-12", 12}, {"0x", 0},
                                                     {"abc", 0},     {"007", 7},   {"12ab", 12},
                                                     {"0XfF", 255}};
    for (const auto [text, value] : cases)
        EXPECT_EQ(NewAtoi(text), value) << text;
}

TEST(Text, SerialNumberCheckCharacter) {
    struct Case {
        uint8_t serial[kPackedSerialNumberSize];
        const char* text;
        int valid;
    };
    // Weighted 3, 1, 3, ... backwards from the character before it, the digits and the check
    // character add up to a multiple of 34.
    const Case cases[] = {
        {{}, "00000000000000000", 1},
        {{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 33}, "0000000000100000Z", 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65}, "0000000000000001X", 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "00000000000000001", 0},
        {{0, 0, 0, 34}, "00001000000000000", 0},
    };
    // In the second case Z is 33 and the 1 stands at an even distance from the end, weight 1, so
    // the sum is 34. In the third, 65 is written 1X: 31 plus 3 times 1 is 34 again. The last two
    // sum to 1 and fail, yet their text is still written in full.
    for (const Case& c : cases) {
        char text[kSerialNumberTextSize + 4];
        std::memset(text, 'x', sizeof(text));
        EXPECT_EQ(Base34SNString(c.serial, text, kSerialNumberTextSize), c.valid);
        EXPECT_STREQ(text, c.text);
        // The buffer is four bytes longer than the size passed in, so this byte shows that nothing
        // is written past that size.
        EXPECT_EQ(text[kSerialNumberTextSize], 'x');
    }
    // Too short a buffer is cleared and holds no number.
    char small[8];
    EXPECT_EQ(Base34SNString(cases[0].serial, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "");
}

// Codes just outside the table, 0xFF and 0x1BC, give null from the name lookup, while the label
// lookup gives a printable text for an unknown code and drops the common prefix from a known one.
TEST(FwMarkEvents, NamesByCode) {
    EXPECT_STREQ(GetString_eFwMarkEventLog(0x100), "FWMARK_EVENT_B_FD");
    EXPECT_STREQ(GetString_eFwMarkEventLog(0x1BB), "FWMARK_EVENT_IMAGEFLOW_SETUPAWBEND");
    EXPECT_STREQ(GetString_eFwMarkEventLog(0x10A), "FWMARK_EVENT_BEFDPROCPROCRAMMED");
    EXPECT_EQ(GetString_eFwMarkEventLog(0xFF), nullptr);
    EXPECT_EQ(GetString_eFwMarkEventLog(0x1BC), nullptr);
    EXPECT_STREQ(FwMarkEventLabel(0x101), "E_FD");
    EXPECT_STREQ(FwMarkEventLabel(7), "UNKNOWN_EVENT");
}

// With 7 as the last argument instead of 8, the result loses its lowest bit: 0x444D becomes
// 0x444C. A length of 3 bytes, less than one word, gives 0.
TEST(Checksum, Crc16Truncated) {
    const uint32_t words[] = {0x12345678, 0x00000001};
    EXPECT_EQ(CRC16Truncated(words, 8, 8), 0x444D);
    EXPECT_EQ(CRC16Truncated(words, 8, 7), 0x444C);
    EXPECT_EQ(CRC16Truncated(words, 3, 8), 0);
}

// The upper half of the word picks the chip and the lower half its revision, whose meaning depends
// on the chip: 0x01C9 is revision 1 under 0x0008 but revision 0 under 0x000A.
TEST(ChipId, GenerationsAndRevisions) {
    struct Case {
        uint32_t word;
        eChipId id;
        uint32_t revision;
    };
    const Case cases[] = {
        {0x0008'01C9, kChipId9, 1},           {0x0008'01C8, kChipId9, 0},
        {0x0009'01D4, kChipId10, 0},          {0x0009'0001, kChipId10, 1},
        {0x000A'01C9, kChipId11, 0},          {0x000B'0000, kChipId12, 0},
        {0x0007'0000, kChipIdUnsupported, 0}, {0x000C'01C9, kChipIdUnsupported, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChipIdOf(c.word), c.id) << std::hex << c.word;
        EXPECT_EQ(ChipRevOf(c.word), c.revision) << std::hex << c.word;
    }
}

TEST(SensorModel, ConfigurationModes) {
    struct Case {
        uint16_t a, b;
        uint8_t type;
        bool test1, test2;
        uint32_t mode;
    };
    // The first test flag wins over the second, and both win over the other inputs. A combination
    // that has no mode of its own gives 12, as the last two rows show.
    const Case cases[] = {{0, 0, 2, true, true, 10},   {1, 1, 2, false, true, 11},
                          {0, 0, 2, false, false, 0},  {1, 1, 2, false, false, 1},
                          {1, 0, 1, false, false, 5},  {0, 1, 4, false, false, 9},
                          {1, 1, 3, false, false, 12}, {2, 0, 2, false, false, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(GetSensorConfigMode(c.a, c.b, c.type, c.test1, c.test2, true), c.mode);
}

// The standard deviation of a pixel at `level`: shot noise g v / C and read noise g^2 a^2 + b^2,
// times C. A read-noise share below 0 stands for none.
double NoiseOracle(double c, double p, double q, double g, double level) {
    const double s = p * p + q * q;
    const double t = q * q + p * p / 64;
    const double a2 = std::max(1.0332 * s - 1.0481 * t, 0.0);
    // With p = 2 and q = 0.5, s is 4.25 and t is 0.3125, so this share comes to 0.645 - 4.454,
    // below zero. Without the clamp the root's argument could turn negative at level 0, where no
    // shot noise is added.
    const double b2 = std::max(2.064 * t - 1.0481 * s, 0.0);
    return c * std::sqrt(g * level / c + g * g * a2 + b2);
}

TEST(SensorModel, NoiseCurveHasNoNegativeRoot) {
    struct Case {
        double c, p, q, g;
    };
    // The second and third have more read noise at high gain than at unity: the share added after
    // the gain would come out negative.
    const Case cases[] = {{2.0, 0.25, 1.5, 4.0}, {2.0, 2.0, 0.5, 1.0}, {0.5, 3.0, 0.1, 8.0}};
    const uint16_t levels[] = {0, 100, 1000, 65535};
    for (const Case& c : cases) {
        // The model takes its values with 16 fraction bits and the gain with 8, so a gain of 4.0
        // is passed as 1024. The curve comes back with 4 fraction bits, hence the factor 16 on the
        // wanted value.
        const sSensorNoiseModel model{0, static_cast<uint32_t>(c.c * 65536),
                                      static_cast<uint32_t>(c.p * 65536),
                                      static_cast<uint32_t>(c.q * 65536)};
        uint32_t out[4] = {};
        computeNoiseModelCurve(&model, static_cast<uint16_t>(c.g * 256), 4, levels, 4, out);
        for (int i = 0; i < 4; i++) {
            const double wanted = NoiseOracle(c.c, c.p, c.q, c.g, levels[i]) * 16;
            EXPECT_NEAR(out[i], wanted, 1e-4 * wanted + 1) << c.p << " " << levels[i];
        }
    }
}

class FakeTimeCode final : public CIspTimeCodeSource {
public:
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    // The start lies 0x100 ticks below a carry into the upper word. Adding 0x200 wraps the low
    // word to 0x100 and raises the high one from 1 to 2, so a section timed on the low word alone
    // would come out wrong.
    uint64_t now = 0x1'FFFF'FF00;
};

// Three sections on one node add up: 0x200 and 0x50 from the clock and 6 handed in directly make
// 0x256. The node keeps the name of its first section, cut to 14 characters and a terminator.
TEST(Profile, NodesAddUpTheirSections) {
    FakeTimeCode clock;
    EXPECT_EQ(IspTimeCodeGet(), 0x1'FFFF'FF00u);
    CProfileUtility profile;
    EXPECT_EQ(profile.startNode(3, "first name here"), 0);
    clock.now += 0x200;
    EXPECT_EQ(profile.stopNode(3), 0);
    EXPECT_EQ(profile.startNode(3, "second"), 0);
    clock.now += 0x50;
    EXPECT_EQ(profile.stopNode(3), 0);
    EXPECT_EQ(profile.updateNode(3, "third", 6), 0);
    EXPECT_STREQ(profile.Node(3).name, "first name her");
    EXPECT_EQ(profile.Node(3).ticks, 0x256u);
    EXPECT_EQ(profile.Node(3).count, 3u);
    EXPECT_EQ(profile.LastStarted(), 3);
    EXPECT_EQ(profile.startNode(CProfileUtility::kNodeCount, "none"), -1);
    EXPECT_EQ(profile.clear(), 0);
    EXPECT_EQ(profile.LastStarted(), -1);
}

class FakeIpcBuffers final : public CIpcBufferSource {
public:
    bool IsInitialised() const override { return true; }
    void* GetIpcSharedBuffer(uint64_t size, uint32_t* handle) override {
        if (!grant)
            return nullptr;
        block.resize(size);
        *handle = 77;
        return block.data();
    }
    int ReturnIpcSharedBuffer(void* buffer, uint32_t handle) override {
        // True only when the very block and handle that were granted come back together.
        returned = buffer == block.data() && handle == 77;
        return 0;
    }
    bool grant = true;
    bool returned = false;
    std::vector<uint8_t> block;
};

// The first request fills 100 bytes and is rounded up to 128, so the second starts at offset 128
// and takes 64, for 192 in total. The destinations receive their addresses in allocate, not in
// request. The inner scope destroys the allocator, so that the block's return can be checked while
// the source still lives.
TEST(AllocatorLinear, OneBlockServesEveryRequest) {
    FakeIpcBuffers source;
    void* first = nullptr;
    void* second = nullptr;
    {
        CAllocatorLinear allocator(CAllocatorLinear::Type::Ipc);
        EXPECT_EQ(allocator.request(&first, 100, 64), 1);
        EXPECT_EQ(allocator.request(&second, 10, 64), 1);
        EXPECT_EQ(allocator.TotalSize(), 192u);
        EXPECT_EQ(allocator.allocate(), 1);
        EXPECT_EQ(first, source.block.data());
        EXPECT_EQ(second, source.block.data() + 128);
    }
    EXPECT_TRUE(source.returned);
}

// A failed allocation used to report success and hand out the bare offsets as addresses.
TEST(AllocatorLinear, FailureLeavesEveryDestinationNull) {
    FakeIpcBuffers source;
    source.grant = false;
    // Both destinations start out non-null, so a null afterwards proves that allocate wrote them.
    void* first = &source;
    void* second = &source;
    CAllocatorLinear allocator(CAllocatorLinear::Type::Ipc);
    allocator.request(&first, 100, 64);
    allocator.request(&second, 10, 64);
    EXPECT_EQ(allocator.allocate(), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);

    CAllocatorLinear local(CAllocatorLinear::Type::Local);  // no shared memory here
    local.request(&first, 8, 8);
    EXPECT_EQ(local.allocate(), 0);
    EXPECT_EQ(first, nullptr);
}

// Records the name and size of the last call and fills reads with 0x5A, so a test can tell that
// the formatted name and the data really went through it.
class FakeHostFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return open; }
    int FileRead(const char* name, uint32_t nameLength, void* buffer, uint32_t size,
                 uint32_t offset) override {
        lastName.assign(name, nameLength);
        std::memset(buffer, 0x5A, size);
        return 0;
    }
    int FileWrite(const char* name, uint32_t nameLength, const void*, uint32_t size,
                  bool) override {
        lastName.assign(name, nameLength);
        written = size;
        return 0;
    }
    int FileSizeGet(const char* name, uint32_t nameLength, uint32_t* size) override {
        lastName.assign(name, nameLength);
        *size = 4321;
        return 0;
    }
    bool open = true;
    std::string lastName;
    uint32_t written = 0;
};

class DebugUtility : public kfx::testing::FrameworkTest {};

TEST_F(DebugUtility, FilesGoThroughTheBackChannel) {
    // Read before an instance exists: the level then falls back to errors.
    EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), kDbgLevelError);
    auto* utility = new CDebugUtility("DebugUtil", nullptr);
    FakeHostFiles host;
    uint8_t data[16] = {};
    EXPECT_EQ(CDebugUtility::fileRead(data, sizeof(data), "tuning_%d.bin", 3), 0);
    EXPECT_EQ(host.lastName, "tuning_3.bin");
    EXPECT_EQ(data[15], 0x5A);
    EXPECT_EQ(CDebugUtility::fileWrite(data, sizeof(data), "dump_%s", "a"), 0);
    EXPECT_EQ(host.written, sizeof(data));
    uint32_t size = 0;
    EXPECT_EQ(CDebugUtility::fileInfo(&size, "f"), 0);
    EXPECT_EQ(size, 4321u);
    EXPECT_EQ(CDebugUtility::fileWrite(data, 0, "empty"), -1);
    EXPECT_EQ(CDebugUtility::fileRead(nullptr, 4, "nothing"), -1);
    // The calls are static but depend on the instance: once it is deleted, saving fails although
    // the host's files are still open.
    delete utility;
    EXPECT_EQ(CDebugUtility::saveDebugFile(data, sizeof(data), "late"), -1);
}

// The back channel's client answers 0 while the channel is closed: a read used to succeed with no
// data in the buffer.
TEST_F(DebugUtility, ClosedBackChannelFailsEveryCall) {
    auto* utility = new CDebugUtility("DebugUtil", nullptr);
    // Two ways of being closed must look the same to the caller: no file service at all, and one
    // that is there but reports its channel closed.
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present);
        std::optional<FakeHostFiles> host;
        if (present) {
            host.emplace();
            host->open = false;
        }
        uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_EQ(CDebugUtility::fileRead(data, sizeof(data), "x"), -1);
        // A failed read leaves the buffer as it was, whereas a failed size query below overwrites
        // the 9 with 0.
        EXPECT_EQ(data[0], 1);
        EXPECT_EQ(CDebugUtility::fileWrite(data, sizeof(data), "x"), -1);
        uint32_t size = 9;
        EXPECT_EQ(CDebugUtility::fileInfo(&size, "x"), -1);
        EXPECT_EQ(size, 0u);
        EXPECT_FALSE(CDebugUtility::loadDataFile("x", 1, data, sizeof(data)));
        EXPECT_FALSE(CDebugUtility::saveDataFile("x", 1, data, sizeof(data)));
    }
    delete utility;
}

}  // namespace
