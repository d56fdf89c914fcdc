// The host's buffer messages on Lumen's BUF_H2T channel, on a freshly started Lumen for each
// input: twelve bytes make one entry (the buffer's address, the host's tag and the pool, as the
// host writes them), after the camera was started as the host starts it. Each entry waits for the
// firmware to take it or a few milliseconds. Whatever they hold, the firmware must hand back or
// refuse them without stopping or touching memory it was not given. The host's buffers lie in its
// own memory, as the host's mapping of the firmware enforces: their addresses are folded into it.
// A buffer message, which the firmware itself reads, may lie anywhere: one whose address has its
// top bit set takes its range from the table of hostile shapes instead.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/abi/commands.h"
#include "kfx/abi/host_buffers.h"
#include "kfx/abi/memory_map.h"
#include "kfx/rtxc/header_values.h"
#include "sim/fuzz/booted_process.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/faults/hostile_addresses.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

void Run(Rig& rig, const uint8_t* data, size_t size) {
    sim::host::LumenCommands client(*rig.host);
    const std::pair<uint32_t, uint32_t> start[] = {{8, 1}};
    if (client.Send(CISP_CMD_START, 12, std::nullopt, start))
        rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Milliseconds(50));
    constexpr uint64_t kQuarter = kSharedSize / 4;
    const sFirmwareHeader header = MakeFirmwareHeader(0);
    std::vector<fault_tests::HostileRange> hostile;
    for (const auto& r : fault_tests::HostileRanges({.hostBase = header.sharedBase,
                                                     .hostSize = header.sharedSize,
                                                     .firmwareBase = kNativeRamBase,
                                                     .firmwareSize = kLumenRamSize},
                                                    sizeof(kfxInterProcMsgBuff)))
        if (r.fits32 && r.aligned && r.length == sizeof(kfxInterProcMsgBuff))
            hostile.push_back(r);
    for (size_t at = 0, steps = 0; steps < 32 && size - at >= 12; at += 12, steps++) {
        sim::host::LumenHost::Entry entry;
        std::memcpy(&entry, data + at, sizeof entry);
        if ((entry.flags & kHostBufferFlagMessage) && (entry.address & 0x8000'0000u)) {
            const auto& r = hostile[entry.address % hostile.size()];
            entry.address = static_cast<uint32_t>(r.address);
        } else {
            // Entries name word-aligned addresses.
            entry.address =
                static_cast<uint32_t>(kSharedBase + 2 * kQuarter + entry.address % kQuarter) & ~3u;
        }
        if (!rig.host->SendEntry("BUF_H2T", entry)) {
            rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        rig.Until([] { return false; }, sim::Microseconds(500));
    }
    rig.Until([] { return false; }, sim::Milliseconds(5));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Rig>({data, size}, [](Rig& rig, std::span<const uint8_t> input) {
        Run(rig, input.data(), input.size());
    });
    return 0;
}
