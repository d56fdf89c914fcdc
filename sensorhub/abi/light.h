#pragma once

// What the ambient-light service "als" exchanges with the host: its 75-byte input report (sent as
// code 196) and the light sensor's 188-byte calibration record (property 11). Little-endian.

#include <cstddef>
#include <cstdint>

constexpr uint8_t kLightReportId = 0xEC;
constexpr uint32_t kLightChannels = 5;

struct [[gnu::packed]] LightInputReport {
    uint8_t id;  // kLightReportId.
    uint32_t counter;
    uint64_t timestamp;                 // µs.
    uint32_t channels[kLightChannels];  // Normalized counts when calibrated, else raw counts.
    uint32_t zero0;
    float lux;
    int16_t offsets[kLightChannels];  // Auto-zero offsets, when offset reporting is on.
    uint8_t zero1[6];
    uint16_t gain;  // 1, 2, 4 ... 512.
    float kelvin;   // Correlated colour temperature.
    uint32_t zero2;
    uint32_t integrationUs;
    float temperature;  // °C of the sensor.
};
static_assert(sizeof(LightInputReport) == 75 && offsetof(LightInputReport, timestamp) == 5 &&
              offsetof(LightInputReport, lux) == 37 && offsetof(LightInputReport, gain) == 57 &&
              offsetof(LightInputReport, kelvin) == 59 &&
              offsetof(LightInputReport, integrationUs) == 67 &&
              offsetof(LightInputReport, temperature) == 71);

struct [[gnu::packed]] LightChannelCalibration {
    uint8_t reserved0;
    int16_t offset;  // 1/256 count.
    uint8_t reserved1[3];
    uint16_t ratios[9];  // Q14: the gain of step i+1 over that of step i.
};
static_assert(sizeof(LightChannelCalibration) == 24);

struct [[gnu::packed]] LightCalibrationRecord {
    uint8_t reserved0[5];
    uint32_t stored;  // Kept with the calibration, not used.
    uint8_t reserved1[3];
    uint16_t fudge;              // Q14.
    uint16_t referenceTimeMs;    // Also the threshold of range 3.
    uint16_t range2ThresholdMs;  // Report intervals from this on are range 2.
    uint16_t wakeHintMs;
    uint16_t reserved2;
    uint8_t referenceGain;  // Gain index of the calibration; also the gain of range 3.
    uint8_t range2Gain;
    uint8_t range1Gain;
    uint8_t reserved3;
    uint8_t channelCount;  // 5.
    uint8_t reserved4;
    float luxCoefficients[kLightChannels];
    float kelvinCoefficients[kLightChannels];
    LightChannelCalibration channels[kLightChannels];
};
static_assert(sizeof(LightCalibrationRecord) == 188 &&
              offsetof(LightCalibrationRecord, fudge) == 12 &&
              offsetof(LightCalibrationRecord, referenceGain) == 22 &&
              offsetof(LightCalibrationRecord, channelCount) == 26 &&
              offsetof(LightCalibrationRecord, luxCoefficients) == 28 &&
              offsetof(LightCalibrationRecord, kelvinCoefficients) == 48 &&
              offsetof(LightCalibrationRecord, channels) == 68);
