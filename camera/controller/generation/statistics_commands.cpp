// The generation controller's channel commands: the front-end statistics and the metering windows.

#include "camera/backend/Vision/roi_display.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/proc_windows.h"
#include "camera/controller/generation/generation_commands.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/focus/pdaf/filter/CPDAF.h"

// Without a selected configuration this returns success but leaves the reply length alone;
// m_channelSpare is what tells the host that nothing was answered.
int G::FeStatConfigGet(C& c, size_t ch, sCIspCmdTovraChFeStatConfigGet& p, uint32_t,
                       uint32_t* reply) {
    // Answered only for a selected configuration, whose statistics buffers it describes.
    if (!c.m_info[ch].configSelected) {
        c.m_channelSpare = kSpareNotApplied;
        return 0;
    }
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    sCFEStatConfig config{};
    const int status = stat->ConfigGet(&config);
    // Pool kind 4 is the statistics pool, the same one that the pixel output's geometry names.
    p.poolId = static_cast<uint32_t>(PoolIdOf(ch, static_cast<eCIspPoolKind>(4)));
    p.bufferSize = config.bufferSize;
    p.alignment = config.alignment;
    *reply = sizeof p;
    return status;
}

// The table is kept in the channel's record and the statistics block is given that copy, so the
// pointer does not lead into the host's frame. Without a statistics interface nothing is stored.
int G::CscGammaSet(C& c, size_t ch, const sCIspCmdTovraChCscGammaSet& p, uint32_t, uint32_t*) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    sDSCChannelInfo& info = c.m_info[ch];
    static_assert(sizeof info.cscGamma == sizeof p.gamma);
    std::memcpy(info.cscGamma, p.gamma, sizeof info.cscGamma);
    const int status = stat->CSCGammaSet(info.cscGamma, kCscGammaEntries);
    info.cscGammaPending = 1;
    return status;
}

// This does not write to the statistics block itself: it stores the conversions, marks them
// changed and leaves the rest to WhiteBalanceColourUpdate. The first flag stands for the
// conversions, the second for the histogram, which ColorHistConfigSet passes the other way round.
int G::CscConfigSet(C& c, size_t ch, const sCIspCmdTovraChCscConfig& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    // The copy starts at ccm and runs to the end of the frame, over the fields that follow ccm
    // too. The assertion ties its length to the frame's layout, so a field added to either side
    // stops the build.
    static_assert(sizeof p - sizeof p.hdr == 2 * kCscWords);
    std::memcpy(&info.cscConfig, p.ccm, 2 * kCscWords);
    info.cscChanged = 1;
    return c.WhiteBalanceColourUpdate(ch, true, false);
}

int G::ColorHistConfigSet(C& c, size_t ch, const sCIspCmdTovraChColorHistConfig& p, uint32_t,
                          uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    sCFEStatColorHistConfig& h = info.colorHistConfig;
    h.panA = p.panA;
    h.panB = p.panB;
    h.zoomA = p.zoomA;
    h.zoomB = p.zoomB;
    std::memcpy(h.lumaThresholds, p.lumaThresholds, sizeof h.lumaThresholds);
    std::memcpy(h.nibbles, p.nibbles, sizeof h.nibbles);
    info.colorHistChanged = 1;
    CAlgoControlFEStat* stat = Stat(c, ch);
    // A missing statistics interface is no error here: the configuration stays in the channel's
    // record and the colour update still runs.
    const int set = stat ? stat->ColorHistConfigSet(h) : 0;
    const int update = c.WhiteBalanceColourUpdate(ch, false, true);
    // The update has run even where the set failed; the set's own failure is the one answered.
    return set != 0 ? set : update;
}

// The statistics block's own colour conversions and histogram, at the offsets the sets take.
int G::CscConfigGet(C& c, size_t ch, sCIspCmdTovraChCscConfig& p, uint32_t, uint32_t* reply) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    // Zeroed first, so that the host gets zeros rather than stack bytes where the getter fills in
    // nothing.
    sCFEStatCSCConfig config{};
    const int status = stat->CSCConfigGet(&config);
    std::memcpy(p.ccm, &config, 2 * kCscWords);
    *reply = sizeof p;
    return status;
}

// The second conversion has two users: the statistics block and the white balance, which works on
// the copy in the channel's record. Both are given the same bytes, and a channel without white
// balance still succeeds.
int G::Csc2ConfigSet(C& c, size_t ch, const sCIspCmdTovraChCsc2Config& p, uint32_t, uint32_t*) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    sDSCChannelInfo& info = c.m_info[ch];
    static_assert(sizeof p - sizeof p.hdr == sizeof info.csc2Config);
    std::memcpy(&info.csc2Config, p.csc, sizeof info.csc2Config);
    stat->CSC2ConfigSet(info.csc2Config);
    auto* awb = static_cast<CAWBTovra*>(c.ChannelWhiteBalance(ch));
    return awb ? awb->CSC2ConfigUpdate(ch, &info.csc2Config) : 0;
}

// The answer comes from the statistics block, not from the copy that Csc2ConfigSet keeps in the
// channel's record.
int G::Csc2ConfigGet(C& c, size_t ch, sCIspCmdTovraChCsc2Config& p, uint32_t, uint32_t* reply) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    sCFEStatCSC2Config config{};
    const int status = stat->CSC2ConfigGet(&config);
    std::memcpy(p.csc, &config, sizeof config);
    *reply = sizeof p;
    return status;
}

// Reads the histogram settings back from the statistics block, field by field as
// ColorHistConfigSet stores them, and not from colorHistConfig.
int G::ColorHistConfigGet(C& c, size_t ch, sCIspCmdTovraChColorHistConfig& p, uint32_t,
                          uint32_t* reply) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    sCFEStatColorHistConfig h{};
    const int status = stat->ColorHistConfigGet(&h);
    p.panA = h.panA;
    p.panB = h.panB;
    p.zoomA = h.zoomA;
    p.zoomB = h.zoomB;
    std::memcpy(p.lumaThresholds, h.lumaThresholds, sizeof h.lumaThresholds);
    std::memcpy(p.nibbles, h.nibbles, sizeof h.nibbles);
    *reply = sizeof p;
    return status;
}

// This histogram belongs to the noise and colour processing, so it is switched there as a numbered
// component and does not need the channel's statistics interface.
int G::YccHistogramEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    constexpr uint32_t kYccHistogramBlock = 18;
    return c.m_noiClrProc ? c.m_noiClrProc->ComponentEnable(ch, kYccHistogramBlock, p.value != 0, 1)
                          : -1;
}

// The three plain commands for the horizontal focus filters pass four values, one for each filter,
// straight to the statistics block. Nothing is kept in the channel's record, and without the
// interface they return -1.
int G::AfHorzFiltEnableSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltEnable& p, uint32_t,
                           uint32_t*) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    return stat ? stat->AFHorzFiltEnableSet(p.enable[0] != 0, p.enable[1] != 0, p.enable[2] != 0,
                                            p.enable[3] != 0)
                : -1;
}

int G::AfHorzFiltSumModeSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltSumMode& p, uint32_t,
                            uint32_t*) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    return stat ? stat->AFHorzFiltSumModeSet(p.mask, p.sum[0] != 0, p.sum[1] != 0, p.sum[2] != 0,
                                             p.sum[3] != 0)
                : -1;
}

int G::AfHorzFiltThdSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltThd& p, uint32_t,
                        uint32_t*) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    return stat ? stat->AFHorzFiltThdSet(p.threshold[0], p.threshold[1], p.threshold[2],
                                         p.threshold[3])
                : -1;
}

int G::RawAverageEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    const bool on = p.value != 0;
    // Stored as 0 or 1 whatever nonzero byte the host sent, and only once the interface is known
    // to exist.
    c.m_info[ch].rawAverage = on ? 1 : 0;
    return stat->RawAvgModeEnable(on);
}

// The window and the tile counts are checked before the first field is stored, so a refused
// request leaves the earlier tiles in force. An accepted one is kept even when it cannot be
// applied yet.
int G::TileRegionSet(C& c, size_t ch, const sCIspCmdTovraChTileRegion& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    // The checks and the later use work on one local copy, so a frame that the host writes again
    // in the meantime cannot slip past the checks.
    const sCIspRectNormalized n = p.window;
    const uint16_t columns = p.columns, rows = p.rows;
    if (NormalizedWindowInvalid(n)) {
        c.m_channelSpare = kSpareNotApplied;
        return -1;
    }
    // Both counts divide the region below, so a zero must not get that far.
    if (columns == 0 || rows == 0)
        return -1;
    info.statTiles[0] = columns;
    info.statTiles[1] = rows;
    info.statWindow[0] = n.x;
    info.statWindow[1] = n.y;
    info.statWindow[2] = n.width;
    info.statWindow[3] = n.height;
    // Success here means stored: the spare word tells the host that the tiles have not reached the
    // statistics block.
    if (!info.configSelected) {
        c.m_channelSpare = kSpareNotApplied;
        return 0;
    }
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return 0;
    const sCIspRect r = StatWindowMap(n, C::StatViewOf(info));
    const int status = stat->ComponentRegionSet(kStatComponentTiles, BTRectOf(r), true);
    // The division comes before the mask, which rounds down to a multiple of 4. A region 1900 wide
    // in 16 columns gives 118, then 116; the tiles cover 1856 and so never run past the region.
    stat->TileIntervalSet(static_cast<uint16_t>(r.width / columns & ~3u),
                          static_cast<uint16_t>(r.height / rows & ~3u), true);
    return status;
}

// The capture needs a started channel, since its counts come from a frame. The block fills a heap
// buffer of the controller's, and the host's frame gets a copy once the capture has succeeded.
int G::ColorHistCapture(C& c, size_t ch, sCIspCmdTovraChColorHistCapture& p, uint32_t,
                        uint32_t* reply) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat || !c.m_info[ch].started)
        return -1;
    // A reference to the channel's slot, so that the buffer allocated at the first capture stays
    // in the table and serves the later ones.
    uint32_t*& histogram = c.m_colorHistCapture[ch];
    if (!histogram)
        histogram = static_cast<uint32_t*>(_kfxMalloc(C::kColorHistBytes));
    if (!histogram)
        return -1;
    // A stop lets the capture go without a frame: the host then reads zeros, never what an
    // earlier capture or the heap left here.
    std::memset(histogram, 0, C::kColorHistBytes);
    const int status = stat->ColorHistCapture(histogram);
    // The reply length has not been set yet, so a failed capture hands no histogram back.
    if (status != 0)
        return status;
    static_assert(sizeof p.histogram == C::kColorHistBytes);
    std::memcpy(p.histogram, histogram, sizeof p.histogram);
    *reply = sizeof p;
    return 0;
}

// The statistics' pixel output, by the host's source (1 to 9; any other turns it off).
int G::StatPixelOutputSourceSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    // The converted source is kept even where the channel has no statistics interface and the
    // command returns -1.
    info.statPixelSource = StatPixelOutputSrcConvert(p.value);
    CAlgoControlFEStat* stat = Stat(c, ch);
    return stat ? stat->StatPixelOutputConfig(0, static_cast<uint32_t>(info.statPixelSource)) : -1;
}

// Describes a pixel output without switching it on. The size follows from the sensor size of
// `source`, the pool from `poolChannel`. `pixelSource` is the host's own number, not the converted
// one that StatPixelOutputConfig takes.
inline void G::StatPixelOutputGeometryWrite(sCIspStatPixelOutputGeometry& out,
                                            const sDSCChannelInfo& source, uint32_t pixelSource,
                                            size_t poolChannel) {
    sStatPixelOutputInfo info{};
    StatPixelOutputWidthRatioGet(source.sensorWidth, source.sensorHeight, pixelSource, &info);
    out.width = info.width;
    out.height = info.height;
    out.bytes = static_cast<uint16_t>(info.bytes);
    out.pool = PoolIdOf(poolChannel, static_cast<eCIspPoolKind>(4));
    out.alignment = kStatPixelOutputAlignment;
}

// A pure query: the host may ask about a source other than the one in use, as neither the record
// nor the statistics block is changed.
int G::StatPixelOutputInfoGet(C& c, size_t ch, sCIspCmdTovraChStatPixelOutputInfo& p, uint32_t,
                              uint32_t* reply) {
    StatPixelOutputGeometryWrite(p.geometry, c.m_info[ch], p.source, ch);
    *reply = sizeof p;
    return 0;
}

// The statistics pool that a pixel output fills is sized where the channel has one.
inline void G::StatPixelOutputPoolSize(const sDSCChannelInfo& source, sDSCChannelInfo& target,
                                       uint32_t pixelSource) {
    // The sizes come from one channel and the pool from another, because the edge map puts the
    // partner's output into this channel's pool.
    if (CBufferPoolDynamic* pool = target.pools[4])
        StatPixelOutputBufferConfigure(*pool, source.sensorWidth, source.sensorHeight, pixelSource);
}

// The edge map: this channel's pixel output from the first source and its partner's
// (channel 1 for channel 0, channel 0 for every other) from the second, both into this
// channel's statistics pool; the geometries go back at 20 and 40.
int G::EdgeMapConfigure(C& c, size_t ch, sCIspCmdTovraChEdgeMapConfigure& p, uint32_t,
                        uint32_t* reply) {
    const size_t other = ch == 0 ? 1 : 0;
    // A controller with a single channel has no partner, and is refused before the record is
    // changed.
    if (other >= c.m_channelCount)
        return -1;
    sDSCChannelInfo& self = c.m_info[ch];
    sDSCChannelInfo& partner = c.m_info[other];
    self.edgeMap = 1;
    // Each source is used twice, as the host's number for the geometry and the pool and in
    // converted form for the statistics block. The local copies keep the two in step.
    const uint32_t first = p.first, second = p.second;
    const int32_t firstSource = StatPixelOutputSrcConvert(first);
    const int32_t secondSource = StatPixelOutputSrcConvert(second);
    // The reply grows with the work: its length first covers this channel's geometry and takes in
    // the partner's once that is written. If this channel's output is refused, the partner is left
    // alone.
    StatPixelOutputGeometryWrite(p.self, self, first, ch);
    *reply = offsetof(sCIspCmdTovraChEdgeMapConfigure, self) + sizeof p.self;
    CAlgoControlFEStat* stat = Stat(c, ch);
    int status = stat ? stat->StatPixelOutputConfig(0, static_cast<uint32_t>(firstSource)) : -1;
    if (status != 0)
        return status;
    StatPixelOutputPoolSize(self, self, first);
    StatPixelOutputGeometryWrite(p.partner, partner, second, other);
    *reply = sizeof p;
    CAlgoControlFEStat* partnerStat = Stat(c, other);
    status = partnerStat
                 ? partnerStat->StatPixelOutputConfig(0, static_cast<uint32_t>(secondSource))
                 : -1;
    if (status != 0)
        return status;
    // The same pool is configured a second time, now for the partner's sensor size and the second
    // source.
    StatPixelOutputPoolSize(partner, self, second);
    return 0;
}

// The coefficients follow the fixed part of the frame, two bytes each, and `count` says how many
// there are. A filter space above 1 is passed over with success.
int G::AfFilterCoeffSet(C& c, size_t ch, sCIspCmdTovraChAfFilterCoeff& p, uint32_t length,
                        uint32_t*) {
    const uint32_t space = p.space;
    if (space > 1)
        return 0;
    const uint16_t count = p.count;
    // The copy below moves 2 * count bytes into a fixed array, so a count that does not fit must
    // be turned away first.
    if (!Af2dCountFits(count, length))
        return -1;
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    // Entries beyond the host's count stay zero. The copy also gives the driver an array of
    // properly aligned 16-bit values.
    int16_t coefficients[kAf2dCoefficients]{};
    std::memcpy(coefficients, TailOf(p, length).data(), 2u * count);
    return stat->AF2DFilterCoefSet(space, count, coefficients);
}

// The mirror of AfFilterCoeffSet: the host's count decides how many coefficients are read and
// returned, under the same check, since they are written into the tail of its own frame.
int G::AfFilterCoeffGet(C& c, size_t ch, sCIspCmdTovraChAfFilterCoeff& p, uint32_t length,
                        uint32_t* reply) {
    const uint32_t space = p.space;
    if (space > 1)
        return 0;
    const uint16_t count = p.count;
    if (!Af2dCountFits(count, length))
        return -1;
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    int16_t coefficients[kAf2dCoefficients]{};
    const int status = stat->AF2DFilterCoefGet(space, count, coefficients);
    // The reply is the fixed part and the coefficients: a count of 5 adds 10 bytes.
    std::memcpy(TailOf(p, length).data(), coefficients, 2u * count);
    *reply = static_cast<uint32_t>(sizeof p + 2u * count);
    return status;
}

// Sets four filters of four coefficients at once. They are copied out as a block of 32 bytes, so
// the frame must hold them in the same filter-by-filter order.
int G::AfHorzFiltCoeffSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltCoeff& p, uint32_t,
                          uint32_t*) {
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    int16_t coefficients[4][4];
    std::memcpy(coefficients, p.coefficients, sizeof coefficients);
    return stat->AFHorzFiltCoefSet(coefficients);
}

int G::RowColSumWindowSet(C& c, size_t ch, const sCIspCmdChNormalizedRect& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    const sCIspRectNormalized n = p.window;
    // A window without width or height is a valid request here, unlike in TileRegionSet. It
    // replaces the stored window, skips the range check and leaves the statistics block as it is.
    const bool empty = n.width == 0 || n.height == 0;
    if (!empty && NormalizedWindowInvalid(n)) {
        c.m_channelSpare = kSpareNotApplied;
        return -1;
    }
    info.rowColSumWindow = n;
    if (!info.configSelected) {
        c.m_channelSpare = kSpareNotApplied;
        return 0;
    }
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat || empty)
        return 0;
    const sCIspRect r = StatWindowMap(n, C::StatViewOf(info));
    // Two 16-bit zeros, then the row and the column count.
    const sCFEStatFPNSSize size{{0, r.height, r.height}};
    return stat->FPNSSizeSet(BTRectOf(r), size, true);
}

int G::RowColSumEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFEStat* stat = Stat(c, ch);
    if (!stat)
        return -1;
    uint8_t mode = p.value;
    // Any other mode keeps the sums as they are: on again in mode 2, or off.
    if (mode > 2)
        mode = info.rowColSum ? 2 : 0;
    // Switching off leaves the last mode in the block. Switching on writes the mode before the
    // component is enabled, so the sums do not start under the previous mode.
    if (mode == 0) {
        info.rowColSum = 0;
        return stat->ComponentEnable(kStatComponentRowColSum, false, true);
    }
    info.rowColSum = 1;
    // The mode, then the four enables a byte each.
    sCFEStatFPNSConfig config{};
    config.field[0] = mode;
    config.field[1] = 0x01010101;
    stat->FPNSConfigSet(config, true);
    return stat->ComponentEnable(kStatComponentRowColSum, true, true);
}

// The host's flash lens-shading calibration (the whole frame) is read at every flash still:
// the algorithm control reads the controller's copy, which the next calibration replaces.
int G::FlashLscTableSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
    if (!c.m_bayerProc)
        return -1;
    // The flash table is read with the main calibration's grid, which may be larger than
    // the host's frame: the copy has room for the largest grid, zero beyond the frame.
    const size_t bytes = std::max<size_t>(length, kLSCConfigureHeaderBytes + 2 * kLSMaxGridPoints);
    // The frame lives only as long as the command, while the table is read at later stills, hence
    // a heap copy that the controller owns.
    auto* copy = static_cast<uint8_t*>(_kfxMalloc(bytes));
    if (!copy)
        return -1;
    std::memcpy(copy, f, length);
    // Where the host's frame is the larger of the two sizes, `bytes` equals `length` and nothing
    // is cleared.
    std::memset(copy + length, 0, bytes - length);
    const int status = c.m_bayerProc->FlashLsParamsFullImageSet(ch, copy);
    if (status != 0) {
        _kfxFree(copy);
        return status;
    }
    // The old table is freed only after the algorithm control has taken the new one, so it is
    // never left with a freed pointer. On a failure the new copy goes and the old one stays in
    // use.
    _kfxFree(c.m_flashLscTable[ch]);
    c.m_flashLscTable[ch] = copy;
    return status;
}

// The raw buffers a stream of the channel takes, and the raw picture they hold: the selected
// configuration's capture size.
int G::RawBufferCountGet(C& c, size_t ch, sCIspCmdChRawBufferCountGet& p, uint32_t,
                         uint32_t* reply) {
    const sDSCChannelInfo& info = c.m_info[ch];
    const uint32_t width = info.rawWidth, height = info.rawHeight;
    p.count = static_cast<uint8_t>(C::LocalStreamingBufferCount(info));
    p.width = width;
    p.height = height;
    CLogger::Print("[%s] CH = 0x%x rawWidth %d, rawHeight %d\n", c.Name(),
                   static_cast<unsigned>(ch), static_cast<int>(width), static_cast<int>(height));
    *reply = sizeof p;
    return 0;
}

// Answers from the channel's record, so the host reads the crop and output size last stored there.
int G::FesCropSizeGet(C& c, size_t ch, sCIspCmdChFesCropSizeGet& p, uint32_t, uint32_t* reply) {
    const sDSCChannelInfo& info = c.m_info[ch];
    p.crop = info.fesCrop;
    p.outputWidth = info.fesOutputWidth;
    p.outputHeight = info.fesOutputHeight;
    *reply = sizeof p;
    return 0;
}

// Only stored: the command itself changes no size.
int G::FesOutputSizeAutoAdjustEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t,
                                     uint32_t*) {
    c.m_info[ch].fesAutoAdjust = p.value;
    return 0;
}

// ---- Focus windows -----------------------------------------------------------------------------
CAlgoControlFEStat* G::FocusPartnerStat(C& c, size_t ch) {
    // Null means that there is nothing to mirror: the channel's focus does not read its partner's
    // statistics, or there is no flow. The callers then just skip the partner.
    if (!c.m_info[ch].secondaryStatAF || !c.m_flow)
        return nullptr;
    // Channel 0 pairs with channel 1, and all others with channel 0: for channel 2 this is channel
    // 0.
    return c.m_flow->StatInterfaceGet(ch == 0 ? 1 : 0);
}

// Gives new weights to the windows already stored in afWindows. The focus control gets the
// weights, the statistics block the mapped windows with their enables, and the phase-detection
// focus the windows in the host's thousandths. Without a focus control the command succeeds and
// does nothing.
int G::ProcessAFWindowWeightSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    CAFBase* af = c.ChannelFocus(ch);
    if (!af)
        return 0;
    uint8_t weights[kStatAFWindowCount];
    std::memcpy(weights, BytesOf(f) + kPayload, sizeof weights);
    const int status = af->WindowWeightSet(ch, weights, true);
    sCFEStatAFWindowsSet table{};
    sPDAFNormalizedRect pdafWindows[kStatAFWindowCount] = {};
    for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
        const sCIspRectNormalized& n = info.afWindows[i];
        // A window that was never set or was cleared has no size. It is not mapped and keeps a
        // zero rectangle in both tables.
        const bool placed = n.width != 0 && n.height != 0;
        if (placed) {
            // The same place as the window set gives the window.
            table.window[i] = BTRectOf(StatWindowMap(n, C::StatViewOf(info)));
            pdafWindows[i] = {n.x, n.y, n.width, n.height};
            CLogger::Print("[%s] CH = 0x%x   AF Window Set [#%u: %u, %u, %u, %u] %s\n\n",
                           c.ChannelsName(), static_cast<unsigned>(ch), i, n.x, n.y, n.width,
                           n.height, Outcome(status));
        }
        // Takes both a weight and a place: weight 5 on a window of width 0 leaves it off. The
        // result is also kept in the record, where DrawAFWindows picks its colours from it.
        table.enable[i] = weights[i] != 0 && placed ? 1 : 0;
        info.afWindowEnable[i] = table.enable[i];
    }
    // The pending update mode is used up only where a statistics block takes the table; otherwise
    // it waits in the record.
    table.mode = info.afWindowUpdate;
    if (CAlgoControlFEStat* stat = Stat(c, ch)) {
        stat->AFWindowsSet(&table, true);
        info.afWindowUpdate = 0;
    }
    CPDAF* pdaf = c.ChannelPDAF(ch);
    // An enabled phase-detection focus gets the same windows and weights, and its result is then
    // the one answered.
    if (pdaf && pdaf->isEnabled(ch))
        return pdaf->setUserDefinedROI(ch, pdafWindows, weights, true);
    return status;
}

// The drawing comes second because it shows the enables that the weight set has just worked out.
int G::AFWindowWeightSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
    const int status = ProcessAFWindowWeightSet(c, ch, f, length, reply);
    if (c.m_drawAFWindows)
        DrawAFWindows(c, ch, kAFWindowColour, false);
    return status;
}

// Sends the display one node with the focus windows as fractions of the output that the tile
// statistics follow. Each rectangle starts in window 0 of the channel, is mapped to that output
// and is then divided by its size. Without the window service or the display it does nothing.
void G::DrawAFWindows(C& c, size_t ch, int32_t colour, bool fromStatistics) {
    IProcWindows* windows = IProcWindows::instance;
    CRoiDisplay* display = CRoiDisplay::Provider();
    if (!windows || !display)
        return;
    const sDSCChannelInfo& info = c.m_info[ch];
    // The output the tile statistics follow, as a processing window and as its mapping domain.
    const uint32_t shown = info.tileStatSource == 0 ? 2 : info.tileStatSource == 1 ? 3 : 5;
    // Windows and mapping domains are numbered apart: processing window 2 is domain 6.
    constexpr uint32_t kFirstOutputDomain = 4;
    const sProcWindowSizeEntry* source = windows->ProcWindowOutputSizeGet(ch, 0, 0);
    const sProcWindowSizeEntry* target = windows->ProcWindowOutputSizeGet(ch, shown, 0);
    CAlgoControlFennel* algo = Algo(c);
    constexpr int32_t kColourOff = 3, kColourFirst = 4, kColourLast = 1;
    sROIDisplayNode node{};
    node.timestamp = IspTimeStampGet();
    node.count = kStatAFWindowCount;
    for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
        sROIDisplayRect& drawn = node.rects[i];
        // The order of the tests matters: a disabled window shows as off even when it is the first
        // or the last. Only enabled windows in between take the caller's colour.
        drawn.colour = !info.afWindowEnable[i]       ? kColourOff
                       : i == 0                      ? kColourFirst
                       : i == kStatAFWindowCount - 1 ? kColourLast
                                                     : colour;
        sBTRect in{};
        // Either the rectangle in force, read back from the algorithm control, or the one stored
        // by the host, scaled up from thousandths. A window that cannot be had keeps its colour
        // and an empty rectangle.
        if (fromStatistics) {
            if (!algo || algo->AFWindowGet(ch, 0, i, &in) != 0)
                continue;
        } else {
            if (!source)
                continue;
            const sCIspRectNormalized& n = info.afWindows[i];
            // Multiplied in 64 bits so that the product cannot overflow: 250 thousandths of 1920
            // is 480.
            auto scaled = [](uint32_t size, uint16_t v) {
                return static_cast<uint32_t>(uint64_t{size} * v / 1000);
            };
            in = {static_cast<int32_t>(scaled(source->width, n.x)),
                  static_cast<int32_t>(scaled(source->height, n.y)), scaled(source->width, n.width),
                  scaled(source->height, n.height)};
        }
        sBTRect out{};
        if (!target || target->width == 0 || target->height == 0 ||
            windows->MapAbsoluteRect(ch, 0, shown + kFirstOutputDomain, in, &out, 0, false) != 0)
            continue;
        // Thousandths of the output, truncated; nothing where the window's size truncates to 0.
        auto permille = [](int64_t v, uint32_t size) {
            // A position left of or above the output counts as 0. For 333 of 640 the integer
            // division gives 520, so 0.52 is drawn.
            return static_cast<float>(std::max<int64_t>(v, 0) * 1000 / size) / 1000.0f;
        };
        const float w = permille(out.width, target->width),
                    h = permille(out.height, target->height);
        if (w == 0.0f || h == 0.0f)
            continue;
        drawn.rect = {permille(out.x, target->width), permille(out.y, target->height), w, h};
    }
    // Sent once after the loop, with the skipped windows in it, so the count always matches the
    // table.
    display->DisplaySetNode(ch, 0, node);
}

// The payload is two 16-bit values, the window and its scale, read bytewise because the frame has
// no type here. Missing statistics interfaces are skipped without an error, and the window is
// recorded in any case.
int G::FocusFaceWindowConfig(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    uint16_t window, scale;
    std::memcpy(&window, BytesOf(f) + kPayload, sizeof window);
    std::memcpy(&scale, BytesOf(f) + kPayload + 2, sizeof scale);
    // A scale of 0 stands for the default, 4096; the log shows the value put in its place.
    if (scale == 0)
        scale = 4096;
    constexpr uint16_t kNoWindow = 0xFFFF;
    int status = 0;
    if (CAlgoControlFEStat* stat = Stat(c, ch)) {
        // Window 0xFFFF turns the face statistics off; every other value turns them on. The
        // partner below gets the window and scale but not this switch.
        stat->AF4FDEnableSet(window != kNoWindow, true);
        status |= stat->AF4FDWindowSet(window, scale, true);
    }
    if (CAlgoControlFEStat* partner = FocusPartnerStat(c, ch))
        status |= partner->AF4FDWindowSet(window, scale, true);
    c.m_info[ch].faceAFWindow = window;
    CLogger::Print("[%s] CH = 0x%x   AF FD Config [win %u] [scale %d]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), static_cast<unsigned>(window),
                   static_cast<int>(scale));
    return status;
}

// The same mask goes to this channel's statistics and, where its focus reads them, to the
// partner's. With neither present the command still succeeds.
int G::FocusFloatingWindowConfig(C& c, size_t ch, const sCIspCmdChHalf& p, uint32_t, uint32_t*) {
    const uint16_t mask = p.value;
    int status = 0;
    if (CAlgoControlFEStat* stat = Stat(c, ch))
        status |= stat->AFFloatingWindowSet(mask, true);
    if (CAlgoControlFEStat* partner = FocusPartnerStat(c, ch))
        status |= partner->AFFloatingWindowSet(mask, true);
    CLogger::Print("[%s] CH = 0x%x   AF Floating Config [mask %u]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), static_cast<unsigned>(mask));
    return status;
}

int G::FocusMasterSlaveApsEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    if (CAFBase* af = c.ChannelFocus(ch))
        af->PropertyWrite(ch, CAFBase::kPropSlaveRangeFromMaster, p.value, true);
    return 0;
}

int G::FocusMasterSlaveContrastEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t,
                                      uint32_t*) {
    // One flag for the whole controller, so the last channel to send the command decides it; the
    // focus property below is set per channel.
    c.m_contrastFocusMasterSlave = p.value;
    if (CAFBase* af = c.ChannelFocus(ch))
        af->PropertyWrite(ch, CAFBase::kPropSlaveAfterMaster, p.value, true);
    return 0;
}

int G::FocusMultiCamBehaviorSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    CAFBase* af = c.ChannelFocus(ch);
    if (!af)
        return 0;
    // The two focus methods split the host's value differently: 1 and 2 both give the focus
    // control behaviour 1, while the phase-detection focus tells 1 from everything else.
    const uint32_t behavior = p.value == 1 || p.value == 2 ? 1 : 0;
    const int status = af->FocusMultiCamBehaviorSet(ch, behavior);
    if (CPDAF* pdaf = c.ChannelPDAF(ch))
        pdaf->setMultiCamBehavior(p.value == 1 ? kPdafAll : kPdafWideMaster);
    return status;
}

// Places one window on one camera of a group. The window comes in the reference camera's terms and
// is mapped to the target's before it is stored.
void G::FocusWindowOnMember(C& c, size_t target, uint32_t index, const sCIspRectNormalized& n,
                            bool addressed) {
    const bool off = n.width == 0 || n.height == 0;
    // A window of no size has no place to map; it is passed on as it is, to clear the target's
    // window.
    const sCIspRectNormalized mapped = off ? n : MapRefCamNormalizedRect2TargetCam(c, target, n);
    // The cameras see different fields, so a window that is good on the reference camera may map
    // outside the target's picture.
    const bool valid = off || !NormalizedWindowInvalid(mapped);
    CAFBase* af = c.ChannelFocus(target);
    if (!valid || !c.m_info[target].configSelected) {
        c.m_channelSpare = kSpareNotApplied;
        // A member that was not addressed itself is told that its group window is not in place.
        // The addressed camera keeps its property, and in both cases the stored window stays.
        if (!addressed && af)
            af->PropertyWrite(target, kPropGroupWindowInPlace, 0, true);
        return;
    }
    if (af)
        af->PropertyWrite(target, kPropGroupWindowInPlace, 1, true);
    FocusWindowStore(c, target, index, mapped);
}

// ---- Focus now ---------------------------------------------------------------------------------
int G::ProcessFocusNow(C& c, size_t ch, sCIspCmdTovraChAFFocusNow& request) {
    // The request is changed in place below, so the caller must pass a copy of its own. A channel
    // without focus control answers 1.
    CAFBase* af = c.ChannelFocus(ch);
    if (!af)
        return 1;
    // Capture intent 2 is taken as video (1).
    if (request.captureIntent == 2)
        request.captureIntent = 1;
    sDSCChannelInfo& info = c.m_info[ch];
    // Kept after the change of intent but before the boards' override, so the record still shows
    // the search that the host asked for.
    info.lastFocusNow = request;
    // Subject mode 2 turns the face-detection focus statistics on; a channel whose focus reads
    // its partner's statistics switches them there too.
    constexpr int32_t kFaceSubject = 2;
    const bool faces = request.subjectMode == kFaceSubject;
    if (CAlgoControlFEStat* stat = Stat(c, ch))
        stat->AF4FDEnableSet(faces, true);
    if (info.secondaryStatAF && c.m_flow)
        if (CAlgoControlFEStat* partner = c.m_flow->StatInterfaceGet(ch == 0 ? 1 : 0))
            partner->AF4FDEnableSet(faces, true);
    // Boards 172 to 175 always search single-shot.
    constexpr uint32_t kSingleShot = 1;
    // The override must come before the variant is chosen: on board 172 a request for peak
    // tracking (2) becomes 1 and gives variant 1.
    const uint32_t board = PlatformId();
    if (board >= 172 && board <= 175)
        request.cbafMode = kSingleShot;
    // Continuous focus follows the request's search: variant 1 for a single-shot search, 2 for
    // peak tracking.
    const uint8_t variant =
        request.cbafMode == 1 || request.cbafMode == 2 ? static_cast<uint8_t>(request.cbafMode) : 0;
    af->ContinuousFocusEnable(ch, true, variant);
    // Both focus methods get the same amended request, and the focus control's result is the one
    // answered.
    if (CPDAF* pdaf = c.ChannelPDAF(ch))
        pdaf->focusNow(ch, &request, sizeof request);
    return af->FocusNow(ch, &request, sizeof request);
}

void G::FocusNowOn(C& c, size_t ch, const sCIspCmdTovraChAFFocusNow& request, bool group) {
    if (!c.ChannelFocus(ch))
        return;
    if (!c.m_info[ch].configSelected) {
        c.m_channelSpare = kSpareNotApplied;
        return;
    }
    constexpr uint32_t kPropGroupFocus = 0x72B;
    // Set before the focus starts, so that the request already runs as a group or a single one.
    c.ChannelFocus(ch)->PropertyWrite(ch, kPropGroupFocus, group ? 1 : 0, true);
    // A copy for each channel: ProcessFocusNow amends its request, and a change made for one
    // camera must not reach the next. The header is also made to name the channel served.
    sCIspCmdTovraChAFFocusNow mine = request;
    mine.hdr.channel = static_cast<uint16_t>(ch);
    ProcessFocusNow(c, ch, mine);
}

int G::FocusNow(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    sCIspCmdTovraChAFFocusNow request;
    std::memcpy(&request, f, sizeof request);
    // Either the header addresses several channels, or MultiBitEnableSet has allowed grouping and
    // a multi-camera session is active.
    const bool group =
        request.hdr.IsMultiChannel() || (c.m_multiBitEnable && c.m_multiCamSession.active);
    FocusNowOn(c, ch, request, group);
    if (!group)
        return 0;
    const uint32_t mask = GroupMaskOf(c, ch);
    // The addressed channel has been served already and is left out. With mask 0b110 and channel 1
    // addressed, channel 2 alone follows.
    for (size_t other = 0; other < c.m_channelCount; other++)
        if (other != ch && (mask >> other & 1))
            FocusNowOn(c, other, request, group);
    return 0;
}
