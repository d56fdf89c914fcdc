// The camera models of a depth pass, built from the host's calibration before any register block
// is produced, and the scalars that the producers share (baseline, disparity offset, the
// disparity-to-inverse-depth line, margins, the second view's scale).

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "camera/depth/config/depth_register_words.h"
#include "camera/depth/engine/RegsUpdate.h"

namespace {

using Model = sKestrelCameraModel;

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// A quarter turn of the sensor: the second camera's rows are the target's columns.
constexpr double kQuarterTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
// The transpose of kQuarterTurn and so its inverse. Applied to a point it gives (-y, x, z), the
// order in which the second direct pair path below writes the position.
constexpr double kQuarterTurnBack[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
// A calibration model's radius tables hold this many samples.
constexpr uint32_t kSamples = 256;
// The half-scale target of the structured-light presets.
constexpr uint32_t kStructuredTargetWidth = 552;
constexpr uint32_t kStructuredTargetHeight = 656;
// Inverse depth of the far end of the non-stereo presets' search when the baseline is negative.
constexpr double kFarInverseDepth = 0.00001;

// Row-major 3 x 3 product. The result is built in a local array first, so out may be the same
// matrix as a or b.
void MatMul(const double* a, const double* b, double* out) {
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::memcpy(out, r, sizeof(r));
}

// Writes straight into out, which therefore must not be a itself. For a rotation the transpose is
// also the inverse.
void Transpose(const double* a, double* out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * j + i] = a[3 * i + j];
}

void SetRotation(CamParams& cam, const double* r) {
    std::memcpy(cam.rotation, r, sizeof(cam.rotation));
}

void SetPosition(CamParams& cam, double x, double y, double z) {
    cam.position[0] = x;
    cam.position[1] = y;
    cam.position[2] = z;
}

void SetPosition(CamParams& cam, const double* t) {
    SetPosition(cam, t[0], t[1], t[2]);
}

// The model's 256 radii into the camera's own tables.
void SetTables(CamParams& cam, const Model& model) {
    // The radii are copied through the camera's table pointers, which must already point to room
    // for 256 doubles each.
    std::memcpy(cam.undistortedRadii, model.undistorted, sizeof(model.undistorted));
    std::memcpy(cam.distortedRadii, model.distorted, sizeof(model.distorted));
    cam.sampleCount = kSamples;
}

// The same radii into another camera's own tables.
void CopyTables(CamParams& cam, const CamParams& from) {
    // Copies just the samples in use. Whatever lies behind them in the target stays, so readers
    // must go by sampleCount.
    std::copy_n(from.undistortedRadii, from.sampleCount, cam.undistortedRadii);
    std::copy_n(from.distortedRadii, from.sampleCount, cam.distortedRadii);
    cam.sampleCount = from.sampleCount;
}

// Tables of two samples, {0, 1} and {0, 1}: no distortion.
void SetTwoSampleTables(CamParams& cam) {
    cam.undistortedRadii[0] = cam.distortedRadii[0] = 0;
    cam.undistortedRadii[1] = cam.distortedRadii[1] = 1;
    cam.sampleCount = 2;
}

// Leaves the pixel pitch alone: it depends on the scale of the path taken, and each caller sets it
// separately.
void SetIntrinsics(CamParams& cam, const Model& model) {
    cam.focalLength = model.focalLength;
    cam.principalX = model.cx;
    cam.principalY = model.cy;
}

void SetSizes(CamParams& cam, uint32_t sensorWidth, uint32_t sensorHeight, uint32_t workingWidth,
              uint32_t workingHeight) {
    cam.sensorWidth = sensorWidth;
    cam.sensorHeight = sensorHeight;
    cam.workingWidth = workingWidth;
    cam.workingHeight = workingHeight;
}

// A size: v rounded up to a multiple; 0 for what is no size at all (a zero scale or pitch gives
// such values, and the geometry check refuses the configuration after).
uint32_t Up(double v, uint32_t multiple) {
    // Up(641, 8) is 648 and Up(640, 8) stays 640.
    const double r = multiple * std::ceil(v / multiple);
    // The comparison is false for a NaN too, so NaN, infinity, negative results and anything from
    // 65536 up become 0 before the cast, which would be undefined for them.
    return r >= 0 && r < 65536 ? static_cast<uint32_t>(r) : 0;
}

// A camera model the producers can work with: a positive pitch and focal length, and finite
// principal point, pose and radii.
bool Usable(const CamParams& c) {
    const auto finite = [](const double* v, size_t n) {
        return std::all_of(v, v + n, [](double x) { return std::isfinite(x); });
    };
    // Written as !(x > 0) and not as x <= 0, because a NaN fails every comparison and has to be
    // refused here.
    if (!(c.pixelPitch > 0) || !(c.focalLength > 0) || !std::isfinite(c.pixelPitch) ||
        !std::isfinite(c.focalLength) || !std::isfinite(c.principalX) ||
        !std::isfinite(c.principalY) || !std::isfinite(c.largestRadius))
        return false;
    if (!finite(c.position, 3) || !finite(c.rotation, 9))
        return false;
    // Must come before the scan of the radii: it bounds the count and rules out null tables, so
    // the scan cannot run past 256 samples. A camera without samples may have null tables.
    if (c.sampleCount > kSamples || (c.sampleCount && (!c.undistortedRadii || !c.distortedRadii)))
        return false;
    return c.sampleCount == 0 ||
           (finite(c.undistortedRadii, c.sampleCount) && finite(c.distortedRadii, c.sampleCount));
}

}  // namespace

// Builds both cameras, then what depends on them: margins, view scale, cameras 2 and 3, baseline
// and the target in record 0. SetCommonChipCfg finishes the job. Returns 0 or a kRegs code; after
// an error the members are partly updated and must not be used.
int RegsUpdateImpl::ProduceDefaultChipConfig(const sCIspCmdChKestrelCalibration& cal,
                                             const PCEDepthConfig& config) {
    // Has to run first: the second direct pair path below reads outWidth and outHeight, which this
    // call sets.
    CorrectOutputResForMultiPass(config);
    CamParams* cams = m_calibration.cams;
    CamParams& cam0 = cams[0];
    CamParams& cam1 = cams[1];
    CamParams& record0 = m_cams.cams[0];
    const double scale = config.sensorScale;
    const uint32_t w = config.inputWidth;
    const uint32_t h = config.inputHeight;
    // The columns and rows added to reach a multiple of 16: a height of 360 grows to 368, so padH
    // is 8. The principal points below are corrected by these amounts.
    const uint32_t padW = Up(w, 16) - w;
    const uint32_t padH = Up(h, 16) - h;
    const auto w8s = [&](double v) { return Up(scale * v, 8); };
    const Model& m1 = cal.model1;
    const Model& m2 = cal.model2;
    const Model& m3 = cal.model3;
    const bool direct = config.directPair;
    const bool direct2 = config.directPair2;

    // No direct pair: the infrared camera at the origin and the projector side from model 1.
    // Camera 1's position, sizes, pitch and principal point follow further down, once the margins
    // are known.
    if (!direct && !direct2) {
        SetIntrinsics(cam0, m3);
        SetTables(cam0, m3);
        cam0.largestRadius = m3.distorted[kSamples - 1];
        SetPosition(cam0, 0, 0, 0);
        SetRotation(cam0, kIdentity);
        SetSizes(cam0, cal.width3, cal.height3, w8s(cal.width3), w8s(cal.height3));
        // A smaller working image has larger pixels: at a scale of 0.5 a pitch of 0.0014 becomes
        // 0.0028.
        cam0.pixelPitch = m3.pitch / scale;
        cam1.focalLength = m1.focalLength;
        SetTables(cam1, m1);
        cam1.largestRadius = m1.distorted[kSamples - 1];
        SetRotation(cam1, kIdentity);
        SetRotation(cams[3], kIdentity);
    } else if (!direct2) {
        SetSizes(cam0, Up(w, 16), Up(h, 16), Up(w, 16), Up(h, 16));
        cam0.focalLength = m2.focalLength;
        // The sensor is turned a quarter, so the width of its crop falls on the height of the
        // input: 1600 columns over 480 rows give 0.0014 x 1600 / 480, about 0.00467.
        const double p = m2.pitch * config.sensorCropWidth / h;
        cam0.pixelPitch = p;
        // For an even width the first terms add up to the padded width times p. The sensor's cy,
        // measured from the edge of the centred crop, is taken off that because the turn makes
        // rows into columns and reverses their direction.
        cam0.principalX =
            p * padW + p * (w >> 1) + p * w / 2 -
            (m2.cy - m2.pitch * cal.height2 / 2 + m2.pitch * config.sensorCropHeight / 2);
        // For an even height the terms in h cancel and leave the padding. cx is taken relative to
        // the crop: 1600 columns cropped to 1200 move it by 200 pitches.
        cam0.principalY =
            p * padH + p * (h >> 1) - p * h / 2 +
            (m2.cx - m2.pitch * cal.width2 / 2 + m2.pitch * config.sensorCropWidth / 2);
        SetPosition(cam0, cal.position2);
        MatMul(cal.rotation2, kQuarterTurn, cam0.rotation);
        SetTables(cam0, m2);
        // The half diagonal of the sensor, not the end of the table: 1600 x 1200 at 0.0014 gives
        // the hypotenuse of 1.12 and 0.84, which is 1.4.
        cam0.largestRadius = std::hypot(m2.pitch * cal.width2 / 2, m2.pitch * cal.height2 / 2);
    } else {
        // Decides which output side is set against the sensor's width. Presets 29 and 30 pair
        // width with width; the others treat the output as turned.
        const bool rear = config.presetId == 29 || config.presetId == 30;
        const uint32_t u = rear ? outWidth : outHeight;
        const uint32_t v = rear ? outHeight : outWidth;
        const double rx = static_cast<double>(u) / cal.width2;
        const double ry = static_cast<double>(v) / cal.height2;
        // The harmonic mean of the two axis scales, so one factor serves both: 0.8 and 0.8 give
        // 0.8, while 0.8 and 0.6 give about 0.686. Zero sizes give no finite pitch, and the final
        // check refuses them.
        const double s = 2 * rx * ry / (rx + ry);
        cam0.pixelPitch = m2.pitch / s;
        cam0.focalLength = m2.focalLength;
        SetTables(cam0, m2);
        cam0.largestRadius = m2.distorted[kSamples - 1];
        double turned[9];
        // Turns the rotation into the rotated axes by multiplying with the turn on the left and
        // its transpose on the right. The position below gets the same turn, and the two must stay
        // in step.
        MatMul(kQuarterTurnBack, cal.rotation2, turned);
        double back[9];
        Transpose(kQuarterTurnBack, back);
        MatMul(turned, back, cam0.rotation);
        SetPosition(cam0, -cal.position2[1], cal.position2[0], cal.position2[2]);
        cam0.workingWidth = outWidth;
        cam0.workingHeight = outHeight;
        cam0.principalX = cam0.pixelPitch * outWidth - m2.cy;
        cam0.principalY = m2.cx;
        cam1.pixelPitch = m3.pitch / s;
        cam1.focalLength = m3.focalLength;
        SetTables(cam1, m3);
        cam1.largestRadius = m3.distorted[kSamples - 1];
        SetRotation(cam1, kIdentity);
        // Camera 1 gets 40 more pixels on each side length than the output, with width and height
        // exchanged against u and v.
        cam1.workingWidth = v + 40;
        cam1.workingHeight = u + 40;
        cam1.principalX = cam1.pixelPitch * (v + 40) - m3.cy;
        cam1.principalY = m3.cx;
        // Kept from before the padding: the half-size target below is not padded and needs the
        // unshifted value.
        const double cx0 = cam0.principalX;
        for (CamParams* cam : {&cam0, &cam1}) {
            const uint32_t width = Up(cam->workingWidth, 16);
            const uint32_t height = Up(cam->workingHeight, 16);
            // Padding on the width moves the principal point by the added columns: 524 grows to
            // 528, a shift of 4 pitches. This must come before SetSizes, which overwrites the
            // unpadded width.
            cam->principalX += cam->pixelPitch * (width - cam->workingWidth);
            SetSizes(*cam, width, height, width, height);
        }
        // The target is the output at half size: double the pitch, half the columns and rows, the
        // same pose and radii.
        record0.focalLength = m2.focalLength;
        record0.pixelPitch = 2 * cam0.pixelPitch;
        record0.workingWidth = outWidth >> 1;
        record0.workingHeight = outHeight >> 1;
        record0.principalX = cx0;
        record0.principalY = cam0.principalY;
        std::memcpy(record0.position, cam0.position, sizeof(record0.position));
        SetRotation(record0, cam0.rotation);
        CopyTables(record0, cam0);
        record0.largestRadius = record0.distortedRadii[record0.sampleCount - 1];
    }

    SetPosition(cam1, 0, 0, 0);
    // Just the low byte is a margin: 0x1208 gives 8.
    m_marginLeft = static_cast<uint8_t>(cal.marginLeft);
    m_marginRight = static_cast<uint8_t>(cal.marginRight);

    if (!direct) {
        m_shift.viewScale = scale;
        // Presets 22, 25, 29 and 30 keep camera 1 as it stands. For the others the margins widen
        // the sensor: 8 + 1280 + 4 = 1292 columns, at a scale of 0.5 rounded up from 646 to 648.
        if (!PresetIn(config.presetId, {22, 25, 29, 30})) {
            const double sensorWidth = std::ceil(m_marginLeft + cal.width3 + m_marginRight);
            SetSizes(cam1, static_cast<uint32_t>(sensorWidth), cal.height3, w8s(sensorWidth),
                     w8s(cal.height3));
            cam1.pixelPitch = m1.pitch / scale;
            // Pitch times scale is the sensor's own pitch again, so the principal point moves by
            // the left margin in sensor pixels: 8 x 0.0014 = 0.0112.
            cam1.principalX = m1.cx + cam1.pixelPitch * scale * m_marginLeft;
            cam1.principalY = m1.cy;
        }
    } else {
        // SetCommonChipCfg widens record 2 by these margins, so values from an earlier build must
        // not remain for a direct pair.
        m_marginLeft = m_marginRight = 0;
        cam1.sensorWidth = cal.width3;
        cam1.sensorHeight = cal.height3;
        double s = config.fixedViewScale;
        // Zero means that the scale is derived, and this needs calibrationCopy to have been filled
        // before the call.
        if (s == 0) {
            // From the calibration as this build copied it.
            const auto& copy =
                *reinterpret_cast<const sCIspCmdChKestrelCalibration*>(calibrationCopy);
            // The ratio of the two focal lengths in pixels, rounded to 1/32. With focal lengths
            // 2.4 and 1.6, a camera 0 pitch of 0.0028 and a sensor pitch of 0.0014 it is 0.75, or
            // 24/32.
            s = std::round(32 * (copy.model2.focalLength / cam0.pixelPitch) *
                           (copy.model3.pitch / copy.model3.focalLength)) /
                32;
        }
        m_shift.viewScale = s;
        cam1.workingWidth = Up(s * cam1.sensorWidth, 8);
        cam1.workingHeight = Up(s * cam1.sensorHeight, 8);
        cam1.pixelPitch = m3.pitch / s;
        SetIntrinsics(cam1, m3);
        SetRotation(cam1, kIdentity);
        SetTables(cam1, m3);
        cam1.largestRadius = m3.undistorted[kSamples - 1];
    }

    m_calibration.refPlaneDistance = cal.refPlaneDistance;
    std::memcpy(m_calibration.refPlaneNormal, cal.refPlaneNormal,
                sizeof(m_calibration.refPlaneNormal));
    SetPosition(cams[2], cal.position3);
    SetRotation(cams[2], cal.rotation3);
    SetPosition(cams[3], cal.position4);

    // Cameras 2 and 3: camera 1's pinhole without distortion.
    for (CamParams* cam : {&cams[2], &cams[3]}) {
        cam->focalLength = cam1.focalLength;
        cam->principalX = cam1.principalX;
        cam->principalY = cam1.principalY;
        cam->pixelPitch = cam1.pixelPitch;
        cam->workingWidth = cam1.workingWidth;
        cam->workingHeight = cam1.workingHeight;
        cam->largestRadius = cam1.largestRadius;
    }
    SetTwoSampleTables(cams[2]);
    // Clears what an earlier build left. Camera 3 keeps 256 samples, zero except for entry 1 and
    // the last, and the two tables are equal.
    std::fill_n(cams[3].undistortedRadii, kSamples, 0.0);
    std::fill_n(cams[3].distortedRadii, kSamples, 0.0);
    cams[3].undistortedRadii[1] = cams[3].distortedRadii[1] = 1;
    cams[3].undistortedRadii[kSamples - 1] = cams[3].distortedRadii[kSamples - 1] = 1;
    cams[3].sampleCount = kSamples;

    // Taken before the views are swapped, so its sign does not depend on swapViews. For a direct
    // pair camera 1 is at the origin, and a position2 x of -12 gives a baseline of 12.
    m_stereoBaseline =
        (!direct && !direct2 ? cams[2].position[0] : cam1.position[0]) - cam0.position[0];

    // Comes first and so takes precedence over the pair flags. The geometry is that of the turned
    // crop as above, but for the target's size and without padding.
    if (config.targetFromSecondCamera) {
        const uint32_t width = static_cast<uint32_t>(Nearest(std::trunc(config.targetWidth)));
        const uint32_t height = static_cast<uint32_t>(Nearest(std::trunc(config.targetHeight)));
        const double p = m2.pitch * config.sensorCropWidth / height;
        record0.workingWidth = width;
        record0.workingHeight = height;
        record0.pixelPitch = p;
        record0.principalX =
            p * width - (m2.cy - m2.pitch * (cal.height2 - config.sensorCropHeight) / 2);
        record0.principalY = m2.cx - m2.pitch * (cal.width2 - config.sensorCropWidth) / 2;
        record0.focalLength = m2.focalLength;
        SetPosition(record0, cal.position2);
        MatMul(cal.rotation2, kQuarterTurn, record0.rotation);
        SetTables(record0, m2);
    } else if (direct) {
        const uint32_t width = static_cast<uint32_t>(Nearest(std::trunc(config.targetWidth)));
        const uint32_t height = static_cast<uint32_t>(Nearest(std::trunc(config.targetHeight)));
        record0.workingWidth = width;
        record0.workingHeight = height;
        record0.focalLength = cam0.focalLength;
        std::memcpy(record0.position, cam0.position, sizeof(record0.position));
        // The target covers the same width as the padded camera 0 with its own number of columns:
        // half the columns give twice the pitch.
        record0.pixelPitch = cam0.pixelPitch * cam0.workingWidth / width;
        // Takes the padding out again, since the target has none.
        record0.principalX = cam0.principalX - cam0.pixelPitch * padW;
        record0.principalY = cam0.principalY - cam0.pixelPitch * padH;
        SetRotation(record0, cam0.rotation);
        const double* r = cam0.rotation;
        // Angles about x, y and z in thousandths of a radian. For a pure kQuarterTurn the first
        // two are 0 and the third is about -1570.8.
        record0.rotationAngles[0] = 1000 * std::atan2(r[7], r[8]);
        record0.rotationAngles[1] = 1000 * std::atan2(-r[6], std::hypot(r[7], r[8]));
        record0.rotationAngles[2] = 1000 * std::atan2(r[3], r[0]);
        CopyTables(record0, cam0);
        record0.largestRadius = cam0.largestRadius;
    } else if (!direct2) {
        record0.workingWidth = kStructuredTargetWidth;
        record0.workingHeight = kStructuredTargetHeight;
        record0.pixelPitch = m3.pitch * cal.width3 / kStructuredTargetWidth;
        SetIntrinsics(record0, m3);
        SetPosition(record0, 0, 0, 0);
        SetRotation(record0, kIdentity);
        SetTwoSampleTables(record0);
    }

    // Done after everything derived from the individual cameras, but before the shared step, which
    // builds record 1 and the disparity scale from whichever camera is now first.
    if (config.swapViews)
        std::swap(cam0, cam1);
    // Returning here skips SetCommonChipCfg, so the disparity offset and the scaled parameters
    // keep their former values.
    if (config.scale16 % 2 != 0)
        return kRegsOddAggregation;
    return SetCommonChipCfg(config);
}

// The variant without a quarter turn or input padding: camera 0 comes straight from model 2 and
// camera 1 from model 3, both at the configured scale. It ends in the same shared step.
int RegsUpdateImpl::ProduceDefaultChipConfigQ352WSWPP(const sCIspCmdChKestrelCalibration& cal,
                                                      const PCEDepthConfig& config) {
    CorrectOutputResForMultiPass(config);
    CamParams& cam0 = m_calibration.cams[0];
    CamParams& cam1 = m_calibration.cams[1];
    CamParams& record0 = m_cams.cams[0];
    const double scale = config.sensorScale;
    // Rounds to a whole pixel before rounding up to 8, unlike the function above: 640.4 becomes
    // 640 here, where rounding up alone would give 648.
    const auto working = [&](uint32_t v) { return Up(std::round(scale * v), 8); };
    SetIntrinsics(cam1, cal.model3);
    SetTables(cam1, cal.model3);
    cam1.largestRadius = cal.model3.distorted[kSamples - 1];
    SetPosition(cam1, 0, 0, 0);
    SetRotation(cam1, kIdentity);
    SetSizes(cam1, cal.width3, cal.height3, working(cal.width3), working(cal.height3));
    cam1.pixelPitch = cal.model3.pitch / scale;

    SetIntrinsics(cam0, cal.model2);
    SetTables(cam0, cal.model2);
    cam0.largestRadius = cal.model2.distorted[kSamples - 1];
    SetPosition(cam0, cal.position2);
    SetRotation(cam0, cal.rotation2);
    SetSizes(cam0, cal.width2, cal.height2, working(cal.width2), working(cal.height2));
    cam0.pixelPitch = cal.model2.pitch / scale;

    m_marginLeft = m_marginRight = 0;
    // Camera 1 is the origin, so the baseline is the negated x of camera 2's position: -12 gives
    // 12.
    m_stereoBaseline = -cal.position2[0];

    SetPosition(record0, cal.position2);
    SetRotation(record0, cal.rotation2);
    record0.workingWidth = cam0.workingWidth >> 1;
    record0.workingHeight = cam0.workingHeight >> 1;
    // The full sensor width spread over the halved working width, so the target still covers the
    // whole view after the rounding to 8.
    record0.pixelPitch = cal.model2.pitch * cal.width2 / record0.workingWidth;
    record0.focalLength = cal.model2.focalLength;
    record0.principalX = cam0.principalX;
    record0.principalY = cam0.principalY;
    CopyTables(record0, cam0);
    record0.largestRadius = record0.distortedRadii[record0.sampleCount - 1];
    return SetCommonChipCfg(config);
}

// Needs the cameras, record 0, the baseline, the margins and the view scale to be set by its
// caller. It fills the remaining records, the disparity offset and the inverse depth line, and
// checks the models at the end.
int RegsUpdateImpl::SetCommonChipCfg(const PCEDepthConfig& config) {
    const CamParams* cams = m_calibration.cams;
    CamParams* set = m_cams.cams;
    const CamParams& record0 = set[0];
    const double f0 = cams[0].focalLength;
    const double p0 = cams[0].pixelPitch;
    const double scale = config.sensorScale;
    const bool stereo = isAllStereo(config.presetId);

    CopyCamParams(set[1], cams[0]);
    // Record 1 is camera 0 at half resolution, with the principal point moved by four of its own
    // doubled pixels, which is eight of the camera's.
    set[1].pixelPitch = 2 * p0;
    set[1].workingWidth >>= 1;
    set[1].workingHeight >>= 1;
    set[1].principalX -= 4 * (2 * p0);
    set[1].principalY -= 4 * (2 * p0);

    if (config.swapViews) {
        CopyCamParams(set[3], set[1]);
        CopyCamParams(set[2], set[0]);
    } else {
        CamParams& r2 = set[2];
        CopyCamParams(r2, stereo ? cams[1] : cams[2]);
        // Keeps the principal point's distance from the image centre when the frame changes to the
        // target's. It reads the old pitch and size, so it must come before the assignments below.
        r2.principalX +=
            record0.pixelPitch * record0.workingWidth / 2 - r2.pixelPitch * r2.workingWidth / 2;
        r2.principalY +=
            record0.pixelPitch * record0.workingHeight / 2 - r2.pixelPitch * r2.workingHeight / 2;
        r2.workingWidth = record0.workingWidth;
        r2.workingHeight = record0.workingHeight;
        r2.pixelPitch = record0.pixelPitch;
        // Replaces the width just set, adding the margins at half the working scale and rounding
        // up to 4: 552 + 12 x 0.5 / 2 = 555 becomes 556.
        r2.workingWidth = static_cast<uint32_t>(Nearest(
            4 *
            std::ceil(std::ceil(record0.workingWidth + (m_marginLeft + m_marginRight) * scale / 2) /
                      4)));
        r2.principalX += r2.pixelPitch * scale * m_marginLeft / 2;
        SetRotation(r2, record0.rotation);
        if (!stereo)
            r2.principalX += (r2.position[0] - set[1].position[0]) * r2.focalLength /
                             m_calibration.refPlaneDistance;
        // Copied last, so that record 3 includes the shifts made to record 2 above.
        CopyCamParams(set[3], r2);
        CopyCamParams(set[4], record0);
    }

    const double b = m_stereoBaseline;
    const double g = f0 / p0;
    const double near = config.depthNear;
    const double plane = m_calibration.refPlaneDistance;
    double offset;
    // Stereo counts disparity from infinity, the other presets from the reference plane. With b x
    // g = 14285.7, a near limit of 300 and a plane at 600 the latter is 23.8, so 24. A negative
    // baseline of the same size uses the far end instead and adds 10, giving 34.
    if (stereo)
        offset = b > 0 ? std::ceil(b * g / near) : 4;
    else
        offset = b > 0 ? std::ceil(b * g * (1 / near - 1 / plane))
                       : std::ceil(b * g * (kFarInverseDepth - 1 / plane)) + 10;
    // A calibration or configuration with a zero pitch, focal length, scale, baseline or
    // distance has no disparity scale: nothing derived from it may reach the engine.
    if (!std::isfinite(offset) || std::fabs(offset) > INT32_MAX)
        return kRegsBadGeometry;
    // The low 16 bits keep a negative offset as two's complement, and readers cast it back to
    // int16_t. The range check above keeps the cast from double defined.
    m_disparityOffset = static_cast<uint16_t>(static_cast<int32_t>(offset));

    const uint32_t square = uint32_t{config.scale16} * config.scale16;
    // A scale16 of 16 gives 256 / 256 and leaves the parameters unchanged. A rounds up and B down,
    // so equal inputs can differ by one afterwards.
    m_scaledParamA = static_cast<uint8_t>(Nearest(std::ceil(config.paramA * square / 256.0)));
    m_scaledParamB = static_cast<uint8_t>(Nearest(std::floor(config.paramB * square / 256.0)));

    const double d = static_cast<int16_t>(m_disparityOffset);
    // The second direct pair has its zero at the offset and a slope larger by a factor of 1000.
    // The other presets pass through the inverse distance of the reference plane at the offset.
    if (config.directPair2) {
        depthSlope = p0 / (f0 * b / -1000);
        depthOffset = depthSlope * -d;
    } else {
        depthSlope = -p0 / (f0 * b);
        depthOffset = 1 / plane - depthSlope * d;
    }
    // Catches what the offset check lets through: a stereo preset with a baseline of 0 gets the
    // finite offset 4, but its slope is a division by zero.
    bool finite = std::isfinite(depthSlope) && std::isfinite(depthOffset) &&
                  std::isfinite(m_shift.viewScale) && m_shift.viewScale > 0 &&
                  std::isfinite(m_calibration.refPlaneDistance) &&
                  m_calibration.refPlaneDistance != 0;
    // The camera models and the records are checked together at the end, so a zero scale or size
    // from any step above ends in an error code and not in register words.
    for (const CamParams& cam : m_calibration.cams)
        finite = finite && Usable(cam);
    for (const CamParams& cam : m_cams.cams)
        finite = finite && Usable(cam);
    return finite ? 0 : kRegsBadGeometry;
}
