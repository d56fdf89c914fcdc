/*
 * Carries out host commands that act on the camera as a whole: logging, build details, power,
 * clocks, SPMI access, shared-memory rings, multi-camera zoom and motion data. A handler receives
 * the controller, the command frame, often its length and a place for the reply length; answers
 * are written over the frame itself, and the return value is the status. State that outlives a
 * command sits in the controller's Globals(), where flags such as powerDownPending and
 * rpcCheckPending only record work to be done after the handler returns. Services are reached
 * through instance pointers that may be null and are tested before use. Ring commands depend on
 * each other: a set checks, wires and records its rings, and the later unset works from that
 * record.
 */
#include "camera/controller/global_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/multicam_routing.h"
#include "camera/common/util/chip_id.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/CRPCClient.h"
#include "camera/controller/typed_handler.h"
#include "camera/drivers/I2C/CSpmiController.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/faces/client/CNxrClient.h"
#include "camera/flow/services/CPowerControlService.h"
#include "camera/lens/motion/CMotionCaptureBase.h"
#include "camera/records/command_names.h"
#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/host_channels.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/rtxc/CEnvironment.h"

namespace global_commands {
namespace {

constexpr uint32_t kRpcCheckBufferBytes = 1024;
constexpr uint32_t kRpcBufferTag = 0x52504342;  // "RPCB"
// FlickerFreqSet writes this id over the global command's own before it passes the frame to a
// channel.
constexpr uint16_t kFlickerChannelCommand = 0x8208;
constexpr size_t kSpmiBuses = 3;
// The two length limits also size the local arrays in SpmiRead and SpmiWrite, and SpmiFor compares
// the frame's lengths with them, so the check and the arrays change together.
constexpr size_t kSpmiMaxAddress = 2;
constexpr size_t kSpmiMaxData = 4;
constexpr uint32_t kSpmiTimeout = 10;
// Result given to the host when no controller took the request; 0 means the transfer worked, and
// other values come from the controller's Read or Write.
constexpr uint32_t kSpmiFailed = 1;

// Gives printable text for ids without a name too, since the result goes straight to a %s in the
// log calls.
const char* NameOf(const sCIspControllerCmdHdr& hdr) {
    const char* name = GetString_eCIspCmdID(hdr.id);
    return name ? name : "UNKNOWN_COMMAND";
}

// Logs only while PrintEnable has printing switched on. Handlers that call CLogger::Print directly
// log whatever that setting is.
void PrintCommand(CIspController& c, const sCIspControllerCmdHdr& hdr) {
    if (c.Globals().printing)
        CLogger::Print("[%s]  CMD = %#04x [%s]\n", c.ChannelsName(), hdr.id, NameOf(hdr));
}

}  // namespace

// Writes the low count bytes of value, highest first. With value 0x1234 and count 2 the shifts are
// 8 and 0, giving 0x12, 0x34; with count 1 only 0x34 is written. The count must not exceed 4,
// because a 32-bit value cannot be shifted by 32 or more, and out must have room for count bytes.
void BigEndianBytes(uint32_t value, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

// Packs bytes from the top of the word downwards, so a short read is left-aligned: the two bytes
// 0x12, 0x34 land at shifts 24 and 16 and give 0x12340000. Bytes after the fourth are ignored, and
// a count of 0 gives 0.
uint32_t ReadDataWord(const uint8_t* bytes, size_t count) {
    uint32_t word = 0;
    for (size_t i = 0; i < count && i < 4; i++)
        word |= static_cast<uint32_t>(bytes[i]) << (24 - 8 * i);
    return word;
}

int PrintEnable(CIspController& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t* replyLength) {
    // Kept before the switch changes, because both the log decision and the answer need the old
    // state.
    const bool previous = c.Globals().printing;
    const bool on = r.value != 0;
    c.Globals().printing = on;
    // Switching off is still logged, as the last line of a printing session; only a request that
    // finds printing off and leaves it off stays silent.
    if (previous || on)
        CLogger::Print("[%s]  CMD = %#04x [%s] : %d\n", c.ChannelsName(), r.hdr.id, NameOf(r.hdr),
                       on ? 1 : 0);
    // The host gets the earlier state in place of the value it sent, so it can restore it later.
    r.value = previous ? 1 : 0;
    *replyLength = sizeof r;
    return 0;
}

int BuildInfo(CIspController&, sCIspCmdBuildInfo& r, uint32_t, uint32_t* replyLength) {
    // Clears from the name field to the end of the frame and leaves the header before it alone.
    // Without an environment the host therefore gets empty strings and not its own bytes back.
    std::memset(r.name, 0, sizeof r - offsetof(sCIspCmdBuildInfo, name));
    if (const CEnvironment* env = CEnvironment::instance) {
        std::snprintf(r.name, sizeof r.name, "%s", env->Name());
        env->LinkTime(r.linkTime, sizeof r.linkTime);
        env->Release(r.release, sizeof r.release);
        env->ToolChainName(r.toolChainName, sizeof r.toolChainName);
        env->ToolChainVersion(r.toolChainVersion, sizeof r.toolChainVersion);
    }
    *replyLength = sizeof r;
    return 0;
}

int TimeProfileStart(CIspController&, uCIspCmd*, uint32_t, uint32_t*) {
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->ProfilingBegin();
    return 0;
}

int TimeProfileStop(CIspController&, uCIspCmd*, uint32_t, uint32_t*) {
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->ProfilingEnd();
    return 0;
}

// Ends the measurement before showing it, so the host need not send a stop first.
int TimeProfileShow(CIspController&, uCIspCmd*, uint32_t, uint32_t*) {
    if (CTimeProfiler::instance) {
        CTimeProfiler::instance->ProfilingEnd();
        CTimeProfiler::instance->Show();
    }
    return 0;
}

int DmaInfoShow(CIspController& c, uCIspCmd*, uint32_t, uint32_t*) {
    if (IIspChannels* channels = c.Channels())
        channels->DMAInfo();
    return 0;
}

// The host does not wait for an answer: the processor shuts down once the frame is taken.
int PowerDown(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    CLogger::Print("[%s]  CMD = %#04x [%s]\n", c.ChannelsName(), frame->hdr.id, NameOf(frame->hdr));
    // Only a flag is raised here; the shutdown itself is not started inside the handler.
    c.Globals().powerDownPending = true;
    return 0;
}

int ClockSet(CIspController& c, sCIspCmdGlobalDoubleWord& r, uint32_t, uint32_t*) {
    c.Globals().hostClock = r.value;
    return 0;
}

// Keeps two clock pairs and fills them in turn, so the pair in use before stays whole while the
// new one is written. Starting from pairNext 0xFF, the first set fills pair 0 and leaves pairNext
// at 1; the second fills pair 1 and leaves it at 0.
int Nimbus2ClockSet(CIspController& c, sCIspCmdNimbus2ClockSet& r, uint32_t, uint32_t*) {
    CIspController::sGlobalState& g = c.Globals();
    // While the lock is held the new pair is dropped, yet the host still gets status 0.
    if (g.pairLock != 0)
        return 0;
    const uint8_t slot = g.pairNext == 0xFF ? 0 : g.pairNext;
    g.pair[slot & 1] = {r.first, r.second};
    // The index moves only after the pair is filled, so pairCurrent names a complete pair.
    g.pairCurrent = slot & 1;
    g.pairNext = static_cast<uint8_t>((slot & 1) ^ 1);
    return 0;
}

int FrameCoalesceFreqSet(CIspController& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t*) {
    const uint32_t cadence = r.value;
    CLogger::Print("[%s] CMD = %#04x [%s] [%d]\n", c.ChannelsName(), r.hdr.id, NameOf(r.hdr),
                   static_cast<int>(cadence));
    CChannelManager* manager = nullptr;
    size_t index = 0;
    // A zero status means the channel was found. Without the channel the cadence is not applied,
    // and the command still succeeds.
    if (RealChannelGet("BUF_T2H", &manager, &index) == 0 && manager)
        manager->DoorBellCadenceSet(cadence);
    return 0;
}

int FwRunMode(CIspController& c, sCIspCmdFwRunMode& r, uint32_t, uint32_t*) {
    const uint16_t mode = r.mode;
    CLogger::Print("[%s]  CMD = %#04x [%s] : MODE = 0x%x\n", c.ChannelsName(), r.hdr.id,
                   NameOf(r.hdr), mode);
    // Mode 1 is the only one that has an effect here, a report from the motion capture; other
    // modes are just logged.
    if (mode == 1 && CMotionCaptureBase::pInstance)
        CMotionCaptureBase::pInstance->Info();
    return 0;
}

int GetBesPara(CIspController&, sCIspCmdGetBesPara& r, uint32_t, uint32_t* replyLength) {
    const uint32_t chip = ChipIDGet();
    if (chip == 4 || chip == 5) {
        r.word = 0x00090001;
        r.half = 0x152A;
        r.byte = 9;
    } else {
        // Only the first half-word: the rest of the answer is what the host sent.
        std::memset(&r.word, 0, sizeof(uint16_t));
    }
    *replyLength = sizeof r;
    return 0;
}

int SetIspPmuBase(CIspController& c, sCIspCmdGlobalDoubleWord& r, uint32_t, uint32_t*) {
    const uint64_t base = r.value;
    // This line shows only the low 32 bits: a base of 0x22B400000 prints as 0x2b400000. The error
    // below prints all 64.
    CLogger::Print("PMU base is 0x%x\n", static_cast<unsigned>(base));
    // The power service writes its domains' registers there: a base whose registers do not all
    // lie in the ISP's device registers is refused and the base in use stays.
    if (base != 0 && !CPowerControlService::PMUBaseFits(base)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] PMU base %#llx outside the ISP's registers\n", c.ChannelsName(),
                       static_cast<unsigned long long>(base));
        return -1;
    }
    if (CPowerControlService::instance)
        CPowerControlService::instance->SetPMUBaseAddress(base);
    return 0;
}

int SetIspRpcCheck(CIspController& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t*) {
    const uint32_t id = r.value;
    // Id 1 is only logged; any other id is stored for RpcCheck. There is one slot, so a second
    // request before the check has run replaces the first id.
    CLogger::Print("RPC Id is 0x%x\n", id);
    // The check waits for the host, so it runs once the command is answered.
    if (id != 1) {
        c.Globals().rpcCheckId = id;
        c.Globals().rpcCheckPending = true;
    }
    return 0;
}

// Sends one request on the back channel with a shared buffer for the host to fill, then releases
// everything it took. Since it may wait for the host, it must not be called from inside a command
// handler, whose answer the host would still be waiting for.
void RpcCheck(uint32_t requestId) {
    CRPCClient* back = CRPCClient::instance;
    if (!back || !CSharedMemory::instance)
        return;
    // The frame's block is the back channel's; the buffer is the host's to fill.
    auto* buffer =
        static_cast<uint8_t*>(CSharedMemory::instance->Malloc(kRpcCheckBufferBytes, kRpcBufferTag));
    KFX_ASSERT(nullptr != buffer);
    // 0 stands for no semaphore, either because there is no pool or because none was handed out.
    // The request is then not sent, and only the buffer is left to release.
    const long semaphore = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    _sRPCUserRequestCmd request{};
    request.semaphore = semaphore;
    request.requestId = requestId;
    request.bufferCount = 1;
    // The request carries the buffer's address in 32 bits, with its size beside it.
    request.buffers[0] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)),
                          kRpcCheckBufferBytes, 0};
    if (semaphore)
        back->SendUserRequest(&request);
    // Sets the last byte to zero whatever the host wrote, so text in the buffer ends within 1023
    // characters.
    buffer[kRpcCheckBufferBytes - 1] = 0;
    if (semaphore)
        CSemaphorePool::instance->Return(semaphore);
    CSharedMemory::instance->Free(buffer);
}

// Turns one global command into a channel command for each started channel, reusing the same
// frame. Afterwards the frame holds the channel id and command id of the last one sent, not what
// the host wrote.
int FlickerFreqSet(CIspController& c, sCIspCmdFlickerFreqSet& r, uint32_t length, uint32_t*) {
    IIspChannels* channels = c.Channels();
    const uint32_t started = c.startedMask();
    for (size_t ch = 0; channels && ch < kCameraChannelCount; ch++) {
        // Bit ch of the mask stands for channel ch: a mask of 0x5 reaches channels 0 and 2 and
        // skips the others.
        if (!(started >> ch & 1))
            continue;
        r.channel = static_cast<uint32_t>(ch);
        r.hdr.id = static_cast<eCIspCmdID>(kFlickerChannelCommand);
        // Per-channel reply lengths and statuses are dropped, so one channel's failure neither
        // stops the loop nor reaches the host.
        uint32_t reply = 0;
        channels->ChannelCommand(reinterpret_cast<uCIspCmd*>(&r), length, &reply);
    }
    return 0;
}

int SetPreviewFrameRate(CIspController& c, sCIspCmdPreviewFrameRateSet& r, uint32_t, uint32_t*) {
    const uint16_t rate = r.rate;
    if (c.Globals().printing)
        CLogger::Print("[%s]  CMD = %#04x [%s] : previewFrameRate=%#x, buffPoolId=%d\n",
                       c.ChannelsName(), r.hdr.id, NameOf(r.hdr), rate,
                       static_cast<int>(r.bufferPool));
    // The rate is stored even when there are no channels to take it yet.
    c.Globals().previewFrameRate = rate;
    if (IIspChannels* channels = c.Channels())
        channels->SetPreviewFrameRate(rate);
    return 0;
}

int PlatformInfo(CIspController&, sCIspCmdPlatformInfo& r, uint32_t, uint32_t* replyLength) {
    if (CPowerSupply::instance)
        CPowerSupply::instance->GetBoardInfo();
    CLogger::Print(" PlatForm ID = %#08x, rev %04x\n", r.platform, r.revision);
    *replyLength = sizeof r;
    return 0;
}

// Runs the plain config-get handler on the same frame and adds one field to its answer. The
// extended frame must therefore begin with the plain command's layout.
int ConfigGetExt(CIspController& c, sCIspCmdConfigGetExt& r, uint32_t length,
                 uint32_t* replyLength) {
    // The inner handler reports the length of the shorter answer, which is thrown away in favour
    // of the extended size set below.
    uint32_t unused = 0;
    const sHostCommand* row = CIspController::Find(CISP_CMD_CONFIG_GET);
    const int status = row ? row->handler(c, reinterpret_cast<uCIspCmd*>(&r), length, &unused) : -1;
    // Written after the inner handler has run, so that handler cannot overwrite it. It is filled
    // in even when the status is a failure.
    r.motionInterrupt = static_cast<uint32_t>(CMotionCaptureBase::GetVglIspInt());
    *replyLength = sizeof r;
    return status;
}

int PowerDeviceOn(CIspController& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t* replyLength) {
    // Read from the frame once, so the mask that is logged is the mask that is applied.
    const uint32_t mask = r.value;
    CLogger::Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x, hPSD: %p\n", c.ChannelsName(),
                   r.hdr.id, NameOf(r.hdr), mask, static_cast<void*>(CPowerSupply::instance));
    if (CPowerSupply::instance)
        CPowerSupply::instance->TurnOnDevicePower(mask);
    *replyLength = sizeof r;
    return 0;
}

int PowerDeviceOff(CIspController& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t* replyLength) {
    const uint32_t mask = r.value;
    CLogger::Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x\n", c.ChannelsName(), r.hdr.id,
                   NameOf(r.hdr), mask);
    if (CPowerSupply::instance)
        CPowerSupply::instance->TurnOffDevicePower(mask);
    *replyLength = sizeof r;
    return 0;
}

int StatsMasterSet(CIspController& c, sCIspCmdStatsMasterSet& r, uint32_t, uint32_t*) {
    const uint32_t ch = r.channel;
    const uint32_t mode = r.mode;
    if (CSystemConfigurator* s = CSystemConfigurator::instance) {
        s->StatsMasterModeSet(static_cast<eCIspStatsMasterMode>(mode));
        s->StatsMasterSet(static_cast<int32_t>(ch));
        // The configurator is given whatever channel the host names, but the controller's own
        // record is updated only for channels 0, 1 and 4.
        if (ch == 0 || ch == 1 || ch == 4)
            c.SetStatsMaster(ch, mode);
    } else {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "No CSystemConfigurator is created yet!\n");
    }
    CLogger::Print("[%s]  CMD = %#04x [%s] : statsMasterMode=%d statsMasterCh %d\n",
                   c.ChannelsName(), r.hdr.id, NameOf(r.hdr), static_cast<int>(mode),
                   static_cast<int>(ch));
    return 0;
}

int IrRgbStereoDepthEnable(CIspController&, sCIspCmdGlobalWord& r, uint32_t, uint32_t*) {
    if (CSystemConfigurator::instance)
        CSystemConfigurator::instance->IRRGBSet(r.value);
    else
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "No CSystemConfigurator is created yet!\n");
    return 0;
}

int IspClockSet(CIspController&, sCIspCmdIspClockSet& r, uint32_t, uint32_t*) {
    const auto clock = static_cast<eISPClock>(r.clock);
    // The configurator takes both the clock's id and its rate in MHz, and does the conversion
    // between them itself.
    if (CSystemConfigurator* s = CSystemConfigurator::instance)
        s->DefaultISPClkControlSet(clock, s->ISPClockToMHzConvert(clock));
    return 0;
}

namespace {

void PrintRings(CIspController& c, const sCIspControllerCmdHdr& hdr,
                const sCIspCmdRingEndpoint& rings) {
    CLogger::Print("[%s] CMD = %#04x readRingBuffer Addr 0x%x len 0x%x\n", c.ChannelsName(), hdr.id,
                   rings.readAddress, rings.readLength);
    CLogger::Print("[%s] CMD = %#04x writeRingBuffer Addr 0x%x len 0x%x\n", c.ChannelsName(),
                   hdr.id, rings.writeAddress, rings.writeLength);
    CLogger::Print("[%s] CMD = %#04x mappedWriteNogtifierRegiterAddr 0x%x value %x\n",
                   c.ChannelsName(), hdr.id, rings.notifierAddress, rings.notifierValue);
}

const void* RingAddress(uint32_t address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// Whether a command's write ring is there: the motion link lets the host set up an endpoint
// that the camera only reads, with no write ring (its address or its length 0); the neural
// accelerator's endpoint always has both rings.
enum class WriteRing { kRequired, kOptional };

// A required ring counts as given even when its address or length is 0, so it still goes through
// the window check. An optional one with address 0x1000 and length 0 counts as absent.
bool WriteRingGiven(const sCIspCmdRingEndpoint& r, WriteRing write) {
    return write == WriteRing::kRequired || (r.writeAddress && r.writeLength);
}

// Wires the read ring and the write ring the command gives: all or none. -1 when a ring lies
// outside the host's shared memory or its wiring fails.
int RingsWire(CIspController& c, const sCIspControllerCmdHdr& hdr, const sCIspCmdRingEndpoint& r,
              WriteRing write) {
    CMMU* mmu = CMMU::instance;
    // Row 0 is the read ring and row 1 the write ring, so a count of 1 leaves the write ring out.
    const uint32_t rings[2][2] = {{r.readAddress, r.readLength}, {r.writeAddress, r.writeLength}};
    const size_t count = WriteRingGiven(r, write) ? 2 : 1;
    // Both rings are checked before either is wired, so a refusal here leaves nothing to undo. It
    // also comes before the test for the MMU, so a bad ring is refused even when there is nothing
    // to wire it with.
    for (size_t ring = 0; ring < count; ring++)
        if (!CMMU::InHostWindow(rings[ring][0], rings[ring][1])) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CMD = %#04x ring [%#x, %u bytes] outside shared memory\n",
                           c.ChannelsName(), hdr.id, rings[ring][0], rings[ring][1]);
            return -1;
        }
    // With no MMU there is nothing to wire, and the caller carries on as if the rings were in
    // place.
    if (!mmu)
        return 0;
    if (mmu->WireShared(RingAddress(rings[0][0]), rings[0][1], CMMU::kOwnRegion, __LINE__) != 0)
        return -1;
    if (count == 2 &&
        mmu->WireShared(RingAddress(rings[1][0]), rings[1][1], CMMU::kOwnRegion, __LINE__) != 0) {
        // The read ring is already wired at this point and must be let go, or the failed call
        // would leave half of the pair behind.
        mmu->UnwireShared(RingAddress(rings[0][0]), rings[0][1], CMMU::kOwnRegion, __LINE__);
        return -1;
    }
    return 0;
}

// Undoes RingsWire. It must get the same addresses, lengths and WriteRing choice, since it works
// out the number of rings by the same rule.
void RingsUnwire(const sCIspCmdRingEndpoint& r, WriteRing write) {
    CMMU* mmu = CMMU::instance;
    const uint32_t rings[2][2] = {{r.readAddress, r.readLength}, {r.writeAddress, r.writeLength}};
    const size_t count = WriteRingGiven(r, write) ? 2 : 1;
    for (size_t ring = 0; ring < count && mmu; ring++) {
        const uint32_t address = rings[ring][0];
        const uint32_t length = rings[ring][1];
        if (CMMU::InHostWindow(address, length))
            mmu->UnwireShared(RingAddress(address), length, CMMU::kOwnRegion, __LINE__);
    }
}

}  // namespace

// The accelerator's doorbell on this processor when it has written the camera's read ring: line
// 102, raised through the interrupt controller's software-raise word 3, bit 6, and cleared through
// its software-clear word 3 (0x98C) with the same bit when the ring has been looked at.
constexpr unsigned kNxrRingInterrupt = 102;
constexpr uint64_t kNxrRingInterruptClear = 0x2'2B40'098C;
// 102 % 32 is 6, so the mask is 0x40. It follows the interrupt number if that changes; the clear
// address above is fixed to word 3 (102 / 32) and has to be changed by hand.
constexpr unsigned kNxrRingInterruptBit = 1u << (kNxrRingInterrupt % 32);

// Wires the rings, hands them to the client, and records them only when both steps succeeded. Each
// later exit that does not keep the new rings unwires them first, so the record and the wiring
// stay in step.
int IpcEndpointSet(CIspController& c, sCIspCmdIpcEndpoint& r, uint32_t, uint32_t*) {
    CLogger::Print("IPC: Endpoint Config Set\n");
    // The host may rewrite the command block: each field is read once, and the rings the bus
    // takes are the ones that were checked.
    const sCIspCmdRingEndpoint rings = r.rings;
    // The set's frame names no endpoint (the word at +8 is the unset's): it sets up the one
    // that the client's requests go on.
    constexpr unsigned endpoint = CIspController::kNxrEndpoint;
    CIspController::sGlobalState::sWiredRings& wired = c.Globals().nxrRings;
    const int status = RingsWire(c, r.hdr, rings, WriteRing::kRequired);
    // Logged before the status is tested, so a refused request shows up with its addresses too.
    PrintCommand(c, r.hdr);
    PrintRings(c, r.hdr, rings);
    if (status != 0)
        return status;
    if (wired.wired) {
        // An endpoint already set keeps its rings, as the client does: the new ones are let go.
        RingsUnwire(rings, WriteRing::kRequired);
        return 0;
    }
    // Without a client the set counts as done and the rings are still recorded, so that an unset
    // can unwire them.
    CNxrClient* client = CNxrClient::instance;
    const int set = client ? client->IpcEndpointSet(
                                 endpoint, rings.readAddress, rings.readLength, rings.writeAddress,
                                 rings.writeLength, rings.notifierAddress, rings.notifierValue,
                                 kNxrRingInterrupt, kNxrRingInterruptClear, kNxrRingInterruptBit)
                           : 0;
    if (set != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "IPC: endpoint %u not set (%d)\n",
                       endpoint, set);
        RingsUnwire(rings, WriteRing::kRequired);
        return -1;
    }
    // The unset relies on this copy, which the host cannot change afterwards.
    wired = {true, rings.readAddress, rings.readLength, rings.writeAddress, rings.writeLength};
    return 0;
}

int IpcEndpointUnset(CIspController& c, sCIspCmdIpcEndpoint& r, uint32_t, uint32_t*) {
    CLogger::Print("IPC: Endpoint Config Unset **********\n");
    PrintCommand(c, r.hdr);
    PrintRings(c, r.hdr, r.rings);
    const uint32_t endpoint = r.endpoint;
    // The client stops using the rings before they go.
    if (CNxrClient* client = CNxrClient::instance)
        client->IpcEndpointUnset(endpoint);
    // Only the rings the set wired are unwired: another endpoint, which no set sets up, and an
    // endpoint not set have none, and are answered as the client answers them.
    CIspController::sGlobalState::sWiredRings& wired = c.Globals().nxrRings;
    if (endpoint != CIspController::kNxrEndpoint || !wired.wired)
        return 0;
    // Rebuilt from the record and not from this frame, so what is unwired is what was wired,
    // whatever addresses the host sends with the unset.
    sCIspCmdRingEndpoint rings{};
    rings.readAddress = wired.readAddress;
    rings.readLength = wired.readLength;
    rings.writeAddress = wired.writeAddress;
    rings.writeLength = wired.writeLength;
    RingsUnwire(rings, WriteRing::kRequired);
    // Clearing the record lets the next set take effect and turns a repeated unset into a no-op
    // here.
    wired = {};
    return 0;
}

namespace {

// The bus's controller, or null (with the error) for one that cannot serve the request.
CSpmiController* SpmiFor(const sCIspCmdSpmi& r) {
    CSystemConfigurator* s = CSystemConfigurator::instance;
    if (!s) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "No CSystemConfigurator is created yet!\n");
        return nullptr;
    }
    const uint16_t bus = r.bus;
    // The bus number is tested before the lookup, so only 0 to 2 reach SpmiInstanceGet. A missing
    // controller and an over-long address or data length share the same error message.
    CSpmiController* spmi = bus < kSpmiBuses ? s->SpmiInstanceGet(bus) : nullptr;
    if (!spmi || r.addressLength > kSpmiMaxAddress || r.dataLength > kSpmiMaxData) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "SPMI controller %u does not exisit!\n",
                       static_cast<unsigned>(bus));
        return nullptr;
    }
    return spmi;
}

}  // namespace

// The handler returns 0 even when the transfer fails; the host learns the outcome from the result
// field. The data field is then 0 and not the value the host sent.
int SpmiRead(CIspController& c, sCIspCmdSpmi& r, uint32_t, uint32_t*) {
    CLogger::Print("[%s]  CMD = %#04x [%s] : BUS = 0x%x\n", c.ChannelsName(), r.hdr.id,
                   NameOf(r.hdr), r.bus);
    CLogger::Print("SPMI read slave 0x%x, addr 0x%04x, addrLen %u, dataLen %u\n", r.slave,
                   r.address, r.addressLength, r.dataLength);
    uint32_t result = kSpmiFailed, data = 0;
    if (CSpmiController* spmi = SpmiFor(r)) {
        uint8_t address[kSpmiMaxAddress];
        uint8_t bytes[kSpmiMaxData] = {};
        // The address goes out high byte first: 0x0123 with length 2 is sent as 0x01, 0x23, and
        // with length 1 as 0x23 alone.
        BigEndianBytes(r.address, r.addressLength, address);
        result = static_cast<uint32_t>(
            spmi->Read(r.slave, address, r.addressLength, bytes, r.dataLength, kSpmiTimeout));
        if (result == 0)
            data = ReadDataWord(bytes, r.dataLength);
    }
    r.data = data;
    r.result = result;
    return 0;
}

int SpmiWrite(CIspController& c, sCIspCmdSpmi& r, uint32_t, uint32_t*) {
    CLogger::Print("[%s]  CMD = %#04x [%s] : BUS = 0x%x\n", c.ChannelsName(), r.hdr.id,
                   NameOf(r.hdr), r.bus);
    CLogger::Print("SPMI write slave 0x%x, addr 0x%04x, addrLen %u, data 0x%08x dataLen %u\n",
                   r.slave, r.address, r.addressLength, r.data, r.dataLength);
    uint32_t result = kSpmiFailed;
    if (CSpmiController* spmi = SpmiFor(r)) {
        uint8_t address[kSpmiMaxAddress];
        uint8_t bytes[kSpmiMaxData];
        BigEndianBytes(r.address, r.addressLength, address);
        // Takes the low bytes of the data word: 0x1234 with length 2 is sent as 0x12, 0x34.
        // SpmiRead places its bytes from the top of the word instead, so a short value read back
        // sits in the upper half.
        BigEndianBytes(r.data, r.dataLength, bytes);
        result = static_cast<uint32_t>(
            spmi->Write(r.slave, address, r.addressLength, bytes, r.dataLength, kSpmiTimeout));
    }
    r.result = result;
    return 0;
}

int SetIspSpmiBase(CIspController&, sCIspCmdSetIspSpmiBase& r, uint32_t length, uint32_t*) {
    CLogger::Print("SPMI conf base %p\n",
                   reinterpret_cast<void*>(static_cast<uintptr_t>(r.configurationBase)));
    const std::span<uint8_t> tail = TailOf(r, length);
    // Stops at the host's count or at the last whole base that arrived, whichever comes first:
    // with 20 bytes of tail and a count of 3, two bases are printed.
    for (uint32_t i = 0; i < r.buses && (i + 1) * sizeof(uint64_t) <= tail.size(); i++) {
        uint64_t base;
        // Copied bytewise because the tail need not be aligned for a 64-bit load.
        std::memcpy(&base, tail.data() + i * sizeof base, sizeof base);
        CLogger::Print("SPMI bus %u base %p\n", i,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
    }
    return 0;
}

int SetDsIdClrRegBase(CIspController&, sCIspCmdSetDsIdClrRegBase& r, uint32_t length, uint32_t*) {
    // Only a frame of the four bases' own length carries them; any other changes nothing. The
    // firmware writes through every base, so a set with one that holds no register block is
    // refused whole.
    CSystemConfigurator* s = CSystemConfigurator::instance;
    if (length != sizeof r || !s)
        return 0;
    // The answer covers all four bases together; a refusal prints them all because the call does
    // not say which one was at fault.
    if (!s->DsIdClrRegBaseSet({r.base[0], r.base[1], r.base[2], r.base[3]})) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "DSID clear bases %#x %#x %#x %#x: not a register block\n", r.base[0],
                       r.base[1], r.base[2], r.base[3]);
        return -1;
    }
    return 0;
}

int MultiCamZoom(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    PrintCommand(c, frame->hdr);
    sCIspCmdMultiCamZoom zoom{};
    // Copies no more than the frame holds or the structure can take; whatever a short frame lacks
    // stays zero. The copy serves only the log, and the channels receive the host's frame itself.
    std::memcpy(&zoom, frame, std::min<size_t>(length, sizeof zoom));
    constexpr size_t kEntries = offsetof(sCIspCmdMultiCamZoom, entry);
    // Three limits apply: the host's count, the size of the array, and the bytes that really
    // arrived, so an entry cut off by the frame's end is not printed.
    for (size_t e = 0; e < zoom.count && e < sCIspCmdMultiCamZoom::kEntries &&
                       kEntries + (e + 1) * sizeof zoom.entry[0] <= length;
         e++) {
        const sCIspCmdMultiCamZoomEntry& z = zoom.entry[e];
        // Factors are in units of 1/1024: 1024 prints as 1.0x and 1536 as 1.5x.
        CLogger::Print("ch %d BES = %fx [%d] AUX = %fx [%d] YCC = %fx [%d]\n", z.channel,
                       z.factor[0] / 1024.0, z.factor[0], z.factor[1] / 1024.0, z.factor[1],
                       z.factor[2] / 1024.0, z.factor[2]);
    }
    IIspChannels* channels = c.Channels();
    return channels ? channels->MultiCamZoom(frame, length) : -1;
}

int MultiCamSessionStatus(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    PrintCommand(c, frame->hdr);
    IIspChannels* channels = c.Channels();
    const int status = channels ? channels->MultiCamSessionStatusGet(frame) : -1;
    *replyLength = kMultiCamSessionSize;
    return status;
}

// Fails without touching the frame, so a host that still sends this command gets an error back.
int MotionObsolete(CIspController&, uCIspCmd*, uint32_t, uint32_t*) {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                   "Obsolete CMD that should not occur: CISP_CMD_CH_MC_VGL_ISP_INFO_SET\n");
    return -1;
}

// Wires the rings, offers them to the motion capture and records them once it has accepted.
// MotionRingsUnwire releases them later from that record.
int MotionEndpointSet(CIspController& c, sCIspCmdMotionEndpointSet& r, uint32_t, uint32_t*) {
    CLogger::Print("VGL: Endpoint Config\n");
    PrintCommand(c, r.hdr);
    PrintRings(c, r.hdr, r.rings);
    CLogger::Print("[%s] CMD = %#04x endPointId %d\n", c.ChannelsName(), r.hdr.id,
                   static_cast<int>(r.endpoint));
    CMotionCaptureBase* capture = CMotionCaptureBase::pInstance;
    // Tested before any wiring, so this exit has nothing to release.
    if (!capture)
        return -1;
    // The host may rewrite the command block: each field is read once.
    const sCIspCmdRingEndpoint rings = r.rings;
    const uint32_t endpoint = r.endpoint;
    if (RingsWire(c, r.hdr, rings, WriteRing::kOptional) != 0)
        return -1;
    const auto address = [](uint32_t a) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(RingAddress(a)));
    };
    const int status = capture->VGLRingBufferSet(
        {address(rings.readAddress), rings.readLength,
         rings.writeAddress ? address(rings.writeAddress) : 0, rings.writeLength,
         rings.notifierAddress, rings.notifierValue, endpoint});
    // The capture takes an endpoint's rings only when it has none (0 to 2), so a set it took
    // has no wiring before it; one it refused leaves the wiring of the rings in use.
    if (status != 0) {
        RingsUnwire(rings, WriteRing::kOptional);
        return status;
    }
    // Guards the array index, as the endpoint number comes from the host.
    if (endpoint < CIspController::kMotionEndpoints) {
        // Address and length are both stored as 0 when there is no write ring, so RingsUnwire
        // later reaches the same count of one as the wiring did.
        const bool writer = WriteRingGiven(rings, WriteRing::kOptional);
        c.Globals().motionRings[endpoint] = {true, rings.readAddress, rings.readLength,
                                             writer ? rings.writeAddress : 0,
                                             writer ? rings.writeLength : 0};
    }
    return 0;
}

// Releases the recorded rings of every motion endpoint. Each record is cleared as it goes, so a
// second call finds nothing to do. The capture is not told, so it must have stopped using the
// rings beforehand.
void MotionRingsUnwire(CIspController& c) {
    for (CIspController::sGlobalState::sWiredRings& wired : c.Globals().motionRings) {
        if (!wired.wired)
            continue;
        sCIspCmdRingEndpoint rings{};
        rings.readAddress = wired.readAddress;
        rings.readLength = wired.readLength;
        rings.writeAddress = wired.writeAddress;
        rings.writeLength = wired.writeLength;
        RingsUnwire(rings, WriteRing::kOptional);
        wired = {};
    }
}

int MotionAccelerateSet(CIspController&, sCIspCmdMotionAccelerate& r, uint32_t, uint32_t*) {
    CMotionCaptureBase* capture = CMotionCaptureBase::pInstance;
    // The capture's own status is the answer; without a capture the command fails.
    return capture ? capture->AccelerateSet(r.timestamp, r.x, r.y, r.z) : -1;
}

int MotionRateSet(CIspController&, sCIspCmdGlobalWord& r, uint32_t, uint32_t*) {
    CMotionCaptureBase* capture = CMotionCaptureBase::pInstance;
    return capture ? capture->motionDataRateSet(r.value) : -1;
}

int MotionRateGet(CIspController&, sCIspCmdGlobalWord& r, uint32_t, uint32_t* replyLength) {
    CMotionCaptureBase* capture = CMotionCaptureBase::pInstance;
    if (!capture)
        return -1;
    // Starts at 0 so the host gets a defined value even if the capture reports an error without
    // filling it in. Without a capture the handler leaves before this, and both frame and reply
    // length stay untouched.
    uint32_t rate = 0;
    const int status = capture->motionDataRateGet(&rate);
    r.value = rate;
    *replyLength = sizeof r;
    return status;
}

}  // namespace global_commands
