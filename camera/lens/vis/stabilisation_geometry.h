// The rotation and image geometry of stabilisation: quaternion algebra, orientation and lens
// position by time stamp, the homography that a camera rotation makes of the image, its fit into
// the valid input, the adaptive-bandwidth orientation filter and a simple panning detector.
// Plain functions on value types; quaternions are (w, x, y, z) in double precision, matrices 3 x 3
// row-major.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/attitude_rotation.h"
#include "camera/records/motion_vectors.h"

inline constexpr _sQuaternion kIdentityQuaternion{1, 0, 0, 0};

// A normalise divides by the norm only when it exceeds 1e-8.
_sQuaternion GVSMultiplyQuaternions(const _sQuaternion& p, const _sQuaternion& q);
// normalise(conj(q) (x) p): the rotation that takes q to p.
_sQuaternion GVSMultiplyByInverseOfQuaternion(const _sQuaternion& p, const _sQuaternion& q);
// From p towards q by the fraction t; with c > 0 no step exceeds acos(c) radians.
_sQuaternion GVSInterpolateQuaternionsByAngle(const _sQuaternion& p, const _sQuaternion& q, float t,
                                              double c);

struct sEulerAngles {
    double attitude, bank, heading;  // rad
};
sEulerAngles QuaternionToEulerAngle(const _sQuaternion& q);

void GVSRotationMatrixFromQuaternion(float out[9], const _sQuaternion& q);

// The rotation between two attitudes for the filters below this layer: the matrix of
// GVSMultiplyByInverseOfQuaternion(previous, current).
class CStabilisationRotation final : public CAttitudeRotation {
public:
    void RelativeRotation(const _sQuaternion& previous, const _sQuaternion& current,
                          float rotation[9]) const override;
};
void _GVSRotationMatrixFromQuaternion(double out[9], double w, double x, double y, double z);
// out = a . b; out must not alias a or b.
void GVSMatrix3x3Multiply(const float a[9], const float b[9], float out[9]);
// q with its rotation axis carried into another frame by R; w unchanged.
_sQuaternion _GVSAlignQuaternion(const _sQuaternion& q, const double R[9]);
// C . B . A of the three rotations about x, y and z by a1, a2, a3 degrees.
void _RotationMatrixFromAngles(double out[9], double a1, double a2, double a3);

inline constexpr size_t kGvsContextSamples = 256;

struct _sMotionDataContext {
    double timestamps[kGvsContextSamples];  // s
    _sQuaternion quaternions[kGvsContextSamples];
    uint32_t writeIndex;
    uint8_t valid;  // the last lookup found a sample
};

struct _sHallBaseline {
    float x, y;
    bool reset;
    bool raw;
};

struct _sHallDataContext {
    double timestamps[kGvsContextSamples];  // s
    float x[kGvsContextSamples];
    float y[kGvsContextSamples];
    uint32_t writeIndex;
    _sHallBaseline baseline;
};

// The orientation at t: interpolated between the two samples around it when both lie within
// 11 ms of it, else the nearest one within 1 s; the identity (and `valid` 0) without one.
_sQuaternion GVSComputeQuaternionForTimeStamp(_sMotionDataContext* context, double t);
// The lens position at t the same way, with a 2 ms tolerance; 0, 0 without a sample.
void GVSComputeLensMovementForTimeStamp(const _sHallDataContext& context, double t, float* x,
                                        float* y);

// The camera as stabilisation models it.
struct _sCameraCharacterizationData {
    double cx, cy;  // principal point, pixels
    // Focal length in pixels = (c0 + c1 . lens position) . pixel scale, by segment.
    float lowC0, lowC1;
    float highC0, highC1;
    float breakpoint;  // lens position where the upper segment starts
    float pixelScale;
    uint8_t mirror;
};

// What a frame's picture gives the transforms.
struct sGvsPictureOptics {
    float focalLength;   // pixels; 0: from the characterisation
    float lensPosition;  // 0..255
    float pictureScale;  // binned size / sensor size
    bool lensScale;      // the lens offset is in picture pixels already
    float zoom;          // 0: none
    bool hallEnabled;
};

// The focal length in pixels for the picture.
double GVSFocalLength(const _sCameraCharacterizationData& camera, const sGvsPictureOptics& picture);

// H = K . M(q) . K^-1, with the lens shift (x, y, when given and hall is on) and the zoom.
void GVSComputeTransformFromCameraMotion(const _sQuaternion& q,
                                         const _sCameraCharacterizationData& camera,
                                         const sGvsPictureOptics& picture, const float* lens,
                                         float H[9]);
// The image translation of the rotation q; false (out untouched) when it has none.
bool GVSComputeTranslationFromCameraMotion(const _sQuaternion& q,
                                           const _sCameraCharacterizationData& camera,
                                           const sGvsPictureOptics& picture, float out[2]);

struct _sGvsRect {
    int32_t x, y, width, height;
};

// Blends H towards the centred zoom so that the margin corners map into the valid rect: 0 and
// the weight of H, or -1 when no weight in [0, 1] does it.
int GVSFindBestPerspectiveTransform(float H[9], int32_t width, int32_t height, int32_t mx,
                                    int32_t my, const _sGvsRect& valid, bool affine, float zoom,
                                    float* weight);

// ---- Adaptive-bandwidth orientation filter ---------------------------------------------------

struct ABWC_Axis_Parameters {
    float threshold;  // rad
    float gain;
    float minBandwidth;  // Hz
    float maxBandwidth;  // Hz
};
struct ABWC_Worker_Parameters {
    ABWC_Axis_Parameters attitude, bank, heading;
};
struct ABWC_Worker {
    ABWC_Axis_Parameters parameters;
    float bandwidth;  // Hz
};
struct ABWC_WorkerStruct {
    ABWC_Worker* attitude;
    ABWC_Worker* bank;
    ABWC_Worker* heading;
};

inline constexpr ABWC_Axis_Parameters kABWCDefaultAxis{0.02617994f, 1.5f, 0.6f, 15.0f};

// 0, or -1 when the records could not be had.
int initAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* worker,
                                           const ABWC_Worker_Parameters* parameters);
void cleanAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* worker);
// One step of the filtered orientation towards the actual one; the correction that remains.
void perAxisAdaptiveBandwidthController(const _sQuaternion& actual, _sQuaternion* filtered,
                                        double dt, ABWC_WorkerStruct* worker,
                                        _sQuaternion* correction);

// ---- Panning ---------------------------------------------------------------------------------

inline constexpr size_t kPanningFrames = 10;
struct _sPanningRingBuffer {
    float x[kPanningFrames];
    float y[kPanningFrames];
    uint32_t writeIndex;  // advanced by the caller
    uint32_t filled;
};
// Stores the image translation of the rotation from q1 to q2 and tells whether the last ten
// move one way by at least `threshold` pixels on average.
bool GVSDetectPanningSimple(_sPanningRingBuffer* ring, const _sQuaternion& q1,
                            const _sQuaternion& q2, float f, float threshold);
