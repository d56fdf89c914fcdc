// The GPU firmware on the kit, on the build machine's core: its five threads, timers, locks and
// semaphores are the kit's, its messages go through the mailbox, and the GPU model raises its
// interrupt at the interrupt controller. Each case runs in a process of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/abi/messages.h"
#include "gpu/kit/kit_port.h"
#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "sim/devices/gpu/gpu.h"
#include "sim/host/gpu/host.h"
#include "tests/kit/rig.h"

namespace {
// The window spans 0x10000000 bytes, 256 MiB, and its end at 0x810000000 lies below 1 << 36, the
// limit that address_space_bits sets in PLX_config.
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000}};
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {0x10000000, 0x10000000, 0x11000000, 0x11B},
    {0, 0, 0, 0},
};
// The last row has a null name. Its number, 0, is also the management endpoint's, so the number
// alone does not tell the two rows apart.
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},    {1, 8, 0, "crashlog"}, {0x20, 64, 0, "gfx_msgs"},
    {0x21, 1024, 0, "gfx_ints"}, {0, 0, 0, nullptr},
};
std::array<plx_vm_node, 32> nodes;
std::array<PLX_transient, 16> transients;
}  // namespace

// This and the two spans below are constinit, so they hold their values before any dynamic
// initializer runs. They sit outside the unnamed namespace because the kit refers to them by name.
// A page_shift of 14 gives 16 KiB pages, so addresses in the maps above are multiples of 0x4000.
constinit const PLX_firmware_config PLX_config{
    .version = "raster",
    .memory = {.page_shift = 14,
               .address_space_bits = 36,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .platform = {.timer_interrupt = 0x70000},
    .endpoints = kEndpoints,
    .crashlog = {.requested_size = 8192},
};
// The span only views the array, whose static storage lasts as long as the process. Its 32
// entries, like the 16 transients below, are a fixed supply that nothing here enlarges.
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
constinit const std::span<PLX_transient> plx_transient_pool = transients;
PLX_patchbay _plx_patchbay_kit;

namespace {

using namespace raster::abi;
using sim::Microseconds;
using sim::Milliseconds;

// The GPU and the host's driver beside the kit's rig.
struct GpuOnKit {
    // `initType` replaces the init-data message's type, to show what the firmware refuses.
    explicit GpuOnKit(kit_testing::Rig& rig, uint32_t initType = kMsgInitData) : rig(rig) {
        const sim::gpu::BusMap map;
        rig.bus->Map(map.gpu, sim::gpu::Gpu::kSize, gpu);
        rig.bus->Map(map.trellis, sim::gpu::Trellis::kSize, trellis);
        rig.bus->Map(map.mtr, sim::gpu::Window::kSize, mtr);
        rig.bus->Map(map.preInactive, sim::gpu::Window::kSize, preInactive);
        rig.bus->Map(map.sensors, sim::gpu::Window::kSize, sensors);
        rig.bus->Map(map.sleepStatus, sim::gpu::Window::kSize, sleepStatus);
        rig.bus->Map(map.qic, sim::gpu::Window::kSize, qic);
        mtr.SetQic(&qic);
        // Interrupts reach the firmware as levels: each change of a device's line is copied to an
        // input of the controller, the GPU's to 0 and the qic's to 4. The lambdas hold the rig by
        // reference, so it must outlive these devices.
        gpu.line().Watch([&rig](bool high) { rig.controller->line(0).Set(high); });
        qic.line().Watch([&rig](bool high) { rig.controller->line(4).Set(high); });
        host.Build();
        // What the host sends while running goes to the interrupt endpoint; the init data below is
        // the one message sent here on kEndpointMessages.
        host.send = [&rig](uint64_t payload) { rig.host->Send(kEndpointInts, payload); };
        host.resetGpu = [this] { gpu.Reset(); };
        Serve();
        // The init data, once the firmware's endpoints are up.
        rig.chip.clock().After(Milliseconds(1), [this, &rig, initType] {
            // The mask strips the type that InitDataMessage put above the address, so that
            // initType can take its place. With the default argument, the type is kMsgInitData.
            rig.host->Send(kEndpointMessages, (host.InitDataMessage() & kAddressMask) |
                                                  uint64_t{initType} << kTypeShift);
        });
    }
    // Each call books the next one, so the host is serviced every 20 µs of simulated time for as
    // long as the clock runs. The pending callback holds `this`, so a GpuOnKit must stay where it
    // was built and live until the clock is last advanced.
    void Serve() {
        rig.chip.clock().After(Microseconds(20), [this] {
            host.Service();
            Serve();
        });
    }

    kit_testing::Rig& rig;
    // Members are initialized in the order of declaration. The rig comes first because the clock
    // and the host's RAM are taken from it, and trellis precedes gpu because the GPU is
    // constructed with it.
    sim::gpu::Trellis trellis{rig.chip.clock()};
    sim::gpu::Gpu gpu{rig.chip.clock(), trellis};
    sim::gpu::Window mtr{sim::gpu::Window::kMtr, "mtr"};
    sim::gpu::Window preInactive{sim::gpu::Window::kPreInactive, "pre-inactive"};
    sim::gpu::Window sensors{sim::gpu::Window::kSensors, "sensors"};
    sim::gpu::Window sleepStatus{sim::gpu::Window::kSleepStatus, "sleep-status", &trellis};
    sim::gpu::Window qic{sim::gpu::Window::kQic, "qic"};
    // The upper half of the host's RAM; the kit's host allocates from the lower.
    sim::gpu::GpuHost host{
        *rig.hostRam, kit_testing::kHostRamBase, {}, kit_testing::kHostRamSize / 2};
};

// On the core: the firmware's start, which returns once its threads run.
void StartRaster() {
    // Static, because the firmware's threads go on using both objects after this function has
    // returned. The port comes first, as the firmware is built on it.
    static raster::KitPort port;
    static raster::Raster firmware(port);
    raster::StartOnKit(port, firmware, nullptr);
}

// Runs `check` in a child process once the firmware has started. The parent sees only the exit
// status, so the child prints its own failures and turns them into status 1, which fails the
// expectation of 0. Stdout is joined to stderr, which the death test captures. _Exit runs no
// destructors or exit handlers, so the flush and the coverage counters have to come before it.
template <typename Check>
void OnKit(Check check) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            kit_testing::Rig rig;
            GpuOnKit gpu(rig);
            const sim::RunResult result = rig.Run(StartRaster);
            if (!rig.bodyDone)
                ADD_FAILURE() << "the firmware did not start: " << result.message << "\n"
                              << rig.core->Report();
            else
                check(rig, gpu);
            kit_testing::PrintFailures();
            std::fflush(stdout);
            kit_testing::WriteCoverageCounters();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RasterOnKit, RunsComputeAndTiledWorkAndPowersDownAndUp) {
    OnKit([](kit_testing::Rig& rig, GpuOnKit& g) {
        auto& host = g.host;
        EXPECT_EQ(host.Get<uint32_t>(host.status() + status::kReady.offset), 1u);
        auto& compute = host.AddQueue(kTypeCompute, 0);
        for (uint32_t i = 0; i < 3; i++)
            host.PushWork(compute, host.ComputeStream(1 + i));
        host.Submit(compute);
        // RunUntil gives up at its limit, so the stamp is checked again afterwards. A failed
        // ASSERT leaves only this lambda; OnKit still reports it and exits with 1.
        rig.RunUntil([&] { return host.Stamp(compute) == 3 * kStampStep; }, Milliseconds(20));
        ASSERT_EQ(host.Stamp(compute), 3 * kStampStep) << rig.core->Report();
        EXPECT_EQ(g.gpu.lastWrite(0x10A00), 0xA00020C3Cull);

        const auto frame = sim::gpu::SubmitFrameThatRunsOutOfMemory(host, g.gpu);
        rig.RunUntil([&] { return host.Stamp(frame.render) == kStampStep; }, Milliseconds(20));
        ASSERT_EQ(host.Stamp(frame.render), kStampStep) << rig.core->Report();
        EXPECT_EQ(g.gpu.outOfMemory(), 1u);
        // The refused grow in a later case ends with 2 in this register; here, under the host's
        // default policy, 1 is expected.
        EXPECT_EQ(g.gpu.lastWrite(0x10090), 1u);

        // No work is pending now, so the GPU should lose power by itself. The submission that
        // follows must bring it back, and the queue's stamp goes on from 3 steps to 4.
        rig.RunUntil([&] { return !g.gpu.powered(); }, Milliseconds(30));
        ASSERT_FALSE(g.gpu.powered()) << rig.core->Report();
        host.PushWork(compute, host.ComputeStream(9));
        host.Submit(compute);
        rig.RunUntil([&] { return host.Stamp(compute) == 4 * kStampStep; }, Milliseconds(20));
        EXPECT_EQ(host.Stamp(compute), 4 * kStampStep) << rig.core->Report();
    });
}

TEST(RasterOnKit, EarlyFinishersRetireInOrder) {
    OnKit([](kit_testing::Rig& rig, GpuOnKit& g) {
        auto& host = g.host;
        auto& q = host.AddQueue(kTypeCompute, 0);
        // Run side by side, the commands would end at about 50, 400 and 150 µs. The third is done
        // before the second but must wait for it, so the stamp goes from 1 step straight to 3 at
        // about 400 µs.
        g.gpu.Queue(sim::gpu::kCompute, {.duration = Microseconds(50)});
        g.gpu.Queue(sim::gpu::kCompute, {.duration = Microseconds(400)});
        g.gpu.Queue(sim::gpu::kCompute, {.duration = Microseconds(150)});
        for (uint32_t i = 0; i < 3; i++)
            host.PushWork(q, host.ComputeStream(20 + i));
        host.Submit(q);
        std::vector<uint32_t> seen;
        // The predicate doubles as a recorder: it notes a stamp only when it differs from the last
        // one, so repeated polls add nothing to `seen`.
        rig.RunUntil(
            [&] {
                const uint32_t v = host.Stamp(q);
                if (seen.empty() || seen.back() != v)
                    seen.push_back(v);
                return v == 3 * kStampStep;
            },
            Milliseconds(20));
        EXPECT_EQ(seen, (std::vector<uint32_t>{0, kStampStep, 3 * kStampStep}))
            << rig.core->Report();
    });
}

TEST(RasterOnKit, APageFaultIsRecoveredAndNewWorkCompletes) {
    OnKit([](kit_testing::Rig& rig, GpuOnKit& g) {
        auto& host = g.host;
        // The fault comes at 30 µs, long before the command's 1 ms is over, so the stamp cannot be
        // reached by normal completion first.
        g.gpu.Queue(sim::gpu::kCompute, {.duration = Milliseconds(1),
                                         .faultAfter = Microseconds(30),
                                         .faultRequestor = 7,
                                         .faultContext = 1});
        auto& q = host.AddQueue(kTypeCompute, 0);
        host.PushWork(q, host.ComputeStream(5));
        host.Submit(q);
        // Taken before the simulation runs on, as the baseline for the check that recovery raises
        // the token by exactly one.
        const uint64_t token =
            host.Get<uint64_t>(host.requests() + offsetof(sHostRequestBlock, recoveryToken));
        rig.RunUntil([&] { return host.Stamp(q) == kStampStep; }, Milliseconds(30));
        ASSERT_EQ(host.Stamp(q), kStampStep) << rig.core->Report();
        EXPECT_EQ(host.Get<uint32_t>(host.recovery() + offsetof(sRecoveryBlock, recoveries)), 1u);
        EXPECT_EQ(host.Get<uint32_t>(host.recovery() + offsetof(sRecoveryBlock, culpritMaster)),
                  kTypeCompute);
        EXPECT_EQ(host.Get<uint64_t>(host.requests() + offsetof(sHostRequestBlock, recoveryToken)),
                  token + 1);
        uint32_t events = 0;
        for (const auto& e : host.events)
            events += e.type == kEventRecovery;
        EXPECT_EQ(events, 1u);
    });
}

TEST(RasterOnKit, ALevelOf250SplitsThePeriod) {
    OnKit([](kit_testing::Rig& rig, GpuOnKit& g) {
        auto& host = g.host;
        // The settings are in shared memory before the control message goes out, so the firmware
        // finds both new values when it handles the message.
        host.Put<uint32_t>(host.status() + status::kIdlePowerDown.offset, 0);
        host.Put<uint32_t>(host.status() + status::kHostLevelOverride.offset, 250);
        host.Control(kDcSettingsChanged);
        // The waits below last at most 40 + 20 = 60 ms, so this 100 ms command keeps the GPU busy
        // throughout the measurement.
        g.gpu.Queue(sim::gpu::kCompute, {.duration = Milliseconds(100)});
        auto& q = host.AddQueue(kTypeCompute, 0);
        host.PushWork(q, host.ComputeStream(1));
        host.Submit(q);
        // Two steps of the sequence make one period: values 4 and 5 both give 2.
        auto periods = [&] {
            return host.Get<uint32_t>(host.power() + power::kSequence.offset) >> 1;
        };
        rig.RunUntil([&] { return periods() >= 2; }, Milliseconds(40));
        // Both times are sampled just after a period has ended and again after the next one, so
        // the differences cover one whole period. Of its 10 ms, about 5 should be spent at level 2
        // and 5 at level 3, within 0.2 ms.
        const sim::Time two = g.trellis.TimeIn(2), three = g.trellis.TimeIn(3);
        const uint32_t start = periods();
        rig.RunUntil([&] { return periods() > start; }, Milliseconds(20));
        const double period = static_cast<double>(Milliseconds(10));
        EXPECT_NEAR((g.trellis.TimeIn(2) - two) / period, 0.5, 0.02) << rig.core->Report();
        EXPECT_NEAR((g.trellis.TimeIn(3) - three) / period, 0.5, 0.02);
    });
}

TEST(RasterOnKit, AHangIsRecoveredAndPreemptedWorkResumes) {
    OnKit([](kit_testing::Rig& rig, GpuOnKit& g) {
        auto& host = g.host;
        // A hung command first, then one that is time-sliced on every progress check.
        g.gpu.Queue(sim::gpu::kCompute, {.hang = true});
        auto& q = host.AddQueue(kTypeCompute, 0);
        host.PushWork(q, host.ComputeStream(1));
        host.Submit(q);
        // The hung command never ends by itself, so this stamp can only come from the recovery.
        rig.RunUntil([&] { return host.Stamp(q) == kStampStep; }, Milliseconds(30));
        ASSERT_EQ(host.Stamp(q), kStampStep) << rig.core->Report();
        EXPECT_EQ(host.Get<uint32_t>(host.recovery() + offsetof(sRecoveryBlock, recoveries)), 1u);
        host.Put<uint32_t>(host.status() + status::kComputeSlice.offset, 1);
        host.Control(kDcSettingsChanged);
        g.gpu.Queue(sim::gpu::kCompute, {.duration = Milliseconds(4)});
        host.PushWork(q, host.ComputeStream(2));
        host.Submit(q);
        rig.RunUntil([&] { return host.Stamp(q) == 2 * kStampStep; }, Milliseconds(30));
        EXPECT_EQ(host.Stamp(q), 2 * kStampStep) << rig.core->Report();
        // A lower bound, since the number of stops depends on when the progress checks fall within
        // the 4 ms.
        EXPECT_GE(g.gpu.stops(sim::gpu::kCompute), 2u);
    });
}

TEST(RasterOnKit, ARefusedGrowRendersWhatWasBinned) {
    OnKit([](kit_testing::Rig& rig, GpuOnKit& g) {
        auto& host = g.host;
        // Set before the frame is submitted, so that the first request for memory is already
        // refused.
        host.growPolicy = sim::gpu::GpuHost::Grow::kRefuse;
        const auto frame = sim::gpu::SubmitFrameThatRunsOutOfMemory(host, g.gpu);
        rig.RunUntil([&] { return host.Stamp(frame.render) == kStampStep; }, Milliseconds(20));
        ASSERT_EQ(host.Stamp(frame.render), kStampStep) << rig.core->Report();
        EXPECT_EQ(g.gpu.lastWrite(0x10090), 2u);     // Resumed after a partial render.
        EXPECT_EQ(g.gpu.starts(sim::gpu::k3d), 2u);  // The partial render, then the frame's.
    });
}

// The wrong message first: the firmware stops through the kit's abort, which writes its crash log.
TEST(RasterOnKit, AnotherFirstMessageStopsTheFirmware) {
    // OnKit does not fit here: it always sends the proper init type and counts a start that never
    // finishes as a failure, which is the very outcome expected. The wrong message goes out at 1
    // ms, well inside the 20 ms limit, and kReady must still be 0 at the end.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            kit_testing::Rig rig;
            GpuOnKit gpu(rig, 0x82);
            rig.Run(StartRaster, Milliseconds(20));
            EXPECT_TRUE(rig.core->stopped());
            EXPECT_NE(rig.core->stopReason().find("reason 4"), std::string::npos)  // An abort.
                << rig.core->Report();
            EXPECT_FALSE(rig.bodyDone);
            EXPECT_EQ(gpu.host.Get<uint32_t>(gpu.host.status() + status::kReady.offset), 0u);
            kit_testing::PrintFailures();
            std::fflush(stdout);
            kit_testing::WriteCoverageCounters();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
