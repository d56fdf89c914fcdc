// The fitting filter: the rear cameras' models built from the calibration on each device, the
// epipolar fitting against pairs whose geometry is known in closed form, and the corrections
// folded, clamped and answered on both outputs.

#include "camera/depth/filter/CPCEAlgoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/depth/engine/gms_loop_testing.h"
#include "camera/depth/filter/CPDEProc.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

class HeapSharedMemory final : public CIspSharedMemory {
public:
    void* Malloc(size_t bytes, uint32_t, const char*, int) override {
        return std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    }
    void Free(void* block) override { std::free(block); }
};

struct ModelsProbe : CPCEAlgoProcessor {
    using CPCEAlgoProcessor::CalcRearCamCalib;
    using CPCEAlgoProcessor::CalcRearCamCalibQ352;
};

// A pair of distortion-free pinhole cameras, the second one metre along x: the epipolar lines
// are the image rows, so a match found `dy` rows off is a vertical offset of the first camera.
constexpr double kPitch = 0.001, kFocal = 0.48;
constexpr uint32_t kWidth = 640, kHeight = 480;

void SetModel(sKestrelCameraModel& m) {
    m.pitch = kPitch;
    m.focalLength = kFocal;
    m.cx = kPitch * kWidth / 2;
    m.cy = kPitch * kHeight / 2;
    for (int i = 0; i < 256; ++i)
        m.undistorted[i] = m.distorted[i] = 0.002 * i;  // no distortion
}

std::unique_ptr<sCIspCmdChKestrelCalibration> PairCalibration() {
    auto cal = std::make_unique<sCIspCmdChKestrelCalibration>();
    std::memset(cal.get(), 0, sizeof *cal);
    SetModel(cal->model2);
    SetModel(cal->model3);
    cal->width2 = cal->width3 = kWidth;
    cal->height2 = cal->height3 = kHeight;
    for (int i = 0; i < 9; ++i)
        cal->rotation2[i] = i % 4 == 0 ? 1 : 0;
    cal->position2[0] = 1;
    return cal;
}

uint64_t Point(uint32_t c, uint32_t r, double dx, double dy) {
    const auto u = static_cast<uint64_t>(std::lround((dx + 0.5) * 32)) & 0x3FFF;
    const auto v =
        static_cast<uint64_t>(std::lround((dy + 0.5) * 32 + (dy < -0.5 ? 8192 : 0))) & 0x3FFF;
    return c | uint64_t{r} << 16 | u << 28 | v << 42;
}

// Matches on a 20 x 15 grid over the whole image; the second view finds each block `shift`
// rows lower and `gain` times as far from the centre row.
std::vector<sCIspGMSPoint> Matches(size_t n, double shift, double gain = 0) {
    std::vector<sCIspGMSPoint> points;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(8 + (i % 20) * 15);
        const uint32_t r = static_cast<uint32_t>(6 + (i / 20 % 15) * 15);
        const double y = 2.0 * r + 8;
        points.push_back({Point(c, r, 12.0, shift + gain * (y - kHeight / 2.0))});
    }
    return points;
}

TEST(GmsEpipolarFitting, FindsTheOffsetAndScaleOfAKnownPair) {
    CamParams cams[2] = {};
    static double tables[4][256];
    for (int c = 0; c < 2; ++c) {
        cams[c].undistortedRadii = tables[2 * c];
        cams[c].distortedRadii = tables[2 * c + 1];
    }
    const auto cal = PairCalibration();
    ModelsProbe::CalcRearCamCalibQ352(*cal, 1.0, cams);
    depth::testing::GmsLoopSet loop;
    depth::sGmsLoopBuffers& work = loop.set;
    struct Case {
        size_t n;
        double shift, gain;
        bool result;
        double scale, yOffset;
    };
    const Case cases[] = {
        {300, 0, 0, true, 1.0, 0},
        {300, 2.0, 0, true, 1.0, -2.0 * kPitch},  // two rows lower: y offset of two pixels
        {300, 0, 0.01, true, 1.01, 0},
        {300, 0, 0.05, true, 1 + static_cast<double>(0.03f), 0},  // clamped
        {600, -1.0, 0, true, 1.0, 1.0 * kPitch},                  // subsampled to 300
        {99, 0, 0, false, 1.0, 0},                                // too few
    };
    for (const Case& c : cases) {
        const auto points = Matches(c.n, c.shift, c.gain);
        const depth::sEpipolarFit fit =
            depth::GMSEpipolarConstraintFittingCalcScaleOffset(c.n, points.data(), cams, 0, work);
        EXPECT_EQ(fit.flagA && fit.flagB && fit.flagC, c.result) << c.n << " " << c.shift;
        EXPECT_EQ(fit.flagA || fit.flagB || fit.flagC, c.result);
        if (!c.result)
            continue;
        EXPECT_NEAR(fit.scale, c.scale, 2e-4) << c.shift << " " << c.gain;
        EXPECT_NEAR(fit.yOffset, c.yOffset, 2e-5) << c.shift << " " << c.gain;
        EXPECT_NEAR(fit.xOffset, 0, 1e-9);
    }
    // All matches in one corner: too few regions covered.
    std::vector<sCIspGMSPoint> corner;
    for (uint32_t i = 0; i < 300; ++i)
        corner.push_back({Point(i % 10, i / 10 % 10, 12.0, 1.0)});
    EXPECT_FALSE(
        depth::GMSEpipolarConstraintFittingCalcScaleOffset(300, corner.data(), cams, 0, work)
            .flagA);
}

TEST(PceAlgoModels, LaysOutTheRearCamerasPerDevice) {
    auto cal = PairCalibration();
    cal->width2 = 1152;
    cal->height2 = 648;
    cal->marginLeft = cal->marginRight = 20;
    cal->model2.cy = 0.3;
    CamParams cams[2] = {};
    double tables[4][256];
    cams[0].undistortedRadii = tables[0];
    cams[0].distortedRadii = tables[1];
    cams[1].undistortedRadii = tables[2];
    cams[1].distortedRadii = tables[3];

    ModelsProbe::CalcRearCamCalib(*cal, 360, cams);
    EXPECT_EQ(cams[0].workingWidth, 368u);
    EXPECT_EQ(cams[0].workingHeight, 640u);
    EXPECT_EQ(cams[1].workingWidth, 400u);
    EXPECT_EQ(cams[1].workingHeight, 688u);
    const double g = 640.0 / 1152;  // both ratios equal
    EXPECT_DOUBLE_EQ(cams[0].pixelPitch, kPitch / g);
    EXPECT_DOUBLE_EQ(cams[0].principalX, cams[0].pixelPitch * 368 - 0.3);
    EXPECT_DOUBLE_EQ(cams[0].principalY, cal->model2.cx);
    EXPECT_EQ(cams[0].position[0], 0);  // (-ty, tx, tz) of (1, 0, 0)
    EXPECT_EQ(cams[0].position[1], 1);
    EXPECT_EQ(cams[0].largestRadius, 0.002 * 255);
    EXPECT_NE(cams[0].undistortedRadii, cal->model2.undistorted);  // copied, not pointed at
    EXPECT_EQ(cams[0].undistortedRadii[10], 0.02);

    // A turned rotation: T R T' of a rotation about the first axis is one about the second.
    const double c = std::cos(0.1), s = std::sin(0.1);
    const double rx[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    std::memcpy(cal->rotation2, rx, sizeof rx);
    cal->height2 = 864;
    ModelsProbe::CalcRearCamCalib(*cal, 480, cams);
    const double ry[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(cams[0].rotation[i], ry[i], 1e-15) << i;
    EXPECT_DOUBLE_EQ(cams[0].pixelPitch, kPitch * 9 / 5);  // g = 5/9
    EXPECT_EQ(cams[1].workingWidth, 528u);
    EXPECT_EQ(cams[1].workingHeight, 688u);

    cal->width3 = 1224;
    cal->height3 = 936;
    ModelsProbe::CalcRearCamCalibQ352(*cal, 0.5, cams);
    EXPECT_EQ(cams[1].workingWidth, 616u);  // 612 rounds up
    EXPECT_EQ(cams[1].workingHeight, 472u);
    EXPECT_EQ(cams[1].sensorWidth, 1224u);
    EXPECT_DOUBLE_EQ(cams[1].pixelPitch, kPitch / 0.5);
    EXPECT_EQ(cams[0].position[0], 1);
}

class PceAlgoTest : public board::testing::BoardBench {
protected:
    HeapSharedMemory shared;

    void Make(uint32_t device) {
        filter = new CPCEAlgoProcessor("PCEAlgoT", root(), 20, device);
        const size_t sizes[1] = {sGmsRequestLayout::kBytes + 64}, alignments[1] = {64},
                     strides[1] = {0};
        requests = new CBufferPoolStatic("req", nullptr, 4, 1, sizes, alignments, strides);
        const size_t pointSizes[1] = {64 + 8 * 700};
        pointPool = new CBufferPoolStatic("pts", nullptr, 4, 1, pointSizes, alignments, strides);
        in = new CPipe("PCEALGOP", nullptr, 4);
        toCapture = new CPipe("PCEALGO2IC", nullptr, 16);
        toDepth = new CPipe("PCEALGO2PDE", nullptr, 16);
        const size_t ch = CPCEAlgoProcessor::kChannel;
        // Read here: each pipe is its own consumer.
        toCapture->AttachFilter(toCapture);
        toDepth->AttachFilter(toDepth);
        ASSERT_EQ(filter->BindInput(ch, 0, 0, in), 0);
        ASSERT_EQ(filter->BindOutput(ch, 0, CPCEALGOPROC_OUTPUT_IC, toCapture), 0);
        ASSERT_EQ(filter->BindOutput(ch, 0, CPCEALGOPROC_OUTPUT_PDEPROC, toDepth), 0);
        ASSERT_EQ(filter->Start(), 0);
        for (size_t c : {2u, 4u})
            ASSERT_EQ(filter->ChannelStart(c), 0);
        calibration = PairCalibration();
    }
    void TearDown() override {
        delete filter;
        for (CPipe* p : {in, toCapture, toDepth}) {
            kfxMsg m;
            while (p && p->Pend(&m, 0) == 0) {
            }
            delete p;
        }
        if (requests) {
            EXPECT_EQ(requests->BufferInPoolGet(), 4u);
            EXPECT_EQ(pointPool->BufferInPoolGet(), 4u);
        }
        delete requests;
        delete pointPool;
        BoardBench::TearDown();
    }

    // One request: the calibration, the sync tag, and the matches.
    void Request(uint32_t tag, const std::vector<sCIspGMSPoint>& matches, uint32_t buffers = 2) {
        CBuffer* record = requests->Get(0);
        CBuffer* pts = pointPool->Get(0);
        ASSERT_TRUE(record && pts);
        auto* r = static_cast<uint8_t*>(record->PlaneAddress(0));
        std::memset(r, 0, sGmsRequestLayout::kBytes);
        std::memcpy(r + sGmsRequestLayout::kSyncTag, &tag, 4);
        const double scale = 1.0;
        std::memcpy(r + sGmsRequestLayout::kSensorScale, &scale, 8);
        const uint32_t height = 480;
        std::memcpy(r + sGmsRequestLayout::kHeight, &height, 4);
        std::memcpy(r + sGmsRequestLayout::kCalibration, calibration.get(), sizeof *calibration);
        auto* p = static_cast<uint8_t*>(pts->PlaneAddress(0));
        const auto count = static_cast<uint16_t>(matches.size());
        std::memcpy(p, &count, 2);
        std::memcpy(p + 64, matches.data(), matches.size() * 8);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = buffers;
        msg.body.list.buffers[0] = record;
        msg.body.list.buffers[1] = buffers > 1 ? pts : nullptr;
        ASSERT_EQ(in->Post(&msg, 0), 0);
        record->Release();
        pts->Release();
        Sleep(5);
    }
    // The answers waiting on `pipe`.
    std::vector<sPDE_GMSOutputConfig> Answers(CPipe* pipe) {
        std::vector<sPDE_GMSOutputConfig> out;
        kfxMsg m;
        while (pipe->Pend(&m, 0) == 0) {
            EXPECT_EQ(KfxHeaderSequence(m.header), CPCEAlgoProcessor::kAnswerTag);
            EXPECT_EQ(m.body.list.count, 1u);
            EXPECT_EQ(m.body.list.buffers[0], nullptr);
            sPDE_GMSOutputConfig a;
            std::memcpy(&a, m.body.list.extra, sizeof a);
            out.push_back(a);
        }
        return out;
    }

    CPCEAlgoProcessor* filter = nullptr;
    CBufferPoolStatic* requests = nullptr;
    CBufferPoolStatic* pointPool = nullptr;
    CPipe *in = nullptr, *toCapture = nullptr, *toDepth = nullptr;
    std::unique_ptr<sCIspCmdChKestrelCalibration> calibration;
};

TEST_F(PceAlgoTest, FoldsEachFitIntoTheCorrectionsAndAnswersBothFilters) {
    Make(175);
    Request(0x51, Matches(300, 2.0));
    auto depthAnswers = Answers(toDepth);
    auto captureAnswers = Answers(toCapture);
    ASSERT_EQ(depthAnswers.size(), 1u);
    ASSERT_EQ(captureAnswers.size(), 1u);
    EXPECT_EQ(depthAnswers[0].syncTag, 0x51u);
    EXPECT_EQ(depthAnswers[0].calibId, 1u);
    EXPECT_NEAR(depthAnswers[0].ppyShift, 0.6 * -2.0 * kPitch, 2e-5);
    EXPECT_NEAR(depthAnswers[0].ppxShift, 0, 1e-9);
    EXPECT_NEAR(depthAnswers[0].inverseEflScale, 1.0, 2e-4);
    EXPECT_EQ(std::memcmp(&depthAnswers[0], &captureAnswers[0], sizeof depthAnswers[0]), 0);

    // Too few matches: no result, so only the depth filter hears, with the totals unchanged.
    Request(0x52, Matches(50, 2.0));
    depthAnswers = Answers(toDepth);
    ASSERT_EQ(depthAnswers.size(), 1u);
    EXPECT_EQ(depthAnswers[0].syncTag, 0x52u);
    EXPECT_EQ(depthAnswers[0].calibId, 1u);
    EXPECT_TRUE(Answers(toCapture).empty());

    // The focal-length scale at its largest step, six times: clamped at 1.1 in single precision.
    const double expected[] = {1.018, 1.03632, 1.05498, 1.07397, 1.09330, 1.100000023841858};
    for (double e : expected) {
        Request(0x60, Matches(300, 0, 0.05));
        EXPECT_NEAR(filter->TotalEfl(), e, 1e-5);
    }
    depthAnswers = Answers(toDepth);
    ASSERT_EQ(depthAnswers.size(), 6u);
    EXPECT_DOUBLE_EQ(depthAnswers.back().inverseEflScale, 1 / 1.100000023841858);
    EXPECT_EQ(depthAnswers.back().calibId, 7u);

    // Stopping another channel keeps the corrections; stopping channel 4 clears them.
    ASSERT_EQ(filter->ChannelStop(2, 1000), 0);
    EXPECT_EQ(filter->CalibId(), 7u);
    ASSERT_EQ(filter->ChannelStop(4, 1000), 0);
    EXPECT_EQ(filter->CalibId(), 0u);
    EXPECT_EQ(filter->TotalEfl(), 1.0);
    EXPECT_EQ(filter->TotalPpy(), 0.0);
}

TEST_F(PceAlgoTest, TurnsTheOffsetsBackOnTheTurnedDevicesAndGivesBackMalformedRequests) {
    Make(172);
    // The turned pair: the calibration's second camera lies along y, so a shift along the rows
    // of the turned image is the wide camera's x.
    calibration->position2[0] = 0;
    calibration->position2[1] = -1;
    calibration->width2 = 640;
    calibration->height2 = 480;
    Request(0x70, Matches(300, 2.0));
    const auto answers = Answers(toDepth);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(filter->Cameras()[0].workingWidth, 480u);
    EXPECT_EQ(filter->CalibId(), 1u);
    EXPECT_NEAR(answers[0].ppxShift, 0.6 * -2.0 * kPitch, 2e-5);  // the fitted y offset
    EXPECT_NEAR(answers[0].ppyShift, 0, 1e-9);                    // minus the x offset: none

    // One buffer only: given back, no answer.
    Request(0x71, Matches(300, 2.0), 1);
    EXPECT_TRUE(Answers(toDepth).empty());
}

// The line fit runs in the depth filter's task and the epipolar fit in the fitting filter's: each
// filter fits in a set of buffers of its own, taken when it is made.
TEST_F(PceAlgoTest, TheDepthAndFittingFiltersFitInBuffersOfTheirOwn) {
    Make(172);
    sim::camera::DepthEngine engine(clock, lines[CPDEProc::kDoneLine], lines[CPDEProc::kGdrLine]);
    bus.Map(0x2'2BA0'0000, sim::camera::DepthEngine::kSize, engine);
    auto* pde = new CPDEProc("PDE", root(), 20);
    EXPECT_EQ(pde->Start(), 0);
    const depth::sGmsLoopBuffers& a = pde->GmsLoopBuffers();
    const depth::sGmsLoopBuffers& b = filter->GmsLoopBuffers();
    ASSERT_TRUE(a.Ready() && b.Ready());
    for (const void* p :
         {static_cast<const void*>(a.residuals), static_cast<const void*>(a.unpacked),
          static_cast<const void*>(a.pointsA), static_cast<const void*>(a.pointsB),
          static_cast<const void*>(a.scratchA), static_cast<const void*>(a.scratchB),
          static_cast<const void*>(a.scratchKeys)})
        for (const void* q :
             {static_cast<const void*>(b.residuals), static_cast<const void*>(b.unpacked),
              static_cast<const void*>(b.pointsA), static_cast<const void*>(b.pointsB),
              static_cast<const void*>(b.scratchA), static_cast<const void*>(b.scratchB),
              static_cast<const void*>(b.scratchKeys)})
            EXPECT_NE(p, q);
    delete pde;
}

}  // namespace
