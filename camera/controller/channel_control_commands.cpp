#include "camera/controller/channel_control_commands.h"

#include <cstring>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/channel_buffers.h"
#include "camera/controller/set_file.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "camera/lens/controller/CLensController.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "platform/memory.h"

namespace channel_control_commands {
namespace {

CAlgoControl* Algo(CIspController& c, size_t ch) {
    return c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
}

}  // namespace

int Accepted(CIspController&, uCIspCmd*, uint32_t, uint32_t*) {
    return 0;
}

int HwInfoGet(CIspController& c, sCIspCmdChHwInfoGet& r, uint32_t, uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return -1;
    sCICSensorInfo info{};
    const int status = capture->SensorInfoGet(ch, &info);
    // The first two words of the sensor's information: its presence, then its id.
    static_assert(sizeof(sCICSensorInfo) >= 8);
    uint32_t words[2];
    std::memcpy(words, &info, sizeof words);
    r.present = words[0];
    r.sensorId = words[1];
    *replyLength = sizeof r;
    return status;
}

int MetaDataDebugInfoEnable(CIspController& c, sCIspCmdChMetaDataDebugInfoEnable& r, uint32_t,
                            uint32_t*) {
    const uint16_t enable = r.enable;
    const uint16_t selector = r.selector;
    // Only the capture's own storage metadata (selector 0) can be switched.
    if (selector != 0)
        return 0;
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->MetaDataNVMEnable(ch, enable != 0) : -1;
}

// ---- Buffers and reprocessing ------------------------------------------------------------------

int BufferRecycleModeSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    sChannelBuffers& record = c.BuffersRecord(ch);
    record.recycleEmptyOnly = r.value != 0;
    CLogger::Print("[%s] CH = 0x%x   Dynamic Buffers Recycling Mode Set [%s]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), record.recycleEmptyOnly ? "EMPTY ONLY" : "ALL");
    return 0;
}

int LocalRawBufferEnable(CIspController& c, sCIspCmdChLocalRawBufferEnable& r, uint32_t,
                         uint32_t*) {
    const size_t ch = r.hdr.channel;
    const bool on = r.enable != 0;
    c.BuffersRecord(ch).localRawBuffer = on;
    // The channel's next stream start chooses its raw buffers by it.
    if (c.Channels())
        c.Channels()->LocalRawBufferSet(ch, on);
    return 0;
}

int BufferRecycleStart(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    const bool emptyOnly = c.BuffersRecord(ch).recycleEmptyOnly;
    CLogger::Print("[%s] CH = 0x%x   Dynamic Buffers Recycling Start [%s]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), emptyOnly ? "EMPTY ONLY" : "ALL");
    constexpr int kEmptyOnly = 1, kAll = 2;
    return c.Channels() ? c.Channels()->BufferRecycle(ch, emptyOnly ? kEmptyOnly : kAll) : -1;
}

int BufferRecycleStop(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    CLogger::Print("[%s] CH = 0x%x   Dynamic Buffers Recycling Stop\n", c.ChannelsName(),
                   static_cast<unsigned>(ch));
    return c.Channels() ? c.Channels()->BufferRecycle(ch, 0) : -1;
}

int BufferPoolConfigSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = frame->hdrCh.channel;
    sCIspCmdChBufferPoolInfoSet record;
    std::memcpy(&record, frame, sizeof record);
    const auto kind = static_cast<size_t>(record.kind);
    CBufferPoolDynamic* pool = c.Channels() ? c.Channels()->ChannelPool(ch, kind) : nullptr;
    if (!pool) {
        CLogger::Print("[%s] CH = 0x%x   no pool of kind %zu\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), kind);
        return -1;
    }
    const int status = BufferPoolConfig(*pool, record);
    // The host reads back the compression type that was applied.
    std::memcpy(frame, &record, sizeof record);
    *replyLength = sizeof record;
    return status;
}

int OutputBufferInfoGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = frame->hdrCh.channel;
    uint32_t width = 0, height = 0;
    if (!c.Channels() || !c.Channels()->ChannelSensorSize(ch, &width, &height))
        return -1;
    sCIspCmdOutputBufferInfoGet info;
    std::memcpy(&info, frame, sizeof info);
    ::OutputBufferInfoGet(width, height, info);
    std::memcpy(frame, &info, sizeof info);
    *replyLength = sizeof info;
    return 0;
}

int SetFileLoad(CIspController& c, sCIspCmdChSetFileLoad& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t address = r.address;
    const uint32_t size = r.size;
    CLogger::Print("[%s] CH = 0x%x   Set File Load [%#x, %u bytes]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), address, size);
    // A channel whose sensor has no configurations has nothing to load a set file for.
    CICBase* capture = c.Capture(ch);
    if (!capture || !capture->ImageSensorGet() || size == 0 || !CMMU::instance)
        return -1;
    if (!CMMU::InHostWindow(address, size)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx set file [%#x, %u bytes] outside shared memory\n",
                       c.ChannelsName(), ch, address, size);
        return -1;
    }
    const auto* range = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
    if (CMMU::instance->WireShared(range, size, CMMU::kOwnRegion, __LINE__) != 0)
        return -1;
    const auto* bytes = static_cast<const uint8_t*>(platform::BusPointer(uint64_t{address}, size));
    const int status = ::SetFileLoad(c, ch, std::span<const uint8_t>(bytes, size));
    CMMU::instance->UnwireShared(range, size, CMMU::kOwnRegion, __LINE__);
    return status;
}

// One pool of the channel (its number modulo the 31 kinds of a channel) hands its buffers back.
int BufferPoolReturn(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    constexpr uint32_t kPoolKinds = 31;
    const uint32_t pool = r.value;
    CLogger::Print("[%s] CH = 0x%x   Return pool %d\n", c.ChannelsName(), static_cast<unsigned>(ch),
                   static_cast<int>(pool));
    if (!c.Channels())
        return -1;
    // The channel's controller also lets the lens recover from a thermal shutdown.
    return c.Channels()->PoolReturn(ch, pool % kPoolKinds);
}

int RawFrameProcessGo(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    CAlgoControl* algo = Algo(c, ch);
    return algo ? algo->ReProcessingGo(ch) : -1;
}

int RawFrameProcessStillFlow(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    constexpr uint32_t kPropertyStillFlow = 5143;
    CAlgoControl* algo = Algo(c, ch);
    return algo ? algo->PropertyWrite(ch, kPropertyStillFlow, r.value) : -1;
}

// ---- Metadata ----------------------------------------------------------------------------------

int SetMetaDataRequired(CIspController& c, sCIspCmdChSetMetaDataRequired& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t useCase = r.useCase;
    const uint16_t fields = r.fields;
    const uint16_t enable = r.enable;
    CAlgoControl* algo = Algo(c, ch);
    const int status = algo ? algo->SetMetaDataRequired(ch, fields, enable != 0, useCase) : -1;
    CLogger::Print("[%s] CH = %zu Set Meta Data Required %#x, en=%d, %d\n", c.ChannelsName(), ch,
                   fields, enable, static_cast<int>(useCase));
    return status;
}

// A metadata field of the capture goes on or off; the answer is the metadata's size in whole
// 64-byte lines.
int MetaDataEnable(CIspController& c, sCIspCmdChMetaDataEnable& r, uint32_t,
                   uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    constexpr uint32_t kPropertyMetaField = 0x502;
    const uint16_t field = r.field;
    const uint16_t enable = r.enable;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return -1;
    // The property is read for the field it names, and toggles that field when written.
    uint32_t state = field;
    int status = capture->PropertyRead(ch, kPropertyMetaField, &state);
    if (status == 0 && state != enable)
        status = capture->PropertyWrite(ch, kPropertyMetaField, field);
    // The lens controller's own fields (13, 25, 49 to 51 and 56) follow; it ignores the others.
    if (status == 0)
        if (CLensController* lens = c.LensController(ch))
            lens->HostMetaDataEnable(ch, field, enable != 0);
    // Field 14 is phase detection's debug record.
    constexpr uint16_t kFieldPhaseDetectionDebug = 14;
    if (status == 0 && field == kFieldPhaseDetectionDebug)
        if (CPDAF* pdaf = c.PhaseDetection(ch))
            status = pdaf->setDebug(ch, 1, enable != 0);
    const int size = capture->MetaDataSizeGet(ch);
    const uint32_t lines = size > 0 ? (static_cast<uint32_t>(size) + 63) / 64 * 64 : 0;
    r.size = lines;
    *replyLength = sizeof r;
    CLogger::Print("[%s] CH = %zu Meta Data [%d] On [%d], size %d\n", c.ChannelsName(), ch, field,
                   enable, static_cast<int>(lines));
    return status;
}

int MetaDataSectionReset(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    constexpr uint32_t kPropertyMetaSections = 0x50E;
    CICBase* capture = c.Capture(ch);
    if (CLensController* lens = c.LensController(ch))
        for (const uint32_t field : {kLcMetaOis, kLcMetaAps, kLcMetaStats0, kLcMetaStats1,
                                     kLcMetaStats2, kLcMetaApsReduced})
            lens->HostMetaDataEnable(ch, field, false);
    return capture ? capture->PropertyWrite(ch, kPropertyMetaSections, 0) : -1;
}

// The visual-inertial output pauses while suspended; the flow has no output of its own for it, so
// the algorithm control's switch is all there is to it.
int VioSuspendResume(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t suspend = r.value;
    CAlgoControl* algo = Algo(c, ch);
    int status = algo ? algo->VIOEnable(ch, suspend == 0) : -1;
    // The video flow stops feeding the block while it is suspended; the first failure is the
    // answer.
    const int bound = c.Channels() ? c.Channels()->VioOutputBind(ch, suspend == 0) : -1;
    status = status != 0 ? status : bound;
    CLogger::Print("[%s] CH = 0x%zx VIO set suspend: %d\n", c.ChannelsName(), ch,
                   static_cast<int>(suspend));
    return status;
}

}  // namespace channel_control_commands
