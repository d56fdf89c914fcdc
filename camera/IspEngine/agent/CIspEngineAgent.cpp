/*
 * Packs the arguments of each public call into a fixed-length record, sends it as a command to the
 * agent's task and returns the status that comes back. On the task, the dispatcher answers some
 * ids itself, gives property writes, the strip count and the compression configuration to virtual
 * methods, and sends the rest down a generic path. That path copies the command into a pooled
 * request and runs the handler that a table lists for the id. Replies travel in the same parameter
 * bytes as the request, which is how a getter receives its value.
 */
#include "camera/IspEngine/agent/CIspEngineAgent.h"

#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kMiscBytes = 128;
constexpr size_t kRequestHeader = 12;  // a word, the command id and the payload length

}  // namespace

CIspEngineAgent::CIspEngineAgent(const char* name, CObject* parent, int priority, uint32_t requests,
                                 size_t inputChannels, size_t outputChannels, size_t inputPorts,
                                 size_t outputPorts)
    : CMultiFilter(name, parent, priority, inputChannels, outputChannels, inputPorts, outputPorts,
                   1, 1, 0) {
    m_requests = new CPool(static_cast<int>(requests), kRequestBytes, 8);
    m_misc = IspSharedMalloc(kMiscBytes, IspTag("MISC"), __FILE_NAME__, __LINE__);
}

CIspEngineAgent::~CIspEngineAgent() {
    IspSharedFree(m_misc);
    delete m_requests;
}

// Returns the posting's own error code if the command could not be sent, with `payload` left as it
// was; otherwise the status that the command ended with, after the frame's parameter bytes have
// been copied over `payload`.
int CIspEngineAgent::Post(uint32_t id, void* payload, size_t bytes) {
    // The frame's parameter area has a fixed size and the copy below goes by `bytes` alone.
    KFX_ASSERT(bytes <= kCmdParamBytes);
    sCIOObjectCmd frame{};
    frame.header = NextHeader(bytes);
    frame.id = static_cast<int32_t>(id);
    std::memcpy(frame.params, payload, bytes);
    const int posted = Cmd(&frame, kfx::os::kWaitForever);
    if (posted != 0) {
        return posted;
    }
    std::memcpy(payload, frame.params, bytes);
    return frame.status;
}

namespace {
agentcmd::sChannelHead Head(uint64_t channel) {
    agentcmd::sChannelHead head{};
    head.channel = channel;
    head.one = 1;
    return head;
}
}  // namespace

int CIspEngineAgent::OutputSizeSet(uint64_t channel, uint16_t width, uint16_t height,
                                   uint16_t stride, eBackEndOutput output) {
    agentcmd::sOutputSizeSet p{};
    p.head = Head(channel);
    p.width = width;
    p.height = height;
    p.stride = stride;
    p.output = output;
    return Post(kCmdOutputSizeSet, p);
}

int CIspEngineAgent::RegisterBankOpModeSet(uint64_t channel, eBankOpMode mode) {
    agentcmd::sRegisterBankOpModeSet p{};
    p.head = Head(channel);
    p.mode = mode;
    return Post(kCmdRegisterBankOpModeSet, p);
}

// A null rectangle is not refused: it is sent as a rectangle of zeros.
int CIspEngineAgent::ScalerCropSet(uint64_t channel, const sBTRect* rect, eBackEndOutput output) {
    agentcmd::sScalerCropSet p{};
    p.head = Head(channel);
    p.rect = rect ? *rect : sBTRect{};
    p.output = output;
    return Post(kCmdScalerCropSet, p);
}

int CIspEngineAgent::ChromaSampleOffsetSet(uint64_t channel, uint8_t x, uint8_t y,
                                           eBackEndOutput output) {
    agentcmd::sChromaSampleOffsetSet p{};
    p.head = Head(channel);
    p.x = x;
    p.y = y;
    p.output = output;
    return Post(kCmdChromaSampleOffsetSet, p);
}

int CIspEngineAgent::Zoom1xCropSet(uint64_t channel, const sBTRect* rect, uint8_t flag) {
    agentcmd::sZoom1xCropSet p{};
    p.head = Head(channel);
    p.rect = rect ? *rect : sBTRect{};
    p.flag = flag;
    return Post(kCmdZoom1xCropSet, p);
}

int CIspEngineAgent::VisAlgParamSet(uint64_t channel, int a, int b, int c, float d) {
    agentcmd::sVisAlgParamSet p{};
    p.head = Head(channel);
    p.a = a;
    p.b = b;
    p.c = c;
    p.d = d;
    return Post(kCmdVisAlgParamSet, p);
}

int CIspEngineAgent::ScalerSharpnessKnobSet(uint64_t channel, uint8_t knob) {
    agentcmd::sScalerSharpnessKnob p{};
    p.head = Head(channel);
    p.knob = knob;
    return Post(kCmdScalerSharpnessKnobSet, p);
}

int CIspEngineAgent::ScalerSharpnessKnobGet(uint64_t channel, uint8_t* knob) {
    agentcmd::sScalerSharpnessKnob p{};
    p.head = Head(channel);
    const int result = Post(kCmdScalerSharpnessKnobGet, p);
    if (knob) {
        *knob = p.knob;  // the command writes no answer: what was posted, 0
    }
    return result;
}

int CIspEngineAgent::StripProcessingFrameCntGet(uint32_t* count) {
    agentcmd::sStripFrameCountGet p{};
    p.one = 1;
    // The record starts zeroed, so if posting fails the caller gets a count of 0 together with the
    // error.
    const int result = Post(kCmdStripProcessingFrameCntGet, p);
    if (count) {
        *count = p.count;
    }
    return result;
}

// Only the pointer travels in the record, not the configuration, so the caller must keep the
// configuration alive until this call returns.
int CIspEngineAgent::StripProcessingCompressConfigSet(
    sCIspCmdChGeneralProcessCompressConfig* config) {
    agentcmd::sStripCompressConfigSet p{};
    p.config = config;
    return Post(kCmdStripProcessingCompressConfigSet, p);
}

int CIspEngineAgent::PropertyWrite(uint64_t channel, uint32_t property, uint32_t value) {
    agentcmd::sPropertyWrite p{};
    p.head = Head(channel);
    p.property = property;
    p.value = value;
    return Post(kCmdPropertyWrite, p);
}

// Runs on the agent's task. Records are copied out of the raw parameter bytes before use, and an
// answer has to be copied back into them, since those bytes are what Post returns to the caller.
unsigned long CIspEngineAgent::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                            void* params) {
    auto* payload = static_cast<uint8_t*>(params);
    switch (id) {
    // These ids succeed without effect. They have no entry in the generic table, so without these
    // cases they would be answered with -1.
    case kCmdRegisterBankOpModeSet:
    case kCmdReserved9:
    case kCmdReserved13:
    case kCmdScalerSharpnessKnobGet:
        return 0;
    case kCmdPropertyWrite: {
        agentcmd::sPropertyWrite p;
        std::memcpy(&p, payload, sizeof p);
        return static_cast<unsigned long>(CmdPropertyWrite(p.head.channel, p.property, p.value));
    }
    case kCmdStripProcessingFrameCntGet: {
        agentcmd::sStripFrameCountGet p;
        std::memcpy(&p, payload, sizeof p);
        p.count = StripFrameCount();
        // Without this copy the caller would read back the 0 that it posted.
        std::memcpy(payload, &p, sizeof p);
        return 0;
    }
    case kCmdStripProcessingCompressConfigSet: {
        agentcmd::sStripCompressConfigSet p;
        std::memcpy(&p, payload, sizeof p);
        CompressConfigSet(p.config);
        return 0;
    }
    default:
        return static_cast<unsigned long>(
            CmdProcessorCommon(static_cast<uint32_t>(id), params, bytes));
    }
}

// Builds a 216-byte request: three header words, the payload, and the handler's pointer in the
// last bytes. Returns -1 for an id without an entry or when the pool has no free record, otherwise
// the handler's result.
int CIspEngineAgent::CmdProcessorCommon(uint32_t id, const void* payload, size_t bytes) {
    struct sEntry {
        uint32_t id;
        Handler handler;
    };
    static constexpr sEntry kHandlers[] = {
        {kCmdReset, &CIspEngineAgent::CmdReset},
        {kCmdModeSet, &CIspEngineAgent::CmdModeSet},
        {kCmdOTFOutputEnable, &CIspEngineAgent::CmdOTFOutputEnable},
        {kCmdRegSettingsLoad, &CIspEngineAgent::CmdRegSettingsLoad},
        {kCmdOutputSizeSet, &CIspEngineAgent::CmdOutputSizeSet},
        {kCmdOutputFormatSet, &CIspEngineAgent::CmdOutputFormatSet},
        {kCmdSubBlockEnable, &CIspEngineAgent::CmdSubBlockEnable},
        {kCmdScalerCropSet, &CIspEngineAgent::CmdScalerCropSet},
        {kCmdChromaSampleOffsetSet, &CIspEngineAgent::CmdChromaSampleOffsetSet},
        {kCmdZoom1xCropSet, &CIspEngineAgent::CmdZoom1xCropSet},
        {kCmdVisAlgParamSet, &CIspEngineAgent::CmdVisAlgParamSet},
        {kCmdPicTileWarpProcess, &CIspEngineAgent::CmdPicTileWarpProcess},
        {kCmdScalerSharpnessKnobSet, &CIspEngineAgent::CmdScalerSharpnessKnobSet},
    };
    // The ids in the table are distinct, so running through to the end finds the same entry as
    // stopping at the match.
    const sEntry* entry = nullptr;
    for (const sEntry& e : kHandlers) {
        if (e.id == id) {
            entry = &e;
        }
    }
    // Tested before a record is taken, so an unknown id costs the pool nothing.
    if (!entry) {
        return -1;
    }
    auto* request = static_cast<uint8_t*>(m_requests->Get());
    if (!request) {
        return -1;
    }
    m_currentRequest = request;
    const uint32_t head[3] = {0, id, static_cast<uint32_t>(bytes)};
    std::memcpy(request, head, sizeof head);
    // With a member pointer of 16 bytes, 216 - 12 - 16 leaves 188 for the payload. A longer one is
    // cut there so that it cannot run into the handler's pointer, while the header still states
    // the full length.
    const size_t room = kRequestBytes - kRequestHeader - sizeof(Handler);
    std::memcpy(request + kRequestHeader, payload, bytes < room ? bytes : room);
    std::memcpy(request + kRequestBytes - sizeof(Handler), &entry->handler, sizeof(Handler));
    // The handler runs at once (the mode set's, which would acknowledge the command it defers,
    // too), so the command is answered as it returns, and the record goes back to the pool.
    const int result = (this->*entry->handler)(request);
    m_requests->Return(request);
    m_currentRequest = nullptr;
    return result;
}
