#pragma once

// The rear pairs' calibration corrections. The rear stereo pairs run on a calibration record the
// depth filter builds itself: the relative pose of the wide and super-wide cameras once, from the
// distortion driver's static poses, and the wide camera's principal point and focal length
// corrected by a fitting loop over the engine's matched points. Tele/wide pairs fit a line here;
// wide/super-wide pairs are fitted by the fitting filter, whose answer is taken back.

#include <cstddef>
#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/depth/engine/gms_fitting.h"
#include "camera/records/depth_fitting.h"
#include "camera/records/sMetaData.h"

namespace depth {

// The correction in force and the loop's bookkeeping; reset with the filter's state.
struct sRearFitting {
    double rearPpxShift = 0;
    double rearPpyShift = 0;
    double rearEflScale = 1.0;  // divides the wide camera's focal length
    uint16_t rearCalibId = 0;
    uint32_t gmsSentTag = 0;
    uint32_t gmsResultTag = 0;
    uint32_t gmsMissed = 0;
    uint32_t gmsPointCount = 0;
    double gmsScale = 0;
    double sensorScale = 0;  // the engine's binning, noted by the wide/super-wide passes
};

inline constexpr double kRearShiftLimit = 28;
inline constexpr double kRearScaleMin = static_cast<double>(0.9f);
inline constexpr double kRearScaleMax = static_cast<double>(1.1f);
inline constexpr double kRearLoopGain = 0.6;

// What a tele/wide pair tells the line fit.
struct sRearLineFitInput {
    const sCIspGMSPoint* points;
    size_t count;
    uint16_t frameCalibId;  // the calibration id the current frame was made with
    uint16_t focusCurrent;  // both frames' focus words: a moving lens fits nothing
    uint16_t focusHeld;
    uint16_t heldCropWidth;  // the held frame's crop width, over 640 the fit's scale
    uint32_t regionWord0;    // the engine's RG region; the upper halves are the fit's limits
    uint32_t regionWord1;
};

// One line fit of a tele/wide pair. True when it changed the correction; `notice` is then the
// capture filter's notice, in the answer's form but with the focal divisor itself in the third
// field (for device 161 the shifts are negated and swapped). The fit works in `work`, the set of
// the task it runs in.
bool SDoFGMSLoopFitLine(sRearFitting& state, const sRearLineFitInput& in, bool device161,
                        sGmsLoopBuffers& work, sPDE_GMSOutputConfig& notice);

// The fitting filter's answer: a new calibration id replaces the correction; the sync tag is
// always taken, so the next pair may send again.
void RearTakeAnswer(sRearFitting& state, const sPDE_GMSOutputConfig& answer);

// Whether a wide/super-wide pair may send a fitting request. False while the previous request is
// unanswered (counted in `missed`) and for a super-wide frame whose lens moves.
bool RearRequestPossible(sRearFitting& state, uint16_t superWideFocus);

// A camera's static pose from the distortion driver: rotation Q and position p, [Q | p] row by
// row.
struct sRearPose {
    double m[12];
};

// The wide/super-wide relative pose in the record's camera axes (x and y flipped):
// R = F (Q0' Q1) F and t = F Q0' (p1 - p0).
void RearRelativePose(const sRearPose& wide, const sRearPose& superWide, double rotation[9],
                      double position[3]);

// Fills a model not yet generated (width 0) of the rear record: model 3 for channel 4, model 2
// with the relative pose for channel 0. A missing pose (null) leaves its part zero. True when
// the record changed.
bool SDoFGenerateRearPceCalib(sCIspCmdChKestrelCalibration& record, size_t channel,
                              const sRearPose* wide, const sRearPose* superWide);

// What a rear frame tells its camera's model: its lens geometry and depth-input correction
// tables, its focal length from the host's input section (16.16) and the rear output's size.
struct sRearFrameModel {
    const sDistortionMetaData* distortion;
    const sPDEGdcExport* correction;
    int32_t hostFocalLength;
    uint16_t outputWidth;
    uint16_t outputHeight;
};

// Updates the camera's model of a rear frame from its metadata: model 3 (super-wide) for
// channel 4, model 2 (wide) otherwise, the wide camera's corrected by `state` unless
// `metadataOnly`. False, the model unchanged, for a frame without a crop or output size.
bool SDoFUpdateRearPceCalib(sCIspCmdChKestrelCalibration& record, size_t channel,
                            const sRearFrameModel& frame, const sRearFitting& state,
                            bool metadataOnly);

}  // namespace depth
