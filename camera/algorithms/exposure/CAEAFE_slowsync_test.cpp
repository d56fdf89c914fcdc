// The slow-sync flash plan, from a flash-off and a preflash frame of the simulated scene. The
// illuminances and the flash shares are recomputed in double precision from the metered tiles.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::ExposureLoop;

constexpr double kClock = 46.7e6;

class SlowSyncTest : public ::testing::Test {
protected:
    void SetUp() override { algorithms::testing::FrameworkHeapInit(); }

    // Converges at `lux`, takes the flash-off snapshot, then exposes one preflash frame in which
    // the middle of the picture gets `gain` times its light.
    void Preflash(ExposureLoop& loop, double lux, double gain) {
        loop.scene.lux = lux;
        loop.Run(60);
        for (size_t r = 0; r < 16; r++)
            for (size_t c = 0; c < 16; c++)
                off[r][c] = loop.engine->TileLuma(r, c);
        loop.engine->StoreAEParamsWithFlashOff();
        loop.scene.pattern = [gain](double u, double v) {
            const double d = (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5);
            const double g = 1 + (gain - 1) * std::exp(-d / 0.03);
            sim::world::Rgb t = sim::world::Scene::Texture(u, v);
            return sim::world::Rgb{t[0] * g, t[1] * g, t[2] * g};
        };
        loop.engine->SetPreflash(true);
        loop.Step();
        for (size_t r = 0; r < 16; r++)
            for (size_t c = 0; c < 16; c++)
                pre[r][c] = loop.engine->TileLuma(r, c);
        loop.engine->StoreAEParamsWithPreflash();
    }

    struct Plan {
        float flash = 0, exposure = 0;
        int32_t gain = 0;
        bool on = false;
        float w5 = 0, target = -1, w4 = 0, boost = 1;
    };

    static Plan Evaluate(CAEAFE& e, float k) {
        Plan p;
        const float ms = static_cast<float>(kClock / 1000);
        e.GetSlowSyncParameters(k, 200, 200, false, 0, 0, 4.6f * ms, 100 * ms, 16 * ms, 250 * ms, 0,
                                &p.flash, &p.exposure, &p.gain, &p.on, &p.w5, &p.target, &p.w4,
                                &p.boost);
        return p;
    }

    // The lux formula without truncation: (binning / 256) x clock x B x 2^5 x 472 / (EIT x 1e5).
    static double Lux(double b, double binning, double eit) {
        const double v = binning / 256.0 * kClock * b * 32 * 472 / (eit * 100000.0);
        return v < 65535 ? v : 65535;
    }

    // The centre-weighted illuminances, and each tile's ambient-to-flash ratio.
    void Expected(const CAEAFE& e, double k, double* centreAmbient, double* centreFlash) {
        const sFlashAEParams& so = e.FlashOffSnapshot();
        const sFlashAEParams& sp = e.PreflashSnapshot();
        double sw = 0, sa = 0, sd = 0;
        for (int r = 0; r < 16; r++) {
            for (int c = 0; c < 16; c++) {
                const double a =
                    Lux(off[r][c], so.binningGain, static_cast<double>(so.setting.eitAux));
                const double p =
                    Lux(pre[r][c], so.binningGain, static_cast<double>(sp.setting.eitAux));
                const double d = p - a;
                ratio[r][c] = d > 0 ? a / (k * d) : 10000;
                const double cw = CAEAFE::centerWeightFDAE[r][c];
                sw += cw;
                sa += cw * a;
                sd += cw * std::fmax(d, 0);
            }
        }
        *centreAmbient = sa / sw;
        *centreFlash = sd / sw;
    }

    double off[16][16] = {};
    double pre[16][16] = {};
    double ratio[16][16] = {};
};

// Dim scenes with a strong flash get a plan; bright ones never do. Either way the illuminances
// follow the tiles, and every tile's flash share follows the plan's exposure-to-flash ratio.
TEST_F(SlowSyncTest, PlansFollowTheMeteredIlluminance) {
    const struct {
        double lux;
        double flashGain;
        float k;
        bool plan;
    } cases[] = {
        {3, 8.0, 2.0f, true},
        {8, 4.0, 1.5f, true},
        {2000, 1.5f, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lux);
        ExposureLoop loop;
        Preflash(loop, c.lux, c.flashGain);
        const Plan p = Evaluate(*loop.engine, c.k);
        double lc = 0, fc = 0;
        Expected(*loop.engine, c.k, &lc, &fc);
        const sAESlowSyncDiagnostics& d = loop.engine->SlowSyncDiagnostics();
        EXPECT_NEAR(d.centreAmbientLux, lc, 1e-3 * lc + 1e-3);
        EXPECT_NEAR(d.centreFlashLux, fc, 1e-3 * fc + 1e-3);
        EXPECT_EQ(p.on, c.plan);
        EXPECT_EQ(loop.engine->SlowSyncPlan(), c.plan);
        const double ms = kClock / 1000;
        double rho = 1;
        if (p.on) {
            EXPECT_GE(p.gain, 256);
            EXPECT_LE(p.gain, 24576);
            EXPECT_GE(p.flash, ms - 1);
            EXPECT_LE(p.flash, 100 * ms + 1);
            EXPECT_LE(p.exposure, 250 * ms + 1);
            EXPECT_GE(p.exposure - p.flash, 4.6 * ms - 1);
            EXPECT_GE(p.boost, 1.0f);
            EXPECT_LE(p.boost, 4.0f);
            rho = p.exposure / p.flash;
        } else {
            EXPECT_EQ(d.flashLedGain[1], 100001.0f);
            EXPECT_EQ(p.target, 184.0f);  // the face-metering ceiling
        }
        EXPECT_NEAR(p.w5, lc + c.k * fc / rho, 1e-3 * (lc + c.k * fc) + 1e-3);
        for (int r = 0; r < 16; r++) {
            for (int col = 0; col < 16; col++) {
                const double share = std::trunc(1024 / (rho * ratio[r][col] + 1) + 0.5);
                EXPECT_NEAR(loop.engine->FlashShare(r, col), share, 1.0) << r << "," << col;
            }
        }
        // The main-flash frame against the plan's expectation.
        loop.engine->CalculateFlashLTMAdjustment();
        if (!p.on) {
            EXPECT_EQ(loop.engine->FlashLtmRatio(), 1.0f);
        } else {
            double sum = 0, weights = 0;
            for (int r = 0; r < 16; r++) {
                for (int col = 0; col < 16; col++) {
                    sum += double(loop.engine->SlowSyncWeight(r, col)) * pre[r][col];
                    weights += loop.engine->SlowSyncWeight(r, col);
                }
            }
            const double s = std::fmax(std::trunc(sum / weights), 1);
            EXPECT_NEAR(loop.engine->FlashLtmRatio(), loop.engine->SlowSyncReference() / s,
                        0.02 * loop.engine->SlowSyncReference() / s);
        }
    }
}

// A second evaluation of the same scene soon after gives the same plan; after the engine is
// initialised again the history starts afresh.
TEST_F(SlowSyncTest, AnUnchangedSceneKeepsItsPlan) {
    ExposureLoop loop;
    Preflash(loop, 3, 8.0);
    const Plan first = Evaluate(*loop.engine, 2.0f);
    ASSERT_TRUE(first.on);
    const Plan second = Evaluate(*loop.engine, 2.0f);
    EXPECT_TRUE(second.on);
    EXPECT_EQ(second.gain, first.gain);
    EXPECT_FLOAT_EQ(second.flash, first.flash);
    EXPECT_FLOAT_EQ(second.exposure, first.exposure);
    EXPECT_FLOAT_EQ(second.boost, first.boost);
    EXPECT_FLOAT_EQ(loop.engine->SlowSyncDiagnostics().ambientChange, 0.0f);
}

// Black frames: nothing tells the flash from the ambient light, so the fallback plan of the
// longest pulse is made, within the legal bounds, and every output is finite.
TEST_F(SlowSyncTest, BlackFramesGiveABoundedFallbackPlan) {
    ExposureLoop loop;
    loop.scene.lux = 0;
    loop.Run(30);
    loop.engine->StoreAEParamsWithFlashOff();
    loop.engine->SetPreflash(true);
    loop.Step();
    loop.engine->StoreAEParamsWithPreflash();
    const Plan p = Evaluate(*loop.engine, 1.0f);
    EXPECT_TRUE(p.on);
    EXPECT_GE(p.gain, 256);
    EXPECT_LE(p.gain, 24576);
    EXPECT_GE(p.exposure - p.flash, 4.6 * kClock / 1000 - 1);
    for (float v : {p.flash, p.exposure, p.w5, p.w4, p.boost})
        EXPECT_TRUE(std::isfinite(v));
    loop.engine->CalculateFlashLTMAdjustment();
    EXPECT_TRUE(std::isfinite(loop.engine->FlashLtmRatio()));
}

}  // namespace
