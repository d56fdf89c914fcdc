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
    std::vector<uint8_t> record(
        sizeof(sGeneralProcessRequestHead) + 2 * sizeof(sGeneralProcessRequestOutput), 0);
    sGeneralProcessRequestHead head{};
    head.outputCount = 1000;
    std::memcpy(record.data(), &head, sizeof head);
    sReprocessRequest request{};
    ASSERT_TRUE(ReprocessRequestRead(record, &request));
    EXPECT_EQ(request.descriptorCount, 2u);
    EXPECT_FALSE(ReprocessRequestRead(std::span(record).first(40), &request));

    std::vector<uint8_t> block(64, 0);
    sCIspGeneralProcessParamsHead sections{};
    sections.rawSection = 60;  // a raw section of 40 bytes does not fit there
    sections.settingsSection = 0xFFFFFFF0;
    std::memcpy(block.data(), &sections, sizeof sections);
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
    // Kind 3: slot 0, but only the first five are looked at.
    sGeneralProcessRequestOutput fifth;
    std::memcpy(&fifth, request.descriptors[4], sizeof fifth);
    fifth.words.format = 3;
    std::memcpy(request.descriptors[4], &fifth, sizeof fifth);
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

// What the raw section makes of the frame: the pedestal and the scales above it, the Bayer phase,
// the sensor's gains, and either the range-expansion curve or the still's black-level offsets;
// the fixed format and white-balance words come with every request.
TEST(GeneralProcess, MetadataTakesTheRawSectionAndTheFixedFormat) {
    struct sCase {
        const char* name;
        bool hasRaw;
        bool expansion;
        uint16_t firstPixel;
        uint16_t whiteScale;
        eFEFirstPixelType phase;
        uint8_t bayer;
        uint16_t analogGain;
        bool hdr;
        uint16_t curveGain;
        uint8_t blcEnable;
    };
    const sCase cases[] = {
        {"expansion: 1024 / 959 in Q8", true, true, 2, 237, eFEFirstPixelType::BlueGreen, 3, 512,
         true, 273, 0},
        {"no expansion: the still's offsets", true, false, 3, 237, eFEFirstPixelType::GreenBlue, 2,
         512, false, 256, 1},
        {"an unknown phase is red first", true, false, 9, 237, eFEFirstPixelType::RedGreen, 0, 512,
         false, 256, 1},
        {"no raw section: unity", false, false, 0, 256, eFEFirstPixelType::GreenRed, 0, 256, false,
         0, 0},
    };
    for (const sCase& c : cases) {
        sReprocessDescription d{};
        d.hasRaw = c.hasRaw;
        d.raw = {.sensorId = 0x164,
                 .noise = {},
                 .firstPixel = c.firstPixel,
                 .blackLevel = 64,
                 .bitDepth = 10,
                 .whiteLevel = 1023,
                 .gains = {512, 300},
                 .rangeExpansion = c.expansion,
                 .copyWord = 0};
        auto meta = std::make_unique<sMetaData>();
        GenerateMetaData(sReprocessRequest{}, d, 0, 0, 0, meta.get(), "FrameHistory", 0);
        EXPECT_EQ(meta->blcNormGain, c.whiteScale) << c.name;
        EXPECT_EQ(meta->rawFormat.firstPixel, c.phase) << c.name;
        EXPECT_EQ(meta->rawFormat.bayerFirstPixel, c.bayer) << c.name;
        EXPECT_EQ(meta->ae.analogGain, c.analogGain) << c.name;
        EXPECT_EQ(meta->ae.sensorDigitalGain, c.hasRaw ? 300 : 256) << c.name;
        EXPECT_EQ(meta->hdrConfig, c.hdr) << c.name;
        EXPECT_EQ(meta->slinGain, c.curveGain) << c.name;
        EXPECT_EQ(meta->history.stillBLCEn, c.blcEnable) << c.name;
        EXPECT_EQ(meta->history.stillBlcOffset0[3], c.blcEnable ? 4096 : 0) << c.name;
        if (c.hdr) {
            // The curve starts at the pedestal (point 16 of 257) and clips at full scale.
            EXPECT_EQ(meta->slinTable[16], 0u) << c.name;
            EXPECT_EQ(meta->slinTable[17], static_cast<uint32_t>(256 * (1024.0f / 959))) << c.name;
            EXPECT_EQ(meta->slinTable[256], 65535u) << c.name;
        }
        EXPECT_EQ(meta->rawBitDepth, 14u) << c.name;
        EXPECT_EQ(meta->rawFormat.streamingMode, eStreamingMode::Dma) << c.name;
        EXPECT_EQ(meta->rawFormat.pixelFormat, eFEPixelFormat::Raw14) << c.name;
        EXPECT_EQ(meta->rawFormat.msbAligned, 1) << c.name;
        EXPECT_EQ(meta->wbDigitalGain, 8192u) << c.name;
        EXPECT_EQ(meta->wbgDigitalGain, 8192u) << c.name;
        EXPECT_EQ(meta->awb.calGains.r, 16384) << c.name;
        EXPECT_EQ(meta->awb.calGains.b, 16384) << c.name;
        EXPECT_EQ(meta->awb.cctDisplay, 4000) << c.name;
    }
}

}  // namespace
