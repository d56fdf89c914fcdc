#pragma once

// The host metadata sections that the capture filter begins.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/host_metadata.h"

#pragma pack(push, 4)

enum class eHostFrameSource : uint32_t { Sensor = 0, Reprocessed = 1, Replayed = 2 };

// The capture filter writes every field for which no other writer is named.
struct sCIspMetaDataSharedInput {
    uint32_t sensorId;
    uint32_t focusDeviceId;  // 0 without one.
    uint32_t strobeId;       // 0 without one.
    uint32_t ledId;          // Always 0.
    uint32_t firstPixel;     // eFEFirstPixelType
    uint32_t readoutTimeUs;
    sCIspSize16 captureSize;
    uint16_t binW;
    uint16_t binH;
    // The whole frame, while a capture request is pending.
    sCIspRect16 captureRequestRect;
    uint16_t flashFrameCount;
    uint8_t flashFrame;
    // 0 preview, 1 still from the frame history, 2 one-shot capture.
    uint8_t captureKind;
    uint8_t rawBitDepth;
    uint8_t bitsPerPixel;
    uint8_t configIndex;
    uint8_t lscTableSource;
    uint32_t frameRateQ8;
    // Of output 0, or of output 2 for a still; from algorithm control.
    sCIspRect16 outputCrop;
    uint16_t moduleWords[2];  // From the sensor's information record.
    uint16_t binningGain;     // The sensor's ConfigInfoHalfGet.
    uint16_t configInfoWord;
    uint16_t pixelFormat;  // eFEPixelFormat
    uint16_t packType;
    uint8_t flashSequenceActive;
    // 1: the raw image has been through the second phase-pixel unit.
    uint8_t rawProcessed;
    uint8_t moduleSerial[8];
    uint16_t moduleColorCal[2];
    uint16_t calBias5000K[2];  // Red, blue.
    uint16_t calBias2500K[2];
    uint16_t rawStride;
    char fwVersion[32];
    char fwLinkedTime[32];
    char fwToolChain[32];
    char fwRepositories[128];
    uint32_t setfileMainVersion;
    uint32_t setfileSubVersion;
    uint8_t reserved328[8];
    uint16_t sensorTemperature;  // Whole degrees.
    uint8_t frameSkippingInterval;
    uint8_t isMaster;
    uint32_t sensorConfigMode;
    uint32_t noiseModel[4];  // Words 0, 1, 3 and 2 of the mode's sSensorNoiseModel.
    uint32_t isoBase;
    uint32_t isoSecond;
    uint32_t startConfigIndex;
    uint32_t wbNormFactor;
    uint32_t pedestal;  // In sensor bits.
    uint16_t strobeCurrent[2];
    uint16_t preflashCct;
    uint16_t hdrRatio;
    uint16_t rangeGain;
    uint16_t sifrRatio;
    uint32_t timestampFrequency;
    uint32_t contextKind;
    int16_t rawFormatCode;  // 5: 14-bit raw.
    uint16_t hdrFirstMax;
    sCIspRect16 frontEndCrop;
    sCIspSize16 frontEndOutputSize;
    uint32_t imageOrientation;

    // From the lens controller, like `oisDelayLineErrorMean` to `oisBoost`, `oisGravityOffset` and
    // `meanOisPosition`.
    uint32_t oisStatus;
    uint32_t oisFrameStatus;
    uint32_t oisMode;

    sCIspSize16 fullSensorSize;  // Of configuration 0.
    sCIspRect16 secondOutputCrop;
    uint16_t besZoom[2];  // 1024 = 1.
    int32_t oisDelayLineErrorMean[2];
    uint16_t meanTorvexCurrent;
    uint16_t channel;
    uint8_t strobeNtcStatus;
    uint8_t hdrConfig;
    uint16_t sensorTemperatureFraction;  // Q15
    uint32_t oisBoost;
    uint64_t oisTimes[2];
    int32_t oisGravityOffset[2];
    sCIspRect16 zoomCrop;
    // This, `statsShiftY` and the two scales come from the statistics filter.
    uint8_t statsShiftX;
    uint8_t statsShiftY;
    uint8_t reserved502[2];
    uint32_t syncWord;  // sFrameSyncWord
    sCIspRect16 sensorRegion;
    uint32_t lensWords[7];  // From the lens controller; carried over in replay.
    uint16_t groupPos[2];
    uint64_t strobeTimes[2];
    // The corners of channel 1's picture in channel 0's, in thousandths.
    int16_t relativeFov[8];
    uint32_t statsScaleX;
    uint32_t statsScaleY;
    uint16_t moduleInfoWord;
    uint8_t reserved590[2];
    uint32_t focusWord;

    // Finger occlusion, from algorithm control.
    uint32_t fodValue;
    uint32_t fodScore;  // 16.16
    uint8_t fodFlag;

    uint8_t halfResPass;
    uint8_t reserved606[2];
    int32_t focalLength;  // Pin-hole, 16.16.
    int32_t meanOisPosition[2];
    uint32_t strobeWord;
    sCIspRect16 ispCrop;
    uint8_t binningShift;
    uint8_t strobePulseCount;  // 255 without a strobe.
    uint16_t errorFlags;       // Bit 0: a MIPI error.
    uint32_t apsWord;
    int16_t ledCalibration[4];  // Q14
    eHostFrameSource frameSource;
    sCIspRect16 outputCropOnSensor;
    uint8_t compressed;
    uint8_t cropSelector;
    uint8_t reserved662[2];
    uint32_t lensTemperatureWords[3];
    sCIspRect16 secondOutputCropOnSensor;
    uint32_t lensModelWords[3];
    sCIspRect16 imageRegion;

    // From algorithm control.
    uint16_t besZoomCopy[2];
    sCIspSize16 outputSize[2];  // 0 by 0 for an output that is off.
    sCIspRect16 vioCropOnSensor;
    sCIspRect16 vioCrop;
    sCIspRect16 auxCropOnSensor;
    sCIspRect16 auxCrop;

    // From the frame history.
    uint8_t captureFrameType;  // 0 main, 1 SIFR.
    uint8_t lensFlag;
    uint8_t requestIndex;  // 255 for none.
    uint8_t reserved751[3];

    uint16_t rawZoom;  // 1024 = 1.
    uint8_t focalLengthValid;
    uint8_t compandType;
    // In a block older than version 1047 (or of 1047 from two early firmware versions): the frame
    // was processed whole, its front-end window, crop and output and output 0's crop the raw
    // image's size. Only the host writes it, in such a block handed back.
    uint8_t legacyFullFrame;
    uint8_t reserved759;

    static constexpr auto kField = eCISPMetaDataField::Input;
};
static_assert(sizeof(sCIspMetaDataSharedInput) == 760);
ASSERT_OFFSET(sCIspMetaDataSharedInput, focusDeviceId, 4);
ASSERT_OFFSET(sCIspMetaDataSharedInput, strobeId, 8);
ASSERT_OFFSET(sCIspMetaDataSharedInput, ledId, 12);
ASSERT_OFFSET(sCIspMetaDataSharedInput, firstPixel, 16);
ASSERT_OFFSET(sCIspMetaDataSharedInput, readoutTimeUs, 20);
ASSERT_OFFSET(sCIspMetaDataSharedInput, captureSize, 24);
ASSERT_OFFSET(sCIspMetaDataSharedInput, binW, 28);
ASSERT_OFFSET(sCIspMetaDataSharedInput, binH, 30);
ASSERT_OFFSET(sCIspMetaDataSharedInput, captureRequestRect, 32);
ASSERT_OFFSET(sCIspMetaDataSharedInput, flashFrameCount, 40);
ASSERT_OFFSET(sCIspMetaDataSharedInput, flashFrame, 42);
ASSERT_OFFSET(sCIspMetaDataSharedInput, captureKind, 43);
ASSERT_OFFSET(sCIspMetaDataSharedInput, rawBitDepth, 44);
ASSERT_OFFSET(sCIspMetaDataSharedInput, bitsPerPixel, 45);
ASSERT_OFFSET(sCIspMetaDataSharedInput, configIndex, 46);
ASSERT_OFFSET(sCIspMetaDataSharedInput, lscTableSource, 47);
ASSERT_OFFSET(sCIspMetaDataSharedInput, frameRateQ8, 48);
ASSERT_OFFSET(sCIspMetaDataSharedInput, outputCrop, 52);
ASSERT_OFFSET(sCIspMetaDataSharedInput, moduleWords, 60);
ASSERT_OFFSET(sCIspMetaDataSharedInput, binningGain, 64);
ASSERT_OFFSET(sCIspMetaDataSharedInput, configInfoWord, 66);
ASSERT_OFFSET(sCIspMetaDataSharedInput, pixelFormat, 68);
ASSERT_OFFSET(sCIspMetaDataSharedInput, packType, 70);
ASSERT_OFFSET(sCIspMetaDataSharedInput, flashSequenceActive, 72);
ASSERT_OFFSET(sCIspMetaDataSharedInput, rawProcessed, 73);
ASSERT_OFFSET(sCIspMetaDataSharedInput, moduleSerial, 74);
ASSERT_OFFSET(sCIspMetaDataSharedInput, moduleColorCal, 82);
ASSERT_OFFSET(sCIspMetaDataSharedInput, calBias5000K, 86);
ASSERT_OFFSET(sCIspMetaDataSharedInput, calBias2500K, 90);
ASSERT_OFFSET(sCIspMetaDataSharedInput, rawStride, 94);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fwVersion, 96);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fwLinkedTime, 128);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fwToolChain, 160);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fwRepositories, 192);
ASSERT_OFFSET(sCIspMetaDataSharedInput, setfileMainVersion, 320);
ASSERT_OFFSET(sCIspMetaDataSharedInput, setfileSubVersion, 324);
ASSERT_OFFSET(sCIspMetaDataSharedInput, sensorTemperature, 336);
ASSERT_OFFSET(sCIspMetaDataSharedInput, frameSkippingInterval, 338);
ASSERT_OFFSET(sCIspMetaDataSharedInput, isMaster, 339);
ASSERT_OFFSET(sCIspMetaDataSharedInput, sensorConfigMode, 340);
ASSERT_OFFSET(sCIspMetaDataSharedInput, noiseModel, 344);
ASSERT_OFFSET(sCIspMetaDataSharedInput, isoBase, 360);
ASSERT_OFFSET(sCIspMetaDataSharedInput, isoSecond, 364);
ASSERT_OFFSET(sCIspMetaDataSharedInput, startConfigIndex, 368);
ASSERT_OFFSET(sCIspMetaDataSharedInput, wbNormFactor, 372);
ASSERT_OFFSET(sCIspMetaDataSharedInput, pedestal, 376);
ASSERT_OFFSET(sCIspMetaDataSharedInput, strobeCurrent, 380);
ASSERT_OFFSET(sCIspMetaDataSharedInput, preflashCct, 384);
ASSERT_OFFSET(sCIspMetaDataSharedInput, hdrRatio, 386);
ASSERT_OFFSET(sCIspMetaDataSharedInput, rangeGain, 388);
ASSERT_OFFSET(sCIspMetaDataSharedInput, sifrRatio, 390);
ASSERT_OFFSET(sCIspMetaDataSharedInput, timestampFrequency, 392);
ASSERT_OFFSET(sCIspMetaDataSharedInput, contextKind, 396);
ASSERT_OFFSET(sCIspMetaDataSharedInput, rawFormatCode, 400);
ASSERT_OFFSET(sCIspMetaDataSharedInput, hdrFirstMax, 402);
ASSERT_OFFSET(sCIspMetaDataSharedInput, frontEndCrop, 404);
ASSERT_OFFSET(sCIspMetaDataSharedInput, frontEndOutputSize, 412);
ASSERT_OFFSET(sCIspMetaDataSharedInput, imageOrientation, 416);
ASSERT_OFFSET(sCIspMetaDataSharedInput, oisStatus, 420);
ASSERT_OFFSET(sCIspMetaDataSharedInput, oisFrameStatus, 424);
ASSERT_OFFSET(sCIspMetaDataSharedInput, oisMode, 428);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fullSensorSize, 432);
ASSERT_OFFSET(sCIspMetaDataSharedInput, secondOutputCrop, 436);
ASSERT_OFFSET(sCIspMetaDataSharedInput, besZoom, 444);
ASSERT_OFFSET(sCIspMetaDataSharedInput, oisDelayLineErrorMean, 448);
ASSERT_OFFSET(sCIspMetaDataSharedInput, meanTorvexCurrent, 456);
ASSERT_OFFSET(sCIspMetaDataSharedInput, channel, 458);
ASSERT_OFFSET(sCIspMetaDataSharedInput, strobeNtcStatus, 460);
ASSERT_OFFSET(sCIspMetaDataSharedInput, hdrConfig, 461);
ASSERT_OFFSET(sCIspMetaDataSharedInput, sensorTemperatureFraction, 462);
ASSERT_OFFSET(sCIspMetaDataSharedInput, oisBoost, 464);
ASSERT_OFFSET(sCIspMetaDataSharedInput, oisTimes, 468);
ASSERT_OFFSET(sCIspMetaDataSharedInput, oisGravityOffset, 484);
ASSERT_OFFSET(sCIspMetaDataSharedInput, zoomCrop, 492);
ASSERT_OFFSET(sCIspMetaDataSharedInput, statsShiftX, 500);
ASSERT_OFFSET(sCIspMetaDataSharedInput, statsShiftY, 501);
ASSERT_OFFSET(sCIspMetaDataSharedInput, syncWord, 504);
ASSERT_OFFSET(sCIspMetaDataSharedInput, sensorRegion, 508);
ASSERT_OFFSET(sCIspMetaDataSharedInput, lensWords, 516);
ASSERT_OFFSET(sCIspMetaDataSharedInput, groupPos, 544);
ASSERT_OFFSET(sCIspMetaDataSharedInput, strobeTimes, 548);
ASSERT_OFFSET(sCIspMetaDataSharedInput, relativeFov, 564);
ASSERT_OFFSET(sCIspMetaDataSharedInput, statsScaleX, 580);
ASSERT_OFFSET(sCIspMetaDataSharedInput, statsScaleY, 584);
ASSERT_OFFSET(sCIspMetaDataSharedInput, moduleInfoWord, 588);
ASSERT_OFFSET(sCIspMetaDataSharedInput, focusWord, 592);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fodValue, 596);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fodScore, 600);
ASSERT_OFFSET(sCIspMetaDataSharedInput, fodFlag, 604);
ASSERT_OFFSET(sCIspMetaDataSharedInput, halfResPass, 605);
ASSERT_OFFSET(sCIspMetaDataSharedInput, focalLength, 608);
ASSERT_OFFSET(sCIspMetaDataSharedInput, meanOisPosition, 612);
ASSERT_OFFSET(sCIspMetaDataSharedInput, strobeWord, 620);
ASSERT_OFFSET(sCIspMetaDataSharedInput, ispCrop, 624);
ASSERT_OFFSET(sCIspMetaDataSharedInput, binningShift, 632);
ASSERT_OFFSET(sCIspMetaDataSharedInput, strobePulseCount, 633);
ASSERT_OFFSET(sCIspMetaDataSharedInput, errorFlags, 634);
ASSERT_OFFSET(sCIspMetaDataSharedInput, apsWord, 636);
ASSERT_OFFSET(sCIspMetaDataSharedInput, ledCalibration, 640);
ASSERT_OFFSET(sCIspMetaDataSharedInput, frameSource, 648);
ASSERT_OFFSET(sCIspMetaDataSharedInput, outputCropOnSensor, 652);
ASSERT_OFFSET(sCIspMetaDataSharedInput, compressed, 660);
ASSERT_OFFSET(sCIspMetaDataSharedInput, cropSelector, 661);
ASSERT_OFFSET(sCIspMetaDataSharedInput, lensTemperatureWords, 664);
ASSERT_OFFSET(sCIspMetaDataSharedInput, secondOutputCropOnSensor, 676);
ASSERT_OFFSET(sCIspMetaDataSharedInput, lensModelWords, 684);
ASSERT_OFFSET(sCIspMetaDataSharedInput, imageRegion, 696);
ASSERT_OFFSET(sCIspMetaDataSharedInput, besZoomCopy, 704);
ASSERT_OFFSET(sCIspMetaDataSharedInput, outputSize, 708);
ASSERT_OFFSET(sCIspMetaDataSharedInput, vioCropOnSensor, 716);
ASSERT_OFFSET(sCIspMetaDataSharedInput, vioCrop, 724);
ASSERT_OFFSET(sCIspMetaDataSharedInput, auxCropOnSensor, 732);
ASSERT_OFFSET(sCIspMetaDataSharedInput, auxCrop, 740);
ASSERT_OFFSET(sCIspMetaDataSharedInput, captureFrameType, 748);
ASSERT_OFFSET(sCIspMetaDataSharedInput, lensFlag, 749);
ASSERT_OFFSET(sCIspMetaDataSharedInput, requestIndex, 750);
ASSERT_OFFSET(sCIspMetaDataSharedInput, rawZoom, 754);
ASSERT_OFFSET(sCIspMetaDataSharedInput, focalLengthValid, 756);
ASSERT_OFFSET(sCIspMetaDataSharedInput, compandType, 757);
ASSERT_OFFSET(sCIspMetaDataSharedInput, legacyFullFrame, 758);

// The second exposure. Gains are Q8.
struct sCIspMetaDataSharedSIFR {
    uint16_t present;
    uint16_t hrOn;
    uint64_t timestamp;
    uint32_t exposureUs;
    uint16_t analogGain;
    uint16_t digitalGain;  // With the range gain.
    uint16_t sensorDigitalGain;
    uint16_t hrDigitalGain;  // Q12
    uint16_t exposureRatio;  // Over the main exposure, Q10.
    uint8_t reserved26[2];
    // The lens offset averaged around the second read-out's start (`timestamp`), stored by the
    // phase-pixel set-up and taken back from a frame the host returns from its history.
    float lensOffset[2];
    uint32_t totalDigitalGain;

    static constexpr auto kField = eCISPMetaDataField::SIFR;
};
static_assert(sizeof(sCIspMetaDataSharedSIFR) == 40);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, hrOn, 2);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, timestamp, 4);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, exposureUs, 12);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, analogGain, 16);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, digitalGain, 18);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, sensorDigitalGain, 20);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, hrDigitalGain, 22);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, exposureRatio, 24);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, lensOffset, 28);
ASSERT_OFFSET(sCIspMetaDataSharedSIFR, totalDigitalGain, 36);

// From the module's sOisCalData.
struct sCIspMetaDataSharedOisCalibration {
    uint64_t moduleReference[2];
    int16_t values[4];
    uint16_t words[6];
    uint32_t factors[5];  // 8.24
    uint16_t lastWord;
    uint8_t flags[3];
    uint8_t reserved61[3];

    static constexpr auto kField = eCISPMetaDataField::OisCalibration;
};
static_assert(sizeof(sCIspMetaDataSharedOisCalibration) == 64);
ASSERT_OFFSET(sCIspMetaDataSharedOisCalibration, values, 16);
ASSERT_OFFSET(sCIspMetaDataSharedOisCalibration, words, 24);
ASSERT_OFFSET(sCIspMetaDataSharedOisCalibration, factors, 36);
ASSERT_OFFSET(sCIspMetaDataSharedOisCalibration, lastWord, 56);
ASSERT_OFFSET(sCIspMetaDataSharedOisCalibration, flags, 58);

struct sCIspMotionDataSample {
    uint64_t timestamp;
    uint64_t hostTimestamp;
    uint16_t type;  // 0 raw, 1 rates, 2 fused. The fields below are those of type 2.
    uint8_t reserved18[2];
    uint16_t status[2];
    int32_t quaternion[4];  // Q30
    int32_t gravity[3];     // Q16
    int32_t secondQuaternion[4];
    int32_t acceleration[3];  // Q16
    int32_t flag;
    int32_t rateWord;
    int32_t rotationRate[3];  // Q16
};
static_assert(sizeof(sCIspMotionDataSample) == 100);
ASSERT_OFFSET(sCIspMotionDataSample, hostTimestamp, 8);
ASSERT_OFFSET(sCIspMotionDataSample, type, 16);
ASSERT_OFFSET(sCIspMotionDataSample, status, 20);
ASSERT_OFFSET(sCIspMotionDataSample, quaternion, 24);
ASSERT_OFFSET(sCIspMotionDataSample, gravity, 40);
ASSERT_OFFSET(sCIspMotionDataSample, secondQuaternion, 52);
ASSERT_OFFSET(sCIspMotionDataSample, acceleration, 68);
ASSERT_OFFSET(sCIspMotionDataSample, flag, 80);
ASSERT_OFFSET(sCIspMotionDataSample, rateWord, 84);
ASSERT_OFFSET(sCIspMotionDataSample, rotationRate, 88);

// A type-1 (rates) entry: its values over the type-2 fields.
struct sCIspMotionRateSample {
    uint64_t timestamp;
    uint64_t hostTimestamp;
    uint16_t type;
    uint8_t reserved18[2];
    uint16_t status;
    uint8_t reserved22[2];
    int32_t rate[3];        // Q16
    int32_t quaternion[4];  // Q30
    uint8_t reserved52[48];
};
static_assert(sizeof(sCIspMotionRateSample) == sizeof(sCIspMotionDataSample));
ASSERT_OFFSET(sCIspMotionRateSample, status, 20);
ASSERT_OFFSET(sCIspMotionRateSample, rate, 24);
ASSERT_OFFSET(sCIspMotionRateSample, quaternion, 36);

struct sCIspMetaDataSharedMotion {
    uint16_t version;  // 1
    uint16_t count;
    uint8_t reserved4[4];
    sCIspMotionDataSample samples[110];

    static constexpr auto kField = eCISPMetaDataField::Motion;
};
static_assert(sizeof(sCIspMetaDataSharedMotion) == 11008);
ASSERT_OFFSET(sCIspMetaDataSharedMotion, count, 2);
ASSERT_OFFSET(sCIspMetaDataSharedMotion, samples, 8);

struct sCIspDMAConfigInfo {
    char name[32];  // Of the DMA driver.
    uint8_t valid;
    uint8_t unpacked;
    uint8_t pixelFormat;  // eDMAPixelFormat
    uint8_t bitsPerPixel;
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(sCIspDMAConfigInfo) == 40);
ASSERT_OFFSET(sCIspDMAConfigInfo, valid, 32);
ASSERT_OFFSET(sCIspDMAConfigInfo, unpacked, 33);
ASSERT_OFFSET(sCIspDMAConfigInfo, pixelFormat, 34);
ASSERT_OFFSET(sCIspDMAConfigInfo, bitsPerPixel, 35);
ASSERT_OFFSET(sCIspDMAConfigInfo, width, 36);
ASSERT_OFFSET(sCIspDMAConfigInfo, height, 38);

// Each DMA driver reserves a record through the host-metadata service.
struct sCIspMetaDataSharedDMAConfig {
    uint32_t count;
    sCIspDMAConfigInfo records[16];

    static constexpr auto kField = eCISPMetaDataField::DMAConfig;
};
static_assert(sizeof(sCIspMetaDataSharedDMAConfig) == 644);
ASSERT_OFFSET(sCIspMetaDataSharedDMAConfig, records, 4);

// What the projector was set to for the frame, its temperatures and the errors found since the
// last frame. Temperatures are in degrees times 32.
struct sCIspMetaDataSharedProjector {
    uint16_t header;  // 0x100A
    uint16_t fired;
    uint16_t illuminationClass;  // 8 dark, 3 dot pattern, 1 flood
    uint16_t position;
    uint32_t reserved8;
    uint32_t pulseWidth;
    uint32_t current[3];
    uint16_t patternCode;
    uint16_t secondaryCode;
    int32_t idleNtc;
    int32_t activeNtc;
    int32_t idleDie;
    int32_t activeDie;
    int32_t standbyNtc;
    int32_t standbyDie;
    uint32_t current3;
    uint32_t current4;
    int32_t monitorTemperature;
    uint16_t filler;  // A filler frame.
    uint8_t reserved70[2];
    uint32_t throttle;
    uint32_t errorWord1;
    uint32_t errorWord2;
    uint8_t reserved84[32];

    static constexpr auto kField = eCISPMetaDataField::Projector;
};
static_assert(sizeof(sCIspMetaDataSharedProjector) == 116);
ASSERT_OFFSET(sCIspMetaDataSharedProjector, pulseWidth, 12);
ASSERT_OFFSET(sCIspMetaDataSharedProjector, patternCode, 28);
ASSERT_OFFSET(sCIspMetaDataSharedProjector, idleNtc, 32);
ASSERT_OFFSET(sCIspMetaDataSharedProjector, current3, 56);
ASSERT_OFFSET(sCIspMetaDataSharedProjector, filler, 68);
ASSERT_OFFSET(sCIspMetaDataSharedProjector, throttle, 72);
ASSERT_OFFSET(sCIspMetaDataSharedProjector, errorWord2, 80);

struct sCIspMetaDataSharedPower {
    uint16_t version;  // 0x1000
    uint16_t valid;
    uint32_t timestamp;
    int32_t temperatures[5];  // Times 32.
    int32_t voltages[4];      // Times 10000.

    static constexpr auto kField = eCISPMetaDataField::Power;
};
static_assert(sizeof(sCIspMetaDataSharedPower) == 44);
ASSERT_OFFSET(sCIspMetaDataSharedPower, valid, 2);
ASSERT_OFFSET(sCIspMetaDataSharedPower, timestamp, 4);
ASSERT_OFFSET(sCIspMetaDataSharedPower, temperatures, 8);
ASSERT_OFFSET(sCIspMetaDataSharedPower, voltages, 28);

struct sCIspMetaDataSharedCaptureValues {
    uint64_t values[3];

    static constexpr auto kField = eCISPMetaDataField::CaptureValues;
};
static_assert(sizeof(sCIspMetaDataSharedCaptureValues) == 24);

struct sCIspMetaDataSharedSplitPD {
    uint64_t timeUs;
    uint32_t mode;  // 1 binned, 2 not
    uint32_t stride;
    sCIspRect16 region;
    uint16_t offset[2];
    uint32_t size;  // bytes a frame
    uint32_t shift;
    uint16_t step;
    uint8_t valid;
    uint8_t reserved39[1];
    uint32_t words[2];
    uint8_t reserved48[16];

    static constexpr auto kField = eCISPMetaDataField::SplitPD;
};
static_assert(sizeof(sCIspMetaDataSharedSplitPD) == 64);
ASSERT_OFFSET(sCIspMetaDataSharedSplitPD, mode, 8);
ASSERT_OFFSET(sCIspMetaDataSharedSplitPD, size, 28);
ASSERT_OFFSET(sCIspMetaDataSharedSplitPD, valid, 38);
ASSERT_OFFSET(sCIspMetaDataSharedSplitPD, words, 40);

// The host's wish for a reprocessed frame's statistics pixels.
struct sCIspMetaDataSharedRawOutputRequest {
    // 4 to 12 a pixel source, 14 the thumbnails, 15 the local histograms.
    uint16_t kind;
    uint16_t enable;

    static constexpr auto kField = eCISPMetaDataField::RawOutputRequest;
};
static_assert(sizeof(sCIspMetaDataSharedRawOutputRequest) == 4);
ASSERT_OFFSET(sCIspMetaDataSharedRawOutputRequest, enable, 2);

struct sCIspSectionCheck {
    uint16_t crc;     // CRC16Truncated
    uint16_t length;  // Bytes covered, at most 512; 0: the section is not checked.
};
static_assert(sizeof(sCIspSectionCheck) == 4);

struct sCIspMetaDataSharedCRC {
    sCIspSectionCheck sections[kHostSectionCount];

    static constexpr auto kField = eCISPMetaDataField::CRC;
};
static_assert(sizeof(sCIspMetaDataSharedCRC) == 248);

// The frame's side-band data (embedded data and other non-image packets of the sensor link), as
// algocontrol copied it from the frame's side-band record.
struct sCIspMetaDataSharedSideBand {
    uint32_t valid;  // 1 when `data` holds the frame's packets.
    uint32_t bytes;  // Of `data` in use.
    uint8_t data[786592];

    static constexpr auto kField = eCISPMetaDataField::SideBand;
};
static_assert(sizeof(sCIspMetaDataSharedSideBand) == 786600);
ASSERT_OFFSET(sCIspMetaDataSharedSideBand, bytes, 4);
ASSERT_OFFSET(sCIspMetaDataSharedSideBand, data, 8);

#pragma pack(pop)
