#include "sensorhub/audio/drivers/ShimDevice.h"

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {
constexpr const char* kLogSource = "ShimDevice";
}  // namespace

#define RUN(call)                        \
    do {                                 \
        if (const SNXStatus s_ = (call)) \
            return AUDIO_EXP(#call, s_); \
    } while (0)

ShimDevice::ShimDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                       TovraVGLAudioDMAComponentShim* shim, uint32_t threshold,
                       uint32_t clockOffset, uint32_t clockSource, uint64_t clockHz)
    : TovraVGLAudioNode(id, platform::FourCC("shim"), table, true),
      mThreshold(threshold),
      mShimDriver(shim),
      mShimClkRegOffset(clockOffset),
      mShimClkSrc(clockSource),
      mShimClkFreq(clockHz) {}

SNXStatus ShimDevice::init(AudioNodeProvider* provider, RunLoop* loop) {
    RUN(TovraVGLAudioPWRCClkGenClock::getInstance(&PWRCClkGenShimClk, mShimClkRegOffset));
    RUN(TovraVGLAudioPWRC::getInstance(&PWRCShim, AUD_PWRC_DEVICE_AUDIO_SHIM));
    if (!PWRCClkGenShimClk || !PWRCShim)
        return AUDIO_NULL("PWRCShim", kSNXErrorInternal);
    if (!mShimDriver)
        return AUDIO_NULL("mShimDriver", kSNXErrorBadArgument);
    return TovraVGLAudioNode::init(provider, loop);
}

SNXStatus ShimDevice::ready(RunLoop*) {
    RUN(_enableShimPower(true));
    RUN(_enableShimClock(true));
    RUN(mShimDriver->configure(&mShimConfig));
    RUN(mShimDriver->idle());
    RUN(_enableShimPower(false));
    RUN(_enableShimClock(false));
    return kSNXSuccess;
}

SNXStatus ShimDevice::_performStateChange(uint32_t type, bool* pending) {
    *pending = false;
    const bool above =
        AudioStateOrdinal(AudioStateChangeTarget(type)) >= AudioStateOrdinal(mThreshold);
    if (above && !mShimOn) {
        RUN(_enableShim(true));
        mShimOn = 1;
    } else if (!above && mShimOn) {
        RUN(_enableShim(false));
        mShimOn = 0;
    }
    return TovraVGLAudioNode::_performStateChange(type, pending);
}

SNXStatus ShimDevice::_enableShim(bool on) {
    if (on) {
        RUN(_enableShimPower(true));
        RUN(_enableShimClock(true));
        RUN(mShimDriver->enable(true));
    } else {
        RUN(mShimDriver->enable(false));
        RUN(_enableShimClock(false));
        RUN(_enableShimPower(false));
    }
    return kSNXSuccess;
}

SNXStatus ShimDevice::_enableShimClock(bool on) {
    if (!PWRCClkGenShimClk)
        return AUDIO_NULL("PWRCClkGenShimClk", kSNXErrorInternal);
    if (on)
        RUN(PWRCClkGenShimClk->setSource(mShimClkSrc, mShimClkFreq));
    RUN(PWRCClkGenShimClk->enable(on));
    return kSNXSuccess;
}

SNXStatus ShimDevice::_enableShimPower(bool on) {
    if (!PWRCShim)
        return AUDIO_NULL("PWRCShim", kSNXErrorInternal);
    RUN(PWRCShim->enable(on));
    return kSNXSuccess;
}
