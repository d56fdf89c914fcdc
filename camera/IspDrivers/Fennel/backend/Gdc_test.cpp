/*
 * Checks the lens correction and the warper jobs that the back-end driver builds. The job tests
 * run the built words on the warper's own arithmetic and compare the resulting points with a
 * double-precision inversion of the lens model or with an identity map. The other tests look
 * directly at the pass geometry, strength limit, radial table, mesh, valid rectangle and refusals.
 * The fixture gives each test a new driver on a new register image, but the weight test counter
 * belongs to the whole program and runs on from job to job.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/warp/WarperJob.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "tests/isp/IspBench.h"

namespace {

// Hands the job to the warper word by word. A read past the end fails the test but yields 0, so
// the run goes on without touching memory beyond the job.
struct Stream {
    const uint32_t* words;
    uint32_t count;
    uint32_t next = 0;
    uint32_t Read() {
        EXPECT_LT(next, count) << "the job read past its stream";
        return next < count ? words[next++] : 0;
    }
};
struct Sink {
    std::vector<int32_t> xy;
    void Write(int32_t v) { xy.push_back(v); }
};

// Runs a job on the warper's own arithmetic: every point row, as (x, y) pairs in 1/16 pixel.
std::vector<int32_t> RunOnWarper(const uint32_t* words, uint32_t count) {
    Stream in{words, count};
    auto job = std::make_unique<warp::sJobContext>();
    warp::JobStart(*job, in);
    Sink out;
    // Point rows bound the tile rows above and below, so there is one more of them: 34 tile rows
    // give 35.
    for (uint32_t r = 0; r <= job->tileRows; r++) {
        warp::RowRequest(*job, in, out);
    }
    EXPECT_EQ(in.next, count) << "the job left words unread";
    return out.xy;
}

// The terms are in percent per square millimetre of radius. Negating the term undoes the other
// model only to first order, so the two are close to inverse but not exactly so.
sGdcCfg Lens(double inverseTerm) {
    sGdcCfg c{};
    c.pixSize_um = 1.4f;
    c.baseInverseCoef[1] = inverseTerm;
    c.baseCoef[1] = -inverseTerm;
    c.strength = 1.0f;
    return c;
}

// The full 1920x1080 sensor, unbinned, shown whole at its own size.
sGdcMetaInfo FullFrame(uint32_t w = 1920, uint32_t h = 1080) {
    // Fields not set here stay zero: no offsets, no binning shift and numPass 0, which a test sets
    // itself where it needs passes.
    sGdcMetaInfo m{};
    m.cropW = m.inW = m.gridW = m.outW = w;
    m.cropH = m.inH = m.gridH = m.outH = h;
    m.sensorW = static_cast<int32_t>(w);
    m.sensorH = static_cast<int32_t>(h);
    return m;
}

// Teardown runs against the order of setup: the driver goes before the image whose raw pointer it
// was given, and AlgoMisc::mpInstance is cleared before the object it points to is freed.
class Gdc : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        algo = std::make_unique<AlgoMiscFennel>();
        AlgoMisc::mpInstance = algo.get();
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        bes = std::make_unique<CISPBESProcDrvFennel>("BESProcDrv0", nullptr, image.get(), nullptr);
    }
    void TearDown() override {
        bes.reset();
        image.reset();
        AlgoMisc::mpInstance = nullptr;
        algo.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    std::unique_ptr<AlgoMiscFennel> algo;
    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPBESProcDrvFennel> bes;
};

// The source radius s (pixels) whose corrected radius I(s) is r, by bisection in double.
double InvertI(const sGdcCfg& c, double r) {
    // Micrometres become millimetres, the unit the model's term expects: 1.4 um is 0.0014 mm per
    // pixel.
    const double p = c.pixSize_um * 0.001;
    const auto i = [&](double s) {
        const double x = s * p, x2 = x * x;
        return x / (1 + c.baseInverseCoef[1] * x2 * c.strength / 100) / p;
    };
    // Bisection needs i to rise over the whole bracket. With terms of 0.5 and -0.5 it does: the
    // widest bracket, about 2203 pixels or 3.1 mm, ends far below 14.1 mm, where the slope or the
    // denominator reaches zero.
    double lo = 0, hi = 2 * r + 1;
    for (int n = 0; n < 200; n++) {
        const double mid = (lo + hi) / 2;
        (i(mid) < r ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// The warper goes from output to source: an output point at distance r from the centre must read
// the source at distance s, where I(s) = r. The expected position is therefore the point's offset
// from the centre scaled by s / r.
TEST_F(Gdc, CorrectionJobOnTheWarperAgreesWithTheInvertedModel) {
    for (double term : {0.5, -0.5}) {
        SCOPED_TRACE(term);
        const sGdcCfg lens = Lens(term);
        sGdcMetaInfo meta = FullFrame();
        GDCHeader header{};
        GDCTable table{};
        bes->GetM3GDCParamters(&lens, &meta, &header, &table, 1);
        EXPECT_EQ(header.centreX, 15352);  // 959.5 x 16
        EXPECT_EQ(header.centreY, 8632);

        uint32_t job[CISPBESProcDrvFennel::kHeaderJobWords];
        uint32_t words = 0;
        ASSERT_EQ(
            bes->SetGDCCpuBuffer(&header, &table, &meta, job, sizeof(job), &words, kGdcPassFirst),
            0);
        ASSERT_EQ(words, CISPBESProcDrvFennel::kHeaderJobWords);
        const std::vector<int32_t> xy = RunOnWarper(job, words);
        // 60 tiles of 32 pixels span 1920, while 1080 lines need 34 tile rows, the last one ending
        // at 1088. That makes 61 x 35 points of two values.
        ASSERT_EQ(xy.size(), 2u * 61 * 35);

        const double cx = 959.5, cy = 539.5, sensorRadius = std::hypot(cx, cy);
        double worst = 0;
        uint32_t checked = 0;
        for (uint32_t r = 0; r <= 34; r++) {
            for (uint32_t n = 0; n <= 60; n++) {
                const double dx = 32.0 * n - cx, dy = 32.0 * r - cy;
                const double radius = std::hypot(dx, dy);
                // Strictly inside: the frame's corners lie on the radius, where the table
                // continues with a constant offset.
                if (radius >= sensorRadius || radius == 0) {
                    continue;
                }
                const double f = InvertI(lens, radius) / radius;
                const size_t k = 2 * (r * 61 + n);
                const double ex = cx + dx * f, ey = cy + dy * f;
                const double e = std::hypot(xy[k] / 16.0 - ex, xy[k + 1] / 16.0 - ey);
                worst = std::max(worst, e);
                checked++;
            }
        }
        // Four of the 2135 points, those at the corners, are skipped. The bound keeps the error
        // limit below from passing on a nearly empty set.
        EXPECT_GT(checked, 2000u);
        EXPECT_LT(worst, 0.1);
        printf("inverse term %+.1f: %u points, worst %.3f pixel\n", term, checked, worst);
        RecordProperty(term > 0 ? "worst_positive_px" : "worst_negative_px", std::to_string(worst));
    }
}

// A channel without a lens model has no pixel size: the correction's arithmetic gives NaN, which
// reaches the header as the processor converts it, 0, on either core.
TEST_F(Gdc, AChannelWithoutALensModelGetsAZeroHeaderNotAFault) {
    const sGdcCfg none{};
    sGdcMetaInfo meta = FullFrame();
    GDCHeader header{};
    GDCTable table{};
    bes->GetM3GDCParamters(&none, &meta, &header, &table, 2);
    EXPECT_EQ(header.centreX, 0);
    EXPECT_EQ(header.centreY, 0);
}

// The halves need not be equal: of 4002 columns the right pass gets 2004, a multiple of 4, and the
// left the remaining 1998. Each pass puts out 32 columns more than its half, so the left one has
// 2030.
TEST_F(Gdc, TwoPassSplit) {
    struct Case {
        uint32_t outW, right, left;
    };
    for (const Case c : {Case{4000, 2000, 2000}, Case{4002, 2004, 1998}}) {
        sGdcMetaInfo meta = FullFrame(c.outW, 3000);
        meta.numPass = 2;
        bes->CalculateScalerInfo(&meta);
        EXPECT_EQ(meta.rightOutW, c.right);
        EXPECT_EQ(meta.leftOutW, c.left);
        EXPECT_EQ(meta.overlapInW, 128u);  // at least 128 at 1:1
        EXPECT_EQ(meta.pass[0].outWidth, c.left + 32);
        EXPECT_EQ(meta.pass[1].outWidth, c.right + 32);
        EXPECT_FLOAT_EQ(meta.pass[0].width, 32.0f + c.left);
        EXPECT_EQ(meta.leftInW + meta.rightInW, c.outW);
    }
    sGdcMetaInfo three = FullFrame();
    three.numPass = 3;
    bes->CalculateScalerInfo(&three);
    EXPECT_EQ(three.pass[0].outWidth, 0u);
}

TEST_F(Gdc, StrengthLimitByGrid) {
    struct Case {
        uint32_t w, h;
        float limit;
    };
    for (const Case c : {Case{2304, 1728, 0.75f}, Case{4032, 2268, 0.6f}, Case{4032, 3024, 0.5f}}) {
        sGdcMetaInfo meta = FullFrame(c.w, c.h);
        float limit = 0;
        CISPBESProcDrvFennel::GetMaxGDCStrength(nullptr, &meta, &limit);
        EXPECT_FLOAT_EQ(limit, c.limit) << c.w << "x" << c.h;
    }
}

TEST_F(Gdc, WarpJobOfIdentityStripsMapsEveryPointOntoItself) {
    const float identity[2][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    // Six words for each strip and eight for the rest of the job, so two strips fill the buffer
    // exactly with 20 words.
    uint32_t job[6 * 2 + 8];
    uint32_t words = 0;
    ASSERT_EQ(bes->SetWarperM3DmaBuffer(identity[0], 2, 64, 256, 128, 256, 128, 0, 0,
                                        warp::kJobWeights, job, sizeof(job), &words),
              0);
    ASSERT_EQ(words, 20u);
    EXPECT_EQ(job[0], 1u | 8u << 16 | 4u << 24);  // 8 tiles across, 4 tile rows
    EXPECT_EQ(job[1], 8u | 2u << 8);              // strips of 2 tile rows
    const std::vector<int32_t> xy = RunOnWarper(job, words);
    ASSERT_EQ(xy.size(), 2u * 9 * 5);
    for (uint32_t r = 0; r <= 4; r++) {
        for (uint32_t n = 0; n <= 8; n++) {
            EXPECT_EQ(xy[2 * (r * 9 + n)], static_cast<int32_t>(32 * 16 * n));
            EXPECT_EQ(xy[2 * (r * 9 + n) + 1], static_cast<int32_t>(32 * 16 * r));
        }
    }
}

// Jobs built earlier decide where the counter stands, so the test reads it before each job instead
// of assuming 0. Five jobs take it through its four values and past the wrap from 3 to 0.
TEST_F(Gdc, WeightTestModesStepAProgramWideCounterPerJob) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint32_t job[6 + 8];
    uint32_t words = 0;
    struct Case {
        uint32_t mode, inW, outW;
        double base, step;  // w = base + step x counter
    };
    for (const Case c :
         {Case{1, 64, 64, 1.0, 0.25}, Case{2, 320, 64, 0.2, 0.075}, Case{2, 256, 64, 1.0, 0.0}}) {
        bes->SetWarpWeightMode(c.mode);
        for (int n = 0; n < 5; n++) {
            const uint32_t counter = CISPBESProcDrvFennel::WarpTestCounter();
            ASSERT_EQ(bes->SetWarperM3DmaBuffer(identity, 1, 32, c.inW, c.inW, c.outW, c.outW, 0, 0,
                                                1, job, sizeof(job), &words),
                      0);
            EXPECT_EQ(CISPBESProcDrvFennel::WarpTestCounter(), (counter + 1) & 3);
            // The job holds w - 1 in 16.16 fixed point, cut toward zero: mode 1 at counter 2 has w
            // = 1.5 and gives 32768.
            const double w = c.base + c.step * counter;
            EXPECT_EQ(static_cast<int32_t>(job[4]), static_cast<int32_t>((w - 1) * 65536))
                << "mode " << c.mode << " counter " << counter;
        }
    }
}

TEST_F(Gdc, BuildersRefuseWhatTheirBufferOrTheJobCannotHold) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint32_t job[CISPBESProcDrvFennel::kHeaderJobWords + 6] = {};
    // Starts at 99 so that a refusal that reports 0 can be told from one that leaves the count
    // alone.
    uint32_t words = 99;
    // No strip when the height spans fewer tile rows than a strip: the head alone.
    EXPECT_EQ(bes->SetWarperM3DmaBuffer(identity, 0, 32, 64, 64, 64, 64, 0, 0, 0, job, 8, &words),
              0);
    EXPECT_EQ(words, 2u);
    // The accepted call above may have written this word, so it is cleared before the check that a
    // refused job writes nothing.
    job[0] = 0;
    // Too small a buffer, a strip below 32 lines and more than 255 tile rows are refused.
    EXPECT_EQ(
        bes->SetWarperM3DmaBuffer(identity, 1, 32, 64, 64, 64, 64, 0, 0, 0, job, 13 * 4, &words),
        -1);
    EXPECT_EQ(words, 0u);
    EXPECT_EQ(job[0], 0u) << "a refused job leaves the buffer untouched";
    EXPECT_EQ(bes->SetWarperM3DmaBuffer(identity, 4, 16, 64, 64, 64, 64, 0, 0, 0, job, sizeof(job),
                                        &words),
              -1);
    // The tile row count sits in the first word from bit 24 up, where only 8 bits remain, so 256
    // does not fit.
    EXPECT_EQ(bes->SetWarperM3DmaBuffer(identity, 256, 32, 64, 64, 64, 64, 0, 0, 0, job,
                                        sizeof(job), &words),
              -1);
    GDCHeader header{};
    GDCTable table{};
    sGdcMetaInfo meta = FullFrame();
    meta.numPass = 1;
    EXPECT_EQ(bes->SetGDCCpuBuffer(&header, &table, &meta, job, 144 * 4, &words, kGdcPassFirst),
              -1);
    EXPECT_EQ(
        bes->SetGDCM3Buffer(job, 140 * 4, &words, 0, 0, 18, table.entry, {0, 0, 64, 64}, 64, 64),
        -1);
    EXPECT_EQ(bes->SetWarperGDCM3DmaBuffer(identity, 1, 32, 64, 64, 64, 64, 0, &header, &table, job,
                                           144 * 4, &words),
              -1);
    // 13433 nodes at most: 4096x3360 has 129 x 106 = 13674.
    static int32_t mesh[2 * 13674];
    uint32_t count = 1;
    const sGdcCfg lens = Lens(0.5);
    EXPECT_EQ(bes->SetGDCMeshBuffer(mesh, sizeof(mesh), &count, &lens, {0, 0, 4096, 3360}), -1);
    EXPECT_EQ(count, 0u);
}

// Node positions are relative to the rectangle, so its origin (100, 200) does not show in the
// results. Node 5 is row 1, column 1 of the four-wide mesh, the optical centre, where the
// displacement is zero.
TEST_F(Gdc, MeshMovesNodesByTheForwardModel) {
    const sGdcCfg lens = Lens(0.5);  // forward term -0.5 %/mm^2: nodes move outward
    static int32_t mesh[2 * 4 * 4];
    uint32_t count = 0;
    // 65x65 around its centre (32, 32): 4 x 4 nodes 32 apart.
    ASSERT_EQ(bes->SetGDCMeshBuffer(mesh, sizeof(mesh), &count, &lens, {100, 200, 65, 65}), 0);
    ASSERT_EQ(count, 32u);
    EXPECT_EQ(mesh[2 * 5], 32 * 16);  // the centre node stays
    EXPECT_EQ(mesh[2 * 5 + 1], 32 * 16);
    const double p = 0.0014, rho = std::hypot(32.0, 32.0) * p;
    const double f = 1 / (1 - 0.5 * rho * rho / 100);
    EXPECT_EQ(mesh[0], static_cast<int32_t>(std::round((32 - 32 * f) * 16)));
}

// At full strength a sample passes through the inverse model alone; below it, the forward model
// scaled by the strength comes first. Sample 100 is 500 pixels or 0.7 mm: the first way gives
// 498.78 pixels, the second goes through 0.7017 mm to 499.98.
TEST_F(Gdc, RadialTableChainsTheModelsBelowFullStrength) {
    sGdcCfg lens = Lens(0.5);
    const sGdcMetaInfo meta = FullFrame();
    float corrected[256], radius[256], chained[256];
    bes->GetGDCTable(&lens, &meta, corrected, radius);
    EXPECT_FLOAT_EQ(radius[100], 500.0f);  // step ceil(1101 / 256) = 5
    const double x = 500 * 0.0014;
    EXPECT_NEAR(corrected[100], x / (1 + 0.005 * x * x) / 0.0014, 1e-3);
    lens.strength = 0.99f;
    bes->GetGDCTable(&lens, &meta, chained, radius);
    const double f = x / (1 - 0.5 * x * x * 0.99 / 100);
    EXPECT_NEAR(chained[100], f / (1 + 0.005 * f * f) / 0.0014, 1e-2);
    // Past the largest radius the offset stays constant.
    EXPECT_NEAR(corrected[255] - radius[255], corrected[250] - radius[250], 1e-3);
}

TEST_F(Gdc, ValidRectangleShrinksWithBarrelCorrection) {
    sGdcMetaInfo meta = FullFrame();
    GDCHeader header{};
    GDCTable table{};
    const sGdcCfg none = Lens(0);
    bes->GetM3GDCParamters(&none, &meta, &header, &table, 1);
    EXPECT_EQ(meta.validX, 0u);
    EXPECT_EQ(meta.validW, 1920u);
    const sGdcCfg lens = Lens(-0.5);  // I moves the edges outward, off the frame: all valid
    bes->GetM3GDCParamters(&lens, &meta, &header, &table, 1);
    EXPECT_EQ(meta.validW, 1920u);
    const sGdcCfg pin = Lens(0.5);  // edges move inward
    bes->GetM3GDCParamters(&pin, &meta, &header, &table, 1);
    EXPECT_GT(meta.validX, 0u);
    // The optical centre, 959.5, is the middle of columns 0 to 1919, so the margin lost is the
    // same on both sides.
    EXPECT_EQ(meta.validW, 1920 - 2 * meta.validX);
    EXPECT_EQ(meta.validH, 1080 - 2 * meta.validY);
}

}  // namespace
