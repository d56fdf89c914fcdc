// The video-stabilisation core on a synthetic camera: the first frame gives only the zoom, a
// shaking camera's corrections take most of the shake out, and the strength follows its limits.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "camera/lens/vis/gvs_core.h"

namespace {

_sQuaternion AboutX(double angle) {
    return {std::cos(angle / 2), std::sin(angle / 2), 0, 0};
}

struct Rig {
    std::unique_ptr<_sGVSStorageCore> core = std::make_unique<_sGVSStorageCore>();
    std::unique_ptr<_sGVSPicInData> in = std::make_unique<_sGVSPicInData>();
    float warps[kGvsWarps][9] = {};
    double t = 0;  // s
    uint32_t sample = 0;

    explicit Rig(bool stabilise = true) {
        _sGVSOptions o{};
        o.stabilise = stabilise;
        o.noDelay = 1;
        o.adaptation = 1;
        o.frameRateStep = 1;
        o.bandStep = 128;
        o.mode = 1;
        o.inWidth = 1920, o.inHeight = 1080;
        EXPECT_EQ(_GVSProessInitCore(core.get(), o), 0);
        _GVSProessInitCore2(core.get(), o);
        core->camera = {959.5, 539.5, 1500, 0, 1500, 0, 0, 1, 0};
        _GVSInitHallContext(core.get());
    }
    // One frame at 30 frames/s of a camera turned by `angle(t)` about x, sampled each 5 ms.
    template <typename Angle>
    void Frame(Angle angle) {
        *in = {};
        t += 1.0 / 30;
        for (; sample * 0.005 <= t + 0.02; sample++) {
            const double ts = sample * 0.005;
            in->motion[in->motionCount++] = {ts, AboutX(angle(ts)), {}};
        }
        in->frameTimestamp = t;
        in->exposureUs = 4000;
        in->readout = 0.01;
        in->pictureScale = 1;
        EXPECT_EQ(GVSProcessOneFrame(core.get(), in.get(), warps), 0);
    }
};

TEST(GvsCore, TheFirstFrameIsTheZoomAndAStillCameraStaysPut) {
    Rig r;
    r.Frame([](double) { return 0.0; });
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(r.warps[0][i], (i % 4 == 0) ? 1.0f : 0.0f) << i;
    for (int f = 0; f < 30; f++)
        r.Frame([](double) { return 0.0; });
    EXPECT_NEAR(r.warps[3][2], 0, 1e-3);
    EXPECT_NEAR(r.warps[3][5], 0, 1e-3);
}

// A shake of 2 mrad at 6 Hz moves the image by about 3 pixels at f = 1500: the warps take it
// back, so the stabilised orientation moves by a fraction of the camera's.
TEST(GvsCore, AShakingCameraIsHeldStill) {
    Rig r;
    const auto shake = [](double ts) { return 0.002 * std::sin(2 * std::numbers::pi * 6 * ts); };
    double raw = 0, held = 0;
    for (int f = 0; f < 120; f++) {
        r.Frame(shake);
        if (f < 60)
            continue;
        const _sGVSBand& b = r.core->band[0];
        raw = std::max(raw, 2 * std::acos(std::min(1.0, std::fabs(r.in->bandQuaternions[0].w))));
        held = std::max(held, 2 * std::acos(std::min(1.0, std::fabs(b.stabilised.w))));
        // The band's warp moves the image against the correction's turn.
        EXPECT_LT(std::fabs(r.warps[0][5]), 10.0f);
    }
    EXPECT_GT(raw, 0.0015);
    EXPECT_LT(held, 0.35 * raw) << "the stabilised orientation keeps a third of the shake at most";
}

// At 30 frames/s (P = 1) the strength stays within 0.80 and 0.95; a frame interval of 0 counts
// as 30 frames/s.
TEST(GvsCore, StrengthStaysWithinItsLimits) {
    Rig r;
    for (int f = 0; f < 40; f++)
        r.Frame([](double) { return 0.0; });
    EXPECT_NEAR(r.core->rate, 1.0, 1e-9);
    EXPECT_NEAR(r.core->strengthUpper, 0.95f, 1e-6);
    EXPECT_NEAR(r.core->strengthLower, 0.80f, 1e-6);
    EXPECT_GE(r.core->strength, 0.80f);
    EXPECT_LE(r.core->strength, 0.95f);
    r.in->frameTimestamp = r.t;
    GVSProcessOneFrame(r.core.get(), r.in.get(), r.warps);
    EXPECT_DOUBLE_EQ(r.core->rate, 1.0);
}

TEST(GvsCore, OptionsOutOfRangeAreRefused) {
    auto core = std::make_unique<_sGVSStorageCore>();
    _sGVSOptions o{};
    o.frameRateStep = 0;
    EXPECT_EQ(_GVSProessInitCore(core.get(), o), -1);
    o.frameRateStep = 1, o.mode = 7;
    EXPECT_EQ(_GVSProessInitCore(core.get(), o), -1);
    o.mode = 0, o.selector = 5;
    EXPECT_EQ(_GVSProessInitCore(core.get(), o), -2);
}

// The picture input: the frame's time from its rows, the corrected lens position and the focal
// length of its segment at the picture's scale.
TEST(GvsCore, ThePictureInputFromTheDriversFrame) {
    const _sCameraCharacterizationData camera{0, 0, 2742.1f, 0.9846f, 2750.2f, 0.7917f, 48, 1, 0};
    _sGVSDriverFrame f{};
    f.baseTime = 2.0;
    f.offsetNs = 500'000;
    f.rows = 1000, f.lineLength = 4000;
    f.pixelClockMHz = 400;  // 10 ms of rows
    f.lensPosition = 60.4f;
    f.correction[0] = 2, f.correction[1] = 3;  // 60.4 - 6 -> 54
    f.binnedSize = 2000, f.sensorSize = 4000;
    f.readoutUs = 12000;
    f.camera = &camera;
    auto in = std::make_unique<_sGVSPicInData>();
    _GVSGetPicIn(f, in.get());
    EXPECT_NEAR(in->frameTimestamp, 2.0105, 1e-9);
    EXPECT_EQ(in->lensPosition[0], 54);
    EXPECT_FLOAT_EQ(in->pictureScale, 0.5f);
    EXPECT_NEAR(in->focalLength, (2750.2f + 0.7917f * 54) * 0.5f, 1e-3);
    EXPECT_DOUBLE_EQ(in->readout, 0.012);
    f.lensPosition = 400;
    _GVSGetPicIn(f, in.get());
    EXPECT_EQ(in->lensPosition[0], 255);
}

}  // namespace
