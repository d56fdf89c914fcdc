// The host's buffer messages on Lumen's BUF_H2T channel, on a freshly started Lumen for each
// input: twelve bytes make one entry (the buffer's address, the host's tag and the pool, as the
// host writes them), after the camera was started as the host starts it. Each entry waits for the
// firmware to take it or a few milliseconds. Whatever they hold, the firmware must hand back or
// refuse them without stopping or touching memory it was not given. The host's buffers lie in its
// own memory, as the host's mapping of the firmware enforces: every address is folded into it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/commands.h"
#include "sim/fuzz/fresh_process.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

void Run(const uint8_t* data, size_t size) {
    Rig rig;
    sim::host::LumenCommands client(*rig.host);
    const std::pair<uint32_t, uint32_t> start[] = {{8, 1}};
    if (client.Send(CISP_CMD_START, 12, std::nullopt, start))
        rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Milliseconds(50));
    constexpr uint64_t kQuarter = kSharedSize / 4;
    for (size_t at = 0, steps = 0; steps < 32 && size - at >= 12; at += 12, steps++) {
        sim::host::LumenHost::Entry entry;
        std::memcpy(&entry, data + at, sizeof entry);
        // Entries name word-aligned addresses.
        entry.address =
            static_cast<uint32_t>(kSharedBase + 2 * kQuarter + entry.address % kQuarter) & ~3u;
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
    sim::fuzz::InFreshProcess([&] { Run(data, size); });
    return 0;
}
