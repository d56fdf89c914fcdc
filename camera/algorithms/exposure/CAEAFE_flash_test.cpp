// The flash sequence of the exposure engine, closed through the simulated scene: a flash-off
// frame, a preflash frame lit by the flash, the predicted main-flash illuminance, the main-flash
// exposure and the way back. Predictions are checked against a double-precision recomputation
// from the tiles the engine metered.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::ExposureLoop;

class FlashExposureTest : public ::testing::Test {
protected:
    void SetUp() override { algorithms::testing::FrameworkHeapInit(); }

    using Tiles = std::vector<std::vector<double>>;
    static Tiles TilesOf(const CAEAFE& e) {
        Tiles t(16, std::vector<double>(16));
        for (size_t r = 0; r < 16; r++)
            for (size_t c = 0; c < 16; c++)
                t[r][c] = e.TileLuma(r, c);
        return t;
    }
    // The lux formula: (binning / 256) x clock x trunc(B x 2^5 x 472) / (EIT x 100000).
    static double Lux(double b, double binning, double eit) {
        const double v = binning / 256.0 * 46.7e6 * std::trunc(b * 32 * 472) / (eit * 100000.0);
        return v < 65535 ? v : 65535;
    }

    // The predicted main-flash illuminance of the tile path.
    static double PredictedW4(const CAEAFE& e, const Tiles& off, const Tiles& pre, double k) {
        const sFlashAEParams& so = e.FlashOffSnapshot();
        const sFlashAEParams& sp = e.PreflashSnapshot();
        double added[16][16];
        double predicted[16][16];
        uint32_t sum = 0;
        for (int r = 0; r < 16; r++) {
            for (int c = 0; c < 16; c++) {
                const double la = static_cast<float>(
                    Lux(off[r][c], so.binningGain, static_cast<double>(so.setting.eit)));
                const double lp =
                    std::fmax(static_cast<float>(Lux(pre[r][c], sp.binningGain,
                                                     static_cast<double>(sp.setting.eit))),
                              la);
                added[r][c] = std::trunc(lp - la);
                sum = static_cast<uint32_t>(sum + (lp - la));
                predicted[r][c] = std::trunc(la + k * (lp - la) + 0.5);
            }
        }
        // The cap of a tile's weight, linear in Q8 steps through (100, 16), (500, 8), (1000, 1).
        const double lo = so.luxEstimate;
        const auto step = [lo](double x0, double x1, double v0, double v1) {
            const double t = std::floor((lo - x0) * 256 / (x1 - x0));
            return v0 + std::floor((v1 - v0) * t / 256);
        };
        const double cap = lo <= 100    ? 16
                           : lo >= 1000 ? 1
                           : lo <= 500  ? step(100, 500, 16, 8)
                                        : step(500, 1000, 8, 1);
        const double u = 1024 / 256;
        double weighted = 0;
        double weights = 0;
        for (int r = 0; r < 16; r++) {
            for (int c = 0; c < 16; c++) {
                const double share = sum == 0 ? 0 : std::trunc(added[r][c] * 1024 / sum);
                const double w = std::fmin(std::fmax(share, u), cap * u);
                weighted += predicted[r][c] * w;
                weights += w;
            }
        }
        return std::trunc(weighted / weights);
    }

    // Converges at `lux`, takes the flash-off snapshot, then exposes one preflash frame in which
    // the middle of the picture gets `gain` times its light.
    void Preflash(ExposureLoop& loop, double lux, double gain) {
        loop.scene.lux = lux;
        loop.Run(60);
        off = TilesOf(*loop.engine);
        loop.engine->StoreAEParamsWithFlashOff();
        loop.scene.pattern = [gain](double u, double v) {
            const double d = (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5);
            const double g =
                gain * std::exp(-d / 0.03) + (gain < 1 ? gain : 1.0) * (1 - std::exp(-d / 0.03));
            sim::world::Rgb t = sim::world::Scene::Texture(u, v);
            return sim::world::Rgb{t[0] * g, t[1] * g, t[2] * g};
        };
        loop.engine->SetPreflash(true);
        loop.Step();
        pre = TilesOf(*loop.engine);
        loop.engine->StoreAEParamsWithPreflash();
    }

    Tiles off;
    Tiles pre;
};

TEST_F(FlashExposureTest, PreflashPredictsTheMainFlashIlluminanceTileByTile) {
    // A lit middle, a 2.5x stronger main flash; then a preflash darker than the flash-off frame,
    // where the flash adds nothing and every tile weighs the same.
    struct Case {
        double lux;
        double gain;
        uint32_t b1;
    };
    for (const Case c : {Case{20, 6.0, 640}, Case{300, 3.0, 256}, Case{40, 0.5, 512}}) {
        ExposureLoop loop;
        Preflash(loop, c.lux, c.gain);
        loop.engine->GetBrightnessDiff(c.b1, 256, true, 0, 0, 0);
        const double k = c.b1 / 256.0;
        EXPECT_NEAR(loop.engine->PreflashWord(3), PredictedW4(*loop.engine, off, pre, k), 1.0)
            << c.lux << " lux";
        EXPECT_EQ(loop.engine->PreflashWord(1), loop.engine->FlashOffSnapshot().luxEstimate);
        EXPECT_EQ(loop.engine->PreflashWord(2), loop.engine->PreflashSnapshot().luxEstimate);
        if (c.gain < 1) {
            // The flash added nothing: the flash-off illuminance stands.
            sAEMetaData r{};
            loop.engine->EstimateFlashLux(&r);
            EXPECT_EQ(r.luxEstimate, loop.engine->FlashOffSnapshot().luxEstimate);
        }
    }
}

TEST_F(FlashExposureTest, MainFlashScalesThePreflashExposureAndRestoreReturnsToAmbient) {
    ExposureLoop loop;
    Preflash(loop, 20, 6.0);
    loop.engine->GetBrightnessDiff(512, 256, true, 0, 0, 0);
    const sFlashAEParams ambient = loop.engine->FlashOffSnapshot();
    loop.engine->StoreAEParamsAmbient();
    sAEMainFlashParams p{};
    p.mainFlashTarget = 60;
    loop.engine->SetMainFlashParamsSet(p);
    sAEMetaDataExt r{};
    loop.engine->AdjustParamsForMainFlash(&r);

    // The expected illuminance of the target brightness at the preflash EIT, over the predicted.
    const sFlashAEParams& sp = loop.engine->PreflashSnapshot();
    const double expected = std::fmin(
        65535.0, std::trunc(Lux(60, sp.binningGain, static_cast<double>(sp.setting.eit))));
    const double ratio = std::trunc(expected * 256 / loop.engine->PreflashWord(3) + 0.5);
    ASSERT_LT(ratio, 256);  // a bright main flash: less exposure than the preflash frame
    const double preflashEIT = static_cast<double>(sp.setting.exposure) * sp.setting.analogGain /
                               256 * sp.setting.digitalGain / 256;
    const double mainEIT =
        static_cast<double>(r.exposure) * r.analogGain / 256 * r.digitalGain / 256;
    EXPECT_NEAR(mainEIT / preflashEIT, ratio / 256, 0.02);
    EXPECT_GE(r.analogGain, 256);
    EXPECT_GE(r.digitalGain, 256);
    EXPECT_TRUE(loop.engine->PendingMainFlash());
    EXPECT_EQ(r.sifrEnabled, 0u);

    // The host block of a frame lit by the main flash reports the flash's illuminance.
    sAEMetaData lit{};
    loop.engine->EstimateFlashLux(&lit);
    ASSERT_NE(loop.engine->FlashLux(), loop.engine->LuxEstimate());
    auto host = std::make_unique<sCIspMetaDataSharedAE>();
    loop.meta.flash.flashFrame = 1;
    loop.engine->GetHostMetaData(&loop.meta, host.get());
    EXPECT_EQ(host->lux, loop.engine->FlashLux());
    loop.meta.flash.flashFrame = 0;
    loop.engine->GetHostMetaData(&loop.meta, host.get());
    EXPECT_EQ(host->lux, loop.engine->LuxEstimate());

    // The three frames of the sequence: preflash, main flash, ambient.
    r.updateFlags = kAEUpdateAll | kAEUpdateFlashExposure;
    loop.engine->AddRestoreParamsForMainFlash(&r, nullptr);
    EXPECT_EQ(r.bracketCount, 3);
    EXPECT_EQ(r.bracketingMode, eAEBracketingMode::Hidden);
    const EITUpdateParams* slot = r.table.single.brackets;
    EXPECT_EQ(slot[0].exposure, sp.setting.exposure);
    EXPECT_EQ(slot[0].isFirstBracket, 1);
    EXPECT_EQ(slot[1].exposure, r.exposure);
    EXPECT_EQ(slot[1].updateFlags & kAEUpdateFlashExposure, 0);
    EXPECT_EQ(slot[2].exposure, ambient.setting.exposure);
    EXPECT_EQ(slot[2].isLastBracket, 1);

    sAEMetaDataExt back{};
    loop.engine->RestoreFlashOffAEParams(&loop.meta, &back, nullptr, &ambient, nullptr);
    EXPECT_FALSE(loop.engine->PendingMainFlash());
    EXPECT_EQ(loop.engine->CurrentUpdate().exposure, ambient.setting.exposure);
    EXPECT_EQ(loop.engine->CurrentUpdate().analogGain, ambient.setting.analogGain);
    EXPECT_EQ(back.luxEstimate, ambient.luxEstimate);
}

TEST_F(FlashExposureTest, AFrameWithoutStatisticsTakesTheFlashMeteringWhileAMainFlashIsPending) {
    ExposureLoop loop;
    Preflash(loop, 20, 6.0);
    loop.engine->GetBrightnessDiff(512, 256, true, 0, 0, 0);
    const sFlashAEParams ambient = loop.engine->FlashOffSnapshot();
    loop.engine->StoreAEParamsAmbient();

    // Nothing pending: only the stability passes to the other channel's frame.
    auto host = std::make_unique<sCIspMetaDataSharedAE>();
    auto r = std::make_unique<sAEMetaData>();
    loop.engine->GetCrossChannelMetaData(r.get(), host.get());
    EXPECT_EQ(r->flashBrightness, 0u);
    EXPECT_EQ(host->lux, 0u);
    EXPECT_EQ(host->preflashTileBrightness[8 * 16 + 8], 0);

    sAEMainFlashParams p{};
    p.mainFlashTarget = 60;
    loop.engine->SetMainFlashParamsSet(p);
    sAEMetaDataExt adjusted{};
    loop.engine->AdjustParamsForMainFlash(&adjusted);
    sAEMetaData lit{};
    loop.engine->EstimateFlashLux(&lit);
    ASSERT_TRUE(loop.engine->PendingMainFlash());
    ASSERT_GT(loop.engine->PreflashWord(4), 0.0f);

    loop.engine->GetCrossChannelMetaData(r.get(), host.get());
    EXPECT_EQ(r->flashBrightness, static_cast<uint32_t>(loop.engine->PreflashWord(4)));
    EXPECT_EQ(r->luxEstimate, loop.engine->FlashLux());
    EXPECT_EQ(host->lux, loop.engine->FlashLux());
    for (size_t row = 0; row < 16; row++) {
        for (size_t col = 0; col < 16; col++) {
            const size_t k = row * 16 + col;
            EXPECT_EQ(r->tileWeights[k], loop.engine->TileWeight(row, col)) << k;
            EXPECT_EQ(host->tileWeights[k], loop.engine->TileWeight(row, col)) << k;
            EXPECT_EQ(host->flashOffTileBrightness[k], static_cast<uint16_t>(off[row][col])) << k;
            EXPECT_EQ(host->preflashTileBrightness[k], static_cast<uint16_t>(pre[row][col])) << k;
        }
    }
    // The lit middle: the preflash tiles differ from the flash-off ones.
    EXPECT_GT(host->preflashTileBrightness[8 * 16 + 8], host->flashOffTileBrightness[8 * 16 + 8]);

    // Back to ambient: the partner's frame no longer takes the flash metering.
    sAEMetaDataExt back{};
    loop.engine->RestoreFlashOffAEParams(&loop.meta, &back, nullptr, &ambient, nullptr);
    auto later = std::make_unique<sAEMetaData>();
    loop.engine->GetCrossChannelMetaData(later.get(), nullptr);
    EXPECT_EQ(later->flashBrightness, 0u);
    EXPECT_EQ(later->luxEstimate, 0u);
}

TEST_F(FlashExposureTest, FlashLimitsBoundTheMainFlashExposure) {
    ExposureLoop loop;
    Preflash(loop, 20, 1.5);  // a weak flash: more light needed than the preflash had
    loop.engine->GetBrightnessDiff(256, 256, true, 0, 0, 0);
    sAEMainFlashParams p{};
    p.mainFlashTarget = 200;
    p.maxFlashAnalogGain = 512;
    p.maxFlashDigitalGain = 384;
    loop.engine->SetMainFlashParamsSet(p);
    sAEMetaDataExt r{};
    loop.engine->AdjustParamsForMainFlash(&r);
    EXPECT_LE(r.analogGain, 512);
    EXPECT_LE(r.digitalGain, 384);
    EXPECT_GT(static_cast<uint64_t>(r.analogGain) * r.digitalGain, 256u * 256u);
}

// The reported power ratio of a main flash weaker than the preflash, from the preflash's
// illuminance estimate: (added - predicted + predicted x f) / added. A weak flash in bright
// ambient light predicts far more than it adds, and the ratio stops at 0.
TEST_F(FlashExposureTest, ReducedMainFlashReportsItsPowerRatioNeverBelowZero) {
    struct Case {
        const char* name;
        double lux;
        double gain;
        uint32_t b1;
        uint32_t f;
    };
    for (const Case c : {Case{"flash dominates", 20, 6.0, 2560, 192},
                         Case{"ambient dominates", 300, 1.5, 16, 32}}) {
        SCOPED_TRACE(c.name);
        ExposureLoop loop;
        loop.engine->PropertyWrite(0x106, 0);  // the illuminance estimate of the whole frame
        Preflash(loop, c.lux, c.gain);
        loop.engine->GetBrightnessDiff(c.b1, 256, true, 0, 0, 0);
        const double w1 = loop.engine->PreflashWord(0);
        const double w4 = loop.engine->PreflashWord(3);
        ASSERT_GT(w1, 0);
        const double expected = ((w1 - w4) + w4 * c.f / 256) * 256 / w1;
        sAEMetaDataExt r{};
        loop.engine->AdjustEITParams(&r, c.f);
        if (expected > 0) {
            EXPECT_NEAR(r.flash.flashRatio, expected, 1.0);
        } else {
            ASSERT_LT(expected, -256) << "the case does not reach below 0";
            EXPECT_EQ(r.flash.flashRatio, 0u);
        }
    }
}

TEST_F(FlashExposureTest, ManualFlashExposureIsAppliedAtMostForThreeTenthsOfASecond) {
    ExposureLoop loop;
    loop.Run(5);
    loop.engine->SetManualFlashExposure({1, {}, 500'000, 512, 300});
    sAEMetaData r{};
    r.vFrameSize = 100;
    loop.engine->ManualFlashExposureOverride(&r);
    EXPECT_EQ(r.exposure, 46'700'000u * 3 / 10);
    EXPECT_EQ(r.analogGain, 512);
    EXPECT_EQ(r.digitalGain, 300);
    // The frame is long enough for the exposure and the flash's margin.
    EXPECT_GE(r.vFrameSize, r.exposure / 2348);
    EXPECT_TRUE(loop.engine->PendingMainFlash());
}

TEST_F(FlashExposureTest, FlashFrameLengthAtOrAboveTheCeilingLeavesTheLimits) {
    ExposureLoop loop;
    loop.engine->SetVirtualFrameSize(0, 1000, 3000, 46'700'000);
    loop.Run(5);
    for (const uint32_t f : {3000u, 4000u}) {
        sAEMainFlashParams p{};
        p.flashFrameLength = f;
        loop.engine->SetMainFlashParamsSet(p);
        loop.engine->StoreAEParamsWithFlashOff();
        sAEControlParam c{};
        loop.engine->GetControlParam(&c);
        EXPECT_EQ(c.virtFrmHeight, 1000u);
        EXPECT_EQ(c.maxVirtFrmHeight, 3000u);
    }
    // Within the limits the flash's length becomes the ceiling.
    sAEMainFlashParams p{};
    p.flashFrameLength = 2000;
    loop.engine->SetMainFlashParamsSet(p);
    loop.engine->StoreAEParamsWithFlashOff();
    sAEControlParam c{};
    loop.engine->GetControlParam(&c);
    EXPECT_EQ(c.virtFrmHeight, 1000u);
    EXPECT_EQ(c.maxVirtFrmHeight, 2000u);
}

}  // namespace

TEST_F(FlashExposureTest, FaceMeteringComparesTheSceneWithoutFacesAndEasesDimScenes) {
    // Face metering with no face seen: the scene's metered brightness with and without the
    // preflash, and a main-flash target raised by 1.3 in a scene that the preflash leaves dim,
    // never above the highest face target (184).
    struct Case {
        double lux;
        double gain;
        float boost;
    };
    for (const Case c : {Case{0.5, 1.5, 1.3f}, Case{300, 3.0, 1.0f}}) {
        ExposureLoop loop;
        ASSERT_TRUE(loop.engine->SetMeteringMode(MeteringMode::Faces));
        Preflash(loop, c.lux, c.gain);
        loop.engine->GetBrightnessDiff(512, 256, true, 0, 0, 0);
        const sFlashAEParams& o = loop.engine->FlashOffSnapshot();
        const sFlashAEParams& p = loop.engine->PreflashSnapshot();
        EXPECT_EQ(p.meteringResult[6], 0u) << "no face weight";
        const float la = loop.engine->EstimateLuxLevel(static_cast<float>(o.meteringResult[2]),
                                                       o.binningGain, o.setting.eit);
        const float lp =
            std::fmax(loop.engine->EstimateLuxLevel(static_cast<float>(p.meteringResult[2]),
                                                    p.binningGain, p.setting.eit),
                      la);
        EXPECT_FLOAT_EQ(loop.engine->PreflashWord(1), la) << c.lux;
        EXPECT_FLOAT_EQ(loop.engine->PreflashWord(3), la + 2 * (lp - la) + 0.5f) << c.lux;
        if (c.boost > 1)
            ASSERT_LT(lp, 5.0f) << "a dim scene";
        EXPECT_EQ(loop.engine->MainFlashTarget(),
                  static_cast<uint32_t>(
                      std::fmin(184.0f, c.boost * static_cast<float>(p.meteringResult[1]))))
            << c.lux;
    }
}

namespace {

// The frame's sensor as its tuning answers for slow-sync flash; remembers the frame it was asked
// about.
struct SlowSyncAnswer final : IAESlowSyncSupport {
    bool supported = false;
    mutable const sMetaData* asked = nullptr;
    bool SlowSyncSupported(const sMetaData* frame) const override {
        asked = frame;
        return supported;
    }
};

}  // namespace

TEST_F(FlashExposureTest, SlowSyncFlashIsPlannedWhereTheSensorSupportsItAndItIsOn) {
    // Each case against a twin loop that never asks the sensor: where a plan is due the twin is
    // planned by hand with the preflash's target, a gap of the frame's read-out plus 4.6 ms,
    // 16 ms steps and 250 ms at most; elsewhere both predict tile by tile. A read-out as long as
    // the longest exposure leaves no room for the flash, and no plan is made.
    struct Case {
        bool supported;
        bool on;
        uint32_t readoutUs;
        bool planned;
    };
    constexpr uint32_t kB1 = 640;
    for (const Case c : {Case{true, true, 12000, true}, Case{true, true, 250000, false},
                         Case{true, false, 12000, false}, Case{false, true, 12000, false}}) {
        SCOPED_TRACE(testing::Message() << "supported " << c.supported << " on " << c.on
                                        << " read-out " << c.readoutUs);
        const bool asksForAPlan = c.supported && c.on;
        ExposureLoop loop;
        SlowSyncAnswer answer;
        answer.supported = c.supported;
        loop.engine->SlowSyncSupportSet(&answer);
        loop.engine->SetSlowSyncFlash(c.on);
        Preflash(loop, 20, 6.0);
        loop.meta.readoutTimeUs = c.readoutUs;
        loop.engine->GetBrightnessDiff(kB1, 256, true, 0, 0, 0);
        EXPECT_EQ(answer.asked, &loop.meta) << "the sensor is asked about the preflash frame";

        ExposureLoop twin;
        twin.engine->SetSlowSyncFlash(c.on);
        Preflash(twin, 20, 6.0);
        twin.meta.readoutTimeUs = c.readoutUs;
        if (asksForAPlan) {
            const sFlashAEParams& p = twin.engine->PreflashSnapshot();
            sAEMainFlashParams mainFlash{};
            twin.engine->GetMainFlashParams(&mainFlash);
            const double clock = sim::world::SensorTiming{}.pixelClock;
            const auto target = static_cast<int32_t>(p.meteringResult[1]);
            float flash = 0, exposure = 0, w5 = 0, localTarget = 0, w4 = 0, boost = 0;
            int32_t gain = 0;
            bool slowSync = false;
            twin.engine->GetSlowSyncParameters(
                kB1 * 256 / 65536.0f, target, target, false, 0, 0,
                static_cast<float>(clock * (c.readoutUs + 4600) / 1e6),
                static_cast<float>(mainFlash.maxFlashExposure),
                static_cast<float>(clock * 16 / 1000), static_cast<float>(clock * 250 / 1000), 0,
                &flash, &exposure, &gain, &slowSync, &w5, &localTarget, &w4, &boost);
            EXPECT_EQ(slowSync, c.planned);
            EXPECT_EQ(loop.engine->SlowSyncPlan(), slowSync);
            float planFlash = 0, planExposure = 0;
            int32_t planGain = 0;
            loop.engine->SlowSyncPlanGet(&planFlash, &planExposure, &planGain);
            EXPECT_FLOAT_EQ(planFlash, flash);
            EXPECT_FLOAT_EQ(planExposure, exposure);
            EXPECT_EQ(planGain, gain);
            EXPECT_FLOAT_EQ(loop.engine->PreflashWord(4), w5);
            EXPECT_FLOAT_EQ(loop.engine->SlowSyncReference(), twin.engine->SlowSyncReference());
            EXPECT_EQ(loop.engine->SlowSyncDiagnostics().flashLedGain[1],
                      twin.engine->SlowSyncDiagnostics().flashLedGain[1]);
        } else {
            twin.engine->GetBrightnessDiff(kB1, 256, true, 0, 0, 0);
            EXPECT_FALSE(loop.engine->SlowSyncPlan());
            EXPECT_FLOAT_EQ(loop.engine->PreflashWord(3), twin.engine->PreflashWord(3));
            EXPECT_FLOAT_EQ(loop.engine->PreflashWord(4), twin.engine->PreflashWord(4));
        }
        for (uint32_t r = 0; r < 16; r++)
            for (uint32_t col = 0; col < 16; col++)
                ASSERT_EQ(loop.engine->FlashShare(r, col), twin.engine->FlashShare(r, col))
                    << r << "," << col;
    }
}

namespace {

// Slow-sync flash on, where the frame's sensor supports it, with a 12 ms read-out: the preflash's
// brightness difference plans the main flash.
void SlowSyncOn(ExposureLoop& loop, SlowSyncAnswer& answer) {
    answer.supported = true;
    loop.engine->SlowSyncSupportSet(&answer);
    loop.engine->SetSlowSyncFlash(true);
    loop.meta.readoutTimeUs = 12000;
}

}  // namespace

// Under a slow-sync plan the main-flash frame is the plan's: its exposure at its gain with unity
// digital gain, a frame of the exposure's lines, and the plan's pulse placed to end before the
// read-out; the flash sequence ends there.
TEST_F(FlashExposureTest, ASlowSyncPlanSetsTheMainFlashFrame) {
    ExposureLoop loop;
    SlowSyncAnswer answer;
    Preflash(loop, 20, 6.0);
    SlowSyncOn(loop, answer);
    loop.engine->GetBrightnessDiff(640, 256, true, 0, 0, 0);
    ASSERT_TRUE(loop.engine->SlowSyncPlan());
    float flash = 0, exposure = 0;
    int32_t gain = 0;
    loop.engine->SlowSyncPlanGet(&flash, &exposure, &gain);
    ASSERT_GT(flash, 0);
    ASSERT_GT(exposure, flash);

    sAEMetaDataExt r{};
    loop.engine->AdjustParamsForMainFlash(&r);
    const sim::world::SensorTiming timing{};
    EXPECT_EQ(r.exposure, static_cast<uint32_t>(exposure));
    EXPECT_EQ(r.analogGain, gain);
    EXPECT_EQ(r.digitalGain, 256);
    EXPECT_EQ(r.vFrameSize, r.exposure / timing.lineLength) << "longer than the frame in force";
    EXPECT_EQ(loop.engine->CurrentUpdate().exposure, r.exposure);
    EXPECT_EQ(loop.engine->CurrentUpdate().analogGain, r.analogGain);
    EXPECT_EQ(loop.engine->CurrentUpdate().vFrameSize, r.vFrameSize);
    EXPECT_FALSE(loop.engine->FlashSequenceActive());
    EXPECT_TRUE(loop.engine->PendingMainFlash());

    EXPECT_EQ(r.flash.flashTimingValid, 1);
    EXPECT_EQ(r.flash.flashOnTimeUs,
              static_cast<uint32_t>(static_cast<uint64_t>(flash) * 1'000'000 / timing.pixelClock));
    EXPECT_EQ(r.flash.exposureUs,
              static_cast<uint32_t>(uint64_t{r.exposure} * 1'000'000 / timing.pixelClock));
    EXPECT_EQ(r.flash.leadUs, 1000u);
    EXPECT_EQ(r.flash.marginUs, 3600u);
    EXPECT_LE(uint64_t{loop.meta.readoutTimeUs} + r.flash.marginUs + r.flash.flashOnTimeUs,
              r.flash.exposureUs)
        << "the pulse ends inside the exposure, before the read-out";
    EXPECT_TRUE(r.sifrTurningOff);
}

// The illuminance of a frame lit by a planned main flash counts the flash's share by the ambient
// light: all of it in the dark, less as the light grows, 0.3 of it in a lit room.
TEST_F(FlashExposureTest, ASlowSyncPlanWeightsTheFlashsShareByTheAmbientLight) {
    // The scenes' flash-off illuminance comes to about 0.79 of their light.
    struct Case {
        double lux;
        float lowest;  // the weight that the flash-off illuminance must give
        float highest;
    };
    for (const Case c : {Case{8, 1.0f, 1.0f}, Case{15, 0.8f, 0.95f}, Case{200, 0.3f, 0.3f}}) {
        SCOPED_TRACE(c.lux);
        ExposureLoop loop;
        SlowSyncAnswer answer;
        Preflash(loop, c.lux, 6.0);
        SlowSyncOn(loop, answer);
        loop.engine->GetBrightnessDiff(640, 256, true, 0, 0, 0);
        ASSERT_TRUE(loop.engine->SlowSyncPlan());
        const float la = loop.engine->FlashOffSnapshot().lux;
        const float lp = loop.engine->PreflashSnapshot().lux;
        ASSERT_GT(lp, la);
        // B1 640 >> 8 = 2, the high byte of B2 256 = 1.
        const float d = (lp - la) * 2 * 1;
        const float w = la < 10 ? 1.0f : la < 20 ? 1.0f - 0.7f * (la - 10) / 10 : 0.3f;
        ASSERT_GE(w, c.lowest);
        ASSERT_LE(w, c.highest);
        sAEMetaData lit{};
        loop.engine->EstimateFlashLux(&lit);
        EXPECT_EQ(lit.luxEstimate, static_cast<uint32_t>(la + w * d + 0.5f));
    }
}
