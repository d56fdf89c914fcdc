// Warden's image from reset, on both kinds of core: the kit's own boot and start-up, the
// power manager's handshake through the mailbox on endpoint 0x20, a property published in the
// host's window and set through it, and the ISP's bandwidth sampled on the kit's timer and traced
// to the host's ring.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_registers.h"
#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "power/data/reference_board.h"
#include "power/image/warden.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/native_core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/spmi.h"
#include "sim/devices/kit/warden_blocks.h"
#include "sim/devices/neural/platform_blocks.h"
#include "sim/devices/power/perf_state_controller.h"
#include "sim/devices/power/register_block.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/shared_memory.h"
#include "sim/scenario/scenario.h"
#include "sim/world/load.h"

namespace {

namespace image = warden_image;
namespace ref = warden::reference;
using namespace warden::abi;
using sim::Microseconds;
using sim::Milliseconds;

constexpr uint32_t kMidr = 0x610F2450;

class Warden : public sim::ScenarioTest {
protected:
    Warden()
        : ScenarioTest(
              {.name = "warden", .entry = &warden_native_entry, .loadAddress = image::kRamBase}) {}

    // The RAM, the wrapper, the reference board's blocks and the host; then the boot.
    void Start() {
        // WARDEN_TRACE=1 prints every register access and host message as it happens.
        if (std::getenv("WARDEN_TRACE"))
            chip().trace().SendTo(&std::cerr);
        if (kind() == sim::CoreKind::kNative) {
            AddRam("warden", image::kRamBase, image::kRamSize);
            AddRam("host", image::kHostMemoryBase, image::kHostMemorySize);
        } else {
            // The emulated core takes its RAM as one block: the host's part is mapped behind.
            sim::Ram& ram = chip().AddRam("ram", image::kRamSize + image::kHostMemorySize);
            bus().MapRam(image::kRamBase, ram, 0, image::kRamSize);
            bus().MapRam(image::kHostMemoryBase, ram, image::kRamSize, image::kHostMemorySize);
        }
        wrapper = std::make_unique<sim::neural::Wrapper>(core().interrupt());
        bus().Map(image::kWrapperBase, image::kWrapperBlockSize, *wrapper);
        auto& controller = wrapper->controller();
        if (auto* native = dynamic_cast<sim::NativeCore*>(&core())) {
            // The emulated core reports the coprocessor core's type; this one is told it.
            native->SetSystemRegister(platform::kMainId.encoding(), kMidr);
            timer = std::make_unique<sim::kit::GenericTimer>(core());
            timer->output().Watch([&controller](bool h) { controller.timerSource(0).Set(h); });
        } else {
            static_cast<sim::emulated::EmulatedCore&>(core()).timerOutput().Watch(
                [&controller](bool h) { controller.timerSource(0).Set(h); });
        }
        MapBoard();
        shared = std::make_unique<sim::host::SharedMemory>(bus());
        // The kit's endpoints take the lower half of the host's memory, the window the upper.
        kitArena = std::make_unique<sim::host::Arena>("kit host", image::kHostMemoryBase,
                                                      image::kHostMemorySize / 2);
        windowArena = std::make_unique<sim::host::Arena>(
            "warden host", image::kHostMemoryBase + image::kHostMemorySize / 2,
            image::kHostMemorySize / 2);
        host = std::make_unique<sim::host::kit::KitHost>(
            clock(), wrapper->mailbox(), *shared, *kitArena,
            sim::host::kit::KitHost::Options{.sharedMailbox = true});
        host->OnMessage([this](const sim::host::kit::MailboxMessage& m) {
            if (!m.fromFirmware || m.endpoint != kEndpoint)
                return;
            received.push_back(m.payload);
            // The host answers the readiness message with the window, as its driver does.
            if (!window && kType.get(m.payload) == kTypeControl &&
                kSubType.get(m.payload) == kControlReady) {
                window = windowArena->Allocate(kWindowSize, kWindowAlignment);
                clock().After(Microseconds(20),
                              [this] { Send(Message(kTypeControl, kControlInit, window)); });
            }
        });
        Boot();
    }

    void MapBoard() {
        std::vector<sim::power::PerfStateController::Domain> domains;
        for (uint32_t d = 0; d < ref::kDomainCount; ++d) {
            const warden::DomainConfig& c = ref::kDomains[d];
            sim::power::PerfStateController::Domain domain;
            domain.codes.assign(c.codes, c.codes + c.level_count);
            domain.voltage_codes.assign(ref::kVoltageCodes[d],
                                        ref::kVoltageCodes[d] + c.level_count);
            domain.line = c.line ? &icu.line(c.line) : nullptr;
            domains.push_back(domain);
        }
        perfState = std::make_unique<sim::power::PerfStateController>(clock(), domains);
        spmi = std::make_unique<sim::kit::SpmiController>("spmi", clock());
        sim::Bus& b = bus();
        b.Map(ref::kPowerManagerBase, ref::kPowerManagerSize, powerManager);
        b.Map(ref::kPerfStateBase, ref::kPerfStateSize, *perfState);
        b.Map(ref::kFabricBase, ref::kFabricCounters * 8, fabric);
        b.Map(ref::kDramCountersBase, 16 * 8, dram);
        b.Map(ref::kThermalBase, 0x1000, thermal);
        b.Map(ref::kEnergyCountersBase, 16 * 8, energy);
        b.Map(ref::kSamplerWindowBase, ref::kBoard.sampler_window_size, samplerWindow);
        b.Map(ref::kClusterBase[0], ref::kClusterSize, clusters[0]);
        b.Map(ref::kClusterBase[1], ref::kClusterSize, clusters[1]);
        b.Map(ref::kInterruptControllerBase, sim::kit::InterruptControllerV2::kSize, icu);
        b.Map(kInterruptSetBase, ref::kInterruptSetSize, interruptSet);
        b.Map(ref::kSpmiBase, sim::kit::SpmiController::kSize, *spmi);
        // The power manager's controller is wired to line 0 of the wrapper's.
        icuOutput.Watch([this](bool high) { wrapper->controller().line(0).Set(high); });
    }

    void Send(uint64_t message) { host->Send(kEndpoint, message); }
    // The first message from the firmware since `from` that `match` accepts.
    std::optional<uint64_t> Find(size_t from, const std::function<bool(uint64_t)>& match) const {
        for (size_t i = from; i < received.size(); ++i)
            if (match(received[i]))
                return received[i];
        return std::nullopt;
    }
    // The system log, and the firmware's messages on endpoint 0x20.
    std::string LogText() const {
        std::string text;
        char word[24];
        for (uint64_t m : received) {
            std::snprintf(word, sizeof word, "0x%016llx\n", static_cast<unsigned long long>(m));
            text += word;
        }
        for (const auto& line : host->systemLog())
            text += line.text + "\n";
        for (const std::string& frame : const_cast<Warden*>(this)->core().Backtrace())
            text += "  at " + frame + "\n";
        if (const auto& crash = host->crashLog()) {
            text += "crash: " + crash->message + "\n";
            std::snprintf(word, sizeof word, "flags 0x%x ", crash->header.flags);
            text += word;
            std::snprintf(word, sizeof word, "second 0x%llx %u\n",
                          static_cast<unsigned long long>(crash->header.second_pc),
                          crash->header.second_kind);
            text += word;

            if (crash->frame) {
                std::snprintf(word, sizeof word, "pc 0x%llx\n",
                              static_cast<unsigned long long>(crash->frame->pc));
                text += word;
            }
            for (uint64_t pc : crash->callStack) {
                std::snprintf(word, sizeof word, "  0x%llx\n", static_cast<unsigned long long>(pc));
                text += word;
            }
        }
        return text;
    }

    // The readiness message and the initialisation's reply, and the property table published in
    // the window; the index of "pmon-peak-tau" in it.
    uint32_t CheckHandshake() {
        auto initReply = [&] {
            return Find(0, [](uint64_t m) {
                return kType.get(m) == kTypeControl && kSubType.get(m) == kControlInitReply;
            });
        };
        const testing::AssertionResult replied =
            RunUntil([&] { return initReply().has_value(); }, Milliseconds(200));
        EXPECT_TRUE(replied) << LogText();
        if (!replied)
            return kMaxPropertyEntries;
        EXPECT_EQ(kType.get(received[0]), kTypeControl);
        EXPECT_EQ(kSubType.get(received[0]), kControlReady);
        EXPECT_EQ(kReadySampler.get(received[0]), 1u);
        EXPECT_NE(kInitReplyHubPage.get(*initReply()), 0u);

        const auto table = shared->Read<sPropertyTable>(window + kPropertyTableOffset);
        uint32_t tau = kMaxPropertyEntries;
        for (uint32_t i = 0; i < kMaxPropertyEntries; ++i)
            if (std::string(table.entries[i].name,
                            strnlen(table.entries[i].name, sizeof table.entries[i].name)) ==
                "pmon-peak-tau")
                tau = i;
        EXPECT_LT(tau, kMaxPropertyEntries);
        if (tau < kMaxPropertyEntries)
            EXPECT_EQ(table.entries[tau].value, ref::kMonitor.tau);
        return tau;
    }

    // A property set through the window, answered and published.
    void CheckPropertySet(uint32_t tau) {
        ASSERT_LT(tau, kMaxPropertyEntries);
        const size_t from = received.size();
        Send(Message(kTypeControl, kControlPropertySet,
                     kPropertyIndex.put(tau) | kPropertyValue.put(ref::kMonitor.tau * 2)));
        auto propertyReply = [&] {
            return Find(from, [&](uint64_t m) {
                return kType.get(m) == kTypeControl && kSubType.get(m) == kControlPropertyReply &&
                       kPropertyIndex.get(m) == tau;
            });
        };
        ASSERT_TRUE(RunUntil([&] { return propertyReply().has_value(); }, Milliseconds(100)))
            << LogText();
        EXPECT_EQ(kPropertyValue.get(*propertyReply()), ref::kMonitor.tau * 2);
        EXPECT_EQ(shared->Read<sPropertyTable>(window + kPropertyTableOffset).entries[tau].value,
                  ref::kMonitor.tau * 2);
    }

    std::unique_ptr<sim::neural::Wrapper> wrapper;
    std::unique_ptr<sim::kit::GenericTimer> timer;
    sim::world::Load load;
    sim::Line icuOutput{"warden icu"};
    sim::kit::InterruptControllerV2 icu{"warden icu", icuOutput, 1024};
    std::unique_ptr<sim::power::PerfStateController> perfState;
    sim::power::PowerManagerBlock powerManager{"power-manager", ref::kPowerManagerSize};
    sim::power::CounterBank fabric{"fabric", ref::kFabricCounters, [this](uint32_t i) {
                                       if (i == 0 || i > 2 * ref::kDeviceCount)
                                           return uint64_t{0};
                                       const uint32_t device = (i - 1) / 2;
                                       const sim::Time now = clock().now();
                                       return i % 2 ? load.ReadBytes(device, now)
                                                    : load.WriteBytes(device, now);
                                   }};
    sim::power::CounterBank dram{"dram", 16, [](uint32_t) { return uint64_t{0}; }};
    sim::power::CounterBank energy{"energy", 16, [](uint32_t) { return uint64_t{0}; }};
    sim::power::ThermalSensorModel thermal{1};
    sim::power::PowerManagerBlock samplerWindow{"sampler-window", ref::kBoard.sampler_window_size};
    sim::power::Register64File clusters[2] = {{"ecpu", ref::kClusterSize},
                                              {"pcpu", ref::kClusterSize}};
    sim::power::InterruptSetBlock interruptSet{[this](uint32_t line) { icu.line(line).Raise(); }};
    std::unique_ptr<sim::kit::SpmiController> spmi;
    std::unique_ptr<sim::host::SharedMemory> shared;
    std::unique_ptr<sim::host::Arena> kitArena;
    std::unique_ptr<sim::host::Arena> windowArena;
    std::unique_ptr<sim::host::kit::KitHost> host;
    uint64_t window = 0;
    std::vector<uint64_t> received;
};

TEST_P(Warden, AnswersTheInitialisationAndPublishesItsProperties) {
    Start();
    CheckHandshake();
}

TEST_P(Warden, SetsAProperty) {
    Start();
    CheckPropertySet(CheckHandshake());
}

// The performance commands come in through the mailbox's interrupt, and the ISP's sampling runs
// on the kit's timer.
TEST_P(Warden, SamplesTheIspBandwidth) {
    Start();
    CheckPropertySet(CheckHandshake());
    if (HasFailure())
        return;
    host->StartTrace();
    load = sim::world::RisingAndFallingLoad(ref::kIsp, 4000, Milliseconds(40));
    Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    Send(CommandMessage(kCommandDeviceActivity,
                        kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(1)));
    const uint32_t code = 0x86000000u | (0x120000u + (ref::kIsp << 18));
    auto samples = [&] {
        std::vector<PLX_evtrace_record> out;
        for (const auto& r : host->traceRecords())
            if (r.code == code)
                out.push_back(r);
        return out;
    };
    ASSERT_TRUE(RunUntil([&] { return samples().size() >= 3; }, Milliseconds(20)));
    EXPECT_GT(samples().back().arguments[0], 0u) << "the ISP read while it was sampled";
}

SCENARIO_ON_BOTH_CORES(Warden);

}  // namespace
