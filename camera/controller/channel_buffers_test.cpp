#include "camera/controller/channel_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class PoolGeometry : public kfx::testing::FrameworkTest {
protected:
    // A host-fed pool of the kind, with no geometry yet.
    CBufferPoolDynamic* Pool() {
        return new CBufferPoolDynamic("pool", nullptr, nullptr, false, 3, 4, false, false, false,
                                      false);
    }
    static sCIspCmdChBufferPoolInfoSet Record(eCIspPoolKind kind, uint16_t planes,
                                              uint32_t compression) {
        sCIspCmdChBufferPoolInfoSet r{};
        r.kind = kind;
        r.planeCount = planes;
        r.alignment = 128;
        r.compressionType = static_cast<eCIspCompressType>(compression);
        for (uint32_t i = 0; i < kPoolMaxPlanes; i++)
            r.planes[i].plain = {.size = 1000u * (i + 1), .stride = 10u * (i + 1), .reserved8 = {}};
        return r;
    }
};

TEST_F(PoolGeometry, PlainRecordsGiveThePoolTheirPlanes) {
    struct sCase {
        const char* why;
        eCIspPoolKind kind;
        uint16_t planes;
        uint32_t compression;
        size_t expectPlanes;
        size_t expectAlignment;
        uint32_t expectCompression;  // as the record reads afterwards
    };
    const sCase cases[] = {
        {"two plain planes of a preview", eCIspPoolKind::Preview, 2, 0, 2, 128, 0},
        {"sensor raw is one plane, 64-aligned, whatever the record says", eCIspPoolKind::SensorRaw,
         3, 1, 1, 64, 1},
        {"metadata likewise", eCIspPoolKind::Meta, 0, 0, 1, 64, 0},
        {"no plane past the fourth", eCIspPoolKind::CaptureOutput, 7, 0, 4, 128, 0},
        {"an unknown compression type is read, and written back, as plain", eCIspPoolKind::Preview,
         2, 7, 2, 128, 0},
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.why);
        CBufferPoolDynamic* pool = Pool();
        sCIspCmdChBufferPoolInfoSet r = Record(k.kind, k.planes, k.compression);
        EXPECT_EQ(BufferPoolConfig(*pool, r), 0);
        ASSERT_EQ(pool->PlaneCount(), k.expectPlanes);
        for (size_t i = 0; i < k.expectPlanes; i++) {
            EXPECT_EQ(pool->PlaneSize(i), 1000u * (i + 1));
            EXPECT_EQ(pool->PlaneStride(i), 10u * (i + 1));
            EXPECT_EQ(pool->PlaneAlignment(i), k.expectAlignment);
        }
        EXPECT_EQ(pool->Compression(), nullptr);
        EXPECT_EQ(static_cast<uint32_t>(r.compressionType), k.expectCompression);
        delete pool;
    }
}

TEST_F(PoolGeometry, ACompressedPlaneHoldsDataHeaderAndPaddingAndItsDescription) {
    CBufferPoolDynamic* pool = Pool();
    sCIspCmdChBufferPoolInfoSet r = Record(eCIspPoolKind::Preview, 1, 1);
    r.planes[0].compressed = {.blockWidth = 32,
                              .blockHeight = 8,
                              .dataSize = 600000,
                              .stride = 2048,
                              .headerSize = 4096,
                              .headerStride = 64,
                              .paddingSize = 512,
                              .options = 3,
                              .reserved28 = {}};
    EXPECT_EQ(BufferPoolConfig(*pool, r), 0);
    ASSERT_EQ(pool->PlaneCount(), 1u);
    EXPECT_EQ(pool->PlaneSize(0), 600000u + 4096u + 512u);
    EXPECT_EQ(pool->PlaneStride(0), 2048u);
    // The eight values in the host's order are the record's fields, each a 64-bit word.
    ASSERT_NE(pool->Compression(), nullptr);
    const sCompressBufferConfig& c = pool->Compression()[0];
    EXPECT_EQ(std::vector<uint64_t>({c.tileMode, c.headerMode, c.dataOffset, c.pitch, c.dataSize,
                                     c.headerOffset, c.headerSize, c.headerMode2}),
              std::vector<uint64_t>({32, 8, 600000, 2048, 4096, 64, 512, 3}));
    EXPECT_EQ(c.compressType, 1u);
    delete pool;
}

TEST_F(PoolGeometry, ARecordWithoutPlanesLeavesThePoolAlone) {
    CBufferPoolDynamic* pool = Pool();
    sCIspCmdChBufferPoolInfoSet r = Record(eCIspPoolKind::Preview, 0, 0);
    EXPECT_EQ(BufferPoolConfig(*pool, r), -1);
    EXPECT_EQ(pool->PlaneCount(), 0u);
    delete pool;
}

TEST(OutputBufferInfo, TypesGiveTheirDivisorsElementsAndSize) {
    struct sCase {
        uint32_t type;
        uint16_t h, v, bytes, width, height;
    };
    // A 1920 x 1080 active output; the host's frame holds divisors 3, 5 and 7 bytes.
    const sCase cases[] = {
        {5, 4, 4, 4, 480, 270},    {17, 1, 1, 8, 0, 0},      {9, 2, 2, 1, 960, 540},
        {12, 4, 4, 1, 480, 270},   {14, 2, 2, 2, 960, 540},  {22, 1, 1, 8, 1920, 1080},
        {28, 1, 1, 1, 1920, 1080}, {3, 1, 1, 2, 1920, 1080}, {0, 1, 1, 2, 0, 0},
        {16, 3, 5, 7, 640, 216},   {40, 3, 5, 7, 640, 216},
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.type);
        sCIspCmdOutputBufferInfoGet info{};
        info.type = k.type;
        info.horizontalDivisor = 3;
        info.verticalDivisor = 5;
        info.bytesPerElement = 7;
        OutputBufferInfoGet(1920, 1080, info);
        EXPECT_EQ(info.horizontalDivisor, k.h);
        EXPECT_EQ(info.verticalDivisor, k.v);
        EXPECT_EQ(info.bytesPerElement, k.bytes);
        EXPECT_EQ(info.width, k.width);
        EXPECT_EQ(info.height, k.height);
        EXPECT_EQ(info.alignment, 64u);
    }
}

}  // namespace

namespace {

TEST(LocalStreamingBuffers, CountsFollowTheConfigurationAndTheGroup) {
    struct sCase {
        const char* why;
        sLocalStreamingInputs in;
        bool synchronised;
        uint32_t groupMask, rawGroup, rawCount;
        size_t total, thumbnails;
    };
    const sLocalStreamingInputs plain{};
    const sLocalStreamingInputs fast{.maxFrameRate = 120 << 8};
    const sLocalStreamingInputs sifr{.sifr = true, .rawCombineMode = 1, .localBufferExtra = 2};
    const sLocalStreamingInputs divided{.localBufferExtra = 1, .streamDivider = 2};
    const sCase cases[] = {
        {"six of the channel's own", plain, false, 0, 0, 0, 6, 0},
        {"four more from 120 frames a second", fast, false, 0, 0, 0, 10, 0},
        {"SIFR combining two exposures, and the host's extra ones", sifr, false, 0, 0, 0, 6, 0},
        {"no group: one partner's own buffers", plain, true, 0, 0, 0, 12, 6},
        {"a group of three, undivided", plain, true, 0b111, 0, 0, 18, 12},
        // c = 7, m = 2: ceil(8 / 2) x (3 - 1 - 1) + 6 x 1 + 1 x (2 - 1).
        {"a divided group takes the host's group and count", divided, true, 0b111, 1, 2, 18, 11},
        {"no group, divided: the partner's thumbnails", divided, true, 0, 0, 0, 11, 4},
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.why);
        size_t thumbnails = 99;
        EXPECT_EQ(LocalStreamingBufferCountGet(k.in, k.synchronised, k.groupMask, k.rawGroup,
                                               k.rawCount, &thumbnails),
                  k.total);
        EXPECT_EQ(thumbnails, k.thumbnails);
    }
    // The generation-independent count: a divided stream's thumbnails are its share.
    size_t thumbnails = 0;
    EXPECT_EQ(LocalStreamingBufferCountGet(divided, true, &thumbnails), 7u + 4u);
    EXPECT_EQ(thumbnails, 4u);
    EXPECT_EQ(LocalStreamingBufferCountGet(plain, true, &thumbnails), 12u);
}

// A local raw line as the sensor interface writes it: its own packing of 16 pixels, else
// packed to the format's bits or one or two bytes a pixel, each rounded up to its alignment.
TEST(LocalRawLine, FollowsThePackingAndTheFormat) {
    const struct {
        uint32_t width, format;
        bool packed;
        uint32_t packType;
        size_t line, stride;
    } cases[] = {
        {4000, 2, true, 1, 4096 * 12 / 8, 6144},  // 128-pixel lines of 12 bits
        {4000, 2, false, 0, 250 * 24, 6016},      // 16 pixels in 24 bytes
        {4000, 1, false, 0, 250 * 20, 5056},
        {4000, 3, false, 0, 250 * 28, 7040},
        {4001, 1, false, 0, 251 * 20, 5056},
        {1920, 1, false, 1, 3840, 3840},  // 16-bit containers
        {1000, 0, false, 1, 1000, 1024},  // a byte a pixel
        {1000, 0, false, 0, 1000, 1024},  // 8 bits have no interface packing
    };
    for (const auto& k : cases) {
        const sRawLine line = LocalRawLine(k.width, k.format, k.packed, k.packType);
        EXPECT_EQ(line.lineBytes, k.line) << k.width << " format " << k.format;
        EXPECT_EQ(line.stride, k.stride) << k.width << " format " << k.format;
    }
}

// The statistics pixel outputs: their sources, the picture each gives of the active area and the
// pool that holds it.
TEST_F(PoolGeometry, StatisticsPixelOutputsSizeTheirPictures) {
    EXPECT_EQ(StatPixelOutputSrcConvert(0), -1);
    EXPECT_EQ(StatPixelOutputSrcConvert(1), 0);
    EXPECT_EQ(StatPixelOutputSrcConvert(9), 8);
    EXPECT_EQ(StatPixelOutputSrcConvert(10), -1);
    const struct {
        uint32_t source;
        sStatPixelOutputInfo expect;
    } cases[] = {
        {3, {4, 4, 4, 1008, 756}},
        {6, {2, 2, 1, 2016, 1512}},
        {9, {4, 4, 1, 1008, 756}},
        {12, {8, 8, 2, 504, 378}},  // a source it does not know keeps the given ratios
    };
    for (const auto& k : cases) {
        sStatPixelOutputInfo info{8, 8, 2, 0, 0};
        StatPixelOutputWidthRatioGet(4032, 3024, k.source, &info);
        EXPECT_EQ(std::memcmp(&info, &k.expect, sizeof info), 0) << k.source;
    }
    sStatPixelOutputInfo zero{};
    StatPixelOutputWidthRatioGet(4032, 3024, 12, &zero);
    EXPECT_EQ(zero.width, 0u);

    CBufferPoolDynamic* pool = Pool();
    StatPixelOutputBufferConfigure(*pool, 4030, 3024, 6);  // 2015 bytes a line
    ASSERT_EQ(pool->PlaneCount(), 1u);
    EXPECT_EQ(pool->PlaneStride(0), 2048u);
    EXPECT_EQ(pool->PlaneSize(0), 2048u * 1512);
    StatPixelOutputBufferConfigure(*pool, 4030, 3024, 0);
    EXPECT_EQ(pool->PlaneSize(0), 0u);
    delete pool;
}

// The raw input pools of a configuration at the host's raw line stride: chip 5 keeps that stride
// for its raw processing pools, the others take two bytes a scaler pixel.
TEST(RawInputPools, FollowTheHostsStrideAndTheScaler) {
    const sRawInputPools five = RawInputPoolsOf(5120, 3000, 1000, 750, 5);
    EXPECT_EQ(five.sensorRawSize, 5120u * 3000);
    EXPECT_EQ(five.rawProcSize[0], 5120u * 3000);
    EXPECT_EQ(five.rawProcSize[1], 5120u * 750);
    EXPECT_EQ(five.rawProcStride[1], 5120u);
    const sRawInputPools nine = RawInputPoolsOf(5120, 3000, 1000, 750, 9);
    EXPECT_EQ(nine.sensorRawStride, 5120u);
    EXPECT_EQ(nine.rawProcSize[0], 5120u * 750);
    EXPECT_EQ(nine.rawProcSize[1], 5120u * 750);
    EXPECT_EQ(nine.rawProcStride[0], 2048u);  // 2000 bytes rounded up to 64
    EXPECT_EQ(nine.rawProcStride[1], 2048u);
}

}  // namespace
