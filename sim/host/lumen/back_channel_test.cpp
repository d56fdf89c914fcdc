// The host's end of the blur-metric request: it runs the metric on the context where the firmware
// left it, reading the levels the request names, and answers 0; a request it cannot serve is
// answered 22 and touches nothing.

#include "sim/host/lumen/back_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "camera/focus/blur/BlurMContext.h"
#include "sim/host/shared_memory.h"

namespace {

// The addresses used here stay below 4 GiB, so the casts to the request's 32-bit addresses lose
// nothing.
constexpr uint64_t kBase = 0x8000'0000;
// Offsets from kBase. The three levels take 518400 + 129600 + 32400 = 680400 bytes from 1 MiB up,
// which ends well inside the fixture's 4 MiB of RAM.
constexpr uint32_t kFrame = 0x100, kContext = 0x1000, kLevels = 0x100000;
constexpr uint32_t kWidths[3] = {960, 480, 240}, kHeights[3] = {540, 270, 135};

// Plays the firmware's part: SetUp leaves a prepared context and its levels in shared memory, Send
// posts a request for them, and Back fetches the context as the host left it.
class BlurMetricRequest : public ::testing::Test {
protected:
    void SetUp() override {
        view.MapRam(kBase, ram);
        // A vertical edge in the middle of every level.
        uint32_t at = kLevels;
        for (int k = 0; k < 3; k++) {
            level[k] = kBase + at;
            for (uint32_t y = 0; y < kHeights[k]; y++)
                for (uint32_t x = 0; x < kWidths[k]; x++)
                    memory.Write<uint8_t>(level[k] + y * kWidths[k] + x,
                                          x < kWidths[k] / 2 ? 20 : 220);
            // The levels lie back to back, so level 1 starts 518400 bytes after level 0.
            at += kWidths[k] * kHeights[k];
        }
        context = std::make_unique<BlurM::Context>();
        std::memset(context.get(), 0, sizeof(BlurM::Context));
        context->inputCount = 3;
        for (int k = 0; k < 3; k++)
            context->inputs[k] = {static_cast<uint8_t>(k),  {},        kWidths[k], kHeights[k],
                                  kWidths[k] * kHeights[k], kWidths[k]};
        context->lux = 200;
        // Must run before the copy into shared memory, since the host is handed a context that is
        // already prepared.
        BlurM::Prepare(*context);
        std::memcpy(memory.Bytes(kBase + kContext, sizeof(BlurM::Context)).data(), context.get(),
                    sizeof(BlurM::Context));
    }
    // Sends the request with its context size and its levels' sizes; the host's answer.
    uint32_t Send(uint32_t contextBytes, uint32_t level0Bytes) {
        // Both sizes are the caller's, so a test can make either disagree with the context that
        // really lies in memory; the other two levels keep their true sizes.
        sCIspBackChannelRpc rpc{};
        rpc.hdr.id = CISP_CMD_BACK_CHANNEL_RPC;
        rpc.one = 1;
        rpc.request = 0x12;
        rpc.bufferCount = 4;
        rpc.buffers[0] = {static_cast<uint32_t>(kBase + kContext), 0, contextBytes, 0};
        for (int k = 0; k < 3; k++)
            rpc.buffers[1 + k] = {static_cast<uint32_t>(level[k]), 0,
                                  k == 0 ? level0Bytes : kWidths[k] * kHeights[k], 1};
        memory.Write(kBase + kFrame, rpc);
        // Serve answers in place, so the result is read out of the same frame.
        channel.Serve(static_cast<uint32_t>(kBase + kFrame), sizeof rpc, sizeof rpc);
        return memory.Read<sCIspBackChannelRpc>(kBase + kFrame).result;
    }
    // Overwrites the fixture's own context and returns a reference to it, so a later call changes
    // what an earlier reference shows.
    BlurM::Context& Back() {
        std::memcpy(context.get(), memory.Bytes(kBase + kContext, sizeof(BlurM::Context)).data(),
                    sizeof(BlurM::Context));
        return *context;
    }

    // The order of these members matters: the channel keeps references to memory and files, and
    // memory is built on view, so each has to exist before its user and outlive it.
    sim::Ram ram{"shared", 4 << 20};
    sim::Bus view{"host"};
    sim::host::SharedMemory memory{view};
    std::map<std::string, std::vector<uint8_t>> files;
    sim::host::LumenBackChannel channel{memory, files};
    uint64_t level[3] = {};
    std::unique_ptr<BlurM::Context> context;
};

TEST_F(BlurMetricRequest, TheHostRunsTheMetricOnTheFirmwaresContext) {
    channel.blurMetric = &BlurM::Process;
    // What the firmware would get running it itself.
    auto expected = std::make_unique<BlurM::Context>(*context);
    // This run and the host's start from the same bytes: expected was copied from the context that
    // SetUp also placed in shared memory.
    const uint8_t* planes[3];
    for (int k = 0; k < 3; k++)
        planes[k] = memory.Bytes(level[k], kWidths[k] * kHeights[k]).data();
    BlurM::Process(*expected, planes);
    // Without this, two runs that failed alike would pass the comparison below.
    ASSERT_EQ(expected->status, 0);

    EXPECT_EQ(Send(sizeof(BlurM::Context), kWidths[0] * kHeights[0]), 0u);
    const BlurM::Context& got = Back();
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(std::memcmp(got.results, expected->results, sizeof got.results), 0);
    // Equal results could still both be all zeros, so the step from 20 to 220 must also give at
    // least one window a positive sharpness.
    float sharpest = 0;
    for (const auto& window : got.results)
        sharpest = std::max(sharpest, window.sharpnessL1[0]);
    EXPECT_GT(sharpest, 0.0f) << "the edge is measured";
    EXPECT_EQ(channel.blurMetricRuns, 1u);
}

TEST_F(BlurMetricRequest, ARequestTheHostCannotServeIsRefusedUntouched) {
    struct Case {
        const char* what;
        bool computation;
        uint32_t contextBytes, level0Bytes;
    };
    // The context's size must match exactly, so 4 bytes less is refused at once. Level 0 may not
    // be below the 518400 bytes its context states, so 518399 is refused after the context has
    // been copied but before the metric runs.
    const uint32_t whole = sizeof(BlurM::Context), level0 = kWidths[0] * kHeights[0];
    for (const Case c : {Case{"no computation", false, whole, level0},
                         Case{"a short context", true, whole - 4, level0},
                         Case{"a level shorter than the context says", true, whole, level0 - 1}}) {
        SCOPED_TRACE(c.what);
        channel.blurMetric = c.computation ? &BlurM::Process : nullptr;
        EXPECT_EQ(Send(c.contextBytes, c.level0Bytes), 22u);
        // SetUp's Prepare left this -1; a run would have replaced it, with 0 for this context as
        // the test above shows.
        EXPECT_EQ(Back().status, -1) << "the context is as the firmware left it";
    }
    EXPECT_EQ(channel.blurMetricRuns, 0u);
}

// The depth fitting's request (procedure 13): the host fits on the snapshot and the parameters
// where the firmware left them; the controller status lies 820 bytes into the parameters.
TEST(DepthFittingRequest, TheHostFitsInPlaceAndRefusesWhatIsNotAFitting) {
    sim::Ram ram{"shared", 1 << 20};
    sim::Bus view{"host"};
    view.MapRam(kBase, ram);
    sim::host::SharedMemory memory{view};
    std::map<std::string, std::vector<uint8_t>> files;
    sim::host::LumenBackChannel channel{memory, files};
    // The snapshot's 13128 bytes end at 0x4348, below the parameters at 0x8000, so the two cannot
    // overlap.
    constexpr uint32_t kSnapshot = 0x1000, kParams = 0x8000;
    const double notAnswered = -1.0;
    // A marker that the fitting below would overwrite with 0, so it shows whether a refused
    // request changed the parameters.
    memory.Write(kBase + kParams + 820, notAnswered);
    auto send = [&](uint32_t count, uint32_t paramsBytes) {
        sCIspBackChannelRpc rpc{};
        rpc.hdr.id = CISP_CMD_BACK_CHANNEL_RPC;
        rpc.one = 1;
        rpc.request = 13;
        rpc.bufferCount = count;
        rpc.buffers[0] = {static_cast<uint32_t>(kBase + 0x100), 0, 88, 1};
        // The sizes are plain numbers, not sizeof. The host compares them with its structs, so the
        // request is served only while the structs keep 13128 and 1036 bytes.
        rpc.buffers[1] = {static_cast<uint32_t>(kBase + kSnapshot), 0, 13128, 0};
        rpc.buffers[2] = {static_cast<uint32_t>(kBase + kParams), 0, paramsBytes, 1};
        memory.Write(kBase + kFrame, rpc);
        channel.Serve(static_cast<uint32_t>(kBase + kFrame), sizeof rpc, sizeof rpc);
        return memory.Read<sCIspBackChannelRpc>(kBase + kFrame).result;
    };
    EXPECT_EQ(send(3, 1036), 22u) << "a host without the fitting";
    channel.depthFitting = [](sCIspCmdChKestrelCalibration& snapshot, sCIspPdeFittingParams& p) {
        snapshot.model2.focalLength = 1.75;
        p.result.controllerStatus = 0;
    };
    // Four buffers are neither the short form of 3 nor the full one of 6, and 1035 is one byte
    // short of the parameters.
    EXPECT_EQ(send(4, 1036), 22u);
    EXPECT_EQ(send(3, 1035), 22u);
    EXPECT_EQ(memory.Read<double>(kBase + kParams + 820), notAnswered) << "refused untouched";
    EXPECT_EQ(send(3, 1036), 0u);
    EXPECT_EQ(memory.Read<double>(kBase + kParams + 820), 0.0);
    // Read at a raw offset, so it checks both that the snapshot was written back and that
    // model2.focalLength lies 0x10C8 bytes into it.
    EXPECT_EQ(memory.Read<double>(kBase + kSnapshot + 0x10C8), 1.75) << "the colour focal length";
    // The three refused requests are not counted.
    EXPECT_EQ(channel.depthFittingRuns, 1u);
}

}  // namespace
