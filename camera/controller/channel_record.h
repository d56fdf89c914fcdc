#pragma once

// What the command controller keeps of each channel for the host's commands: the configuration
// of the back-end outputs (the main output, the second scaler's, the still-capture output and the
// fourth) with the capture crop, the preview stream and the auxiliary scaler's pyramid; the colour
// calibration; and the exposure's limits, bracketing and table that the host set.

#include <cstddef>
#include <cstdint>

#include "camera/controller/face_detection_config.h"

// The back end's outputs, by the index that the algorithm control and the pools use.
enum eBackEndOutput : uint32_t {
    kOutputMain = 0,
    kOutputScl1 = 1,
    kOutputCapture = 2,
    kOutputFourth = 3,
};
inline constexpr size_t kChannelOutputRecords = 4;

// One output, in pixels and bytes.
struct sOutputConfig {
    uint32_t width, height;
    uint32_t range;
    uint32_t format;  // 0: two planes, 1 and 28: one plane, 2: three planes
    uint32_t stride[3];
    uint32_t paddingRows;
    uint32_t bufferHeight;
    uint32_t bufferWidth;
    uint8_t compression;
    uint8_t configured;  // set by the output's first configuration, and kept
};

struct sOutputRect {
    uint32_t x, y, width, height;

    constexpr bool operator==(const sOutputRect&) const = default;
};

struct sChannelOutputs {
    sOutputConfig output[kChannelOutputRecords];
    sOutputRect captureCrop;
    bool captureCropSet;
    uint32_t previewStream;  // the preview stream selection, 0 to 3
    uint8_t pyramid[3];      // the auxiliary scaler's pyramid: enable, mode, level
    // The capture's preview scaler (0 to 2), picked by the channel's scalers: the third where it
    // has one, else the main one where the main output is the preview, else the second.
    uint8_t previewScaler;
    bool tertiaryScaler;
    bool primaryPreview;
};

// The colour calibration that the host gave the channel.
struct sChannelColorCal {
    uint16_t gainRecip[2];  // 0x10000000 / the host's gains, 0 for a gain of 0
    // Also `idealColorCal` (with its flag) and `absColorCalOverride` (with its flag).
    uint16_t ideal[4];  // low-CCT R/G, low-CCT B/G, high-CCT R/G, high-CCT B/G
    bool idealSet;
    uint16_t absOverride[4];  // in the order of `ideal`
    bool absOverrideSet;
    uint16_t fullResLscTable[4];
    bool fullResLscTableSet;
};

// One entry of the exposure's gain table as the host sends it: exposure time in nanoseconds, gain.
inline constexpr size_t kExpGainEntries = 16;
struct sExpGainHostEntry {
    uint64_t exposureNs;
    uint32_t gain;
};

inline constexpr uint32_t kNoBracketingPending = 0xFFFFFFFF;
struct sChannelExposure {
    uint16_t frameRateMax, frameRateMin;  // Q8; 0 until the host sets them
    bool aeEnabled;
    uint32_t gainCap;                // as the host last set it
    uint32_t pendingBracketingMode;  // for the next frame-history capture, or none
    uint32_t bracketingMode;
    bool capturePrepared;  // the exposure was converged and kept for a still
    // The table of type 4 as the host last set it.
    uint16_t tableCount;
    uint8_t tableFormat;
    sExpGainHostEntry table[kExpGainEntries];
};

// The tone mapping, the tone curve, the exposure's context switching and the sensor's noise
// models as the host set them.
inline constexpr size_t kNoiseModelRows = 13;
struct sChannelTone {
    bool ltmRunning;
    bool ltmRgbToneCurve;  // the RGB tone curve runs in the tone mapping
    bool toneCurveEnabled;
    bool toneCurveSuspended;  // the host suspended the tone curve's updates
    uint32_t contextSwitchMode;
    uint32_t quadPixelMode;
    uint32_t noiseModel[kNoiseModelRows][4];
};

// The capture's characterisation and frame history as the host set them.
inline constexpr size_t kIsoEntries = 14;
inline constexpr uint8_t kSifKindReplay = 2;
struct sChannelCapture {
    uint32_t iso[kIsoEntries][2];
    uint16_t historyDepth;
    bool replaySifDma;
    bool outOfBoundDepth;
    // The capture controls 3 and 4 of the host's camera control.
    uint32_t cameraControl3;
    uint32_t cameraControl4;
    bool cameraControlChanged;
    bool multiCam;  // the host counts the channel among its multi-camera channels
    // Where the sensor interface takes its frames from: kSifKindReplay once the host replays
    // recorded frames into it.
    uint8_t sifKind;
    // The sensor interface's pixel format as last configured.
    uint8_t sifFormat;
    uint8_t sifPackType;
    bool sifCompression;
    bool sifCompanding;
    // The frame rate (Q8) that the last face identification start set the channel to.
    uint16_t faceIdRate;
};

// The channel's face detection as the controller switches it.
enum eFaceDetectionState : uint32_t {
    kFDIdle = 0,
    kFDEnabled = 1,
    kFDStarted = 2,
};
struct sChannelFaceDetection {
    uint32_t fdState;   // eFaceDetectionState
    uint32_t word2;     // reported to the host as kept
    uint32_t fdConfig;  // the host's configuration word
    // The detectors the host enabled (bit 0 the scene analysis's neural one, bit 1 the face
    // network).
    uint32_t fdMask;
    // The detectors the flow enabled, which the disable turns off again, whatever the host's
    // mask became since.
    uint32_t enabledMask;
    // Face detection turned the capture's vision raw resize on.
    bool visionRawResize;
    // The detector's input as the host asked for it (448 x 336 after set-up).
    uint32_t fdInputWidth, fdInputHeight;
    // Where the detector reads: 1 the secondary output, 0 the front-end scaler.
    uint32_t fdSource;
    // The searched part of the frame, in the pixels of the detector's source, and the offsets
    // and size ratios (thousandths of the preview output) it is cut by; the host's detection
    // window sets them.
    sFDRect fdCrop;
    uint32_t fdCropOffset[2];
    uint32_t fdCropRatio[2];
    // The detector's window size and two further words, as the capture was last given them.
    uint16_t fdWindowSize[4];
};

// A channel's part in a synchronised group as the host set it.
struct sChannelSync {
    uint32_t skipRatio;  // master frames per frame of this slave
    // The host's ratio was 0: the slave skips as the master's rate asks (Also `autoSkipRatio`).
    bool skipDisabled;
    // The least ratio the host runs the channel at: below 2 every frame may enter the history.
    uint32_t minSkipRatio;
    uint16_t maxActiveSlaves;
    uint16_t maxActiveFrameHistories;  // + 1, as the frame history counts them
    bool groupFrameHistory;            // the group's frame histories are limited
};

// The synchronised groups of the controller: whether a synchronised mode runs, each channel's
// group and each group's channel mask (0: the group's default), and the largest number of active
// slaves (+ 1) that the host allowed.
inline constexpr size_t kSyncGroups = 3;
inline constexpr uint8_t kNoSyncGroup = 0xFF;
struct sSyncGroups {
    bool on;
    // The algorithm control and the frame history keep out of synchronisation.
    bool suppressed;
    uint8_t groupOf[6];
    uint32_t groupMask[kSyncGroups];
    uint32_t maxActiveSlavesPlusOne;
};

// The host's choices for a channel's buffers: whether released buffers that hold nothing are
// kept for reuse rather than all of them, and whether the capture writes into local raw buffers.
struct sChannelBuffers {
    bool recycleEmptyOnly;
    bool localRawBuffer;
};

// The channel's default focus window, in thousandths of the frame, with its enable: the focus
// set-up gives them. The host's focus hint starts what the hint strategy names, peak tracking
// with its direction and parameter.
struct sChannelFocus {
    enum eHintStrategy : uint8_t { kHintNone = 0, kHintOneShot = 1, kHintPeakTracking = 2 };
    uint16_t defaultWindow[4];  // x, y, width, height
    bool defaultWindowEnable;
    eHintStrategy hintStrategy;
    uint32_t hintTracking[2];  // direction, parameter
};

// The properties that the controller keeps for a channel itself.
struct sChannelProperties {
    uint32_t flowTypeOverride = 0;  // 0x01
    uint32_t word = 0;              // 0x04
    uint8_t flags[2] = {};          // read back by 0x04
    bool ltmRgbToneCurve = false;   // 0x207
    uint32_t fields[2] = {};        // 0x1100, 0x1101
    uint32_t blackLevel = 0;        // 0xC03
    bool highRateFocus = false;     // 0x700: the channel focuses at a high frame rate
    // The auxiliary scaler's pyramid (0x1419, 0x1421).
    struct sPyramid {
        bool enabled = false;
        bool chroma = false;
        uint32_t levels = 0;
    } pyramid;
    bool tileGdc = false;  // 0x1422
};
