#include "sensorhub/audio/drivers/QuollThreads.h"

#include "sensorhub/audio/framework/AudioLog.h"

using namespace quoll_wmisc;

namespace {

constexpr const char* kLogSource = "QuollThreads";
constexpr PLX_interrupt_spec kFifoInterrupt = 0x10035;  // hardware interrupt 53
constexpr uint32_t kThreadRun = 0xF01000;               // + 8 × thread
constexpr uint32_t kDspFifoRegister = 0xF00A00;         // + 8 × slot
constexpr uint32_t kDspFifoEntry = 0xF01200;            // + 8 × slot
constexpr uint32_t kStopSettleUs = 20;

// Per half: the kinds' bits in the status and enable registers, watermark and enable.
struct HalfBits {
    uint32_t kind1, kind2, kind4, watermarkShift, enable;
};
constexpr HalfBits kHalves[2] = {{1u << 0, 1u << 2, 1u << 1, 0, 1u << 6},
                                 {1u << 5, 1u << 3, 1u << 4, 16, 1u << 22}};

constexpr uint8_t kS6240MuxNum[] = {0, 1, 2, 3, 4, 5, 12};
constexpr uint8_t kS6240MuxVal[] = {0, 1, 2, 3, 4, 5, 18};

uint32_t TargetOf(uint32_t type) {
    return AudioStateChangeTarget(type);
}

}  // namespace

const TovraVGLAudioQuollWMiscComponent::WMiscConfig kS6240QuollWMiscConfig = [] {
    TovraVGLAudioQuollWMiscComponent::WMiscConfig c;
    c.setting1 = 0;
    c.unused = 0;
    c.setting2Low = 0;
    c.setting2High = 0;
    c.FrameGenMuxNum = kS6240MuxNum;
    c.FrameGenMuxVal = kS6240MuxVal;
    c.numFrameGenMuxWrites = sizeof kS6240MuxNum;
    return c;
}();

uint32_t TovraVGLAudioQuollFIFOComponent::kindBits(uint32_t kinds) const {
    const HalfBits& h = kHalves[mHalf & 1];
    return (kinds & kQuollFifoKind1 ? h.kind1 : 0) | (kinds & kQuollFifoKind2 ? h.kind2 : 0) |
           (kinds & kQuollFifoKind4 ? h.kind4 : 0);
}

uint32_t TovraVGLAudioQuollFIFOComponent::kindsOf(uint32_t bits) const {
    const HalfBits& h = kHalves[mHalf & 1];
    return (bits & h.kind1 ? kQuollFifoKind1 : 0) | (bits & h.kind2 ? kQuollFifoKind2 : 0) |
           (bits & h.kind4 ? kQuollFifoKind4 : 0);
}

SNXStatus TovraVGLAudioQuollFIFOComponent::configure(const Config* config) {
    if (mFIFONum >= kFifos)
        return AUDIO_COND("!(mFIFONum > 13)", kSNXErrorUnsupported);
    const auto* c = static_cast<const FIFOConfig*>(config);
    if (!c)
        return AUDIO_NULL("config", kSNXErrorBadArgument);
    if (!mQuollWMiscHandle)
        return AUDIO_NULL("mQuollWMiscHandle", kSNXErrorBadArgument);
    const uint32_t shift = kHalves[mHalf & 1].watermarkShift;
    volatile uint32_t& control = reg(kFifoControl + 4 * mFIFONum);
    control = (control & ~(63u << shift)) | (((c->watermark - 1) & 63) << shift);
    mConfigured = 1;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollFIFOComponent::enable(bool on) {
    if (mFIFONum >= kFifos)
        return AUDIO_COND("!(mFIFONum > 13)", kSNXErrorUnsupported);
    if (!mQuollWMiscHandle)
        return AUDIO_NULL("mQuollWMiscHandle", kSNXErrorBadArgument);
    const HalfBits& h = kHalves[mHalf & 1];
    volatile uint32_t& control = reg(kFifoControl + 4 * mFIFONum);
    // Disabling also clears the watermark: the next enable without configure runs at field 0.
    control = on ? (control | h.enable) : (control & ~(h.enable | 63u << h.watermarkShift));
    mEnabled = on;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollFIFOComponent::enableInterrupts(bool on, uint32_t kinds) {
    if (mFIFONum >= kFifos)
        return AUDIO_COND("!(mFIFONum > 13)", kSNXErrorUnsupported);
    const uint32_t bits = kindBits(kinds);
    volatile uint32_t& enables = reg(kFifoInterruptEnable + 4 * mFIFONum);
    enables = on ? (enables | bits) : (enables & ~bits);
    volatile uint32_t& master = reg(kFifoInterruptMaster);
    master = on ? (master | 1) : (master & ~1u);
    if (on) {
        PLX_interrupt_attach(
            kFifoInterrupt,
            [](void* self) {
                static_cast<TovraVGLAudioQuollFIFOComponent*>(self)->handleInterrupt();
            },
            this);
        PLX_interrupt_enable(kFifoInterrupt);
    } else {
        PLX_interrupt_disable(kFifoInterrupt);
        PLX_interrupt_attach(kFifoInterrupt, nullptr, nullptr);
        PLX_interrupt_disable(kFifoInterrupt);
    }
    return kSNXSuccess;
}

uint32_t TovraVGLAudioQuollFIFOComponent::getInterruptStatus() {
    if (mFIFONum >= kFifos)
        return 0;
    return kindsOf(reg(kFifoInterruptStatus + 4 * mFIFONum));
}

SNXStatus TovraVGLAudioQuollFIFOComponent::clearInterruptStatus(uint32_t kinds) {
    if (mFIFONum >= kFifos)
        return AUDIO_COND("!(mFIFONum > 13)", kSNXErrorUnsupported);
    volatile uint32_t& status = reg(kFifoInterruptStatus + 4 * mFIFONum);
    status = status | kindBits(kinds);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollFIFOComponent::registerIntCallBack(bool on,
                                                               const QuollFIFOCallback* config) {
    if (mFIFONum >= kFifos)
        return AUDIO_COND("!(mFIFONum > 13)", kSNXErrorUnsupported);
    if (!on) {
        mCallback = {};
        return kSNXSuccess;
    }
    if (!config)
        return AUDIO_NULL("callBackConfig", kSNXErrorBadArgument);
    if (!config->context)
        return AUDIO_COND("!(callBackConfig->context == 0)", kSNXErrorBadArgument);
    if (!config->callBackFunc)
        return AUDIO_COND("!(callBackConfig->callBackFunc == 0)", kSNXErrorBadArgument);
    mCallback = *config;
    return kSNXSuccess;
}

bool TovraVGLAudioQuollFIFOComponent::isInterruptPending() {
    if (mFIFONum >= kFifos)
        return false;
    return (reg(kFifoInterruptEnable + 4 * mFIFONum) & reg(kFifoInterruptStatus + 4 * mFIFONum) &
            kindBits(kQuollFifoKinds)) != 0;
}

void TovraVGLAudioQuollFIFOComponent::handleInterrupt() {
    const uint32_t status = getInterruptStatus();
    if (mCallback.context && mCallback.callBackFunc)
        mCallback.callBackFunc(mCallback.context, mCallback.mask & status);
    clearInterruptStatus(kQuollFifoKinds);
}

SNXStatus TovraVGLAudioQuollWMiscComponent::configure(const Config* config) {
    const auto* c = static_cast<const WMiscConfig*>(config);
    if (!c)
        return AUDIO_NULL("config", kSNXErrorBadArgument);
    if (!mQuollWMiscHandle)
        return AUDIO_NULL("mQuollWMiscHandle", kSNXErrorBadArgument);
    if (c->numFrameGenMuxWrites > 0 && (!c->FrameGenMuxNum || !c->FrameGenMuxVal))
        return AUDIO_COND("!(numFrameGenMuxWrites > 0 && (!FrameGenMuxNum || !FrameGenMuxVal))",
                          kSNXErrorBadArgument);
    mQuollWMiscHandle[kGlobalSetting1 / 4] = c->setting1 & 0x1FFFF;
    mQuollWMiscHandle[kGlobalSetting2 / 4] = c->setting2Low | uint32_t{c->setting2High} << 8;
    for (uint32_t i = 0; i < c->numFrameGenMuxWrites; i++) {
        // A mux number past the block's 69 muxes would write beyond them.
        if (c->FrameGenMuxNum[i] >= kFrameGenMuxes)
            return AUDIO_COND("!(FrameGenMuxNum[i] >= 69)", kSNXErrorBadArgument);
        mQuollWMiscHandle[(kFrameGenMux + 4 * c->FrameGenMuxNum[i]) / 4] =
            c->FrameGenMuxVal[i] & 63;
    }
    mConfigured = 1;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollWMiscComponent::enable(bool on) {
    if (!mQuollWMiscHandle)
        return AUDIO_NULL("mQuollWMiscHandle", kSNXErrorBadArgument);
    mQuollWMiscHandle[kFrameGenSettingAB / 4] = on ? (mB & 0xFFFu) | (mA & 0xFFFu) << 16 : 0;
    mQuollWMiscHandle[kFrameGenSettingCD / 4] = on ? mD | uint32_t{mC} << 16 : 0;
    mEnabled = on;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollWMiscComponent::reset() {
    if (!mQuollWMiscHandle)
        return AUDIO_NULL("mQuollWMiscHandle", kSNXErrorBadArgument);
    for (uint32_t mux = 0; mux < kFrameGenMuxes; mux++)
        mQuollWMiscHandle[(kFrameGenMux + 4 * mux) / 4] = 32;
    return kSNXSuccess;
}

QuollThreadDevice::QuollThreadDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                                     DspRegion& window, uint32_t thread)
    : TovraVGLAudioNode(id, platform::FourCC("quth"), table, false),
      mWindow(window),
      mThread(thread) {}

SNXStatus QuollThreadDevice::_enablePort(bool on) {
    if (!mWindow.mappedBase())
        return AUDIO_NULL("gDev_VGL_QUOLL", kSNXErrorInternal);
    volatile uint32_t& run = word(kThreadRun + 8 * mThread);
    if (!on) {
        const uint32_t before = run;  // the run register is read before it is cleared
        (void)before;
    }
    run = on ? 1 : 0;
    return kSNXSuccess;
}

SNXStatus QuollThreadDevice::_performStateChange(uint32_t type, bool* pending) {
    if (pending)
        *pending = false;
    const bool needRun = AudioStateOrdinal(TargetOf(type)) >= AudioStateOrdinal(runState());
    if (needRun && !mRunning) {
        if (const SNXStatus s = _enableThread(true))
            return AUDIO_EXP("_enableThread(true)", s);
        mRunning = true;
    } else if (!needRun && mRunning) {
        if (const SNXStatus s = _enableThread(false))
            return AUDIO_EXP("_enableThread(false)", s);
        mRunning = false;
    }
    if (const SNXStatus s = TovraVGLAudioNode::_performStateChange(type, pending))
        return AUDIO_EXP("TovraVGLAudioNode::_performStateChange(type, pending)", s);
    return kSNXSuccess;
}

QuollDataThreadDevice::QuollDataThreadDevice(
    uint32_t id, TovraVGLAudioPropertyTable& table, DspRegion& window, uint32_t thread,
    uint32_t port, uint8_t half, TovraVGLAudioDMAComponentFIFO* fifo,
    const TovraVGLAudioSoCComponent::Config* fifoConfig, TovraVGLAudioQuollFIFOComponent* quollFifo,
    const TovraVGLAudioQuollFIFOComponent::FIFOConfig* quollFifoConfig)
    : QuollThreadDevice(id, table, window, thread),
      mPort(port),
      mHalf(half),
      mFIFODriver(fifo),
      mFIFOConfig(fifoConfig),
      mQuollFIFODriver(quollFifo),
      mQuollFIFOConfig(quollFifoConfig) {}

SNXStatus QuollDataThreadDevice::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (!mFIFOConfig)
        return AUDIO_NULL("mFIFOConfig", kSNXErrorBadArgument);
    if (!mFIFODriver)
        return AUDIO_NULL("mFIFODriver", kSNXErrorBadArgument);
    if (!mQuollFIFOConfig)
        return AUDIO_NULL("mQuollFIFOConfig", kSNXErrorBadArgument);
    if (!mQuollFIFODriver)
        return AUDIO_NULL("mQuollFIFODriver", kSNXErrorBadArgument);
    return QuollThreadDevice::init(provider, loop);
}

SNXStatus QuollDataThreadDevice::_performStateChange(uint32_t type, bool* pending) {
    const bool needFifo =
        AudioStateOrdinal(TargetOf(type)) >= AudioStateOrdinal(AudioNodeStates::kStatePreWarm1);
    if (needFifo && !mConfigured) {
        if (const SNXStatus s = mFIFODriver->configure(mFIFOConfig))
            return AUDIO_EXP("mFIFODriver->configure(mFIFOConfig)", s);
        mConfigured = true;
    } else if (!needFifo) {
        mConfigured = false;
    }
    return QuollThreadDevice::_performStateChange(type, pending);
}

SNXStatus QuollDataThreadDevice::_enableThread(bool on) {
    if (on) {
        if (const SNXStatus s = mQuollFIFODriver->configure(mQuollFIFOConfig))
            return AUDIO_EXP("mQuollFIFODriver->configure(mQuollFIFOConfig)", s);
        if (const SNXStatus s = mQuollFIFODriver->enable(true))
            return AUDIO_EXP("mQuollFIFODriver->enable(true)", s);
        if (const SNXStatus s = _enablePort(true))
            return AUDIO_EXP("_enablePort(true)", s);
        return kSNXSuccess;
    }
    if (const SNXStatus s = _enablePort(false))
        return AUDIO_EXP("_enablePort(false)", s);
    audio_sleep_us(kStopSettleUs);
    if (const SNXStatus s = mQuollFIFODriver->enable(false))
        return AUDIO_EXP("mQuollFIFODriver->enable(false)", s);
    if (const SNXStatus s = mFIFODriver->flush())
        return AUDIO_EXP("mFIFODriver->flush()", s);
    // One entry of the DSP side is taken, then its register cleared.
    const uint32_t k = mPort + (mHalf ? 0 : 12);
    const uint32_t entry = word(kDspFifoEntry + 8 * k);
    (void)entry;
    word(kDspFifoRegister + 8 * k) = 0;
    return kSNXSuccess;
}
