#pragma once

// The voice trigger's controller: its state machine ('init', 'redy', 'cnfg', 'runn'), the host's
// commands and properties, the audio deliveries of the audio service's feed node, and the
// events it sends when the engine fires. Engine work runs on the voice-trigger thread, one
// queued delivery at a time; one lock serialises everything that touches the engine.

#include <cstddef>
#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/audio/voicetrigger/VoiceTriggerEngine.h"
#include "sensorhub/framework/RunLoop.h"

constexpr uint32_t kVTStateNull = 0x6e756c6c;        // 'null'
constexpr uint32_t kVTStateInit = 0x696e6974;        // 'init'
constexpr uint32_t kVTStateReady = 0x72656479;       // 'redy'
constexpr uint32_t kVTStateConfigured = 0x636e6667;  // 'cnfg'
constexpr uint32_t kVTStateRunning = 0x72756e6e;     // 'runn'
constexpr uint32_t kVTFeedNode = 0x76656c76;         // 'velv'

constexpr SNXStatus kVTErrorNotWritable = 0xe00002cf;

enum : uint32_t {
    kPropertyFeedNode = 0,
    kPropertyState = 1,
    kPropertyConfigBufferSize = 2,
    kPropertyBytesPerSample = 3,
    kPropertyChannels = 4,
    kPropertySampleRate = 5,
    kPropertyEarlyTriggers = 6,
    kPropertyTriggers = 7,
    kPropertyScore = 8,
    kPropertyPackets = 9,
    kPropertyPayloadBytes = 10,
    kPropertyThreadPriority = 11,
    kPropertyThreadStack = 12,
    kPropertyQueued = 13,
    kPropertyPendingBytes = 14,
    kPropertyConfigBufferAddress = 15,
    kPropertyEngineInfo = 16,
    kPropertyBytesSinceEarly = 17,
    kPropertyDropped = 18,
    kPropertyDroppedBytes = 19,
    kPropertyTimeouts = 20,
    kVTPropertyCount = 21,
};

enum : uint32_t {
    kVTCommandPing = 32,
    kVTCommandHello = 33,
    kVTCommandConfigure = 34,
    kVTCommandStart = 35,
    kVTCommandReset = 36,
    kVTCommandTest = 37,
};

enum : uint16_t {
    kVTEventTrigger = 197,
    kVTEventTriggerV2 = 198,
    kVTEventEarly = 199,
    kVTEventTimeout = 200,
};

// The audio packet of the feed node, read on the voice-trigger thread.
struct VoiceTriggerPacketHeader {
    uint32_t reserved0;
    uint32_t type;  // 1 samples, 4 restart
    uint8_t reserved1[20];
    uint32_t totalLength;  // header included
    uint32_t reserved2;
};
static_assert(sizeof(VoiceTriggerPacketHeader) == 36 &&
              offsetof(VoiceTriggerPacketHeader, totalLength) == 28);
constexpr uint32_t kVTPacketSamples = 1;
constexpr uint32_t kVTPacketRestart = 4;
// The feed node's packets: a 36-byte header and up to 1792 16-bit samples.
constexpr uint32_t kVTPacketCapacity = 3620;
// The feed node reuses a packet's storage four deliveries later.
constexpr uint32_t kVTPacketSlots = 4;

struct VoiceTriggerMessage {
    uint64_t timeStamp;  // µs
    uint64_t sampleTime;
    const uint8_t* packet;
    uint64_t size;
};
static_assert(sizeof(VoiceTriggerMessage) == 32);

// Where deliveries wait for the voice-trigger thread: a kit queue with its thread in the
// firmware, something a test drains by hand.
class VoiceTriggerQueue {
public:
    using Callback = void (*)(void* argument, const VoiceTriggerMessage& message);
    virtual void setCallback(Callback callback, void* argument) = 0;
    virtual uint32_t stackSize() const = 0;
    virtual uint32_t priority() const = 0;
    virtual uint32_t count() const = 0;
    // Never waits; kSNXErrorNoResources when full.
    virtual SNXStatus tryAdd(const VoiceTriggerMessage& message) = 0;

protected:
    ~VoiceTriggerQueue() = default;
};

class TovraVGLVoiceTriggerController {
public:
    // The event sender: (context, code, event, size, count for the tag).
    using SendFunction = SNXStatus (*)(void* context, uint32_t code, const void* event,
                                       uint64_t eventSize, uint32_t count);

    TovraVGLVoiceTriggerController(TovraVGLVoiceTriggerEngine& engine, VoiceTriggerQueue& queue,
                                   PLX_lock& lock);

    SNXStatus resetToInit();
    SNXStatus start(SendFunction inSendTriggerFunc, void* context);
    SNXStatus init(RunLoop* inRunLoop);
    SNXStatus processCommand(uint32_t command, const void* inBuffer, uint32_t inBufferSize,
                             void* outBuffer, uint32_t* outBufferSize);
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size);
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size);
    SNXStatus audioInput(const void* packet, uint64_t size, uint64_t timeStamp,
                         uint64_t sampleTime);
    SNXStatus audioInformation(const void* info) { return mEngine.SetAudioInfo(info); }

    // One delivery, on the voice-trigger thread.
    void process(const VoiceTriggerMessage& message);

    uint32_t property(uint32_t id) const { return mProperties[id]; }

private:
    SNXStatus configure(const void* inBuffer, uint32_t inBufferSize, uint32_t* outBufferSize);
    SNXStatus startDetector();
    SNXStatus reset();
    SNXStatus testCommand(const void* inBuffer, uint32_t inBufferSize, void* outBuffer,
                          uint32_t* outBufferSize);
    SNXStatus processPacket(const VoiceTriggerMessage& message, uint32_t type);
    SNXStatus handleEvent(int32_t event, uint64_t timeStamp, uint64_t sampleTime,
                          uint64_t triggerLength);
    SNXStatus sendTriggerEvent(uint64_t timeStamp, uint64_t sampleCount, uint64_t length);
    SNXStatus sendEarlyTriggerEvent(uint64_t timeStamp, uint64_t sampleCount, uint64_t length);
    SNXStatus sendTimeoutEvent(uint64_t timeStamp, uint64_t sampleCount, uint64_t length);
    SNXStatus sendEvent(int32_t type, uint16_t code, uint32_t count, uint64_t timeStamp,
                        uint64_t sampleCount, uint64_t length);
    void clearStatistics();
    void releaseSlot();
    static void queueCallback(void* controller, const VoiceTriggerMessage& message);
    static void autoShutOff(void* controller, RunLoopCallbackEvent*);
    static void triggerTimerEntry(void* controller, RunLoopCallbackEvent*);

    TovraVGLVoiceTriggerEngine& mEngine;
    VoiceTriggerQueue& mQueue;
    PLX_lock& mLock;
    RunLoop* mRunLoop = nullptr;
    SNXTimer mAutoShutOff;
    uint32_t mProperties[kVTPropertyCount] = {};
    SendFunction mSendTrigger = nullptr;
    void* mSendContext = nullptr;
    struct {
        RunLoop* mRunLoop = nullptr;
        SNXTimer timer;
        bool armed = false;
    } mTestHarness;

    // Deliveries are copied here, since the feed node reuses its own packet storage four
    // deliveries later while the queue may still hold the message.
    alignas(8) uint8_t mPackets[kVTPacketSlots][kVTPacketCapacity];
    uint32_t mNextSlot = 0;
    uint32_t mSlotsInUse = 0;
};

// The version string that command 33 answers.
extern const char kVoiceTriggerVersion[];
