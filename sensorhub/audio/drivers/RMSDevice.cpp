#include "sensorhub/audio/drivers/RMSDevice.h"

#include <cmath>

#include "sensorhub/audio/framework/AudioLog.h"

namespace {

constexpr const char* kLogSource = "RMSDevice";
namespace R = RMSProperties;
namespace P = AudioNodeProperties;

}  // namespace

void RMSMeter::smooth(const int16_t* samples, uint32_t frames, uint32_t channels) {
    const double n = averagingLength;
    const auto a = static_cast<float>((n - 1) / n);
    const float b = scale * scale / static_cast<float>(n);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels && c < 4; ++c) {
            const float x = samples[f * channels + c];
            levels[c] = levels[c] * a + b * x * x;
        }
}

void RMSMeter::block(const int16_t* samples, uint32_t frames, uint32_t channels) {
    if (channels == 0 || 8 % (channels * 2) != 0)
        return;
    const uint32_t perGroup = 8 / (channels * 2);
    const uint32_t groups = frames / perGroup;
    if (groups == 0)
        return;
    const float b = scale * scale / static_cast<float>(groups);
    float lanes[4] = {};
    for (uint32_t g = 0; g < groups; ++g)
        for (uint32_t i = 0; i < 4; ++i) {
            const float x = samples[g * 4 + i];
            lanes[i] += b * x * x;
        }
    float mean[4] = {};
    if (perGroup == 4)
        mean[0] = (lanes[0] + lanes[1] + lanes[2] + lanes[3]) * 0.25f;
    else if (perGroup == 2) {
        mean[0] = (lanes[0] + lanes[2]) * 0.5f;
        mean[1] = (lanes[1] + lanes[3]) * 0.5f;
    } else
        for (uint32_t i = 0; i < 4; ++i)
            mean[i] = lanes[i];
    const float w = (static_cast<float>(averagingLength) - static_cast<float>(frames)) /
                    static_cast<float>(averagingLength);
    for (uint32_t i = 0; i < 4; ++i)
        levels[i] = levels[i] * w + mean[i] * (1 - w);
}

TovraVGLAudioRMSDevice::TovraVGLAudioRMSDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                                               const AudioNodeConnections& connections)
    : TovraVGLAudioNode(id, platform::FourCC("rms "), table, false, connections) {
    mMeter.scale = static_cast<float>(std::pow(10.0, 1.25) / 32768.0);
    mPropertyTable[R::kGain].setData(&mGain, 4, PropertyDescriptor::kReadWrite);
    mPropertyTable[R::kEnabled].setData(&mEnabled, 4, PropertyDescriptor::kReadWrite);
    mPropertyTable[R::kBlockMode].setData(&mBlockMode, 4, PropertyDescriptor::kReadWrite);
    mPropertyTable[R::kAveragingLength].setData(&mMeter.averagingLength, 4,
                                                PropertyDescriptor::kReadWrite);
    mPropertyTable[R::kLevels].setData(mMeter.levels, sizeof mMeter.levels,
                                       PropertyDescriptor::kReadWrite);
}

SNXStatus TovraVGLAudioRMSDevice::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (value(P::kDeviceDownstreamDeviceCount) != 0)
        return AUDIO_COND(
            "0 == mPropertyTable[AudioNodeProperties::kDeviceDownstreamDeviceCount]"
            ".value",
            kSNXErrorUnsupported);
    return TovraVGLAudioNode::init(provider, loop);
}

SNXStatus TovraVGLAudioRMSDevice::_writeOutputFrames(const void* frames, uint32_t frameCount,
                                                     uint64_t, uint64_t, uint32_t) {
    if (!mEnabled || !frames)
        return kSNXSuccess;
    count(P::kIOCycleCount, 1);
    const uint32_t channels = mUpstreamFormat.channels;
    const auto* samples = static_cast<const int16_t*>(frames);
    if (mBlockMode)
        mMeter.block(samples, frameCount, channels);
    else
        mMeter.smooth(samples, frameCount, channels);
    count(P::kBytesWritten, frameCount * channels * 2);
    return kSNXSuccess;
}
