// The host's requests to Lumen's debug agent on its DEBUG channel, on a freshly started Lumen for
// each input: 128 bytes make one request, the command among the agent's from its low byte, the
// rest as the host wrote it. Each request waits for its answer or a few milliseconds. Whatever
// they hold, the agent must answer or refuse them without stopping or touching memory it was not
// given.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sim/fuzz/booted_process.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

constexpr size_t kRequest = 128;

void Run(Rig& rig, const uint8_t* data, size_t size) {
    auto& answers = rig.host->answers("DEBUG");
    for (size_t at = 0, steps = 0; steps < 16 && size - at >= kRequest; at += kRequest, steps++) {
        uint8_t request[kRequest];
        std::memcpy(request, data + at, kRequest);
        request[5] = 0;  // The command's high byte: the agent's commands are few.
        const size_t before = answers.size();
        if (!rig.host->Send("DEBUG", {request, kRequest}, 0)) {
            rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        rig.Until([&] { return answers.size() > before; }, sim::Milliseconds(5));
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
