#pragma once

// The voice-trigger engine: turns the configuration image in its buffer into a live keyword
// detector, feeds it sample blocks and reports triggers as event records. Every call comes
// under the voice-trigger controller's lock; the engine has none of its own.

#include <cstddef>
#include <cstdint>

#include "sensorhub/abi/status.h"
#include "sensorhub/audio/voicetrigger/Arena.h"
#include "sensorhub/audio/voicetrigger/Detector.h"

enum VoiceTriggerEvent : int32_t {
    kTriggerTimeout = -1,
    kTriggerNone = 0,
    kTriggerEarly = 1,
    kTriggerFinal = 2,
    kTriggerFinalV2 = 3,
};

constexpr uint32_t kVoiceTriggerConfigBufferSize = 40960;
constexpr uint32_t kVoiceTriggerSampleRate = 16000;  // of the time-stamp correction

// The record that follows the event header to the host.
struct [[gnu::packed]] VoiceTriggerEventRecord {
    uint64_t timeStamp;  // µs
    uint64_t sampleCount;
    uint64_t triggerLength;  // samples
    uint32_t stateSize;
    uint8_t state[128];  // The detector state, then zeros.
};
static_assert(sizeof(VoiceTriggerEventRecord) == 156 &&
              offsetof(VoiceTriggerEventRecord, stateSize) == 24);

class TovraVGLVoiceTriggerEngine {
public:
    static TovraVGLVoiceTriggerEngine& Get();

    void SetConfigurationBuffer(uint8_t* buffer, uint32_t size);
    uint8_t* ConfigurationBuffer() const { return mBuffer; }

    SNXStatus Initialize(const void* inBuffer, uint32_t inBufferSize);
    uint32_t StateSize() const { return sizeof(DetectorState); }
    SNXStatus GetState(void* outBuffer, uint32_t* inoutSize) const;
    SNXStatus Reset();
    SNXStatus Process(const int16_t* data, int64_t samples, uint64_t* timeStamp,
                      uint64_t* sampleTime, uint64_t* triggerLength, int32_t* event,
                      uint32_t* score);
    SNXStatus GetEvent(int32_t type, uint64_t timeStamp, uint64_t sampleCount,
                       uint64_t triggerLength, const void** event, uint32_t* eventSize);
    SNXStatus SetAudioInfo(const void* info) const;
    uint32_t GetInfo() const { return 0; }
    uint32_t GetAutoShutOffMs() const { return 0; }

    bool HasDetector() const { return mLive; }
    size_t ArenaUsed() const { return mArena.Used(); }

private:
    void Destroy();

    uint8_t* mBuffer = nullptr;
    uint32_t mConfigurationBufferSize = 0;
    KeywordDetector mDetector;
    TriggerArena mArena;
    bool mLive = false;
    bool mBadImage = false;  // The last image's header was wrong: run nothing, fail nothing.
    DetectorState mState{};
    uint32_t mLastScore = 0;
    VoiceTriggerEventRecord mEvent{};
};

// The score reported to the host: −1000 × the best average, saturated to a u32.
uint32_t TriggerScore(float best);
