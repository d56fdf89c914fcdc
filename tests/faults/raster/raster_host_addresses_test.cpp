// Raster under a host that answers the kit's requests for its crash-log and report buffers with
// hostile memory: below, over the edges of or above the host's memory, in Raster's own RAM, at 0,
// wrapping, or of a huge length. The kit maps neither buffer, Raster comes up without them and
// runs the host's work, and neither endpoint announces a buffer it does not have. And under a host
// that names queue records in those places, in its resumes and its submissions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "gpu/abi/commands.h"
#include "gpu/abi/messages.h"
#include "gpu/abi/regions.h"
#include "gpu/abi/rings.h"
#include "gpu/image/raster_image.h"
#include "kit/abi/mailbox.h"
#include "kit/abi/statreport.h"
#include "sim/host/gpu/raster_board.h"
#include "sim/scenario/scenario.h"
#include "tests/faults/hostile_addresses.h"
#include "tests/faults/stack_margin.h"

namespace {

using namespace raster::abi;
using sim::Milliseconds;
using B = PLX_ep_buffer_message;

constexpr uint32_t kCrashLogEndpoint = 1;
constexpr uint32_t kReportEndpoint = 4;
// The most that a buffer message carries: 255 units of 1 MiB.
constexpr uint64_t kLongestBuffer = 255 * B::kLargeUnit;

fault_tests::AddressWindows Windows() {
    return {.hostBase = raster_image::kHostMemoryBase,
            .hostSize = raster_image::kHostMemorySize,
            .firmwareBase = raster_image::kRamBase,
            .firmwareSize = raster_image::kRamSize};
}

class RasterHostAddresses : public sim::ScenarioTest {
protected:
    RasterHostAddresses()
        : ScenarioTest({.name = "raster",
                        .entry = &raster_native_entry,
                        .loadAddress = raster_image::kRamBase}) {}

    std::string LogText() { return board->LogText() + core().Report(); }

    void RefusedAsKitBuffers(size_t index) {
        const auto ranges = fault_tests::HostileRanges(Windows(), 0x4000);
        ASSERT_LT(index, ranges.size());
        const fault_tests::HostileRange& r = ranges[index];
        SCOPED_TRACE(r.shape);
        board = std::make_unique<sim::gpu::RasterBoard>(chip(), bus(), core(),
                                                        kind() == sim::CoreKind::kNative);
        if (kind() == sim::CoreKind::kEmulated)
            Patch(&sim::gpu::RasterBoard::PatchLoaderValues);
        board->kit.options().answerBufferRequests = false;
        size_t offered = 0;
        board->kit.OnMessage([&](const sim::host::kit::MailboxMessage& m) {
            const bool request = m.endpoint == kCrashLogEndpoint || m.endpoint == kReportEndpoint;
            if (m.fromFirmware && request && B::type_of(m.payload) == B::kTypeBuffer &&
                B::address_of(m.payload) == 0) {
                board->kit.Send(m.endpoint, plx_ep_buffer_message(
                                                r.address, std::min(r.length, kLongestBuffer)));
                offered++;
            }
        });
        Boot();
        ASSERT_TRUE(RunUntil([this] { return board->Ready(); }, Milliseconds(100))) << LogText();
        EXPECT_EQ(offered, 2u) << "both endpoints asked for their buffer";
        // The host's work runs as before.
        auto& q = board->host.AddQueue(kTypeCompute, 0);
        board->host.PushWork(q, board->host.ComputeStream(1));
        board->host.Submit(q);
        ASSERT_TRUE(
            RunUntil([&] { return board->host.Stamp(q) == q.stampValue; }, Milliseconds(50)))
            << LogText();
        // Neither endpoint names a buffer of its own, nor says that its report is laid out.
        for (const uint64_t payload : board->kit.FromFirmware(kReportEndpoint)) {
            EXPECT_NE(B::type_of(payload), uint64_t{PLX_STATREPORT_INITIALISED})
                << std::hex << payload;
            if (B::type_of(payload) == B::kTypeBuffer)
                EXPECT_EQ(B::address_of(payload), 0u) << std::hex << payload;
        }
        for (const uint64_t payload : board->kit.FromFirmware(kCrashLogEndpoint))
            EXPECT_EQ(B::address_of(payload), 0u) << std::hex << payload;
        // With neither buffer, the stacks are read where the firmware keeps them.
        fault_tests::ExpectStacksInMemoryWithin(kind(), core(), bus());
    }

    // Each hostile place whose queue record would not lie whole in the host's memory, named both
    // as the host's view gives its memory and as the bare address: a resume of it, a submission
    // of it and a submission of a queue whose ring-position block lies there are each consumed as
    // naming no record, and the host's work runs on.
    void RefusedAsQueueRecords() {
        constexpr uint64_t kRecord = 160;
        board = std::make_unique<sim::gpu::RasterBoard>(chip(), bus(), core(),
                                                        kind() == sim::CoreKind::kNative);
        if (kind() == sim::CoreKind::kEmulated)
            Patch(&sim::gpu::RasterBoard::PatchLoaderValues);
        Boot();
        ASSERT_TRUE(RunUntil([this] { return board->Ready(); }, Milliseconds(100))) << LogText();
        auto& host = board->host;
        const fault_tests::AddressWindows w = Windows();
        const uint64_t controlRing =
            host.Bus(host.Get<uint64_t>(host.control() + control::kDeviceControlRing));
        auto& q = host.AddQueue(kTypeCompute, 0);
        auto resume = [&](uint64_t record) {
            std::vector<uint8_t> bytes(20, 0);
            std::memcpy(&bytes[8], &record, 8);
            host.Control(kDcResumeQueue, bytes);
        };
        for (const auto& r : fault_tests::HostileRanges(w, kRecord)) {
            if (r.address >= w.hostBase && r.address + kRecord >= r.address &&
                r.address + kRecord <= w.hostBase + w.hostSize)
                continue;  // A record in the host's memory is the host's to name.
            SCOPED_TRACE(r.shape);
            resume(host.Firmware(r.address));
            resume(r.address);
            sim::gpu::GpuHost::Queue stray = q;
            stray.record = r.address;
            host.Submit(stray);
            // A record of the host's whose ring-position block lies there.
            auto& placed = host.AddQueue(kTypeCompute, 1);
            host.PushWork(placed, host.ComputeStream(1));
            host.Put<uint64_t>(placed.record + offsetof(sQueueRecord, ring),
                               host.Firmware(r.address));
            host.Submit(placed);
            ASSERT_TRUE(RunUntil(
                [&] {
                    return host.Get<uint32_t>(controlRing) == host.Get<uint32_t>(controlRing + 16);
                },
                Milliseconds(5)))
                << "the resumes are consumed\n"
                << LogText();
        }
        host.PushWork(q, host.ComputeStream(1));
        host.Submit(q);
        ASSERT_TRUE(RunUntil([&] { return host.Stamp(q) == q.stampValue; }, Milliseconds(50)))
            << LogText();
        if (kind() == sim::CoreKind::kEmulated)
            StacksInMemoryAsReported();
    }

    // The stacks read in RAM are those the firmware reports: the same threads with the same
    // stacks, each used at least as deep as the report (read first) says, and the interrupt stack.
    void StacksInMemoryAsReported() {
        const auto reported = sim::host::kit::ReadStackUses(
            board->kit, [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
        ASSERT_TRUE(reported) << "the firmware gives its stacks' watermarks";
        fault_tests::ExpectListedStacksWithin(*reported);
        const auto* image = static_cast<sim::emulated::EmulatedCore&>(core()).image();
        ASSERT_NE(image, nullptr);
        const auto read = sim::host::kit::StackUsesInMemory(*image, bus());
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), reported->size());
        for (size_t i = 0; i < read->size(); i++) {
            const auto& r = (*read)[i];
            const auto& given = (*reported)[i];
            EXPECT_EQ(r.name, given.name);
            EXPECT_EQ(r.size, given.size) << r.name;
            EXPECT_EQ(r.interrupts, given.interrupts) << r.name;
            EXPECT_GE(r.used, given.used) << r.name;
            EXPECT_LE(r.used, given.used + 512) << r.name;
        }
    }

    std::unique_ptr<sim::gpu::RasterBoard> board;
};

TEST_P(RasterHostAddresses, QueueRecordsOutsideTheHostsMemoryAreNone) {
    RefusedAsQueueRecords();
}

#define KIT_BUFFER_SHAPE(index)                          \
    TEST_P(RasterHostAddresses, KitBufferShape##index) { \
        RefusedAsKitBuffers(index);                      \
    }
KIT_BUFFER_SHAPE(0)
KIT_BUFFER_SHAPE(1)
KIT_BUFFER_SHAPE(2)
KIT_BUFFER_SHAPE(3)
KIT_BUFFER_SHAPE(4)
KIT_BUFFER_SHAPE(5)
KIT_BUFFER_SHAPE(6)
KIT_BUFFER_SHAPE(7)
KIT_BUFFER_SHAPE(8)
KIT_BUFFER_SHAPE(9)
KIT_BUFFER_SHAPE(10)
KIT_BUFFER_SHAPE(11)

}  // namespace

SCENARIO_ON_BOTH_CORES(RasterHostAddresses);
