/*
 * Runs a test body against one firmware on a native or an emulated core, as the test parameter
 * says. The constructor builds the bus and the core, AddRam and Patch prepare memory and code, and
 * Boot hands firmware_ to the core. RunUntil and RunFor then advance the chip and turn its result
 * into an assertion that carries the report of every core when it fails.
 */
#include "sim/scenario/scenario.h"

#include "sim/core/emulated/emulated_core.h"
#include "sim/core/native_core.h"

namespace sim {

std::string ToString(CoreKind kind) {
    return kind == CoreKind::kNative ? "Native" : "Emulated";
}

std::filesystem::path ImageDirectory() {
    return SCENARIO_IMAGE_DIRECTORY;
}

std::unique_ptr<Core> MakeCore(CoreKind kind, std::string name, Clock& clock, Bus& bus) {
    if (kind == CoreKind::kNative) {
        return std::make_unique<NativeCore>(std::move(name), clock, bus);
    }
    return std::make_unique<emulated::EmulatedCore>(std::move(name), clock, bus);
}

// firmware_ and chip_ must be declared before bus_, and bus_ before core_, since the later
// initialisers use the earlier members.
ScenarioTest::ScenarioTest(Firmware firmware)
    : firmware_(std::move(firmware)),
      bus_(chip_.AddBus(firmware_.name)),
      core_(&chip_.AddCore(MakeCore(GetParam(), firmware_.name, chip_.clock(), bus_))) {
    if (firmware_.image.empty()) {
        firmware_.image = ImageDirectory() / (firmware_.name + ".bin");
    }
}

void ScenarioTest::SetUp() {
    if (kind() == CoreKind::kEmulated && !std::filesystem::exists(firmware_.image)) {
        GTEST_SKIP() << firmware_.image.string()
                     << " is not built; `make build` builds the images for the emulated core";
    }
}

void ScenarioTest::TearDown() {
    if (stopExpected_ || IsSkipped()) {
        return;
    }
    // Catches a core that stopped without any assertion in the test body noticing.
    for (const auto& core : chip_.cores()) {
        EXPECT_FALSE(core->stopped()) << core->Report();
    }
}

Ram& ScenarioTest::AddRam(std::string name, uint64_t base, uint64_t size) {
    Ram& ram = chip_.AddRam(std::move(name), size,
                            kind() == CoreKind::kNative ? std::optional(base) : std::nullopt);
    bus_.MapRam(base, ram);
    return ram;
}

void ScenarioTest::Patch(std::function<void(host::PatchBay&)> edit) {
    // A native edit takes effect at once; an emulated one is only stored in firmware_, so it has
    // to be added before Boot.
    if (kind() == CoreKind::kNative) {
        host::PatchBay bay(host::NativePatchBay());
        edit(bay);
        return;
    }
    // Each closure runs the one before it first: after Patch(A) and Patch(B), A edits the bytes
    // and B sees the result.
    firmware_.patch = [previous = std::move(firmware_.patch),
                       edit = std::move(edit)](std::span<uint8_t> bytes) {
        if (previous)
            previous(bytes);
        host::PatchBay bay(bytes);
        edit(bay);
    };
}

void ScenarioTest::Boot() {
    core_->Boot(firmware_);
}

testing::AssertionResult ScenarioTest::Failed(const RunResult& result) const {
    auto failure = testing::AssertionFailure() << result.message << "\n";
    for (const auto& core : chip_.cores()) {
        failure << core->Report();
    }
    return failure;
}

testing::AssertionResult ScenarioTest::RunUntil(const std::function<bool()>& done, Time within) {
    const RunResult result = chip_.RunFor(within, done);
    if (result) {
        return testing::AssertionSuccess();
    }
    return Failed(result);
}

testing::AssertionResult ScenarioTest::RunFor(Time duration) {
    const RunResult result = chip_.RunFor(duration);
    // With no condition to wait for, using up the whole duration is the success here.
    if (result.kind == RunResult::kDeadline) {
        return testing::AssertionSuccess();
    }
    return Failed(result);
}

}  // namespace sim
