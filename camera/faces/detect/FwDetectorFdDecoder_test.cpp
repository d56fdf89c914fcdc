#include "camera/faces/detect/FwDetectorFdDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kBins = 72;
constexpr uint32_t H = kFdHeadWidth;
// Full image of 216 x 256: the network's own pixels (scale 1).
constexpr uint32_t kWidth = 216, kHeight = 256;

// A decoder over a hand-made head output: every cell starts as no face; a test sets a cell's box
// and score logits directly.
struct Decoder {
    std::vector<float> head = std::vector<float>(kFdCellRows * kFdCellColumns * H, 0.0f);
    std::vector<uint8_t> work = std::vector<uint8_t>(FwDetectorFdDecoder::kWorkBytes);
    float bins[4][kBins]{};
    FwDetectorFdDecoder decoder;
    sCIspFwDetectorFDResults results{};
    float used = 0;

    explicit Decoder(bool singleFrame = false, sCIspFwDetectorFdFov fov = {0, 0, 0}) {
        for (uint32_t i = 0; i < kBins; ++i) {
            bins[0][i] = bins[1][i] = bins[3][i] = float(i);
            bins[2][i] = -180.0f + 5.0f * float(i);
        }
        for (uint32_t cell = 0; cell < kFdCellRows * kFdCellColumns; ++cell)
            head[cell * H + 5] = -20.0f;  // class 1 improbable
        const FwDetectorFdDecoder::Config config{
            kWidth, kHeight, 216, 256, 0.9f, 0.7f, 0.5f, {4, 2, kBins, kBins, kBins, kBins}};
        const FwDetectorFdDecoder::Bins views{FwDetectorBuffer::Floats(bins[0], 1, kBins),
                                              FwDetectorBuffer::Floats(bins[1], 1, kBins),
                                              FwDetectorBuffer::Floats(bins[2], 1, kBins),
                                              FwDetectorBuffer::Floats(bins[3], 1, kBins)};
        const FwDetectorBuffer w{reinterpret_cast<uint64_t>(work.data()),
                                 1,
                                 uint32_t(work.size()),
                                 uint32_t(work.size()),
                                 kFwDetectorFormatU8,
                                 1.0f,
                                 0.0f};
        EXPECT_TRUE(decoder.start(config, views, w, singleFrame, fov));
    }
    // A face in cell (row, column): probability p of class 1, box offsets and size.
    void Set(uint32_t row, uint32_t column, double p, float dx, float dy, float bw, float bh) {
        float* cell = &head[(row * kFdCellColumns + column) * H];
        cell[0] = dx, cell[1] = dy, cell[2] = bw, cell[3] = bh;
        cell[4] = 0.0f;
        cell[5] = float(std::log(p / (1.0 - p)));
    }
    void SetRollBin(uint32_t row, uint32_t column, uint32_t bin) {
        float* cell = &head[(row * kFdCellColumns + column) * H];
        for (uint32_t i = 0; i < kBins; ++i)
            cell[6 + 2 * kBins + i] = i == bin ? 30.0f : 0.0f;
    }
    bool Run(uint64_t time = 0, uint32_t sensitivity = kFdSensitivityNormal) {
        const FwDetectorBuffer view =
            FwDetectorBuffer::Floats(head.data(), kFdCellRows, kFdCellColumns * H);
        return decoder.process(view, time, sensitivity, results, used);
    }
};

// Two faces in neighbouring cells of one row (centres 30 + dx apart, widths 30 each): the
// horizontal limit is the summed widths over 1.5 (40 pixels); vertically half the summed heights.
TEST(FdDecoder, SuppressionLimits) {
    struct Case {
        const char* what;
        bool sameRow;
        float shift;  // the second face's centre offset
        uint32_t faces;
    } cases[] = {
        {"0.7 of the widths apart: both kept", true, 12.0f, 2},                // 42 > 40
        {"0.6 of the widths apart: the weaker dropped", true, 6.0f, 1},        // 36 <= 40
        {"one column, 0.6 of the heights apart: both kept", false, 16.0f, 2},  // 48 > 40
    };
    for (const Case& c : cases) {
        Decoder d;
        d.Set(1, 1, 0.99, 0, 0, 30, 40);
        if (c.sameRow)
            d.Set(1, 2, 0.95, c.shift, 0, 30, 40);
        else
            d.Set(2, 1, 0.95, 0, c.shift, 30, 40);
        ASSERT_TRUE(d.Run()) << c.what;
        EXPECT_EQ(d.results.faceCount, c.faces) << c.what;
        EXPECT_FLOAT_EQ(d.results.faces[0].score, 0.99f) << c.what;
    }
}

TEST(FdDecoder, SixteenFacesAtMostAndAThresholdPerSensitivity) {
    Decoder d;
    for (uint32_t j = 0; j < kFdCellRows; ++j)
        for (uint32_t k = 0; k < kFdCellColumns; ++k)
            d.Set(j, k, 0.6 + 0.005 * (j * kFdCellColumns + k), 0, 0, 4, 4);
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.results.faceCount, 16u);
    EXPECT_NEAR(d.results.faces[0].score, 0.6 + 0.005 * 55, 1e-6);  // the strongest first
    // None reaches 0.9; at high sensitivity the second pass with 0.7 selects the strongest.
    EXPECT_EQ(d.results.qualifyingFaceCount, 0u);
    ASSERT_TRUE(d.Run(0, kFdSensitivityHigh));
    EXPECT_FLOAT_EQ(d.used, 0.7f);
    EXPECT_EQ(d.results.qualifyingFaceCount, 16u);
    EXPECT_EQ(d.results.faces[0].valid, 1);
}

TEST(FdDecoder, AFaceMostlyOutsideTheFieldOfViewDoesNotQualify) {
    // Cell (3, 3) is centred at (105, 112); the circle of radius 40 around (145, 112) covers
    // less than half of a 40 x 40 box there, and all of it when centred on the box.
    for (auto [cx, qualifies] : {std::pair{145.0f, false}, std::pair{105.0f, true}}) {
        Decoder d(false, {cx, 112.0f, 40.0f});
        d.Set(3, 3, 0.99, 0, 0, 40, 40);
        ASSERT_TRUE(d.Run());
        EXPECT_EQ(d.results.faceCount, 1u);
        EXPECT_EQ(d.results.qualifyingFaceCount, qualifies ? 1u : 0u) << cx;
    }
}

TEST(FdDecoder, RollAcrossTheHalfTurnIsFilteredWithoutAJump) {
    Decoder d;
    // Roll bins 71 (175 degrees) then 1 (-175): the smoothed roll stays near 180, never near 0.
    const uint32_t sequence[] = {71, 71, 1, 1, 1};
    for (size_t f = 0; f < std::size(sequence); ++f) {
        d.Set(3, 3, 0.99, 0, 0, 40, 40);
        d.SetRollBin(3, 3, sequence[f]);
        ASSERT_TRUE(d.Run(1000 * f));
        const float roll = d.results.faces[0].roll;
        EXPECT_GE(roll, -180.0f);
        EXPECT_LT(roll, 180.0f);
        EXPECT_GT(std::fabs(roll), 165.0f) << f;
        EXPECT_EQ(d.results.faces[0].orientation, uint32_t{kFaceUpsideDown});
    }
}

TEST(FdGeometry, RectangleCircleAreaMatchesAGridCount) {
    struct Case {
        float x, y, w, h;
    } cases[] = {{-2, -2, 4, 4},       {0.5f, 0.5f, 3, 3},   {-3, 0.2f, 6, 0.5f},
                 {-0.4f, -3, 0.3f, 6}, {-1, -1, 0.5f, 0.5f}, {2, 2, 1, 1}};
    for (const Case& c : cases) {
        const double r = 1.5, step = 0.002;
        double count = 0;
        for (double px = c.x + step / 2; px < c.x + c.w; px += step)
            for (double py = c.y + step / 2; py < c.y + c.h; py += step)
                count += px * px + py * py < r * r;
        EXPECT_NEAR(fwDetectorRectCircleIntersectArea(c.x, c.y, c.w, c.h, 0, 0, float(r)),
                    count * step * step, 2e-3)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(FdGeometry, DoubleExponentialSteps) {
    FwDetectorDblExpTemporalFilter f;
    EXPECT_FLOAT_EQ(f.filter(10), 10);     // first sample
    EXPECT_FLOAT_EQ(f.filter(20), 15);     // 0.5 * 20 + 0.5 * 10; trend 5
    EXPECT_FLOAT_EQ(f.filter(20), 20);     // 0.5 * 20 + 0.5 * 20; trend 0.5 * 5 + 0.5 * 5
    EXPECT_FLOAT_EQ(f.filter(20), 22.5f);  // 0.5 * 20 + 0.5 * 25
}

}  // namespace
