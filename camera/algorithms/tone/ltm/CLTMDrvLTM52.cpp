// The driver's frame: temporal filtering, holding, the grid's motion, and the output buffer.
#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"

#include <cmath>
#include <cstring>

#include "camera/algorithms/tone/frame_info.h"
#include "camera/common/util/attitude_rotation.h"
#include "camera/common/util/proc_windows.h"
#include "kfx/os/heap.h"

namespace {

template <typename T>
T* Allocate() {
    // No constructor runs here, so T has to be a plain record. A failed allocation comes back as
    // null and is noticed by Allocated(), not here.
    return static_cast<T*>(_kfxCalloc(1, sizeof(T)));
}

// The default strength of the temporal filter after a reset, of 256.
constexpr uint16_t kResetIirStrength = 128;
// The boost factor follows its own, slower filter.
constexpr float kBoostAlpha = 245.0f / 256.0f;
// Process compares the frame's exposure state with this; on a match the filtered input keeps its
// earlier values and the computation runs on those.
constexpr int32_t kBoostedExposure = 6;
constexpr float kOutside = 0.02f;  // of a cell beyond the previous grid that still counts as in

// The result is the share of the old state that survives a frame: strength 128 keeps 0.5 of it. A
// null bank gives 0, so the current frame replaces the state entirely; that is how filtering is
// switched off.
float Alpha(const sIIRFilterBank* bank) {
    return bank ? static_cast<float>(bank->strength) / 256.0f : 0.0f;
}

// The state's curve taken from its own exposure to the current one: its points lie at
// (i / 64) / k.
void Reexpress(const float* state, float k, float* out) {
    // With k = 2, point 16 (x = 0.25) reads position 32 of the old curve, so out[16] = state[32].
    // From x = 0.5 on the old curve has run out and its last point is repeated. out must not be
    // state itself, because with k below 1 later points read entries that would already be
    // overwritten.
    for (size_t j = 0; j < kLtmLocalPoints; j++) {
        const float x = static_cast<float>(j) / 64.0f;
        if (!(x > 0)) {
            out[j] = state[0];
        } else if (k > 0 && x < 1 / k) {
            const float at = 64 * k * x;
            // Ceil minus one, rather than floor, keeps i + 1 at 64 or less when rounding brings
            // the position up to 64. On a whole position such as 32, i is 31 and the fraction is
            // 1, which yields state[32] exactly.
            const int i = static_cast<int>(std::ceil(at)) - 1;
            out[j] = state[i] + (at - static_cast<float>(i)) * (state[i + 1] - state[i]);
        } else {
            out[j] = state[64];
        }
    }
}

// Row-major 3x3 product a * b. out must not overlap either operand, since entries are written
// while later ones still read both.
void Multiply3(const float* a, const float* b, float* out) {
    for (size_t r = 0; r < 3; r++)
        for (size_t c = 0; c < 3; c++)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

// Values outside 0 to 1 saturate and the rest truncate: 0.5 gives 32767, 1.0 gives 65535. The
// clamp precedes the cast because converting an out-of-range float to an integer is undefined.
uint16_t ToU16(float v) {
    const float x = v * 65535.0f;
    return static_cast<uint16_t>(x <= 0 ? 0 : (x >= 65535 ? 65535 : static_cast<int32_t>(x)));
}

// The frame's processing windows, as the processing-window service keeps them.
class ProcWindowMap final : public ILtmWindowMap {
public:
    bool Map(uint8_t channel, uint32_t frame, int from, int to, const sBTRect& in,
             sBTRect* out) const override {
        // The service reports success as 0, which becomes true here. Without an instance the call
        // is skipped and the mapping fails.
        return IProcWindows::instance && IProcWindows::instance->MapAbsoluteRect(
                                             channel, static_cast<uint32_t>(from),
                                             static_cast<uint32_t>(to), in, out, frame, false) == 0;
    }
};

}  // namespace

const ILtmWindowMap& LtmProcessingWindows() {
    // The object has no state, so one constant-initialised instance serves all callers and the
    // returned reference stays valid.
    static constinit const ProcWindowMap windows;
    return windows;
}

// This matrix takes (x, y, z) to (-y, -x, -z) and is its own inverse. computeHomography relies on
// that: it multiplies by the same matrix on both sides of the rotation, so replacing it with one
// that is not its own inverse would require a separate inverse there.
constinit const float CLTMDrvLTM52::defaultCameraToImuRotation[9] = {0, -1, 0, -1, 0, 0, 0, 0, -1};

CLTMDrvLTM52::CLTMDrvLTM52(const char* name, CObject* parent) : CLTMDrv(name, parent) {
    // Any of these allocations may fail without stopping construction. The object then exists but
    // Process and InitParamsSet return -1.
    currentInput = Allocate<sLtmComputeInput>();
    filteredInput = Allocate<sLtmComputeInput>();
    heldInput = Allocate<sLtmComputeInput>();
    currentOutput = Allocate<sLtmComputeOutput>();
    filteredOutput = Allocate<sLtmComputeOutput>();
    heldOutput = Allocate<sLtmComputeOutput>();
    remapScratch = static_cast<float(*)[kLtmLocalPoints]>(
        _kfxCalloc(kLtmCells, sizeof(float) * kLtmLocalPoints));
    char computeName[kNameLength];
    pCompute = new CLTMComputeLTM52(NameAppend(computeName, "LTM52Compute"));
    // FirstFrameStart writes through the record pointers, so the initial reset waits until all of
    // them are known to exist.
    if (Allocated())
        Reset();
}

CLTMDrvLTM52::~CLTMDrvLTM52() {
    delete pCompute;
    _kfxFree(remapScratch);
    _kfxFree(heldOutput);
    _kfxFree(filteredOutput);
    _kfxFree(currentOutput);
    _kfxFree(heldInput);
    _kfxFree(filteredInput);
    _kfxFree(currentInput);
}

// Reset, InitParamsSet and Process test this before they touch a record. A newly added heap record
// belongs in this test as well as in the destructor.
bool CLTMDrvLTM52::Allocated() const {
    return currentInput && filteredInput && heldInput && currentOutput && filteredOutput &&
           heldOutput && remapScratch && pCompute;
}

// Both callers check Allocated() first, as the records are dereferenced unconditionally. The
// current records are left alone because Process clears them on each frame it handles.
void CLTMDrvLTM52::FirstFrameStart() {
    faceBlock = {};
    *filteredInput = {};
    *filteredOutput = {};
    // Gains start at 1 rather than the cleared 0 so that blends and gain ratios begin from a
    // neutral value.
    filteredInput->ltmGain = 1;
    filteredInput->aeBoost = 1;
    filteredOutput->globalCurveGain = 1;
    bFirstFrame = 1;
    // A restart also turns the grid remap off, so whoever wants it has to enable it again
    // afterwards.
    bGridRemapEnabled = 0;
    bRemapValid = 0;
    bRemapPermitted = 0;
    pIirBankUsed = nullptr;
    iirStrength = savedIirStrength = kResetIirStrength;
}

void CLTMDrvLTM52::Reset() {
    // The base class is reset even when the records are missing; the driver's own state follows
    // only if it can be written.
    CLTMDrv::Reset();
    if (Allocated())
        FirstFrameStart();
}

// The size and the mode are ignored here: the grid's geometry comes from ResetParams, which
// therefore has to run with the real frame size before nodes can be mapped.
int CLTMDrvLTM52::InitParamsSet(uint16_t, uint16_t, eLTMMode) {
    if (!Allocated())
        return -1;
    FirstFrameStart();
    pCompute->Reset();
    return 0;
}

int CLTMDrvLTM52::ResetParams(uint16_t width, uint16_t height) {
    const int status = CLTMDrv::ResetParams(width, height);
    // The geometry is taken from the new size whatever the base class reports, and the base status
    // is passed on unchanged.
    blockGeometry = CLTMComputeLTM52::GetLTMBlockSize(width, height);
    return status;
}

void CLTMDrvLTM52::updateLocalMetaData(sLtmDriverMetaData& d, const sMetaData& m) {
    d.frameNumber = m.frameNumber;
    d.statGain = ThumbnailStatGain(m);
    const bool zoom = m.crop.widthPerMille != 0 && m.crop.widthPerMille < 1000;
    // Bit 7 is the one bit carried over from the earlier value. The others are rebuilt from this
    // frame's metadata, so a zoom or mode that has ended does not linger.
    uint8_t flags = d.flags & 0x80;
    flags |= zoom ? kLtmDrvZoom : 0;
    flags |= m.awb.altGainsValid ? kLtmDrvSpatialCcm : 0;
    // The channel occupies bits 2 to 4, where assembleOutputBuffer reads it back with a shift by 2
    // and a mask of 7.
    flags |= static_cast<uint8_t>((m.channel & 7) << 2);
    flags |= m.configIndex == 1 && !m.captureRequestPending ? kLtmDrvModeOne : 0;
    flags |= m.configIndex == 2 ? kLtmDrvModeTwo : 0;
    d.flags = flags;
    // The gain is computed in 1/4096 steps and capped at 65535 steps, just under 16. A crop of 500
    // per mille gives 8192 steps, so 2.0; a crop of 50 would give 81920 and is capped. The zoom
    // test above has already excluded a division by zero.
    d.zoomGain = zoom ? static_cast<float>(4096000 / m.crop.widthPerMille > 65535
                                               ? 65535
                                               : 4096000 / m.crop.widthPerMille) /
                            4096.0f
                      : 1.0f;
    d.digitalGain2 = static_cast<float>(m.ae.digitalGainRest) / 256.0f;
    d.brightness = m.ae.brightnessValue;
    d.frameFlags = ToneFrameFlags(m);
}

// Only quantities that would make the picture flicker from frame to frame are blended; histograms,
// gains and the exposure stamp are taken from the current frame, so that the stamp describes the
// histograms beside it. With a null bank the state becomes the current frame.
void CLTMDrvLTM52::applyIIRFilter(sLtmComputeInput& state, const sLtmComputeInput& current,
                                  const sIIRFilterBank* bank) {
    const float a = Alpha(bank);
    const auto blend = [a](float s, float c) { return a * s + (1 - a) * c; };
    for (size_t i = 0; i < kLtmCells; i++) {
        state.cellPeak[i] = blend(state.cellPeak[i], current.cellPeak[i]);
        state.cellPeakLuma[i] = blend(state.cellPeakLuma[i], current.cellPeakLuma[i]);
        state.ccmWeight[i] = blend(state.ccmWeight[i], current.ccmWeight[i]);
    }
    state.sceneLux = blend(state.sceneLux, current.sceneLux);
    state.darkBinRatio = blend(state.darkBinRatio, current.darkBinRatio);
    state.exposureIndexHalf = blend(state.exposureIndexHalf, current.exposureIndexHalf);
    // The blend is done in float and truncated on the way back: 100 and 201 at half strength give
    // 150.
    state.gamutBoundaryRatio =
        static_cast<uint16_t>(blend(static_cast<float>(state.gamutBoundaryRatio),
                                    static_cast<float>(current.gamutBoundaryRatio)));
    // With a bank, the boost keeps 245/256 of its history whatever the bank's strength: going from
    // 1 to 2, the first frame reaches about 1.043. Without a bank, a is 0 and the boost jumps at
    // once.
    const float boost = bank ? kBoostAlpha : a;
    state.aeBoost = boost * state.aeBoost + (1 - boost) * current.aeBoost;
    std::memcpy(state.localHist, current.localHist, sizeof(state.localHist));
    std::memcpy(state.globalHist, current.globalHist, sizeof(state.globalHist));
    std::memcpy(state.lumaHist, current.lumaHist, sizeof(state.lumaHist));
    std::memcpy(state.ratioLumaHist, current.ratioLumaHist, sizeof(state.ratioLumaHist));
    std::memcpy(state.binLuma0, current.binLuma0, sizeof(state.binLuma0));
    state.unclippedFraction = current.unclippedFraction;
    state.hdrRatio = current.hdrRatio;
    state.ltmGain = current.ltmGain;
    state.noiseGainLevel = current.noiseGainLevel;
    state.histWeight = current.histWeight;
    state.wpRatioR = current.wpRatioR;
    state.wpRatioB = current.wpRatioB;
    std::memcpy(state.ccm, current.ccm, sizeof(state.ccm));
    state.ccmStrength = current.ccmStrength;
    state.exposureStamp = current.exposureStamp;
    state.exposureIndex = current.exposureIndex;
}

// Blends the curves kept in state with this frame's. The old curves are first brought to the
// current exposure and gain, since entries at the same index otherwise stand for different scene
// levels.
void CLTMDrvLTM52::applyIIRFilter(sLtmComputeOutput& state, const sLtmComputeOutput& current,
                                  const sIIRFilterBank* bank) {
    const float a = Alpha(bank);
    // Read before state.exposureStamp is overwritten at the end. Stamps of 200 before and 100 now
    // give k = 2; a current stamp of 0 counts as no change.
    const float k = current.exposureStamp == 0 ? 1.0f
                                               : static_cast<float>(state.exposureStamp) /
                                                     static_cast<float>(current.exposureStamp);
    std::memset(state.meanLocalCurve, 0, sizeof(state.meanLocalCurve));
    float resampled[kLtmLocalPoints];
    for (size_t i = 0; i < kLtmCells; i++) {
        Reexpress(state.localCurve[i], k, resampled);
        for (size_t j = 0; j < kLtmLocalPoints; j++)
            state.localCurve[i][j] = a * resampled[j] + (1 - a) * current.localCurve[i][j];
        // Re-expression can move the ends: with k = 0.5 the last point reads the middle of the old
        // curve. Pinning them keeps each curve running from 0 to 1, and it is done before the mean
        // is summed so that the mean has the same ends.
        state.localCurve[i][0] = 0;
        state.localCurve[i][64] = 1;
        for (size_t j = 0; j < kLtmLocalPoints; j++)
            state.meanLocalCurve[j] += state.localCurve[i][j];
    }
    // The old global curve was made for the old gain. If the gain falls from 2 to 1, the old curve
    // is doubled before it is blended; a current gain of 0 leaves it unscaled.
    const float gainRatio =
        current.globalCurveGain == 0 ? 1.0f : state.globalCurveGain / current.globalCurveGain;
    for (size_t j = 0; j < kLtmGlobalPoints; j++) {
        state.rgbToneCurve[j] = a * state.rgbToneCurve[j] + (1 - a) * current.rgbToneCurve[j];
        state.globalCurve[j] =
            a * gainRatio * state.globalCurve[j] + (1 - a) * current.globalCurve[j];
    }
    // 1/48, one over the number of cells, turns the sums into means.
    for (float& v : state.meanLocalCurve)
        v *= 0.020833334f;
    // Matrices and the auxiliary curve are replaced only when the current result carries them;
    // otherwise the last valid ones stay in the state.
    if (current.validFlags & kLtmSpatialCcmValid)
        std::memcpy(state.spatialCcm, current.spatialCcm, sizeof(state.spatialCcm));
    if (current.validFlags & kLtmAuxCurveValid)
        std::memcpy(state.auxCurve, current.auxCurve, sizeof(state.auxCurve));
    state.ltmRatio = current.ltmRatio;
    state.globalCurveGain = current.globalCurveGain;
    state.noiseFloor = current.noiseFloor;
    state.exposureStamp = current.exposureStamp;
    // The result bits follow the current frame while the state's other bits are kept, so a curve
    // copied on an earlier frame remains marked as present.
    state.validFlags = static_cast<uint8_t>((state.validFlags & ~kLtmResultFlags) |
                                            (current.validFlags & kLtmResultFlags));
}

// Builds H = K * C * R * C * K^-1, with K from the focal length and optical centre and C the
// camera-to-IMU matrix. An identity rotation gives the identity, as C * C and K * K^-1 both
// cancel.
int CLTMDrvLTM52::computeHomography(const float rotation[9], const sMetaData& meta, float h[9]) {
    const float f = meta.distortion.focalLength;
    const float cx = meta.distortion.opticalCentre.x;
    const float cy = meta.distortion.opticalCentre.y;
    // A zero here means the frame has no usable lens geometry, and a zero focal length would also
    // divide by zero below. H is still filled in, but the -1 makes Process fall back to filtering
    // in time.
    if (f == 0 || cx == 0 || cy == 0) {
        for (size_t i = 0; i < 9; i++)
            h[i] = i % 4 == 0 ? 1.0f : 0.0f;
        return -1;
    }
    // The rotation in the camera's axes, then between the pixels of the two frames.
    float tr[9];
    float r[9];
    Multiply3(defaultCameraToImuRotation, rotation, tr);
    Multiply3(tr, defaultCameraToImuRotation, r);
    const float k[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    const float kInverse[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
    float rk[9];
    Multiply3(r, kInverse, rk);
    Multiply3(k, rk, h);
    return 0;
}

// For each node of this frame's grid, finds its fractional row and column in the previous grid and
// how much the current curve must count there. The path is grid domain 4, raw pixels, H, then back
// to domain 4, because H is only meaningful in raw pixels.
void CLTMDrvLTM52::mapCurrentLTMGridToPreviousLTMGrid(const float h[9], const sMetaData& meta,
                                                      const ILtmWindowMap& windows,
                                                      ltmGridpoint* points, float* weights) const {
    const auto& g = blockGeometry;
    for (size_t i = 0; i < kLtmRows; i++) {
        for (size_t j = 0; j < kLtmColumns; j++) {
            const size_t cell = i * kLtmColumns + j;
            // A node as the corner of a rectangle from the origin, in raw pixels.
            const sBTRect node{0, 0, g.originX + static_cast<uint32_t>(j) * g.blockWidth,
                               g.originY + static_cast<uint32_t>(i) * g.blockHeight};
            sBTRect raw{};
            windows.Map(meta.channel, meta.frameNumber, 4, 0, node, &raw);
            const auto u = static_cast<float>(raw.width);
            const auto v = static_cast<float>(raw.height);
            const float w = h[6] * u + h[7] * v + h[8];
            // The division by w is the perspective step. Negative positions are held at 0 first,
            // since converting a negative float to an unsigned integer is undefined.
            const auto u1 =
                w == 0 ? 0u
                       : static_cast<uint32_t>(std::fmax(0.0f, (h[0] * u + h[1] * v + h[2]) / w));
            const auto v1 =
                w == 0 ? 0u
                       : static_cast<uint32_t>(std::fmax(0.0f, (h[3] * u + h[4] * v + h[5]) / w));
            sBTRect back{};
            windows.Map(meta.channel, meta.frameNumber, 0, 4, sBTRect{0, 0, u1, v1}, &back);
            // With an origin of 10 and blocks 100 high, a mapped height of 260 lands at row 2.5.
            // Positions outside the grid are kept as they are, for the distance below needs them.
            const float row = g.blockHeight == 0 ? 0
                                                 : (static_cast<float>(back.height) - g.originY) /
                                                       static_cast<float>(g.blockHeight);
            const float column = g.blockWidth == 0 ? 0
                                                   : (static_cast<float>(back.width) - g.originX) /
                                                         static_cast<float>(g.blockWidth);
            points[cell] = {row, column};
            // The previous grid has columns 0 to 7 and rows 0 to 5, so this is the distance in
            // cells to its nearest edge, and 0 inside it.
            const float dc = column < 0 ? -column : (column > 7 ? column - 7 : 0);
            const float dr = row < 0 ? -row : (row > 5 ? row - 5 : 0);
            const float d = std::fmax(0.0f, std::sqrt(dc * dc + dr * dr) - kOutside);
            // In rows 1 to 4 the current curve fades in with the distance; in the top and bottom
            // rows any excess switches to it fully. A node mapped to column 7.52, inside in its
            // row, has d = 0.5: weight 0.5 from an inner row, 1 from row 0.
            weights[cell] = (i >= 1 && i <= 4) ? (d < 1 ? d : 1) : (d > 0 ? 1.0f : 0.0f);
        }
    }
}

// Used instead of the temporal filter when the camera has moved: each cell takes the previous
// curves interpolated at its mapped position, mixed with its current curve by weight. points and
// weights must come from this frame's mapping.
void CLTMDrvLTM52::applySpatialFilter(sLtmComputeOutput& state, const sLtmComputeOutput& current,
                                      const ltmGridpoint* points, const float* weights) {
    const float k = current.exposureStamp == 0 ? 1.0f
                                               : static_cast<float>(state.exposureStamp) /
                                                     static_cast<float>(current.exposureStamp);
    // All old curves go to the scratch copy before any cell is written, because the loop below
    // overwrites state.localCurve while other cells still need their old neighbours.
    for (size_t i = 0; i < kLtmCells; i++) {
        if (k == 1)
            std::memcpy(remapScratch[i], state.localCurve[i], sizeof(remapScratch[i]));
        else
            Reexpress(state.localCurve[i], k, remapScratch[i]);
    }
    state.exposureStamp = current.exposureStamp;
    std::memset(state.meanLocalCurve, 0, sizeof(state.meanLocalCurve));
    float total = 0;
    const auto clamp = [](float v, float hi) { return v < 0 ? 0.0f : (v > hi ? hi : v); };
    for (size_t cell = 0; cell < kLtmCells; cell++) {
        const float r = points[cell].row;
        const float c = points[cell].column;
        // Row 2.25 uses rows 2 and 3; column 7.5 uses column 7 twice. Beyond an edge both
        // neighbours clamp to the same cell, so the edge curve is extended outwards.
        const auto rlo = static_cast<size_t>(clamp(std::floor(r), 5));
        const auto rhi = static_cast<size_t>(clamp(std::ceil(r), 5));
        const auto clo = static_cast<size_t>(clamp(std::floor(c), 7));
        const auto chi = static_cast<size_t>(clamp(std::ceil(c), 7));
        // Taken from the unclamped position, the fraction stays in 0 to 1 and the four factors
        // below add up to 1. At row 2.25 in a whole column, row 2 counts 0.75 and row 3 counts
        // 0.25.
        const float fr = r - std::floor(r);
        const float fc = c - std::floor(c);
        const float w = weights[cell];
        for (size_t j = 0; j < kLtmLocalPoints; j++) {
            const float t = (1 - fc) * (1 - fr) * remapScratch[rlo * 8 + clo][j] +
                            fc * (1 - fr) * remapScratch[rlo * 8 + chi][j] +
                            (1 - fc) * fr * remapScratch[rhi * 8 + clo][j] +
                            fc * fr * remapScratch[rhi * 8 + chi][j];
            // Weight 0 keeps purely the carried-over curve and weight 1 purely the current one.
            state.localCurve[cell][j] = (1 - w) * t + w * current.localCurve[cell][j];
            state.meanLocalCurve[j] += state.localCurve[cell][j];
        }
        total += w;
    }
    for (float& v : state.meanLocalCurve)
        v *= 0.020833334f;
    // The global curves have no position, so they move by the average weight: 12 cells at weight 1
    // and the rest at 0 give 0.25. If all nodes fall inside the previous grid, both global curves
    // stay as they were.
    const float wm = clamp(total / 48, 1);
    for (size_t j = 0; j < kLtmGlobalPoints; j++) {
        state.rgbToneCurve[j] = (1 - wm) * state.rgbToneCurve[j] + wm * current.rgbToneCurve[j];
        state.globalCurve[j] = (1 - wm) * state.globalCurve[j] + wm * current.globalCurve[j];
    }
    if (current.validFlags & kLtmSpatialCcmValid)
        std::memcpy(state.spatialCcm, current.spatialCcm, sizeof(state.spatialCcm));
    if (current.validFlags & kLtmAuxCurveValid)
        std::memcpy(state.auxCurve, current.auxCurve, sizeof(state.auxCurve));
    state.ltmRatio = current.ltmRatio;
    state.globalCurveGain = current.globalCurveGain;
    state.validFlags = static_cast<uint8_t>((state.validFlags & ~kLtmResultFlags) |
                                            (current.validFlags & kLtmResultFlags));
}

void CLTMDrvLTM52::assembleOutputBuffer(const sLtmComputeOutput& out, const sLtmComputeInput& in,
                                        const sLtmDriverMetaData& d, sLTMMetaDataBuffer* b) const {
    const bool matrices = d.flags & kLtmDrvSpatialCcm;
    const bool meanOnly = d.flags & kLtmDrvModeTwo;
    // A curve alone takes 65 words, 130 bytes; with matrices a cell has 184 bytes, leaving 27
    // words after the curve. Eight cells fill the 1472-byte row exactly, whereas without matrices
    // they use 1040 of 1088 bytes, so rows must be stepped by the stride and not by the cell size.
    const size_t cellBytes = matrices ? 184 : 130;
    const uint32_t stride = matrices ? 1472 : 1088;
    float second = 0;
    for (size_t r = 0; r < kLtmRows; r++) {
        for (size_t c = 0; c < kLtmColumns; c++) {
            const size_t cell = r * kLtmColumns + c;
            auto* words = reinterpret_cast<uint16_t*>(b->cells + r * stride + c * cellBytes);
            // In this mode the mean curve is written into each cell, so readers of the buffer find
            // the same layout as with local curves.
            const float* curve = meanOnly ? out.meanLocalCurve : out.localCurve[cell];
            for (size_t j = 0; j < kLtmLocalPoints; j++)
                words[j] = ToU16(curve[j]);
            if (matrices) {
                for (size_t k = 0; k < kLtmCcmValues; k++) {
                    // Coefficients are stored in steps of 1/4096, so 1.0 becomes 4096. Negative
                    // ones are moved to the upper half of the 16-bit range: -0.5 gives -2048 and
                    // is stored as 63487.
                    int32_t t = static_cast<int32_t>(out.spatialCcm[cell][k] * 4096);
                    t = t < 0 ? t + 0xFFFF : t;
                    words[kLtmLocalPoints + k] =
                        static_cast<uint16_t>(t < 0 ? 0 : (t > 65535 ? 65535 : t));
                }
            }
            // The largest second point comes from the cells' own curves, even when the mean curve
            // was written in their place.
            second = out.localCurve[cell][1] > second ? out.localCurve[cell][1] : second;
        }
    }
    for (size_t j = 0; j < kLtmGlobalPoints; j++) {
        b->globalCurve[j] = ToU16(out.globalCurve[j]);
        b->rgbToneCurve[j] = ToU16(out.rgbToneCurve[j]);
    }
    for (size_t j = 0; j < kLtmLocalPoints; j++)
        b->meanLocalCurve[j] = ToU16(out.meanLocalCurve[j]);
    b->noiseFloor = static_cast<uint16_t>(out.noiseFloor * 65535);
    // These addresses point into the buffer itself. They hold only while it stays where it is; a
    // byte copy elsewhere would still refer to the original.
    b->cellsAddress = reinterpret_cast<uintptr_t>(b->cells);
    b->reserved95400 = 0;
    b->meanLocalCurveAddress = reinterpret_cast<uintptr_t>(b->meanLocalCurve);
    b->globalCurveAddress = reinterpret_cast<uintptr_t>(b->globalCurve);
    b->rgbToneCurveAddress = reinterpret_cast<uintptr_t>(b->rgbToneCurve);
    b->rowStride = stride;
    b->mode = 0;
    // Process clears the result bits of a held output whose hold has run out, and that reaches the
    // reader here as an invalid buffer.
    b->valid = (out.validFlags & kLtmResultFlags) != 0;
    b->curveScale = 1024;
    // This engine computes no compensation gain: the curve is flat at 1.
    for (uint16_t& g : b->compGain)
        g = 4096;
    b->reserved95614[0] = b->reserved95614[1] = 0;
    // When there is no curve the buffer's old curve entries are left untouched, so this flag
    // decides whether they may be read.
    b->auxCurveValid = 0;
    if (out.validFlags & kLtmAuxCurveValid) {
        for (size_t j = 0; j < kLtmGlobalPoints; j++) {
            // Here 1.0 is stored as 32768, which leaves headroom for values up to just under 2
            // before they saturate.
            const float v = out.auxCurve[j] * 32768;
            b->auxCurve[j] = static_cast<uint16_t>(v <= 0 ? 0 : (v >= 65535 ? 65535 : v));
        }
        b->auxCurveValid = 1;
    }
    b->digitalGain2 = static_cast<int16_t>(d.digitalGain2);
    b->columns = kLtmColumns;
    b->rows = kLtmRows;
    // The low byte holds the frame number modulo 256 and the flags lie above it: frame 0x123 with
    // flags 2 gives 0x0223.
    b->frameInfo = static_cast<uint16_t>((d.frameNumber & 0xFF) | d.frameFlags << 8);
    b->reserved96142 = 0;
    b->reserved96144[0] = 0;
    b->gamutBoundaryRatio = in.gamutBoundaryRatio;
    b->iirStrength = pIirBankUsed ? pIirBankUsed->strength : iirBank.strength;
    b->brightness = d.brightness;
    b->exposureStamp = out.exposureStamp;
    b->ltmRatio = out.ltmRatio;
    b->globalCurveGain = out.globalCurveGain;
    // A gain of zero or less is replaced by 1 so the output scale stays positive, while
    // globalCurveGain itself is passed on as it is.
    b->outScale = out.globalCurveGain > 0 ? out.globalCurveGain : 1.0f;
    b->outScaleInCurve = 0;
    b->statGain = d.statGain;
    b->zoomGain = d.zoomGain;
    b->localCurvesPresent = 1;
    b->sceneLux = static_cast<int16_t>(in.sceneLux > 32767 ? 32767 : in.sceneLux);
    b->channel = static_cast<uint8_t>(d.flags >> 2 & 7);
    b->hlg = bHLGEnabled;
    b->maxSecondPoint = second;
    b->zoomActive = d.flags & kLtmDrvZoom ? 1 : 0;
    b->globalCurvePresent = 1;
    b->spatialCcm = matrices ? 1 : 0;
    b->modeOne = d.flags & kLtmDrvModeOne ? 1 : 0;
    b->rgbCurvePresent = 1;
    b->suspended = bLtmUpdateSuspended;
    b->historyWord = 0;
    b->frameNumber = d.frameNumber;
}

// The order is fixed: gather the input, decide between remap and temporal filter, compute, filter
// the result, apply a hold, then pack. Each stage uses records and flags left by the one before
// it. Missing records or arguments give -1 with the buffer untouched.
int CLTMDrvLTM52::Process(const sCLRProcHITHStat* stat, const sMetaData* meta,
                          sLTMMetaDataBuffer* buffer) {
    if (!Allocated() || !stat || !meta || !buffer)
        return -1;
    const sMetaData& m = *meta;
    *currentInput = {};
    *currentOutput = {};
    computeMeta = {};
    for (float& v : homography)
        v = 0;
    // Permission accumulates: once a frame grants it, it lasts until FirstFrameStart clears it.
    bRemapPermitted |= m.ltm.remapPermitted;
    bRemapValid = 0;
    // Without the attitude at the frame's time stamp the previous frame's curves are never
    // carried over to a moved grid.
    const bool attitude = attitudeSource && attitudeSource(m.timestamp, &currentAttitude) == 0;
    // The strength is picked up once per frame, so the input and output filters of one frame
    // agree.
    iirBank.strength = iirStrength;

    updateLocalMetaData(currentDrvMeta, m);
    computeLocalHistograms(*stat, *currentInput);
    computeGlobalHistogram(*stat, *currentInput);
    updateColorInformation(*currentInput, *stat, m);
    exposureScalars(m, bGridRemapEnabled != 0, *currentInput);
    const float statGain = ThumbnailStatGain(m);
    const float lumaGain = ThumbnailLumaGain(m);
    computeLumaFromThumbnail(*stat, m.ltm.staticCLUTEn != 0, statGain, lumaGain, *currentInput);
    // hdrRatio is read from the record being filled, which was cleared at the top, so this call
    // has to stay behind the steps that fill it.
    computeThumbnailHistogram(*stat, false, lumaGain, currentInput->hdrRatio, *currentInput);

    computeMeta.smoothPasses = 1;
    computeMeta.smoothWeight = 2.0f;
    computeMeta.hlg = bHLGEnabled;
    computeMeta.modeOne = m.configIndex == 1;
    // Derived from the driver's flags, not from the metadata, so the computation and the buffer's
    // cell layout follow the same decision. updateLocalMetaData must have run before.
    computeMeta.spatialCcm = (currentDrvMeta.flags & kLtmDrvSpatialCcm) ? 1 : 0;
    computeMeta.noiseFloorOut = (currentDrvMeta.flags & kLtmDrvModeOne) ? 1 : 0;

    // With the grid remap on, the rotation between the two attitudes gives the homography that
    // places this frame's grid in the previous one. Without the attitude, the stabilisation
    // geometry or the processing windows that place the nodes, the curves are filtered in time.
    if (bGridRemapEnabled) {
        const CAttitudeRotation* geometry = CAttitudeRotation::Provider();
        bRemapValid = attitude && geometry && IProcWindows::instance ? 1 : 0;
        // Stays -1 when there is no geometry provider, which drops the remap below.
        int found = -1;
        if (geometry) {
            float rotation[9];
            geometry->RelativeRotation(previousAttitude, currentAttitude, rotation);
            found = computeHomography(rotation, m, homography);
        }
        if (found == 0 && bRemapPermitted && bRemapValid)
            mapCurrentLTMGridToPreviousLTMGrid(homography, m, LtmProcessingWindows(), gridPoints,
                                               remapWeights);
        // From here on, a set bRemapValid means that gridPoints and remapWeights belong to this
        // frame.
        if (found != 0 || !bRemapPermitted)
            bRemapValid = 0;
    }
    // There is no history yet. The null bank makes the filters take the current frame whole, the
    // equal stamps avoid rescaling cleared curves, and the remap is off because there are no
    // previous curves to carry.
    if (bFirstFrame) {
        pIirBankUsed = nullptr;
        computeMeta.neutral = 0;
        computeMeta.flatAuxCurve = 0;
        filteredInput->exposureStamp = currentInput->exposureStamp;
        filteredOutput->exposureStamp = currentInput->exposureStamp;
        bRemapValid = 0;
        bFirstFrame = 0;
    } else {
        pIirBankUsed = &iirBank;
    }
    // A frame with a pending capture request works on the current records alone. It neither reads
    // nor changes the filtered state, so the running sequence continues afterwards as if it had
    // not occurred.
    const bool single = m.captureRequestPending;
    if (!m.ltm.temporalFilter && !single)
        pIirBankUsed = nullptr;
    // While updates are not running a neutral result is asked for. The matrix request and its flag
    // are cleared together; otherwise the buffer would be laid out for matrices that were not
    // requested.
    if (!bUpdateRunning) {
        computeMeta.neutral = 1;
        computeMeta.spatialCcm = 0;
        currentDrvMeta.zoomGain = currentDrvMeta.digitalGain2 = currentDrvMeta.brightness = 1.0f;
        currentDrvMeta.flags &= static_cast<uint8_t>(~(kLtmDrvZoom | kLtmDrvSpatialCcm));
    }

    // With a valid remap the computation takes the unfiltered input, since the filtered cell
    // values belong to the grid's old position.
    if (!single && !bRemapValid) {
        if (m.ae.exposureState != kBoostedExposure)
            applyIIRFilter(*filteredInput, *currentInput, pIirBankUsed);
        pInputUsed = filteredInput;
    } else {
        pInputUsed = currentInput;
    }
    pCompute->Process(*pInputUsed, computeMeta, *currentOutput);

    if (!single) {
        if (!bRemapValid) {
            // While held frames remain to be counted down, the held curves keep following the new
            // results instead of staying frozen.
            if (nShotCount != 0)
                applyIIRFilter(*heldOutput, *currentOutput, pIirBankUsed);
            applyIIRFilter(*filteredOutput, *currentOutput, pIirBankUsed);
        } else {
            applySpatialFilter(*filteredOutput, *currentOutput, gridPoints, remapWeights);
        }
        pOutputUsed = filteredOutput;
        // The filtered curves now belong to this frame's grid, so its attitude becomes the
        // reference for the next rotation. Single captures skip this because they leave those
        // curves alone.
        previousAttitude = currentAttitude;
    } else {
        pOutputUsed = currentOutput;
    }
    pDrvMetaUsed = &currentDrvMeta;

    if (!single) {
        // The snapshot is taken before the suspension test, so a hold requested on the very frame
        // that suspends updates already shows this frame's result.
        if (bHoldCapturePending) {
            *heldOutput = *pOutputUsed;
            *heldInput = *pInputUsed;
            heldDrvMeta = currentDrvMeta;
            bHoldCapturePending = 0;
        }
        // nShotCount is the number of suspended frames that still get a valid result. With 2, this
        // frame and the next use the held output as it stands; on the third the result bits are
        // cleared and the buffer is marked invalid.
        if (bLtmUpdateSuspended) {
            if (nShotCount == 0)
                heldOutput->validFlags &= static_cast<uint8_t>(~kLtmResultFlags);
            else
                nShotCount--;
            // Output, input and driver metadata switch together: the held flags describe the cell
            // layout that fits the held curves. The buffer then also carries the held frame's
            // number.
            pOutputUsed = heldOutput;
            pInputUsed = heldInput;
            pDrvMetaUsed = &heldDrvMeta;
        } else {
            nShotCount = 0;
        }
    }
    assembleOutputBuffer(*pOutputUsed, *pInputUsed, *pDrvMetaUsed, buffer);
    return 0;
}
