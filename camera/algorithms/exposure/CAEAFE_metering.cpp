// Metering: tile luma from the statistics, the metered brightness, its statistics, the lux
// estimates and the brightness target.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/data/ae_tables.h"
#include "camera/common/math/fixed_point.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

// Bias factor against the host's bias, on a log-spaced curve: above 2x the bias is eased.
constexpr float kBiasX[] = {1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1, 2, 4, 8, 16};
// Each entry pairs with the kBiasX entry of the same index: identity up to 2, then 2.85 for 4, 6
// for 8 and 12 for 16. Both arrays need nine entries, because BiasFactor reads index 8 directly.
constexpr float kBiasFactor[] = {1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1, 2, 2.85f, 6, 12};

// Interpolates linearly between the two neighbouring points. A bias of 3 lies halfway between 2
// and 4, so the result is 2 + 0.5 * 0.85 = 2.425.
float BiasFactor(float b) {
    if (b <= kBiasX[0])
        return kBiasFactor[0];
    // This early return is also what bounds the search below: past it, b is less than the last
    // point, so the loop stops at index 8 or earlier.
    if (b >= kBiasX[8])
        return kBiasFactor[8];
    size_t i = 1;
    while (kBiasX[i] < b)
        i++;
    const float t = (b - kBiasX[i - 1]) / (kBiasX[i] - kBiasX[i - 1]);
    return kBiasFactor[i - 1] + t * (kBiasFactor[i] - kBiasFactor[i - 1]);
}

}  // namespace

// Weighted mean in 255ths, rounded down: alpha 255 takes the new value outright and alpha 0 keeps
// the old one. With value 200, old 100 and alpha 51 the result is (10200 + 20400) / 255 = 120. The
// products are 64-bit so large brightness values do not wrap.
uint32_t CAEAFE::IIRFilterBrightness(uint32_t value, uint32_t old, uint8_t alpha) {
    return static_cast<uint32_t>((uint64_t{alpha} * value + uint64_t{255u - alpha} * old) / 255);
}

// Lux grows with the brightness and the binning gain (256 is 1.0) and falls with the exposure-gain
// product eit. The result is capped at 65535, which is also what a zero eit gives.
// EstimateCurrentBrightness() holds the inverse of this formula, so a change here needs one there.
float CAEAFE::EstimateLuxLevel(float brightness, uint16_t binning, uint64_t eit) const {
    // The scaled brightness loses its fraction before the division, so moving the truncation would
    // change the estimate slightly. The shift needs luxExponent below 32.
    const double scaled = std::trunc(static_cast<double>(brightness) *
                                     static_cast<double>(1u << luxExponent) * luxCalibration);
    const double divisor = static_cast<double>(eit) * 100000.0;
    if (divisor == 0)
        return 65535.0f;
    const double lux = binning / 256.0 * pixelClock * scaled / divisor;
    return static_cast<float>(lux < 65535.0 ? lux : 65535.0);
}

// Entry point for one frame. It either derives the brightness from a forced lux, without reading
// tiles, or measures it from the tiles that SetStats left in tileStats.
uint32_t CAEAFE::EstimateCurrentBrightness() {
    if (forcedLux != 0) {
        luxMean = luxP25 = luxP75 = forcedLux;
        luxF = static_cast<float>(forcedLux);
        // EstimateLuxLevel solved for the brightness, with the binning gain taken as 1.0.
        const double divisor =
            static_cast<double>(pixelClock) * (double(1u << luxExponent) * luxCalibration);
        const float b = divisor == 0 ? 0.0f
                                     : static_cast<float>(static_cast<double>(currentEIT) *
                                                          100000.0 * forcedLux / divisor);
        meanBrightness = p25Brightness = p75Brightness = b;
        // Previous and current estimate get the same value, so no step from an older measurement
        // remains for the next filtered frame.
        prevSceneBrightnessEstimate = curSceneBrightnessEstimate = rawBrightness =
            fixed::Truncate<uint32_t>(b);
        return curSceneBrightnessEstimate;
    }
    // This has to happen before the measurement: SummariseTileBrightness filters against
    // prevSceneBrightnessEstimate and needs the last frame's result there.
    prevSceneBrightnessEstimate = curSceneBrightnessEstimate;
    // Without tiles the estimate becomes 0 and is then raised to 1. The tile luma, mean brightness
    // and lux values keep what the last measured frame left in them.
    const uint32_t b = tileStats != nullptr ? EstimateCurrentBrightness(tileStats) : 0;
    curSceneBrightnessEstimate = b > 1 ? b : 1;
    return curSceneBrightnessEstimate;
}

// Turns the channel sums of each tile into one luma value with the outstanding gains applied, and
// tracks the darkest tile, the brightest tile and the largest change since the last frame. It then
// hands over to SummariseTileBrightness.
uint32_t CAEAFE::EstimateCurrentBrightness(const _TILE_Stat_Elem* tiles) {
    tileLumaMin = UINT32_MAX;
    tileLumaMax = 0;
    tileChangeMax = 0;

    // The gains that the statistics have not seen yet, with the white balance of red and blue.
    const uint32_t a = meta != nullptr ? meta->ae.digitalGainRest : 0x100;
    // An ISP gain of zero is read as 1.0, since it would otherwise make every luma zero.
    const uint32_t c = meta != nullptr && meta->ae.ispGain != 0 ? meta->ae.ispGain : 0x100;
    const uint32_t d = meta != nullptr ? meta->ae.evMinusRatio : 0x100;
    const uint32_t redGain = meta != nullptr ? meta->awb.calGains.r : kAWBUnityCalGain;
    const uint32_t blueGain = meta != nullptr ? meta->awb.calGains.b : kAWBUnityCalGain;
    // 8192 stands for a factor of 1.0 here, as clip below divides by it.
    const uint64_t m = meta != nullptr ? meta->statsGain : 8192;
    const uint32_t cR =
        static_cast<uint32_t>((((uint64_t{a} * redGain / 256) * c / 256) * d) / 256);
    // Green has no white balance factor, so the division by 4 puts it straight on the scale where
    // 16384 is 1.0: gains of 256 give 256 * 256 / 4 = 16384. MeterWindows repeats these three
    // products, so keep the two in step.
    const uint32_t cG =
        static_cast<uint32_t>(((uint64_t{a} * c / 4) % (uint64_t{1} << 24)) * d / 256);
    const uint32_t cB =
        static_cast<uint32_t>((((uint64_t{a} * blueGain / 256) * c / 256) * d) / 256);
    const uint64_t fR = uint64_t{cR} * pseudoYWeights[0];
    const uint64_t fG = uint64_t{cG} * pseudoYWeights[1];
    const uint64_t fB = uint64_t{cB} * pseudoYWeights[2];

    const uint32_t rows = numTilesY < kAEMaxTileRows ? numTilesY : kAEMaxTileRows;
    // Columns are read in whole groups of four: a 30-column grid is read up to column 28.
    const uint32_t cols = (numTilesX < kAEMaxTileColumns ? numTilesX : kAEMaxTileColumns) / 4 * 4;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t col = 0; col < cols; col++) {
            // The row stride is numTilesX, not the rounded cols. SetStats drops the tiles of a
            // grid wider than the engine holds, so that this stride matches the records.
            const _TILE_Stat_Elem& t = tiles[r * numTilesX + col];
            // A tile with a zero count gets luma and colour 0, which also avoids dividing by zero.
            const uint64_t n = t.count[0];
            uint32_t luma = 0;
            uint32_t colour = 0;
            if (n != 0) {
                // Channel mean with two fractional bits: a mean of 100 becomes 400. The cap at
                // 1023 keeps it within ten bits, so a channel cannot spill into its neighbour in
                // the packed word.
                const auto mean10 = [n](uint64_t sum) {
                    const uint64_t v = 4 * sum / n;
                    return static_cast<uint32_t>(v < 1023 ? v : 1023);
                };
                // Red sits in bits 0 to 9, green in 10 to 19 and blue in 20 to 29.
                colour = mean10(t.red[0]) | mean10(t.green[0]) << 10 | mean10(t.blue[0]) << 20;
                // Limits a channel to a mean of 256 after the statistics gain. With m at 16384 a
                // mean of 200 doubles to 400 and is cut to 256.
                const auto clip = [m, n](uint64_t sum) {
                    const uint64_t v = m * sum / 8192;
                    return v < 256 * n ? v : 256 * n;
                };
                // The sum is formed in double because gain, weight and channel sum multiplied
                // together could wrap 64 bits at high gains.
                const double sum = static_cast<double>(fR) * static_cast<double>(clip(t.red[0])) +
                                   static_cast<double>(fG) * static_cast<double>(clip(t.green[0])) +
                                   static_cast<double>(fB) * static_cast<double>(clip(t.blue[0]));
                // 16384 undoes the gain scale and 1024 the weight scale: at unity gains, weights
                // that add up to 1024 leave a grey tile at its own mean.
                luma = fixed::Truncate<uint32_t>(sum / 16384.0 / 1024.0 / static_cast<double>(n));
            }
            tileColour[r][col] = colour;
            tileLumaMin = luma < tileLumaMin ? luma : tileLumaMin;
            tileLumaMax = luma > tileLumaMax ? luma : tileLumaMax;
            // Takes the larger minus the smaller, since an unsigned difference would wrap. It must
            // run before prevTileLuma is overwritten below.
            const uint32_t change = luma > prevTileLuma[r][col] ? luma - prevTileLuma[r][col]
                                                                : prevTileLuma[r][col] - luma;
            tileChangeMax = change > tileChangeMax ? change : tileChangeMax;
            tileLuma[r][col] = luma;
            prevTileLuma[r][col] = luma;
        }
    }
    // With no tile read, the minimum would still be its UINT32_MAX start value.
    if (rows == 0 || cols == 0)
        tileLumaMin = 0;
    return SummariseTileBrightness();
}

// Reduces the tile luma to filtered mean and quartiles, derives the lux values from them, then
// meters the raw brightness in the way meteringMode selects. It returns that brightness, filtered
// against the previous estimate.
uint32_t CAEAFE::SummariseTileBrightness() {
    float mean = 0;
    float p25 = 0;
    float p75 = 0;
    CalculateAverageBrightness(mean, p25, p75);
    // Seeding the history with the new values makes the blend below return them unchanged on the
    // first frame.
    if (firstFrameAfterReset) {
        prevMean = mean;
        prevP25 = p25;
        prevP75 = p75;
    }
    // A preflash frame is neither smoothed nor written into the history here, so its brightness
    // does not leak into the frames that follow.
    if (!preflash) {
        const float alpha = brightnessConvSpeed;
        mean = (mean * alpha + prevMean * (255 - alpha)) / 255;
        p25 = (p25 * alpha + prevP25 * (255 - alpha)) / 255;
        p75 = (p75 * alpha + prevP75 * (255 - alpha)) / 255;
        prevMean = mean;
        prevP25 = p25;
        prevP75 = p75;
    }
    meanBrightness = mean;
    p25Brightness = p25;
    p75Brightness = p75;
    luxF = EstimateLuxLevel(mean, binningGain, currentEIT);
    // Adding 0.5 rounds to the nearest whole lux, while luxF keeps the fraction for the target
    // curve.
    luxMean = fixed::Truncate<uint32_t>(luxF + 0.5);
    luxP25 = fixed::Truncate<uint32_t>(EstimateLuxLevel(p25, binningGain, currentEIT) + 0.5);
    luxP75 = fixed::Truncate<uint32_t>(EstimateLuxLevel(p75, binningGain, currentEIT) + 0.5);

    // Must be called after rawBrightness has its new value, because it copies it.
    const auto setWords = [this] {
        meteringWords[0] = rawBrightness;
        meteringWords[1] = faceMeteringParams[5];
        meteringWords[6] = 0;
    };
    switch (meteringMode) {
    case 1:
        // SceneAE fills sceneWeights, which the next line reads, so the order matters. Its mask of
        // bright zones goes to the host through sceneResults.
        sceneResults[4] = SceneAE();
        rawBrightness = ComputedWeightedSum(tileLuma, sceneWeights);
        setWords();
        break;
    case 3:
        if (fdState != nullptr) {
            // fdAE delivers two things: the raw brightness through the pointer, and a target that
            // replaces inputTargetBrightness.
            inputTargetBrightness =
                fdAE(firstFrameAfterReset || preflash, tileLuma, tileWeights, spatialFDAEWeights,
                     &rawBrightness, inputTargetBrightness, &fdState->firstFrame);
        } else {
            rawBrightness = ComputedWeightedSum(tileLuma, tileWeights);
        }
        break;
    case 2: {
        uint32_t raw = 0;
        // When no window can be metered, rawBrightness keeps its earlier value and the
        // tile-weighted brightness is not refreshed.
        if (MeterWindows(raw)) {
            rawBrightness = raw;
            tileWeightedBrightness = ComputedWeightedSum(tileLuma, tileWeights);
        }
        break;
    }
    default:
        rawBrightness = ComputedWeightedSum(tileLuma, tileWeights);
        setWords();
        break;
    }
    // After a reset or during a preflash the raw value is returned at once, since the previous
    // estimate belongs to other conditions.
    if (firstFrameAfterReset || preflash)
        return rawBrightness;
    return IIRFilterBrightness(rawBrightness, prevSceneBrightnessEstimate, brightnessConvSpeed);
}

// Meters up to four windows with the gains and clipping of the tile path and averages them. It
// returns false and leaves raw untouched when statistics or metadata are missing or no window is
// enabled.
bool CAEAFE::MeterWindows(uint32_t& raw) const {
    if (stats == nullptr || meta == nullptr)
        return false;
    const auto& slots = StatWindowSlotsGet(*stats);
    const uint64_t m = meta->statsGain;
    const uint32_t a = meta->ae.digitalGainRest;
    const uint32_t c = meta->ae.ispGain != 0 ? meta->ae.ispGain : 0x100;
    const uint32_t d = meta->ae.evMinusRatio;
    const uint64_t gains[3] = {
        (((uint64_t{a} * meta->awb.calGains.r / 256) * c / 256) * d) / 256,
        ((uint64_t{a} * c / 4) % (uint64_t{1} << 24)) * d / 256,
        (((uint64_t{a} * meta->awb.calGains.b / 256) * c / 256) * d) / 256,
    };
    uint64_t sum = 0;
    uint32_t enabled = 0;
    for (size_t w = 0; w < 4; w++) {
        if (stats->aeWindowEnabled[w] == 0)
            continue;
        const _AEAWB_Stat_Elem& e = slots.aeAwb[w];
        const uint64_t n = e.count[0];
        const uint32_t sums[3] = {e.red[0], e.green[0], e.blue[0]};
        uint64_t value = 0;
        for (size_t k = 0; k < 3; k++) {
            const uint64_t clipped = m * sums[k] / 8192 < 256 * n ? m * sums[k] / 8192 : 256 * n;
            // Gain times weight is divided by 16384 before it meets the channel sum, in integers,
            // so results can differ slightly from the tile path, which divides last.
            value += clipped * (gains[k] * pseudoYWeights[k] / 16384);
        }
        sum += DivideOrZero(value / 1024, n);
        enabled++;
    }
    if (enabled == 0)
        return false;
    // Enabled windows count equally, whatever their pixel count: values of 100 and 200 give 150.
    // An enabled window with a zero count still raises the divisor.
    raw = static_cast<uint32_t>(sum / enabled);
    return true;
}

// Sorts a copy of the tile luma, reads the quartiles by position and averages what remains after
// the brightest tiles are left out.
void CAEAFE::CalculateAverageBrightness(float& mean, float& p25, float& p75) {
    uint32_t values[kAEMaxTileRows * kAEMaxTileColumns];
    const uint32_t rows = numTilesY < kAEMaxTileRows ? numTilesY : kAEMaxTileRows;
    const uint32_t cols = numTilesX < kAEMaxTileColumns ? numTilesX : kAEMaxTileColumns;
    size_t n = 0;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++)
            values[n++] = tileLuma[r][c];
    }
    // Must come before the percentile lines, where n - 1 would wrap for an empty grid.
    if (n == 0) {
        mean = p25 = p75 = 0;
        return;
    }
    const auto before = [](uint32_t x, uint32_t y) { return compareBrightnessValues(x, y) < 0; };
    std::sort(values, values + n, before);
    // Takes the lower neighbour rather than interpolating: 256 tiles give index 63 here and 191
    // for the upper quartile.
    p25 = static_cast<float>(values[25 * (n - 1) / 100]);
    p75 = static_cast<float>(values[75 * (n - 1) / 100]);
    // As many of the brightest tiles are dropped as the shorter side of the grid has: a 16 x 16
    // grid loses 16 and averages 240. A single tile leaves nothing, and the mean is then 0.
    const size_t leftOut = rows < cols ? rows : cols;
    const size_t kept = n > leftOut ? n - leftOut : 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < kept; i++)
        sum += values[i];
    mean = kept == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(kept);
}

int32_t compareBrightnessValues(uint32_t a, uint32_t b) {
    // The sign of a - b, without the wrap of a difference that does not fit.
    return static_cast<int32_t>(a > b) - static_cast<int32_t>(a < b);
}

// Writes the position of each tile in ascending brightness order, 0 being the darkest. Ranks are
// unique even among equal values, so a rank threshold drops an exact number of tiles.
void CAEAFE::RankWindows(const uint32_t in[kAEMaxTileRows][kAEMaxTileColumns],
                         uint32_t out[kAEMaxTileRows][kAEMaxTileColumns]) const {
    const uint32_t rows = numTilesY < kAEMaxTileRows ? numTilesY : kAEMaxTileRows;
    const uint32_t cols = numTilesX < kAEMaxTileColumns ? numTilesX : kAEMaxTileColumns;
    uint16_t order[kAEMaxTileRows * kAEMaxTileColumns];
    const size_t n = size_t{rows} * cols;
    for (size_t i = 0; i < n; i++)
        order[i] = static_cast<uint16_t>(i);
    // An insertion sort: equal values keep tile order.
    const auto value = [&](uint16_t i) { return in[i / cols][i % cols]; };
    for (size_t i = 1; i < n; i++) {
        const uint16_t moving = order[i];
        size_t j = i;
        // The strict comparison is what keeps equal values in tile order; with >= they would be
        // swapped.
        for (; j > 0 && value(order[j - 1]) > value(moving); j--)
            order[j] = order[j - 1];
        order[j] = moving;
    }
    // Inverts the sorted list. Values 30, 10, 20 give the order 1, 2, 0 and thus the ranks 2, 0,
    // 1.
    for (size_t rank = 0; rank < n; rank++)
        out[order[rank] / cols][order[rank] % cols] = static_cast<uint32_t>(rank);
}

// Weighted mean of b under w, leaving out the outlierClipCnt brightest tiles. The result is
// rounded down.
uint32_t CAEAFE::ComputedWeightedSum(const uint32_t b[kAEMaxTileRows][kAEMaxTileColumns],
                                     const uint32_t w[kAEMaxTileRows][kAEMaxTileColumns]) {
    const uint32_t rows = numTilesY < kAEMaxTileRows ? numTilesY : kAEMaxTileRows;
    const uint32_t cols = numTilesX < kAEMaxTileColumns ? numTilesX : kAEMaxTileColumns;
    const uint32_t n = rows * cols;
    uint32_t ranks[kAEMaxTileRows][kAEMaxTileColumns];
    const bool clipping = outlierClipCnt != 0;
    if (clipping)
        RankWindows(b, ranks);
    const auto kept = [&](uint32_t r, uint32_t c) {
        // The first test guards the unsigned subtraction: a clip count of n or more keeps no tile
        // instead of wrapping. Ranks are filled only when clipping is on, so they must not be read
        // otherwise.
        return !clipping || (n > outlierClipCnt && ranks[r][c] < n - outlierClipCnt);
    };
    uint64_t sum = 0;
    uint64_t weights = 0;
    uint64_t plain = 0;
    uint32_t keptCount = 0;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++) {
            if (!kept(r, c))
                continue;
            sum += uint64_t{b[r][c]} * w[r][c];
            weights += w[r][c];
            plain += b[r][c];
            keptCount++;
        }
    }
    // If the kept tiles all weigh zero, their unweighted mean is used.
    if (weights == 0) {
        sum = plain;
        weights = keptCount;
    }
    // Reached when no tile was kept at all; sum is 0 then, so a divisor of 1 yields 0.
    if (weights == 0) {
        KFX_ERROR("%s: The sum of weights is 0.", Name());
        weights = 1;
    }
    return static_cast<uint32_t>(sum / weights);
}

// Rebuilds the centre weights for the current crop. tileWeights follows only while the host has
// not supplied weights of its own; centerWeightFDAE is updated either way.
void CAEAFE::AdjustTileWeightingMatrix(uint16_t fullHeight, uint16_t fullWidth, uint16_t cropHeight,
                                       uint16_t cropWidth) {
    const auto zoom = [](uint16_t full, uint16_t crop) {
        // Full size over crop size, held between 1 and 4: 4000 over 2000 gives 2. A crop of zero
        // counts as the strongest zoom.
        const float z = crop == 0 ? 4.0f : static_cast<float>(full) / crop;
        return z < 1.0f ? 1.0f : (z > 4.0f ? 4.0f : z);
    };
    const float zv = zoom(fullHeight, cropHeight);
    const float zh = zoom(fullWidth, cropWidth);
    if (zv == 1.0f && zh == 1.0f) {
        CopyBuiltInWeights();
        if (!tileWeightsFromHost) {
            for (size_t r = 0; r < 16; r++) {
                for (size_t c = 0; c < 16; c++)
                    tileWeights[r][c] = centerWeightFDAE[r][c];
            }
        }
        return;
    }
    // A Gaussian profile of rings, narrower as the zoom grows, mixed with the built-in weights.
    const auto profile = [](float z, double p[8]) {
        // A larger zoom scales the erf argument up, which moves more of the mass into the inner
        // rings.
        const double u = z / 8.9;
        double e[9];
        for (int k = 1; k <= 8; k++)
            e[k] = std::erf(k * u);
        double d[8];
        d[0] = e[1];
        double total = d[0];
        for (int k = 1; k < 8; k++) {
            // Each ring gets the Gaussian mass between its two edges. The differences telescope,
            // so total ends up as e[8], and the normalised profile sums to 63.94788.
            d[k] = e[k + 1] - e[k];
            total += d[k];
        }
        for (int k = 0; k < 8; k++)
            p[k] = total == 0 ? 0 : 63.94788 * d[k] / total;
    };
    double pv[8];
    double ph[8];
    profile(zv, pv);
    profile(zh, ph);
    for (size_t i = 0; i < 8; i++) {
        for (size_t j = 0; j < 8; j++) {
            // i and j count outwards from the centre, while the table holds its outer corner at
            // [0][0], hence the reversed indices.
            const double builtIn = kAECentreWeightQuadrant[7 - i][7 - j];
            const auto weight =
                fixed::Truncate<uint16_t>(0.5 * pv[i] * ph[j] + 0.5 * builtIn + 0.5);
            // One weight is mirrored into four tiles: i = 0 addresses rows 7 and 8, i = 7 rows 0
            // and 15.
            const size_t rows[2] = {7 - i, 8 + i};
            const size_t cols[2] = {7 - j, 8 + j};
            for (size_t r : rows) {
                for (size_t c : cols) {
                    centerWeightFDAE[r][c] = weight;
                    if (!tileWeightsFromHost)
                        tileWeights[r][c] = weight;
                }
            }
        }
    }
}

// Compares eight surrounding zones with the centre (zones 9 and 10) and sets a weight for each
// zone by whether it is brighter, darker or similar. It writes sceneWeights and sceneResults and
// returns a bit mask of the bright zones.
uint32_t CAEAFE::SceneAE() {
    const sCAESceneDynamicMeteringParams& p = sceneParams;
    const uint32_t rows = numTilesY < 16 ? numTilesY : 16;
    const uint32_t cols = numTilesX < 16 ? numTilesX : 16;
    uint64_t zoneSum[11] = {};
    uint32_t zoneCount[11] = {};
    uint64_t overall = 0;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++) {
            const uint8_t z = kAESceneZones[r][c];
            // Tiles of zone 0 enter the overall mean but no zone mean. Values in the zone table
            // must stay within 0 to 10 to fit these arrays.
            if (z != 0) {
                zoneSum[z] += tileLuma[r][c];
                zoneCount[z]++;
            }
            overall += tileLuma[r][c];
        }
    }
    const int64_t centreCount = zoneCount[9] + zoneCount[10];
    const int64_t ref =
        centreCount == 0 ? 0 : static_cast<int64_t>(zoneSum[9] + zoneSum[10]) / centreCount;
    // The limits lie a fraction of the centre brightness away from it. A centre of 100 with
    // divisors 4 (bright) and 2 (dark) gives 125 and 50; a divisor of zero means no distance at
    // all.
    const int64_t brightDiv = p.brightDivisor == 0 ? 0 : ref / p.brightDivisor;
    const int64_t darkDiv = p.darkDivisor == 0 ? 0 : ref / p.darkDivisor;
    const int64_t hi = ref + brightDiv < 255 ? ref + brightDiv : 255;
    const int64_t lo = ref - darkDiv > 0 ? ref - darkDiv : 0;

    int64_t centre = p.centreWeight;
    uint32_t mask = 0;
    int64_t weight[11] = {};
    int64_t zoneMean[11] = {};
    for (uint32_t z = 1; z <= 8; z++) {
        const int64_t mean =
            zoneCount[z] == 0 ? 0 : static_cast<int64_t>(zoneSum[z] / zoneCount[z]);
        zoneMean[z] = mean;
        if (mean > hi) {
            mask |= 1u << (z - 1);
            const double f = mean >= 255 ? static_cast<double>(256 - mean) : 1.0;
            const double g = 2 * hi >= 256 ? 1.0 : static_cast<double>(256 - 2 * hi);
            // In effect this is 0.5 or 1. When hi is below 128, g is at least 2, so f / g cannot
            // exceed 0.5; from 128 on g is 1 and a mean up to 255 earns the full brightWeight.
            const double ratio = f / g > 0.5 ? f / g : 0.5;
            weight[z] = static_cast<int64_t>(ratio * p.brightWeight);
        } else if (mean < lo) {
            // A darker zone weighs more: base 100 and mean 40 give 80. Each dark zone also takes
            // centreDarkStep away from the centre.
            const int64_t w = static_cast<int64_t>(p.darkWeightBase) - mean / 2;
            weight[z] = w > 0 ? w : 0;
            centre -= p.centreDarkStep;
        } else {
            weight[z] = p.normalWeight;
        }
    }
    // However many zones are dark, the centre does not fall below the normal weight.
    centre = centre > static_cast<int64_t>(p.normalWeight) ? centre : p.normalWeight;
    weight[10] = centre;
    weight[9] = centre - p.innerCentreOffset;
    weight[0] = 0;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++) {
            const int64_t w = weight[kAESceneZones[r][c]];
            // Zone 9 may have gone negative through innerCentreOffset; it becomes 0 before the
            // conversion to unsigned.
            sceneWeights[r][c] = w > 0 ? static_cast<uint32_t>(w) : 0;
        }
    }
    // Here every outer zone counts once, whatever its number of tiles. This mean is only reported;
    // metering uses sceneWeights.
    int64_t numerator = centre * ref;
    int64_t denominator = centre;
    for (uint32_t z = 1; z <= 8; z++) {
        numerator += weight[z] * zoneMean[z];
        denominator += weight[z];
    }
    sceneResults[0] = static_cast<uint32_t>(ref);
    sceneResults[1] = denominator == 0 ? 0 : static_cast<uint32_t>(numerator / denominator);
    sceneResults[2] = rows * cols == 0 ? 0 : static_cast<uint32_t>(overall / (rows * cols));
    sceneResults[3] = p.brightWeight;
    return mask;
}

// Scales the target by the lux curve, then by the bias. The result is at least 1.
uint32_t CAEAFE::CalculateTargetBrightness(uint32_t, uint32_t target) {
    if (luxTargetEnabled && luxCurveCount > 0) {
        const float lux = luxF;
        const uint8_t n = luxCurveCount;
        int32_t factor;
        if (lux <= luxCurveLux[0]) {
            factor = luxCurveFactor[0];
        } else if (lux >= luxCurveLux[n - 1]) {
            factor = luxCurveFactor[n - 1];
        } else {
            // lux is below the last point here, so the search ends on a valid index, and the point
            // before it exists because lux exceeds the first.
            size_t j = 1;
            while (j < n && luxCurveLux[j] < lux)
                j++;
            const auto l = static_cast<int32_t>(lux);
            // Position between the two points in 256ths. With 100 lux at factor 256 and 200 lux at
            // 128, 150 lux gives w = 128 and factor 192, which turns a target of 60 into 45.
            const int32_t w = DivideOrZero((l - luxCurveLux[j - 1]) * 256,
                                           int32_t{luxCurveLux[j]} - luxCurveLux[j - 1]);
            factor = luxCurveFactor[j - 1] +
                     ((int32_t{luxCurveFactor[j]} - luxCurveFactor[j - 1]) * w >> 8);
        }
        target = static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(factor)} * target / 256);
    }
    // While exposure is held, the stored biasBase applies linearly, past the eased curve, and
    // biasRatio and biasBase stay as they are.
    if (holdExposure) {
        const auto held = static_cast<uint32_t>(uint64_t{biasBase} * target / 256);
        return held > 1 ? held : 1;
    }
    // The bias acts through the target from here on, so the ratio that GetMetaDataExpBias
    // multiplies into the exposure returns to 1.0.
    if (biasRatio != 0x100) {
        biasRatio = 0x100;
        biasBase = internalBias;
    }
    // internalBias is in 256ths: 1024 is 4.0, which the curve eases to 2.85, so a target of 40
    // becomes 114.
    const float factor = BiasFactor(static_cast<float>(internalBias) / 256.0f);
    const auto result = fixed::Truncate<uint32_t>(factor * static_cast<double>(target) + 0.5);
    return result > 1 ? result : 1;
}
