#pragma once

// What the radar proximity service "prox" exchanges with the host and with other services: its
// input reports 0xa0-0xa4, the state and mode events of its subscribed services, command 32, the
// detector's calibration record and the camera's projector records. Little-endian.

#include <cstddef>
#include <cstdint>

// The 16 bytes that head every input report.
struct [[gnu::packed]] RadarReportHeader {
    uint8_t id;
    uint8_t sequence;
    uint16_t zero;
    uint32_t status;
    uint64_t scanStart;  // µs.
};
static_assert(sizeof(RadarReportHeader) == 16);

// 0xa0: the detection state.
struct [[gnu::packed]] RadarStateReport {
    RadarReportHeader header;
    uint16_t state;  // Presence class when present, | 0x20 when near.
    uint16_t rangeMm;
    float A1;
    float baseline;
    float range;
    float acquisitionMean;
    float minimumLevel;
    uint32_t detectorBits;
    uint8_t mode;
    uint8_t zero[3];
};
static_assert(sizeof(RadarStateReport) == 48 && offsetof(RadarStateReport, mode) == 44);

// 0xa1: the scan's raw and derived values.
struct [[gnu::packed]] RadarRawReport {
    RadarReportHeader header;
    float range, rawRange, A1c, A2c, A1, A2, sum;
    uint8_t gainHigh, gainLow, gainCode, trimCode;
    uint32_t frameCount;
    uint16_t scanDuration;
    uint16_t nominalFrequency;  // MHz x 100.
    uint32_t S0, S3, S1, S4, S2, S5;
    uint8_t chirp, oscillatorCode, S3Mean, zero;
    float correctedAmplitude, A3, fraction;
    uint8_t coexistence[35];
    uint8_t stateSubscribers;
};
static_assert(sizeof(RadarRawReport) == 132 && offsetof(RadarRawReport, coexistence) == 96);

// The first acquisition estimate's sums, as report 0xa2 carries them.
struct [[gnu::packed]] RadarAcquisitionSums {
    double weightSum, weightedSum;  // Of weights 1 / sigma^2.
    uint32_t scans;
    float mean, sigma;
    uint32_t reserved;
};
static_assert(sizeof(RadarAcquisitionSums) == 32);

// 0xa2: the detector's state.
struct [[gnu::packed]] RadarDetectorReport {
    RadarReportHeader header;
    float sigma, baseline, baselineSigma, noiseBand, excess, presenceThreshold, range,
        nearThreshold, farThreshold, G;
    int32_t countdown;
    uint8_t firstSums[32];
    uint8_t secondSums[8];
    float secondMean, budget, reflectivity;
    uint32_t detectorBits;
    float secondSigma, minimumLevel, nearFlag, rangeThreshold, modelConstant, gainScale;
};
static_assert(sizeof(RadarDetectorReport) == 140);

// 0xa3: the compression correction.
struct [[gnu::packed]] RadarCompressionReport {
    RadarReportHeader header;
    float A1c, A2c, sumOverG, correctedAmplitude, A2cCorrected, sumRatioCorrected, fraction, level;
    uint8_t gainHigh;
};
static_assert(sizeof(RadarCompressionReport) == 49);

// 0xa4: the automatic gain.
struct [[gnu::packed]] RadarGainReport {
    RadarReportHeader header;
    uint8_t one, code, step, remeasure;
    float upperLimit, workingLimit, lastLevel, scale;
    uint8_t loopActive;
};
static_assert(sizeof(RadarGainReport) == 37);

// Command 32: a service subscribes to the radar's state (kind 0) or mode (kind 1) events.
struct [[gnu::packed]] RadarSubscription {
    uint8_t kind;
    uint64_t client;  // The subscriber's service record.
    uint8_t subscribe;
};
static_assert(sizeof(RadarSubscription) == 10);

// The camera's projector record (code 231 of "ispkestrel"), after its 24-byte header.
struct [[gnu::packed]] ProjectorRecord {
    uint64_t time;
    uint16_t two;
    uint8_t sessionType;
    uint8_t state;   // 0 session Off, 1 session On, 2 window Close, 3 window Open.
    uint32_t value;  // The session's period T, or the window's duration (µs).
};
static_assert(sizeof(ProjectorRecord) == 16);

// The coexistence snapshot: report 0x61 and bytes 96-130 of report 0xa1.
struct [[gnu::packed]] RadarCoexistenceSnapshot {
    uint8_t sessionOn, sessionType, windowOpen;
    uint64_t lastOn, lastOff, windowOpenTime, windowCloseTime;
};
static_assert(sizeof(RadarCoexistenceSnapshot) == 35);

// The detector's calibration record (report 0xc0), kept as received; its bytes sum to 0.
struct [[gnu::packed]] RadarCalibrationRecord {
    uint16_t magic;    // 0x7a7f
    uint16_t version;  // 0x200-0x500
    uint8_t reserved0[4];
    float fit[9];  // 0x08-0x28: range correction fit values.
    float peak;    // 0x2c
    uint8_t reserved1[4];
    float amplitudeReferences[4];  // 0x34, per profile.
    float rangeReferences[4];      // 0x44, per profile.
    float commonRangeReference;    // 0x54
    float level;                   // 0x58
    uint8_t reserved2[8];
    float model64, model68, model6c, model70;  // 0x64-0x70
    uint8_t reserved3[4];
    uint8_t byte78;
    uint8_t referenceCode;  // T0
    uint8_t fixedGainCode;
    uint8_t reserved4;
    float model7c, model80;  // 0x7c, 0x80
    float a3Reference;       // 0x84
    uint8_t pairValue;       // 0x88
    uint8_t reserved5[7];
};
static_assert(sizeof(RadarCalibrationRecord) == 144 &&
              offsetof(RadarCalibrationRecord, peak) == 0x2c &&
              offsetof(RadarCalibrationRecord, amplitudeReferences) == 0x34 &&
              offsetof(RadarCalibrationRecord, commonRangeReference) == 0x54 &&
              offsetof(RadarCalibrationRecord, level) == 0x58 &&
              offsetof(RadarCalibrationRecord, model64) == 0x64 &&
              offsetof(RadarCalibrationRecord, byte78) == 0x78 &&
              offsetof(RadarCalibrationRecord, model7c) == 0x7c &&
              offsetof(RadarCalibrationRecord, a3Reference) == 0x84 &&
              offsetof(RadarCalibrationRecord, pairValue) == 0x88);

// The block derived from it (report 0xc1).
struct [[gnu::packed]] RadarDerivedCalibration {
    uint16_t version;
    uint8_t referenceCode;
    uint8_t byte78;
    float rangeOffsets[4];
    float amplitudeScales[4];
    float V1, V2, V3;
    float peak, level;
    float model[6];
    float fixedCodeGain;
    uint8_t fixedCode;
    uint8_t kind;
    uint8_t pairValue;
    uint8_t zero;
};
static_assert(sizeof(RadarDerivedCalibration) == 88);
