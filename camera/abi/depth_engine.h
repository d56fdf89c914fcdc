#pragma once

// The depth engine's two input records: the depth configuration that says what the engine is to
// compute (the firmware's presets and the driver's adjustments), and the depth calibration that
// the host loads as a data file. Both are little-endian and packed; their layouts are fixed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"

#pragma pack(push, 1)
struct PCEDepthConfig {
    uint32_t version;  // 4 in every preset
    uint32_t reserved04;
    double predShiftX;
    double predShiftY;
    int16_t winA[3];  // per-tile extents: centre, edge, corner
    int16_t winB[3];
    int16_t reserved24[2];
    int16_t winXMin[3];
    int16_t winXMax[3];
    int16_t winYMin[3];
    int16_t winYMax[3];
    int16_t winCMin[3];
    int16_t winCMax[3];
    int16_t winDMin[3];
    int16_t winEMin[3];
    int16_t tileSplit[4];
    uint16_t gmsRoi[8];  // two point-search windows of the GMS block
    uint16_t gmsLimit;
    uint8_t gmsParamA;
    uint8_t gmsParamB;
    uint32_t reserved74;
    uint32_t rgThreshold;  // -1 in every preset
    uint8_t paramA;
    uint8_t rgWeights[3];
    uint8_t paramB;
    uint8_t reserved81[7];
    double rangeXMin;  // fixed search range, pixels
    double rangeXMax;
    double rangeYMin;
    double rangeYMax;
    int16_t cropX0;  // crop rectangle, right and bottom inclusive
    int16_t cropX1;
    int16_t cropY0;
    int16_t cropY1;
    double sensorScale;
    double fixedViewScale;  // 0: derived
    double depthNear;
    double depthFar;
    double rgsPhase;
    double rfvPhase;
    double dxcOffsetX;
    double dxcOffsetY;
    uint16_t inputWidth;
    uint16_t inputHeight;
    uint16_t sensorCropWidth;
    uint16_t sensorCropHeight;
    double targetWidth;
    double targetHeight;
    int16_t rangeMarginX;
    int16_t rangeMarginY;
    uint16_t firstPassSize;
    uint16_t blockWidth;  // 32 in every preset
    int16_t predOffsetX;
    int16_t predOffsetY;
    uint16_t outputMask;  // bit k: write-DMA slot k is requested
    uint8_t rangeFromGeometry;
    uint8_t epipolarPrediction;
    uint8_t predictionFlag;
    uint8_t stageFlags[5];
    uint8_t directPair;
    uint8_t directPair2;
    uint8_t swapViews;
    uint8_t rgsDisable;
    uint8_t rfvDisable;
    uint8_t dxcBypass;
    uint8_t reserved124;
    uint8_t cropRectValid;
    uint8_t targetFromSecondCamera;
    uint8_t rgFullWidth;
    uint8_t scale16;
    uint8_t cropToOutput;
    uint8_t psbEnable;
    uint8_t reserved12B;
    double view0PhaseOffset;
    uint8_t presetId;
    uint8_t viewShiftSet;
    uint8_t reserved136[2];
    uint32_t rgIntegers[15];  // at 312 to 368
    uint32_t reserved174[2];
};
#pragma pack(pop)
static_assert(sizeof(PCEDepthConfig) == 380);
static_assert(offsetof(PCEDepthConfig, gmsRoi) == 96 && offsetof(PCEDepthConfig, gmsLimit) == 112);
static_assert(offsetof(PCEDepthConfig, rgThreshold) == 120 &&
              offsetof(PCEDepthConfig, paramB) == 128);
static_assert(offsetof(PCEDepthConfig, rangeXMin) == 136 &&
              offsetof(PCEDepthConfig, cropX0) == 168);
static_assert(offsetof(PCEDepthConfig, sensorScale) == 176 &&
              offsetof(PCEDepthConfig, dxcOffsetY) == 232);
static_assert(offsetof(PCEDepthConfig, inputWidth) == 0xF0 &&
              offsetof(PCEDepthConfig, sensorCropWidth) == 0xF4);
static_assert(offsetof(PCEDepthConfig, targetWidth) == 0xF8 &&
              offsetof(PCEDepthConfig, targetHeight) == 0x100);
static_assert(offsetof(PCEDepthConfig, rangeMarginX) == 264 &&
              offsetof(PCEDepthConfig, firstPassSize) == 268);
static_assert(offsetof(PCEDepthConfig, outputMask) == 276 &&
              offsetof(PCEDepthConfig, stageFlags) == 281);
static_assert(offsetof(PCEDepthConfig, directPair) == 0x11E &&
              offsetof(PCEDepthConfig, cropRectValid) == 293);
static_assert(offsetof(PCEDepthConfig, cropToOutput) == 0x129 &&
              offsetof(PCEDepthConfig, view0PhaseOffset) == 0x12C);
static_assert(offsetof(PCEDepthConfig, presetId) == 0x134 &&
              offsetof(PCEDepthConfig, viewShiftSet) == 0x135);
static_assert(offsetof(PCEDepthConfig, rgIntegers) == 312 &&
              offsetof(PCEDepthConfig, reserved174) == 372);

// One camera model of the calibration: pixel pitch, focal length, principal point and the radial
// distortion as 256 pairs of undistorted and distorted radii.
#pragma pack(push, 1)
struct sKestrelCameraModel {
    double pitch;
    double focalLength;
    double cx;
    double cy;
    double undistorted[256];
    double distorted[256];
};
#pragma pack(pop)
static_assert(sizeof(sKestrelCameraModel) == 0x1020);

#pragma pack(push, 1)
struct sCIspCmdChKestrelCalibration {
    uint32_t version;
    int16_t hardwareType;  // projector hardware type, 0 = none
    uint8_t reserved006[2];
    uint8_t uuid[16];
    sKestrelCameraModel model1;
    uint8_t reserved1038[0x10C0 - 0x1038];
    sKestrelCameraModel model2;
    uint8_t reserved20E0[0x2160 - 0x20E0];
    uint16_t width2;
    uint16_t height2;
    uint8_t reserved2164[4];
    double rotation2[9];  // row-major
    double position2[3];
    double position4[3];  // calibration camera 3
    double refPlaneDistance;
    double refPlaneNormal[3];
    uint16_t marginLeft;  // low byte used
    uint16_t marginRight;
    uint8_t reserved2204[12];
    double lensFocusPositionBase;  // colour-lens focus model
    double lensFocusFocalBase;
    double lensFocusSlope;
    sKestrelCameraModel model3;
    uint8_t reserved3248[0x32C8 - 0x3248];
    uint16_t width3;
    uint16_t height3;
    uint8_t reserved32CC[4];
    double rotation3[9];  // row-major, model-3 pose
    double position3[3];
    uint8_t reserved3330[13128 - 0x3330];
};
#pragma pack(pop)
static_assert(sizeof(sCIspCmdChKestrelCalibration) == 13128);
static_assert(offsetof(sCIspCmdChKestrelCalibration, uuid) == 0x8);
static_assert(offsetof(sCIspCmdChKestrelCalibration, model1) == 0x18);
static_assert(offsetof(sCIspCmdChKestrelCalibration, model1.distorted) == 0x838);
static_assert(offsetof(sCIspCmdChKestrelCalibration, model2) == 0x10C0);
static_assert(offsetof(sCIspCmdChKestrelCalibration, model2.undistorted) == 0x10E0);
static_assert(offsetof(sCIspCmdChKestrelCalibration, width2) == 0x2160);
static_assert(offsetof(sCIspCmdChKestrelCalibration, rotation2) == 0x2168);
static_assert(offsetof(sCIspCmdChKestrelCalibration, position2) == 0x21B0);
static_assert(offsetof(sCIspCmdChKestrelCalibration, position4) == 0x21C8);
static_assert(offsetof(sCIspCmdChKestrelCalibration, refPlaneDistance) == 0x21E0);
static_assert(offsetof(sCIspCmdChKestrelCalibration, refPlaneNormal) == 0x21E8);
static_assert(offsetof(sCIspCmdChKestrelCalibration, marginLeft) == 0x2200);
static_assert(offsetof(sCIspCmdChKestrelCalibration, lensFocusPositionBase) == 0x2210);
static_assert(offsetof(sCIspCmdChKestrelCalibration, model3) == 0x2228);
static_assert(offsetof(sCIspCmdChKestrelCalibration, model3.distorted) == 0x2A48);
static_assert(offsetof(sCIspCmdChKestrelCalibration, width3) == 0x32C8);
static_assert(offsetof(sCIspCmdChKestrelCalibration, rotation3) == 0x32D0);
static_assert(offsetof(sCIspCmdChKestrelCalibration, position3) == 0x3318);

// CISP_CMD_CH_PDE_CALDATA_SET: a whole calibration after the frame's head.
#pragma pack(push, 1)
struct sCIspCmdChPdeCalDataSet {
    sCIspControllerCmdHdrCh hdr;
    sCIspCmdChKestrelCalibration calibration;
};
#pragma pack(pop)
static_assert(offsetof(sCIspCmdChPdeCalDataSet, calibration) == 12);

// The host fitting of the structured-light geometry (back-channel procedure 13). The firmware
// sends a snapshot of its calibration, the parameters below and the engine's outputs; the host
// edits the snapshot in place and writes its result record. Only the controller status is read
// back as such; the other result fields are carried to the frame's depth block.
inline constexpr uint32_t kCIspRpcDepthFitting = 13;

#pragma pack(push, 1)
struct sCIspPdeFittingResult {
    uint8_t reserved000[40];
    double score;  // carried to the depth block, truncated
    uint8_t reserved048[200];
    uint64_t words[3];  // carried to the depth block as they stand
    uint8_t reserved272[56];
    double shiftA;  // in millimetres; the depth block takes them in pixels of camera 1
    uint8_t reserved336[24];
    double shiftB;
    uint8_t reserved368[8];
    double controllerStatus;  // 0 the fitting succeeded
    double unset[10];         // -1 until the host writes them
    uint8_t reserved464[128];

    static constexpr double kNotRun = -102.0;       // no fitting could run
    static constexpr double kNotAnswered = -100.0;  // the back channel failed
};
#pragma pack(pop)
static_assert(sizeof(sCIspPdeFittingResult) == 592);
static_assert(offsetof(sCIspPdeFittingResult, score) == 40);
static_assert(offsetof(sCIspPdeFittingResult, words) == 248);
static_assert(offsetof(sCIspPdeFittingResult, shiftA) == 328);
static_assert(offsetof(sCIspPdeFittingResult, shiftB) == 360);
static_assert(offsetof(sCIspPdeFittingResult, controllerStatus) == 376);
static_assert(offsetof(sCIspPdeFittingResult, unset) == 384);

#pragma pack(push, 1)
struct sCIspPdeFittingParams {
    uint32_t version;  // kVersion
    uint32_t row;      // the projector sub-mode's reference row
    PCEDepthConfig depthConfig;
    uint8_t faceSent;  // 1 when the box holds a face of the infrared camera
    uint8_t reserved389[3];
    uint32_t faceX;
    uint32_t faceY;
    uint32_t faceWidth;
    uint32_t faceHeight;
    uint32_t mode;      // 0 a fitting, 1 a scan request
    uint32_t scanStep;  // 0 for a scan request
    uint8_t shiftParams[28];
    sCIspPdeFittingResult result;

    static constexpr uint32_t kVersion = 4;
};
#pragma pack(pop)
static_assert(sizeof(sCIspPdeFittingParams) == 1036);
static_assert(offsetof(sCIspPdeFittingParams, depthConfig) == 8);
static_assert(offsetof(sCIspPdeFittingParams, faceSent) == 388);
static_assert(offsetof(sCIspPdeFittingParams, faceX) == 392);
static_assert(offsetof(sCIspPdeFittingParams, mode) == 408);
static_assert(offsetof(sCIspPdeFittingParams, shiftParams) == 416);
static_assert(offsetof(sCIspPdeFittingParams, result) == 444);
static_assert(offsetof(sCIspPdeFittingParams, result.controllerStatus) == 820);

// The shared block of one fitting: the calibration snapshot, then the parameters.
#pragma pack(push, 1)
struct sCIspPdeFittingBlock {
    sCIspCmdChKestrelCalibration snapshot;
    sCIspPdeFittingParams params;
};
#pragma pack(pop)
static_assert(sizeof(sCIspPdeFittingBlock) == 14164);
