#include "camera/faces/detect/FwDetectorMtPostProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kfx/testing/LoggedLines.h"

namespace {

constexpr uint32_t kAttnBytes = 256;  // 4 rows of 64
constexpr uint32_t kLoBytes = 8192;   // 8 maps x 16 rows of 64

// The attention filter's two network outputs with the built-in shapes, and a post-processor.
struct Rig {
    FwDetectorMtPostProcConfig config = fwDetectorBuiltInPostConfig();
    FwDetectorAdPreProcParams params = fwDetectorBuiltInPreConfig().params;
    std::unique_ptr<FwDetectorMtPostProcState> state =
        std::make_unique<FwDetectorMtPostProcState>();
    std::vector<int8_t> attn = std::vector<int8_t>(kAttnBytes);
    std::vector<int8_t> lo = std::vector<int8_t>(kLoBytes, -127);
    FwDetectorMtPostProcAdSimple post;
    sCIspFwDetectorFace face{};
    sCIspFwDetectorADResults results{};

    Rig() {
        face.valid = 1;
        face.box = {400, 500, 300, 320};
        face.score = 0.99f;
        face.orientation = kFaceUpright;
        face.distance = 400;
    }
    bool Start(SysPlatformId platform = 3) {
        return post.start(config, params, nullptr, *state, platform);
    }
    FwDetectorMetaBuffer AttnBlob() {
        return {reinterpret_cast<uint64_t>(attn.data()), kAttnBytes, {0, 0}, 1};
    }
    FwDetectorMetaBuffer LoBlob() {
        return {reinterpret_cast<uint64_t>(lo.data()), kLoBytes, {0, 0}, 1};
    }
    bool Run(uint32_t flags = 0, bool withAttention = true, bool withLo = true) {
        FwDetectorMetaBuffer a = AttnBlob(), l = LoBlob();
        return post.process(withAttention ? &a : nullptr, withLo ? &l : nullptr, flags, 0, face,
                            results);
    }
    int8_t& Cell(int map, int r, int c) { return lo[(16 * map + r) * 64 + c]; }
    // A peak of height `peak` at (r, c) of a map, falling off by `fall` a cell.
    void Peak(int map, int r, int c, int peak, int fall) {
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                Cell(map, i, j) = static_cast<int8_t>(
                    std::max(-127, peak - fall * (std::abs(i - r) + std::abs(j - c))));
    }
};

// What the Part computes, in double precision, from the raw bytes.
double Sig(double v) {
    return 1.0 / (1.0 + std::exp(-v));
}
double Rnd(double v) {
    return std::round(v);
}

struct OracleCrop {
    double x, y, w, h;
};
OracleCrop CropOf(const sCIspFwDetectorBoundingBox& b, double W = 1104, double H = 1312) {
    const double s = 1.33 * std::max<double>(b.w, b.h);
    const double left = b.x + b.w / 2.0 - s / 2.0, top = b.y + b.h / 2.0 - s / 2.0;
    const double x0 = std::clamp(Rnd(left), 0.0, W - 1), y0 = std::clamp(Rnd(top), 0.0, H - 1);
    return {x0, y0, std::clamp(Rnd(left + s), 0.0, W) - x0, std::clamp(Rnd(top + s), 0.0, H) - y0};
}

struct OraclePoint {
    double x, y;
    bool valid;
};
OraclePoint LandmarkOracle(Rig& rig, int m, uint32_t orientation, const OracleCrop& crop) {
    const double d = (double(rig.config.landmarkRangeMax) - rig.config.landmarkRangeMin) / 255.0;
    double best = -1;
    int br = 0, bc = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const double v = Sig(d * rig.Cell(m, r, c));
            if (v > best)
                best = v, br = r, bc = c;
        }
    double s = 0, sx = 0, sy = 0;
    for (int r = std::max(br - 2, 0); r <= std::min(br + 2, 15); ++r)
        for (int c = std::max(bc - 2, 0); c <= std::min(bc + 2, 15); ++c) {
            const double w = Sig(d * rig.Cell(m, r, c));
            s += w, sx += w * (c + 0.5) / 16, sy += w * (r + 0.5) / 16;
        }
    double x = sx / s, y = sy / s;
    if (orientation == kFaceRolledUp)
        std::tie(x, y) = std::make_pair(y, 1 - x);
    else if (orientation == kFaceRolledDown)
        std::tie(x, y) = std::make_pair(1 - y, x);
    else if (orientation == kFaceUpsideDown)
        std::tie(x, y) = std::make_pair(1 - x, 1 - y);
    return {x * crop.w + crop.x, y * crop.h + crop.y, true};
}

double SecondOfTwo(double a, double b) {
    return std::exp(b) / (std::exp(a) + std::exp(b));
}
double Dequant(int8_t q, float lo, float hi) {
    const double d = (double(hi) - lo) / 255.0;
    return d * q + (lo + 127 * d);
}

// The four sides the seven points predict, by the regression's coefficients.
void OracleSides(const double* pts, double (&side)[4], double& minY, double& maxY) {
    static const double kCoef[4][15] = {
        {-0.58479977, -0.05886741, -0.07522154, -0.0129902, -0.19269113, 0.21084143, 0.12542754,
         0.00468766, 0.20200357, -0.05767591, -0.04725488, -0.02198172, -0.05003623, -0.06401385,
         0.03777267},
        {-0.54838437, 0.02687532, -0.09794447, -0.04175691, -0.12532519, 0.03722509, 0.31950045,
         -0.02089528, -0.00931804, 0.01224819, -0.09033624, -0.00316592, -0.08042169, -0.01053049,
         0.08384519},
        {0.6896137, -0.10582192, 0.02671723, 0.08592191, 0.26173276, 0.15875675, -0.10635044,
         0.03482053, -0.11874187, -0.06041597, 0.07632458, -0.07045886, 0.08368184, -0.04280244,
         -0.2233641},
        {0.7260291, -0.02007919, 0.0039943, 0.0571552, 0.3290987, -0.01485959, 0.08772247,
         0.00923759, -0.3300635, 0.00950813, 0.03324323, -0.05164305, 0.05329638, 0.01068092,
         -0.17729157}};
    double cx = 0, cy = 0;
    for (int k = 0; k < 7; ++k)
        cx += pts[2 * k] / 7, cy += pts[2 * k + 1] / 7;
    double v[15], e = 0;
    minY = 1e30, maxY = -1e30;
    for (int k = 0; k < 7; ++k) {
        v[1 + 2 * k] = pts[2 * k] - cx, v[2 + 2 * k] = pts[2 * k + 1] - cy;
        e += v[1 + 2 * k] * v[1 + 2 * k] + v[2 + 2 * k] * v[2 + 2 * k];
        minY = std::min(minY, pts[2 * k + 1]), maxY = std::max(maxY, pts[2 * k + 1]);
    }
    v[0] = std::sqrt(e);
    for (int k = 0; k < 4; ++k) {
        side[k] = k % 2 ? cy : cx;
        for (int t = 0; t < 15; ++t)
            side[k] += kCoef[k][t] * v[t];
    }
}

TEST(FwDetectorMtPostProc, LandmarksAndCropMatchADoublePrecisionOracleInEveryOrientation) {
    for (uint32_t orientation : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(orientation);
        Rig rig;
        rig.config.regressionEnabled = 0;
        ASSERT_TRUE(rig.Start());
        const int peaks[7][2] = {{4, 5}, {4, 10}, {8, 7}, {11, 5}, {11, 10}, {0, 0}, {13, 15}};
        for (int m = 0; m < 7; ++m)
            rig.Peak(m, peaks[m][0], peaks[m][1], 100 - 7 * m, 40);
        rig.face.orientation = orientation;
        ASSERT_TRUE(rig.Run());

        const OracleCrop crop = CropOf(rig.face.box);
        EXPECT_EQ(rig.results.cropX, crop.x);
        EXPECT_EQ(rig.results.cropY, crop.y);
        EXPECT_EQ(rig.results.cropWidth, crop.w);
        EXPECT_EQ(rig.results.cropHeight, crop.h);
        for (int m = 0; m < 7; ++m) {
            const OraclePoint o = LandmarkOracle(rig, m, orientation, crop);
            const auto& p = rig.results.landmarks.points[m];
            EXPECT_NEAR(p.x, o.x, 1e-3) << m;
            EXPECT_NEAR(p.y, o.y, 1e-3) << m;
            EXPECT_EQ(p.valid, 1.0f);
        }
        EXPECT_EQ(rig.face.box.x, 400.0f) << "no regression, the box stays";
    }
}

// The regressed box and the occlusion grid resampled onto it, against the same steps in double
// precision: landmark maps high everywhere (so no cell is cut from the face) and an occlusion
// map that rises from left to right.
TEST(FwDetectorMtPostProc, TheRefinedBoxAndItsGridMatchADoublePrecisionOracle) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    const int peaks[7][2] = {{5, 5}, {5, 10}, {8, 4}, {8, 11}, {10, 8}, {12, 5}, {12, 10}};
    for (int m = 0; m < 7; ++m)
        rig.Peak(m, peaks[m][0], peaks[m][1], 120, 2);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            rig.Cell(7, r, c) = static_cast<int8_t>(-90 + 12 * c);
    rig.face.score = 0.7f;  // a doubtful detection: the landmarks' box weighs most
    const sCIspFwDetectorFace before = rig.face;
    ASSERT_TRUE(rig.Run());

    // The oracle's regression of the oracle's landmarks.
    const OracleCrop crop = CropOf(before.box);
    double pts[14];
    for (int m = 0; m < 7; ++m) {
        const OraclePoint o = LandmarkOracle(rig, m, 1, crop);
        pts[2 * m] = o.x, pts[2 * m + 1] = o.y;
    }
    double side[4], minY, maxY;
    OracleSides(pts, side, minY, maxY);
    const auto& b0 = before.box;
    double keep = std::clamp((double(before.score) - 0.5952) / (1 - 0.5952), 0.0, 1.0);
    const double a = (minY - b0.y) / (0.25 * b0.h), c = (b0.y + b0.h - maxY) / (0.15 * b0.h);
    const double m = std::min(a, c), q = m < 0 ? 1 : 1 - std::min(m, 1.0);
    keep = std::min(keep, 1 - q * q);
    ASSERT_LT(keep, 0.9) << "the box moves";
    ASSERT_GT(std::fabs(side[0] - b0.x), 5.0);
    const double bx = (1 - keep) * side[0] + keep * b0.x, by = (1 - keep) * side[1] + keep * b0.y;
    const double bw = (1 - keep) * (side[2] - side[0]) + keep * b0.w;
    const double bh = (1 - keep) * (side[3] - side[1]) + keep * b0.h;
    EXPECT_NEAR(rig.face.box.x, bx, 0.01);
    EXPECT_NEAR(rig.face.box.y, by, 0.01);
    EXPECT_NEAR(rig.face.box.w, bw, 0.01);
    EXPECT_NEAR(rig.face.box.h, bh, 0.01);
    EXPECT_EQ(rig.face.score, before.score);
    EXPECT_EQ(std::memcmp(rig.face.beforeLandmarks, &before, kFaceTrackedBytes), 0);

    // The grid: the refined crop's cell centres sampled from the occlusion map.
    const OracleCrop refined = CropOf({float(bx), float(by), float(bw), float(bh)});
    const double d = (double(rig.config.landmarkRangeMax) - rig.config.landmarkRangeMin) / 255.0;
    auto occ = [&](int r, int col) { return Sig(d * rig.Cell(7, r, col)); };
    auto axis = [](double p, int& i, double& f) {
        const double cc = std::clamp(16 * p - 0.5, 0.0, 15.0);
        i = int(cc), f = cc - i;
        if (i == 15)
            i = 14, f = 1;
    };
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            const double u = (2 + j + 0.5) / 16, w = (2 + i + 0.5) / 16;
            const double px = (refined.x + u * refined.w - crop.x) / crop.w;
            const double py = (refined.y + w * refined.h - crop.y) / crop.h;
            int ix, iy;
            double fx, fy;
            axis(px, ix, fx);
            axis(py, iy, fy);
            const double top = occ(iy, ix) * (1 - fx) + occ(iy, ix + 1) * fx;
            const double bottom = occ(iy + 1, ix) * (1 - fx) + occ(iy + 1, ix + 1) * fx;
            EXPECT_NEAR(rig.results.occlusionGrid[12 * i + j], top * (1 - fy) + bottom * fy, 1e-4)
                << i << "," << j;
        }
}

TEST(FwDetectorMtPostProc, ScoresFollowTheTwoLogitSoftmaxOfEachPair) {
    struct Case {
        SysPlatformId platform;
        int8_t rows[4];
        bool attentive;
    } cases[] = {
        {3, {-40, 60, 10, -10}, true},
        {3, {60, -40, -50, 50}, false},
        // Platforms 5-18 judge by the eyes; the built-in output has no eyes-closed rows, so the
        // attention score stands.
        {5, {-40, 60, 10, -10}, true},
        {5, {60, -40, 10, -10}, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.Start(c.platform));
        for (int r = 0; r < 4; ++r)
            rig.attn[64 * r] = c.rows[r];
        ASSERT_TRUE(rig.Run());
        const auto& cfg = rig.config;
        const double attention =
            SecondOfTwo(Dequant(c.rows[0], cfg.attentionRangeMin, cfg.attentionRangeMax),
                        Dequant(c.rows[1], cfg.attentionRangeMin, cfg.attentionRangeMax));
        const double glasses =
            SecondOfTwo(Dequant(c.rows[2], cfg.glassesRangeMin, cfg.glassesRangeMax),
                        Dequant(c.rows[3], cfg.glassesRangeMin, cfg.glassesRangeMax));
        EXPECT_NEAR(rig.results.attentionScore, attention, 1e-5);
        EXPECT_NEAR(rig.results.glassesScore, glasses, 1e-5);
        EXPECT_EQ(rig.results.eyesClosedScore, -1.0f);
        EXPECT_EQ(rig.results.attentive, c.attentive);
        EXPECT_EQ(rig.results.glasses, glasses >= 0.35);
        EXPECT_EQ(rig.results.gazeScore, -1.0f);
        EXPECT_EQ(rig.results.attentionProcessed, 1u);
    }
}

TEST(FwDetectorMtPostProc, SixRowsOnPlatformsFiveToEighteenJudgeByTheEyes) {
    Rig rig;
    rig.params.attentionOutputs[0].channels = 6;  // 384 bytes
    rig.attn.resize(384);
    ASSERT_TRUE(rig.Start(7));
    const int8_t rows[6] = {60, -40, 0, 0, -60, 60};  // inattentive by attention, eyes closed
    for (int r = 0; r < 6; ++r)
        rig.attn[64 * r] = rows[r];
    FwDetectorMetaBuffer a{reinterpret_cast<uint64_t>(rig.attn.data()), 384, {0, 0}, 1};
    FwDetectorMetaBuffer l = rig.LoBlob();
    ASSERT_TRUE(rig.post.process(&a, &l, 0, 0, rig.face, rig.results));
    const double eyes = SecondOfTwo(Dequant(-60, -127, 128), Dequant(60, -127, 128));
    EXPECT_NEAR(rig.results.eyesClosedScore, eyes, 1e-5);
    EXPECT_EQ(rig.results.eyesClosed, 1);
    EXPECT_EQ(rig.results.attentive, 0);
    EXPECT_NEAR(rig.results.attentionScore, 1.0 - eyes, 1e-5);
}

TEST(FwDetectorMtPostProc, HeatmapsBelowAnySignalGiveNoLandmarksAndAnEmptyGrid) {
    Rig rig;
    rig.config.landmarkFormat = kFwDetectorFormatF32;
    rig.params.landmarkOutputs[0] = {16, 128, 1, 6, 1.0f, 0.0f};  // 16 rows of 128 floats
    ASSERT_TRUE(rig.Start());
    std::vector<float> logits(16 * 128, -100.0f);
    for (int r = 0; r < 16; ++r)
        logits[r * 128 + 8 * 5 + 7] = 10.0f;  // occlusion everywhere in column 5
    FwDetectorMetaBuffer l{reinterpret_cast<uint64_t>(logits.data()), 16 * 512, {0, 0}, 1};
    FwDetectorMetaBuffer a = rig.AttnBlob();
    ASSERT_TRUE(rig.post.process(&a, &l, 0, 0, rig.face, rig.results));
    for (const auto& p : rig.results.landmarks.points)
        EXPECT_EQ(p.valid, 0.0f);
    for (float g : rig.results.occlusionGrid)
        EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(rig.results.occlusionBits, 0u);
    EXPECT_EQ(rig.results.occluded, 0);
}

TEST(FwDetectorMtPostProc, AnOccludedMouthSetsItsRegionBitAndFaceOcc) {
    Rig rig;
    rig.config.regressionEnabled = 0;
    ASSERT_TRUE(rig.Start());
    const int peaks[7][2] = {{4, 5}, {4, 10}, {7, 5}, {7, 10}, {10, 8}, {12, 5}, {12, 10}};
    for (int m = 0; m < 7; ++m)
        rig.Peak(m, peaks[m][0], peaks[m][1], 120, 30);
    for (int r = 11; r <= 13; ++r)
        for (int c = 3; c <= 12; ++c)
            rig.Cell(7, r, c) = 120;  // the mouth row covered
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.results.occlusionBits, 0x8u)
        << rig.results.regionScores[0] << " " << rig.results.regionScores[3];
    EXPECT_GT(rig.results.regionScores[3], rig.config.occlusionThreshold);
    EXPECT_EQ(rig.results.occluded, 1);
    EXPECT_TRUE(rig.results.engagementStatus & kEngagementFaceOccluded);
    EXPECT_EQ(rig.results.engaged, 1) << "face occlusion counts only on a retry";
    ASSERT_TRUE(rig.Run(kAdFlagRetry));
    EXPECT_EQ(rig.results.engaged, 0);
    // Grid cell (i, j) is window cell (2 + i, 2 + j); the mouth rows are 9-11 of the window.
    EXPECT_GT(rig.results.occlusionGrid[12 * 10 + 5], 0.9f);
    EXPECT_LT(rig.results.occlusionGrid[12 * 0 + 5], 0.01f);
}

TEST(FwDetectorMtPostProc, BoxRegressionBlendsByScoreAndFit) {
    // Seven points spread over a face box.
    const float pts[14] = {440, 600, 560, 600, 450, 660, 550, 660, 500, 700, 460, 750, 540, 750};
    auto oracle = [&](double b, double& x, double& y, double& w, double& h) {
        double p[14], side[4], minY, maxY;
        for (int k = 0; k < 14; ++k)
            p[k] = pts[k];
        OracleSides(p, side, minY, maxY);
        x = (1 - b) * side[0] + b * x, y = (1 - b) * side[1] + b * y;
        w = (1 - b) * (side[2] - side[0]) + b * w, h = (1 - b) * (side[3] - side[1]) + b * h;
    };
    struct Case {
        float score;
        double keep;  // b
    } cases[] = {{0.5f, 0.0}, {0.5952f, 0.0}, {0.8f, (0.8 - 0.5952) / (1 - 0.5952)}};
    for (const Case& c : cases) {
        float x = 420, y = 530, w = 160, h = 260;  // points fit well inside: fit 1
        double ox = x, oy = y, ow = w, oh = h;
        ASSERT_TRUE(fwDetectorFaceBBoxRegress(pts, 56, c.score, 0.5952f, x, y, w, h));
        oracle(c.keep, ox, oy, ow, oh);
        EXPECT_NEAR(x, ox, 1e-3);
        EXPECT_NEAR(y, oy, 1e-3);
        EXPECT_NEAR(w, ow, 1e-3);
        EXPECT_NEAR(h, oh, 1e-3);
    }
    float x = 420, y = 530, w = 160, h = 260;
    EXPECT_FALSE(fwDetectorFaceBBoxRegress(pts, 56, 1.0f, 0.5952f, x, y, w, h))
        << "a sure face that fits keeps the detector's box";
    EXPECT_EQ(x, 420.0f);
    EXPECT_FALSE(fwDetectorFaceBBoxRegress(pts, 48, 0.5f, 0.5952f, x, y, w, h));
    EXPECT_FALSE(fwDetectorFaceBBoxRegress(pts, 56, 0.5f, 1.0f, x, y, w, h));
}

TEST(FwDetectorMtPostProc, EngagementLimitsDependOnPlatformAndRetry) {
    struct Case {
        SysPlatformId platform;
        bool retry;
        float distance, yaw, pitch;
        uint32_t status;
    } cases[] = {
        {1, true, 210, 0, 0, kEngagementClose},
        {1, false, 210, 0, 0, 0},
        {1, false, 640, 0, 0, 0},
        {23, false, 640, 0, 0, kEngagementTooFar},
        {6, true, 510, 0, 0, kEngagementTooFar},
        {3, false, 400, 30, 0, kEngagementPoseOutOfRange},
        {6, false, 400, 30, 0, kEngagementPoseOutOfRange},
        {20, false, 400, 30, 0, kEngagementPoseOutOfRange},
        {6, false, 400, 0, -50, kEngagementPoseOutOfRange},
        {3, true, 400, 0, -50, kEngagementPoseOutOfRange},
        {3, false, 400, 0, -50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.platform << " " << c.retry << " " << c.distance);
        Rig rig;
        ASSERT_TRUE(rig.Start(c.platform));
        rig.face.distance = c.distance;
        rig.face.yaw = c.yaw;
        rig.face.pitch = c.pitch;
        rig.results.attentive = 1;
        ASSERT_TRUE(rig.post.setEngagementStatus(rig.face, rig.results, c.retry));
        EXPECT_EQ(rig.results.engagementStatus, c.status);
        EXPECT_EQ(rig.results.engaged, c.status == 0);
    }
}

TEST(FwDetectorMtPostProc, WithoutNetworkOutputsAFaceIsAttentiveFromItsPoseAlone) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.Run(0, false, false));
    EXPECT_EQ(rig.results.attentive, 1);
    EXPECT_EQ(rig.results.attentionScore, -1.0f);
    EXPECT_EQ(rig.results.attentionOutputPresent, 0);
    EXPECT_EQ(rig.results.landmarkOutputPresent, 0);
    EXPECT_EQ(rig.results.engaged, 1);
    EXPECT_STREQ(rig.results.libraryVersion, "2644325");
}

TEST(FwDetectorMtPostProc, RefusesWhatItCannotRead) {
    kfx::testing::LoggedLines logged;
    {
        Rig rig;
        ASSERT_TRUE(rig.Start());
        rig.face.orientation = 0;
        EXPECT_FALSE(rig.Run());
    }
    {
        Rig rig;
        ASSERT_TRUE(rig.Start());
        FwDetectorMetaBuffer a = rig.AttnBlob(), l = rig.LoBlob();
        a.outputCount = 2;
        EXPECT_FALSE(rig.post.process(&a, &l, 0, 0, rig.face, rig.results));
        a = rig.AttnBlob();
        a.size = 255;
        EXPECT_FALSE(rig.post.process(&a, &l, 0, 0, rig.face, rig.results));
        l.size = kLoBytes - 1;
        a = rig.AttnBlob();
        EXPECT_FALSE(rig.post.process(&a, &l, 0, 0, rig.face, rig.results));
        l = rig.LoBlob();
        l.offsets[0] = 64;
        EXPECT_FALSE(rig.post.process(&a, &l, 0, 0, rig.face, rig.results));
    }
    {
        Rig rig;
        rig.config.attentionRangeMax = rig.config.attentionRangeMin;
        EXPECT_FALSE(rig.Start());
        EXPECT_FALSE(Rig().Start(0));
    }
    const std::string& t = logged.Text();
    for (const char* line : {"Invalid face orientation (0)!", "Unexpected number of offsets: 2!",
                             "Detected overflow of attention network output!",
                             "Invalid FwDetectorMtPostProc input range!", "Unknown platform ID!"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
}

TEST(FwDetectorMtPostProc, EngagementStatusNamesTheLowestBit) {
    EXPECT_STREQ(zidEngagementStatusStrRepFirstMatch(0x6), "Close");
    EXPECT_STREQ(zidEngagementStatusStrRepFirstMatch(0x200), "N/A");
    EXPECT_STREQ(zidEngagementStatusStrRepFirstMatch(0), "Success");
    EXPECT_STREQ(zidEngagementStatusStrRepFirstMatch(0x100), "3DObs");
}

}  // namespace
