// The host's commands on Lumen's IO channel, on a freshly booted Lumen for each input, as the
// scenarios start it on the build machine's core. A command takes two bytes that pick its
// identifier among the commands the controller knows, a byte of frame length in words (the
// header's two at least), and the frame's words after the header. Each command waits for its
// answer or a few milliseconds. Whatever they hold, the firmware must answer or refuse every frame
// without stopping or touching memory it was not given. The commands that power the firmware
// down or reset it on purpose are left out.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/fuzz/fresh_process.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

constexpr uint16_t kCommands[] = {
#define CISP_COMMAND(id, name) id,
#include "camera/abi/command_ids.inc"
#undef CISP_COMMAND
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

bool OnPurpose(uint16_t id) {
    return id == 0x0002 || id == 0x0010 || id == 0x0021;  // Reset, power down, suspend.
}

void Run(const uint8_t* data, size_t size) {
    Rig rig;
    sim::host::LumenCommands client(*rig.host);
    size_t at = 0;
    for (int steps = 0; steps < 32 && size - at >= 3; steps++) {
        const uint16_t id = kCommands[(data[at] | data[at + 1] << 8) % kCommandCount];
        const uint32_t words = std::max<uint32_t>(data[at + 2] % 64, 2);
        at += 3;
        std::vector<std::pair<uint32_t, uint32_t>> body;
        for (uint32_t w = 2; w < words && size - at >= 4; w++, at += 4) {
            uint32_t value;
            std::memcpy(&value, data + at, 4);
            body.emplace_back(w * 4, value);
        }
        if (OnPurpose(id))
            continue;
        if (!client.Send(id, words * 4, std::nullopt, body)) {
            rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Milliseconds(5));
    }
    rig.Until([] { return false; }, sim::Milliseconds(2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::InFreshProcess([&] { Run(data, size); });
    return 0;
}
