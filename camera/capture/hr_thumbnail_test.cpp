#include "camera/capture/hr_thumbnail.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using hr_thumbnail::sThumbnailSource;

// A frame of 2112 columns whose two exposures read out 2376 lines, with a pedestal of 4096 and
// a white balance of red 2, greens 1 and blue 1.5 (Q12).
std::unique_ptr<sMetaData> Frame(uint32_t sifrExposure, uint16_t norm) {
    auto m = std::make_unique<sMetaData>();
    m->sensorBlackLevel = 4096;
    m->ae.exposure = 10000;
    m->ae.analogGain = 512;
    m->ae.sifrExposure = sifrExposure;
    m->ae.sifrAnalogGain = 256;
    m->ae.sifrBlend = 0.5f;
    m->awb.normFactor = norm;
    m->awb.finalGains = {8192, 4096, 4096, 6144};
    m->awb.gains = {8192, 4096, 4096, 2048};
    return m;
}

TEST(HrThumbnail, TheRecoveryFollowsTheExposureRatioCappedByTheWhiteBalanceSpread) {
    struct Case {
        const char* what;
        uint32_t sifrExposure;
        uint16_t norm;
        sThumbnailSource source;
        uint16_t presetGain;
        float slope;
        uint16_t gain;
        float lut;
    };
    const Case cases[] = {
        // 10000 x 512 over 2500 x 256: a ratio of 8; (7 x 0.5 + 1) x 4096 under the spread of 5.
        {"ratio 8", 2500, 20480, {4, 8, 2112, 2376, false}, 0, 8.0f, 18432, 0.649875f},
        {"capped by the spread", 2500, 8192, {4, 8, 2112, 2376, false}, 0, 8.0f, 8192, 0.6f},
        // Without a second exposure the ratio is 63; with no spread the table is at its top.
        {"no second exposure", 0, 4096, {4, 8, 2112, 2376, false}, 0, 63.0f, 4096, 0.999f},
        {"a replay keeps its gain",
         2500,
         20480,
         {4, 8, 2112, 2376, true},
         12288,
         8.0f,
         12288,
         0.799500f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = Frame(c.sifrExposure, c.norm);
        m->hr.digitalGain = c.presetGain;
        hr_thumbnail::ParamsFill(*m, c.source);
        const sHRMetaData& hr = m->hr;
        EXPECT_FLOAT_EQ(hr.hrSlope, c.slope);
        EXPECT_EQ(hr.blend, 0.5f);
        EXPECT_EQ(hr.digitalGain, c.gain);
        EXPECT_NEAR(hr.hrLutParam, c.lut, 1e-5);
        const float p = c.gain;
        EXPECT_FLOAT_EQ(hr.hrCoeff[0], 8192 / p);
        EXPECT_FLOAT_EQ(hr.hrCoeff[1], 4096 / p);
        EXPECT_FLOAT_EQ(hr.hrCoeff[2], 6144 / p);
        EXPECT_EQ(hr.hrDownX, 4u);
        EXPECT_EQ(hr.hrDownY, 8u);
        EXPECT_EQ(hr.thumbSourceWidth, 2112);
        EXPECT_EQ(hr.thumbSourceHeight, 2376);
        EXPECT_EQ(hr.thumbWidth, 528);
        EXPECT_EQ(hr.thumbHeight, 297);
        EXPECT_EQ(hr.hrLevel, 0xDEFF);
        EXPECT_FLOAT_EQ(hr.rangeScale, 1.1479846f);
        EXPECT_EQ(hr.hueShift, 4096);
        EXPECT_FLOAT_EQ(hr.hueGain, 65535.0f / 61439.0f);
    }
}

// A sensor without downscale factors gives an empty thumbnail, and a frame without a white
// balance yet recovers nothing rather than dividing by a zero gain.
TEST(HrThumbnail, ZeroFactorsAndAZeroGainGiveZeroes) {
    auto m = Frame(2500, 0);
    hr_thumbnail::ParamsFill(*m, {0, 0, 2112, 2376, false});
    EXPECT_EQ(m->hr.thumbWidth, 0);
    EXPECT_EQ(m->hr.thumbHeight, 0);
    EXPECT_EQ(m->hr.digitalGain, 0);
    EXPECT_EQ(m->hr.hrLutParam, 0.6f);
    for (float c : m->hr.hrCoeff)
        EXPECT_EQ(c, 0.0f);
}

TEST(HrThumbnail, RedAndBlueClipBeforeTheirGainsTakeThemPastFullScale) {
    auto m = Frame(2500, 4096);
    const hr_thumbnail::sPreClip clip = hr_thumbnail::PreClip(*m);
    for (uint16_t v : clip.first)
        EXPECT_EQ(v, 0xFFFF);
    EXPECT_EQ(clip.second[0], 32767) << "red gain 2";
    EXPECT_EQ(clip.second[1], 0xFFFF);
    EXPECT_EQ(clip.second[2], 0xFFFF);
    EXPECT_EQ(clip.second[3], 0xFFFF) << "a blue gain below 1 clips nothing";
}

}  // namespace
