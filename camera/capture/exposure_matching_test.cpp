#include "camera/capture/exposure_matching.h"

#include <gtest/gtest.h>

#include <memory>

using namespace exposure_match;

namespace {

// One tick a microsecond, ten a line; mains at 100 Hz, so a flicker period is 10000 ticks.
sMatchContext Context() {
    sMatchContext c{};
    c.master = {1000000, 10, 10.0f, 4, 0.0f};
    c.slave = c.master;
    c.frameRate = 30 * 256;
    return c;
}

std::unique_ptr<sAEMetaData> Master(uint32_t exposure, uint16_t gain) {
    auto m = std::make_unique<sAEMetaData>();
    *m = {};
    m->exposure = exposure;
    m->analogGain = gain;
    m->sensorDigitalGain = m->digitalGain = 256;
    m->vFrameSize = 3400;
    m->flickerFrequency = 100 * 32768;
    return m;
}

}  // namespace

TEST(ExposureMatching, ASlaveThatNeedsLessLightTakesGainFirstThenTime) {
    const sMatchContext c = Context();
    struct Case {
        float ratio;
        uint16_t gain;
        uint32_t exposure;
        uint16_t slaveGain;
        uint32_t slaveExposure;
    };
    for (const Case& k :
         {Case{0.5f, 384, 20000, 256, 20000 / 256 * 384 / 2}, Case{0.8f, 512, 20000, 409, 20000}}) {
        SCOPED_TRACE(k.ratio);
        const auto master = Master(k.exposure, k.gain);
        sAEMetaData slave = *master;
        ExposureMatching(c, *master, slave, k.ratio);
        EXPECT_EQ(slave.analogGain, k.slaveGain);
        EXPECT_EQ(slave.exposure, k.slaveExposure);
        EXPECT_EQ(slave.exposureUs, slave.exposure) << "one tick a microsecond";
        EXPECT_EQ(slave.updateFlags & 0xFE, 0xFE);
    }
}

TEST(ExposureMatching, TheSlavesLongestIntegrationKeepsWholeFlickerPeriods) {
    struct Case {
        const char* what;
        uint32_t maxUs;
        uint32_t exposure;
        uint32_t result;
    };
    for (const Case& k : {Case{"a limit below one period stays as it is", 7000, 20000, 7000},
                          Case{"2.99 periods under the limit stay", 40000, 29900, 29900},
                          Case{"a limit of 2.5 periods gives 2", 25000, 30000, 20000}}) {
        SCOPED_TRACE(k.what);
        sMatchContext c = Context();
        c.maxExposureUs = k.maxUs;
        const auto master = Master(k.exposure, 256);
        sAEMetaData slave = *master;
        ExposureMatching(c, *master, slave, 1.0f);
        EXPECT_EQ(slave.exposure, k.result);
        // The brightness is kept in the gain.
        EXPECT_NEAR(static_cast<double>(slave.exposure) * slave.analogGain, k.exposure * 256.0,
                    slave.exposure);
    }
}

// The earlier family rounds the limit itself to whole periods and keeps an integration below it
// as it is; above it, the integration takes the rounded limit, which may lie just past the limit.
TEST(ExposureMatching, TheEarlierFamilyRoundsTheLongestIntegrationItselfToWholePeriods) {
    struct Case {
        const char* what;
        uint32_t maxUs;
        uint32_t exposure;
        uint32_t result;
    };
    for (const Case& k : {Case{"2.5 periods under a limit of 10 stay", 100000, 25000, 25000},
                          Case{"a limit of 2.5 periods gives 2", 25000, 30000, 20000},
                          Case{"a limit of 2.99 periods gives 3", 29900, 35000, 30000},
                          Case{"a limit below one period stays as it is", 7000, 20000, 7000}}) {
        SCOPED_TRACE(k.what);
        sMatchContext c = Context();
        c.maxExposureUs = k.maxUs;
        c.maxExposureInWholePeriods = true;
        const auto master = Master(k.exposure, 256);
        sAEMetaData slave = *master;
        ExposureMatching(c, *master, slave, 1.0f);
        EXPECT_EQ(slave.exposure, k.result);
        if (k.result == k.exposure)
            EXPECT_EQ(slave.analogGain, 256) << "the gain unchanged";
        EXPECT_NEAR(static_cast<double>(slave.exposure) * slave.analogGain, k.exposure * 256.0,
                    slave.exposure);
    }
}

TEST(ExposureMatching, WithoutSecondExposureItsFieldsTakeTheDefaultsOfTheFrameRatesWindow) {
    for (const auto& [rate, window] : {std::pair{60u * 256, 7800u}, std::pair{30u * 256, 16085u}}) {
        SCOPED_TRACE(rate);
        sMatchContext c = Context();
        c.frameRate = rate;
        const auto master = Master(10000, 512);
        sAEMetaData slave = *master;
        slave.sifrEnabled = 3;
        ExposureMatching(c, *master, slave, 1.0f);
        const uint32_t lines = window / 10;
        EXPECT_EQ(slave.sifrReadoutOffset, lines);
        EXPECT_EQ(slave.sifrExposure, lines * 10 / 4);
        EXPECT_EQ(slave.sifrAnalogGain, slave.analogGain);
        EXPECT_EQ(slave.sifrEnabled, 0u);
    }
}

TEST(ExposureMatching, TheSecondExposureBlendsBetweenHalfAndOneFlickerPeriod) {
    const uint32_t period = 10000;
    struct Case {
        uint32_t exposure;
        uint32_t second;
        uint16_t gain = 256;
        bool exactShare = false;
        uint16_t secondGain = 256;
    };
    for (const Case& k :
         {Case{4000, 1000},                     // below half a period: a quarter
          Case{7500, 7500 / 2 + 7500 / 4 / 2},  // half way: between E and E/4
          Case{12000, 10000},                   // a period, as E is longer
          // A quarter of 3x over a period: whole periods of half the time
          // (20000.5 ticks), the gain making up the rest. Cut to a tick first,
          // the half is two periods; exact, it is more than two, and its three
          // hold the quarter's 30000 at unity.
          Case{40001, 20000, 768, false, 384}, Case{40001, 30000, 768, true, 256}}) {
        SCOPED_TRACE(testing::Message() << k.exposure << " " << k.exactShare);
        auto r = Master(k.exposure, k.gain);
        SetSifrParam(*r, 0.25f, 1000000, period, k.exactShare);
        EXPECT_NEAR(static_cast<double>(r->sifrExposure), k.second, 1.0);
        EXPECT_EQ(r->sifrAnalogGain, k.secondGain);
    }
    auto r = Master(12000, 256);
    SetSifrParam(*r, 0.25f, 6000, period);
    EXPECT_EQ(r->sifrExposure, 6000u) << "a limit under one period is kept";
}

// The earlier family starts the slave's second exposure where the master's starts, in the
// slave's frame: the first exposure ends before it (in whole flicker periods where it is longer
// than one), the gain making up the time, and the request words come from the master.
TEST(ExposureMatching, TheSecondExposureCanStartWhereTheMastersDoes) {
    sMatchContext c = Context();
    c.sifr = true;
    c.sifrStartFromMaster = true;
    auto master = Master(8000, 256);
    master->sifrReadoutOffset = 3000;
    master->sifrEnabled = 2;
    sAEMetaData slave = *master;
    ExposureMatching(c, *master, slave, 1.0f);
    // The master's 3400 lines are 3403 of the slave's, and its start 3000 of them is 3003.
    ASSERT_EQ(slave.vFrameSize, 3403u);
    EXPECT_EQ(slave.sifrReadoutOffset, 3003u);
    EXPECT_EQ(slave.exposure, (3403u - 3003u) * 10);
    EXPECT_EQ(slave.analogGain, 512);
    EXPECT_EQ(slave.sifrEnabled, 2u);
    // Between half a period and one: the blend of the whole exposure (8000) and its quarter.
    EXPECT_NEAR(static_cast<double>(slave.sifrExposure), 0.6 * 8000 + 0.4 * 2000, 1.0);
}

// Without a second exposure on the master, the earlier family clears the slave's: no start, no
// integration, no request; its gains stay those of the first exposure, never 0.
TEST(ExposureMatching, WithoutASecondExposureTheEarlierFamilyClearsTheSlaves) {
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared);
        sMatchContext c = Context();
        c.sifr = true;
        c.sifrStartFromMaster = cleared;
        c.sifrClearedWhenOff = cleared;
        auto master = Master(8000, 512);
        master->sifrReadoutOffset = 3000;
        master->sifrEnabled = 0;
        sAEMetaData slave = *master;
        ExposureMatching(c, *master, slave, 1.0f);
        EXPECT_EQ(slave.sifrEnabled, 0u);
        EXPECT_EQ(slave.sifrAnalogGain, slave.analogGain);
        EXPECT_NE(slave.sifrAnalogGain, 0);
        EXPECT_EQ(slave.sifrDigitalGain, slave.digitalGain);
        if (cleared) {
            EXPECT_EQ(slave.sifrReadoutOffset, 0u);
            EXPECT_EQ(slave.sifrExposure, 0u);
        } else {
            EXPECT_NE(slave.sifrReadoutOffset, 0u) << "the window's start";
            EXPECT_NE(slave.sifrExposure, 0u) << "a quarter of the window";
        }
    }
}

// With the second camera leading (or the extended exposure on), an integration of up to 8200 us
// is multiplied by the ratio and a longer one stays, the gain making up the ratio: at a
// million ticks a second the bound is 8200 ticks.
TEST(ExposureMatching, UpTo8200MicrosecondsTheIntegrationTakesTheRatioALongerOneTheGain) {
    sMatchContext c = Context();
    c.teleClockMaster = true;
    struct Case {
        uint32_t exposure;
        uint32_t slaveExposure;
        uint16_t slaveGain;
    };
    for (const Case& k : {Case{8200, 16400, 256}, Case{8201, 8201, 512}}) {
        SCOPED_TRACE(k.exposure);
        const auto master = Master(k.exposure, 256);
        sAEMetaData slave = *master;
        ExposureMatching(c, *master, slave, 2.0f);
        EXPECT_EQ(slave.exposure, k.slaveExposure);
        EXPECT_EQ(slave.analogGain, k.slaveGain);
    }
}

// A frame longer than the slave's lines can count (a host's bracket may ask any length) is the
// longest the slave counts, for the hardware-sync master's rounding down and the others' up.
TEST(AdjustSlaveTiming, AFrameLongerThanTheSlaveCountsIsItsLongest) {
    for (const bool hardwareMaster : {true, false}) {
        SCOPED_TRACE(hardwareMaster);
        sMatchContext c = Context();
        c.master.lineTimeUs = 20.0f;  // twice the slave's line
        c.hardwareSyncMaster = hardwareMaster;
        c.syncMode = 1;
        const auto r = Master(1000, 256);
        r->vFrameSize = UINT32_MAX;
        AdjustSlaveTiming(c, *r);
        EXPECT_EQ(r->vFrameSize, UINT32_MAX);
    }
}
