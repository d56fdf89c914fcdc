#pragma once

// The sample-at-a-time magnetometer: one sample per data-ready read by the bus sequencer, a
// charger compensation by level table or coefficient, raw output in plain counts.

#include <cstdint>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/framework/sensors/Compass.h"
#include "sensorhub/framework/sensors/ScmMagnetometer.h"

class HSCDT600A_common : public Compass {
public:
    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus setSensing(bool on) override;
    SNXStatus applyRate(uint32_t interval, uint32_t latency, uint32_t powerMode,
                        uint32_t currentInterval) override;
    SNXStatus readDeviceSetting(uint32_t* out) override;
    void getRegisterList(const uint8_t** registers, uint32_t* count) override;
    void driverTransform(int32_t& x, int32_t& y, int32_t& z) override;
    SNXStatus readRegisters(uint16_t, void*, uint32_t) override { return kSNXErrorUnsupported; }
    SNXStatus writeRegisters(uint16_t, const void*, uint32_t) override {
        return kSNXErrorUnsupported;
    }

    virtual void batchChanged(uint32_t interval) {}
    virtual uint32_t processResults() { return 0; }
    virtual void restartReadProgram() {}

    // The level of a version-1 charger value: 0 to 4.
    static uint8_t chargerLevel(uint32_t value);
    // One sample of 8 data bytes at time t.
    void processSample(const uint8_t* data, uint64_t t);

    CompassHostBlocks host;
    float twoSidedA[3] = {};
    float twoSidedB[3] = {};
    float factoryInverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float chargerVector[3] = {};
    float scale = 0.075f;
    float chargerCoefficient = 0;
    float twoSidedLevel = 0;
    uint32_t chargerValue = 0;
    uint8_t identityByte = 0;
    uint8_t control = 0;
    uint8_t shadow14 = 0;
    uint8_t chargerVersion = 0;
    uint8_t level = 0;
    uint8_t twoSidedMode = 0xFF;
    uint32_t currentInterval = 0;

protected:
    ~HSCDT600A_common() = default;
};

class HSCDT600A_scm final : public ScmMagnetometer<HSCDT600A_common> {
public:
    HSCDT600A_scm(uint8_t address8, uint16_t commandChannel, uint16_t readChannel, uint16_t pin);

    SNXStatus readRegisters(uint16_t reg, void* buffer, uint32_t count) override;
    SNXStatus writeRegisters(uint16_t reg, const void* data, uint32_t count) override;
    void batchChanged(uint32_t interval) override;
    uint32_t processResults() override;

private:
    void startReadProgram() override;

    uint8_t sample_[8] = {};
};
