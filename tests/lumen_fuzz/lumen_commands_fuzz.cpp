// The host's commands on Lumen's IO channel, on a freshly booted Lumen for each input, as the
// scenarios start it on the build machine's core. A command takes two bytes that pick its
// identifier among the commands the controller knows, a byte of frame length in words (the
// header's two at least), and the frame's words after the header. Each command waits for its
// answer or a few milliseconds. Whatever they hold, the firmware must answer or refuse every frame
// without stopping or touching memory it was not given. The commands that power the firmware
// down or reset it on purpose are left out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/fuzz/booted_process.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen_fuzz/host_command.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

void Run(Rig& rig, const uint8_t* data, size_t size) {
    sim::host::LumenCommands client(*rig.host);
    std::span<const uint8_t> input(data, size);
    for (int steps = 0; steps < 32 && input.size() >= 3; steps++) {
        const std::optional<HostCommand> c = ReadCommand(input);
        if (!c)
            continue;
        if (!client.Send(c->id, c->words * 4, std::nullopt, c->body)) {
            rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Milliseconds(5));
    }
    rig.Until([] { return false; }, sim::Milliseconds(2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Rig>({data, size}, [](Rig& rig, std::span<const uint8_t> input) {
        Run(rig, input.data(), input.size());
    });
    return 0;
}
