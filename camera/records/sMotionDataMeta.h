// The motion record: one sample of the always-on coprocessor as the motion capture decodes it,
// stored in the motion service and posted to the lens controller and the motion outputs. The
// writer clears it whole before filling it; the bytes not named here stay 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/records/motion_vectors.h"

struct sMotionDataMeta {
    static constexpr uint32_t kKindRaw = 0;      // `raw` holds the first 64 sample bytes
    static constexpr uint32_t kKindDecoded = 2;  // the fields below are placed
    static constexpr size_t kRawOffset = 24;
    static constexpr size_t kRawBytes = 64;
    uint64_t timestamp;   // ISP time code at the start of the read batch: the key of every lookup
    uint64_t sampleTime;  // µs of the coprocessor's clock
    uint32_t kind;
    uint8_t zero20[4];
    uint8_t zero24[8];   // kind 0: the 64 raw sample bytes run from byte 24 (`kRawOffset`)
    uint16_t word32;     // passed to the host's motion entry beside the sample's byte 0
    uint16_t firstByte;  // the sample's byte 0
    uint8_t zero36[4];
    _sQuaternion attitude;
    _sVector3d gravity;
    uint8_t zero84[4];
    _sQuaternion predicted;
    _sVector3d acceleration;  // from here on only as far as the sample's length reaches
    uint8_t accelerationFlag;
    uint8_t zero133[3];
    float bias;
    _sVector3d rotation;
    uint8_t status;  // the sample's byte 54
    uint8_t zero153[7];
    uint32_t packetErrors;  // the capture's packet error count, set in the copy it posts
    uint8_t zero164[4];
};
static_assert(sizeof(sMotionDataMeta) == 168);
static_assert(offsetof(sMotionDataMeta, word32) == 32);
static_assert(offsetof(sMotionDataMeta, firstByte) == 34);
static_assert(offsetof(sMotionDataMeta, attitude) == 40);
static_assert(offsetof(sMotionDataMeta, gravity) == 72);
static_assert(offsetof(sMotionDataMeta, predicted) == 88);
static_assert(offsetof(sMotionDataMeta, acceleration) == 120);
static_assert(offsetof(sMotionDataMeta, accelerationFlag) == 132);
static_assert(offsetof(sMotionDataMeta, bias) == 136);
static_assert(offsetof(sMotionDataMeta, rotation) == 140);
static_assert(offsetof(sMotionDataMeta, status) == 152);
static_assert(offsetof(sMotionDataMeta, packetErrors) == 160);

// A rate sample (kind 1) lays its values over the decoded fields: three rates where the attitude
// begins, then a quaternion from the attitude's last value on.
struct sMotionRateMeta {
    uint64_t timestamp;
    uint64_t sampleTime;
    uint32_t kind;
    uint8_t zero20[12];
    uint16_t word32;
    uint8_t zero34[6];
    double rate[3];
    double quaternion[4];
    uint8_t rest96[72];
};
static_assert(sizeof(sMotionRateMeta) == sizeof(sMotionDataMeta));
static_assert(offsetof(sMotionRateMeta, word32) == offsetof(sMotionDataMeta, word32));
static_assert(offsetof(sMotionRateMeta, rate) == 40);
static_assert(offsetof(sMotionRateMeta, quaternion) == 64);
