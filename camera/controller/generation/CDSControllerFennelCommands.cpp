// The generation controller's channel commands: one table of every id that this generation
// serves, in the order this generation's own commands first, then those it shares with the
// earlier generation. Each row's handler reaches the object that the command configures: the
// channel record, the algorithm control, the frame history or the capture filter.

#include "camera/controller/generation/generation_commands.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/focus/pdaf/filter/CPDAF.h"

using C = CDSControllerFennel;

using G = sGenerationCommands;

// The index is checked before the channel record is touched, so a number at or past m_channelCount
// gives a value-initialised result instead of a read outside m_info. The caller gets no error code
// with it and has to tell the empty arguments apart by their contents.
sProcWindowSetArgs C::ChannelWindowArgs(size_t channel) {
    return channel < m_channelCount ? G::WindowArgsOf(m_info[channel]) : sProcWindowSetArgs{};
}

// The host's multi-camera zoom: a count, then up to six entries of a channel and its three
// factors. Every entry must lie within the frame and name a channel of this controller before
// any is taken; the factors taken (at least 1x) are written back into the frame.
int C::MultiCamZoom(uCIspCmd* frame, uint32_t length) {
    // Byte offset of the first entry from the start of the frame. The length passed in counts the
    // whole frame, so it can be compared with this offset plus the entries' bytes without any
    // correction.
    constexpr size_t kEntries = offsetof(sCIspCmdMultiCamZoom, entry);
    // The entries are copied as raw bytes from the frame into the controller's own entry type and
    // back again. If the two sizes differed, the second and later entries would be read from and
    // written to the wrong places.
    static_assert(sizeof(G::sMultiCamZoomEntry) == sizeof(sCIspCmdMultiCamZoomEntry));
    uint16_t count;
    // The count is copied out rather than read through a cast pointer, which makes no demand on
    // the frame's alignment. The entries below are handled the same way.
    std::memcpy(&count, G::BytesOf(frame) + offsetof(sCIspCmdMultiCamZoom, count), sizeof count);
    // A count above the limit is cut, not refused: with a limit of six, a count of 9 takes the
    // first six entries and leaves the rest of the frame alone. A count of 0 passes the checks and
    // hands on an empty list.
    const size_t taken = std::min<size_t>(count, G::kMultiCamZoomEntries);
    // Only the entries that are taken have to fit. A frame that claims 9 entries but holds six is
    // accepted, while one that claims 3 and holds two is refused before its entries are read.
    if (length < kEntries + taken * sizeof(G::sMultiCamZoomEntry))
        return -1;
    G::sMultiCamZoomEntry entries[G::kMultiCamZoomEntries];
    // One flag for each entry, at the same index as the entry. The zoom processing gets both
    // arrays and relies on this pairing.
    bool notStarted[G::kMultiCamZoomEntries];
    uint8_t* bytes = reinterpret_cast<uint8_t*>(frame) + kEntries;
    std::memcpy(entries, bytes, taken * sizeof entries[0]);
    for (size_t e = 0; e < taken; e++) {
        // The channel number comes from the host and indexes m_info two lines below, so it must be
        // checked first. A refusal here leaves before the zoom processing and before the
        // write-back, so the frame and the channels stay as they were.
        if (entries[e].channel >= m_channelCount)
            return -1;
        notStarted[e] = !m_info[entries[e].channel].started;
    }
    // The processing works on the local copy and may change the factors in it. The copy goes back
    // into the frame whatever the status is, so the host sees the resulting factors even when the
    // call reports a failure.
    const int status = G::ProcessMulitCamZoomCommand(*this, std::span(entries, taken), notStarted);
    std::memcpy(bytes, entries, taken * sizeof entries[0]);
    return status;
}

// Describes where the channel's image lies on the full-resolution array, which is what the shading
// calibration refers to. With both directions binned, a readout offset of 16 and a crop at x 8
// that is 2000 wide, windowX is (8 << 1) + 16 = 32 and windowWidth is 2000 << 1 = 4000, while
// outputWidth stays 2000.
sLSParamsCropped C::LensShadingCropOf(size_t channel) const {
    const sDSCChannelInfo& info = m_info[channel];
    // Without a capture filter, a sensor or a valid configuration number, mode is null. The shifts
    // and offsets then are 0 and the crop counts as unbinned coordinates from the array's origin.
    CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr;
    // The configuration number is compared with the sensor's count before it is used as an index,
    // since the record may hold a number that this sensor does not have.
    const sCImageSensorConfig* mode = sensor && info.configNum < sensor->ConfigCountGet()
                                          ? sensor->ConfigGet(static_cast<int>(info.configNum))
                                          : nullptr;
    // A binned configuration halves each binned direction; its readout starts at the offsets
    // of the full-resolution array.
    const uint16_t hs = mode && mode->binW ? 1 : 0;
    const uint16_t vs = mode && mode->binH ? 1 : 0;
    const uint32_t offsetX = mode ? mode->readoutOffsetX : 0;
    const uint32_t offsetY = mode ? mode->readoutOffsetY : 0;
    // The sensor window that the zoom programmed, else the whole raw image.
    const sCIspRect crop = info.sensorWindow.width && info.sensorWindow.height
                               ? info.sensorWindow
                               : sCIspRect{0, 0, info.rawWidth, info.rawHeight};
    sLSParamsCropped p{};
    // The shift must come before the offset is added. The crop is in binned pixels and has to be
    // doubled, but the readout offset already counts pixels of the full array and must not be.
    p.windowX = (crop.x << hs) + offsetX;
    p.windowY = (crop.y << vs) + offsetY;
    p.windowWidth = crop.width << hs;
    p.windowHeight = crop.height << vs;
    p.horizontalShift = hs;
    p.verticalShift = vs;
    // Only the header is copied out of the stored table. LensShadingTableSet refuses calibrations
    // shorter than the header, so a stored table has at least these bytes. Without a table the
    // reference size keeps its initial value.
    if (info.lscTable) {
        sCIspCmdTovraChLSCConfigure header;
        std::memcpy(&header, info.lscTable, kLSCConfigureHeaderBytes);
        p.referenceWidth = header.width;
        p.referenceHeight = header.height;
    }
    // The output size stays in the pixels that actually arrive, after binning; only the window
    // above is scaled up to the full array.
    p.outputWidth = crop.width;
    p.outputHeight = crop.height;
    // The front-end scaler's crop counts only when both its width and height are set. Otherwise
    // the window is the whole crop from its own origin, so x and y are 0 here and not the crop's
    // position on the sensor.
    const bool window = info.fesCrop.width && info.fesCrop.height;
    p.fesX = window ? info.fesCrop.x : 0;
    p.fesY = window ? info.fesCrop.y : 0;
    p.fesWidth = window ? info.fesCrop.width : crop.width;
    p.fesHeight = window ? info.fesCrop.height : crop.height;
    // The resampled size equals the output size, so no scaling is described between the two. The
    // casts keep the low 16 bits, which holds images up to 65535 pixels a side.
    p.resampledWidth = static_cast<uint16_t>(p.outputWidth);
    p.resampledHeight = static_cast<uint16_t>(p.outputHeight);
    return p;
}

// Frees both copies of the calibration that the channel owns. The shading filter and the Bayer
// block read these copies directly, so the call belongs after the point where neither reads them
// any more.
void C::LensShadingTablesRelease(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    _kfxFree(info.lscTable);
    _kfxFree(info.lscTablePrevious);
    // The pointers are cleared because LensShadingCropOf takes a non-null lscTable as readable,
    // and because a later LensShadingTableSet frees what it finds here. With lscConfigured back at
    // 0, CropRegionSet no longer sends a cropped shading window until a new calibration is
    // accepted.
    info.lscTable = info.lscTablePrevious = nullptr;
    info.lscConfigured = 0;
}

// The capture filter's window of the still output: the host's crop, at the output's size once
// it has one. Each frame the filter prepares carries it to the back end.
int C::StillWindowSet(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CICBase* capture = info.capture;
    if (!capture)
        return -1;
    // The crop is handed on as it is, even if it is empty. CropRegionSet therefore tests the width
    // and height of captureCrop before it calls this method.
    const sBTRect crop = BTRectOf(info.captureCrop);
    const sOutputConfig& out = info.output[kOutputCapture];
    const sRectSize size{out.width, out.height};
    // The window's number is formed by adding the output's index to the first output window, which
    // relies on the output windows having consecutive values. ProcWindowsUpdate forms the numbers
    // for outputs 0 and 1 the same way. An output without a full size passes a null size.
    return capture->ProcWindowSizeSet(
        channel, static_cast<eProcWindow>(uint32_t{kProcWindowOutput0} + kOutputCapture), &crop,
        out.width && out.height ? &size : nullptr);
}

// The capture filter's processing windows take the crops as they now are: outputs 0 and 1 with
// their crops (once they have one) and sizes, then the YCC and fourth windows.
int C::ProcWindowsUpdate(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CICBase* capture = info.capture;
    if (!capture)
        return -1;
    // The results are gathered by bitwise or, so one refused window does not keep the later ones
    // from being set. The caller learns that something failed, not which window it was.
    int status = 0;
    for (uint32_t k = 0; k < 2; k++) {
        const sBTRect crop = BTRectOf(info.outputCrop[k]);
        const sRectSize size{info.output[k].width, info.output[k].height};
        // An output that has no crop yet passes a null pointer rather than an empty rectangle, and
        // the size is treated the same. Either may be missing on its own: a crop without a size
        // still sets the window.
        const bool cropped = crop.width && crop.height;
        status |= capture->ProcWindowSizeSet(
            channel, static_cast<eProcWindow>(uint32_t{kProcWindowOutput0} + k),
            cropped ? &crop : nullptr, size.width && size.height ? &size : nullptr);
    }
    const sBTRect ycc = BTRectOf(info.yccWindow), fourth = BTRectOf(info.fourthWindow);
    // Unlike the two outputs, these windows are passed even when their rectangles are empty, and
    // with no size of their own.
    status |= capture->ProcWindowSizeSet(channel, kProcWindowYCC, &ycc, nullptr);
    status |= capture->ProcWindowSizeSet(channel, kProcWindowFourth, &fourth, nullptr);
    return status;
}

// Pushes the geometry kept in the channel's record into the hardware blocks: back-end scalers,
// still output, capture windows, statistics windows, lens shading, component regions and front-end
// scaler. It works from the record alone, so callers must store new crops and sizes there first.
// Apart from the missing blocks checked at the start, a failing step does not stop the later ones;
// the statuses are combined.
int C::CropRegionSet(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo || !m_bayerProc)
        return -1;
    int status = 0;
    // The back-end scalers' crops, once the channel has any.
    for (uint32_t k = 0; k < 2; k++)
        if (info.outputCrop[k].width && info.outputCrop[k].height)
            status |= algo->ScalerCropSet(channel, BTRectOf(info.outputCrop[k]), k);
    // The still output's crop, once the host gave one, and the capture filter's window of it.
    if (info.captureCrop.width && info.captureCrop.height) {
        // The still output needs both calls: the back end crops with the scaler's setting, while
        // the capture filter keeps a window of its own for the same rectangle. Changing one
        // without the other would leave them with different crops.
        status |= algo->ScalerCropSet(channel, BTRectOf(info.captureCrop), kOutputCapture);
        status |= StillWindowSet(channel);
    }
    // A one-time request: whoever changes the processing windows sets the flag, and the next pass
    // through here serves it. It is cleared whatever the status, so one request leads to one
    // update.
    if (info.procWindowUpdate) {
        status |= ProcWindowsUpdate(channel);
        info.procWindowUpdate = 0;
    }
    // A reprocessed frame brings its own geometry, so its windows are set for each.
    if (!info.statWindowsSet || info.rawReprocessEnable == 1) {
        // For a sensor stream this runs on the first pass and then not again while statWindowsSet
        // stays 1. Code that needs the statistics windows computed anew for such a stream has to
        // clear that flag.
        status |= StatWindowsSet(channel);
        info.statWindowsSet = 1;
    }
    // The channel's shading runs in the calibration's regular gains.
    constexpr eLSMode kShadingMode = eLSMode::Regular;
    // A channel may have no shading filter. That is a failure only when a calibration is
    // configured, because then the filter would have to use it; the mode setting further down
    // simply skips a missing filter.
    CLSC* lsc = ChannelLensShading(channel);
    // A cropped window has a meaning only relative to a full calibration, so it is sent once both
    // readers have accepted one. The filter and the Bayer block get the same description, to keep
    // their gains aligned with the same part of the image.
    if (info.lscConfigured) {
        const sLSParamsCropped crop = LensShadingCropOf(channel);
        status |= lsc ? lsc->LSParamsCroppedImageSet(crop, true) : -1;
        status |= m_bayerProc->LSParamsCroppedImageSet(channel, &crop);
    }
    if (lsc)
        status |= lsc->LensShadingModeSet(kShadingMode, true);
    status |= m_bayerProc->LensShadingModeSet(channel, static_cast<uint32_t>(kShadingMode));
    // Reads the scaler's output size, the sensor's size and the side-by-side flag from the record.
    // It also brings the local tone mapping to the new geometry, so a crop change that skipped
    // this call would leave the tone mapping's grid behind.
    status |= ProcWindowRegionSet(channel);
    // Side by side the front end's halves are set up with the sensor's; a scaler the host
    // never sized keeps passing the sensor image on.
    if (info.sbsEnable == 0 && info.fesOutputSizeSet && info.fesCrop.width && info.fesCrop.height) {
        // The three conditions above must all hold: the image is not side by side, the host has
        // sized the scaler, and the crop is not empty. Otherwise the front-end scaler is left
        // untouched by this method.
        status |= algo->FSCLCropSet(channel, BTRectOf(info.fesCrop));
        status |= algo->FSCLOutputSizeSet(channel, info.fesOutputWidth, info.fesOutputHeight);
    }
    return status;
}

// The host's lens-shading calibration goes to the shading filter and the Bayer block, each of
// which keeps reading it: a copy the channel owns, never the host's frame.
int C::LensShadingTableSet(size_t channel, const uint8_t* frame, size_t bytes) {
    // The new calibration is copied, offered to both readers, and becomes the channel's table if
    // at least one of them takes it. The copy has to outlive this call, because the readers keep
    // the pointer they were given.
    sDSCChannelInfo& info = m_info[channel];
    CLSC* lsc = ChannelLensShading(channel);
    // The least length guards the later read in LensShadingCropOf, which copies a whole header out
    // of the stored table without knowing how long that table is.
    if (!lsc || !m_bayerProc || bytes < kLSCConfigureHeaderBytes)
        return -1;
    // The copy is made before any reader is told, so running out of memory leaves the channel with
    // the calibration it had.
    auto* copy = static_cast<uint8_t*>(_kfxMalloc(bytes));
    if (!copy)
        return -1;
    std::memcpy(copy, frame, bytes);
    const int filter = lsc->LSParamsFullImageSet(
        reinterpret_cast<const sCIspCmdTovraChLSCConfigure*>(copy), bytes);
    // The Bayer block is offered the table even when the filter has refused it. Both results are
    // needed below to decide who owns what.
    const int bayer = m_bayerProc->LsParamsFullImageSet(channel, copy, bytes);
    // Only when both have refused is the copy certain to have no reader, so only then is it freed
    // here. The record is not touched and the earlier calibration stays in force.
    if (filter != 0 && bayer != 0) {
        _kfxFree(copy);
        return filter | bayer;
    }
    // The table before stays only while one of the two still reads it.
    _kfxFree(info.lscTablePrevious);
    info.lscTablePrevious = filter == 0 && bayer == 0 ? nullptr : info.lscTable;
    if (!info.lscTablePrevious)
        _kfxFree(info.lscTable);
    info.lscTable = copy;
    // The flag is raised only when both readers took the table. After a partial success it keeps
    // its old value, and the status returned is nonzero although the copy is now the channel's
    // table.
    info.lscConfigured = filter == 0 && bayer == 0 ? 1 : info.lscConfigured;
    return filter | bayer;
}

// Tells the Bayer block and the noise and colour block which rectangle each of their components
// works on. Bayer components see the sensor's whole image; the later ones see the image after the
// front-end scaler, or half its width and height when the channel is side by side.
int C::ProcWindowRegionSet(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    if (!m_bayerProc || !m_noiClrProc)
        return -1;
    const sBTRect sensor{0, 0, info.sensorWidth, info.sensorHeight};
    int status = 0;
    // These Bayer components lie before the front-end scaler's output and take the full sensor
    // image, side by side or not.
    for (uint32_t component : {0u, 6u, 5u, 3u, 4u})
        status |= m_bayerProc->ComponentRegionSet(channel, component, sensor, true);
    // The optical centre is taken to be the middle of the sensor image, with odd sizes rounded
    // down: a width of 4033 gives 2016. The filter's parameters here are 16 bits wide, hence the
    // casts.
    status |= m_bayerProc->RNFOptCenterSet(channel, static_cast<uint16_t>(info.sensorWidth / 2),
                                           static_cast<uint16_t>(info.sensorHeight / 2));
    // The front-end scaler passes the sensor image on, through the binning shift, until the host
    // sizes its output; side by side each half is processed.
    const bool sideBySide = info.sbsEnable != 0;
    // Both output dimensions must be set for the scaler's size to count. With only one set, the
    // region falls back to the binned width and the full sensor height.
    const sBTRect scaler = info.fesOutputWidth && info.fesOutputHeight
                               ? sBTRect{0, 0, info.fesOutputWidth, info.fesOutputHeight}
                               : sBTRect{0, 0, info.binnedWidth, info.sensorHeight};
    constexpr uint32_t kNoiseRegion = 18;
    // This region takes the whole sensor image side by side and the scaler's output otherwise,
    // whereas the components below get the halved rectangle.
    status |=
        m_noiClrProc->ComponentRegionSet(channel, kNoiseRegion, sideBySide ? sensor : scaler, true);
    // With side by side on, a scaler output of 1920 by 1080 becomes a region of 960 by 540. With
    // it off, the region is the scaler's output unchanged.
    const sBTRect half = sideBySide ? sBTRect{0, 0, scaler.width / 2, scaler.height / 2} : scaler;
    // The local tone mapping gets the very rectangle that components 4, 8 and 12 get next, so its
    // grid of blocks covers the same pixels they process.
    status |= UpdateLTMParam(channel, half);
    for (uint32_t component : {4u, 8u, 12u})
        status |= m_noiClrProc->ComponentRegionSet(channel, component, half, true);
    // An infrared sensor's vision resizer reads the largest centred part of the sensor's picture
    // with the aspect of its output, unless it was given a crop or an output of its own.
    CVisionResize* resizer = m_flow ? m_flow->VisionResizeGet(channel) : nullptr;
    // Other sensor kinds skip this block, and so does a channel without a resizer. The flow may be
    // missing here without any error, unlike the two processing blocks checked at the start.
    if (info.hardware.sensorKind == kSensorTypeInfrared && resizer) {
        constexpr uint16_t kIrWidth = 216, kIrHeight = 256;
        // Size and crop are tested separately: a resizer that was given only an output size keeps
        // it and still gets the default crop, and the other way round.
        if (!resizer->OutputSizeGiven())
            status |= resizer->OutputSizeSet(kIrWidth, kIrHeight);
        if (!resizer->InputCropGiven()) {
            // The crop follows the fixed 216 by 256 aspect and the present sensor size, so it is
            // computed again each time the regions are set.
            const sBTRect crop = InfraredCrop(info.sensorWidth, info.sensorHeight);
            status |= resizer->InputCropSet(&crop);
        }
    }
    return status;
}

// Finds the largest centred rectangle with the 216 by 256 aspect. For a 640 by 480 sensor the
// ratios are 2.963 and 1.875; the smaller gives a width of 405, cut to 404, and a height of 480.
// The position is (640 - 404) / 2 = 118 and 0.
sBTRect C::InfraredCrop(uint32_t sensorWidth, uint32_t sensorHeight) {
    constexpr float kIrWidth = 216, kIrHeight = 256;
    // The smaller of the two ratios is the one that fits both directions. Taking the larger would
    // give a rectangle that reaches past the sensor on one side.
    const float scale = std::min(static_cast<float>(sensorWidth) / kIrWidth,
                                 static_cast<float>(sensorHeight) / kIrHeight);
    // Clearing the lowest bit makes the sizes even, and the offsets below are treated alike.
    // Rounding goes downwards, so the rectangle stays inside the sensor.
    const auto width = static_cast<uint32_t>(scale * kIrWidth) & ~1u;
    const auto height = static_cast<uint32_t>(scale * kIrHeight) & ~1u;
    return {static_cast<int32_t>(((sensorWidth - width) / 2) & ~1u),
            static_cast<int32_t>(((sensorHeight - height) / 2) & ~1u), width, height};
}

namespace {

// The local tone mapping's driver knows only off and on. It runs in both pipe modes of the flow
// type (2: on the partner's shared statistics, 4: on the channel's own); a mode of 0 leaves it
// off.
constexpr eLTMMode LtmDriverMode(uint16_t ltmMode) {
    // Modes 2 and 4 give the same driver value. The difference between them still matters to
    // UpdateLTMParam, which compares the channel's own mode number and not this result.
    return ltmMode == 0 ? eLTMMode::Off : eLTMMode::On;
}

}  // namespace

// The local tone mapping's grid of blocks over the region, where the region is large enough
// for one, and its gain compensation; its filter takes a new geometry or mode only when it
// changed.
int C::UpdateLTMParam(size_t channel, const sBTRect& region) {
    // Called with the region that the noise and colour components process. The block grid and the
    // gain compensation are written on every call, but the tone-mapping filter is set up again
    // only when its width, height or mode differ from the last ones used.
    sDSCChannelInfo& info = m_info[channel];
    constexpr uint32_t kLeastWidth = 544, kLeastHeight = 416;
    if (!m_noiClrProc)
        return -1;
    int status = 0;
    // Both limits must be reached. A region of 960 by 540 gets a grid; one of 640 by 360 does not,
    // because 360 is below 416, and the grid written earlier then stays in the hardware. The gain
    // compensation below is configured in either case.
    if (region.width >= kLeastWidth && region.height >= kLeastHeight) {
        const sLtmBlockGeometry grid =
            CLTMComputeLTM52::GetLTMBlockSize(region.width, region.height);
        status = m_noiClrProc->LTMGridConfig(
            channel, static_cast<int32_t>(grid.phaseX), static_cast<int32_t>(grid.phaseY),
            static_cast<uint16_t>(grid.blockWidth), static_cast<uint16_t>(grid.blockHeight), true);
    }
    // The compensation works on an eighth of the region in each direction, rounded down: 960 by
    // 540 gives 120 by 67.
    status |= m_noiClrProc->LTMCompGainConfig(channel, static_cast<uint16_t>(region.width >> 3),
                                              static_cast<uint16_t>(region.height >> 3), true);
    const auto width = static_cast<uint16_t>(region.width);
    const auto height = static_cast<uint16_t>(region.height);
    CLTM* ltm = ChannelLocalToneMapping(channel);
    // A channel without a tone-mapping filter is not an error; the grid's status is the answer.
    // The mode is compared as the host's number, so a change from 2 to 4 sets the filter up again
    // although the driver is on in both.
    if (!ltm ||
        (width == info.ltmWidth && height == info.ltmHeight && info.ltmMode == info.ltmLastMode))
        return status;
    status |= ltm->InitParamsSet(width, height, LtmDriverMode(info.ltmMode));
    // A filter that is already enabled also has its running parameters reset to the new size,
    // because those belong to the old geometry. A disabled one only gets its initial parameters.
    if (info.ltmEnabled)
        status |= ltm->ParamsReset(width, height);
    // These three values are what the comparison above reads. They must be stored together, or the
    // next call would either set an unchanged filter up again or miss a change.
    info.ltmWidth = width;
    info.ltmHeight = height;
    info.ltmLastMode = info.ltmMode;
    return status;
}

// A video-HDR stream registers its exposures on quarter-size images of the sensor's, and takes
// the auxiliary scaler's pyramid (chroma, four levels) as the pyramid property sets it.
int C::VhdrConfigurationApply(size_t channel) {
    // Uses the flow without checking it, so the caller has to have one. A missing algorithm
    // control is reported as a failure, but the registration buffers are requested all the same.
    const sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    constexpr uint32_t kPyramidLevels = 4;
    int status = algo ? algo->AuxSclPyrConfig(channel, true, true, kPyramidLevels) : -1;
    // A quarter in each direction, by integer division: a sensor image of 4032 by 3024 registers
    // on 1008 by 756. The size comes from the record, so the sensor's dimensions must already be
    // those of the selected configuration.
    status |= m_flow->RequestVHDRRegistrationBuffers(channel, info.sensorWidth / 4,
                                                     info.sensorHeight / 4);
    return status;
}

// Brings a channel from its stored record to a running configuration. The order carries meaning:
// crops come before the kept zoom that replaces them, and the flow connection and process
// frequencies before the filters are started. The flow is used unchecked and must exist.
int C::ChannelConfigurationApply(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    // A module of kind 2 (none of the sensors here is one) streams its pictures as they come: the
    // algorithm control takes its kind as the processing mode, and nothing of the configuration
    // is applied.
    constexpr uint32_t kUnprocessedKind = 2;
    if (info.hardware.sensorKind == kUnprocessedKind) {
        // This path returns success without touching anything else. In particular a kept zoom
        // stays pending and neither the exposure, the white balance nor the focus filter is
        // started.
        if (algo)
            algo->CameraProcessingConfig(channel, kUnprocessedKind);
        return 0;
    }
    // The statistics read the stream as it arrives, whatever mode the host left them in.
    constexpr uint32_t kStatsOnTheFly = 2;
    // A channel without statistics skips the step silently; only a refused mode is logged. The
    // mode is set before the second statistics pipe is configured, which reads this channel's mode
    // and hands it to the partner's unit.
    if (CFEStat* stat = ChannelStatistics(channel);
        stat && stat->ModeSet(kStatsOnTheFly, true) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu statistics mode not set\n",
                       Name(), channel);
    // A second statistics stream takes the partner's unit.
    if (SecondaryStatPipeConfig(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu second statistics pipe not set up\n", Name(), channel);
    TraceEvent(FWMARK_EVENT_DSC_OUTPUTCONFIG_SET);
    // The back end and the capture take the outputs' configurations again.
    if (OutputConfigSet(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu outputs not configured\n",
                       Name(), channel);
    TraceEvent(FWMARK_EVENT_DSC_CROP_SET);
    if (CropRegionSet(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu crops not set\n", Name(),
                       channel);
    if (StaticDPCSetup(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu static defects not set\n",
                       Name(), channel);
    // With phase-detection pixels on the channel, phase detection takes the configuration's
    // description.
    const sImageFlowChDescr* flowChannel = m_flow->Channel(channel);
    // Missing phase detection, a missing flow channel or one without such pixels are normal and
    // log nothing. The order of the tests matters, since each pointer is checked before it is
    // used.
    if (CPDAF* pdaf = m_flow->PDAFGet(); pdaf && flowChannel && flowChannel->pdafPresent &&
                                         pdaf->configure(channel, info.pdafInfo) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu phase detection not configured\n", Name(), channel);
    if (info.vhdrEnable && VhdrConfigurationApply(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu VHDR registration failed\n",
                       Name(), channel);
    // The configurator learns the channel's 3A master: the wide camera where its statistics are
    // every camera's, else the channel itself.
    CSystemConfigurator::Master3AChannelSet(
        channel, CIspController::UseWideAsStats3AMaster(m_syncMode) ? 0 : channel);
    TraceEvent(FWMARK_EVENT_DSC_CONFIG_APPLIED);
    // A zoom kept for the stream goes over the crops just set.
    const uint16_t pending = info.pendingZoom[0];
    // The flag is tested besides the factors because a zoom back to 1x looks exactly like no zoom
    // at all. With all three factors at kOneX only zoomPending tells that the host asked for it
    // and that it has to be applied.
    const bool zoomed =
        info.zoomPending || std::any_of(std::begin(info.pendingZoom), std::end(info.pendingZoom),
                                        [](uint16_t f) { return f != G::kOneX; });
    // Without a capture filter the zoom is not applied, yet it is still cleared below. It is
    // applied here, after CropRegionSet, because that call writes the unzoomed crops and would
    // otherwise undo it.
    if (zoomed && info.capture) {
        // A synchronised channel's zoom goes the multi-camera way, a factor for each output.
        const int status =
            info.synchronisedZoom || info.perOutputZoom
                ? G::ApplyPerOutputZoomFactor(*this, channel, info.pendingZoom, true, true,
                                              info.zoomWindow)
                : G::ApplyZoomFactor(*this, channel, pending, true, true, info.zoomWindow);
        if (status != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu zoom %u not applied\n",
                           Name(), channel, static_cast<unsigned>(pending));
    }
    // The kept zoom is used up: the factors and the window go back to 1x and both flags are
    // cleared, so the next configuration does not apply it a second time. This happens even if
    // applying it failed.
    info.pendingZoom[0] = info.pendingZoom[1] = info.pendingZoom[2] = G::kOneX;
    info.zoomWindow[0] = info.zoomWindow[1] = G::kOneX;
    info.perOutputZoom = 0;
    info.zoomPending = 0;
    // Sets the exposure's process frequency and its EV-minus properties, which is why it comes
    // before AlgorithmsRestore starts the exposure.
    if (FlowConfigurationApply(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu flow configuration failed\n",
                       Name(), channel);
    TraceEvent(FWMARK_EVENT_DSC_3A_ENABLE);
    // Last step before focus: exposure and white balance start only when outputs, crops and flow
    // connection have been gone through.
    AlgorithmsRestore(channel);
    // The steps above only log; the answer is the focus filters' start.
    return FocusFiltersStart(channel);
}

// The channel's focus filter starts, and the partner's too when the focus statistics run on the
// partner's pipe; the last start's status is the answer.
int C::FocusFiltersStart(size_t channel) {
    // A channel without a focus filter answers 0, so a camera with fixed focus does not make its
    // configuration fail.
    int status = 0;
    if (CAFBase* af = ChannelFocus(channel))
        status = af->Start();
    // Channels 0 and 1 are each other's partner, and any other channel pairs with 0, the same rule
    // as StatPartnerOf. The partner's filter is started because its pipe delivers this channel's
    // focus sums.
    if (m_info[channel].secondaryStatAF)
        if (CAFBase* partner = ChannelFocus(channel == 0 ? 1 : 0))
            status = partner->Start();
    return status;
}

void C::ReleaseGeneralProcessBuffers(sDSCChannelInfo& info) {
    // The loop takes each slot by reference, so clearing it changes the record itself. After a
    // release the slots are null and a second call finds nothing to release, which keeps each
    // buffer to one release for each reference held here.
    for (CBuffer*& buffer : info.generalProcessBuffers) {
        if (buffer)
            buffer->Release();
        buffer = nullptr;
    }
}

// Hands the sensor's static defect table to the back end twice, once for each capture type, and to
// the flow's defect filter. The flow is used unchecked, so it must exist. The answer is the status
// of the stream's table; that of the still's is not part of it.
int C::StaticDPCSetup(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CICBase* capture = info.capture;
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    if (!capture || !algo)
        return -1;
    // Capture types 3 (the still's) and 0 (the stream's) take the table of the selected
    // configuration: no command here chooses another one for the still.
    constexpr uint32_t kStillCapture = 3, kStreamCapture = 0;
    const uint32_t config = info.configNum;
    sCImageSensorStaticDefecTableInfo table{};
    uint32_t count = 0;
    // The table and the count start empty and the call's own result is not looked at. If the
    // sensor provides no table, a null pointer with zero bytes is configured.
    capture->SensorDefectTableGet(channel, config, &table, &count, nullptr, false);
    algo->DefectivePixelTableConfig(channel, table.table, static_cast<uint32_t>(table.byteCount),
                                    kStillCapture, config);
    // Cleared before the second read, so nothing from the still's table can pass for the stream's
    // if that read fills in nothing.
    table = {};
    count = 0;
    capture->SensorDefectTableGet(channel, config, &table, &count, nullptr, false);
    // The count is passed only together with a table. A null table with a nonzero count would tell
    // the filter to read entries that do not exist.
    if (CDPCTovra* dpc = m_flow->DPCGet(channel))
        dpc->StaticDefectsTableSet(table.table, table.table ? count : 0);
    return algo->DefectivePixelTableConfig(
        channel, table.table, static_cast<uint32_t>(table.byteCount), kStreamCapture, config);
}

namespace {
// Statistics components that a flow connection switches.
constexpr uint32_t kStatBlackLevel = 1, kStatLinearisation = 12;

// The statistics of a flow connection take their black level from its own stage, not from the
// linearisation.
int FlowComponentsEnable(CAlgoControlFEStat& stat) {
    // The operands are joined by a bitwise or, not a logical one, so both calls are made even if
    // the first fails. The language does not fix which of the two runs first, so neither may
    // depend on the other.
    return stat.ComponentEnable(kStatLinearisation, false, true) |
           stat.ComponentEnable(kStatBlackLevel, true, true);
}
}  // namespace

// How often the exposure and the tone curve run for the configuration: the exposure on every
// frame but on every fourth of the one sensor mode that streams too fast for it, the tone curve
// once for every 60 frames a second of the configuration's rate. The statistics pipes take the
// components of the flow connection.
//
// The exposure's EV-minus starts off. A connection whose statistics reach the tone mapping turns
// it on with the tuning's ratio for that connection: short exposures are taken darker by up to
// the ratio, and the local tone mapping makes the frame's ratio up.
int C::FlowConfigurationApply(size_t channel) {
    // Ties the statistics to the filters that use them, and reads its choices from the record:
    // sensor, configuration number, frame rate, pipe mode and streaming mode. Those must be
    // settled before the call. The steps do not stop at a failure; their statuses are combined.
    const sDSCChannelInfo& info = m_info[channel];
    constexpr uint32_t kFastSensor = 356, kFastConfiguration = 9;
    // The configuration's frame rate is kept in 256ths of a frame a second, so 60 frames a second
    // is 15360.
    constexpr uint32_t kSixtyFramesQ8 = 60 * 256;
    constexpr uint32_t kAEEVMinusEnable = 260, kAEEVMinusMaxRatio = 261;
    int status = 0;
    CAEBase* ae = ChannelExposure(channel);
    if (ae) {
        const bool fast = info.sensorId == kFastSensor && info.configNum == kFastConfiguration;
        // Switched off first so that nothing is left over from the previous connection. A channel
        // that moves from a tone connection to the default one ends with it off, because only the
        // tone branch below turns it on again.
        status |= ae->PropertyWrite(channel, kAEEVMinusEnable, 0, kfx::os::kWaitForever);
        status |= ae->ProcessFreqSet(channel, fast ? 4 : 1, true);
    }
    // Adding half the divisor rounds to the nearest whole number. A rate of 30 frames a second is
    // 7680, and (7680 + 7680) / 15360 gives 1; 120 is 30720, which gives 38400 / 15360 = 2 after
    // cutting the fraction.
    if (CToneCurve* curve = ChannelToneCurve(channel))
        status |= curve->ProcessFreqSet(
            static_cast<uint16_t>((info.maxFrameRate + kSixtyFramesQ8 / 2) / kSixtyFramesQ8), true);
    // A raw reprocessing stream's statistics come through the algorithm control.
    status |= m_flow->MakeFlowConnection(channel, info.statPipeMode, info.streamingMode == 3,
                                         info.rawReprocessEnable == 1);
    // The statistics' black level comes from the capture, not from their linearisation.
    if (info.capture)
        status |= info.capture->StatsUseSlinForBLC(channel, false);
    const uint32_t type = info.statPipeMode;
    // May be null when the sensor has no tuning. It is looked up once here and tested where the
    // ratio is taken.
    const CSensorTuningParam* tuning = ConfigTuning(info);
    // Only a capture filter sends a channel statistics. A shared white-balance connection and
    // unknown ones change nothing.
    CAlgoControlFEStat* stat = info.capture ? m_flow->StatInterfaceGet(channel) : nullptr;
    // These three connections feed the tone mapping. The default connection is treated like them
    // for the black level, but does not get the EV-minus setting.
    const bool toneConnection = type == kFlowConnectionSharedTone ||
                                type == kFlowConnectionSinglePipe ||
                                type == kFlowConnectionDualPipe;
    if ((type == kFlowConnectionDefault || toneConnection) && stat)
        status |= FlowComponentsEnable(*stat);
    if (toneConnection && ae) {
        // Without a tuning the ratio is 1 (256): the exposure is taken as it is.
        constexpr uint32_t kUnityRatio = 256;
        const uint32_t ratio = tuning ? tuning->EVMinusGet(type) : kUnityRatio;
        // The ratio is written before the enable, so the exposure does not begin to darken frames
        // with a limit that belonged to an earlier connection.
        status |= ae->PropertyWrite(channel, kAEEVMinusMaxRatio, ratio, kfx::os::kWaitForever);
        status |= ae->PropertyWrite(channel, kAEEVMinusEnable, 1, kfx::os::kWaitForever);
    }
    // A shared tone connection sets the partner's pipe up, and so does focus on the second pipe.
    if (type == kFlowConnectionSharedTone)
        status |= SecondaryStatPipeSetup(channel);
    // Both conditions can hold, and the setup then runs twice for the channel. That changes
    // nothing in the outcome: the setup reads both conditions itself, and the second run writes
    // the same settings in the same order, ending in the same state.
    if (info.secondaryStatAF)
        status |= SecondaryStatPipeSetup(channel);
    return status;
}

namespace {

// Channels 0 and 1 name each other; from 2 upwards the answer is 0. The result can lie outside the
// controller: with a single channel, channel 0 gets partner 1, so callers compare it with
// m_channelCount before use.
constexpr size_t StatPartnerOf(size_t channel) {
    return channel == 0 ? 1 : 0;
}

// The statistics' linearisation as the second pipe's focus statistics start from it: 257 points
// of the straight line over the 16-bit range.
// The statistics task reads it after the call: it lives for good.
uint32_t* DefaultSlinTable() {
    // Built on the first call and then shared by every channel. Entry i is i * 256, so entry 255
    // is 65280; entry 256 would be 65536 and is held at 65535 to stay within 16 bits. The pointer
    // returned is not const, and a write through it would change the line for all users.
    static auto table = [] {
        std::array<uint32_t, 257> t{};
        for (uint32_t i = 0; i < t.size(); i++)
            t[i] = std::min<uint32_t>(i * 256, 0xFFFF);
        return t;
    }();
    return table.data();
}

}  // namespace

// Decides who uses which of a pair's two statistics units. It takes back a unit the partner had
// borrowed, then, for a channel with dual statistics, borrows the partner's unit for a second
// pipe. A channel without statistics of its own has nothing to arrange and answers 0.
int C::SecondaryStatPipeConfig(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFEStat* own = OwnStatistics(channel);
    if (!own)
        return 0;
    int status = FEStatPipeInit(channel, *own);
    // The partner's second stream had this channel's unit: it computes this channel's again.
    if (info.secondaryStatsBound) {
        // The old dual binding is dropped before the channel is bound as the primary user of its
        // unit again. The flag was set in this channel's record by the partner, at the time it
        // borrowed the unit.
        m_flow->DualStatBindingReset(channel);
        m_flow->BindFEStatPrimary(channel);
        info.secondaryStatsBound = 0;
    }
    // Without dual statistics any second binding is released, and the answer is the status of the
    // channel's own pipe setup.
    if (!info.dualStats) {
        m_flow->BindFEStatSecondary(channel, false, false);
        return status;
    }
    const size_t partner = StatPartnerOf(channel);
    // The partner's index is checked before the flow is asked for its unit, because a controller
    // with one channel has no partner.
    CAlgoControlFEStat* other =
        partner < m_channelCount ? m_flow->StatInterfaceGet(partner) : nullptr;
    // Without a partner that is set up the binding is refused and nothing changes.
    if (!other || m_flow->BindFEStatSecondary(channel, true, info.secondaryStatAF != 0) != 0)
        return -1;
    // The unit is the partner's but the channel number is this one's: the borrowed unit is set up
    // with this channel's parameters, and its windows follow this channel's image in the next
    // call.
    FEStatPipeInit(channel, *other);
    StatWindowsSet(channel, *other);
    // Noted in the partner's record, not in this channel's. When the partner is configured later,
    // it sees the mark and takes its unit back.
    m_info[partner].secondaryStatsBound = 1;
    // Both units have to read the stream in the same way, so the partner's takes the mode the
    // channel's own unit reports. If the mode cannot be read, the partner's stays as it was and
    // the failure is returned.
    uint32_t mode = 0;
    status = own->ModeGet(&mode);
    if (status == 0)
        other->ModeSet(mode, true);
    if (info.secondaryStatAF) {
        // Must equal the number of entries in DefaultSlinTable, since the unit is told this count
        // and reads that many.
        constexpr uint16_t kSlinPoints = 257;
        other->SlinMemSet(DefaultSlinTable(), kSlinPoints, 0);
    }
    return status;
}

// Sets the components of the partner's unit, while SecondaryStatPipeConfig makes the binding
// itself. In ChannelConfigurationApply the binding therefore comes first. A partner without a
// statistics interface is a failure here.
int C::SecondaryStatPipeSetup(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    const size_t partner = StatPartnerOf(channel);
    CAlgoControlFEStat* stat =
        partner < m_channelCount ? m_flow->StatInterfaceGet(partner) : nullptr;
    if (!stat)
        return -1;
    // Component 12 is the same number that FlowComponentsEnable switches as the linearisation.
    // Here it is named for its use in the focus case.
    constexpr uint32_t kComponentBlackLevel = 1, kComponentFocusOnly = 12;
    int status = 0;
    // Gives the partner's unit the same two settings that FlowComponentsEnable gives the channel's
    // own, so the statistics of both pipes have their black level taken in the same stage.
    if (info.statPipeMode == kFlowConnectionSharedTone) {
        status |= stat->ComponentEnable(kComponentFocusOnly, false, true);
        status |= stat->ComponentEnable(kComponentBlackLevel, true, true);
    }
    // Comes after the shared-tone settings on purpose to be aware of: when both conditions hold,
    // this block has the last word. Component 12 ends enabled and component 1, the black level,
    // ends disabled.
    if (info.secondaryStatAF) {
        // Focus sums alone: the unit's other stages and its decimation's clipping are off.
        status |= stat->ComponentEnable(kComponentFocusOnly, true, true);
        for (const uint32_t component : {1u, 0u, 8u, 2u})
            status |= stat->ComponentEnable(component, false, true);
        status |= stat->DecimationClipPreserveSet(false);
        status |= stat->AFBayerYSumModeSet(0xFFFF, 0, 0);
        status |= stat->AFCountValidPixEnableSet(false);
        status |= stat->AFSumEnableSet(true);
        status |= stat->AFSum2EnableSet(true);
        status |= stat->AFCamYOutputFunctionSet(0, 0, 0, 0);
    }
    return status;
}

// A stop stops the exposure and white-balance filters with the stream; they start again as the
// host last set them.
void C::AlgorithmsRestore(size_t channel) {
    // The host's choice is kept in aeEnabled and awbEnabled, so a filter the host had turned off
    // is explicitly set off again rather than started with the stream. A failure is logged and
    // does not reach the caller.
    const sDSCChannelInfo& info = m_info[channel];
    if (AEEnable(channel, info.aeEnabled != 0) != 0 ||
        AWBEnable(channel, info.awbEnabled != 0) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu AE/AWB not started\n", Name(),
                       channel);
}

// The reprocessing counterpart of ChannelConfigurationApply. The frames come from the host, so the
// outputs, the phase detection, the video-HDR registration and the kept zoom have no step here.
// The flow is used unchecked and must exist.
int C::RawReprocessConfigurationApply(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    // Set before FlowConfigurationApply, which tells the flow connection whether the streaming
    // mode is 3. RawReprocessEnable works the sensor's mode out again when reprocessing is
    // switched off.
    info.streamingMode = 0;
    m_flow->StatAlgoControlEnable(channel, true);
    m_flow->StreamingModeSet(channel, 0, false, true);
    UpdateSetFileParams(channel);
    // Runs before any frame's own geometry is known and uses what the record holds.
    // RawReprocessConfigurationUpdate calls it again when a frame brings a different geometry.
    if (CropRegionSet(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu crops not set\n", Name(),
                       channel);
    if (StaticDPCSetup(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu static defects not set\n",
                       Name(), channel);
    if (FlowConfigurationApply(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu flow configuration failed\n",
                       Name(), channel);
    AlgorithmsRestore(channel);
    // The channel's focus filter starts with its configuration.
    return FocusFiltersStart(channel);
}

// Applies what one raw frame's metadata says: noise reduction, raw filter strength, side-by-side
// mode and geometry. Each section of the metadata may be missing, and its settings are then
// skipped or take a fallback. The algorithm control is the one thing that must be present.
int C::RawReprocessConfigurationUpdate(size_t channel, std::span<const uint8_t> meta, bool force) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo)
        return -1;
    // Without the output section the strength is that of the multi-pass use case.
    const auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(meta);
    // Gives 0 only when the output section exists and says the frame is not part of a multi-pass
    // run. The value selects the strength set for the raw noise filter further down.
    const uint32_t useCase = !output || output->inMultiPass != 0 ? 1 : 0;
    // The frame's half-resolution pass is the side-by-side mode it was taken in.
    if (const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(meta)) {
        const bool sideBySide = input->halfResPass != 0;
        // A change of mode halves or restores the processing regions even if the frame's size is
        // the same. The geometry is therefore forced, so that CropRegionSet gets a chance to run
        // with the new flag.
        if (sideBySide != (info.sbsEnable != 0)) {
            info.sbsEnable = sideBySide ? 1 : 0;
            force = true;
        }
    }
    int status = 0;
    const auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(meta);
    constexpr uint16_t kMBNRVersion = 1818;
    // The version is the first two bytes, low byte first: 0x1A then 0x07 is 0x071A, or 1818.
    // Metadata shorter than two bytes counts as version 0, which is below the least version for
    // the noise-reduction section.
    const uint16_t version = meta.size() >= sizeof(uint16_t) ? meta[0] | meta[1] << 8 : 0;
    if (raw && version >= kMBNRVersion) {
        // A failure skips the enables of the use cases after it, unless a later buffer request
        // succeeds.
        int s = 0;
        // The index i is the use case. The parameter values of each one are written whether or not
        // its enable went through, and their failures join the same status.
        for (uint32_t i = 0; i < std::size(raw->mbnr); i++) {
            const sCIspMBNRConfig& u = raw->mbnr[i];
            if (u.mode == 1)
                s = MBNRBuffersRequest(channel);
            if (s == 0)
                s = algo->MBNREnable(channel, u.mode, u.enable != 0, i);
            for (uint8_t j = 0; j < std::size(u.values); j++)
                s |= algo->MBNRConfig(channel, u.values[j][0], u.values[j][1], j, i);
        }
        status |= s;
    }
    // Read again from the record, because the input section above may just have changed it.
    const bool sideBySide = info.sbsEnable != 0;
    if (raw)
        status |= algo->RNFStrengthSet(channel, raw->rnfKnob, useCase);
    // The capture filter and the algorithm control must agree on the side-by-side mode, so both
    // are told for every frame and not only when the mode changes.
    if (info.capture)
        status |= info.capture->SBSEnable(channel, sideBySide);
    status |= algo->SBSEnable(channel, sideBySide);
    status |= algo->OutputStreamEnable(channel, 0, true, 0);
    // The geometry the frame was taken with, when it differs from the channel's.
    if (const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(meta)) {
        sReprocessGeometry g;
        // The present sizes are passed along for comparison, and the answer says whether the
        // frame's geometry has to be programmed. With force set by a change of mode, or by the
        // caller, equal sizes need not stop it.
        const bool apply = RawReprocessGeometry(
            *input, version,
            {info.rawWidth, info.rawHeight, info.fesOutputWidth, info.fesOutputHeight}, force, g);
        // Taken for every frame that has an input section, even when the rest of the geometry is
        // left as it is.
        info.tileStatSource = g.tileSource;
        if (apply) {
            // Only when the frame is a whole sensor image do the sensor's and the raw image's
            // sizes follow it. Otherwise they stay, and the crops below still refer to the old
            // image.
            if (g.sensorImage) {
                info.sensorWidth = g.rawWidth;
                info.sensorHeight = g.rawHeight;
                info.rawWidth = g.rawWidth;
                info.rawHeight = g.rawHeight;
            }
            info.outputCrop[0] = g.outputCrop[0];
            info.outputCrop[1] = g.outputCrop[1];
            info.fesCrop = g.fesWindow;
            info.fesOutputWidth = g.fesOutputWidth;
            info.fesOutputHeight = g.fesOutputHeight;
            // The front-end scaler takes the frame's own window and output.
            info.fesOutputSizeSet = 1;
            // LensShadingCropOf reads this window to place the image on the calibration, and falls
            // back to the whole raw image when it is empty.
            info.sensorWindow = g.sensorWindow;
            info.frontEndCrop = g.frontEndCrop;
            // Comes after all the fields are stored, since it takes its geometry from the record.
            // While raw reprocessing is enabled it sets the statistics windows on each call.
            status |= CropRegionSet(channel);
        }
    }
    return status;
}

// One mode is served, the printing of the exposure's state; any other is refused. A channel
// without an exposure filter prints nothing and still answers 0.
int C::PerformDiagnosis(size_t channel, uint32_t mode) {
    constexpr uint32_t kDiagnosisPrint = 2;
    if (mode != kDiagnosisPrint)
        return -1;
    if (CAEBase* ae = ChannelExposure(channel))
        ae->Info();
    return 0;
}

// Allocates the reference frames and then configures the filter to use them. It does not set
// tfEnabled, so TemporalFilterStop distinguishes a filter that only has its buffers from one that
// also runs.
int C::TemporalFilterStart(size_t channel, size_t width, size_t height, bool shared) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    // A reference line holds its samples at no fewer than 14 bits, and 32 bytes beyond.
    constexpr uint32_t kLeastBits = 14, kLineExtra = 32, kLineAlignment = 64;
    const uint32_t bits = GetCTFDataBitDepth(info.rawFormat);
    // Bits are rounded up to bytes, the extra is added, and the sum is rounded up to a multiple of
    // 64. For a width of 4032 at 10 bits: 4032 * 14 / 8 = 7056, plus 32 is 7088, which becomes
    // 7104.
    const size_t stride =
        ((width * std::max(bits, kLeastBits) + 7) / 8 + kLineExtra + kLineAlignment - 1) &
        ~size_t{kLineAlignment - 1};
    // A format below 14 bits still gets lines sized for 14; only the format number given to the
    // buffer configuration differs.
    const uint32_t format = bits >= kLeastBits ? 3 : 2;
    // The tests run from left to right, so no memory is requested without an algorithm control or
    // for an empty image. All these cases share one message and leave the record unchanged.
    if (!algo || width == 0 || height == 0 ||
        m_flow->CTFBufferMalloc(channel, stride * height, stride, shared) != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "TF reference frame memory unavailable!\n");
        return -1;
    }
    info.tfStride = static_cast<uint32_t>(stride);
    int status = algo->BufConfig(channel, format, true);
    // Set as soon as the buffers exist, without waiting for the configuration's status. If a later
    // call fails, TemporalFilterStop still knows that there are buffers to free.
    info.tfStarted = 1;
    // The motion history flag is read at this moment. A change made afterwards by the
    // motion-history commands is not passed to the filter by those methods themselves.
    status |= algo->TFConfig(channel, info.tfFilterSize[0], info.tfFilterSize[1],
                             info.tfMotionHistory != 0, true);
    return status;
}

// Undoes two separate things: the running filter, marked by tfEnabled, and its buffers, marked by
// tfStarted. Either may be present alone. A second stop finds both flags cleared and answers 0.
int C::TemporalFilterStop(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    int status = 0;
    if (info.tfEnabled && algo) {
        // The filter reads no reference frames from here on.
        constexpr uint32_t kNoReference = 255;
        // The filter is switched off and its reference removed before the buffers are freed below.
        // In the other order the hardware could read memory that has been given back.
        algo->TFEnable(channel, false, true);
        status = algo->BufConfig(channel, kNoReference, true);
        info.tfEnabled = 0;
    }
    if (info.tfStarted && m_flow) {
        m_flow->CTFBufferFree(channel);
        info.tfStride = 0;
        info.tfStarted = 0;
    }
    return status;
}

// Only records the wish; the sizes are not used. TemporalFilterStart hands the flag to the filter,
// so the history has to be started before the filter for that start to include it.
int C::TemporalFilterMotionHistoryStart(size_t channel, size_t, size_t) {
    m_info[channel].tfMotionHistory = 1;
    return 0;
}

// The counterpart: clears the flag without touching a filter that was already configured with it.
int C::TemporalFilterMotionHistoryStop(size_t channel, size_t, size_t) {
    m_info[channel].tfMotionHistory = 0;
    return 0;
}

// The channel is not looked at: the answer follows from the session's mode, group table and raw
// group size together with the active channels, so it is the same whichever channel asks.
bool C::ShouldEnableSharedCTFPool(size_t) const {
    const sSharedCTFPoolState state{m_multiCamSession.mode, m_multiCamSession.rawGroupSize,
                                    m_activeChCnt, m_activeChMask};
    return SharedCTFPoolWanted(m_multiCamSession.groupOf, state);
}

int C::FrontEndAdjust(size_t channel) {
    if (channel >= m_channelCount)
        return -1;
    const sDSCChannelInfo& info = m_info[channel];
    // Both flags are required: the host must have sized the scaler and asked for automatic
    // adjustment. Otherwise there is nothing to adjust and the answer is success, while a channel
    // out of range is an error.
    return info.fesOutputSizeSet && info.fesAutoAdjust ? G::ApplyFESAdjustment(*this, channel) : 0;
}

// Stores the settings without programming the hardware. An out-of-range channel is ignored, and
// the caller gets no sign of it.
void C::AuxPyramidSet(size_t channel, bool enable, bool chroma, uint8_t levels) {
    if (channel >= m_channelCount)
        return;
    sDSCChannelInfo& info = m_info[channel];
    info.pyramidEnabled = enable;
    info.pyramidChroma = chroma;
    info.pyramidLevels = levels;
}

void C::MultiCamSessionLeave(size_t channel) {
    if (channel >= m_channelCount)
        return;
    // Only this channel's record is cleared, and its two filters are told that they belong to no
    // session. A missing filter is skipped.
    m_info[channel].multiCamMember = 0;
    // No session list: every channel of the filters' table is in no session, and each works on
    // its own statistics. The synchronised group's channels go with the session.
    constexpr uint8_t kSessionCount = sMultiCamMembership::kChannels;
    if (CAEBase* ae = ChannelExposure(channel))
        ae->MultiCamSessionSet(channel, kSessionCount, nullptr);
    if (CAWBBase* awb = ChannelWhiteBalance(channel))
        awb->MultiCamSessionSet(channel, kSessionCount, nullptr);
    // This mask belongs to the controller, not to the channel. One channel leaving thus clears the
    // synchronised group for all of them.
    m_activeSyncGroupChMask = 0;
}

// Starting and ending are not symmetrical. Starting only stores the description of the session;
// ending tells the filters of each active channel, resets their statistics control and clears both
// the session and the active-channel record.
void C::MultiCamSessionSet(bool active, uint32_t count, uint32_t mask, const uint8_t* groupOf) {
    constexpr size_t kChannels = sMultiCamMembership::kChannels;
    if (active) {
        m_multiCamSession.active = true;
        m_multiCamSession.count = count;
        m_multiCamSession.mask = mask;
        // A caller without a group table may pass null, and each channel then is in no group. If a
        // table is given it must have kChannels entries, as all of them are read whatever count
        // says.
        for (size_t ch = 0; ch < kChannels; ch++)
            m_multiCamSession.groupOf[ch] = groupOf ? groupOf[ch] : sMultiCamMembership::kNoGroup;
        return;
    }
    // The session's channels leave it: each works on its own statistics again. A channel
    // without a sensor has no filters to tell.
    for (size_t ch = 0; ch < m_channelCount && ch < kChannels; ch++) {
        // Only channels marked active were part of the session. The loop is bounded by both the
        // controller's channels and the size of the session's table.
        if (!(m_activeChMask >> ch & 1))
            continue;
        if (!SensorPresent(ch)) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "\x1b[31m\"FATAL: ch[%d] sensor not available\"\x1b[39m\n",
                               static_cast<int>(ch));
            continue;
        }
        if (CAEBase* ae = ChannelExposure(ch))
            ae->MultiCamSessionSet(ch, kChannels, nullptr);
        if (CAWBBase* awb = ChannelWhiteBalance(ch))
            awb->MultiCamSessionSet(ch, kChannels, nullptr);
        // Done after the filters have left the session. The flow is used unchecked here, so it
        // must exist while there are active channels with a sensor.
        m_flow->StatAlgoControlReset(ch);
    }
    // Cleared last, because the loop above still needs the active mask to find the channels it has
    // to tell.
    m_multiCamSession = {};
    m_activeChMask = 0;
    m_activeChCnt = 0;
}

// Finds one size large enough for the front-end output of every active channel. As soon as an
// active channel belongs to no group, or no channel is active, the system's largest image is used
// instead.
void C::GetMaxFESOutputSize(size_t& width, size_t& height) const {
    width = height = 0;
    // An empty mask starts as true, since the loop would then find no channel and leave a size of
    // 0 by 0.
    bool outsideGroup = m_activeChMask == 0;
    for (size_t ch = 0; ch < m_channelCount && ch < sMultiCamMembership::kChannels; ch++) {
        if (!(m_activeChMask >> ch & 1))
            continue;
        outsideGroup |= m_multiCam.group[ch] == sMultiCamMembership::kNoGroup;
        // The configuration's binned capture until the host's front-end commands size the
        // scaler's largest output.
        const sDSCChannelInfo& info = m_info[ch];
        const bool sized = info.maxFesOutputWidth != 0 && info.maxFesOutputHeight != 0;
        // Width and height are raised independently, so the result may belong to no single
        // channel: outputs of 2016 by 1512 and 1920 by 1600 give 2016 by 1600.
        width = std::max<size_t>(width, sized ? info.maxFesOutputWidth : info.binnedWidth);
        height = std::max<size_t>(height, sized ? info.maxFesOutputHeight : info.sensorHeight);
    }
    // Replaces what the loop found rather than being compared with it. Before a configurator
    // exists the fixed limit of the front-end output serves instead.
    if (outsideGroup) {
        CSystemConfigurator* config = CSystemConfigurator::instance;
        width = config ? config->ImageWidthMaxGet() : G::kFesOutputLimit.width;
        height = config ? config->ImageHeightMaxGet() : G::kFesOutputLimit.height;
    }
    CLogger::Print(
        "GetMaxFESOutputSize():W=%ld,H=%ld,bHasNoneSyncCh=%d,activeChMask=%#x,"
        "activeChCnt=%d\n",
        static_cast<long>(width), static_cast<long>(height), outsideGroup ? 1 : 0, m_activeChMask,
        static_cast<int>(m_activeChCnt));
}

// Switches a channel between the sensor's stream and raw frames from the host. The answer is that
// of the streaming machine's post; the loading of tunables and the restoring of the flow do not
// affect it. The channel's flow must be ready, as it is used unchecked when switching off.
int C::RawReprocessEnable(size_t channel, bool enable) {
    if (channel >= m_channelCount || !m_info[channel].flowReady)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    // The streaming machine takes no raw start on a side that streams. With direct starts it
    // never learns of the sensor's stream, so the channel's record refuses the start before the
    // capture is started again under the running stream.
    if (enable && info.started) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%x   Raw reprocessing refused: the channel streams\n", Name(),
                       static_cast<unsigned>(channel));
        return -1;
    }
    // CropRegionSet reads this flag to set the statistics windows for each frame, and
    // FlowConfigurationApply to route the statistics through the algorithm control.
    info.rawReprocessEnable = enable ? 1 : 0;
    m_currentChannel = channel;
    // Each side has a start event followed directly by its stop event: 6 and 7 for side A, 8 and 9
    // for the other. The stop is formed by adding one, so the numbers have to stay adjacent.
    const uint32_t start = SideA(channel) ? 6 : 8;
    // The machine's raw start gives the capture its raw-input mode, so the capture start that
    // follows starts nothing on the sensor side.
    const int status = StreamingPost(enable ? start : start + 1);
    if (enable && info.capture)
        info.capture->CaptureStart(channel);
    CSystemConfigurator* config = CSystemConfigurator::instance;
    // The tunables are loaded and unloaded only while the channel is not in standby and a
    // configurator exists. The flow is restored in any case when reprocessing ends.
    if (enable) {
        if (!info.inStandby && config)
            config->LoadRawReprocessingTunables(channel);
    } else {
        if (!info.inStandby && config)
            config->UnloadRawReprocessingTunables(channel);
        m_flow->RestoreDefautFlowConnection(channel, info.statPipeMode);
        // The reprocessing streamed the host's frames in its own mode, statistics through the
        // algorithm control. The sensor's next stream takes the configuration's mode back, as
        // its selection gave it: in that mode the start gives the capture its raw buffers.
        info.streamingMode = StreamingModeOf(channel, ConfigTuning(info));
        // Uses the mode just stored in the record, so the flow and the record agree again.
        // RawReprocessConfigurationApply had put both at 0 for the host's frames.
        m_flow->StreamingModeSet(channel, info.streamingMode, info.dualStats != 0, false);
    }
    CLogger::Print("[%s] CH = 0x%x   Raw reprocessing %s %s\n", Name(),
                   static_cast<unsigned>(channel), enable ? "on" : "off", G::Outcome(status));
    return status;
}

// This generation's rows come first: an id that both generations serve takes the first row.
// Least lengths count the whole frame.
const C::sChannelCommand C::kChannelCommands[] = {
    // ---- This generation's own ---------------------------------------------------------------
    // Highlight recovery has no block of its own on this generation.
    {CISP_CMD_CH_HR_START, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_CH_HR_STOP, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_CH_HR_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_CH_HR_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_CH_HR_PARAMS_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_CH_HR_ENABLE, sizeof(sCIspCmdChHrEnable),
     &G::Handler<sCIspCmdChHrEnable, &G::HrEnable>},
    {CISP_CMD_CH_ZID_ENABLE, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_CH_AICAM_ENABLE, sizeof(sCIspControllerCmdHdrCh), &G::AiCamEnable},
    {CISP_CMD_CH_AICAM_DISABLE, sizeof(sCIspControllerCmdHdrCh), &G::AiCamDisable},
    {CISP_CMD_CH_AICAM_START, sizeof(sCIspControllerCmdHdrCh), &G::AiCamStart},
    {CISP_CMD_CH_AICAM_STOP, sizeof(sCIspControllerCmdHdrCh), &G::AiCamStop},
    {CISP_CMD_CH_AICAM_GET_OUTPUT_SIZE, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChAiCamOutputSize, &G::AiCamOutputSizeGet>},
    {CISP_CMD_CH_LTM_META_DATA_CONFIG, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::LtmMetaDataConfig>},
    {CISP_CMD_CH_LTM_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh),
     &G::LtmUpdateSwitch<&CLTM::ltmUpdateSuspend>},
    {CISP_CMD_CH_LTM_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh),
     &G::LtmUpdateSwitch<&CLTM::ltmUpdateResume>},
    {CISP_CMD_CH_LTM_UPDATE_START, sizeof(sCIspControllerCmdHdrCh),
     &G::LtmUpdateSwitch<&CLTM::ltmUpdateStart>},
    {CISP_CMD_CH_LTM_UPDATE_STOP, sizeof(sCIspControllerCmdHdrCh),
     &G::LtmUpdateSwitch<&CLTM::ltmUpdateStop>},
    {CISP_CMD_CH_LTM_N_SHOT_UPDATE, sizeof(sCIspCmdChLtmNShotUpdate),
     &G::Handler<sCIspCmdChLtmNShotUpdate, &G::LtmNShotUpdate>},
    {CISP_CMD_CH_ZID_STOP, sizeof(sCIspControllerCmdHdrCh), &G::ZidStop},
    {CISP_CMD_CH_ATTN_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::AttentionEnable>},
    {CISP_CMD_CH_ATTN_ONLINE_CUSTOM, sizeof(sCIspCmdChAttentionOnlineCustom),
     &G::Handler<sCIspCmdChAttentionOnlineCustom, &G::AttentionOnlineCustom>},
    {CISP_CMD_CH_PDE_OUTPUT_ENABLE, sizeof(sCIspCmdChPdeOutputEnable),
     &G::Handler<sCIspCmdChPdeOutputEnable, &G::PdeOutputEnable>},
    {CISP_CMD_CH_PDE_CALDATA_GET, sizeof(sCIspControllerCmdHdrCh), &G::DepthCommand},
    {CISP_CMD_CH_PDE_OUTPUT_CONFIG, sizeof(sCIspCmdChPdeOutputConfig), &G::DepthCommand},
    {CISP_CMD_CH_PDE_CALDATA_SET, sizeof(sCIspControllerCmdHdrCh), &G::DepthCommand},
    {CISP_CMD_CH_PDE_IR_SELECT, sizeof(sCIspCmdChHalf), &G::Handler<sCIspCmdChHalf, &G::IrSelect>},
    {CISP_CMD_CH_VIS_CONTROL, sizeof(sCIspCmdChVisControl),
     &G::Handler<sCIspCmdChVisControl, &G::VisControl>},
    // The back end has no stabilisation parameters to set.
    {CISP_CMD_CH_VIS_ALG_PARAMETER, sizeof(sCIspCmdChVisAlgParameter), &G::Refused},
    {CISP_CMD_CH_CFOV_ENABLE, sizeof(sCIspCmdChHalf),
     &G::Handler<sCIspCmdChHalf, &G::CentredFovEnable>},
    {CISP_CMD_CH_VISION_RES_ENABLE, sizeof(sCIspCmdChVisionResEnable),
     &G::Handler<sCIspCmdChVisionResEnable, &G::VisionResEnable>},
    {CISP_CMD_CH_VISION_RES_CROP_SET, sizeof(sCIspCmdChVisionResCropSet),
     &G::Handler<sCIspCmdChVisionResCropSet, &G::VisionResCropSet>},
    {CISP_CMD_CH_VISION_RES_SIZE_SET, sizeof(sCIspCmdChVisionResSizeSet),
     &G::Handler<sCIspCmdChVisionResSizeSet, &G::VisionResSizeSet>},
    // Fingerprint-occlusion detection: the camera has no detector.
    {CISP_CMD_CH_FOD_ENABLE, sizeof(sCIspCmdChByte), &G::Refused},
    {CISP_CMD_CH_FOD_ENABLE_GET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_CH_LTM_STATIC_CLUT_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::LtmStaticClutEnable>},
    {CISP_CMD_CH_BODY_DETECITON_CONTROL, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::BodyDetectionControl>},
    {CISP_CMD_CH_PDE_CROP_SET, sizeof(sCIspCmdChRect), &G::Handler<sCIspCmdChRect, &G::PdeCropSet>},
    {CISP_CMD_CH_PDE_OUTPUT_SIZE_SET, sizeof(sCIspCmdChPdeOutputSizeSet),
     &G::Handler<sCIspCmdChPdeOutputSizeSet, &G::PdeOutputSizeSet>},
    {CISP_CMD_CH_KEYPOINT_CONFIG_SET, sizeof(sCIspCmdChKeyPointConfig),
     &G::Handler<sCIspCmdChKeyPointConfig, &G::KeyPointConfigSet>},
    {CISP_CMD_CH_KEYPOINT_ENABLE_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KeyPointEnableSet>},
    {CISP_CMD_CH_KEYPOINT_CONFIG_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChKeyPointConfig, &G::KeyPointConfigGet>},
    {CISP_CMD_CH_KEYPOINT_ENABLE_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChByte, &G::KeyPointEnableGet>},
    // ---- Channel, configuration and session --------------------------------------------------
    {CISP_CMD_CH_RAW_FRAME_PROCESS, sizeof(sCIspCmdChRawFrameProcess),
     &G::Handler<sCIspCmdChRawFrameProcess, &G::RawFrameProcess>},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_START, sizeof(sCIspControllerCmdHdrCh),
     &G::RawFrameProcessSwitch<true>},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, sizeof(sCIspControllerCmdHdrCh),
     &G::RawFrameProcessSwitch<false>},
    {CISP_CMD_CH_CAMERA_CONFIG_SELECT, sizeof(sCIspCmdChWord), &CmdCameraConfigSelect},
    {CISP_CMD_CH_BUFFER_RETURN, sizeof(sCIspControllerCmdHdrCh), &CmdBufferReturn},
    {CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, sizeof(sCIspCmdChWord), &CmdBufferPoolConfigGet},
    {CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, sizeof(sCIspCmdChCameraConfig),
     &G::CameraConfigGet<true>},
    {CISP_CMD_CH_CAMERA_CONFIG_GET, sizeof(sCIspCmdChCameraConfig), &G::CameraConfigGet<false>},
    {CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), &G::ChannelInfoGet},
    {CISP_CMD_CH_CAMERA_CONFIG_FLUSH, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_CH_DATA_FILE_LOAD, sizeof(sCIspCmdChDataFileLoad),
     &G::Handler<sCIspCmdChDataFileLoad, &G::DataFileLoad>},
    {CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD, sizeof(sCIspCmdChDataFileMultipleLoad),
     &G::Handler<sCIspCmdChDataFileMultipleLoad, &G::DataFileMultipleLoad>},
    {CISP_CMD_CH_MULTI_CAM_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::MultiCamEnableSet>},
    {CISP_CMD_CH_AE_MS_RATIO_SET, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::AeMasterSlaveRatioSet>},
    {CISP_CMD_CH_GENERAL_PROCESS, sizeof(sCIspCmdChGeneralProcess),
     &G::Handler<sCIspCmdChGeneralProcess, &G::GeneralProcess>},
    {CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, sizeof(sCIspCmdChGeneralProcessGeneric),
     &G::Handler<sCIspCmdChGeneralProcessGeneric, &G::GenericProcessRequest>},
    {CISP_CMD_CH_VIO_SET_CONFIG, sizeof(sCIspCmdChVioConfigSet),
     &G::Handler<sCIspCmdChVioConfigSet, &G::VioSetConfig>},
    {CISP_CMD_CH_VIO_SET_BLOB_SIZE, sizeof(sCIspCmdChVioBlobSizeSet),
     &G::Handler<sCIspCmdChVioBlobSizeSet, &G::VioSetBlobSize>},
    {CISP_CMD_CH_VIO_SET_META_RESERVE, sizeof(sCIspCmdChVioMetaReserveSet),
     &G::Handler<sCIspCmdChVioMetaReserveSet, &G::VioSetReserve>},
    {CISP_CMD_CH_VIO_GET_OUTPUT_SIZE, sizeof(sCIspCmdChVioOutputSizeGet),
     &G::Handler<sCIspCmdChVioOutputSizeGet, &G::VioOutputSizeGet>},
    {CISP_CMD_CH_VIO_SET_RUN_TIME_PARAM, sizeof(sCIspCmdChVioRunTimeParam), &G::VioRunTimeParamSet},
    {CISP_CMD_CH_VIO_SET_ENABLE, sizeof(sCIspCmdChVioEnableSet),
     &G::Handler<sCIspCmdChVioEnableSet, &G::VioEnableSet>},
    {CISP_CMD_CH_VIO_INPUT_CONFIG_GET, sizeof(sCIspCmdChVioInputConfigGet),
     &G::Handler<sCIspCmdChVioInputConfigGet, &G::VioInputConfigGet>},
    {CISP_CMD_CH_VIO_DOWN_SCALE_FACTOR_SET, sizeof(sCIspCmdChVioDownScaleFactorSet),
     &G::Handler<sCIspCmdChVioDownScaleFactorSet, &G::VioDownScaleFactorSet>},
    {CISP_CMD_CH_GENERAL_PROCESS_START, sizeof(sCIspCmdChGeneralProcessStart),
     &G::Handler<sCIspCmdChGeneralProcessStart, &G::GeneralProcessStart>},
    {CISP_CMD_CH_GENERAL_PROCESS_STOP, sizeof(sCIspCmdChGeneralProcessStop),
     &G::Handler<sCIspCmdChGeneralProcessStop, &G::GeneralProcessStop>},
    {CISP_CMD_CH_SBS_ENABLE, sizeof(sCIspCmdChSbsEnable),
     &G::Handler<sCIspCmdChSbsEnable, &G::SbsEnable>},
    {CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG, sizeof(sCIspCmdChProcessingConfig),
     &G::Handler<sCIspCmdChProcessingConfig, &G::SlaveCameraProcessingConfig>},
    {CISP_CMD_CH_MULTI_BIT_ENABLE_SET, sizeof(sCIspCmdChMultiBitEnableSet),
     &G::Handler<sCIspCmdChMultiBitEnableSet, &G::MultiBitEnableSet>},
    {CISP_CMD_CH_CAPTURE_CONFIG, sizeof(sCIspCmdChCaptureConfig),
     &G::Handler<sCIspCmdChCaptureConfig, &G::CaptureConfig>},
    {CISP_CMD_CH_CAMERA_PROCESSING_CONFIG, sizeof(sCIspCmdChProcessingConfig),
     &G::Handler<sCIspCmdChProcessingConfig, &G::CameraProcessingConfig>},
    {CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, sizeof(sCIspCmdChManualControlEnable),
     &G::Handler<sCIspCmdChManualControlEnable, &G::ManualControlEnable>},
    {CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, sizeof(sCIspCmdChManualControlConfig),
     &G::Handler<sCIspCmdChManualControlConfig, &G::ManualControlConfig>},
    {CISP_CMD_CH_VALIDATE_CONFIG, sizeof(sCIspCmdChValidateConfig),
     &G::Handler<sCIspCmdChValidateConfig, &G::ValidateConfig>},
    {CISP_CMD_CH_GENERAL_PROCESS_COMPRESS_CONFIG, sizeof(sCIspCmdChGeneralProcessCompressConfig),
     &G::GeneralProcessCompressConfig},
    // ---- Exposure bracketing -----------------------------------------------------------------
    {CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChAeBracketing), &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_PARAMS_SET, sizeof(sCIspCmdChAeBracketing), &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_MANUAL_SET, sizeof(sCIspCmdChAeBracketingManual), &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_MANUAL_SET, sizeof(sCIspCmdChAeBracketingManual),
     &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_OISPARAMS_SET, sizeof(sCIspCmdChAeBracketing), &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_OISPARAMS_SET, sizeof(sCIspCmdChAeBracketing),
     &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET, sizeof(sCIspCmdChAeBracketingDualManual),
     &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_MANUAL_SET, sizeof(sCIspCmdChAeBracketingDualManual),
     &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_OISPARAMS_SET, sizeof(sCIspCmdChAeBracketingDual),
     &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_OISPARAMS_SET, sizeof(sCIspCmdChAeBracketingDual),
     &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET, sizeof(sCIspCmdChAeBracketingDual),
     &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET, sizeof(sCIspCmdChAeBracketingDual),
     &G::BracketingSet},
    {CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChUnifiedBracketing),
     &G::Handler<sCIspCmdChUnifiedBracketing, &G::UnifiedBracketingSet>},
    {CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChDualUnifiedBracketing),
     &G::Handler<sCIspCmdChDualUnifiedBracketing, &G::DualUnifiedBracketingSet>},
    {CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChMultiUnifiedBracketing),
     &G::Handler<sCIspCmdChMultiUnifiedBracketing, &G::MultiUnifiedBracketingSet>},
    {CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET, sizeof(sCIspCmdChAeBracketingFocusDelta),
     &G::Handler<sCIspCmdChAeBracketingFocusDelta, &G::FocusDeltaSet>},
    {CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET,
     sizeof(sCIspCmdChAeBracketingWaitForFocus), &G::BracketingWaitForFocus},
    {CISP_CMD_CH_AE_CONTROL_BODY_DETECTION, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::AeControlBodyDetection>},
    // ---- Crops, zoom and the front-end scaler ------------------------------------------------
    {CISP_CMD_CH_CROP_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChCropGet, &G::CropGet<0>>},
    {CISP_CMD_CH_CROP_SET, sizeof(sCIspCmdChRect), &G::Handler<sCIspCmdChRect, &G::CropSet<0>>},
    {CISP_CMD_CH_MAX_ZOOM_FACTOR_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChZoomFactors, &G::MaxZoomFactorGet>},
    {CISP_CMD_CH_ZOOM_FACTOR_SET, sizeof(sCIspCmdChZoomFactor),
     &G::Handler<sCIspCmdChZoomFactor, &G::ZoomFactorSet>},
    {CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChZoomFactors, &G::CurrentZoomFactorGet>},
    {CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChZoomFactors, &G::MaxSyncZoomFactorGet>},
    {CISP_CMD_CH_SCALER_CROP_SET, sizeof(sCIspCmdChRect),
     &G::Handler<sCIspCmdChRect, &G::ScalerCropSetOf<0>>},
    {CISP_CMD_CH_CROP_SCL1_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChCropGet, &G::CropGet<1>>},
    {CISP_CMD_CH_CROP_SCL1_SET, sizeof(sCIspCmdChRect),
     &G::Handler<sCIspCmdChRect, &G::CropSet<1>>},
    {CISP_CMD_CH_SCALER_CROP_SCL1_SET, sizeof(sCIspCmdChRect),
     &G::Handler<sCIspCmdChRect, &G::ScalerCropSetOf<1>>},
    {CISP_CMD_CH_PREVIEW_SCALER_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::PreviewScalerSet>},
    {CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChZoomFactor, &G::MsSwitchoverZoomFactorGet>},
    {CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::SecondaryScalerSourceSet>},
    {CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, sizeof(sCIspCmdChNormalizedRect),
     &G::Handler<sCIspCmdChNormalizedRect, &G::CameraControlRoiSet>},
    {CISP_CMD_CH_FES_CROP_SET, sizeof(sCIspCmdChRect), &G::Handler<sCIspCmdChRect, &G::FesCropSet>},
    {CISP_CMD_CH_FES_OUTPUT_SIZE_SET, sizeof(sCIspCmdChSize),
     &G::Handler<sCIspCmdChSize, &G::FesOutputSizeSet>},
    {CISP_CMD_CH_FES_CROP_SIZE_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChFesCropSizeGet, &G::FesCropSizeGet>},
    {CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::FesOutputSizeAutoAdjustEnable>},
    {CISP_CMD_CH_RAW_BUFFER_COUNT_GET, sizeof(sCIspControllerCmdHdrCh),
     &G::Within<sCIspCmdChRawBufferCountGet, &G::RawBufferCountGet>},
    // ---- Back-end outputs --------------------------------------------------------------------
    {CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET, sizeof(sCIspCmdChChromaSampleOffset),
     &G::Handler<sCIspCmdChChromaSampleOffset, &G::ScalerChromaSampleOffsetSet>},
    {CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, sizeof(sCIspCmdChYccDmaOutConfig),
     &G::Handler<sCIspCmdChYccDmaOutConfig, &G::YccDmaOutConfigSet>},
    {CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, sizeof(sCIspCmdChYccCaptureDmaOutConfig),
     &G::Handler<sCIspCmdChYccCaptureDmaOutConfig, &G::YccCaptureDmaOutConfigSet>},
    {CISP_CMD_CH_YCC_DMAOUT_CROP_SET, sizeof(sCIspCmdChRect),
     &G::Handler<sCIspCmdChRect, &G::YccCropSet>},
    {CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET, sizeof(sCIspCmdChRect),
     &G::Handler<sCIspCmdChRect, &G::YccCaptureCropSet>},
    {CISP_CMD_CH_OUTPUT_ENABLE, sizeof(sCIspCmdChOutputEnable),
     &G::Handler<sCIspCmdChOutputEnable, &G::OutputEnable>},
    {CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET, sizeof(sCIspCmdChBesOutputValidRectGet),
     &G::Handler<sCIspCmdChBesOutputValidRectGet, &G::BesOutputValidRectGet>},
    // ---- Front-end statistics ----------------------------------------------------------------
    {CISP_CMD_TOVRA_CH_FESTAT_CONFIG_GET, sizeof(sCIspCmdTovraChFeStatConfigGet),
     &G::Handler<sCIspCmdTovraChFeStatConfigGet, &G::FeStatConfigGet>},
    {CISP_CMD_TOVRA_CH_CSC_CONFIG_SET, sizeof(sCIspCmdTovraChCscConfig),
     &G::Handler<sCIspCmdTovraChCscConfig, &G::CscConfigSet>},
    {CISP_CMD_TOVRA_CH_CSC_CONFIG_GET, sizeof(sCIspCmdTovraChCscConfig),
     &G::Handler<sCIspCmdTovraChCscConfig, &G::CscConfigGet>},
    {CISP_CMD_TOVRA_CH_CSC2_CONFIG_SET, sizeof(sCIspCmdTovraChCsc2Config),
     &G::Handler<sCIspCmdTovraChCsc2Config, &G::Csc2ConfigSet>},
    {CISP_CMD_TOVRA_CH_CSC2_CONFIG_GET, sizeof(sCIspCmdTovraChCsc2Config),
     &G::Handler<sCIspCmdTovraChCsc2Config, &G::Csc2ConfigGet>},
    {CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_SET, sizeof(sCIspCmdTovraChColorHistConfig),
     &G::Handler<sCIspCmdTovraChColorHistConfig, &G::ColorHistConfigSet>},
    {CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_GET, sizeof(sCIspCmdTovraChColorHistConfig),
     &G::Handler<sCIspCmdTovraChColorHistConfig, &G::ColorHistConfigGet>},
    {CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, kLSCConfigureHeaderBytes, &G::LensShadingTableSet},
    {CISP_CMD_TOVRA_CH_CSC_GAMMA_SET, sizeof(sCIspCmdTovraChCscGammaSet),
     &G::Handler<sCIspCmdTovraChCscGammaSet, &G::CscGammaSet>},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_ENABLE_SET, sizeof(sCIspCmdTovraChAfHorzFiltEnable),
     &G::Handler<sCIspCmdTovraChAfHorzFiltEnable, &G::AfHorzFiltEnableSet>},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_SUMMODE_SET, sizeof(sCIspCmdTovraChAfHorzFiltSumMode),
     &G::Handler<sCIspCmdTovraChAfHorzFiltSumMode, &G::AfHorzFiltSumModeSet>},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_THD_SET, sizeof(sCIspCmdTovraChAfHorzFiltThd),
     &G::Handler<sCIspCmdTovraChAfHorzFiltThd, &G::AfHorzFiltThdSet>},
    {CISP_CMD_TOVRA_CH_RAW_AVERAGE_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::RawAverageEnable>},
    {CISP_CMD_TOVRA_CH_TILE_REGION_SET, sizeof(sCIspCmdTovraChTileRegion),
     &G::Handler<sCIspCmdTovraChTileRegion, &G::TileRegionSet>},
    {CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE, sizeof(sCIspCmdTovraChColorHistCapture),
     &G::Handler<sCIspCmdTovraChColorHistCapture, &G::ColorHistCapture>},
    {CISP_CMD_TOVRA_CH_STATPIXELDMAOUTPUT_SOURCE_SET, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::StatPixelOutputSourceSet>},
    {CISP_CMD_TOVRA_CH_STATPIXELDMAOUTPUT_INFO_GET, sizeof(sCIspCmdTovraChStatPixelOutputInfo),
     &G::Handler<sCIspCmdTovraChStatPixelOutputInfo, &G::StatPixelOutputInfoGet>},
    {CISP_CMD_TOVRA_CH_AFFILTER_COEFF_SET, sizeof(sCIspCmdTovraChAfFilterCoeff),
     &G::Handler<sCIspCmdTovraChAfFilterCoeff, &G::AfFilterCoeffSet>},
    {CISP_CMD_TOVRA_CH_AFFILTER_COEFF_GET, sizeof(sCIspCmdTovraChAfFilterCoeff),
     &G::Handler<sCIspCmdTovraChAfFilterCoeff, &G::AfFilterCoeffGet>},
    {CISP_CMD_TOVRA_CH_EDGE_MAP_CONFIGURE, sizeof(sCIspCmdTovraChEdgeMapConfigure),
     &G::Handler<sCIspCmdTovraChEdgeMapConfigure, &G::EdgeMapConfigure>},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_COEFF_SET, sizeof(sCIspCmdTovraChAfHorzFiltCoeff),
     &G::Handler<sCIspCmdTovraChAfHorzFiltCoeff, &G::AfHorzFiltCoeffSet>},
    {CISP_CMD_TOVRA_CH_ROW_COL_SUM_WINDOW_PARAM_SET, sizeof(sCIspCmdChNormalizedRect),
     &G::Handler<sCIspCmdChNormalizedRect, &G::RowColSumWindowSet>},
    {CISP_CMD_TOVRA_CH_ROW_COL_SUM_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::RowColSumEnable>},
    {CISP_CMD_TOVRA_CH_FLASH_LSC_TABLE_SET, kLSCConfigureHeaderBytes, &G::FlashLscTableSet},
    // ---- Metering windows --------------------------------------------------------------------
    {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, sizeof(sCIspCmdTovraChWindowParam),
     &G::Handler<sCIspCmdTovraChWindowParam, &G::MeteringWindowSet<true>>},
    {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_GET, sizeof(sCIspCmdChWord),
     &G::Within<sCIspCmdTovraChWindowParam, &G::MeteringWindowGet<true>>},
    {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_GET, sizeof(sCIspCmdChWord),
     &G::Within<sCIspCmdTovraChWindowParam, &G::MeteringWindowGet<false>>},
    {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET, sizeof(sCIspCmdTovraChWindowParam),
     &G::Handler<sCIspCmdTovraChWindowParam, &G::MeteringWindowSet<false>>},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, sizeof(sCIspCmdTovraChWindowParam),
     &G::Handler<sCIspCmdTovraChWindowParam, &G::FocusWindowSet>},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET, sizeof(sCIspCmdChWord),
     &G::Within<sCIspCmdTovraChWindowParam, &G::FocusWindowGet>},
    {CISP_CMD_TOVRA_CH_AF_FOCUS_NOW, sizeof(sCIspCmdTovraChAFFocusNow), &G::FocusNow},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET, G::kPayload + kStatAFWindowCount,
     &G::AFWindowWeightSet},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_FD_CONFIG, G::kPayload + 4, &G::FocusFaceWindowConfig},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_FLOATING_CONFIG, sizeof(sCIspCmdChHalf),
     &G::Handler<sCIspCmdChHalf, &G::FocusFloatingWindowConfig>},
    {CISP_CMD_TOVRA_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::FocusMasterSlaveApsEnable>},
    {CISP_CMD_TOVRA_CH_AF_MASTER_SLAVE_CONTRAST_FOCUS_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::FocusMasterSlaveContrastEnable>},
    {CISP_CMD_TOVRA_CH_FOCUS_MULTICAM_BEHAVIOR_SET, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::FocusMultiCamBehaviorSet>},
    // ---- Processing blocks -------------------------------------------------------------------
    {CISP_CMD_CH_SCALER_SHARPNESS_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobSet<&CAlgoControl::ScalerSharpnessKnobSet>>},
    {CISP_CMD_CH_SCALER_SHARPNESS_GET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobGet<&CAlgoControl::ScalerSharpnessKnobGet>>},
    {CISP_CMD_CH_SHARPNESS_SET, sizeof(sCIspCmdChKnob),
     &G::Handler<sCIspCmdChKnob, &G::SharpnessSet>},
    {CISP_CMD_CH_SHARPNESS_GET, sizeof(sCIspCmdChKnob),
     &G::Handler<sCIspCmdChKnob, &G::SharpnessGet>},
    {CISP_CMD_CH_COLOR_LSC_START, sizeof(sCIspControllerCmdHdrCh), &G::ColorLscSwitch<true>},
    {CISP_CMD_CH_COLOR_LSC_STOP, sizeof(sCIspControllerCmdHdrCh), &G::ColorLscSwitch<false>},
    {CISP_CMD_CH_NOISE_REDUCTION_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobSet<&CAlgoControl::NFKnobSet, true>>},
    {CISP_CMD_CH_NOISE_REDUCTION_GET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobGet<&CAlgoControl::NFKnobGet, true>>},
    {CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::KnobManualControl<0>>},
    {CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::KnobManualControl<1>>},
    {CISP_CMD_CH_BE_LA_INPUTMODE_SET, sizeof(sCIspCmdChBlockValue),
     &G::Handler<sCIspCmdChBlockValue, &G::LuxAdaptationInputModeSet>},
    {CISP_CMD_CH_BE_LA_INPUTMODE_GET, sizeof(sCIspCmdChBlockValue),
     &G::Handler<sCIspCmdChBlockValue, &G::LuxAdaptationInputModeGet>},
    {CISP_CMD_CH_BE_LA_SUSPEND, sizeof(sCIspCmdChHalf),
     &G::Handler<sCIspCmdChHalf, &G::LuxAdaptationSwitch<&CAlgoControl::LuxAdaptationSuspend>>},
    {CISP_CMD_CH_BE_LA_RESUME, sizeof(sCIspCmdChHalf),
     &G::Handler<sCIspCmdChHalf, &G::LuxAdaptationSwitch<&CAlgoControl::LuxAdaptationResume>>},
    {CISP_CMD_CH_CNR_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobSet<&CAlgoControl::CNFKnobSet, true>>},
    {CISP_CMD_CH_CNR_GET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobGet<&CAlgoControl::CNFKnobGet, true>>},
    {CISP_CMD_CH_CNR_START, sizeof(sCIspControllerCmdHdrCh), &G::CnrSwitch<true>},
    {CISP_CMD_CH_CNR_STOP, sizeof(sCIspControllerCmdHdrCh), &G::CnrSwitch<false>},
    {CISP_CMD_CH_GAIN_ADAPTATION_ENABLE, sizeof(sCIspCmdChBlockValue),
     &G::Handler<sCIspCmdChBlockValue, &G::GainAdaptationEnable>},
    {CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET, sizeof(sCIspCmdChGainAdaptationTable),
     &G::Handler<sCIspCmdChGainAdaptationTable, &G::GainAdaptationTableSet>},
    {CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET, sizeof(sCIspCmdChGainAdaptationTable),
     &G::Handler<sCIspCmdChGainAdaptationTable, &G::GainAdaptationTableGet>},
    {CISP_CMD_CH_CNR_CAPTURE_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::CnrCaptureEnable>},
    {CISP_CMD_CH_LCE_KNOB_SET, sizeof(sCIspCmdChKnob), &G::Handler<sCIspCmdChKnob, &G::LceKnobSet>},
    {CISP_CMD_CH_LCE_KNOB_GET, sizeof(sCIspCmdChKnob), &G::Handler<sCIspCmdChKnob, &G::LceKnobGet>},
    {CISP_CMD_CH_TILE_GDC_ENABLE, sizeof(sCIspCmdChByte),
     &G::Within<sCIspCmdChTileGdcEnable, &G::TileGdcEnable>},
    {CISP_CMD_CH_GDC_STRENGTH_SET, sizeof(sCIspCmdChGdcStrengthSet),
     &G::Handler<sCIspCmdChGdcStrengthSet, &G::GdcStrengthSet>},
    {CISP_CMD_CH_BE_LASETTING_SET, sizeof(sCIspCmdChLaSetting),
     &G::Handler<sCIspCmdChLaSetting, &G::LaSettingSet>},
    {CISP_CMD_CH_BE_LASETTING_GET, sizeof(sCIspCmdChLaSetting),
     &G::Handler<sCIspCmdChLaSetting, &G::LaSettingGet>},
    {CISP_CMD_CH_LTM_PROCESSING_MODE_SET, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::LtmProcessingModeSet>},
    {CISP_CMD_CH_MAX_GDC_STRENGTH_GET, sizeof(sCIspCmdChMaxGdcStrengthGet),
     &G::Handler<sCIspCmdChMaxGdcStrengthGet, &G::MaxGdcStrengthGet>},
    {CISP_CMD_TOVRA_CH_LOCAL_HISTOGRAM_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::LocalHistogramEnable>},
    {CISP_CMD_CH_YCCHISTOGRAM_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::YccHistogramEnable>},
    {CISP_CMD_TOVRA_CH_SNF_START, sizeof(sCIspControllerCmdHdrCh), &G::RawNoiseFilterSwitch<true>},
    {CISP_CMD_TOVRA_CH_SNF_STOP, sizeof(sCIspControllerCmdHdrCh), &G::RawNoiseFilterSwitch<false>},
    {CISP_CMD_TOVRA_CH_SNF_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobSet<&CAlgoControl::RNFKnobSet>>},
    {CISP_CMD_TOVRA_CH_SNF_GET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::KnobGet<&CAlgoControl::RNFKnobGet>>},
    {CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_SET, sizeof(sCIspCmdChAeProjectorRepeatSequence),
     &G::ProjectorRepeatSequenceSet},
    {CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_CANCEL, sizeof(sCIspControllerCmdHdrCh),
     &G::ProjectorRepeatSequenceCancel},
    {CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET, sizeof(sCIspCmdChAeIntegrationGainProjector),
     &G::ExposureGainProjectorSet},
    {CISP_CMD_CH_AE_BRACKETING_PROJECTOR_MANUAL_SET, sizeof(sCIspCmdChAeBracketingProjectorManual),
     &G::ProjectorManualBracketingSet},
    {CISP_CMD_CH_ZID_PROJECTOR_BRACKETING_MANUAL_SET, sizeof(sCIspCmdChZidProjectorBracketing),
     &G::ZidProjectorBracketingSet},
    {CISP_CMD_CH_ZID_DOUBLET_BRACKETING_SET, sizeof(sCIspCmdChZidDoubletBracketing),
     &G::ZidDoubletBracketingSet},
    {CISP_CMD_CH_ZID_SECRET_VALIDATION, sizeof(sCIspCmdChZidSecretValidation),
     &G::ZidSecretValidation},
    {CISP_CMD_TOVRA_CH_HARDWARE_BLOCK_ENABLE, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::HardwareBlockEnable<true>>},
    {CISP_CMD_TOVRA_CH_HARDWARE_BLOCK_DISABLE, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::HardwareBlockEnable<false>>},
    {CISP_CMD_TOVRA_CH_SNF_RADIAL_GAIN_SET, sizeof(sCIspCmdTovraChRadialGainSet),
     &G::Handler<sCIspCmdTovraChRadialGainSet, &G::RadialGainSet>},
    {CISP_CMD_TOVRA_CH_DPC_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::DpcEnable>},
    // The defect-pixel filter's overrides, mode and run: the flow has no defect-pixel filter.
    {CISP_CMD_TOVRA_CH_DPC_CTRLVALUE_OVERRIDE, sizeof(sCIspCmdTovraChDpcValueOverride),
     &G::Handler<sCIspCmdTovraChDpcValueOverride, &G::DpcCtrlValueOverride>},
    {CISP_CMD_TOVRA_CH_DPC_MAX_DYN_COUNT_OVERRIDE, sizeof(sCIspCmdTovraChDpcValueOverride),
     &G::Handler<sCIspCmdTovraChDpcValueOverride, &G::DpcMaxDynCountOverride>},
    {CISP_CMD_TOVRA_CH_DPC_DYN_THRESHOLD0_OVERRIDE, sizeof(sCIspCmdTovraChDpcThresholdOverride),
     &G::Handler<sCIspCmdTovraChDpcThresholdOverride,
                 &G::DpcThresholdOverride<&CDPCTovra::DynThreshold0Override>>},
    {CISP_CMD_TOVRA_CH_DPC_DYN_THRESHOLD1_OVERRIDE, sizeof(sCIspCmdTovraChDpcThresholdOverride),
     &G::Handler<sCIspCmdTovraChDpcThresholdOverride,
                 &G::DpcThresholdOverride<&CDPCTovra::DynThreshold1Override>>},
    {CISP_CMD_TOVRA_CH_DPC_DESP_THRESHOLD0_OVERRIDE, sizeof(sCIspCmdTovraChDpcThresholdOverride),
     &G::Handler<sCIspCmdTovraChDpcThresholdOverride,
                 &G::DpcThresholdOverride<&CDPCTovra::DespThreshold0Override>>},
    {CISP_CMD_TOVRA_CH_DPC_DESP_THRESHOLD1_OVERRIDE, sizeof(sCIspCmdTovraChDpcThresholdOverride),
     &G::Handler<sCIspCmdTovraChDpcThresholdOverride,
                 &G::DpcThresholdOverride<&CDPCTovra::DespThreshold1Override>>},
    {CISP_CMD_TOVRA_CH_DPC_MAX_CORNER_OVERRIDE, sizeof(sCIspCmdTovraChDpcMaxOverride),
     &G::Handler<sCIspCmdTovraChDpcMaxOverride, &G::DpcMaxOverride<&CDPCTovra::MaxCornerOverride>>},
    {CISP_CMD_TOVRA_CH_DPC_MAX_EDGE_OVERRIDE, sizeof(sCIspCmdTovraChDpcMaxOverride),
     &G::Handler<sCIspCmdTovraChDpcMaxOverride, &G::DpcMaxOverride<&CDPCTovra::MaxEdgeOverride>>},
    {CISP_CMD_TOVRA_CH_DPC_MAX_CENTER_OVERRIDE, sizeof(sCIspCmdTovraChDpcMaxOverride),
     &G::Handler<sCIspCmdTovraChDpcMaxOverride, &G::DpcMaxOverride<&CDPCTovra::MaxCenterOverride>>},
    {CISP_CMD_TOVRA_CH_DPC_CORRECTION_MODE_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::DpcCorrectionModeSet>},
    {CISP_CMD_TOVRA_CH_DPC_START, sizeof(sCIspControllerCmdHdrCh), &G::DpcRun<true>},
    {CISP_CMD_TOVRA_CH_DPC_STOP, sizeof(sCIspControllerCmdHdrCh), &G::DpcRun<false>},
    {CISP_CMD_TOVRA_CH_PHASEPIXEL_ENABLE, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::PhasePixelEnable>},
    {CISP_CMD_TOVRA_CH_RAW_PDP_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::RawPdpEnable>},
    {CISP_CMD_CH_ALS2_PROFILE_SET, sizeof(sCIspCmdChAls2ProfileSet), &G::Als2ProfileSet},
    {CISP_CMD_CH_ALS_ENABLE, sizeof(sCIspCmdChAlsEnable),
     &G::Handler<sCIspCmdChAlsEnable, &G::AlsEnable>},
    {CISP_CMD_CH_ALS_DISABLE, sizeof(sCIspControllerCmdHdrCh), &G::AlsDisable},
    {CISP_CMD_CH_ALS_MODE_SET, sizeof(sCIspCmdChByte), &G::Handler<sCIspCmdChByte, &G::AlsModeSet>},
    {CISP_CMD_CH_ALS_POLYNOMIAL_SET, sizeof(sCIspCmdChAlsPolynomialSet),
     &G::Handler<sCIspCmdChAlsPolynomialSet, &G::AlsPolynomialSet>},
    {CISP_CMD_CH_ALS_TEST_PATTERN_SET, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte, &G::AlsTestPatternSet>},
    {CISP_CMD_CH_ALS_FASTMODE_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte,
                 &G::LscSwitch<&CLSC::ALSFastmodeEnable, &CAlgoControl::ALSFastmodeEnable>>},
    {CISP_CMD_CH_FLASH_LSC_ENABLE, sizeof(sCIspCmdChByte),
     &G::Handler<sCIspCmdChByte,
                 &G::LscSwitch<&CLSC::FlashLSCEnable, &CAlgoControl::FlashLSCEnable>>},
    {CISP_CMD_CH_VHDR_ENABLE, sizeof(sCIspCmdChVhdrEnable),
     &G::Handler<sCIspCmdChVhdrEnable, &G::VhdrEnable>},
    {CISP_CMD_CH_DIAG, sizeof(sCIspCmdChWord), &G::Handler<sCIspCmdChWord, &G::Diagnosis>},
    // ---- Noise, temporal filter and defect tables --------------------------------------------
    // The temporal filter's tables and modes, the binning compensation filter and the sensor
    // noise model come from the tuning on this generation: the host's are refused.
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START, sizeof(sCIspControllerCmdHdrCh),
     &G::TemporalFilterStart},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_STOP, sizeof(sCIspControllerCmdHdrCh),
     &G::TemporalFilterStop},
    {CISP_CMD_TOVRA_CH_MOTION_HISTORY_START, sizeof(sCIspControllerCmdHdrCh),
     &G::MotionHistoryStart},
    {CISP_CMD_TOVRA_CH_MOTION_HISTORY_STOP, sizeof(sCIspControllerCmdHdrCh), &G::MotionHistoryStop},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE, sizeof(sCIspControllerCmdHdrCh),
     &G::TemporalFilterEnable},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_DISABLE, sizeof(sCIspControllerCmdHdrCh),
     &G::TemporalFilterDisable},
    {CISP_CMD_TOVRA_CH_TNR_AVERAGE_START, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::TnrAverageStart>},
    {CISP_CMD_TOVRA_CH_TNR_AVERAGE_STOP, sizeof(sCIspControllerCmdHdrCh), &G::TnrAverageStop},
    {CISP_CMD_TOVRA_CH_TNR_AVERAGE_FRAME_COUNT_SET, sizeof(sCIspCmdChWord),
     &G::Handler<sCIspCmdChWord, &G::TnrAverageFrameCountSet>},
    {CISP_CMD_TOVRA_CH_CTF_PARAM_SET, sizeof(sCIspCmdTovraChCtfParamSet),
     &G::Handler<sCIspCmdTovraChCtfParamSet, &G::CtfParamSet>},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_CONFIG_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_CONFIG_GET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_GAIN_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_GAIN_GET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_MOTION_LUT_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_MOTION_LUT_GET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_LUMA_LUT_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_LUMA_LUT_GET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_MODE_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_MODE_GET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_INTERPOLATION_ENABLE, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_LSC_GAIN_SET, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_TOVRA_CH_TNR_CORE_PARAM_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_ALG_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_TURNING_PARAM_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_BINNING_COMPENSATION_FILTER_START, sizeof(sCIspControllerCmdHdrCh),
     &G::Refused},
    {CISP_CMD_TOVRA_CH_BINNING_COMPENSATION_FILTER_STOP, sizeof(sCIspControllerCmdHdrCh),
     &G::Refused},
    {CISP_CMD_TOVRA_CH_BINNING_COMPENSATION_FILTER_MANUAL_MODE_SET, sizeof(sCIspControllerCmdHdrCh),
     &G::Refused},
    {CISP_CMD_TOVRA_CH_SNF_NOISE_MODEL_SET, sizeof(sCIspControllerCmdHdrCh), &G::Refused},
    {CISP_CMD_TOVRA_CH_DPC_LUX2KNOB_TABLE_SET, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
    {CISP_CMD_TOVRA_CH_DPC_KNOB2SETTINGS_TABLE_SET, sizeof(sCIspControllerCmdHdrCh), &G::Accepted},
};
// Taken from the table itself, so a new row needs no change here. It has to stand after the
// table's definition, where the number of rows is known. Rows for the same id depend on their
// position, so a new row's place matters.
const size_t C::kChannelCommandCount = std::size(kChannelCommands);

// Sends the last zoom again in the form in which it came: as a multi-camera group if the channel
// has a kept entry, else as the channel's own zoom command. A channel that is out of range or not
// started has nothing to do and answers 0.
int C::ZoomReapply(size_t channel) {
    using G = sGenerationCommands;
    if (channel >= m_channelCount || !m_info[channel].started)
        return 0;
    // The front pair zooms as a group of its own, the other cameras as the main group.
    const auto front = [](size_t ch) { return ch == 2 || ch == 3; };
    // The multi-camera form takes precedence over a kept single command. All kept entries of the
    // same group are sent again, not just this channel's, because the zoom processing handles them
    // as one list.
    if (m_info[channel].multiCamEntryValid) {
        G::sMultiCamZoomEntry entries[G::kMultiCamZoomEntries];
        bool notStarted[G::kMultiCamZoomEntries];
        size_t n = 0;
        // Stops at the size of the local arrays, so on a controller with more kept entries those
        // of the lowest channels are taken.
        for (size_t k = 0; k < m_channelCount && n < G::kMultiCamZoomEntries; k++) {
            const sDSCChannelInfo& info = m_info[k];
            // Skips channels without a kept entry and those of the other group. For channel 0 this
            // leaves out 2 and 3; for channel 2 it keeps only 2 and 3.
            if (!info.multiCamEntryValid || front(k) != front(channel))
                continue;
            // The kept entry is stored as four values, the channel first and then its three
            // factors, and is put back into the entry type in that order.
            entries[n] = {
                info.lastMultiCamEntry[0],
                {info.lastMultiCamEntry[1], info.lastMultiCamEntry[2], info.lastMultiCamEntry[3]}};
            // The increment stands in this second assignment, so the flag lands at the same index
            // as the entry just written. Moving it to the line before would shift the two arrays
            // against each other.
            notStarted[n++] = !info.started;
        }
        // The list has at least one entry here, since the channel that was asked for has a kept
        // entry and belongs to its own group. Only the first n elements were filled, and the span
        // covers just those.
        return G::ProcessMulitCamZoomCommand(*this, std::span(entries, n), notStarted);
    }
    // A zoom command kept carries its id; before the first there is nothing to take again.
    if (m_info[channel].lastZoomCommand.hdr.id != CISP_CMD_CH_ZOOM_FACTOR_SET)
        return 0;
    // Takes the whole kept command rather than only its factor, so whatever else the host sent
    // with it applies again.
    return G::ProcessZoomCommand(*this, m_info[channel].lastZoomCommand, true);
}

// Forwards to the shared zoom code with this controller as the target, so the processing windows
// are published in the same way as for a zoom command. The channel is passed on without a check
// here.
int C::ProcWindowsFile(size_t channel, uint32_t factor, bool notStarted) {
    return sGenerationCommands::ZoomProcWindowsPublish(*this, channel, factor, notStarted);
}
