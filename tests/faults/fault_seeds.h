#pragma once

// The cases of a fault run: one for each seed that a firmware's runs keep, each in a process of
// its own on both kinds of core, and one for the seed that FAULT_SEED names, to run it again:
//
//     FAULT_SEED=1234 build/native/tests/faults/warden/warden_faults_scenarios \
//         --gtest_filter='*SeedFromEnvironment/native'
//
// The fixture has `void RunSeed(uint64_t seed)`.

#include <gtest/gtest.h>

#include "sim/faults/fault_run.h"
#include "sim/scenario/scenario.h"

#define FAULT_SEED_CASE(fixture, seed) \
    TEST_P(fixture, Seed##seed) {      \
        RunSeed(seed);                 \
    }

#define FAULT_SEED_FROM_ENVIRONMENT(fixture)                                     \
    TEST_P(fixture, SeedFromEnvironment) {                                       \
        const std::optional<uint64_t> seed = sim::faults::SeedFromEnvironment(); \
        if (!seed)                                                               \
            GTEST_SKIP() << "FAULT_SEED=<seed> runs that seed";                  \
        RunSeed(*seed);                                                          \
    }                                                                            \
    SCENARIO_ON_BOTH_CORES(fixture)
