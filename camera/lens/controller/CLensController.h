#pragma once

// The lens controller: the one task in which the lens work of every camera channel runs. Other
// tasks call its operations, which post commands to that task; the capture filter's frames
// ("IC2LC"), motion samples and focus requests arrive on its inputs (four per channel); a 1 kHz
// ISP timer and the sensor interface's frame interrupts only signal it. Per channel it holds a
// lens control driver (and, where the capture filter runs no focus state machine of its own, a
// focus movement driver), made when the capture filter hands over the channel's actuators.
//
// CLensController carries the posting operations; CLensControllerDogwood the task and everything
// it runs; CLensControllerFennel, the current generation, its platforms, interrupt sources and
// supply request.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/controller/dynamic_voltage.h"
#include "camera/lens/controller/lens_controller_commands.h"
#include "camera/lens/vis/stabilisation_geometry.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"

class CISPTimer;
class CLensCtrlAfDrv;
enum eQispInterruptSource : uint32_t;

class CLensController : public CMultiFilter {
public:
    static constexpr size_t kChannels = 6;
    static constexpr size_t kInputsPerChannel = 4;
    enum eInput : size_t { kInputCapture = 0, kInputMotion = 1, kInputUnused = 2, kInputFocus = 3 };
    // Positions in the capture filter's buffer list (input 0).
    enum eCaptureBuffer : size_t {
        kBufferMeta = 1,
        kBufferHostMeta = 2,
        kBufferFocus1 = 3,
        kBufferFocus2 = 4,
        kBufferHostMetaCopy = 5,
    };

    CLensController(const char* name, CObject* parent, int priority, size_t channels,
                    size_t inputsPerChannel, size_t outputsPerChannel, size_t poolsPerOutput);
    ~CLensController() override;

    // Posted and waited for; 0 or a posting error, else the handler's status.
    int SetupLensDeviceByChannel(uint32_t channel, CAutoFocusDevice* af, COisDevice* ois,
                                 CImageSensor* sensor, void* focusFsm);
    int PropertyWrite(uint64_t channel, uint32_t id, uint32_t value);
    int PropertyRead(uint64_t channel, uint32_t id, uint32_t* value);
    int OisRunModeSet(uint64_t channel, uint32_t mode);
    int OisBoostModeSet(uint64_t channel, uint32_t mode);
    int LensTemperatureGet(uint64_t channel, int32_t* temperature);
    int PWMModeSet(uint64_t channel, int8_t a, int8_t b);
    int DynamicVoltageEnable(bool on);
    int DynamicVoltageMarginSet(int16_t margin);
    int ChannelPrepareToStop(uint64_t channel);
    int ApsMotionProcessStart(uint64_t channel, bool on);
    int OisMotionProcessStart(uint64_t channel, bool on);
    int PflDacFitGet(uint64_t channel, uint32_t fit[3]);
    int EnableAFRingingControlSet(uint64_t channel, uint8_t on);
    int EnableAFRingingControlGet(uint64_t channel, uint8_t* on);
    int Recover(uint64_t channel);
    int FocusPositionSet(uint64_t channel, uint32_t position, uint16_t value);
    int Suspend(uint64_t channel);
    int FocusGravityZOverride(uint64_t channel, bool on, int16_t z);
    // Posted without waiting, on the channel's own frame: at most one a frame.
    int MoveToPosition(uint64_t channel, uint16_t position);
    int MoveToPosition(uint64_t channel, uint16_t position, uint16_t second);
    // Whether a move posted for the channel has not yet been carried out by the task. A caller
    // that reads the actuator's position after its own move waits until this is false.
    bool MoveOwed(size_t channel) const {
        return channel < kChannels && m_movesPosted[channel].load(std::memory_order_acquire) !=
                                          m_movesDone[channel].load(std::memory_order_acquire);
    }
    // 1 and 0 post 71, 2 and 0 post 70; anything else does nothing.
    uint64_t SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t d) override;

    // After channel 1's set-up: the wide module takes the tele module's extrinsic calibration
    // when it has none of its own. In the caller's task.
    virtual void NVMDataExchange() {}

    // In the caller's task.
    void HostMetaDataEnable(uint64_t channel, uint32_t field, bool on);
    virtual void SetAdjacentLensPosition(uint64_t channel, int32_t x, int32_t y);
    virtual uint64_t GetLensPosition(uint64_t channel) const;

    // Any command by id, for the host's rows and tests. `args` follow the channel.
    int Post(uint32_t id, uint64_t channel, const void* args, size_t argBytes, void* reply,
             size_t replyBytes);

    CLensCtrlDrv* Driver(size_t channel) const {
        return channel < kChannels ? m_ctrlDrv[channel] : nullptr;
    }
    // The channel's focus movement driver; null where the capture filter moves the lens itself.
    CLensCtrlAfDrv* FocusMovementDriver(size_t channel) const {
        return channel < kChannels ? m_afDrv[channel] : nullptr;
    }
    uint32_t TimerRate() const { return m_timerRate; }
    uint16_t StartedChannels() const { return m_startedCount; }
    bool DynamicVoltageEnabled() const { return m_dvEnable; }
    float DynamicVoltageMargin() const { return m_dvMargin; }
    uint32_t LastVoltageRequest() const { return m_dvLast; }
    bool ApsMotionProcessing(size_t channel) const {
        return channel < kChannels && m_apsMotion[channel];
    }
    bool OisMotionProcessing(size_t channel) const {
        return channel < kChannels && m_oisMotion[channel];
    }
    // Deletes every channel's drivers and stops the object; the image flow's tear-down asks.
    virtual void TearDown() {}

protected:
    virtual void CommonInit() {}
    virtual void DynamicVoltage(const lens::sDynamicVoltageCurrent&,
                                const lens::sDynamicVoltageCurrent&, float, float, uint64_t) {}

    kfx::os::ResourceId m_cmdLock = 0;
    sCIOObjectCmd m_moveFrame[kChannels] = {};
    // Moves posted (by the callers) and carried out (by the task), per channel.
    std::atomic<uint32_t> m_movesPosted[kChannels] = {};
    std::atomic<uint32_t> m_movesDone[kChannels] = {};
    uint32_t m_timerRate = 0;
    CLensCtrlDrv* m_ctrlDrv[kChannels] = {};
    CLensCtrlAfDrv* m_afDrv[kChannels] = {};
    bool m_started[kChannels] = {};
    bool m_apsMotion[kChannels] = {};
    bool m_oisMotion[kChannels] = {};
    uint16_t m_startedCount = 0;
    float m_dvMargin = 0;
    bool m_dvEnable = false;
    uint32_t m_dvLast = 0;
    lens::sDynamicVoltageCoefficients m_dvCoefficients{};

private:
    int PostMove(uint64_t channel, uint16_t position, uint16_t second, bool secondGiven);
};

class CLensControllerDogwood : public CLensController {
public:
    // The semaphores of one channel, in the order the task matches them.
    enum eChannelSignal : size_t {
        kSignalI2C = 0,
        kSignalRV,
        kSignalFV,
        kSignalOisModeSwitch,
        kSignalFocusFsm,
        kSignalPrepareToStop,
        kSignalsPerChannel,
    };
    static constexpr uint32_t kLoopRateHz = 1000;
    static constexpr size_t kStackBytes = 4608;
    static constexpr uint32_t kFlagRowValid = 0x4;
    static constexpr uint32_t kFlagFrameValid = 0x8;
    static constexpr uint32_t kDynamicVoltageTicks = 5;

    CLensControllerDogwood(const char* name, CObject* parent, int priority, uint32_t unused,
                           size_t channels, size_t inputsPerChannel, size_t outputsPerChannel,
                           size_t poolsPerOutput);
    ~CLensControllerDogwood() override;

    void SetAdjacentLensPosition(uint64_t channel, int32_t x, int32_t y) override;
    uint64_t GetLensPosition(uint64_t channel) const override;
    void NVMDataExchange() override;
    void TearDown() override;

    // The sensor interface's handler (interrupt context): records the time codes and signals.
    static int FrameInterrupt(void* context, uint32_t flags, eQispInterruptSource source);
    // The timer's callback (interrupt context).
    static void TimerTick(uint64_t count, void* context);

    kfx::os::SemaphoreId Signal(size_t channel, eChannelSignal signal) const {
        return channel < kChannels && signal < kSignalsPerChannel ? m_signals[channel][signal] : 0;
    }
    kfx::os::SemaphoreId TickSignal() const { return m_tickSignal; }
    uint64_t FrameValidTime(size_t channel) const { return m_fvTime[channel]; }
    uint64_t RowValidTime(size_t channel) const { return m_rvTime[channel]; }
    uint32_t RowValidCount(size_t channel) const { return m_rvCount[channel]; }
    bool Blanking(size_t channel) const { return m_blanking[channel]; }
    uint64_t TickCount() const { return m_tickCount; }
    bool TimerHeld() const { return m_timer != nullptr; }

protected:
    // The sensor interface of a channel, and back.
    virtual uint32_t InterruptSourceOf(size_t channel) const { return channel + 55; }
    virtual size_t ChannelOfSource(uint32_t source) const;
    virtual std::optional<lens::sDynamicVoltageCoefficients> Coefficients(uint32_t platform) const {
        return lens::DogwoodCoefficients(platform);
    }
    // The supply request of the voltage, once it changed.
    virtual void VoltageRequest(float volts);

    void CommonInit() override;
    void DynamicVoltage(const lens::sDynamicVoltageCurrent& a,
                        const lens::sDynamicVoltageCurrent& b, float temperature, float margin,
                        uint64_t timeCode) override;
    void Initialization(const long* list, size_t count);
    void InterruptsRegister(size_t channel);
    void InterruptsUnregister(size_t channel);
    void LensCtrlStart(uint32_t rate);
    void LensCtrlStop();

    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;

private:
    // The rotation between attitudes that the tone map's grid remap takes, while the controller
    // lives.
    CStabilisationRotation m_attitudeRotation;
    struct sCmdRow;
    using Handler = int (CLensControllerDogwood::*)(size_t channel, uint8_t* args, size_t bytes);
    static const Handler kHandlers[kLcCmdCount];

    void Tick();
    void DynamicVoltageStep();
    void CaptureData(size_t channel, size_t count, CBuffer** buffers);

    int CmdReset(size_t channel, uint8_t*, size_t);
    int CmdSetupLensDeviceByChannel(size_t channel, uint8_t* args, size_t bytes);
    int CmdPropertyWrite(size_t channel, uint8_t* args, size_t bytes);
    int CmdPropertyRead(size_t channel, uint8_t* args, size_t bytes);
    int CmdAccepted(size_t, uint8_t*, size_t) { return 0; }
    int CmdUnsupported(size_t channel, uint8_t* args, size_t bytes);
    int CmdApsLoop(size_t channel, uint8_t* args, size_t bytes);
    int CmdOisLoop(size_t channel, uint8_t* args, size_t bytes);
    int CmdTvxEndStop(size_t channel, uint8_t* args, size_t bytes);
    // The position loop's optics, offsets, settings and calibrations
    // (lens_calibration_commands.cpp).
    int CmdApsCalibration(size_t channel, uint8_t* args, size_t bytes);
    int FieldCalibration(size_t channel, uint8_t* args, size_t bytes);
    // The focus position loop's properties; others are ignored (status 0).
    int ApsPropertyAccess(size_t channel, CLensCtrlDrv* drv, sLcCmdProperty* p, bool write);
    bool AfPropertyAccess(size_t channel, sLcCmdProperty* p, bool write);
    int CmdOisBoostModeSet(size_t channel, uint8_t* args, size_t bytes);
    int CmdLensTemperatureGet(size_t channel, uint8_t* args, size_t bytes);
    int CmdPwmModeSet(size_t channel, uint8_t* args, size_t bytes);
    int CmdDynamicVoltageEnable(size_t channel, uint8_t* args, size_t bytes);
    int CmdDynamicVoltageMarginSet(size_t channel, uint8_t* args, size_t bytes);
    int CmdPrepareToStop(size_t channel, uint8_t* args, size_t bytes);
    int CmdApsMotion(size_t channel, uint8_t* args, size_t bytes);
    int CmdOisMotion(size_t channel, uint8_t* args, size_t bytes);
    int CmdMoveToPosition(size_t channel, uint8_t* args, size_t bytes);
    int CmdPflDacFitGet(size_t channel, uint8_t* args, size_t bytes);
    int CmdRingingSet(size_t channel, uint8_t* args, size_t bytes);
    int CmdRingingGet(size_t channel, uint8_t* args, size_t bytes);
    int CmdRecover(size_t channel, uint8_t* args, size_t bytes);
    int CmdFocusPositionSet(size_t channel, uint8_t* args, size_t bytes);
    int CmdSuspend(size_t channel, uint8_t* args, size_t bytes);
    int CmdFocusGravityZOverride(size_t channel, uint8_t* args, size_t bytes);

    CISPTimer* m_timer = nullptr;
    kfx::os::SemaphoreId m_tickSignal = 0;
    kfx::os::SemaphoreId m_signals[kChannels][kSignalsPerChannel] = {};
    int m_interruptHandle[kChannels] = {};
    volatile bool m_blanking[kChannels] = {};
    volatile uint32_t m_rvCount[kChannels] = {};
    volatile uint64_t m_fvTime[kChannels] = {};
    volatile uint64_t m_rvTime[kChannels] = {};
    uint64_t m_tickCount = 0;
};

class CLensControllerFennel : public CLensControllerDogwood {
public:
    // Four inputs a channel, no outputs, no pools.
    CLensControllerFennel(const char* name, CObject* parent, int priority, uint32_t unused,
                          size_t channels);

protected:
    uint32_t InterruptSourceOf(size_t channel) const override { return channel + 2; }
    size_t ChannelOfSource(uint32_t source) const override;
    std::optional<lens::sDynamicVoltageCoefficients> Coefficients(
        uint32_t platform) const override {
        return lens::FennelCoefficients(platform);
    }
    void VoltageRequest(float volts) override;
};
