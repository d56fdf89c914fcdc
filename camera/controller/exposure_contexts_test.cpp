/*
 * Checks the switch rule, the gain cap on both sides of its ceiling, and the record built for each
 * further context, with small tables of inputs and expected values.
 */
#include "camera/controller/exposure_contexts.h"

#include <gtest/gtest.h>

namespace {

TEST(ExposureContexts, OnlySensor356SwitchesContextsInItsFirstConfiguration) {
    // The first case meets every condition and each later one breaks exactly one, so a failure
    // points at the condition that was lost.
    struct sCase {
        uint32_t sensor, word, config, noSwitch;
        bool active;
    } constexpr kCases[] = {
        {356, 0x0001, 0, 0, true},  {356, kNoContextWord, 0, 0, false},  // no further contexts
        {356, 0x0001, 1, 0, false},                                      // another configuration
        {356, 0x0001, 0, 1, false},                                      // boot argument 5
        {329, 0x0001, 0, 0, false},
    };
    for (const sCase& c : kCases)
        EXPECT_EQ(ContextSwitchActiveFor(c.sensor, c.word, c.config, c.noSwitch), c.active)
            << c.sensor << " " << c.word << " " << c.config << " " << c.noSwitch;
}

TEST(ExposureContexts, AContextsGainCapIsTheGainStepTimesTheMaximumUpTo64x) {
    // 4096 * 640 / 64 is 40960, cut to 16384; 128 stands for 2x and 32 for 0.5x, so a cap may lie
    // below the maximum.
    EXPECT_EQ(ContextGainCap(4096, 640), 16384u) << "10x capped";
    EXPECT_EQ(ContextGainCap(4096, 128), 8192u);
    EXPECT_EQ(ContextGainCap(4096, 32), 2048u);
}

TEST(ExposureContexts, EachContextTakesItsFrameLengthsAndGain) {
    sEITParams first{};
    first.virtFrmHeight = 1000;
    first.maxVirtFrmHeight = 2000;
    first.maxAGC = first.maxHighAGC = 4096;
    first.pixelClock = 600'000'000;
    sCICConfigurationGet c{};
    c.frameLength = 3000;
    c.scaleFactor = 32;  // a cap below the maximum gain: the maximum holds
    struct sCase {
        uint32_t context, low, high, gain;
    } constexpr kCases[] = {
        {1, 1000, 2000, 4096},
        {2, 3000, 6000, 8192},
        {3, 3000, 3000, 8192},
        {4, 1000, 2000, 4096},
    };
    for (const sCase& k : kCases) {
        // The cap is 4096 * 32 / 64 = 2048, so 4096 wins and contexts 2 and 3 double it to 8192.
        const sEITParams p = ContextEITParams(k.context, first, c, 4096);
        EXPECT_EQ(p.virtFrmHeight, k.low) << k.context;
        EXPECT_EQ(p.maxVirtFrmHeight, k.high) << k.context;
        EXPECT_EQ(p.maxAGC, k.gain) << k.context;
        EXPECT_EQ(p.maxHighAGC, k.gain) << k.context;
        EXPECT_EQ(p.pixelClock, first.pixelClock) << "the rest is context 0's";
    }
    c.scaleFactor = 128;
    // The cap of 8192 replaces the maximum, and context 1 does not double it.
    EXPECT_EQ(ContextEITParams(1, first, c, 4096).maxAGC, 8192u) << "a cap above the maximum";
}

}  // namespace
