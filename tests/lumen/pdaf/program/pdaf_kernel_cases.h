#pragma once

// The phase-detection decoders and kernels on cases worked by hand, built the same on every core:
// shift maps of one sample through the update set-up and the engine, line pairs at known lags
// through both engines, a calibration block of all ones and the shift coefficients of the AFE, and
// calibration blocks of every family at their own size and at wrong ones, between guard bytes.

#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/focus/pdaf/engine/pdaf_isp.h"
#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_frames.h"

// A shift map of 8 x 4 samples, all `sample`, over a region of two tiles; its cells are 4 x 4
// samples. `binning` is the sensor configuration's, on both axes.
struct sPdafShiftMapCase {
    uint16_t sample;
    uint16_t offset;
    uint16_t scale;
    int32_t binning;
};
inline constexpr sPdafShiftMapCase kPdafShiftMaps[] = {
    {512, 512, 4096, 1}, {1000, 512, 4096, 1}, {100, 512, 8192, 1},     {8000, 0, 16384, 1},
    {0, 200, 4096, 1},   {1000, 512, 4096, 2}, {16382, 9000, 32768, 1},
};
inline constexpr int kPdafShiftMapCases = sizeof kPdafShiftMaps / sizeof kPdafShiftMaps[0];

// The lags of the line pairs, in upsampled samples.
inline constexpr int32_t kPdafLags[] = {-6, -3, 0, 2, 5};
inline constexpr int kPdafLagCount = sizeof kPdafLags / sizeof kPdafLags[0];

// The calibration families, each by one descriptor (A to D), and the block sizes tried on each:
// the family's own, then missing, short, long and one-byte ones.
inline constexpr int kPdafFamilies = 4;
inline constexpr int kPdafBlockCases = 8;
const PDAF::SensorDescr& PdafFamily(int family);
struct sPdafBlockSizes {
    uint32_t gain;
    uint32_t xtalk;
};
sPdafBlockSizes PdafBlockCase(int family, int n);
// The bytes of a family's gain (or crosstalk) block: a fixed pseudo-random sequence.
uint8_t PdafBlockByte(int family, bool xtalk, uint32_t at);

struct sPdafBlockResult {
    uint8_t decoded;
    uint8_t unitCleared;      // every byte of the unit zero after the call
    uint8_t guardsKept;       // no byte around either block written
    uint8_t sameUnderGuards;  // the same result and unit with guards of 0x00 and of 0xFF
};

struct sPdafCaseResults {
    PDAF::PixelEngine::Estimate shiftMap[kPdafShiftMapCases][2];  // the two tiles' flow
    uint32_t shiftMapLens[kPdafShiftMapCases];
    uint8_t shiftMapSetUp[kPdafShiftMapCases];
    // By engine (scalar, then the vector engine's portable form) and lag.
    PDAF::PixelEngine::Estimate lag[2][kPdafLagCount];
    uint32_t lagPositions[2][kPdafLagCount];  // positions correlated in the tile's record
    // A family-A block of 0xFF with a crosstalk block of zeros.
    PDAF::SensorUnit ones;
    uint8_t onesDecoded;
    // The AFE's coefficients of the wide sensors' two kinds (factor 1 and factor 2), generated
    // over all-ones words at black level 0, gain 1.0 and lux 0, noise 32 + i.
    PDAF::ISP::AFE afe[2];
    sPdafBlockResult blocks[kPdafFamilies][kPdafBlockCases];
    PDAF::SensorUnit decoded[kPdafFamilies];  // each family's blocks at their own size
};

// Work space for the cases; it and the results on the framework heap (or anywhere zeroed).
struct sPdafCaseSpace {
    PDAF::Update update;
    PDAF::MiniMap none;
    PDAF::SensorUnit unit;
    PDAF::SensorUnit other;
    uint8_t plane[2][kPdafKernelPlaneBytes];
    uint8_t gain[2][1024];
    uint8_t xtalk[2][1024];
};

void PdafCasesRun(sPdafCaseSpace& space, sPdafCaseResults& r);
