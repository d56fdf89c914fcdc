#pragma once

// "prox", the radar proximity service: it owns the radar chip, runs its scans on a run loop of its
// own, turns each finished scan into a detection state, and reports it to the host (input
// reports 0xa0-0xa4) and to the services that subscribe (command 32). The host configures it with
// feature reports.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/radar.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/bus/I2C.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/framework/devices/IrqTimer.h"
#include "sensorhub/proximity/radar/TambourClients.h"
#include "sensorhub/proximity/radar/TambourCoex.h"
#include "sensorhub/proximity/radar/TambourDetector.h"
#include "sensorhub/proximity/radar/VL62L0.h"

// What both ways to the chip share: the scheduler's pauses and the trim pulse, a timed pulse on
// the target's pin 1 (the chip's data-ready line, an output while the trim runs).
class TambourTransport : public VL62L0Transport {
public:
    explicit TambourTransport(uint16_t pin);
    void pause(uint32_t us) override;
    SNXStatus startPulse(uint32_t us) override;
    bool pulseTicks(uint64_t* ticks) override;
    uint64_t pulseTickRate() const override { return rate_; }

protected:
    SNXStatus configurePin(uint32_t mode);
    uint16_t pin_;

private:
    SNXIrqTimer pulse_;
    uint64_t rate_;
};

// The chip on an I2C controller; its data-ready line is a GPIO event source on the prox loop.
class TambourI2CTransport final : public TambourTransport {
public:
    TambourI2CTransport(I2CController* controller, GpioRunLoopEventSource& dataReady)
        : TambourTransport(dataReady.pin),
          device_(controller, VL62L0::kAddress8, I2CDevice::kRetry),
          dataReady_(dataReady) {}
    SNXStatus read(uint8_t reg, void* buffer, uint32_t length) override {
        return device_.read(reg, buffer, length);
    }
    SNXStatus write(uint8_t reg, const void* data, uint32_t length) override {
        return device_.write(reg, data, length);
    }
    void enableDataReady(bool on) override { on ? dataReady_.enable() : dataReady_.disable(); }
    SNXStatus trimLine(bool output) override { return configurePin(output ? 0x801 : 0x800); }

private:
    struct Device final : I2CDevice {
        using I2CDevice::I2CDevice;
    } device_;
    GpioRunLoopEventSource& dataReady_;
};

// The chip through the bus sequencer: register access on the command slot, and a read program
// on the interrupt slot that the data-ready line's falling edge runs (status, then the scan).
class TambourSCMTransport final : public TambourTransport {
public:
    TambourSCMTransport(plx_dev_scm* sequencer, uint16_t commandSlot, uint16_t interruptSlot,
                        uint16_t pin, RunLoopEvent& done);
    SNXStatus read(uint8_t reg, void* buffer, uint32_t length) override {
        return device_.readRegisters(reg, buffer, length);
    }
    SNXStatus write(uint8_t reg, const void* data, uint32_t length) override {
        return device_.writeRegisters(reg, data, length);
    }
    bool sequenced() const override { return true; }
    bool takeResult(uint8_t* statusAndResult, uint64_t* time) override;
    void enableDataReady(bool on) override;
    SNXStatus trimLine(bool output) override;

private:
    SCMSensorDevice device_;
    RunLoopEvent& done_;
    bool committed_ = false;
};
// The gain-stage arithmetic of the scan cycle.
struct TambourGainStages {
    static constexpr uint8_t kCodes[19] = {0x80, 0xc0, 0xe0, 0x30, 0xf0, 0x28, 0x38,
                                           0x24, 0x34, 0x2c, 0xfc, 0x12, 0x1a, 0x0e,
                                           0x41, 0x35, 0x13, 0x17, 0xff};
    static constexpr float kWeights[8] = {1, 1, 1, 1, 1, 0.1333f, 0.1333f, 0.1333f};
    uint8_t counts[8] = {};
    float values[8] = {};
    float steps[19] = {};  // The gain of each step's code.

    void derive();
    float gainOf(uint8_t code) const;
    // The code search for a target value with fallback rule 0, 2 or another.
    uint8_t search(float target, uint32_t rule, uint8_t gainValue) const;
};

// The automatic gain's state (gain-control mode 1).
struct TambourAutoGain {
    static constexpr float kUpperLimit = 24000.0f;
    uint8_t step = 11;
    float scale = 1.0f;
    float lastLevel = 0;
    float workingLimit = 0;
    bool remeasure = true;
    bool firstCycle = true;
    bool settled = false;

    void restart() { step = 11, scale = 1.0f, remeasure = true, firstCycle = true; }
    // One cycle with the last scan's amplitudes; returns the step's code.
    uint8_t update(const TambourGainStages& stages, float A1, float A2);
};

class TambourService final : public SNXService {
public:
    SNXStatus init(RunLoop* loop) override;
    SNXStatus start(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus getPropertyByName(const char* name, void* out, uint32_t* size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    SNXStatus getReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                        SNXMessageContext* context) override;
    SNXStatus setReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                        SNXMessageContext* context) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;

    uint8_t currentMode() const { return mode_; }
    uint16_t detectionState() const { return state_; }

private:
    enum Phase : uint8_t { kIdle = 0, kStarting, kInFlight, kResult, kCycle, kWaiting };
    struct Settings {
        uint8_t ece = 1;
        uint8_t gainMode = 1, gainValue = 0;
        uint8_t fullFrames[2] = {0, 0};  // {exponent, mantissa}
        uint8_t eceFrames[2] = {0, 13};
        uint8_t profile = 3;
        uint8_t periodicThreshold = 1;
        uint8_t chirpSelect = 0;
        uint8_t trimBlock[18] = {};
        uint8_t fallback = 1;
        uint8_t periodicTrim = 1;
        uint8_t pairs[2] = {0, 0};
        uint8_t requestedMode = 1;
        uint8_t reportMask = 1;
        uint8_t reportEvery = 0;
        uint8_t statusFormat = 0;
        uint8_t drift = 1;
        uint8_t quietRaw = 0;
        uint8_t options = 0x12;
        uint8_t baselineTracking = 1;
        uint8_t window[2] = {0, 1};
        uint8_t verbose = 0;
        uint8_t override[2] = {0, 0};
    };

    SNXStatus bringUp();
    SNXStatus subscribe(const void* data, uint32_t size, void* reply, uint32_t* replySize);
    bool knownRecord(uint64_t address) const;
    SNXStatus readReport(uint8_t id, uint8_t* out, uint32_t capacity, uint32_t* length);
    SNXStatus writeReport(uint8_t id, const uint8_t* value, uint32_t length);
    SNXStatus requestMode(uint8_t mode);
    void fireScanTimer();

    // The scan cycle.
    static void scanEvent(void* self, RunLoopCallbackEvent*);
    static void scanTimeoutEvent(void* self, RunLoopCallbackEvent*);
    static uint32_t dataReadyEvent(void* self);
    void trimNow();
    void onScanEvent();
    void onScanComplete(bool success, uint64_t time);
    void runScanCycle();
    void transition(uint8_t target);
    void startScan();
    uint8_t chooseGainCode();
    void applyReprogramming();
    void followFallback();
    // The residency state of a mode and the current scan kind; 0xff for none.
    uint8_t residencyState(uint8_t mode) const;
    void enterResidency(uint8_t mode);
    uint64_t residency(uint32_t state, uint64_t* entries);
    uint32_t periodOf(uint8_t mode) const;
    uint32_t statusWord();
    void sendStateReport();
    void sendDetectorReport(float G);

    RunLoop* loop_ = nullptr;
    SNXTimer scanTimer_{};
    SNXTimer coexTimer_{};
    // Ends a scan whose data-ready edge never came; armed at each scan's start.
    SNXTimer scanTimeout_{};
    uint32_t timeoutScan_ = 0;  // The scan number that the time-out was armed for.
    GpioRunLoopEventSource dataReady_{};
    RunLoopEvent sequencedReady_{};  // The read program's completion.
    PLX_lock lock_{};
    PLX_lock statusLock_{};
    VL62L0Status status_{};
    TambourTransport* transport_ = nullptr;
    uint64_t lastTrim_ = 0;
    VL62L0* chip_ = nullptr;
    Settings settings_;
    TambourVGLClientManager clients_;
    TambourKestrelCoexManager coex_;
    DummyKestrelDriver* dummy_ = nullptr;
    TambourStatistics statistics_;
    TambourGainStages stages_;
    TambourAutoGain autoGain_;
    TambourNearDetector near_;
    TambourDetector detector_;
    TambourCompression compression_;
    uint8_t calibrationRecord_[sizeof(RadarCalibrationRecord)] = {};
    RadarDerivedCalibration calibration_{};
    bool calibrated_ = false;
    SNXStatus acceptCalibration(const uint8_t* record, uint32_t size);
    uint64_t dwellTime_ = 0;
    uint8_t dwellState_ = 0;
    TambourNearDetector clientNear_;
    bool ready_ = false;
    bool identified_ = false;
    uint8_t testData_[3] = {};
    bool testDataValid_ = false;

    // Modes and the cycle.
    uint8_t mode_ = 1;
    uint8_t previousMode_ = 1;
    bool hostRequest_ = false;
    uint8_t hostRequestMode_ = 0;
    bool internalRequest_ = false;
    uint8_t internalRequestMode_ = 0;
    bool subscriberArrived_ = false;
    uint8_t phase_ = kIdle;
    uint32_t scanNumber_ = 0;
    uint64_t scanStart_ = 0, scanEnd_ = 0;
    uint64_t startAcknowledged_ = 0;  // When the chip took the last scan start.
    bool forceFull_ = false;
    bool firstScan_ = false;
    bool reportNextScan_ = false;
    bool eceScan_ = false;
    uint16_t reprogram_ = 0;
    uint8_t gainCode_ = 0xff;
    uint8_t fixedCode_ = 0;
    uint64_t lastThreshold_ = 0;
    uint8_t upkeep_ = 0;
    bool fallbackActive_ = false;
    uint8_t presenceClass_ = 0;
    bool actOpen_ = false;
    uint64_t actStart_ = 0;

    // The last scan and the detection outputs.
    VL62L0Frame frame_{};
    TambourDerived derived_{};
    float range_ = 300.0f;
    float noise_ = 0;  // The last scan's noise sigma.
    bool ratioLow_ = false;
    // The excess at a forced restart, pushed by the next cycle.
    bool pendingSample_ = false;
    float pendingValue_ = 0;
    // Time (µs) in and entries into each of the eleven residency states.
    struct {
        uint8_t state = 0;
        uint64_t since = 0;
        uint64_t time[11] = {};
        uint64_t entries[11] = {};
    } residency_;
    bool present_ = false;
    bool nearFlag_ = false;
    uint16_t state_ = 0;
    uint8_t sequence_ = 0;
    float rangeOffset_ = 0, amplitudeScale_ = 1.0f;
};
