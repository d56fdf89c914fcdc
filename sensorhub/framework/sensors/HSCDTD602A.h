#pragma once

// The FIFO magnetometer: identification, register set-up, rate and watermark, the checks of each
// 16-byte FIFO record, the compensation pipeline and the compass properties 211-227
// (HSCDTD602A), and its register access and FIFO reads through a bus sequencer started by the
// chip's data-ready line (HSCDTD602A_scm).

#include <cstdint>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/framework/sensors/Compass.h"
#include "sensorhub/framework/sensors/ScmMagnetometer.h"

class HSCDTD602A : public Compass {
public:
    static constexpr uint32_t kRecordBytes = 16;

    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus setSensing(bool on) override;
    SNXStatus applyRate(uint32_t interval, uint32_t latency, uint32_t powerMode,
                        uint32_t currentInterval) override;
    uint32_t noiseAmplitude(uint32_t level) override;
    SNXStatus prepareTestMode(uint32_t oldMode, uint32_t newMode, const void* value,
                              uint32_t size) override;
    SNXStatus readDeviceSetting(uint32_t* out) override;
    SNXStatus getPowerMode(void* out, uint32_t* size) override;
    void getRegisterList(const uint8_t** registers, uint32_t* count) override;
    void driverTransform(int32_t& x, int32_t& y, int32_t& z) override;

    virtual uint32_t processResults() { return 0; }
    virtual void restartReadProgram() {}
    virtual SNXStatus readRegister(uint8_t reg, uint8_t* value) = 0;
    virtual SNXStatus writeRegister(uint8_t reg, uint8_t value) = 0;
    virtual SNXStatus setWatermark(uint32_t interval, uint32_t latency);

    // One FIFO record at time t, checked, converted and delivered.
    void processRecord(const uint8_t* record, uint64_t t);

    enum Counter { kMismatch, kInvalid, kJump, kJumpMax, kReservedBad, kSpikes, kSaturation };

    uint8_t identity[2] = {};
    uint8_t versionByte = 0;
    uint8_t watermark = 4;
    uint8_t rateCode = 0;
    uint8_t control = 0;
    uint8_t entriesPerInterrupt = 1;
    uint64_t counters[7] = {};
    uint8_t watermarkCap = 48;
    float previous[3] = {};
    int32_t previousAux = 0;
    uint8_t spike = 1;
    float scale = 0.075f;
    float factoryInverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct {
        uint8_t version = 0;
        uint8_t coarse = 0;
        float vector[3] = {};
        float coefficient = 0;
    } charger;
    struct {
        uint8_t mode = 0xFF;  // 0 and 1 apply.
        float a[3] = {};
        float b[3] = {};
        float level = 0;
    } twoSided;
    struct {
        uint32_t enable = 0;
        float coefficients[3] = {};
        float level = 0;
        float reference = 25.0f;
        uint8_t given = 0;
    } levelCompensation;
    struct {
        uint32_t enable = 0;
        float coefficients[3] = {};
    } auxCompensation;
    struct {
        uint32_t enable = 0;
        float vector[3] = {};
    } fixedOffset;
    CompassHostBlocks host;
    uint32_t currentInterval = 0;

protected:
    ~HSCDTD602A() = default;
};

class HSCDTD602A_scm final : public ScmMagnetometer<HSCDTD602A> {
public:
    static constexpr uint32_t kRingRuns = 8;

    HSCDTD602A_scm(uint8_t address8, uint16_t commandChannel, uint16_t readChannel, uint16_t pin);

    SNXStatus readRegisters(uint16_t reg, void* buffer, uint32_t count) override;
    SNXStatus writeRegisters(uint16_t reg, const void* data, uint32_t count) override;
    SNXStatus readRegister(uint8_t reg, uint8_t* value) override;
    SNXStatus writeRegister(uint8_t reg, uint8_t value) override;
    uint32_t processResults() override;
    SNXStatus setWatermark(uint32_t interval, uint32_t latency) override;

private:
    void startReadProgram() override;

    uint8_t entry_[48 * kRecordBytes] = {};
};
