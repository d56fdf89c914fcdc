#include "camera/controller/output_commands.h"

#include <cstddef>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/capture/CICBase.h"
#include "camera/common/util/chip_id.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/typed_handler.h"
#include "camera/flow/services/CProcWindowService.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace output_commands {
namespace {

// Processing windows of the capture output: its size and its crop.
constexpr size_t kCaptureSizeWindow = 4;
constexpr size_t kCaptureCropWindow = 5;

// The configuration as the frame carries it; false for sizes that the back end's 16-bit fields
// cannot hold.
bool ParseConfig(const sCIspCmdChOutputConfigSet& r, uint32_t length, eBackEndOutput output,
                 sOutputConfig* config) {
    sOutputConfig c{};
    c.width = r.width;
    c.height = r.height;
    c.range = r.range;
    c.format = r.format;
    for (size_t i = 0; i < 3; i++)
        c.stride[i] = r.stride[i];
    // The second scaler's output has no padding rows.
    c.paddingRows = output == kOutputScl1 ? 0 : r.paddingRows;
    c.bufferHeight = r.bufferHeight;
    c.compression = r.compression;
    c.bufferWidth = length >= sizeof r ? r.bufferWidth : c.width;
    if (c.width == 0 || c.height == 0 || c.width > 0xFFFF || c.height > 0xFFFF ||
        c.bufferWidth > 0xFFFF || c.bufferHeight > 0xFFFF || c.paddingRows > 0xFFFF) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "output %u: size %ux%u, buffer %ux%u, padding %u refused\n",
                       static_cast<unsigned>(output), c.width, c.height, c.bufferWidth,
                       c.bufferHeight, c.paddingRows);
        return false;
    }
    *config = c;
    return true;
}

// Keeps the configuration of `output`; the colour range is shared by the main and second
// outputs.
void Store(sChannelOutputs& outputs, eBackEndOutput output, const sOutputConfig& config) {
    outputs.output[output] = config;
    outputs.output[output].configured = 1;
    if (output == kOutputMain || output == kOutputScl1) {
        outputs.output[kOutputMain].range = config.range;
        outputs.output[kOutputScl1].range = config.range;
    }
}

// The capture's preview scaler: the third scaler where the channel has one, else the main or
// the second scaler. A channel without a capture has none to tell.
int DeterminePreviewScaler(CIspController& c, size_t ch) {
    sChannelOutputs& outputs = c.Outputs(ch);
    outputs.previewScaler = outputs.tertiaryScaler ? 2 : outputs.primaryPreview ? 0 : 1;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->PreviewScalerSet(ch, outputs.previewScaler) : 0;
}

// The second scaler's pyramid is made in one step from a picture at least twice the output's
// size each way; from a smaller one it takes two. Chip 10 warns of it at the warning level.
void PyramidStepsCheck(IIspChannels& channels, size_t ch, const sOutputConfig& config) {
    uint32_t width = 0, height = 0;
    if (channels.ChannelsDebugLevel() < kDbgLevelWarning ||
        !channels.ScalerInputSize(ch, kOutputScl1, &width, &height))
        return;
    const float x = static_cast<float>(width) / static_cast<float>(config.width);
    const float y = static_cast<float>(height) / static_cast<float>(config.height);
    constexpr float kOneStepRatio = 2.0f;
    if ((x < kOneStepRatio || y < kOneStepRatio) && ChipIDGet() == kChipId10)
        KFX_WARN_ALWAYS("AuxScl x=%4.2f y=%4.2f, PYR gen will take 2 steps\n",
                        static_cast<double>(x), static_cast<double>(y));
}

int OutputSet(CIspController& c, const sCIspCmdChOutputConfigSet& r, uint32_t length,
              eBackEndOutput output) {
    const size_t ch = r.hdr.channel;
    IIspChannels* channels = c.Channels();
    sOutputConfig config;
    if (!channels || !ParseConfig(r, length, output, &config))
        return -1;
    sChannelOutputs& outputs = c.Outputs(ch);
    const bool before = outputs.output[output].configured != 0;
    Store(outputs, output, config);
    int status = DeterminePreviewScaler(c, ch);
    status |= channels->BufferOutputConfigure(ch, output, outputs.output[output]);
    status |= channels->OutputConfigSet(ch, output, outputs.output[output]);
    if (status == 0 && before && c.Streaming(ch)) {
        CAlgoControl* algo = channels->ChannelAlgoControl(ch);
        status = algo ? algo->WaitOutputStreamChangeReady(ch) : -1;
    }
    if (output == kOutputScl1)
        PyramidStepsCheck(*channels, ch, config);
    CLogger::Print(
        "[%s] CH = 0x%x Scl=%d Output Config: format=%u,range=%u,size=%ux%u,"
        "paddingRows=%u,cmpEn=%u\n",
        c.ChannelsName(), static_cast<unsigned>(ch), static_cast<int>(output), config.format,
        config.range, config.width, config.height, config.paddingRows, config.compression);
    return status == 0 ? 0 : -1;
}

int OutputGet(CIspController& c, sCIspCmdChOutputConfigGet& r, uint32_t length,
              uint32_t* replyLength, eBackEndOutput output) {
    const size_t ch = r.hdr.channel;
    const sOutputConfig& o = c.Outputs(ch).output[output];
    // The answer gives the format before the range, and only the strides of the format's planes.
    r.width = o.width;
    r.height = o.height;
    r.format = o.format;
    r.range = o.range;
    const size_t planes = o.format == 0                     ? 2
                          : o.format == 1 || o.format == 28 ? 1
                          : o.format == 2                   ? 3
                                                            : 0;
    for (size_t i = 0; i < 3; i++)
        r.stride[i] = i < planes ? o.stride[i] : 0u;
    r.paddingRows = o.paddingRows;
    r.bufferHeight = o.bufferHeight;
    *replyLength = offsetof(sCIspCmdChOutputConfigGet, reserved48);
    if (length == sizeof r) {
        r.reserved48 = 0;
        r.bufferWidth = o.bufferWidth;
        *replyLength = sizeof r;
    }
    CLogger::Print("[%s] CH = 0x%x   Current output config -> format = %d, size = %dx%d\n",
                   c.ChannelsName(), static_cast<unsigned>(ch), static_cast<int>(o.format),
                   static_cast<int>(o.width), static_cast<int>(o.height));
    return 0;
}

// Publishes a window of the capture output to the processing-window service, where one exists
// and the channel does not stream, with the channel's side-by-side and binning flags.
int ProcWindowPublish(CIspController& c, size_t ch, const sProcWindowRect& rects,
                      const sProcWindowSize& sizes, uint32_t cropMask, uint32_t sizeMask) {
    CProcWindowService* windows = CProcWindowService::instance;
    if (!windows || c.Streaming(ch))
        return 0;
    IIspChannels* channels = c.Channels();
    sProcWindowSetArgs args = channels ? channels->ChannelWindowArgs(ch) : sProcWindowSetArgs{};
    args.cropMask = cropMask;
    args.sizeMask = sizeMask;
    return windows->ProcWindowSet(ch, 0, rects, sizes, args);
}

}  // namespace

int ConfigSet(CIspController& c, sCIspCmdChOutputConfigSet& r, uint32_t length, uint32_t*) {
    return OutputSet(c, r, length, kOutputMain);
}
int Scl1ConfigSet(CIspController& c, sCIspCmdChOutputConfigSet& r, uint32_t length, uint32_t*) {
    return OutputSet(c, r, length, kOutputScl1);
}
int ConfigGet(CIspController& c, sCIspCmdChOutputConfigGet& r, uint32_t length,
              uint32_t* replyLength) {
    return OutputGet(c, r, length, replyLength, kOutputMain);
}
int Scl1ConfigGet(CIspController& c, sCIspCmdChOutputConfigGet& r, uint32_t length,
                  uint32_t* replyLength) {
    return OutputGet(c, r, length, replyLength, kOutputScl1);
}

int CaptureConfigSet(CIspController& c, sCIspCmdChOutputConfigSet& r, uint32_t length, uint32_t*) {
    const size_t ch = r.hdr.channel;
    IIspChannels* channels = c.Channels();
    sOutputConfig config;
    if (!channels || !ParseConfig(r, length, kOutputCapture, &config))
        return -1;
    sChannelOutputs& outputs = c.Outputs(ch);
    Store(outputs, kOutputCapture, config);
    int status =
        channels->BufferOutputConfigure(ch, kOutputCapture, outputs.output[kOutputCapture]);
    sProcWindowRect rects{};
    sProcWindowSize sizes{};
    sizes.size[kCaptureSizeWindow] = {config.width, config.height};
    status |= ProcWindowPublish(c, ch, rects, sizes, 0, 1u << kCaptureSizeWindow);
    status |= channels->OutputConfigSet(ch, kOutputCapture, outputs.output[kOutputCapture]);
    CLogger::Print(
        "[%s] CH = 0x%x   Capture Output config -> format = %d, range %d, size = %dx%d, "
        "bufferWidth=%d, bufHeight=%d\n",
        c.ChannelsName(), static_cast<unsigned>(ch), static_cast<int>(config.format),
        static_cast<int>(config.range), static_cast<int>(config.width),
        static_cast<int>(config.height), static_cast<int>(config.bufferWidth),
        static_cast<int>(config.bufferHeight));
    return status == 0 ? 0 : -1;
}

int CaptureCropSet(CIspController& c, sCIspCmdChCaptureCrop& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    IIspChannels* channels = c.Channels();
    if (!channels)
        return -1;
    const sOutputRect crop{r.x, r.y, r.width, r.height};
    sChannelOutputs& outputs = c.Outputs(ch);
    outputs.captureCropSet = true;
    int status = 0;
    if (!(crop == outputs.captureCrop)) {
        outputs.captureCrop = crop;
        status = channels->OutputCropSet(ch, kOutputCapture, crop);
    }
    sProcWindowRect rects{};
    rects.crop[kCaptureCropWindow] = {static_cast<int32_t>(crop.x), static_cast<int32_t>(crop.y),
                                      crop.width, crop.height};
    status |= ProcWindowPublish(c, ch, rects, sProcWindowSize{}, 1u << kCaptureCropWindow, 0);
    status |= channels->FrontEndAdjust(ch);
    CLogger::Print("[%s] CH = 0x%x  CAPTURE CROP -> [%d, %d][%d, %d]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), static_cast<int>(crop.x), static_cast<int>(crop.y),
                   static_cast<int>(crop.width), static_cast<int>(crop.height));
    return status == 0 ? 0 : -1;
}

int CaptureCropGet(CIspController& c, sCIspCmdChCaptureCrop& r, uint32_t, uint32_t* replyLength) {
    const sOutputRect& crop = c.Outputs(r.hdr.channel).captureCrop;
    r.x = crop.x;
    r.y = crop.y;
    r.width = crop.width;
    r.height = crop.height;
    *replyLength = sizeof r;
    return 0;
}

int PreviewStreamSet(CIspController& c, sCIspCmdChPreviewStream& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t requested = r.stream;
    sChannelOutputs& outputs = c.Outputs(ch);
    outputs.previewStream = requested < 4 ? requested : 1;
    CLogger::Print("[%s] CH = 0x%x   Preview stream set = %d\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), static_cast<int>(requested));
    CICBase* capture = c.Capture(ch);
    return capture ? capture->PreviewStreamSet(
                         ch, static_cast<ePreviewStreamSel>(outputs.previewStream))
                   : -1;
}

int AuxSclPyrConfigSet(CIspController& c, sCIspCmdChAuxSclPyrConfig& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    sChannelOutputs& outputs = c.Outputs(ch);
    for (size_t i = 0; i < 3; i++)
        outputs.pyramid[i] = r.pyramid[i];
    if (IIspChannels* channels = c.Channels())
        channels->AuxPyramidSet(ch, outputs.pyramid[0] != 0, outputs.pyramid[1] != 0,
                                outputs.pyramid[2]);
    CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
    return algo ? algo->AuxSclPyrConfig(ch, outputs.pyramid[0] != 0, outputs.pyramid[1] != 0,
                                        outputs.pyramid[2])
                : -1;
}

}  // namespace output_commands
