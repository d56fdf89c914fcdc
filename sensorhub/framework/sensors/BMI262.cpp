// The inertial unit's driver and the two sensors that it backs.

#include "sensorhub/framework/sensors/BMI262.h"

#include <cstring>

#include "kit/devices/timebase.h"
#include "kit/endpoints/statreport.h"
#include "kit/kernel/heap.h"
#include "sensorhub/framework/Utilities.h"

namespace {

constexpr const char* kFile = "BMI262";

constexpr SensorIntervalPair kIntervalPairs[] = {
    {20000, 4}, {10000, 3}, {5000, 2}, {2500, 1}, {1250, 0}};
constexpr SensorIntervalTable kIntervals{kIntervalPairs, 5};
constexpr SensorIntervalPair kRatePairs[] = {{0, 16},  {25, 4},  {50, 3},
                                             {100, 2}, {200, 1}, {400, 0}};
constexpr SensorIntervalTable kRates{kRatePairs, 6};
constexpr SensorIntervalPair kGyroRangePairs[] = {{250, 3}, {500, 2}, {1000, 1}, {2000, 0}};
constexpr SensorIntervalTable kGyroRanges{kGyroRangePairs, 4};
constexpr SensorIntervalPair kDecimationPairs[] = {{2, 0}, {4, 1}, {8, 2}, {16, 3}};
constexpr SensorIntervalTable kDecimations{kDecimationPairs, 4};
constexpr SensorIntervalPair kAccelRanges16Pairs[] = {{3, 3}, {6, 2}, {13, 1}, {26, 0}};
constexpr SensorIntervalTable kAccelRanges16{kAccelRanges16Pairs, 4};
constexpr SensorIntervalPair kAccelRanges33Pairs[] = {{4, 3}, {8, 2}, {16, 1}, {32, 0}};
constexpr SensorIntervalTable kAccelRanges33{kAccelRanges33Pairs, 4};
constexpr SensorIntervalPair kAccelRangesOtherPairs[] = {{2, 3}, {4, 2}, {8, 1}, {16, 0}};
constexpr SensorIntervalTable kAccelRangesOther{kAccelRangesOtherPairs, 4};

constexpr uint8_t kRegisterList[] = {0, 1, 21, 22, 23, 24, 25, 26, 27, 28, 29, 44};

enum : uint8_t {
    kRegManufacturer = 0,
    kRegChipId = 1,
    kRegRevision = 2,
    kRegCommand = 17,
    kRegInterruptSetup = 20,
    kRegStreaming = 21,
    kRegWatermark = 22,
    kRegPower = 23,
    kRegAccelRate = 24,
    kRegAccelRange = 25,
    kRegGyroRate = 26,
    kRegGyroRange = 27,
    kRegDecimation = 28,
    kRegFifo = 45,
};
constexpr uint8_t kManufacturer = 0xE4;
constexpr uint8_t kChipBMI262 = 8;
constexpr uint8_t kChipBMI282 = 12;
constexpr uint8_t kWatermarkOn = 0x40;

uint32_t key_of(const SensorIntervalTable& table, uint32_t code, bool* found) {
    const SensorIntervalPair* p = table.byCode(code);
    *found = p != nullptr;
    return p ? p->key : 0;
}

SNXStatus copy_keys(const SensorIntervalTable& table, uint32_t* out, uint32_t capacity,
                    uint32_t* count) {
    return NimbusSensor::copyIntervals(&table, out, capacity, count);
}

uint32_t fifo_event(void* argument) {
    static_cast<BMI262*>(argument)->readFifo();
    return 0;
}

uint64_t read_counter(void* argument, uint32_t, uint64_t*) {
    return *static_cast<uint64_t*>(argument);
}

}  // namespace

// The chip's common part.

SNXStatus TovraAccelGyroCombo::accelRangeList(uint32_t* out, uint32_t capacity, uint32_t* count) {
    return accel->rangeList(out, capacity, count);
}

SNXStatus TovraAccelGyroCombo::enableStreaming(uint32_t component, bool on) {
    const uint32_t before = streamingMask;
    streamingMask = on ? streamingMask | component : streamingMask & ~component;
    if (!before && streamingMask)
        return chipStreaming(true);
    if (before && !streamingMask)
        return chipStreaming(false);
    return kSNXSuccess;
}

void TovraAccelGyroCombo::demandOf(NimbusSensor* sensor, SensorController* c, uint32_t* interval,
                                   uint32_t* latency) {
    *interval = c ? c->resolvedInterval() : 0;
    *latency = sensor && sensor->sampleInterval ? sensor->resolvedLatency : 0;
}

SNXStatus TovraAccelGyroCombo::componentSwitch(uint32_t component, bool on) {
    const uint32_t mask = on ? componentMask | component : componentMask & ~component;
    if (!mask)
        currentInterval = 0;
    if (const SNXStatus s = setPowerMode(mask))
        return s;
    componentMask = mask;
    activeFactor = mask == kAccel ? accelFactor : comboFactor;
    accel->scaleA = activeFactor;
    uint32_t ia, la, ig, lg;
    demandOf(accel, accel->controller, &ia, &la);
    demandOf(gyro, gyro->controller, &ig, &lg);
    const auto smaller = [](uint32_t a, uint32_t b) { return !a ? b : !b ? a : a < b ? a : b; };
    const uint32_t interval = smaller(ia, ig);
    combinedLatency = smaller(la, lg);
    if (interval)
        return setRate(interval, combinedLatency, ia, ig);
    return kSNXSuccess;
}

SNXStatus TovraAccelGyroCombo::rateCombination(uint32_t component, uint32_t interval,
                                               uint32_t latency) {
    uint32_t ia, la, ig, lg;
    if (component == kAccel) {
        ia = interval;
        la = interval ? latency : 0;
        demandOf(gyro, gyro->controller, &ig, &lg);
    } else {
        ig = interval;
        lg = interval ? latency : 0;
        demandOf(accel, accel->controller, &ia, &la);
    }
    const auto smaller = [](uint32_t a, uint32_t b) { return !a ? b : !b ? a : a < b ? a : b; };
    combinedLatency = smaller(la, lg);
    return setRate(smaller(ia, ig), combinedLatency, ia, ig);
}

void TovraAccelGyroCombo::componentReport(uint32_t kind, ReportItemBuffer& report) {
    if (kind != 0)
        return;
    report.appendString("cal: v")
        .appendU32(calibrationVersion)
        .appendString(" rate=")
        .appendU32(rateFactor)
        .appendString(" accel=")
        .appendU32(accelFactor)
        .appendString(" combo=")
        .appendU32(comboFactor)
        .appendEnd();
}

// The chip.

BMI262::BMI262(SnxIODevice* bus, ComboAccel* accelerometer, ComboGyro* gyroscope,
               SensorController* accelerometerController, SensorController* gyroscopeController)
    : bus_(bus) {
    accel = accelerometer;
    gyro = gyroscope;
    accelController = accelerometerController;
    gyroController = gyroscopeController;
}

SNXStatus BMI262::chipRead(uint8_t reg, void* buffer, uint32_t count) {
    return bus_->readRegisters(reg, buffer, count);
}

SNXStatus BMI262::chipWrite(uint8_t reg, const void* data, uint32_t count) {
    return bus_->writeRegisters(reg, data, count);
}

SNXStatus BMI262::configureBus() {
    const uint32_t mode = (spiModeOption_ ^ 1u) << 1 | (spiModeOption_ ^ 1u);
    const SPIConfiguration spi{8000000, mode, 8, 0};
    bus_->configureDefault(0, &spi);
    bus_->configureDefault(1, &spi);
    bus_->arm(!triggerPolarityOption_);
    return kSNXSuccess;
}

SNXStatus BMI262::probe(RunLoop*, uint32_t* priority) {
    *priority = probePriority;
    bus_->attach();
    configureBus();
    SNX_sleep_ms(10);
    uint8_t id = 0, manufacturer = 0, rev = 0;
    if (const SNXStatus s = chipRead(kRegChipId, &id, 1))
        return SNX_tollgate(kFile, 189, s);
    if (const SNXStatus s = chipRead(kRegManufacturer, &manufacturer, 1))
        return SNX_tollgate(kFile, 191, s);
    if (const SNXStatus s = chipRead(kRegRevision, &rev, 1))
        return SNX_tollgate(kFile, 193, s);
    if (manufacturer != kManufacturer || (id != kChipBMI262 && id != kChipBMI282)) {
        SNX_log(7, kFile, __LINE__, "%s::probe -- Probe error=%x, ID=0x%x", "BMI262",
                kSNXErrorAbsent, id);
        return kSNXErrorAbsent;
    }
    chipId = id;
    revision = rev;
    accel->chip = this;
    gyro->chip = this;
    accel->record->priority = probePriority;
    gyro->record->priority = probePriority;
    SNX_log(7, kFile, __LINE__,
            "%s::probe -- Found device with ID: 0x%x, Manufacture ID: 0x%x, Revision ID: 0x%x",
            id == kChipBMI262 ? "BMI262" : "BMI282", id, manufacturer, rev);
    return kSNXSuccess;
}

SNXStatus BMI262::startupConfiguration() {
    const uint8_t command = 0x10;
    if (const SNXStatus s = chipWrite(kRegCommand, &command, 1))
        return SNX_tollgate(kFile, 291, s);
    shadow24_ = 3;
    if (const SNXStatus s = chipWrite(kRegAccelRate, &shadow24_, 1))
        return SNX_tollgate(kFile, 296, s);
    if (const SNXStatus s = setAccelRange(8, &accel->reportedFullScale))
        return SNX_tollgate(kFile, 301, s);
    shadow26_ = 2;
    if (const SNXStatus s = chipWrite(kRegGyroRate, &shadow26_, 1))
        return SNX_tollgate(kFile, 306, s);
    if (const SNXStatus s = chipWrite(kRegGyroRange, &gyroRangeBits_, 1))
        return SNX_tollgate(kFile, 310, s);
    const uint8_t interrupts = 7;
    if (const SNXStatus s = chipWrite(kRegInterruptSetup, &interrupts, 1))
        return SNX_tollgate(kFile, 316, s);
    const uint8_t w = watermark | kWatermarkOn;
    if (const SNXStatus s = chipWrite(kRegWatermark, &w, 1))
        return SNX_tollgate(kFile, 321, s);
    return kSNXSuccess;
}

SNXStatus BMI262::start(RunLoop* loop) {
    configureBus();
    if (!program_)
        program_ = static_cast<uint32_t*>(PLX_aligned_alloc(64, kProgramBytes));
    if (!ring_)
        ring_ = static_cast<uint32_t*>(PLX_aligned_alloc(64, kRingBytes));
    if (!program_ || !ring_)
        return kSNXErrorNoMemory;
    bus_->setBuffers(1, program_, kProgramBytes, ring_, kRingBytes);
    SNX_sleep_ms(10);
    if (!rateFactor)
        rateFactor = 100;
    if (!activeFactor)
        activeFactor = 10000;
    intervalTable = &kIntervals;
    accel->intervals = &kIntervals;
    gyro->intervals = &kIntervals;
    if (chipId == kChipBMI262)
        accel->rangeTable = revision == 16                     ? &kAccelRanges16
                            : revision == 33 || revision == 49 ? &kAccelRanges33
                                                               : &kAccelRangesOther;
    else if (chipId == kChipBMI282)
        accel->rangeTable = &kAccelRanges33;
    else
        SNX_panic_with_location(kFile, 232, chipId);
    if (startupConfiguration())
        return kSNXErrorGeneral;
    fifoEvent_.init(fifo_event, this);
    (loop ? loop : &gMainRunLoop)->addSource(&fifoEvent_);
    const char* model = chipId == kChipBMI262 ? "BMI262" : "BMI282";
    for (NimbusSensor* s : {static_cast<NimbusSensor*>(accel), static_cast<NimbusSensor*>(gyro)}) {
        s->deviceId = chipId;
        s->vendor = "Bosch";
        s->model = model;
        s->version = "0";
    }
    // Attach.
    if (accelController)
        accel->attachController(accelController);
    if (gyroController)
        gyro->attachController(gyroController);
    calibrationVersion = 0;
    comboFactor = accelFactor = 5000;
    rateFactor = 200;
    accel->warmUp = 10000;
    accel->initCalibration(16000);
    accel->scaleA = 5000;
    accel->scaleB = 200;
    accel->fullScale = 8;
    gyro->warmUp = 40000;
    gyro->initCalibration(3997);
    gyro->demandCallback = gyroDemandCallback;
    // The chip starts at ±2000 °/s; the gyroscope learns the range that the chip reports, without
    // which every reading would be scaled to 0.
    if (const SNXStatus s = gyro->setFullScale(2000))
        return s;
    setUpStream();
    static constexpr uint64_t kStatisticsKey = 0x424D493236320000;  // "BMI262"
    PLX_statreport_add_channel({.id = kStatisticsKey | 1,
                                .name = "Mismatch_ODR_Packet_Count",
                                .group = "Pumice_BMI262",
                                .kind = PLX_STATREPORT_SIMPLE,
                                .value = read_counter,
                                .argument = &mismatchedFrames});
    PLX_statreport_add_channel({.id = kStatisticsKey | 2,
                                .name = "Invalid_Packet_Count",
                                .group = "Pumice_BMI262",
                                .kind = PLX_STATREPORT_SIMPLE,
                                .value = read_counter,
                                .argument = &invalidFrames});
    return kSNXSuccess;
}

SNXStatus BMI262::chipStreaming(bool on) {
    const uint8_t v = on ? 4 : 0;
    if (const SNXStatus s = chipWrite(kRegStreaming, &v, 1))
        return SNX_tollgate(kFile, on ? 433 : 438, s);
    return kSNXSuccess;
}

void BMI262::setUpStream() {
    if (!watermark)
        return;
    if (streamRunning_) {
        uint64_t time = 0;
        while (bus_->readResults(1, {fifoSteps_, 2}, batch_, sizeof batch_, &time)) {
        }
        bus_->stop(1);
    }
    streamRunning_ = 1;
    fifoSteps_[0] = ScmStep::readAddress(kRegFifo);
    fifoSteps_[1] = ScmStep::read(static_cast<uint16_t>(watermark * kFrameBytes));
    bus_->startTriggered(RunLoopEvent::signalHandler, &fifoEvent_, {fifoSteps_, 2}, 1, 2, 1);
}

SNXStatus BMI262::setPowerMode(uint32_t m) {
    if (m == powerMask)
        return kSNXSuccess;
    if (m) {
        accelOn_ = m & kAccel ? 1 : 0;
        gyroOn_ = m & kGyro ? 1 : 0;
        modeBits_ = m == kAccel ? 16 : 32;
        const uint8_t v = static_cast<uint8_t>((shadow23_ & 0xC0) | modeBits_ | rateCode);
        if (const SNXStatus s = chipWrite(kRegPower, &v, 1))
            return SNX_tollgate(kFile, 415, s);
        shadow23_ = v;
        setUpStream();
        powerMask = m;
        return kSNXSuccess;
    }
    uint8_t w = watermark;
    if (const SNXStatus s = chipWrite(kRegWatermark, &w, 1))
        SNX_tollgate(kFile, 723, s);
    w = watermark | kWatermarkOn;
    if (const SNXStatus s = chipWrite(kRegWatermark, &w, 1))
        SNX_tollgate(kFile, 727, s);
    const uint8_t v = shadow23_ & 0xC0;
    if (const SNXStatus s = chipWrite(kRegPower, &v, 1))
        return SNX_tollgate(kFile, 381, s);
    shadow23_ = v;
    accelOn_ = gyroOn_ = 0;
    fifoEvent_.clearPending();
    bus_->stop(1);
    streamRunning_ = 0;
    powerMask = 0;
    return kSNXSuccess;
}

SNXStatus BMI262::setRate(uint32_t interval, uint32_t latency, uint32_t accelInterval,
                          uint32_t gyroInterval) {
    const SensorIntervalPair* e = nullptr;
    kIntervals.atOrBelow(interval, &e);
    const uint32_t period = e->key;
    if (chipId == kChipBMI282 && accelInterval && gyroInterval) {
        const auto decimationOf = [&](NimbusSensor* s, uint32_t own) -> uint8_t {
            if (s->optionInForce() != 2)
                return 1;
            const SensorIntervalPair* p = nullptr;
            kIntervals.atOrBelow(own, &p);
            return static_cast<uint8_t>(p->key >= period ? p->key / period : 1);
        };
        const uint8_t da = decimationOf(accel, accelInterval);
        const uint8_t dg = decimationOf(gyro, gyroInterval);
        bool changed = false;
        if (dg != gyroDecimation) {
            gyroDecimation = dg;
            changed = true;
            if (dg >= 2) {
                shadow23_ |= 0x80;
                shadow28_ =
                    static_cast<uint8_t>((shadow28_ & ~3u) | kDecimations.atOrAbove(dg)->code);
            } else {
                shadow23_ &= 0x7F;
            }
        }
        if (da != accelDecimation) {
            accelDecimation = da;
            changed = true;
            if (da >= 2) {
                shadow23_ |= 0x40;
                shadow28_ = static_cast<uint8_t>((shadow28_ & ~0x30u) |
                                                 kDecimations.atOrAbove(da)->code << 4);
            } else {
                shadow23_ &= 0xBF;
            }
        }
        if (changed) {
            if (const SNXStatus s = chipWrite(kRegDecimation, &shadow28_, 1))
                return SNX_tollgate(kFile, 591, s);
            if (period == currentInterval)
                if (const SNXStatus s = chipWrite(kRegPower, &shadow23_, 1))
                    return SNX_tollgate(kFile, 596, s);
        }
    }
    if (period != currentInterval) {
        rateCode = static_cast<uint8_t>(e->code);
        const uint8_t v = static_cast<uint8_t>((shadow23_ & 0xC0) | rateCode | modeBits_);
        if (const SNXStatus s = chipWrite(kRegPower, &v, 1))
            return SNX_tollgate(kFile, 607, s);
        shadow23_ = v;
    }
    const uint32_t rate = period ? 1000000 / period : 0;
    samplePeriod = rate ? uint64_t{rateFactor} * activeFactor / rate : 0;
    uint32_t w;
    if (!latency || !period)
        w = kMaxWatermark;
    else if (period > latency)
        w = 1;
    else
        w = latency / period < kMaxWatermark ? latency / period : kMaxWatermark;
    if (w != watermark)
        pendingWatermark = static_cast<uint8_t>(w);
    currentInterval = period;
    if (componentMask & kAccel)
        accel->setSampleInterval(period, accelDecimation * period, accelDecimation == 1 ? 1 : 2);
    if (componentMask & kGyro)
        gyro->setSampleInterval(period, gyroDecimation * period, gyroDecimation == 1 ? 1 : 2);
    return kSNXSuccess;
}

SNXStatus BMI262::setAccelRange(uint32_t g, uint32_t* reported) {
    if (!accel->rangeTable)
        SNX_panic_with_location("Accel", 458, g);
    const SensorIntervalPair* p = accel->rangeTable->atOrAbove(g);
    if (reported)
        *reported = p->key;
    accelRange_ = p->key;
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegAccelRange, &v, 1))
        return SNX_tollgate(kFile, 643, s);
    v = static_cast<uint8_t>((v & 0xFC) | p->code);
    if (const SNXStatus s = chipWrite(kRegAccelRange, &v, 1))
        return SNX_tollgate(kFile, 647, s);
    return kSNXSuccess;
}

SNXStatus BMI262::getAccelRange(uint32_t* g) {
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegAccelRange, &v, 1))
        return s;
    bool found = false;
    *g = accel->rangeTable ? key_of(*accel->rangeTable, v & 3, &found) : 0;
    return found ? kSNXSuccess : kSNXErrorNoService;
}

SNXStatus BMI262::setAccelRate(uint32_t hz, uint32_t* out) {
    const SensorIntervalPair* p = kRates.atOrAbove(hz);
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegAccelRate, &v, 1))
        return s;
    v = static_cast<uint8_t>((v & 0xE8) | p->code);
    if (const SNXStatus s = chipWrite(kRegAccelRate, &v, 1))
        return s;
    shadow24_ = v;
    if (out)
        *out = p->key;
    return kSNXSuccess;
}

uint32_t BMI262::accelNoise(uint32_t level) {
    return static_cast<uint32_t>(uint64_t{level} * (2 * accel->reportedFullScale) >> 16);
}

SNXStatus BMI262::setGyroRange(uint32_t dps, uint32_t* reported) {
    const SensorIntervalPair* p = kGyroRanges.atOrAbove(dps);
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegGyroRange, &v, 1))
        return SNX_tollgate(kFile, 687, s);
    v = static_cast<uint8_t>((v & 0xFC) | p->code | 8);
    if (const SNXStatus s = chipWrite(kRegGyroRange, &v, 1))
        return SNX_tollgate(kFile, 692, s);
    gyroRangeBits_ = v;
    gyroRange_ = p->key;
    if (reported)
        *reported = p->key;
    return kSNXSuccess;
}

SNXStatus BMI262::setGyroRate(uint32_t hz) {
    const SensorIntervalPair* p = kRates.atOrAbove(hz);
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegGyroRate, &v, 1))
        return s;
    v = static_cast<uint8_t>((v & 0xE8) | p->code);
    if (const SNXStatus s = chipWrite(kRegGyroRate, &v, 1))
        return s;
    shadow26_ = v;
    return kSNXSuccess;
}

uint32_t BMI262::gyroNoise(uint32_t level) {
    const uint32_t r = gyro->reportedFullScale;
    const uint32_t k = r == 250 ? 499 : r == 500 ? 999 : r == 1000 ? 1998 : 3997;
    return static_cast<uint32_t>(uint64_t{level} * k >> 16);
}

SNXStatus BMI262::getAccelRate(uint32_t* hz) {
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegAccelRate, &v, 1))
        return s;
    bool found = false;
    *hz = key_of(kRates, v & 0x17, &found);
    return found ? kSNXSuccess : kSNXErrorNoService;
}

SNXStatus BMI262::getGyroRange(uint32_t* dps) {
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegGyroRange, &v, 1))
        return s;
    bool found = false;
    *dps = key_of(kGyroRanges, v & 3, &found);
    return found ? kSNXSuccess : kSNXErrorNoService;
}

SNXStatus BMI262::getGyroRate(uint32_t* hz) {
    uint8_t v = 0;
    if (const SNXStatus s = chipRead(kRegGyroRate, &v, 1))
        return s;
    bool found = false;
    *hz = key_of(kRates, v & 0x17, &found);
    return found ? kSNXSuccess : kSNXErrorNoService;
}

SNXStatus BMI262::accelRateList(uint32_t* out, uint32_t capacity, uint32_t* count) {
    return copy_keys(kRates, out, capacity, count);
}

SNXStatus BMI262::gyroRangeList(uint32_t* out, uint32_t capacity, uint32_t* count) {
    return copy_keys(kGyroRanges, out, capacity, count);
}

SNXStatus BMI262::gyroRateList(uint32_t* out, uint32_t capacity, uint32_t* count) {
    return copy_keys(kRates, out, capacity, count);
}

SNXStatus BMI262::powerModeReport(void* out, uint32_t* size) {
    if (*size < 4)
        return kSNXErrorBadArgument;
    uint8_t power = 0, decimation = 0;
    if (const SNXStatus s = chipRead(kRegPower, &power, 1))
        return s;
    SNX_write<uint32_t>(out, power < 64 ? 1 : 2);
    if (*size < 12) {
        *size = 4;
        return kSNXSuccess;
    }
    if (const SNXStatus s = chipRead(kRegDecimation, &decimation, 1))
        return s;
    const uint32_t accelCode = decimation >> 4 & 3;
    const uint32_t gyroCode = decimation & 3;
    SNX_write<uint32_t>(out, power & 0x40 ? kDecimations.byCode(accelCode)->key : 0, 4);
    SNX_write<uint32_t>(out, power & 0x80 ? kDecimations.byCode(gyroCode)->key : 0, 8);
    *size = 12;
    return kSNXSuccess;
}

SNXStatus BMI262::powerUpCheck(uint32_t, bool on) {
    if (on && reinitialisePending_) {
        reinitialisePending_ = 0;
        return startupConfiguration();
    }
    return kSNXSuccess;
}

void BMI262::registerList(const uint8_t** registers, uint32_t* count) {
    *registers = kRegisterList;
    *count = sizeof kRegisterList;
}

void BMI262::componentReport(uint32_t kind, ReportItemBuffer& report) {
    TovraAccelGyroCombo::componentReport(kind, report);
    if (kind != 0)
        return;
    report.appendString("power-mode=")
        .appendString("[accel: pm=")
        .appendU32(shadow23_ & 0x40 ? 2 : 1)
        .appendString(", dc=")
        .appendU32(accelDecimation)
        .appendString("], ")
        .appendString("[gyro: pm=")
        .appendU32(shadow23_ & 0x80 ? 2 : 1)
        .appendString(", dc=")
        .appendU32(gyroDecimation)
        .appendString("]")
        .appendEnd();
}

void BMI262::processFrame(const uint8_t* frame, uint64_t time) {
    const uint8_t header = frame[0];
    const uint8_t flags = frame[1];
    if (header == 0x7F && flags == 0x7F)
        return;
    if (header == 0x7F) {
        // A frame that the chip marks invalid holds no reading: it is counted and dropped.
        ++invalidFrames;
        return;
    }
    uint8_t code = flags >> 4 & 7;
    if (code >= 5)
        code = 0;
    if (code != rateCode)
        ++mismatchedFrames;
    if (flags & 1) {
        const int32_t raw = SNX_read<int16_t>(frame, 6);
        temperature = static_cast<uint32_t>(raw * 65536 / 512 + 25 * 65536);
    }
    if ((flags & 4) && (componentMask & kGyro))
        gyro->publishReading(time, temperature, SNX_read<int16_t>(frame, 14),
                             SNX_read<int16_t>(frame, 16), SNX_read<int16_t>(frame, 18));
    if ((flags & 2) && (componentMask & kAccel))
        accel->publishReading(time, temperature, SNX_read<int16_t>(frame, 8),
                              SNX_read<int16_t>(frame, 10), SNX_read<int16_t>(frame, 12));
}

void BMI262::readFifo() {
    bool any = false;
    uint64_t first = 0;
    uint64_t time = 0;
    const uint32_t frames = fifoSteps_[1].length / kFrameBytes;
    while (bus_->readResults(1, {fifoSteps_, 2}, batch_, sizeof batch_, &time)) {
        if (!any)
            first = time;
        any = true;
        batchTime_ = time;
        for (uint32_t k = 0; k < frames; ++k) {
            const uint64_t start = PLX_timebase_get_ticks();
            const uint64_t t = batchTime_ - (frames - 1 - k) * samplePeriod;
            processFrame(batch_ + k * kFrameBytes, t);
            frameTiming.add(start, PLX_timebase_get_ticks());
        }
    }
    if (any) {
        if (componentMask & kAccel)
            accel->notifyDrained(first);
        if (componentMask & kGyro)
            gyro->notifyDrained(first);
    }
    if (pendingWatermark) {
        watermark = pendingWatermark;
        pendingWatermark = 0;
        const uint8_t w = watermark | kWatermarkOn;
        chipWrite(kRegWatermark, &w, 1);
        setUpStream();
        const uint32_t batch = currentInterval * watermark;
        for (NimbusSensor* s :
             {static_cast<NimbusSensor*>(accel), static_cast<NimbusSensor*>(gyro)})
            if (componentMask & (s == accel ? kAccel : kGyro)) {
                s->setBatchPeriod(batch);
                s->setBatchInterval(batch);
            }
        return;
    }
    bus_->recover(1);
}

SNXStatus BMI262::timingCalibration(const void* value, uint32_t size) {
    const uint32_t v = size >= 4 ? SNX_read<uint32_t>(value) : 0;
    static constexpr uint32_t kWords[5] = {0, 2, 3, 4, 4};
    if (v < 1 || v > 4 || size < 4 * kWords[v])
        return kSNXErrorBadArgument;
    if (v <= calibrationVersion)
        return kSNXSuccess;
    uint32_t a, c, rate = rateFactor;
    const uint32_t first = SNX_read<uint32_t>(value, 4);
    if (v == 1) {
        a = c = first;
    } else if (v == 2) {
        a = c = first;
        rate = SNX_read<uint32_t>(value, 8);
    } else {
        c = first;
        rate = SNX_read<uint32_t>(value, 8);
        a = SNX_read<uint32_t>(value, 12);
    }
    const auto inRange = [](uint64_t p) { return p >= 800100 && p < 1200000; };
    if (!inRange(uint64_t{rate} * a) || !inRange(uint64_t{rate} * c))
        return kSNXErrorBadArgument;
    activeFactor = comboFactor = c;
    accelFactor = a;
    rateFactor = rate;
    calibrationVersion = static_cast<uint8_t>(v);
    accel->scaleA = c;
    accel->scaleB = rate;
    if (accel->calibrationLevel <= 1 && accel->calibrationVersion <= 0)
        return accel->setFullScale(v == 4 ? 16 : accel->fullScale);
    return kSNXSuccess;
}

SNXStatus BMI262::clientTest(const void* value, uint32_t size) {
    if (size < 8)
        return SNX_tollgate(kFile, 261, kSNXErrorBadArgument);
    for (uint32_t at = 0; at + 8 <= size; at += 8) {
        const uint32_t component = SNX_read<uint32_t>(value, at);
        const uint32_t interval = SNX_read<uint32_t>(value, at + 4);
        SNX_log(7, kFile, __LINE__, "Client test: component=%d interval=%d",
                static_cast<int>(component), static_cast<int>(interval));
        if (component > 1)
            return SNX_tollgate(kFile, 264, kSNXErrorBadArgument);
        NimbusSensor* s = component == 0 ? static_cast<NimbusSensor*>(accel) : gyro;
        if (const SNXStatus r = s->setInterval(interval, reinterpret_cast<uintptr_t>(this)))
            return r;
    }
    return kSNXSuccess;
}

SNXStatus BMI262::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 25: {
        if (*size < 12)
            return kSNXErrorBadArgument;
        const uint32_t v[3] = {rateFactor * activeFactor / 100, rateFactor * comboFactor / 100,
                               rateFactor * accelFactor / 100};
        std::memcpy(out, v, 12);
        *size = 12;
        return kSNXSuccess;
    }
    case 218:
        return accelController ? accelController->get(0x10000000, out, size) : kSNXErrorUnsupported;
    default:
        return kSNXErrorUnsupported;
    }
}

SNXStatus BMI262::setProperty(uint32_t id, const void* value, uint32_t size, void*) {
    switch (id) {
    case 25:
        return timingCalibration(value, size);
    case 240:
        return clientTest(value, size);
    case 218:
        return accelController ? accelController->set(0x10000000, value, size)
                               : kSNXErrorUnsupported;
    default:
        return kSNXErrorUnsupported;
    }
}

SNXStatus BMI262::handleMessage279(uint32_t value) {
    if (value) {
        reinitialisePending_ = 1;
        configureBus();
        accel->setLocked(false);
        gyro->setLocked(false);
        return kSNXSuccess;
    }
    accel->setLocked(true);
    gyro->setLocked(true);
    bus_->release(0);
    bus_->release(1);
    return kSNXSuccess;
}
