// Three-axis sensors: calibration, samples, statistics and the stimulus of test mode 7.

#include "sensorhub/framework/sensors/AxisSensor.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "kit/kernel/lock.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/sensors/ComponentCheck.h"

namespace {

constexpr const char* kFile = "TovraAxisSensor";

uint32_t stimulus_state = 0;
PLX_lock normal_lock{};
bool normal_kept = false;
float normal_value = 0;

}  // namespace

int32_t SNX_to_fixed(float v) {
    const double scaled = static_cast<double>(v) * 65536.0;
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

void SNX_stimulus_seed(uint32_t seed) {
    stimulus_state = seed;
}

uint32_t SNX_stimulus_next() {
    stimulus_state = stimulus_state * 1103515245u + 12345u;
    return stimulus_state;
}

float SNX_stimulus_normal(float mean, float deviation) {
    LockGuard guard(&normal_lock);
    float z;
    if (normal_kept) {
        z = normal_value;
        normal_kept = false;
    } else {
        float u1, u2;
        do {
            u1 = static_cast<float>(static_cast<int32_t>(SNX_stimulus_next())) * 0x1p-31f;
            u2 = static_cast<float>(static_cast<int32_t>(SNX_stimulus_next())) * 0x1p-31f;
        } while (!(u1 > 1.1754944e-38f));
        const float rho = std::sqrt(-2.0f * std::log(u1));
        const float theta = 2.0f * static_cast<float>(M_PI) * u2;
        z = rho * std::cos(theta);
        normal_value = rho * std::sin(theta);
        normal_kept = true;
    }
    return z * deviation + mean;
}

int32_t StimulusGenerator::apply(int32_t v) const {
    if (kind == kNone)
        return v;
    const float f = static_cast<float>(v) / 65536.0f;
    float g = 0;
    if (kind == kUniform) {
        if (p2.i != 0) {
            const int32_t r = static_cast<int32_t>(SNX_stimulus_next());
            const int64_t magnitude = r < 0 ? -static_cast<int64_t>(r) : r;
            const int64_t m = magnitude % p2.i;
            g = static_cast<float>(m - p2.i / 2) / 65536.0f + p1;
        }
    } else {
        g = SNX_stimulus_normal(p1, p2.f);
    }
    float result;
    switch (combination) {
    case kReplace:
        result = g;
        break;
    case kAdd:
        result = f + g;
        break;
    case kMultiply:
        result = f * g;
        break;
    default:
        result = f;
        break;
    }
    return SNX_to_fixed(result);
}

void TovraAxisSensor::initCalibration(int32_t diagonal) {
    std::memset(&calibration, 0, sizeof calibration);
    calibration.matrix[0] = calibration.matrix[4] = calibration.matrix[8] = diagonal;
    calibration.transformMode = 2;
}

uint32_t TovraAxisSensor::deviceType() const {
    return record ? record->type : 0;
}

void TovraAxisSensor::transform(int32_t& x, int32_t& y, int32_t& z) const {
    if (calibration.transformMode != 2)
        return;
    const uint32_t d[3] = {
        static_cast<uint32_t>(x) - static_cast<uint32_t>(calibration.offsets[0]),
        static_cast<uint32_t>(y) - static_cast<uint32_t>(calibration.offsets[1]),
        static_cast<uint32_t>(z) - static_cast<uint32_t>(calibration.offsets[2])};
    const int32_t* m = calibration.matrix;
    uint32_t r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = static_cast<uint32_t>(m[3 * i]) * d[0] + static_cast<uint32_t>(m[3 * i + 1]) * d[1] +
               static_cast<uint32_t>(m[3 * i + 2]) * d[2];
    x = static_cast<int32_t>(r[0]);
    y = static_cast<int32_t>(r[1]);
    z = static_cast<int32_t>(r[2]);
}

void TovraAxisSensor::publishSample(uint32_t code, uint64_t time, uint32_t aux, int32_t x,
                                    int32_t y, int32_t z, uint32_t channel,
                                    SensorChainNode* chain) {
    if (componentCheck)
        componentCheck->sample(time);
    if (controller->testMode == 7) {
        x = stimulus[0].apply(x);
        y = stimulus[1].apply(y);
        z = stimulus[2].apply(z);
        time += static_cast<int64_t>(stimulus[3].apply(0));
    }
    lastSampleTime = time;
    AxisSample sample{};
    const uint16_t sequenceLow = channel == 0 ? static_cast<uint16_t>(sequence[0]) : 0;
    SNX_subpacket_header_init(&sample.header, code, sizeof(AxisSamplePayload), kSubPacketData,
                              sequenceLow);
    sample.header.timestamp = time;
    sample.payload = {sequenceLow, channel, x, y, z, aux};
    controller->deliver(&sample, record, channel == 1, 1, chain);
    if (!statisticsEnabled)
        return;
    const uint64_t now = SNX_get_current_timestamp();
    const uint32_t latency = static_cast<uint32_t>(now - time);
    AxisStatistics& s = statistics;
    if (!statisticsStarted) {
        statisticsStarted = true;
        s.minX = s.maxX = x;
        s.minY = s.maxY = y;
        s.minZ = s.maxZ = z;
        s.smallestGap = 0xffffffff;
        s.largestGap = 0;
        s.smallestLatency = s.largestLatency = latency;
    } else {
        s.minX = x < s.minX ? x : s.minX;
        s.maxX = x > s.maxX ? x : s.maxX;
        s.minY = y < s.minY ? y : s.minY;
        s.maxY = y > s.maxY ? y : s.maxY;
        s.minZ = z < s.minZ ? z : s.minZ;
        s.maxZ = z > s.maxZ ? z : s.maxZ;
        const uint32_t gap = static_cast<uint32_t>(time - previousSampleTime);
        s.smallestGap = gap < s.smallestGap ? gap : s.smallestGap;
        s.largestGap = gap > s.largestGap ? gap : s.largestGap;
        s.smallestLatency = latency < s.smallestLatency ? latency : s.smallestLatency;
        s.largestLatency = latency > s.largestLatency ? latency : s.largestLatency;
    }
    previousSampleTime = time;
    if (channel == 0)
        ++s.count0;
    else if (channel == 1)
        ++s.count1;
}

SNXStatus TovraAxisSensor::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (!controller)
        SNX_panic_with_location(kFile, 27, id);
    switch (id) {
    case 11:
        if (*size < 36)
            return kSNXErrorBadArgument;
        std::memcpy(out, calibration.matrix, 36);
        *size = 36;
        return kSNXSuccess;
    case 24:
    case 29:
        return kSNXErrorUnsupported;
    case 26:
        if (*size >= 12) {
            std::memcpy(out, calibration.offsets, 12);
            *size = 12;
        }
        return kSNXSuccess;
    case 39:
    case 75: {
        if (*size < 44)
            return kSNXErrorBadArgument;
        uint32_t fullScale = 0;
        if (const SNXStatus s = getFullScale(&fullScale))
            return SNX_tollgate(kFile, 39, s);
        SNX_write<int32_t>(out, calibrationVersion);
        SNX_write<uint32_t>(out, fullScale, 4);
        std::memcpy(static_cast<uint8_t*>(out) + 8, calibration.matrix, 36);
        *size = 44;
        return kSNXSuccess;
    }
    case 82:
        return SNX_reply_u32(out, size, statisticsEnabled);
    case 83:
        if (*size < 48)
            return kSNXErrorBadArgument;
        std::memcpy(out, &statistics, 48);
        *size = 48;
        return kSNXSuccess;
    default:
        return NimbusSensor::getProperty(id, out, size, client);
    }
}

bool TovraAxisSensor::losesTo(int32_t level, int32_t version) const {
    if (level < calibrationLevel) {
        SNX_tollgate(kFile, 103, kSNXSuccess);
        return true;
    }
    if (version <= calibrationVersion) {
        SNX_tollgate(kFile, 104, kSNXSuccess);
        return true;
    }
    return false;
}

SNXStatus TovraAxisSensor::calibrationWrite(int32_t level, int32_t version, uint32_t fullScale,
                                            const int32_t* matrix) {
    if (fullScale)
        if (const SNXStatus s = setFullScale(fullScale))
            return SNX_tollgate(kFile, 147, s);
    std::memcpy(calibration.matrix, matrix, 36);
    calibrationLevel = level;
    calibrationVersion = version;
    return kSNXSuccess;
}

SNXStatus TovraAxisSensor::versionedWrite(const void* value, uint32_t size) {
    if (size < 4)
        return SNX_tollgate(kFile, 100, kSNXErrorBadArgument);
    const uint32_t v = SNX_read<uint32_t>(value);
    const auto* bytes = static_cast<const uint8_t*>(value);
    int32_t matrix[9];
    // A write that loses to the calibration in force is answered 0 whatever its form.
    if (losesTo(2, static_cast<int32_t>(v)))
        return kSNXSuccess;
    switch (v) {
    case 0:
        if (size < 36)
            return SNX_tollgate(kFile, 109, kSNXErrorBadArgument);
        std::memcpy(matrix, bytes, 36);
        return calibrationWrite(2, 0, 0, matrix);
    case 1:
        if (size < 44)
            return SNX_tollgate(kFile, 116, kSNXErrorBadArgument);
        std::memcpy(matrix, bytes + 8, 36);
        return calibrationWrite(2, 1, SNX_read<uint32_t>(value, 4), matrix);
    case 2: {
        if (size < 92)
            return SNX_tollgate(kFile, 124, kSNXErrorBadArgument);
        for (uint32_t at : {4u, 48u})
            if (SNX_read<uint32_t>(value, at) == deviceType()) {
                std::memcpy(matrix, bytes + at + 8, 36);
                return calibrationWrite(2, 2, SNX_read<uint32_t>(value, at + 4), matrix);
            }
        return SNX_tollgate(kFile, 124, kSNXErrorBadArgument);
    }
    default:
        return SNX_tollgate(kFile, 141, kSNXErrorBadArgument);
    }
}

SNXStatus TovraAxisSensor::correctionWrite(uint32_t id, const void* value, uint32_t size) {
    if (size < 4)
        return SNX_tollgate(kFile, 163, kSNXErrorBadArgument);
    const uint32_t index = SNX_read<uint32_t>(value);
    if (calibrationLevel >= 4) {
        SNX_tollgate(kFile, 166, kSNXSuccess);
        return kSNXSuccess;
    }
    if (calibrationLevel == 3 && static_cast<int32_t>(index) < calibrationVersion) {
        SNX_tollgate(kFile, 168, kSNXSuccess);
        return kSNXSuccess;
    }
    if (index > 1)
        return SNX_tollgate(kFile, 190, kSNXErrorBadArgument);
    if (id == 75 && size < 44)
        return SNX_tollgate(kFile, 177, kSNXErrorBadArgument);
    if (id == 76 && size < 40)
        return SNX_tollgate(kFile, 182, kSNXErrorBadArgument);
    const auto* bytes = static_cast<const uint8_t*>(value);
    if (id == 75)
        if (const uint32_t fullScale = SNX_read<uint32_t>(value, 4))
            if (const SNXStatus s = setFullScale(fullScale))
                return SNX_tollgate(kFile, 206, s);
    int32_t c[9];
    std::memcpy(c, bytes + (id == 75 ? 8 : 4), 36);
    if (calibrationLevel == 3) {
        int32_t product[9];
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) {
                int64_t sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum += (static_cast<int64_t>(c[3 * r + k]) * calibration.matrix[3 * k + col]) >>
                           16;
                product[3 * r + col] = static_cast<int32_t>(sum);
            }
        std::memcpy(calibration.matrix, product, 36);
    } else {
        std::memcpy(calibration.matrix, c, 36);
    }
    calibrationLevel = 3;
    calibrationVersion = static_cast<int32_t>(index);
    return kSNXSuccess;
}

SNXStatus TovraAxisSensor::offsetsWrite(const void* value, uint32_t size) {
    if (size >= 4 && SNX_read<uint32_t>(value) == 0x10011) {
        if (size <= 43)
            return SNX_tollgate(kFile, 232, kSNXErrorBadArgument);
        for (uint32_t at : {4u, 24u})
            if (SNX_read<uint32_t>(value, at) == deviceType()) {
                std::memcpy(calibration.offsets, static_cast<const uint8_t*>(value) + at + 8, 12);
                return kSNXSuccess;
            }
        return SNX_tollgate(kFile, 232, kSNXErrorBadArgument);
    }
    if (size < 20)
        return SNX_tollgate(kFile, 232, kSNXErrorBadArgument);
    std::memcpy(calibration.offsets, static_cast<const uint8_t*>(value) + 8, 12);
    return kSNXSuccess;
}

SNXStatus TovraAxisSensor::setProperty(uint32_t id, const void* value, uint32_t size,
                                       void* client) {
    if (!controller)
        SNX_panic_with_location(kFile, 27, id);
    switch (id) {
    case 10:
    case 24:
    case 29:
        return kSNXErrorUnsupported;
    case 11: {
        if (losesTo(1, 0))
            return kSNXSuccess;
        if (size < 36)
            return SNX_tollgate(kFile, 109, kSNXErrorBadArgument);
        int32_t matrix[9];
        std::memcpy(matrix, value, 36);
        return calibrationWrite(1, 0, 0, matrix);
    }
    case 13: {
        const SNXStatus s = NimbusSensor::setProperty(id, value, size, client);
        if (s)
            return SNX_tollgate(kFile, 84, s);
        calibration.transformMode = unitMode;
        return kSNXSuccess;
    }
    case 26:
        return offsetsWrite(value, size);
    case 39:
        return versionedWrite(value, size);
    case 75:
    case 76:
        return correctionWrite(id, value, size);
    case 82:
        if (size < 4)
            return kSNXErrorBadArgument;
        statisticsEnabled = SNX_read<uint32_t>(value) != 0;
        return kSNXSuccess;
    case 83:
        std::memset(&statistics, 0, sizeof statistics);
        statisticsStarted = false;
        return kSNXSuccess;
    default:
        return NimbusSensor::setProperty(id, value, size, client);
    }
}

SNXStatus TovraAxisSensor::prepareTestMode(uint32_t oldMode, uint32_t newMode, const void* value,
                                           uint32_t size) {
    if (newMode != 7)
        return NimbusSensor::prepareTestMode(oldMode, newMode, value, size);
    if (size != 73)
        return SNX_tollgate(kFile, 362, kSNXErrorBadArgument);
    const auto* bytes = static_cast<const uint8_t*>(value);
    if (bytes[4])
        SNX_stimulus_seed(SNX_read<uint32_t>(value, 5));
    // Descriptors in the order time, x, y, z; the generators are kept as x, y, z, time.
    static constexpr int kTarget[4] = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        const uint32_t at = 9 + 16 * i;
        const uint32_t kind = SNX_read<uint32_t>(value, at);
        const uint32_t combination = SNX_read<uint32_t>(value, at + 4);
        const int32_t a = SNX_read<int32_t>(value, at + 8);
        const int32_t b = SNX_read<int32_t>(value, at + 12);
        StimulusGenerator& g = stimulus[kTarget[i]];
        switch (kind) {
        case 4:
            g.kind = StimulusGenerator::kNormal;
            g.combination = combination;
            g.p1 = static_cast<float>(a);
            g.p2.f = static_cast<float>(b);
            break;
        case 3:
            g.kind = StimulusGenerator::kUniform;
            g.combination = combination;
            g.p1 = static_cast<float>(a) / 65536.0f;
            g.p2.i = b;
            break;
        case 2:
            g.kind = StimulusGenerator::kNone;
            break;
        default:
            break;
        }
    }
    return kSNXSuccess;
}
