/*
 * Holds the accelerator models and the bump allocator that the tests share; Models may be called
 * only after MapNeural has built them.
 */
#include "tests/neural_fixture/NeuralTest.h"

#include "platform/memory.h"

namespace neural_testing {
namespace {
std::unique_ptr<sModels> models;
uint64_t next = kfx::pelmo::testing::kTestMemory;
}  // namespace

sModels::sModels(kfx::pelmo::testing::Rig& rig)
    : AcceleratorBlocks(rig.chip.clock(), *rig.bus, rig.wrapper->controller()) {}

sModels& Models() {
    return *models;
}

void MapNeural(kfx::pelmo::testing::Rig& rig) {
    models = std::make_unique<sModels>(rig);
}

uint64_t TestAllocate(uint64_t bytes, uint64_t alignment) {
    // Rounds up to a multiple of `alignment`, which must not be 0: 100 at 256 gives 355 / 256 *
    // 256 = 256.
    next = (next + alignment - 1) / alignment * alignment;
    const uint64_t address = next;
    next += bytes;
    return address;
}

uint8_t* TestPointer(uint64_t address) {
    return static_cast<uint8_t*>(platform::BusPointer(address, 1));
}

}  // namespace neural_testing
