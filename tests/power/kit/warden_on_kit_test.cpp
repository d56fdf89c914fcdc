// Warden on the kit, on the build machine's core: its work queues, timers and locks are the
// kit's, its messages go through the mailbox on endpoint 0x20, its window is the host's memory
// mapped through the kit's transient mappings, and its trace events reach the host's ring. Each
// case runs in a process of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/abi/statreport.h"
#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "power/data/reference_board.h"
#include "power/kit/start.h"
#include "sim/host/power/warden_board.h"
#include "sim/world/load.h"
#include "tests/kit/rig.h"

namespace {
// The reference board's blocks lie in the device region, the host's window in the transients
// region; the firmware's RAM is mapped as it is.
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x900000000},
                                               {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000}};
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {0x10000000, 0x10000000, 0x11000000, 0x11B},
    {0, 0, 0, 0},
};
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"},       {2, 256, 0, "syslog"},
    {3, 64, 0, "evtrace"},    {4, 64, 0, "statreporting"}, {0x20, 32, 0, "warden"},
    {0, 0, 0, nullptr},
};
std::array<plx_vm_node, 64> nodes;
std::array<PLX_transient, 16> transients;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .version = "warden",
    .memory = {.page_shift = 12,
               .address_space_bits = 36,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .platform = {.timer_interrupt = 0x70000},
    .endpoints = kEndpoints,
    .crashlog = {.requested_size = 8192},
    .syslog = {.record_count = 256},
    .statreport = {.size = 0x4000},
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
constinit const std::span<PLX_transient> plx_transient_pool = transients;
PLX_patchbay _plx_patchbay_kit;

namespace {

namespace ref = warden::reference;
using namespace warden::abi;
using sim::Microseconds;
using sim::Milliseconds;

// The reference board's models on the rig's bus, and the host's side of endpoint 0x20.
struct WardenOnKit : sim::power::ReferenceBoard {
    explicit WardenOnKit(kit_testing::Rig& rig)
        : ReferenceBoard(rig.chip.clock(), *rig.bus), rig(rig) {
        rig.host->OnMessage([this](const sim::host::kit::MailboxMessage& m) {
            if (m.fromFirmware && m.endpoint == kEndpoint)
                received.push_back(m.payload);
        });
        // The power manager's controller is wired to line 0 of the core's own.
        icuOutput.Watch([&rig](bool high) { rig.controller->line(0).Set(high); });
    }

    void Send(uint64_t message) { rig.host->Send(kEndpoint, message); }
    // The first message from the firmware since `from` that `match` accepts.
    std::optional<uint64_t> Find(size_t from, const std::function<bool(uint64_t)>& match) const {
        for (size_t i = from; i < received.size(); ++i)
            if (match(received[i]))
                return received[i];
        return std::nullopt;
    }

    kit_testing::Rig& rig;
    // The window, from the upper half of the host's RAM; the kit's host allocates from the lower.
    sim::host::Arena arena{"warden host", kit_testing::kHostRamBase + kit_testing::kHostRamSize / 2,
                           kit_testing::kHostRamSize / 2};
    std::vector<uint64_t> received;
};

// On the core: the firmware's start, which returns once the host's initialisation was served.
void StartWarden() {
    static warden::KitSpmi spmi(warden::kit_spmi);
    static warden::KitPlatform platform(warden::kit_icu, &spmi);
    static const warden::abi::sBootConfig boot = ref::BootConfig();
    static warden::Warden firmware(platform, ref::kBoard, warden::BringUpBoard(), &boot);
    warden::StartOnKit(platform, firmware);
}

// Once Warden has started: the initialisation's reply, and a property published and set through
// the window.
void CheckHandshakeAndProperty(kit_testing::Rig& rig, WardenOnKit& w, uint64_t window) {
    // The readiness message, then the initialisation's reply with the hub's page, which may still
    // be on its way when the start returns.
    auto initReply = [&] {
        return w.Find(0, [](uint64_t m) {
            return kType.get(m) == kTypeControl && kSubType.get(m) == kControlInitReply;
        });
    };
    ASSERT_TRUE(rig.RunUntil([&] { return initReply().has_value(); }, Milliseconds(5)))
        << rig.core->Report();
    EXPECT_EQ(kReadySampler.get(w.received[0]), 1u);
    const auto reply = initReply();
    EXPECT_NE(kInitReplyHubPage.get(*reply), 0u);

    // The property table, published in the window, and a property set through it.
    const auto table = rig.shared->Read<sPropertyTable>(window + kPropertyTableOffset);
    uint32_t tau = kMaxPropertyEntries;
    for (uint32_t i = 0; i < kMaxPropertyEntries; ++i)
        if (std::string(table.entries[i].name,
                        strnlen(table.entries[i].name, sizeof table.entries[i].name)) ==
            "pmon-peak-tau")
            tau = i;
    ASSERT_LT(tau, kMaxPropertyEntries);
    EXPECT_EQ(table.entries[tau].value, ref::kMonitor.tau);
    size_t from = w.received.size();
    w.Send(Message(kTypeControl, kControlPropertySet,
                   kPropertyIndex.put(tau) | kPropertyValue.put(ref::kMonitor.tau * 2)));
    auto propertyReply = [&] {
        return w.Find(from, [&](uint64_t m) {
            return kType.get(m) == kTypeControl && kSubType.get(m) == kControlPropertyReply &&
                   kPropertyIndex.get(m) == tau;
        });
    };
    ASSERT_TRUE(rig.RunUntil([&] { return propertyReply().has_value(); }, Milliseconds(5)))
        << rig.core->Report();
    EXPECT_EQ(kPropertyValue.get(*propertyReply()), ref::kMonitor.tau * 2);
    EXPECT_EQ(rig.shared->Read<sPropertyTable>(window + kPropertyTableOffset).entries[tau].value,
              ref::kMonitor.tau * 2);
}

template <typename Check>
void OnKit(Check check) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            kit_testing::Rig rig;
            WardenOnKit w(rig);
            // The host answers the readiness message with the window, as its driver does.
            uint64_t window = 0;
            rig.host->OnMessage([&](const sim::host::kit::MailboxMessage& m) {
                if (m.fromFirmware && m.endpoint == kEndpoint && !window &&
                    kType.get(m.payload) == kTypeControl &&
                    kSubType.get(m.payload) == kControlReady) {
                    window = w.arena.Allocate(kWindowSize, kWindowAlignment);
                    rig.chip.clock().After(Microseconds(20), [&, window] {
                        w.Send(Message(kTypeControl, kControlInit, window));
                    });
                }
            });
            const sim::RunResult result = rig.Run(StartWarden, Milliseconds(50));
            if (!rig.bodyDone)
                ADD_FAILURE() << "Warden did not start: " << result.message << "\n"
                              << rig.core->Report();
            else
                check(rig, w, window);
            kit_testing::PrintFailures();
            std::fflush(stdout);
            kit_testing::WriteCoverageCounters();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WardenOnKit, AnswersTheInitialisationAndSetsAProperty) {
    OnKit(CheckHandshakeAndProperty);
}

// The histograms as the host reads them in the report buffer: sample counts as channels of
// value-and-name states, residency as channels that carry each state's transitions too, and
// each bucket named by its upper bound.
TEST(WardenOnKit, ReportsHistogramsInTheirChannelKinds) {
    OnKit([](kit_testing::Rig& rig, WardenOnKit& w, uint64_t window) {
        CheckHandshakeAndProperty(rig, w, window);
        if (::testing::Test::HasFailure())
            return;
        uint32_t samples = 0, residencies = 0;
        for (const sim::host::kit::ReportChannel& c : rig.host->ReadReport()) {
            if (c.group == "Bandwidth" && c.name == "ISP") {
                ++samples;
                EXPECT_EQ(c.kind, uint32_t{PLX_STATREPORT_NAMED});
                ASSERT_EQ(c.stateNames.size(), 32u);
                EXPECT_EQ(c.stateNames[0], " 500MB");
                EXPECT_EQ(c.stateNames[31], "16000MB");
            } else if (c.group == "State Residency") {
                ++residencies;
                EXPECT_EQ(c.kind, uint32_t{PLX_STATREPORT_STATES}) << c.name;
            }
        }
        EXPECT_GE(samples, 3u) << "the ISP's read, write and memory bandwidth";
        EXPECT_EQ(residencies, ref::kDomainCount);
    });
}

// The performance commands come in through the mailbox's interrupt, and the ISP's sampling runs
// on the kit's timer: every work item that they signal exists before they do.
TEST(WardenOnKit, SamplesTheIspBandwidth) {
    OnKit([](kit_testing::Rig& rig, WardenOnKit& w, uint64_t window) {
        CheckHandshakeAndProperty(rig, w, window);
        if (::testing::Test::HasFailure())
            return;
        // The ISP's traffic, sampled on the kit's timer and traced to the host's ring, which the
        // host asks for once the firmware runs.
        rig.host->StartTrace();
        w.load = sim::world::RisingAndFallingLoad(ref::kIsp, 4000, Milliseconds(40));
        w.Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
        w.Send(CommandMessage(kCommandDeviceActivity,
                              kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(1)));
        const uint32_t code = 0x86000000u | (0x120000u + (ref::kIsp << 18));
        auto samples = [&] {
            std::vector<PLX_evtrace_record> out;
            for (const auto& r : rig.host->traceRecords())
                if (r.code == code)
                    out.push_back(r);
            return out;
        };
        ASSERT_TRUE(rig.RunUntil([&] { return samples().size() >= 3; }, Milliseconds(20)))
            << rig.core->Report();
        const auto s = samples();
        EXPECT_GT(s.back().arguments[0], 0u) << "the ISP read while it was sampled";
    });
}

}  // namespace
