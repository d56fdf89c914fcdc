// The records of the global tone curve: the RGB histogram that algorithm control sends with each
// frame, the request that comes with it, the curve that goes out, and the curve engine's tuning.
// Curves are u16 with 65535 at full scale; entry 256 of a 257-entry curve is 65535.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/layout.h"

inline constexpr size_t kToneHistogramBins = 256;
inline constexpr size_t kToneCurveEntries = 257;

// One frame's histograms of red, green, blue and luma, by 8-bit level.
struct sRGBHistStats {
    uint32_t red[kToneHistogramBins];
    uint32_t green[kToneHistogramBins];
    uint32_t blue[kToneHistogramBins];
    uint32_t luma[kToneHistogramBins];
};
static_assert(sizeof(sRGBHistStats) == 4096);

// What the slopes of the curve are measured on.
enum class eHistSelSrc : uint32_t {
    Luma = 0,  // The luma histogram.
    Rggb = 2,  // Red, twice green and blue.
};

enum eToneCurveParam : uint32_t {
    TONE_CURVE_PARAM_BLACKLEVEL = 0,
    TONE_CURVE_PARAM_WHITEWEIGHT = 1,
    TONE_CURVE_PARAM_LINEARITYWHITE = 2,
    TONE_CURVE_PARAM_MAXADJUSTMENT = 3,
    TONE_CURVE_PARAM_LINEARITYBLACK = 4,
};
inline constexpr size_t kToneCurveParamCount = 5;

// How the lux value handed to the engine is given.
enum class eLuxScale : uint32_t {
    Code = 0,    // Already the log2 lux code (Q4).
    Linear = 1,  // Lux, converted to the code.
};

inline constexpr size_t kToneLuxTablePoints = 8;

// A curve parameter against the log2 lux code: `count` points of ascending `lux`.
struct sToneCurveLuxAdapationTable {
    uint16_t count;
    uint16_t lux[kToneLuxTablePoints];
    int16_t value[kToneLuxTablePoints];
};
static_assert(sizeof(sToneCurveLuxAdapationTable) == 34);

enum class eToneLuxBiasMode : int32_t {
    None = 0,
    AddToLux = 1,     // Clamped to 0..65535.
    ScaleLux = 2,     // By value / 256, keeping the low 16 bits.
    AddToResult = 3,  // Clamped to the s16 range.
    ScaleResult = 4,  // By value / 256, keeping the low 16 bits.
};

struct sToneCurveLuxAdapationTableBias {
    eToneLuxBiasMode mode;
    int16_t value;
};
static_assert(sizeof(sToneCurveLuxAdapationTableBias) == 8);

// The five curve parameters, in the order the host gives them.
struct sToneCurveParams {
    int16_t blackLevel;
    int16_t whiteWeight;
    int16_t linearityWhite;
    int16_t maxAdjustment;
    int16_t linearityBlack;
};

// The payload of a curve buffer on "gammaOut".
struct sToneCurveMetaData {
    uint16_t curve[kToneCurveEntries];
    uint8_t hostValid;  // `host` holds this frame's values.
    sCIspMetaDataSharedToneCurve host;
    // The frame's RGB histogram for the host, when the frame's host block has no room for one.
    // A first byte of 0 means absent.
    sCIspHistMetaData histogram;
    uint16_t frameInfo;  // ToneFrameInfoWord of the frame.
};
static_assert(sizeof(sToneCurveMetaData) == 4644);
ASSERT_OFFSET(sToneCurveMetaData, hostValid, 514);
ASSERT_OFFSET(sToneCurveMetaData, host, 516);
ASSERT_OFFSET(sToneCurveMetaData, histogram, 540);
ASSERT_OFFSET(sToneCurveMetaData, frameInfo, 4640);

// The bytes of the curve itself, the payload length of a curve buffer.
inline constexpr size_t kToneCurvePayload = offsetof(sToneCurveMetaData, hostValid);

// Frame kinds that carry their curve parameters in their host metadata.
inline constexpr uint32_t kToneFrameKindReprocessed = 5;
inline constexpr uint32_t kToneFrameKindReplayed = 6;

// What algorithm control asks of the tone curve with each frame's histogram.
struct sCurveHistRequest {
    uint8_t force;        // Send the curve if it was rebuilt.
    uint8_t forceSecond;  // The same.
    uint8_t reportSuspended;
    uint8_t reserved3;
    uint8_t histogramOnly;  // Accumulate the histogram, do not process.
    uint8_t reinitialise;
    uint8_t reserved6[2];
    uint32_t frameKind;  // kToneFrameKindReprocessed and kToneFrameKindReplayed.
    eHistSelSrc histogramSource;
    uint16_t sequence;  // The configuration step the histogram was taken for.
    uint16_t lux;
    uint16_t ratio;          // Handed to the engine, Q8.
    uint16_t exposureRatio;  // The HDR exposure ratio the request was made for, Q8.
    uint8_t reserved24[4];
};
static_assert(sizeof(sCurveHistRequest) == 28);
ASSERT_OFFSET(sCurveHistRequest, histogramOnly, 4);
ASSERT_OFFSET(sCurveHistRequest, reinitialise, 5);
ASSERT_OFFSET(sCurveHistRequest, frameKind, 8);
ASSERT_OFFSET(sCurveHistRequest, histogramSource, 12);
ASSERT_OFFSET(sCurveHistRequest, sequence, 16);
ASSERT_OFFSET(sCurveHistRequest, lux, 18);
ASSERT_OFFSET(sCurveHistRequest, ratio, 20);
ASSERT_OFFSET(sCurveHistRequest, exposureRatio, 22);

// The extra data of a curve message on "gammaOut".
struct sToneCurveMessageInfo {
    uint16_t sequence;  // The filter's configuration sequence after the curve.
    uint32_t kind;      // 1
    uint32_t entries;   // kToneCurveEntries
    uint32_t frameNumber;
};
static_assert(sizeof(sToneCurveMessageInfo) == 16);

// The HDR exposure-ratio engine's result, the extra data of a message on "hdrOut". Values Q8.
struct sAEHDRExposureOutputMeta {
    uint8_t changed;
    uint8_t held;   // Frozen and not forced.
    uint32_t mode;  // 0 exposure bias, 1 exposure ratio.
    int16_t value;
    int16_t alpha;
    int16_t score;
    int16_t threshold;
};
static_assert(sizeof(sAEHDRExposureOutputMeta) == 16);
