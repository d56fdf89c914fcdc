#pragma once

// The service "vgl-voicetrigger": the framework's messages go to the controller, which answers
// first; what it passes on (0xe00002c7) the base service answers. At system-ready it hands the
// audio service its audio callback and reads the audio service's stream information.

#include <cstdint>

#include "kit/kernel/queue.h"
#include "kit/kernel/thread.h"
#include "sensorhub/audio/framework/AudioMailbox.h"
#include "sensorhub/audio/voicetrigger/VoiceTriggerController.h"
#include "sensorhub/framework/SNXService.h"

// The voice-trigger thread and its queue of eight 32-byte deliveries, built on first use.
class TovraVGLVoiceTriggerPLXQueue final : public VoiceTriggerQueue {
public:
    // The detector's 512-point transform and its tables need more than 6 KiB of stack: with 6 KiB
    // the thread overran into its queue on the emulated core.
    static constexpr uint32_t kStackSize = 10240;
    static constexpr uint32_t kPriority = 13;
    static constexpr uint32_t kCapacity = 8;

    void setCallback(Callback callback, void* argument) override;
    uint32_t stackSize() const override { return kStackSize; }
    uint32_t priority() const override { return kPriority; }
    uint32_t count() const override;
    SNXStatus tryAdd(const VoiceTriggerMessage& message) override;

private:
    void build();
    static void threadEntry(void* self);

    bool mBuilt = false;
    Callback mCallback = nullptr;
    void* mArgument = nullptr;
    PLX_queue mQueue;
    PLX_thread* mThread = nullptr;
    alignas(16) uint8_t mStack[kStackSize];
};

// Property 106 of the audio service takes the feed node's callback record
// (AudioDataCallbackRecord): the function its feed node calls with each microphone packet, and
// the object it is called for.

constexpr uint32_t kAudioPropertyVoiceTriggerClient = 106;
constexpr uint32_t kAudioPropertyVelvetInfo = 109;

class TovraVGLVoiceTriggerSNXService final : public SNXService {
public:
    explicit TovraVGLVoiceTriggerSNXService(TovraVGLVoiceTriggerEngine& engine);

    SNXStatus init(RunLoop* loop) override;
    SNXStatus start(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;

    TovraVGLVoiceTriggerController& controller() { return mController; }

    // The feed node's callback (AudioDataCallback), on the audio run loop.
    static uint32_t audioCallback(uint64_t context, const void* packet, uint32_t size,
                                  uint64_t timeStamp, uint64_t sampleTime);
    static SNXStatus sendTrigger(void* service, uint32_t code, const void* event,
                                 uint64_t eventSize, uint32_t count);

private:
    PLX_lock mLock;
    TovraVGLVoiceTriggerPLXQueue mQueue;
    TovraVGLVoiceTriggerController mController;
    SNXServiceRecord* mAudio = nullptr;
};
