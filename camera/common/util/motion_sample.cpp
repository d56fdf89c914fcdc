// A motion sample as the host's motion entry.
#include "camera/common/util/motion_sample.h"

#include <cstddef>
#include <cstring>

#include "camera/abi/host_metadata_capture.h"
#include "camera/records/sMotionDataMeta.h"
#include "platform/arithmetic.h"

namespace {

// Fixed point of the host's motion entries, truncated and saturated.
int32_t Q30(double v) {
    // 1.0 becomes 1073741824; values from 2.0 up saturate, which leaves room for unit quaternions.
    return platform::SaturateCast<int32_t>(v * (1 << 30));
}
int32_t Q16(double v) {
    // 9.5 becomes 622592; the range ends just below 32768.
    return platform::SaturateCast<int32_t>(v * (1 << 16));
}

}  // namespace

// Clears the entry first, so whatever a kind does not fill reads as 0, then writes the common
// fields and lets the kind choose how the rest is laid out.
void MotionSampleToHost(const sMotionDataMeta& meta, sCIspMotionDataSample* out) {
    *out = {};
    out->timestamp = meta.timestamp;
    out->hostTimestamp = meta.sampleTime;
    out->type = static_cast<uint16_t>(meta.kind);
    switch (meta.kind) {
    case 0:
        // The raw sample's bytes from the entry's status on.
        std::memcpy(reinterpret_cast<uint8_t*>(out) + offsetof(sCIspMotionDataSample, status),
                    reinterpret_cast<const uint8_t*>(&meta) + sMotionDataMeta::kRawOffset,
                    sMotionDataMeta::kRawBytes);
        break;
    case 1: {
        // The rate sample lays its values over the decoded record's attitude and gravity.
        sMotionRateMeta in;
        // Copied rather than cast, since the same bytes are read here as another record type.
        std::memcpy(&in, &meta, sizeof in);
        sCIspMotionRateSample r;
        // Starts from the entry as filled so far, so that the times and kind survive when the
        // whole record is copied back below.
        std::memcpy(&r, out, sizeof r);
        r.status = in.word32;
        for (size_t k = 0; k < 3; k++)
            r.rate[k] = Q16(in.rate[k]);
        for (size_t k = 0; k < 4; k++)
            r.quaternion[k] = Q30(in.quaternion[k]);
        // Overwrites the start of the entry with the rate layout, including the common fields
        // carried over above.
        std::memcpy(out, &r, sizeof r);
        break;
    }
    case 2:
        out->status[0] = meta.word32;
        out->status[1] = meta.firstByte;
        // The host's quaternions put w first, then x, y and z; the second one below keeps the same
        // order.
        out->quaternion[0] = Q30(meta.attitude.w);
        out->quaternion[1] = Q30(meta.attitude.x);
        out->quaternion[2] = Q30(meta.attitude.y);
        out->quaternion[3] = Q30(meta.attitude.z);
        out->gravity[0] = Q16(meta.gravity.x);
        out->gravity[1] = Q16(meta.gravity.y);
        out->gravity[2] = Q16(meta.gravity.z);
        out->secondQuaternion[0] = Q30(meta.predicted.w);
        out->secondQuaternion[1] = Q30(meta.predicted.x);
        out->secondQuaternion[2] = Q30(meta.predicted.y);
        out->secondQuaternion[3] = Q30(meta.predicted.z);
        out->acceleration[0] = Q16(meta.acceleration.x);
        out->acceleration[1] = Q16(meta.acceleration.y);
        out->acceleration[2] = Q16(meta.acceleration.z);
        // Only the lowest bit reaches the host.
        out->flag = meta.accelerationFlag & 1;
        // The bias is a single value, in the same Q16 as the rotation rates after it.
        out->rateWord = Q16(meta.bias);
        out->rotationRate[0] = Q16(meta.rotation.x);
        out->rotationRate[1] = Q16(meta.rotation.y);
        out->rotationRate[2] = Q16(meta.rotation.z);
        break;
    default:
        break;
    }
}
