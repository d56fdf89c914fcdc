#pragma once

// The input level meter 'rms ': a sink of the microphone path that keeps a smoothed mean-square
// level per channel, read by the host as property 206. It never refuses frames.

#include "sensorhub/audio/framework/AudioNode.h"

namespace RMSProperties {
enum : uint32_t {
    kGain = 200,  // dB that the sample scale stands for; not read by the meter.
    kEnabled = 201,
    kBlockMode = 202,
    kAveragingLength = 205,  // Frames.
    kLevels = 206,           // 4 x f32 mean squares.
};
}  // namespace RMSProperties

// The meter's arithmetic over one block of interleaved signed 16-bit frames.
struct RMSMeter {
    float levels[4] = {};
    float scale = 0;  // Applied to each sample before squaring.
    uint32_t averagingLength = 1000;

    void smooth(const int16_t* samples, uint32_t frames, uint32_t channels);
    void block(const int16_t* samples, uint32_t frames, uint32_t channels);
};

class TovraVGLAudioRMSDevice final : public TovraVGLAudioNode {
public:
    TovraVGLAudioRMSDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                           const AudioNodeConnections& connections);
    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    const RMSMeter& meter() const { return mMeter; }

protected:
    uint32_t _getOutputFramesAvailable() override { return 0x7FFFFFFF; }
    SNXStatus _writeOutputFrames(const void* frames, uint32_t count, uint64_t time,
                                 uint64_t sampleTime, uint32_t stop) override;

private:
    uint32_t mGain = 25;
    uint32_t mEnabled = 1;
    uint32_t mBlockMode = 1;
    RMSMeter mMeter;
};
