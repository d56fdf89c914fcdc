#pragma once

// The answers that describe a channel to the host: a sensor configuration with the pools that
// stream it, and the camera module with the pools of its metadata. The answers are written into
// the host's frame.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET and CISP_CMD_CH_CAMERA_CONFIG_GET. The fields marked
// "get only" are answered for a configuration the host names; the answer to the current one leaves
// them as the frame held them.
struct sCIspCmdChCameraConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t configIndex;  // in the current-configuration answer, the selected one
    uint32_t width;        // the sensor's output, in pixels
    uint32_t height;
    uint16_t binningX;
    uint16_t binningY;
    uint32_t pixelClock;  // Hz
    uint32_t previewPoolId;
    uint32_t previewAlignments[6];  // 64
    uint32_t sensorRawPoolId;
    uint32_t sensorRawAlignments[2];  // 64
    uint32_t rawProcPoolId;
    uint32_t maxFrameRate;  // Q8
    uint32_t lineLength;    // pixel clocks
    uint32_t frameLength;   // lines
    uint32_t binningModes;  // get only: the binning modes the sensor supports, bits 0 to 2
    uint32_t pixelFormat;   // eFEPixelFormat
    uint32_t yccPoolId;
    uint32_t capturePoolId;
    uint8_t hdrMode;
    uint8_t nonQuadra;
    uint16_t flags;  // bit 0: the configuration has a second statistics pipe; the rest kept
    uint32_t scaler1PoolId;
    uint32_t pixelMaxValue;
    uint32_t lineTimeUs;  // at least 1
    uint32_t isoBase;
    uint16_t maxGain;  // 8.8
    uint8_t reserved126[2];
    uint32_t renderedRawPoolId;
    uint32_t visionRawPoolId;
    uint8_t tuningAnswer;  // get only: what the sensor's tuning answers for the configuration
    uint8_t reserved137[3];
    uint32_t activeRegion[4];  // x, y, width, height of the picture within the output
    uint16_t readoutOffsetX;
    uint16_t readoutOffsetY;
    uint16_t captureWidth;  // get only, from here on
    uint16_t captureHeight;
    uint16_t minFrameRate;  // Q8
    uint16_t scaleFactor;
    uint32_t maxExposure;
};
static_assert(sizeof(sCIspCmdChCameraConfig) == 172);
ASSERT_OFFSET(sCIspCmdChCameraConfig, configIndex, 12);
ASSERT_OFFSET(sCIspCmdChCameraConfig, binningX, 24);
ASSERT_OFFSET(sCIspCmdChCameraConfig, previewPoolId, 32);
ASSERT_OFFSET(sCIspCmdChCameraConfig, sensorRawPoolId, 60);
ASSERT_OFFSET(sCIspCmdChCameraConfig, rawProcPoolId, 72);
ASSERT_OFFSET(sCIspCmdChCameraConfig, binningModes, 88);
ASSERT_OFFSET(sCIspCmdChCameraConfig, yccPoolId, 96);
ASSERT_OFFSET(sCIspCmdChCameraConfig, hdrMode, 104);
ASSERT_OFFSET(sCIspCmdChCameraConfig, flags, 106);
ASSERT_OFFSET(sCIspCmdChCameraConfig, scaler1PoolId, 108);
ASSERT_OFFSET(sCIspCmdChCameraConfig, lineTimeUs, 116);
ASSERT_OFFSET(sCIspCmdChCameraConfig, maxGain, 124);
ASSERT_OFFSET(sCIspCmdChCameraConfig, renderedRawPoolId, 128);
ASSERT_OFFSET(sCIspCmdChCameraConfig, tuningAnswer, 136);
ASSERT_OFFSET(sCIspCmdChCameraConfig, activeRegion, 140);
ASSERT_OFFSET(sCIspCmdChCameraConfig, readoutOffsetX, 156);
ASSERT_OFFSET(sCIspCmdChCameraConfig, captureWidth, 160);
ASSERT_OFFSET(sCIspCmdChCameraConfig, maxExposure, 168);

// CISP_CMD_CH_INFO_GET: the camera module, as the capture's hardware information gives it, and
// the channel's metadata pools.
struct sCIspCmdChInfo {
    sCIspControllerCmdHdrCh hdr;
    uint16_t sensorPresent;
    uint16_t moduleYear;  // the first word of the module date
    uint32_t sensorId;
    uint16_t relativeColorCal[4];  // the module against the reference module, Q14
    uint16_t focusMaximum;         // the actuator's macro limit
    uint16_t focusThirdWord;
    uint32_t firstPixel;    // eFEFirstPixelType
    uint32_t maxFrameTime;  // us
    uint32_t sensorHwWord;
    uint32_t sensorStorageSize;
    uint32_t focusFlags;  // bits 0 to 2: actuator present, its position control, its second flag
    uint32_t focusId;
    uint32_t focusStorageSize;
    uint32_t strobeId;
    uint32_t strobeStorageSize;
    uint32_t hostValueE;
    uint32_t focusAddress;
    uint16_t absColorCal[4];  // low-CCT R/G, B/G, high-CCT R/G, B/G
    uint32_t strobePresent;
    uint32_t fixed88[2];  // 4 and 16
    uint32_t configCount;
    uint32_t metaPoolId;  // the channel's first pool id
    uint32_t metaSize;    // rounded up to 64
    uint32_t metaAlignment;
    uint32_t metaPlanes;
    uint32_t faceDetectionPoolId;
    uint32_t faceDetectionSize;
    uint32_t faceDetectionAlignment;
    uint32_t faceDetectionPlanes;
    uint8_t buildIdentification[8];
    uint32_t projectorState[2];
    uint32_t strobeDurations[2];
    uint16_t moduleBuild;
    uint8_t moduleSerialNumber[18];
    uint32_t strobeAddress;
    uint32_t fullResMetaPoolId;
    uint16_t hostValueC;
    uint16_t stabiliserPresent;
    uint8_t reserved188[4];
    uint16_t sensorVersion;
    uint8_t reserved194[2];
    uint32_t process;
    uint16_t hostValueD;
    uint8_t strobeSerial[18];
    uint8_t actuatorDriverId;
    uint8_t actuatorId;
    uint8_t sensorAddress;  // the bus address's low byte
    uint8_t reserved223;
    uint32_t lineWidthMax;  // pixels
    uint8_t moduleByte;
    uint8_t reserved229[3];
    uint32_t depthMetaPoolId;
    uint32_t depthMetaSize;  // rounded up to 64
    uint32_t fixed240[2];    // 4 and 4
};
static_assert(sizeof(sCIspCmdChInfo) == 248);
ASSERT_OFFSET(sCIspCmdChInfo, sensorPresent, 12);
ASSERT_OFFSET(sCIspCmdChInfo, moduleYear, 14);
ASSERT_OFFSET(sCIspCmdChInfo, relativeColorCal, 20);
ASSERT_OFFSET(sCIspCmdChInfo, focusMaximum, 28);
ASSERT_OFFSET(sCIspCmdChInfo, firstPixel, 32);
ASSERT_OFFSET(sCIspCmdChInfo, maxFrameTime, 36);
ASSERT_OFFSET(sCIspCmdChInfo, actuatorId, 221);
ASSERT_OFFSET(sCIspCmdChInfo, sensorAddress, 222);
ASSERT_OFFSET(sCIspCmdChInfo, sensorId, 16);
ASSERT_OFFSET(sCIspCmdChInfo, sensorStorageSize, 44);
ASSERT_OFFSET(sCIspCmdChInfo, focusFlags, 48);
ASSERT_OFFSET(sCIspCmdChInfo, hostValueE, 68);
ASSERT_OFFSET(sCIspCmdChInfo, focusAddress, 72);
ASSERT_OFFSET(sCIspCmdChInfo, absColorCal, 76);
ASSERT_OFFSET(sCIspCmdChInfo, strobePresent, 84);
ASSERT_OFFSET(sCIspCmdChInfo, fixed88, 88);
ASSERT_OFFSET(sCIspCmdChInfo, configCount, 96);
ASSERT_OFFSET(sCIspCmdChInfo, metaPoolId, 100);
ASSERT_OFFSET(sCIspCmdChInfo, faceDetectionPoolId, 116);
ASSERT_OFFSET(sCIspCmdChInfo, buildIdentification, 132);
ASSERT_OFFSET(sCIspCmdChInfo, projectorState, 140);
ASSERT_OFFSET(sCIspCmdChInfo, moduleBuild, 156);
ASSERT_OFFSET(sCIspCmdChInfo, moduleSerialNumber, 158);
ASSERT_OFFSET(sCIspCmdChInfo, strobeAddress, 176);
ASSERT_OFFSET(sCIspCmdChInfo, fullResMetaPoolId, 180);
ASSERT_OFFSET(sCIspCmdChInfo, hostValueC, 184);
ASSERT_OFFSET(sCIspCmdChInfo, stabiliserPresent, 186);
ASSERT_OFFSET(sCIspCmdChInfo, sensorVersion, 192);
ASSERT_OFFSET(sCIspCmdChInfo, process, 196);
ASSERT_OFFSET(sCIspCmdChInfo, hostValueD, 200);
ASSERT_OFFSET(sCIspCmdChInfo, strobeSerial, 202);
ASSERT_OFFSET(sCIspCmdChInfo, actuatorDriverId, 220);
ASSERT_OFFSET(sCIspCmdChInfo, lineWidthMax, 224);
ASSERT_OFFSET(sCIspCmdChInfo, moduleByte, 228);
ASSERT_OFFSET(sCIspCmdChInfo, depthMetaPoolId, 232);
ASSERT_OFFSET(sCIspCmdChInfo, depthMetaSize, 236);
ASSERT_OFFSET(sCIspCmdChInfo, fixed240, 240);
