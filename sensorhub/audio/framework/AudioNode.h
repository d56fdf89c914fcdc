#pragma once

// The audio graph's element. A node has a four-character identity and class, keeps all its
// visible settings and status in a property table, and is wired to upstream and downstream
// nodes. TovraVGLAudioNodeBase is the minimal node (identity, properties, listeners, attach);
// TovraVGLAudioNode adds connections, stream formats, the requests of its client managers (the
// chains), the power and IO state machine and the hooks that device drivers override.
//
// Public operations take the node lock and call a protected one whose name begins with an
// underscore; drivers override only the protected ones. The lock nests, so a protected slot may
// call public operations of its own node.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/audio/framework/AudioNodeStates.h"
#include "sensorhub/audio/framework/AudioPropertyTable.h"
#include "sensorhub/audio/framework/AudioStatus.h"

class RunLoop;
class SharedMemoryEndpoint;
class TovraVGLAudioNodeBase;
struct SNXServiceRecord;

namespace NodeProperties {
enum : uint32_t {
    kIdentifier = 0,
    kClass = 1,
    kAttachable = 2,
    kAttachedTo = 3,
    kPropertyCount = 10,
    kLongestChain = 11,
    kFreeDescriptors = 12,
};
constexpr uint32_t kDetached = 0xFFFFFFFF;
}  // namespace NodeProperties

namespace AudioNodeProperties {
enum : uint32_t {
    kState = 100,
    kRequestedState = 101,
    kDeviceDownstreamDeviceCount = 102,
    kDeviceUpstreamDeviceCount = 103,
    kDeviceDownstreamDevices = 104,
    kDeviceUpstreamDevices = 105,
    kDownstreamFormatProperty = 106,
    kUpstreamFormatProperty = 107,
    kIOCycleCount = 108,
    kBytesRead = 109,
    kBytesWritten = 110,
    kPreWarmed = 111,
    kIORunning = 112,
    kEnabled = 113,
    kClientStates = 114,
    kRefusedWriteBytes = 115,
    kStateOverridden = 116,
};
}  // namespace AudioNodeProperties

// Properties 106 and 107. A buffer of N frames holds N x channels x bytesPerSample bytes.
struct AudioStreamFormat {
    uint32_t format;      // 'PCML': little-endian linear PCM.
    uint32_t sampleRate;  // Hz
    uint32_t channels;
    uint32_t bytesPerSample;  // Of one channel.

    uint32_t frameBytes() const { return channels * bytesPerSample; }
};
static_assert(sizeof(AudioStreamFormat) == 16);
constexpr uint32_t kFormatPCML = platform::FourCC("PCML");

// An array of node references with a count; the controller's node and client-manager lists and
// the chains' node sets. The entries live in the fixed-capacity variant below.
class AudioNodeList {
public:
    using Function = SNXStatus (*)(TovraVGLAudioNodeBase* node, uintptr_t a, uintptr_t b,
                                   uintptr_t c, uintptr_t d);

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    TovraVGLAudioNodeBase* at(uint32_t i) const { return i < count_ ? entries_[i] : nullptr; }
    bool contains(const TovraVGLAudioNodeBase* node) const;

    // The first node whose identifier is `id`, and its position; null when absent.
    TovraVGLAudioNodeBase* findByIdentifier(uint32_t id, uint32_t* position = nullptr) const;
    // 0 and the position, or 0xe00002f0.
    SNXStatus findOrdByIdentifier(uint32_t id, uint32_t& position) const;
    // Stops at, and returns, the first nonzero result.
    SNXStatus forEach(Function function, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0,
                      uintptr_t d = 0) const;
    // u32 count, then each identifier; needs more than 4 x (count + 1) bytes, else 0xe00002db.
    SNXStatus toSelector32Vec(void* out, uint64_t size) const;
    // False when the list is full.
    bool AddNode(TovraVGLAudioNodeBase* node);

protected:
    AudioNodeList(TovraVGLAudioNodeBase** entries, uint32_t capacity)
        : entries_(entries), capacity_(capacity) {}
    // Copies up to the first null entry or the capacity.
    void fill(TovraVGLAudioNodeBase* const* nodes);
    ~AudioNodeList() = default;

private:
    TovraVGLAudioNodeBase** entries_;
    uint32_t count_ = 0;
    uint32_t capacity_;
};

template <uint32_t N>
class FixedAudioNodeList final : public AudioNodeList {
public:
    FixedAudioNodeList() : AudioNodeList(storage_, N) {}
    // From a null-terminated array.
    explicit FixedAudioNodeList(TovraVGLAudioNodeBase* const* nodes) : AudioNodeList(storage_, N) {
        fill(nodes);
    }

private:
    TovraVGLAudioNodeBase* storage_[N]{};
};

// What a node asks of the object that owns the graph (the audio controller).
class AudioNodeProvider {
public:
    virtual AudioNodeList* nodes() = 0;
    virtual AudioNodeList* clientManagers() = 0;
    // The audio service's record and endpoint, to which the sinks deliver; none without one.
    virtual SNXServiceRecord* serviceRecord() { return nullptr; }
    virtual SharedMemoryEndpoint* serviceEndpoint() { return nullptr; }
    // Makes the graph hear the system's wake hints.
    virtual SNXStatus registerForWakeHint() { return kSNXErrorUnsupported; }

protected:
    ~AudioNodeProvider() = default;
};

// Per node: for each position of the client-manager list, whether that manager registered and
// the state it last asked for. Read and written under the node's lock.
class TovraVGLAudioClientInfo {
public:
    static constexpr uint32_t kCapacity = 10;
    struct Slot {
        uint8_t registered;
        uint32_t requested;
    };

    TovraVGLAudioClientInfo() { reset(); }
    void reset();
    void setClientVector(AudioNodeList* list) { mClientVector = list; }
    AudioNodeList* clientVector() const { return mClientVector; }

    SNXStatus RegisterClientManager(uint32_t id);
    SNXStatus UpdateRequestedState(uint32_t id, uint32_t state);
    SNXStatus findClientInfoByIdentifier(uint32_t id, Slot** out);
    // The highest request among registered slots, 'err ' when none is registered.
    SNXStatus GetMaxRequestedState(uint32_t* out) const;
    const Slot& slot(uint32_t i) const { return slots_[i]; }

private:
    AudioNodeList* mClientVector = nullptr;
    Slot slots_[kCapacity];
};

class TovraVGLAudioNodeBase {
public:
    TovraVGLAudioNodeBase(uint32_t id, uint32_t nodeClass, TovraVGLAudioPropertyTable& table,
                          bool attachable);
    TovraVGLAudioNodeBase(const TovraVGLAudioNodeBase&) = delete;
    virtual ~TovraVGLAudioNodeBase() = default;

    virtual SNXStatus init(AudioNodeProvider* provider, RunLoop* loop);
    virtual SNXStatus free() { return kSNXSuccess; }
    virtual SNXStatus start() { return kSNXSuccess; }
    virtual SNXStatus stop() { return kSNXSuccess; }
    virtual SNXStatus ready(RunLoop*) { return kSNXSuccess; }
    virtual SNXStatus messageHook(void* endpoint, uint32_t type, uint64_t a, uint64_t b);
    virtual SNXStatus wakeHint() { return kSNXSuccess; }
    virtual uint32_t getState();
    virtual uint32_t getIdentifier();
    virtual uint32_t getClass();
    virtual SNXStatus getProperty(uint32_t id, void* out, uint32_t* size);
    virtual SNXStatus getProperty(uint32_t id, uint32_t* out);
    virtual SNXStatus setProperty(uint32_t id, const void* data, uint32_t size);
    virtual SNXStatus setProperty(uint32_t id, uint32_t value);
    virtual SNXStatus propertyChangeNotification(uint32_t owner, uint32_t property,
                                                 const void* data, uint32_t size);
    virtual SNXStatus registerPropertyChangeNotificationFrom(uint32_t owner, uint32_t property);
    virtual SNXStatus registerPropertyChangeNotificationFor(uint32_t listener, uint32_t property);
    virtual SNXStatus readRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                                   void* out);
    virtual SNXStatus writeRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                                    const void* data);
    virtual SNXStatus attach(uint32_t client);
    virtual SNXStatus detach(uint32_t client);
    virtual bool isDetached();
    virtual bool isAttached();
    virtual void notifyEvent(uint32_t a, uint32_t b);
    virtual uint8_t getOwnerFlag() { return 0; }
    virtual TovraVGLAudioNodeBase* getOwner() { return nullptr; }

    TovraVGLAudioPropertyTable& properties() { return mPropertyTable; }
    AudioNodeProvider* provider() const { return mProvider; }
    RunLoop* runLoop() const { return mRunLoop; }

protected:
    virtual SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size);
    virtual SNXStatus _readRegister(uint32_t, const void*, uint64_t, void*) {
        return kSNXErrorUnsupported;
    }
    virtual SNXStatus _writeRegister(uint32_t, const void*, uint64_t, const void*) {
        return kSNXErrorUnsupported;
    }
    virtual void _notifyEvent(uint32_t, uint32_t) {}

    // The node lock, or a stand-in that nests on the owner.
    PLX_lock& lock() { return mLock; }
    uint32_t value(uint32_t id) { return mPropertyTable[id].u32(); }
    void setValue(uint32_t id, uint32_t v) { mPropertyTable[id].set(v); }
    TovraVGLAudioNodeBase* findNode(uint32_t id) const;

    TovraVGLAudioPropertyTable& mPropertyTable;
    PLX_lock mLock;
    AudioNodeProvider* mProvider = nullptr;
    RunLoop* mRunLoop = nullptr;
};

// Connections of a node: arrays that the static configuration owns and may fill later.
struct AudioNodeConnections {
    TovraVGLAudioNodeBase* owner = nullptr;
    TovraVGLAudioNodeBase** downstream = nullptr;
    uint32_t downstreamCount = 0;
    TovraVGLAudioNodeBase** upstream = nullptr;
    uint32_t upstreamCount = 0;
};

class TovraVGLAudioNode : public TovraVGLAudioNodeBase {
public:
    // The short form: no owner and no connections.
    TovraVGLAudioNode(uint32_t id, uint32_t nodeClass, TovraVGLAudioPropertyTable& table,
                      bool attachable);
    TovraVGLAudioNode(uint32_t id, uint32_t nodeClass, TovraVGLAudioPropertyTable& table,
                      bool attachable, const AudioNodeConnections& connections);

    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    SNXStatus free() override;
    SNXStatus start() override;
    SNXStatus stop() override;
    SNXStatus ready(RunLoop* loop) override;
    using TovraVGLAudioNodeBase::getProperty;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size) override;
    SNXStatus attach(uint32_t client) override;
    SNXStatus detach(uint32_t client) override;
    uint8_t getOwnerFlag() override { return mOwnerFlag; }
    TovraVGLAudioNodeBase* getOwner() override { return mOwner; }
    void setOwnerFlag(uint8_t flag) { mOwnerFlag = flag; }
    // The chain whose channel control the node's property 201 is (built after the node).
    void setOwner(TovraVGLAudioNodeBase* owner) { mOwner = owner; }

    virtual SNXStatus registerClientManager(uint32_t client);
    virtual SNXStatus checkIfReadyForStateChange(uint32_t client, uint32_t state);
    virtual SNXStatus requestStateChange(uint32_t client, uint32_t state, bool* pending);
    virtual SNXStatus applyStateOverride(uint32_t overrider, uint32_t state, bool* pending);
    virtual SNXStatus releaseStateOverride(uint32_t overrider, bool* pending);
    virtual bool isPreWarmed();
    virtual bool isIORunning();
    virtual SNXStatus setOutputEventSource(uint32_t id, void* service);
    virtual bool hasOutputEventSource();
    virtual SNXStatus getOutputEventSource(uint32_t* id, void** service);
    virtual SNXStatus propagatePropertyChangeUpstream(uint32_t id, const void* data, uint32_t size);
    virtual SNXStatus propagatePropertyChangeDownstream(uint32_t id, const void* data,
                                                        uint32_t size);
    // An input that has no more to give sets *stop; the pump then delivers what it read and
    // stops the path's IO.
    virtual uint32_t getInputFramesAvailable(bool* stop = nullptr);
    virtual uint32_t getOutputFramesAvailable();
    virtual SNXStatus readInputFrames(void* buffer, uint32_t frames, uint64_t* time,
                                      uint64_t* sampleTime);
    virtual SNXStatus writeOutputFrames(const void* buffer, uint32_t frames, uint64_t time,
                                        uint64_t sampleTime, uint32_t stop);
    virtual SNXStatus writeOutputFramesLocked(const void* buffer, uint32_t frames, uint64_t time,
                                              uint64_t sampleTime, uint32_t stop);
    virtual void setAuxiliaryByte(uint8_t value) { mAuxiliary = value; }
    // Word at block + offset = (word AND NOT mask) OR (value AND mask).
    virtual SNXStatus maskWrite32(volatile void* block, uint32_t offset, uint32_t mask,
                                  uint32_t value);
    virtual bool powerEnableRequestReady();
    virtual bool powerDisableRequestReady();
    virtual bool startIORequestReady();
    virtual SNXStatus powerEnable(bool* pending);
    virtual SNXStatus powerDisable(bool* pending);
    virtual SNXStatus startIO(bool* pending);
    virtual SNXStatus stopIO(bool* pending);
    virtual SNXStatus handleIOCompletion(SNXStatus status);
    virtual void forceReset();

    // Connections: none past the count.
    TovraVGLAudioNode* downstream(uint32_t i);
    TovraVGLAudioNode* upstream(uint32_t i);
    const AudioStreamFormat& downstreamFormat() const { return mDownstreamFormat; }
    const AudioStreamFormat& upstreamFormat() const { return mUpstreamFormat; }
    const TovraVGLAudioClientInfo& clientInfo() const { return mClientInfo; }
    uint32_t state() { return value(AudioNodeProperties::kState); }
    uint32_t requestedState() { return value(AudioNodeProperties::kRequestedState); }
    // Sets the overrider that may apply and release a state override.
    void setStateOverrider(uint32_t id) { mStateOverrider = id; }

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;

    virtual SNXStatus _checkIfReadyForStateChange(uint32_t client, uint32_t state, bool* up);
    virtual SNXStatus _requestStateChange(uint32_t client, uint32_t state, bool* pending);
    virtual SNXStatus _performStateChange(uint32_t type, bool* pending);
    virtual SNXStatus _applyStateOverride(uint32_t state, bool* pending);
    virtual SNXStatus _releaseStateOverride(bool* pending);
    virtual SNXStatus _transitToState(uint32_t target, bool* pending);
    virtual bool _powerEnableRequestReady();
    virtual bool _powerDisableRequestReady();
    virtual bool _startIORequestReady();
    virtual SNXStatus _powerEnable(bool* pending);
    virtual SNXStatus _powerDisable(bool* pending);
    virtual SNXStatus _startIO(bool* pending);
    virtual SNXStatus _stopIO(bool* pending);
    virtual SNXStatus _handleIOCompletion(SNXStatus status);
    virtual void _forceReset();
    virtual SNXStatus _enable(bool) { return kSNXSuccess; }
    virtual SNXStatus _powerUp(bool*) { return kSNXSuccess; }
    virtual SNXStatus _powerDown(bool*) { return kSNXSuccess; }
    virtual SNXStatus _startAudio(bool*) { return kSNXSuccess; }
    virtual SNXStatus _stopAudio(bool*) { return kSNXSuccess; }
    virtual uint8_t getAuxiliaryByte() { return mAuxiliary; }
    virtual uint32_t _getInputFramesAvailable(bool*) { return 0; }
    virtual uint32_t _getOutputFramesAvailable() { return 0; }
    virtual SNXStatus _readInputFrames(void*, uint32_t, uint64_t*, uint64_t*) {
        return kSNXErrorUnsupported;
    }
    virtual SNXStatus _advanceSampleTime(uint32_t frames, uint64_t* time, uint64_t* sampleTime);
    virtual SNXStatus _writeOutputFrames(const void*, uint32_t, uint64_t, uint64_t, uint32_t) {
        return kSNXErrorUnsupported;
    }
    virtual SNXStatus _stateTransistion(uint32_t target);
    virtual SNXStatus _propagatePropertyChangeUpstream(uint32_t id, const void* data,
                                                       uint32_t size);
    virtual SNXStatus _propagatePropertyChangeDownstream(uint32_t id, const void* data,
                                                         uint32_t size);

    void setState(uint32_t s) { setValue(AudioNodeProperties::kState, s); }
    void setRequestedState(uint32_t s) { setValue(AudioNodeProperties::kRequestedState, s); }
    // Adds to a counting property (108 to 110).
    void count(uint32_t id, uint32_t n) { setValue(id, value(id) + n); }

    AudioStreamFormat mDownstreamFormat{};
    AudioStreamFormat mUpstreamFormat{};
    TovraVGLAudioNodeBase* mOwner = nullptr;
    uint8_t mOwnerFlag = 0;
    TovraVGLAudioClientInfo mClientInfo;
    uint32_t mStateOverrider = AudioNodeStates::kNull;
    uint32_t mOutputEventSourceId = 0;
    void* mOutputEventService = nullptr;
    uint8_t mAuxiliary = 0;
    uint64_t mSampleCounter = 0;

private:
    void resetProperties();
    SNXStatus logTransitionFailure(uint32_t target, SNXStatus status);

    AudioNodeConnections mConnections;
};
