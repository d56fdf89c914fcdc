#pragma once

// The pump of an audio path: on each event an IO node pulls frames from its one upstream node
// into a staging buffer and hands them to every downstream node, moving data only when every
// consumer has room. The timer form ticks on the audio run loop while the node runs.

#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/Systick.h"

namespace IOHandlerProperties {
enum : uint32_t {
    kSupportsListeningOnGestureProp = 202,
    kListeningOnGesture = 203,
};
}  // namespace IOHandlerProperties

// Pre-warms the path on a system wake hint when the host enabled listening on gesture.
class TovraVGLAudioIOHandler : public TovraVGLAudioNode {
public:
    using TovraVGLAudioNode::TovraVGLAudioNode;
    SNXStatus wakeHint() override;

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;
};

class TovraVGLAudioEventIO : public TovraVGLAudioIOHandler {
public:
    TovraVGLAudioEventIO(uint32_t id, uint32_t nodeClass, TovraVGLAudioPropertyTable& table,
                         const AudioNodeConnections& connections, void* buffer,
                         uint32_t bufferBytes, uint32_t passesPerEvent);

    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    // One pump pass on the audio run loop.
    void eventEntry();
    virtual RunLoopEvent* eventSource() = 0;

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;

    uint8_t* mAudioBuffer;
    uint32_t mAudioBufferSizeBytes;
    uint32_t mLogCounter = 0;
    uint32_t mMaxPasses;
};

class TovraVGLAudioTimerEventIO final : public TovraVGLAudioEventIO {
public:
    TovraVGLAudioTimerEventIO(uint32_t id, uint32_t nodeClass, TovraVGLAudioPropertyTable& table,
                              const AudioNodeConnections& connections, void* buffer,
                              uint32_t bufferBytes, uint32_t passesPerEvent, uint32_t periodMs);

    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    SNXStatus ready(RunLoop* loop) override;
    RunLoopEvent* eventSource() override { return &mEvent; }
    bool running() const { return mRunning != 0; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    SNXStatus _startAudio(bool* pending) override;
    SNXStatus _stopAudio(bool* pending) override;

private:
    static constexpr uint32_t kPeriodUnread = 0xFFFFFFFF;
    // The systick client's tick signals the pump's event, which runs on the audio run loop.
    static void tick(void* node, uint64_t time);
    static void run(void* node, RunLoopCallbackEvent*);
    // Registers the client with the systick service, once: at system ready, when the services
    // it reads answer, or at the first start should a chain run the path before that.
    void registerClient();

    RunLoopCallbackEvent mEvent;
    SystickClient mClient;
    uint32_t mPeriodMs;
    uint8_t mRunning = 0;
    uint8_t mRegistered = 0;
    uint32_t mSensorPeriod = kPeriodUnread;  // Property 64 of "accel", read once.
};
