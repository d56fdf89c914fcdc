#include "sensorhub/audio/framework/AudioNode.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioNode";
using namespace AudioNodeStates;
namespace P = AudioNodeProperties;

}  // namespace

// The lists.

bool AudioNodeList::contains(const TovraVGLAudioNodeBase* node) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (entries_[i] == node)
            return true;
    return false;
}

TovraVGLAudioNodeBase* AudioNodeList::findByIdentifier(uint32_t id, uint32_t* position) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (entries_[i] && entries_[i]->getIdentifier() == id) {
            if (position)
                *position = i;
            return entries_[i];
        }
    return nullptr;
}

SNXStatus AudioNodeList::findOrdByIdentifier(uint32_t id, uint32_t& position) const {
    return findByIdentifier(id, &position) ? kSNXSuccess : kSNXErrorNoService;
}

SNXStatus AudioNodeList::forEach(Function function, uintptr_t a, uintptr_t b, uintptr_t c,
                                 uintptr_t d) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (const SNXStatus s = function(entries_[i], a, b, c, d))
            return s;
    return kSNXSuccess;
}

SNXStatus AudioNodeList::toSelector32Vec(void* out, uint64_t size) const {
    if (!out || size <= 4ull * (count_ + 1))
        return kSNXErrorTooLarge;
    auto* words = static_cast<uint8_t*>(out);
    SNX_write(words, count_);
    for (uint32_t i = 0; i < count_; ++i)
        SNX_write(words, entries_[i] ? entries_[i]->getIdentifier() : 0u, 4 + 4 * i);
    return kSNXSuccess;
}

bool AudioNodeList::AddNode(TovraVGLAudioNodeBase* node) {
    if (count_ >= capacity_)
        return false;
    entries_[count_++] = node;
    return true;
}

void AudioNodeList::fill(TovraVGLAudioNodeBase* const* nodes) {
    while (nodes && *nodes && count_ < capacity_)
        entries_[count_++] = *nodes++;
}

// The client registry.

void TovraVGLAudioClientInfo::reset() {
    for (Slot& s : slots_)
        s = {0, kReady};
}

SNXStatus TovraVGLAudioClientInfo::findClientInfoByIdentifier(uint32_t id, Slot** out) {
    if (!mClientVector)
        return AUDIO_NULL("mClientVector", kSNXErrorInternal);
    uint32_t ord = 0;
    if (const SNXStatus s = mClientVector->findOrdByIdentifier(id, ord))
        return AUDIO_EXP("mClientVector->findOrdByIdentifier(inId, ord)", s);
    if (ord >= kCapacity)
        return AUDIO_COND("!(ord < kCapacity)", kSNXErrorInternal);
    *out = &slots_[ord];
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioClientInfo::RegisterClientManager(uint32_t id) {
    Slot* slot = nullptr;
    if (const SNXStatus s = findClientInfoByIdentifier(id, &slot))
        return s;
    slot->registered = 1;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioClientInfo::UpdateRequestedState(uint32_t id, uint32_t state) {
    if (AudioStateOrdinal(state) < 0)
        return AUDIO_COND("inStateOrd.valid()", kSNXErrorBadArgument);
    Slot* slot = nullptr;
    if (const SNXStatus s = findClientInfoByIdentifier(id, &slot))
        return s;
    slot->requested = state;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioClientInfo::GetMaxRequestedState(uint32_t* out) const {
    if (!mClientVector)
        return AUDIO_NULL("mClientVector", kSNXErrorInternal);
    uint32_t best = kError;
    const uint32_t n = mClientVector->count() < kCapacity ? mClientVector->count() : kCapacity;
    for (uint32_t i = 0; i < n; ++i)
        if (slots_[i].registered &&
            AudioStateOrdinal(slots_[i].requested) > AudioStateOrdinal(best))
            best = slots_[i].requested;
    *out = best;
    return kSNXSuccess;
}

// The node base.

TovraVGLAudioNodeBase::TovraVGLAudioNodeBase(uint32_t id, uint32_t nodeClass,
                                             TovraVGLAudioPropertyTable& table, bool attachable)
    : mPropertyTable(table) {
    PLX_lock_init(&mLock);
    setValue(NodeProperties::kIdentifier, id);
    setValue(NodeProperties::kClass, nodeClass);
    setValue(NodeProperties::kAttachable, attachable ? 1 : 0);
    setValue(NodeProperties::kAttachedTo, NodeProperties::kDetached);
}

SNXStatus TovraVGLAudioNodeBase::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (!provider || !loop)
        return AUDIO_COND("!(provider && runLoop)", kSNXErrorBadArgument);
    mProvider = provider;
    mRunLoop = loop;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNodeBase::messageHook(void*, uint32_t, uint64_t, uint64_t) {
    return kSNXSuccess;
}

uint32_t TovraVGLAudioNodeBase::getState() {
    return value(P::kState);
}

uint32_t TovraVGLAudioNodeBase::getIdentifier() {
    return value(NodeProperties::kIdentifier);
}

uint32_t TovraVGLAudioNodeBase::getClass() {
    return value(NodeProperties::kClass);
}

TovraVGLAudioNodeBase* TovraVGLAudioNodeBase::findNode(uint32_t id) const {
    AudioNodeList* nodes = mProvider ? mProvider->nodes() : nullptr;
    return nodes ? nodes->findByIdentifier(id) : nullptr;
}

SNXStatus TovraVGLAudioNodeBase::getProperty(uint32_t id, void* out, uint32_t* size) {
    if (!out)
        return AUDIO_NULL("outPropertyData", kSNXErrorBadArgument);
    if (!size)
        return AUDIO_NULL("outPropertySize", kSNXErrorBadArgument);
    if (*size < 4)
        return AUDIO_COND("!(*outPropertySize < sizeof(uint32_t))", kSNXErrorBadArgument);
    switch (id) {
    case NodeProperties::kPropertyCount:
        return SNX_reply_u32(out, size, mPropertyTable.propertyCount());
    case NodeProperties::kLongestChain:
        return SNX_reply_u32(out, size, mPropertyTable.longestChain());
    case NodeProperties::kFreeDescriptors:
        return SNX_reply_u32(out, size, mPropertyTable.freeDescriptors());
    default:
        break;
    }
    // An id that was never written reads as 0 and is not created: reads from the host must not
    // fill the table.
    const PropertyDescriptor* d = mPropertyTable.find(id);
    if (!d)
        return SNX_reply_u32(out, size, 0);
    uint64_t room = *size;
    if (d->GetPropertyData(out, &room) != PropertyDescriptor::kSuccess)
        return AUDIO_EXP("mPropertyTable[inProperty].GetPropertyData(outPropertyData, sz)",
                         kSNXErrorBadArgument);
    *size = static_cast<uint32_t>(room);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNodeBase::getProperty(uint32_t id, uint32_t* out) {
    uint32_t size = 4;
    return getProperty(id, out, &size);
}

SNXStatus TovraVGLAudioNodeBase::setProperty(uint32_t id, const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    LockGuard guard(&mLock);
    const SNXStatus status = _setProperty(id, data, size);
    if (status != kSNXSuccess)
        return status;
    const PropertyDescriptor* d = mPropertyTable.find(id);
    for (const PropertyListener* l = d ? d->listeners : nullptr; l; l = l->next)
        if (TovraVGLAudioNodeBase* listener = findNode(l->identifier))
            listener->propertyChangeNotification(getIdentifier(), id, data, size);
    return status;
}

SNXStatus TovraVGLAudioNodeBase::setProperty(uint32_t id, uint32_t v) {
    return setProperty(id, &v, 4);
}

SNXStatus TovraVGLAudioNodeBase::_setProperty(uint32_t id, const void* data, uint32_t size) {
    SNXStatus status = kSNXSuccess;
    if (!data)
        status = AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    else if (size < 4)
        status = AUDIO_COND("!(inPropertyDataSize < sizeof(uint32_t))", kSNXErrorBadArgument);
    else if (mPropertyTable[id].SetPropertyData(data, size) != PropertyDescriptor::kSuccess)
        status = AUDIO_EXP("mPropertyTable[inProperty].SetPropertyData(inPropertyData, sz)",
                           kSNXErrorBadArgument);
    if (status != kSNXSuccess)
        AUDIO_LOG("Node<%s>::_setProperty(%d, %p, %zu) status 0x%x",
                  audio_fourcc(getIdentifier()).text, static_cast<int>(id), data,
                  static_cast<size_t>(size), status);
    return status;
}

SNXStatus TovraVGLAudioNodeBase::propertyChangeNotification(uint32_t, uint32_t, const void*,
                                                            uint32_t) {
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNodeBase::registerPropertyChangeNotificationFrom(uint32_t owner,
                                                                        uint32_t property) {
    TovraVGLAudioNodeBase* node = findNode(owner);
    if (!node)
        return AUDIO_NULL("node", kSNXErrorBadArgument);
    return node->registerPropertyChangeNotificationFor(getIdentifier(), property);
}

SNXStatus TovraVGLAudioNodeBase::registerPropertyChangeNotificationFor(uint32_t listener,
                                                                       uint32_t property) {
    LockGuard guard(&mPropertyTable.lock());
    PropertyDescriptor& d = mPropertyTable[property];
    PropertyListener** tail = &d.listeners;
    for (; *tail; tail = &(*tail)->next)
        if ((*tail)->identifier == listener)
            return kSNXSuccess;
    PropertyListener* record = mPropertyTable.allocateListener();
    if (!record)
        return AUDIO_NULL("listener", kSNXErrorGeneral);
    record->identifier = listener;
    record->next = nullptr;
    *tail = record;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNodeBase::readRegister(uint32_t addressSize, const void* address,
                                              uint64_t dataSize, void* out) {
    LockGuard guard(&mLock);
    return _readRegister(addressSize, address, dataSize, out);
}

SNXStatus TovraVGLAudioNodeBase::writeRegister(uint32_t addressSize, const void* address,
                                               uint64_t dataSize, const void* data) {
    LockGuard guard(&mLock);
    return _writeRegister(addressSize, address, dataSize, data);
}

SNXStatus TovraVGLAudioNodeBase::attach(uint32_t client) {
    if (!value(NodeProperties::kAttachable) || !isDetached())
        return AUDIO_COND("!(attachable && isDetached())", kAudioErrorNotPermitted);
    setValue(NodeProperties::kAttachedTo, client);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNodeBase::detach(uint32_t client) {
    if (!isAttached())
        return AUDIO_COND("!(isAttached())", kAudioErrorNotPermitted);
    // Only the client that attached the node may let it go.
    if (value(NodeProperties::kAttachedTo) != client)
        return AUDIO_COND("!(attachedClient == clientId)", kAudioErrorNotPermitted);
    setValue(NodeProperties::kAttachedTo, NodeProperties::kDetached);
    return kSNXSuccess;
}

bool TovraVGLAudioNodeBase::isDetached() {
    return value(NodeProperties::kAttachedTo) == NodeProperties::kDetached;
}

bool TovraVGLAudioNodeBase::isAttached() {
    return !isDetached();
}

void TovraVGLAudioNodeBase::notifyEvent(uint32_t a, uint32_t b) {
    LockGuard guard(&mLock);
    _notifyEvent(a, b);
}

// The node.

TovraVGLAudioNode::TovraVGLAudioNode(uint32_t id, uint32_t nodeClass,
                                     TovraVGLAudioPropertyTable& table, bool attachable)
    : TovraVGLAudioNode(id, nodeClass, table, attachable, AudioNodeConnections{}) {}

TovraVGLAudioNode::TovraVGLAudioNode(uint32_t id, uint32_t nodeClass,
                                     TovraVGLAudioPropertyTable& table, bool attachable,
                                     const AudioNodeConnections& connections)
    : TovraVGLAudioNodeBase(id, nodeClass, table, attachable),
      mOwner(connections.owner),
      mConnections(connections) {
    resetProperties();
    if (connections.downstream)
        mPropertyTable[P::kDeviceDownstreamDevices].setData(connections.downstream,
                                                            4ull * connections.downstreamCount,
                                                            PropertyDescriptor::kReadOnly);
    if (connections.upstream)
        mPropertyTable[P::kDeviceUpstreamDevices].setData(
            connections.upstream, 4ull * connections.upstreamCount, PropertyDescriptor::kReadOnly);
    mPropertyTable[P::kDownstreamFormatProperty].setData(&mDownstreamFormat, 16,
                                                         PropertyDescriptor::kReadWrite);
    mPropertyTable[P::kUpstreamFormatProperty].setData(&mUpstreamFormat, 16,
                                                       PropertyDescriptor::kReadWrite);
    setValue(P::kDeviceDownstreamDeviceCount,
             connections.downstream ? connections.downstreamCount : 0);
    setValue(P::kDeviceUpstreamDeviceCount, connections.upstream ? connections.upstreamCount : 0);
}

void TovraVGLAudioNode::resetProperties() {
    setState(kError);
    setRequestedState(kError);
    for (uint32_t id : {P::kDeviceDownstreamDeviceCount, P::kDeviceUpstreamDeviceCount,
                        P::kIOCycleCount, P::kBytesRead, P::kBytesWritten, P::kRefusedWriteBytes,
                        P::kPreWarmed, P::kIORunning, P::kStateOverridden, P::kEnabled})
        setValue(id, 0);
}

TovraVGLAudioNode* TovraVGLAudioNode::downstream(uint32_t i) {
    return mConnections.downstream && i < value(P::kDeviceDownstreamDeviceCount)
               ? static_cast<TovraVGLAudioNode*>(mConnections.downstream[i])
               : nullptr;
}

TovraVGLAudioNode* TovraVGLAudioNode::upstream(uint32_t i) {
    return mConnections.upstream && i < value(P::kDeviceUpstreamDeviceCount)
               ? static_cast<TovraVGLAudioNode*>(mConnections.upstream[i])
               : nullptr;
}

SNXStatus TovraVGLAudioNode::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (const SNXStatus s = TovraVGLAudioNodeBase::init(provider, loop))
        return s;
    if (state() != kError)
        return AUDIO_COND("!(getState() == kError)", kAudioErrorNotPermitted);
    mClientInfo.setClientVector(provider->clientManagers());
    setRequestedState(kInit);
    setState(kInit);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::free() {
    if (state() != kInit)
        AUDIO_COND("!(getState() == kInit)", kAudioErrorNotPermitted);
    setRequestedState(kError);
    setState(kError);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::start() {
    if (state() != kInit)
        return AUDIO_COND("!(getState() == kInit)", kAudioErrorNotPermitted);
    setRequestedState(kReady);
    setState(kReady);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::stop() {
    if (state() != kReady)
        return AUDIO_COND("!(getState() == kReady)", kAudioErrorNotPermitted);
    setState(kInit);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::ready(RunLoop*) {
    setRequestedState(kReady);
    setState(kReady);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::getProperty(uint32_t id, void* out, uint32_t* size) {
    if (id != P::kClientStates)
        return TovraVGLAudioNodeBase::getProperty(id, out, size);
    if (!out || !size)
        return AUDIO_NULL("outPropertyData", kSNXErrorBadArgument);
    LockGuard guard(&mLock);
    const AudioNodeList* clients = mClientInfo.clientVector();
    const uint32_t n = clients ? clients->count() : 0;
    if (*size <= 4ull * (n + 1))
        return AUDIO_COND("!(*outPropertySize <= sizeof(uint32_t) * (count + 1))",
                          kSNXErrorTooLarge);
    auto* bytes = static_cast<uint8_t*>(out);
    SNX_write(bytes, n);
    for (uint32_t i = 0; i < n && i < TovraVGLAudioClientInfo::kCapacity; ++i) {
        const auto& slot = mClientInfo.slot(i);
        SNX_write(bytes, slot.registered ? slot.requested : kNotRegistered, 4 + 4 * i);
    }
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::attach(uint32_t client) {
    LockGuard guard(&mLock);
    return TovraVGLAudioNodeBase::attach(client);
}

SNXStatus TovraVGLAudioNode::detach(uint32_t client) {
    LockGuard guard(&mLock);
    return TovraVGLAudioNodeBase::detach(client);
}

SNXStatus TovraVGLAudioNode::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    if ((id == P::kPreWarmed || id == P::kIORunning) && size < 4)
        return AUDIO_COND("!(inPropertyDataSize < sizeof(uint32_t))", kSNXErrorBadArgument);
    switch (id) {
    case P::kPreWarmed:
    case P::kIORunning: {
        const uint32_t v = SNX_read<uint32_t>(data);
        const uint32_t target =
            id == P::kPreWarmed ? (v ? kPowered : kReady) : (v ? kRunning : kPowered);
        if (const SNXStatus s = _stateTransistion(target))
            return AUDIO_EXP("_stateTransistion(target)", s);
        setValue(id, v);
        return kSNXSuccess;
    }
    case P::kEnabled: {
        if (size < 1)
            return AUDIO_COND("!(inPropertyDataSize < 1)", kSNXErrorBadArgument);
        const uint8_t on = *static_cast<const uint8_t*>(data);
        if (const SNXStatus s = _enable(on != 0))
            return AUDIO_EXP("_enable(enable)", s);
        setValue(id, on);
        return kSNXSuccess;
    }
    default:
        if (TovraVGLAudioNodeBase::_setProperty(id, data, size) != kSNXSuccess)
            return AUDIO_EXP("super::_setProperty(inProperty, inPropertyData, inPropertyDataSize)",
                             kSNXErrorBadArgument);
        return kSNXSuccess;
    }
}

bool TovraVGLAudioNode::isPreWarmed() {
    return value(P::kPreWarmed) != 0;
}

bool TovraVGLAudioNode::isIORunning() {
    return value(P::kIORunning) != 0;
}

SNXStatus TovraVGLAudioNode::setOutputEventSource(uint32_t id, void* service) {
    if (!service)
        return AUDIO_NULL("service", kSNXErrorBadArgument);
    LockGuard guard(&mLock);
    mOutputEventSourceId = id;
    mOutputEventService = service;
    return kSNXSuccess;
}

bool TovraVGLAudioNode::hasOutputEventSource() {
    LockGuard guard(&mLock);
    return mOutputEventService != nullptr;
}

SNXStatus TovraVGLAudioNode::getOutputEventSource(uint32_t* id, void** service) {
    LockGuard guard(&mLock);
    if (!mOutputEventService)
        return AUDIO_NULL("mOutputEventService", kSNXErrorInternal);
    *id = mOutputEventSourceId;
    *service = mOutputEventService;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::propagatePropertyChangeUpstream(uint32_t id, const void* data,
                                                             uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    LockGuard guard(&mLock);
    return _propagatePropertyChangeUpstream(id, data, size);
}

SNXStatus TovraVGLAudioNode::propagatePropertyChangeDownstream(uint32_t id, const void* data,
                                                               uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    LockGuard guard(&mLock);
    return _propagatePropertyChangeDownstream(id, data, size);
}

SNXStatus TovraVGLAudioNode::_propagatePropertyChangeUpstream(uint32_t id, const void* data,
                                                              uint32_t size) {
    for (uint32_t i = 0; i < value(P::kDeviceUpstreamDeviceCount); ++i)
        if (TovraVGLAudioNode* n = upstream(i)) {
            if (const SNXStatus s = n->setProperty(id, data, size))
                return s;
            if (const SNXStatus s = n->propagatePropertyChangeUpstream(id, data, size))
                return s;
        }
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::_propagatePropertyChangeDownstream(uint32_t id, const void* data,
                                                                uint32_t size) {
    for (uint32_t i = 0; i < value(P::kDeviceDownstreamDeviceCount); ++i)
        if (TovraVGLAudioNode* n = downstream(i)) {
            if (const SNXStatus s = n->setProperty(id, data, size))
                return s;
            if (const SNXStatus s = n->propagatePropertyChangeDownstream(id, data, size))
                return s;
        }
    return kSNXSuccess;
}

uint32_t TovraVGLAudioNode::getInputFramesAvailable(bool* stop) {
    bool ignored = false;
    LockGuard guard(&mLock);
    return _getInputFramesAvailable(stop ? stop : &ignored);
}

uint32_t TovraVGLAudioNode::getOutputFramesAvailable() {
    LockGuard guard(&mLock);
    return _getOutputFramesAvailable();
}

SNXStatus TovraVGLAudioNode::readInputFrames(void* buffer, uint32_t frames, uint64_t* time,
                                             uint64_t* sampleTime) {
    LockGuard guard(&mLock);
    return _readInputFrames(buffer, frames, time, sampleTime);
}

SNXStatus TovraVGLAudioNode::writeOutputFrames(const void* buffer, uint32_t frames, uint64_t time,
                                               uint64_t sampleTime, uint32_t stopFlag) {
    if (state() != kRunning)
        return TovraVGLAudioNodeBase::setProperty(P::kRefusedWriteBytes,
                                                  frames * mUpstreamFormat.frameBytes());
    return writeOutputFramesLocked(buffer, frames, time, sampleTime, stopFlag);
}

SNXStatus TovraVGLAudioNode::writeOutputFramesLocked(const void* buffer, uint32_t frames,
                                                     uint64_t time, uint64_t sampleTime,
                                                     uint32_t stopFlag) {
    LockGuard guard(&mLock);
    return _writeOutputFrames(buffer, frames, time, sampleTime, stopFlag);
}

SNXStatus TovraVGLAudioNode::maskWrite32(volatile void* block, uint32_t offset, uint32_t mask,
                                         uint32_t v) {
    auto* word =
        reinterpret_cast<volatile uint32_t*>(static_cast<volatile uint8_t*>(block) + offset);
    *word = (*word & ~mask) | (v & mask);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::_advanceSampleTime(uint32_t frames, uint64_t* time,
                                                uint64_t* sampleTime) {
    mSampleCounter += frames;
    if (sampleTime)
        *sampleTime = mSampleCounter;
    if (time)
        *time = SNX_get_current_timestamp();
    return kSNXSuccess;
}
