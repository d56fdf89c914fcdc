// The front-end statistics set-up of a frame: which statistics sets produce statistics, the
// decimation and crop they follow, the statistics gain and what the host is told of them.

#include <algorithm>
#include <cstring>
#include <span>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/fe_stat_math.h"
#include "camera/algocontrol/stat_coordinates.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/lens_positions.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "camera/statistics/StatHostAFWindows.h"
#include "camera/statistics/StatLayout.h"
#include "camera/statistics/StatLinearisation.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

constexpr uint32_t kUnitScale = 0x10000;
constexpr uint16_t kNoWindow = 0xFFFF;

std::span<uint8_t> BlockOf(CBuffer* b) {
    if (!b || b->PlaneCount() == 0)
        return {};
    return {static_cast<uint8_t*>(b->PlaneAddress(0)), b->PlaneSize(0)};
}

// The frame's statistics crop: the statistics input's origin within the read-out window, and
// the input's size.
sBTRect FrameStatCrop(const sMetaData& m) {
    return {m.zoomCrop.x + m.sensorRegion.x, m.zoomCrop.y + m.sensorRegion.y, m.zoomCrop.width,
            m.zoomCrop.height};
}

}  // namespace

void CAlgoControlFennel::FEStatSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                       ? static_cast<sMetaData*>(f.meta->PlaneAddress(0))
                       : nullptr;
    // Every frame's statistics run: this system schedules no statistics decimation.
    for (size_t s = 0; s < kFEStatSets; s++)
        d.statSet[s].enabled = d.statSet[s].statsOn;
    if (d.pipeModeCode >= 5 && d.pipeModeCode <= 9) {
        d.statSet[0].enabled = 1;
        d.statSet[0].decimationCfg[0] = d.statSet[0].decimationCfg[1] = 0;
    }
    if (!m)
        return;

    const std::span<uint8_t> host = BlockOf(f.hostMeta);
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(host);
    auto* af = HostSectionGet<sCIspMetaDataSharedAF>(host);
    bool gainApplied = false;
    for (size_t s = 0; s < kFEStatSets; s++) {
        sAlgoControlStatSet& set = d.statSet[s];
        if (!set.enabled)
            continue;
        ProcessAWBFDInput(static_cast<uint32_t>(s), m);
        const float fps = static_cast<float>(m->frameRateQ8) / 256.0f;
        set.denseAFOff = m->af.captureIntent == 1 && fps >= 59.0f && fps <= 61.0f;
        sFEStatFrame& sf = chRegConfig[ch].feStatFrame[s];
        sf.afStatsLockCopy = m->af.multiCamBusy;
        sf.awbMarkCopy = m->isMetaMaster;
        StatDecimationProcess(ch, s, *m);
        if (set.afBracketConfigured)
            ConfigAFWindow4BracketCapture(
                ch, s,
                {m->ae.bracketingActive != 0, m->ae.bracketIndex != 0, m->ae.isLastBracket != 0});
        // The frames of a bracket keep its windows: no floating or face window moves them.
        const bool bracketWindows =
            set.afBracketConfigured && (m->ae.bracketingActive || m->ae.preBracket);
        if (!bracketWindows) {
            sBTRect floating = set.afFloatingWindow;
            FloatingWindowOf(*m, &floating);
            ConfigAF4Floating(ch, s, &floating);
            UpdateAFFD(m, ch, s);
            ConfigAFWindow4FD(ch, s, m);
            ConfigAWBWindow4FD(ch, s);
        }

        if (af) {
            // The host is told the face window while focus follows a face, in image pixels; a
            // bracket's frames keep the window in force before them.
            const bool followed = set.faceRectNorm[2] && set.faceRectNorm[3];
            const sBTRect& w = set.af4FDWindowPrev;
            af->faceWindowIndex = followed ? set.af4FDWindowIdx : kNoWindow;
            af->faceRect =
                followed
                    ? sCIspRect16{static_cast<uint16_t>(w.x), static_cast<uint16_t>(w.y),
                                  static_cast<uint16_t>(w.width), static_cast<uint16_t>(w.height)}
                    : sCIspRect16{};
        }
        if (input) {
            input->statsShiftX = set.xShift;
            input->statsShiftY = set.yShift;
            input->statsScaleX = input->statsScaleY = kUnitScale;
        }
        // The statistics path takes as much of the ISP gain as its stage holds; the rest is
        // left for the statistics' readers. Applied once a frame, however many sets run.
        const sStatGain g = StatGain(m->ae.digitalGain);
        if (!gainApplied) {
            m->ae.digitalGainRest = static_cast<uint16_t>((g.ratio * m->ae.digitalGainRest) >> 8);
            gainApplied = true;
        }
        ProgramStatPath(ch, s, *m, f, g);
        // The header's windows and sections as this frame programmed them: the face windows may
        // have been switched off above, and the block packs only the windows that are on.
        if (CISPFEStatsDrvFennel* stats = chRegConfig[ch].hFEStatsDrv[s]; stats && set.pStatHeader)
            stats->StatsHdrGet(reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader));
        ValidateFloatingWindow(ch, s);
        // The focus filters stay as they are while a focus search holds them; the tuned
        // configuration, whose bands follow the frame's gain, when the frame asks for it.
        if (!m->af.multiCamBusy) {
            if (m->af.newCBAFStats) {
                MetaDataProcessConfigAFStats(ch, s, *m);
                if (m->af.kaleidoEnable)
                    MetaDataProcessConfigAFKaleidoOverride(ch, s, *m);
            } else {
                MetaDataProcessConfigDefaultAFStats(ch, s, *m);
            }
        }
    }
    // The host sees the focus windows in its own coordinates; set 1's replace set 0's.
    for (size_t s = 0; s < kFEStatSets; s++) {
        sAlgoControlStatSet& set = d.statSet[s];
        if (!set.enabled || !set.pStatHeader)
            continue;
        auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
        if (af && CProcWindowService::instance)
            HostAfWindows(ch, set, *hdr, *m, *af);
        // The focus filters' set-up may have changed what each focus window delivers.
        if (CISPFEStatsDrvFennel* stats = chRegConfig[ch].hFEStatsDrv[s])
            stats->StatsAFHdrUpdate(hdr);
        festat::UpdateMiscStatDMASize(hdr);
    }
}

void CAlgoControlFennel::HostAfWindows(uint64_t ch, const sAlgoControlStatSet& set,
                                       const _FE_3A_Stats_Fennel& hdr, const sMetaData& m,
                                       sCIspMetaDataSharedAF& af) {
    sFennelChannel& fc = chRegConfig[ch];
    // Processing-window domains: the statistics input, and the host's full frame.
    constexpr uint32_t kStatDomain = 2, kHostDomain = 1;
    const bool searching = m.af.multiCamBusy != 0;
    festat::sHostAFWindows windows;
    for (size_t i = 0; i < kStatAFWindowCount; i++) {
        const sBTRect in{static_cast<int32_t>(hdr.afWindowX[i] << set.xShift),
                         static_cast<int32_t>(hdr.afWindowY[i] << set.yShift),
                         static_cast<uint32_t>(hdr.afWindowSize[i].width) << set.xShift,
                         static_cast<uint32_t>(hdr.afWindowSize[i].height) << set.yShift};
        sBTRect out{};
        CProcWindowService::instance->MapAbsoluteRect(m.channel, kStatDomain, kHostDomain, in, &out,
                                                      m.frameNumber, false);
        windows[i] = {static_cast<uint32_t>(out.x), static_cast<uint32_t>(out.y), out.width,
                      out.height};
    }
    // The statistics filter's step writes the section, as it does for the front end's windows.
    festat::HostAFWindowsStore(windows, searching, fc.afHostWindowCache, af);
}

void CAlgoControlFennel::StatDecimationProcess(uint64_t ch, size_t s, const sMetaData& m) {
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    // The sensor tuning asks for the decimation of its mode and frame rate.
    if (CTuningParamService::instance) {
        if (const CSensorTuningParam* tuning =
                CTuningParamService::instance->TuningParamsByID(m.tuningId)) {
            uint8_t x = set.decimationCfg[0], y = set.decimationCfg[1];
            tuning->StatDecimationGet(m.configIndex, m.frameRateQ8, &x, &y, true);
            if (x != set.decimationCfg[0] || y != set.decimationCfg[1]) {
                set.decimationCfg[0] = x;
                set.decimationCfg[1] = y;
                set.decimationUpdate = 1;
            }
        }
    }
    const sBTRect crop = FrameStatCrop(m);
    if (!(crop == set.statInCrop))
        set.statInCrop = crop;
    else if (!set.decimationUpdate)
        return;
    DecimationAndCropUpdate(ch, s);
    set.decimationUpdate = 0;
}

void CAlgoControlFennel::DecimationAndCropUpdate(uint64_t ch, size_t s) {
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    set.xShift = set.decimationCfg[0];
    set.yShift = set.decimationCfg[1];
    if (!set.pStatHeader)
        return;
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    hdr->decimatedWidth = static_cast<uint16_t>(set.cropScaleWindow.width >> set.xShift);
    hdr->decimatedHeight = static_cast<uint16_t>(set.cropScaleWindow.height >> set.yShift);
    hdr->shiftX = set.xShift;
    hdr->shiftY = set.yShift;
    hdr->scaleX = hdr->scaleY = kUnitScale;
    if (s >= kFEStatSets)
        return;
    if (CISPFEStatsDrvFennel* stats = chRegConfig[ch].hFEStatsDrv[s]) {
        stats->DecimationConfig(set.xShift, set.yShift);
        // The statistics input is the crop's size at the new decimation.
        stats->SDECRegionSet(0, 0, static_cast<uint16_t>(set.statInCrop.width),
                             static_cast<uint16_t>(set.statInCrop.height));
    }
    // The stored windows again at the new decimation: AE/AWB windows 2 and 3 follow faces and
    // are left to their own set-up.
    for (uint32_t w : {0u, 1u, 4u, 5u, 6u, 7u}) {
        const sBTRect& r = set.aeAwbWindow[w];
        if (r.width && r.height)
            ConfigAWBWindow(ch, static_cast<uint32_t>(s), w, &r);
    }
    for (uint32_t a = 0; a < kStatAFWindowCount; a++) {
        const sBTRect& r = set.afWindow[a];
        if (r.width && r.height)
            ConfigAFWindow(ch, static_cast<uint32_t>(s), a, r);
    }
    // The stored regions of the components again, in component order.
    for (uint32_t c = 1; c < std::size(set.statRegion); c++) {
        const sBTRect& r = set.statRegion[c];
        if (r.width && r.height)
            StatRegionProgram(ch, s, c, r);
    }
    // The lens-shading grid that the last shading record gave, at the new decimation and crop.
    if (set.lscCellSize[0] && set.lscCellSize[1])
        if (CISPLSCDrv* lsc = chRegConfig[ch].hFELSCDrv[s]) {
            const sStatLscGrid g =
                StatLscGrid(set.lscCellSize[0], set.lscCellSize[1], set.lscGridOffset[0],
                            set.lscGridOffset[1], set.lscGridSpacing[0], set.lscGridSpacing[1],
                            set.statInCrop.x, set.statInCrop.y, set.xShift, set.yShift);
            lsc->GridIntervalSet(g.intervalX, g.intervalY);
            lsc->GridOffsetSet(g.offsetX, g.offsetY);
            lsc->GridSpacingSet(g.spacingX, g.spacingY);
        }
    StatHdrBufferFill(ch, s);
}

void CAlgoControlFennel::StatRegionProgram(uint64_t ch, size_t s, uint32_t component,
                                           const sBTRect& region) {
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    sFennelChannel& fc = chRegConfig[ch];
    CISPFEStatsDrvFennel* stats = fc.hFEStatsDrv[s];
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    if (!hdr)
        return;
    const sStatRegion r = StatRegionOf(region, set.statInCrop, set.xShift, set.yShift);
    const sStatGeometry geometry{set.statInCrop.x,      set.statInCrop.y, set.statInCrop.width,
                                 set.statInCrop.height, set.xShift,       set.yShift};
    const auto u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
    const auto over = [](uint32_t a, uint32_t b) { return b ? a / b : 0u; };
    const uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    switch (component) {
    case 1:
        if (CISPGOCDrv* blc = fc.hFEBLCDrv[s])
            blc->RegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        break;
    case 2:
        if (CISPGOCDrv* iblc = fc.hFEIBLCDrv[s])
            iblc->RegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        if (CISPGOCDrv* afiblc = fc.hFEAFIBLCDrv[s])
            afiblc->RegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        break;
    case 3:
        if (stats)
            stats->ColorHistogramRegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        break;
    case 4:
        if (stats)
            stats->LumaRowSumRegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        hdr->rowSumsSize = u16(h);
        hdr->columnSumsSize = u16(w);
        break;
    case 5:
        if (stats)
            stats->HistogramRegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        break;
    case 6:
        if (stats)
            stats->Histogram1RegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        break;
    case 7: {
        // As many columns and rows as the region holds whole intervals, spread over its span at
        // the new decimation. The block counts a part cell past the last whole one as one more,
        // which the exposure control's grid has no room for: the region ends at the last whole
        // cell.
        if (!set.tileIntervalX || !set.tileIntervalY)
            break;
        const uint32_t n = u16(region.width / set.tileIntervalX);
        const uint32_t m = u16(region.height / set.tileIntervalY);
        const uint32_t tw = over(w, n) & ~3u, th = over(h, m) & ~3u;
        if (stats) {
            stats->TileRegisonSet(u16(r.x0), u16(r.y0), u16(r.x0 + n * tw), u16(r.y0 + m * th));
            stats->TileIntervalSet(u16(th), u16(tw));
        }
        StatHdrTileOffsetUpdate(ch, static_cast<uint32_t>(s));
        break;
    }
    case 8:
        if (CISPLSCDrv* lsc = fc.hFELSCDrv[s])
            lsc->RegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        break;
    case 9: {
        // Whole blocks of the stored downsampling, moved back inside the decimated input.
        if (!set.thumbDownsample[0] || !set.thumbDownsample[1])
            break;
        const sThumbnailGrid t =
            ThumbnailGridOf(region, set.thumbDownsample[0], set.thumbDownsample[1],
                            set.statInSize[0], set.statInSize[1], geometry);
        if (stats) {
            stats->ThumbnailRegionSet(t.region.x0, t.region.y0, t.region.x1, t.region.y1);
            stats->ThumbnailDownsampleFactorSet(t.columns, t.rows);
        }
        hdr->thumbnailX = t.region.x0;
        hdr->thumbnailY = t.region.y0;
        hdr->thumbnailFactorX = t.columns;
        hdr->thumbnailFactorY = t.rows;
        hdr->thumbnailRegionSize = {u16(t.height), u16(t.width)};
        break;
    }
    case 10: {
        // Whole blocks of the stored block size.
        const uint16_t bx = set.localHistBlock[0], by = set.localHistBlock[1];
        if (!bx || !by)
            break;
        const uint32_t n = u16(region.width / bx), m = u16(region.height / by);
        const uint32_t bw = over(w, n), bh = over(h, m);
        if (stats) {
            stats->LocalHistRegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
            stats->LocalHistogramBlockSizeSet(u16(bw), u16(bh));
        }
        hdr->localHistogramRegionSize = {u16(bh * m), u16(bw * n)};
        hdr->localHistogramBlockWidth = u16(bw);
        hdr->localHistogramBlockHeight = u16(bh);
        break;
    }
    case 11:
        // The block has no fixed-pattern-noise unit: the header describes the region.
        hdr->fpnsRegionSize = {u16(h), u16(w)};
        break;
    case 14:
        if (stats)
            stats->Histogram0BRegionSet(u16(r.x0), u16(r.y0), u16(r.x1), u16(r.y1));
        break;
    case 15: {
        sStatDenseAFGrid& d = hdr->denseAF;
        if (ch <= 1 && !set.denseAFOff) {
            const auto quarter = [](uint32_t v) {
                return static_cast<uint32_t>(static_cast<float>(v) * 0.5f * 0.5f);
            };
            const auto threeQuarters = [](uint32_t v) {
                const float q = static_cast<float>(v) * 0.5f * 0.5f;
                return static_cast<uint32_t>(q + static_cast<float>(v) * 0.5f);
            };
            ConfigDenseAFTile(ch, s, {r.x0, r.y0, r.x0 + w, r.y0 + h}, r.y0 + threeQuarters(h));
            d.roiEnabled[0] = 1;
            d.roiEnabled[1] = d.roiEnabled[2] = d.roiEnabled[3] = 0;
            hdr->afRoiRegion[0] = {r.x0 + quarter(w), r.y0 + quarter(h), r.x0 + threeQuarters(w),
                                   r.y0 + threeQuarters(h)};
        } else {
            hdr->denseAFColumns = 0;
            std::memset(d.roiEnabled, 0, sizeof(d.roiEnabled));
        }
        break;
    }
    default:
        // Components 12 and 13 keep no region here.
        break;
    }
}

uint32_t CAlgoControlFennel::StatHdrBufferFill(uint64_t ch, size_t s) {
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    if (!set.pStatHeader)
        return 0;
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    // The block's windows, enables and tiles as the set's driver programmed them, then the
    // areas laid out from them: a histogram that the block writes has its room.
    if (s < kFEStatSets)
        if (CISPFEStatsDrvFennel* stats = chRegConfig[ch].hFEStatsDrv[s])
            stats->StatsHdrGet(hdr);
    festat::StatHdrLayoutCompute(hdr);
    if (ch <= 1) {
        // The dense focus tiles follow, 64 by 128 tiles of 144 bytes at most.
        constexpr uint32_t kTileArea = kAfGridColumns * kAfGridRows * kAfTileBytes;
        hdr->denseAFSize = kTileArea;
        hdr->denseAFOffset = (hdr->fpnsOffset + static_cast<uint32_t>(hdr->fpnsSize) + 63) & ~63u;
        hdr->totalSize = set.statBufferSize = hdr->denseAFOffset + kTileArea;
    } else {
        hdr->afTileRegion.width = hdr->afTileRegion.height = 0;
        hdr->denseAFColumns = hdr->denseAFRows = 0;
        set.statBufferSize = hdr->totalSize;
    }
    // Row and column sums go out after the buffer, one u32 for every four lines.
    auto sums = [](uint32_t lines) { return (lines + 126) & 0x1FFC0u; };
    if (hdr->rowSumsEnabled)
        set.statBufferSize += sums(hdr->rowSumsSize);
    if (hdr->columnSumsEnabled)
        set.statBufferSize += sums(hdr->columnSumsSize);
    return set.statBufferSize;
}

uint32_t CAlgoControlFennel::StatLeastBufferSize(uint64_t ch, size_t s) const {
    const sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    if (ch > 1 || !set.pStatHeader)
        return 0;
    // Every area of the layout lies before the dense focus tiles; the row and column sums that
    // go out after the buffer are left out with them. The tiles come first, and a zoom may lay
    // its grid over them later (one more tile each way for its rounding): the areas after them
    // move on by as much, so the least buffer keeps room for that grid too.
    const auto* hdr = reinterpret_cast<const _FE_3A_Stats_Fennel*>(set.pStatHeader);
    if (hdr->denseAFOffset >= set.statBufferSize)
        return 0;
    const size_t tiles = size_t{hdr->tileColumns} * hdr->tileRows;
    const size_t zoomTiles = size_t{kZoomStatTileColumns + 1} * (kZoomStatTileRows + 1);
    const size_t grown = tiles < zoomTiles ? (zoomTiles - tiles) * sizeof(_TILE_Stat_Elem) : 0;
    const size_t least = (hdr->denseAFOffset + grown + 63) & ~size_t{63};
    return least < set.statBufferSize ? static_cast<uint32_t>(least) : 0;
}

void CAlgoControlFennel::ConfigDenseAFTile(uint64_t ch, size_t s, const sBTRegion& r,
                                           uint32_t bottom) {
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    if (s >= kFEStatSets || !set.pStatHeader)
        return;
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    sFennelChannel& fc = chRegConfig[ch];
    const sAfGrid& g = fc.afGrid[s] = ConfigDenseAFTileGrid(*hdr, r, bottom, DenseAFBounds(ch, s));
    if (CISPFEStatsDrvFennel* stats = fc.hFEStatsDrv[s]) {
        stats->AFTileRegisonSet(static_cast<uint16_t>(g.startX), static_cast<uint16_t>(g.startY),
                                static_cast<uint16_t>(g.endX), static_cast<uint16_t>(g.endY));
        stats->AFTileIntervalSet(static_cast<uint16_t>(g.tileH), static_cast<uint16_t>(g.tileW));
        stats->AFTileOutSelectSet(static_cast<eAFTileOutSelMode>(0));
        stats->AFTileIntegralModeSet(static_cast<eAFTileOutSelMode>(0), true);
    }
    fc.afGridDirty[s] = 1;
}

void CAlgoControlFennel::ConfigAFTile(uint64_t ch, size_t s, const sBTRegion* r, bool integral) {
    if (s >= kFEStatSets || !r)
        return;
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    if (!set.pStatHeader)
        return;
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    const sAfTileProgram p = ConfigAFTileGrid(*hdr, *r);
    if (CISPFEStatsDrvFennel* stats = chRegConfig[ch].hFEStatsDrv[s])
        festat::AfTileProgramApply(*stats, p, integral);
}

sAfGridBounds CAlgoControlFennel::DenseAFBounds(uint64_t ch, size_t s) const {
    const sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    const sStatRegion r = StatRegionOf(set.statRegion[15], set.statInCrop, set.xShift, set.yShift);
    return {r.x0, r.y0, r.x1, r.y1};
}

void CAlgoControlFennel::ProgramStatPath(uint64_t ch, size_t s, const sMetaData& m, const sFrame& f,
                                         const sStatGain& g) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPFEStatsDrvFennel* stats = fc.hFEStatsDrv[s];
    if (!stats)
        return;
    const sAlgoControlStatSet& set = d.statSet[s];
    stats->DecimationConfig(set.xShift, set.yShift);
    // The statistics input: the read-out window for stills, else the statistics crop.
    const bool still = f.extra && (f.extra->flowType == eImageCaptureType::Still ||
                                   f.extra->flowType == eImageCaptureType::Regenerated);
    const sBTRect& src = still ? m.sensorRegion : m.zoomCrop;
    const auto srcW = static_cast<uint16_t>(src.width), srcH = static_cast<uint16_t>(src.height);
    fc.feStatSrcSize[0] = srcW;
    fc.feStatSrcSize[1] = srcH;
    stats->Config(f.extra ? f.extra->srcWidth : 0, f.extra ? f.extra->srcHeight : 0,
                  m.rawFormat.firstPixel, srcW, srcH);
    stats->StatBESrcFrameSizeSet(static_cast<uint16_t>(srcW >> set.xShift),
                                 static_cast<uint16_t>(srcH >> set.yShift));
    const auto channel = [](uint32_t c) { return static_cast<eColorChannel>(c); };
    // Black level: the set's commanded black with the frame's measured offset from it, and the
    // commanded second black; the high clip at the statistics' white.
    constexpr uint32_t kStatWhiteClip = 64030;
    if (CISPGOCDrv* blc = fc.hFEBLCDrv[s]) {
        for (uint32_t c = 0; c < 4; c++) {
            const auto black = static_cast<int32_t>(set.statBlcBlack[c]) + m.blackLevelSet[0][c];
            blc->OffsetsSet(channel(c), BlcOffsetWord(black),
                            BlcOffsetWord(static_cast<int32_t>(set.statBlcBlack2[c])));
            uint32_t low = 0, high = 0;
            blc->ClipsGet(channel(c), low, high);
            blc->ClipsSet(channel(c), low, kStatWhiteClip);
        }
    }
    if (CISPGOCDrv* iblc = fc.hFEIBLCDrv[s]) {
        for (uint32_t c : {1u, 2u, 0u, 3u})
            iblc->OffsetsSet(channel(c), 0, static_cast<uint32_t>(kStatLogBlack));
        for (uint32_t c : {1u, 2u, 0u, 3u})
            iblc->GainSet(channel(c), static_cast<uint16_t>(g.gain));
    }
    // A frame the host already processed keeps its own shading and black: unit gains here.
    const std::span<uint8_t> host = BlockOf(f.hostMeta);
    const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(host);
    const bool processed = m.captureType == 5 && input && input->rawProcessed == 1;
    std::array<uint16_t, 3> wb = {m.awb.gainsRgb.r, m.awb.gainsRgb.g, m.awb.gainsRgb.b};
    uint16_t wbA = m.awb.calGains.r, wbB = m.awb.calGains.b;
    int32_t ccmGain = static_cast<int32_t>(m.statsGain);
    if (processed) {
        if (fc.hFELSCDrv[s])
            fc.hFELSCDrv[s]->Enable(false);
        if (fc.hFEBLCDrv[s])
            fc.hFEBLCDrv[s]->Enable(false);
        wb = {4096, 4096, 4096};
        wbA = wbB = 16384;
        ccmGain = 8192;
    }
    const std::array<int32_t, 3> diag = StatCcmDiagonal(wb);
    const int local[9] = {diag[0], 0, 0, 0, diag[1], 0, 0, 0, diag[2]};
    stats->LocalStatCCMSet(local);
    const int black[3] = {-kStatLogBlack, -kStatLogBlack, -kStatLogBlack};
    const int zero[3] = {0, 0, 0};
    stats->LocalStatOffsetSet(black, zero);
    std::array<int16_t, 9> yWeights{};
    std::memcpy(yWeights.data(), m.awb.ccm, sizeof(m.awb.ccm));
    const std::array<uint16_t, 3> avg = LumaAverageWeights(yWeights);
    stats->LTMCoeffAvgYSet(static_cast<int16_t>(avg[0]), static_cast<int16_t>(avg[1]),
                           static_cast<int16_t>(avg[2]));
    const uint16_t gainScale = m.ae.evMinusRatio ? m.ae.evMinusRatio : 256;
    std::array<int16_t, 9> base{};
    std::memcpy(base.data(), set.statCscCoeff, sizeof(base));
    const std::array<int16_t, 9> ccm = StatCcm(base, ccmGain, gainScale, wbA, wbB, g.ratio);
    stats->CCMCoefficientsSet(ccm.data());
    const int white[3] = {kStatLogBlack, kStatLogBlack, kStatLogBlack};
    stats->CCMOffsetSet(black, white);
    const int gammaWhite[3] = {7489, 7489, 7489};
    stats->GammaOffsetSet(black, gammaWhite);
    int dbOffset[6][3];
    int dbGain[6][3];
    for (size_t r = 0; r < 6; r++)
        for (size_t c = 0; c < 3; c++) {
            const size_t i = r * 3 + c;
            dbOffset[r][c] = i < 12 ? -kStatLogBlack : 0;
            dbGain[r][c] = i < 3 ? 0x4840 : 0x4000;
        }
    stats->AWBAEStatsDBOffsetSet(dbOffset);
    stats->AWBAEStatsDBGainSet(dbGain);
    stats->ColorHistogramConfig(static_cast<eFEStatsColor>(3));
    stats->ColorHistogramDBOffsetSet(black);
    const int unit[3] = {0x4000, 0x4000, 0x4000};
    stats->ColorHistogramDBGainSet(unit);
    std::array<int16_t, 9> csc2{};
    std::memcpy(csc2.data(), set.statCsc2Coeff, sizeof(csc2));
    const std::array<int16_t, 9> c2 = StatCsc2(csc2, ccmGain, gainScale, g.ratio);
    stats->csc2CoefficientsSet(c2.data());
    stats->CSC2OffsetSet(black, zero);
    StatLinearisationProgram(ch, s, m, processed);
    // A frame the host already processed keeps the shading it has.
    StatLensShadingProgram(ch, s, processed ? nullptr : f.lensShading, m.rawFormat.firstPixel);
    StatPhasePixelProgram(ch, s, m, f);
}

void CAlgoControlFennel::StatPhasePixelProgram(uint64_t ch, size_t s, const sMetaData& m,
                                               const sFrame& f) {
    CISPPDPDrv* pdp = chRegConfig[ch].hFEPDPDrv[s];
    if (!pdp)
        return;
    // The statistics path corrects its phase pixels only while the set's phase-pixel correction
    // is on, which no command does: the unit is then passed by, so that it never runs on the
    // parameters of another frame.
    const sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
    const auto black = static_cast<int16_t>(m.secondHdrConfig ? 0 : m.sensorBlackLevel);
    // The statistics input's origin on the read-out: the statistics crop and the read-out start.
    const int32_t cx = still ? 0 : m.zoomCrop.x + m.readoutStartX;
    const int32_t cy = still ? 0 : m.zoomCrop.y + m.readoutStartY;
    if (set.pdpOn && m.afe.pdpParams) {
        const int dx = still ? 0 : m.afe.pdpOrigin.x - cx;
        const int dy = still ? 0 : m.afe.pdpOrigin.y - cy;
        pdp->PDPSetParams(*static_cast<const PDAF::ISP::PDP*>(m.afe.pdpParams), dx, dy);
        pdp->PDPSetBlackLevel(black);
        pdp->PDPBypass(false);
        return;
    }
    PDAF::Sensor sensor{};
    static_assert(sizeof(sensor) == sizeof(set.pdpSensor));
    std::memcpy(&sensor, set.pdpSensor, sizeof(sensor));
    const bool described =
        std::any_of(set.pdpSensor, set.pdpSensor + 8, [](uint8_t b) { return b != 0; });
    if (!set.pdpOn || !described) {
        pdp->PDPBypass(true);
        return;
    }
    const sBTRect& size = still ? m.sensorRegion : m.zoomCrop;
    PDAF::ISP::PDP::Input in{};
    in.crop = {sensor.binningX * (m.sensorRegion.x + cx) + sensor.windowX,
               sensor.binningY * (m.sensorRegion.y + cy) + sensor.windowY,
               sensor.binningX * static_cast<int32_t>(size.width),
               sensor.binningY * static_cast<int32_t>(size.height)};
    in.binX = sensor.binningX;
    in.binY = sensor.binningY;
    in.blackLevel = black;
    // Where the stabiliser held the lens while the frame was exposed and read out, or its newest
    // sample when the service keeps them.
    float x = 0, y = 0;
    if (const CLensPositions* lens = CLensPositions::Provider();
        lens && m.channel < kPdpLensCameras) {
        const uint64_t perUs = IspTimestampFrequency() / 1000000u;
        if (lens->AverageLensXY(m.channel, m.timestamp - perUs * m.ae.exposureUs,
                                m.timestamp + perUs * m.readoutTimeUs, &x, &y)) {
            float nx = 0, ny = 0;
            if (lens->LatestLensXY(m.channel, &nx, &ny)) {
                x = nx;
                y = ny;
            }
        } else {
            x = y = 0;
        }
    }
    in.oisX = PdpShiftUnits(x);
    in.oisY = PdpShiftUnits(y);
    in.enable = 1;
    in.binnedMode = 1;
    in.oisEnable = 1;
    pdp->PDPSet(sensor, in);
    pdp->PDPBypass(false);
}

void CAlgoControlFennel::StatLinearisationProgram(uint64_t ch, size_t s, const sMetaData& m,
                                                  bool processed) {
    CISPFEStatsDrvFennel* stats = chRegConfig[ch].hFEStatsDrv[s];
    if (!stats)
        return;
    const auto table = static_cast<eFEStatsChannel>(festat::kSlinChannel);
    // The frame's own curve when its sensor compresses the range or its input was adjusted.
    const bool own = !processed && (m.hdrConfig || m.secondHdrConfig);
    if (own)
        stats->SLinMemAccess(table, const_cast<uint32_t*>(m.slinTable), 0, festat::kSlinEntries,
                             true);
    // The built-in curve when the frame asks for it. Asked for nothing, the stage keeps the
    // frame's own curve: switching it off would leave the statistics of a compressed frame
    // unlinearised.
    const bool builtIn = (m.slinMode >> 4) != 0;
    if (builtIn)
        stats->SLinMemAccess(table, const_cast<uint32_t*>(festat::DefaultSlinTable()), 0,
                             festat::kSlinEntries, true);
    stats->SlinEnable(own || builtIn);
}

void CAlgoControlFennel::ValidateFloatingWindow(uint64_t ch, size_t s) {
    const sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    CISPFEStatsDrvFennel* stats = s < kFEStatSets ? chRegConfig[ch].hFEStatsDrv[s] : nullptr;
    if (!stats)
        return;
    // The decimated frame: the crop's size, or the statistics input's without a crop size.
    const uint32_t w = set.statInCrop.width ? set.statInCrop.width : set.statInSize[0];
    const uint32_t h = set.statInCrop.height ? set.statInCrop.height : set.statInSize[1];
    const uint32_t lx = w >> set.xShift, ly = h >> set.yShift;
    const auto cut = [](int64_t v) { return static_cast<uint16_t>(v); };
    const auto clamp = [&](uint32_t n, auto enabled, auto get, auto set16) {
        for (uint32_t i = 0; i < n; i++) {
            if (!enabled(i))
                continue;
            sBTRect r{};
            get(i, &r);
            const sBTRect c = ClampWindow(r, lx, ly);
            if (c == r)
                continue;
            set16(i, cut(c.x), cut(c.y), cut(int64_t{c.x} + c.width), cut(int64_t{c.y} + c.height));
        }
    };
    clamp(
        kStatAEAWBWindowCount, [&](uint32_t i) { return stats->IsAWBAEWindowEnable(i); },
        [&](uint32_t i, sBTRect* r) { stats->AWBAEWindowGet(i, r); },
        [&](uint32_t i, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
            stats->AWBAEWindowCongfig(i, x0, y0, x1, y1);
        });
    clamp(
        kStatAFWindowCount, [&](uint32_t i) { return stats->IsAFWindowEnable(i); },
        [&](uint32_t i, sBTRect* r) { stats->AFWindowGet(i, r); },
        [&](uint32_t i, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
            stats->AFWindowCongfig(i, x0, y0, x1, y1);
        });
}

bool CAlgoControlFennel::FloatingWindowOf(const sMetaData& m, sBTRect* out) const {
    // Both focus modes on: the host's floating window is relative, in thousandths of the frame's
    // processing-window output.
    if (!m.af.cafEnabled || !m.af.pdafEnabled || !CProcWindowService::instance)
        return false;
    constexpr size_t kOutputSize = 0;
    const sProcWindowSizeEntry* size = CProcWindowService::instance->ProcWindowOutputSizeGet(
        m.channel, kOutputSize, m.frameNumber);
    if (!size)
        return false;
    const sCIspRect& rel = m.af.focusRoiPdaf;
    const uint32_t W = size->width, H = size->height;
    *out = {static_cast<int32_t>(W * rel.x / 1000), static_cast<int32_t>(H * rel.y / 1000),
            rel.width * W / 1000, rel.height * H / 1000};
    return true;
}

void CAlgoControlFennel::MetaDataProcessConfigDefaultAFStats(uint64_t ch, size_t s,
                                                             const sMetaData& m) {
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    if (set.pStatHeader) {
        auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
        hdr->afBandReset = 0;
        hdr->reserved16365[0] = 0;
        hdr->afBandPassIndex = hdr->afBandPassIndexPrevious = 0;
        hdr->afIirIndex = hdr->afIirIndexPrevious = 0;
        hdr->afBandPassIndexPlus1 = hdr->afBandPassIndexPlus2 = 0;
    }
    CISPFEStatsDrvFennel* stats = s < kFEStatSets ? chRegConfig[ch].hFEStatsDrv[s] : nullptr;
    if (!stats)
        return;
    stats->AFInSelSet(1);
    const CSensorTuningParam* tuning =
        CTuningParamService::instance ? CTuningParamService::instance->TuningParamsByID(m.tuningId)
                                      : nullptr;
    const sAfStatsConfig* config = tuning ? tuning->GetAfStatsConfig() : nullptr;
    if (!config)
        return;
    for (uint16_t w = 0; w < kStatAFWindowCount; w++)
        stats->AFBayerYSumModeSet(w, 0, 0);
    stats->AFSumEnableSet(true);
    stats->AFSum2EnableSet(true);
    stats->AFCountValidPixEnableSet(true);
    stats->AFCountCamYValidPixEnableSet(true);
    stats->AFThdModeSet(1, 1, 1, 1, 1, 1);
    stats->AFBayerYFiltEnableSet(true, true);
    stats->AFBayerYBPFiltEnableSet(true, true);
    stats->AFYBPConfigSet(1, 0, 1, 0);
    stats->AFYBPConfigSet2(0, 0, 1, 0);
    int16_t toY[3];
    std::memcpy(toY, config->bayerToY, sizeof(toY));
    stats->AFbayerYCSCCoeffSet(toY);
    stats->AFBayerYFiltClipThresSet(65436);
    stats->AFBayerYOutputFunctionSet(0, 0, 0, 0, 0, 0);
    stats->AFBayerY_FIRBP_VIIR_OutputFunctionSet(0, 0, 0, 0, 0, 0);
    uint32_t lut[257];
    std::memcpy(lut, config->lut, sizeof(lut));
    stats->AFLutMemAccess(lut, 0, 257, true);
    stats->AFLutEnable(true);
    // Band-pass filters 2 and 3 of the Bayer luma: a plain difference and a plain sum.
    const auto bayerY = static_cast<eFEAF2DFitlerColorSpace>(1);
    const int16_t vertical2[3] = {1, 2, 1};
    const int16_t horizontal2[8] = {0, -8192, 0, 0, 0, 0, 0, 0};
    const int16_t vertical3[3] = {1, 0, 7};
    const int16_t horizontal3[8] = {16384, 8192, 0, 0, 0, 0, 0, 0};
    stats->SetAFYBPVertCoeff(bayerY, 2, vertical2);
    stats->SetAFYBPHorizCoeff(bayerY, 2, horizontal2);
    stats->SetAFYBPVertCoeff(bayerY, 3, vertical3);
    stats->SetAFYBPHorizCoeff(bayerY, 3, horizontal3);
    stats->AFbayerYBPThdSet(2, 0);
    stats->AFbayerYBPThdSet(3, 0);
}
