#pragma once

// Components: one object per function of an audio hardware block, configured, enabled and reset
// by the node that owns it. Here the common base, the DMA shim, its channels and the sample
// FIFOs; the serial-audio components are in MCAComponents.h.

#include <cstdint>

#include "kit/devices/device.h"
#include "platform/registers.h"
#include "sensorhub/audio/framework/AudioStatus.h"
#include "sensorhub/framework/RunLoop.h"

class TovraVGLAudioSoCComponent {
public:
    struct Config {
        virtual ~Config() = default;
    };

    explicit TovraVGLAudioSoCComponent(PLX_dev* device = nullptr, uint8_t side = 0)
        : mSide(side), mDevice(device) {}
    virtual ~TovraVGLAudioSoCComponent() = default;
    virtual bool isEnabled() const { return mEnabled != 0; }
    virtual bool isConfigured() const { return mConfigured != 0; }
    virtual SNXStatus configure(const Config* config) = 0;
    virtual SNXStatus enable(bool on) {
        mEnabled = on;
        return kSNXSuccess;
    }
    virtual SNXStatus reset() { return kSNXSuccess; }

    void setDevice(PLX_dev* device) { mDevice = device; }
    PLX_dev* device() const { return mDevice; }

protected:
    RegisterBlock registers() const { return mDevice->registers(); }

    uint8_t mEnabled = 0;
    uint8_t mConfigured = 0;
    uint8_t mSide;
    PLX_dev* mDevice;
};

// Reads base + offset up to 101 times until (value AND mask) == expected; a miss is only logged.
void audio_poll_register(RegisterBlock block, uint32_t offset, uint32_t mask, uint32_t expected);
// Keeps the coprocessor awake while the calling thread pauses.
void audio_sleep_us(uint32_t microseconds);
void audio_sleep_ms(uint32_t milliseconds);

class TovraVGLAudioDMAComponentShim final : public TovraVGLAudioSoCComponent {
public:
    using TovraVGLAudioSoCComponent::TovraVGLAudioSoCComponent;
    SNXStatus configure(const Config* config) override;
    SNXStatus enable(bool on) override;
    SNXStatus idle();
};

// Two configuration bytes of a shim channel or a FIFO.
struct ChannelConfig : TovraVGLAudioSoCComponent::Config {
    ChannelConfig(uint8_t m, uint8_t t) : mode(m), threshold(t) {}
    uint8_t mode;
    uint8_t threshold;
};

class TovraVGLAudioDMAComponentShimChannel final : public TovraVGLAudioSoCComponent {
public:
    static constexpr uint32_t kFlushChunk = 256;

    // `channel` is the kit's channel device on `shim`; side 0 receives, 1 transmits.
    TovraVGLAudioDMAComponentShimChannel(PLX_dev* channel, PLX_dev* shim, uint8_t side)
        : TovraVGLAudioSoCComponent(channel, side), mShimHandle(shim) {}

    SNXStatus configure(const Config* config) override;
    SNXStatus enable(bool on) override;
    SNXStatus reset() override;
    virtual SNXStatus flush();
    virtual uint32_t getLevel();
    virtual SNXStatus writeData(const void* buffer, uint32_t count);
    virtual SNXStatus readData(void* buffer, uint32_t* count);
    virtual bool isFull();
    virtual SNXStatus dataCallback() { return kSNXSuccess; }
    RunLoopEvent& event() { return mEvent; }

private:
    bool receives() const { return mSide == 0; }
    PLX_dev* mShimHandle;
    RunLoopEvent mEvent;
};

class TovraVGLAudioDMAComponentFIFO final : public TovraVGLAudioSoCComponent {
public:
    static constexpr uint32_t kFlushRounds = 1000;
    // The audio DSP's window, through which FIFOs of side 1 are drained.
    static constexpr uint64_t kDspWindow = 0x2'4B00'0000;

    TovraVGLAudioDMAComponentFIFO(PLX_dev* block, uint8_t side, uint32_t fifo)
        : TovraVGLAudioSoCComponent(block, side), mFifo(fifo) {}

    SNXStatus configure(const Config* config) override;
    virtual uint32_t getLevel();
    virtual SNXStatus flush();
    virtual SNXStatus clearOneEntry();
    void setDspWindow(PLX_dev* window) { mDspWindow = window; }

private:
    uint32_t mFifo;
    PLX_dev* mDspWindow = nullptr;
};
