#pragma once

// What a raw frame's metadata block brings back when the host has the frame reprocessed: the
// calibration pairs that were in force (kept in a two-entry ring) and the stabilisation and
// motion samples of the frame. Offsets are those of the block's header; 0 marks an absent record.

#include <cstddef>
#include <cstdint>
#include <span>

// The two most recent calibration pairs: two pairs of floats each. `next` is 255 while the ring
// is empty.
struct sCalibrationPairRing {
    float entries[2][4];
    uint8_t next;
    uint8_t last;
};
inline constexpr sCalibrationPairRing kEmptyCalibrationPairRing{{}, 0xFF, 0};
// The firmware's ring, which the reprocessing of every channel writes.
sCalibrationPairRing& CalibrationPairRing();

// The header words of the metadata block that the reprocessing reads.
inline constexpr size_t kMetaVersion = 0x00;                // u16
inline constexpr size_t kMetaStabilisationOffset = 0x48;    // u32
inline constexpr size_t kMetaCalibrationPairOffset = 0x5C;  // u32
inline constexpr size_t kMetaMotionOffset = 0x68;           // u32
inline constexpr uint16_t kStabilisationVersion = 4;        // this firmware's record
inline constexpr uint16_t kMotionRecordVersion = 294;       // blocks from this version on
inline constexpr size_t kMetaHeaderBytes = kMetaMotionOffset + sizeof(uint32_t);

struct sReprocessSamples {
    uint32_t lensSamples = 0;    // stabilisation samples of the lens, within the record
    uint32_t motionSamples = 0;  // motion samples, within their record
    bool versionMismatch = false;
};

// Takes the block's calibration pairs into the ring and counts the samples that lie whole
// within the block (at most the records' room). Reads nothing beyond the block. 0.
int RawReprocessMetadataProcess(std::span<const uint8_t> block, sCalibrationPairRing& ring,
                                sReprocessSamples* samples = nullptr);
