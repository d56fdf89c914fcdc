// Lumen takes commands and buffer entries whose host ranges are hostile: outside the host's
// window, over its edges, in the firmware's own memory, wrapping, or of a huge length. Each is
// refused with the command's error, and the camera then streams and stops as if none had come,
// with every buffer given back.

#include <cstdint>
#include <span>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "kfx/abi/host_buffers.h"
#include "kfx/abi/memory_map.h"
#include "kfx/rtxc/header_values.h"
#include "tests/faults/hostile_addresses.h"
#include "tests/faults/lumen/lumen_stack_margin.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class LumenHostAddresses : public StackChecked<FrameStream> {
protected:
    // The window the firmware's header gives the host's memory; the firmware's RAM lies below
    // it on the emulated core and within it on the build machine's, and the heap that the host
    // lends it at the hand-shake within it on both.
    fault_tests::AddressWindows Windows() const {
        const sFirmwareHeader header = MakeFirmwareHeader(0);
        return {.hostBase = header.sharedBase,
                .hostSize = header.sharedSize,
                .firmwareBase = kind() == sim::CoreKind::kNative ? kNativeRamBase : kLumenRamBase,
                .firmwareSize = kLumenRamSize,
                .heapBase = host->extraHeapBase(),
                .heapSize = host->extraHeapSize()};
    }
    // A replay from the host's two buffers, the raw image at `raw` and the metadata at `meta`.
    uint16_t Replay(uint64_t raw, uint32_t rawBytes, uint64_t meta, uint32_t metaBytes) {
        return Ask(CISP_CMD_CH_REPLAY, 572, 0,
                   {{268, 1},
                    {536, rawBytes},
                    {540, 4224},
                    {544, rawBytes},
                    {548, static_cast<uint32_t>(raw)},
                    {552, static_cast<uint32_t>(raw >> 32)},
                    {556, metaBytes},
                    {560, metaBytes},
                    {564, static_cast<uint32_t>(meta)},
                    {568, static_cast<uint32_t>(meta >> 32)}});
    }
};

TEST_P(LumenHostAddresses, AreRefusedAndTheStreamRunsOn) {
    StartFrames();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    const uint64_t meta = host->Allocate(4096);
    const uint64_t message = host->Allocate(sizeof(kfxInterProcMsgBuff));

    for (const auto& r : fault_tests::HostileRanges(Windows(), 0x4000)) {
        SCOPED_TRACE(r.shape);
        const auto address32 = static_cast<uint32_t>(r.address);
        const auto length32 = static_cast<uint32_t>(r.length);
        if (r.fits32) {
            EXPECT_NE(Ask(CISP_CMD_CH_SET_FILE_LOAD, 20, 0, {{12, address32}, {16, length32}}), 0);
        }
        EXPECT_NE(Replay(r.address, length32, meta, 4096), 0);
        EXPECT_NE(Replay(meta, 4096, r.address, length32), 0);
    }
    // A message entry's length is the message's: the shapes that change only the length name a
    // message in the window.
    for (const auto& r : fault_tests::HostileRanges(Windows(), sizeof(kfxInterProcMsgBuff))) {
        if (!r.fits32 || !r.aligned || r.length != sizeof(kfxInterProcMsgBuff))
            continue;
        SCOPED_TRACE(r.shape);
        ASSERT_TRUE(
            host->SendEntry("BUF_H2T", {static_cast<uint32_t>(r.address),
                                        sizeof(kfxInterProcMsgBuff), kHostBufferFlagMessage}));
        ASSERT_TRUE(RunFor(sim::Milliseconds(1)));
    }
    // A metadata buffer whose plane the host puts at a hostile address: the ISP would write a
    // frame's metadata there. Each is handed straight back. The entry names no length: the shapes
    // of the shortest one lie outside the window for a plane of any size.
    uint64_t tag = 0xBAD000;
    for (const auto& r : fault_tests::HostileRanges(Windows(), 32)) {
        if (!r.fits32 || !r.aligned || r.length != 32)
            continue;
        SCOPED_TRACE(r.shape);
        kfxInterProcMsgBuff buffer{};
        buffer.kind = kHostBuffersExchange;
        buffer.count = 1;
        kfxInterProcBuffDescr& d = buffer.descriptors[0];
        d.planeCount = 1;
        d.planes[0] = static_cast<uint32_t>(r.address);
        d.payload[0] = kMetaBytes;
        d.poolId = PoolIdOf(0, eCIspPoolKind::Meta);
        d.TagSet(tag++);
        ASSERT_NE(host->Send("BUF_H2T",
                             std::span(reinterpret_cast<const uint8_t*>(&buffer), sizeof buffer),
                             kHostBufferFlagMessage),
                  0u);
        ASSERT_TRUE(RunFor(sim::Milliseconds(1)));
    }
    // A message entry in the host's window is still taken.
    ASSERT_TRUE(host->SendEntry("BUF_H2T", {static_cast<uint32_t>(message),
                                            sizeof(kfxInterProcMsgBuff), kHostBufferFlagMessage}));

    GiveBuffers(6);
    camera->scene().lux = 1.5e7;
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(5, sensor().FramePeriod() * 20)) << "no frames after the ranges";
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->strays(), tag - 0xBAD000) << "only the hostile buffers come back unknown";
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
    ExpectStacksWithin();
}

// A command entry names its frame by address and length. One whose frame runs past the host's
// window is refused with the command's error in its header, an answer of the header alone; one
// whose frame lies outside the window is answered with no bytes. The next command is served.
TEST_P(LumenHostAddresses, CommandEntriesPastTheHostsWindowAreRefused) {
    StartFrames();
    const fault_tests::AddressWindows w = Windows();
    const uint64_t hostEnd = w.hostBase + w.hostSize;
    const auto frame = static_cast<uint32_t>(host->Allocate(64));
    ASSERT_LT(frame + 64, hostEnd);
    struct {
        const char* shape;
        uint32_t address;
        uint32_t length;
        uint32_t answered;  // the answer's length
    } const cases[] = {
        {"three gigabytes", frame, 0xC000'0000, 8},
        {"just past the window's end", frame, static_cast<uint32_t>(hostEnd - frame + 1), 8},
        {"to the top of 32 bits", frame, 0xFFFF'FFFF, 8},
        {"a frame just above the window", static_cast<uint32_t>(hostEnd), 64, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.shape);
        for (uint32_t i = 0; i < 64; i += 4)
            host->Write<uint32_t>(frame + i, 0);
        host->Write<uint16_t>(frame + 4, CISP_CMD_CONFIG_GET);
        auto& answers = host->answers("IO");
        answers.clear();
        ASSERT_TRUE(host->SendEntry("IO", {k.address, k.length, k.length}));
        ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }, answerWithin));
        const sim::host::LumenHost::Entry got = answers.front();
        answers.clear();
        EXPECT_EQ(got.address, k.address);
        EXPECT_EQ(got.length, k.answered);
        if (k.answered != 0)
            EXPECT_EQ(host->Read<uint16_t>(frame + 6), 1) << "the command's error";
    }
    EXPECT_EQ(Ask(CISP_CMD_CONFIG_GET, 28), 0);
    ExpectStacksWithin();
}

SCENARIO_ON_BOTH_CORES(LumenHostAddresses);

}  // namespace
}  // namespace lumen_tests
