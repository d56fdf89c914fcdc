// The host's commands of "vgl-audio": client power requests for the chains, and a small
// device-access protocol over the graph (command 0x20). Every length comes from the request and
// is checked against what arrived before anything is read; no address from the host is kept
// where firmware would call it.

#include <cstring>

#include "sensorhub/audio/framework/AudioController.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioControllerCommands";
using namespace AudioNodeStates;
constexpr uint32_t kChannelControlProperty = 201;
constexpr uint32_t kClientRequestProperty = 202;
constexpr uint32_t kHapticRequestProperty = 300;
constexpr uint32_t kFeedClass = platform::FourCC("call");

}  // namespace

const TovraVGLAudioController::SubCommand TovraVGLAudioController::kSubCommands[] = {
    {kAudioCommandPing, &TovraVGLAudioController::_commandPing},
    {kAudioCommandGetDeviceId, &TovraVGLAudioController::_commandGetDeviceId},
    {kAudioCommandDeviceAttach, &TovraVGLAudioController::_commandDeviceAttach},
    {kAudioCommandDeviceDetach, &TovraVGLAudioController::_commandDeviceDetach},
    {kAudioCommandDeviceGetProperty, &TovraVGLAudioController::_commandDeviceGetProperty},
    {kAudioCommandDeviceSetProperty, &TovraVGLAudioController::_commandDeviceSetProperty},
    {kAudioCommandRegisterAccess, &TovraVGLAudioController::_commandRegisterAccess},
    {kAudioCommandDebug, &TovraVGLAudioController::_commandDebug},
};

// Node-level operations.

SNXStatus TovraVGLAudioController::getDeviceProperty(uint32_t device, uint32_t property, void* out,
                                                     uint32_t* size) {
    if (!out)
        return AUDIO_NULL("outPropertyData", kSNXErrorBadArgument);
    if (!size)
        return AUDIO_NULL("outPropertySize", kSNXErrorBadArgument);
    TovraVGLAudioNodeBase* node = mNodes ? mNodes->findByIdentifier(device) : nullptr;
    if (!node)
        return AUDIO_NULL("pDevice", kSNXErrorAbsent);
    SNXStatus status;
    if (property == kChannelControlProperty && node->getOwnerFlag() && node->getOwner()) {
        if (sizeof(VGLChannelControl) > *size)
            status =
                AUDIO_COND("!(sizeof(VGLChannelControl) > *outPropertySize)", kSNXErrorBadArgument);
        else {
            VGLChannelControl record{};
            status = static_cast<TovraVGLAudioChain*>(node->getOwner())->getChannelControl(&record);
            if (status == kSNXSuccess) {
                std::memcpy(out, &record, sizeof record);
                *size = sizeof record;
            }
        }
    } else {
        uint32_t room = *size;
        status = node->getProperty(property, out, &room);
        if (status == kSNXSuccess)
            *size = room;
    }
    if (status != kSNXSuccess)
        AUDIO_LOG("Cntl::getDeviceProperty('%s', %d, ...) failed, status 0x%x",
                  audio_fourcc(device).text, static_cast<int>(property), status);
    return status;
}

SNXStatus TovraVGLAudioController::setDeviceProperty(uint32_t device, uint32_t property,
                                                     const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    if (sizeof(uint32_t) > size)
        return AUDIO_COND("!(sizeof(uint32_t) > inPropertySize)", kSNXErrorBadArgument);
    TovraVGLAudioNodeBase* node = mNodes ? mNodes->findByIdentifier(device) : nullptr;
    if (!node)
        return AUDIO_NULL("pDevice", kSNXErrorAbsent);
    if (node->getState() == kZombie)
        return AUDIO_COND("!(pDevice->getState() == kZombie)", kSNXErrorOffline);
    SNXStatus status;
    if (property == kChannelControlProperty && node->getOwnerFlag()) {
        auto* chain = static_cast<TovraVGLAudioChain*>(node->getOwner());
        if (!chain)
            status = AUDIO_NULL("chain", kSNXErrorInternal);
        else if (sizeof(VGLChannelControl) > size)
            status =
                AUDIO_COND("!(sizeof(VGLChannelControl) > inPropertySize)", kSNXErrorBadArgument);
        else {
            VGLChannelControl record;
            std::memcpy(&record, data, sizeof record);
            status = chain->setChannelControl(record);
        }
    } else {
        status = node->setProperty(property, data, size);
    }
    if (status != kSNXSuccess)
        AUDIO_LOG("Cntl::setDeviceProperty('%s', %d, ...) failed, status 0x%x",
                  audio_fourcc(device).text, static_cast<int>(property), status);
    return status;
}

SNXStatus TovraVGLAudioController::readRegister(uint32_t device, uint32_t addressSize,
                                                const void* address, uint64_t dataSize, void* out) {
    if (!address)
        return AUDIO_NULL("inAddress", kSNXErrorBadArgument);
    if (!out)
        return AUDIO_NULL("outData", kSNXErrorBadArgument);
    if (addressSize == 0)
        return AUDIO_COND("!(inAddressSize == 0)", kSNXErrorBadArgument);
    if (dataSize == 0)
        return AUDIO_COND("!(inDataSize == 0)", kSNXErrorBadArgument);
    TovraVGLAudioNodeBase* node = mNodes ? mNodes->findByIdentifier(device) : nullptr;
    if (!node)
        return AUDIO_NULL("pDevice", kSNXErrorAbsent);
    if (node->getState() == kZombie)
        return AUDIO_COND("!(pDevice->getState() == kZombie)", kSNXErrorOffline);
    const SNXStatus status = node->readRegister(addressSize, address, dataSize, out);
    if (status != kSNXSuccess && status != kAudioErrorNoPower)
        AUDIO_LOG("Cntl::readRegister('%s', %zu, %p, ...) failed, status 0x%x",
                  audio_fourcc(device).text, static_cast<size_t>(addressSize), address, status);
    return status;
}

SNXStatus TovraVGLAudioController::writeRegister(uint32_t device, uint32_t addressSize,
                                                 const void* address, uint64_t dataSize,
                                                 const void* data) {
    if (!address)
        return AUDIO_NULL("inAddress", kSNXErrorBadArgument);
    if (!data)
        return AUDIO_NULL("inData", kSNXErrorBadArgument);
    if (addressSize == 0)
        return AUDIO_COND("!(inAddressSize == 0)", kSNXErrorBadArgument);
    if (dataSize == 0)
        return AUDIO_COND("!(inDataSize == 0)", kSNXErrorBadArgument);
    TovraVGLAudioNodeBase* node = mNodes ? mNodes->findByIdentifier(device) : nullptr;
    if (!node)
        return AUDIO_NULL("pDevice", kSNXErrorAbsent);
    if (node->getState() == kZombie)
        return AUDIO_COND("!(pDevice->getState() == kZombie)", kSNXErrorOffline);
    const SNXStatus status = node->writeRegister(addressSize, address, dataSize, data);
    if (status != kSNXSuccess && status != kAudioErrorNoPower)
        AUDIO_LOG("Cntl::writeRegister('%s', %zu, %p, ...) failed, status 0x%x",
                  audio_fourcc(device).text, static_cast<size_t>(addressSize), address, status);
    return status;
}

SNXStatus TovraVGLAudioController::setDevicePropertyFromHost(uint32_t device, uint32_t property,
                                                             const void* data, uint32_t size) {
    TovraVGLAudioNodeBase* node = mNodes ? mNodes->findByIdentifier(device) : nullptr;
    // The feed node's record is a callback and its context: firmware's to give.
    if (node && node->getClass() == kFeedClass && property == kFeedCallbackProperty)
        return AUDIO_COND("!(isFirmwareCaller(client))", kAudioErrorNotPermitted);
    // The host sets the properties a node has; a new id would take table memory for good.
    if (node && property != kChannelControlProperty && !node->properties().find(property))
        return AUDIO_COND("!(pDevice->properties().find(inProperty))", kSNXErrorBadArgument);
    if ((property == kClientRequestProperty || property == kHapticRequestProperty) &&
        size == sizeof(ClientPowerRequest) && data) {
        ClientPowerRequest request;
        std::memcpy(&request, data, sizeof request);
        request.callbackA = request.completion = request.callbackB = 0;
        return setDeviceProperty(device, property, &request, sizeof request);
    }
    return setDeviceProperty(device, property, data, size);
}

// Host commands.

SNXStatus TovraVGLAudioController::processCommand(uint32_t message, const void* data, uint32_t size,
                                                  void* reply, uint32_t* replySize) {
    switch (message) {
    case kAudioHostCommand:
        return _processSNXCommand(data, size, reply, replySize);
    case kAudioSignalWicket:
        return _processCommandSignalWicket(data, size);
    case 0x22:
    case 0x23:
    case 0x24:
        return kSNXErrorUnsupported;
    case kAudioClientPowerRequest:
        return _processCommandClientPowerRequest(data, size);
    case kAudioClientPlayHapticRequest:
        return _processCommandClientPlayHapticRequest(data, size);
    default:
        AUDIO_LOG("unknown command code: 0x%x\n", message);
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}

SNXStatus TovraVGLAudioController::_processCommandSignalWicket(const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inBuffer", kSNXErrorBadArgument);
    if (size < sizeof(bool))
        return AUDIO_COND("!(sizeof(bool) > inBufferSize)", kSNXErrorBadArgument);
    // No haptics manager in this firmware.
    return AUDIO_NULL("hapticsMgr", kSNXErrorUnsupported);
}

SNXStatus TovraVGLAudioController::_processCommandClientPowerRequest(const void* data,
                                                                     uint32_t size) {
    return _processCommandClientRequest(kClientRequestProperty, data, size);
}

// A haptic request has the power request's shape; its node takes it as property 300.
SNXStatus TovraVGLAudioController::_processCommandClientPlayHapticRequest(const void* data,
                                                                          uint32_t size) {
    return _processCommandClientRequest(kHapticRequestProperty, data, size);
}

SNXStatus TovraVGLAudioController::_processCommandClientRequest(uint32_t property, const void* data,
                                                                uint32_t size) {
    if (!data || size < sizeof(ClientPowerRequest))
        return AUDIO_COND("!(sizeof(ClientPowerRequest) > inBufferSize)", kSNXErrorBadArgument);
    // Only the request record itself goes on: trailing bytes would change its size.
    return setDevicePropertyFromHost(SNX_read<uint32_t>(data), property, data,
                                     sizeof(ClientPowerRequest));
}

SNXStatus TovraVGLAudioController::_processSNXCommand(const void* data, uint32_t size, void* reply,
                                                      uint32_t* replySize) {
    if (!data)
        return AUDIO_NULL("inBuffer", kSNXErrorBadArgument);
    if (sizeof(SubPacket) > size)
        return AUDIO_COND("!(sizeof(struct SubPacket) > inBufferSize)", kSNXErrorBadArgument);
    const auto header = SNX_read<SubPacket>(data);
    // The payload is what the header claims, and it must have arrived whole.
    if (header.totalLength > size)
        return AUDIO_COND("!(header.totalLength > inBufferSize)", kSNXErrorBadArgument);
    const uint32_t payloadSize =
        header.totalLength < sizeof(SubPacket) ? 0 : header.totalLength - sizeof(SubPacket);
    const uint8_t* payload = static_cast<const uint8_t*>(data) + sizeof(SubPacket);
    for (const SubCommand& c : kSubCommands)
        if (c.type == header.type)
            return (this->*c.handler)(payload, payloadSize, reply, replySize);
    AUDIO_LOG("bad command code: 0x%x", header.type);
    return kSNXErrorBadArgument;
}

SNXStatus TovraVGLAudioController::_commandPing(const uint8_t*, uint32_t, void*,
                                                uint32_t* replySize) {
    if (!replySize)
        return AUDIO_NULL("outBufferSize", kSNXErrorBadArgument);
    *replySize = 0;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioController::_commandGetDeviceId(const uint8_t* payload, uint32_t size,
                                                       void* reply, uint32_t* replySize) {
    if (size < sizeof(GetDeviceIdInputPacket) || !reply || !replySize || *replySize < 4)
        return AUDIO_COND(
            "!(nullptr == inBuffer || sizeof(struct "
            "ControllerCommand::GetDeviceIdInputPacket) > inBufferSize || nullptr "
            "== outputBuffer || sizeof(struct "
            "ControllerCommand::GetDeviceIdOutputPacket) > *outputBufferSize)",
            kSNXErrorBadArgument);
    const uint32_t index = SNX_read<uint32_t>(payload);
    uint32_t id = 0xFFFFFFFF;
    if (index < mPropertyTable[ControllerProperties::kNodeCount].u32()) {
        TovraVGLAudioNodeBase* node = mNodes ? mNodes->at(index) : nullptr;
        if (!node)
            return AUDIO_NULL("node", kSNXErrorInternal);
        id = node->getIdentifier();
    }
    SNX_write(reply, id);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioController::_commandDeviceAttach(const uint8_t* payload, uint32_t size,
                                                        void*, uint32_t*) {
    if (size < sizeof(AttachDeviceInputPacket))
        return AUDIO_COND(
            "!(nullptr == inBuffer || sizeof(struct AttachDeviceInputPacket) > "
            "inBufferSize)",
            kSNXErrorBadArgument);
    const auto in = SNX_read<AttachDeviceInputPacket>(payload);
    TovraVGLAudioNodeBase* node = mNodes ? mNodes->findByIdentifier(in.device) : nullptr;
    SNXStatus status;
    if (!node)
        status = AUDIO_NULL("pDevice", kSNXErrorAbsent);
    else if (node->isAttached())
        status = AUDIO_COND("!(pDevice->isAttached())", kSNXErrorBusy);
    else
        status = node->attach(in.client);
    if (status != kSNXSuccess)
        AUDIO_LOG("Failed to attach node '%s'", audio_fourcc(in.device).text);
    return status;
}

SNXStatus TovraVGLAudioController::_commandDeviceDetach(const uint8_t* payload, uint32_t size,
                                                        void*, uint32_t*) {
    if (size < sizeof(AttachDeviceInputPacket))
        return AUDIO_COND(
            "!(nullptr == inBuffer || sizeof(struct AttachDeviceInputPacket) > "
            "inBufferSize)",
            kSNXErrorBadArgument);
    const auto in = SNX_read<AttachDeviceInputPacket>(payload);
    TovraVGLAudioNodeBase* node = mNodes ? mNodes->findByIdentifier(in.device) : nullptr;
    const SNXStatus status =
        node ? node->detach(in.client) : AUDIO_NULL("pDevice", kSNXErrorAbsent);
    if (status != kSNXSuccess)
        AUDIO_LOG("Failed to detach node '%s'", audio_fourcc(in.device).text);
    return status;
}

SNXStatus TovraVGLAudioController::_commandDeviceGetProperty(const uint8_t* payload, uint32_t size,
                                                             void* reply, uint32_t* replySize) {
    if (!reply || !replySize || size < sizeof(GetDevicePropertyInputPacket) || *replySize < 4)
        return AUDIO_COND(
            "!(nullptr == inBuffer || nullptr == outBuffer || nullptr == "
            "outBufferSize || sizeof(struct GetDevicePropertyInputPacket) > "
            "inBufferSize || sizeof(struct GetDevicePropertyOutputSubPacket) > "
            "(*outBufferSize))",
            kSNXErrorBadArgument);
    const auto in = SNX_read<GetDevicePropertyInputPacket>(payload);
    uint32_t room = *replySize - 4;
    auto* out = static_cast<uint8_t*>(reply);
    if (const SNXStatus s = getDeviceProperty(in.device, in.property, out + 4, &room))
        return s;
    SNX_write(out, room);
    *replySize = room + 4;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioController::_commandDeviceSetProperty(const uint8_t* payload, uint32_t size,
                                                             void*, uint32_t*) {
    if (size < sizeof(SetDevicePropertyInputSubPacket))
        return AUDIO_COND(
            "!(nullptr == inBuffer || sizeof(struct "
            "SetDevicePropertyInputSubPacket) > inBufferSize)",
            kSNXErrorBadArgument);
    const auto in = SNX_read<SetDevicePropertyInputSubPacket>(payload);
    // The data must lie within the payload.
    if (in.size > size - sizeof in)
        return AUDIO_COND("!(in.size > inBufferSize - sizeof(SetDevicePropertyInputSubPacket))",
                          kSNXErrorBadArgument);
    return setDevicePropertyFromHost(in.device, in.property, payload + sizeof in, in.size);
}

SNXStatus TovraVGLAudioController::_commandRegisterAccess(const uint8_t* payload, uint32_t size,
                                                          void* reply, uint32_t* replySize) {
    if (size < sizeof(RegisterAccessHead))
        return AUDIO_COND("!(sizeof(RegisterAccessHead) > inBufferSize)", kSNXErrorBadArgument);
    const auto head = SNX_read<RegisterAccessHead>(payload);
    const uint32_t a = head.addressSize;
    if (a != 1 && a != 2 && a != 4 && a != 8)
        return AUDIO_FAIL(kSNXErrorUnsupported);
    // Address, data size and, for a write, the data must all lie within the payload.
    if (size < sizeof head + a + 4)
        return AUDIO_COND("!(inAddressSize + sizeof(uint32_t) > remaining)", kSNXErrorBadArgument);
    const uint8_t* address = payload + sizeof head;
    const uint32_t dataSize = SNX_read<uint32_t>(address + a);
    if (head.write) {
        if (dataSize > size - (sizeof head + a + 4))
            return AUDIO_COND("!(inDataSize > remaining)", kSNXErrorBadArgument);
        return writeRegister(head.device, a, address, dataSize, address + a + 4);
    }
    // Never more than the reply holds; without a reply size nothing can be read.
    const uint64_t n = !replySize ? 0 : *replySize < dataSize ? *replySize : dataSize;
    return readRegister(head.device, a, address, n, reply);
}

SNXStatus TovraVGLAudioController::_commandDebug(const uint8_t*, uint32_t size, void*, uint32_t*) {
    if (size < 4)
        return AUDIO_COND("!(1 > inArgc)", kSNXErrorBadArgument);
    return kSNXErrorBadArgument;
}
