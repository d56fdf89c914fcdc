/*
 * Turns the bytes of a received motion sample into a sMotionDataMeta record. Single fields are
 * read by offset from a zero-filled copy of full sample size, so a field that a short sample lacks
 * reads as zero instead of running past its end. MotionRecordFromSample uses the sizes to decide
 * which fields to fill; MotionSampleAttitude has no size check, so too few bytes give zero
 * components.
 */
#include "camera/lens/motion/motion_record.h"

#include <algorithm>
#include <cstring>

#include "camera/lens/motion/vgl_messages.h"

namespace {

// The sample's fields lie unaligned: they are copied out of the bytes, never referenced.
struct sSampleBytes {
    uint8_t bytes[sizeof(sVglMotionSample)] = {};

    template <typename T>
    T At(size_t offset) const {
        T value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }
    float F(size_t offset, size_t i) const { return At<float>(offset + i * sizeof(float)); }
    _sQuaternion Quaternion(size_t offset) const {  // sent as x, y, z, w
        return {F(offset, 3), F(offset, 0), F(offset, 1), F(offset, 2)};
    }
    _sVector3d Vector(size_t offset) const { return {F(offset, 0), F(offset, 1), F(offset, 2)}; }
};

sSampleBytes Copy(std::span<const uint8_t> sample) {
    sSampleBytes s;
    // Input beyond the 94 bytes of a sample is dropped.
    std::memcpy(s.bytes, sample.data(), std::min(sample.size(), sizeof s.bytes));
    return s;
}

}  // namespace

_sQuaternion MotionSampleAttitude(std::span<const uint8_t> sample) {
    return Copy(sample).Quaternion(offsetof(sVglMotionSample, attitude));
}

bool MotionRecordFromSample(std::span<const uint8_t> sample, uint64_t timeCode, uint32_t kind,
                            sMotionDataMeta* out) {
    *out = {};
    if (sample.size() < kVglSampleBaseBytes)
        return false;
    const sSampleBytes s = Copy(sample);
    out->timestamp = timeCode;
    out->sampleTime = s.At<uint64_t>(offsetof(sVglMotionSample, timestamp));
    out->kind = kind;
    // Every kind but the decoded one keeps the bytes uninterpreted, and the length byte is not
    // consulted.
    if (kind != sMotionDataMeta::kKindDecoded) {
        std::memcpy(reinterpret_cast<uint8_t*>(out) + sMotionDataMeta::kRawOffset, sample.data(),
                    std::min(sample.size(), sMotionDataMeta::kRawBytes));
        return true;
    }
    out->firstByte = s.At<uint8_t>(offsetof(sVglMotionSample, firstByte));
    out->attitude = s.Quaternion(offsetof(sVglMotionSample, attitude));
    out->gravity = s.Vector(offsetof(sVglMotionSample, gravity));
    out->predicted = s.Quaternion(offsetof(sVglMotionSample, predicted));
    // The smaller of claimed and received length decides: 90 bytes that claim 94 give 90, enough
    // for the bias (82) but not for the rotation (94). Acceleration and status share the bias's
    // threshold although they lie before it.
    const size_t length =
        std::min<size_t>(s.At<uint8_t>(offsetof(sVglMotionSample, length)), sample.size());
    if (length >= kVglSampleBiasBytes) {
        out->acceleration = s.Vector(offsetof(sVglMotionSample, acceleration));
        out->accelerationFlag = s.At<uint8_t>(offsetof(sVglMotionSample, accelerationFlag));
        out->bias = s.At<float>(offsetof(sVglMotionSample, bias));
        out->status = s.At<uint8_t>(offsetof(sVglMotionSample, status));
    }
    if (length >= kVglSampleRotationBytes)
        out->rotation = s.Vector(offsetof(sVglMotionSample, rotation));
    return true;
}
