#pragma once

// The lens-distortion side of the rear cameras: which lens pair holds a camera, the lens model
// fields that each frame's sMetaData carries, and the host's distortion queries.

#include <cstdint>

#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"
#include "camera/abi/lens_distortion.h"
#include "camera/abi/sDistortionCalData.h"
#include "camera/abi/sExtBaseCalData.h"
#include "camera/common/util/lens_positions.h"
#include "camera/records/sMetaData.h"

// The host's records: the distortion query fills the first through its pointer, the data query
// the three records that it points at.
struct sCICCmdDistortionInfo {
    int32_t calibration[6];  // the calibration's first six values x 1 000 000
    int32_t temperature;     // the calibration's temperature, whole degrees
    int32_t coefficients[31];
    int32_t lastValue;
    int32_t extrinsic[12];  // the lens's pair matrix x 1 000 000, when the lens has one
};
static_assert(sizeof(sCICCmdDistortionInfo) == 204);
static_assert(offsetof(sCICCmdDistortionInfo, lastValue) == 152);

// The lens parameters that the data query returns: the model and the lens's pair matrix.
struct sCICCmdDistortionParams {
    sDistortionParams params;
    uint8_t extrinsic[96];  // twelve doubles, row by row
};
static_assert(sizeof(sCICCmdDistortionParams) == 156);

struct sCICCmdDistortionData {
    sDistortionCalData* calibration;
    sCICCmdDistortionParams* params;
    sExtBaseCalData* extrinsic;
};
static_assert(sizeof(sCICCmdDistortionData) == 24);

namespace multicam_distortion {

// The passes that write a frame's lens fields: the camera's own lens model, the full model of
// its pair with the crop that aligns it with the clock master, and the pair's model without it.
enum ePass : uint8_t { kSingle = 1, kPaired = 2, kReduced = 4 };

// Writes the fields of `params` that `pass` gives into the frame's record.
void WriteParams(const sDistortion& params, ePass pass, sMetaData& meta);

// Where a camera's lenses stand for its frame: the stabiliser's position as the centre correction
// (only for a camera with a focus actuator that has a stabiliser sample), and the focal length of
// its newest focus-lens record (mm; 0 without one).
struct sLensStanding {
    bool corrected;
    sCenterCorrection correction;
    float focalLength;
};
sLensStanding LensStanding(const CLensPositions* lens, size_t channel, bool hasFocus);
// After the single pass's parameters: the object distance from the lens's focal length when it
// has one, and, for a lens that cannot move, the centres of the lens at rest without a posture
// offset.
void WriteLensFields(const sDistortion& params, const sLensStanding& lens, bool hasFocus,
                     sMetaData& meta);

// A camera's lens in its first pair: as the second lens, else as the first. `pair` is
// kDistInvalid when no pair holds it; with `mustExist` only a pair that has its driver counts
// for the second lens.
struct sPairLens {
    uint32_t pair;
    uint32_t lens;
};
sPairLens FirstPairOf(const CDistMultiDrv& multi, uint32_t camera, bool mustExist);
// A pair that has been made holds the camera, as either lens.
bool HeldByPair(const CDistMultiDrv& multi, uint32_t camera);

// The camera's own lens model from its first pair. 0, or 1 for a camera above 3, a null record,
// no pair or a pair without its driver (logged under the caller's name and level).
int GetDistortionParamsByCam(const CDistMultiDrv& multi, uint32_t camera, sDistortion* out,
                             const CObject& caller);

// The camera's static lens data: 0 when it was had. A camera of no pair has its own calibration
// alone.
int GetDistortionStaticByCam(const CDistMultiDrv& multi, uint32_t camera, sDistStatic* out);

// The host's record from a calibration: values x 1 000 000 in the layout of its format.
void InfoFromCalibration(const sDistortionCalData& cal, sCICCmdDistortionInfo& info);
// The lens's pair matrix x 1 000 000 into the last twelve words, when the static data is valid.
void InfoFromStatic(const sDistStatic& stat, sCICCmdDistortionInfo& info);

// The host takes extrinsic values with the other handedness: the signs of the values that the
// record's format names are flipped.
void ExtrinsicSignsFlip(sExtBaseCalData& ext);

}  // namespace multicam_distortion
