#pragma once

// The lens controller's commands: their ids, and the records that follow the channel in the frame
// each posting operation builds (the frame's parameters: channel, an unused word, the record).

#include <cstddef>
#include <cstdint>

#include "camera/lens/control/CLensCtrlDrv.h"

struct sLCTvxEndStopCalibration;
class CAutoFocusDevice;
class COisDevice;
class CImageSensor;

enum eLensControllerCmd : uint32_t {
    kLcCmdReset = 0,
    kLcCmdSetupLensDevice = 1,
    kLcCmdPropertyWrite = 2,
    kLcCmdPropertyRead = 3,
    kLcCmdOisRunModeSet = 10,
    kLcCmdOisRunModeGet = 11,
    kLcCmdOisPositionSet = 12,
    kLcCmdOisPositionGet = 13,
    kLcCmdOisActuatorSet = 14,
    kLcCmdOisActuatorGet = 15,
    kLcCmdOisBoostModeSet = 16,
    kLcCmdOisBoostModeGet = 17,
    kLcCmdOisAfeOn = 18,
    kLcCmdOisTemperatureGet = 19,
    kLcCmdOisEndstopGet = 20,
    kLcCmdOisActivePreviewLimit = 21,
    kLcCmdLensTemperatureGet = 22,
    kLcCmdApsRunModeSet = 23,
    kLcCmdApsRunModeGet = 24,
    kLcCmdApsRunModeInUseGet = 25,
    kLcCmdApsPositionSet = 26,
    kLcCmdApsPositionGet = 27,
    kLcCmdApsActuatorSet = 28,
    kLcCmdApsActuatorGet = 29,
    kLcCmdPwmModeSet = 30,
    kLcCmdApsAfeOn = 31,
    kLcCmdApsDistanceSet = 32,
    kLcCmdApsDistanceGet = 33,
    kLcCmdApsGetEFL = 34,
    kLcCmdApsFocusOffsetOverwrite = 35,
    kLcCmdApsReCalSet = 36,
    kLcCmdApsRawOffset = 37,
    kLcCmdAFSearchLimitsSet = 38,
    kLcCmdApsFieldCalibration = 39,
    kLcCmdApsFieldCalibrationSet = 40,
    kLcCmdApsClampingModeSet = 41,
    kLcCmdApsClampingModeGet = 42,
    kLcCmdApsOffsetEstCalibrationSet = 43,
    kLcCmdApsOffsetEstCalibrationGet = 44,
    kLcCmdApsStartupCalibrationGet = 45,
    kLcCmdApsOffsetCorrectionSchemeSet = 46,
    kLcCmdDynamicVoltageEnable = 47,
    kLcCmdDynamicVoltageMarginSet = 48,
    kLcCmdTvxIdentCalibration = 49,
    kLcCmdTvxIdentCalibrationSet = 50,
    kLcCmdAfIdentCalibration = 51,
    kLcCmdAfIdentCalibrationSet = 52,
    kLcCmdApsTvxIntrCalibration = 53,
    kLcCmdApsTvxIntrCalibrationSet = 54,
    kLcCmdTvxEndStopCalibration = 55,
    kLcCmdTvxEndStopCalibrationSet = 56,
    kLcCmdChannelPrepareToStop = 59,
    kLcCmdApsMotionProcessStart = 60,
    kLcCmdOisMotionProcessStart = 61,
    kLcCmdMoveToPosition = 62,
    kLcCmdPflDacFitGet = 63,
    kLcCmdRingingControlSet = 64,
    kLcCmdRingingControlGet = 65,
    kLcCmdRecover = 66,
    kLcCmdFocusPositionSet = 67,
    kLcCmdSuspend = 68,
    kLcCmdFocusGravityZOverride = 69,
    kLcCmdSpecial70 = 70,
    kLcCmdSpecial71 = 71,
    kLcCmdCount = 72,
};

// What every handler receives first. `unused` is 0 on every frame but the controller's own posted
// moves, which carry kLcPostedMove there so that the task counts them, and only them, as done.
struct sLcCmdHeader {
    uint64_t channel;
    uint64_t unused;
};
inline constexpr uint64_t kLcPostedMove = 1;
static_assert(sizeof(sLcCmdHeader) == 16);

struct sLcCmdSetup {
    uint32_t channel;
    CAutoFocusDevice* af;
    COisDevice* ois;
    CImageSensor* sensor;
    void* focusFsm;  // the capture filter's own focus state machine, or null
};

struct sLcCmdProperty {
    uint32_t id;
    uint32_t value;
};

struct sLcCmdWord {
    uint32_t value;
};

struct sLcCmdFlag {
    uint8_t on;
};

struct sLcCmdMargin {
    int16_t margin;  // 1/256 V
};

struct sLcCmdPwm {
    int8_t a;
    int8_t b;
};

struct sLcCmdTemperature {
    int32_t temperature;  // 1/100 degree
};

struct sLcCmdFocusPosition {
    uint32_t position;
    uint16_t value;
};

// The focus position loop's records: a target or disturbance (1/256 um), the nine words of the
// position report, the object distance and optical focus position, a raw actuator value.
struct sLCCmdApsPositionSet {
    int32_t target;
};
struct sLCCmdApsPositionGet {
    uint32_t words[9];
};
static_assert(sizeof(sLCCmdApsPositionGet) == 36);
struct sLCCmdApsDistanceGet {
    int32_t words[2];
};
struct sLCCmdApsActuator {
    int16_t raw;
};

// The stabiliser's end-stop measurement writes its record to the caller's area.
struct sLcCmdTvxEndStop {
    sLCTvxEndStopCalibration* result;
};

// The position loop's optics and offsets: a focus offset with its overwrite flag, a module's
// recalibration record (held by the poster until the command returns), the closed loop's focus
// search limits.
struct sLCCmdApsFocusOffsetOverwrite {
    int32_t offset;
    uint8_t overwrite;
};
struct sLCCmdAPSRecalibrationSet {
    const uint8_t* data;
    uint64_t length;
};
struct sLCCmdAFSearchLimitsSet {
    uint32_t nearLimit;
    uint32_t farLimit;
};

struct sLcCmdGravityZ {
    uint8_t on;
    int16_t z;  // 1/256 g
};

// The lens controller's properties.
enum eLensControllerProperty : uint32_t {
    kLcPropertyOisVerbose = 1312,
    kLcPropertyOisContactStop = 1316,
    kLcPropertyOisFfwOverride = 1317,
    kLcPropertyOisInnerLoop = 1322,
    kLcPropertyOisController = 1323,
    kLcPropertyMetaLogCollect = 1381,
    kLcPropertyMetaLogMark3 = 1382,
    kLcPropertyMetaLogMark4 = 1383,
    kLcPropertyMetaLogMark1 = 1384,
    kLcPropertyMetaLogMark2 = 1385,
    kLcPropertyNotImplemented = 1372,
    kLcPropertyPowerRegOffset = 1391,
    kLcPropertyApsVerbose = 1360,
    kLcPropertyApsMode = 1364,
    kLcPropertyApsAutoMode = 1365,
    kLcPropertyApsCalVerbose = 1366,
    kLcPropertyApsOffsetCalculation = 1367,
    kLcPropertyApsInnerLoop = 1370,
    kLcPropertyApsController = 1371,
    kLcPropertyApsModeSwitch = 1376,
    kLcPropertyApsOffsetCorrection = 1377,
    kLcPropertyApsMonitorVerbose = 1378,
    kLcPropertyApsControlArch = 1386,
    kLcPropertyApsInnerLoopGain = 1389,
    kLcPropertyApsOpticalOffset = 1390,
    kLcPropertyClToOlMapping = 1475,
    kLcPropertyAfSyncForFactory = 1476,
    // The focus movement driver's switches.
    kLcPropertyAfEarlyCompletion = 1387,
    kLcPropertyAfFractionalSteps = 1473,
    kLcPropertyAfReportOlPosition = 1474,
};

// The host metadata fields that the lens drivers fill.
enum eLcMetaDataField : uint32_t {
    kLcMetaOis = 13,
    kLcMetaAps = 25,
    kLcMetaStats0 = 49,
    kLcMetaStats1 = 50,
    kLcMetaStats2 = 51,
    kLcMetaApsReduced = 56,
};
