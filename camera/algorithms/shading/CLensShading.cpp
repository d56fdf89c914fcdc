/*
 * Turns a host's lens-shading calibration into gain profiles for a stream and into the tables and
 * register values that the hardware reads. A calibration is checked once by sLSCalibration::Make
 * and afterwards read in place. For a stream whose output and resampled sizes differ,
 * GenerateLSParamFESCroppedImage has to fill the working planes first. Generate then computes the
 * geometry, gains, colour ratios and optional normalisation of a profile, NormalizeAdjustedProfile
 * may split off a common factor, and GetLSConfigsFromProfiles lays out the tables.
 * SetLSParamFullImage must come before the configurations, which report the grid size it stores.
 */
#include "camera/algorithms/shading/CLensShading.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "camera/common/math/CInterpolation.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;
using platform::SaturateCast;

namespace {

constexpr size_t kGroup = 4;  // Columns worked in single precision together.

// Bounds the grid for the profile planes and for the gain table, in which each grid row takes two
// table rows. Later loops rely on this and do not test again.
bool GridFits(const sCIspLSCChannelDescriptor& d) {
    return d.gridWidth >= 1 && d.gridWidth <= kLSMaxGridColumns && d.gridHeight >= 1 &&
           d.gridHeight <= kLSMaxGridRows &&
           size_t{d.gridWidth} * d.gridHeight <= kLSMaxGridPoints &&
           2 * size_t{d.gridHeight} * LSTablePitch(d.gridWidth) <= kLSTableBytes;
}

// The divisor of normalised gains: 1.1 times the largest maximum gain.
uint32_t NormalisingDivisor(uint16_t maxGain) {
    // A largest gain of 16384 gives 18022, which leaves the normalised gains below unity.
    return static_cast<uint32_t>(1.1f * static_cast<float>(maxGain));
}

// Adding half the divisor rounds to nearest: a gain of 16384 over 18022 is 7447.4 and gives 7447.
uint32_t Normalised(uint32_t gain, uint32_t f) {
    return static_cast<uint32_t>(
        DivideOrZero(uint64_t{f} / 2 + uint64_t{gain} * kLSUnityGain, uint64_t{f}));
}

// Values outside 16 bits stop at the ends instead of wrapping, since a wrapped gain would turn a
// bright corner dark.
uint16_t Clamp16(int64_t v) {
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// Q29 ratio num / den, as the four-column groups compute it and as the rest do.
uint32_t RatioFloat(uint32_t num, uint32_t den) {
    return SaturateCast<uint32_t>(536870912.0f / static_cast<float>(den) * static_cast<float>(num));
}
uint32_t RatioInteger(uint32_t num, uint32_t den) {
    // The quotient is cut before the multiplication, so equal gains of 3 give 536870910, two less
    // than the Q29 one.
    return SaturateCast<uint32_t>(DivideOrZero(uint64_t{1} << 29, uint64_t{den}) * num);
}

}  // namespace

// Checks a host record and, if it holds, fills a calibration that points into the record. The
// gains are not copied, so the record must outlive the result. On refusal *out is left as it was.
bool sLSCalibration::Make(const void* record, size_t bytes, sLSCalibration* out) {
    if (!record || bytes < kLSCConfigureHeaderBytes)
        return false;
    sCIspCmdTovraChLSCConfigure header;
    // Copying just the header avoids relying on the record's alignment or on bytes beyond the size
    // tested above.
    std::memcpy(&header, record, kLSCConfigureHeaderBytes);
    sLSCalibration c{};
    std::memcpy(c.channels, header.channels, sizeof(c.channels));
    c.channelKind = header.channelKind;
    c.width = header.width;
    c.height = header.height;
    c.data = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(record) +
                                               kLSCConfigureHeaderBytes);
    // Counts whole 16-bit gains; an odd last byte is ignored.
    c.entries = (bytes - kLSCConfigureHeaderBytes) / sizeof(uint16_t);
    // The full-image table has channel 0's grid, the profiles channel 1's.
    const auto& g0 = c.channels[0];
    const auto& g1 = c.channels[1];
    // A cell of zero is refused because Resample divides positions by the cell size.
    if (!GridFits(g0) || !GridFits(g1) || g1.cellWidth == 0 || g1.cellHeight == 0)
        return false;
    // Every channel is read over both grids, the full-image one and the profile one, so each must
    // cover the larger width and the larger height.
    const size_t columns = g0.gridWidth > g1.gridWidth ? g0.gridWidth : g1.gridWidth;
    const size_t rows = g0.gridHeight > g1.gridHeight ? g0.gridHeight : g1.gridHeight;
    for (const auto& d : c.channels) {
        // The pitch is given in bytes and used in gains. For a 17 x 13 grid with a pitch of 17
        // gains, the last one needed is entry 12 * 17 + 17 = 221 after the channel's offset.
        const size_t pitch = d.rowPitch / 2;
        if (d.rowPitch % 2 != 0 || pitch < columns ||
            d.dataOffset + (rows - 1) * pitch + columns > c.entries)
            return false;
    }
    *out = c;
    return true;
}

// Builds the flash calibration from the main one, replacing just the data and its length. The
// flash gains are a single plane with rows of gridWidth, so they are read by plain index; the
// channel offsets and maximum gains are still those of the main calibration.
bool sLSCalibration::MakeFlash(const void* record, size_t bytes, const sLSCalibration& main,
                               sLSCalibration* out) {
    if (!record || bytes < kLSCConfigureHeaderBytes)
        return false;
    sLSCalibration c = main;
    c.data = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(record) +
                                               kLSCConfigureHeaderBytes);
    c.entries = (bytes - kLSCConfigureHeaderBytes) / sizeof(uint16_t);
    const auto& g = main.Geometry();
    // One gain for each grid point is needed: 221 for 17 x 13.
    if (c.entries < size_t{g.gridWidth} * g.gridHeight)
        return false;
    *out = c;
    return true;
}

// Relies on the maximum that each descriptor states and does not scan the gains.
uint16_t sLSCalibration::MaxGain() const {
    uint16_t m = 0;
    for (const auto& d : channels)
        m = d.maxGain > m ? d.maxGain : m;
    return m;
}

// Finds 1 / g the way the vector unit does, by a coarse estimate and two refinements, so that the
// four-column groups give the same low bits.
float CLensShading::Reciprocal(float g) {
    // The estimate: 8 bits of 1 / g from the top 9 bits of g's fraction.
    const uint32_t bits = std::bit_cast<uint32_t>(g);
    // Zero, subnormals and very large values leave no valid exponent for the estimate, so they
    // take the plain division.
    const uint32_t exponent = bits >> 23 & 0xFF;
    if (exponent == 0 || exponent >= 253)
        return 1.0f / g;
    const uint32_t a = 256 + (bits >> 15 & 0xFF);
    // For g = 8192 the fraction bits are zero: a is 256, b is 524288 / 513 = 1021 and the estimate
    // 511, which stands for 511/512 of the true reciprocal.
    const uint32_t b = (1u << 19) / (a * 2 + 1);
    const uint32_t estimate = (b + 1) / 2;  // 256 to 511
    float x = std::bit_cast<float>((bits & 0x80000000u) | (253 - exponent) << 23 |
                                   (estimate & 0xFF) << 15);
    // Two steps of x (2 - g x), the step fused as the processor does it.
    for (int i = 0; i < 2; i++)
        x = x * std::fma(-g, x, 2.0f);
    return x;
}

void CLensShading::GetOrderedCoeffs(uint32_t firstPixel, const sLSCalibration& config,
                                    const uint16_t* out[kLSCChannelCount]) {
    // Entry i of a row is i XOR firstPixel, so 1 swaps within the pairs, 2 swaps the pairs and 3
    // does both. The pointers handed out lead into the calibration's data, and a firstPixel above
    // 3 leaves out untouched.
    static constexpr uint8_t kOrder[4][4] = {
        {0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
    if (firstPixel > 3)
        return;
    for (size_t i = 0; i < kLSCChannelCount; i++)
        out[i] = config.data + config.channels[kOrder[firstPixel][i]].dataOffset;
}

// What one generation is given.
struct CLensShading::sGeneration {
    const sLSCalibration* config;
    const sLSCalibration* flash;  // Null without flash blending.
    const sLSParamsCropped* crop;
    bool normalise;
    // Multiplies the largest gain to give the divisor of normalised gains.
    float headroom;
    // In 1/256, from 0 to 256. The integer path subtracts it from 256 without a sign, so a larger
    // value would wrap.
    uint16_t strength;
    // In 1/1024: 1024 moves the gains the whole way to the flash result.
    uint16_t flashWeight;
    bool allowHalf;
    // Set for the flash entry point, even when no blending takes place; then no column uses the
    // single-precision path.
    bool integerOnly;
};

uint16_t CLensShading::GenerateLSProfile(const sLSCalibration& config, const sLSParamsCropped& crop,
                                         bool normalise, float headroom, uint16_t strength,
                                         bool allowHalf, sLensShadingProfile* profile) {
    return Generate({&config, nullptr, &crop, normalise, headroom, strength, 0, allowHalf, false},
                    profile);
}

uint16_t CLensShading::GenerateLSProfile_flash(const sLSCalibration& config,
                                               const sLSCalibration* flash,
                                               const sLSParamsCropped& crop, bool normalise,
                                               float headroom, uint16_t strength, bool useFlash,
                                               uint16_t flashWeight, bool allowHalf,
                                               sLensShadingProfile* profile) {
    const bool resampled =
        crop.outputWidth != crop.resampledWidth || crop.outputHeight != crop.resampledHeight;
    // All three are needed: the caller's wish, the filter's enable and a flash calibration.
    // Otherwise the result is that of the main calibration alone.
    const bool blend = useFlash && bFlashLSCEnable && flash;
    // The flash map has to be resampled with this same crop before Generate reads workingFlash.
    // The main planes are not resampled here and must be ready already.
    if (resampled && blend)
        GenerateLSParamFESCroppedImage_flash(*flash, crop, normalise);
    return Generate({&config, blend ? flash : nullptr, &crop, normalise, headroom, strength,
                     flashWeight, allowHalf, true},
                    profile);
}

// Works in a fixed order: scale, covered grid, geometry, gains, ratios, normalisation. The ratios
// and the divisor come from the gains before normalising, so normalising must stay last. Returns
// the number of table columns.
uint16_t CLensShading::Generate(const sGeneration& g, sLensShadingProfile* p) {
    const sLSCalibration& config = *g.config;
    const sLSParamsCropped& crop = *g.crop;
    const auto& geometry = config.Geometry();
    const int64_t gridW = geometry.gridWidth;
    const int64_t gridH = geometry.gridHeight;

    // The binning of the stream against the calibration image.
    float xs = 1.0f;
    float ys = 1.0f;
    bool scaled = false;
    if (crop.halfScale) {
        xs = 128 / 256.0f;
        ys = 0.5f;
        scaled = true;
    } else {
        // An output larger than the calibration image stretches the cells to match. A width of
        // 4096 with windowX 0 against 2048 gives 512 / 256 = 2.0; a size that is no whole multiple
        // is logged and still used, cut to 1/256.
        if (crop.outputWidth > config.width) {
            const uint64_t full = uint64_t{crop.outputWidth} + 4 * uint64_t{crop.windowX};
            if (config.width == 0 || full % config.width != 0)
                CLogger::Print(
                    "CLensShading::GenerateLSProfile ERROR: fullResWidth %d "
                    "lsCalibWidth %d not match!\n",
                    static_cast<int>(full), config.width);
            xs = static_cast<float>(DivideOrZero(full * 256, uint64_t{config.width})) / 256.0f;
            scaled = true;
        }
        if (crop.outputHeight > config.height) {
            const uint64_t full = uint64_t{crop.outputHeight} + 4 * uint64_t{crop.windowY};
            if (config.height == 0 || full % config.height != 0)
                CLogger::Print(
                    "CLensShading::GenerateLSProfile ERROR: fullResHeight %d  "
                    "lsCalibHeight %d not match!\n",
                    static_cast<int>(full), config.height);
            ys = static_cast<float>(DivideOrZero(full * 256, uint64_t{config.height}) & 0xFFFF) /
                 256.0f;
            scaled = true;
        }
    }

    // Where the gains come from: the calibration, or its resampling for the front-end window,
    // whose grid starts at the window's origin.
    const bool resampled =
        crop.outputWidth != crop.resampledWidth || crop.outputHeight != crop.resampledHeight;
    int64_t x = resampled ? 0 : crop.windowX;
    int64_t y = resampled ? 0 : crop.windowY;
    const int64_t width = resampled ? crop.outputWidth : crop.windowWidth;
    const int64_t height = resampled ? crop.outputHeight : crop.windowHeight;
    int64_t v = resampled ? croppedCellWidth : geometry.cellWidth;
    int64_t w = resampled ? croppedCellHeight : geometry.cellHeight;
    int64_t startX = resampled ? 0 : geometry.gridStartX;
    const int64_t startY = resampled ? 0 : geometry.gridStartY;
    // The window's origin and the cells are taken to the new scale and cut to whole pixels, which
    // the steps below build on.
    if (scaled) {
        x = static_cast<int64_t>(xs * static_cast<float>(x));
        y = static_cast<int64_t>(ys * static_cast<float>(y));
        v = static_cast<int64_t>(xs * static_cast<float>(v));
        w = static_cast<int64_t>(ys * static_cast<float>(w));
    }
    // Neighbouring grid points are two cells apart in window coordinates: a cell of 64 gives a
    // step of 128.
    const int64_t stepX = 2 * v;
    const int64_t stepY = 2 * w;

    // The grid's columns and rows that cover the window.
    const auto first = [](int64_t at, int64_t origin, int64_t step, int64_t last) {
        const int64_t i = at == origin ? 0 : DivideOrZero(at - origin, step);
        return i < 0 ? 0 : (i > last ? last : i);
    };
    // Finds the first grid point at or beyond the extent, counted from the first covered point,
    // and stops at the last one. A width of 2000 at a step of 128 gives 15 from the division, and
    // since 1920 falls short the loop moves on to 16. The test of step keeps a zero cell from
    // running the loop.
    const auto end = [](int64_t origin, int64_t step, int64_t firstIndex, int64_t extent,
                        int64_t count) {
        const int64_t u = origin + step * firstIndex;
        int64_t j = DivideOrZero(extent + u - origin, step);
        while (origin + step * j < extent + u && j <= count - 1 && step > 0)
            j++;
        return j < count - 1 ? j : count - 1;
    };
    int64_t firstColumn = first(x, startX, stepX, gridW - 1);
    int64_t lastColumn = end(startX, stepX, firstColumn, width, gridW);
    const int64_t firstRow = first(y, startY, stepY, gridH - 1);
    const int64_t lastRow = end(startY, stepY, firstRow, height, gridH);

    const bool half = crop.halfResTable && g.allowHalf;
    // Every second column plus the last one: 17 columns become 9.
    const int64_t tableWidth = half ? gridW / 2 + 1 : gridW;
    // Horizontal positions and indices are halved to match the narrower table; rows keep theirs.
    if (half) {
        lastColumn /= 2;
        x /= 2;
        startX /= 2;
        firstColumn /= 2;
    }

    p->gridStartX = static_cast<uint16_t>(startX);
    p->gridStartY = static_cast<uint16_t>(startY);
    p->cellWidth = static_cast<uint16_t>(v);
    p->cellHeight = static_cast<uint16_t>(w);
    p->tableWidth = static_cast<uint16_t>(tableWidth);
    p->tableHeight = static_cast<uint16_t>(gridH);
    // Both ends count, hence the added one.
    p->usedColumns = static_cast<uint16_t>(lastColumn - firstColumn + 1);
    p->usedRows = static_cast<uint16_t>(lastRow - firstRow + 1);
    p->startX = static_cast<int16_t>(x >> crop.horizontalShift);
    p->startY = static_cast<int16_t>(y >> crop.verticalShift);
    // The registers hold a size less one: a cell of 64 at shift 0 is stored as 63.
    // GetLSParamsFromProfile adds the one back for the area.
    p->cellWidthBinnedMinus1 = static_cast<uint16_t>((v >> crop.horizontalShift) - 1);
    p->cellHeightBinnedMinus1 = static_cast<uint16_t>((w >> crop.verticalShift) - 1);
    // These pointers lead into this very object, so copying a profile byte by byte would leave
    // them on the source. Copy sets them again for that reason.
    for (size_t k = 0; k < kLSPlaneCount; k++)
        p->planes[k] = p->plane[k];
    p->windowWidth = static_cast<uint32_t>(width);
    p->windowHeight = static_cast<uint32_t>(height);
    p->windowX = static_cast<uint32_t>(x);
    p->windowY = static_cast<uint32_t>(y);
    p->horizontalShift = crop.horizontalShift;
    p->verticalShift = crop.verticalShift;

    // The gains with the strength applied. Plane k holds descriptor kChannelOf[k]'s channel.
    static constexpr size_t kChannelOf[kLSPlaneCount] = {0, 3, 1, 2};
    const float s = static_cast<float>(g.strength) / 256.0f;
    // Only whole groups of four columns use single precision. With 17 columns, the first 16 do and
    // the last is computed in integers, so the two can differ in the lowest bits.
    const int64_t floatColumns = half || g.integerOnly ? 0 : tableWidth / kGroup * kGroup;
    uint32_t largest = 0;
    for (int64_t row = 0; row < gridH; row++) {
        for (int64_t col = 0; col < tableWidth; col++) {
            // The last table column takes the grid's last column, whatever the width. For 16
            // columns the sources are 0, 2 and so on to 14, then 15, so the right edge is not
            // lost.
            const int64_t source = half ? (col < tableWidth - 1 ? 2 * col : gridW - 1) : col;
            uint32_t c[kLSCChannelCount];
            for (size_t k = 0; k < kLSCChannelCount; k++)
                c[k] = resampled
                           ? working[k][row * gridW + source]
                           : config.Gain(k, static_cast<size_t>(row), static_cast<size_t>(source));
            // Blending happens before the strength is applied, so the reference below is already
            // the blended gain.
            if (g.flash) {
                const size_t at = static_cast<size_t>(row * gridW + source);
                const uint32_t f = resampled ? workingFlash[at] : g.flash->data[at];
                uint32_t lit[kLSCChannelCount];
                uint32_t peak = 0;
                for (size_t k = 0; k < kLSCChannelCount; k++) {
                    // The flash map is Q13: 8192 leaves a gain unchanged.
                    lit[k] = c[k] * f >> 13;
                    peak = lit[k] > peak ? lit[k] : peak;
                }
                // If one channel overflows 16 bits, all four shrink by the same factor and the
                // colours keep their ratio. Gains of 80000 and 40000 become 65535 and 32767. Below
                // that limit top equals the multiplier and nothing changes.
                const uint32_t top = peak >= 65536 ? peak : 65535;
                for (size_t k = 0; k < kLSCChannelCount; k++) {
                    const int64_t target = int64_t{lit[k]} * 65535 / top;
                    const int64_t delta = int64_t{g.flashWeight} * (target - c[k]);
                    // Rounds towards minus infinity on both sides of zero, as an arithmetic shift
                    // would: a delta of 1 gives 0 and a delta of -1 gives -1. A plain division
                    // would round the negative side differently.
                    const int64_t step = delta >= 0 ? delta / 1024 : -((-delta + 1023) / 1024);
                    c[k] = static_cast<uint16_t>(c[k] + step);
                }
            }
            // One reference for all four planes: they are multiplied by the same factor, so the
            // strength changes the brightness correction and leaves the colour ratios alone.
            const uint32_t reference = c[0];
            const size_t q = static_cast<size_t>(row * tableWidth + col);
            for (size_t k = 0; k < kLSPlaneCount; k++) {
                const uint32_t gain = c[kChannelOf[k]];
                uint16_t value;
                if (col < floatColumns) {
                    // The factor that moves the reference part of the way to unity. At strength
                    // 128 and a reference of 16384 it is 0.5 + 0.5 * 0.5 = 0.75, and the reference
                    // becomes 12288, midway between 8192 and 16384. A reference of zero leaves the
                    // gains as they are.
                    const float t =
                        reference == 0
                            ? 1.0f
                            : s + (1 - s) * 8192.0f * Reciprocal(static_cast<float>(reference));
                    value = SaturateCast<uint16_t>(static_cast<float>(gain) * t);
                } else {
                    // The same factor in Q12: (524288 + 2048 * 128) >> 8 = 3072, and 16384 * 3072
                    // >> 12 is 12288 again.
                    const uint64_t t =
                        reference == 0
                            ? 4096
                            : ((uint64_t{g.strength} << 12) +
                               ((uint64_t{1} << 25) / reference) * (256 - uint64_t{g.strength})) >>
                                  8;
                    value = Clamp16(static_cast<int64_t>(gain * t >> 12));
                }
                p->plane[k][q] = value;
                // Taken over the whole table, including columns that the stream does not use,
                // since the divisor applies to all of them.
                largest = value > largest ? value : largest;
            }
        }
    }

    // The smallest ratios between the colours over the grid that the stream uses.
    for (auto& m : p->ratioMin)
        m = 0xFFFFFFFF;
    const int64_t used = lastColumn - firstColumn + 1;
    // The groups of four are counted from the first column in use, not from column 0, so the
    // choice of arithmetic moves with the window.
    const int64_t usedFloat = used / kGroup * kGroup;
    for (int64_t row = firstRow; row <= lastRow; row++) {
        for (int64_t col = firstColumn; col <= lastColumn; col++) {
            const size_t q = static_cast<size_t>(row * tableWidth + col);
            // The two green planes are averaged, rounding down, and stand as one colour in the
            // ratios.
            const uint32_t gx = (uint32_t{p->plane[0][q]} + p->plane[1][q]) >> 1;
            const uint32_t by = p->plane[3][q];
            const uint32_t rz = p->plane[2][q];
            const auto ratio = col - firstColumn < usedFloat ? RatioFloat : RatioInteger;
            // Q29 values: a gain of 8192 over 16384 gives 2^28, and equal gains give 2^29 or
            // slightly less.
            const uint32_t r[6] = {ratio(rz, gx), ratio(rz, by), ratio(gx, rz),
                                   ratio(gx, by), ratio(by, rz), ratio(by, gx)};
            for (size_t i = 0; i < 6; i++)
                p->ratioMin[i] = r[i] < p->ratioMin[i] ? r[i] : p->ratioMin[i];
        }
    }

    // Rounded to the nearest whole number, from gains to which the strength and any flash have
    // been applied.
    const auto divisor = static_cast<uint32_t>(static_cast<float>(largest) * g.headroom + 0.5f);
    if (g.normalise && gridH > 0) {
        // The factor is 2^29 over the divisor, and the shift by 16 leaves gain * 8192 / divisor.
        // With a divisor of 16384 the factor is 32768, and a gain of 16384 becomes 8192.
        const float uf =
            divisor == 0 ? 0.0f : static_cast<float>(0x20000000) / static_cast<float>(divisor);
        const uint64_t ui = DivideOrZero(uint64_t{0x20000000}, uint64_t{divisor});
        // Unlike the gains above, this split depends only on the table's width, also for half
        // tables and the integer-only path.
        const int64_t groups = tableWidth / kGroup * kGroup;
        for (size_t k = 0; k < kLSPlaneCount; k++) {
            for (int64_t row = 0; row < gridH; row++) {
                for (int64_t col = 0; col < tableWidth; col++) {
                    uint16_t& value = p->plane[k][row * tableWidth + col];
                    value = col < groups
                                ? static_cast<uint16_t>(SaturateCast<uint32_t>(value * uf) >> 16)
                                : static_cast<uint16_t>(ui * value >> 16);
                }
            }
        }
    }
    p->normalised = g.normalise ? 1 : 0;
    // Together with the planes this recovers the gains, as value * divisor / 8192. Unity stands in
    // when nothing was divided, so a reader can apply it in either case.
    p->divisor = g.normalise ? divisor : kLSUnityGain;
    return static_cast<uint16_t>(tableWidth);
}

// Moves a common factor of each grid point from the four planes into a separate table, or fills
// the table with one value. Where it divides, plane * table / 8192 gives the former gain again, up
// to truncation.
void CLensShading::NormalizeAdjustedProfile(sLensShadingProfile* p, bool splitting,
                                            eLSNormSelect select, bool normalised, uint16_t* table,
                                            eLSCNormalizationType* type) {
    const size_t points = size_t{p->tableWidth} * p->tableHeight;
    enum class eWay { Keep, Largest, Smallest, Peak };
    eWay way = eWay::Keep;
    eLSCNormalizationType result = eLSCNormalizationType::None;
    switch (select) {
    case eLSNormSelect::Largest:
        way = eWay::Largest;
        result = eLSCNormalizationType::Largest;
        break;
    case eLSNormSelect::Smallest:
        way = eWay::Smallest;
        result = eLSCNormalizationType::Smallest;
        break;
    case eLSNormSelect::Peak:
        way = eWay::Peak;
        result = eLSCNormalizationType::Peak;
        break;
    case eLSNormSelect::Mode:
        // Splitting picks the larger or the smaller common factor by whether the profile was
        // normalised. Without splitting only the reported type is chosen; the way stays Keep, so
        // the planes are not divided here.
        if (splitting) {
            way = normalised ? eWay::Largest : eWay::Smallest;
            result = normalised ? eLSCNormalizationType::Largest : eLSCNormalizationType::Smallest;
        } else {
            result = normalised ? eLSCNormalizationType::Peak : eLSCNormalizationType::None;
        }
        break;
    default:
        break;
    }
    // Needed before the loop because each table entry receives the peak of the whole profile. The
    // planes themselves stay undivided in this case.
    uint16_t peak = 0;
    if (way == eWay::Peak)
        for (size_t k = 0; k < kLSPlaneCount; k++)
            for (size_t q = 0; q < points; q++)
                peak = p->plane[k][q] > peak ? p->plane[k][q] : peak;
    // The second limit keeps writes within kLSMaxGridPoints whatever size the profile states.
    for (size_t q = 0; q < points && q < kLSMaxGridPoints; q++) {
        if (way == eWay::Largest || way == eWay::Smallest) {
            uint16_t d = p->plane[0][q];
            // One comparison serves both ways: for Largest a greater gain replaces d, for Smallest
            // one that is not greater does. An equal gain changes nothing.
            for (size_t k = 1; k < kLSPlaneCount; k++)
                d = (way == eWay::Largest) == (p->plane[k][q] > d) ? p->plane[k][q] : d;
            // With gains of 8192 and 16384, Largest leaves 4096 and 8192, while Smallest leaves
            // them as they are. d is read in full before this loop, which overwrites the planes it
            // came from.
            for (size_t k = 0; k < kLSPlaneCount; k++)
                p->plane[k][q] = static_cast<uint16_t>(
                    DivideOrZero(uint32_t{p->plane[k][q]} * kLSUnityGain, uint32_t{d}));
            table[q] = d;
        } else {
            table[q] = way == eWay::Peak ? peak : static_cast<uint16_t>(kLSUnityGain);
        }
    }
    *type = result;
}

void CLensShading::Copy(const sLensShadingProfile* from, sLensShadingProfile* to) {
    // Copies just the leading part that is kept between frames; fields beyond kLSProfileKeptBytes
    // in the target keep their old contents.
    std::memcpy(static_cast<void*>(to), from, kLSProfileKeptBytes);
    for (size_t k = 0; k < kLSPlaneCount; k++)
        to->planes[k] = to->plane[k];
}

// A copy is kept, so the caller may change or release its profile afterwards.
void CLensShading::SetBaseProfile(const sLensShadingProfile* profile) {
    Copy(profile, &keptBase);
}

void CLensShading::GetBaseProfile(sLensShadingProfile* profile) const {
    Copy(&keptBase, profile);
}

void CLensShading::SetAdjustedProfile(const sLensShadingProfile* profile) {
    Copy(profile, &keptAdjusted);
}

void CLensShading::GetAdjustedProfile(sLensShadingProfile* profile) const {
    Copy(&keptAdjusted, profile);
}

// The current generation.

void CLensShadingAlder::SetLSParamFullImage(const sLSCalibration& config, bool normalised) {
    const auto& g = config.channels[0];
    const uint32_t pitch = LSTablePitch(g.gridWidth);
    // A single divisor for all channels, from the largest of their maximum gains, keeps the
    // colours in proportion.
    const uint32_t f = NormalisingDivisor(config.MaxGain());
    // Clears the padding at the ends of rows as well, and anything a larger grid left behind.
    std::memset(fullImageTable, 0, sizeof(fullImageTable));
    // Each grid row is two table rows: (channel 1, channel 0), then (channel 3, channel 2).
    static constexpr size_t kPairs[2][2] = {{1, 0}, {3, 2}};
    for (size_t row = 0; row < g.gridHeight; row++) {
        for (size_t half = 0; half < 2; half++) {
            auto* out = reinterpret_cast<uint16_t*>(fullImageTable + (2 * row + half) * pitch);
            for (size_t col = 0; col < g.gridWidth; col++) {
                for (size_t i = 0; i < 2; i++) {
                    const uint32_t gain = config.Gain(kPairs[half][i], row, col);
                    out[2 * col + i] = Clamp16(normalised ? Normalised(gain, f) : gain);
                }
            }
        }
    }
    // Both configuration builders report this size, so they reflect the last calibration loaded
    // here.
    fullGridWidth = g.gridWidth;
    fullGridHeight = g.gridHeight;
}

void CLensShadingAlder::GetLSParamsCroppedImage(const sLSCalibration& config,
                                                const sLSParamsCropped& crop, bool,
                                                uLensShadingConfiguration* out) {
    const auto& g = config.Geometry();
    *out = {};
    out->enable = 1;
    // The cell is given for the stream after binning: 64 at a shift of 1 is 32 and is stored as
    // 31.
    out->cellWidthMinus1 = static_cast<uint16_t>((g.cellWidth >> crop.horizontalShift) - 1);
    out->cellHeightMinus1 = static_cast<uint16_t>((g.cellHeight >> crop.verticalShift) - 1);
    out->startX = static_cast<uint16_t>(crop.windowX >> crop.horizontalShift);
    out->startY = static_cast<uint16_t>(crop.windowY >> crop.verticalShift);
    const auto area = static_cast<uint64_t>(g.cellWidth >> crop.horizontalShift) *
                      static_cast<uint64_t>(g.cellHeight >> crop.verticalShift);
    // 2^32 over the area: a cell of 64 x 64 gives 1048576. An area of one would need 33 bits and
    // saturates.
    out->reciprocalArea = SaturateCast<uint32_t>(DivideOrZero(uint64_t{1} << 32, area));
    out->fullGridWidth = fullGridWidth;
    out->fullGridHeight = fullGridHeight;
    // The address is that of a member array, so the configuration is good only while this object
    // exists and stays where it is.
    out->tableAddress = reinterpret_cast<uintptr_t>(fullImageTable);
    out->tablePitch = LSTablePitch(fullGridWidth);
}

void CLensShadingAlder::Resample(const sLSCalibration& config, const sLSParamsCropped& crop,
                                 bool normalised, bool flash) {
    // When nothing is to be resampled, the working planes and the cell sizes keep what an earlier
    // call left in them.
    if (crop.outputWidth == crop.referenceWidth && crop.outputHeight == crop.referenceHeight)
        return;
    const auto& g = config.Geometry();
    const uint32_t gridW = g.gridWidth;
    const uint32_t gridH = g.gridHeight;
    // The added one makes the grid reach past the far edge. For a width of 2000 and 17 columns,
    // 2000 / 32 + 1 = 63, and 16 steps of 126 cover 2016. A grid of one column has no step to
    // divide by.
    const uint32_t stepX = ((gridW == 1 ? 0 : DivideOrZero(crop.outputWidth, 2 * gridW - 2)) + 1)
                           << crop.horizontalShift;
    const uint32_t stepY = ((gridH == 1 ? 0 : DivideOrZero(crop.outputHeight, 2 * gridH - 2)) + 1)
                           << crop.verticalShift;
    // Generate takes its cell size from here for a resampled stream, so the planes and these two
    // must come from the same crop.
    croppedCellWidth = static_cast<uint16_t>(stepX);
    croppedCellHeight = static_cast<uint16_t>(stepY);
    // Q10 scale from the output to the front-end window; equal widths give 1024.
    const uint32_t ratioX = DivideOrZero(crop.fesWidth * 1024, crop.outputWidth) & 0xFFFF;
    const uint32_t ratioY = DivideOrZero(crop.fesHeight * 1024, crop.outputHeight) & 0xFFFF;
    const uint32_t f = NormalisingDivisor(config.MaxGain());
    // The flash map has a single plane, so its pass does only channel 0 and writes workingFlash.
    const size_t channels = flash ? 1 : kLSCChannelCount;
    for (uint32_t r = 0; r < gridH; r++) {
        // The position in the calibration, counted in cell units of two pixels each, which is why
        // the window offsets are halved. Adding 512 rounds the Q10 product: at a scale of 1024,
        // row 1 with a step of 63 lands on 63.
        const uint32_t y = ((ratioY * r * stepY + 512) >> 10) + crop.windowY / 2 +
                           (crop.fesY << crop.verticalShift) / 2;
        // Positions past the last row use that row twice. Both neighbours are then equal, so the
        // fraction computed next has no effect there.
        const uint32_t cy = y / g.cellHeight < gridH - 1 ? y / g.cellHeight : gridH - 1;
        const uint32_t cy1 = cy + 1 < gridH ? cy + 1 : gridH - 1;
        const auto fy = static_cast<uint16_t>(y % g.cellHeight);
        for (uint32_t c = 0; c < gridW; c++) {
            const uint32_t x = ((ratioX * c * stepX + 512) >> 10) + crop.windowX / 2 +
                               (crop.fesX << crop.horizontalShift) / 2;
            const uint32_t cx = x / g.cellWidth < gridW - 1 ? x / g.cellWidth : gridW - 1;
            const uint32_t cx1 = cx + 1 < gridW ? cx + 1 : gridW - 1;
            const auto fx = static_cast<uint16_t>(x % g.cellWidth);
            for (size_t k = 0; k < channels; k++) {
                const auto at = [&](uint32_t col, uint32_t row) -> int32_t {
                    return flash ? config.data[row * gridW + col] : config.Gain(k, row, col);
                };
                // The order is fixed by the interpolation: for the left column the next row and
                // then this row, and the same for the right column.
                const _BIDataPoints points{at(cx, cy1), at(cx, cy), at(cx1, cy1), at(cx1, cy)};
                const _BIDataPointsCoord cell{0, 0, g.cellWidth, g.cellHeight};
                int32_t value = CInterpolation::BilinearInterpolate(points, cell, fx, fy);
                // Normalising after the interpolation rounds once per result, not once for each of
                // the four corners.
                if (normalised)
                    value = static_cast<int32_t>(Normalised(static_cast<uint32_t>(value), f));
                uint16_t* out = flash ? workingFlash : working[k];
                out[r * gridW + c] = Clamp16(value);
            }
        }
    }
}

void CLensShadingAlder::GenerateLSParamFESCroppedImage(const sLSCalibration& config,
                                                       const sLSParamsCropped& crop,
                                                       bool normalised) {
    Resample(config, crop, normalised, false);
}

void CLensShadingAlder::GenerateLSParamFESCroppedImage_flash(const sLSCalibration& flash,
                                                             const sLSParamsCropped& crop,
                                                             bool normalised) {
    Resample(flash, crop, normalised, true);
}

void CLensShadingAlder::GetLSConfigsFromProfiles(sLensShadingMeta* meta) {
    // The table addresses go in first because GetLSParamsFromProfile takes its target from the
    // configuration it is about to rewrite.
    meta->baseProfile.config.tableAddress = reinterpret_cast<uintptr_t>(meta->baseTable);
    meta->adjustedProfile.config.tableAddress = reinterpret_cast<uintptr_t>(meta->adjustedTable);
    GetLSParamsFromProfile(&meta->baseProfile, &meta->baseProfile.config);
    GetLSParamsFromProfile(&meta->adjustedProfile, &meta->adjustedProfile.config);
}

void CLensShadingAlder::GetLSParamsFromProfile(sLensShadingProfile* p,
                                               uLensShadingConfiguration* config) {
    // Saved before the configuration is cleared, since it is the only record of where the table
    // lies.
    const uint64_t address = config->tableAddress;
    *config = {};
    config->enable = 1;
    config->cellWidthMinus1 = p->cellWidthBinnedMinus1;
    config->cellHeightMinus1 = p->cellHeightBinnedMinus1;
    config->startX = static_cast<uint16_t>(p->startX);
    config->startY = static_cast<uint16_t>(p->startY);
    // Widened before the one is added, so that a stored 65535 counts as 65536 and the product does
    // not wrap.
    const uint64_t area =
        (uint64_t{p->cellWidthBinnedMinus1} + 1) * (uint64_t{p->cellHeightBinnedMinus1} + 1);
    config->reciprocalArea = SaturateCast<uint32_t>(DivideOrZero(uint64_t{1} << 32, area));
    config->fullGridWidth = fullGridWidth;
    config->fullGridHeight = fullGridHeight;
    config->tableAddress = address;
    // The pitch follows the profile's own width, which is narrower than the full grid for a half
    // table.
    config->tablePitch = LSTablePitch(p->tableWidth);
    auto* table = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    const size_t bytes = 2 * size_t{p->tableHeight} * config->tablePitch;
    // A missing table or a grid that is too large is logged and no gain is written, so the memory
    // after the table stays untouched.
    if (!table || bytes > kLSTableBytes ||
        size_t{p->tableWidth} * p->tableHeight > kLSMaxGridPoints) {
        KFX_ERROR_ALWAYS("a lens-shading grid of %u x %u does not fit the table\n", p->tableWidth,
                         p->tableHeight);
        return;
    }
    // Only the part the grid uses is cleared, which zeroes the padding at the ends of the rows.
    std::memset(table, 0, bytes);
    for (size_t row = 0; row < p->tableHeight; row++) {
        // Each grid row fills two table rows, red with the green of red rows and then the green of
        // blue rows with blue. Entry 1 of the first row is therefore the reference green of column
        // 0.
        auto* a = reinterpret_cast<uint16_t*>(table + 2 * row * config->tablePitch);
        auto* b = reinterpret_cast<uint16_t*>(table + (2 * row + 1) * config->tablePitch);
        for (size_t col = 0; col < p->tableWidth; col++) {
            const size_t q = row * p->tableWidth + col;
            a[2 * col] = p->plane[kLSPlaneRed][q];
            a[2 * col + 1] = p->plane[kLSPlaneGreenR][q];
            b[2 * col] = p->plane[kLSPlaneGreenB][q];
            b[2 * col + 1] = p->plane[kLSPlaneBlue][q];
        }
    }
}
