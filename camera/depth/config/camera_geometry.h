// The geometry the register-image producers share: a pixel of one camera through a world plane into
// another, the plane-induced homography and the epipolar matrix of two cameras, projection of world
// points, radial distortion through a record's radius tables, and the radial correction table of
// the distortion-correction block. All in double precision; nothing here keeps state.
//
// Rays parallel to the plane, points on a camera's plane and zero focal lengths or pitches are not
// guarded: they give infinities or NaNs, which the producers' fixed-point rounding saturates.
#pragma once

#include "camera/depth/config/cam_params.h"
#include "camera/depth/config/depth_matrix.h"

using Matrix1x3 = MatrixMxN<1u, 3u, double>;
using Matrix3x3 = MatrixMxN<3u, 3u, double>;

// Source pixel (x, y) of `source` through the plane n . X = d into a pixel of `destination`.
int RegsUpdate_ApplyHomographyBetweenCams(const double& d, const Matrix1x3& n,
                                          const CamParams& source, const CamParams& destination,
                                          double x, double y, double& outX, double& outY);
// H maps pixels of a to pixels of b for points on n . X = d; H[2][2] = 1.
int RegsUpdate_calcHomographyCoefficients(const CamParams& a, const CamParams& b,
                                          const Matrix1x3& n, double d, Matrix3x3& H);
// The plane Z = d of the world frame.
int RegsUpdate_calcHomographyCoefficients(const CamParams& a, const CamParams& b, double d,
                                          Matrix3x3& H);
// x_b^T * F * x_a = 0 for pixels of the two cameras; not normalised.
int RegsUpdate_CalcFundamentalMatrix(const CamParams& a, const CamParams& b, Matrix3x3& F);

// World points (3 x P) to pixels (two 1 x P rows), with the record's distortion applied.
int RegsUpdate_projectToCam(const CamParams& cam, const MatrixNxPtsD& world, MatrixNxPtsD& outX,
                            MatrixNxPtsD& outY);
// Scales each point of `in` (2 x P) radially by lookup(r) / r: from table p into q when reverse is
// set, q into p otherwise. With clip the radius looked up is at most clipRadius.
int RegsUpdate_radialLutMap(const MatrixNxPtsD& in, const double* p, const double* q, uint32_t n,
                            MatrixNxPtsD& out, bool clip, bool reverse, bool ascending,
                            double clipRadius);
// Piecewise-linear lookup, extrapolated along the end segments. `interpAscending` resumes each
// search where the previous query's ended, so its queries must ascend.
int RegsUpdate_interpAscending(const MatrixNxPtsD& x, const MatrixNxPtsD& y,
                               const MatrixNxPtsD& queries, MatrixNxPtsD& result);
int RegsUpdate_interpTable(const MatrixNxPtsD& x, const MatrixNxPtsD& y,
                           const MatrixNxPtsD& queries, MatrixNxPtsD& result);
// A 1 x 1 operand scales the other.
MatrixNxPtsD RegsUpdate_matMul(const MatrixNxPtsD& a, const MatrixNxPtsD& b);

// The radial correction table: M ratios of corrected to uncorrected radius on a squared-radius grid
// (fine near the centre, coarse outward), plus offset, clamped to +-limit. The grid scale goes to
// *scaleOut when it is given.
MatrixNxPtsD RegsUpdate_buildLUTForDUC1100(uint32_t n, const double* a, const double* b, uint32_t M,
                                           uint32_t coarseShift, double radiusUnit, uint32_t,
                                           double offset, double limit, double, double,
                                           uint32_t fractionBits, bool reverse, double* scaleOut,
                                           int fineShift, int fineRangeBits, int indexRange);
