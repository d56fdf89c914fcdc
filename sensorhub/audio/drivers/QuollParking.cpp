#include "sensorhub/audio/drivers/QuollParking.h"

#include "kit/kernel/interrupt.h"
#include "sensorhub/abi/audio.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

using namespace QuollParkingProperties;

namespace {
constexpr const char* kLogSource = "QuollParkingDevice";
constexpr PLX_interrupt_spec kParkingInterrupt = 0x1002E;  // hardware interrupt 46
constexpr uint32_t kParkingClient = platform::FourCC("prkC");
constexpr uint32_t kCurrentPowerRequest = 202;
}  // namespace

QuollParkingDevice::QuollParkingDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                                       DspRegion& window, TovraVGLAudioNodeBase* parkingClient)
    : TovraVGLAudioNode(id, platform::FourCC("qupk"), table, false),
      mWindow(window),
      mParkingClient(parkingClient) {
    setValue(kParkingStatus, kUninitialized);
    mPropertyTable[kStatistics].setData(&mStatistics, sizeof mStatistics,
                                        PropertyDescriptor::kReadOnly);
    mPropertyTable[kTimeOut].setData(&mTimeOutTimeUs, sizeof mTimeOutTimeUs,
                                     PropertyDescriptor::kReadOnly);
}

uint64_t QuollParkingDevice::now() {
    return SNX_get_current_timestamp();
}

SNXStatus QuollParkingDevice::ready(RunLoop* loop) {
    SNX_timer_construct(&mTimer);
    mTimer.RunLoopCallbackEvent::init(
        [](void* self, RunLoopCallbackEvent*) {
            static_cast<QuollParkingDevice*>(self)->handleParkingTimeout();
        },
        this);
    if (loop)
        loop->addSource(&mTimer);
    PLX_interrupt_disable(kParkingInterrupt);
    mInterruptEvent.init(
        [](void* self, RunLoopCallbackEvent*) {
            static_cast<QuollParkingDevice*>(self)->handleParkingInt();
        },
        this);
    if (loop)
        loop->addSource(&mInterruptEvent);
    return TovraVGLAudioNode::ready(loop);
}

SNXStatus QuollParkingDevice::_performStateChange(uint32_t type, bool* pending) {
    if (pending)
        *pending = false;
    if (type == kDownToPreWarm1) {
        if (status() == kParkingActive)
            return AUDIO_COND(
                "!(kParkingActive == mPropertyTable[QuollParkingProperties::kParkingStatus].value)",
                kSNXErrorInternal);
        if (const SNXStatus s = _enableParking(true, kParkingActive))
            return AUDIO_EXP("_enableParking(true, kParkingActive)", s);
    } else if (type == kUpToPowered && status() == kParkingActive) {
        if (const SNXStatus s = _enableParking(false, kParkingCancelled))
            return AUDIO_EXP("_enableParking(false, kParkingCancelled)", s);
    }
    if (const SNXStatus s = TovraVGLAudioNode::_performStateChange(type, pending))
        return AUDIO_EXP("TovraVGLAudioNode::_performStateChange(type, pending)", s);
    return kSNXSuccess;
}

SNXStatus QuollParkingDevice::_enablePort(bool on) {
    if (!mWindow.mappedBase())
        return AUDIO_NULL("gDev_VGL_QUOLL", kSNXErrorInternal);
    volatile uint32_t& run = threadRegister(kPort);
    if (!on) {
        const uint32_t before = run;  // read before it is cleared
        (void)before;
    }
    run = on ? 1 : 0;
    return kSNXSuccess;
}

SNXStatus QuollParkingDevice::_enableTimer(bool on, uint64_t us) {
    if (on) {
        mTimer.interval = us;
        mTimer.periodic = 0;
        SNX_timer_start(&mTimer);
    } else {
        SNX_timer_cancel(&mTimer);
    }
    return kSNXSuccess;
}

void QuollParkingDevice::interruptHandler(void* self) {
    auto* device = static_cast<QuollParkingDevice*>(self);
    PLX_interrupt_disable(kParkingInterrupt);
    device->mInterruptEvent.signal();
}

SNXStatus QuollParkingDevice::_enableQuollInt(bool on) {
    if (on) {
        PLX_interrupt_attach(kParkingInterrupt, &interruptHandler, this);
        PLX_interrupt_enable(kParkingInterrupt);
    } else {
        PLX_interrupt_disable(kParkingInterrupt);
        PLX_interrupt_attach(kParkingInterrupt, nullptr, nullptr);
        PLX_interrupt_disable(kParkingInterrupt);
    }
    return kSNXSuccess;
}

SNXStatus QuollParkingDevice::_requestParkingClientState(uint32_t state) {
    if (!mParkingClient)
        return AUDIO_FAIL(kSNXErrorAbsent);
    ClientPowerRequest request{};
    request.target = kParkingClient;
    request.client = 0;
    SNX_write<uint64_t>(request.opaque, now());
    SNX_write<uint32_t>(request.opaque, 0xFFFFFFFF, 8);
    request.state = state;
    request.callbackA = 3;
    request.completion = 0;
    request.callbackB = 0;
    if (const SNXStatus s =
            mParkingClient->setProperty(kCurrentPowerRequest, &request, sizeof request))
        return AUDIO_EXP("mParkingClient->setProperty(kCurrentPowerRequest, &request)", s);
    return kSNXSuccess;
}

SNXStatus QuollParkingDevice::_enableParking(bool on, uint32_t status) {
    if (const SNXStatus s = _enablePort(on))
        return AUDIO_EXP("_enablePort(inEnable)", s);
    if (const SNXStatus s = _enableTimer(on, mTimeOutTimeUs))
        return AUDIO_EXP("_enableTimer(inEnable, mTimeOutTimeUs)", s);
    if (const SNXStatus s = _enableQuollInt(on))
        return AUDIO_EXP("_enableQuollInt(inEnable)", s);
    if (on) {
        setValue(kParkingStatus, kParkingActive);
        mEpisodeStart = now();
        return _requestParkingClientState(AudioNodeStates::kPowered);
    }
    setValue(kParkingStatus, status);
    mStatistics.lastStatus = status;
    mStatistics.count++;
    mStatistics.start = mEpisodeStart;
    mStatistics.end = now();
    mStatistics.statusRegister = mInterruptStatus;
    mInterruptStatus = 0;
    return _requestParkingClientState(AudioNodeStates::kStateIdle);
}

SNXStatus QuollParkingDevice::_clearIntGetStatus() {
    if (!mWindow.mappedBase())
        return AUDIO_NULL("gDev_VGL_QUOLL", kSNXErrorInternal);
    mInterruptStatus = threadRegister(kStatusRegister);
    return kSNXSuccess;
}

SNXStatus QuollParkingDevice::_handleParkingCompletion(uint32_t status) {
    // A completion that comes after its episode ended (the timeout already queued when the
    // interrupt ended it, or the reverse) finds nothing to end.
    if (this->status() != kParkingActive)
        return kSNXSuccess;
    if (const SNXStatus s = _enableParking(false, status))
        return AUDIO_EXP("_enableParking(false, inStatus)", s);
    return kSNXSuccess;
}

void QuollParkingDevice::handleParkingInt() {
    LockGuard guard(&mLock);
    if (const SNXStatus s = _clearIntGetStatus())
        AUDIO_EXP("_clearIntGetStatus()", s);
    if (const SNXStatus s = _handleParkingCompletion(kParkingSuccess))
        AUDIO_EXP("_handleParkingCompletion(kParkingSuccess)", s);
}

void QuollParkingDevice::handleParkingTimeout() {
    LockGuard guard(&mLock);
    _enableTimer(false, 0);
    if (const SNXStatus s = _handleParkingCompletion(kParkingTimerTimeout))
        AUDIO_EXP("_handleParkingCompletion(kParkingTimerTimeout)", s);
}
