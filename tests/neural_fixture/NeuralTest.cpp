#include "tests/neural_fixture/NeuralTest.h"

#include "platform/memory.h"

namespace neural_testing {
namespace {
std::unique_ptr<sModels> models;
uint64_t next = kfx::pelmo::testing::kTestMemory;
}  // namespace

sModels::sModels(kfx::pelmo::testing::Rig& rig)
    : pmu(rig.chip.clock()),
      control(kChipWord, rig.wrapper->controller().line(17)),
      timeCode(rig.chip.clock(), 24),
      engine(rig.chip.clock(), *rig.bus, pmu.enginePower(), [this] { return timeCode.Now(); }),
      dpe("neural estimator", pmu.enginePower()),
      dpeSystem("neural system estimator", pmu.enginePower()),
      qox("neural quality of experience", pmu.enginePower()) {
    using namespace sim::neural;
    auto& bus = *rig.bus;
    auto& controller = rig.wrapper->controller();
    bus.Map(kControlBase, kControlSize, control);
    bus.Map(kTimeCodeBase, kTimeCodeSize, timeCode);
    bus.Map(kTimerFrequencyBase, kTimerFrequencySize, frequency);
    bus.Map(kL2CacheBase, kL2CacheSize, l2cache);
    bus.Map(kEngineBase, kEngineSize, engine);
    bus.Map(kPmuBase, PowerUnit::kSize, pmu);
    bus.Map(kDpeBase, kDpeBlockSize, dpe, &pmu.enginePower());
    bus.Map(kDpeSystemBase, kDpeBlockSize, dpeSystem, &pmu.enginePower());
    bus.Map(kQoxBase, kDpeBlockSize, qox, &pmu.enginePower());
    engine.eventLine().Watch(
        [&controller](bool high) { controller.line(kEngineEventLine).Set(high); });
    engine.debugLine().Watch(
        [&controller](bool high) { controller.line(kEngineDebugLine).Set(high); });
    control.onEngineReset = [this](uint32_t value) { engine.ResetWritten(value); };
}

sModels& Models() {
    return *models;
}

void MapNeural(kfx::pelmo::testing::Rig& rig) {
    models = std::make_unique<sModels>(rig);
}

uint64_t TestAllocate(uint64_t bytes, uint64_t alignment) {
    next = (next + alignment - 1) / alignment * alignment;
    const uint64_t address = next;
    next += bytes;
    return address;
}

uint8_t* TestPointer(uint64_t address) {
    return static_cast<uint8_t*>(platform::BusPointer(address, 1));
}

}  // namespace neural_testing
