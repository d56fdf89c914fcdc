#pragma once

// What the motion service "qva" takes from the host (commands of message 32, byte 0 the code) and
// sends back (data packets whose byte 0 is the report type). Little-endian and packed.

#include <cstddef>
#include <cstdint>

enum QVCommandCode : uint8_t {
    kQVCommandPing = 1,
    kQVCommandOverrideGpio = 2,
    kQVCommandSetAlarm = 3,
    kQVCommandCourseFix = 5,
    kQVCommandConfigure = 6,
    kQVCommandGyroBiasLinearFit = 10,
    kQVCommandOnBodyDetectionParams = 12,
    kQVCommandPressureBiasFit = 14,
    kQVCommandStateBlock = 16,
    kQVCommandGyroBiasReporting = 21,
    kQVCommandGyroBiasBinnedModel = 22,
    kQVCommandMagnetometerExtremesReset = 23,
    kQVCommandFilteredGyroReset = 24,
    kQVCommandVisualLocalization = 35,
};
constexpr uint8_t kQVLastCommandCode = 65;
constexpr uint32_t kQVMessageCommand = 32;

struct [[gnu::packed]] QVPingCommand {
    uint8_t code;
    uint32_t value;
};
static_assert(sizeof(QVPingCommand) == 5);

struct [[gnu::packed]] QVOverrideGpioCommand {
    uint8_t code;
    uint8_t enabled;
    uint8_t value;  // 0-4 radio context, 5-7 auxiliary line.
};
static_assert(sizeof(QVOverrideGpioCommand) == 3);

struct [[gnu::packed]] QVSetAlarmCommand {
    uint8_t code;
    uint8_t clear;
    uint8_t reserved[2];
    uint32_t trigger;
    uint64_t duration;
};
static_assert(sizeof(QVSetAlarmCommand) == 16 && offsetof(QVSetAlarmCommand, duration) == 8);

struct [[gnu::packed]] QVConfigureCommand {
    uint8_t code;
    uint8_t enableActivity;
    uint8_t enableStepCounting;
    uint8_t activityForceCodeTransition;
    uint8_t stepCountingForceCodeTransition;
    uint8_t enableThreshold;
    uint8_t enableOnBodyDetection;
    uint8_t stickyISP;
    uint8_t carried8;
    uint8_t ISPMode;
    int8_t LogLevel;     // -1 stops the log's transport.
    uint16_t setting11;  // Carried to the modules; 900 until configured.
    uint8_t carried13[13];
    uint8_t ignoreDynamicBias;
    uint8_t carried27[2];
    uint8_t sendState;
    uint64_t lastReplyVglTimestamp;
    uint8_t fallStatsMode;  // Also selects the accelerometer setting of the full-scale switch.
    uint8_t fallStatsSensorRecordingActive;
    uint8_t simulateEvent;
    uint8_t userStudyPressureDataCollection;
    uint8_t detectorEnabled;
    uint8_t highFullScaleRequest;
    uint8_t carried44[2];
    uint8_t consumeBasebandSpeedInActivity;
    uint8_t fAlwaysOnPressureSensor;
    uint8_t gyroCoexDuringBasebandFirmwareLoad;
};
static_assert(sizeof(QVConfigureCommand) == 49 && offsetof(QVConfigureCommand, LogLevel) == 10 &&
              offsetof(QVConfigureCommand, ignoreDynamicBias) == 26 &&
              offsetof(QVConfigureCommand, sendState) == 29 &&
              offsetof(QVConfigureCommand, fallStatsMode) == 38 &&
              offsetof(QVConfigureCommand, highFullScaleRequest) == 43 &&
              offsetof(QVConfigureCommand, gyroCoexDuringBasebandFirmwareLoad) == 48);

struct [[gnu::packed]] QVPressureBiasFitCommand {
    uint8_t code;
    uint8_t reserved[3];
    float fMedianTemperatureOffsetCoefficient;
    float fPressureMedToc_FactoryTemp;
    uint8_t rest[4];
};
static_assert(sizeof(QVPressureBiasFitCommand) == 16);

enum QVReportType : uint8_t {
    kQVReportPing = 1,
    kQVReportLog = 2,
    kQVReportActivity = 3,
    kQVReportStepCount = 4,
    kQVReportConfigurationRejected = 6,
    kQVReportWake = 8,
    kQVReportOnBody = 13,
    kQVReportStateEcho = 21,
    kQVReportCompassCalibration = 24,
    kQVReportVersion = 27,
    kQVReportClassifierState = 28,
    kQVReportGyroBias = 29,
    kQVReportMagnetometerExtremes = 31,
    kQVReportBasebandSpeed = 33,
    kQVReportActivityEpisode = 42,
};

// The short reports: type, up to seven bytes, zero-filled.
struct QVShortReport {
    uint8_t type;
    uint8_t bytes[7];
};
static_assert(sizeof(QVShortReport) == 8);

struct [[gnu::packed]] QVVersionReport {
    uint8_t type;
    char build[111];  // Terminated, zero-filled.
    uint8_t uuid[16];
};
static_assert(sizeof(QVVersionReport) == 128 && offsetof(QVVersionReport, uuid) == 112);

struct [[gnu::packed]] QVEpisodeReport {
    uint8_t type;
    uint8_t code;
    uint64_t start;
    uint64_t duration;
};
static_assert(sizeof(QVEpisodeReport) == 18);

// The radio's records (code 244): {0, length, u64 time, letter, value}.
struct [[gnu::packed]] QVRadioRecord {
    uint8_t zero;
    uint8_t length;
    uint64_t time;
    uint8_t letter;
    uint8_t value;
};
static_assert(sizeof(QVRadioRecord) == 12);

// The OIS sample record that the motion processing writes to the camera link "torvex" (packet
// code 200): the attitude and the attitude predicted a short interval ahead, for image
// stabilisation. Quaternions are x, y, z, w.
struct [[gnu::packed]] QVOISSampleRecord {
    uint8_t kind;  // 4 confident, 64 dynamic bias off, 2 converged, 1 otherwise; 2 in timing tests.
    uint8_t size;  // 94
    uint64_t sampleTime;
    float attitude[4];
    float predicted[4];
    float carried[3];  // The attitude filter's down direction.
    uint8_t predictMs;
    uint16_t zero;
    uint8_t flags;       // Bit 0 an accelerometer sample follows, bit 1 a full-rate record.
    uint64_t accelTime;  // All ones when none.
    float accel[3];      // g
    float confidence;
    float rate[3];  // rad/s, bias-corrected.
};
static_assert(sizeof(QVOISSampleRecord) == 94 && offsetof(QVOISSampleRecord, predicted) == 26 &&
              offsetof(QVOISSampleRecord, carried) == 42 &&
              offsetof(QVOISSampleRecord, flags) == 57 &&
              offsetof(QVOISSampleRecord, accelTime) == 58 &&
              offsetof(QVOISSampleRecord, confidence) == 78 &&
              offsetof(QVOISSampleRecord, rate) == 82);
constexpr uint8_t kQVReportOISSample = 22;
