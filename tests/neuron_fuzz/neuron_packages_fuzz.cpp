// A package of built-in programs as the host loads it, and the camera's requests to Neuron's
// program server over the media bus, on a freshly booted Neuron for each input. The input first
// changes a good package: a byte counts the edits, three bytes make one (where, as a 16-bit
// offset into the package, and the byte to exclusive-or there). The host loads the package and
// sets up the camera's endpoint; the camera shares its block and sends its requests, five bytes
// each (the sub-packet's command, the user's id, the program, the procedure, and a byte of flags:
// whether the block goes with it and whether an input and an output follow it, whether the camera
// waits for the answer before the next request, and whether the engine stalls or runs again
// first). Whatever they hold, Neuron must load or
// refuse the package and answer or refuse every request without stopping or touching memory it
// was not given, whether its engine stalls under the calls or not.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kfx/abi/nxr_programs.h"
#include "neural/abi/commands.h"
#include "sim/fuzz/booted_process.h"
#include "sim/host/neural/camera_peer.h"
#include "sim/host/neural/malformed.h"
#include "sim/host/neural/program_builder.h"
#include "tests/neuron_fuzz/neuron_rig.h"

namespace {

namespace builder = sim::host::neural;
using neuron_fuzz::Rig;

constexpr uint32_t kBlock = sizeof(sNxrProgramDescription2) + sizeof(sNxrProgramContext);

template <typename T>
T Header(uint16_t id) {
    T record{};
    reinterpret_cast<sCZneCmdHeader*>(&record)->id = id;
    reinterpret_cast<sCZneCmdHeader*>(&record)->hostWord = 0xC0DE0000u | id;
    return record;
}

void Run(Rig& rig, const uint8_t* data, size_t size) {
    builder::CameraPeer peer(rig.board);
    const builder::PackagedProgram base = builder::PackageBase();
    std::vector<uint8_t> package = builder::BuildPackage({base});
    size_t at = 0;
    if (size > 0) {
        const size_t edits = data[at++] % 33;
        for (size_t e = 0; e < edits && size - at >= 3; e++, at += 3)
            package[(data[at] | data[at + 1] << 8) % package.size()] ^= data[at + 2];
    }

    const uint64_t address = rig.board.Allocate(package.size(), 256);
    rig.board.Write(address, package);
    auto load = Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
    load.package = builder::Buffer(0, 0, static_cast<uint32_t>(address),
                                   static_cast<uint32_t>(package.size()));
    rig.Ask(load);
    rig.Ask(peer.Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2));

    const auto block = peer.Share(kBlock);
    const auto input = peer.Share(4096);
    const auto output = peer.Share(4096);
    for (const auto& b : {block, input, output})
        peer.Remap(b);
    rig.Until(
        [&] {
            peer.Poll();
            return peer.remapAnswers == 3;
        },
        sim::Milliseconds(20));
    for (size_t steps = 0; steps < 8 && size - at >= 5; steps++, at += 5) {
        const uint16_t command = data[at] % 16;
        const uint32_t user = 0x100 + data[at + 1];
        const uint32_t program = data[at + 2] % 4 ? base.builtinId : data[at + 2];
        const uint8_t flags = data[at + 4];
        std::vector<builder::CameraPeer::Buffer> buffers;
        if (flags & 1)
            buffers.push_back(block);
        if (flags & 16)
            buffers.insert(buffers.end(), {input, output});
        if (flags & 4)
            rig.board.engine.SetStalled(!(flags & 8));
        peer.Request(command, user, program, data[at + 3], buffers);
        if (flags & 2)
            continue;
        rig.Until(
            [&] {
                peer.Poll();
                return peer.ReplyTo(user).has_value();
            },
            sim::Milliseconds(10));
    }

    rig.Ask(peer.Endpoint(CZNE_CMD_IPC_ENDPOINT_UNSET2), sim::Milliseconds(20));
    auto unload = load;
    unload.header.id = CZNE_CMD_UNLOAD_QFPP;
    rig.Ask(unload);
    rig.board.engine.SetStalled(false);
    rig.Until([] { return false; }, sim::Milliseconds(2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Rig>({data, size}, [](Rig& rig, std::span<const uint8_t> input) {
        Run(rig, input.data(), input.size());
    });
    return 0;
}
