/*
 * Runs the lens drivers of up to kChannels camera channels from one task, and turns frame
 * interrupts, a periodic timer, buffers and commands into calls on them. Interrupt and timer
 * callbacks note times and raise semaphores; SignalProcessor then does the work those semaphores
 * ask for. Initialization must succeed first, because it acquires the semaphores and spawns the
 * task. A set-up command then creates a channel's drivers, and ChannelStarted arms the timer and
 * interrupts that feed them. Commands go through a table indexed by command id, and capture
 * buffers have their metadata completed by the drivers. The tick also drives a supply voltage
 * request computed from the first two channels, which the second class at the end sends in another
 * form.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/abi/sExtBaseCalData.h"
#include "camera/abi/tvx_endstop_calibration.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/lens/control/CLensCtrlAfDrv.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

// Command arguments start with this header. The value sent, and the reply that overwrites it, both
// begin right behind it.
constexpr size_t kHeaderBytes = sizeof(sLcCmdHeader);

// Copies the value behind the header into `out`, or returns false and leaves `out` untouched when
// the buffer is too short. A 4-byte value needs kHeaderBytes + 4 bytes. The copy goes through
// memcpy because `args` is a plain byte pointer and promises no alignment for T.
template <typename T>
bool Args(const uint8_t* args, size_t bytes, T* out) {
    if (bytes < kHeaderBytes + sizeof(T))
        return false;
    std::memcpy(out, args + kHeaderBytes, sizeof(T));
    return true;
}

// Takes no length and checks none, so the caller must have proved that T fits behind the header,
// either with its own size test or by a successful Args of the same type.
template <typename T>
void Reply(uint8_t* args, const T& value) {
    std::memcpy(args + kHeaderBytes, &value, sizeof(T));
}

// Passes a null buffer on as a null address, so callers can test the payload alone instead of the
// buffer and then the payload.
void* Payload(CBuffer* buffer) {
    return buffer ? buffer->PlaneAddress(0) : nullptr;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

CLensControllerDogwood::CLensControllerDogwood(const char* name, CObject* parent, int priority,
                                               uint32_t, size_t channels, size_t inputsPerChannel,
                                               size_t outputsPerChannel, size_t poolsPerOutput)
    : CLensController(name, parent, priority, channels, inputsPerChannel, outputsPerChannel,
                      poolsPerOutput) {}

// Ends the task before taking away what it works with: interrupts, drivers and timer. The pointers
// and handles are cleared on the way, so slots already emptied by TearDown pass through here
// harmlessly.
CLensControllerDogwood::~CLensControllerDogwood() {
    // The qualified name calls the base's version directly and not this class's own TearDown.
    if (Task())
        CIOObject::TearDown();
    for (size_t ch = 0; ch < kChannels; ch++) {
        InterruptsUnregister(ch);
        delete m_ctrlDrv[ch];
        m_ctrlDrv[ch] = nullptr;
    }
    // The timer's callback carries a pointer to this object, so the timer is stopped before it
    // goes back to the configurator.
    if (m_timer) {
        m_timer->Stop();
        if (CSystemConfigurator::instance)
            CSystemConfigurator::instance->ISPTimerReturn(m_timer);
        m_timer = nullptr;
    }
}

// Gathers the semaphores the task will wait on, reserves one place in the signal pool for each,
// then spawns the task. It is all or nothing: if a step fails, what was taken is given back, the
// stored ids are zeroed and CommonInit is not reached.
void CLensControllerDogwood::Initialization(const long* list, size_t count) {
    DbgLevelSet(0);
    m_tickCount = 0;
    if (CSystemConfigurator::instance)
        m_timer = CSystemConfigurator::instance->ISPTimerGet();
    // The caller's signals first, then six for every channel, then the tick.
    constexpr size_t kOwn = kChannels * kSignalsPerChannel + 1;
    // The 8 extra places are for the caller's signals, which fill the front of the array. With two
    // of them, the first channel's semaphores start at index 2.
    long signals[kOwn + 8] = {};
    // A null list counts as no signals whatever `count` says, and the cap of 8 keeps the copy
    // inside the array's spare places.
    const size_t callers = list ? std::min<size_t>(count, 8) : 0;
    for (size_t k = 0; k < callers; k++)
        signals[k] = list[k];
    size_t n = callers;
    // An id of 0 means the pool had nothing to give. It clears `complete`, which ends both loops
    // below and skips the tick semaphore and the signal pool.
    bool complete = CSemaphorePool::instance != nullptr;
    for (size_t ch = 0; ch < kChannels && complete; ch++) {
        for (size_t s = 0; s < kSignalsPerChannel && complete; s++) {
            m_signals[ch][s] = CSemaphorePool::instance->ObjectAcquire();
            complete = m_signals[ch][s] != 0;
            signals[n++] = m_signals[ch][s];
        }
    }
    if (complete) {
        m_tickSignal = CSemaphorePool::instance->ObjectAcquire();
        complete = m_tickSignal != 0;
        signals[n++] = m_tickSignal;
    }
    // The task gives its signals back when it ends, so they are taken from the pool here.
    size_t taken = 0;
    // Takes one count per signal and stops at the first refusal. That leaves `taken` below `n`,
    // which the next test treats as failure.
    while (complete && taken < n && CSignalPool::instance && CSignalPool::instance->Acquire())
        taken++;
    // The tests run left to right, so Spawn is tried only when every semaphore and signal count is
    // held.
    if (!complete || taken < n || Spawn(kStackBytes, n, signals) != 0) {
        KFX_ERROR_ALWAYS("%s: %s: no task (%zu of %zu signals)\n", Name(), "Initialization", taken,
                         n);
        // Gives back exactly the counts taken. `taken` can only have grown through a pool that
        // exists, so the pool pointer needs no test inside the loop.
        while (taken-- > 0)
            CSignalPool::instance->Return();
        // Without a task the semaphores are nobody's: they go back, and nothing signals them.
        for (size_t k = callers; k < n; k++)
            CSemaphorePool::instance->ObjectReturn(signals[k]);
        // Cleared ids cannot match a semaphore that the pool later hands to somebody else, and
        // SignalProcessor ignores an id of 0.
        for (auto& channel : m_signals)
            for (kfx::os::SemaphoreId& s : channel)
                s = 0;
        m_tickSignal = 0;
        return;
    }
    // Zero means "not registered"; InterruptsUnregister relies on it.
    for (int& handle : m_interruptHandle)
        handle = 0;
    CommonInit();
}

// Picks the dynamic voltage coefficients for the platform. Without an environment the platform
// counts as 0. A platform that has no coefficients gets zeroed ones and dynamic voltage switched
// off, so Tick skips the voltage step.
void CLensControllerDogwood::CommonInit() {
    m_dvEnable = true;
    const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    if (const auto c = Coefficients(platform)) {
        m_dvCoefficients = *c;
    } else {
        CLogger::Print("%s: platform ID 0x%zx is not support\n", "CommonInit",
                       static_cast<size_t>(platform));
        m_dvEnable = false;
        m_dvCoefficients = {};
    }
    // Only a margin of 0 is replaced, so one that is already set survives.
    if (m_dvMargin == 0)
        m_dvMargin = lens::kDefaultMargin;
}

// Works on channel 0 as the wide module and channel 1 as the tele module, and does nothing unless
// both have a driver with a sensor. A sensor read that returns 0 means the data is valid.
void CLensControllerDogwood::NVMDataExchange() {
    // The tele module carries the pair's extrinsic calibration when the wide one has none.
    CLensCtrlDrv* wide = m_ctrlDrv[0];
    CLensCtrlDrv* tele = m_ctrlDrv[1];
    if (!wide || !tele || !wide->Sensor() || !tele->Sensor())
        return;
    // From here on there is a single way out, so the record is freed whichever branch runs.
    auto* record = static_cast<sExtBaseCalData*>(_kfxCalloc(1, sizeof(sExtBaseCalData)));
    if (!record)
        return;
    // A valid wide record ends the exchange, so the module's own data is never overwritten by the
    // other's. Otherwise the same record is filled from the tele sensor.
    if (wide->Sensor()->ExtBaseCalDataGet(record) == 0) {
        CLogger::Print("%s: Valid WIDE Extrinsic Cal data, void exchange\n", "NVMDataExchange");
    } else if (tele->Sensor()->ExtBaseCalDataGet(record) != 0) {
        CLogger::Print("%s: Blank TELE Extrinsic Cal data, exchange failed\n", "NVMDataExchange");
    } else {
        // Reached only when the wide read failed and the tele read succeeded, so `record` holds
        // the tele module's data. The APS calibration is read from the wide sensor after this
        // store and passed to its focus device.
        wide->Sensor()->ExtBaseCalDataSet(record);
        sApsCalData aps{};
        if (wide->Sensor()->ApsCalDataGet(&aps) == 0 && wide->AfDevice())
            wide->AfDevice()->APSCalibrationDataSet(&aps);
    }
    _kfxFree(record);
}

// The focus movement driver is deleted before the lens control driver because it was constructed
// with a pointer to it. Clearing the slots keeps the destructor from deleting a driver twice.
void CLensControllerDogwood::TearDown() {
    for (size_t ch = 0; ch < kChannels; ch++) {
        delete m_afDrv[ch];
        m_afDrv[ch] = nullptr;
        delete m_ctrlDrv[ch];
        m_ctrlDrv[ch] = nullptr;
    }
    CIOObject::Stop();
}

// ---- Timer and interrupts -----------------------------------------------------------------------

namespace {
constexpr int32_t kTimerRepeatsWithoutEnd = -1;
}  // namespace

// ChannelStarted calls this for every channel it starts. A timer already running at the wanted
// rate is left alone, so starting a second channel does not disturb the first one's ticks. A
// different rate stops the timer and starts it anew.
void CLensControllerDogwood::LensCtrlStart(uint32_t rate) {
    if (m_timer && m_timer->IsStarted()) {
        if (m_timerRate == rate)
            return;
        m_timer->Stop();
        m_timerRate = 0;
    }
    // A rate of 0 therefore only stops a running timer, and returning here also keeps it out of
    // the division below. The period is in nanoseconds with the remainder dropped: 1000 Hz gives
    // 1,000,000 and 3000 Hz gives 333,333. The rate is remembered only if the start succeeds.
    if (rate == 0 || !m_timer)
        return;
    // A negative count repeats without end; the timer refuses a count of 0.
    if (m_timer->Start(1'000'000'000u / rate, kTimerRepeatsWithoutEnd, &TimerTick, this,
                       TIMER_FREE_RUNNING, TIMER_TRIGGER_SOURCE_0, TIMER_EDGE_KEEP) == 0)
        m_timerRate = rate;
}

// Can be called with no timer or with one already stopped; only the remembered rate is then
// cleared.
void CLensControllerDogwood::LensCtrlStop() {
    if (m_timer && m_timer->IsStarted())
        m_timer->Stop();
    m_timerRate = 0;
}

// Does no lens work in the timer's context. It raises the tick semaphore, and SignalProcessor
// calls Tick in answer.
void CLensControllerDogwood::TimerTick(uint64_t, void* context) {
    auto* self = static_cast<CLensControllerDogwood*>(context);
    kfx::os::SemaphoreSignal(self->m_tickSignal);
}

// Sources 56, 57 and 58 belong to channels 1, 2 and 3, and any other number is taken as channel 0.
// The result indexes the per-channel arrays in FrameInterrupt without a further check.
size_t CLensControllerDogwood::ChannelOfSource(uint32_t source) const {
    return source >= 56 && source <= 58 ? source - 55 : 0;
}

// Passes this object as the callback's context and keeps the handle, which is the only means of
// unregistering later.
void CLensControllerDogwood::InterruptsRegister(size_t channel) {
    if (channel >= kChannels || !CConfigDrv::instance)
        return;
    m_interruptHandle[channel] = CConfigDrv::instance->InterruptRegister(
        static_cast<eQispInterruptSource>(InterruptSourceOf(channel)), &FrameInterrupt, this);
}

// Clearing the handle makes a second call do nothing. That matters because both ChannelStopped and
// the destructor come through here.
void CLensControllerDogwood::InterruptsUnregister(size_t channel) {
    if (channel >= kChannels || m_interruptHandle[channel] == 0)
        return;
    if (CConfigDrv::instance)
        CConfigDrv::instance->InterruptUnregister(m_interruptHandle[channel]);
    m_interruptHandle[channel] = 0;
}

// Records the state and time of a frame edge and leaves the driver calls to SignalProcessor. One
// call may carry both flags; the row-valid part then runs first, so the channel ends up marked as
// blanking.
int CLensControllerDogwood::FrameInterrupt(void* context, uint32_t flags,
                                           eQispInterruptSource source) {
    auto* self = static_cast<CLensControllerDogwood*>(context);
    const size_t ch = self->ChannelOfSource(source);
    if (flags & kFlagRowValid) {
        self->m_blanking[ch] = false;
        self->m_rvCount[ch] = self->m_rvCount[ch] + 1;
        // The time is stored before the semaphore is raised, since the handling of that semaphore
        // reads it and would otherwise see the previous frame's time. The frame-valid branch keeps
        // the same order.
        self->m_rvTime[ch] = IspTimeCodeGet();
        kfx::os::SemaphoreSignal(self->m_signals[ch][kSignalRV]);
    }
    if (flags & kFlagFrameValid) {
        self->m_blanking[ch] = true;
        self->m_fvTime[ch] = IspTimeCodeGet();
        kfx::os::SemaphoreSignal(self->m_signals[ch][kSignalFV]);
    }
    return 1;
}

// ---- Channels -----------------------------------------------------------------------------------

void CLensControllerDogwood::ChannelStarted(size_t channel) {
    // Starts the drivers before the timer and interrupts, so that events begin to arrive only once
    // the drivers have been told to start. A driver that reports failure is logged, and the
    // channel still counts as started. A channel without a lens control driver is left as it was.
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv)
        return;
    if (drv->Start(false) != 0)
        KFX_ERROR_ALWAYS("%s: %s: %s start failed\n", Name(), "ChannelStarted", drv->Name());
    if (CLensCtrlAfDrv* af = m_afDrv[channel]; af && af->Start() != 0)
        KFX_ERROR_ALWAYS("%s: %s: %s start failed\n", Name(), "ChannelStarted", af->Name());
    LensCtrlStart(kLoopRateHz);
    InterruptsRegister(channel);
    // The flag lets Tick and the I2C signal reach this channel's driver. The count lets
    // SignalProcessor act at all and tells ChannelStopped when the last channel has gone.
    m_started[channel] = true;
    m_startedCount++;
}

void CLensControllerDogwood::ChannelStopped(size_t channel) {
    // Takes things down in the reverse of ChannelStarted: first the event sources, then the focus
    // movement driver, then the lens control driver it works through.
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv)
        return;
    // The guard keeps a stop that has no matching start from taking the count below zero.
    if (m_startedCount > 0)
        m_startedCount--;
    InterruptsUnregister(channel);
    // The timer is shared by the channels, so with two started, the first stop leaves it running
    // and the second one stops it.
    if (m_startedCount == 0)
        LensCtrlStop();
    if (CLensCtrlAfDrv* af = m_afDrv[channel]; af && af->Stop() != 0)
        KFX_ERROR_ALWAYS("%s: %s: %s stop failed\n", Name(), "ChannelStopped", af->Name());
    if (drv->Stop() != 0)
        KFX_ERROR_ALWAYS("%s: %s: %s stop failed\n", Name(), "ChannelStopped", drv->Name());
    m_started[channel] = false;
}

// ---- Signals ------------------------------------------------------------------------------------

long CLensControllerDogwood::SignalProcessor(long semaphore) {
    // With no channel started, pending signals are dropped. An id of 0 is refused because slots
    // without a semaphore also hold 0 and would match it.
    if (m_startedCount == 0 || semaphore == 0)
        return 0;
    for (size_t ch = 0; ch < kChannels; ch++) {
        const kfx::os::SemaphoreId* s = m_signals[ch];
        CLensCtrlDrv* drv = m_ctrlDrv[ch];
        CLensCtrlAfDrv* af = m_afDrv[ch];
        // Row valid ends the blanking period, so the focus movement driver is told `false` with
        // the time the interrupt recorded. Frame valid below begins it and passes `true`. The lens
        // temperature is read out on this edge only.
        if (semaphore == s[kSignalRV]) {
            if (drv) {
                drv->ProcessRVSync();
                drv->TemperatureReadout();
            }
            if (af)
                af->VBlankProcessingSet(false, m_rvTime[ch]);
            return 0;
        }
        if (semaphore == s[kSignalFV]) {
            if (drv)
                drv->ProcessFVSync();
            if (af)
                af->VBlankProcessingSet(true, m_fvTime[ch]);
            return 0;
        }
        // Unlike the other signals, this one also needs the channel itself to be started. An I2C
        // completion that arrives after the stop is consumed without a driver call.
        if (semaphore == s[kSignalI2C]) {
            if (drv && m_started[ch])
                drv->I2CEvent(nullptr, 0);
            return 0;
        }
        if (semaphore == s[kSignalOisModeSwitch]) {
            if (drv)
                drv->OisModeSwitchFlagClear();
            return 0;
        }
        // CmdSetupLensDeviceByChannel gave this semaphore to the focus movement driver, which gets
        // its step timer's expiry back through here.
        if (semaphore == s[kSignalFocusFsm]) {
            if (af)
                af->StepTimerExpired();
            return 0;
        }
        // Raised by CmdPrepareToStop, which returns without waiting for this call.
        if (semaphore == s[kSignalPrepareToStop]) {
            if (af)
                af->PrepareToStop();
            return 0;
        }
    }
    // The tick belongs to no channel, so it is compared after the per-channel semaphores. An id
    // that matches nothing is ignored.
    if (semaphore == m_tickSignal)
        Tick();
    return 0;
}

// Steps the lens loop of the started channels on every timer period and the supply voltage on a
// fraction of them. The count starts at 0, so the voltage step also runs on the first tick; with a
// divisor of 10 it would run on ticks 0, 10 and 20.
void CLensControllerDogwood::Tick() {
    for (size_t ch = 0; ch < kChannels; ch++)
        if (m_started[ch] && m_ctrlDrv[ch])
            m_ctrlDrv[ch]->TimerEvent(nullptr, 0);
    if (m_tickCount % kDynamicVoltageTicks == 0 && m_dvEnable)
        DynamicVoltageStep();
    m_tickCount++;
}

// ---- Dynamic voltage ----------------------------------------------------------------------------

void CLensControllerDogwood::DynamicVoltageStep() {
    // Collects the currents and temperature of channels 0 and 1 and passes them on as one voltage
    // request. The outputs are zeroed before the driver is tested, so a missing module adds no
    // load.
    auto module = [](CLensCtrlDrv* drv, lens::sDynamicVoltageCurrent* currents,
                     float* temperature) {
        *currents = {};
        *temperature = 0;
        if (!drv)
            return;
        // One word holds two signed 16-bit currents, X in the low half and Y above it. For
        // 0xFFF60014, X is 0x0014 = 20 and Y is 0xFFF6 = -10. The casts to int16_t restore the
        // sign, and the shift binds tighter than the mask.
        const uint64_t packed = drv->getCurret();
        currents->oisX = static_cast<int16_t>(packed & 0xFFFF);
        currents->oisY = static_cast<int16_t>(packed >> 16 & 0xFFFF);
        // Stays 0 when the channel has no focus device.
        short focus = 0;
        if (drv->AfDevice())
            drv->AfDevice()->APSGetRawActuatorValue(&focus);
        currents->focus = focus;
        *temperature = drv->LensTemperatureEstimate();
    };
    lens::sDynamicVoltageCurrent a, b;
    float ta = 0, tb = 0;
    module(m_ctrlDrv[0], &a, &ta);
    module(m_ctrlDrv[1], &b, &tb);
    const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    // Platform 161 has no second module.
    if (platform == 161) {
        // Both values are cleared after the readings, so whatever channel 1 reported has no
        // influence on the level.
        b = {};
        tb = 0;
    }
    // One request covers both modules, so the hotter one decides: 30.0 and 42.5 give 42.5. A
    // missing module reports 0.
    DynamicVoltage(a, b, std::max(ta, tb), m_dvMargin, IspTimeCodeGet());
}

void CLensControllerDogwood::DynamicVoltage(const lens::sDynamicVoltageCurrent& a,
                                            const lens::sDynamicVoltageCurrent& b,
                                            float temperature, float margin, uint64_t) {
    // Turns the readings into a level in volts. The conversion to what the power supply expects is
    // left to VoltageRequest, which the two classes implement differently.
    VoltageRequest(lens::DynamicVoltageLevel(m_dvCoefficients, a, b, temperature, margin));
}

// Converts volts to a DAC code and writes it only when it differs from the last one, so two nearby
// levels that map to the same code cause a single write. The code travels in the integer argument
// and the float is left at 0.
void CLensControllerDogwood::VoltageRequest(float volts) {
    const uint32_t code = lens::DogwoodVoltageCode(volts);
    if (CPowerSupply::instance && m_dvEnable && code != m_dvLast)
        CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_FOCUS_DAC_CODE, 0.0f,
                                              static_cast<int>(code), CPowerSupply::kNoChannel);
    m_dvLast = code;
}

// ---- Inputs -------------------------------------------------------------------------------------

void CLensControllerDogwood::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t,
                                             void*) {
    // Input numbers run through the channels in blocks. With 4 inputs per channel, input 6 would
    // be channel 1, kind 2. The kind selects the case below.
    const size_t channel = input / kInputsPerChannel;
    TraceEvent(FWMARK_EVENT_CBESBUFFERIN);
    if (channel < kChannels && buffers) {
        switch (input % kInputsPerChannel) {
        case kInputCapture:
            CaptureData(channel, count, buffers);
            break;
        case kInputMotion:
            // A motion buffer that is null, has no plane or is too short for the record is skipped
            // on its own, and the remaining ones are still processed.
            for (size_t k = 0; k < count; k++) {
                CBuffer* b = buffers[k];
                if (!b || b->PlaneCount() == 0 || b->Payload(0) < sizeof(sMotionDataMeta))
                    continue;
                // Both drivers get the same record. The lens control driver also gets the two
                // switches that CmdApsMotion and CmdOisMotion store for this channel.
                const auto* motion = static_cast<const sMotionDataMeta*>(Payload(b));
                if (CLensCtrlAfDrv* af = m_afDrv[channel])
                    af->MotionDataProcess(motion);
                if (CLensCtrlDrv* drv = m_ctrlDrv[channel])
                    drv->MotionDataProcess(motion, m_apsMotion[channel], m_oisMotion[channel]);
            }
            break;
        case kInputFocus:
            // Only the first buffer is used. A channel set up with `focusFsm` has no focus
            // movement driver, so its requests are ignored here.
            if (m_afDrv[channel] && count > 0)
                m_afDrv[channel]->AfControl(0, Payload(buffers[0]));
            break;
        default:
            break;
        }
    }
    // Buffers are released in this one place, including those for an unknown channel or input. The
    // branches above must not release them as well.
    for (size_t k = 0; buffers && k < count; k++)
        if (buffers[k])
            buffers[k]->Release();
}

// Completes one frame: the drivers write their fields into the internal record, the host record
// and its copy, the waiting party is signalled, and then the next frame's record gets its focus
// positions. Parts whose buffer or driver is missing are skipped one by one.
void CLensControllerDogwood::CaptureData(size_t channel, size_t count, CBuffer** buffers) {
    // An index past `count` reads as null, so a short set of buffers is handled like one with
    // empty places.
    auto at = [&](size_t k) { return k < count ? buffers[k] : nullptr; };
    auto* meta = static_cast<sMetaData*>(Payload(at(kBufferMeta)));
    CBuffer* host = at(kBufferHostMeta);
    CBuffer* copy = at(kBufferHostMetaCopy);
    CLensCtrlDrv* drv = m_ctrlDrv[channel];
    CLensCtrlAfDrv* af = m_afDrv[channel];
    // The focus movement driver takes the channel's first record when it has not started.
    if (af && meta && !af->FocusStarted() && af->FocusStart(at(kBufferMeta)) != 0)
        KFX_ERROR("%s: %s: focus start failed", Name(), "BufferProcessor");
    // The lens control driver closes the frame, then writes its fields of both records.
    if (drv) {
        // SignalProcessor makes the same call on the frame-valid signal. Here it ensures the frame
        // is closed before its fields are written.
        drv->ProcessFVSync();
        if (meta)
            drv->UpdateInternalMetaData(meta);
        if (host) {
            auto* record = static_cast<uint8_t*>(Payload(host));
            // The copy is made from the host record just written, so it is skipped when that
            // update fails or when there is no second buffer.
            if (drv->UpdateHostMetaData(record, host->PlaneSize(0), m_fvTime[channel]) == 0 && copy)
                drv->CopyHostMetaData(static_cast<uint8_t*>(Payload(copy)), copy->PlaneSize(0),
                                      record, host->PlaneSize(0));
        }
        // Comes after the metadata updates, so the records are written before the driver is told
        // of the new frame. It is called even when the frame has no internal record, with a null
        // pointer.
        drv->NewFrame(meta);
    } else {
        KFX_WARN("LensC (ch %zu): previous frame not done yet, input dropped", channel);
    }
    // The focus movement driver's fields follow from the frame's two focus-movement inputs.
    CBuffer* focusIn = at(kBufferFocus1);
    CBuffer* focusOut = at(kBufferFocus2);
    // The order of the conditions matters. The internal update runs as soon as both payloads
    // exist, and `host` is tested last, so a frame without a host record still gets its internal
    // fields.
    if (af && af->FocusStarted() && Payload(focusIn) && Payload(focusOut) &&
        af->UpdateInternalMetaData(focusIn, focusOut) == 0 && host) {
        auto* record = static_cast<uint8_t*>(Payload(host));
        if (af->UpdateHostMetaData(record, host->PlaneSize(0)) == 0 && copy)
            af->CopyHostMetaData(static_cast<uint8_t*>(Payload(copy)), copy->PlaneSize(0), record,
                                 host->PlaneSize(0));
    }
    // The frame history waits on this before it lets the frame's metadata go. The kernel's
    // signal has no failure to report.
    if (meta && meta->lensDoneSignal != 0)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(meta->lensDoneSignal));
    // The next frame's record carries, for this channel's object distance, the logical focus
    // position of every channel's lens in its own mode.
    CBuffer* next = at(kBufferFocus2);
    // This is the same buffer as `focusOut` above, now read as a metadata record. It must be large
    // enough for a whole sMetaData before a field is written into it.
    if (drv && Payload(next) && next->PlaneSize(0) >= sizeof(sMetaData)) {
        int32_t distance[2] = {};
        drv->ApsDistanceGet(distance);
        auto* record = static_cast<sMetaData*>(Payload(next));
        for (size_t k = 0; k < kChannels; k++) {
            const CLensCtrlDrv* lens = m_ctrlDrv[k];
            // A channel without a lens or focus device reports 0. Only the first of the two
            // distance words is used, and it is the same for each lens.
            int position = 0;
            if (lens && lens->AfDevice())
                lens->AfDevice()->APSGetZLogicalFocusPosFromObjectDist(
                    distance[0], lens->ApsRunModeGet(), &position);
            record->focusFromObjectDistance[k] = position;
        }
    }
}

// Accepts a small message on the capture input: four bytes of mode, then one flag byte, hence the
// minimum of 5. On a little-endian machine the bytes 2, 0, 0, 0, 1 enter mode 2. With a last byte
// of 0 the mode is ignored and the switch is left.
void CLensControllerDogwood::DataProcessor(size_t input, size_t size, void* data) {
    const size_t channel = input / kInputsPerChannel;
    if (input % kInputsPerChannel != kInputCapture || channel >= kChannels || !Driver(channel) ||
        !data || size < 5)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t mode = 0;
    std::memcpy(&mode, bytes, sizeof(mode));
    if (bytes[4] != 0)
        Driver(channel)->OisModeSwitchEnter(mode);
    else
        Driver(channel)->OisModeSwitchExit();
}

// ---- Commands -----------------------------------------------------------------------------------

unsigned long CLensControllerDogwood::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                                   unsigned long, void* params) {
    // Checks a command before its handler sees it: the buffer holds a full header, the id has a
    // handler, and the channel is in range. Handlers rely on this and index the per-channel arrays
    // without testing the channel again.
    auto fail = static_cast<unsigned long>(-1L);
    if (!params || paramBytes < kHeaderBytes) {
        KFX_ERROR_ALWAYS("%s: %s: Unsupported command %zu\n", Name(), "CmdProcessorCommon",
                         static_cast<size_t>(id));
        return fail;
    }
    auto* args = static_cast<uint8_t*>(params);
    sLcCmdHeader header;
    std::memcpy(&header, args, sizeof(header));
    // The id is tested before it indexes the table. Entries naming CmdUnsupported are treated like
    // missing ones, so they are logged and refused without being called.
    const Handler handler = id < kLcCmdCount ? kHandlers[id] : nullptr;
    if (!handler || handler == &CLensControllerDogwood::CmdUnsupported) {
        KFX_ERROR_ALWAYS("%s: %s: Unsupported command %zu\n", Name(), "CmdProcessorCommon",
                         static_cast<size_t>(id));
        return fail;
    }
    // No caller has more than six channels; a larger index must not reach the tables.
    const bool global = id == kLcCmdDynamicVoltageEnable || id == kLcCmdDynamicVoltageMarginSet ||
                        id == kLcCmdSpecial70 || id == kLcCmdSpecial71;
    // The dynamic voltage commands act on the whole controller and ignore the channel, so theirs
    // is not checked.
    if (!global && header.channel >= kChannels)
        return fail;
    // Widening to a signed type first keeps the sign, so a handler's -1 comes out equal to `fail`.
    return static_cast<unsigned long>(
        static_cast<long>((this->*handler)(static_cast<size_t>(header.channel), args, paramBytes)));
}

using D = CLensControllerDogwood;
// The position in the list is the command id, so id 62 reaches CmdMoveToPosition. An entry
// inserted or removed in the middle shifts all later commands. Too many entries do not compile,
// while too few leave null handlers at the end, which CmdProcessor refuses.
const D::Handler D::kHandlers[kLcCmdCount] = {
    &D::CmdReset,
    &D::CmdSetupLensDeviceByChannel,
    &D::CmdPropertyWrite,
    &D::CmdPropertyRead,
    &D::CmdAccepted,
    &D::CmdAccepted,
    &D::CmdUnsupported,
    &D::CmdAccepted,
    &D::CmdAccepted,
    &D::CmdAccepted,
    // 10 to 15: the OIS run mode, position and actuator.
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisBoostModeSet,
    // 17 to 21: the OIS boost mode, bias, temperature, end stops and preview limit.
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdOisLoop,
    &D::CmdLensTemperatureGet,
    // 23 to 29: the focus position loop's mode, position and actuator.
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdPwmModeSet,
    // 31 to 46: the position loop's bias, distance, focal length, offsets and calibrations.
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdApsLoop,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdDynamicVoltageEnable,
    &D::CmdDynamicVoltageMarginSet,
    // 49 to 56: the plant identification and end-stop calibrations.
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdApsCalibration,
    &D::CmdTvxEndStop,
    &D::CmdTvxEndStop,
    &D::CmdAccepted,
    &D::CmdUnsupported,
    &D::CmdPrepareToStop,
    &D::CmdApsMotion,
    &D::CmdOisMotion,
    &D::CmdMoveToPosition,
    &D::CmdPflDacFitGet,
    &D::CmdRingingSet,
    &D::CmdRingingGet,
    &D::CmdRecover,
    &D::CmdFocusPositionSet,
    &D::CmdSuspend,
    &D::CmdFocusGravityZOverride,
    &D::CmdAccepted,
    &D::CmdAccepted,
};

// Also the answer of CmdApsLoop and CmdOisLoop to an id that the table sends them but their switch
// does not know.
int D::CmdUnsupported(size_t, uint8_t*, size_t) {
    return -1;
}

// The focus position loop's mode, position, actuator, bias and distance. A channel without a
// driver accepts them as doing nothing.
int D::CmdApsLoop(size_t channel, uint8_t* args, size_t bytes) {
    // Several ids share this handler and its signature does not carry the id, so the id is taken
    // from the command now being processed.
    CLensCtrlDrv* drv = Driver(channel);
    sCIOObjectCmd* frame = CurrentCommand();
    if (!drv || !frame)
        return 0;
    // The comparison comes before the subtraction because an unsigned difference below zero would
    // wrap to a huge size and pass the length tests below.
    const size_t given = bytes < kHeaderBytes ? 0 : bytes - kHeaderBytes;
    // Holds the argument of the cases that take a plain number. It stays 0 when fewer than four
    // bytes were given, so those cases test `given` before they use it.
    int32_t word = 0;
    if (given >= sizeof(word))
        std::memcpy(&word, args + kHeaderBytes, sizeof(word));
    const auto id = static_cast<uint32_t>(frame->id);
    switch (id) {
    case kLcCmdApsRunModeSet:
        if (given < sizeof(word))
            return -1;
        drv->ApsModeSet(static_cast<eLCAbsolutePositionSystemMode>(word));
        return 0;
    case kLcCmdApsRunModeGet:
    case kLcCmdApsRunModeInUseGet: {
        if (given < sizeof(uint32_t))
            return -1;
        // One id reports the mode that was asked for, the other the mode in use. The two can
        // differ, so they are not interchangeable.
        const uint32_t mode =
            id == kLcCmdApsRunModeGet ? drv->ApsRequestedModeGet() : drv->ApsRunModeGet();
        Reply(args, mode);
        return 0;
    }
    case kLcCmdApsPositionSet: {
        sLCCmdApsPositionSet record{};
        if (!Args(args, bytes, &record))
            return -1;
        drv->ApsPositionSet(record.target);
        return 0;
    }
    case kLcCmdApsPositionGet: {
        sLCCmdApsPositionGet record{};
        // Reading commands test for room without copying anything in, because Reply writes the
        // whole record and checks nothing itself.
        if (given < sizeof(record))
            return -1;
        drv->ApsPositionGet(record.words);
        Reply(args, record);
        return 0;
    }
    case kLcCmdApsActuatorSet: {
        sLCCmdApsActuator record{};
        if (!Args(args, bytes, &record))
            return -1;
        return drv->ApsActuatorSet(record.raw);
    }
    case kLcCmdApsActuatorGet: {
        sLCCmdApsActuator record{};
        if (given < sizeof(record))
            return -1;
        // The reply is written whatever the status. On failure the caller gets the status together
        // with the value the record then holds, which starts as 0.
        const int status = drv->ApsActuatorGet(&record.raw);
        Reply(args, record);
        return status;
    }
    case kLcCmdApsAfeOn: {
        sLcCmdFlag flag;
        if (!Args(args, bytes, &flag))
            return -1;
        drv->ApsAfeBiasOn(flag.on != 0);
        return 0;
    }
    case kLcCmdApsDistanceSet:
        if (given < sizeof(word))
            return -1;
        return drv->ApsDistanceSet(word);
    case kLcCmdApsDistanceGet: {
        sLCCmdApsDistanceGet record{};
        if (given < sizeof(record))
            return -1;
        drv->ApsDistanceGet(record.words);
        Reply(args, record);
        return 0;
    }
    default:
        return CmdUnsupported(channel, args, bytes);
    }
}

// The stabiliser's mode, position, actuator, bias, temperature, end stops and preview limit. A
// channel without a driver accepts them as doing nothing.
int D::CmdOisLoop(size_t channel, uint8_t* args, size_t bytes) {
    // Follows the scheme of CmdApsLoop: the id comes from the current command, inputs go through
    // Args, and outputs are tested for room before Reply.
    CLensCtrlDrv* drv = Driver(channel);
    sCIOObjectCmd* frame = CurrentCommand();
    if (!drv || !frame)
        return 0;
    const size_t given = bytes < kHeaderBytes ? 0 : bytes - kHeaderBytes;
    switch (static_cast<uint32_t>(frame->id)) {
    case kLcCmdOisRunModeSet: {
        sLcCmdWord mode;
        if (!Args(args, bytes, &mode))
            return -1;
        drv->OisModeSet(mode.value);
        return 0;
    }
    case kLcCmdOisRunModeGet:
        if (given < sizeof(uint32_t))
            return -1;
        // Reply copies as many bytes as the getter's return type has, so that type must agree with
        // the size tested just before. The same holds for the boost mode and the temperature
        // below.
        Reply(args, drv->OisModeGet());
        return 0;
    case kLcCmdOisPositionSet: {
        sLCCmdOisPositionSet record{};
        if (!Args(args, bytes, &record))
            return -1;
        drv->OisPositionSet(record.x, record.y);
        return 0;
    }
    case kLcCmdOisPositionGet: {
        sLCCmdOisPositionGet record{};
        if (given < sizeof(record))
            return -1;
        drv->OisPositionGet(&record);
        Reply(args, record);
        return 0;
    }
    case kLcCmdOisActuatorSet: {
        sLCCmdOisActuator record{};
        if (!Args(args, bytes, &record))
            return -1;
        drv->OisActuatorSet(record.x, record.y);
        return 0;
    }
    case kLcCmdOisActuatorGet: {
        sLCCmdOisActuator record{};
        if (given < sizeof(record))
            return -1;
        const int status = drv->OisActuatorGet(&record.x, &record.y);
        Reply(args, record);
        return status;
    }
    case kLcCmdOisBoostModeGet:
        if (given < sizeof(uint32_t))
            return -1;
        Reply(args, drv->OisBoostModeGet());
        return 0;
    case kLcCmdOisAfeOn: {
        sLcCmdFlag flag;
        if (!Args(args, bytes, &flag))
            return -1;
        drv->OisAfeBiasOn(flag.on != 0);
        return 0;
    }
    case kLcCmdOisTemperatureGet:
        if (given < sizeof(int16_t))
            return -1;
        Reply(args, drv->OisTemperatureGet());
        return 0;
    case kLcCmdOisEndstopGet: {
        sLCCmdOisEndstopGet record{};
        if (given < sizeof(record))
            return -1;
        int32_t limits[4] = {};
        drv->OisEndstopGet(limits);
        record = {limits[0], limits[1], limits[2], limits[3]};
        Reply(args, record);
        return 0;
    }
    case kLcCmdOisActivePreviewLimit: {
        sLcCmdWord limit;
        if (!Args(args, bytes, &limit))
            return -1;
        // The word arrives unsigned and is read as signed, so 0xFFFFFFFF becomes -1.
        drv->OisActivePreviewLimitSet(static_cast<int32_t>(limit.value));
        return 0;
    }
    default:
        return CmdUnsupported(channel, args, bytes);
    }
}

// The stabiliser's end-stop measurement into the caller's area, and its stored record.
int D::CmdTvxEndStop(size_t channel, uint8_t* args, size_t bytes) {
    CLensCtrlDrv* drv = Driver(channel);
    sCIOObjectCmd* frame = CurrentCommand();
    if (!drv || !frame)
        return 0;
    // This id carries a pointer to the caller's result area, not the result itself. The
    // measurement is written straight through it, so the area must stay valid until the command
    // returns. A null pointer is refused.
    if (static_cast<uint32_t>(frame->id) == kLcCmdTvxEndStopCalibration) {
        sLcCmdTvxEndStop area{};
        if (!Args(args, bytes, &area) || !area.result)
            return -1;
        return drv->TvxEndStopCalibration(area.result);
    }
    // The other id carries the whole calibration record inside the arguments, so nothing of the
    // caller's is referenced beyond them.
    sLCTvxEndStopCalibration record{};
    if (!Args(args, bytes, &record))
        return -1;
    return drv->TvxEndStopCalibrationSet(record);
}

// Stops and restarts only the lens control driver. The focus movement driver, timer, interrupts
// and started state are not touched.
int D::CmdReset(size_t channel, uint8_t*, size_t) {
    if (CLensCtrlDrv* drv = Driver(channel)) {
        drv->Stop();
        drv->Start(false);
    }
    CLogger::Print("%s: %s: Reset unsupported!\n", Name(), "CmdProcessorCommon");
    return 0;
}

// Creates a channel's drivers from the devices in the command. Only the focus device is checked
// for null here; the stabiliser and sensor pointers are passed on as given. Until this has run,
// most commands for the channel find no driver and do nothing.
int D::CmdSetupLensDeviceByChannel(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdSetup setup;
    if (!Args(args, bytes, &setup) || !setup.af)
        return -1;
    char name[CObject::kNameLength];
    std::snprintf(name, sizeof(name), "LensDrv%zu", channel);
    // Lends the driver two of the semaphores that Initialization acquired. When they are raised,
    // SignalProcessor answers with I2CEvent and OisModeSwitchFlagClear on the same channel.
    const CLensCtrlDrv::Semaphores semaphores{m_signals[channel][kSignalI2C],
                                              m_signals[channel][kSignalOisModeSwitch]};
    // A second set-up of the channel replaces its drivers: the old ones go first.
    delete m_afDrv[channel];
    // Must be cleared even though it may be filled again below: with `focusFsm` set no new focus
    // movement driver is made, and the slot would keep pointing at the deleted one. This driver
    // goes first because it holds a pointer to the lens control driver.
    m_afDrv[channel] = nullptr;
    delete m_ctrlDrv[channel];
    m_ctrlDrv[channel] =
        new CLensCtrlDrv(name, this, setup.af, setup.ois, setup.sensor, setup.focusFsm, semaphores,
                         static_cast<uint32_t>(channel), kLoopRateHz, nullptr);
    if (!m_ctrlDrv[channel])
        return -1;
    // A capture filter that runs focus movement with its own state machine moves the lens itself;
    // otherwise the focus movement driver takes the focus filter's requests, whatever the module:
    // its moves go through the lens control driver, whose loops hold a closed-loop lens.
    if (!setup.focusFsm) {
        std::snprintf(name, sizeof(name), "LensAfDrv%zu", channel);
        m_afDrv[channel] =
            new CLensCtrlAfDrv(name, this, static_cast<unsigned>(channel), m_ctrlDrv[channel],
                               static_cast<long>(m_signals[channel][kSignalFocusFsm]));
    }
    return 0;
}

// The focus movement driver's properties: true when `p` is one of them (a channel without the
// driver ignores them). Reads fill the value of the two that report their switch.
bool D::AfPropertyAccess(size_t channel, sLcCmdProperty* p, bool write) {
    // Claims just these three ids. The result tells the property commands whether to stop here or
    // go on to the lens control driver.
    if (p->id != kLcPropertyAfEarlyCompletion && p->id != kLcPropertyAfFractionalSteps &&
        p->id != kLcPropertyAfReportOlPosition)
        return false;
    CLensCtrlAfDrv* af = FocusMovementDriver(channel);
    // Still reports the property as handled, so its id is not passed on to a driver that has no
    // use for it.
    if (!af)
        return true;
    const bool on = p->value != 0;
    switch (p->id) {
    case kLcPropertyAfEarlyCompletion:
        if (write)
            af->EarlyCompletionSet(on);
        break;
    case kLcPropertyAfFractionalSteps:
        if (write)
            af->FractionalStepsEnable(on);
        else
            p->value = af->FractionalStepsEnabled() ? 1 : 0;
        break;
    default:
        if (write)
            af->ReportOLPositionSet(on);
        else
            p->value = af->ReportOLPosition() ? 1 : 0;
        break;
    }
    return true;
}

// Looks for the property in stages: the focus movement driver first, then the cases below, then
// ApsPropertyAccess for the rest. A channel without a lens control driver accepts the write and
// does nothing.
int D::CmdPropertyWrite(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdProperty p;
    if (!Args(args, bytes, &p))
        return -1;
    if (p.id == kLcPropertyNotImplemented) {
        CLogger::Print("%s: Unsupported property: %d (not yet implemented)\n", "CmdPropertyWrite",
                       static_cast<int>(p.id));
        return 0;
    }
    if (AfPropertyAccess(channel, &p, true))
        return 0;
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv)
        return 0;
    switch (p.id) {
    case kLcPropertyMetaLogCollect:
        drv->MetaLogCollectSet(p.value != 0);
        break;
    case kLcPropertyPowerRegOffset:
        drv->SetPowerRegOffset(p.value);
        break;
    case kLcPropertyOisVerbose:
        drv->OisVerboseFlag(p.value != 0);
        break;
    case kLcPropertyOisContactStop:
        drv->OisContactStopValueSet(p.value);
        break;
    case kLcPropertyOisFfwOverride:
        drv->OisSetFFWOverride(p.value != 0);
        break;
    case kLcPropertyOisInnerLoop:
        drv->OisInnerLoopSet(p.value != 0);
        break;
    case kLcPropertyOisController:
        // The controller may be exchanged only while the channel is stopped, because a running
        // loop would otherwise change controllers between two ticks.
        if (m_started[channel]) {
            CLogger::Print("%s: controller set fail while streaming\n", "CmdPropertyWrite");
            return -1;
        }
        drv->OisSelectController(p.value);
        break;
    case CLensCtrlDrv::kPropertyOisModeSwitch:
    case CLensCtrlDrv::kPropertyOisSettleTest:
        drv->PropertyAccess(p.id, p.value, true);
        break;
    default:
        return ApsPropertyAccess(channel, drv, &p, true);
    }
    return 0;
}

// The caller sends a whole property and gets it back with the value filled in. Since Args has
// accepted the same type, Reply is known to fit.
int D::CmdPropertyRead(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdProperty p;
    if (!Args(args, bytes, &p))
        return -1;
    if (p.id == kLcPropertyNotImplemented) {
        CLogger::Print("%s: Unsupported property: %d (not yet implemented)\n", "CmdPropertyRead",
                       static_cast<int>(p.id));
        return 0;
    }
    if (AfPropertyAccess(channel, &p, false)) {
        Reply(args, p);
        return 0;
    }
    const CLensCtrlDrv* drv = Driver(channel);
    if (!drv)
        return 0;
    switch (p.id) {
    // Marks 1 to 4 are held under indexes 0 to 3.
    case kLcPropertyMetaLogMark1:
        p.value = drv->MetaLogMark(0);
        break;
    case kLcPropertyMetaLogMark2:
        p.value = drv->MetaLogMark(1);
        break;
    case kLcPropertyMetaLogMark3:
        p.value = drv->MetaLogMark(2);
        break;
    case kLcPropertyMetaLogMark4:
        p.value = drv->MetaLogMark(3);
        break;
    case kLcPropertyOisContactStop:
        p.value = static_cast<uint32_t>(drv->OisContactStopValueGet());
        break;
    default:
        // ApsPropertyAccess serves reads and writes alike and so takes a driver that is not const.
        // The `false` selects reading.
        ApsPropertyAccess(channel, const_cast<CLensCtrlDrv*>(drv), &p, false);
        break;
    }
    Reply(args, p);
    return 0;
}

int D::CmdOisBoostModeSet(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdWord mode;
    if (!Args(args, bytes, &mode))
        return -1;
    int status = 0;
    if (CLensCtrlDrv* drv = Driver(channel))
        drv->OisBoostModeSet(mode.value);
    // The actuator supply follows the boost mode, with or without a driver.
    if (CPowerSupply::instance)
        CPowerSupply::instance->MiscOutputSet(
            POWER_OUTPUT_FOCUS_LEVEL, 0.0f, static_cast<int>(mode.value), CPowerSupply::kNoChannel);
    return status;
}

// The room for the reply is tested before the driver is looked up, so a short buffer fails even on
// a channel without a driver. The value starts at 0 and is sent back with the driver's status,
// whether or not the reading worked.
int D::CmdLensTemperatureGet(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdTemperature t{};
    if (bytes < kHeaderBytes + sizeof(t))
        return -1;
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv)
        return 0;
    const int rc = drv->LensTemperatureGet(&t.temperature);
    Reply(args, t);
    return rc;
}

int D::CmdPwmModeSet(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdPwm pwm;
    if (!Args(args, bytes, &pwm))
        return -1;
    if (CLensCtrlDrv* drv = Driver(channel))
        drv->PWMModeset(pwm.a, pwm.b);
    return 0;
}

// Sets the flag that Tick and VoltageRequest test. Nothing is sent from here, so switching off
// does not itself change the supply.
int D::CmdDynamicVoltageEnable(size_t, uint8_t* args, size_t bytes) {
    sLcCmdFlag flag;
    if (!Args(args, bytes, &flag))
        return -1;
    m_dvEnable = flag.on != 0;
    return 0;
}

// The margin arrives as a fixed-point number with 8 fraction bits: 384 becomes 1.5 and 64 becomes
// 0.25. It is used from the next voltage step on.
int D::CmdDynamicVoltageMarginSet(size_t, uint8_t* args, size_t bytes) {
    sLcCmdMargin margin;
    if (!Args(args, bytes, &margin))
        return -1;
    m_dvMargin = static_cast<float>(margin.margin) / 256;
    return 0;
}

// Only raises the semaphore, so a return of 0 does not mean the focus movement driver is ready to
// stop. With no channel started the signal would be dropped by SignalProcessor, so it is not
// raised.
int D::CmdPrepareToStop(size_t channel, uint8_t*, size_t) {
    if (m_startedCount > 0)
        kfx::os::SemaphoreSignal(m_signals[channel][kSignalPrepareToStop]);
    return 0;
}

// Stored for the motion input, where BufferProcessor passes it to the lens control driver with
// each record. It is kept even if the channel has no driver yet.
int D::CmdApsMotion(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdFlag flag;
    if (!Args(args, bytes, &flag))
        return -1;
    m_apsMotion[channel] = flag.on != 0;
    return 0;
}

// The stabiliser's counterpart of CmdApsMotion, stored and passed on in the same way.
int D::CmdOisMotion(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdFlag flag;
    if (!Args(args, bytes, &flag))
        return -1;
    m_oisMotion[channel] = flag.on != 0;
    return 0;
}

int D::CmdMoveToPosition(size_t channel, uint8_t* args, size_t bytes) {
    sLCCmdMoveToPosition move;
    // Remains -1 if the arguments are too short. A channel without a driver reports 0, as if the
    // move had been made.
    int rc = -1;
    if (Args(args, bytes, &move)) {
        CLensCtrlDrv* drv = Driver(channel);
        rc = drv ? drv->MoveToPosition(move) : 0;
    }
    // Taken, carried out or not: the poster no longer waits for it. A move posted as a plain
    // command (the host's, by id) was not counted as owed and is not counted here either, even
    // when it is taken while a posted move waits behind it.
    sLcCmdHeader header;
    // Can be read even when Args failed, because CmdProcessor has already checked that a full
    // header is present. This is what lets a malformed posted move be counted too.
    std::memcpy(&header, args, sizeof(header));
    // Both conditions are needed: the mark shows the move was posted, and MoveOwed shows that one
    // is still outstanding. The release half of the memory order makes the driver's work visible
    // to a thread that reads the new count with acquire.
    if (header.unused == kLcPostedMove && MoveOwed(channel))
        m_movesDone[channel].fetch_add(1, std::memory_order_acq_rel);
    return rc;
}

// Replies with three 32-bit words, so 12 bytes are needed behind the header. Without a sensor they
// are all 0.
int D::CmdPflDacFitGet(size_t channel, uint8_t* args, size_t bytes) {
    if (bytes < kHeaderBytes + 3 * sizeof(uint32_t))
        return -1;
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv)
        return 0;
    // The channel's image sensor's fit of the focus DAC against the lens position: slope, sag
    // and intercept, each as the bits of a single-precision number.
    float fit[3] = {};
    if (const CImageSensor* sensor = drv->Sensor())
        sensor->ReadoutTimingGet(&fit[0], &fit[1], &fit[2]);
    // Copies the bits without converting the values, so 1.0 is sent as 0x3F800000. The caller must
    // turn them back the same way.
    uint32_t words[3];
    std::memcpy(words, fit, sizeof(words));
    Reply(args, words);
    return 0;
}

int D::CmdRingingSet(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdFlag flag;
    if (!Args(args, bytes, &flag))
        return -1;
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv) {
        CLogger::Print("LC_CMD_AF_RINGING_CONTROL_SET pCtrlDrvArray = null\n");
        return 0;
    }
    return drv->EnableAFRingingControlSet(flag.on);
}

// Tests the room for the flag itself because nothing is read from the caller, then replies with
// the flag and returns the driver's own status.
int D::CmdRingingGet(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdFlag flag{};
    if (bytes < kHeaderBytes + sizeof(flag))
        return -1;
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv) {
        CLogger::Print("LC_CMD_AF_RINGING_CONTROL_GET pCtrlDrvArray = null\n");
        return 0;
    }
    const int rc = drv->EnableAFRingingControlGet(&flag.on);
    Reply(args, flag);
    return rc;
}

// Recovery runs only when the safe mode word is not 0. In the normal state the command is accepted
// and changes nothing.
int D::CmdRecover(size_t channel, uint8_t*, size_t) {
    CLensCtrlDrv* drv = Driver(channel);
    if (drv && drv->SafeModeWord() != 0)
        drv->RecoverFromSafeMode();
    return 0;
}

int D::CmdFocusPositionSet(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdFocusPosition p;
    if (!Args(args, bytes, &p))
        return -1;
    // The host's position is both the lens position and the focus value the metadata reports
    // once the lens is there; the second word is the capture filter's speed.
    CLensCtrlAfDrv* af = FocusMovementDriver(channel);
    if (!af)
        return 0;
    // The reported focus value has only 16 bits, so it is capped and not wrapped: for 70000 the
    // lens position stays 70000 and the focus value becomes 65535.
    const uint16_t position = static_cast<uint16_t>(std::min<uint32_t>(p.position, 0xFFFF));
    // Any failure code of the driver becomes -1, the value CmdProcessor itself uses for failure.
    // CmdFocusGravityZOverride does the same.
    return af->FocusPositionSet(p.position, position) == 0 ? 0 : -1;
}

int D::CmdSuspend(size_t channel, uint8_t*, size_t) {
    if (CLensCtrlDrv* drv = Driver(channel))
        drv->Suspend();
    return 0;
}

int D::CmdFocusGravityZOverride(size_t channel, uint8_t* args, size_t bytes) {
    sLcCmdGravityZ g;
    if (!Args(args, bytes, &g))
        return -1;
    CLensCtrlAfDrv* af = FocusMovementDriver(channel);
    if (!af)
        return 0;
    return af->FocusGravityZOverride(g.on, g.z) == 0 ? 0 : -1;
}

// Hands a position to one channel's driver and is silently ignored when that channel has none.
void D::SetAdjacentLensPosition(uint64_t channel, int32_t x, int32_t y) {
    if (CLensCtrlDrv* drv = Driver(channel))
        drv->AdjacentLensPositionSet(x, y);
}

// A result of 0 also stands for a channel without a driver, so the caller cannot tell that case
// from a position word of 0.
uint64_t D::GetLensPosition(uint64_t channel) const {
    const CLensCtrlDrv* drv = Driver(channel);
    return drv ? drv->GetLensPosition() : 0;
}

// ---- The current generation ---------------------------------------------------------------------

CLensControllerFennel::CLensControllerFennel(const char* name, CObject* parent, int priority,
                                             uint32_t unused, size_t channels)
    : CLensControllerDogwood(name, parent, priority, unused, channels, kInputsPerChannel, 0, 0) {
    // Unlike the base class, this one initializes itself on construction, with no signals from the
    // caller. The call sits in this constructor's body, where virtual calls already reach this
    // class's versions; in the base's constructor they would not.
    Initialization(nullptr, 0);
    TraceEvent(FWMARK_EVENT_LC_CREATED);
}

// Here sources 3, 4 and 5 stand for channels 1, 2 and 3, and other numbers again fall to channel
// 0.
size_t CLensControllerFennel::ChannelOfSource(uint32_t source) const {
    return source >= 3 && source <= 5 ? source - 2 : 0;
}

// The supply takes a voltage here, not a DAC code: 2.8 V goes out as 2800 in the float argument,
// with -1 in the integer one. Whole millivolts are used only to detect a change, so m_dvLast holds
// millivolts in this class and a code in the base.
void CLensControllerFennel::VoltageRequest(float volts) {
    if (!CPowerSupply::instance)
        return;
    const uint32_t mv = lens::FennelVoltageMillivolts(volts);
    if (m_dvEnable && mv != m_dvLast)
        CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_FOCUS_VOLTAGE, volts * 1000, -1,
                                              CPowerSupply::kNoChannel);
    m_dvLast = mv;
}
