// The accelerometer and gyroscope services.

#include "sensorhub/framework/sensors/AccelGyro.h"

#include <cstring>

#include "kit/devices/platform.h"
#include "sensorhub/framework/endpoints/PingPongBuffer.h"
#include "sensorhub/framework/sensors/ComponentCheck.h"

namespace {

// Bounds the stack array in reply_list; a full list takes 4 * 58 = 232 bytes of reply.
constexpr uint32_t kListCapacity = 58;

// Both sensors answer with this table; reply_descriptor overwrites byte 4 with the sensor's own
// usage, 3 for Accel and 9 for Gyro.
constexpr uint8_t kAccelDescriptor[20] = {0x06, 0x00, 0xFF, 0x0A, 0x03, 0x00, 0xA1,
                                          0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                                          0x08, 0x95, 0x16, 0x81, 0x02, 0xC0};

SNXStatus reply_descriptor(uint8_t usage, void* out, uint32_t capacity, uint32_t* size) {
    if (capacity < sizeof kAccelDescriptor)
        return kSNXErrorBadArgument;
    std::memcpy(out, kAccelDescriptor, sizeof kAccelDescriptor);
    static_cast<uint8_t*>(out)[4] = usage;
    *size = sizeof kAccelDescriptor;
    return kSNXSuccess;
}

// A list property: the chip's values, u32 each.
template <typename F>
SNXStatus reply_list(void* out, uint32_t* size, F list) {
    uint32_t values[kListCapacity] = {};
    uint32_t count = 0;
    if (const SNXStatus s = list(values, kListCapacity, &count))
        return s;
    // A callback may count more entries than it was given room for; the clamp keeps the copy
    // inside values.
    if (count > kListCapacity)
        count = kListCapacity;
    // On entry size is the room in out, on success the bytes written: three values need 12. A
    // short buffer is refused whole, not filled in part.
    if (*size < 4 * count)
        return kSNXErrorBadArgument;
    std::memcpy(out, values, 4 * count);
    *size = 4 * count;
    return kSNXSuccess;
}

// The one-value counterpart of reply_list: a getter that fails passes its status on and leaves out
// and size untouched.
template <typename F>
SNXStatus reply_value(void* out, uint32_t* size, F get) {
    uint32_t v = 0;
    if (const SNXStatus s = get(&v))
        return s;
    return SNX_reply_u32(out, size, v);
}

// The components of a 16.16 value rescaled from the range the chip reports to the one asked.
int32_t rescale(int32_t v, int32_t reported, int32_t asked) {
    // Guards the division below; an asked range of 0 gives 0.
    if (asked == 0)
        return 0;
    // Multiplies before dividing to keep the fraction: 65536 with 16 reported and 8 asked gives
    // 131072.
    return static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(reported)) / asked;
}

}  // namespace

// Accelerometer.

SNXStatus Accel::clientAdded(SNXServiceClient* client) {
    // Takes the first free slot without looking for duplicates, so a client added twice holds two
    // slots and would get each report twice.
    for (SNXServiceClient*& slot : externalClients)
        if (!slot) {
            slot = client;
            return kSNXSuccess;
        }
    // A full table ends the program here; the caller gets no status to handle.
    PLX_abort("External client table full \n");
}

SNXStatus Accel::clientRemoved(SNXServiceClient* client) {
    // Runs over the whole table with no early exit, so a client that was added twice loses both
    // slots.
    for (SNXServiceClient*& slot : externalClients)
        if (slot == client)
            slot = nullptr;
    // Table entries are keyed by the client pointer, the same key setProperty hands to
    // motionConfiguration, so the departing client's requests are cleared with it.
    if (controller)
        if (SensorMuxEntry* e = controller->table()->find(reinterpret_cast<uintptr_t>(client))) {
            e->clear();
        }
    return kSNXSuccess;
}

void Accel::systemReady(RunLoop* loop) {
    componentCheck = ComponentCheck::attach(name(), this);
    SNX_sensor_register_power_logs(this, name());
    NimbusSensor::systemReady(loop);
}

SNXStatus Accel::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    return reply_descriptor(3, out, capacity, size);
}

bool Accel::matches(uint32_t usagePage, uint32_t usage) {
    return usagePage == 0xFF00 && usage == 3;
}

// Neither the name nor the value is looked at: a client in the external table gets success and no
// change, anyone else, null included, gets kSNXErrorNoService.
SNXStatus Accel::setPropertyByName(const char*, const void*, uint32_t, void* client) {
    for (SNXServiceClient* c : externalClients)
        if (c && c == client)
            return kSNXSuccess;
    return kSNXErrorNoService;
}

void Accel::describeClient(const SensorMuxEntry* entry, uint8_t* record) {
    // The cast is unchecked, so the controller's table must be built of AccelMuxEntry.
    const auto* e = static_cast<const AccelMuxEntry*>(entry);
    if (!e->motionThreshold)
        return;
    // Byte 23 marks that the two fields after it are filled, threshold at 24 and time at 28, so
    // record needs at least 32 bytes.
    record[23] = 1;
    SNX_write<uint32_t>(record, e->motionThreshold, 24);
    SNX_write<uint32_t>(record, e->motionTime, 28);
}

void Accel::appendComponentReport(uint32_t kind, ReportItemBuffer& report) {
    // The base part comes first; the motion line is added for kind 3 alone.
    NimbusSensor::appendComponentReport(kind, report);
    if (kind != 3)
        return;
    report.appendString("motion-det: ")
        .appendU32(motionDetection)
        .appendString(" hw=")
        .appendU32(hardwareMotion)
        .appendString(" thr=")
        .appendU32(motionThreshold)
        .appendString(" time=")
        .appendU32(motionTime)
        .appendEnd();
}

SNXStatus Accel::rangeList(uint32_t* out, uint32_t capacity, uint32_t* count) {
    // A missing table is treated as a setup error and panics instead of answering with an empty
    // list.
    if (!rangeTable)
        SNX_panic_with_location("Accel", 475, 0);
    return copyIntervals(rangeTable, out, capacity, count);
}

SNXStatus Accel::setFullScale(uint32_t g) {
    // The chip is asked first, and fullScale changes only if it accepts. setRange fills
    // reportedFullScale, and publishReading scales samples from that range to fullScale.
    if (const SNXStatus s = setRange(g, &reportedFullScale))
        return SNX_tollgate("Accel", 787, s);
    fullScale = g;
    return kSNXSuccess;
}

// The first word of value picks the form: 1 replaces scaleA, 2 replaces both factors, 3 brings two
// records and takes the one for this device type. Property 25 reads the result back.
SNXStatus Accel::scaleCalibration(const void* value, uint32_t size) {
    if (scaleB == 0)
        return SNX_tollgate("Accel", 178, kSNXErrorBadArgument);
    // Input under 4 bytes counts as form 0, which ends in the default error; the forms below use
    // the same trick, turning a short input into a zero they refuse.
    const uint32_t k = size >= 4 ? SNX_read<uint32_t>(value) : 0;
    switch (k) {
    case 1: {
        const uint32_t a = size >= 8 ? SNX_read<uint32_t>(value, 4) : 0;
        if (!a)
            return SNX_tollgate("Accel", 183, kSNXErrorBadArgument);
        scaleA = a;
        return kSNXSuccess;
    }
    case 2: {
        const uint32_t a = size >= 12 ? SNX_read<uint32_t>(value, 4) : 0;
        const uint32_t b = size >= 12 ? SNX_read<uint32_t>(value, 8) : 0;
        if (!a || !b)
            return SNX_tollgate("Accel", 190, kSNXErrorBadArgument);
        scaleA = a;
        scaleB = b;
        return kSNXSuccess;
    }
    case 3:
        // Two 16-byte records follow the form word, at 4 and 20, so the last one ends at 36. In
        // each, the device type comes first and the two factors after it.
        if (size <= 35)
            return SNX_tollgate("Accel", 199, kSNXErrorBadArgument);
        for (uint32_t at : {4u, 20u})
            if (SNX_read<uint32_t>(value, at) == deviceType()) {
                scaleA = SNX_read<uint32_t>(value, at + 4);
                scaleB = SNX_read<uint32_t>(value, at + 8);
                return kSNXSuccess;
            }
        return SNX_tollgate("Accel", 199, kSNXErrorBadArgument);
    default:
        return SNX_tollgate("Accel", 215, kSNXErrorBadArgument);
    }
}

// Mode 1 stores the client's threshold and time in the controller's table and then works with the
// table's minimum of each. The two minima are taken separately, so they may come from different
// clients: 500 for 20 and 300 for 50 give 300 for 20.
SNXStatus Accel::motionConfiguration(uint32_t mode, uint32_t threshold, uint32_t time,
                                     uint64_t key) {
    if (mode == 1) {
        motionDetection = 1;
        controller->table()->set(256, threshold, key);
        controller->table()->set(257, time, key);
        // 0 means no motion is under way, so a changed configuration has to see the full motion
        // time again.
        motionStart = 0;
        motionThreshold = controller->table()->minimum(256, false);
        motionTime = controller->table()->minimum(257, false);
    } else if (mode == 0) {
        motionDetection = 0;
        motionThreshold = motionTime = 0;
        motionStart = 0;
    } else {
        // Returns before motionUpdate, so an unknown mode changes nothing.
        return SNX_tollgate("Accel", 280, kSNXErrorUnsupported);
    }
    motionUpdate();
    return kSNXSuccess;
}

void Accel::motionUpdate() {
    // No magnitude is below 0, so with a zero threshold every reading would count as motion;
    // detection is switched off instead.
    if (motionThreshold == 0)
        motionDetection = 0;
    if (!(powerState & kPoweredByInterval) && motionThreshold && motionDetection)
        return;
    setInterval(0, 0);
}

SNXStatus Accel::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 4:
        return reply_value(out, size, [&](uint32_t* v) { return getRate(v); });
    case 6:
        return reply_value(out, size, [&](uint32_t* v) { return getRange(v); });
    case 25:
        // The product is formed in 64 bits before the division, so large factors don't wrap. 102
        // and 98 give 9996 / 100, truncated to 99.
        return SNX_reply_u32(out, size, static_cast<uint32_t>(uint64_t{scaleA} * scaleB / 100));
    case 54:
        return reply_list(out, size,
                          [&](uint32_t* v, uint32_t c, uint32_t* n) { return rangeList(v, c, n); });
    case 55:
        return reply_list(out, size,
                          [&](uint32_t* v, uint32_t c, uint32_t* n) { return rateList(v, c, n); });
    case 81:
        return SNX_reply_u32(out, size, kExternalReportSize);
    case 85:
        if (motionDetection > 1)
            return kSNXErrorUnsupported;
        if (*size < 16)
            return kSNXErrorBadArgument;
        SNX_write<uint32_t>(out, motionDetection);
        if (motionDetection == 1) {
            SNX_write<uint32_t>(out, motionThreshold, 4);
            SNX_write<uint32_t>(out, motionTime, 8);
        }
        *size = 16;
        return kSNXSuccess;
    default:
        return TovraAxisSensor::getProperty(id, out, size, client);
    }
}

SNXStatus Accel::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    // Permission is checked before any case runs, so a refused write has no side effects in this
    // class.
    if (const SNXStatus s = propertyWriteAllowed(id))
        return SNX_tollgate("Accel", 130, s);
    const uint64_t key = reinterpret_cast<uintptr_t>(client);
    switch (id) {
    case 0: {
        // The base class handles the write, then motion detection is brought in line whether or
        // not it succeeded; the caller gets the base's status.
        const SNXStatus s = TovraAxisSensor::setProperty(id, value, size, client);
        motionUpdate();
        return s;
    }
    case 4:
        if (size < 4)
            return kSNXErrorBadArgument;
        return setRate(SNX_read<uint32_t>(value));
    case 6:
        if (size < 4)
            return kSNXErrorBadArgument;
        // Changes the chip's range and reportedFullScale but not fullScale, so in unit mode 2 the
        // samples keep the scale set by setFullScale.
        return setRange(SNX_read<uint32_t>(value), &reportedFullScale);
    case 9:
        if (size < 8)
            return kSNXErrorBadArgument;
        // The short form of property 85: mode 1 is implied, with the threshold first and the time
        // second.
        motionConfiguration(1, SNX_read<uint32_t>(value), SNX_read<uint32_t>(value, 4), key);
        return kSNXSuccess;
    case 25:
        return scaleCalibration(value, size);
    case 85:
        if (size < 12)
            return kSNXErrorBadArgument;
        motionConfiguration(SNX_read<uint32_t>(value), SNX_read<uint32_t>(value, 4),
                            SNX_read<uint32_t>(value, 8), key);
        return kSNXSuccess;
    default:
        return TovraAxisSensor::setProperty(id, value, size, client);
    }
}

void Accel::publishReading(uint64_t t, uint32_t aux, int32_t x, int32_t y, int32_t z) {
    // Samples that are not due are dropped before any work, so they reach neither the external
    // clients nor the motion check.
    if (!isSampleDue(t))
        return;
    transform(x, y, z);
    if (unitMode == 2) {
        // Integer division truncates toward zero: 1999 becomes 1 and -1999 becomes -1. It comes
        // before the rescaling, which keeps that product smaller.
        x /= 1000;
        y /= 1000;
        z /= 1000;
        const int32_t r = static_cast<int32_t>(reportedFullScale);
        const int32_t f = static_cast<int32_t>(fullScale & 0xFF);
        // Equal ranges need no scaling, so the multiplication and division are skipped.
        if (r != f) {
            x = rescale(x, r, f);
            y = rescale(y, r, f);
            z = rescale(z, r, f);
        }
    }
    publishSample(kCodeAccelSample, t, aux, x, y, z, 0);
    // The fields are packed without padding and the last one ends at byte 34, so most of them are
    // unaligned and are written by offset.
    uint8_t report[kExternalReportSize];
    SNX_write<uint32_t>(report, kCodeLocalAccelSample);
    // The time field gets a fixed value; the sample's own time t is passed to the buffer beside
    // the report.
    SNX_write<uint64_t>(report, 0x7fffffffffffffff, 4);
    // Only the low 16 bits fit the field, so the number wraps: 65536 is sent as 0.
    SNX_write<uint16_t>(report, static_cast<uint16_t>(sequence[0]), 12);
    SNX_write<uint32_t>(report, 0, 14);
    SNX_write<int32_t>(report, x, 18);
    SNX_write<int32_t>(report, y, 22);
    SNX_write<int32_t>(report, z, 26);
    SNX_write<uint32_t>(report, aux, 30);
    const SNXIovec piece{report, sizeof report};
    // Slots may be empty after a removal, and a client may not have a buffer yet; both are
    // skipped.
    for (SNXServiceClient* c : externalClients)
        if (c && c->buffer)
            c->buffer->write(t, piece);
    // The software check below runs only when hardwareMotion is clear and detection is on.
    if (hardwareMotion || motionDetection != 1)
        return;
    // Widened to 64 bits before negating, because the smallest int32 has no positive counterpart
    // in 32 bits.
    const auto magnitude = [](int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; };
    // The device counts as still only if all three axes are under the threshold; one axis equal to
    // it is already motion. A still reading restarts the timing.
    if (magnitude(x) < motionThreshold && magnitude(y) < motionThreshold &&
        magnitude(z) < motionThreshold) {
        motionStart = 0;
        return;
    }
    if (motionStart == 0)
        motionStart = t;
    // The motion must last longer than motionTime: with a start at 1000 and a time of 100, 1100
    // sends nothing and 1101 does. While the motion goes on, each later due reading sends this
    // second sample too, told apart by the final 1.
    if (t - motionStart > motionTime)
        publishSample(kCodeAccelSample, t, aux, x, y, z, 1);
}

// Gyroscope.

void Gyro::systemReady(RunLoop* loop) {
    componentCheck = ComponentCheck::attach(name(), this);
    SNX_sensor_register_power_logs(this, name());
    NimbusSensor::systemReady(loop);
}

SNXStatus Gyro::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    // 9 has to agree with the usage that matches accepts.
    return reply_descriptor(9, out, capacity, size);
}

bool Gyro::matches(uint32_t usagePage, uint32_t usage) {
    return usagePage == 0xFF00 && usage == 9;
}

SNXStatus Gyro::setFullScale(uint32_t dps) {
    // As for the accelerometer, fullScale moves only once the chip has taken the range.
    if (const SNXStatus s = setRange(dps, &reportedFullScale))
        return SNX_tollgate("Gyro", 238, s);
    fullScale = dps;
    return kSNXSuccess;
}

SNXStatus Gyro::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 4:
        return reply_value(out, size, [&](uint32_t* v) { return getRate(v); });
    case 6:
        return reply_value(out, size, [&](uint32_t* v) { return getRange(v); });
    case 54:
        return reply_list(out, size,
                          [&](uint32_t* v, uint32_t c, uint32_t* n) { return rangeList(v, c, n); });
    case 55:
        return reply_list(out, size,
                          [&](uint32_t* v, uint32_t c, uint32_t* n) { return rateList(v, c, n); });
    default:
        return TovraAxisSensor::getProperty(id, out, size, client);
    }
}

SNXStatus Gyro::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    if (const SNXStatus s = propertyWriteAllowed(id))
        return SNX_tollgate("Gyro", 91, s);
    switch (id) {
    case 4:
        if (size < 4)
            return kSNXErrorBadArgument;
        return setRate(SNX_read<uint32_t>(value));
    case 6:
        if (size < 4)
            return kSNXErrorBadArgument;
        return setRange(SNX_read<uint32_t>(value), &reportedFullScale);
    // Accepted and ignored: the gyroscope has no scale factors to set here, and the writer still
    // gets success.
    case 25:
        return kSNXSuccess;
    case 208:
        if (size < 4)
            return kSNXErrorBadArgument;
        // Property 208 owns bit 0 of the demand mask, and any nonzero value sets it.
        setDemand(0, SNX_read<uint32_t>(value) != 0);
        return kSNXSuccess;
    default:
        return TovraAxisSensor::setProperty(id, value, size, client);
    }
}

// Keeps one bit per source of demand and reports only the changes between none and some. With bits
// 0 and 1 set, clearing bit 0 is silent and clearing bit 1 calls back with false. bit must be
// below 32.
void Gyro::setDemand(uint32_t bit, bool on) {
    const uint32_t before = demandBits;
    demandBits = on ? demandBits | 1u << bit : demandBits & ~(1u << bit);
    // The mask is already updated, so demand is tracked without a callback too; one installed
    // later hears of the next change, not of the current state.
    if (!demandCallback)
        return;
    if (!before && demandBits)
        demandCallback(true);
    else if (before && !demandBits)
        demandCallback(false);
}

void Gyro::publishReading(uint64_t t, uint32_t aux, int32_t x, int32_t y, int32_t z) {
    if (!isSampleDue(t))
        return;
    transform(x, y, z);
    // Unlike the accelerometer, there is no division by 1000, and the whole of fullScale is
    // compared, not just its low byte.
    if (unitMode == 2 && reportedFullScale != fullScale) {
        const auto r = static_cast<int32_t>(reportedFullScale);
        const auto f = static_cast<int32_t>(fullScale);
        x = rescale(x, r, f);
        y = rescale(y, r, f);
        z = rescale(z, r, f);
    }
    publishSample(kCodeGyroSample, t, aux, x, y, z, 0);
}
