// The power and IO state machine that every audio node runs. Two paths change the state, both
// only between 'idle' and 'runn': the chains' client requests, one ladder step at a time through
// _performStateChange, and writes of properties 111 and 112, between 'idle', 'pwrd' and 'runn'
// through the driver hooks _powerUp, _powerDown, _startAudio and _stopAudio.

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioNodeStateMachine";
using namespace AudioNodeStates;
namespace P = AudioNodeProperties;

}  // namespace

SNXStatus TovraVGLAudioNode::registerClientManager(uint32_t client) {
    LockGuard guard(&mLock);
    return mClientInfo.RegisterClientManager(client);
}

SNXStatus TovraVGLAudioNode::checkIfReadyForStateChange(uint32_t client, uint32_t requested) {
    LockGuard guard(&mLock);
    bool up = false;
    return _checkIfReadyForStateChange(client, requested, &up);
}

SNXStatus TovraVGLAudioNode::requestStateChange(uint32_t client, uint32_t requested,
                                                bool* pending) {
    LockGuard guard(&mLock);
    return _requestStateChange(client, requested, pending);
}

SNXStatus TovraVGLAudioNode::applyStateOverride(uint32_t overrider, uint32_t target,
                                                bool* pending) {
    LockGuard guard(&mLock);
    if (overrider == kNull || overrider != mStateOverrider)
        return AUDIO_COND("!(inOverrider != kNull && inOverrider == mStateOverrider)",
                          kSNXErrorBadArgument);
    return _applyStateOverride(target, pending);
}

SNXStatus TovraVGLAudioNode::releaseStateOverride(uint32_t overrider, bool* pending) {
    LockGuard guard(&mLock);
    if (overrider == kNull || overrider != mStateOverrider)
        return AUDIO_COND("!(inOverrider != kNull && inOverrider == mStateOverrider)",
                          kSNXErrorBadArgument);
    return _releaseStateOverride(pending);
}

SNXStatus TovraVGLAudioNode::_checkIfReadyForStateChange(uint32_t client, uint32_t requested,
                                                         bool* up) {
    TovraVGLAudioClientInfo::Slot* slot = nullptr;
    SNXStatus status = kSNXSuccess;
    uint32_t current = kReady;
    if (!AudioIsClientState(requested))
        status = kSNXErrorBadArgument;
    else if ((status = mClientInfo.findClientInfoByIdentifier(client, &slot)) != kSNXSuccess)
        ;
    else if (!slot->registered)
        status = kSNXErrorInternal;
    else {
        current = slot->requested;
        const int from = AudioStateOrdinal(current);
        const int to = AudioStateOrdinal(requested);
        if (to - from > 1 || from - to > 1)
            status = kAudioErrorNotPermitted;
        else {
            *up = to > from;
            if (value(P::kStateOverridden))
                return kSNXSuccess;
            if (state() != requestedState())
                status = to > AudioStateOrdinal(requestedState()) ? kSNXErrorBusy : kSNXSuccess;
            else if (to > AudioStateOrdinal(state()) + 1)
                status = kAudioErrorNotPermitted;
        }
    }
    if (status != kSNXSuccess)
        AUDIO_LOG(
            "AudioNode<%s>::_checkIfReadyForStateChange('%s', '%s') failed 0x%x, cs '%s' "
            "client cs '%s'",
            audio_fourcc(getIdentifier()).text, audio_fourcc(client).text,
            audio_fourcc(requested).text, status, audio_fourcc(state()).text,
            audio_fourcc(current).text);
    return status;
}

SNXStatus TovraVGLAudioNode::_requestStateChange(uint32_t client, uint32_t requested,
                                                 bool* pending) {
    *pending = false;
    TovraVGLAudioClientInfo::Slot* slot = nullptr;
    const uint32_t previousRequest =
        mClientInfo.findClientInfoByIdentifier(client, &slot) == kSNXSuccess ? slot->requested
                                                                             : kReady;
    // A request that cannot be recorded is logged and the change still goes on.
    if (const SNXStatus s = mClientInfo.UpdateRequestedState(client, requested))
        AUDIO_EXP("mClientInfo.UpdateRequestedState(inClientId, inRequestedState)", s);
    uint32_t target = kError;
    if (const SNXStatus s = mClientInfo.GetMaxRequestedState(&target))
        return AUDIO_EXP("mClientInfo.GetMaxRequestedState(target)", s);
    if (state() != requestedState() && requestedState() != target)
        return AUDIO_COND("!(getState() != requestedState && requestedState != target)",
                          kSNXErrorGeneral);
    if (value(P::kStateOverridden) || target == requestedState())
        return kSNXSuccess;
    setRequestedState(target);
    const bool up = AudioStateOrdinal(requested) > AudioStateOrdinal(state());
    const uint32_t type = AudioStateChangeTo(target, up);
    if (type == kChangeNone)
        return AUDIO_FAIL(kSNXErrorInternal);
    const SNXStatus status = _performStateChange(type, pending);
    if (status != kSNXSuccess) {
        // The hardware stayed where it was: so do the request and the client's record, or the
        // node would answer every later request as busy.
        setRequestedState(state());
        if (slot)
            slot->requested = previousRequest;
    }
    return status;
}

SNXStatus TovraVGLAudioNode::_performStateChange(uint32_t type, bool* pending) {
    *pending = false;
    const uint32_t target = AudioStateChangeTarget(type);
    if (target == kStateUndefined || target == kError)
        return AUDIO_COND("!(target != kStateUndefined)", kSNXErrorInternal);
    setState(target);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::_transitToState(uint32_t target, bool* pending) {
    while (state() != target) {
        const uint32_t next = AudioStepToward(state(), target);
        setRequestedState(next);
        const bool up = AudioStateOrdinal(target) > AudioStateOrdinal(state());
        const uint32_t type = AudioStateChangeTo(next, up);
        if (type == kChangeNone)
            return AUDIO_FAIL(kSNXErrorInternal);
        if (const SNXStatus s = _performStateChange(type, pending))
            return s;
    }
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::_applyStateOverride(uint32_t target, bool* pending) {
    if (state() != requestedState()) {
        AUDIO_LOG("Node cannot apply state override when busy");
        return kSNXErrorBusy;
    }
    if (const SNXStatus s = _transitToState(target, pending))
        return s;
    setValue(P::kStateOverridden, 1);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::_releaseStateOverride(bool* pending) {
    if (state() != requestedState()) {
        AUDIO_LOG("Node cannot release state override when busy");
        return kSNXErrorBusy;
    }
    uint32_t target = kError;
    if (const SNXStatus s = mClientInfo.GetMaxRequestedState(&target))
        return s;
    if (const SNXStatus s = _transitToState(target, pending))
        return s;
    setValue(P::kStateOverridden, 0);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioNode::logTransitionFailure(uint32_t target, SNXStatus status) {
    AUDIO_LOG("AudioNode::_stateTransistion('%s') <%s, state: %s> failed: 0x%x",
              audio_fourcc(target).text, audio_fourcc(getIdentifier()).text,
              audio_fourcc(state()).text, status);
    audio_profile(11, getIdentifier(), state(), target, 0);
    return status;
}

SNXStatus TovraVGLAudioNode::_stateTransistion(uint32_t target) {
    const uint32_t cur = state();
    if (cur != kReady && cur != kPowered && cur != kRunning)
        return logTransitionFailure(target, kSNXErrorInternal);
    bool pending = false;
    SNXStatus status = kSNXSuccess;
    // The state that a pending driver call leaves, where it is not the current one.
    uint32_t whilePending = cur;
    if (cur == kReady && target == kPowered)
        status = _powerUp(&pending);
    else if (cur == kReady && target == kReady) {
        if (value(P::kPreWarmed) == 1) {
            status = _powerDown(&pending);
            whilePending = kPowered;
        }
    } else if (cur == kPowered && target == kRunning)
        status = _startAudio(&pending);
    else if (cur == kPowered && target == kReady)
        status = _powerDown(&pending);
    else if (cur == kPowered && target == kPowered) {
        if (value(P::kPreWarmed) == 0) {
            status = _powerUp(&pending);
            whilePending = kReady;
        } else if (value(P::kIORunning) == 1)
            status = _stopAudio(&pending);
    } else if (cur == kRunning && target == kPowered)
        status = _stopAudio(&pending);
    else if (cur == kRunning && target == kRunning) {
        if (value(P::kIORunning) == 0)
            status = _startAudio(&pending);
    } else
        status = kAudioErrorNotPermitted;
    if (status != kSNXSuccess)
        return logTransitionFailure(target, status);
    setState(pending ? whilePending : target);
    return kSNXSuccess;
}

bool TovraVGLAudioNode::powerEnableRequestReady() {
    LockGuard guard(&mLock);
    return _powerEnableRequestReady();
}

bool TovraVGLAudioNode::powerDisableRequestReady() {
    LockGuard guard(&mLock);
    return _powerDisableRequestReady();
}

bool TovraVGLAudioNode::startIORequestReady() {
    LockGuard guard(&mLock);
    return _startIORequestReady();
}

bool TovraVGLAudioNode::_powerEnableRequestReady() {
    switch (state()) {
    case kRunning:
        AUDIO_LOG("Power enable request on node '%s' ignored (io running), state <%s>, iorun %d",
                  audio_fourcc(getIdentifier()).text, audio_fourcc(state()).text,
                  static_cast<int>(value(P::kIORunning)));
        return false;
    case kPowered:
        return value(P::kPreWarmed) != 0;
    case kReady:
        return value(P::kPreWarmed) != 1;
    default:
        return false;
    }
}

bool TovraVGLAudioNode::_powerDisableRequestReady() {
    switch (state()) {
    case kRunning:
        AUDIO_LOG("Power disable request on node '%s' ignored (io running), state <%s>, iorun %d",
                  audio_fourcc(getIdentifier()).text, audio_fourcc(state()).text,
                  static_cast<int>(value(P::kIORunning)));
        return false;
    case kPowered:
        return value(P::kPreWarmed) != 0;
    case kReady:
        return value(P::kPreWarmed) != 1;
    default:
        return false;
    }
}

bool TovraVGLAudioNode::_startIORequestReady() {
    return state() == kPowered && value(P::kIORunning) == 0;
}

SNXStatus TovraVGLAudioNode::powerEnable(bool* pending) {
    LockGuard guard(&mLock);
    return _powerEnable(pending);
}

SNXStatus TovraVGLAudioNode::powerDisable(bool* pending) {
    LockGuard guard(&mLock);
    return _powerDisable(pending);
}

SNXStatus TovraVGLAudioNode::startIO(bool* pending) {
    LockGuard guard(&mLock);
    return _startIO(pending);
}

SNXStatus TovraVGLAudioNode::stopIO(bool* pending) {
    LockGuard guard(&mLock);
    return _stopIO(pending);
}

// The requests write properties 111 and 112 through _setProperty: no listener hears them.
SNXStatus TovraVGLAudioNode::_powerEnable(bool* pending) {
    *pending = false;
    switch (state()) {
    case kReady: {
        const uint32_t one = 1;
        const SNXStatus s = _setProperty(P::kPreWarmed, &one, 4);
        *pending = state() != kPowered;
        return s;
    }
    case kPowered:
    case kRunning:
        return kSNXSuccess;
    default:
        return AUDIO_FAIL(kSNXErrorInternal);
    }
}

SNXStatus TovraVGLAudioNode::_powerDisable(bool* pending) {
    *pending = false;
    switch (state()) {
    case kReady:
        return kSNXSuccess;
    case kPowered: {
        const uint32_t zero = 0;
        const SNXStatus s = _setProperty(P::kPreWarmed, &zero, 4);
        *pending = state() != kReady;
        return s;
    }
    case kRunning:
        return AUDIO_COND("!(getState() == kRunning)", kSNXErrorBusy);
    default:
        return AUDIO_FAIL(kSNXErrorInternal);
    }
}

SNXStatus TovraVGLAudioNode::_startIO(bool* pending) {
    *pending = false;
    switch (state()) {
    case kPowered: {
        const uint32_t one = 1;
        const SNXStatus s = _setProperty(P::kIORunning, &one, 4);
        *pending = state() != kRunning;
        return s;
    }
    case kRunning:
        return kSNXSuccess;
    case kReady:
        return AUDIO_COND("!(getState() == kReady)", kSNXErrorNotReady);
    default:
        return AUDIO_FAIL(kSNXErrorInternal);
    }
}

SNXStatus TovraVGLAudioNode::_stopIO(bool* pending) {
    *pending = false;
    switch (state()) {
    case kRunning: {
        const uint32_t zero = 0;
        const SNXStatus s = _setProperty(P::kIORunning, &zero, 4);
        *pending = state() != kPowered;
        return s;
    }
    case kReady:
    case kPowered:
        return kSNXSuccess;
    default:
        return AUDIO_FAIL(kSNXErrorInternal);
    }
}

SNXStatus TovraVGLAudioNode::handleIOCompletion(SNXStatus status) {
    LockGuard guard(&mLock);
    return _handleIOCompletion(status);
}

SNXStatus TovraVGLAudioNode::_handleIOCompletion(SNXStatus status) {
    AudioNodeList* managers = mClientInfo.clientVector();
    for (uint32_t i = 0; managers && i < TovraVGLAudioClientInfo::kCapacity; ++i) {
        TovraVGLAudioNodeBase* manager = managers->at(i);
        if (!manager)
            continue;
        TovraVGLAudioClientInfo::Slot* slot = nullptr;
        if (const SNXStatus s =
                mClientInfo.findClientInfoByIdentifier(manager->getIdentifier(), &slot))
            return AUDIO_EXP("mClientInfo.findClientInfoByIdentifier(id, slot)", s);
        if (slot->registered && slot->requested == kRunning) {
            // The chain may call back into this node.
            PLX_lock_unlock(&mLock);
            manager->notifyEvent(0, status);
            PLX_lock_lock(&mLock);
        }
    }
    return kSNXSuccess;
}

void TovraVGLAudioNode::forceReset() {
    LockGuard guard(&mLock);
    _forceReset();
}

void TovraVGLAudioNode::_forceReset() {
    const uint32_t cur = state();
    if (cur == kRunning)
        if (const SNXStatus s = _stateTransistion(kPowered))
            AUDIO_EXP("_stateTransistion(kPowered)", s);
    if (cur == kRunning || cur == kPowered) {
        if (const SNXStatus s = _stateTransistion(kReady))
            AUDIO_EXP("_stateTransistion(kReady)", s);
    } else if (cur != kReady)
        AUDIO_LOG("AudioNode() '%s' cannot reset from state '%s'\n",
                  audio_fourcc(getIdentifier()).text, audio_fourcc(cur).text);
    setValue(P::kPreWarmed, 0);
    setValue(P::kIORunning, 0);
}
