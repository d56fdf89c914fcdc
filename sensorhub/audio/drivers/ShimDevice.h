#pragma once

// The shim node 'shim': powers and clocks the DMA shim for the whole audio graph while the node
// is at or above its power threshold.

#include "sensorhub/audio/drivers/AudioPower.h"
#include "sensorhub/audio/drivers/SoCComponents.h"
#include "sensorhub/audio/framework/AudioNode.h"

class ShimDevice final : public TovraVGLAudioNode {
public:
    ShimDevice(uint32_t id, TovraVGLAudioPropertyTable& table, TovraVGLAudioDMAComponentShim* shim,
               uint32_t threshold, uint32_t clockOffset, uint32_t clockSource, uint64_t clockHz);

    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    SNXStatus ready(RunLoop* loop) override;
    bool shimOn() const { return mShimOn != 0; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    virtual SNXStatus _enableShimPower(bool on);
    virtual SNXStatus _enableShimClock(bool on);
    virtual SNXStatus _enableShim(bool on);

private:
    uint32_t mThreshold;
    uint8_t mShimOn = 0;
    TovraVGLAudioDMAComponentShim* mShimDriver;
    TovraVGLAudioSoCComponent::Config mShimConfig;
    uint32_t mShimClkRegOffset;
    uint32_t mShimClkSrc;
    uint64_t mShimClkFreq;
    TovraVGLAudioPWRCClkGenClock* PWRCClkGenShimClk = nullptr;
    TovraVGLAudioPWRC* PWRCShim = nullptr;
};
