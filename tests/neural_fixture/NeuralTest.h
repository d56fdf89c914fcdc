#pragma once

// Tests of Neuron's pieces as they run: a framework task on the kit (tests/pelmo_fixture), with the
// accelerator's models mapped where the firmware expects them.
//
//     NEURAL_TEST(TaskManager, PushesAList) { auto& engine = neural_testing::Models().engine; ... }

#include <memory>

#include "sim/devices/neural/engine.h"
#include "sim/devices/neural/platform_blocks.h"
#include "sim/devices/neural/power.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace neural_testing {

inline constexpr uint64_t kPmuBase = 0x2'6B8A'0000;
inline constexpr uint64_t kDpeBase = 0x2'6B8E'C000;
inline constexpr uint64_t kDpeSystemBase = 0x2'6B8F'0000;
inline constexpr uint64_t kQoxBase = 0x2'6B8F'4000;
inline constexpr uint64_t kDpeBlockSize = 0x1000;
inline constexpr uint32_t kChipWord = 0x000B2007;

struct sModels {
    explicit sModels(kfx::pelmo::testing::Rig& rig);

    sim::neural::PowerUnit pmu;
    sim::neural::ControlBlock control;
    sim::neural::TimeCode timeCode;
    sim::neural::TimerFrequency frequency{24};
    sim::neural::L2CacheErrors l2cache;
    sim::neural::Engine engine;
    sim::neural::PoweredRegisters dpe;
    sim::neural::PoweredRegisters dpeSystem;
    sim::neural::PoweredRegisters qox;
};

sModels& Models();
void MapNeural(kfx::pelmo::testing::Rig& rig);

// Memory of the test's own in the rig's RAM, for TDs, programs and buffers: bytes from a bump
// allocator that a test never gives back.
uint64_t TestAllocate(uint64_t bytes, uint64_t alignment = 256);
uint8_t* TestPointer(uint64_t address);

}  // namespace neural_testing

#define NEURAL_TEST(suite, name) PELMO_TEST_WITH(suite, name, &::neural_testing::MapNeural)
