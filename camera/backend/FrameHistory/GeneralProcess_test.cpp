#include "camera/backend/FrameHistory/GeneralProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/records/sMetaData.h"

namespace {

TEST(GeneralProcess, RawLevelsFromDepthBlackAndWhite) {
    struct sCase {
        uint16_t depth, black, white;
        bool expansion;
        uint32_t blackOffset, rangeGain, whiteScale, curveGain;
    };
    const sCase cases[] = {
        // 10 bits with a pedestal of 64: 64 << 6, 1024 x 256 / 960, 14614272 / 61439, and the
        // expansion's 1024 / 959 in Q8.
        {10, 64, 1023, true, 4096, 273, 237, 273},
        {10, 64, 1023, false, 4096, 273, 237, 256},
        {12, 0, 4095, false, 0, 256, 222, 256},
        // A pedestal at full scale leaves no range: the divisions give 0, not a fault.
        {8, 256, 0, true, 0, 0, 222, 256},
    };
    for (const sCase& c : cases) {
        const sRawLevels l = RawLevelsFor(c.depth, c.black, c.white, c.expansion);
        EXPECT_EQ(l.blackOffset, c.blackOffset) << c.depth << " " << c.black;
        EXPECT_EQ(l.rangeGain, c.rangeGain) << c.depth << " " << c.black;
        EXPECT_EQ(l.whiteScale, c.whiteScale) << c.depth << " " << c.black;
        EXPECT_EQ(l.curveGain, c.curveGain) << c.depth << " " << c.black;
    }
    EXPECT_FLOAT_EQ(RawLevelsFor(10, 64, 1023, true).slope, 1024.0f / (1023 - 64));
}

TEST(GeneralProcess, WhiteBalanceGainsAreLimitedAndTheirSpreadMeasured) {
    const uint16_t unity[3] = {4096, 4096, 4096};
    sReprocessGains g = ReprocessGainsFor(unity, 16384, 16384);
    EXPECT_EQ(g.red, 4096u);
    EXPECT_EQ(g.blue, 4096u);
    EXPECT_EQ(g.ratio, 4096u);
    EXPECT_EQ(g.shift, 0u);
    const uint16_t warm[3] = {8192, 4096, 2048};
    g = ReprocessGainsFor(warm, 8192, 32768);
    EXPECT_EQ(g.red, 4096u) << "8192 at half the limit";
    EXPECT_EQ(g.blue, 4096u) << "2048 at twice the limit";
    EXPECT_EQ(g.maxGain, 32768u);
    // A product of 2^30 or more saturates.
    const uint16_t large[3] = {65535, 4096, 65535};
    g = ReprocessGainsFor(large, 65535, 65535);
    EXPECT_EQ(g.red, 0xFFFFu);
    EXPECT_EQ(g.blue, 0xFFFFu);
}

// The host's record is read within its buffer: a count beyond it, or sections beyond the block,
// are cut to what lies inside.
TEST(GeneralProcess, RequestAndDescriptionAreReadWithinTheirBuffers) {
    std::vector<uint8_t> record(56 + 2 * 40, 0);
    const uint32_t many = 1000;
    std::memcpy(record.data() + 48, &many, sizeof many);
    sReprocessRequest request{};
    ASSERT_TRUE(ReprocessRequestRead(record, &request));
    EXPECT_EQ(request.descriptorCount, 2u);
    EXPECT_FALSE(ReprocessRequestRead(std::span(record).first(40), &request));

    std::vector<uint8_t> block(64, 0);
    const uint32_t beyond = 60;  // a raw section of 40 bytes does not fit there
    std::memcpy(block.data() + 8, &beyond, sizeof beyond);
    const uint32_t huge = 0xFFFFFFF0;
    std::memcpy(block.data() + 12, &huge, sizeof huge);
    const sReprocessDescription d = ReprocessDescriptionRead(block);
    EXPECT_FALSE(d.hasRaw);
    EXPECT_FALSE(d.hasSettings);
}

// Seven planes of kind 0 fill the two image slots only; manual white balance takes the
// request's gains and matrix; an unsupported regeneration keeps the defaults.
TEST(GeneralProcess, MetadataTakesThePlanesByKindAndTheManualWhiteBalance) {
    sReprocessRequest request{};
    request.frameWord = 42;
    request.descriptorCount = 6;
    for (size_t i = 0; i < request.descriptorCount; ++i)
        request.descriptors[i][0] = static_cast<uint8_t>(0x10 + i);
    request.descriptors[4][20] = 3;  // kind 3: slot 0, but only the first five are looked at
    sReprocessDescription d{};
    d.hasSettings = true;
    d.settings.awbMode = 2;
    d.settings.awbGains[0] = 6000;
    d.settings.awbGains[1] = 4096;
    d.settings.awbGains[2] = 5000;
    d.settings.colour[0] = 5000;
    auto meta = std::make_unique<sMetaData>();
    GenerateMetaData(request, d, 0, 1, 777, meta.get(), "FrameHistory", 0);
    EXPECT_EQ(meta->frameNumber, 42u);
    EXPECT_EQ(meta->channel, 1);
    EXPECT_EQ(meta->timestamp, 777u);
    EXPECT_EQ(meta->captureType, 5);
    EXPECT_EQ(meta->history.planes[2][0] & 0xFF, 0x10u);
    EXPECT_EQ(meta->history.planes[3][0] & 0xFF, 0x11u);
    EXPECT_EQ(meta->history.planes[0][0] & 0xFF, 0x14u);
    EXPECT_EQ(meta->history.planes[1][0], 0u);
    EXPECT_EQ(meta->awb.gains.r, 6000);
    EXPECT_EQ(meta->awb.gains.b, 5000);
    EXPECT_EQ(meta->awb.ccm[0], 5000);
    EXPECT_EQ(meta->rangeGain, 256) << "no raw section: unity";

    d.settings.awbMode = 1;
    GenerateMetaData(request, d, 0, 1, 777, meta.get(), "FrameHistory", 0);
    EXPECT_EQ(meta->awb.gains.r, 4096) << "regeneration is not done: the defaults";
    EXPECT_EQ(meta->awb.ccm[4], 4096);
    EXPECT_EQ(meta->awb.ccm[1], 0);
}

}  // namespace
