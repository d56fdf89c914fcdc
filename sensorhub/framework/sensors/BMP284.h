#pragma once

// The pressure sensor's driver: identification, the two coefficient layouts, register set-up,
// three ways of pacing measurements (free-running, one per firmware timer, one per sequencer
// timer), the conversion to pressure and temperature (BMP284), and register access and
// measurement reads through a bus sequencer (BMP284_scm).

#include <cstdint>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/framework/sensors/Pressure.h"

// The chip's coefficients in either layout, with the conversions.
struct BMP284Calibration {
    bool layout24 = true;
    // 20-bit layout.
    uint16_t T1 = 0;
    int16_t T2 = 0, T3 = 0;
    uint16_t P1 = 0;
    int16_t P2 = 0, P3 = 0, P4 = 0, P5 = 0, P6 = 0, P7 = 0, P8 = 0, P9 = 0;
    int8_t P10 = 0;
    // 24-bit layout, raw and derived.
    uint16_t t1r = 0, t2r = 0;
    int8_t t3r = 0;
    int16_t p1r = 0, p2r = 0;
    int8_t p3r = 0, p4r = 0;
    uint16_t p5r = 0, p6r = 0;
    int8_t p7r = 0, p8r = 0;
    int16_t p9r = 0;
    int8_t p10r = 0, p11r = 0;
    float t1 = 0, t2 = 0, t3 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0,
          p9 = 0, p10 = 0, p11 = 0;

    // From the bytes read at 0x8B (26) or 0x8C (22).
    void parse20(const uint8_t* bytes);
    void parse24(const uint8_t* bytes);
    // °C; keeps t_fine or t_lin for the pressure.
    double temperature(uint32_t adc);
    // Pa.
    double pressure(uint32_t adc) const;

    int32_t tFine = 0;
    float tLin = 0;
};

class BMP284 : public Pressure {
public:
    enum Mode : uint32_t { kContinuous = 0, kFirmwareTimer = 1, kSequencerTimer = 3 };

    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setSensing(bool on) override;
    SNXStatus applyRate(uint32_t interval, uint32_t latency, uint32_t powerMode,
                        uint32_t currentInterval) override;
    SNXStatus readDeviceSetting(uint32_t* out) override;
    void getRegisterList(const uint8_t** registers, uint32_t* count) override;
    SNXStatus getValue209(uint32_t* v) override {
        *v = readBack[0];
        return kSNXSuccess;
    }
    SNXStatus getValue210(uint32_t* v) override {
        *v = readBack[1];
        return kSNXSuccess;
    }
    SNXStatus getValue4(uint32_t* v) override {
        *v = readBack[2];
        return kSNXSuccess;
    }
    SNXStatus setCalibration(const void* data, uint32_t size) override;
    SNXStatus stopPeriodicTrigger() override { return kSNXSuccess; }

    // A measurement of 6 bytes at time t (µs).
    void processMeasurement(const uint8_t* bytes, uint64_t t, bool first);

    uint8_t identity[2] = {};
    uint8_t revision = 0;
    uint8_t shadowF5 = 0, shadowF4 = 0, shadowF2 = 1, shadowF1 = 0, shadowF0 = 0, shadowEF = 0;
    uint8_t triggerPolarity = 1;
    uint8_t revisionCheck = 1;
    uint8_t fastOption = 1;
    uint8_t probeOption = 1;
    uint32_t mode = kSequencerTimer;
    uint32_t readBack[3] = {};
    BMP284Calibration calibrationData;
    float pressureOffset = 0;
    uint32_t spacing = 0;
    uint32_t spuriousInterrupts = 0;
    uint32_t currentInterval = 0;
    const char* chipName = "BMP284";

protected:
    ~BMP284() = default;

private:
    // The free-running mode's states: 0 standby, 1 measuring, 2 changing.
    void schedule(uint32_t next, uint64_t delay);
    void stateTimer();
    uint64_t settleRemaining() const;
    // One measurement per firmware timer.
    void trigger();
    void oneShotTimer();
    void afterMeasurement();
    static void stateTimerExpired(void* driver, RunLoopCallbackEvent*);
    static void oneShotExpired(void* driver, RunLoopCallbackEvent*);

    struct {
        uint32_t state = 0;
        uint64_t entered = 0;
        uint32_t next = 3;
        uint64_t deadline = 0;
        uint8_t changePending = 0;
        uint32_t code = 0;
    } machine_;
    SNXTimer machineTimer_{};
    struct {
        uint32_t interval = 0;
        uint8_t stopping = 0;
        uint8_t retry = 0;
        uint32_t sinceTrigger = 0;
        int32_t outstanding = 0;
        uint32_t writeFailures = 0;
        uint64_t triggerTime = 0;
        struct {
            uint32_t interval;
            uint64_t time;
        } history[3] = {};
        uint32_t historyAt = 0;
    } oneShot_;
    SNXTimer oneShotTimer_{};
    const SensorIntervalTable* table_ = nullptr;
};

class BMP284_scm final : public BMP284 {
public:
    BMP284_scm(uint8_t address8, uint16_t commandChannel, uint16_t readChannel,
               uint16_t triggerChannel, uint16_t pin);

    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus readRegisters(uint16_t reg, void* buffer, uint32_t count) override;
    SNXStatus writeRegisters(uint16_t reg, const void* data, uint32_t count) override;
    SNXStatus startPeriodicTrigger(uint32_t interval) override;
    SNXStatus stopPeriodicTrigger() override;
    void processResults();
    void drainTrigger();

private:
    SnxIODevice bus_;
    SCMTransaction transactions_[3];
    ScmStep readSteps_[2] = {};
    ScmStep triggerSteps_[2] = {};
    uint8_t triggerValue_ = 0;
    RunLoopEvent data_{};
    RunLoopEvent triggered_{};
    uint8_t entry_[192] = {};
    bool triggerRunning_ = false;
};
