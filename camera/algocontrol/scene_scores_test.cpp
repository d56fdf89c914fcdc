/*
 * Checks the two scores and the motion table with small synthetic histograms whose results can be
 * worked out by hand. The tests loop over tables of inputs, and SCOPED_TRACE adds the current case
 * to a failure message.
 */
#include "camera/algocontrol/scene_scores.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace algocontrol;

// Four histograms, as the hardware table gives them.
struct Histograms {
    uint32_t rows[4][kSceneHistBins] = {};
    uint32_t* operator[](size_t k) { return rows[k]; }
    // The pointer refers to the rows inside this object, so it is valid only while the object
    // lives.
    SceneHistograms data() const { return rows; }
};

// Camera 0's model: the fourth roots of the fractions in the two top bins of each colour.
constexpr sHdrScoreModel kCamera0{-0.026717f,
                                  6,
                                  {1, 1, 2, 2, 3, 3},
                                  {254, 255, 254, 255, 254, 255},
                                  {0.33108f, 0.80251f, 0.31457f, -0.57379f, -0.13387f, 0.94319f},
                                  0.25f};

TEST(SceneScores, HdrScoreFromTheTopBinsOfEachColour) {
    struct Case {
        const char* name;
        uint64_t channel;
        uint32_t top;  // pixels of 1600 in bin 255 of H0-H2, none in 254
        float score;
    };
    // In the first case 100 / 1600 is 1/16, whose fourth root is 0.5; the bin 254 terms add 0, so
    // the score is -0.026717 + 0.5 * (0.80251 - 0.57379 + 0.94319) = 0.559238. With all pixels on
    // top the sum is about 1.145 and is clamped.
    for (const Case c :
         {Case{"a sixteenth at the top", 0, 100, 0.559238f},
          Case{"nothing at the top: the negative constant", 0, 0, 0.0f},
          Case{"all at the top: clamped", 0, 1600, 1.0f},
          Case{"no model for camera 3", 3, 100, -1.0f}, Case{"nor past camera 4", 5, 100, -1.0f}}) {
        SCOPED_TRACE(c.name);
        Histograms h{};
        for (size_t k = 0; k < 3; k++) {
            h[k][255] = c.top;
            // The rest goes to bin 128, which no term of the model reads, so the total stays 1600.
            h[k][128] = 1600 - c.top;
        }
        EXPECT_NEAR(CalculateHDRScore(c.channel, kCamera0, h.data()), c.score, 1e-5);
    }
    Histograms empty{};
    EXPECT_EQ(CalculateHDRScore(0, kCamera0, empty.data()), 0.0f) << "no pixels, no fraction";
}

TEST(SceneScores, ShadowScoreByChannelAndDarkFraction) {
    struct Case {
        const char* name;
        uint64_t channel;
        uint32_t platform;
        uint32_t dark;  // pixels of 1000 in bin 10
        float linTerm, boost, level;
        float score;
    };
    // 101 of 1000 is over 0.1 and returns 1 before the logistic, so its linear term of -10 has no
    // effect; 50 of 1000 goes through the curve.
    for (const Case c : {
             Case{"camera 0, over a tenth dark", 0, 0, 101, -10, 0, 0, 1.0f},
             Case{"camera 0, a little dark, no light term", 0, 0, 50, -1, 0, 0, 0.0f},
             Case{"camera 0, the boost triples it", 0, 0, 50, 0.1f, 0.5f, 0, 1.0f},
             Case{"camera 2, dark and boosted: always", 2, 0, 500, 0, 9, 0, 1.0f},
             Case{"camera 2, light and low level", 2, 0, 0, 0, 1, 7, 0.0f},
             Case{"camera 2, light and high level", 2, 0, 0, 0, 1, 8, 1.0f},
             Case{"camera 2 on platform 174: a higher level bound", 2, 174, 0, 0, 1, 8, 0.0f},
             Case{"camera 3", 3, 0, 0, 0, 0, 0, -1.0f},
         }) {
        SCOPED_TRACE(c.name);
        Histograms h{};
        h[3][10] = c.dark;
        h[3][200] = 1000 - c.dark;
        EXPECT_EQ(
            CalculateHDRShadowScore(c.channel, c.platform, h.data(), c.linTerm, c.boost, c.level),
            c.score);
    }
}

TEST(SceneScores, AverageMotionTableIsTheRunningWeight) {
    // The extra entry holds 7 to reveal a write past the 325 requested.
    std::vector<uint16_t> table(325 + 1, 7);
    for (const auto [frames, value] :
         {std::pair<uint32_t, uint16_t>{0, 0}, {1, 32768}, {3, 49152}, {0xFFFFFFFF, 0}}) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(MakeAverageMotiontable(table.data(), 325, frames), table.data() + 325);
        EXPECT_EQ(table[0], value);
        EXPECT_EQ(table[324], value);
        EXPECT_EQ(table[325], 7) << "no further";
    }
}

}  // namespace
