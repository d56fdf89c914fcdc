// The FIFO magnetometer's driver.

#include "sensorhub/framework/sensors/HSCDTD602A.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kit/endpoints/statreport.h"
#include "kit/kernel/heap.h"
#include "sensorhub/framework/Board.h"

namespace {

constexpr const char* kFile = "HSCDTD602A";
constexpr const char* kScmFile = "HSCDTD602A_scm";

constexpr SensorIntervalPair kRatePairs[] = {{100000, 3}, {20000, 2}, {10000, 1}, {5000, 0}};
constexpr SensorIntervalTable kRates{kRatePairs, 4};
constexpr uint8_t kRegisterList[] = {0x00, 0x01, 0x02, 0x11, 0x14, 0x15, 0x16,
                                     0x17, 0x1D, 0x25, 0x26, 0x28, 0x2C, 0x2D};
constexpr uint8_t kFineVersions[] = {0x00, 0x08, 0x12, 0x1A, 0x42, 0x4A,
                                     0x4C, 0x72, 0x7A, 0x82, 0x8A};
constexpr const char* kCounterNames[7] = {
    "Mismatch_ODR_Packet_Count", "Invalid_Packet_Count", "Sample_Value_Jump",
    "Jump_Max_AxisVal",          "Rsvd_Bad_Bytes",       "Sample_Spikes",
    "Sample_Saturation"};

enum : uint8_t {
    kRegIdentity0 = 0x00,
    kRegIdentity1 = 0x01,
    kRegVersion = 0x02,
    kRegSelfTest = 0x12,
    kRegSetupA = 0x14,
    kRegSetupB = 0x15,
    kRegFifoControl = 0x16,
    kRegControl = 0x17,
    kRegFifo = 0x27,
    kRegFactory = 0x6F,
};

uint64_t read_counter(void* counter, uint32_t, uint64_t*) {
    return *static_cast<uint64_t*>(counter);
}

SNXStatus reply(void* out, uint32_t* size, const void* data, uint32_t n) {
    if (*size < n)
        return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
    std::memcpy(out, data, n);
    *size = n;
    return kSNXSuccess;
}

}  // namespace

SNXStatus HSCDTD602A::probe(RunLoop*, uint32_t*) {
    uint8_t discard = 0;
    if (const SNXStatus s = readRegister(kRegIdentity1, &discard))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = readRegister(kRegIdentity1, &identity[1]))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = readRegister(kRegIdentity0, &identity[0]))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = readRegister(kRegVersion, &versionByte))
        return SNX_tollgate(kFile, __LINE__, s);
    const bool found = identity[1] == 0x40 || identity[0] == 0xDD;
    if (!found)
        SNX_log(5, kFile, __LINE__, "%s::probe -- Unknown device ID 0x%x", kFile, identity[1]);
    SNX_log(7, kFile, __LINE__, "%s(%#x) device %sfound.", kFile, record ? record->id : 0,
            found ? "" : "NOT ");
    return found ? kSNXSuccess : kSNXErrorAbsent;
}

SNXStatus HSCDTD602A::start(RunLoop*) {
    uint8_t factory[6] = {};
    if (const SNXStatus s = readRegisters(kRegFactory, factory, 6))
        return SNX_tollgate(kFile, __LINE__, s);
    SNX_compass_factory_inverse(reinterpret_cast<const int8_t*>(factory), factoryInverse);
    if (const SNXStatus s = writeRegister(kRegSetupA, 7))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = writeRegister(kRegSetupB, 4))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = writeRegister(kRegFifoControl, (watermark & 63) | 0x40))
        return SNX_tollgate(kFile, __LINE__, s);
    control = 0x20;
    bool fine = false;
    for (uint8_t v : kFineVersions)
        fine |= v == versionByte;
    if (writeRegister(kRegControl, control))
        fine = false;
    scale = fine ? 0.075f : 0.15f;
    charger.coarse = fine ? 0 : 1;
    if (const SNXStatus s = writeRegister(kRegFifoControl, (watermark & 63) | 0x40))
        return SNX_tollgate(kFile, __LINE__, s);
    intervals = &kRates;
    resetAxisMap();
    vendor = "ALPS";
    model = "HSCDTD602A";
    version = "0";
    deviceId = identity[1];
    char* group = static_cast<char*>(PLX_calloc(1, 24));
    if (group) {
        const uint32_t id = record ? record->id : 0;
        if (id)
            std::snprintf(group, 24, "HSCDTD602A_%c%c%c%c", static_cast<char>(id >> 24),
                          static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                          static_cast<char>(id));
        else
            std::snprintf(group, 24, "HSCDTD602A");
    }
    for (uint32_t i = 0; i < 7; ++i)
        PLX_statreport_add_channel({.id = reinterpret_cast<uintptr_t>(&counters[i]),
                                    .name = kCounterNames[i],
                                    .group = group ? group : "HSCDTD602A",
                                    .kind = PLX_STATREPORT_SIMPLE,
                                    .value = read_counter,
                                    .argument = &counters[i]});
    return kSNXSuccess;
}

SNXStatus HSCDTD602A::setSensing(bool on) {
    if (on) {
        if (const SNXStatus s = writeRegister(kRegFifoControl, (watermark & 63) | 0x40))
            return SNX_tollgate(kFile, __LINE__, s);
        control = static_cast<uint8_t>((control & 0xF0) | rateCode | 4);
        if (const SNXStatus s = writeRegister(kRegControl, control))
            return SNX_tollgate(kFile, __LINE__, s);
        return kSNXSuccess;
    }
    control &= 0xF0;
    if (const SNXStatus s = writeRegister(kRegControl, control))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = writeRegister(kRegFifoControl, watermark | 0xC0))
        return SNX_tollgate(kFile, __LINE__, s);
    spike = 1;
    currentInterval = 0;
    return kSNXSuccess;
}

SNXStatus HSCDTD602A::applyRate(uint32_t interval, uint32_t latency, uint32_t, uint32_t) {
    const SensorIntervalPair* e = nullptr;
    kRates.atOrBelow(interval, &e);
    const uint32_t option = optionInForce();
    const uint8_t before = control;
    uint32_t power;
    if (option == 0 || option == 2) {
        control = static_cast<uint8_t>((control & ~0x0Cu) | 4);
        power = 2;
    } else {
        if ((control & 0x0C) == 4)
            secondWarmUp = SNX_get_current_timestamp() + e->key * 7 / 2;
        control = static_cast<uint8_t>((control & ~0x0Cu) | 8);
        power = 1;
    }
    if (e->key != currentInterval) {
        rateCode = static_cast<uint8_t>(e->code);
        control = static_cast<uint8_t>((control & ~3u) | rateCode);
    }
    if (control != before)
        if (const SNXStatus s = writeRegister(kRegControl, control))
            return SNX_tollgate(kFile, __LINE__, s);
    currentInterval = e->key;
    setSampleInterval(e->key, e->key, power);
    return setWatermark(e->key, latency);
}

SNXStatus HSCDTD602A::setWatermark(uint32_t interval, uint32_t latency) {
    uint32_t n;
    if (interval && latency && interval <= latency)
        n = latency / interval;
    else if (interval > latency)
        n = 1;
    else
        n = watermarkCap;
    n %= 256;
    if (n > watermarkCap)
        n = watermarkCap;
    // A latency of a multiple of 256 intervals would leave no record per run.
    if (n == 0)
        n = 1;
    if (n != watermark) {
        if (const SNXStatus s = writeRegister(kRegFifoControl, watermark | 0xC0))
            return SNX_tollgate(kFile, __LINE__, s);
        watermark = static_cast<uint8_t>(n);
        if (const SNXStatus s = writeRegister(kRegFifoControl, (watermark & 63) | 0x40))
            return SNX_tollgate(kFile, __LINE__, s);
    }
    const uint32_t batch = n * entriesPerInterrupt * interval;
    setBatchInterval(batch);
    setBatchPeriod(batch);
    return kSNXSuccess;
}

uint32_t HSCDTD602A::noiseAmplitude(uint32_t level) {
    return static_cast<uint32_t>(static_cast<float>(level) * scale);
}

SNXStatus HSCDTD602A::prepareTestMode(uint32_t oldMode, uint32_t newMode, const void* value,
                                      uint32_t size) {
    if (newMode == 0 && oldMode == 1)
        return writeRegister(kRegSelfTest, 0);
    if (newMode == 1) {
        if (size != 73)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        return writeRegister(kRegSelfTest, static_cast<const uint8_t*>(value)[4] ? 3 : 1);
    }
    return TovraAxisSensor::prepareTestMode(oldMode, newMode, value, size);
}

SNXStatus HSCDTD602A::readDeviceSetting(uint32_t* out) {
    uint8_t v = 0;
    if (const SNXStatus s = readRegister(kRegControl, &v))
        return s;
    const uint32_t code = v & 3;
    if (code == 0) {
        *out = 0;
        return kSNXSuccess;
    }
    const SensorIntervalPair* p = kRates.byCode(code);
    if (!p)
        return kSNXErrorNoService;
    *out = p->key;
    return kSNXSuccess;
}

SNXStatus HSCDTD602A::getPowerMode(void* out, uint32_t* size) {
    uint8_t v = 0;
    if (const SNXStatus s = readRegister(kRegControl, &v))
        return s;
    const uint32_t mode = v & 0x0C;
    SNX_write<uint32_t>(out, mode == 4 ? 2 : mode == 8 ? 1 : 0);
    *size = 4;
    return kSNXSuccess;
}

void HSCDTD602A::getRegisterList(const uint8_t** registers, uint32_t* count) {
    *registers = kRegisterList;
    *count = sizeof kRegisterList;
}

void HSCDTD602A::driverTransform(int32_t& x, int32_t& y, int32_t& z) {
    host.apply(x, y, z, SNX_to_fixed(charger.coefficient));
}

void HSCDTD602A::processRecord(const uint8_t* r, uint64_t t) {
    if (r[0] == 0x7F) {
        ++counters[kInvalid];
        SNX_tollgate(kFile, __LINE__, kSNXErrorGeneral);
        return;
    }
    const uint8_t status = r[1];
    const int16_t counts[3] = {SNX_read<int16_t>(r, 10), SNX_read<int16_t>(r, 12),
                               SNX_read<int16_t>(r, 14)};
    const int16_t temperature = SNX_read<int16_t>(r, 8);
    bool checked = true;
    if (((status >> 4) & 3) != rateCode) {
        ++counters[kMismatch];
        checked = false;
    }
    if (checked) {
        if (SNX_read<uint16_t>(r, 4) != 0xFFFF || SNX_read<uint16_t>(r, 6) != 0xAAAA) {
            ++counters[kReservedBad];
            SNX_tollgate(kFile, __LINE__, kSNXErrorGeneral);
            return;
        }
    }
    if (checked && (status & 2)) {
        float f[3];
        bool saturated = false;
        for (int i = 0; i < 3; ++i) {
            saturated |= counts[i] == 0x7FFF || counts[i] == -0x8000;
            f[i] = counts[i] * scale;
        }
        if (saturated)
            ++counters[kSaturation];
        bool isSpike = false;
        if (!spike) {
            bool jump = false;
            bool large = false;
            float largest = 0;
            for (int i = 0; i < 3; ++i) {
                jump |= std::fabs(f[i] - previous[i]) > 500.0f;
                large |= std::fabs(f[i]) >= 2400.0f;
                largest = std::fmax(largest, std::fabs(f[i]));
            }
            if (jump) {
                ++counters[kJump];
                const uint64_t m = static_cast<uint64_t>(SNX_to_fixed(largest));
                if (m > counters[kJumpMax])
                    counters[kJumpMax] = m;
                if (large) {
                    ++counters[kSpikes];
                    spike = 1;
                    SNX_tollgate(kFile, __LINE__, kSNXErrorGeneral);
                    isSpike = true;
                }
            }
        }
        if (isSpike)
            return;
        std::memcpy(previous, f, sizeof f);
        previousAux = (status & 1) ? temperature << 11 : 0;
        spike = 0;
    } else if (checked) {
        SNX_tollgate(kFile, __LINE__, kSNXErrorGeneral);
    }
    if (!(status & 2)) {
        SNX_log(5, kFile, __LINE__, "Compass Data Packet valid but compass field invalid");
        return;
    }
    int32_t out[3];
    float v[3] = {counts[0] * scale, counts[1] * scale, counts[2] * scale};
    if (unitMode == 2) {
        if (charger.version == 2)
            for (int i = 0; i < 3; ++i)
                v[i] -= charger.vector[i] * charger.coefficient;
        if (twoSided.mode == 0 || twoSided.mode == 1) {
            const float* w = twoSided.level < 0 ? twoSided.a : twoSided.b;
            for (int i = 0; i < 3; ++i)
                v[i] += w[i] * twoSided.level;
        }
        if (matrixKind != 1 && matrixKind != 2) {
            const float* m = factoryInverse;
            const float c[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
                                m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                                m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
            std::memcpy(v, c, sizeof c);
        }
        if (levelCompensation.enable && levelCompensation.given)
            for (int i = 0; i < 3; ++i)
                v[i] -= levelCompensation.coefficients[i] *
                        (levelCompensation.level - levelCompensation.reference);
        if (auxCompensation.enable)
            for (int i = 0; i < 3; ++i)
                v[i] -= auxCompensation.coefficients[i] * (temperature / 32.0f);
        if (powerMode == 1 && fixedOffset.enable)
            for (int i = 0; i < 3; ++i)
                v[i] -= fixedOffset.vector[i];
        for (int i = 0; i < 3; ++i)
            out[i] = SNX_to_fixed(v[i]);
    } else {
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(counts[i]) << 16);
    }
    const uint32_t aux = (status & 1) ? static_cast<uint32_t>(temperature) << 11 : 0;
    CompassDiagnostic diagnostic{};
    SensorChainNode node{nullptr, &diagnostic};
    SensorChainNode* chain = nullptr;
    if (property88) {
        SNX_compass_fill_diagnostic(diagnostic, *this);
        for (int i = 0; i < 3; ++i) {
            diagnostic.field[i] = counts[i] * scale;
            diagnostic.chargerVector[i] = charger.vector[i];
        }
        diagnostic.chargerVersion = charger.version;
        diagnostic.chargerCoefficient = charger.coefficient;
        diagnostic.twoSidedMode = twoSided.mode;
        diagnostic.level = twoSided.level;
        std::memcpy(diagnostic.vectors, twoSided.a, 12);
        std::memcpy(diagnostic.vectors + 3, twoSided.b, 12);
        std::memcpy(diagnostic.factoryInverse, factoryInverse, 36);
        chain = &node;
    }
    deliver(t, aux, out[0], out[1], out[2], chain);
}

SNXStatus HSCDTD602A::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    const auto fixed24 = [](float v) { return static_cast<int32_t>(v * 256.0f); };
    switch (id) {
    case 31: {
        const uint8_t zero[12] = {};
        return reply(out, size, zero, 12);
    }
    case 211: {
        const uint8_t one = 1;
        return reply(out, size, &one, 1);
    }
    case 213: {
        if (charger.version != 2)
            return kSNXErrorUnsupported;
        const int64_t v = SNX_to_fixed(charger.coefficient);
        return reply(out, size, &v, 8);
    }
    case 214: {
        int32_t v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = SNX_to_fixed(charger.vector[i]);
        return reply(out, size, v, 12);
    }
    case 216:
        return reply(out, size, &charger.coarse, 1);
    case 217: {
        int32_t v[6];
        for (int i = 0; i < 3; ++i) {
            v[i] = SNX_to_fixed(twoSided.a[i]);
            v[3 + i] = SNX_to_fixed(twoSided.b[i]);
        }
        return reply(out, size, v, 24);
    }
    case 218: {
        if (twoSided.mode > 1)
            return kSNXErrorUnsupported;
        const int64_t v = SNX_to_fixed(twoSided.level);
        return reply(out, size, &v, 8);
    }
    case 224:
    case 226: {
        const auto& c = id == 224 ? levelCompensation.coefficients : auxCompensation.coefficients;
        const uint32_t enable = id == 224 ? levelCompensation.enable : auxCompensation.enable;
        const int32_t v[4] = {static_cast<int32_t>(enable), fixed24(c[0]), fixed24(c[1]),
                              fixed24(c[2])};
        return reply(out, size, v, 16);
    }
    case 227: {
        const int32_t v[4] = {
            static_cast<int32_t>(fixedOffset.enable), SNX_to_fixed(fixedOffset.vector[0]),
            SNX_to_fixed(fixedOffset.vector[1]), SNX_to_fixed(fixedOffset.vector[2])};
        return reply(out, size, v, 16);
    }
    default: {
        const SNXStatus s = host.get(id, out, size);
        if (s != kSNXErrorUnsupported)
            return s == kSNXErrorBadArgument ? SNX_tollgate(kFile, __LINE__, s) : s;
        return Compass::getProperty(id, out, size, client);
    }
    }
}

SNXStatus HSCDTD602A::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    const auto need = [&](uint32_t n) { return size >= n && value; };
    const auto fromFixed = [](int32_t v) { return static_cast<float>(v) / 65536.0f; };
    switch (id) {
    case 212:
        if (!need(1))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        charger.version = bytes[0];
        SNX_log(7, kFile, __LINE__, "Enable Charger Compensation - Version %u", charger.version);
        return kSNXSuccess;
    case 213:
        if (charger.version != 2)
            return kSNXErrorUnsupported;
        if (!need(8))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        charger.coefficient = static_cast<float>(SNX_read<int64_t>(value)) / 65536.0f;
        return kSNXSuccess;
    case 214:
        if (!need(16))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        for (int i = 0; i < 3; ++i)
            charger.vector[i] = fromFixed(SNX_read<int32_t>(value, 4 + 4 * i));
        return kSNXSuccess;
    case 217: {
        if (!need(16))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        const uint8_t mode = bytes[0];
        if (mode == 1 && size != 28)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        twoSided.mode = mode;
        for (int i = 0; i < 3; ++i)
            twoSided.a[i] = fromFixed(SNX_read<int32_t>(value, 4 + 4 * i));
        if (mode == 1)
            for (int i = 0; i < 3; ++i)
                twoSided.b[i] = fromFixed(SNX_read<int32_t>(value, 16 + 4 * i));
        else if (mode == 0)
            for (float& b : twoSided.b)
                b = 0;
        return kSNXSuccess;
    }
    case 218:
        if (twoSided.mode > 1)
            return kSNXErrorUnsupported;
        if (!need(8))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        twoSided.level = static_cast<float>(SNX_read<int64_t>(value)) / 65536.0f;
        return kSNXSuccess;
    case 224:
    case 226: {
        if (!need(16))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        auto& c = id == 224 ? levelCompensation.coefficients : auxCompensation.coefficients;
        (id == 224 ? levelCompensation.enable : auxCompensation.enable) = SNX_read<uint32_t>(value);
        for (int i = 0; i < 3; ++i)
            c[i] = static_cast<float>(SNX_read<int32_t>(value, 4 + 4 * i)) / 256.0f;
        return kSNXSuccess;
    }
    case 225:
        if (!need(8))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        levelCompensation.level = static_cast<float>(SNX_read<int64_t>(value)) / 65536.0f;
        levelCompensation.given = 1;
        return kSNXSuccess;
    case 227:
        if (!need(16))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        fixedOffset.enable = SNX_read<uint32_t>(value);
        for (int i = 0; i < 3; ++i)
            fixedOffset.vector[i] = fromFixed(SNX_read<int32_t>(value, 4 + 4 * i));
        return kSNXSuccess;
    default: {
        const SNXStatus s = host.set(id, value, size, kFile);
        if (s != kSNXErrorUnsupported)
            return s;
        return Compass::setProperty(id, value, size, client);
    }
    }
}

// Register access and FIFO reads through the bus sequencer.

HSCDTD602A_scm::HSCDTD602A_scm(uint8_t address8, uint16_t commandChannel, uint16_t readChannel,
                               uint16_t pin)
    : ScmMagnetometer(address8, commandChannel, readChannel, pin) {
    watermarkCap = 1;
}

SNXStatus HSCDTD602A_scm::readRegisters(uint16_t reg, void* buffer, uint32_t count) {
    const SNXStatus s = bus_.readRegisters(reg, buffer, count);
    return s ? SNX_tollgate(kScmFile, __LINE__, s) : s;
}

SNXStatus HSCDTD602A_scm::writeRegisters(uint16_t reg, const void* data, uint32_t count) {
    const SNXStatus s = bus_.writeRegisters(reg, data, count);
    return s ? SNX_tollgate(kScmFile, __LINE__, s) : s;
}

SNXStatus HSCDTD602A_scm::readRegister(uint8_t reg, uint8_t* value) {
    return readRegisters(reg, value, 1);
}

SNXStatus HSCDTD602A_scm::writeRegister(uint8_t reg, uint8_t value) {
    return writeRegisters(reg, &value, 1);
}

void HSCDTD602A_scm::startReadProgram() {
    steps_[0] = ScmStep::readAddress(0x27);
    steps_[1] = ScmStep::read(static_cast<uint16_t>(watermark * kRecordBytes));
    const uint32_t runs = watermark > kRingRuns ? 1 : kRingRuns / watermark;
    bus_.startTriggered(RunLoopEvent::signalHandler, &results_, {steps_, 2}, 1, runs, 1);
}

SNXStatus HSCDTD602A_scm::setWatermark(uint32_t interval, uint32_t latency) {
    const uint8_t before = watermark;
    const SNXStatus s = HSCDTD602A::setWatermark(interval, latency);
    if (watermark != before) {
        bus_.enable(false);
        bus_.flush(1);
        startReadProgram();
    }
    return s;
}

uint32_t HSCDTD602A_scm::processResults() {
    uint64_t t = 0;
    while (bus_.SnxIODevice::readResults(1, {steps_, 2}, entry_, sizeof entry_, &t)) {
        const uint32_t n = steps_[1].length / kRecordBytes;
        for (uint32_t i = 0; i < n; ++i)
            processRecord(entry_ + i * kRecordBytes, t - (n - 1 - i) * uint64_t{currentInterval});
    }
    bus_.recover(1);
    return 0;
}
