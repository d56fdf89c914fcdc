// The generation controller's channel commands: crops, the front-end scaler and the back-end
// outputs.

#include "camera/controller/generation/generation_commands.h"
#include "camera/focus/pdaf/filter/CPDAF.h"

// ---- Crops, zoom and the front-end scaler ------------------------------------------------
int G::MsSwitchoverZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactor& p, uint32_t,
                                 uint32_t* reply) {
    // The channel word names the camera of the session, not a channel of its own.
    const uint32_t camera = p.hdr.channel;
    p.factor = SwitchoverZoomFactor(PlatformId(), camera, c.m_info[ch].multiCamFovDelta);
    *reply = sizeof p;
    return 0;
}

sCIspRectNormalized G::MapRefCamNormalizedRect2TargetCam(const C& c, size_t target,
                                                         const sCIspRectNormalized& in) {
    const uint32_t mode = PlatformId() == kBoardWideReference ? 0x11 : 0x03;
    const auto fov = [&](size_t ch, size_t k) -> float {
        return ch < c.m_channelCount ? c.m_info[ch].multiCamFovDelta[k] : 0.0f;
    };
    const auto ratio = [](float num, float den) { return den != 0.0f ? num / den : 1.0f; };
    float d = 1.0f;
    if (mode & 0x10) {
        if (target == 0)
            d = ratio(1024.0f, fov(0, 1));
        else if (target == 1)
            d = ratio(1048576.0f, fov(1, 0) * fov(1, 1));
    } else if (mode & 0x01) {
        if (target == 1)
            d = ratio(1024.0f, fov(1, 0));
        else if (target == 4)
            d = fov(4, 1) / 1024.0f;
    } else {
        if (target == 0)
            d = fov(0, 0) / 1024.0f;
        else if (target == 4)
            d = fov(4, 0) * fov(4, 1) / 1048576.0f;
    }
    sCIspRectNormalized out = in;
    CProcWindowService::MapRawNormalizedRect(d, in, &out);
    return out;
}

// The region of interest of the cameras' own control (exposure and focus on the sensor):
// the host's window for this channel, or, for the whole group, mapped to each camera.
inline int G::CameraControlRoiOn(C& c, size_t ch, const sCIspRectNormalized& n) {
    CICBase* capture = c.ChannelCapture(ch);
    if (!capture)
        return -1;
    sBTRect rect{n.x, n.y, n.width, n.height};
    const int status = capture->CameraControlROISet(ch, &rect);
    // Phase detection focuses within the same window; below sensor kind 119 the set waits.
    constexpr uint32_t kSensorKindNoWait = 119;
    if (CPDAF* pdaf = c.ChannelPDAF(ch); pdaf && pdaf->isEnabled(ch)) {
        uint32_t kind = 0;
        c.ChannelSensorKind(ch, &kind);
        pdaf->setVisibleRect(ch, {n.x, n.y, n.width, n.height}, kind < kSensorKindNoWait);
    }
    return status;
}

int G::CameraControlRoiSet(C& c, size_t ch, const sCIspCmdChNormalizedRect& p, uint32_t,
                           uint32_t*) {
    const sCIspRectNormalized n = p.window;
    // A window the validator refuses changes nothing; its answer (1) is the command's, and
    // the out-word says the window was invalid.
    if (NormalizedWindowInvalid(n)) {
        c.m_channelSpare = kSpareNotApplied;
        return 1;
    }
    const bool group = p.hdr.IsMultiChannel() || (c.m_multiBitEnable && c.m_multiCamSession.active);
    if (!group)
        return CameraControlRoiOn(c, ch, n);
    const uint8_t g = ch < sMultiCamMembership::kChannels ? c.m_multiCam.group[ch]
                                                          : sMultiCamMembership::kNoGroup;
    uint32_t mask = g < sMultiCamMembership::kGroups ? c.m_multiCam.groupMask[g] : 0;
    if (mask == 0)
        mask = PlatformId() == kBoardWideReference ? 0b10001u : 0b00011u;
    int status = 0;
    for (size_t target = 0; target < c.m_channelCount; target++)
        if (mask >> target & 1)
            status = CameraControlRoiOn(c, target, MapRefCamNormalizedRect2TargetCam(c, target, n));
    return status;
}

int G::CentredFovEnable(C& c, size_t ch, const sCIspCmdChHalf& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const bool on = p.value != 0;
    const int status = algo->PropertyWrite(ch, kBesPropertyCentredFov, on ? 1 : 0);
    c.m_info[ch].centredFov = on ? 1 : 0;
    return status;
}

int G::SecondaryScalerSourceSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    const bool cascade = p.value == 1;
    c.m_info[ch].synchronisedZoom = cascade ? 1 : 0;
    if (CAlgoControlFennel* algo = Algo(c))
        algo->AuxSclCascadeEnable(ch, cascade ? 1 : 0);
    if (CProcWindowService::instance)
        CProcWindowService::instance->AuxSclCascadeEn(ch, cascade);
    return 0;
}

// A channel joins or leaves the host's multi-camera use; from the second member on, the
// exposure and white-balance filters learn every channel's group.
// While the host's multi-camera session is open, the session says which channels work
// together and the enable is ignored.
int G::MultiCamEnableSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    if (c.m_multiCamSession.active) {
        if (c.DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "MultiCamSession Active, ignore old API, Cnt %d activeChMask %x\n",
                           static_cast<int>(c.m_multiCamSession.count),
                           static_cast<unsigned>(c.m_multiCamSession.mask));
        return 0;
    }
    const bool on = p.value != 0;
    c.m_info[ch].multiCamMember = on ? 1 : 0;
    switch (MultiCamEnable(c.m_multiCam, ch, on)) {
    case eMultiCamChange::kRefused:
        return -1;
    case eMultiCamChange::kNone:
        return 0;
    case eMultiCamChange::kSessionSet:
        break;
    }
    constexpr uint8_t kSessionCount = 2;
    int status = 0;
    if (CAEBase* ae = c.ChannelExposure(ch))
        status = ae->MultiCamSessionSet(ch, kSessionCount, c.m_multiCam.group);
    if (CAWBBase* awb = c.ChannelWhiteBalance(ch))
        status = awb->MultiCamSessionSet(ch, kSessionCount, c.m_multiCam.group);
    return status;
}

// The exposure ratio of this camera to its master (Q8), or the module's calibrated one where
// the two are close: the capture, the exposure filter, the algorithm control and the
// occlusion detector take it.
int G::AeMasterSlaveRatioSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    constexpr uint32_t kCaptureRatio = 0x534, kExposureRatio = 0x10F;
    constexpr float kOne = 256.0f;
    const float requested = static_cast<float>(p.value) / kOne;
    float ratio = requested;
    CICBase* capture = c.m_info[ch].capture;
    sCICHwInfo hw{};
    if (capture && capture->HwInfoGet(ch, &hw, false) == 0) {
        sDualColorReCalData recal;
        std::memcpy(&recal, hw.dualColorReCal, sizeof recal);
        ratio = MasterSlaveRatio(requested, recal.mode != 0, recal.aeRatio);
    }
    const auto value = static_cast<uint32_t>(std::lround(ratio * kOne));
    int status = capture ? capture->PropertyWrite(ch, kCaptureRatio, value) : -1;
    CAEBase* ae = c.ChannelExposure(ch);
    status |= ae ? ae->PropertyWrite(ch, kExposureRatio, value, kfx::os::kWaitForever) : -1;
    if (CAlgoControlFennel* algo = Algo(c))
        status |= algo->AEMasterSlaveRatioSet(ch, ratio);
    if (FOD* fod = c.m_flow ? c.m_flow->FODGet() : nullptr)
        fod->SetSyncExposureRatio(ratio);
    CLogger::Print("[%s] CH = 0x%x   AE M/S ratio [%6.4f]->[%6.4f] %s\n", c.Name(),
                   static_cast<unsigned>(ch), static_cast<double>(requested),
                   static_cast<double>(ratio), Outcome(status));
    return status;
}

// ---- Crops and the front-end scaler ------------------------------------------------------
sFesSensor G::FesSensorOf(const sDSCChannelInfo& info) {
    sFesSensor s;
    s.width = info.sensorWidth;
    s.height = info.sensorHeight;
    s.sideBySide = info.sbsEnable != 0;
    s.reference = info.reference;
    return s;
}

inline void G::ComputeSinglePipelineMaxFESOutputSize(sDSCChannelInfo& info) {
    const sFesSize max = SinglePipelineMaxFESOutputSize(FesSensorOf(info), kFesOutputLimit);
    info.maxFesOutputWidth = static_cast<uint16_t>(max.width);
    info.maxFesOutputHeight = static_cast<uint16_t>(max.height);
}

// The front-end scaler's output size. A stopped channel's capture takes it with the window
// at once; outputs without a crop of their own crop the whole output.
inline int G::ProcessFESSizeCommand(C& c, size_t ch, uint32_t width, uint32_t height) {
    sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    info.fesOutputWidth = static_cast<uint16_t>(width);
    info.fesOutputHeight = static_cast<uint16_t>(height);
    int status = algo->FSCLOutputSizeSet(ch, info.fesOutputWidth, info.fesOutputHeight);
    if (!info.started && info.capture) {
        sBTRect window = BTRectOf(info.fesCrop);
        status |= info.capture->FSCLSizeSet(ch, &window, info.fesOutputWidth, info.fesOutputHeight);
    }
    for (uint32_t k = 0; k < 2; k++) {
        if (info.cropRequested[k])
            continue;
        info.outputCrop[k].width = info.oneXCrop[k].width = width;
        info.outputCrop[k].height = info.oneXCrop[k].height = height;
        status |= algo->Zoom1xCropSet(ch, BTRectOf(info.oneXCrop[k]), k);
    }
    if (!info.cropRequested[2])
        info.yccWindow = {0, info.yccWindow.y, width, height};
    info.fesOutputSizeSet = 1;
    return status;
}

// A host crop that changed is filed with the processing windows as crop `index` (as a zoom
// files its chain), so that a window mapped between the outputs sees the crops in use.
inline void G::CropWindowFile(const sDSCChannelInfo& info, size_t ch, size_t index,
                              const sCIspRect& rect) {
    CProcWindowService* windows = CProcWindowService::instance;
    if (!windows)
        return;
    sProcWindowRect rects{};
    rects.crop[index] = BTRectOf(rect);
    sProcWindowSetArgs args = WindowArgsOf(info);
    args.cropMask = 1u << index;
    args.sizeMask = 0;
    windows->ProcWindowSet(ch, 0, rects, sProcWindowSize{}, args);
}

// What the front-end scaler reads; it is also its window at zoom 1x.
inline int G::ProcessFESCropCommand(C& c, size_t ch, const sCIspRect& rect) {
    sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    info.fesCrop = info.oneXFesWindow = rect;
    sBTRect window = BTRectOf(rect);
    int status = algo->FSCLCropSet(ch, window);
    if (info.capture) {
        info.capture->Zoom1xFESCropSet(ch, &window);
        if (!info.started)
            status |=
                info.capture->FSCLSizeSet(ch, &window, info.fesOutputWidth, info.fesOutputHeight);
    }
    // The stream's pictures pass the front-end scaler from here on.
    if (CProcWindowService* windows = CProcWindowService::instance)
        windows->FsclEnableSet(ch, true, false);
    CropWindowFile(info, ch, kZoomWindowFrontEnd, rect);
    CLogger::Print(
        "[%s] CH = 0x%x  FES CROP -> [%d, %d][%d, %d] sensor [%d, %d], FSCL output [%d, %d]\n",
        c.Name(), static_cast<unsigned>(ch), static_cast<int>(rect.x), static_cast<int>(rect.y),
        static_cast<int>(rect.width), static_cast<int>(rect.height),
        static_cast<int>(info.sensorWidth), static_cast<int>(info.sensorHeight),
        info.fesOutputWidth, info.fesOutputHeight);
    return status;
}

// Back-end crop `k` (output 0 or 1). A streaming channel's capture pauses while the crop
// changes, so that no frame is processed with half the new geometry.
int G::ProcessBESCropCommand(C& c, size_t ch, const sCIspRect& rect, uint32_t k) {
    sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const sCIspRect& asked = info.cropRequest[k];
    CLogger::Print(
        "[%s] CH = 0x%x  BES[%d] CROP -> [%d, %d][%d, %d] within [%d, %d][%d, %d]  original "
        "crop = [%d %d %d %d]\n",
        c.Name(), static_cast<unsigned>(ch), static_cast<int>(k), static_cast<int>(rect.x),
        static_cast<int>(rect.y), static_cast<int>(rect.width), static_cast<int>(rect.height), 0, 0,
        static_cast<int>(info.fesOutputSizeSet ? info.fesOutputWidth : info.sensorWidth),
        static_cast<int>(info.fesOutputSizeSet ? info.fesOutputHeight : info.sensorHeight),
        static_cast<int>(asked.x), static_cast<int>(asked.y), static_cast<int>(asked.width),
        static_cast<int>(asked.height));
    int status = 0;
    if (!(rect == info.outputCrop[k])) {
        eStreamingMode mode = eStreamingMode::DmaAndOnTheFly;
        const bool pause = info.started && info.capture;
        if (pause) {
            info.capture->StreamingModeGet(ch, &mode, true);
            info.capture->StreamingModeSet(ch, eStreamingMode::None, true);
        }
        info.outputCrop[k] = rect;
        c.UpdateFDCrop(info);
        if (!info.outputConfigPending)
            status = c.CropRegionSet(ch);
        if (pause)
            info.capture->StreamingModeSet(ch, mode, true);
        info.oneXCrop[k] = rect;
        status |= algo->Zoom1xCropSet(ch, BTRectOf(rect), k);
        CropWindowFile(info, ch, kZoomWindowOutput0 + k, rect);
    } else if (!info.started) {
        status = algo->ScalerCropSet(ch, BTRectOf(info.outputCrop[k]), k);
    }
    return status;
}

// The YCC window: stored on a streaming channel (the next zoom or configuration applies it),
// given to the colour back end on a stopped one.
inline int G::ProcessYCCCropCommand(C& c, size_t ch, const sCIspRect& rect) {
    sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const sCIspRect& asked = info.cropRequest[2];
    CLogger::Print(
        "[%s] CH = 0x%x  YCC CROP -> [%d, %d][%d, %d]  original crop = [%d %d %d %d]\n", c.Name(),
        static_cast<unsigned>(ch), static_cast<int>(rect.x), static_cast<int>(rect.y),
        static_cast<int>(rect.width), static_cast<int>(rect.height), static_cast<int>(asked.x),
        static_cast<int>(asked.y), static_cast<int>(asked.width), static_cast<int>(asked.height));
    const bool changed = !(rect == info.yccWindow);
    info.yccWindow = rect;
    if (info.started)
        return 0;
    if (changed) {
        CropWindowFile(info, ch, kZoomWindowYcc, rect);
        const sBTRect crop = BTRectOf(rect);
        if (info.capture)
            info.capture->ProcWindowSizeSet(ch, kProcWindowYCC, &crop, nullptr);
    }
    return algo->ClrProcCropSet(ch, BTRectOf(info.yccWindow), 0);
}

// Re-maps every crop request through the smallest front-end output that covers them all.
int G::ApplyFESAdjustment(C& c, size_t ch) {
    sDSCChannelInfo& info = c.m_info[ch];
    bool valid[3];
    for (size_t i = 0; i < 3; i++)
        valid[i] = info.cropRequested[i] != 0;
    const sFesSizing sizing =
        OptimizeFESSize(FesSensorOf(info), info.cropRequest, valid,
                        std::span(&info.fourthWindow, info.fourthWindowEnabled ? 1 : 0));
    if (!sizing.any)
        return 0;
    int status = ProcessFESSizeCommand(c, ch, sizing.output.width, sizing.output.height);
    status |= ProcessFESCropCommand(c, ch, sizing.crop);
    const sFesSize out{info.fesOutputWidth, info.fesOutputHeight};
    for (uint32_t k = 0; k < 3; k++) {
        if (!valid[k])
            continue;
        const sCIspRect crop = FesAdjustedCrop(info.cropRequest[k], info.reference, info.fesCrop,
                                               out, k == 2 && info.yccAlign);
        status = k < 2 ? ProcessBESCropCommand(c, ch, crop, k) : ProcessYCCCropCommand(c, ch, crop);
    }
    return status;
}

// A crop beyond the front-end scaler's output is logged; the hardware clips it.
void G::CropBoundsCheck(C& c, size_t ch, const char* what, const sCIspRect& r) {
    const sDSCChannelInfo& info = c.m_info[ch];
    if (uint64_t{r.x} + r.width <= info.fesOutputWidth &&
        uint64_t{r.y} + r.height <= info.fesOutputHeight)
        return;
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                   "Invalid %s crop [%d %d %d %d]  FES output [%d %d] ch = %d!\n", what,
                   static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                   static_cast<int>(r.height), info.fesOutputWidth, info.fesOutputHeight,
                   static_cast<int>(ch));
}

// The colour back end's YCC output: its buffers take the host's stride, two planes for the
// stream and one for the still. A compressed output's crop lies on its 32 x 8 blocks.
int G::YccDmaOutConfigSet(C& c, size_t ch, sCIspCmdChYccDmaOutConfig& p, uint32_t length,
                          uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    const uint32_t stride = p.stride;
    const uint32_t range = p.range;
    const uint32_t height = p.height;
    const uint32_t format = p.format;
    // An older host's frame ends before the compression byte: its output is uncompressed.
    const std::span<uint8_t> tail = TailOf(p, length);
    const bool compressed = !tail.empty() && tail[offsetof(sCIspYccCompression, compressed)] != 0;
    info.yccAlign = compressed ? 1 : 0;
    info.yccFormat = format;
    int status = 0;
    if (compressed) {
        if (info.fesOutputSizeSet && info.fesAutoAdjust) {
            sCIspRect aligned = info.yccWindow;
            aligned.x &= ~31u;
            aligned.y &= ~7u;
            status |= ProcessYCCCropCommand(c, ch, aligned);
        }
        const sCIspRect& w = info.yccWindow;
        if (w.x % 32 != 0 || w.y % 8 != 0)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "YCC compression constraint not met! crop = [%d %d %d %d] ch = %d\n",
                           static_cast<int>(w.x), static_cast<int>(w.y), static_cast<int>(w.width),
                           static_cast<int>(w.height), static_cast<int>(ch));
    }
    if (CBufferPoolDynamic* pool = info.pools[static_cast<size_t>(eCIspPoolKind::YCCProcDMA)]) {
        const size_t sizes[2] = {size_t{stride} * height, size_t{stride} * (height / 2)};
        const size_t strides[2] = {stride, stride};
        const size_t alignments[2] = {64, 64};
        pool->Configure(2, sizes, alignments, strides);
    }
    info.yccEnabled = 1;
    status |= c.ZoomReapply(ch);
    status |= c.OutputColorRangeConfig(ch, range, kOutputMain);
    for (size_t o = 0; o < 2; o++)
        info.output[o].range = range;
    // Older hosts send no compression byte: the format stays the colour back end's.
    if (tail.size() >= sizeof(sCIspYccCompression)) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        status |= algo->ClrProcOutputFormatSet(ch, format, compressed);
        status |= algo->ClrProcOutputEnable(ch, true, info.started ? info.zoomSequence : 0);
        info.yccStreamOn = 1;
    }
    return status;
}

int G::YccCaptureDmaOutConfigSet(C& c, size_t ch, const sCIspCmdChYccCaptureDmaOutConfig& p,
                                 uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    const uint32_t stride = p.stride;
    const uint32_t range = p.range;
    const uint32_t height = p.height;
    const auto kind = static_cast<size_t>(eCIspPoolKind::CaptureOutputYCC);
    if (CBufferPoolDynamic* pool = info.pools[kind]) {
        const size_t size = size_t{stride} * height, strides = stride, alignment = 64;
        pool->Configure(1, &size, &alignment, &strides);
    }
    int status = c.OutputColorRangeConfig(ch, range, kOutputCapture);
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    status |= algo->ClrProcOutputEnable(ch, true, info.started ? info.zoomSequence : 0);
    info.yccStreamOn = 1;
    return status;
}

int G::YccCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    const sCIspRect rect = p.rect;
    info.cropRequest[2] = rect;
    info.cropRequested[2] = 1;
    if (info.fesOutputSizeSet) {
        CropBoundsCheck(c, ch, "YCC", rect);
        if (info.fesAutoAdjust) {
            ApplyFESAdjustment(c, ch);
            return 0;
        }
    }
    ProcessYCCCropCommand(c, ch, rect);
    return 0;
}

// The YCC capture output's crop: the capture's window 6 takes it, a channel that does not
// stream yet files it with the processing windows, and the front end's window holds it from
// then on (through the front-end sizing when the host lets the crops re-map).
int G::YccCaptureCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    info.fourthWindow = p.rect;
    info.fourthWindowEnabled = 1;
    const sBTRect crop = BTRectOf(info.fourthWindow);
    const int status =
        info.capture ? info.capture->ProcWindowSizeSet(ch, kProcWindowFourth, &crop, nullptr) : -1;
    if (!info.started && CProcWindowService::instance) {
        sProcWindowRect rects{};
        rects.crop[kYccCaptureWindow] = crop;
        sProcWindowSetArgs args = WindowArgsOf(info);
        args.cropMask = 1u << kYccCaptureWindow;
        args.sizeMask = 0;
        CProcWindowService::instance->ProcWindowSet(ch, 0, rects, sProcWindowSize{}, args);
    }
    if (info.fesOutputSizeSet && info.fesAutoAdjust)
        ApplyFESAdjustment(c, ch);
    return status;
}

int G::FesCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*) {
    const sCIspRect rect = p.rect;
    ComputeSinglePipelineMaxFESOutputSize(c.m_info[ch]);
    return ProcessFESCropCommand(c, ch, rect);
}

int G::FesOutputSizeSet(C& c, size_t ch, const sCIspCmdChSize& p, uint32_t, uint32_t*) {
    const uint32_t width = p.width, height = p.height;
    // The sizes reach 16-bit fields of the scaler: larger ones are refused, not cut.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
        return -1;
    ComputeSinglePipelineMaxFESOutputSize(c.m_info[ch]);
    return ProcessFESSizeCommand(c, ch, width, height);
}

// ---- Back-end outputs --------------------------------------------------------------------
int G::ScalerChromaSampleOffsetSet(C& c, size_t ch, const sCIspCmdChChromaSampleOffset& p, uint32_t,
                                   uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    algo->ChromaSampleOffsetSet(ch, p.first, p.second, KeptMode(p.output));
    return 0;
}

inline algocontrol::sAlgoCtrlBESOutputValidRectGetConfig G::ValidRectRequest(
    const sCIspCmdChBesOutputValidRectGet& p) {
    algocontrol::sAlgoCtrlBESOutputValidRectGetConfig r{};
    r.geometry.rawWidth = p.rawWidth;
    r.geometry.rawHeight = p.rawHeight;
    r.geometry.gdcWord[0] = p.gdcWord[0];
    r.geometry.gdcWord[1] = p.gdcWord[1];
    r.geometry.mapped = p.mapped;
    r.geometry.rect = p.rect;
    r.geometry.outWidth = p.outWidth;
    r.geometry.outHeight = p.outHeight;
    r.configWord = p.configWord;
    return r;
}

int G::BesOutputValidRectGet(C& c, size_t ch, sCIspCmdChBesOutputValidRectGet& p, uint32_t,
                             uint32_t* reply) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    algocontrol::sAlgoCtrlBESOutputValidRectGetConfig r = ValidRectRequest(p);
    sBTRect& out = r.geometry.rect;
    const bool margins = out.x != 0 || out.y != 0;
    if (margins && c.m_info[ch].fesAutoAdjust)
        ValidRectMarginsAdjust(r.geometry.mapped, out, c.m_info[ch].sbsEnable != 0);
    sCIspRect valid{};
    algo->BESOutputValidRectGet(ch, r, &valid);
    p.valid = valid;
    *reply = sizeof p;
    return 0;
}
