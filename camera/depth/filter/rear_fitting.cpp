/*
 * Keeps the rear cameras' calibration record and the correction applied to its wide camera.
 * Generation sets a model's width and clears its tables once; the per-frame update then needs that
 * width to scale the model to the frame. The correction lives in sRearFitting and is changed
 * either by the line fit here or by an answer from the fitting filter. Its calibration id ties
 * matched points to the correction they were made with, so an error already corrected is not
 * corrected twice.
 */
#include "camera/depth/filter/rear_fitting.h"

#include <algorithm>

#include "kfx/core/log.h"

namespace depth {

namespace {

constexpr uint16_t kGeneratedVersion = 5;
constexpr uint16_t kSuperWideWidth = 1224;
constexpr uint16_t kWideWidth = 1152;
constexpr uint16_t kWideMargin = 20;
constexpr double kCropWidthUnit = 640;

// The radius tables of a model whose distortion is not known: empty, ending at 1.
void ClearRadii(sKestrelCameraModel& model) {
    for (size_t i = 0; i < 256; ++i) {
        model.undistorted[i] = 0;
        model.distorted[i] = 0;
    }
    model.undistorted[255] = 1.0;
    model.distorted[255] = 1.0;
}

}  // namespace

bool SDoFGMSLoopFitLine(sRearFitting& state, const sRearLineFitInput& in, bool device161,
                        sGmsLoopBuffers& work, sPDE_GMSOutputConfig& notice) {
    // Points made under another id still show the error of an older correction, and a nonzero
    // focus word rules out either frame.
    if (in.frameCalibId != state.rearCalibId || in.focusCurrent != 0 || in.focusHeld != 0)
        return false;
    state.gmsScale = in.heldCropWidth / kCropWidthUnit;
    const sLineFit fit = GMSLineFittingCalcScaleOffset(
        in.count, in.points, state.gmsScale, in.regionWord0 >> 16, in.regionWord1 >> 16, work);
    if (!fit.offsetValid && !fit.gainValid && !fit.shiftValid)
        return false;
    // The id moves on with every accepted fit, even one that the clamps leave unchanged. 65535
    // wraps to 0 and becomes 1.
    state.rearCalibId = static_cast<uint16_t>(state.rearCalibId + 1);
    if (state.rearCalibId == 0)
        state.rearCalibId = 1;
    // Only 0.6 of the measured error is taken per fit: an error of 4 moves the shift by 2.4.
    if (fit.shiftValid)
        state.rearPpyShift = std::clamp(state.rearPpyShift + kRearLoopGain * fit.shift,
                                        -kRearShiftLimit, kRearShiftLimit);
    // The gain is damped around 1: a gain of 1.1 multiplies the scale by 1 + 0.6 * 0.1 = 1.06.
    if (fit.gainValid)
        state.rearEflScale = std::clamp(state.rearEflScale * (1 + kRearLoopGain * (fit.gain - 1)),
                                        kRearScaleMin, kRearScaleMax);
    notice = {};
    notice.ppxShift = device161 ? -state.rearPpyShift : state.rearPpxShift;
    notice.ppyShift = device161 ? -state.rearPpxShift : state.rearPpyShift;
    notice.inverseEflScale = state.rearEflScale;
    notice.calibId = state.rearCalibId;
    return true;
}

void RearTakeAnswer(sRearFitting& state, const sPDE_GMSOutputConfig& answer) {
    if (answer.calibId != state.rearCalibId) {
        state.rearCalibId = answer.calibId;
        state.rearPpxShift = answer.ppxShift;
        state.rearPpyShift = answer.ppyShift;
        // The answer carries the inverse scale, while the state holds the divisor: 0.8 becomes
        // 1.25.
        state.rearEflScale = 1.0 / answer.inverseEflScale;
    }
    state.gmsResultTag = answer.syncTag;
}

bool RearRequestPossible(sRearFitting& state, uint16_t superWideFocus) {
    // Equal tags mean nothing is outstanding. Both start at 0, so the first request is let
    // through.
    if (state.gmsSentTag != state.gmsResultTag) {
        ++state.gmsMissed;
        if (state.gmsMissed >= 2)
            KFX_WARN_ALWAYS("GMS LOOP did not run for %u consecutive frames\n",
                            static_cast<unsigned>(state.gmsMissed));
        return false;
    }
    state.gmsMissed = 0;
    return superWideFocus == 0;
}

void RearRelativePose(const sRearPose& wide, const sRearPose& superWide, double rotation[9],
                      double position[3]) {
    const auto q = [](const sRearPose& p, int r, int c) { return p.m[4 * r + c]; };
    const double flip[3] = {-1, -1, 1};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            // The row index k runs over both matrices, which transposes the wide rotation without
            // building a transposed copy.
            for (int k = 0; k < 3; ++k)
                sum += q(wide, k, r) * q(superWide, k, c);
            rotation[3 * r + c] = flip[r] * sum * flip[c];
        }
        double sum = 0;
        for (int k = 0; k < 3; ++k)
            sum += q(wide, k, r) * (q(superWide, k, 3) - q(wide, k, 3));
        position[r] = flip[r] * sum;
    }
}

bool SDoFGenerateRearPceCalib(sCIspCmdChKestrelCalibration& record, size_t channel,
                              const sRearPose* wide, const sRearPose* superWide) {
    if (channel == 4) {
        // A nonzero width marks the model as generated, so later calls leave the record alone.
        if (record.width3 != 0)
            return false;
        record.width3 = kSuperWideWidth;
        ClearRadii(record.model3);
    } else if (channel == 0) {
        if (record.width2 != 0)
            return false;
        record.width2 = kWideWidth;
        record.marginLeft = kWideMargin;
        record.marginRight = kWideMargin;
        // A missing pose counts as all zeros. Without the super-wide pose the rotation is zero,
        // but the position still carries the wide camera's own offset.
        const sRearPose none{};
        RearRelativePose(wide ? *wide : none, superWide ? *superWide : none, record.rotation2,
                         record.position2);
        ClearRadii(record.model2);
    } else {
        return false;
    }
    record.version = kGeneratedVersion;
    return true;
}

bool SDoFUpdateRearPceCalib(sCIspCmdChKestrelCalibration& record, size_t channel,
                            const sRearFrameModel& frame, const sRearFitting& state,
                            bool metadataOnly) {
    const sDistortionMetaData& d = *frame.distortion;
    if (d.cropWindow.width == 0 || d.cropWindow.height == 0 || frame.outputHeight == 0)
        return false;
    const bool superWide = channel == 4;
    sKestrelCameraModel& model = superWide ? record.model3 : record.model2;
    // 1920 x 1080 gives 1.78 and takes the lower height; 1280 x 960 gives 1.33 and takes the
    // taller one.
    const bool wideOutput = static_cast<float>(frame.outputWidth) / frame.outputHeight >= 1.5f;
    const uint16_t height = superWide ? (wideOutput ? 720 : 936) : (wideOutput ? 648 : 864);
    // SDoFGenerateRearPceCalib must have run for this channel: a width of 0 would make gx 0 and
    // the pitch a division by zero.
    const uint16_t width = superWide ? record.width3 : record.width2;
    (superWide ? record.height3 : record.height2) = height;

    double focal = frame.hostFocalLength / 65536.0;
    const float p = d.pixelSizeMm;
    // The lens centre is made relative to the crop's corner, then turned into millimetres: (1252.5
    // - 100) * 0.0014 = 1.6135.
    double cx = (d.distortionCentre.x - static_cast<float>(d.cropWindow.x)) * p;
    double cy = (d.distortionCentre.y - static_cast<float>(d.cropWindow.y)) * p;
    const float gx = static_cast<float>(width) / d.cropWindow.width;
    const float gy = static_cast<float>(height) / d.cropWindow.height;
    // The sensor pixel size times the mean of 1/gx and 1/gy. With both scales 0.5, a 0.0014 mm
    // pixel gives a model pitch of 0.0028 mm.
    const float pitch = (gx + gy) * p / (2 * gx * gy);
    model.pitch = pitch;
    for (size_t i = 0; i < 256; ++i) {
        model.undistorted[i] = pitch * frame.correction->table[0][i];
        model.distorted[i] = pitch * frame.correction->table[1][i];
    }
    if (!superWide && !metadataOnly) {
        focal /= state.rearEflScale;
        cx += state.rearPpxShift;
        cy += state.rearPpyShift;
    }
    model.focalLength = focal;
    model.cx = cx;
    model.cy = cy;
    return true;
}

}  // namespace depth
