#pragma once
// The lens control driver's records in the frame's host metadata: the stabiliser and motion block
// (section Ois) and the lens words of the Input section. The driver keeps its own sample rings in
// the same layout and drains them into the host's copy at each frame.
#include <cstddef>
#include <cstdint>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/layout.h"

// Sections start at multiples of four bytes.
#pragma pack(push, 4)

// One step of the stabiliser's loop.
struct sCIspOisDataSample {
    uint64_t timestamp;  // ISP time code: orders the ring
    int32_t target[2];   // 1/256 um
    uint16_t hall[2];
    uint16_t drive[2];
    int32_t position[2];  // 1/256 um
    uint16_t actuatorStatus;
    uint8_t reserved34[2];
    int32_t internal[10];  // the actuator's own words; 6 to 9 the host disturbances under a script
    uint16_t supply;
    uint8_t reserved78[2];
};
static_assert(sizeof(sCIspOisDataSample) == 80);
ASSERT_OFFSET(sCIspOisDataSample, target, 8);
ASSERT_OFFSET(sCIspOisDataSample, hall, 16);
ASSERT_OFFSET(sCIspOisDataSample, drive, 20);
ASSERT_OFFSET(sCIspOisDataSample, position, 24);
ASSERT_OFFSET(sCIspOisDataSample, actuatorStatus, 32);
ASSERT_OFFSET(sCIspOisDataSample, internal, 36);
ASSERT_OFFSET(sCIspOisDataSample, supply, 76);

// What goes with a motion entry when the channel has a stabiliser.
struct sCIspMotionDataExtra {
    int32_t bandwidth[3];  // the adaptive-bandwidth controller's current values x 256
    uint8_t reserved12[16];
};
static_assert(sizeof(sCIspMotionDataExtra) == 28);

struct sCIspMetaDataSharedOis {
    static constexpr uint16_t kType = 4;
    static constexpr size_t kOisSamples = 510;
    static constexpr size_t kMotionSamples = 110;
    uint16_t type;
    uint16_t oisCount;
    uint16_t motionCount;
    uint8_t reserved6[2];
    sCIspOisDataSample ois[kOisSamples];
    sCIspMotionDataSample motion[kMotionSamples];
    sCIspMotionDataExtra extras[kMotionSamples];

    static constexpr auto kField = eCISPMetaDataField::Ois;
};
static_assert(sizeof(sCIspMetaDataSharedOis) == 54888);
ASSERT_OFFSET(sCIspMetaDataSharedOis, oisCount, 2);
ASSERT_OFFSET(sCIspMetaDataSharedOis, motionCount, 4);
ASSERT_OFFSET(sCIspMetaDataSharedOis, ois, 8);
ASSERT_OFFSET(sCIspMetaDataSharedOis, motion, 40808);
ASSERT_OFFSET(sCIspMetaDataSharedOis, extras, 51808);

// One step of the focus position loop. The time code is unaligned in the ring.
struct sCIspApsDataSample {
    uint64_t timestamp;      // ISP time code: orders the ring
    int32_t target;          // 1/256 um: the loop's target in the gravity-compensated mode
    int32_t position;        // 1/256 um
    int16_t sensor[2];       // W, E
    int16_t temperature[2];  // filtered, actuator's; degrees x 256
    int32_t internal01[2];   // the actuator's diagnostic words 0 and 1
    int32_t drive;
    int32_t output;  // the actuator's; under a test script the host input disturbance
    uint16_t rawActuator;
    uint8_t reserved42[2];
    int32_t internal2to10[9];
    int32_t internal12to13[2];
    int32_t clampedTarget;  // after the end-stop clamp
    uint32_t unstable;      // under a test script the host output disturbance
    int32_t internal11;
    uint8_t reserved100[20];
};
static_assert(sizeof(sCIspApsDataSample) == 120);
ASSERT_OFFSET(sCIspApsDataSample, target, 8);
ASSERT_OFFSET(sCIspApsDataSample, sensor, 16);
ASSERT_OFFSET(sCIspApsDataSample, temperature, 20);
ASSERT_OFFSET(sCIspApsDataSample, internal01, 24);
ASSERT_OFFSET(sCIspApsDataSample, drive, 32);
ASSERT_OFFSET(sCIspApsDataSample, rawActuator, 40);
ASSERT_OFFSET(sCIspApsDataSample, internal2to10, 44);
ASSERT_OFFSET(sCIspApsDataSample, internal12to13, 80);
ASSERT_OFFSET(sCIspApsDataSample, clampedTarget, 88);
ASSERT_OFFSET(sCIspApsDataSample, unstable, 92);
ASSERT_OFFSET(sCIspApsDataSample, internal11, 96);

struct sCIspMetaDataSharedAps {
    static constexpr uint16_t kType = 6;
    static constexpr size_t kSamples = 510;
    uint16_t type;
    uint16_t count;
    sCIspApsDataSample aps[kSamples];
    uint32_t startupStatus;  // the start-up calibration's status word

    static constexpr auto kField = eCISPMetaDataField::Aps;
};
static_assert(sizeof(sCIspMetaDataSharedAps) == 61208);
ASSERT_OFFSET(sCIspMetaDataSharedAps, aps, 4);
ASSERT_OFFSET(sCIspMetaDataSharedAps, startupStatus, 61204);

// The reduced form of a step: its time and the actuator's diagnostic word 3.
struct sCIspApsReducedSample {
    uint64_t timestamp;
    int32_t internal3;
};
static_assert(sizeof(sCIspApsReducedSample) == 12);

struct sCIspMetaDataSharedApsReduced {
    static constexpr uint16_t kType = 1;
    static constexpr size_t kSamples = 510;
    uint16_t type;
    uint16_t count;
    sCIspApsReducedSample aps[kSamples];

    static constexpr auto kField = eCISPMetaDataField::ApsReduced;
};
static_assert(sizeof(sCIspMetaDataSharedApsReduced) == 6124);
ASSERT_OFFSET(sCIspMetaDataSharedApsReduced, aps, 4);

// The focus loop over one frame; all values 0 for a frame without a step.
struct sCIspApsStats {
    static constexpr uint16_t kType = 8;
    uint16_t type;
    uint8_t closedLoop;  // the frame's last step
    uint8_t reserved3;
    float positionDeviation;  // um
    float positionMax, positionMin;
    float errorDeviation;  // of the tracking error, um
    float errorMax;        // its largest magnitude
    float positionMean;
    float sensorMean[2];  // W, E words
    float currentMean;    // magnitude, mA
    uint8_t unstable;
    uint8_t reserved41[3];

    static constexpr auto kField = eCISPMetaDataField::ApsStats;
};
static_assert(sizeof(sCIspApsStats) == 44);
ASSERT_OFFSET(sCIspApsStats, positionDeviation, 4);
ASSERT_OFFSET(sCIspApsStats, positionMean, 24);
ASSERT_OFFSET(sCIspApsStats, currentMean, 36);
ASSERT_OFFSET(sCIspApsStats, unstable, 40);

// The stabiliser over one frame. r is the lens's distance from the centre, rt the target's (um).
struct sCIspOisStats {
    static constexpr uint16_t kType = 6;
    // The histogram's upper bounds of r (um); the last bin holds what lies above 175.
    static constexpr float kRadiusBins[5] = {90, 110, 130, 150, 175};
    uint16_t type;
    uint8_t valid;  // 1
    uint8_t reserved3;
    float radiusDeviation;
    float errorDeviation;  // of rt - r
    float errorMax;        // the largest |rt - r|
    float radiusMax, radiusMin;
    float hardStopDistanceMin;  // the lens's nearest approach to a hard stop
    uint32_t radiusHistogram[6];
    float driveMean;           // sqrt(B1^2 + B2^2), the actuator's milliamperes
    uint32_t esDetections[2];  // oscillations detected, sections opened; 0 without detection
    // The settling measurements so far: their count; the means of x settle ticks, x amplitude, x
    // final value, y settle ticks, y amplitude, y final value; the largest x and y settle ticks.
    uint32_t settling[9];

    static constexpr auto kField = eCISPMetaDataField::OisStats;
};
static_assert(sizeof(sCIspOisStats) == 100);
ASSERT_OFFSET(sCIspOisStats, valid, 2);
ASSERT_OFFSET(sCIspOisStats, radiusDeviation, 4);
ASSERT_OFFSET(sCIspOisStats, errorDeviation, 8);
ASSERT_OFFSET(sCIspOisStats, errorMax, 12);
ASSERT_OFFSET(sCIspOisStats, radiusMax, 16);
ASSERT_OFFSET(sCIspOisStats, radiusMin, 20);
ASSERT_OFFSET(sCIspOisStats, hardStopDistanceMin, 24);
ASSERT_OFFSET(sCIspOisStats, radiusHistogram, 28);
ASSERT_OFFSET(sCIspOisStats, driveMean, 52);
ASSERT_OFFSET(sCIspOisStats, esDetections, 56);
ASSERT_OFFSET(sCIspOisStats, settling, 64);

// The device's motion over one frame: magnitudes of acceleration and rotation rate.
struct sCIspMotionStats {
    static constexpr uint16_t kType = 4;
    // Which way the device lies: the axis of the largest mean gravity component, with its sign.
    enum eOrientation : uint32_t {
        kUndecided = 0,
        kMinusY = 1,
        kMinusX = 2,
        kPlusY = 3,
        kPlusX = 4,
        kPlusZ = 5,
        kMinusZ = 6,
    };
    uint16_t type;
    uint8_t valid;  // 1
    uint8_t reserved3;
    float accelerationDeviation;
    float accelerationMax, accelerationMin;
    float rotationDeviation;
    float rotationMax, rotationMin;
    uint32_t orientation;

    static constexpr auto kField = eCISPMetaDataField::MotionStats;
};
static_assert(sizeof(sCIspMotionStats) == 32);
ASSERT_OFFSET(sCIspMotionStats, accelerationDeviation, 4);
ASSERT_OFFSET(sCIspMotionStats, rotationDeviation, 16);
ASSERT_OFFSET(sCIspMotionStats, orientation, 28);

// The lens words of the Input section (the same layout as the lens control driver's internal
// record of the frame), from byte 420 of the section to its end.
struct sCIspLensWords {
    static constexpr size_t kOffset = 420;
    // Frame status bits.
    static constexpr uint32_t kFrameStarted = 1u << 0;
    static constexpr uint32_t kMotionMissing = 1u << 1;
    static constexpr uint32_t kMotionKind1Or4 = 1u << 2;
    static constexpr uint32_t kMotionKind4 = 1u << 3;
    // Stabiliser status bits.
    static constexpr uint32_t kOisReadMisses = 1u << 0;  // more than 3 in the frame
    static constexpr uint32_t kOisTargetAtStop = 1u << 1;
    static constexpr uint32_t kOisSaturated = 1u << 2;
    uint32_t frameStatus;
    uint32_t oisStatus;
    uint32_t oisMode;
    uint8_t reserved432[16];
    int32_t delayLineErrorMean[2];  // |x|, |y| of the stabiliser's drive delay line
    uint16_t meanTorvexCurrent;
    uint8_t reserved458[6];
    uint32_t boost;
    uint8_t reserved468[16];
    int32_t gravityOffset[2];  // 1/256 um
    uint8_t reserved492[24];
    // The focus loop's frame means.
    int32_t meanPosition;  // 1/256 um
    uint32_t meanObjectDistance;
    uint32_t meanEfl;
    uint32_t meanOpticalFocus;
    int32_t meanTemperature;  // degrees x 65536
    uint32_t meanDdf;         // x 32 / 125
    uint32_t actuatorWord;    // the focus actuator's status word at the frame's end
    uint8_t reserved544[48];
    uint32_t apsRequestedMode;
    uint8_t reserved596[12];
    uint32_t meanDdfCopy;
    int32_t meanOisPosition[2];  // 1/256 um
    uint8_t reserved620[16];
    uint32_t apsRunMode;
    uint8_t reserved640[24];
    int32_t zOffsetEstimate;
    uint32_t apsStatus;
    uint32_t meanOlEstimate;
    uint8_t reserved676[8];
    int32_t zOffsetEstimate2;
    float actuatorValue;  // the focus actuator's tracked value at the frame's end
    uint32_t meanPosition3;
    uint8_t reserved696[53];
    uint8_t endStopSearchDone;
    uint8_t reserved750[6];
    uint8_t apsWordsValid;
    uint8_t reserved757[3];
};
ASSERT_OFFSET(sCIspLensWords, oisStatus, 424 - 420);
ASSERT_OFFSET(sCIspLensWords, oisMode, 428 - 420);
ASSERT_OFFSET(sCIspLensWords, delayLineErrorMean, 448 - 420);
ASSERT_OFFSET(sCIspLensWords, meanTorvexCurrent, 456 - 420);
ASSERT_OFFSET(sCIspLensWords, boost, 464 - 420);
ASSERT_OFFSET(sCIspLensWords, gravityOffset, 484 - 420);
ASSERT_OFFSET(sCIspLensWords, meanPosition, 516 - 420);
ASSERT_OFFSET(sCIspLensWords, actuatorWord, 540 - 420);
ASSERT_OFFSET(sCIspLensWords, apsRequestedMode, 592 - 420);
ASSERT_OFFSET(sCIspLensWords, meanDdfCopy, 608 - 420);
ASSERT_OFFSET(sCIspLensWords, meanOisPosition, 612 - 420);
ASSERT_OFFSET(sCIspLensWords, apsRunMode, 636 - 420);
ASSERT_OFFSET(sCIspLensWords, zOffsetEstimate, 664 - 420);
ASSERT_OFFSET(sCIspLensWords, apsStatus, 668 - 420);
ASSERT_OFFSET(sCIspLensWords, meanOlEstimate, 672 - 420);
ASSERT_OFFSET(sCIspLensWords, zOffsetEstimate2, 684 - 420);
ASSERT_OFFSET(sCIspLensWords, actuatorValue, 688 - 420);
ASSERT_OFFSET(sCIspLensWords, meanPosition3, 692 - 420);
ASSERT_OFFSET(sCIspLensWords, endStopSearchDone, 749 - 420);
ASSERT_OFFSET(sCIspLensWords, apsWordsValid, 756 - 420);
static_assert(sCIspLensWords::kOffset + sizeof(sCIspLensWords) ==
              kHostSections[static_cast<size_t>(eCISPMetaDataField::Input)].size);

#pragma pack(pop)

// The thermal-shutdown byte in the AF section.
inline constexpr size_t kHostThermalShutdownOffset = 3392;
static_assert(kHostThermalShutdownOffset <
              kHostSections[static_cast<size_t>(eCISPMetaDataField::AF)].size);
