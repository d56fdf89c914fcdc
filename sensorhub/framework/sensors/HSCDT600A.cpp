// The sample-at-a-time magnetometer's driver.

#include "sensorhub/framework/sensors/HSCDT600A.h"

#include <climits>
#include <cstring>

#include "sensorhub/framework/Board.h"

namespace {

// Drives a magnetometer from its registers to Compass::deliver. probe checks the identity, start
// loads the factory correction and the setup, and applyRate and setSensing then edit one shared
// copy of the control register. The bus runs a two-step read program; processResults drains it
// into processSample, which scales and compensates the counts by the state that properties 212-218
// set. deliver calls back into driverTransform, where the host blocks of properties 219-223 are
// applied.
constexpr const char* kFile = "HSCDT600A_common";
constexpr const char* kScmFile = "HSCDT600A_scm";
constexpr const char* kName = "HSCDTD601A";

// The codes occupy bits 2 and 3 of the control register, the 0x0C that applyRate and
// readDeviceSetting mask.
constexpr SensorIntervalPair kRatePairs[] = {
    {100000, 0x0}, {20000, 0x4}, {10000, 0x8}, {5000, 0xC}};
constexpr SensorIntervalTable kRates{kRatePairs, 4};
constexpr uint8_t kRegisterList[] = {0x00, 0x01, 0x02, 0x03, 0x13, 0x14, 0x15, 0x16,
                                     0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21,
                                     0x22, 0x23, 0x24, 0x28, 0x29, 0x2A};

struct ChargerLevel {
    uint32_t threshold;
    float offset[3];
};
// Thresholds must rise with the index, since chargerLevel searches down from the top. Entry 0
// corrects nothing and serves as the "no charger" case.
constexpr ChargerLevel kLevels[5] = {{0, {0, 0, 0}},
                                     {300, {0.8f, 0.3f, 1.4f}},
                                     {520, {1.3f, 0.4f, 2.1f}},
                                     {750, {1.6f, 0.6f, 2.7f}},
                                     {1000, {1.8f, 0.6f, 3.0f}}};

enum : uint8_t {
    kRegIdentity = 0x00,
    kRegData = 0x04,
    kRegControl = 0x13,
    kRegSetup = 0x14,
    kRegFactory = 0x1A,
};

SNXStatus reply(void* out, uint32_t* size, const void* data, uint32_t n) {
    if (*size < n)
        return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
    std::memcpy(out, data, n);
    *size = n;
    return kSNXSuccess;
}

}  // namespace

uint8_t HSCDT600A_common::chargerLevel(uint32_t value) {
    // Values above 5000 count as level 0, not as the highest level.
    if (value > 5000)
        return 0;
    // The first threshold reached from above wins: 600 fails 1000 and 750, passes 520 and gives
    // level 2, while 299 gives 0. Stopping at 1 keeps the unsigned index from wrapping.
    for (uint8_t l = 4; l >= 1; --l)
        if (value >= kLevels[l].threshold)
            return l;
    return 0;
}

SNXStatus HSCDT600A_common::probe(RunLoop*, uint32_t*) {
    // The byte is kept in the object because start later publishes it as deviceId, so probe has to
    // come first.
    if (const SNXStatus s = readRegisters(kRegIdentity, &identityByte, 1))
        return SNX_tollgate(kFile, __LINE__, s);
    const bool found = identityByte == 0x49;
    if (!found)
        SNX_log(5, kFile, __LINE__, "%s::probe -- Unknown device ID 0x%x", kName, identityByte);
    SNX_log(7, kFile, __LINE__, "%s device %sfound.", kName, found ? "" : "NOT ");
    return found ? kSNXSuccess : kSNXErrorAbsent;
}

SNXStatus HSCDT600A_common::start(RunLoop*) {
    uint8_t factory[6] = {};
    if (const SNXStatus s = readRegisters(kRegFactory, factory, 6))
        return SNX_tollgate(kFile, __LINE__, s);
    // The six bytes are signed, hence the cast. The inverse is computed once here and reused for
    // each sample.
    SNX_compass_factory_inverse(reinterpret_cast<const int8_t*>(factory), factoryInverse);
    // control mirrors the register, and later changes edit this copy instead of reading the
    // device. This value has the two mode bits clear, as setSensing(false) leaves them, and rate
    // code 0x8, that of 10000 in kRatePairs.
    control = 0x28;
    if (const SNXStatus s = writeRegisters(kRegControl, &control, 1))
        return SNX_tollgate(kFile, __LINE__, s);
    shadow14 = 5;
    if (const SNXStatus s = writeRegisters(kRegSetup, &shadow14, 1))
        return SNX_tollgate(kFile, __LINE__, s);
    // Counts times this factor give the field value: 200 counts are 15.0, or 983040 in 16.16.
    scale = 0.075f;
    intervals = &kRates;
    resetAxisMap();
    vendor = "ALPS";
    model = kName;
    version = "0";
    deviceId = identityByte;
    return kSNXSuccess;
}

SNXStatus HSCDT600A_common::setSensing(bool on) {
    // Just the two mode bits change, so the rate bits set by applyRate survive switching on and
    // off.
    control &= static_cast<uint8_t>(~3u);
    if (on)
        control |= 2;
    if (const SNXStatus s = writeRegisters(kRegControl, &control, 1))
        return SNX_tollgate(kFile, __LINE__, s);
    if (on) {
        // The eight data bytes are read and dropped, so what the registers held at the switch does
        // not reach processSample.
        uint8_t discard[8];
        if (const SNXStatus s = readRegisters(kRegData, discard, 8))
            return SNX_tollgate(kFile, __LINE__, s);
    } else {
        // No table key is 0, so the next applyRate sees a change and sets interval and rate code
        // again.
        currentInterval = 0;
    }
    return kSNXSuccess;
}

SNXStatus HSCDT600A_common::applyRate(uint32_t interval, uint32_t, uint32_t, uint32_t) {
    const SensorIntervalPair* e = nullptr;
    kRates.atOrBelow(interval, &e);
    if (e->key != currentInterval) {
        currentInterval = e->key;
        setSampleInterval(e->key, e->key, 1);
        // The old code is cleared before the new one goes in: from 0x28, code 0x4 gives (0x28 &
        // 0xF3) | 0x4 = 0x24.
        control = static_cast<uint8_t>((control & ~0x0Cu) | e->code);
        if (const SNXStatus s = writeRegisters(kRegControl, &control, 1))
            return SNX_tollgate(kFile, __LINE__, s);
    }
    // This is called even if the rate stays the same, so the batch settings are renewed on every
    // successful call.
    batchChanged(currentInterval);
    return kSNXSuccess;
}

SNXStatus HSCDT600A_common::readDeviceSetting(uint32_t* out) {
    uint8_t v = 0;
    // The register itself is read, not the copy in control, so the answer shows what the device
    // holds.
    if (const SNXStatus s = readRegisters(kRegControl, &v, 1))
        return s;
    const uint32_t code = v & 0x0C;
    // Code 0 is answered as 0, not as the 100000 that kRatePairs lists for it.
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

void HSCDT600A_common::getRegisterList(const uint8_t** registers, uint32_t* count) {
    *registers = kRegisterList;
    *count = sizeof kRegisterList;
}

void HSCDT600A_common::driverTransform(int32_t& x, int32_t& y, int32_t& z) {
    // The charger coefficient scales the host offset, so at a coefficient of 0 the offset has no
    // effect while the host matrix still applies.
    host.apply(x, y, z, SNX_to_fixed(chargerCoefficient));
}

void HSCDT600A_common::processSample(const uint8_t* data, uint64_t t) {
    // data must hold 8 bytes: three signed 16-bit counts, then the temperature.
    const int16_t counts[3] = {SNX_read<int16_t>(data, 0), SNX_read<int16_t>(data, 2),
                               SNX_read<int16_t>(data, 4)};
    const int16_t temperature = SNX_read<int16_t>(data, 6);
    int32_t out[3];
    float v[3] = {counts[0] * scale, counts[1] * scale, counts[2] * scale};
    // Compensation belongs to unit mode 2, where the output is 16.16. In other modes the bare
    // counts go to deliver.
    if (unitMode == 2) {
        // Version 2 subtracts a vector in proportion to the coefficient: 2.0 at a coefficient of
        // 0.5 takes off 1.0. Version 1 subtracts a fixed step from kLevels, and any other version
        // nothing.
        if (chargerVersion == 2)
            for (int i = 0; i < 3; ++i)
                v[i] -= chargerVector[i] * chargerCoefficient;
        else if (chargerVersion == 1)
            for (int i = 0; i < 3; ++i)
                v[i] -= kLevels[level].offset[i];
        if (twoSidedMode == 0 || twoSidedMode == 1) {
            // The sign of the level picks the vector, and the level then scales it: at -2 with
            // twoSidedA[0] = 0.1, x changes by -0.2. A level of 0 adds nothing.
            const float* w = twoSidedLevel < 0 ? twoSidedA : twoSidedB;
            for (int i = 0; i < 3; ++i)
                v[i] += w[i] * twoSidedLevel;
        }
        // A host matrix of kind 1 or 2, which Compass::deliver applies later, replaces the factory
        // correction, so the two are not stacked.
        if (matrixKind != 1 && matrixKind != 2) {
            const float* m = factoryInverse;
            // The products go to c first, because each row needs all three uncorrected values of
            // v.
            const float c[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
                                m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                                m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
            std::memcpy(v, c, sizeof c);
        }
        for (int i = 0; i < 3; ++i)
            out[i] = SNX_to_fixed(v[i]);
    } else {
        for (int i = 0; i < 3; ++i)
            out[i] = counts[i];
    }
    // The temperature is widened with its sign and shifted as unsigned, which is defined for
    // negative values too: 25 becomes 102400 and -1 becomes 0xFFFFF000.
    const uint32_t aux = static_cast<uint32_t>(temperature) << 12;
    CompassDiagnostic diagnostic{};
    // Node and record live on the stack, so whoever receives the chain must be done with them when
    // deliver returns.
    SensorChainNode node{nullptr, &diagnostic};
    SensorChainNode* chain = nullptr;
    if (property88) {
        SNX_compass_fill_diagnostic(diagnostic, *this);
        for (int i = 0; i < 3; ++i) {
            // The record shows the scaled field before any compensation, in every unit mode.
            diagnostic.field[i] = counts[i] * scale;
            diagnostic.chargerVector[i] = chargerVector[i];
        }
        diagnostic.chargerVersion = chargerVersion;
        diagnostic.chargerCoefficient = chargerCoefficient;
        diagnostic.twoSidedMode = twoSidedMode;
        diagnostic.level = twoSidedLevel;
        std::memcpy(diagnostic.vectors, twoSidedA, 12);
        std::memcpy(diagnostic.vectors + 3, twoSidedB, 12);
        std::memcpy(diagnostic.factoryInverse, factoryInverse, 36);
        chain = &node;
    }
    deliver(t, aux, out[0], out[1], out[2], chain);
}

SNXStatus HSCDT600A_common::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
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
        // The meaning of property 213 follows the version set by property 212: the coefficient in
        // 16.16 for version 2, the plain charger value for version 1. Both replies are 8 bytes.
        if (chargerVersion == 2) {
            const int64_t v = SNX_to_fixed(chargerCoefficient);
            return reply(out, size, &v, 8);
        }
        if (chargerVersion == 1) {
            const uint64_t v = chargerValue;
            return reply(out, size, &v, 8);
        }
        return kSNXErrorUnsupported;
    }
    case 214: {
        int32_t v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = SNX_to_fixed(chargerVector[i]);
        return reply(out, size, v, 12);
    }
    case 216: {
        const uint8_t zero = 0;
        return reply(out, size, &zero, 1);
    }
    case 217: {
        // The reply is twoSidedA, then twoSidedB, 24 bytes without the leading mode word of a
        // write.
        int32_t v[6];
        for (int i = 0; i < 3; ++i) {
            v[i] = SNX_to_fixed(twoSidedA[i]);
            v[3 + i] = SNX_to_fixed(twoSidedB[i]);
        }
        return reply(out, size, v, 24);
    }
    case 218: {
        if (twoSidedMode > 1)
            return kSNXErrorUnsupported;
        const int64_t v = SNX_to_fixed(twoSidedLevel);
        return reply(out, size, &v, 8);
    }
    default: {
        // An unsupported status means the id is not one of the host blocks', and Compass gets its
        // turn. A bad argument is logged here, since get does not log it.
        const SNXStatus s = host.get(id, out, size);
        if (s != kSNXErrorUnsupported)
            return s == kSNXErrorBadArgument ? SNX_tollgate(kFile, __LINE__, s) : s;
        return Compass::getProperty(id, out, size, client);
    }
    }
}

SNXStatus HSCDT600A_common::setProperty(uint32_t id, const void* value, uint32_t size,
                                        void* client) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    // A null value fails like a short one, so the cases that test this first may read up to n
    // bytes.
    const auto need = [&](uint32_t n) { return size >= n && value; };
    const auto fromFixed = [](int32_t v) { return static_cast<float>(v) / 65536.0f; };
    switch (id) {
    case 212:
        if (!need(1))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        // Any byte is accepted. Values other than 1 and 2 switch the compensation off and make
        // property 213 unsupported.
        chargerVersion = bytes[0];
        SNX_log(7, kFile, __LINE__, "Enable Charger Compensation - Version %u", chargerVersion);
        return kSNXSuccess;
    case 213:
        if (chargerVersion == 2) {
            if (!need(8))
                return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
            // The value is 16.16 in 64 bits: 98304 becomes 1.5.
            chargerCoefficient = static_cast<float>(SNX_read<int64_t>(value)) / 65536.0f;
            return kSNXSuccess;
        }
        if (chargerVersion == 1) {
            if (!need(4))
                return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
            chargerValue = SNX_read<uint32_t>(value);
            // The level is looked up once per write, so processSample merely indexes kLevels with
            // it.
            level = chargerLevel(chargerValue);
            return kSNXSuccess;
        }
        return kSNXErrorUnsupported;
    case 214:
        if (!need(16))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        // The first four bytes are skipped; the three 16.16 entries follow at 4, 8 and 12.
        for (int i = 0; i < 3; ++i)
            chargerVector[i] = fromFixed(SNX_read<int32_t>(value, 4 + 4 * i));
        return kSNXSuccess;
    case 217: {
        if (!need(16))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        const uint8_t mode = bytes[0];
        // Mode 1 carries two vectors, 4 + 12 + 12 = 28 bytes exactly. The test precedes the first
        // store, so a refused write leaves the old mode and vectors.
        if (mode == 1 && size != 28)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        twoSidedMode = mode;
        for (int i = 0; i < 3; ++i)
            twoSidedA[i] = fromFixed(SNX_read<int32_t>(value, 4 + 4 * i));
        // Mode 0 brings a single vector, which is copied to twoSidedB so that positive and
        // negative levels are treated alike.
        if (mode == 1)
            for (int i = 0; i < 3; ++i)
                twoSidedB[i] = fromFixed(SNX_read<int32_t>(value, 16 + 4 * i));
        else if (mode == 0)
            std::memcpy(twoSidedB, twoSidedA, sizeof twoSidedB);
        return kSNXSuccess;
    }
    case 218:
        // The level is accepted once property 217 has set mode 0 or 1, the modes in which
        // processSample uses it.
        if (twoSidedMode > 1)
            return kSNXErrorUnsupported;
        if (!need(8))
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        twoSidedLevel = static_cast<float>(SNX_read<int64_t>(value)) / 65536.0f;
        return kSNXSuccess;
    default: {
        // Ids 219-223 end here, with their refusals too. Just an unsupported status lets Compass
        // try the id.
        const SNXStatus s = host.set(id, value, size, kFile);
        if (s != kSNXErrorUnsupported)
            return s;
        return Compass::setProperty(id, value, size, client);
    }
    }
}

// Register access and sample reads through the bus sequencer.

HSCDT600A_scm::HSCDT600A_scm(uint8_t address8, uint16_t commandChannel, uint16_t readChannel,
                             uint16_t pin)
    : ScmMagnetometer(address8, commandChannel, readChannel, pin) {}

SNXStatus HSCDT600A_scm::readRegisters(uint16_t reg, void* buffer, uint32_t count) {
    const SNXStatus s = bus_.readRegisters(reg, buffer, count);
    return s ? SNX_tollgate(kScmFile, __LINE__, s) : s;
}

SNXStatus HSCDT600A_scm::writeRegisters(uint16_t reg, const void* data, uint32_t count) {
    const SNXStatus s = bus_.writeRegisters(reg, data, count);
    return s ? SNX_tollgate(kScmFile, __LINE__, s) : s;
}

void HSCDT600A_scm::startReadProgram() {
    // The program sets the address of the data registers and reads the 8 bytes that processSample
    // decodes. processResults passes the same steps_, so the two must agree.
    steps_[0] = ScmStep::readAddress(kRegData);
    steps_[1] = ScmStep::read(8);
    bus_.startTriggered(RunLoopEvent::signalHandler, &results_, {steps_, 2}, 2, 8, 1);
}

void HSCDT600A_scm::batchChanged(uint32_t interval) {
    // A batch spans two samples: an interval of 10000 gives 20000.
    setBatchInterval(2 * interval);
    setBatchPeriod(2 * interval);
}

uint32_t HSCDT600A_scm::processResults() {
    uint64_t t = 0;
    // All waiting results are drained, and each is processed before the next one overwrites
    // sample_. recover follows when none is left.
    while (bus_.SnxIODevice::readResults(1, {steps_, 2}, sample_, sizeof sample_, &t))
        processSample(sample_, t);
    bus_.recover(1);
    return 0;
}
