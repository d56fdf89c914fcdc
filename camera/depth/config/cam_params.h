// One camera of a depth pass: its pinhole model, radial distortion as two radius tables, its pose
// and its image sizes; and the cubic convolution kernel of the engine's scaler filters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace MathLibs {

template <typename T>
struct _CamParams {
    T focalLength;  // same physical unit as the principal point and the pitch
    T principalX;   // pixel column x lies at physical pitch * x - principalX
    T principalY;
    uint32_t sampleCount;  // valid entries of each radius table
    T* undistortedRadii;   // ascending radii of the ideal pinhole image
    T* distortedRadii;     // the matching radii of the real image
    T pixelPitch;
    T position[3];        // camera centre in the world frame
    T rotationAngles[3];  // kept beside the matrix and copied with it
    T rotation[9];        // camera to world, row order: world = R * camera + position
    T largestRadius;
    uint32_t workingWidth;
    uint32_t workingHeight;
    uint32_t sensorWidth;
    uint32_t sensorHeight;  // the producers read its low 16 bits
};

}  // namespace MathLibs

using CamParams = MathLibs::_CamParams<double>;
static_assert(sizeof(void*) != 8 ||
              (sizeof(CamParams) == 200 && offsetof(CamParams, pixelPitch) == 48 &&
               offsetof(CamParams, largestRadius) == 176));

// The calculator's five rectification cameras: 0 the target model (owns its tables), 1 and 2 the
// second rectifier's pair, 3 and 4 the first rectifier's.
struct CamParamsSet {
    CamParams cams[5];
};

constexpr uint32_t kCamParamsSamples = 256;

// Sets the count to 256 and allocates both tables (not cleared).
void AllocCamParams(CamParams& cam);
// Frees the tables that are there and clears both pointers; the count is kept.
void FreeCamParams(CamParams& cam);
// Shallow: the copy shares the source's tables and must never be freed.
int CopyCamParams(CamParams& destination, const CamParams& source);
// Clears every record's pose, tables and count, then allocates record 0's tables.
CamParamsSet& InitCamParamsSet(CamParamsSet& set);

// Cubic convolution kernel with a = -0.5.
double JustCubic(double t);
// taps[i] from positions[i]; below scale 1 the kernel is stretched by 1/scale and its gain reduced
// by scale. taps may be positions: each tap is written after its own position is read.
void cubicCoeff(const double* positions, double scale, uint32_t count, double* taps);
