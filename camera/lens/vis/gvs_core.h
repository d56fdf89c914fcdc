// The video-stabilisation core: once per video frame it takes the frame's timing and lens state
// and the new motion and lens-position samples, works out the camera's orientation at the
// capture time of each band of rows of the rolling-shutter frame, keeps a smoothed orientation,
// and gives one 3 x 3 warp per band of output rows for the back-end warper. All state lives in
// one storage record that the control driver owns; the driver also builds each frame's input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/lens/vis/stabilisation_geometry.h"

inline constexpr size_t kGvsBands = 8;   // orientation samples per frame
inline constexpr size_t kGvsWarps = 48;  // warps per frame, one per band of output rows
inline constexpr size_t kGvsNewSamples = 128;
inline constexpr size_t kGvsLensList = 20;

// What the control driver asks of the core.
struct _sGVSOptions {
    uint8_t stabilise;
    uint8_t hallEnable;
    uint8_t noDelay;
    uint8_t halfStrength;
    uint8_t mirror;
    uint8_t adaptation;         // adaptive strength limits; on by default
    uint8_t singleOrientation;  // one stabilised orientation for the whole frame
    uint8_t blend;
    float baseSmoothingPercent;  // 80
    float marginRatio;           // 0: the default 0.05
    float strength;              // 1
    int32_t hallTimeOffsetMs;
    uint32_t frameRateStep;  // 1 to 1200
    uint32_t bandStep;       // rows per warp band
    uint32_t mode;           // stabilisation mode, 0 to 6
    uint32_t selector;       // 0 to 4
    uint32_t inWidth, inHeight;
    uint32_t cropWidth, cropHeight;  // the output without stabilisation
};

struct _sTransformContext {
    int32_t width, height;  // input
    int32_t mx, my;         // crop margins
    int32_t outWidth, outHeight;
    uint32_t bands;  // warps per frame
    uint32_t mode;
    uint8_t blend;
    uint8_t disable;
    float strength;  // at most 1
    uint32_t bandStep;
    uint32_t firstBandRow;
    uint32_t bandHeight;
};

struct _sGVSMotionSample {
    double timestamp;  // s
    _sQuaternion q;
    float rates[3];
};

struct _sGVSHallSample {
    double timestamp;  // s
    float x, y;
};

struct _sGVSLensEntry {
    uint8_t position;
    float value[2];
};

struct _sGVSPicInData {
    uint8_t lensPosition[2];
    float focalLength;  // pixels; 0 from the characterisation
    float zoom;
    double frameTimestamp;  // s
    uint32_t exposureUs;
    uint32_t timing2;
    double readout;  // s
    double midTime, startTime;
    float pictureScale;
    uint32_t motionCount;
    _sGVSMotionSample motion[kGvsNewSamples];
    uint32_t hallCount;
    _sGVSHallSample hall[kGvsNewSamples];
    _sQuaternion bandQuaternions[kGvsBands + 1];
    uint32_t lensListCount;
    _sGVSLensEntry lensList[kGvsLensList];
    float bandLens[kGvsWarps][2];
    uint8_t lensScale;
};

struct _sGVSCaptureTimes {
    double frameTimestamp, mid, start, end;
};

struct _sGVSBand {
    _sQuaternion stabilised, lagging, correction;
};

struct _sGVSStorageCore {
    uint8_t firstFrame;
    uint32_t frameCounter;
    _sTransformContext ctx;
    float marginRatio;
    float baseSmoothing;
    double retention;
    uint32_t selector;
    uint32_t secondaryMode;
    uint32_t rateMin, rateMax;
    uint8_t stabilise;
    uint8_t wasStabilising;
    uint8_t mirror;
    uint8_t adaptation;
    uint8_t adapted;
    _sCameraCharacterizationData camera;
    _sGvsRect valid;
    _sMotionDataContext motion;
    _sHallDataContext hall;
    double hallTimeOffset;  // s
    uint8_t hallEnable;
    uint8_t hallMeanEnable;
    float hallMean[2];
    _sGVSCaptureTimes delay[3];
    uint32_t delayIndex;
    uint8_t delayFilled;
    uint8_t noDelay;
    uint8_t singleOrientation;
    _sQuaternion singleStabilised;
    uint32_t orientations;  // band quaternions in use, 1 to 8
    _sGVSBand band[kGvsBands];
    float singleWarp[9];
    double previousFrameTime;
    double rate;  // P: 1 at 30 frames/s
    float strengthUpper, strengthLower, strength;
    float stepUp, stepDown;
    float translation[10][2];
    uint32_t translationIndex, translationCount;
    uint8_t still[60];
    uint32_t stillIndex, stillCount;
    float smoothing;  // t
    float smoothingStep;
    uint32_t quietRun;
    float blendRadius;
};

// What the control driver gathers of a frame for the core.
struct _sGVSDriverFrame {
    double baseTime;  // s
    uint64_t offsetNs;
    uint32_t rows, lineLength;
    float pixelClockMHz;
    float lensPosition;   // 0..255 before correction
    float correction[2];  // k, v: position - k v
    float binnedSize, sensorSize;
    uint32_t exposureUs, readoutUs, timing2;
    float zoom;
    const _sCameraCharacterizationData* camera;
    uint32_t motionCount;
    const _sGVSMotionSample* motion;
    uint32_t hallCount;
    const _sGVSHallSample* hall;
    uint32_t lensListCount;
    const _sGVSLensEntry* lensList;
};

void _GVSGetPicIn(const _sGVSDriverFrame& frame, _sGVSPicInData* in);
int _GVSProessInitCore(_sGVSStorageCore* core, const _sGVSOptions& options);
void _GVSProessInitCore2(_sGVSStorageCore* core, const _sGVSOptions& options);
void GVSSetupParameters(_sGVSStorageCore* core, int32_t width, int32_t height, int32_t outWidth,
                        int32_t outHeight);
void GVSSetupValidInputRect(_sGVSStorageCore* core, int32_t x, int32_t y, int32_t width,
                            int32_t height);
void _GVSInitHallContext(_sGVSStorageCore* core);
void _GVSUpdateHallContext(_sGVSStorageCore* core, bool reset, bool raw);
void GVSAddRawHallDataIntoRing(_sGVSStorageCore* core, const _sGVSPicInData& in);
void GVSUpdateCaptureTimes(_sGVSStorageCore* core, _sGVSPicInData* in);
void GVSComputeTransforms(_sGVSStorageCore* core, const _sGVSPicInData& in,
                          float warps[kGvsWarps][9]);
// 0.
int GVSProcessOneFrame(_sGVSStorageCore* core, _sGVSPicInData* in, float warps[kGvsWarps][9]);
