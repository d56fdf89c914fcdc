// Raster's image from reset, on both kinds of core: the kit's boot of a firmware that lives in the
// upper region alone, the host's memory and the GPU's windows mapped into the host's part of it,
// the init data taken, compute work run to its stamps, the GPU powered down when idle and woken for
// new work, and a hung GPU recovered.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "gpu/abi/messages.h"
#include "gpu/abi/regions.h"
#include "gpu/abi/rings.h"
#include "gpu/image/raster_image.h"
#include "sim/host/gpu/raster_board.h"
#include "sim/scenario/scenario.h"

namespace {

using namespace raster::abi;
using sim::Microseconds;
using sim::Milliseconds;

class RasterImage : public sim::ScenarioTest {
protected:
    RasterImage()
        : ScenarioTest({.name = "raster",
                        .entry = &raster_native_entry,
                        .loadAddress = raster_image::kRamBase}) {}

    void Start(uint32_t initType = kMsgInitData) {
        // RASTER_TRACE=1 prints every register access and host message as it happens.
        if (std::getenv("RASTER_TRACE"))
            chip().trace().SendTo(&std::cerr);
        board = std::make_unique<sim::gpu::RasterBoard>(chip(), bus(), core(),
                                                        kind() == sim::CoreKind::kNative);
        board->initType = initType;
        if (kind() == sim::CoreKind::kEmulated)
            Patch(&sim::gpu::RasterBoard::PatchLoaderValues);
        Boot();
    }

    testing::AssertionResult Started() {
        return RunUntil([this] { return board->Ready(); }, Milliseconds(100));
    }

    sim::gpu::GpuHost& host() { return board->host; }
    uint32_t Status(uint32_t offset) { return host().Get<uint32_t>(host().status() + offset); }
    uint32_t EventsOf(uint32_t type) {
        uint32_t n = 0;
        for (const auto& e : host().events)
            n += e.type == type;
        return n;
    }
    // The firmware's log, the kit's system log and crash log, for a failure's message.
    std::string LogText() {
        std::string text;
        host().DrainLog();
        for (const std::string& line : host().log)
            text += "log: " + line + "\n";
        for (const auto& line : board->kit.systemLog())
            text += line.text + "\n";
        if (const auto& crash = board->kit.crashLog())
            text += "crash: " + crash->message + "\n";
        for (const std::string& frame : core().Backtrace())
            text += "  at " + frame + "\n";
        return text;
    }

    std::unique_ptr<sim::gpu::RasterBoard> board;
};

TEST_P(RasterImage, TakesTheInitDataAndSaysItIsReady) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    EXPECT_TRUE(board->kit.handshakeDone());
    EXPECT_EQ(Status(status::kReady.offset), 1u);
    // One banner, in the firmware's log ring.
    host().DrainLog();
    uint32_t banners = 0;
    for (const std::string& line : host().log)
        banners += line.find("FW cold booted!") != std::string::npos;
    EXPECT_EQ(banners, 1u) << LogText();
}

TEST_P(RasterImage, RefusesAWrongFirstMessage) {
    ExpectStop();
    Start(0x82);
    // The run ends with the core: the kit's abort writes the crash log and halts.
    EXPECT_FALSE(RunUntil([] { return false; }, Milliseconds(100)));
    ASSERT_TRUE(core().stopped());
    board->kit.Poll();
    ASSERT_TRUE(board->kit.crashLog().has_value()) << LogText();
    EXPECT_NE(board->kit.crashLog()->message.find("Unable to grab init data from host"),
              std::string::npos)
        << LogText();
    EXPECT_EQ(Status(status::kReady.offset), 0u);
}

TEST_P(RasterImage, RunsComputeCommandsToTheirStamps) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    for (uint32_t i = 0; i < 3; i++)
        host().PushWork(q, host().ComputeStream(1 + i));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 3 * kStampStep; }, Milliseconds(20)))
        << LogText();
    EXPECT_EQ(board->gpu.lastWrite(0x10A00), 0xA00020C3Cull);
    EXPECT_GE(EventsOf(kEventStamps), 1u);
    bool doorbell = false;
    for (uint64_t m : board->messages())
        doorbell = doorbell || m == kDoorbell;
    EXPECT_TRUE(doorbell);
}

TEST_P(RasterImage, PowersTheIdleGpuDownAndWakesItForNewWork) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    ASSERT_TRUE(RunUntil([&] { return !board->gpu.powered(); }, Milliseconds(50))) << LogText();
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(20)))
        << LogText();
    EXPECT_TRUE(board->gpu.powered());
}

TEST_P(RasterImage, RecoversAHungGpuAndRunsNewWork) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    board->gpu.Queue(sim::gpu::kCompute, {.hang = true});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(9));
    host().Submit(q);
    const uint64_t token =
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken));
    ASSERT_TRUE(RunUntil([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(50)))
        << LogText();
    const sFirmwareEvent event = host().events.back();
    uint64_t reported;
    std::memcpy(&reported, reinterpret_cast<const uint8_t*>(&event) + 4, sizeof reported);
    EXPECT_EQ(reported, token);
    EXPECT_EQ(host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken)),
              token + 1);
    // The hung command starts again once the host has reset the GPU, and finishes; so does new
    // work after it.
    host().PushWork(q, host().ComputeStream(10));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(50)))
        << LogText();
}

// A long run of commands, each submitted once the one before has retired: every command of a
// type that leaves nothing in flight clears that type's progress words, so a slot that the
// progress scan found silent while a short command ran does not hold back the next.
TEST_P(RasterImage, RunsALongStreamOfCommandsOneAfterAnother) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0, 128);
    for (uint32_t i = 0; i < 200; i++) {
        host().PushWork(q, host().ComputeStream(1 + i));
        host().Submit(q);
        const uint32_t want = q.stampValue;
        ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == want; }, Milliseconds(20)))
            << "command " << i << "\n"
            << LogText();
    }
}

SCENARIO_ON_BOTH_CORES(RasterImage);

}  // namespace
