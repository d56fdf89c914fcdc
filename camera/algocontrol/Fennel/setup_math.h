#pragma once

// The arithmetic of the block set-ups: the gains and tables a frame's blocks are programmed
// with, as free functions of the frame's values, so that each is checked against a
// double-precision reckoning apart from the drivers that carry it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace algocontrol::fennel {

// ---- Black level ----
// The gain (1/4096) that maps the range above a channel's black (sensor black, commanded
// offset and tuning adjustment) onto 0xDEFF, times the extra digital gain (256 = 1) when that
// is on. `overflow` when the product no longer fits the stage's 16 bits; the programmed gain is
// then held at 65535 and the black offset stays.
struct sBlcGain {
    uint16_t gain;
    bool overflow;
};
sBlcGain BlcChannelGain(int32_t black, int32_t offset, int32_t adjust, bool extraGainEn,
                        uint16_t extraGain);
// A black level as the stage's 17-bit two's complement offset.
inline uint32_t BlcOffsetWord(int32_t black) {
    return static_cast<uint32_t>(-black) & 0x1FFFF;
}

// ---- Raw noise filter ----
// The host's radial gains span the half diagonal of a w x h image in 256 steps; the table the
// filter reads steps by 2^radiusScale pixels of radius. Linear between the host's entries.
void RnfRadialGainResample(const uint16_t (&in)[257], uint32_t w, uint32_t h, uint8_t radiusScale,
                           uint16_t (&out)[257]);

// The raw noise filter's strength from its knob: 1.2 times it (1.6 for the binned sensor of
// tuning 835), rounded, at most 255; the knob itself for stills and without the temporal filter.
uint8_t RnfStrength(uint8_t knob, bool stillOrNoTF, uint32_t tuningId, bool binnedBoth);
// The apply strength's gain factor: 1.1 up to a gain of 16, rising to 1.4 at 32 and held, for
// the binned sensors of tunings 882 and 835; 1.1 for every other.
float RnfApplyScale(float totalGain, uint32_t tuningId, bool binnedBoth);

// ---- Multi-band noise reduction ----
// The multi-scale strengths' gain factor: 1.0 up to a total gain of 32, rising to 1.4 at 128,
// held above.
float MbnrGainScale(float totalGain);
// A strength scaled and held at 16 bits, rounded.
uint16_t ScaledStrength(float value);

// ---- White balance ----
// The gain/offset/clip unit's channels in the order they are programmed (R, B, Gr, Gb go to 1,
// 2, 0, 3), each gain scaled by the white-balance digital gain (8192 = 1) and brought into 16
// bits by one shift that all channels share.
struct sWbgProgram {
    uint16_t gain[4];  // By unit channel 0 to 3.
    uint16_t shift;
};
sWbgProgram WbgProgram(const std::array<uint16_t, 4>& rggb, uint32_t digitalGain);

// ---- Local tone mapping ----
// How an output scale s (1 = no change) is shared between GOC1 (through `ltmGain88`), GOC2 and
// the LTM linear filter.
struct sLtmOutScale {
    uint16_t outScalerQ12;
    uint16_t ltmGain88;
    uint16_t goc2Gain;  // 4096 = 1
    bool goc2Bypass;
    bool linFiltEnable;
    uint16_t linFiltCoeff;  // 4096 = 1
};
sLtmOutScale LtmOutputScale(float s);
// Whether a frame gathers the tone mapping's statistics (thumbnails, local and global
// histograms), whether the curve is held for it and whether its pass keeps the pass's curve.
struct sLtmStatsFrame {
    bool slotRuns;      // the decimation slot runs (always without the service or from memory)
    uint32_t flowType;  // 2 still, 3 a frame the history regenerates
    bool secondExposure, statsOff;
    bool groupSlave;  // in the group, not a still, not the master
    bool refreshDue;  // the slave's refresh timer has run out
    uint32_t reduceLevelNow;
    bool toneChanged;  // a tone reset is in force, from `toneChangeFrame`
    uint32_t frameNumber, toneChangeFrame;
    bool multiFrameSeq, lastStep;  // lastStep: the last step of the step sequence
    uint32_t mpMode, passId;
    uint32_t exposureUpdates;  // exposure results applied so far
    bool exposureStable;
    bool inMultiPass;
    bool curveApplied;  // a local curve has been applied since the stream began
    uint32_t rawPathMode;
};
struct sLtmStatsDecision {
    bool stats;
    bool hold;
    bool keepPass;
};
sLtmStatsDecision LtmStatsDecision(const sLtmStatsFrame& f);
// The bytes the thumbnails' DMA carries: one thumbnail of w x h cells for each one enabled, a
// 16-bit word a cell, as the statistics' layout sizes them and the tone mapping reads them.
uint32_t LtmThumbStatsBytes(const uint16_t (&thumbEn)[6], uint16_t width, uint16_t height);
// The local histograms' DMA carries the whole grid: 8 x 6 blocks of 64 bins of 16 bits, the
// size of the grid that the statistics' layout reserves and the tone mapping reads.
inline constexpr uint32_t kLtmLocalHistBytes = 8 * 6 * 64 * 2;
static_assert(kLtmLocalHistBytes == 6144);

// How the tone mapping's gain follows the exposure from frame to frame. The LTM is given the
// frame's gain (`gainL`: the ISP's digital gain times its extra gain); the thumbnails take at
// most 32 of it, after highlight recovery's digital gain `dg`, and the histograms the rest
// (`histScale`). While a curve is in use the gain moves at most 25 % a frame from the gain that
// curve was made with, and the luma the LTM sees is scaled by `yScale` to the exposure that the
// curve was made for.
enum class eLtmSmoothing : uint8_t {
    kFirst,   // The LTC was off on the previous frame: the curve starts from this frame.
    kSmooth,  // A curve is in use and follows the exposure.
    kHeld,    // The curve is held (square-root tone curve or a held frame).
};
struct sLtmSmoothFrame {
    eLtmSmoothing which;
    float gainL;
    float dg;         // 1 without highlight recovery
    uint64_t expo;    // exposure time x sensor gains / dg
    float ratio;      // the frame's HDR exposure ratio
    bool multiPass;   // a pass of a still
    bool slaveUnity;  // a group slave (not the master) with no underexposure to make up
    bool aeUnity;     // the exposure has no underexposure to make up
};
struct sLtmSmoothState {
    uint64_t refExposure;
    float lastGain;
    float lastRatio;
};
struct sLtmSmoothResult {
    float ltmGain;
    float histScale;
    float yScale;
    float ratioRef;  // The HDR ratio the output scale divides by in a pass of a still.
    bool yScaleLimited;
};
inline constexpr float kLtmMaxYScale = 32767.99f;
inline constexpr float kLtmMaxOutScale = 2047.99f;
sLtmSmoothResult LtmSmoothGain(const sLtmSmoothFrame& f, sLtmSmoothState& state);
// The gain that follows `gain` from `reference` by at most 25 %: the thumbnails' share and the
// histograms'.
struct sLtmGainShare {
    float ltmGain;
    float histScale;
};
sLtmGainShare LtmGainFollow(float gainL, float reference, float dg, bool slaveUnity);
// `yScale` = the curve's exposure over the frame's, limited; 1 for a frame of no exposure.
float LtmYScale(uint64_t reference, uint64_t expo, bool* limited);

// The LTM's luma weights for `yScale`: the smallest k >= 1 with 2^k >= yScale sets the luma
// shift, and v = yScale x 2^(15 - k) the maximum and, with the BT.709 luma weights, the average
// coefficients.
struct sLtmLumaWeights {
    int16_t avg[3];
    uint16_t max[3];
    uint8_t shift;
};
sLtmLumaWeights LtmLumaWeights(float yScale, uint8_t staticCLUTEn);

// The histograms' scales: the local one (2048 = 1) takes the gain share over `yScale`; the global
// ones (256 = 1) take the HDR ratio, the fourth over `yScale`, or fixed scales with the static
// colour LUT.
struct sLtmHistScales {
    float localScale;
    uint16_t localWord;
    uint16_t globalOffset[4];
    uint16_t globalScale[4];
};
sLtmHistScales LtmHistScales(float histScale, float yScale, float ratio, uint8_t staticCLUTEn);

// Whether the next curve is preferred over the current: its output scale (record's output scale
// times its exposure over the frame's) comes nearer the last one applied, while that is below 1;
// on the group master with a moving exposure the next curve must also be no older than the last.
struct sLtmNextChoice {
    float lastOutScale;
    float nextScale, curScale;  // 1 without the buffer
    bool groupMaster;
    bool aeFlagA, aeFlagB, aeFlagC;
    uint32_t lastSeq, nextSeq;
    bool needsLux;  // the channel takes the next curve only in bright light
    uint16_t lux;
};
bool LtmUseNext(const sLtmNextChoice& c);
// A record's output scale seen from a frame: outScale x the record's exposure / the frame's.
float LtmCurveScale(float outScale, uint64_t recordExpo, uint64_t expo);

// Resamples one block curve of `points` values (65535 = 1, at x = i / (points - 1)) at x x yScale,
// the last point held at 65535.
void LtmRescaleCurve(uint16_t* curve, size_t points, float yScale);
inline constexpr uint16_t kLtmLuxBright = 16000;

// GOC1's gain from `ltmGain88` (4096 = 1).
inline uint32_t Goc1GainOf(uint16_t ltmGain88) {
    return uint32_t{ltmGain88} * 16;
}

// ---- Temporal filter ----
// Five blocks of 65 motion weights: block k entry i is 0.8 G[k] / (t^4 + 1) x 65535 with
// t = 2x i / sigma[k] (sigma 0 counts as 1). Returns the motion scale 2x.
inline constexpr size_t kMotionBlocks = 5;
inline constexpr size_t kMotionEntries = 65;
float MakeMotionTable(const float (&gains)[kMotionBlocks], const float (&sigma)[kMotionBlocks],
                      float x, uint16_t (&table)[kMotionBlocks * kMotionEntries]);

// ---- Vision ----
// The raw resize of the vision pipe: the largest region of the target's aspect centred in the
// W x H source, the pre-scale shift of each axis from the ratio source / target, and what the
// resizer is given after the pre-scale. A source wider than 4096 is read at half width.
struct sRawResizePlan {
    uint8_t hShift, vShift;
    bool wide;                     // wider than 4096
    float x, y, width, height;     // the region after the pre-scale
    uint32_t srcWidth, srcHeight;  // the resizer's source
};
sRawResizePlan RawResizePlan(uint32_t width, uint32_t height, uint32_t targetWidth,
                             uint32_t targetHeight, bool forceScale);

// The depth output's size limits of a channel: its width, and its height for a reference picture
// of aspect ratio up to 1.4 and above. Only channels 0 and 2 have limits of their own; the others
// keep what they hold (`known` false).
struct sPdeLimits {
    bool known;
    uint32_t width, height43, heightWide;
};
sPdeLimits PdeLimitsOf(size_t ch, uint32_t platformId, bool groupMaster);
// The limits a channel holds after a parameter reset, which channels other than 0 and 2 keep.
sPdeLimits PdeResetLimitsOf(size_t ch, uint32_t platformId);
// The height for a reference picture of the given size.
uint32_t PdeHeightFor(const sPdeLimits& l, uint32_t refWidth, uint32_t refHeight);
// The pipe-0 resizer's pre-scale shifts for a w x h source and a maxW x maxH output: a source
// wider than 2048 starts halved as often as it needs, then each axis halves once more for a
// remaining ratio above 4, twice above 8 and three times above 16 (up to 32).
struct sPdePrescale {
    uint8_t hShift, vShift;
};
sPdePrescale PdePrescaleOf(uint32_t w, uint32_t h, uint32_t maxW, uint32_t maxH);
// The back end's radial-scale code for a distortion radius in output pixels.
uint32_t PdeRadialScaleCode(uint32_t radius);

// ---- Geometric correction in two strips ----
// A frame too wide for one pass of the warper is corrected as a left and a right vertical
// strip, each scaler 0's whole job. Step 1 is the left strip, step 2 the right one; each reads
// its strip input with the input overlap in front of it and writes its strip output with the
// output overlap. The right strip's input window starts so that it ends at the input's right
// edge. Step 0 and steps past 2 have no strip: all zero.
struct sStripWindow {
    uint32_t inWidth;   // scaler 0's source width
    uint32_t outWidth;  // its output width
    uint32_t inputX;    // where the strip's input starts in the frame's input
};
sStripWindow StripWindowOf(uint32_t step, uint32_t inputWidth, uint32_t leftIn, uint32_t rightIn,
                           uint32_t overlapIn, uint32_t overlapOut, uint32_t leftOut,
                           uint32_t rightOut);

}  // namespace algocontrol::fennel
