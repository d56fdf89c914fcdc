#pragma once

// What runs on the audio DSP once it is up: hardware threads that Vigil starts while the graph is
// at or above 'pwrd', the DSP FIFOs between the DSP and the DMA shim (one half each, in the
// wrapper-misc block) and the wrapper-misc block's own settings. The wrapper-misc registers and
// the DSP window are handed in as the kit maps them.

#include <cstdint>

#include "kit/kernel/interrupt.h"
#include "sensorhub/audio/drivers/DspImageLoader.h"
#include "sensorhub/audio/drivers/SoCComponents.h"
#include "sensorhub/audio/framework/AudioNode.h"

namespace quoll_wmisc {
// Offsets in the wrapper-misc block.
enum : uint32_t {
    kGlobalSetting1 = 0x004,
    kGlobalSetting2 = 0x02C,
    kFifoInterruptMaster = 0x0F4,
    kFrameGenMux = 0x120,          // + 4 × mux, 69 muxes
    kFifoInterruptStatus = 0x238,  // + 4 × FIFO
    kFifoInterruptEnable = 0x26C,
    kFifoControl = 0x348,
    kFrameGenSettingAB = 0x37C,
    kFrameGenSettingCD = 0x380,
};
constexpr uint32_t kFrameGenMuxes = 69;
constexpr uint32_t kFifos = 14;
}  // namespace quoll_wmisc

// Interrupt kinds of a FIFO half: a 3-bit set.
enum : uint32_t {
    kQuollFifoKind1 = 1,
    kQuollFifoKind2 = 2,
    kQuollFifoKind4 = 4,
    kQuollFifoKinds = 7,
};

struct QuollFIFOCallback {
    void (*callBackFunc)(void* context, uint32_t kinds);
    void* context;
    uint32_t mask;
};

class TovraVGLAudioQuollFIFOComponent final : public TovraVGLAudioSoCComponent {
public:
    struct FIFOConfig : Config {
        uint32_t reserved[2];
        uint32_t watermark;  // entries, 1 … 64
    };

    TovraVGLAudioQuollFIFOComponent(volatile uint32_t* wmisc, uint8_t half, uint32_t fifo)
        : mQuollWMiscHandle(wmisc), mHalf(half), mFIFONum(fifo) {}

    // The wrapper-misc block once the kit has mapped it.
    void setRegisters(volatile uint32_t* wmisc) { mQuollWMiscHandle = wmisc; }
    SNXStatus configure(const Config* config) override;
    SNXStatus enable(bool on) override;
    SNXStatus enableInterrupts(bool on, uint32_t kinds);
    uint32_t getInterruptStatus();
    SNXStatus clearInterruptStatus(uint32_t kinds);
    SNXStatus registerIntCallBack(bool on, const QuollFIFOCallback* config);
    bool isInterruptPending();
    void handleInterrupt();

private:
    uint32_t kindBits(uint32_t kinds) const;
    uint32_t kindsOf(uint32_t bits) const;
    volatile uint32_t& reg(uint32_t offset) { return mQuollWMiscHandle[offset / 4]; }

    volatile uint32_t* mQuollWMiscHandle;
    uint8_t mHalf;
    uint32_t mFIFONum;
    QuollFIFOCallback mCallback{};
};

class TovraVGLAudioQuollWMiscComponent final : public TovraVGLAudioSoCComponent {
public:
    struct WMiscConfig : Config {
        uint32_t setting1;
        uint8_t unused;
        uint8_t setting2Low;
        uint16_t setting2High;
        const uint8_t* FrameGenMuxNum;
        const uint8_t* FrameGenMuxVal;
        uint8_t numFrameGenMuxWrites;
    };

    TovraVGLAudioQuollWMiscComponent(volatile uint32_t* wmisc, uint16_t a, uint16_t b, uint8_t c,
                                     uint8_t d)
        : mQuollWMiscHandle(wmisc), mA(a), mB(b), mC(c), mD(d) {}

    void setRegisters(volatile uint32_t* wmisc) { mQuollWMiscHandle = wmisc; }

    SNXStatus configure(const Config* config) override;
    SNXStatus enable(bool on) override;
    SNXStatus reset() override;

private:
    volatile uint32_t* mQuollWMiscHandle;
    uint16_t mA, mB;
    uint8_t mC, mD;
};

// S6240's wrapper-misc settings.
extern const TovraVGLAudioQuollWMiscComponent::WMiscConfig kS6240QuollWMiscConfig;

class QuollThreadDevice : public TovraVGLAudioNode {
public:
    QuollThreadDevice(uint32_t id, TovraVGLAudioPropertyTable& table, DspRegion& window,
                      uint32_t thread);
    bool running() const { return mRunning; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    virtual uint32_t runState() const { return AudioNodeStates::kPowered; }
    virtual SNXStatus _enableThread(bool on) { return _enablePort(on); }
    SNXStatus _enablePort(bool on);
    volatile uint32_t& word(uint32_t offset) {
        return *reinterpret_cast<volatile uint32_t*>(mWindow.mappedBase() + offset);
    }

    DspRegion& mWindow;
    uint32_t mThread;
    bool mRunning = false;
};

class QuollDataThreadDevice final : public QuollThreadDevice {
public:
    QuollDataThreadDevice(uint32_t id, TovraVGLAudioPropertyTable& table, DspRegion& window,
                          uint32_t thread, uint32_t port, uint8_t half,
                          TovraVGLAudioDMAComponentFIFO* fifo,
                          const TovraVGLAudioSoCComponent::Config* fifoConfig,
                          TovraVGLAudioQuollFIFOComponent* quollFifo,
                          const TovraVGLAudioQuollFIFOComponent::FIFOConfig* quollFifoConfig);
    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    SNXStatus _enableThread(bool on) override;

private:
    uint32_t mPort;
    uint8_t mHalf;
    TovraVGLAudioDMAComponentFIFO* mFIFODriver;
    const TovraVGLAudioSoCComponent::Config* mFIFOConfig;
    TovraVGLAudioQuollFIFOComponent* mQuollFIFODriver;
    const TovraVGLAudioQuollFIFOComponent::FIFOConfig* mQuollFIFOConfig;
    bool mConfigured = false;
};
