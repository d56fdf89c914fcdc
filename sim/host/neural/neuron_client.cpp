/*
 * Turns each host operation on Neuron into one exchange over the board: a record is filled, sent
 * as raw bytes, and the chip is run until an answer can be read at the address that the send
 * returned. AskBytes lies under every command here, through Ask and Status, so a time-out reaches
 * the caller as an empty answer or a fallback such as 0xFFFF. The usual order is Booted, Load,
 * CreateProcess, MakeBuffers, Call, Ended, since the later steps take the ids and buffers that the
 * earlier ones return.
 */
#include "sim/host/neural/neuron_client.h"

namespace sim::host::neural {

bool NeuronClient::Booted(Time within) {
    return run_(
        [this] {
            return board_.Released() && board_.Terminal().find("Initial Heap") != std::string::npos;
        },
        within);
}

std::optional<std::vector<uint8_t>> NeuronClient::AskBytes(std::span<const uint8_t> frame,
                                                           Time within) {
    const uint32_t address = board_.Command(frame);
    // A zero address leaves nothing to wait for, so it ends the attempt without running the chip.
    if (!address || !run_([&] { return board_.Answer(address).has_value(); }, within))
        return std::nullopt;
    return board_.Answer(address);
}

NeuronClient::Loaded NeuronClient::LoadRecord(const sCZneCmdProgramLoad& record) {
    sCZneCmdProgramLoad r = record;
    // The caller's record stays as it was; the copy gets this client's host word and command id,
    // whatever id Place had put in.
    r.hostWord = 0x1000;
    r.id = CZNE_CMD_LOAD_PROGRAM;
    const auto answer = Ask(r);
    if (!answer)
        return {};
    const auto a = NeuronBoard::As<sCZneCmdProgramLoad>(*answer);
    return {a.programId, a.status};
}

NeuronClient::Loaded NeuronClient::Load(const ProgramSpec& spec) {
    return LoadRecord(board_.Place(Build(spec)));
}

uint16_t NeuronClient::Unload(uint32_t programId) {
    auto r = Header<sCZneCmdUnloadProgram>(CZNE_CMD_UNLOAD_PROGRAM);
    r.programId = programId;
    return Status(r);
}

uint32_t NeuronClient::CreateProcess(uint32_t programId) {
    auto r = Header<sCZneCmdCreateProcess>(CZNE_CMD_CREATE_PROCESS);
    r.programId = programId;
    const auto answer = Ask(r);
    return answer ? NeuronBoard::As<sCZneCmdCreateProcess>(*answer).processId : ECZneCmdId_Invalid;
}

uint16_t NeuronClient::Terminate(uint32_t programId, uint32_t processId, Time within) {
    auto r = Header<sCZneCmdTerminateProcess>(CZNE_CMD_TERMINATE_PROCESS);
    r.programId = programId;
    r.processId = processId;
    return Status(r, within);
}

uint32_t NeuronClient::StatsSize(uint32_t programId) {
    auto r = Header<sCZneCmdStatsBufferSizeV0>(CZNE_CMD_STATS_BUFFER_SIZE_GET);
    r.programId = programId;
    const auto answer = Ask(r);
    // A missing answer also gives 0, so this value alone does not tell a time-out from a reported
    // size of 0.
    return answer ? NeuronBoard::As<sCZneCmdStatsBufferSizeV0>(*answer).size : 0;
}

uint16_t NeuronClient::Property(uint32_t property, uint32_t value) {
    auto r = Header<sCZneCmdProperty>(CZNE_CMD_CH_PROPERTY_WRITE);
    r.property = property;
    r.value = value;
    return Status(r);
}

uint16_t NeuronClient::PmuBase(uint64_t base) {
    auto r = Header<sCZneCmdPmuBase2>(CZNE_CMD_SET_ZNE_PMU_BASE2);
    r.base = base;
    return Status(r);
}

NeuronClient::Buffers NeuronClient::MakeBuffers(uint32_t size, uint8_t seed) {
    Buffers b{board_.Allocate(size), board_.Allocate(size), std::vector<uint8_t>(size)};
    // Bytes wrap at 256: with seed 0 the pattern runs 0, 3, 6, and byte 86 is 258 - 256 = 2.
    // Different seeds tell the inputs of two calls apart.
    for (uint32_t i = 0; i < size; i++)
        b.in[i] = static_cast<uint8_t>(i * 3 + seed);
    board_.Write(b.input, b.in);
    board_.Write(b.output, std::vector<uint8_t>(size, 0));
    return b;
}

uint16_t NeuronClient::Call(uint32_t programId, uint32_t processId, uint32_t procedure,
                            uint32_t priority, uint64_t uuid, const Buffers& b, uint32_t size,
                            sCZneBufferDescriptor stats) {
    sCZneCmdProcedureCall call =
        sim::host::neural::Call(programId, processId, procedure, priority, uuid,
                                {Buffer(0, 0, static_cast<uint32_t>(b.input), size),
                                 Buffer(1, 1, static_cast<uint32_t>(b.output), size)},
                                stats);
    call.hostWord = 0x2000;
    return Status(call);
}

bool NeuronClient::Ended(uint64_t uuid, Time within) {
    return run_(
        [&] {
            const auto events = board_.EventsOf(uuid);
            // An empty list means that no event has come yet, so it must not count as an end.
            return !events.empty() && events.back() != kProgramEventStarted;
        },
        within);
}

}  // namespace sim::host::neural
