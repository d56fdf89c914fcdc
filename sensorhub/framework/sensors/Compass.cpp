// The magnetometer service and what its drivers share.

#include "sensorhub/framework/sensors/Compass.h"

#include <cstring>

#include "sensorhub/framework/sensors/ComponentCheck.h"

namespace {

// Corrects the magnetometer samples that a driver hands to deliver, publishes them, and holds the
// properties that steer the correction. setProperty stores the axis map, matrix and offset that
// deliver reads for the next sample, and the driver adds its own last step through
// driverTransform. CompassHostBlocks is a second offset and matrix pair, which a driver applies in
// that step and reaches from its own property methods. The two functions at the end invert factory
// data and fill the shared part of a diagnostic record.
constexpr const char* kFile = "Compass";

constexpr uint8_t kDescriptor[20] = {0x06, 0x00, 0xFF, 0x0A, 0x0A, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                     0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x16, 0x81, 0x02, 0xC0};

int32_t fixed_product(int32_t a, int32_t b) {
    // The product needs 64 bits before the shift: 0.5 × 2.0 is 32768 × 131072 = 2^32, which no
    // int32_t holds, and shifting by 16 gives 65536, or 1.0. The shift rounds towards minus
    // infinity, so -1 × 32768 gives -1, not 0.
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

}  // namespace

void Compass::systemReady(RunLoop* loop) {
    // The lookup is by name, so a check named "compass" must have been constructed by now;
    // otherwise componentCheck becomes null.
    componentCheck = ComponentCheck::attach("compass", this);
    SNX_sensor_register_power_logs(this, name());
    NimbusSensor::systemReady(loop);
}

SNXStatus Compass::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (capacity < sizeof kDescriptor)
        return kSNXErrorBadArgument;
    std::memcpy(out, kDescriptor, sizeof kDescriptor);
    *size = sizeof kDescriptor;
    return kSNXSuccess;
}

bool Compass::matches(uint32_t usagePage, uint32_t u) {
    // The parameter is called u so that usage still names the member, which is 10 unless changed.
    return usagePage == 0xFF00 && u == usage;
}

SNXStatus Compass::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 24: {
        if (*size < 9)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        // The reply is nine packed bytes, one per entry, unlike the padded layout that setProperty
        // takes for the same id.
        auto* bytes = static_cast<int8_t*>(out);
        for (int i = 0; i < 9; ++i)
            bytes[i] = static_cast<int8_t>(calibration.matrix[i]);
        *size = 9;
        return kSNXSuccess;
    }
    case 29:
        if (*size < 36)
            return kSNXSuccess;
        // The reply holds the nine 16.16 entries without the kind word that a write carries in
        // front: 36 bytes here, 40 there.
        std::memcpy(out, matrix, 36);
        *size = 36;
        return kSNXSuccess;
    case 215:
        if (*size < 12)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        std::memcpy(out, offset, 12);
        *size = 12;
        return kSNXSuccess;
    default:
        return TovraAxisSensor::getProperty(id, out, size, client);
    }
}

SNXStatus Compass::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    // Any non-zero status ends the write before the value is touched, also for ids that would go
    // on to the base class.
    if (const SNXStatus s = propertyWriteAllowed(id))
        return s;
    const auto* bytes = static_cast<const uint8_t*>(value);
    switch (id) {
    case 24:
        // The last entry is at byte 14: a shorter value would be read past its end.
        if (size < 15)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        // Rows start at bytes 4, 8 and 12 and use three bytes each; bytes 0-3, 7 and 11 are
        // skipped. Row 1, column 2 is byte 10 and lands in matrix[5].
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                calibration.matrix[3 * row + col] = static_cast<int8_t>(bytes[4 + 4 * row + col]);
        return kSNXSuccess;
    case 29:
        if (size < 40)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        // The kind is stored unchecked. A value other than 1 or 2 makes deliver leave the matrix
        // out.
        matrixKind = SNX_read<uint32_t>(value);
        std::memcpy(matrix, bytes + 4, 36);
        matrixSet = 1;
        return kSNXSuccess;
    case 215:
        if (size != 12)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        std::memcpy(offset, value, 12);
        return kSNXSuccess;
    default:
        return TovraAxisSensor::setProperty(id, value, size, client);
    }
}

void Compass::deliver(uint64_t time, uint32_t aux, int32_t x, int32_t y, int32_t z,
                      SensorChainNode* diagnostic) {
    // A sample that is not due is dropped before any correction is computed.
    if (!isSampleDue(time))
        return;
    // Subtracting as unsigned makes an overflow wrap instead of being undefined. The offset comes
    // off before transform, so it is expressed in the driver's axes, not the mapped ones.
    x = static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(offset[0]));
    y = static_cast<int32_t>(static_cast<uint32_t>(y) - static_cast<uint32_t>(offset[1]));
    z = static_cast<int32_t>(static_cast<uint32_t>(z) - static_cast<uint32_t>(offset[2]));
    transform(x, y, z);
    // The matrix needs all three: a host write of property 29, unit mode 2 and a known kind.
    if (matrixSet && unitMode == 2 && (matrixKind == 1 || matrixKind == 2)) {
        const int32_t* m = matrix;
        int32_t cx, cy, cz;
        // Kind 1 reads the nine entries column by column, kind 2 row by row. With just m[1] set to
        // 65536, kind 1 sends x to cy, while kind 2 sends y to cx.
        if (matrixKind == 1) {
            cx = fixed_product(m[0], x) + fixed_product(m[3], y) + fixed_product(m[6], z);
            cy = fixed_product(m[1], x) + fixed_product(m[4], y) + fixed_product(m[7], z);
            cz = fixed_product(m[2], x) + fixed_product(m[5], y) + fixed_product(m[8], z);
        } else {
            cx = fixed_product(m[0], x) + fixed_product(m[1], y) + fixed_product(m[2], z);
            cy = fixed_product(m[3], x) + fixed_product(m[4], y) + fixed_product(m[5], z);
            cz = fixed_product(m[6], x) + fixed_product(m[7], y) + fixed_product(m[8], z);
        }
        x = cx, y = cy, z = cz;
    }
    // This runs in every unit mode and after the host matrix, so a driver's correction sees mapped
    // and corrected axes.
    driverTransform(x, y, z);
    publishSample(kCodeCompassSample, time, aux, x, y, z, 0, diagnostic);
}

// Shared by the drivers.

void CompassHostBlocks::apply(int32_t& x, int32_t& y, int32_t& z, int32_t k) const {
    if (offsetEnable) {
        // With v = 131072 (2.0) and k = 32768 (0.5), 65536 (1.0) is subtracted. A k of 0 cancels
        // the offset but not the matrix below.
        x -= fixed_product(offset.v[0], k);
        y -= fixed_product(offset.v[1], k);
        z -= fixed_product(offset.v[2], k);
    }
    if (matrixEnable) {
        // Every output from the uncorrected inputs.
        const int32_t* m = matrix.m;
        const int32_t cx = fixed_product(m[0], x) + fixed_product(m[1], y) + fixed_product(m[2], z);
        const int32_t cy = fixed_product(m[3], x) + fixed_product(m[4], y) + fixed_product(m[5], z);
        const int32_t cz = fixed_product(m[6], x) + fixed_product(m[7], y) + fixed_product(m[8], z);
        x = cx, y = cy, z = cz;
    }
}

SNXStatus CompassHostBlocks::get(uint32_t id, void* out, uint32_t* size) const {
    // On entry *size is the room in out, on success the bytes written. Too little room leaves both
    // untouched.
    const auto reply = [&](const void* data, uint32_t n) {
        if (*size < n)
            return kSNXErrorBadArgument;
        std::memcpy(out, data, n);
        *size = n;
        return kSNXSuccess;
    };
    switch (id) {
    case 219:
        return reply(&matrixEnable, 1);
    case 220:
        return reply(&offsetEnable, 1);
    case 221:
        // Reads leave out the 4-byte header that set expects in front of the matrix, and likewise
        // for the offset.
        return reply(matrix.m, 36);
    case 222:
        return reply(offset.v, 12);
    case 223:
        return reply(&lock, 1);
    default:
        return kSNXErrorUnsupported;
    }
}

SNXStatus CompassHostBlocks::set(uint32_t id, const void* value, uint32_t size, const char* file) {
    // The range test comes before the lock test, so that a foreign id is still answered as
    // unsupported while locked and the driver can pass it on to Compass.
    if (id < 219 || id > 223)
        return kSNXErrorUnsupported;
    // Property 223 is exempt, or a set lock could not be lifted again.
    if (id != 223 && lock)
        return kSNXErrorBusy;
    switch (id) {
    case 219:
        if (size < 1)
            return SNX_tollgate(file, __LINE__, kSNXErrorBadArgument);
        matrixEnable = *static_cast<const uint8_t*>(value);
        // Switching off also restores the unit matrix, so switching on again without a new
        // property 221 changes nothing in the samples.
        if (!matrixEnable)
            matrix = Matrix{0, {65536, 0, 0, 0, 65536, 0, 0, 0, 65536}};
        return kSNXSuccess;
    case 220:
        if (size < 1)
            return SNX_tollgate(file, __LINE__, kSNXErrorBadArgument);
        offsetEnable = *static_cast<const uint8_t*>(value);
        if (!offsetEnable)
            offset = Offset{0, {0, 0, 0}};
        return kSNXSuccess;
    case 221:
        if (size < sizeof matrix)
            return SNX_tollgate(file, __LINE__, kSNXErrorBadArgument);
        // Header and entries are taken together, 40 bytes. The matrix takes effect when
        // matrixEnable is set, which this write does not do.
        std::memcpy(&matrix, value, sizeof matrix);
        return kSNXSuccess;
    case 222:
        if (size < sizeof offset)
            return SNX_tollgate(file, __LINE__, kSNXErrorBadArgument);
        std::memcpy(&offset, value, sizeof offset);
        return kSNXSuccess;
    default:
        if (size < 1)
            return SNX_tollgate(file, __LINE__, kSNXErrorBadArgument);
        lock = *static_cast<const uint8_t*>(value);
        return kSNXSuccess;
    }
}

void SNX_compass_factory_inverse(const int8_t bytes[6], float out[9]) {
    const float a = bytes[0] * 0.0005f, b = bytes[1] * 0.0005f, c = bytes[2] * 0.0005f;
    const float d = bytes[3] * 0.0005f, e = bytes[4] * 0.0005f, f = bytes[5] * 0.0005f;
    const float m[9] = {1, a, b, c, 1, d, e, f, 1};
    // These are the cofactors in transposed order, so dividing by the determinant gives the
    // inverse. With bytes[0] = 100 and the rest 0, a is 0.05, the determinant is 1 and out[1] is
    // -0.05.
    const float adj[9] = {
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    const float det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
    // Should the determinant be zero, the result is the unit matrix: i % 4 == 0 picks entries 0, 4
    // and 8, the diagonal.
    for (int i = 0; i < 9; ++i)
        out[i] = det != 0 ? adj[i] / det : (i % 4 == 0 ? 1.0f : 0.0f);
}

// Fills just what Compass itself holds. The charger, two-sided, field and factory entries are left
// for the driver to set.
void SNX_compass_fill_diagnostic(CompassDiagnostic& d, const Compass& compass) {
    d.kind = 2;
    d.length = sizeof d;
    d.matrixKind = compass.matrixKind;
    for (int i = 0; i < 3; ++i)
        d.offset[i] = static_cast<float>(compass.offset[i]) / 65536.0f;
    for (int i = 0; i < 9; ++i)
        d.axisMap[i] = static_cast<int8_t>(compass.calibration.matrix[i]);
    std::memcpy(d.offsets26, compass.calibration.offsets, 12);
    std::memcpy(d.matrix29, compass.matrix, 36);
}
