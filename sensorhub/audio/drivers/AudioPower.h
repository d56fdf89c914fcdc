#pragma once

// The audio hardware's power domains and the divided clocks of the always-on clock generator.
// A domain is reference-counted and switches its parent with it; a clock picks a (source,
// divider) pair from its own table and is reference-counted too, so that a block stays on while
// any of its users needs it.

#include <cstdint>

#include "kit/devices/device.h"
#include "sensorhub/audio/framework/AudioStatus.h"

// Power-manager numbers of the audio domains.
enum : uint32_t {
    AUD_PWRC_DEVICE_MCA0 = 1,
    AUD_PWRC_DEVICE_MCA1 = 2,
    AUD_PWRC_DEVICE_QUOLL = 3,
    AUD_PWRC_DEVICE_AUDIO_SHIM = 6,
    AUD_PWRC_DEVICE_AUDIO = 7,
};

class TovraVGLAudioPWRC {
public:
    static constexpr uint32_t kDomains = 5;
    static constexpr uint32_t kOnState = 2;
    static constexpr uint32_t kOffState = 0;

    constexpr TovraVGLAudioPWRC(uint32_t handle, uint32_t parent)
        : mDeviceHandle(handle), mPowerDomainDevice(parent) {}

    // The power manager whose domain states the audio domains set.
    static void setPowerManager(PLX_dev* device);
    static SNXStatus getInstance(TovraVGLAudioPWRC** out, uint32_t handle);
    static SNXStatus enable(uint32_t handle, bool on);

    virtual SNXStatus enablePS(bool on);
    virtual ~TovraVGLAudioPWRC() = default;
    virtual SNXStatus reset(bool assert);
    virtual SNXStatus enable(bool on);
    virtual bool isEnabled() const { return mEnabled != 0; }
    uint32_t users() const { return mRefCount; }

private:
    uint32_t mDeviceHandle;
    uint8_t mEnabled = 0;
    uint32_t mPowerDomainDevice;  // 0: none.
    uint32_t mRefCount = 0;
};

struct TovraVGLAudioPWRCClkGenSource {
    uint32_t source;     // Four-character code.
    uint64_t frequency;  // Hz

    static SNXStatus getSourceFrequency(uint32_t source, uint64_t* hz);
};

struct ClkGenDividedSource {
    uint32_t selector;
    uint32_t source;
    uint32_t divider;
};

// The divider that brings `source` to `hz`, rounded to nearest in single precision; 0 when none.
uint32_t clkgen_divider(uint64_t sourceHz, uint64_t hz);

class TovraVGLAudioPWRCClkGenClock {
public:
    TovraVGLAudioPWRCClkGenClock(uint32_t offset, const ClkGenDividedSource* sources,
                                 uint32_t count)
        : mOffset(offset), mDividedSources(sources), mSourceCount(count) {}
    virtual ~TovraVGLAudioPWRCClkGenClock() = default;

    // The clock generator's register block.
    static void setDevice(PLX_dev* device);
    static SNXStatus getInstance(TovraVGLAudioPWRCClkGenClock** out, uint32_t offset);

    virtual SNXStatus getSource(uint32_t* source, uint64_t* hz);
    virtual SNXStatus setSource(uint32_t source, uint64_t hz);
    virtual SNXStatus isEnabled(bool* out);
    virtual SNXStatus enable(bool on);
    virtual SNXStatus setBit12(bool on);
    virtual SNXStatus getSrcSelVal(uint32_t* out);
    virtual SNXStatus setSrcSelVal(uint32_t value);
    uint32_t users() const { return mUseCount; }
    uint32_t offset() const { return mOffset; }

private:
    void waitNotBusy();

    uint32_t mOffset;
    const ClkGenDividedSource* mDividedSources;
    uint32_t mSourceCount;
    uint32_t mUseCount = 0;
    uint8_t mEnabled = 0;
};
