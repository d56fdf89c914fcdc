// The camera-side peer of Neuron's program server, on Lumen's start-up. Its "MAIN" sets up media-
// bus endpoint 0 from the boot arguments with the framework's media-bus manager, pings Neuron,
// announces three shared buffers (a program's block, an input and an output), gets the
// description of the program that the host names, loads it, calls its procedure as many times as
// the host says and unloads it, gives the buffers back and closes the endpoint. Each step is
// printed on "TERMINAL" for the host to check.

#include <cstring>

#include "kfx/abi/nxr_programs.h"
#include "kfx/channels/CDMediaBusManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/core.h"
#include "tests/mediabus/peer/peer_map.h"

namespace {

using namespace mediabus_peer;
using namespace kfx::os;

constexpr int kMainPriority = 64;
constexpr size_t kMainStack = 4096;
// The manager's task serves the rings ahead of "MAIN".
constexpr int kMediaBusPriority = 60;
constexpr size_t kCommandDepth = 80;
// Ticks (1 ms) that a request waits for its reply, and that the answers of the last exchanges
// get before the counters are read.
constexpr int kReplyTicks = 200;
constexpr int kSettleTicks = 20;

// The last reply of Neuron's server, copied by the receiver in the media bus's task.
struct sReply {
    sCNxrSubPacket subPacket;
    uint32_t count;
};
constinit sReply lastReply{};
constinit SemaphoreId replyArrived = 0;
constinit uint32_t builtinProgram = 0;

int Received(sCDMediaBusManagerRecvBufMsg* record, unsigned int, void* payload,
             unsigned int payloadLength, void*) {
    sReply reply{};
    if (payload)
        std::memcpy(
            &reply.subPacket, payload,
            payloadLength < sizeof(reply.subPacket) ? payloadLength : sizeof(reply.subPacket));
    reply.count = record->count;
    lastReply = reply;
    SemaphoreSignal(replyArrived);
    return 0;
}

struct sShared {
    void* address;
    size_t size;
    unsigned handle;
    unsigned index;
};

bool Share(CDMediaBusManager& bus, size_t size, sShared& shared) {
    shared = {nullptr, size, 0, 0};
    const int rc = bus.IpcSharedMemoryMalloc(0, size, shared.handle, shared.index, shared.address);
    CLogger::Print("PEER: shared %zu bytes: %d, handle %#x at %p\n", size, rc, shared.handle,
                   shared.address);
    return rc == 0 && shared.address;
}

// Sends one request to the server's access point and waits for its reply; false when it was not
// sent or no reply to it came.
bool Ask(CDMediaBusManager& bus, uint16_t cmd, uint32_t user, const sShared* buffers,
         unsigned count, bool report = true) {
    sCNxrSubPacket request{};
    request.cmd = cmd;
    request.userId = user;
    request.size = kSubPacketSent;
    request.builtinProgramId = builtinProgram;
    request.procedureId = 0;
    void* addresses[kNxrIpcBuffers] = {};
    uint64_t sizes[kNxrIpcBuffers] = {};
    uint32_t references[kNxrIpcBuffers] = {};
    for (unsigned i = 0; i < count && i < kNxrIpcBuffers; i++) {
        addresses[i] = buffers[i].address;
        sizes[i] = buffers[i].size;
        references[i] = buffers[i].index;
    }
    // A call carries the whole sub-packet, the other requests its first 48 bytes.
    const unsigned length =
        cmd == CNXR_SUB_PACKET_CMD_PROCEDURE_CALL ? kSubPacketCallReply : kSubPacketSent;
    SemaphoreReset(replyArrived);
    const int sent = bus.SendBufMsg(0, 0, &request, length, count, addresses, sizes, references);
    if (sent != 0) {
        CLogger::Print("PEER: request %u to %#x not sent: %d\n", cmd, user, sent);
        return false;
    }
    while (SemaphoreWait(replyArrived, kReplyTicks) == 0) {
        if (lastReply.subPacket.userId != user)
            continue;
        if (report)
            CLogger::Print("PEER: reply to %#x: type %u status %u buffers %u\n", user,
                           lastReply.subPacket.cmd, lastReply.subPacket.status, lastReply.count);
        return true;
    }
    CLogger::Print("PEER: no reply to %#x\n", user);
    return false;
}

bool BootArgs(uint32_t (&args)[kBootArgCount]) {
    for (uint32_t i = 0; i < kBootArgCount; i++)
        if (CEnvironment::instance->BootArg(i, &args[i]) != 0 || (i < kBootProgram && !args[i]))
            return false;
    return true;
}

void Exchange(CDMediaBusManager& bus, uint32_t calls) {
    sShared block{}, input{}, output{};
    if (!Share(bus, kBlockBytes, block) || !Share(bus, kDataBytes, input) ||
        !Share(bus, kDataBytes, output))
        return;
    auto* in = static_cast<uint8_t*>(input.address);
    for (uint32_t i = 0; i < kDataBytes; i++)
        in[i] = InputByte(i);
    std::memset(output.address, 0, kDataBytes);
    CMMU::CleanDCache(input.address, kDataBytes);
    CMMU::CleanDCache(output.address, kDataBytes);

    if (Ask(bus, CNXR_SUB_PACKET_CMD_GET_DESCRIPTION, kDescriptionUser, &block, 1)) {
        CMMU::InvalidateDCache(block.address, sizeof(sNxrProgramDescription2));
        const auto* description = static_cast<const sNxrProgramDescription2*>(block.address);
        CLogger::Print("PEER: description version %#x, %u procedures\n", description->version,
                       description->numProcedures);
    }
    if (Ask(bus, CNXR_SUB_PACKET_CMD_LOAD_PROGRAM, kLoadUser, &block, 1)) {
        auto* context = static_cast<uint8_t*>(block.address) + sizeof(sNxrProgramDescription2);
        CMMU::InvalidateDCache(context, sizeof(sNxrProgramContext));
        const auto* loaded = reinterpret_cast<const sNxrProgramContext*>(context);
        CLogger::Print("PEER: loaded program %u, process %d\n", loaded->programId,
                       loaded->processId);
    }
    // The first call's reply is printed, and how many of them all completed in how long: each
    // call goes once the reply to the one before it came.
    const sShared call[] = {block, input, output};
    uint32_t done = 0;
    const uint64_t start = platform::CounterNow();
    for (uint32_t n = 0; n < calls; n++)
        done += Ask(bus, CNXR_SUB_PACKET_CMD_PROCEDURE_CALL, kCallUser, call, 3, n == 0) &&
                lastReply.subPacket.cmd == CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE &&
                lastReply.subPacket.status == kSubPacketDone;
    const uint64_t ns =
        (platform::CounterNow() - start) * 1'000'000'000 / platform::CounterFrequency();
    CLogger::Print("PEER: calls done: %u of %u\n", done, calls);
    CLogger::Print("PEER: calls took %llu ns\n", static_cast<unsigned long long>(ns));
    CMMU::InvalidateDCache(output.address, kDataBytes);
    Ask(bus, CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM, kUnloadUser, &block, 1);

    for (const sShared& shared : call)
        CLogger::Print("PEER: gave back handle %#x: %d\n", shared.handle,
                       bus.IpcSharedMemoryFree(0, shared.address, shared.index));
}

void PeerTask() {
    uint32_t args[kBootArgCount] = {};
    if (!BootArgs(args)) {
        CLogger::Print("PEER: no endpoint in the boot arguments\n");
        CTaskPool::instance->Terminate(0);
    }
    builtinProgram = args[kBootProgram];
    replyArrived = CSemaphorePool::instance->ObjectAcquire();
    auto* bus = new CDMediaBusManager("DMBusManager", nullptr, kMediaBusPriority, kCommandDepth,
                                      false, true);
    bus->Start();
    const int set =
        bus->IpcEndpointSet(0, args[kBootReadRing], args[kBootReadLength], args[kBootWriteRing],
                            args[kBootWriteLength], kNeuronDoorbell, kNeuronDoorbellValue,
                            kPeerRingInterrupt, kPeerDoorbellInPeer, kPeerDoorbellBit);
    CLogger::Print("PEER: endpoint set: %d\n", set);
    if (set == 0 && bus->RegSAP(0, 0, &Received, nullptr) == 0) {
        bus->PropertyWrite(1, 1);
        Exchange(*bus, args[kBootCalls] ? args[kBootCalls] : 1);
        bus->UnRegSAP(0, 0);
    }
    // The answers to the last exchanges come back before the counters are read.
    TaskDelay(kSettleTicks);
    bus->Info();
    CLogger::Print("PEER: endpoint unset: %d\n", bus->IpcEndpointUnset(0));
    CLogger::Print("PEER: done\n");
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", kMainPriority, kMainStack,
                               reinterpret_cast<TaskEntry>(&PeerTask), nullptr, true);
    environment->Idle();
    return 0;
}
