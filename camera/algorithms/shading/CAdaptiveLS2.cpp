/*
 * Corrects the red and blue planes with the measured profile that makes the thumbnail's colour
 * ratios most even. SetTake loads a set of profiles, and prepareThumbnailGainMaps expands each of
 * them to the thumbnail's cells. StatisticsMeasured then starts a round, in which ApplyALS2 has
 * determineALSprofile score the candidates, over several frames if need be. The winner becomes the
 * target gains on the shading grid, and the grid gains move towards them frame by frame unless
 * fast mode applies the targets directly. The grid and its positions, from SetParamsCroppedImage
 * and SetCameraChannel, must be in place before the maps are prepared.
 */
#include "camera/algorithms/shading/CAdaptiveLS2.h"

#include <cstring>

#include "kfx/os/heap.h"
#include "platform/arithmetic.h"

namespace {

constexpr float kUnityQ15 = 32768.0f;
constexpr uint16_t kUnityGainQ15 = 0x8000;
// Candidates scored a frame once the first choice is made.
constexpr uint32_t kScoredPerFrame = 3;
// Mean ratios that mean "no measurement".
constexpr float kNoMeasurement = 15.5f;

template <typename T>
T* Allocate(size_t count) {
    return static_cast<T*>(_kfxCalloc(count, sizeof(T)));
}

// Exact float comparison works here because 15.5 has an exact float value, which a Q12 mean of
// 63488 converts to.
bool NoMeasurement(float r, float b) {
    return r == 0 || b == 0 || (r == kNoMeasurement && b == kNoMeasurement);
}

// The sample variance of the masked values, single-precision squares summed in double.
double MaskedVariance(const float* x, const uint8_t* mask, size_t n) {
    // One pass with (sum of squares - sum^2 / m) / (m - 1): the values 1 and 3 give (10 - 16 / 2)
    // / 1 = 2. Fewer than two values give 0, which determineALSprofile reads as no score.
    double sum = 0;
    double squares = 0;
    size_t m = 0;
    for (size_t k = 0; k < n; k++) {
        if (!mask[k])
            continue;
        sum += x[k];
        squares += x[k] * x[k];
        m++;
    }
    return m < 2 ? 0.0
                 : (squares - sum * sum / static_cast<double>(m)) / static_cast<double>(m - 1);
}

}  // namespace

// Ends by taking a built-in set, so that `set` points to one before the host sends its own. The
// public methods that use the buffers check Allocated() first.
CAdaptiveLS2::CAdaptiveLS2() {
    invThumbR = Allocate<float>(kAls2ThumbPoints);
    invThumbB = Allocate<float>(kAls2ThumbPoints);
    gainMapR = Allocate<uint16_t>(kAls2MaxProfiles * kAls2ThumbPoints);
    gainMapB = Allocate<uint16_t>(kAls2MaxProfiles * kAls2ThumbPoints);
    prodR = Allocate<float>(kAls2ThumbPoints);
    prodB = Allocate<float>(kAls2ThumbPoints);
    // -1 stands for no profile chosen.
    for (auto& h : history)
        h = -1;
    // Nothing is applied until the first frame: unity gains.
    for (size_t q = 0; q < kLSMaxGridPoints; q++) {
        gridGainR[q] = gridGainB[q] = kUnityQ15;
        targetGainR[q] = targetGainB[q] = kUnityGainQ15;
    }
    SetTake(Als2BuiltInSet(0));
}

CAdaptiveLS2::~CAdaptiveLS2() {
    _kfxFree(prodB);
    _kfxFree(prodR);
    _kfxFree(gainMapB);
    _kfxFree(gainMapR);
    _kfxFree(invThumbB);
    _kfxFree(invThumbR);
}

// Copies the counts and lists but keeps pointers to the means, bases and coefficients, so the set
// must outlive its use here.
void CAdaptiveLS2::SetTake(const sCIspCmdChAls2ProfileSet& s) {
    set = &s;
    profileCount = s.profileCount;
    selectHigh = s.selectHigh;
    selectLow = s.selectLow;
    gainThreshold = s.gainThreshold;
    allCount = s.allCount;
    list1Count = s.list1Count;
    std::memcpy(list1, s.list1, sizeof(list1));
    list2Count = s.list2Count;
    std::memcpy(list2, s.list2, sizeof(list2));
    decompCols = s.decompColumns;
    decompRows = s.decompRows;
    decompPoints = decompCols * decompRows;
    // The tables are flattened to plain pointers; calcGainMap finds their second rows at fixed
    // strides, the full table widths, however many entries are in use.
    const auto view = [](const sAls2Decomposition& d) {
        return sALSDecomp{d.mean, d.offset, d.scale, &d.basis[0][0], &d.coef[0][0], d.mult};
    };
    decomp1 = view(s.red);
    decomp2 = view(s.blue);
    candidateMeans = &s.meanRatio[0][0];
    // The gain maps of the thumbnail are those of the new set from the next measurement on.
    mapsDone = 0;
}

bool CAdaptiveLS2::ProfileSet(const sCIspCmdChAls2ProfileSet* s, size_t bytes) {
    if (!s || bytes < sizeof(*s))
        return false;
    // The counts are read once: each bounds an index into the engine's own tables.
    const int16_t profiles = s->profileCount;
    const int16_t all = s->allCount;
    const int16_t n1 = s->list1Count;
    const int16_t n2 = s->list2Count;
    const uint16_t cols = s->decompColumns;
    const uint16_t rows = s->decompRows;
    // At least two columns and rows are needed because AxisPrepare interpolates between
    // neighbours. allCount may not exceed the profiles, since without a list the position itself
    // is the profile index; a list may repeat profiles and is bounded by its capacity alone.
    const bool counts = profiles >= 1 && profiles <= static_cast<int16_t>(kAls2MaxProfiles) &&
                        all >= 0 && all <= profiles && n1 >= 0 &&
                        n1 <= static_cast<int16_t>(kAls2MaxProfiles) && n2 >= 0 &&
                        n2 <= static_cast<int16_t>(kAls2MaxProfiles) && cols >= 2 &&
                        cols <= kAls2DecompColumns && rows >= 2 && rows <= kAls2DecompRows;
    if (!counts)
        return false;
    uint16_t l1[kAls2MaxProfiles];
    uint16_t l2[kAls2MaxProfiles];
    std::memcpy(l1, s->list1, sizeof(l1));
    std::memcpy(l2, s->list2, sizeof(l2));
    for (int16_t i = 0; i < n1; i++)
        if (l1[i] >= profiles)
            return false;
    for (int16_t i = 0; i < n2; i++)
        if (l2[i] >= profiles)
            return false;
    // From here on SetCameraChannel no longer replaces the set with a built-in one.
    pProfileSet = s;
    SetTake(*s);
    // SetTake has read the set again, so the checked copies are put back over its values. Without
    // this, a set changed in the meantime could bring in counts and indices that never passed the
    // checks.
    profileCount = profiles;
    allCount = all;
    list1Count = n1;
    list2Count = n2;
    std::memcpy(list1, l1, sizeof(list1));
    std::memcpy(list2, l2, sizeof(list2));
    decompCols = cols;
    decompRows = rows;
    decompPoints = decompCols * decompRows;
    return true;
}

uint32_t CAdaptiveLS2::SetCameraChannel(uint32_t kind, uint16_t width, uint16_t height,
                                        uint16_t cellW, uint16_t cellH, uint16_t columns,
                                        uint16_t rows) {
    channelWidth = width;
    channelHeight = height;
    gridPosCols = columns < kLSMaxGridColumns ? columns : kLSMaxGridColumns;
    gridPosRows = rows < kLSMaxGridRows ? rows : kLSMaxGridRows;
    // Grid points lie two cells apart: a cell width of 32 gives 0, 64, 128. These positions are
    // the source axis for getInvThumbMap and the target axis for TargetsToGrid.
    for (size_t k = 0; k < gridPosCols; k++)
        gridPosX[k] = static_cast<uint16_t>(k * 2 * cellW);
    for (size_t k = 0; k < gridPosRows; k++)
        gridPosY[k] = static_cast<uint16_t>(k * 2 * cellH);
    if (!pProfileSet)
        SetTake(Als2BuiltInSet(kind));
    return kind;
}

// Finds for each target position the source interval p[i - 1] to p[i] and the fraction of the way
// along it; p must ascend. With p = 0, 64, 128, the target 96 gives index 2 and fraction 0.5, and
// 144 gives index 2 and fraction 1.25. The index is at least 1, which lets Evaluate read the entry
// before it. Equal neighbours, or fewer than two source points, give fraction 0.
void CAdaptiveLS2::AxisPrepare(const uint16_t* p, size_t m, const uint16_t* t, size_t n,
                               sAxis* axis) {
    axis->count = n < kLSMaxGridColumns ? n : kLSMaxGridColumns;
    for (size_t k = 0; k < axis->count; k++) {
        size_t i = 1;
        if (m >= 3) {
            while (i < m - 1 && !(t[k] < p[i]))
                i++;
        }
        const float span = m >= 2 ? static_cast<float>(p[i]) - static_cast<float>(p[i - 1]) : 0;
        axis->index[k] = static_cast<uint16_t>(i);
        // Outside the source's range the fraction leaves 0 to 1: linear extrapolation.
        axis->fraction[k] =
            span == 0 ? 0.0f : (static_cast<float>(t[k]) - static_cast<float>(p[i - 1])) / span;
    }
}

// Bilinear interpolation that rounds after each row and again between the rows, so the order of
// the two steps affects the last digit. c is the row stride of the source, while the output is
// packed at x.count to a row.
void CAdaptiveLS2::Evaluate(const uint16_t* s, size_t c, const sAxis& x, const sAxis& y,
                            uint16_t* out) {
    for (size_t r = 0; r < y.count; r++) {
        const size_t iy = y.index[r];
        const float fy = y.fraction[r];
        for (size_t k = 0; k < x.count; k++) {
            const size_t ix = x.index[k];
            const float fx = x.fraction[k];
            // Adding 0.5 before truncation rounds to the nearest for values that are not negative:
            // halfway from 100 to 103 gives 102.
            const auto along = [&](size_t row) {
                const float left = s[row * c + ix - 1];
                const float right = s[row * c + ix];
                return static_cast<float>(static_cast<int32_t>(left + fx * (right - left) + 0.5f));
            };
            const float a = along(iy - 1);
            const float b = along(iy);
            // Extrapolation can leave the 16-bit range, hence the saturation.
            out[r * x.count + k] = platform::SaturateCast<uint16_t>(
                static_cast<float>(static_cast<int32_t>(a + fy * (b - a) + 0.5f)));
        }
    }
}

// The same interpolation without rounding or limits, for the fractional grid gains.
void CAdaptiveLS2::Evaluate(const float* s, size_t c, const sAxis& x, const sAxis& y, float* out) {
    for (size_t r = 0; r < y.count; r++) {
        const size_t iy = y.index[r];
        const float fy = y.fraction[r];
        for (size_t k = 0; k < x.count; k++) {
            const size_t ix = x.index[k];
            const float fx = x.fraction[k];
            const float* above = s + (iy - 1) * c;
            const float* below = s + iy * c;
            const float a = above[ix - 1] + fx * (above[ix] - above[ix - 1]);
            const float b = below[ix - 1] + fx * (below[ix] - below[ix - 1]);
            out[r * x.count + k] = a + fy * (b - a);
        }
    }
}

// Rebuilds profile h as its mean plus two weighted basis maps, for red and then blue, and
// resamples both. The result lands wherever decompX and decompY point, so the caller must prepare
// these shared axes first: prepareThumbnailGainMaps for the thumbnail, TargetsToGrid for the
// shading grid.
void CAdaptiveLS2::calcGainMap(size_t h, uint16_t* red, uint16_t* blue) {
    const sALSDecomp* decompositions[2] = {&decomp1, &decomp2};
    uint16_t* maps[2] = {decompMapR, decompMapB};
    const size_t points = decompPoints;
    for (size_t d = 0; d < 2; d++) {
        const sALSDecomp& m = *decompositions[d];
        // Brings the offset to the scale of basis * scale, which carries 16 more fraction bits.
        const int64_t offset = int64_t{m.offset} * 65536;
        const __int128 w0 = __int128{m.coef[h]} * m.mult;
        const __int128 w1 = __int128{m.coef[kAls2MaxProfiles + h]} * m.mult;
        for (size_t c = 0; c < points; c++) {
            const int64_t e0 = int64_t{m.basis[c]} * m.scale + offset;
            const int64_t e1 = int64_t{m.basis[kAls2DecompPoints + c]} * m.scale + offset;
            // The 1 << 46 is half of the shift's unit and rounds to the nearest: a sum of 3 *
            // 2^46, which is 1.5, adds 2 to the mean. The products need 128 bits.
            const int64_t v =
                m.mean[h] + static_cast<int64_t>((e0 * w0 + e1 * w1 + (__int128{1} << 46)) >> 47);
            maps[d][c] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
        }
    }
    Evaluate(decompMapR, decompCols, decompX, decompY, red);
    Evaluate(decompMapB, decompCols, decompX, decompY, blue);
}

// Returns 1 once the maps are ready and 0 without buffers. mapsDone is -1 when all maps are
// current, otherwise the first profile still to compute; SetTake resets it, so a new set is
// expanded even if the thumbnail stays the same.
int CAdaptiveLS2::prepareThumbnailGainMaps(uint16_t width, uint16_t height, uint16_t cellW,
                                           uint16_t cellH, uint8_t shiftX, uint8_t shiftY,
                                           uint32_t scaleX, uint32_t scaleY) {
    const sThumbArgs args{width, height, cellW, cellH, shiftX, shiftY, scaleX, scaleY};
    if (args == lastThumbArgs && mapsDone == -1)
        return 1;
    if (!Allocated())
        return 0;
    if (!(args == lastThumbArgs)) {
        lastThumbArgs = args;
        // The thumbnail's cells in statistics-input pixels.
        const auto cell = [](uint16_t size, uint32_t scale, uint8_t shift) -> uint16_t {
            // A shift of 32 or more is undefined for a 32-bit value, so it counts as scale 0.
            const uint32_t s = shift < 32 ? scale >> shift : 0;
            if (s == 65536)
                return size;
            // Undoes the scaling: a cell of 8 at a scale of 32768, one half, covers 16 input
            // pixels.
            return s == 0 ? 0 : static_cast<uint16_t>(uint64_t{size} * 65536 / s);
        };
        const uint16_t cellX = cell(cellW, scaleX, shiftX);
        const uint16_t cellY = cell(cellH, scaleY, shiftY);
        const uint32_t cols = cellW == 0 ? 0 : width / cellW;
        const uint32_t rows = cellH == 0 ? 0 : height / cellH;
        thumbCols = static_cast<uint16_t>(cols < kAls2ThumbColumns ? cols : kAls2ThumbColumns);
        thumbRows = static_cast<uint16_t>(rows < kAls2ThumbRows ? rows : kAls2ThumbRows);
        // Also the stride between the profiles in gainMapR and gainMapB, so a different thumbnail
        // size invalidates all the maps.
        thumbPoints = static_cast<uint16_t>(thumbCols * thumbRows);
        // Positions are cell centres: cells of 16 pixels give 8, 24, 40.
        for (size_t k = 0; k < thumbCols; k++)
            thumbPosX[k] = static_cast<uint16_t>(k * cellX + cellX / 2);
        for (size_t k = 0; k < thumbRows; k++)
            thumbPosY[k] = static_cast<uint16_t>(k * cellY + cellY / 2);
        mapsDone = 0;
    }
    // Prepared on each rebuild, because TargetsToGrid may have turned the same two axes to the
    // shading grid since.
    AxisPrepare(set->decompX, decompCols, thumbPosX, thumbCols, &decompX);
    AxisPrepare(set->decompY, decompRows, thumbPosY, thumbRows, &decompY);
    for (int16_t h = mapsDone < 0 ? 0 : mapsDone; h < profileCount; h++)
        calcGainMap(static_cast<size_t>(h), gainMapR + h * thumbPoints, gainMapB + h * thumbPoints);
    // Used by getInvThumbMap, which therefore has to run after this method.
    AxisPrepare(gridPosX, gridCols, thumbPosX, thumbCols, &gridToThumbX);
    AxisPrepare(gridPosY, gridRows, thumbPosY, thumbRows, &gridToThumbY);
    mapsDone = -1;
    return 1;
}

// Samples the smoothed grid gains, as they are and not inverted, at the thumbnail's cell centres.
void CAdaptiveLS2::getInvThumbMap() {
    if (!Allocated())
        return;
    // One column or row leaves no interval to interpolate in, so the map is unity.
    if (gridCols < 2 || gridRows < 2) {
        for (size_t k = 0; k < kAls2ThumbPoints; k++)
            invThumbR[k] = invThumbB[k] = kUnityQ15;
        return;
    }
    Evaluate(gridGainR, gridCols, gridToThumbX, gridToThumbY, invThumbR);
    Evaluate(gridGainB, gridCols, gridToThumbX, gridToThumbY, invThumbB);
}

// Starts a scoring round. cyclePos is left alone, so a round spread over several frames goes on
// instead of starting again with each new measurement.
void CAdaptiveLS2::StatisticsMeasured(const sAls2Selection& frame) {
    als2Phase = kScoring;
    bAls2Update = true;
    selection = frame;
    bSelectionValid = true;
}

// Returns the chosen profile, or -1 while a round is unfinished or none is due. A normal call
// scores three candidates: with seven, the calls cover 0 to 2, 3 to 5 and 6, and the third one
// chooses. The first choice and fast mode score all of them in one call.
int16_t CAdaptiveLS2::determineALSprofile(float meanR, float meanB, const float* ratioR,
                                          const float* ratioB, const uint8_t* maskR,
                                          const uint8_t* maskB, int columns, int rows,
                                          uint8_t mode) {
    const uint16_t* list = nullptr;
    int16_t n = allCount;
    if (mode == 1) {
        list = list1;
        n = list1Count;
    } else if (mode == 2) {
        list = list2;
        n = list2Count;
    }
    const auto candidate = [&](uint32_t p) { return list ? list[p] : static_cast<uint16_t>(p); };
    const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
    uint32_t start;
    uint32_t span;
    if (startPhase != 0 || bFastMode) {
        start = cyclePos = 0;
        span = count;
    } else {
        // A newly loaded set can have fewer candidates than the position reached.
        if (cyclePos >= count)
            cyclePos = 0;
        start = cyclePos;
        span = kScoredPerFrame;
    }
    const uint32_t end = start + span < count ? start + span : count;
    const size_t points =
        columns > 0 && rows > 0 ? static_cast<size_t>(columns) * static_cast<size_t>(rows) : 0;
    if (als2Phase == kScoring || startPhase != 0) {
        for (uint32_t p = start; p < end; p++) {
            const uint16_t h = candidate(p);
            // The candidates' means are Q27: 201326592 is 1.5.
            const float r = static_cast<float>(candidateMeans[h]) / 134217728.0f;
            const float b = static_cast<float>(candidateMeans[kAls2MaxProfiles + h]) / 134217728.0f;
            // Without a measurement the distance counts as 0, so no candidate is ruled out for its
            // distance from the mean.
            const float d = NoMeasurement(meanR, meanB)
                                ? 0.0f
                                : (meanR - r) * (meanR - r) + (meanB - b) * (meanB - b);
            // Mode 1 scores its whole list regardless of distance. A score of 0 marks a candidate
            // as ruled out.
            if (mode != 1 && !(d < distThreshold)) {
                candidateScore[p] = 0;
                continue;
            }
            const uint16_t* mapR = gainMapR + h * thumbPoints;
            const uint16_t* mapB = gainMapB + h * thumbPoints;
            // A profile that fits the light cancels the shading, leaving the products nearly
            // constant, so the lowest variance wins.
            for (size_t k = 0; k < points && k < kAls2ThumbPoints; k++) {
                prodR[k] = maskR[k] ? ratioR[k] * static_cast<float>(mapR[k]) : 0.0f;
                prodB[k] = maskB[k] ? ratioB[k] * static_cast<float>(mapB[k]) : 0.0f;
            }
            candidateScore[p] =
                MaskedVariance(prodR, maskR, points) + MaskedVariance(prodB, maskB, points);
        }
        cyclePos = end;
        if (start + span < count)
            return -1;
        cyclePos = 0;
        als2Phase = kChoosing;
    } else if (als2Phase != kChoosing) {
        return -1;
    }
    // If no candidate has a score, the previous choice stands.
    int16_t choice = chosenProfile;
    double best = 0;
    for (uint32_t p = 0; p < count; p++) {
        const double s = candidateScore[p];
        // The first of equal scores wins: 0, 5, 3, 3 selects position 2.
        if (s != 0 && (best == 0 || s < best)) {
            best = s;
            choice = static_cast<int16_t>(candidate(p));
        }
    }
    als2Phase = kIdle;
    return choice;
}

// Between selectLow and selectHigh the mode stays as it was, which prevents flicker. With limits
// of 60 and 100 and gainB not above its threshold, 120 selects mode 1, 80 keeps it and 50 returns
// to 0. ApplyALS2 calls this after a choice, so the new mode governs the next round.
void CAdaptiveLS2::ListModeUpdate() {
    if (selection.value >= selectHigh)
        listMode = 1;
    else if (selection.gainB > gainThreshold)
        listMode = 2;
    else if (selection.value < selectLow)
        listMode = 0;
}

// Expands a profile into the target gains on the shading grid. An index outside the set leaves the
// earlier targets in place.
void CAdaptiveLS2::TargetsToGrid(int16_t candidate) {
    if (candidate < 0 || candidate >= profileCount)
        return;
    AxisPrepare(set->decompX, decompCols, gridPosX, gridCols, &decompX);
    AxisPrepare(set->decompY, decompRows, gridPosY, gridRows, &decompY);
    calcGainMap(static_cast<size_t>(candidate), targetGainR, targetGainB);
}

// Multiplies the planes in place, so each call needs a profile that has not had these gains yet.
// The base profile brings its own table size, while the adjusted one uses the engine's grid and,
// in half mode, only its left columns.
void CAdaptiveLS2::Apply(sLensShadingProfile* p, bool targets, bool normalised, bool halfRes,
                         bool base) {
    const auto gain = [&](size_t q, bool red) {
        if (targets)
            return static_cast<float>(red ? targetGainR[q] : targetGainB[q]);
        return red ? gridGainR[q] : gridGainB[q];
    };
    const auto scaled = [&](uint16_t v, float g) {
        // Q15 gain, rounded and held to 16 bits before the conversion: 2000 at 49152, which is
        // 1.5, gives 3000.
        float x = static_cast<float>(v) * g * (1.0f / kUnityQ15) + 0.5f;
        x = x < 0 ? 0 : (x > 65535 ? 65535 : x);
        auto out = static_cast<uint32_t>(x);
        // Unity is the ceiling for a normalised profile and the floor for any other.
        if (normalised)
            out = out > kLSUnityGain ? kLSUnityGain : out;
        else
            out = out < kLSUnityGain ? kLSUnityGain : out;
        return static_cast<uint16_t>(out);
    };
    const size_t rows = base ? p->tableHeight : gridRows;
    const size_t width = base ? p->tableWidth : gridCols;
    const size_t columns = base ? width : (gridCols >> halfShift);
    const size_t half = width / 2;
    for (size_t i = 0; i < rows && i < kLSMaxGridRows; i++) {
        for (size_t j = 0; j < columns && i * width + j < kLSMaxGridPoints; j++) {
            const size_t q = i * width + j;
            float gr;
            float gb;
            if (base && halfRes) {
                // The gains have half the base profile's columns, and one more.
                const size_t row = (half + 1) * i;
                // Even columns sit on a gain column and odd ones take the mean of their
                // neighbours. For a width of 8 the gain rows have 5 entries: column 3 averages 1
                // and 2, column 7 averages 3 and 4.
                if (j % 2 == 0) {
                    gr = gain(row + j / 2, true);
                    gb = gain(row + j / 2, false);
                } else {
                    const size_t left = row + (j - 1) / 2;
                    const size_t right = row + ((j + 1) / 2 < half ? (j + 1) / 2 : half);
                    gr = (gain(left, true) + gain(right, true)) / 2;
                    gb = (gain(left, false) + gain(right, false)) / 2;
                }
            } else {
                gr = gain(q, true);
                gb = gain(q, false);
            }
            p->plane[kLSPlaneRed][q] = scaled(p->plane[kLSPlaneRed][q], gr);
            p->plane[kLSPlaneBlue][q] = scaled(p->plane[kLSPlaneBlue][q], gb);
        }
    }
}

// The per-frame step: smooth the means and gains, score or choose if a measurement has come, then
// apply. The gains move before the choice, so a new target first shows in the smoothed gains on
// the following frame.
void CAdaptiveLS2::ApplyALS2(uint32_t meanR, uint32_t meanB, int16_t index,
                             sLensShadingProfile* adjusted, const float* ratioR,
                             const float* ratioB, const uint8_t* maskR, const uint8_t* maskB,
                             bool reprocess, bool normalised) {
    if (!bEnabled || (bSuspend && !reprocess) || !Allocated())
        return;
    // Reprocessing applies the given profile's gains at once and leaves the smoothed gains, the
    // means and the history as they are.
    if (reprocess) {
        if (index < 0)
            return;
        TargetsToGrid(index);
        Apply(adjusted, true, normalised, false, false);
        return;
    }
    // Converts Q12 to a float of at most 64: 4096 gives 1.0.
    const auto quarter = [](uint32_t q12) {
        const float v = static_cast<float>(q12) / 4096.0f;
        return v > 64.0f ? 64.0f : v;
    };
    const float j = quarter(meanR);
    const float l = quarter(meanB);
    const size_t points = size_t{gridRows} * gridCols;
    // Phase 1 starts from unity gains and unsmoothed means. Phase 2 waits for the first choice,
    // with the grid gains held still, and phase 0 is normal running.
    if (startPhase == 1) {
        for (size_t q = 0; q < points && q < kLSMaxGridPoints; q++) {
            gridGainR[q] = gridGainB[q] = kUnityQ15;
            targetGainR[q] = targetGainB[q] = kUnityGainQ15;
        }
        startPhase = 2;
        smoothedMeanR = j;
        smoothedMeanB = l;
    } else {
        // An empty earlier mean is replaced outright, as blending from it would drag the new value
        // off.
        if ((smoothedMeanR == 0 && smoothedMeanB == 0) ||
            (smoothedMeanR == kNoMeasurement && smoothedMeanB == kNoMeasurement)) {
            smoothedMeanR = j;
            smoothedMeanB = l;
        } else {
            const float w = static_cast<float>(meanSmoothing) / 256.0f;
            smoothedMeanR += (j - smoothedMeanR) * w;
            smoothedMeanB += (l - smoothedMeanB) * w;
        }
        if (startPhase == 0) {
            // gainSmoothing is the share of the old gain that is kept, unlike meanSmoothing, which
            // is the share of the new mean. At 192 a gain of 32768 with a target of 49152 moves to
            // 36864.
            const float w = static_cast<float>(256 - gainSmoothing) / 256.0f;
            for (size_t q = 0; q < points && q < kLSMaxGridPoints; q++) {
                gridGainR[q] += (static_cast<float>(targetGainR[q]) - gridGainR[q]) * w;
                gridGainB[q] += (static_cast<float>(targetGainB[q]) - gridGainB[q]) * w;
            }
            frameCounter++;
        }
    }
    if (!bAls2Update)
        return;
    // The first choice has no finished round before it, so it compares against the current means.
    if (startPhase == 2) {
        choiceMeanR = smoothedMeanR;
        choiceMeanB = smoothedMeanB;
    }
    const int16_t result = determineALSprofile(choiceMeanR, choiceMeanB, ratioR, ratioB, maskR,
                                               maskB, thumbCols, thumbRows, listMode);
    // Cleared only after the call, because determineALSprofile scores all candidates at once while
    // the phase is not 0.
    startPhase = 0;
    // The means for the choice change only between rounds, so candidates scored on different
    // frames are compared against the same values.
    if (als2Phase == kIdle) {
        choiceMeanR = smoothedMeanR;
        choiceMeanB = smoothedMeanB;
    }
    if (result >= 0) {
        if (bSelectionValid)
            ListModeUpdate();
        if (result != chosenProfile) {
            // Entry 0 is the current state and entry 1 the latest choice, both holding the same
            // profile. The shift therefore starts at entry 2, and the oldest entry drops out.
            for (size_t k = kAls2HistoryLength - 1; k >= 2; k--) {
                history[k] = history[k - 1];
                historyStamp[k] = historyStamp[k - 1];
            }
            history[0] = history[1] = result;
            historyStamp[0] = historyStamp[1] = frameCounter;
            chosenProfile = result;
            TargetsToGrid(result);
        }
    }
    Apply(adjusted, bFastMode, normalised, false, false);
}

// Applies the current gains to the base profile without choosing or smoothing. If it runs before
// ApplyALS2 in phase 1, it does the reset to unity itself and moves on to phase 2. The reset
// covers the whole arrays, since the base table can be larger than the grid.
void CAdaptiveLS2::ApplyALS2BaseProfile(int16_t index, sLensShadingProfile* base, bool reprocess,
                                        bool normalised, bool halfRes) {
    if (!bEnabled || (bSuspend && !reprocess) || !Allocated())
        return;
    if (reprocess) {
        if (index < 0)
            return;
        TargetsToGrid(index);
    } else if (startPhase == 1) {
        for (size_t q = 0; q < kLSMaxGridPoints; q++) {
            gridGainR[q] = gridGainB[q] = kUnityQ15;
            targetGainR[q] = targetGainB[q] = kUnityGainQ15;
        }
        startPhase = 2;
    }
    Apply(base, reprocess || bFastMode, normalised, halfRes, true);
}

// Refreshes the stamp of entry 0 to the present and gives the stamps as frames since the oldest
// entry, so a larger number is more recent. Stamps of 500, 480 and an oldest of 300 give 200, 180
// and 0; the differences are kept modulo 65536.
void CAdaptiveLS2::getALS2state(sALS2state* state) {
    historyStamp[0] = frameCounter;
    std::memcpy(state->history, history, sizeof(state->history));
    for (size_t k = 0; k + 1 < kAls2HistoryLength; k++)
        state->ages[k] =
            static_cast<uint16_t>(historyStamp[k] - historyStamp[kAls2HistoryLength - 1]);
    state->ages[kAls2HistoryLength - 1] = 0;
    state->method = static_cast<uint32_t>(method);
}
