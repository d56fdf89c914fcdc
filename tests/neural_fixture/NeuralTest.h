#pragma once

// Tests of Neuron's pieces as they run: a framework task on the kit (tests/pelmo_fixture), with the
// accelerator's models mapped where the firmware expects them.
//
//     NEURAL_TEST(TaskManager, PushesAList) { auto& engine = neural_testing::Models().engine; ... }

#include <memory>

#include "sim/host/neural/neuron_board.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace neural_testing {

using sim::host::neural::kPmuBase;

struct sModels : sim::host::neural::AcceleratorBlocks {
    explicit sModels(kfx::pelmo::testing::Rig& rig);
};

sModels& Models();
void MapNeural(kfx::pelmo::testing::Rig& rig);

// Memory of the test's own in the rig's RAM, for TDs, programs and buffers: bytes from a bump
// allocator that a test never gives back.
uint64_t TestAllocate(uint64_t bytes, uint64_t alignment = 256);
uint8_t* TestPointer(uint64_t address);

}  // namespace neural_testing

#define NEURAL_TEST(suite, name) PELMO_TEST_WITH(suite, name, &::neural_testing::MapNeural)
