/*
 * Drives the engine with synthetic candidate sets whose best answer is known beforehand. The
 * fixture starts from a flat 17 x 13 profile, installs a set and has the thumbnail gain maps
 * computed, then plays the part of the filter: Measure makes ratios that one candidate flattens
 * and reports the frame's selection, and Frame runs the engine for one frame. The order matters,
 * because Measure reads the gain maps that Use has had computed, and scoring starts from what
 * Measure reports. The tests then look at the choice, the list mode, the grid gains or the
 * corrected red plane.
 */
#include "camera/algorithms/shading/CAdaptiveLS2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/camera/filters/filter_testing.h"

namespace {

// Candidates whose red gain slopes across the picture by (h - middle) steps; blue is flat.
std::unique_ptr<sCIspCmdChAls2ProfileSet> SlopedSet(int16_t count) {
    // The struct starts cleared, so basis 1 and the blue weights stay zero. The count has to
    // exceed 5, because list 1 names candidate 5.
    auto s = std::make_unique<sCIspCmdChAls2ProfileSet>();
    s->selectHigh = 10000;
    s->selectLow = 6000;
    s->gainThreshold = 1024;
    s->allCount = count;
    s->profileCount = count;
    s->list1Count = 2;
    s->list1[0] = 3;
    s->list1[1] = 5;
    s->list2Count = count;
    for (int16_t h = 0; h < count; h++)
        s->list2[h] = static_cast<uint16_t>(h);
    // Five columns and four rows, 512 apart, reach from 0 to 2048 and from 0 to 1536, the picture
    // size that Use passes for the thumbnail.
    s->decompColumns = 5;
    s->decompRows = 4;
    for (uint16_t k = 0; k < 5; k++)
        s->decompX[k] = static_cast<uint16_t>(512 * k);
    for (uint16_t k = 0; k < 4; k++)
        s->decompY[k] = static_cast<uint16_t>(512 * k);
    s->red.scale = 65535;
    s->red.mult = 65535;
    for (size_t c = 0; c < 20; c++)
        s->red.basis[0][c] = static_cast<uint16_t>(8000 * (c % 5));
    for (int16_t h = 0; h < count; h++) {
        s->red.mean[h] = s->blue.mean[h] = 32768;
        // With nine candidates, candidate 4 weighs 0 and is flat, candidate 8 weighs 4 x 32000 / 9
        // = 14222, and candidate 0 weighs -14222.
        s->red.coef[0][h] = static_cast<int16_t>((h - count / 2) * 32000 / count);
        // This is 1.0 in Q27, equal to the means of 4096 (Q12) that Frame passes, so distance
        // rules out no candidate until a test changes these.
        s->meanRatio[0][h] = s->meanRatio[1][h] = 1u << 27;
    }
    return s;
}

class Als2Test : public ::testing::Test {
protected:
    // Runs before the fixture's members are built, and the engine has its maps allocated by the
    // time its constructor returns.
    static void SetUpTestSuite() { algorithms::testing::FrameworkHeapInit(); }
    void SetUp() override {
        ASSERT_TRUE(als->Allocated());
        als->SetEnable(true, eCIspALSMethod::Thumbnail);
        als->SetParamsFullImage(4096, 3072);
        profile->tableWidth = 17;
        profile->tableHeight = 13;
        for (size_t k = 0; k < 4; k++)
            for (size_t q = 0; q < 17u * 13; q++)
                profile->plane[k][q] = 8192;
        als->SetParamsCroppedImage({}, *profile);
        als->SetCameraChannel(0, 4096, 3072, 64, 64, 17, 13);
    }
    void Use(int16_t count) {
        // The fixture holds the set because the engine goes on reading it after ProfileSet
        // returns; a test can therefore change the mean ratios in place.
        set = SlopedSet(count);
        ASSERT_TRUE(als->ProfileSet(set.get(), sizeof(*set)));
        ASSERT_EQ(als->prepareThumbnailGainMaps(2048, 1536, 64, 64, 0, 0, 65536, 65536), 1);
        ASSERT_EQ(als->ThumbColumns(), 32);
        ASSERT_EQ(als->ThumbRows(), 24);
    }
    // Thumbnail ratios that candidate `h` flattens, with a texture of alternate rows that no
    // candidate can flatten.
    void Measure(int16_t h) {
        const uint16_t* map = als->GainMapR(static_cast<size_t>(h));
        for (size_t k = 0; k < kAls2ThumbPoints; k++) {
            // Odd rows are 0.2 percent higher. Multiplying ratioR by candidate h's map gives 1.0
            // or 1.002, so h leaves just this texture, while a candidate of another slope adds a
            // ramp to it.
            const float texture = 1.0f + 0.002f * static_cast<float>(k / 32 % 2);
            ratioR[k] = 32768.0f / map[k] * texture;
            ratioB[k] = texture;
        }
        als->StatisticsMeasured({4000, 256});
    }
    void Frame(bool normalised = false) {
        als->ApplyALS2(4096, 4096, -1, profile.get(), ratioR.data(), ratioB.data(), mask.data(),
                       mask.data(), false, normalised);
    }

    std::unique_ptr<CAdaptiveLS2> als = std::make_unique<CAdaptiveLS2>();
    std::unique_ptr<sLensShadingProfile> profile = std::make_unique<sLensShadingProfile>();
    std::unique_ptr<sCIspCmdChAls2ProfileSet> set;
    std::vector<float> ratioR = std::vector<float>(kAls2ThumbPoints);
    std::vector<float> ratioB = std::vector<float>(kAls2ThumbPoints);
    std::vector<uint8_t> mask = std::vector<uint8_t>(kAls2ThumbPoints, 1);
};

TEST_F(Als2Test, GainMapsFollowTheDecomposition) {
    Use(9);
    // Candidate 8: 32768 + ((8000 c x 65535) (32000 x 4 / 9 x 65535) + 2^46) >> 47 at grid
    // column c.
    const uint16_t* map = als->GainMapR(8);
    for (size_t col = 0; col < 32; col += 8) {
        // Each thumbnail cell is 64 wide and sampled at its centre. Column 8 lies at (512 + 32) /
        // 512 = 1.0625 grid columns, and with a step of about 3472 its gain is near 36457.
        const double x = (64.0 * col + 32) / 512;  // in grid columns
        const double step = 8000.0 * 65535 * (4 * 32000 / 9) * 65535 / 0x1p47;
        EXPECT_NEAR(map[col], 32768 + x * step, 1.5) << col;
    }
}

TEST_F(Als2Test, FirstChoiceTakesOneFrameAndLaterOnesThreeCandidatesAFrame) {
    Use(63);
    Measure(40);
    Frame();
    EXPECT_EQ(als->ChosenProfile(), 40);
    EXPECT_EQ(als->Phase(), CAdaptiveLS2::kIdle);
    Measure(50);
    int frames = 0;
    // All 63 candidates are in play at three a frame, which makes 21 frames; the bound of 40 ends
    // the loop if the choice never changes.
    while (als->ChosenProfile() != 50 && frames < 40) {
        Frame();
        frames++;
    }
    EXPECT_EQ(frames, 21);
    // The grid moves a thirty-second of the way to the choice every frame.
    const float before = als->GridGainR(5);
    const float target = als->TargetGainR(5);
    Frame();
    EXPECT_NEAR(als->GridGainR(5), before + (target - before) / 32, 0.01f);
}

TEST_F(Als2Test, DistantCandidatesScoreNothingExceptInListOne) {
    Use(9);
    // Candidate 6 would be the flattest, but (6 - 1) squared = 25 lies beyond the threshold of 16,
    // which leaves candidate 2 as the one near enough.
    for (size_t h = 0; h < 9; h++)
        if (h != 2)
            set->meanRatio[0][h] = 6u << 27;  // 25 from the measured means
    Measure(6);
    Frame();
    EXPECT_EQ(als->ChosenProfile(), 2);
    // Nothing near enough at all: the choice stays.
    set->meanRatio[0][2] = 6u << 27;
    Measure(6);
    for (int i = 0; i < 10; i++)
        Frame();
    EXPECT_EQ(als->ChosenProfile(), 2);
}

TEST_F(Als2Test, CorrectedGainsStayOnTheirSideOfUnity) {
    Use(9);
    // Candidate 0 slopes downwards, so its red gains are at most 1.0. The normalised frame may
    // lower the plane with them; the other one has to hold it at 8192.
    Measure(0);
    als->ALSFastmodeEnable(true);
    Frame(true);
    for (size_t q = 0; q < 17u * 13; q++)
        ASSERT_LE(profile->plane[kLSPlaneRed][q], 8192);
    // The first frame multiplied its correction into the plane, so the second needs a fresh one.
    for (size_t q = 0; q < 17u * 13; q++)
        profile->plane[kLSPlaneRed][q] = 8192;
    Frame(false);
    for (size_t q = 0; q < 17u * 13; q++)
        ASSERT_GE(profile->plane[kLSPlaneRed][q], 8192);
}

TEST_F(Als2Test, SelectionValueAndGainChooseTheNextList) {
    Use(9);
    als->StatisticsMeasured({8000, 512});
    Measure(6);
    // Replaces the 4000 that Measure has just reported, since the selection of the frame measured
    // last is the one that counts.
    als->StatisticsMeasured({8000, 512});
    Frame();
    EXPECT_EQ(als->ListMode(), 0);  // between the thresholds, at a gain of 2: unchanged
    Measure(6);
    als->StatisticsMeasured({12000, 256});
    for (int i = 0; i < 5; i++)
        Frame();
    EXPECT_EQ(als->ListMode(), 1);
    Measure(6);
    // The value is again between 6000 and 10000, but the gain of 2048 is 8.0 in Q8, over the
    // threshold of 1024, or 4.0.
    als->StatisticsMeasured({8000, 2048});
    for (int i = 0; i < 5; i++)
        Frame();
    EXPECT_EQ(als->ListMode(), 2);
}

TEST_F(Als2Test, RefusesSetsBeyondItsTables) {
    auto s = SlopedSet(9);
    EXPECT_FALSE(als->ProfileSet(s.get(), sizeof(*s) - 1));
    // One field at a time is pushed out of range and then put back, so each refusal has a single
    // cause; the final acceptance shows that nothing else was wrong.
    s->profileCount = 64;
    EXPECT_FALSE(als->ProfileSet(s.get(), sizeof(*s)));
    s->profileCount = 9;
    s->allCount = 10;
    EXPECT_FALSE(als->ProfileSet(s.get(), sizeof(*s)));
    s->allCount = 9;
    s->list1[1] = 9;
    EXPECT_FALSE(als->ProfileSet(s.get(), sizeof(*s)));
    s->list1[1] = 5;
    s->decompColumns = 66;
    EXPECT_FALSE(als->ProfileSet(s.get(), sizeof(*s)));
    s->decompColumns = 5;
    EXPECT_TRUE(als->ProfileSet(s.get(), sizeof(*s)));
}

TEST_F(Als2Test, StateReportsTheChoicesWithTheirAges) {
    Use(63);
    Measure(40);
    Frame();
    // No new measurement arrives during these five frames, so the choice stays at 40 while its age
    // grows to 5.
    for (int i = 0; i < 5; i++)
        Frame();
    sALS2state state{};
    als->getALS2state(&state);
    EXPECT_EQ(state.history[0], 40);
    EXPECT_EQ(state.history[1], 40);
    EXPECT_EQ(state.history[2], -1);
    EXPECT_EQ(state.ages[0], 5);
    EXPECT_EQ(state.method, static_cast<uint32_t>(eCIspALSMethod::Thumbnail));
}

}  // namespace
