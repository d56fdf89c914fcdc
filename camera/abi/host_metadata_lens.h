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

// The lens words of the Input section (the same layout as the lens control driver's internal
// record of the frame), from byte 420 of the section.
struct sCIspLensWords {
    static constexpr size_t kOffset = 420;
    // Frame status bits.
    static constexpr uint32_t kFrameStarted = 1u << 0;
    static constexpr uint32_t kMotionMissing = 1u << 1;
    static constexpr uint32_t kMotionKind1Or4 = 1u << 2;
    static constexpr uint32_t kMotionKind4 = 1u << 3;
    uint32_t frameStatus;
    uint32_t oisStatus;
    uint32_t oisMode;
    uint8_t reserved432[32];
    uint32_t boost;
};
ASSERT_OFFSET(sCIspLensWords, oisStatus, 424 - 420);
ASSERT_OFFSET(sCIspLensWords, oisMode, 428 - 420);
ASSERT_OFFSET(sCIspLensWords, boost, 464 - 420);
static_assert(sCIspLensWords::kOffset + sizeof(sCIspLensWords) <=
              kHostSections[static_cast<size_t>(eCISPMetaDataField::Input)].size);

#pragma pack(pop)

// The thermal-shutdown byte in the AF section.
inline constexpr size_t kHostThermalShutdownOffset = 3392;
static_assert(kHostThermalShutdownOffset <
              kHostSections[static_cast<size_t>(eCISPMetaDataField::AF)].size);
