/*
 * Turns a face box into a crop plan for the vision pipe, and crop statistics into a brightness
 * normalisation. start must succeed first, because the planners, generateGocParam and
 * rotateUpright all read the configuration it stores. generateCropResizeMmsCfgs picks one of two
 * planners and derives the statistics window from the result. The sums counted there go through
 * computeMeanStddev to generateGocParam, whose output apply evaluates per sample. rotateUpright is
 * independent of that chain and works directly on sample buffers.
 */
#include "camera/faces/detect/FwDetectorMtPreProc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kfx/core/log.h"

namespace {

// Rounds to nearest with halves away from zero, so -2.5 becomes -3. Offsets and biases passed here
// may be negative.
int32_t Rnd(float v) {
    return static_cast<int32_t>(std::lround(v));
}

// Only rounds: the caller has already multiplied by 65536. With scales held between 0.25 and 4,
// the results stay within 16384 to 262144.
uint32_t Fixed16(float v) {
    return static_cast<uint32_t>(std::lround(v));
}

}  // namespace

// Shifts the sample by offset, multiplies by the 4.12 gain, then adds bias and clips. The 2048 is
// half of 4096 and makes the shift round to nearest. The product is 64-bit because a 16-bit gain
// times a 14-bit or larger difference can approach or exceed 32 bits. The sample must be in the
// same units as the mean behind offset.
uint32_t FwDetectorAdPreProcGocCfg::apply(uint32_t sample) const {
    const int64_t v =
        bias + ((static_cast<int64_t>(static_cast<int32_t>(sample) + offset) * gain + 2048) >> 12);
    return static_cast<uint32_t>(std::clamp<int64_t>(v, clipLow, clipHigh));
}

// Checks everything before storing anything, so a refused call leaves the previous configuration
// in force.
bool FwDetectorMtPreProc::start(const FwDetectorMtPreProcConfig& config, SysPlatformId platformId) {
    if (platformId == 0) {
        KFX_ERROR_ALWAYS("Unknown platform ID!\n");
        return false;
    }
    // The range width is a divisor in generateGocParam, so an empty range is refused. The negated
    // form also refuses NaN limits.
    if (!(config.rangeMax > config.rangeMin)) {
        KFX_ERROR_ALWAYS("Invalid input range in FwDetectorAdPreProcConfig!\n");
        return false;
    }
    if (config.params.bufferCount == 0) {
        KFX_ERROR_ALWAYS("Preprocessing must produce at least 1 buffer!\n");
        return false;
    }
    platformId_ = platformId;
    config_ = config;
    return true;
}

// On false, mms is untouched, but crop and fullResolution may already have been written and must
// not be used.
bool FwDetectorMtPreProc::generateCropResizeMmsCfgs(const sCIspFwDetectorBoundingBox& box,
                                                    bool& fullResolution,
                                                    FwDetectorCropResizeCfg& crop,
                                                    FwDetectorAdPreProcMmsCfg& mms) {
    const bool ok = config_.stretchCrop
                        ? generateCropResizeCfg(box, fullResolution, crop)
                        : generateCropResizeCfgNoAspectRatioChange(box, fullResolution, crop);
    if (!ok) {
        KFX_ERROR_ALWAYS("AD: generate cropResize config failed\n");
        return false;
    }
    // The window equals the destination rectangle, so parts of the output that the image does not
    // cover stay out of the statistics. The limits 0 and 4095 admit the whole 12-bit range.
    mms = {static_cast<uint32_t>(crop.destinationX),
           static_cast<uint32_t>(crop.destinationY),
           static_cast<uint32_t>(crop.destinationWidth),
           static_cast<uint32_t>(crop.destinationHeight),
           0,
           4095};
    return true;
}

// Clips the square to the image first, then scales each axis separately to fill the whole
// destination. A face near an edge is therefore stretched: 193 visible columns out of a 266 pixel
// square still become 128.
bool FwDetectorMtPreProc::generateCropResizeCfg(const sCIspFwDetectorBoundingBox& box,
                                                bool& fullResolution,
                                                FwDetectorCropResizeCfg& crop) {
    const float s = 1.33f * std::max(box.w, box.h);
    const float cx = box.x + box.w / 2.0f, cy = box.y + box.h / 2.0f;
    float left = std::max(cx - s / 2.0f, 0.0f);
    float top = std::max(cy - s / 2.0f, 0.0f);
    const float right = std::min(cx + s / 2.0f, static_cast<float>(config_.fullWidth));
    const float bottom = std::min(cy + s / 2.0f, static_cast<float>(config_.fullHeight));
    if (!(right > left && bottom > top)) {
        KFX_ERROR_ALWAYS("Null source ROI, or source ROI completely out of bounds!\n");
        return false;
    }
    // Counting an overlap under one pixel as one pixel bounds the quotient; for a 128 pixel
    // destination it gives 128, which the next check refuses.
    float sx = static_cast<float>(config_.destinationWidth) / std::max(right - left, 1.0f);
    float sy = static_cast<float>(config_.destinationHeight) / std::max(bottom - top, 1.0f);
    if (sx > 4.0f || sy > 4.0f) {
        KFX_ERROR_ALWAYS("Scaling factor over 4!\n");
        return false;
    }
    // One axis below a quarter is enough to move both to the reduced image, since a plan has a
    // single source.
    fullResolution = sx >= 0.25f && sy >= 0.25f;
    if (!fullResolution) {
        // The width ratio serves both axes, which relies on the reduced image keeping the full
        // image's proportions. For widths 1104 and 216, a scale of 0.214 becomes about 1.09.
        const float r =
            static_cast<float>(config_.reducedWidth) / static_cast<float>(config_.fullWidth);
        sx /= r;
        sy /= r;
        if (sx < 0.25f || sx > 4.0f || sy < 0.25f || sy > 4.0f) {
            KFX_ERROR_ALWAYS("Scaling factor (%f, %f) out of bounds!\n", static_cast<double>(sx),
                             static_cast<double>(sy));
            return false;
        }
        // The source origin must be in pixels of the chosen image. The right and bottom edges need
        // no conversion because the scales already contain the extent.
        left *= r;
        top *= r;
    }
    crop = {};
    crop.stepX = Fixed16(65536.0f / sx);
    crop.stepY = Fixed16(65536.0f / sy);
    crop.scaleX = Fixed16(sx * 65536.0f);
    crop.scaleY = Fixed16(sy * 65536.0f);
    crop.sourceX = Rnd(8.0f * left);
    crop.sourceY = Rnd(8.0f * top);
    crop.destinationWidth = static_cast<int32_t>(config_.destinationWidth);
    crop.destinationHeight = static_cast<int32_t>(config_.destinationHeight);
    // Both flags are set together, even when only one axis is enlarged.
    crop.upscaleX = crop.upscaleY = (sx > 1.0f || sy > 1.0f) ? 1 : 0;
    return true;
}

// Uses one scale for both axes, taken from the unclipped square, so the face keeps its shape.
// Where the square leaves the image, the destination rectangle shrinks instead of the picture
// being stretched.
bool FwDetectorMtPreProc::generateCropResizeCfgNoAspectRatioChange(
    const sCIspFwDetectorBoundingBox& box, bool& fullResolution, FwDetectorCropResizeCfg& crop) {
    float s = 1.33f * std::max(box.w, box.h);
    float cx = box.x + box.w / 2.0f, cy = box.y + box.h / 2.0f;
    const float dw = static_cast<float>(config_.destinationWidth);
    const float dh = static_cast<float>(config_.destinationHeight);
    float scale = dw / std::max(s, 1.0f);
    if (scale > 4.0f) {
        KFX_ERROR_ALWAYS("Scaling factor over 4!\n");
        return false;
    }
    fullResolution = scale >= 0.25f;
    float width = static_cast<float>(config_.fullWidth);
    float height = static_cast<float>(config_.fullHeight);
    if (!fullResolution) {
        const float r = static_cast<float>(config_.reducedWidth) / width;
        scale /= r;
        if (scale < 0.25f || scale > 4.0f) {
            KFX_ERROR_ALWAYS("Scaling factor (%f) out of bounds!\n", static_cast<double>(scale));
            return false;
        }
        // Size, centre and image limits move to reduced pixels together; the clipping below would
        // be meaningless if they were mixed.
        s *= r;
        cx *= r;
        cy *= r;
        width = static_cast<float>(config_.reducedWidth);
        height = static_cast<float>(config_.reducedHeight);
    }
    crop = {};
    crop.stepX = crop.stepY = Fixed16(65536.0f / scale);
    crop.scaleX = crop.scaleY = Fixed16(scale * 65536.0f);
    // The unclipped left and top are kept, possibly negative, because the destination offset is
    // measured from them.
    const float left = cx - s / 2.0f, top = cy - s / 2.0f;
    const float clampedLeft = std::max(left, 0.0f), clampedTop = std::max(top, 0.0f);
    const float right = std::min(left + s, width), bottom = std::min(top + s, height);
    if (!(right > clampedLeft && bottom > clampedTop)) {
        KFX_ERROR_ALWAYS("Null source ROI, or source ROI completely out of bounds!\n");
        return false;
    }
    crop.sourceX = Rnd(8.0f * clampedLeft);
    crop.sourceY = Rnd(8.0f * clampedTop);
    // The share of the square cut off on the left becomes an offset. With left at -73, a side of
    // 266 and 128 columns, 73 / 266 * 128 rounds to 35.
    crop.destinationX = Rnd((clampedLeft - left) / s * dw);
    crop.destinationY = Rnd((clampedTop - top) / s * dh);
    const int32_t idw = static_cast<int32_t>(config_.destinationWidth);
    const int32_t idh = static_cast<int32_t>(config_.destinationHeight);
    // Rounding can push a thin sliver onto the far edge. This check also keeps the upper bounds of
    // the clamps below at 1 or more, as std::clamp requires.
    if (crop.destinationX >= idw || crop.destinationY >= idh) {
        KFX_ERROR_ALWAYS("Destination ROI completely out of bounds!\n");
        return false;
    }
    // Rounds the right edge and subtracts the rounded left edge, so the rectangle ends where the
    // image does: 128 - 35 = 93 in the example above. At least one column remains.
    crop.destinationWidth =
        std::clamp(Rnd((right - left) / s * dw) - crop.destinationX, 1, idw - crop.destinationX);
    crop.destinationHeight =
        std::clamp(Rnd((bottom - top) / s * dh) - crop.destinationY, 1, idh - crop.destinationY);
    crop.upscaleX = crop.upscaleY = scale > 1.0f ? 1 : 0;
    return true;
}

// The factor 4 moves 12-bit results to the 14-bit scale, so a mean of 1100 is returned as 4400.
// With fewer than two samples the deviation is a tiny positive number, which keeps it usable as a
// divisor in generateGocParam.
void FwDetectorMtPreProc::computeMeanStddev(uint32_t count, uint64_t sum, uint64_t sumOfSquares,
                                            float& mean, float& stddev) {
    if (count >= 2) {
        const double n = count, s = static_cast<double>(sum);
        const double m = s / n;
        mean = static_cast<float>(4.0 * m);
        stddev = static_cast<float>(
            4.0 * std::sqrt(std::max(static_cast<double>(sumOfSquares) / (n - 1.0) - m * m, 0.0)));
    } else if (count == 1) {
        mean = static_cast<float>(4.0 * static_cast<double>(sum));
        stddev = 1e-7f;
    } else {
        mean = 0.0f;
        stddev = 1e-7f;
    }
}

// Maps mean + rangeMin * stddev to 0 and mean + rangeMax * stddev to full scale. With a range of
// -2.5 to 5 and 8-bit output, the mean itself lands on the bias, 255 * 2.5 / 7.5 = 85.
void FwDetectorMtPreProc::generateGocParam(float mean, float stddev, uint32_t format,
                                           FwDetectorAdPreProcGocCfg& goc) const {
    // The wider scales are 255 * 64 and 255 * 256, so they match the 8-bit result shifted left,
    // while the clip limits below use the full width of the format.
    const float fullScale = format == 1 ? 255.0f : format == 4 ? 16320.0f : 65280.0f;
    const float range = config_.rangeMax - config_.rangeMin;
    // The cap keeps the value within the 16-bit gain field, just under a factor of 16. A nearly
    // flat crop reaches it.
    const double gain = std::min(
        static_cast<double>(fullScale) / (static_cast<double>(range) * stddev) * 4096.0, 65535.0);
    goc.gain = static_cast<uint16_t>(gain);
    goc.offset = Rnd(-mean);
    goc.bias = Rnd(fullScale * -config_.rangeMin / range);
    goc.clipLow = 0;
    goc.clipHigh = format == 1 ? 255 : format == 4 ? 16383 : 65535;
}

void FwDetectorMtPreProc::rotateUpright(const FwDetectorBuffer& source, uint32_t orientation,
                                        const FwDetectorBuffer& destination) const {
    const uint32_t H = source.rows, W = source.columns;
    auto src = [&](uint32_t r, uint32_t c) {
        return reinterpret_cast<const uint16_t*>(source.data + r * source.rowBytes)[c];
    };
    // Orientations outside the three turned ones fall through to the plain copy, as does a
    // configuration with rotation off.
    if (config_.rotateUpright && orientation != kFaceUpright && orientation >= kFaceRolledUp &&
        orientation <= kFaceUpsideDown) {
        for (uint32_t i = 0; i < destination.rows; ++i) {
            auto* row = reinterpret_cast<uint16_t*>(destination.data + i * destination.rowBytes);
            for (uint32_t j = 0; j < destination.columns; ++j) {
                // Each destination position looks up its source: a clockwise quarter turn, a
                // counterclockwise one, then a half turn.
                uint32_t r, c;
                if (orientation == kFaceRolledUp)
                    r = H - 1 - j, c = i;
                else if (orientation == kFaceRolledDown)
                    r = j, c = W - 1 - i;
                else
                    r = H - 1 - i, c = W - 1 - j;
                // An oversized destination makes the unsigned subtractions wrap to huge values,
                // which fail this test and give 0 instead of an outside read.
                row[j] = (r < H && c < W) ? src(r, c) : 0;
            }
        }
        return;
    }
    // Copies the overlap of the two shapes, two bytes per sample. Destination samples beyond the
    // source keep their old content here, unlike in the rotated case.
    for (uint32_t i = 0; i < destination.rows && i < H; ++i)
        std::memcpy(reinterpret_cast<void*>(destination.data + i * destination.rowBytes),
                    reinterpret_cast<const void*>(source.data + i * source.rowBytes),
                    std::min(destination.columns, W) * 2u);
}
