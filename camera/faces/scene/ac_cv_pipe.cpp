#include "camera/faces/scene/ac_cv_pipe.h"

#include <cstring>

namespace {

constexpr uint32_t kScalerOne = 16384;  // a step of one source pixel
constexpr int32_t kChromaOffset = -32768;
constexpr uint32_t kOutputMax = 0xFFFF;
constexpr float kDetAspect = 1.3571428f;

using Config = CIspOperationCvPipeFennel::Config;
using BufferInfo = CIspOperationFennel::_sBufferInfo;

void Convert(Config& c) {
    c.flags |= kAcCvPipeColourConversion;
    c.mode = kAcCvPipeScaleMode;
    for (uint32_t k = 0; k < 3; k++) {
        c.inputOffset[k] = k == 0 ? 0 : kChromaOffset;
        c.outputOffset[k] = 0;
        c.outputMin[k] = 0;
        c.outputMax[k] = kOutputMax;
    }
    std::memcpy(c.matrix, kAcYCbCrToRgb, sizeof c.matrix);
}

// The source planes of `level` from byte `yOffset`/`cOffset`, both read with the luma stride.
void Source(const AcFrameInput& in, uint32_t level, uint32_t width, uint32_t height,
            uint32_t yOffset, uint32_t cOffset, AcCvPipeJob& job) {
    const uint32_t format = in.pixelFormat == 10 ? kAcCvPipePlaneFormat10 : kAcCvPipePlaneFormat;
    const uint32_t stride = in.pyramid.stride[level].yStride;
    job.buffers.buffers[0] =
        BufferInfo{stride, in.yPlane[level] + yOffset, format, width, height, 1};
    job.buffers.buffers[1] =
        BufferInfo{stride, in.cPlane[level] + cOffset, format, width, height, 1};
}

}  // namespace

bool AcCvPipeDetInput(const AcFrameInput& in, uint32_t level, uint64_t dest, AcCvPipeJob& job) {
    job = {};
    if (level >= kAcInputLevels || !in.yPlane[level] || !in.cPlane[level])
        return false;
    const uint32_t width = in.pyramid.width[level] & ~1u;
    const uint32_t height = in.pyramid.height[level];
    Source(in, level, width, height, 0, 0, job);
    job.buffers.buffers[2] = BufferInfo{
        kAcDetInputStride, dest, kAcCvPipeArgbFormat, kAcDetInputWidth, kAcDetInputHeight, 1};
    Config& c = job.config;
    c.inWidth = static_cast<uint16_t>(width);
    c.inHeight = static_cast<uint16_t>(height);
    c.outWidth = kAcDetInputWidth;
    c.outHeight = kAcDetInputHeight;
    const bool wide =
        static_cast<float>(in.fullWidth) / static_cast<float>(in.fullHeight) >= kDetAspect;
    const float ratio = wide ? static_cast<float>(in.pyramid.width[level]) / kAcDetInputWidth
                             : static_cast<float>(in.pyramid.height[level]) / kAcDetInputHeight;
    const auto step = static_cast<uint16_t>(ratio * kScalerOne);
    c.scaler[kAcScalerHStep] = c.scaler[kAcScalerVStep] = step;
    c.scaler[kAcScalerHPhase] = c.scaler[kAcScalerVPhase] = static_cast<uint16_t>(step / 2);
    Convert(c);
    return true;
}

bool AcCvPipeCrop(const AcCropResizeCfg& crop, const AcFrameInput& in, uint64_t dest,
                  AcCvPipeJob& job) {
    job = {};
    if (!crop.enable || crop.level >= kAcInputLevels || !in.yPlane[crop.level] ||
        !in.cPlane[crop.level] || crop.srcHeight == 0 || crop.outWidth == 0 || crop.outHeight == 0)
        return false;
    const uint32_t level = crop.level;
    const uint32_t width = crop.srcWidth & ~1u;
    const uint64_t stride = in.pyramid.stride[level].yStride;
    const uint64_t bytes = uint64_t{width} * (in.pyramid.tenBit ? 2 : 1);
    // The last row read of each plane (the chroma plane has half the rows) stays in the plane.
    const uint64_t yEnd = crop.yOffset + (crop.srcHeight - 1) * stride + bytes;
    const uint64_t cEnd = crop.cOffset + ((crop.srcHeight + 1) / 2 - 1) * stride + bytes;
    if (width == 0 || bytes > stride || yEnd > in.ySize[level] || cEnd > in.cSize[level])
        return false;
    Source(in, level, width, crop.srcHeight, crop.yOffset, crop.cOffset, job);
    job.buffers.buffers[2] = BufferInfo{
        AcCropStride(crop.outWidth), dest, kAcCvPipeArgbFormat, crop.outWidth, crop.outHeight, 1};
    Config& c = job.config;
    c.inWidth = static_cast<uint16_t>(width);
    c.inHeight = static_cast<uint16_t>(crop.srcHeight);
    c.outWidth = crop.outWidth;
    c.outHeight = crop.outHeight;
    std::memcpy(c.scaler, crop.scaler, sizeof c.scaler);
    Convert(c);
    return true;
}
