#pragma once

// What a raw frame's metadata block brings back when the host has the frame reprocessed: the
// calibration pairs that were in force (kept in a two-entry ring) and the stabilisation and
// motion samples of the frame. Offsets are those of the block's header; 0 marks an absent record.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/geometry.h"

class CBufferPool;
class CPipe;

struct sCIspMetaDataSharedInput;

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

// The motion capture's input: its pool and the pipe to it (either null without one).
struct sReprocessMotionInput {
    CBufferPool* pool = nullptr;
    CPipe* pipe = nullptr;
};

// Takes the block's calibration pairs into the ring and counts the samples that lie whole
// within the block (at most the records' room); each fused motion sample among them goes to
// the motion capture's input as a motion record, one buffer a sample, when a buffer is free.
// Reads nothing beyond the block. 0.
int RawReprocessMetadataProcess(std::span<const uint8_t> block, sCalibrationPairRing& ring,
                                sReprocessSamples* samples = nullptr,
                                const sReprocessMotionInput& motion = {});

// The channel's geometry as a reprocessed frame's block gives it back: the frame information
// (section 0) holds the sensor region, the ISP input crop within it, the front-end scaler's
// window and output and the two output crops the frame was taken with.
struct sReprocessGeometry {
    bool sensorImage;              // the frame's sensor mode sizes the sensor image and raw size
    uint16_t rawWidth, rawHeight;  // the channel's own without `sensorImage`
    uint8_t tileSource;            // the output (0 to 2) that the tile statistics follow
    sCIspRect sensorWindow;        // (0, 0) and the sensor region's size
    sCIspRect frontEndCrop;        // the ISP input crop, on the sensor
    sCIspRect fesWindow;           // the scaler's window, within the ISP input crop
    uint16_t fesOutputWidth, fesOutputHeight;
    sCIspRect outputCrop[2];
};
// The channel's raw size and front-end scaler output before the frame.
struct sReprocessChannelSize {
    uint16_t rawWidth, rawHeight, fesOutputWidth, fesOutputHeight;
};
inline constexpr uint16_t kTileSourceVersion = 1851;  // blocks after it name the tile source
// Blocks before this version, and of it from the firmware versions below, keep the front-end
// window on the sensor's full frame: either the frame was processed whole, or the window lies
// the ISP input crop's offset further in.
inline constexpr uint16_t kLegacyGeometryVersion = 1047;
inline constexpr const char* kLegacyGeometryFirmware[] = {"CedarISP-14.64.00", "CedarISP-14.63.03"};
inline constexpr uint32_t kSensorImageMode = 3;  // sensor modes above it size the image
// The geometry of the frame, and whether it is to be applied: when `force` is set, or when the
// frame's raw size or front-end output differs from the channel's, and the frame's sensor region,
// ISP input crop, scaler window and output all have a size. `tileSource` is set in every case.
bool RawReprocessGeometry(const sCIspMetaDataSharedInput& frame, uint16_t version,
                          const sReprocessChannelSize& channel, bool force,
                          sReprocessGeometry& geometry);
// Whether a block keeps its geometry in the older form.
bool LegacyGeometry(const sCIspMetaDataSharedInput& frame, uint16_t version);
