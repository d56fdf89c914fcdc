#pragma once

// The geometry between the two lenses of a pair: the pair's relative pose from its extrinsic
// calibration, the homography between the two cameras for a plane at a given depth, and the
// radial table mapping that takes a point between its distorted and undistorted radius.

#include <cstdint>

#include "camera/abi/geometry.h"

namespace lenspair {

inline constexpr uint32_t kRadialSamples = 256;

// One lens as the homography sees it.
struct sHomographyParams {
    int32_t focal;          // scaled focal length in pixels, truncated
    const float* cxy;       // centre, pixels
    const float* rotation;  // 3x3, row by row
    const float* translation;
};

struct sROIParams {
    int32_t depth1;  // millimetres
    int32_t depth2;
    int32_t referenceWidth;
    int32_t referenceHeight;
    int32_t windowWidth;
    int32_t windowHeight;
};

// The pair matrix [R | R t] from the translation and the x, y and z angles in degrees
// (R = Rz Ry Rx), and the destination pose diag(-1, -1, 1) [R | R t] diag(-1, -1, 1, 1).
void CalcExtrinsicMatrix(const double translation[3], const double angles[3], double pair[3][4],
                         double destinationPose[3][4]);

// The homography from source to destination pixels for the plane z = depth (millimetres) of the
// source camera.
void CalcHomographyNew(const sHomographyParams& source, const sHomographyParams& destination,
                       int32_t depth, float h[3][3]);

// Maps a point through the radial tables: with `reverse` from table B's radii to table A's,
// else from A's to B's; a three-coordinate point is dehomogenised first and given a third
// coordinate of 1 after. The tilt (radians) applies when either component is positive; the
// radius is limited to `maxRadius`.
void Distort(const float* point, uint32_t count, const float tables[2][kRadialSamples],
             float maxRadius, const float tilt[2], float focal, bool reverse, float* out);

// The crops of a zoom between the lenses: the source crop is the target; the destination crop
// is the output window, shrunk by the target's zoom and the focal ratio, centred on (cx, cy).
// An empty target or reference, or a zero focal length, is refused with both crops unchanged.
bool AdjustCropForZoom(sBTRect& source, sBTRect& destination, const sBTRect& target, float cx,
                       float cy, const sROIParams& window, float sourceFocal,
                       float destinationFocal);

// The length from `from` to `to`: 0 when `to` does not lie beyond `from`.
uint32_t SpanBetween(int32_t from, int32_t to);

// The crop's top row, steadied: with smoothing on and a last position, a move of two rows or
// less keeps the last position and a longer one moves two rows short of `top`. The position
// kept becomes `last`.
int32_t SmoothCropTop(int32_t top, float& last, bool smoothing);

// The sensor size (width, height) cut to the reference aspect, compared in 8-bit fixed point:
// a sensor wider than the reference keeps its height, else its width. A zero divisor gives 0.
void AdjustToAspect(int32_t referenceWidth, int32_t referenceHeight, int32_t width, int32_t height,
                    int32_t& adjustedWidth, int32_t& adjustedHeight);

}  // namespace lenspair
