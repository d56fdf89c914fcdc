// Face-weighted metering: scene average, faces and bodies through the tracker, scene key and
// target, dark and bright face corrections, presence status, smoothing, blend and rate limit.

#include "camera/algorithms/exposure/CAEAFEFDAssistFennel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algorithms/exposure/face_average.h"
#include "camera/algorithms/exposure/face_detections.h"
#include "camera/algorithms/exposure/face_services.h"
#include "camera/common/math/fixed_point.h"
#include "kfx/core/log.h"

namespace {

// Returns the centre-spot weight of one tile. Only the 6x6 block in rows and columns 5 to 10 is
// non-zero, and the table is mirrored about its middle. Row 9, for example, folds to ring 1 (10 -
// 9) and shares the weights of row 6.
constexpr uint32_t SpotRow(int r, int c) {
    constexpr uint32_t kOuter[6] = {0, 2, 14, 14, 2, 0};
    constexpr uint32_t kMiddle[6] = {2, 85, 502, 502, 85, 2};
    constexpr uint32_t kInner[6] = {14, 502, 2973, 2973, 502, 14};
    if (r < 5 || r > 10 || c < 5 || c > 10)
        return 0;
    const int ring = r <= 7 ? r - 5 : 10 - r;
    const uint32_t* row = ring == 0 ? kOuter : ring == 1 ? kMiddle : kInner;
    return row[c - 5];
}

// Builds the whole grid at compile time, so the per-frame code only indexes a constant.
constexpr auto MakeSpot() {
    struct T {
        uint32_t w[16][16];
    } t = {};
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            t.w[r][c] = SpotRow(r, c);
    return t;
}

constexpr auto kSpot = MakeSpot();

constexpr uint32_t SpotSum() {
    uint32_t s = 0;
    for (const auto& row : kSpot.w)
        for (uint32_t v : row)
            s += v;
    return s;
}
// The block sums to 2 * (32 + 1178 + 6978) = 16376, just under the 16384 that the trim limits in
// SceneAverage are measured against. With no bright trim the spot weights therefore never cross
// the bright limit.
static_assert(SpotSum() == 16376);

// Blends in Q10: w = 0 gives a and w = 1024 gives b. With w = 256, a = 100 and b = 200 the result
// is (768 * 100 + 256 * 200) >> 10 = 125. The products are 64-bit so that they cannot overflow,
// and w is not clamped here, so callers must keep it in range if they need a true mean.
int32_t Mix(int32_t w, int32_t a, int32_t b) {
    return static_cast<int32_t>(((int64_t{1024} - w) * a + int64_t{w} * b) >> 10);
}

// Keeps the low 32 bits, so a negative value is stored in the output and debug words as its two's
// complement pattern.
uint32_t Word(int64_t v) {
    return static_cast<uint32_t>(v);
}

// The trimmed, weighted mean of the tiles.
struct sSceneAverage {
    // The fractional mean feeds the rate limit's prediction, while the rounded one goes into the
    // integer blends.
    float average;
    int32_t rounded;
    uint32_t darkTrimmed;
    uint32_t brightTrimmed;
};

sSceneAverage SceneAverage(const sFDAEInputs& in, const sCAEFDExposureParameters& p, bool spot) {
    // The level above which bright tile mode starts to boost a tile depends on which weight table
    // is in use.
    const uint32_t threshold = spot ? 800 : 650;
    uint64_t keys[256];
    for (size_t r = 0; r < 16; r++) {
        for (size_t c = 0; c < 16; c++) {
            const uint32_t value = in.sceneTiles[r][c];
            uint64_t weight = spot ? kSpot.w[r][c] : in.tileWeights[r][c];
            // The boost grows linearly from 1 at the threshold. With the threshold at 650, a tile
            // at 1024 gets 1 + 1.5 * 374 / 374 = 2.5 times its weight.
            if (in.brightTileMode && value > threshold)
                weight = fixed::Truncate<uint32_t>((1 + 1.5 * (value - threshold) / 374) *
                                                   static_cast<double>(weight));
            // The value goes in the high half and the weight in the low half, so one integer
            // comparison sorts by brightness and carries the weight along. Masking keeps the
            // weight from spilling into the value.
            keys[r * 16 + c] = uint64_t{value} << 32 | (weight & 0xFFFFFFFFu);
        }
    }
    // A Shell sort in place, darkest tile first. The last gap must be 1, which makes the final
    // pass a plain insertion sort and guarantees full order; the trimming below depends on it.
    for (const size_t gap : {112, 48, 21, 7, 3, 1}) {
        for (size_t i = gap; i < 256; i++) {
            const uint64_t k = keys[i];
            size_t j = i;
            for (; j >= gap && keys[j - gap] > k; j -= gap)
                keys[j] = keys[j - gap];
            keys[j] = k;
        }
    }
    // Trims are in 1/1024 of a nominal total weight of 16384, not of the actual sum of the
    // weights. A darkTrim of 10 gives a limit of 160.
    const int64_t darkLimit = int64_t{p.darkTrim} * 16;
    const int64_t brightLimit = 16384 - int64_t{p.brightTrim} * 16;
    int64_t cumulative = 0;
    double sum = 0;
    double weights = 0;
    sSceneAverage out = {};
    for (const uint64_t key : keys) {
        const uint32_t value = static_cast<uint32_t>(key >> 32);
        const uint32_t weight = static_cast<uint32_t>(key);
        cumulative += weight;
        // The running weight already includes the current tile, so the tile that reaches the dark
        // limit is kept whole. With a limit of 160 and running weights of 100, 150 and 210, the
        // first two tiles are dropped and the third counts in full. At the bright end the tile
        // that crosses the limit is dropped whole. Bright tile mode skips the bright trim, as its
        // boosted weights can carry the sum past the nominal total.
        if (cumulative < darkLimit) {
            out.darkTrimmed++;
        } else if (!in.brightTileMode && cumulative > brightLimit) {
            out.brightTrimmed++;
        } else {
            sum += double(weight) * value;
            weights += weight;
        }
    }
    // If trimming or zero weights leave nothing, the average is 0 rather than a division by zero.
    out.average = weights > 0 ? static_cast<float>(sum / weights) : 0.0f;
    out.rounded = fixed::Truncate<int32_t>(out.average + 0.5);
    return out;
}

// The first bin at which the cumulative count reaches the fraction (Q10) of the total; -1 never.
int32_t PercentileBin(const uint32_t* h, uint32_t total, int16_t fraction) {
    // With a total of 2000 and a fraction of 512 the limit is 1000 counts. A limit of 0, as with
    // an empty histogram, is met at once and gives bin 0; a fraction above 1024 can ask for more
    // than the total and give -1.
    const uint32_t limit = (total * static_cast<uint32_t>(static_cast<uint16_t>(fraction))) >> 10;
    uint64_t cumulative = 0;
    for (int32_t b = 0; b < 256; b++) {
        cumulative += h[b];
        if (cumulative >= limit)
            return b;
    }
    return -1;
}

// The ratio of the histogram's mean on a cubic scale to its mean with the counts flattened by a
// power that falls with the light, in Q10: above 1024 a scene of light tones.
int32_t MeanRatio(const uint32_t* h, uint32_t total, uint16_t lux) {
    // The exponent is 1 at lux 0 and falls to 1/4 from lux 511 up, where log2(512) / 9 reaches 1.
    // With exponent 1 both means agree and the ratio is neutral; at 1/4, counts of 16 and 10000
    // become 2 and 10, so large peaks lose most of their pull.
    const double luxEqual = 1.0 / (1.0 + 3.0 * std::fmin(1.0, std::log2(double(lux) + 1.0) / 9.0));
    // Resampled bins holding less than 0.05% of the total are ignored in both means, which matters
    // because the flattening would otherwise magnify tiny counts.
    const int64_t threshold = static_cast<int64_t>(total * 0.0005);
    double sum = 0, weight = 0, poweredSum = 0, poweredWeight = 0;
    for (int i = 0; i < 256; i++) {
        // Output bin i collects the source bins from i^3 / 65536 up to (i + 1)^3 / 65536. Bin 128
        // starts at source position 32, so the dark source bins are spread over many output bins
        // and the bright ones are merged.
        const double a = double(i) * i * i / 65536.0;
        const double b = std::fmin(256.0, double(i + 1) * (i + 1) * (i + 1) / 65536.0);
        const int ba = static_cast<int>(a);
        const int bb = static_cast<int>(b);
        int64_t count = 0;
        // The interval lies inside a single source bin, so it takes just that share of its count.
        if (ba == bb) {
            count = static_cast<int64_t>((b - a) * h[ba]);
        } else {
            // Sums the whole bins from ba on, adds the covered part of the last one and then
            // subtracts the part of the first that lies before a.
            double s = 0;
            for (int k = ba; k < bb; k++)
                s += h[k];
            // The last interval ends exactly at 256, one past the histogram, so there is no
            // partial bin to read.
            if (bb < 256)
                s += (b - bb) * h[bb];
            count = static_cast<int64_t>(s) - static_cast<int64_t>((a - ba) * h[ba]);
        }
        if (count < threshold)
            continue;
        sum += double(i) * double(count);
        weight += double(count);
        const double powered = std::trunc(std::pow(double(count), luxEqual));
        poweredSum += i * powered;
        poweredWeight += powered;
    }
    const int32_t mean = weight > 0 ? static_cast<int32_t>(sum / weight + 0.5) : 0;
    int32_t poweredMean =
        poweredWeight > 0 ? static_cast<int32_t>(poweredSum / poweredWeight + 0.5) : 0;
    // Avoids a zero divisor. With an empty histogram both means are 0 and the ratio comes out as
    // 0, which the caller then clamps.
    poweredMean = poweredMean == 0 ? 1 : poweredMean;
    return static_cast<int32_t>(double(mean) / poweredMean * 1024);
}

struct sSceneTarget {
    int32_t target;
    int32_t keyScale;  // Filtered.
    // Low, centre and high percentile bins, in that order.
    int32_t bins[3];
};

sSceneTarget SceneTarget(const sFDAEInputs& in, const sCAEFDExposureParameters& p,
                         sCAEFDExposureState* state) {
    const uint32_t* h = in.histogram;
    // Summed in 64 bits, then narrowed for the percentile arithmetic.
    uint64_t total64 = 0;
    for (int b = 0; b < 256; b++)
        total64 += h[b];
    const uint32_t total = static_cast<uint32_t>(total64);
    if ((in.debugFlags & 0x10) != 0)
        std::memcpy(state->histogramCopy, h, sizeof(state->histogramCopy));
    sSceneTarget out = {};
    out.bins[0] = PercentileBin(h, total, p.lowPercentile);
    out.bins[1] = PercentileBin(h, total, p.centrePercentile);
    out.bins[2] = PercentileBin(h, total, p.highPercentile);
    const int32_t divisor = out.bins[0] + out.bins[2];
    // Shows where the centre percentile lies between the outer two: 1024 means the midpoint. Bins
    // 20, 110 and 200 give 110 * 2048 / 220 = 1024. A zero sum gives 0 instead of a division.
    const int32_t keyScale = divisor != 0 ? out.bins[1] * 2048 / divisor : 0;

    int32_t scale = MeanRatio(h, total, in.sceneLux);
    // Moves one eighth of the way to the new value each frame. The previous value arrives with the
    // inputs, not from the state, so whoever fills them must carry it over.
    out.keyScale = (keyScale + 7 * in.prevKeyScale) / 8;
    // The filtered key can only raise the histogram's ratio, and only by a quarter of the gap: a
    // ratio of 1000 with a key of 1400 gives 1100.
    if (out.keyScale > scale)
        scale += (out.keyScale - scale) / 4;
    // std::clamp needs ordered bounds, so if the configured maximum lies below the minimum, the
    // minimum is used for both.
    scale = std::clamp<int32_t>(scale, p.keyScaleMin, std::max(p.keyScaleMin, p.keyScaleMax));

    const int64_t strength = scale <= 1024 ? p.lowKeyStrength : p.highKeyStrength;
    // Scales the default target by 1 + strength * (scale - 1024) in Q20, so a scale of 1024 leaves
    // it unchanged. With scale 1536, strength 512 and default 200 the factor is 1.25 and the
    // target 250. Low and high keys have separate strengths.
    int64_t target = ((scale * strength - strength * 1024 + 1048576) * p.sceneTargetDefault) >> 20;
    if (scale > 1024 && total != 0) {
        // Measures the top bin's share of the pixels, less 5% (51.2 in Q10). As that share grows,
        // the high-key target is pulled back to the default. At 10%, c is 51 and c4 is 204, about
        // a fifth of the way; from roughly 30% the default applies fully.
        const int32_t c = fixed::Truncate<int32_t>(double(h[255]) * 1024 / total - 51.2);
        if (c >= 1) {
            const int64_t c4 = std::min(4 * c, 1024);
            target = ((1024 - c4) * target + c4 * p.sceneTargetDefault) >> 10;
        }
    }
    out.target = static_cast<int32_t>(target);
    return out;
}

// Reported through the warning line, with 1 in place of the zero denominator.
#define FDAE_DENOMINATOR(den, ...)        \
    do {                                  \
        if ((den) == 0) {                 \
            KFX_WARN_ALWAYS(__VA_ARGS__); \
            (den) = 1;                    \
        }                                 \
    } while (0)

// The face weight after the corrections for faces that would come out too dark or too bright.
int32_t CorrectFaceWeight(int32_t fw0, int32_t sceneAverage, int32_t faceAverage,
                          int32_t sceneTarget, int32_t faceTarget, sBodyDebug* debug) {
    const auto note = [debug](size_t word, int64_t v) {
        if (debug != nullptr)
            debug->word[word] = Word(v);
    };
    int32_t fw = fw0;
    // Exposing average to target gives the face a brightness of faceAverage * target / average.
    // The two tests below keep that result between 80 and 240.
    int32_t average = Mix(fw0, sceneAverage, faceAverage);
    int32_t target = Mix(fw0, sceneTarget, faceTarget);
    note(46, fw0);
    note(47, average);
    note(48, target);
    // Here e is the gain that puts the face exactly at limit. The wanted weight makes the mixed
    // target equal e times the mixed average, which solves to num / den. With scene average 400,
    // scene target 200, face average 40 and face target 160, a limit of 80 gives e = 2, num =
    // -600, den = -680 and a weight of 903.
    const auto adjusted = [&](float e, int32_t limit) {
        const int32_t expectedSceneAve = fixed::Truncate<int32_t>(e * double(sceneAverage));
        const int32_t num = sceneTarget - expectedSceneAve;
        int32_t den = num - faceTarget + limit;
        // The limit only selects the wording of the warning; the arithmetic is the same for both.
        if (limit == 80) {
            FDAE_DENOMINATOR(den,
                             "Divide by 0: Den = sceneTarget(%d) - expectedSceneAve(%d) - "
                             "faceTarget(%d) + minFaceAve(%d)=0",
                             sceneTarget, expectedSceneAve, faceTarget, limit);
        } else {
            FDAE_DENOMINATOR(den,
                             "Divide by 0: Den = sceneTarget(%d) - expectedSceneAve(%d) - "
                             "faceTarget(%d) + maxFaceAve(%d)=0",
                             sceneTarget, expectedSceneAve, faceTarget, limit);
        }
        const int32_t minW = static_cast<int32_t>(int64_t{num} * 1024 / den);
        // This step can raise the weight but not lower it, except to the ceiling of 1024. Then
        // only two thirds of the move is made: from 300 towards 903 gives (300 + 1806) / 3 = 702.
        const int32_t m2 = std::min(std::max(fw, minW), 1024);
        const int32_t w = (fw + 2 * m2) / 3;
        note(49, w);
        note(50, Mix(w, sceneAverage, faceAverage));
        note(51, Mix(w, sceneTarget, faceTarget));
        note(43, fixed::Truncate<int32_t>(e * 100.0));
        note(44, m2);
        return w;
    };
    // The test is cross-multiplied, so a zero average needs no special case.
    if (int64_t{target} * faceAverage < int64_t{80} * average) {
        const float e = 80.0f / static_cast<float>(std::max(faceAverage, 1));
        const int32_t fw1 = adjusted(e, 80);
        // The face brightness at the gain that brings the scene average to 400. The same equation
        // then yields the weight at which the scene reaches that level, and it caps the correction
        // so that lifting a dark face does not blow out the scene. Continuing the numbers above,
        // atMax is 40, num2 is -200, den2 is -320 and the cap is 640, so 702 is cut to 640.
        const int32_t atMax =
            fixed::Truncate<int32_t>(double(faceAverage) * 400 / std::max(sceneAverage, 1));
        const int32_t num2 = sceneTarget - 400;
        int32_t den2 = num2 - faceTarget + atMax;
        FDAE_DENOMINATOR(den2,
                         "Divide by 0: Den = sceneTarget(%d) - maxSceneAve(%d) - faceTarget(%d) "
                         "+ faceAveWhenSceneReachMax(%d)=0",
                         sceneTarget, 400, faceTarget, atMax);
        const int32_t maxW =
            std::max(static_cast<int32_t>(int64_t{num2} * 1024 / den2), faceAverage);
        fw = std::min(fw1, maxW);
        // Both must be recomputed with the new weight, because the bright test below judges the
        // corrected result.
        average = Mix(fw, sceneAverage, faceAverage);
        target = Mix(fw, sceneTarget, faceTarget);
        note(52, fw);
        note(53, average);
        note(54, target);
        note(45, maxW);
    }
    if (faceAverage > 0 && int64_t{target} * faceAverage > int64_t{240} * average) {
        const float e = 240.0f / static_cast<float>(faceAverage);
        int32_t fwB = adjusted(e, 240);
        // In very low light the faces' brightness says little: the correction fades out.
        const int32_t brighter = std::max(faceAverage, sceneAverage);
        // At 10 or less nothing of the bright correction is applied, at 30 half, and from 50 all
        // of it.
        if (brighter < 10)
            fwB = fw;
        else if (brighter < 50)
            fwB = fw + static_cast<int32_t>(double(brighter - 10) * (fwB - fw) / 40);
        fw = fwB;
    }
    if (fw != fw0) {
        // Ties the correction to the starting weight so that small faces do not swing the
        // exposure: none up to 128, half at 192 and full from 256.
        const double coef = std::clamp((fw0 - 128) / 128.0, 0.0, 1.0);
        fw = static_cast<int32_t>(coef * (fw - fw0) + fw0);
    }
    return fw;
}

// Maps the frame's detections into the metering grid, runs the tracker on them and takes its
// filtered face average and area (in 1/256 tile); the unfiltered ones go to the unfiltered blend.
// Counts beyond the record's arrays are logged and taken as none.
void TrackFaces(const sFDAEInputs& in, CQNFDAETracking& tracker, float expoChange,
                sCAEFDExposureState* state, sFDAEOutputs* out, int32_t* faceAverage,
                int32_t* area) {
    _sROIInfoNode* node = in.node;
    sBodyDebug* body = out->bodyDebug;
    sNonFilterParameters& nf = out->nonFilter;
    const bool trace = (in.debugFlags & 4) != 0;
    const auto note = [body](size_t word, int64_t v) {
        if (body != nullptr)
            body->word[word] = Word(v);
    };
    uint32_t faces = node->faceCount;
    uint32_t objects = node->objectCount;
    note(55, node->frameNumber);
    // Each rectangle is rewritten in place, so the node holds grid coordinates afterwards and must
    // not be passed through here a second time.
    const auto map = [&](_sWindowtem* r) {
        MapObjectAbsoluteRectToStats(in.statsX0, in.statsY0, in.statsWidth, in.statsHeight,
                                     in.channel, in.baseCropOnly, node->frameNumber, in.statsShiftX,
                                     in.statsShiftY, in.statsScaleX, in.statsScaleY, r, r);
    };
    if (faces > kROIMaxFaces) {
        CLogger::Print("QNFD2 !!!WARNING!!!Invalid QNFD input for face: %u=0x%x => force 0\n",
                       faces, faces);
        faces = 0;
    } else {
        for (uint32_t i = 0; i < faces; i++)
            map(&node->faces[i].rect);
    }
    if (objects > kROIMaxObjects) {
        CLogger::Print("QNFD2 !!!WARNING!!!Invalid QNFD input for objects: %u=0x%x => force 0\n",
                       objects, objects);
        objects = 0;
    } else {
        for (uint32_t i = 0; i < objects; i++)
            map(&node->objects[i].rect);
    }
    // The exposure change and the debug buffer must be set before Process, which runs this frame's
    // tracking.
    tracker.SetExposureChange(expoChange);
    tracker.SetBodyDebug(body);
    note(17, node->cameraOrientation);
    // The index is checked against the array's capacity before use, not against this frame's
    // object count.
    if (node->selectedObject < kROIMaxObjects)
        note(18, fixed::Truncate<int32_t>(double(node->objects[node->selectedObject].confidence) *
                                          1024));
    tracker.Process(in.channel, node->timestamp, node->frameNumber, in.sceneTiles, in.objectWeights,
                    node->faces, static_cast<int>(faces), node->objects, static_cast<int>(objects),
                    in.freeResponse);
    int filteredAverage = 0, filteredArea = 0, unfilteredAverage = 0, unfilteredArea = 0;
    // On failure the caller's zeros stay in faceAverage and area, and the unfiltered weight keeps
    // the 0 set before the call, so the frame is metered from the scene unless a fading weight
    // remains.
    const int rc = tracker.getFaceAverageAndWeight(&filteredAverage, &filteredArea,
                                                   &unfilteredAverage, &unfilteredArea);
    if (rc == 0) {
        *faceAverage = filteredAverage;
        *area = filteredArea;
        // The factor is 4 here against 8 for the filtered weight, so one tile of area (256) gives
        // 64 rather than 128.
        nf.faceWeight = 4 * sqrti(static_cast<uint32_t>(std::max(unfilteredArea, 0)));
        nf.faceAverage = Word(unfilteredAverage);
    } else if (trace) {
        CLogger::Print("QNFD2[%d]:getFaceAverageAndWeight failed with error=%d\n", in.channel, rc);
    }
    // Runs even when the averages could not be read.
    copyCoverageMapToState(tracker, state);
    if (out->deepShadowOut != nullptr) {
        const sQNFDDeepShadow& d = tracker.getDeepShadowIndicators();
        *out->deepShadowOut = {d.contrastIn, d.contrastOut};
    }
    // The tracker outlives this call and the debug buffer belongs to the caller, so the pointer
    // must not stay behind.
    tracker.SetBodyDebug(nullptr);
}

// The presence status after this frame's tracker count n, and the face average to use.
int32_t FollowPresence(sCAEFDExposureState* state, int n, float expoChange, int32_t faceAverage) {
    // With no face to measure, the last average is scaled by the exposure change, since the same
    // face would look that much brighter or darker now.
    const auto follow = [&] {
        return fixed::Truncate<int32_t>(expoChange * double(state->prevFaceAverage) + 0.5);
    };
    // A face goes from NEW to TRACKING on the next frame with records; STABLE is set later by the
    // caller. A face that returns while LOST or FADING starts again as NEW, and the count of
    // present frames restarts from 1.
    if (n >= 1) {
        if (state->status == FD_STATUS_NEW)
            state->status = FD_STATUS_TRACKING;
        else if (state->status != FD_STATUS_TRACKING && state->status != FD_STATUS_STABLE)
            state->status = FD_STATUS_NEW;
        state->presentCount++;
        state->absentCount = 0;
    } else {
        if (state->status == FD_STATUS_NEW || state->status == FD_STATUS_TRACKING ||
            state->status == FD_STATUS_STABLE) {
            state->status = FD_STATUS_LOST;
            faceAverage = follow();
        } else {
            // LOST lasts one frame and then becomes FADING. The weight tested next is still last
            // frame's, because smoothing runs after this function; once it has decayed to 0 the
            // status returns to INIT and the remembered face is dropped.
            if (state->status == FD_STATUS_LOST)
                state->status = FD_STATUS_FADING;
            if (state->faceSceneWeight == 0) {
                state->status = FD_STATUS_INIT;
                faceAverage = 0;
            } else if (state->status == FD_STATUS_INIT) {
                faceAverage = 0;
            } else {
                faceAverage = follow();
            }
        }
        state->absentCount++;
        state->presentCount = 0;
    }
    return faceAverage;
}

// The same blend, stronger, for local tone mapping: how much brighter the faces want to be than
// the exposure makes them, at most 4; 1 without a face.
float LtmFaceAdjustRatio(int32_t blend, int32_t sceneAverage, int32_t faceAverage,
                         int32_t sceneTarget, int32_t faceTarget, uint32_t aeAverage,
                         uint32_t aeTarget) {
    if (faceAverage < 1 || blend < 1)
        return 1.0f;
    // Doubles the blend but stops at 921, about 90%, so the scene always keeps some share.
    const int32_t b2 = static_cast<int32_t>(std::min(2.0 * blend, 921.6));
    const int64_t avgL = ((int64_t{1024} - b2) * sceneAverage + int64_t{b2} * faceAverage) >> 10;
    const int64_t tgtL = ((int64_t{1024} - b2) * sceneTarget + int64_t{b2} * faceTarget) >> 10;
    const double den = double(avgL) * double(aeTarget);
    // Divides the target-to-average ratio of the stronger blend by that of the exposure. With
    // blend 256, scene average 200, face average 100 and both targets 200, the exposure average is
    // 175 and the stronger one 150, giving 200 * 175 / (150 * 200), about 1.17. A zero denominator
    // counts as the maximum of 4.
    const double ratio = den != 0 ? std::min(double(tgtL) * aeAverage / den, 4.0) : 4.0;
    return ratio > 0 ? static_cast<float>(ratio) : 1.0f;
}

}  // namespace

void copyCoverageMapToState(const CQNFDAETracking& tracker, sCAEFDExposureState* state) {
    // The size comes from the destination, so the tracker's map must be at least that large.
    std::memcpy(state->faceCoverageMap, tracker.CoverageMap(), sizeof(state->faceCoverageMap));
}

// The order of steps matters: the tracker runs before the presence status is updated, the status
// reads the old smoothed weight before smoothing replaces it, and the previous-frame values are
// stored only after the rate limit has used them. The reset flag, the debug outputs, the node and
// the tracker may be null; state, params and out may not.
void computeExposureParameters(const sFDAEInputs& in, bool* resetFlag, sCAEFDExposureState* state,
                               const sCAEFDExposureParameters* params, sFDAEOutputs* out) {
    const sCAEFDExposureParameters& p = *params;
    sBodyDebug* body = out->bodyDebug;
    const auto note = [body](size_t word, int64_t v) {
        if (body != nullptr)
            body->word[word] = Word(v);
    };
    if (out->debugParams != nullptr)
        *out->debugParams = {};
    if (body != nullptr)
        *body = {};
    const bool reset = resetFlag != nullptr && *resetFlag;
    if (reset) {
        // The length is the offset of params from the start of the structure while the clear
        // begins at faceCoverageMap, so the map has to stay the first member. Everything ahead of
        // params is wiped and params is kept.
        const sCAEFDExposureParameters keep = state->params;
        std::memset(state->faceCoverageMap, 0, offsetof(sCAEFDExposureState, params));
        state->params = keep;
        // Starting from 1 rather than 0 keeps the divisor of the prediction non-zero, and it lies
        // below the level of 10 at which the rate limit becomes active.
        state->prevSceneAverageF = 1.0f;
        state->prevAeAverage = 1;
        state->prevAeAverageF = 1.0f;
        state->prevSceneAverage = 1;
    } else {
        state->frameID++;
    }
    // Channels without a tracker meter the scene alone.
    CQNFDAETracking* tracker = getQNFDTrackerForChannel(in.channel);
    // The tracker keeps its own history, which would otherwise carry old faces into the freshly
    // cleared state.
    if (tracker != nullptr && reset)
        tracker->reset();
    setQNFDv2DebugFlags(0x300 | ((in.debugFlags & 4) != 0 ? 0x00E : 0) |
                        ((in.debugFlags & 8) != 0 ? 0x1000 : 0));
    sNonFilterParameters& nf = out->nonFilter;
    // Cleared first because TrackFaces writes it only on success.
    nf.faceWeight = 0;
    const bool trace = (in.debugFlags & 4) != 0;
    if (trace && in.faceRects != nullptr) {
        for (int i = 0; i < in.faceCnt; i++) {
            const sCIspFDRect& r = in.faceRects[i];
            CLogger::Print("BDAE[%d]: face %d at %u,%u size %ux%u (%.3f x %.3f)\n", in.channel, i,
                           r.x, r.y, r.width, r.height,
                           in.statsWidth != 0 ? double(r.width) / in.statsWidth : 0.0,
                           in.statsHeight != 0 ? double(r.height) / in.statsHeight : 0.0);
        }
    }

    // The scene's trimmed, weighted mean and the exposure change since the last frame.
    const size_t master = IAEFaceServices::instance != nullptr
                              ? IAEFaceServices::instance->MasterChannel(in.channel)
                              : in.channel;
    const size_t master3A = IAEFaceServices::instance != nullptr
                                ? IAEFaceServices::instance->Master3AChannel(in.channel)
                                : in.channel;
    // Without the face services both lookups return the channel itself, which cannot be 1 and 0 at
    // once, so spot metering then stays off.
    const bool spot = master == 1 && master3A == 0 && in.spotMode;
    const sSceneAverage scene = SceneAverage(in, p, spot);
    const int32_t sceneAverage = scene.rounded;
    // A previous value of 0 means there is nothing to compare with, so the change is taken as 1.
    // Going from 10000 to 20000 gives 2.
    const float expoChange =
        state->prevEIT != 0 ? static_cast<float>(double(in.EIT) / double(state->prevEIT)) : 1.0f;
    state->prevEIT = in.EIT;
    nf.sceneAverage = Word(sceneAverage);
    if (trace)
        CLogger::Print("BDAE[%d]: Step 1/Scene: average %.2f trimmed dark %u bright %u\n",
                       in.channel, double(scene.average), scene.darkTrimmed, scene.brightTrimmed);

    // The faces and bodies through the tracker.
    int32_t faceAverage = 0;
    int32_t area = 0;
    if (in.node != nullptr && tracker != nullptr)
        TrackFaces(in, *tracker, expoChange, state, out, &faceAverage, &area);

    // Face weight: 128 for one tile of face, 1024 for 64.
    int32_t faceWeight = static_cast<int32_t>(8 * sqrti(static_cast<uint32_t>(std::max(area, 0))));
    // A multiplier of zero or less leaves the weight as it is.
    if (in.faceWeightMultiplier > 0)
        faceWeight = fixed::Truncate<int32_t>(faceWeight * double(in.faceWeightMultiplier));
    note(6, faceWeight);
    note(7, faceAverage);
    // Reads back debug word 5, so it has to come after the tracking step. A black scene is marked
    // with the largest positive value.
    if (body != nullptr)
        note(42, sceneAverage != 0 ? int64_t{body->word[5]} * 1024 / sceneAverage : 0x7FFFFFFF);

    // The scene's key and its target.
    const sSceneTarget key = SceneTarget(in, p, state);
    if (out->debugParams != nullptr)
        out->debugParams->keyScale = Word(key.keyScale);
    nf.sceneTarget = in.sceneTargetNF;
    const int32_t sceneTarget = key.target;
    int32_t faceTarget = p.faceTarget;
    if (out->debugParams != nullptr)
        out->debugParams->sceneTarget = Word(sceneTarget);
    nf.faceTarget = Word(faceTarget);
    if (trace)
        CLogger::Print("BDAE[%d]: Step 3: bins %d %d %d key %d target %d\n", in.channel,
                       key.bins[0], key.bins[1], key.bins[2], key.keyScale, sceneTarget);

    // Faces that would come out too dark or too bright.
    int32_t fw = faceWeight;
    if (in.bdaeEnabled != 0 && faceWeight >= 1)
        fw =
            CorrectFaceWeight(faceWeight, sceneAverage, faceAverage, sceneTarget, faceTarget, body);
    const int32_t intendedWeight = std::max(0, std::min(fw, int32_t{p.maxFaceWeight}));
    // The unfiltered weight may go to 8/7 of the configured maximum, so 896 allows 1024. The
    // ceiling of 1024 is essential: further down 1024 - w is computed unsigned and would wrap for
    // a larger weight.
    const int32_t cap = std::min(static_cast<int32_t>(p.maxFaceWeight * 8 / 7.0), 1024);
    nf.faceWeight = std::min<uint32_t>(nf.faceWeight, static_cast<uint32_t>(std::max(cap, 0)));
    note(34, intendedWeight);
    note(36, faceAverage);
    note(1, state->status);

    // Presence: the status follows whether the tracker holds records, and while it holds none
    // the face average follows the exposure from the last one.
    int faces = 0;
    int bodies = 0;
    const int n = tracker != nullptr ? tracker->getFaceAndBodyCounts(&faces, &bodies) : 0;
    // Must come before the smoothing below, since it decides on last frame's weight.
    faceAverage = FollowPresence(state, n, expoChange, faceAverage);
    note(0, state->status);

    // Smoothing of the face weight over frames.
    if (in.firstFrame || reset) {
        // With no usable history the weight is taken over at once.
        state->faceSceneWeight = static_cast<uint16_t>(intendedWeight);
    } else {
        // Moves one eighth of the way each frame, rounding down. That rounding lets a fading
        // weight reach exactly 0 (7 becomes 6, and 1 becomes 0), which the return to INIT depends
        // on. A rising weight settles slightly low: heading for 512 it stops at 505.
        state->faceSceneWeight =
            static_cast<uint16_t>((7 * uint32_t{state->faceSceneWeight} + intendedWeight) >> 3);
        // While some weight remains, a zero average would be blended in as a black face and
        // brighten the picture, so the last one is carried forward instead.
        if (faceAverage == 0 && state->faceSceneWeight != 0)
            faceAverage = fixed::Truncate<int32_t>(expoChange * double(state->prevFaceAverage));
    }
    if (state->status == FD_STATUS_INIT)
        faceAverage = 0;
    state->prevFaceAverage = static_cast<uint16_t>(std::clamp(faceAverage, 0, 0xFFFF));
    if (out->debugParams != nullptr) {
        out->debugParams->lowKeyBin = Word(key.bins[0]);
        out->debugParams->centreKeyBin = Word(key.bins[1]);
        out->debugParams->highKeyBin = Word(key.bins[2]);
    }
    for (size_t r = 0; r < 16; r++)
        for (size_t c = 0; c < 16; c++)
            state->sceneTiles[r][c] = in.sceneTiles[r][c];

    // The blend of scene and faces.
    int32_t blend = state->faceSceneWeight;
    if (blend != 0 && faceAverage > 1.2 * sceneAverage && faceAverage > 0.9 * faceTarget) {
        // A face well above both the scene and 90% of its target gets up to 20% more weight and up
        // to about a ninth less target, which darkens it. With target and average both 180, inc is
        // 0.1, so a blend of 405 becomes 445 and the target 180 - 0.1 * 19 / 0.2, cut to 170. The
        // unfiltered face target was stored earlier and is not affected.
        const double inc =
            faceTarget > 0 ? std::min(0.2, (faceAverage - 0.9 * faceTarget) / faceTarget) : 0.2;
        blend = static_cast<int32_t>((1 + inc) * blend);
        faceTarget = static_cast<int32_t>(
            faceTarget - inc * static_cast<int32_t>(faceTarget * 0.11111111) / 0.2);
    }
    // The increase above can exceed the configured maximum, so the limit is applied again.
    blend = std::min(blend, int32_t{p.maxFaceWeight});
    blend = std::max(blend, 0);
    note(35, blend);
    note(37, faceAverage);
    // Adding 512 rounds to nearest, unlike the unfiltered blend below, which rounds down.
    uint32_t aeAverage =
        Word(((int64_t{1024} - blend) * sceneAverage + int64_t{blend} * faceAverage + 512) >> 10);
    const uint32_t aeTarget =
        Word(((int64_t{1024} - blend) * sceneTarget + int64_t{blend} * faceTarget + 512) >> 10);
    const uint64_t w = nf.faceWeight;
    nf.aeAverage = static_cast<uint32_t>(((1024 - w) * nf.sceneAverage + w * nf.faceAverage) >> 10);
    nf.aeTarget = static_cast<uint32_t>(((1024 - w) * nf.sceneTarget + w * nf.faceTarget) >> 10);

    // Rate limit: a stable or fading face may not move the metered brightness more than
    // the scene's own change explains.
    if (!in.firstFrame && state->prevAeAverage > 10 && state->prevSceneAverage > 10 && !reset) {
        // This promotion sits inside the guard, so after a very dark frame it waits even if the
        // face has been present for 24 frames.
        if (state->status == FD_STATUS_TRACKING && state->presentCount >= 24)
            state->status = FD_STATUS_STABLE;
        if ((state->status == FD_STATUS_STABLE || state->status == FD_STATUS_FADING) &&
            !in.freeResponse) {
            // Scales the last metered value by the scene's own change. If the scene goes from 100
            // to 120 and the last value was 150, the prediction is 180 and the result is held
            // between 175 and 184. The guard above also keeps the divisor away from zero.
            const double predicted =
                double(scene.average) * state->prevAeAverageF / state->prevSceneAverageF;
            const uint32_t lo = fixed::Truncate<uint32_t>(predicted * 0.975);
            const uint32_t hi = fixed::Truncate<uint32_t>(predicted * 1.025);
            // The upper bound is raised to the lower if needed, because std::clamp requires
            // ordered bounds.
            aeAverage = std::clamp(aeAverage, lo, std::max(lo, hi));
        }
    }

    // Cleared so that one request causes one reset; the local copy served the rest of this call.
    if (resetFlag != nullptr)
        *resetFlag = false;
    state->prevFaceAverage = static_cast<uint16_t>(std::clamp(faceAverage, 0, 0xFFFF));
    state->prevSceneAverageF = scene.average;
    state->prevSceneAverage = static_cast<uint16_t>(std::clamp(sceneAverage, 0, 0xFFFF));
    // The limited value is stored, so the next prediction continues from what was really output.
    // The integer copy saturates at 16 bits while the float keeps the full value.
    state->prevAeAverage = static_cast<uint16_t>(std::min<uint32_t>(aeAverage, 0xFFFF));
    state->prevAeAverageF = static_cast<float>(aeAverage);
    if (out->debugParams != nullptr) {
        out->debugParams->faceAverage = Word(faceAverage);
        out->debugParams->intendedWeight = Word(intendedWeight);
        out->debugParams->blend = Word(blend);
        out->debugParams->aeAverage = aeAverage;
        out->debugParams->aeTarget = aeTarget;
        out->debugParams->darkTrimmed = scene.darkTrimmed;
        out->debugParams->brightTrimmed = scene.brightTrimmed;
    }
    out->aeAverage = aeAverage;
    out->aeTarget = aeTarget;

    // Uses the raised blend, the lowered face target and the rate-limited average, so the ratio is
    // relative to the exposure that is actually requested.
    out->ltmFaceAdjustRatio = LtmFaceAdjustRatio(blend, sceneAverage, faceAverage, sceneTarget,
                                                 faceTarget, aeAverage, aeTarget);
    if (trace)
        CLogger::Print("QNFD2[%d]: Final: status %u face %d weight %d blend %d ae %u/%u\n",
                       in.channel, state->status, faceAverage, intendedWeight, blend, aeAverage,
                       aeTarget);
}
