#pragma once

// The inertial unit: one chip that measures both the accelerometer and the gyroscope, on an SPI
// bus behind a bus sequencer. The chip driver ("bmi262") combines the two sensors' demands into
// one sampling interval and FIFO watermark, reads the FIFO in batches without the CPU and turns
// its frames into samples of "accel" and "gyro", whose device operations forward to it.

#include <cstdint>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/framework/sensors/AccelFilter.h"
#include "sensorhub/framework/sensors/AccelGyro.h"

class TovraAccelGyroCombo;
class ComboAccel;
class ComboGyro;

// What any combined accelerometer-gyroscope chip does: the two sensors' demands combined.
class TovraAccelGyroCombo : public SNXService {
public:
    enum Component : uint32_t { kAccel = 1, kGyro = 2 };

    virtual SNXStatus chipRead(uint8_t reg, void* buffer, uint32_t count) = 0;
    virtual SNXStatus chipWrite(uint8_t reg, const void* data, uint32_t count) = 0;
    virtual SNXStatus setPowerMode(uint32_t mask) = 0;
    virtual SNXStatus enableStreaming(uint32_t component, bool on);
    virtual SNXStatus chipStreaming(bool) { return kSNXSuccess; }
    virtual SNXStatus accelRangeList(uint32_t* out, uint32_t capacity, uint32_t* count);
    virtual SNXStatus accelRateList(uint32_t* out, uint32_t capacity, uint32_t* count) = 0;
    virtual SNXStatus gyroRangeList(uint32_t* out, uint32_t capacity, uint32_t* count) = 0;
    virtual SNXStatus gyroRateList(uint32_t*, uint32_t, uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus setRate(uint32_t interval, uint32_t latency, uint32_t accelInterval,
                              uint32_t gyroInterval) = 0;
    virtual SNXStatus setAccelRange(uint32_t g, uint32_t* reported) = 0;
    virtual SNXStatus getAccelRange(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus setAccelRate(uint32_t hz, uint32_t* out) = 0;
    virtual uint32_t accelNoise(uint32_t level) = 0;
    virtual SNXStatus setGyroRange(uint32_t dps, uint32_t* reported) = 0;
    virtual SNXStatus setGyroRate(uint32_t) { return kSNXErrorUnsupported; }
    virtual uint32_t gyroNoise(uint32_t level) = 0;
    virtual SNXStatus getAccelRate(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus getGyroRange(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus getGyroRate(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus powerModeReport(void*, uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus powerUpCheck(uint32_t, bool) { return kSNXErrorUnsupported; }
    virtual SNXStatus testModeCheck() { return kSNXErrorUnsupported; }
    virtual void registerList(const uint8_t** registers, uint32_t* count) {
        *registers = nullptr;
        *count = 0;
    }
    virtual void componentReport(uint32_t kind, ReportItemBuffer& report);

    uint32_t noise(uint32_t component, uint32_t level) {
        return component == kAccel ? accelNoise(level) : gyroNoise(level);
    }

    // Component c switched on or off: the power mode, then the combined rate.
    SNXStatus componentSwitch(uint32_t component, bool on);
    // Component c asks for interval I with latency L: the rate for both.
    SNXStatus rateCombination(uint32_t component, uint32_t interval, uint32_t latency);

    uint32_t componentMask = 0;
    uint32_t streamingMask = 0;
    uint32_t currentInterval = 0;
    uint32_t combinedLatency = 0;
    void (*gyroDemandCallback)(bool on) = nullptr;
    uint8_t gyroDemandOnSensing = 0;
    SensorController* accelController = nullptr;
    SensorController* gyroController = nullptr;
    ComboAccel* accel = nullptr;
    ComboGyro* gyro = nullptr;
    uint8_t probePriority = 110;
    uint8_t calibrationVersion = 0;
    uint32_t activeFactor = 0;
    uint32_t comboFactor = 0;
    uint32_t accelFactor = 0;
    uint32_t rateFactor = 0;
    uint8_t accelDecimation = 1;
    uint8_t gyroDecimation = 1;
    const SensorIntervalTable* intervalTable = nullptr;

protected:
    ~TovraAccelGyroCombo() = default;

private:
    // The interval and latency in force for a sensor.
    static void demandOf(NimbusSensor* sensor, SensorController* c, uint32_t* interval,
                         uint32_t* latency);
};

// A sensor whose device is a component of the chip: its device operations go to the chip, its
// properties to the chip first.
template <typename Base, uint32_t Component, uint32_t StartLine>
class ComboSensor : public Base {
public:
    SNXStatus start(RunLoop*) override {
        return chip ? kSNXSuccess : SNX_tollgate("TovraAccelGyroCombo", StartLine, kSNXErrorAbsent);
    }
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override {
        const SNXStatus s = chip ? chip->getProperty(id, out, size, client) : kSNXErrorUnsupported;
        return s == kSNXErrorUnsupported ? Base::getProperty(id, out, size, client) : s;
    }
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override {
        const SNXStatus s =
            chip ? chip->setProperty(id, value, size, client) : kSNXErrorUnsupported;
        return s == kSNXErrorUnsupported ? Base::setProperty(id, value, size, client) : s;
    }
    SNXStatus setPowered(bool on) override { return chip->powerUpCheck(Component, on); }
    SNXStatus setSensing(bool on) override { return chip->componentSwitch(Component, on); }
    SNXStatus setStreaming(bool on) override { return chip->enableStreaming(Component, on); }
    SNXStatus applyRate(uint32_t interval, uint32_t latency, uint32_t, uint32_t) override {
        return chip->rateCombination(Component, interval, latency);
    }
    uint32_t noiseAmplitude(uint32_t level) override { return chip->noise(Component, level); }
    SNXStatus prepareTestMode(uint32_t oldMode, uint32_t newMode, const void* value,
                              uint32_t size) override {
        const SNXStatus s = chip->testModeCheck();
        return s == kSNXErrorUnsupported ? Base::prepareTestMode(oldMode, newMode, value, size) : s;
    }
    SNXStatus readRegisters(uint16_t reg, void* buffer, uint32_t count) override {
        return chip->chipRead(static_cast<uint8_t>(reg), buffer, count);
    }
    SNXStatus writeRegisters(uint16_t reg, const void* data, uint32_t count) override {
        return chip->chipWrite(static_cast<uint8_t>(reg), data, count);
    }
    SNXStatus readDeviceSetting(uint32_t*) override { return kSNXErrorUnsupported; }
    SNXStatus getPowerMode(void* out, uint32_t* size) override {
        return chip->powerModeReport(out, size);
    }
    void getRegisterList(const uint8_t** registers, uint32_t* count) override {
        chip->registerList(registers, count);
    }
    void appendComponentReport(uint32_t kind, ReportItemBuffer& report) override {
        chip->componentReport(kind, report);
        Base::appendComponentReport(kind, report);
    }

    TovraAccelGyroCombo* chip = nullptr;
};

// The chip-backed accelerometer: component 1, with its own range table.
class ComboAccel final : public ComboSensor<Accel, TovraAccelGyroCombo::kAccel, 463> {
public:
    SNXStatus rateList(uint32_t* out, uint32_t capacity, uint32_t* count) override {
        return chip->accelRateList(out, capacity, count);
    }
    SNXStatus setRange(uint32_t g, uint32_t* reported) override {
        return chip->setAccelRange(g, reported);
    }
    SNXStatus getRange(uint32_t* g) override { return chip->getAccelRange(g); }
    SNXStatus setRate(uint32_t hz) override { return chip->setAccelRate(hz, nullptr); }
    SNXStatus getRate(uint32_t* hz) override { return chip->getAccelRate(hz); }
};

// The chip-backed gyroscope: component 2, whose sensing can drive its demand.
class ComboGyro final : public ComboSensor<Gyro, TovraAccelGyroCombo::kGyro, 507> {
public:
    SNXStatus setSensing(bool on) override {
        if (chip->gyroDemandOnSensing)
            setDemand(1, on);
        return ComboSensor::setSensing(on);
    }
    SNXStatus rangeList(uint32_t* out, uint32_t capacity, uint32_t* count) override {
        return chip->gyroRangeList(out, capacity, count);
    }
    SNXStatus rateList(uint32_t* out, uint32_t capacity, uint32_t* count) override {
        return chip->gyroRateList(out, capacity, count);
    }
    SNXStatus setRange(uint32_t dps, uint32_t* reported) override {
        return chip->setGyroRange(dps, reported);
    }
    SNXStatus setRate(uint32_t hz) override { return chip->setGyroRate(hz); }
    SNXStatus getRange(uint32_t* dps) override { return chip->getGyroRange(dps); }
    SNXStatus getRate(uint32_t* hz) override { return chip->getGyroRate(hz); }
};

class BMI262 final : public TovraAccelGyroCombo {
public:
    static constexpr uint32_t kFrameBytes = 20;
    static constexpr uint32_t kMaxWatermark = 32;
    static constexpr uint32_t kProgramBytes = 2624;
    static constexpr uint32_t kRingBytes = 5184;

    BMI262(SnxIODevice* bus, ComboAccel* accelerometer, ComboGyro* gyroscope,
           SensorController* accelerometerController, SensorController* gyroscopeController);

    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus handleMessage279(uint32_t value) override;

    SNXStatus chipRead(uint8_t reg, void* buffer, uint32_t count) override;
    SNXStatus chipWrite(uint8_t reg, const void* data, uint32_t count) override;
    SNXStatus setPowerMode(uint32_t mask) override;
    SNXStatus chipStreaming(bool on) override;
    SNXStatus accelRateList(uint32_t* out, uint32_t capacity, uint32_t* count) override;
    SNXStatus gyroRangeList(uint32_t* out, uint32_t capacity, uint32_t* count) override;
    SNXStatus gyroRateList(uint32_t* out, uint32_t capacity, uint32_t* count) override;
    SNXStatus setRate(uint32_t interval, uint32_t latency, uint32_t accelInterval,
                      uint32_t gyroInterval) override;
    SNXStatus setAccelRange(uint32_t g, uint32_t* reported) override;
    SNXStatus getAccelRange(uint32_t* g) override;
    SNXStatus setAccelRate(uint32_t hz, uint32_t* out) override;
    uint32_t accelNoise(uint32_t level) override;
    SNXStatus setGyroRange(uint32_t dps, uint32_t* reported) override;
    SNXStatus setGyroRate(uint32_t hz) override;
    uint32_t gyroNoise(uint32_t level) override;
    SNXStatus getAccelRate(uint32_t* hz) override;
    SNXStatus getGyroRange(uint32_t* dps) override;
    SNXStatus getGyroRate(uint32_t* hz) override;
    SNXStatus powerModeReport(void* out, uint32_t* size) override;
    SNXStatus powerUpCheck(uint32_t component, bool on) override;
    void registerList(const uint8_t** registers, uint32_t* count) override;
    void componentReport(uint32_t kind, ReportItemBuffer& report) override;

    // The FIFO event's work: every batch that the sequencer holds.
    void readFifo();

    SNXTimingRecord frameTiming{};
    uint64_t mismatchedFrames = 0;
    uint64_t invalidFrames = 0;
    uint64_t droppedFrames = 0;
    uint8_t chipId = 0;
    uint8_t revision = 0;
    uint8_t watermark = 4;
    uint8_t pendingWatermark = 0;
    uint8_t rateCode = 0;
    uint32_t temperature = 0x7fffffff;
    uint32_t powerMask = 0;
    uint64_t samplePeriod = 0;

private:
    SNXStatus configureBus();
    SNXStatus startupConfiguration();
    void setUpStream();
    SNXStatus timingCalibration(const void* value, uint32_t size);
    SNXStatus clientTest(const void* value, uint32_t size);
    void processFrame(const uint8_t* frame, uint64_t time);

    SnxIODevice* bus_;
    RunLoopEvent fifoEvent_{};
    ScmStep fifoSteps_[2] = {};
    // The sequencer reads the program and writes the ring by DMA: both come from the kit's heap,
    // which lies in memory that the sequencer reaches.
    uint32_t* program_ = nullptr;
    uint32_t* ring_ = nullptr;
    uint8_t batch_[kMaxWatermark * kFrameBytes + 1] = {};
    uint8_t shadow24_ = 0, shadow26_ = 0, shadow23_ = 0, shadow28_ = 0;
    uint8_t gyroRangeBits_ = 8;
    uint64_t batchTime_ = 0;
    uint8_t modeBits_ = 32;
    uint32_t accelRange_ = 0;
    uint32_t gyroRange_ = 0;
    uint8_t accelOn_ = 0, gyroOn_ = 0, streamRunning_ = 0;
    uint8_t triggerPolarityOption_ = 0;
    uint8_t spiModeOption_ = 0;
    uint8_t reinitialisePending_ = 0;
};
