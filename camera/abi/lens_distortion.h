// The lens-distortion records of a lens pair as the host, the capture code and the depth engine
// read them: the static data and the model of one lens, the parameters of the host's distortion
// query and the host's centre correction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/sDistortionCalData.h"

// What does not change while a lens streams: its pixel size, its pose in the pair and its
// calibration.
struct sDistStatic {
    float pixSizeMM;
    uint8_t valid;
    uint8_t reserved[3];
    double extrinsicMatrix[3][4];  // [R | t], row by row; the identity for the pair's first lens
    float focalPix;                // focal length in pixels
    sDistortionCalData calibration;
};
static_assert(sizeof(sDistStatic) == 1872);
static_assert(offsetof(sDistStatic, extrinsicMatrix) == 8 &&
              offsetof(sDistStatic, focalPix) == 104);
static_assert(offsetof(sDistStatic, calibration) == 108);

inline constexpr uint32_t kDistortionParamsVersion = 0x105;

// The model of one lens of a pair, as it stands after the last sizes, centre corrections and crop.
// Centres are in sensor pixels.
struct sDistortion {
    uint32_t version;  // kDistortionParamsVersion
    char name[12];     // "src" for the pair's first lens, "dst" for the second
    uint32_t sizeX;    // sensor width and height
    uint32_t sizeY;
    float ratio;      // sensor width / image width
    float apsPixPFL;  // focal length in pixels for the lens position of the last crop
    float pixSizeMM;
    float optical_cxy[2];     // optical centre
    float optical_disCXY[2];  // distortion centre
    float cxy[2];             // optical centre after the posture and the host's correction
    float uncorrectedCxy[2];  // optical centre after the posture alone
    float disCXY[2];          // distortion centre after the posture and the host's correction
    float postureOffset[2];   // centre shift caused by gravity, pixels
    float gravity[3];         // the last gravity vector used
    sBTRect cropWindow;       // the last crop computed for this lens
    int16_t cropOffset[2];    // added to the second lens's crop
    float principalOffset[2];
    float focalScale;
    float radius;           // maximum image radius from calibration, mm
    uint32_t apsPFL;        // lens-position focal value of the last crop, 1/256 um
    uint32_t lensPosition;  // lens-position code; the lower 16 bits are used
    float scaledFocalPix;   // focal length in pixels times the focal scale
};
static_assert(sizeof(sDistortion) == 144);
static_assert(offsetof(sDistortion, ratio) == 24 && offsetof(sDistortion, cxy) == 52);
static_assert(offsetof(sDistortion, postureOffset) == 76 &&
              offsetof(sDistortion, cropWindow) == 96);
static_assert(offsetof(sDistortion, principalOffset) == 116 &&
              offsetof(sDistortion, apsPFL) == 132);
static_assert(offsetof(sDistortion, scaledFocalPix) == 140);

// One lens's parameters as the host's distortion query returns them.
struct sDistortionParams {
    uint32_t version;
    uint32_t sizeX;
    uint32_t sizeY;
    float pixSizeMM;  // not filled by the query: the caller takes it from the static data
    float ratio;
    float optical_cxy[2];
    float optical_disCXY[2];
    float cxy[2];
    float disCXY[2];
    float apsPixPFL;
    uint32_t apsPFL;
};
static_assert(sizeof(sDistortionParams) == 60);

// The host's correction of a lens's centre, micrometres on the sensor.
struct sCenterCorrection {
    float x;
    float y;
};
static_assert(sizeof(sCenterCorrection) == 8);
