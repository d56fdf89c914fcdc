#pragma once

// Scenarios seen from the host, written once and run on both kinds of core. A firmware's suite
// derives its fixture from ScenarioTest, maps its models on bus(), boots, and drives the firmware
// as the host would; every wait has a deadline in virtual time, and a core that stops or a wait
// that runs out fails the case with the core's log, crash record and backtrace.
//
//     class Probe : public sim::ScenarioTest {
//     protected:
//         Probe() : ScenarioTest({.name = "probe", .entry = &probe_native_entry}) {}
//     };
//     TEST_P(Probe, Answers) { ...; ASSERT_TRUE(RunUntil([&] { return done; }, Milliseconds(5))); }
//     SCENARIO_ON_BOTH_CORES(Probe);
//
// Each case runs in a process of its own (see scenario_tests() in cmake/firmware.cmake, and the
// program's main in main/, which gives each case of a broad filter a process too), so the
// native firmware starts with fresh memory every time.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/core/chip.h"
#include "sim/core/core.h"
#include "sim/host/patch_bay.h"

namespace sim {

enum class CoreKind { kNative, kEmulated };
std::string ToString(CoreKind kind);

// build/images, where the emulated core's images are.
std::filesystem::path ImageDirectory();

// A core of either kind; the emulated one runs `firmware.image`.
std::unique_ptr<Core> MakeCore(CoreKind kind, std::string name, Clock& clock, Bus& bus);

class ScenarioTest : public testing::TestWithParam<CoreKind> {
protected:
    // `firmware.image` defaults to ImageDirectory()/<name>.bin.
    explicit ScenarioTest(Firmware firmware);

    // Skips the emulated case, saying why, when the image is not built.
    void SetUp() override;
    // Fails the case when a core stopped that the case did not expect to.
    void TearDown() override;

    CoreKind kind() const { return GetParam(); }
    Chip& chip() { return chip_; }
    Clock& clock() { return chip_.clock(); }
    Bus& bus() { return bus_; }
    Core& core() { return *core_; }
    const Firmware& firmware() const { return firmware_; }

    // RAM at `base` of the core's bus; in place where the core is native.
    Ram& AddRam(std::string name, uint64_t base, uint64_t size);

    // Changes the image's patch bay as the host's loader would; call it before Boot(). Natively
    // the edit is made at once, on the patch bay linked into this process.
    void Patch(std::function<void(host::PatchBay&)> edit);

    // Boots the firmware; call it once the models are mapped.
    void Boot();

    // Runs until `done` holds, within `within` of virtual time. On failure the result carries
    // the report of every core.
    testing::AssertionResult RunUntil(const std::function<bool()>& done, Time within);
    // Lets `duration` of virtual time pass; fails only when a core stops meanwhile.
    testing::AssertionResult RunFor(Time duration);

    // For a case that expects the firmware to stop.
    void ExpectStop() { stopExpected_ = true; }

private:
    testing::AssertionResult Failed(const RunResult& result) const;

    Firmware firmware_;
    Chip chip_;
    Bus& bus_;
    Core* core_;
    bool stopExpected_ = false;
};

}  // namespace sim

// Runs every TEST_P of `fixture` on the native and on the emulated core.
#define SCENARIO_ON_BOTH_CORES(fixture)                                                         \
    INSTANTIATE_TEST_SUITE_P(Cores, fixture,                                                    \
                             testing::Values(sim::CoreKind::kNative, sim::CoreKind::kEmulated), \
                             [](const testing::TestParamInfo<sim::CoreKind>& info) {            \
                                 return sim::ToString(info.param);                              \
                             })
