// The host's commands to Neuron's controller on "IO", on a freshly booted Neuron for each input.
// A command takes a byte that picks its identifier, a byte of frame length (at least the header),
// and the frame's bytes after the header; the header carries the identifier. Each command waits
// for its answer or a few milliseconds. Whatever they hold, the firmware must answer or refuse
// them without stopping or touching memory it was not given. The commands that stop or restart
// the firmware on purpose are left out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "neural/abi/commands.h"
#include "sim/fuzz/booted_process.h"
#include "tests/neuron_fuzz/neuron_rig.h"

namespace {

using neuron_fuzz::Rig;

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

void Run(Rig& rig, const uint8_t* data, size_t size) {
    size_t at = 0;
    for (int steps = 0; steps < 32 && size - at >= 2; steps++) {
        const uint16_t id = kCommands[data[at] % kCommands.size()];
        const size_t length = std::max<size_t>(data[at + 1], sizeof(sCZneCmdHeader));
        at += 2;
        std::vector<uint8_t> frame(length);
        const sCZneCmdHeader header{.hostWord = 0xC0DE0000u | id, .id = id, .status = 0};
        std::memcpy(frame.data(), &header, sizeof header);
        const size_t body = std::min(length - sizeof header, size - at);
        std::memcpy(frame.data() + sizeof header, data + at, body);
        at += body;
        rig.Ask(frame);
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
