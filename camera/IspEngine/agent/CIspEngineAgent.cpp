#include "camera/IspEngine/agent/CIspEngineAgent.h"

#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kMiscBytes = 128;
constexpr size_t kRequestHeader = 12;  // a word, the command id and the payload length

// The payload of the posted commands: the channel, a byte 1, then the command's arguments.
struct sChannelPayload {
    uint64_t channel;
    uint8_t one;
    uint8_t pad[7];
    uint8_t arguments[32];
};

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

int CIspEngineAgent::Post(uint32_t id, void* payload, size_t bytes) {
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
template <typename... T>
sChannelPayload ChannelPayload(uint64_t channel, const T&... args) {
    sChannelPayload p{};
    p.channel = channel;
    p.one = 1;
    size_t at = 0;
    ((std::memcpy(p.arguments + at, &args, sizeof(T)), at += sizeof(T)), ...);
    return p;
}
}  // namespace

int CIspEngineAgent::OutputSizeSet(uint64_t channel, uint16_t width, uint16_t height,
                                   uint16_t stride, eBackEndOutput output) {
    sChannelPayload p = ChannelPayload(channel, width, height, stride, output);
    return Post(kCmdOutputSizeSet, &p, 36);
}

int CIspEngineAgent::RegisterBankOpModeSet(uint64_t channel, eBankOpMode mode) {
    sChannelPayload p = ChannelPayload(channel, mode);
    return Post(kCmdRegisterBankOpModeSet, &p, 28);
}

int CIspEngineAgent::ScalerCropSet(uint64_t channel, const sBTRect* rect, eBackEndOutput output) {
    sChannelPayload p = ChannelPayload(channel, rect ? *rect : sBTRect{}, output);
    return Post(kCmdScalerCropSet, &p, 44);
}

int CIspEngineAgent::ChromaSampleOffsetSet(uint64_t channel, uint8_t x, uint8_t y,
                                           eBackEndOutput output) {
    sChannelPayload p = ChannelPayload(channel, x, y, output);
    return Post(kCmdChromaSampleOffsetSet, &p, 28);
}

int CIspEngineAgent::Zoom1xCropSet(uint64_t channel, const sBTRect* rect, uint8_t flag) {
    sChannelPayload p = ChannelPayload(channel, rect ? *rect : sBTRect{}, flag);
    return Post(kCmdZoom1xCropSet, &p, 44);
}

int CIspEngineAgent::VisAlgParamSet(uint64_t channel, int a, int b, int c, float d) {
    sChannelPayload p = ChannelPayload(channel, a, b, c, d);
    return Post(kCmdVisAlgParamSet, &p, 36);
}

int CIspEngineAgent::ScalerSharpnessKnobSet(uint64_t channel, uint8_t knob) {
    sChannelPayload p = ChannelPayload(channel, knob);
    return Post(kCmdScalerSharpnessKnobSet, &p, 28);
}

int CIspEngineAgent::ScalerSharpnessKnobGet(uint64_t channel, uint8_t* knob) {
    sChannelPayload p = ChannelPayload(channel);
    const int result = Post(kCmdScalerSharpnessKnobGet, &p, 28);
    if (knob) {
        *knob = p.arguments[0];  // the command writes no answer: what was posted, 0
    }
    return result;
}

int CIspEngineAgent::StripProcessingFrameCntGet(uint32_t* count) {
    uint8_t payload[12] = {1};
    const int result = Post(kCmdStripProcessingFrameCntGet, payload, sizeof payload);
    if (count) {
        std::memcpy(count, payload + 4, 4);
    }
    return result;
}

int CIspEngineAgent::StripProcessingCompressConfigSet(
    sCIspCmdChGeneralProcessCompressConfig* config) {
    uint8_t payload[12] = {};
    std::memcpy(payload, &config, sizeof config);
    return Post(kCmdStripProcessingCompressConfigSet, payload, sizeof payload);
}

int CIspEngineAgent::PropertyWrite(uint64_t channel, uint32_t property, uint32_t value) {
    sChannelPayload p = ChannelPayload(channel, property, value);
    return Post(kCmdPropertyWrite, &p, 28);
}

unsigned long CIspEngineAgent::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                            void* params) {
    auto* payload = static_cast<uint8_t*>(params);
    switch (id) {
    case kCmdRegisterBankOpModeSet:
    case kCmdReserved9:
    case kCmdReserved13:
    case kCmdScalerSharpnessKnobGet:
        return 0;
    case kCmdPropertyWrite: {
        uint64_t channel;
        uint32_t property, value;
        std::memcpy(&channel, payload, 8);
        std::memcpy(&property, payload + 16, 4);
        std::memcpy(&value, payload + 20, 4);
        return static_cast<unsigned long>(CmdPropertyWrite(channel, property, value));
    }
    case kCmdStripProcessingFrameCntGet: {
        const uint32_t count = StripFrameCount();
        std::memcpy(payload + 4, &count, 4);
        return 0;
    }
    case kCmdStripProcessingCompressConfigSet: {
        sCIspCmdChGeneralProcessCompressConfig* config;
        std::memcpy(&config, payload, sizeof config);
        CompressConfigSet(config);
        return 0;
    }
    default:
        return static_cast<unsigned long>(
            CmdProcessorCommon(static_cast<uint32_t>(id), params, bytes));
    }
}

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
    const sEntry* entry = nullptr;
    for (const sEntry& e : kHandlers) {
        if (e.id == id) {
            entry = &e;
        }
    }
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
