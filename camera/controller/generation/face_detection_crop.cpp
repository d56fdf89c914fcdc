// The face detector's view of a channel in the channel's geometry: the part of the frame it
// searches, its input size, and the window the capture gives it.
//
// The generation has no face-detection scaler of its own: the detector's window is the input size
// computed here, and it reaches the detector through the capture's extra output window.

#include <algorithm>
#include <iterator>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CICBase.h"
#include "camera/common/util/chip_id.h"
#include "camera/controller/face_detection_commands.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/flow/services/CProcWindowService.h"

using C = CDSControllerFennel;

namespace {

constexpr uint32_t kChipAlign4 = 4;  // the chip whose detector reads from a multiple of 4
// The back-end interface of the detector's input: chroma aligned to 2, pixel format 0, input 1.
constexpr uint32_t kBeifAlignment = 2, kBeifFormat = 0;
constexpr int kBeifInput = 1;
// Where the processing windows keep the capture's extra output: its crop and its size.
constexpr size_t kExtraOutputCrop = 8, kExtraOutputSize = 7;

const sCImageSensorConfig* SelectedConfig(const sDSCChannelInfo& info) {
    const CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr;
    return sensor && info.configNum < sensor->ConfigCountGet()
               ? sensor->ConfigGet(static_cast<int>(info.configNum))
               : nullptr;
}

sFDRect Rect(const sCIspRect& r) {
    return {r.x, r.y, r.width, r.height};
}

uint32_t Thousandths(uint64_t part, uint64_t whole) {
    return whole ? static_cast<uint32_t>(part * 1000 / whole) : 0;
}

}  // namespace

void C::UpdateFDCrop(sDSCChannelInfo& info) const {
    sChannelFaceDetection* fd = info.faceRecord;
    if (!fd)
        return;
    const size_t preview = info.outputRecord ? info.outputRecord->previewScaler : kOutputScl1;
    const sOutputConfig& out = info.output[std::min<size_t>(preview, std::size(info.output) - 1)];
    const sOutputConfig& secondary = info.output[kOutputScl1];
    fd->fdCrop = ::UpdateFDCrop(
        {0, 0, out.width, out.height}, fd->fdCropOffset[0], fd->fdCropOffset[1], fd->fdCropRatio[0],
        fd->fdCropRatio[1], fd->fdSource == face_detection::kSourceSecondary, Rect(info.fesCrop),
        secondary.width, secondary.height, ChipIDGet() == kChipAlign4);
}

sFDParam C::ComputeFDParam(const sDSCChannelInfo& info) const {
    const sChannelFaceDetection* fd = info.faceRecord;
    if (!fd)
        return {};
    const sCImageSensorConfig* mode = SelectedConfig(info);
    float aspect = FDPixelAspect(mode ? mode->binW : 0, mode ? mode->binH : 0, info.fhsShift != 0);
    // A front-end scaler of the host's size may stretch one axis more than the other.
    if (info.fesOutputSizeSet && info.fesOutputWidth && info.fesOutputHeight &&
        info.fesCrop.height) {
        const float across = static_cast<float>(info.fesCrop.width) / info.fesOutputWidth;
        const float down = static_cast<float>(info.fesCrop.height) / info.fesOutputHeight;
        aspect *= across / down;
    }
    const bool secondary = fd->fdSource == face_detection::kSourceSecondary;
    const uint32_t limitW = secondary ? info.output[kOutputScl1].width : info.fesOutputWidth;
    const uint32_t limitH = secondary ? info.output[kOutputScl1].height : info.fesOutputHeight;
    return ::ComputeFDParam(fd->fdCrop, aspect, fd->fdInputWidth, fd->fdInputHeight, limitW,
                            limitH);
}

int C::FDInputSizeConfig(size_t channel) {
    if (channel >= m_channelCount)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    sChannelFaceDetection* fd = info.faceRecord;
    if (!fd || !info.configSelected || !info.capture)
        return -1;
    fd->fdSource = face_detection::kSourceScaler;
    UpdateFDCrop(info);
    const sFDParam p = ComputeFDParam(info);
    fd->fdWindowSize[0] = static_cast<uint16_t>(p.width);
    fd->fdWindowSize[1] = static_cast<uint16_t>(p.height);
    fd->fdWindowSize[2] = fd->fdWindowSize[3] = 0;
    if (CConfigDrv::instance)
        CConfigDrv::instance->BEIFConfig(channel, kBeifAlignment, kBeifFormat, kBeifInput,
                                         fd->fdSource);
    const sBTRect crop{static_cast<int32_t>(p.crop.x), static_cast<int32_t>(p.crop.y), p.crop.width,
                       p.crop.height};
    const sRectSize size{p.width, p.height};
    return info.capture->ProcWindowSizeSet(channel, kProcWindowExtraOutput, &crop, &size);
}

int C::FDWindowGet(size_t channel, uint16_t (&window)[4]) {
    if (channel >= m_channelCount)
        return -1;
    const sDSCChannelInfo& info = m_info[channel];
    const sChannelFaceDetection* fd = info.faceRecord;
    if (!fd || !info.configSelected)
        return -1;
    uint64_t x = fd->fdCrop.x, y = fd->fdCrop.y, w = fd->fdCrop.width, h = fd->fdCrop.height;
    // A crop of the front-end scaler's output goes back through the scaler onto its input.
    if (fd->fdSource == face_detection::kSourceScaler && info.fesOutputWidth &&
        info.fesOutputHeight) {
        x = x * info.fesCrop.width / info.fesOutputWidth + info.fesCrop.x;
        w = w * info.fesCrop.width / info.fesOutputWidth;
        y = y * info.fesCrop.height / info.fesOutputHeight + info.fesCrop.y;
        h = h * info.fesCrop.height / info.fesOutputHeight;
    }
    // The active area: the sensor's subsampled picture from its origin.
    const uint64_t areaW = info.binnedWidth, areaH = info.sensorHeight;
    window[0] = static_cast<uint16_t>(Thousandths(x, areaW));
    window[1] = static_cast<uint16_t>(Thousandths(y, areaH));
    window[2] = static_cast<uint16_t>(Thousandths(w, areaW));
    window[3] = static_cast<uint16_t>(Thousandths(h, areaH));
    return 0;
}

int C::FDProcWindowFile(size_t channel) const {
    CProcWindowService* windows = CProcWindowService::instance;
    const sChannelFaceDetection* fd =
        channel < m_channelCount ? m_info[channel].faceRecord : nullptr;
    if (!windows || !fd)
        return 0;
    sProcWindowRect rects{};
    rects.crop[kExtraOutputCrop] = {static_cast<int32_t>(fd->fdCrop.x),
                                    static_cast<int32_t>(fd->fdCrop.y), fd->fdCrop.width,
                                    fd->fdCrop.height};
    sProcWindowSize sizes{};
    sizes.size[kExtraOutputSize] = {fd->fdWindowSize[0], fd->fdWindowSize[1]};
    sProcWindowSetArgs args;
    args.cropMask = 1u << kExtraOutputCrop;
    args.sizeMask = 1u << kExtraOutputSize;
    args.bypass = m_info[channel].sbsEnable != 0;
    args.binning = m_info[channel].fhsShift != 0;
    return windows->ProcWindowSet(channel, 0, rects, sizes, args);
}
