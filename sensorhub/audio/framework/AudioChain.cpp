#include "sensorhub/audio/framework/AudioChain.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioChain";
using namespace AudioNodeStates;
namespace C = ChainProperties;

// Every member of a chain's node set is a full node.
TovraVGLAudioNode* node_at(const AudioNodeList& list, uint32_t i) {
    return static_cast<TovraVGLAudioNode*>(list.at(i));
}

using CompletionCallback = void (*)(uint32_t status, const ClientPowerRequest* request);
using KindCallback = void (*)(uint32_t status, uint64_t argument, const ClientPowerRequest*);

template <typename F>
F callback_at(uint64_t word) {
    return reinterpret_cast<F>(static_cast<uintptr_t>(word));
}

}  // namespace

TovraVGLAudioChain::TovraVGLAudioChain(uint32_t id, TovraVGLAudioPropertyTable& table,
                                       AudioNodeList& nodes)
    : TovraVGLAudioNodeBase(id, kChainClass, table, true), mNodes(nodes) {
    PLX_lock_init(&mQueueLock);
    setValue(C::kState, kReady);
    setValue(C::kRequestedState, kReady);
    mPropertyTable[C::kRequest].setData(&mRequest, sizeof mRequest, PropertyDescriptor::kReadWrite);
}

SNXStatus TovraVGLAudioChain::init(AudioNodeProvider* provider, RunLoop* loop) {
    for (uint32_t i = 0; i < mNodes.count(); ++i)
        if (const SNXStatus s = node_at(mNodes, i)->registerClientManager(getIdentifier()))
            return AUDIO_EXP(
                "node->registerClientManager(mPropertyTable[NodeProperties::"
                "kIdentifier].value)",
                s);
    return TovraVGLAudioNodeBase::init(provider, loop);
}

uint32_t TovraVGLAudioChain::getState() {
    return chainState();
}

SNXStatus TovraVGLAudioChain::getProperty(uint32_t id, void* out, uint32_t* size) {
    if (id != C::kNodeSet)
        return TovraVGLAudioNodeBase::getProperty(id, out, size);
    if (!out || !size)
        return AUDIO_NULL("outPropertyData", kSNXErrorBadArgument);
    if (const SNXStatus s = mNodes.toSelector32Vec(out, *size))
        return AUDIO_EXP("mNodes.toSelector32Vec(outPropertyData, sz)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioChain::setProperty(uint32_t id, const void* data, uint32_t size) {
    const SNXStatus status = TovraVGLAudioNodeBase::setProperty(id, data, size);
    drainEvents();
    return status;
}

void TovraVGLAudioChain::notifyEvent(uint32_t a, uint32_t b) {
    TovraVGLAudioNodeBase::notifyEvent(a, b);
    drainEvents();
}

SNXStatus TovraVGLAudioChain::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (id == C::kRequest) {
        if (size != sizeof(ClientPowerRequest)) {
            AUDIO_NULL("req", kSNXErrorBadArgument);
            return kSNXErrorBadArgument;
        }
        ClientPowerRequest request;
        std::memcpy(&request, data, sizeof request);
        if (const SNXStatus s = _processStateChangeRequest(&request))
            return AUDIO_EXP(
                "_processStateChangeRequest(ClientPowerRequestInst::FromPropertyData("
                "inPropertyData, inPropertyDataSize, ret))",
                s);
        return kSNXSuccess;
    }
    if (const SNXStatus s = TovraVGLAudioNodeBase::_setProperty(id, data, size))
        return AUDIO_EXP("super::_setProperty(inProperty, inPropertyData, inPropertyDataSize)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioChain::_processStateChangeRequest(const ClientPowerRequest* request) {
    const uint32_t current = chainState();
    const uint32_t requested = chainRequestedState();
    const uint32_t target = request->state;
    audio_profile(22, getIdentifier(), request->client, current, target);
    SNXStatus status = kSNXSuccess;
    if (TovraVGLAudioNodeBase::_setProperty(C::kRequest, request, sizeof *request) != kSNXSuccess)
        status = kSNXErrorBadArgument;
    else if (current != requested) {
        AUDIO_LOG("Chain cannot perform power change when busy");
        status = kSNXErrorBusy;
    } else if (AudioStateOrdinal(target) < 0) {
        status = AUDIO_COND("reqSt.valid()", kSNXErrorBadArgument);
    } else {
        while (status == kSNXSuccess && chainState() != target)
            status = _processSingleStepStateChange(AudioStepToward(chainState(), target));
        // A failed step was undone on its own; the steps before it are undone the same way,
        // last first, so that a request either completes or leaves the chain where it was.
        while (status != kSNXSuccess && chainState() != current)
            if (const SNXStatus s =
                    _processSingleStepStateChange(AudioStepToward(chainState(), current))) {
                AUDIO_LOG("Chain cannot return to '%s' (0x%x), it stays at '%s'",
                          audio_fourcc(current).text, s, audio_fourcc(chainState()).text);
                break;
            }
    }
    if (status != kSNXSuccess)
        AUDIO_LOG("Client req to change state '%s'->'%s' failed with 0x%x, cur req state '%s'",
                  audio_fourcc(current).text, audio_fourcc(target).text, status,
                  audio_fourcc(requested).text);
    if (mRequest.target != 0)
        postEvent(5, mRequest, status);
    mRequest = {};
    return status;
}

SNXStatus TovraVGLAudioChain::_processSingleStepStateChange(uint32_t newState) {
    const int from = AudioStateOrdinal(chainState());
    const int to = AudioStateOrdinal(newState);
    if (to - from >= 2 || from - to >= 2)
        return AUDIO_COND("abs(curSt.ord() - reqSt.ord()) <= 1", kAudioErrorNotPermitted);
    if (const SNXStatus s = checkNodes(newState))
        return s;
    setValue(C::kRequestedState, newState);
    bool pending = false;
    return _performStateChange(newState, &pending);
}

SNXStatus TovraVGLAudioChain::requestFromSequence(const AudioNodeList& sequence, uint32_t newState,
                                                  uint32_t previous, bool* pending) {
    for (uint32_t i = 0; i < sequence.count(); ++i) {
        TovraVGLAudioNode* node = node_at(sequence, i);
        if (!node)
            continue;
        bool nodePending = false;
        if (const SNXStatus s = node->requestStateChange(getIdentifier(), newState, &nodePending)) {
            AUDIO_EXP(
                "node->requestStateChange(mPropertyTable[NodeProperties::kIdentifier].value,"
                " inNewState, fPending)",
                s);
            // Undo the step on the nodes already asked, last first, and take the chain back to
            // the state it holds, so that the next request is not refused as busy.
            for (uint32_t j = i; j-- > 0;)
                if (TovraVGLAudioNode* done = node_at(sequence, j)) {
                    bool ignored = false;
                    done->requestStateChange(getIdentifier(), previous, &ignored);
                }
            setValue(C::kRequestedState, previous);
            return s;
        }
        *pending |= nodePending;
    }
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioChain::_performStateChange(uint32_t newState, bool* pending) {
    *pending = false;
    if (const SNXStatus s = requestFromSequence(mNodes, newState, chainState(), pending))
        return s;
    if (!*pending)
        if (const SNXStatus s = _performStateChangeComplete(newState))
            return AUDIO_EXP("_performStateChangeComplete(inNewState)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioChain::_performStateChangeComplete(uint32_t newState) {
    setValue(C::kState, newState);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioChain::checkNodes(uint32_t newState) {
    for (uint32_t i = 0; i < mNodes.count(); ++i)
        if (const SNXStatus s =
                node_at(mNodes, i)->checkIfReadyForStateChange(getIdentifier(), newState))
            return s;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioChain::setChannelControl(const VGLChannelControl&) {
    return kSNXErrorUnsupported;
}

SNXStatus TovraVGLAudioChain::getChannelControl(VGLChannelControl*) {
    return kSNXErrorUnsupported;
}

bool TovraVGLAudioChain::allNodesReadyToStart() {
    for (uint32_t i = 0; i < mNodes.count(); ++i)
        if (!node_at(mNodes, i)->startIORequestReady())
            return false;
    return true;
}

bool TovraVGLAudioChain::allNodesReadyForPowerChange(bool enable) {
    for (uint32_t i = 0; i < mNodes.count(); ++i) {
        TovraVGLAudioNode* n = node_at(mNodes, i);
        if (!(enable ? n->powerEnableRequestReady() : n->powerDisableRequestReady()))
            return false;
    }
    return true;
}

void TovraVGLAudioChain::setAuxiliaryByte(uint8_t v) {
    for (uint32_t i = 0; i < mNodes.count(); ++i)
        node_at(mNodes, i)->setAuxiliaryByte(v);
}

void TovraVGLAudioChain::setEnable(uint8_t flag) {
    for (uint32_t i = 0; i < mNodes.count(); ++i)
        node_at(mNodes, i)->setProperty(AudioNodeProperties::kEnabled, &flag, 1);
}

SNXStatus TovraVGLAudioChain::_powerEnable(bool enable, bool* pending) {
    *pending = false;
    for (uint32_t i = 0; i < mNodes.count(); ++i) {
        bool p = false;
        TovraVGLAudioNode* n = node_at(mNodes, i);
        if (const SNXStatus s = enable ? n->powerEnable(&p) : n->powerDisable(&p))
            return AUDIO_EXP(enable ? "node->powerEnable(pending)" : "node->powerDisable(pending)",
                             s);
        *pending |= p;
    }
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioChain::_ioEnable(bool enable, bool* pending) {
    *pending = false;
    for (uint32_t i = 0; i < mNodes.count(); ++i) {
        bool p = false;
        TovraVGLAudioNode* n = node_at(mNodes, i);
        if (const SNXStatus s = enable ? n->startIO(&p) : n->stopIO(&p))
            return AUDIO_EXP(enable ? "node->startIO(pending)" : "node->stopIO(pending)", s);
        *pending |= p;
    }
    return kSNXSuccess;
}

void TovraVGLAudioChain::resetNodes() {
    for (uint32_t i = 0; i < mNodes.count(); ++i)
        node_at(mNodes, i)->forceReset();
}

void TovraVGLAudioChain::postEvent(uint32_t kind, const ClientPowerRequest& record,
                                   SNXStatus status) {
    LockGuard guard(&mQueueLock);
    const uint32_t next = (mWrite + 1) % kQueueEntries;
    // Full when the slot to write still holds an entry that was not taken.
    if (mQueue[mWrite].kind != 0) {
        ++mDropped;
        return;
    }
    mQueue[mWrite] = {kind, record, status};
    mWrite = next;
}

void TovraVGLAudioChain::drainEvents() {
    for (;;) {
        Event e;
        {
            LockGuard guard(&mQueueLock);
            if (mQueue[mRead].kind == 0)
                return;
            e = mQueue[mRead];
            mQueue[mRead].kind = 0;
            mRead = (mRead + 1) % kQueueEntries;
        }
        const ClientPowerRequest& r = e.record;
        uint8_t bytes[sizeof r];
        std::memcpy(bytes, &r, sizeof r);
        switch (e.kind) {
        case 1:
            if (r.callbackA) {
                audio_profile(16, 1, bytes[0], bytes[20], 0);
                callback_at<KindCallback>(r.callbackA)(e.status, r.completion, &r);
            }
            break;
        case 2:
            if (r.callbackB) {
                audio_profile(16, 2, bytes[0], bytes[8], 0);
                callback_at<KindCallback>(r.callbackB)(e.status, r.completion, &r);
            }
            break;
        case 3:
        case 4: {
            uint64_t object;
            std::memcpy(&object, bytes + 8, 8);
            if (object)
                callback_at<TovraVGLAudioNodeBase*>(object)->notifyEvent(e.kind == 3 ? 2 : 1,
                                                                         e.status);
            break;
        }
        case 5:
            audio_profile(23, r.target, r.client, 0, e.status);
            if (r.completion)
                callback_at<CompletionCallback>(r.completion)(e.status, &r);
            break;
        case 6:
            audio_profile(25, r.target, r.client, 0, e.status);
            if (r.callbackA)
                callback_at<CompletionCallback>(r.callbackA)(e.status, &r);
            break;
        default:
            break;
        }
    }
}

// The sequence chain.

TovraVGLAudioSequenceChain::TovraVGLAudioSequenceChain(
    uint32_t id, TovraVGLAudioPropertyTable& table, AudioNodeList& nodes,
    AudioNodeList* defaultDown, const AudioStateSequence* sequences, uint32_t sequenceCount)
    : TovraVGLAudioChain(id, table, nodes),
      mStateSequences(sequences),
      mDefaultDownChangeSequence(defaultDown),
      mStateSequenceCount(sequenceCount) {}

SNXStatus TovraVGLAudioSequenceChain::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (const SNXStatus s = TovraVGLAudioChain::init(provider, loop))
        return s;
    if (mStateSequenceCount > 0 && !mStateSequences)
        return AUDIO_NULL("mStateSequences", kSNXErrorBadArgument);
    for (uint32_t i = 0; i < mStateSequenceCount; ++i)
        if (!mStateSequences[i].sequence || !checkIfInNodeSet(*mStateSequences[i].sequence))
            return AUDIO_EXP("checkIfInNodeSet(mStateSequences[i].sequence)", kSNXErrorAbsent);
    if (mDefaultDownChangeSequence && !checkIfInNodeSet(*mDefaultDownChangeSequence))
        return AUDIO_EXP("checkIfInNodeSet(*mDefaultDownChangeSequence)", kSNXErrorAbsent);
    return kSNXSuccess;
}

bool TovraVGLAudioSequenceChain::checkIfInNodeSet(const AudioNodeList& sequence) {
    for (uint32_t i = 0; i < sequence.count(); ++i)
        if (!mNodes.contains(sequence.at(i))) {
            SNX_log(1, "AudioSequenceChain", __LINE__,
                    "SequenceChain<%s>::checkIfInNodeSet node<%s> not found in NodeSet",
                    audio_fourcc(getIdentifier()).text,
                    audio_fourcc(sequence.at(i) ? sequence.at(i)->getIdentifier() : 0).text);
            return false;
        }
    return true;
}

SNXStatus TovraVGLAudioSequenceChain::_performStateChange(uint32_t newState, bool* pending) {
    *pending = false;
    uint32_t current = 0;
    if (TovraVGLAudioNodeBase::getProperty(ChainProperties::kState, &current) != kSNXSuccess)
        return AUDIO_EXP("_getStateChangeType(inNewState, currStateChangeTy)", kSNXErrorGeneral);
    const int from = AudioStateOrdinal(current);
    const int to = AudioStateOrdinal(newState);
    if (to < 0)
        return AUDIO_FAIL(kSNXErrorInternal);
    const bool up = to > from;
    const uint32_t kind = to == from ? kChangeNone : AudioStateChangeTo(newState, up);
    const AudioNodeList* sequence = up ? &mNodes : mDefaultDownChangeSequence;
    for (uint32_t i = 0; i < mStateSequenceCount; ++i)
        if (mStateSequences[i].kind == kind)
            sequence = mStateSequences[i].sequence;
    if (!sequence)
        return TovraVGLAudioChain::_performStateChange(newState, pending);
    if (const SNXStatus s = requestFromSequence(*sequence, newState, current, pending))
        return s;
    if (!*pending)
        if (const SNXStatus s = _performStateChangeComplete(newState))
            return AUDIO_EXP("_performStateChangeComplete(inNewState)", s);
    return kSNXSuccess;
}
