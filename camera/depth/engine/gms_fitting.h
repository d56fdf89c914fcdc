#pragma once

// Fitting of the GMS unit's matches: where a block of the first view was found in the second.
// From up to 300 of them the line fitting estimates a vertical gain, a vertical shift and a
// horizontal offset correction of the stereo pair.

#include <cstddef>
#include <cstdint>

#include "camera/depth/config/cam_params.h"

class CPDEPlatform;

// One match, a 64-bit word as the engine writes it (write channel 5).
struct sCIspGMSPoint {
    uint64_t word;
};
static_assert(sizeof(sCIspGMSPoint) == 8);

namespace depth {

inline constexpr size_t kGmsSamples = 300;

struct sGmsMatch {
    uint32_t column, row;
    uint32_t dxCode, dyCode;
};
sGmsMatch DecodeGmsPoint(sCIspGMSPoint p);

// Vertical displacement in pixels of a 14-bit dy code (two's complement around 8192).
double GmsDy(uint32_t dyCode);

// One line-fitting sample, sorted by its residual.
struct sGmsSample {
    float x, y, dx, dy;
};
static_assert(sizeof(sGmsSample) == 16);

// The working buffers of one fitting user, in shared memory. Every fitting call overwrites the
// set it is given, so each task that fits owns a set of its own: the depth filter's for the line
// fit, the fitting filter's for the epipolar fit.
struct sGmsLoopBuffers {
    double* residuals = nullptr;     // the samples' residuals, the sort keys
    sGmsSample* unpacked = nullptr;  // the line fit's samples
    double* pointsA = nullptr;       // normalised points of camera 0: x at [0, m), y at [m, 2m)
    double* pointsB = nullptr;       // the same of camera 1
    double* scratchA = nullptr;      // the point sort's copies of A and B
    double* scratchB = nullptr;
    double* scratchKeys = nullptr;  // and of the keys
    bool Ready() const {
        return residuals && unpacked && pointsA && pointsB && scratchA && scratchB && scratchKeys;
    }
};
// Takes the set's buffers from `memory`, residuals first: false when one could not be had, and
// then none is kept. GMSLoopDeInit gives back every buffer the set has.
bool GMSLoopInit(sGmsLoopBuffers& set, CPDEPlatform& memory);
void GMSLoopDeInit(sGmsLoopBuffers& set, CPDEPlatform& memory);

// Sorts items [lo, hi) ascending by their keys in micro-units, one bit at a time from `bit` down.
void GMSRadixSort(size_t lo, size_t hi, sGmsSample* items, double* keys, uint32_t bit);

// A key in micro-units: truncated, negative and not-a-number giving 0, saturating above.
uint32_t GmsSortKey(double key);

// Two rows of m normalised coordinates of one camera: x at [0, m), y at [m, 2m).
struct sGmsPointRows {
    double* data;
    size_t m;
};

// Sorts the columns of A and B (and the keys) ascending by their keys in micro-units, stably,
// one decimal digit at a time, through the scratch of `work`; n is at most 300.
void GMSRadixSort_UndistPoints(size_t n, sGmsPointRows a, sGmsPointRows b, double* keys,
                               sGmsLoopBuffers& work);

struct sLineFit {
    double offset = 0, gain = 0, shift = 0;
    bool offsetValid = false, gainValid = false, shiftValid = false;
};

// The line fitting of `n` matches; (cx0, cy0) is the principal point of the first view and
// `scale` converts pixels of the matches into output pixels. Nothing is fitted without a set.
sLineFit GMSLineFittingCalcScaleOffset(size_t n, const sCIspGMSPoint* points, double scale,
                                       double cx0, double cy0, sGmsLoopBuffers& work);

// The first pass of the epipolar fitting of `n` matches between camera 0 (`cams[0]`, the first
// view) and camera 1 with the essential matrix `e` (row-major): the samples used (0 when the
// system is ill-conditioned or the image poorly covered), with the slope and offset of the fit.
// The samples' normalised points and residuals are left in `work`.
uint32_t GNSFitEpipolarConstraint1stPass(size_t n, const sCIspGMSPoint* points,
                                         const CamParams* cams, int16_t dxBias, const double* e,
                                         sGmsLoopBuffers& work, double& slope, double& ox,
                                         double& oy);

struct sEpipolarFit {
    double scale = 1.0, xOffset = 0, yOffset = 0;
    bool flagA = false, flagB = false, flagC = false;  // all three together: a result
};
// Scale and offset of camera 0's model that make the matches satisfy the calibrated epipolar
// geometry; the second pass keeps the 60 % of samples closest to the first pass's line. Nothing
// is fitted without a set.
sEpipolarFit GMSEpipolarConstraintFittingCalcScaleOffset(size_t n, const sCIspGMSPoint* points,
                                                         const CamParams* cams, int16_t dxBias,
                                                         sGmsLoopBuffers& work);

}  // namespace depth
