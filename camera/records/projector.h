#pragma once

// What the projector drivers and the capture filter's projector control hand each other. The
// rating, error and temperature records also reach the host in frame metadata, so their
// layouts are fixed (little-endian).

#include <cstdint>

#include "camera/abi/layout.h"
#include "camera/records/illumination.h"

// The projector module's rating, as the driver reads it from its chips.
struct ProjectorSpec {
    uint16_t type;           // module type code 1..6; 0 for a combination not recognised
    uint16_t hwVersion;      // 0x100 or 0x200 plus the 6-bit revision; 0 without a monitor chip
    uint32_t maxCurrent[3];  // outputs 0, 1, 2, mA
    uint8_t reserved16[16];
    uint32_t calPatternCurrent;  // mA, (calibrated uA + 990) / 1000
    uint8_t reserved36[8];
    uint32_t timeUs;      // default 220
    uint32_t timeClocks;  // 0 from the driver; the capture filter converts timeUs to sensor clocks
    uint32_t calPatternWidth;  // us, default 9000
    struct Limit {
        uint32_t count;
        uint32_t valueA;
        uint32_t valueB;
    } limits[2];
    uint16_t moduleBuild;  // 0xFF without a monitor chip
    uint8_t reserved82[2];
};
static_assert(sizeof(ProjectorSpec) == 84);
ASSERT_OFFSET(ProjectorSpec, maxCurrent, 4);
ASSERT_OFFSET(ProjectorSpec, calPatternCurrent, 32);
ASSERT_OFFSET(ProjectorSpec, timeUs, 44);
ASSERT_OFFSET(ProjectorSpec, calPatternWidth, 52);
ASSERT_OFFSET(ProjectorSpec, limits, 56);
ASSERT_OFFSET(ProjectorSpec, moduleBuild, 80);

// The projector's fault snapshot of the last interrupt check.
struct ProjectorError {
    uint8_t faults[5];  // latched fault bytes, groups 0..4
    uint8_t reserved5[3];
    uint8_t continuityState;
    uint8_t continuityStatus;
    uint8_t deviceState;
    uint8_t reserved11[5];
    uint16_t monitorStatus;  // low 16 bits of the optics monitor's status
    uint8_t reserved18[2];
    uint32_t monitorCapacitance;
    uint8_t temperatureMonitorStatus;
    uint8_t reserved25[7];
    uint16_t throttle[2];
};
static_assert(sizeof(ProjectorError) == 36);
ASSERT_OFFSET(ProjectorError, continuityState, 8);
ASSERT_OFFSET(ProjectorError, monitorStatus, 16);
ASSERT_OFFSET(ProjectorError, monitorCapacitance, 20);
ASSERT_OFFSET(ProjectorError, temperatureMonitorStatus, 24);
ASSERT_OFFSET(ProjectorError, throttle, 32);

// The projector's temperatures in degrees C; -999 where there is no reading. Anything at or below
// -273 counts as no reading.
struct sProjectorTemperature {
    uint8_t skipRead;  // in: the cached values, without bus traffic
    float standbyNtc;
    float idleNtc;
    float activeNtc;
    float standbyDie;
    float idleDie;
    float activeDie;
    float monitorTemp;
    uint16_t overTempFlags;  // bit 1 NTC, bit 2 module monitor, while held off for heat
    uint8_t statusFlags;
    uint8_t readMonitor;  // in: read the module's temperature monitor too
};
static_assert(sizeof(sProjectorTemperature) == 36);
ASSERT_OFFSET(sProjectorTemperature, standbyNtc, 4);
ASSERT_OFFSET(sProjectorTemperature, monitorTemp, 28);
ASSERT_OFFSET(sProjectorTemperature, overTempFlags, 32);
ASSERT_OFFSET(sProjectorTemperature, statusFlags, 34);
ASSERT_OFFSET(sProjectorTemperature, readMonitor, 35);

inline constexpr float kNoTemperature = -999.0f;
inline constexpr bool IsTemperatureReading(float degrees) {
    return degrees > -273.0f;
}

// The illumination a projector frame asks for, by the host's number.
namespace projector_type {
inline constexpr uint32_t kPatternZero = 0;
inline constexpr uint32_t kFlood = 1;
inline constexpr uint32_t kFloodAlt = 2;
inline constexpr uint32_t kPattern = 3;
inline constexpr uint32_t kFloodHigh = 4;
inline constexpr uint32_t kFloodAlt2 = 5;
inline constexpr uint32_t kFloodMedium = 6;
inline constexpr uint32_t kFloodLow = 7;
inline constexpr uint32_t kDark = 8;
}  // namespace projector_type

// The bit set that ValidateConfig answers; 0 for no mismatch and no fault.
namespace projector_check {
inline constexpr uint32_t kOutputSelectAB = 0x4;
inline constexpr uint32_t kOutputSelectC = 0x8;
inline constexpr uint32_t kSecondarySelect = 0x10;
inline constexpr uint32_t kCurrent0 = 0x20;
inline constexpr uint32_t kCurrent1 = 0x40;
inline constexpr uint32_t kCurrent2 = 0x80;
inline constexpr uint32_t kCurrent3 = 0x100;
inline constexpr uint32_t kCurrent4 = 0x200;
inline constexpr uint32_t kNotActive = 0x400;
inline constexpr uint32_t kBricked = 0x1000;
inline constexpr uint32_t kMonitorStatus = 0x2000;
inline constexpr uint32_t kContinuity = 0x4000;
inline constexpr uint32_t kFault = 0x8000;
inline constexpr uint32_t kPulseCountStuck = 0x10000;
inline constexpr uint32_t kProtection = 0x20000;
inline constexpr uint32_t kOverheat = 0x40000;
inline constexpr uint32_t kIdleDenied = 0x400000;
}  // namespace projector_check

// The primary pulse width of a mode, in us: the first group width that is neither 0 nor -1, or 0.
inline uint32_t PrimaryPulseWidth(const ProjectorMode& mode) {
    for (const sProjectorGroup& group : mode.group)
        if (group.width != 0 && group.width != 0xFFFFFFFFu)
            return group.width;
    return 0;
}

// The projector's seven readings as a capture command answers them, each the float's bits:
// standby, idle and active NTC, standby, idle and active die, the module monitor.
struct sCICProjectorTemp {
    uint32_t reading[7];
};
static_assert(sizeof(sCICProjectorTemp) == 28);

// The projector's usage as the host reads it: pulse-width sums (us) of output 0 at 1250 mA and
// more and below, the same for output 1, outputs 2 to 4, the time it ran without firing, then the
// capture's four stream-pause counters.
struct sProjectorUsage {
    uint32_t output0High;
    uint32_t output0Low;
    uint32_t output1High;
    uint32_t output1Low;
    uint32_t output2;
    uint32_t output3;
    uint32_t output4;
    uint32_t offTime;
    uint32_t pauses[4];
};
static_assert(sizeof(sProjectorUsage) == 48);
