#pragma once

// The five-channel light sensor behind "als": measurement at the host's interval, automatic
// analog gain and integration time, and lux, colour temperature and the sensor's temperature for
// the 75-byte input report.

#include <cstdint>

#include "sensorhub/proximity/light/ALSService.h"
#include "sensorhub/proximity/light/LightMath.h"

class ALSWP318 final : public ALSService {
public:
    using ALSService::ALSService;

    SNXStatus init(RunLoop* loop) override;
    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override {
        return SetPropertyWithKey(id, value, size, client);
    }
    // The sensor's own keys first, then the service part's.
    SNXStatus SetPropertyWithKey(uint32_t id, const void* value, uint32_t size, void* client);
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;

    uint32_t sample() override;
    uint32_t GetReportInterval() override;
    SNXStatus LoadALSCalibrationData(const void* blob, uint32_t size) override;
    SNXStatus SetSensorEnabled(bool on) override;
    void SetALSReportInterval(uint64_t intervalUs) override;
    void applyGain() override;
    void wakeHint() override;

    uint8_t gainIndex() const { return gain_; }
    uint8_t integrationRegister() const { return integration_; }

private:
    // Registers of the sensor.
    static constexpr uint8_t kRegReset = 0x30;
    static constexpr uint8_t kRegControl = 0x32;
    static constexpr uint8_t kRegGain = 0x33;
    static constexpr uint8_t kRegIntegration = 0x34;
    static constexpr uint8_t kRegOption = 0x35;
    static constexpr uint8_t kRegMode = 0x36;
    static constexpr uint8_t kRegEnable = 0x38;
    static constexpr uint8_t kRegSample = 0x40;
    static constexpr uint8_t kSampleBytes = 18;
    static constexpr uint8_t kRegAutoZero = 0x60;
    static constexpr uint8_t kRegTemperatureGain = 0xA0;
    static constexpr uint8_t kRegTemperatureOffset = 0xA2;
    static constexpr uint8_t kRegIdentity = 0xDF;
    static constexpr uint8_t kRegChipId = 0xE0;
    static constexpr uint8_t kStatusValid = 0x02;
    static constexpr uint8_t kStatusSaturated = 0x04;

    // The interrupt program: 18 bytes from the sample register on each data-ready edge.
    void SetupScmIsr();
    void setThresholds();
    void applyIntegration();
    void readAutoZero();
    // The automatic gain control; true when gain or integration changed.
    bool controlGain(const uint32_t* raw);
    bool controlSaturated();
    uint8_t rangeGain() const;
    void sendReport(LightInputReport& report, const uint32_t* raw, const uint32_t* normalized);
    static uint32_t sampleEvent(void* self);
    static void reenableExpired(void* self, RunLoopCallbackEvent*);
    static void offsetExpired(void* self, RunLoopCallbackEvent*);

    ALSCalibration calibration_;
    bool calibrated_ = false;
    uint8_t integration_ = 0xDC;
    uint8_t gain_ = 8;
    uint8_t gainCount_ = 10;
    uint8_t highestAutoGain_ = 9;
    uint8_t lowestGain_ = 0;
    uint32_t high_ = kALSHighThreshold;
    uint32_t low_ = 400;
    uint8_t boost_ = 0;
    uint8_t highestBoost_ = 2;
    uint64_t intervalUs_ = 0;
    uint8_t enableValue_ = 0;
    uint8_t sync_ = 0;
    uint8_t offsetReporting_ = 0;
    uint8_t enableOption_ = 0;
    uint8_t wakeHintMode_ = 0;
    uint32_t counter_ = 0;
    uint16_t temperatureGain_ = 0;
    uint16_t temperatureOffset_ = 0;
    int16_t autoZero_[kLightChannels] = {};
    // The gain control's memory: the channels when the gain last fell, and refused rises.
    uint32_t comparison_[kLightChannels] = {};
    bool captureRequested_ = false;
    bool switched_ = false;
    uint32_t attempts_ = 0;
    RunLoopEvent sample_{};
    SNXTimer reenable_{};
    SNXTimer offsets_{};
};
