/*
 * Drives the tracker through its handle functions, with hand-made detections in place of the
 * detector and written score maps in place of the correlation network. One fixture owns the
 * handle, the state and the four memory regions. A test frame fills the result with detections,
 * runs the pre-process, may write score maps, then runs the post-process, which replaces the
 * detections with the tracked faces and objects. That order matters: the tracker refuses repeated
 * or skipped steps. Positions are checked against a separate double-precision calculation, the
 * rest against counts, ids, ages, scores and return codes.
 */
#include "camera/faces/scene/AcTrkNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Zero needs its early return: frexp gives it m = 0 and e = 0, and the formula below would then
// encode 0.25.
uint16_t ToHalf(float f) {
    // Values here are normal halves: sign, exponent and a 10-bit mantissa, rounded to nearest.
    if (f == 0.0f)
        return 0;
    const uint16_t sign = f < 0 ? 0x8000 : 0;
    int e;
    const float m = std::frexp(std::fabs(f), &e);  // |f| = m * 2^e, m in [0.5, 1)
    // The leading 1 of the mantissa is implied, so only the fraction is kept. For 3.0, m = 0.75
    // and e = 2: the fraction is 0.5 x 1024 = 512, the biased exponent 16, and the result 0x4200.
    const uint32_t mant = static_cast<uint32_t>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
    // The mantissa is added, not or-ed in: when it rounds up to 1024 the carry raises the exponent
    // by one, which is the right encoding.
    return static_cast<uint16_t>(sign | (((e - 1 + 15) << 10) + mant));
}

struct Frame {
    AcTrkHandle* handle = nullptr;
    AcTrkNodeState state{};
    AcTrkParams params{};
    std::vector<uint8_t> instance, exemplar, kernel, score;
    AcTrkNetBufferPointers pointers{};
    AcTrkNetBuffers buffers{};
    AcTrkNetInputCropControls crops{};
    AcTrkControl control{};
    AcResult result{};

    // The regions can only be sized once the parameters are known, and `pointers` keeps raw
    // addresses into the vectors, so the vectors must not be resized afterwards.
    explicit Frame(uint8_t variant = 0) {
        EXPECT_EQ(AcTrkCreate(&handle, &variant, &state), kAcOk);
        EXPECT_EQ(AcTrkGetParams(handle, &params), kAcOk);
        instance.assign(params.instanceBatchBytes, 0);
        exemplar.assign(params.exemplarBatchBytes, 0);
        kernel.assign(params.kernelBatchBytes, 0);
        score.assign(params.scoreBatchBytes, 0);
        pointers = {{instance.data(), static_cast<uint32_t>(instance.size())},
                    {exemplar.data(), static_cast<uint32_t>(exemplar.size())},
                    {kernel.data(), static_cast<uint32_t>(kernel.size())},
                    {score.data(), static_cast<uint32_t>(score.size())}};
        EXPECT_EQ(AcTrkStart(handle, &state), kAcOk);
        control.originalWidth = 608;
        control.originalHeight = 448;
        // Three levels, each half the one before: 608 x 448, 304 x 224 and 152 x 112. The first
        // has the size of the original frame set above.
        control.pyramid = {
            0, 3, {608, 304, 152, 0}, {448, 224, 112, 0}, {{608, 608}, {304, 304}, {152, 152}}};
    }
    ~Frame() { AcTrkDestroy(handle); }

    int32_t Pre() {
        return AcTrkPreProcess(handle, &control, &result, &state, &pointers, &crops, &buffers);
    }
    int32_t Post() { return AcTrkPostProcess(handle, &control, &pointers, &state, &result); }
    // Clears the whole result first. The last post-process left its tracked faces there, and
    // without this the next pre-process would read them as new detections. Even items of other
    // categories are handed in as faces.
    void Detect(std::vector<AcFace> faces) {
        result = {};
        for (const AcFace& f : faces)
            result.faces[result.faceCount++] = f;
    }
    // The 17 x 17 score map of a slot, as the network writes it (16-bit floats, 64-byte rows).
    void Score(uint32_t slot, const std::vector<float>& map) {
        // A row holds 34 bytes of values and is padded to 64, so one slot takes 17 x 64 = 1088
        // bytes. Slot 1, row 2, column 3 starts at 1088 + 128 + 6 = 1222.
        const uint32_t stride = RoundUp64(17 * 2);
        for (uint32_t r = 0; r < 17; ++r)
            for (uint32_t c = 0; c < 17; ++c) {
                const uint16_t h = ToHalf(map[r * 17 + c]);
                std::memcpy(&score[slot * 17 * stride + r * stride + 2 * c], &h, 2);
            }
    }
};

// Scores are in thousandths, so the default 900 means 0.9. Fields not set here stay zero,
// including the category, which the post-process reports among the faces.
AcFace Face(float x, float y, float w, float h, int32_t score = 900) {
    AcFace f{};
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.score = score;
    f.valid = 1;
    return f;
}

// The map as the network's 16-bit floats hold it.
std::vector<float> Halved(std::vector<float> m) {
    // Rounding through 16 bits gives the oracle the very values the tracker reads, so rounding of
    // the input cannot show up as a difference in position.
    for (float& v : m)
        v = AcHalfToFloat(ToHalf(v));
    return m;
}

// A peaked score map: logit `top` at (r0, c0), falling off with distance.
std::vector<float> Peaked(double r0, double c0, double top, double spread) {
    // The centre may lie between cells. The 1 subtracted at the end moves the whole map down: with
    // `top` 4 the peak is at most 3, and distant cells approach -1.
    std::vector<float> m(17 * 17);
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 17; ++c)
            m[r * 17 + c] = static_cast<float>(
                top * std::exp(-((r - r0) * (r - r0) + (c - c0) * (c - c0)) / spread) - 1.0);
    return Halved(m);
}

// New top-left of a followed box, from the tracker's definition in double precision: normalise,
// blend with the window (no padding here), take the peak, fit parabolas through five samples of
// its row and column (missing samples before the start from the mirrored and crossing ones,
// past the end 0), and move by the offset in instance pixels.
std::pair<double, double> FollowOracle(const std::vector<float>& raw, const AcTrkNodeConfig& c,
                                       double x, double y, double side) {
    // Subtracting the minimum makes the weights non-negative, and dividing by their sum makes them
    // add up to 1. The map must not be flat, or that sum is zero.
    std::vector<double> m(raw.begin(), raw.end());
    double low = m[0], sum = 0;
    for (double v : m)
        low = std::min(low, v);
    for (double& v : m)
        sum += (v -= low);
    for (double& v : m)
        v = v / sum * 0.75 + 0;
    for (int i = 0; i < 289; ++i)
        m[i] += 0.25 * c.cosineWindow[i];
    // The strict comparison keeps the first of equal maxima in row-major order.
    int at = 0;
    for (int i = 1; i < 289; ++i)
        if (m[i] > m[at])
            at = i;
    const int r0 = at / 17, c0 = at % 17;
    // Sample 2 is the peak cell itself; samples 0 and 4 lie two cells to either side.
    double row[5], col[5];
    bool rowHas[5], colHas[5];
    for (int i = 0; i < 5; ++i) {
        const int kc = c0 - 2 + i, kr = r0 - 2 + i;
        rowHas[i] = kc >= 0 && kc < 17;
        colHas[i] = kr >= 0 && kr < 17;
        row[i] = rowHas[i] ? m[r0 * 17 + kc] : 0;
        col[i] = colHas[i] ? m[kr * 17 + c0] : 0;
    }
    // A sample before the start becomes the mean of its mirror image on the same line and the two
    // samples equally far from the peak on the crossing line. With the peak at column 1 and row 8,
    // sample 0 would be column -1 and takes the mean of column 3 and rows 6 and 10. The mirror is
    // inside the grid whenever this happens, so n is at least 1.
    auto fill = [](double* s, const bool* sh, const double* o, const bool* oh, int first,
                   double* out) {
        for (int i = 0; i < 5; ++i) {
            out[i] = s[i];
            if (sh[i] || first + i >= 0)
                continue;
            double t = 0;
            int n = 0;
            if (sh[4 - i])
                t += s[4 - i], ++n;
            if (oh[i])
                t += o[i], ++n;
            if (oh[4 - i])
                t += o[4 - i], ++n;
            out[i] = t / n;
        }
    };
    double rf[5], cf[5];
    // Both calls read the unfilled samples and write elsewhere, so a value filled into the row
    // never feeds the column.
    fill(row, rowHas, col, colHas, c0 - 2, rf);
    fill(col, colHas, row, rowHas, r0 - 2, cf);
    // Least-squares parabola a x² + b x + c through samples at x = 0 to 4, with its top at -b /
    // 2a. Samples 0, 3, 4, 3, 0 give a = -1 and b = 4, so the top is at 2, the middle. For a
    // downward parabola the answer is held within 0 to 4: b > -8a means a top beyond 4.
    auto peak = [](const double* s) {
        const double a = (2 * s[0] - s[1] - 2 * s[2] - s[3] + 2 * s[4]) / 14;
        const double b = -0.7714286 * s[0] + 0.18571429 * s[1] + 0.5714286 * s[2] +
                         0.3857143 * s[3] - 0.37142858 * s[4];
        if ((b > 0) != (a < 0))
            return 0.0;
        return b > -8 * a ? 4.0 : b / (-2 * a);
    };
    const double ox = peak(rf), oy = peak(cf);
    // Cell 8 is the centre of the map, a cell is 4 instance pixels, and 128 instance pixels span
    // `side` frame pixels. With c0 = 11, ox = 2.3 and side 240, the offset is 3.3 cells, or 13.2
    // instance pixels, and the box moves 24.75 frame pixels.
    return {x + side * (ox - 2 + c0 - 8) * 4 / 128, y + side * (oy - 2 + r0 - 8) * 4 / 128};
}

TEST(Tracker, ATrackIsFollowedBetweenDetectorRunsAsTheDoublePrecisionOracleMovesIt) {
    // Column 11.3 leaves all five samples inside the map, while 1.2 sits near the left edge, where
    // samples can be missing and have to be filled in.
    for (double peakColumn : {11.3, 1.2}) {
        Frame f;
        f.Detect({Face(200, 150, 60, 60)});
        ASSERT_EQ(f.Pre(), kAcOk);
        EXPECT_EQ(f.crops.exemplarCount, 1u) << "the new track's exemplar is cropped";
        EXPECT_EQ(f.crops.instanceCount, 0u);
        ASSERT_EQ(f.Post(), kAcOk);
        ASSERT_EQ(f.result.faceCount, 1u);
        EXPECT_EQ(f.result.faces[0].id, 1u);
        EXPECT_STREQ(f.result.modelName[0], "trk");
        EXPECT_EQ(f.state.frameCounter, 1u);

        // Exemplar: the 60-pixel box with 60 pixels of context, a 120-pixel square; the
        // instance region twice that, centred on the box: (110, 60, 240, 240).
        double x = 200, y = 150;
        for (int frame = 1; frame <= 2; ++frame) {
            f.Detect({});
            ASSERT_EQ(f.Pre(), kAcOk) << frame;
            ASSERT_EQ(f.crops.instanceCount, 1u);
            EXPECT_EQ(f.crops.instance[0].enable, 1);
            const std::vector<float> map = Peaked(8.0, peakColumn, 4.0, 3.0);
            f.Score(0, map);
            ASSERT_EQ(f.Post(), kAcOk) << frame;
            ASSERT_EQ(f.result.faceCount, 1u) << frame;
            const double side = 2 * 120;
            const double left = x + 30 - side / 2, top = y + 30 - side / 2;
            // The oracle has no padding term, so the instance region must not begin outside the
            // frame. At column 1.2 the box moves roughly 51 pixels left per frame, taking `left`
            // from 110 to about 59.
            ASSERT_GE(left, 0);
            ASSERT_GE(top, 0);
            const auto [nx, ny] = FollowOracle(map, kAcTrkNodeConfigDefaultRawData, x, y, side);
            EXPECT_NEAR(f.result.faces[0].x, nx, 0.05)
                << "column " << peakColumn << " frame " << frame;
            EXPECT_NEAR(f.result.faces[0].y, ny, 0.05)
                << "column " << peakColumn << " frame " << frame;
            EXPECT_FLOAT_EQ(f.result.faces[0].w, 60.0f);
            EXPECT_EQ(f.result.faces[0].id, 1u);
            // The next crop is centred on the tracker's own answer, so the oracle restarts from it
            // and errors do not add up over the frames.
            x = f.result.faces[0].x;
            y = f.result.faces[0].y;
        }
    }
}

TEST(Tracker, TheDetectorRunsEveryFifthFrameAndOnlyThen) {
    Frame f;
    AcTrkDetScheduleInfo info{};
    std::string runs;
    for (int frame = 0; frame < 11; ++frame) {
        ASSERT_EQ(AcTrkGetDetScheduleInfo(f.handle, &f.state, &info), kAcOk);
        runs += info.runDetector ? 'D' : '.';
        f.Detect({});
        ASSERT_EQ(f.Pre(), kAcOk);
        ASSERT_EQ(f.Post(), kAcOk);
    }
    EXPECT_EQ(runs, "D....D....D");
    // Detections on a frame between runs are refused.
    f.Post();
    f.Detect({});
    ASSERT_EQ(f.Pre(), kAcOk);
    ASSERT_EQ(f.Post(), kAcOk);
    // Counting from zero, the detector ran on frame 10, frame 11 passed empty just above, and this
    // face arrives on frame 12.
    f.Detect({Face(100, 100, 40, 40)});
    EXPECT_EQ(f.Pre(), kAcBadState);
}

TEST(Tracker, CallsOutOfOrderAreRefused) {
    Frame f;
    EXPECT_EQ(f.Post(), kAcBadArgument) << "post-process before a pre-process";
    f.Detect({});
    ASSERT_EQ(f.Pre(), kAcOk);
    EXPECT_EQ(f.Pre(), kAcBadState) << "a second pre-process";
    ASSERT_EQ(f.Post(), kAcOk);
    EXPECT_EQ(f.Post(), kAcBadArgument) << "a second post-process";
    // A copy is altered, so the fixture's own state stays usable for the check that follows.
    AcTrkNodeState old = f.state;
    old.version = 3;
    EXPECT_EQ(AcTrkStart(f.handle, &old), kAcBadState);
    // Regions smaller than their batches.
    f.pointers.score.size -= 1;
    // The call is in order here, after a completed post-process, so the one missing byte alone
    // causes the refusal.
    EXPECT_EQ(f.Pre(), kAcBadArgument);
}

TEST(Tracker, WithTheVariantFlagTheDetectorRunsEveryFrameAndAnUnmatchedTrackGoesAtOnce) {
    Frame f(1);
    f.Detect({Face(200, 150, 60, 60)});
    ASSERT_EQ(f.Pre(), kAcOk);
    ASSERT_EQ(f.Post(), kAcOk);
    ASSERT_EQ(f.result.faceCount, 1u);
    AcTrkDetScheduleInfo info{};
    ASSERT_EQ(AcTrkGetDetScheduleInfo(f.handle, &f.state, &info), kAcOk);
    // Only one frame has passed; on the normal schedule the answer would be no until the fifth.
    EXPECT_TRUE(info.runDetector);
    f.Detect({});
    ASSERT_EQ(f.Pre(), kAcOk);
    ASSERT_EQ(f.Post(), kAcOk);
    EXPECT_EQ(f.result.faceCount, 0u);
}

TEST(Tracker, ATrackWhoseConfidenceCollapsesIsLostAfterItsWeakFrames) {
    Frame f;
    f.Detect({Face(200, 150, 60, 60)});
    ASSERT_EQ(f.Pre(), kAcOk);
    ASSERT_EQ(f.Post(), kAcOk);
    // The reference frame, then the same shape lowered by 3.5 logits: no divergence from the
    // reference, but a peak of -0.5 gives J = 0.38, below the minimum 0.5. Values in 1/64 steps
    // below 4 are exact in 16 bits, so the shapes match exactly.
    std::vector<float> shape(17 * 17);
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 17; ++c)
            shape[r * 17 + c] =
                std::round(64.0f * 3.0f *
                           std::exp(-((r - 8) * (r - 8) + (c - 8) * (c - 8)) / 3.0f)) /
                64.0f;
    // 3.5 is 224/64, so the lowered values stay on the same 1/64 grid. Subtracting the minimum
    // during normalisation then cancels the shift completely.
    std::vector<float> lowered = shape;
    for (float& v : lowered)
        v -= 3.5f;
    std::vector<uint32_t> counts;
    // Frames 1 to 4 all lie between detector runs, so no detection can confirm the track again.
    for (int frame = 1; frame <= 4; ++frame) {
        f.Detect({});
        ASSERT_EQ(f.Pre(), kAcOk);
        f.Score(0, frame == 1 ? shape : lowered);
        ASSERT_EQ(f.Post(), kAcOk);
        counts.push_back(f.result.faceCount);
    }
    // Two weak frames are tolerated (maxLostFrames 2), the third loses the track.
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 1, 1, 0}));
}

TEST(Tracker, SavedStateListsTheStateExemplarsAndKernels) {
    Frame f;
    AcTrkExtStateSection sections[3];
    EXPECT_EQ(AcTrkGetExtState(f.handle, &f.state, &f.pointers, sections), 3);
    EXPECT_EQ(sections[0].length, sizeof(AcTrkNodeState));
    // Exemplars and kernels back to back make one section.
    std::vector<uint8_t> both(f.exemplar.size() + f.kernel.size());
    // The two regions keep their sizes and only move, so the kernels now start exactly where the
    // exemplars end.
    f.pointers.exemplar.base = both.data();
    f.pointers.kernel.base = both.data() + f.exemplar.size();
    EXPECT_EQ(AcTrkGetExtState(f.handle, &f.state, &f.pointers, sections), 2);
    EXPECT_EQ(sections[1].length, both.size());
    f.pointers.kernel.base = nullptr;
    EXPECT_EQ(AcTrkGetExtState(f.handle, &f.state, &f.pointers, sections), kAcBadArgument);
}

TEST(Tracker, AnOlderTrackCoveredByAYoungerOneOfItsCategoryGoes) {
    AcTrkObject tracks[3] = {};
    tracks[0].face = Face(0, 0, 40, 40);
    tracks[0].age = 9;
    tracks[1].face = Face(5, 5, 20, 20);  // inside the old one
    tracks[1].age = 2;
    tracks[2].face = Face(5, 5, 20, 20);
    tracks[2].face.category = 3;  // another category: only IoU counts (0.25)
    tracks[2].age = 5;
    // The younger box lies wholly inside the older: 400 / 400 = 1 of the smaller area, above 0.5,
    // so age 9 goes. IoU would be only 400 / 1600 = 0.25. The survivors move up and keep their
    // order.
    uint32_t n = acTrkObjectRemoveOldOverlapObjects(tracks, 3, 0.5f);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(tracks[0].age, 2u);
    EXPECT_EQ(tracks[1].age, 5u);
    n = acTrkObjectRemoveOldCrossClassOverlapObjects(tracks, n, 0.8f);
    EXPECT_EQ(n, 1u) << "identical boxes across categories: the younger stays";
    EXPECT_EQ(tracks[0].age, 2u);
}

TEST(Tracker, WithLowThresholdsDetectionScoresReturnToTheNormalScale) {
    Frame f;
    ASSERT_EQ(AcTrkDetUseLowThresholds(f.handle, true), kAcOk);
    AcFace square = Face(100, 100, 60, 60, 500);
    square.square = 1;
    AcFace other = Face(300, 100, 60, 60, 500);
    other.category = 7;  // a category without thresholds keeps its score
    f.Detect({square, other});
    ASSERT_EQ(f.Pre(), kAcOk);
    ASSERT_EQ(f.Post(), kAcOk);
    // The category 7 detection comes back in the object list, which leaves one face.
    ASSERT_EQ(f.result.faceCount, 1u);
    // p = 0.4 + 0.6 x 0.5 = 0.7 on the low scale is (0.7 - 0.59) / 0.41 on the normal one.
    EXPECT_EQ(f.result.faces[0].score, static_cast<int>((0.7 - 0.59) / 0.41 * 1000 + 0.5));
    ASSERT_EQ(f.result.objectCount, 1u);
    EXPECT_EQ(f.result.objects[0].score, 500u);
}

TEST(Tracker, AFullTableIsFollowedThroughTheFramesBetweenDetectorRuns) {
    Frame f;
    std::vector<AcFace> ten;
    // Two rows of five, 100 pixels apart across and 150 down. The 30-pixel boxes never touch, so
    // overlap removal cannot reduce the count.
    for (uint32_t i = 0; i < 10; ++i)
        ten.push_back(Face(60.0f + 100.0f * (i % 5), 100.0f + 150.0f * (i / 5), 30, 30));
    f.Detect(ten);
    ASSERT_EQ(f.Pre(), kAcOk);
    EXPECT_EQ(f.crops.exemplarCount, 10u);
    ASSERT_EQ(f.Post(), kAcOk);
    ASSERT_EQ(f.result.faceCount, 10u);
    // The maps are written once and serve all four frames. Their peak is at the centre cell, so
    // the tracks stay where they are.
    for (uint32_t s = 0; s < 10; ++s)
        f.Score(s, Peaked(8, 8, 4.0, 3.0));
    for (int frame = 1; frame <= 4; ++frame) {
        f.Detect({});
        ASSERT_EQ(f.Pre(), kAcOk) << frame;
        EXPECT_EQ(f.crops.instanceCount, 10u) << frame;
        ASSERT_EQ(f.Post(), kAcOk) << frame;
        EXPECT_EQ(f.result.faceCount, 10u) << frame;
    }
    EXPECT_EQ(f.state.frameCounter, 0u) << "the fifth frame is a detector frame again";
}

}  // namespace
