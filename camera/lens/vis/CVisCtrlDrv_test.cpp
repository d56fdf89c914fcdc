// The video-stabilisation control driver: how long it waits for motion, the valid input of a
// corrected picture, and one frame from the motion service's samples to the warper.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/lens/vis/CVisCtrlDrv.h"
#include "camera/records/sMetaData.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

TEST(VisCtrlDrv, MotionWaitsAreBounded) {
    // The second case lags less than the first yet waits longer, 5 ticks against 3, so the ticks
    // do not simply grow with the lag. The last case meets the limit: 40 ms asks for nine samples
    // but still stops at 10 ticks.
    const struct {
        double lagMs;
        int ticks;
        uint32_t samples;
    } kCases[] = {{2, 3, 1}, {0.5, 5, 1}, {9, 10, 3}, {40, 10, 9}};
    for (const auto& c : kCases) {
        uint32_t samples = 0;
        EXPECT_EQ(CVisCtrlDrv::MotionWaitTicks(c.lagMs, &samples), c.ticks) << c.lagMs;
        EXPECT_EQ(samples, c.samples) << c.lagMs;
    }
    _sVisProcessFrameInfo slow{};
    slow.sensorMode = 20000;
    slow.exposureMs = 30;
    slow.frameStartMs = 1000;
    EXPECT_EQ(CVisCtrlDrv::RequiredMotionMs(slow, -1), 0.0) << "slow modes never wait";
    _sVisProcessFrameInfo fast = slow;
    // Only the sensor mode differs from the slow frame, so the mode alone decides whether motion
    // is required. The expected sum is about 27.27 + 1.36 + 1003 = 1031.64 ms.
    fast.sensorMode = 30000;
    // G = 1.1: 30/1.1 + (1 - 1/1.1) * 15 + 1000 + 0 + 3 - 0.
    EXPECT_NEAR(CVisCtrlDrv::RequiredMotionMs(fast, -1), 30 / 1.1 + (1 - 1 / 1.1) * 15 + 1003,
                1e-9);
}

TEST(VisCtrlDrv, TheValidInputIsTheCentred16By9) {
    // The width limits this input: 4000 * 9 / 16 = 2250 rows, which leaves (3000 - 2250) / 2 = 375
    // rows above the rectangle.
    const _sGvsRect r = CVisCtrlDrv::ValidRect(4000, 3000);
    EXPECT_EQ(r.width, 4000);
    EXPECT_EQ(r.height, 2250);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 375);
    // Here the height limits. 1000 rows would need 1777.8 columns, so the expected size is the
    // exact 16:9 pair below that, 111 * 16 = 1776 by 111 * 9 = 999.
    const _sGvsRect wide = CVisCtrlDrv::ValidRect(4000, 1000);
    EXPECT_EQ(wide.height, 999);
    EXPECT_EQ(wide.width, 1776);
}

// Records what the driver hands over. Corrected frames are forwarded to SetWarper, so calls counts
// both kinds of frame and gdcCalls only the corrected ones.
class Warper final : public CVisWarper {
public:
    int SetWarper(const float* warps, uint32_t b, uint32_t, int32_t, int32_t, int32_t, int32_t,
                  int32_t) override {
        bands = b;
        // Copies the nine values of the first band, so the test does not depend on how long the
        // driver keeps its warps.
        first.assign(warps, warps + 9);
        calls++;
        // A non-zero answer lets the test tell whether Process passes it on or returns its own 0.
        return 7;
    }
    int SetGdcWarper(const float* warps, uint32_t b, uint32_t step, int32_t outW, int32_t inW,
                     int32_t inH, int32_t x, int32_t y, GDCHeader* h, const GDCTable* t) override {
        header = h, table = t;
        gdcCalls++;
        return SetWarper(warps, b, step, outW, inW, inH, x, y);
    }
    uint32_t bands = 0;
    int calls = 0;
    int gdcCalls = 0;
    const GDCHeader* header = nullptr;
    const GDCTable* table = nullptr;
    std::vector<float> first;
};

class VisFrames : public kfx::testing::FrameworkTest {};

// Frames of a shaking camera: the warper gets at most 47 bands of warps that turn the image
// back; the host's sections say what was written; disabled, nothing reaches the warper.
TEST_F(VisFrames, ShakingMotionBecomesWarps) {
    {
        // The inner scope destroys the service and the driver before RunOthers runs.
        CMotionService motion("Motion", nullptr, 256, 0);
        CVisCtrlDrv drv("Vis0", nullptr, 0);
        Warper warper;
        auto host = std::make_unique<sVisHostSections>();
        auto meta = std::make_unique<sMetaData>();
        uint64_t us = 0;
        int result = 0;
        for (int frame = 0; frame < 40; frame++) {
            // Seven samples 5 ms apart make 35 ms of motion per frame. The clock runs on from
            // frame to frame, so the timestamps keep rising through the 1.4 s of the test.
            for (int k = 0; k < 7; k++, us += 5000) {
                sMotionDataMeta s{};
                s.kind = sMotionDataMeta::kKindDecoded;
                s.sampleTime = us;
                // The camera turns about x by at most 0.003 rad, seven times a second. The
                // quaternion below takes half of this angle.
                const double a = 0.003 * std::sin(2 * M_PI * 7 * us * 1e-6);
                s.attitude = {std::cos(a / 2), std::sin(a / 2), 0, 0};
                motion.AddMotionData(&s);
            }
            _sVisProcessFrameInfo info{};
            info.sensorMode = 20000;
            info.inWidth = 1920, info.inHeight = 1080;
            info.outWidth = 1728, info.outHeight = 972;
            info.lensPosition = 100;
            result = drv.Process(host.get(), *meta, &warper, info);
        }
        EXPECT_TRUE(drv.Initialised());
        EXPECT_EQ(result, 0) << "the warper's answer only with the debug dump";
        EXPECT_EQ(host->statusWord, 4u);
        EXPECT_EQ(host->statusFlags, 1u);
        EXPECT_GT(host->warpCount, 1u);
        EXPECT_LE(warper.bands, 47u);
        // One call per frame: the first frame, which the core leaves uncorrected, has to reach the
        // warper too.
        EXPECT_EQ(warper.calls, 40);
        ASSERT_EQ(warper.first.size(), 9u);
        // Element 5 is the vertical offset of the row-major matrix, which a turn about x changes.
        EXPECT_NE(warper.first[5], 0.0f) << "a vertical correction of the shake";
        EXPECT_EQ(warper.gdcCalls, 0) << "no lens correction was given";

        // With the lens correction's header, table and geometry the warps go out with them.
        GDCHeader header{};
        GDCTable table{};
        sGdcMetaInfo geometry{};
        geometry.inW = 1920, geometry.inH = 1080;
        _sVisProcessFrameInfo corrected{};
        corrected.sensorMode = 20000;
        corrected.inWidth = 1920, corrected.inHeight = 1080;
        corrected.outWidth = 1728, corrected.outHeight = 972;
        drv.Process(host.get(), *meta, &warper, corrected, &header, &table, &geometry);
        EXPECT_EQ(warper.gdcCalls, 1);
        EXPECT_EQ(warper.header, &header);
        EXPECT_EQ(warper.table, &table);
        // The 40 frames above plus this one, because the fake's SetGdcWarper goes through
        // SetWarper.
        EXPECT_EQ(warper.calls, 41);

        drv.Enable(false);
        _sVisProcessFrameInfo info{};
        info.inWidth = 1920, info.inHeight = 1080;
        drv.Process(host.get(), *meta, &warper, info);
        EXPECT_EQ(warper.calls, 41);
        EXPECT_EQ(host->statusFlags, 0u);
    }
    RunOthers();
}

// With the hall correction on, the stabilising lens's positions of the lens service reach the
// core, each once.
TEST_F(VisFrames, LensPositionsReachTheCoreOnce) {
    {
        CLensService lens("Lens", nullptr, 64, 0, 0);
        CVisCtrlDrv drv("Vis1", nullptr, 1);
        auto meta = std::make_unique<sMetaData>();
        _sVisProcessFrameInfo info{};
        info.inWidth = 1920, info.inHeight = 1080, info.outWidth = 1728, info.outHeight = 972;
        for (int k = 0; k < 5; k++) {
            _sLenPositionXY xy{};
            xy.x = 1.0f + k;
            xy.timestamp = 1000 + k;
            lens.AddLenXYPos(1, xy);
        }
        // Neither host sections nor a warper are passed, so this also covers a frame without
        // outputs.
        drv.Process(nullptr, *meta, nullptr, info);
        ASSERT_TRUE(drv.Initialised());
        // The core raises the index before each write and starts from 0, so five samples leave it
        // at 5.
        EXPECT_EQ(drv.Core().hall.writeIndex, 5u);
        drv.Process(nullptr, *meta, nullptr, info);
        EXPECT_EQ(drv.Core().hall.writeIndex, 5u) << "no sample twice";
    }
    RunOthers();
}

}  // namespace
