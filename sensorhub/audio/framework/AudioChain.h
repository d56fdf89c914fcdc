#pragma once

// A chain is a client manager of the audio graph: it owns a set of nodes and moves all of them
// together through the node states for a client. A request (a ClientPowerRequest written to
// property 202) walks the chain one ladder step at a time towards the requested state, asking
// every node for each step with the chain's identifier, and reports the outcome to the request's
// completion callback. A sequence chain walks its nodes in an order chosen by the kind of step.

#include "sensorhub/abi/audio.h"
#include "sensorhub/audio/framework/AudioNode.h"

namespace ChainProperties {
enum : uint32_t {
    kState = 200,
    kRequestedState = 201,
    kRequest = 202,
    kNodeSet = 203,
};
}  // namespace ChainProperties

constexpr uint32_t kChainClass = platform::FourCC("chAn");

class TovraVGLAudioChain : public TovraVGLAudioNodeBase {
public:
    static constexpr uint32_t kQueueEntries = 11;

    TovraVGLAudioChain(uint32_t id, TovraVGLAudioPropertyTable& table, AudioNodeList& nodes);

    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    uint32_t getState() override;
    using TovraVGLAudioNodeBase::getProperty;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size) override;
    using TovraVGLAudioNodeBase::setProperty;
    SNXStatus setProperty(uint32_t id, const void* data, uint32_t size) override;
    void notifyEvent(uint32_t a, uint32_t b) override;

    virtual SNXStatus setChannelControl(const VGLChannelControl& record);
    virtual SNXStatus getChannelControl(VGLChannelControl* record);
    virtual bool allNodesReadyToStart();
    virtual bool allNodesReadyForPowerChange(bool enable);
    virtual void reset() { resetNodes(); }
    virtual bool systemReadyPredicate() { return false; }
    virtual SNXStatus systemReadyAction() { return kSNXErrorUnsupported; }
    virtual void setAuxiliaryByte(uint8_t value);
    virtual void setEnable(uint8_t flag);
    virtual SNXStatus _powerEnable(bool enable, bool* pending);
    virtual SNXStatus _ioEnable(bool enable, bool* pending);
    virtual void resetNodes();

    AudioNodeList& nodeSet() { return mNodes; }
    uint32_t chainState() { return value(ChainProperties::kState); }
    uint32_t chainRequestedState() { return value(ChainProperties::kRequestedState); }
    // Completions dropped because the event queue was full.
    uint32_t droppedEvents() const { return mDropped; }

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;

    virtual SNXStatus _performStateChange(uint32_t newState, bool* pending);
    virtual SNXStatus _performStateChangeComplete(uint32_t newState);
    virtual SNXStatus _processStateChangeRequest(const ClientPowerRequest* request);
    virtual SNXStatus _processSingleStepStateChange(uint32_t newState);
    virtual SNXStatus checkNodes(uint32_t newState);

    // Asks each node of `sequence` in order; on a node's failure the nodes already asked are
    // asked back to `previous`, so that the chain and its nodes stay consistent.
    SNXStatus requestFromSequence(const AudioNodeList& sequence, uint32_t newState,
                                  uint32_t previous, bool* pending);
    void drainEvents();
    void postEvent(uint32_t kind, const ClientPowerRequest& record, SNXStatus status);

    AudioNodeList& mNodes;

private:
    struct Event {
        uint32_t kind;  // 0: free.
        ClientPowerRequest record;
        SNXStatus status;
    };

    ClientPowerRequest mRequest{};
    Event mQueue[kQueueEntries]{};
    uint32_t mWrite = 0;
    uint32_t mRead = 0;
    uint32_t mDropped = 0;
    PLX_lock mQueueLock;
};

// Node lists for the kinds of step: the last entry of a kind wins; without one an upward step
// uses the node set and a downward step the default down sequence.
struct AudioStateSequence {
    uint32_t kind;  // AudioStateChange
    AudioNodeList* sequence;
};

class TovraVGLAudioSequenceChain : public TovraVGLAudioChain {
public:
    TovraVGLAudioSequenceChain(uint32_t id, TovraVGLAudioPropertyTable& table, AudioNodeList& nodes,
                               AudioNodeList* defaultDown,
                               const AudioStateSequence* sequences = nullptr,
                               uint32_t sequenceCount = 0);

    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    virtual bool checkIfInNodeSet(const AudioNodeList& sequence);

protected:
    SNXStatus _performStateChange(uint32_t newState, bool* pending) override;

    const AudioStateSequence* mStateSequences;
    AudioNodeList* mDefaultDownChangeSequence;
    uint32_t mStateSequenceCount;
};
