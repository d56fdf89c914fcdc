// The generation controller's channel commands: zoom, of one channel, of an output group and of a
// synchronised group.

#include "camera/controller/generation/generation_commands.h"

#include <optional>

// What every processing window the controller files carries of the channel: the side-by-side
// flag and the binning flag.
sProcWindowSetArgs G::WindowArgsOf(const sDSCChannelInfo& info) {
    sProcWindowSetArgs args;
    args.bypass = info.sbsEnable != 0;
    args.binning = BinningShiftOf(info) != 0;
    return args;
}

inline sZoomLimitInputs G::ZoomLimitInputsOf(const sDSCChannelInfo& info) {
    sZoomLimitInputs in;
    in.platform = PlatformId();
    in.chip = ChipIDGet();
    in.sensor = info.sensorId;
    in.configuration = info.configNum;
    for (size_t o = 0; o < 2; o++) {
        in.output[o][0] = info.output[o].width;
        in.output[o][1] = info.output[o].height;
        in.maxOutput[o][0] = info.rawWidth;
        in.maxOutput[o][1] = info.rawHeight;
    }
    const bool raw = info.rawWidth != 0 && info.rawHeight != 0;
    in.primaryOutput = raw && info.output[0].configured;
    in.secondaryOutput = raw && info.output[1].configured;
    in.frontEnd = info.fesOutputSizeSet && info.fesOutputWidth != 0 && info.fesOutputHeight != 0;
    in.frontEndWidth = info.oneXFesWindow.width;
    in.frontEndHeight = info.oneXFesWindow.height;
    in.scalerWidth = in.binnedWidth = info.fesOutputWidth;
    in.scalerHeight = info.fesOutputHeight;
    in.sbsEnable = info.sbsEnable != 0;
    return in;
}

inline sZoomChannel G::ZoomChannelOf(const sDSCChannelInfo& info) {
    sZoomChannel z;
    z.chip = ChipIDGet();
    z.fhsShift = BinningShiftOf(info);
    z.rawWidth = info.rawWidth;
    z.rawHeight = info.rawHeight;
    z.sbsEnable = info.sbsEnable != 0;
    z.frontEndSizeSet = info.fesOutputSizeSet != 0;
    z.fesOutputWidth = info.fesOutputWidth;
    z.fesOutputHeight = info.fesOutputHeight;
    z.sensorWindow = info.sensorWindow;
    // Until the host crops, the front end and both outputs see the whole picture at 1x.
    const sCIspRect whole{0, 0, info.rawWidth, info.rawHeight};
    z.oneXFrontEndWindow = info.oneXFesWindow.width != 0 ? info.oneXFesWindow : whole;
    z.yccWindow = info.yccWindow;
    z.yccEnable = info.yccEnabled != 0;
    z.yccAlign = info.yccAlign != 0;
    z.synchronisedZoom = info.synchronisedZoom != 0;
    // No command places the third processing window: it stays disabled.
    z.fourthWindow = info.fourthWindow;
    z.fourthEnable = info.fourthWindowEnabled != 0;
    for (size_t o = 0; o < 2; o++) {
        z.oneXCrop[o] = info.oneXCrop[o].width != 0 ? info.oneXCrop[o] : whole;
        z.output[o][0] = info.output[o].width;
        z.output[o][1] = info.output[o].height;
        z.outputEnable[o] = info.output[o].configured != 0;
    }
    // Where the configuration's tuning lets the zoom crop, and to what alignment.
    z.cropOption = info.cropOption;
    z.limits = ComputeMaxZoomFactor(ZoomLimitInputsOf(info));
    return z;
}

// A channel's zoom geometry of one factor, or of a factor for each output. A zoom that moves
// the sensor window under the YCC window tells the algorithm control, whose YCC output then
// does not follow the zoom on its own.
inline void G::YccZoomFollow(C& c, size_t ch, const sZoomGeometry& g) {
    if (!g.clearYccZoom || !c.m_flow)
        return;
    if (CAlgoControlFennel* algo = c.m_flow->AlgoControlGet())
        algo->ClrProcOutputZoomUpdate(ch, 1);
}

inline sZoomGeometry G::ZoomGeometryOf(C& c, size_t ch, uint32_t factor, bool notStarted) {
    const sDSCChannelInfo& info = c.m_info[ch];
    const CTuningCropLimits limits(c.ConfigTuning(info), info);
    sZoomChannel z = ZoomChannelOf(info);
    z.sensorCropLimits = &limits;
    const sZoomGeometry g = MapZoomFactor(z, factor, notStarted);
    YccZoomFollow(c, ch, g);
    return g;
}

inline sPerOutputZoomGeometry G::PerOutputZoomGeometryOf(C& c, size_t ch,
                                                         const uint16_t (&factors)[3],
                                                         bool notStarted) {
    const sDSCChannelInfo& info = c.m_info[ch];
    const CTuningCropLimits limits(c.ConfigTuning(info), info);
    sZoomChannel z = ZoomChannelOf(info);
    z.sensorCropLimits = &limits;
    const sPerOutputZoomGeometry g = MapPerOutputZoomFactor(z, factors, notStarted);
    YccZoomFollow(c, ch, g.common);
    return g;
}

// Keeps a zoom's geometry in the channel's record and describes it for the capture. `factor`
// is the zoom's first factor, which the YCC output's scaler window follows; `atConfig` marks
// the zoom a channel takes with its configuration, which a synchronising capture applies at
// once instead of at the group's next frame; `notStarted` a zoom given before the channel
// streams; `backEnd` the back-end scalers' split of a synchronised channel.
inline sZoomParam G::ZoomGeometryTake(sDSCChannelInfo& info, const sZoomGeometry& g,
                                      const sCIspRect (&crops)[2], uint32_t factor, bool atConfig,
                                      bool notStarted, const uint16_t (&window)[2],
                                      const sBESZoom* backEnd) {
    info.zoomSequence++;
    info.sensorWindow = g.sensorWindow;
    info.frontEndCrop = g.frontEndCrop;
    info.fesCrop = g.frontEndWindow;
    for (size_t o = 0; o < 2; o++)
        info.outputCrop[o] = crops[o];
    // Side by side and unsized by the host, the front-end scaler writes the window it reads,
    // taken back through the binning shift.
    if (info.sbsEnable != 0 && !info.fesOutputSizeSet) {
        info.fesOutputWidth = static_cast<uint16_t>(g.frontEndWindow.width >> BinningShiftOf(info));
        info.fesOutputHeight = static_cast<uint16_t>(g.frontEndWindow.height);
    }
    sZoomParam param{};
    param.sensorRegionValid = SensorWindowTaken(info.cropOption, atConfig, notStarted);
    param.sensorRegion = BTRectOf(g.sensorWindow);
    param.zoomCropValid = true;
    param.zoomCrop = BTRectOf(g.frontEndCrop);
    param.fsclValid = true;
    param.fsclInRect = BTRectOf(g.frontEndWindow);
    param.fsclOutSize = {info.fesOutputWidth, info.fesOutputHeight};
    param.besCropValid = true;
    for (size_t o = 0; o < 2; o++)
        param.besCropRect[o] = BTRectOf(crops[o]);
    // The still output keeps the crop it has: the host's, else its whole picture.
    param.besCropRect[kOutputCapture] =
        BTRectOf(info.captureCrop.width && info.captureCrop.height
                     ? info.captureCrop
                     : sCIspRect{0, 0, info.sensorWidth, info.sensorHeight});
    // A synchronised channel's back-end scalers read the sizes and windows of their split.
    if (backEnd && info.synchronisedZoom)
        for (size_t o = 0; o < 2; o++) {
            param.besOutSize[o] = {backEnd->scalerSize[o][0], backEnd->scalerSize[o][1]};
            param.besCropAux[o] = BTRectOf(backEnd->scalerWindow[o]);
        }
    // Each output's scaler reads its whole output, or with the output zoom mode the middle
    // of it by its ratio: the zoom window's for outputs 0 and 1, the first factor for the
    // YCC output.
    param.besOutWindowValid = true;
    const uint32_t ratios[kBackEndOutputCount] = {window[0], window[1], factor};
    for (size_t o = 0; o < kBackEndOutputCount; o++)
        param.besOutWindow[o] =
            BTRectOf(ScalerInputWindow(info.output[o].width, info.output[o].height,
                                       info.outputZoomMode ? ratios[o] : uint32_t{kOneX}));
    param.applyNow = atConfig;
    // The channel's second synchronised-zoom byte: no command sets it, so it stays clear.
    param.synchronisedZoom = false;
    param.sequence = info.zoomSequence;
    return param;
}

// Once a zoom is given to the capture, the front-end statistics follow the tile-source
// output's scaler window onto the sensor. The zoom stands whatever they answer: a refusal is
// logged.
inline void G::StatZoomUpdate(C& c, size_t ch, const sZoomParam& param) {
    const sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFEStat* stat = info.capture && c.m_flow ? c.m_flow->StatInterfaceGet(ch) : nullptr;
    if (!stat || !info.configSelected)
        return;
    const size_t source = info.tileStatSource == 2   ? kOutputCapture
                          : info.tileStatSource == 1 ? kOutputScl1
                                                     : kOutputMain;
    sZoomStatInputs in = C::StatGridInputs(info);
    const sBTRect& w = param.besOutWindow[source];
    in.sourceWindow = {static_cast<uint32_t>(std::max(w.x, 0)),
                       static_cast<uint32_t>(std::max(w.y, 0)), w.width, w.height};
    const sZoomStatWindow s = ZoomStatWindow(in);
    const sBTRect frontEnd = BTRectOf(s.frontEnd);
    if (stat->StatZoomUpdate(s.outputWidth, s.outputHeight, frontEnd, s.tileWidth, s.tileHeight,
                             BTRectOf(s.tiles), frontEnd, BTRectOf(s.histogram),
                             BTRectOf(s.thumbnail), s.thumbColumns, s.thumbRows) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu statistics do not follow the zoom\n", c.Name(), ch);
}

// One factor for every output of a streaming channel: the geometry goes to the capture,
// which applies it at a frame boundary.
int G::ApplyZoomFactor(C& c, size_t ch, uint32_t factor, bool atConfig, bool notStarted,
                       const uint16_t (&window)[2]) {
    sDSCChannelInfo& info = c.m_info[ch];
    if (!info.capture)
        return -1;
    const sZoomGeometry g = ZoomGeometryOf(c, ch, factor, notStarted);
    sZoomParam param =
        ZoomGeometryTake(info, g, g.outputCrop, factor, atConfig, notStarted, window);
    // The face detector's crop follows the zoomed geometry.
    c.UpdateFDCrop(info);
    const int status = info.capture->ZoomUpdate(ch, &param);
    StatZoomUpdate(c, ch, param);
    return status;
}

// A factor for each output (back end, auxiliary, YCC) of one channel.
int G::ApplyPerOutputZoomFactor(C& c, size_t ch, const uint16_t (&factors)[3], bool atConfig,
                                bool notStarted, const uint16_t (&window)[2]) {
    sDSCChannelInfo& info = c.m_info[ch];
    if (!info.capture)
        return -1;
    const sPerOutputZoomGeometry g = PerOutputZoomGeometryOf(c, ch, factors, notStarted);
    sZoomParam param = ZoomGeometryTake(info, g.common, g.backEnd.crop, factors[0], atConfig,
                                        notStarted, window, &g.backEnd);
    // The face detector's crop follows the zoomed geometry.
    c.UpdateFDCrop(info);
    const int status = info.capture->ZoomUpdate(ch, &param);
    StatZoomUpdate(c, ch, param);
    return status;
}

inline int G::ZoomWindowsPublish(const sDSCChannelInfo& info, size_t ch, const sZoomGeometry& g,
                                 const sCIspRect (&crops)[2], const sCIspRect* scalerWindow) {
    CProcWindowService* windows = CProcWindowService::instance;
    if (!windows)
        return 0;
    sProcWindowRect rects{};
    rects.crop[kZoomWindowSensor] = BTRectOf(g.sensorWindow);
    rects.crop[kZoomWindowFrontEndCrop] = BTRectOf(g.frontEndCrop);
    rects.crop[kZoomWindowFrontEnd] = BTRectOf(g.frontEndWindow);
    for (size_t o = 0; o < 2; o++)
        rects.crop[kZoomWindowOutput0 + o] = BTRectOf(crops[o]);
    rects.crop[kZoomWindowYcc] = BTRectOf(g.yccWindow);
    sProcWindowSetArgs args = WindowArgsOf(info);
    args.cropMask = kZoomWindowMask;
    if (scalerWindow) {
        rects.crop[kZoomWindowScaler] = BTRectOf(*scalerWindow);
        args.cropMask |= 1u << kZoomWindowScaler;
    }
    args.sizeMask = 0;
    return windows->ProcWindowSet(ch, 0, rects, sProcWindowSize{}, args);
}

int G::ZoomProcWindowsPublish(C& c, size_t ch, uint32_t factor, bool notStarted) {
    const sDSCChannelInfo& info = c.m_info[ch];
    const sZoomGeometry g = ZoomGeometryOf(c, ch, factor, notStarted);
    return ZoomWindowsPublish(info, ch, g, g.outputCrop);
}

// The group's geometry goes to the capture at once, each channel's in a block of its own;
// the capture applies them together at a frame boundary.
inline int G::ApplySynchronziedZoomFactor(C& c, const sSyncGroupZoomFactor& group) {
    sChannelZoomParam blocks[4]{};
    CICBase* first = nullptr;
    for (size_t i = 0; i < group.count; i++) {
        sDSCChannelInfo& info = c.m_info[group.channels[i]];
        const bool notStarted = group.notStarted[i] != 0;
        const sPerOutputZoomGeometry g =
            PerOutputZoomGeometryOf(c, group.channels[i], group.factors[i], notStarted);
        blocks[i].channel = static_cast<uint8_t>(group.channels[i]);
        blocks[i].zoom = ZoomGeometryTake(info, g.common, g.backEnd.crop, group.factors[i][0],
                                          false, notStarted, kNoZoomWindow, &g.backEnd);
        if (!first)
            first = info.capture;
    }
    if (!first)
        return -1;
    // The cameras of the synchronising wrapper take the group's zoom in its task; a camera
    // of its own capture filter is asked directly. The wrapper's answer stands, a refusal too:
    // the first camera's filter would only hand the same blocks to the same wrapper again.
    const auto count = static_cast<uint8_t>(group.count);
    const std::optional<int> wrapped =
        c.m_flow ? c.m_flow->MultiCamZoomUpdate(count, blocks) : std::nullopt;
    const int status = wrapped ? *wrapped
                               : first->MultiCamZoomUpdate(
                                     count, reinterpret_cast<sMultiCamZoomCmdParam*>(blocks));
    if (status != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] multi-cam zoom of %u channels not taken (%d)\n", c.Name(),
                       static_cast<unsigned>(group.count), status);
    for (size_t i = 0; i < group.count; i++)
        StatZoomUpdate(c, group.channels[i], blocks[i].zoom);
    return status;
}

inline int G::ProcessSyncGroupZoomCommand(C& c, const sSyncGroupZoomFactor& group) {
    int status = ApplySynchronziedZoomFactor(c, group);
    for (size_t i = 0; i < group.count; i++) {
        const size_t ch = group.channels[i];
        sDSCChannelInfo& info = c.m_info[ch];
        const uint16_t(&f)[3] = group.factors[i];
        // A channel that does not stream takes its factors with its configuration.
        if (group.notStarted[i]) {
            std::copy(std::begin(f), std::end(f), info.pendingZoom);
            info.perOutputZoom = 1;
            info.zoomPending = 1;
        }
        const sPerOutputZoomGeometry g =
            PerOutputZoomGeometryOf(c, ch, f, group.notStarted[i] != 0);
        status |=
            ZoomWindowsPublish(info, ch, g.common, g.backEnd.crop, &g.backEnd.scalerWindow[0]);
        CLogger::Print("[%s] CH = %d  Set multi-cam zoom factor [BES %.2f AUX %.2f YCC %.2f]\n",
                       c.Name(), static_cast<int>(ch), static_cast<double>(f[0]) / kOneX,
                       static_cast<double>(f[1]) / kOneX, static_cast<double>(f[2]) / kOneX);
    }
    return status;
}

int G::ProcessMulitCamZoomCommand(C& c, std::span<sMultiCamZoomEntry> entries,
                                  const bool* notStarted) {
    constexpr size_t kBootArgCameras = 16;
    constexpr uint32_t kSeparateSuperWide = 1u << 1;
    uint32_t cameras = 0;
    const bool separate = CEnvironment::instance &&
                          CEnvironment::instance->BootArg(kBootArgCameras, &cameras) == 0 &&
                          (cameras & kSeparateSuperWide) != 0;
    sSyncGroupZoomFactor groups[3]{};  // B, A, C: the order they are applied in
    for (size_t e = 0; e < entries.size() && e < kMultiCamZoomEntries; e++) {
        sMultiCamZoomEntry& entry = entries[e];
        if (entry.channel >= c.m_channelCount)
            return -1;
        for (uint16_t& f : entry.factors)
            f = std::max(f, kOneX);
        const size_t ch = entry.channel;
        sDSCChannelInfo& info = c.m_info[ch];
        info.lastMultiCamEntry[0] = entry.channel;
        std::copy(std::begin(entry.factors), std::end(entry.factors), info.lastMultiCamEntry + 1);
        info.multiCamEntryValid = 1;
        sSyncGroupZoomFactor& g = ch == 2 || ch == 3    ? groups[2]
                                  : ch == 4 && separate ? groups[1]
                                                        : groups[0];
        if (g.count == std::size(g.channels))
            return -1;
        g.channels[g.count] = entry.channel;
        std::copy(std::begin(entry.factors), std::end(entry.factors), g.factors[g.count]);
        g.notStarted[g.count++] = notStarted[e] ? 1 : 0;
    }
    int status = 0;
    for (const sSyncGroupZoomFactor& g : groups)
        if (g.count != 0)
            status |= ProcessSyncGroupZoomCommand(c, g);
    return status;
}

int G::ProcessZoomCommand(C& c, const sCIspCmdChZoomFactor& command, bool notStarted) {
    const uint16_t factor = command.factor;
    const size_t named = command.hdr.channel;
    struct sTarget {
        size_t channel;
        uint32_t factor;
    } targets[2] = {{named, factor}, {}};
    size_t count = 1;
    uint16_t window[2] = {kOneX, kOneX};
    const bool twoCameras = command.hdr.IsMultiChannel();
    if (twoCameras) {
        // Two cameras: the wide one takes the factor, the tele one what is left beyond its
        // field-of-view ratio.
        if (named >= c.m_channelCount || c.m_channelCount < 2)
            return -1;
        const uint32_t fov = c.m_info[named].multiCamFovDelta[1];
        const sTwoCameraFactors f = TwoCameraFactors(factor, fov);
        targets[0] = {0, f.wide};
        targets[1] = {1, f.tele};
        count = 2;
        // The zoom window: what the crops of the camera in use realise, seen from the wide
        // camera.
        const bool tele = f.tele > kOneX;
        const size_t used = tele ? 1 : 0;
        const sZoomGeometry g =
            ZoomGeometryOf(c, used, std::max(tele ? f.tele : f.wide, uint32_t{kOneX}), notStarted);
        const sZoomWindow w = TwoCameraZoomWindow(ZoomChannelOf(c.m_info[used]), g, fov, tele);
        window[0] = w.ratio[0];
        window[1] = w.ratio[1];
    }
    int status = 0;
    for (size_t i = 0; i < count; i++) {
        const auto [ch, z] = targets[i];
        if (ch >= c.m_channelCount)
            return -1;
        sDSCChannelInfo& info = c.m_info[ch];
        if (info.started) {
            status |= ApplyZoomFactor(c, ch, z, false, notStarted, window);
        } else {
            info.pendingZoom[0] = info.pendingZoom[1] = info.pendingZoom[2] =
                static_cast<uint16_t>(z);
            info.perOutputZoom = 0;
            info.zoomPending = 1;
            if (twoCameras)
                std::copy(std::begin(window), std::end(window), info.zoomWindow);
        }
        status |= ZoomProcWindowsPublish(c, ch, std::max(z, uint32_t{kOneX}), notStarted);
        CLogger::Print("[%s] CH = %d  Set Zoom factor [%.2f]\n", c.Name(), static_cast<int>(ch),
                       static_cast<double>(z) / kOneX);
    }
    return status;
}

int G::ZoomFactorSet(C& c, size_t ch, sCIspCmdChZoomFactor& p, uint32_t, uint32_t* reply) {
    // Below 1x means 1x; the host reads back what was taken.
    const uint16_t factor = std::max(p.factor, kOneX);
    p.factor = factor;
    *reply = sizeof p;
    // A second scaler that reads the first's output zooms both outputs as one group.
    if (c.m_info[ch].synchronisedZoom) {
        sMultiCamZoomEntry entry{static_cast<uint16_t>(ch), {factor, factor, factor}};
        const bool notStreaming = !c.m_info[ch].started;
        ProcessMulitCamZoomCommand(c, std::span(&entry, 1), &notStreaming);
        return 0;
    }
    const sCIspCmdChZoomFactor command = p;
    // The channels that keep this command zoom by it from now on, not by their last group
    // zoom: an output configured within the stream takes this one again.
    const bool all = command.hdr.IsMultiChannel();
    for (size_t k = 0; k < c.m_channelCount; k++)
        if (all ? k < 2 : k == ch) {
            c.m_info[k].lastZoomCommand = command;
            c.m_info[k].multiCamEntryValid = 0;
        }
    ProcessZoomCommand(c, command, !c.m_info[ch].started);
    return 0;
}

int G::MaxZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactors& p, uint32_t, uint32_t* reply) {
    const sMaxZoomFactor l = ComputeMaxZoomFactor(ZoomLimitInputsOf(c.m_info[ch]));
    const uint16_t most = l.limit[sMaxZoomFactor::kOverall];
    p.first = most;
    p.second = kOneX;
    *reply = sizeof p;
    CLogger::Print("[%s] CH = %d  Zoom factor [%d, %d], %s\n", c.Name(), static_cast<int>(ch), most,
                   kOneX, "");
    return 0;
}

int G::MaxSyncZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactors& p, uint32_t, uint32_t* reply) {
    if (c.m_channelCount < 2)
        return -1;
    // The tele camera's largest zoom seen from the wide one, at least the wide one's own.
    const auto most = [&](size_t k) {
        return ComputeMaxZoomFactor(ZoomLimitInputsOf(c.m_info[k])).limit[sMaxZoomFactor::kOverall];
    };
    const uint32_t tele = (uint32_t{c.m_info[ch].multiCamFovDelta[0]} * most(1)) >> 10;
    const uint16_t factor = static_cast<uint16_t>(std::max<uint32_t>(tele, most(0)));
    p.first = factor;
    p.second = kOneX;
    *reply = sizeof p;
    CLogger::Print("[%s] CH = %d  Sync Zoom factor [%d, %d], %s\n", c.Name(), static_cast<int>(ch),
                   factor, kOneX, "");
    return 0;
}

int G::CurrentZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactors& p, uint32_t, uint32_t* reply) {
    const sDSCChannelInfo& info = c.m_info[ch];
    // What the front end realises: its window at 1x over its window now, the smaller axis.
    const uint32_t h = ScaleRatio(info.oneXFesWindow.width, info.fesCrop.width);
    const uint32_t v = ScaleRatio(info.oneXFesWindow.height, info.fesCrop.height);
    const uint32_t z = info.oneXFesWindow.width == 0 ? kOneX : std::min(h, v);
    p.first = p.second = CurrentZoomFactor(z, kOneX);
    *reply = sizeof p;
    return 0;
}

int G::ScalerCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t k) {
    sDSCChannelInfo& info = c.m_info[ch];
    const sCIspRect rect = p.rect;
    if (rect == info.scalerCrop[k])
        return 0;
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    info.scalerCrop[k] = rect;
    return algo->ScalerCropSet(ch, BTRectOf(rect), k);
}

int G::PreviewScalerSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    const uint8_t output = p.value;
    if (output > 2)
        return -1;
    c.m_info[ch].tileStatSource = output;
    return face_detection::FDRecMappingReionSet(ch);
}

// Outputs 0 and 1 of the back-end scalers and output 2, the colour back end's YCC output.
// An output switched off forgets its configuration and crop; the switch waits for the
// frame that takes it.
int G::OutputEnable(C& c, size_t ch, const sCIspCmdChOutputEnable& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    const uint32_t index = p.output;
    const bool on = p.enable != 0;
    if (index > 2)
        return -1;
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    CLogger::Print("[%s] CH = 0x%x   OutputIndex %d: En=%d\n", c.Name(), static_cast<unsigned>(ch),
                   static_cast<int>(index), on ? 1 : 0);
    const bool was = index < 2 ? info.output[index].configured != 0 : info.yccEnabled != 0;
    if (index < 2) {
        algo->OutputStreamEnable(ch, index, on, info.zoomSequence);
        info.output[index].configured = on ? 1 : 0;
    } else {
        algo->ClrProcOutputEnable(ch, on, info.zoomSequence);
        info.yccEnabled = on ? 1 : 0;
        info.yccStreamOn = on ? 1 : 0;
    }
    if (!on)
        info.cropRequested[index] = 0;
    if (was && !on)
        algo->WaitOutputStreamChangeReady(ch);
    return 0;
}
