// The host's commands to Neuron's controller on "IO", on a freshly booted Neuron for each input.
// A command takes a byte that picks its identifier, a byte of frame length (at least the header),
// and the frame's bytes after the header; the header carries the identifier. The host has placed
// a good package of built-in programs, one program's sections and the camera's two media-bus
// rings in its memory before the firmware boots: with the top bit of the identifier's byte set,
// the frame's bytes are exclusive-ored onto the command's good record, where it has one (the
// package's for LOAD_QFPP and UNLOAD_QFPP, the rings' for IPC_ENDPOINT_SET2 and UNSET2, the
// program's for LOAD_PROGRAM), and a length of 0 is the record's own. Each command waits for its
// answer. Whatever they hold, the firmware must answer or refuse each of them exactly once,
// without stopping or touching memory it was not given. The commands that stop or restart the
// firmware on purpose are left out.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "neural/abi/commands.h"
#include "neural/abi/program.h"
#include "sim/fuzz/booted_process.h"
#include "sim/host/neural/camera_peer.h"
#include "sim/host/neural/malformed.h"
#include "sim/host/neural/program_builder.h"
#include "tests/neuron_fuzz/neuron_rig.h"

namespace {

namespace builder = sim::host::neural;
using neuron_fuzz::Rig;

// The booted Neuron with what the host placed for its commands to name.
struct CommandsRig : Rig {
    builder::CameraPeer peer{board};
    std::vector<uint8_t> package = builder::BuildPackage({builder::PackageBase()});
    uint64_t packageAddress = board.Allocate(package.size(), 256);
    sCZneCmdProgramLoad program = board.Place(builder::Build(builder::ProgramSpec{}));

    CommandsRig() { board.Write(packageAddress, package); }

    // The good record of a command, its header included; empty where it has none.
    std::vector<uint8_t> Good(uint16_t id) const {
        switch (id) {
        case CZNE_CMD_LOAD_QFPP:
        case CZNE_CMD_UNLOAD_QFPP: {
            sCZneCmdQFPP r{};
            r.package = builder::Buffer(0, 0, static_cast<uint32_t>(packageAddress),
                                        static_cast<uint32_t>(package.size()));
            return Bytes(r);
        }
        case CZNE_CMD_IPC_ENDPOINT_SET2:
        case CZNE_CMD_IPC_ENDPOINT_UNSET2:
            return Bytes(peer.Endpoint(id));
        case CZNE_CMD_LOAD_PROGRAM:
            return Bytes(program);
        default:
            return {};
        }
    }

    template <typename T>
    static std::vector<uint8_t> Bytes(const T& record) {
        const auto* p = reinterpret_cast<const uint8_t*>(&record);
        return {p, p + sizeof record};
    }
};

constexpr std::array<uint16_t, 50> kCommands{
    CZNE_CMD_START,
    CZNE_CMD_STOP,
    CZNE_CMD_CONFIG_GET,
    CZNE_CMD_PRINT_ENABLE,
    CZNE_CMD_REG_FILE_LOAD,
    CZNE_CMD_BUILDINFO,
    CZNE_CMD_TIMEPROFILE_START,
    CZNE_CMD_TIMEPROFILE_STOP,
    CZNE_CMD_TIMEPROFILE_SHOW,
    CZNE_CMD_FW_RUN_MODE,
    CZNE_CMD_SET_ZNE_PMU_BASE,
    CZNE_CMD_SET_ZNE_RPC_CHECK_CMD,
    CZNE_CMD_RPC_ENABLE,
    CZNE_CMD_PLATFORM_INFO,
    CZNE_CMD_BOOT,
    CZNE_CMD_PING,
    CZNE_CMD_CONFIG_GET_EXT,
    CZNE_CMD_POWER_DEVICE_ON,
    CZNE_CMD_POWER_DEVICE_OFF,
    CZNE_CMD_IPC_ENDPOINT_SET,
    CZNE_CMD_IPC_ENDPOINT_UNSET,
    CZNE_CMD_CH_INFO_GET,
    CZNE_CMD_CH_BUFFER_RECYCLE_MODE_SET,
    CZNE_CMD_CH_BUFFER_RECYCLE_START,
    CZNE_CMD_CH_BUFFER_RECYCLE_STOP,
    CZNE_CMD_CH_BUFFER_RETURN,
    CZNE_CMD_CH_BUFFER_POOL_CONFIG_GET,
    CZNE_CMD_CH_BUFFER_POOL_CONFIG_SET,
    CZNE_CMD_CH_DATA_FILE_LOAD,
    CZNE_CMD_CH_PROPERTY_WRITE,
    CZNE_CMD_CH_PROPERTY_READ,
    CZNE_CMD_TRACE_ENABLE,
    CZNE_CMD_RESOURCE_INFO_GET,
    CZNE_CMD_STATS_BUFFER_SIZE_GET,
    CZNE_CMD_DSID_SET,
    CZNE_CMD_MCACHE_SIZE_GET,
    CZNE_CMD_SECURE_MODE_START,
    CZNE_CMD_SECURE_MODE_STOP,
    CZNE_CMD_SET_ZNE_PMU_BASE2,
    CZNE_CMD_IPC_ENDPOINT_SET2,
    CZNE_CMD_IPC_ENDPOINT_UNSET2,
    CZNE_CMD_LOAD_PROGRAM,
    CZNE_CMD_UNLOAD_PROGRAM,
    CZNE_CMD_CREATE_PROCESS,
    CZNE_CMD_TERMINATE_PROCESS,
    CZNE_CMD_PROCEDURE_CALL,
    CZNE_CMD_LOAD_QFPP,
    CZNE_CMD_UNLOAD_QFPP,
    CZNE_CMD_PROGRAM_INTERFACE_VERSION_CHECK,
    0x7F,  // No such command.
};

// Every command the target sends is owed an answer: the ones the protocol lets go unanswered
// (power-down, suspend, reset) are not among them. The wait is long beside what any command
// takes, so that a command left unanswered is told apart from a slow one.
constexpr sim::Time kAnswerWait = sim::Milliseconds(500);

// The answers the host was given in the frame at `address`.
size_t Answers(CommandsRig& rig, uint32_t address) {
    const auto& answers = rig.board.channels.answers("IO");
    return static_cast<size_t>(std::count_if(answers.begin(), answers.end(),
                                             [&](const auto& e) { return e.address == address; }));
}

std::string Describe(const char* what, uint16_t id, size_t step) {
    char text[96];
    std::snprintf(text, sizeof text, "command 0x%x (the input's command %zu) %s", id, step, what);
    return text;
}

void Run(CommandsRig& rig, const uint8_t* data, size_t size) {
    struct Sent {
        uint32_t address;
        uint16_t id;
    };
    std::vector<Sent> sent;
    size_t at = 0;
    for (int steps = 0; steps < 32 && size - at >= 2; steps++) {
        const uint16_t id = kCommands[(data[at] & 0x7F) % kCommands.size()];
        const std::vector<uint8_t> good = data[at] & 0x80 ? rig.Good(id) : std::vector<uint8_t>{};
        const size_t length = data[at + 1] == 0 && !good.empty()
                                  ? good.size()
                                  : std::max<size_t>(data[at + 1], sizeof(sCZneCmdHeader));
        at += 2;
        std::vector<uint8_t> frame(length);
        std::copy_n(good.begin(), std::min(good.size(), length), frame.begin());
        const sCZneCmdHeader header{.hostWord = 0xC0DE0000u | id, .id = id, .status = 0};
        std::memcpy(frame.data(), &header, sizeof header);
        const size_t body = std::min(length - sizeof header, size - at);
        for (size_t i = 0; i < body; i++)
            frame[sizeof header + i] ^= data[at + i];
        at += body;
        const uint32_t address = rig.board.Command(std::span<const uint8_t>(frame));
        if (!address) {
            rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        sent.push_back({address, id});
        if (!rig.Until([&] { return Answers(rig, address) > 0; }, kAnswerWait))
            rig.Fail(Describe("was never answered", id, sent.size() - 1));
    }
    rig.Until([] { return false; }, sim::Milliseconds(2));
    for (size_t i = 0; i < sent.size(); i++)
        if (Answers(rig, sent[i].address) != 1)
            rig.Fail(Describe("was answered more than once", sent[i].id, i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<CommandsRig>({data, size},
                                            [](CommandsRig& rig, std::span<const uint8_t> input) {
                                                Run(rig, input.data(), input.size());
                                            });
    return 0;
}
