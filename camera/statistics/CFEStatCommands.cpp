// The statistics filter's commands: one table of ids, whether each is answered at once or queued,
// and its handler. Queued commands reach the block at the start of the next frame's programming,
// or at once while the filter is stopped.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/face_region_source.h"
#include "camera/common/util/proc_windows.h"
#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/drivers/FE/CGOCLSCDrv.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CFEStatAlder.h"
#include "camera/statistics/StatAFTileGrid.h"
#include "camera/statistics/StatAFWindows.h"
#include "camera/statistics/stat_command_records.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"

namespace {

using Entry = CFEStatAlder::sCmdEntry;

constexpr uint32_t kAEAWBWindows = 8;

}  // namespace

// The handlers reach the filter's settings through this friend-like set of statics.
struct CFEStatCommands {
    // Input coordinates to the statistics input: scaled by X' and Y' (16.16).
    static uint32_t Scale(uint64_t value, uint32_t scale, uint8_t shift) {
        return static_cast<uint32_t>(value * (scale >> shift) >> 16);
    }
    static uint32_t Unscale(uint64_t value, uint32_t scale, uint8_t shift) {
        const uint32_t s = scale >> shift;
        return s ? static_cast<uint32_t>((value << 16) / s) : 0;
    }

    // A command's handler over its record; one answered at once writes its answer into it.
    template <class Record, auto Fn>
    static int Handler(CFEStatAlder& f, Entry& e) {
        Record record = FEStatCmdRecordIn<Record>(e.payload);
        const int result = Fn(f, record);
        if constexpr (!std::is_invocable_v<decltype(Fn), CFEStatAlder&, const Record&>)
            FEStatCmdRecordOut(e.payload, record);
        return result;
    }

    static int Reset(CFEStatAlder& f, const sFEStatCmdReset& r) {
        CFEStatsDrv* stats = f.StatsDrv();
        if (stats && r.softwareOnly == 0)
            stats->Reset();
        f.Post(CFEStatAlder::EvReset);
        return 0;
    }
    static int ModeSet(CFEStatAlder& f, const sFEStatCmdMode& r) {
        const uint32_t mode = r.mode;
        if (mode != 1 && mode != 2)
            return -1;
        f.inputMode = mode;
        return 0;
    }
    static int ModeGet(CFEStatAlder& f, sFEStatCmdMode& r) {
        r.mode = f.inputMode;
        return 0;
    }
    // AE and AWB share the eight hardware windows; each keeps its own enable. A window is placed
    // relative to the statistics input's crop of the input; an exposure window is also kept
    // inside the statistics input once its size is known, white balance's is not.
    static int WindowSet(CFEStatAlder& f, int32_t index, const sBTRect& asked, bool exposure) {
        if (index < 0 || static_cast<uint32_t>(index) >= kAEAWBWindows || asked.x < 0 ||
            asked.y < 0)
            return -1;
        f.reqWindows[index] = asked;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return 0;
        const sBTRect rect = festat::RelativeToCrop(StatInput(f), asked);
        uint32_t x = Scale(static_cast<uint32_t>(rect.x), f.statScaleX, f.decimShiftX);
        uint32_t y = Scale(static_cast<uint32_t>(rect.y), f.statScaleY, f.decimShiftY);
        uint32_t w = Scale(rect.width, f.statScaleX, f.decimShiftX);
        uint32_t h = Scale(rect.height, f.statScaleY, f.decimShiftY);
        const uint32_t width = f.statInRect->width ? f.statInRect->width : f.inputWidth;
        const uint32_t height = f.statInRect->height ? f.statInRect->height : f.inputHeight;
        if (exposure && width >= 8 && height >= 8) {
            const uint32_t wl = Scale(width, f.statScaleX, f.decimShiftX) & 0xFFFC;
            const uint32_t hl = Scale(height, f.statScaleY, f.decimShiftY) & 0xFFFC;
            x = std::min(x, wl - 4);
            y = std::min(y, hl - 4);
            w = std::min(w, wl - x);
            h = std::min(h, hl - y);
        }
        if (uint64_t{x} + w > 0xFFFF || uint64_t{y} + h > 0xFFFF)
            return -1;
        stats->AWBAEWindowCongfig(static_cast<uint32_t>(index), static_cast<uint16_t>(x),
                                  static_cast<uint16_t>(y), static_cast<uint16_t>(x + w),
                                  static_cast<uint16_t>(y + h));
        return 0;
    }
    static int AEWindowSet(CFEStatAlder& f, const sFEStatCmdWindow& r) {
        return WindowSet(f, r.index, r.rect, true);
    }
    static int AWBWindowSet(CFEStatAlder& f, const sFEStatCmdWindow& r) {
        return WindowSet(f, r.index, r.rect, false);
    }
    static int WindowGet(CFEStatAlder& f, sFEStatCmdWindow& rec) {
        const int32_t index = rec.index;
        CFEStatsDrv* stats = f.StatsDrv();
        if (index < 0 || static_cast<uint32_t>(index) >= kAEAWBWindows || !stats)
            return -1;
        sBTRect r{};
        stats->AWBAEWindowGet(static_cast<uint32_t>(index), &r);
        rec.rect = festat::WindowReadBack(StatInput(f), r);
        return 0;
    }
    static int WindowEnable(CFEStatAlder& f, const sFEStatCmdWindowEnable& r, uint8_t& own,
                            uint8_t other) {
        const int32_t index = r.index;
        if (index < 0 || static_cast<uint32_t>(index) >= kAEAWBWindows)
            return -1;
        const uint8_t bit = static_cast<uint8_t>(1u << index);
        own = r.enable ? own | bit : own & ~bit;
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AWBAECongfig(static_cast<uint32_t>(index), ((own | other) & bit) != 0);
        return 0;
    }
    // The statistics input as the focus windows see it.
    static festat::sStatInput StatInput(const CFEStatAlder& f) {
        return {*f.statInRect, f.inputWidth, f.inputHeight, f.statScaleX >> f.decimShiftX,
                f.statScaleY >> f.decimShiftY};
    }
    // A focus window placed on the statistics input; the block's header takes its extent, start
    // and enable from the registers with every frame.
    static festat::sAFWindowCorners AFWindowProgram(CFEStatAlder& f, uint32_t index,
                                                    const sBTRect& rect) {
        const festat::sAFWindowCorners c = festat::AFWindowPlace(StatInput(f), rect);
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFWindowCongfig(index, c.x0, c.y0, c.x1, c.y1);
        return c;
    }
    // Where focus window `index` lies, in input pixels.
    static sBTRect AFWindowReadBack(CFEStatAlder& f, uint32_t index) {
        sBTRect r{};
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFWindowGet(index, &r);
        return festat::WindowReadBack(StatInput(f), r);
    }
    // The dense focus grid: none at high frame rates and on the channels above 1.
    static bool DenseGridOff(const CFEStatAlder& f) {
        return f.highFrameRate || f.ChannelIndex() > 1;
    }
    // Without a grid the header announces none, and no focus region is mapped onto it.
    static void DenseGridClear(_FE_3A_Stats_Fennel& hdr) {
        hdr.denseAFColumns = hdr.denseAFRows = 0;
        for (uint32_t& on : hdr.denseAF.roiEnabled)
            on = 0;
    }
    // The centre half of a region, in single precision as the focus engine reckons it.
    static sBTRegion CentreHalf(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
        const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
        return {static_cast<uint32_t>(fx + fw / 4), static_cast<uint32_t>(fy + fh / 4),
                static_cast<uint32_t>(fx + 3 * fw / 4), static_cast<uint32_t>(fy + 3 * fh / 4)};
    }
    // The grid over the whole of a region (x, y, w, h), its top three quarters measured, with
    // the centre half as the default focus region, the only one on.
    static void DenseGridCentre(CFEStatAlder& f, _FE_3A_Stats_Fennel& hdr, uint32_t x, uint32_t y,
                                uint32_t w, uint32_t h) {
        f.ConfigDenseAFTile({x, y, x + w, y + h}, y + 3 * h / 4);
        hdr.afRoiRegion[festat::kAFRoiDefault] = CentreHalf(x, y, w, h);
        hdr.denseAF.roiEnabled[festat::kAFRoiDefault] = 1;
        hdr.denseAF.roiEnabled[festat::kAFRoiFace] = 0;
        hdr.denseAF.roiEnabled[festat::kAFRoiTouch] = 0;
    }
    // Window 0 lays the grid over the focus tile region; window 15, in the grid mode, marks the
    // touch region from window 0's top left to its own bottom right, and the grid stops there.
    static void AFWindowDenseGrid(CFEStatAlder& f, uint32_t index, const sBTRect& rect) {
        _FE_3A_Stats_Fennel* hdr = f.HeaderTemplate();
        if (!hdr)
            return;
        if (DenseGridOff(f)) {
            DenseGridClear(*hdr);
            return;
        }
        uint32_t x = 0, y = 0, w = 0, h = 0;
        const bool area = f.GetAdjustedPreISPCropInput(&x, &y, &w, &h) == 0 && w && h;
        if (index == 0) {
            if (!area)
                return;
            DenseGridCentre(f, *hdr, x, y, w, h);
            hdr->denseAF.roiEnabled[festat::kAFRoiOther] = 0;
            return;
        }
        CFEStatsDrv* stats = f.StatsDrv();
        if (index != kStatAFWindowCount - 1 ||
            f.afWindowsMode != CFEStatAlder::kAFWindowsGridMode || rect.width == 0 ||
            rect.height == 0 || !area || !stats)
            return;
        sBTRect first{}, last{};
        stats->AFWindowGet(0, &first);
        stats->AFWindowGet(index, &last);
        const auto top = static_cast<uint32_t>(first.y), left = static_cast<uint32_t>(first.x);
        const uint32_t bottom = static_cast<uint32_t>(last.y) + last.height;
        const uint32_t right = static_cast<uint32_t>(last.x) + last.width;
        if (top >= bottom || left >= right)
            return;
        if (y + 3 * h / 4 < bottom) {
            f.ConfigDenseAFTile({x, y, x + w, y + h}, bottom);
            hdr->afRoiRegion[festat::kAFRoiDefault] = CentreHalf(x, y, w, h);
        }
        hdr->afRoiRegion[festat::kAFRoiTouch] = {left, top, right, bottom};
        hdr->denseAF.roiEnabled[festat::kAFRoiDefault] = 1;
        hdr->denseAF.roiEnabled[festat::kAFRoiFace] = 0;
        hdr->denseAF.roiEnabled[festat::kAFRoiTouch] = 1;
        hdr->denseAF.roiEnabled[festat::kAFRoiOther] = 0;
    }
    // A focus window asked for: kept as asked, placed, the dense grid laid when it is the one
    // that bears it, and followed by the face and floating windows when it is one of them. A face
    // window that follows no face takes the host's window.
    static void AFWindowConfig(CFEStatAlder& f, uint32_t index, const sBTRect& rect) {
        const bool noFace = f.faceAfRect == f.faceAfReadback;
        f.afReqWindows[index] = rect;
        AFWindowProgram(f, index, rect);
        AFWindowDenseGrid(f, index, rect);
        if (index == f.faceAfWindow) {
            f.faceAfReadback = AFWindowReadBack(f, index);
            if (noFace)
                f.faceAfRect = f.faceAfReadback;
        }
        if (index == f.floatWindow)
            f.floatRect = AFWindowReadBack(f, index);
    }
    static void AFEnable(CFEStatAlder& f, uint32_t index, bool on) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFCongfig(index, on);
    }
    static int AFWindowSet(CFEStatAlder& f, const sFEStatCmdWindow& r) {
        const int32_t index = r.index;
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount)
            return -1;
        AFWindowConfig(f, static_cast<uint32_t>(index), r.rect);
        return 0;
    }
    static int AFWindowGet(CFEStatAlder& f, sFEStatCmdWindow& rec) {
        const int32_t index = rec.index;
        CFEStatsDrv* stats = f.StatsDrv();
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount || !stats)
            return -1;
        sBTRect r{};
        stats->AFWindowGet(static_cast<uint32_t>(index), &r);
        rec.rect = festat::WindowReadBack(StatInput(f), r);
        return 0;
    }
    static int AFWindowEnable(CFEStatAlder& f, const sFEStatCmdWindowEnable& r) {
        const int32_t index = r.index;
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount)
            return -1;
        AFEnable(f, static_cast<uint32_t>(index), r.enable != 0);
        return 0;
    }
    // The sixteen windows at once, from the filter's copy of the caller's set.
    static int AFWindowsSet(CFEStatAlder& f, const sFEStatCmdAFWindowsSet& r) {
        const sCFEStatAFWindowsSet* set = r.windows;
        if (!set)
            return -1;
        f.afWindowsMode = set->mode;
        for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
            AFWindowConfig(f, i, set->window[i]);
            AFEnable(f, i, set->enable[i] != 0);
        }
        return 0;
    }
    // The floating window is the lowest window of the mask; none without one.
    static int AFFloatingWindowSet(CFEStatAlder& f, const sFEStatCmdAFFloatingWindow& r) {
        const uint16_t mask = r.mask;
        if (mask == 0) {
            f.floatWindow = CFEStatAlder::kNoAFWindow;
            return 0;
        }
        const auto index = static_cast<uint16_t>(std::countr_zero(mask));
        f.floatWindow = index;
        f.floatRect = AFWindowReadBack(f, index);
        return 0;
    }
    // The face window and the white balance's face scale. A window that follows no face starts
    // where the block has it; a window outside the sixteen is refused.
    static int AF4FDWindowSet(CFEStatAlder& f, const sFEStatCmdPair& r) {
        const uint16_t window = r.first;
        if (window != CFEStatAlder::kNoAFWindow && window >= kStatAFWindowCount)
            return -1;
        f.faceScale = r.second;
        f.faceAfWindow = window;
        if (!(f.faceAfRect == f.faceAfReadback) || window == CFEStatAlder::kNoAFWindow)
            return 0;
        f.faceAfReadback = AFWindowReadBack(f, window);
        f.faceAfRect = f.faceAfReadback;
        return 0;
    }
    // Switched off, the face window goes back to the host's window at once.
    static int AF4FDEnableSet(CFEStatAlder& f, const sFEStatCmdFlag& r) {
        const bool on = r.on != 0;
        if (!on) {
            f.faceAfRect = f.faceAfReadback;
            std::fill(std::begin(f.faceAfPermille), std::end(f.faceAfPermille), 0u);
        }
        f.faceAfChanged = on != f.faceAfEnable;
        f.faceAfEnable = on;
        return 0;
    }
    static int AFWindow4BracketCaptureSet(CFEStatAlder& f, const sFEStatCmdWindow& r) {
        const int32_t index = r.index;
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount)
            return -1;
        f.bracketRects[index] = r.rect;
        return 0;
    }
    static int AFWindow4BracketCaptureConfigured(CFEStatAlder& f, const sFEStatCmdNone&) {
        f.bracketConfigured = true;
        return 0;
    }
    static int AEWindowEnable(CFEStatAlder& f, const sFEStatCmdWindowEnable& r) {
        return WindowEnable(f, r, f.aeEnabled, f.awbEnabled);
    }
    static int AWBWindowEnable(CFEStatAlder& f, const sFEStatCmdWindowEnable& r) {
        return WindowEnable(f, r, f.awbEnabled, f.aeEnabled);
    }
    static int TileIntervalSet(CFEStatAlder& f, const sFEStatCmdPair& r) {
        return TileInterval(f, r.first, r.second);
    }
    static int TileInterval(CFEStatAlder& f, uint16_t first, uint16_t second) {
        f.tileInterval[0] = first;
        f.tileInterval[1] = second;
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            const uint32_t v = (Scale(second, f.statScaleY, f.decimShiftY) + 3) & ~3u;
            const uint32_t h = (Scale(first, f.statScaleX, f.decimShiftX) + 3) & ~3u;
            stats->TileIntervalSet(static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)),
                                   static_cast<uint16_t>(std::min<uint32_t>(h, 0xFFFF)));
        }
        return 0;
    }
    // The header's enables follow the block's, which it reads back every frame.
    static int ComponentEnable(CFEStatAlder& f, const sFEStatCmdComponentEnable& r) {
        const uint32_t component = r.component;
        const bool on = r.enable != 0;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return 0;
        switch (component) {
        case 0:
            stats->DPREnable(on);
            break;
        case 1:
            if (CGOCDrv* blc = stats->BLCGet())
                blc->Enable(on);
            break;
        case 2:
            if (CGOCDrv* iblc = stats->IBLCGet())
                iblc->Enable(on);
            if (CGOCDrv* afiblc = stats->AFIBLCGet())
                afiblc->Enable(on);
            break;
        case 3:
            stats->ColorHistogramEnable(on);
            break;
        case 4:
            stats->LumaRowSumEnable(on);
            break;
        case 5:
            stats->HistogramEnable(on);
            break;
        case 6:
            stats->Histogram1Enable(on);
            break;
        case 8:
            if (CLSCDrv* lsc = stats->LSCGet())
                lsc->Enable(on);
            break;
        case 10:
            stats->LocalHistogramEnable(on);
            if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate())
                hdr->localHistogramEnabled = on;
            break;
        case 11:
            stats->FPNSEnable(on);
            if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate())
                hdr->fpnsEnabled = on;
            break;
        case 12:
            stats->SlinEnable(on);
            f.slinOffByCommand = !on;
            break;
        case 14:
            stats->Histogram0BEnable(on);
            break;
        default:
            break;  // components without an enable of their own
        }
        return 0;
    }
    // A region in input pixels becomes the block's start and end: scaled, decimated and kept
    // within the statistics input's largest size.
    struct sRegion {
        uint16_t x0, y0, x1, y1;
    };
    static uint32_t RegionEnd(uint32_t end, uint32_t scale, uint8_t shift, uint16_t max) {
        const uint32_t scaled = Scale(std::max<uint32_t>(end, 8), scale, shift);
        return max ? std::min<uint32_t>(scaled, uint32_t{max} >> shift) : scaled;
    }
    // Relative to the statistics input's rectangle: the start not before it, the end within its
    // size when it has one.
    static sRegion RegionOf(const CFEStatAlder& f, const sBTRect& r) {
        const sBTRect& in = *f.statInRect;
        const int64_t x = std::max<int64_t>(int64_t{r.x} - in.x, 0);
        const int64_t y = std::max<int64_t>(int64_t{r.y} - in.y, 0);
        const auto end = [](int64_t at, uint32_t size, int32_t origin, uint32_t limit) {
            const int64_t e = std::max<int64_t>(at + size - origin, 8);
            return static_cast<uint32_t>(
                std::min<int64_t>(limit ? std::min<int64_t>(e, limit) : e, 0xFFFFFFFF));
        };
        const auto clip = [](uint32_t v) { return static_cast<uint16_t>(std::min(v, 0xFFFFu)); };
        return {clip(Scale(static_cast<uint64_t>(x), f.statScaleX, f.decimShiftX)),
                clip(Scale(static_cast<uint64_t>(y), f.statScaleY, f.decimShiftY)),
                clip(RegionEnd(end(r.x, r.width, in.x, in.width), f.statScaleX, f.decimShiftX,
                               f.statMaxWidth)),
                clip(RegionEnd(end(r.y, r.height, in.y, in.height), f.statScaleY, f.decimShiftY,
                               f.statMaxHeight))};
    }
    // Components outside 1 to 15 and component 12 change nothing; the focus tile window (15)
    // comes with the dense focus grid.
    static int RegionSet(CFEStatAlder& f, uint32_t component, const sBTRect& rect) {
        if (component < 1 || component > 15 || component == 12)
            return 0;
        f.componentRects[component] = rect;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return 0;
        const sRegion g = RegionOf(f, rect);
        // The components whose region the statistics driver sets itself.
        using RegionSetter = void (CFEStatsDrv::*)(uint16_t, uint16_t, uint16_t, uint16_t);
        struct sRegionRow {
            uint32_t component;
            RegionSetter set;
        };
        static constexpr sRegionRow kRegions[] = {
            {3, &CFEStatsDrv::ColorHistogramRegionSet}, {4, &CFEStatsDrv::LumaRowSumRegionSet},
            {5, &CFEStatsDrv::HistogramRegionSet},      {6, &CFEStatsDrv::Histogram1RegionSet},
            {7, &CFEStatsDrv::TileRegisonSet},          {9, &CFEStatsDrv::ThumbnailRegionSet},
            {10, &CFEStatsDrv::LocalHistRegionSet},     {11, &CFEStatsDrv::FPNSRegionSet},
            {14, &CFEStatsDrv::Histogram0BRegionSet},
        };
        // The thumbnails' and the local histogram's regions size their areas of the buffer.
        if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate()) {
            const sStatExtent extent{.height = static_cast<uint16_t>(g.y1 - g.y0),
                                     .width = static_cast<uint16_t>(g.x1 - g.x0)};
            if (component == kFEStatThumbnail) {
                hdr->thumbnailX = g.x0;
                hdr->thumbnailY = g.y0;
                hdr->thumbnailRegionSize = extent;
            } else if (component == kFEStatLocalHistogram) {
                hdr->localHistogramRegionSize = extent;
            } else if (component == kFEStatFPNS) {
                // The region's size as asked, at the statistics input's scale.
                hdr->fpnsRegionSize = {
                    .height =
                        static_cast<uint16_t>(Scale(rect.height, f.statScaleY, f.decimShiftY)),
                    .width = static_cast<uint16_t>(Scale(rect.width, f.statScaleX, f.decimShiftX))};
            }
        }
        for (const sRegionRow& row : kRegions)
            if (row.component == component) {
                (stats->*row.set)(g.x0, g.y0, g.x1, g.y1);
                return 0;
            }
        // The stages that are drivers of their own, and the decimation's region, which is in the
        // block's own pixels.
        switch (component) {
        case 1:
            if (CGOCDrv* blc = stats->BLCGet())
                blc->RegionSet(g.x0, g.y0, g.x1, g.y1);
            break;
        case 2:
            if (CGOCDrv* iblc = stats->IBLCGet())
                iblc->RegionSet(g.x0, g.y0, g.x1, g.y1);
            if (CGOCDrv* afiblc = stats->AFIBLCGet())
                afiblc->RegionSet(g.x0, g.y0, g.x1, g.y1);
            break;
        case 8:
            if (CLSCDrv* lsc = stats->LSCGet())
                lsc->RegionSet(g.x0, g.y0, g.x1, g.y1);
            break;
        case 13: {
            const auto end = [](int32_t at, uint32_t size) {
                return static_cast<uint16_t>(std::min<int64_t>(int64_t{at} + size, 0xFFFF));
            };
            stats->SDECRegionSet(static_cast<uint16_t>(std::max(rect.x, 0)),
                                 static_cast<uint16_t>(std::max(rect.y, 0)),
                                 end(rect.x, rect.width), end(rect.y, rect.height));
            break;
        }
        case 15:
            // The focus tile region bears the dense grid, with its centre half as region 0.
            if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate()) {
                if (DenseGridOff(f))
                    DenseGridClear(*hdr);
                else
                    DenseGridCentre(f, *hdr, g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0);
                hdr->denseAF.roiEnabled[festat::kAFRoiOther] = 0;
            }
            break;
        default:
            break;
        }
        return 0;
    }
    static int ComponentRegionSet(CFEStatAlder& f, const sFEStatCmdComponentRegion& r) {
        return RegionSet(f, r.component, r.rect);
    }
    // The tile interval (as command 20), then the tiles' region.
    static int TileSetup(CFEStatAlder& f, const sFEStatCmdPairRect& r) {
        TileInterval(f, r.first, r.second);
        return RegionSet(f, kFEStatTiles, r.rect);
    }
    // The focus tile region, over which the dense focus grid is laid.
    static int AFTileSetup(CFEStatAlder& f, const sFEStatCmdAFTileSetup& r) {
        return RegionSet(f, CFEStatAlder::kAFTileComponent, r.rect);
    }
    // The crop-scale window: the block's decimated size becomes the window's, at the applied
    // decimation and scales.
    static void CropScale(CFEStatAlder& f, uint16_t a, uint16_t b, const sBTRect& rect) {
        f.cropScaleA = a;
        f.cropScaleB = b;
        f.cropScaleRect = rect;
        f.cropScalePending = true;
        if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate()) {
            hdr->shiftX = f.decimShiftX;
            hdr->shiftY = f.decimShiftY;
            hdr->scaleX = f.statScaleX;
            hdr->scaleY = f.statScaleY;
            hdr->decimatedWidth = static_cast<uint16_t>(
                std::min<uint32_t>(Scale(rect.width, f.statScaleX, f.decimShiftX), 0xFFFF));
            hdr->decimatedHeight = static_cast<uint16_t>(
                std::min<uint32_t>(Scale(rect.height, f.statScaleY, f.decimShiftY), 0xFFFF));
        }
    }
    static int CropScaleWindowSet(CFEStatAlder& f, const sFEStatCmdPairRect& r) {
        CropScale(f, r.first, r.second, r.rect);
        return 0;
    }
    // A zoom moves every statistics window at once: the crop-scale window, the tiles at their
    // interval (each scaled on its own axis and rounded up to 4), the histograms and the
    // thumbnail grid, all from the zoomed window; the decimation is looked at again at the next
    // frame.
    static int StatZoomUpdate(CFEStatAlder& f, const sFEStatCmdZoomUpdate& z) {
        const auto rect = [](const sFEStatCmdRect16& r) {
            return sBTRect{r.x, r.y, r.width, r.height};
        };
        CropScale(f, z.cropA, z.cropB, rect(z.crop));
        const uint16_t c = z.tileX;
        const uint16_t d = z.tileY;
        f.tileInterval[0] = c;
        f.tileInterval[1] = d;
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            const auto clip = [](uint32_t v) {
                return static_cast<uint16_t>(std::min(v, 0xFFFFu));
            };
            // The driver takes the vertical interval first. Each scales with its own axis and is
            // rounded up to the block's multiple of 4, as command 20 does: scaled the other way
            // round, or cut down by the block, the intervals would lay more tiles over the window
            // than the zoom's grid, which the buffers have no room for.
            const auto interval = [](uint32_t v) { return (v + 3) & ~3u; };
            stats->TileIntervalSet(clip(interval(Scale(d, f.statScaleY, f.decimShiftY))),
                                   clip(interval(Scale(c, f.statScaleX, f.decimShiftX))));
        }
        RegionSet(f, kFEStatTiles, rect(z.tiles));
        RegionSet(f, CFEStatAlder::kAFTileComponent, rect(z.denseAF));
        RegionSet(f, 5, rect(z.histogram));
        RegionSet(f, 14, rect(z.histogram));
        f.thumbDownsample[0] = z.thumbX;
        f.thumbDownsample[1] = z.thumbY;
        ThumbnailGridSet(f, rect(z.thumbnail));
        f.decimPendingX = f.decimPendingY = true;
        return 0;
    }
    // A region (input pixels) as a grid of whole cells of `cellWidth` x `cellHeight` input pixels:
    // as many cells as the region holds, each the block's share of the scaled region, rounded
    // down to `multiple`. False when the region holds no whole cell.
    struct sCellGrid {
        sRegion region;
        uint32_t width, height;  // of a cell, in the block's pixels
        uint32_t columns, rows;
    };
    static bool CellGrid(const CFEStatAlder& f, const sBTRect& rect, uint16_t cellWidth,
                         uint16_t cellHeight, uint32_t multiple, sCellGrid* out) {
        const uint32_t columns = cellWidth ? rect.width / cellWidth : 0;
        const uint32_t rows = cellHeight ? rect.height / cellHeight : 0;
        if (columns == 0 || rows == 0)
            return false;
        const sRegion g = RegionOf(f, rect);
        const auto cell = [&](uint16_t from, uint16_t to, uint32_t count) {
            const uint32_t span = to > from ? to - from : 0u;
            return span / count / multiple * multiple;
        };
        const uint32_t w = cell(g.x0, g.x1, columns), h = cell(g.y0, g.y1, rows);
        const auto clip = [](uint32_t v) { return static_cast<uint16_t>(std::min(v, 0xFFFFu)); };
        *out = {{g.x0, g.y0, clip(g.x0 + columns * w), clip(g.y0 + rows * h)}, w, h, columns, rows};
        return true;
    }
    // The tiles' region (command 79) as whole tiles of its interval at the present scale.
    static bool TileGridSet(CFEStatAlder& f, const sBTRect& rect) {
        sCellGrid c{};
        if (!CellGrid(f, rect, f.tileInterval[0], f.tileInterval[1], 4, &c))
            return false;
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            stats->TileRegisonSet(c.region.x0, c.region.y0, c.region.x1, c.region.y1);
            stats->TileIntervalSet(static_cast<uint16_t>(c.height), static_cast<uint16_t>(c.width));
        }
        return true;
    }
    // The local histogram's region as whole blocks of its block size (command 48) at the present
    // scale, and the block the header describes.
    static bool LocalHistGridSet(CFEStatAlder& f, const sBTRect& rect) {
        sCellGrid c{};
        if (!CellGrid(f, rect, f.localHistBlock[0], f.localHistBlock[1], 1, &c))
            return false;
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            stats->LocalHistRegionSet(c.region.x0, c.region.y0, c.region.x1, c.region.y1);
            stats->LocalHistogramBlockSizeSet(static_cast<uint16_t>(c.width),
                                              static_cast<uint16_t>(c.height));
        }
        if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate()) {
            hdr->localHistogramRegionSize = {
                .height = static_cast<uint16_t>(c.region.y1 - c.region.y0),
                .width = static_cast<uint16_t>(c.region.x1 - c.region.x0)};
            hdr->localHistogramBlockWidth = static_cast<uint16_t>(c.width);
            hdr->localHistogramBlockHeight = static_cast<uint16_t>(c.height);
        }
        return true;
    }
    // One axis of the thumbnail grid: `count` cells of `factor` block pixels from `start`, moved
    // back so that it ends within `limit` (0: none), the start not below 0.
    struct sThumbAxis {
        uint32_t start, count, factor;
    };
    static sThumbAxis ThumbAxis(uint32_t start, uint32_t end, uint32_t size, uint16_t interval,
                                uint32_t below, uint32_t least, uint32_t limit) {
        sThumbAxis a{start, interval ? size / interval : 0, 0};
        const uint32_t span = end > start ? end - start : 0;
        a.factor = a.count ? (span / a.count) & ~1u : 0;
        if (a.factor < below)
            a.factor = least;
        const uint32_t stop = a.start + a.count * a.factor;
        if (limit && stop > limit)
            a.start = a.start > stop - limit ? a.start - (stop - limit) : 0;
        return a;
    }
    // The thumbnails over `rect` (input pixels) in cells of `thumbDownsample` input pixels: at
    // least 16 block pixels across and 2 down, even, moved back to end inside the largest
    // statistics input (the input where none is set).
    static void ThumbnailGridSet(CFEStatAlder& f, const sBTRect& rect) {
        f.componentRects[kFEStatThumbnail] = rect;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return;
        const sRegion g = RegionOf(f, rect);
        const uint32_t limitX = f.statMaxWidth ? uint32_t{f.statMaxWidth} >> f.decimShiftX
                                               : Scale(f.inputWidth, f.statScaleX, f.decimShiftX);
        const uint32_t limitY = f.statMaxHeight ? uint32_t{f.statMaxHeight} >> f.decimShiftY
                                                : Scale(f.inputHeight, f.statScaleY, f.decimShiftY);
        const sThumbAxis x =
            ThumbAxis(g.x0, g.x1, rect.width, f.thumbDownsample[0], 18, 16, limitX);
        const sThumbAxis y = ThumbAxis(g.y0, g.y1, rect.height, f.thumbDownsample[1], 4, 2, limitY);
        const auto clip = [](uint32_t v) { return static_cast<uint16_t>(std::min(v, 0xFFFFu)); };
        const uint32_t width = x.count * x.factor, height = y.count * y.factor;
        stats->ThumbnailRegionSet(clip(x.start), clip(y.start), clip(x.start + width),
                                  clip(y.start + height));
        stats->ThumbnailDownsampleFactorSet(clip(x.factor), clip(y.factor));
        if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate()) {
            hdr->thumbnailX = clip(x.start);
            hdr->thumbnailY = clip(y.start);
            hdr->thumbnailFactorX = clip(x.factor);
            hdr->thumbnailFactorY = clip(y.factor);
            hdr->thumbnailRegionSize = {.height = clip(height), .width = clip(width)};
        }
    }
    // A focus filter's nine coefficients, to the block and back as it holds them.
    static int AF2DFilterCoefSet(CFEStatAlder& f, const sFEStatCmdAF2DFilterCoef& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->SetAF2DFilterCoef(r.space, r.filter, r.coef);
        return 0;
    }
    static int AF2DFilterCoefGet(CFEStatAlder& f, sFEStatCmdAF2DFilterCoef& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->GetAF2DFilterCoef(r.space, r.filter, r.coef);
        return 0;
    }
    // The fixed-pattern-noise record at the statistics input's scale: its horizontal coordinates
    // (fields 4 to 7) by X', its vertical ones (8 to 11) by Y'.
    static void FPNSConfigApply(CFEStatAlder& f) {
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return;
        sCFEStatFPNSConfig scaled = f.fpnsConfig;
        for (size_t i = 4; i < 8; i++)
            scaled.field[i] = Scale(scaled.field[i], f.statScaleX, f.decimShiftX);
        for (size_t i = 8; i < 12; i++)
            scaled.field[i] = Scale(scaled.field[i], f.statScaleY, f.decimShiftY);
        stats->FPNSConfigSet(&scaled);
    }
    static int FPNSConfigSet(CFEStatAlder& f, const sFEStatCmdFPNSConfig& r) {
        f.fpnsConfig = r.config;
        FPNSConfigApply(f);
        return 0;
    }
    // The fixed-pattern-noise region (component 11), then its size record.
    static int FPNSSizeSet(CFEStatAlder& f, const sFEStatCmdFPNSSize& r) {
        RegionSet(f, kFEStatFPNS, r.rect);
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->FPNSSizeSet(&r.size);
        return 0;
    }
    static int ConfigGet(CFEStatAlder& f, sFEStatCmdConfigGet& r) {
        r.bufferSize = f.StatBufferSizeForStream();
        r.alignment = 64;
        r.leastSize = f.StatLeastBufferSizeForStream();
        return 0;
    }
    // The input's size and its Bayer order (GreenRed where the caller gives none).
    static int InputSizeConfig(CFEStatAlder& f, const sFEStatCmdInputSize& r) {
        f.inputWidth = r.width;
        f.inputHeight = r.height;
        const uint32_t first = r.firstPixel;
        if (first > static_cast<uint32_t>(eFEFirstPixelType::GreenBlue))
            return -1;
        f.inputFirstPixel = static_cast<eFEFirstPixelType>(first);
        f.InputSizeApply();
        f.SetDefaultPreISPCrop(0, 0, f.inputWidth, f.inputHeight);
        return 0;
    }
    // Settings the block takes as they come.
    static int DPRConfig(CFEStatAlder& f, const sFEStatCmdDPRConfig& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->DPRThresholdSet(r.value);
        return 0;
    }
    static int AWBAEPixelFilterSel(CFEStatAlder& f, const sFEStatCmdAWBAEPixelFilterSel& r) {
        if (r.window >= kAEAWBWindows)
            return -1;
        const uint8_t* s = r.select.select;
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AWBAEPixelFilterSel(r.window, s[0], s[1], s[2], s[3]);
        return 0;
    }
    static int TilePixelFilterSel(CFEStatAlder& f, const sFEStatCmdTilePixelFilterSel& r) {
        const uint8_t* s = r.select.select;
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->TilePixelFilterSel(s[0], s[1], s[2], s[3]);
        return 0;
    }
    static int PixelFilterConfig(CFEStatAlder& f, const sFEStatCmdPixelFilterConfig& r) {
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return 0;
        const sCFEStatPixelFilterConfig& c = r.config;
        stats->PixelFilterConfig(c.index, static_cast<eFEStatsColor>(c.color),
                                 static_cast<eFEStatsPFCondSel>(c.condition), c.enable != 0);
        stats->PixelFilterLumaMinMaxConfig(c.index, c.lumaMin, c.lumaMax);
        // The last two offsets go to the block as the low and high words of one value.
        const uint64_t lastTwo = uint64_t{static_cast<uint32_t>(c.windowOffset[3])} << 32 |
                                 static_cast<uint32_t>(c.windowOffset[2]);
        stats->PixelFilterWinConfig(c.index, c.window[0], c.window[1], c.window[2], c.window[3],
                                    c.windowOffset[0], c.windowOffset[1],
                                    static_cast<int64_t>(lastTwo));
        return 0;
    }
    // The inverse black level of the statistics path (id 25) or of its focus path (id 26).
    template <CGOCDrv* (CFEStatsDrv::*Stage)() const>
    static int InverseBlackLevel(CFEStatAlder& f, const sFEStatCmdInverseBlackLevel& r) {
        CFEStatsDrv* stats = f.StatsDrv();
        CGOCDrv* goc = stats ? (stats->*Stage)() : nullptr;
        if (!goc)
            return 0;
        const auto channel = static_cast<eColorChannel>(r.channel);
        goc->GainSet(channel, r.gain);
        goc->OffsetsSet(channel, r.offset1, r.offset2);
        goc->ClipsSet(channel, r.clipLow, r.clipHigh);
        return 0;
    }
    // The black level of one colour channel: black and white in `bits` bits, stretched to 16;
    // the gain takes the range above black to full scale. A depth outside 8 to 16, a channel
    // above 3 or a range above black that comes to 0 is refused.
    static int BLCConfig(CFEStatAlder& f, const sFEStatCmdBLCConfig& r) {
        const uint32_t channel = r.channel;
        const uint16_t gain = r.gain;
        const uint32_t black1 = r.black1, black2 = r.black2;
        const uint32_t clipLow = r.clipLow, clipHigh = r.clipHigh;
        const uint32_t white = r.white;
        const uint16_t bits = r.bits;
        if (channel >= std::size(f.blcRecip) || bits < 8 || bits > 16)
            return -1;
        const uint32_t s = 16u - bits;
        const uint32_t stretched = (white << s) | (white >> (bits - s));
        const uint32_t range = stretched - (black1 << s) + 1;
        if (range == 0)
            return -1;
        f.blcRecip[channel] = static_cast<uint32_t>((uint64_t{1} << 32) / range);
        f.blcLevel1[channel] = black1 << s;
        f.blcLevel2[channel] = black2 << s;
        if (CGOCDrv* blc = f.StatsDrv() ? f.StatsDrv()->BLCGet() : nullptr) {
            const auto c = static_cast<eColorChannel>(channel);
            blc->GainSet(
                c, static_cast<uint16_t>(static_cast<uint32_t>(f.blcRecip[channel] * gain) >> 16));
            blc->OffsetsSet(c, (0u - (black1 << s)) & 0x1FFFF, (0u - (black2 << s)) & 0x1FFFF);
            blc->ClipsSet(c, clipLow, clipHigh);
        }
        return 0;
    }
    // The lens-shading grid in the statistics path, at the statistics input's scale and origin,
    // and the table it reads.
    static void LensShadingConfig(CFEStatAlder& f, const sCLSCConfig& c) {
        f.lscGrid = {c.cellWidth,   c.cellHeight, c.gridOffsetX,
                     c.gridOffsetY, c.spacingX,   c.spacingY};
        CLSCDrv* lsc = f.StatsDrv() ? f.StatsDrv()->LSCGet() : nullptr;
        if (!lsc)
            return;
        const uint32_t sx = f.statScaleX >> f.decimShiftX, sy = f.statScaleY >> f.decimShiftY;
        const auto scaled = [](uint32_t scale, uint32_t v) {
            return static_cast<uint32_t>(uint64_t{scale} * v >> 16);
        };
        const uint32_t ix = scaled(sx, c.cellWidth), iy = scaled(sy, c.cellHeight);
        const uint32_t cells = (ix + 1) * (iy + 1);
        lsc->GridIntervalSet(static_cast<uint16_t>(ix), static_cast<uint16_t>(iy),
                             cells ? static_cast<uint32_t>((uint64_t{1} << 32) / cells) : 0);
        // The grid's phase at the statistics input's origin, in 1/65536 of a cell.
        const auto phase = [](uint32_t scale, uint32_t at, uint32_t interval) {
            if (interval == 0)
                return 0u;
            const uint32_t t = (scale * at << 1) & 0xFFFE0000u;
            return ((t / interval >> 1) + 1) >> 1;
        };
        const sBTRect& in = *f.statInRect;
        lsc->GridOffsetSet(phase(sx, static_cast<uint32_t>(in.x) + c.gridOffsetX, ix),
                           phase(sy, static_cast<uint32_t>(in.y) + c.gridOffsetY, iy));
        lsc->GridSpacingSet(static_cast<uint16_t>(scaled(sx, c.spacingX)),
                            static_cast<uint16_t>(scaled(sy, c.spacingY)));
        lsc->ConfigPixelFormat(eDMAPixelFormat::Raw16, eFEPixelPackType::Unpacked);
        lsc->ConfigFirstPix(static_cast<eFEFirstPixelType>(c.firstPixel & 3));
        lsc->LSCTableSet(c.table, c.tableBytes);
    }
    static int LSCConfig(CFEStatAlder& f, const sFEStatCmdLSCConfig& r) {
        LensShadingConfig(f, r.config);
        return 0;
    }
    // The matrices that the colour conversions keep.
    static constexpr auto kCscCoef = &CFEStatAlder::cscCoef;
    static constexpr auto kCsc2Coef = &CFEStatAlder::csc2Coef;
    // A colour conversion, and the matrix the block then holds. The driver's record carries the
    // command's bytes as they come.
    template <typename Command, typename Record, void (CFEStatsDrv::*Set)(const Record*),
              void (CFEStatsDrv::*Get)(int16_t*), int16_t (CFEStatAlder::*Kept)[9]>
    static int ConversionSet(CFEStatAlder& f, const Command& c) {
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            Record record{};
            FEStatRecordCopy(record, c.config);
            (stats->*Set)(&record);
            (stats->*Get)(f.*Kept);
        }
        return 0;
    }
    template <typename Command, typename Record, void (CFEStatsDrv::*Set)(const Record*)>
    static int RecordSet(CFEStatAlder& f, const Command& c) {
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            Record record{};
            FEStatRecordCopy(record, c.config);
            (stats->*Set)(&record);
        }
        return 0;
    }
    template <typename Command, typename Record, void (CFEStatsDrv::*Get)(Record*)>
    static int RecordGet(CFEStatAlder& f, Command& c) {
        Record record{};
        if (CFEStatsDrv* stats = f.StatsDrv())
            (stats->*Get)(&record);
        FEStatRecordCopy(c.config, record);
        return 0;
    }
    static int Hist0ConfigSet(CFEStatAlder& f, const sFEStatCmdHistConfig<sCFEStatHist0Config>& r) {
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            for (uint32_t i = 0; i < 3; i++)
                stats->HistogramScaleOffsetSet(i, static_cast<int32_t>(r.config.scale[i]),
                                               static_cast<int16_t>(r.config.offset[i]));
            stats->HistogramConfig(r.config.color);
        }
        return 0;
    }
    // Into the caller's record, in the task while the caller waits.
    static int Hist0ConfigGet(CFEStatAlder& f, const sFEStatCmdInto<sCFEStatHist0Config>& r) {
        sCFEStatHist0Config* out = r.out;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!out || !stats)
            return -1;
        for (uint32_t i = 0; i < 3; i++) {
            int32_t scale = 0, offset = 0;
            stats->HistogramScaleOffsetGet(i, &scale, &offset);
            out->scale[i] = static_cast<uint32_t>(scale);
            out->offset[i] = static_cast<uint16_t>(offset);
        }
        out->color = static_cast<uint32_t>(stats->HistogramConfigGet());
        return 0;
    }
    static int Hist1ConfigGet(CFEStatAlder& f, const sFEStatCmdInto<sCFEStatHist1Config>& r) {
        sCFEStatHist1Config* out = r.out;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!out || !stats)
            return -1;
        for (uint32_t i = 0; i < 4; i++) {
            int32_t scale = 0, offset = 0;
            stats->Histogram1ScaleOffsetGet(i, &scale, &offset);
            out->scale[i] = static_cast<uint32_t>(scale);
            out->offset[i] = static_cast<uint16_t>(offset);
        }
        return 0;
    }
    // A component's region as the block holds it, back in input pixels; component 13's is in
    // the block's own.
    static int ComponentRegionGet(CFEStatAlder& f, sFEStatCmdComponentRegion& rec) {
        const uint32_t component = rec.component;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats || component >= std::size(f.componentRects))
            return -1;
        sBTRect r{};
        stats->RegionGet(static_cast<eCFEStatComponent>(component), &r);
        constexpr uint32_t kUnscaledComponent = 13;
        if (component != kUnscaledComponent) {
            r.x = static_cast<int32_t>(
                Unscale(static_cast<uint32_t>(r.x), f.statScaleX, f.decimShiftX));
            r.y = static_cast<int32_t>(
                Unscale(static_cast<uint32_t>(r.y), f.statScaleY, f.decimShiftY));
            r.width = Unscale(r.width, f.statScaleX, f.decimShiftX);
            r.height = Unscale(r.height, f.statScaleY, f.decimShiftY);
        }
        r.x += f.statInRect->x;
        r.y += f.statInRect->y;
        rec.rect = r;
        return 0;
    }
    static int Hist1ConfigSet(CFEStatAlder& f, const sFEStatCmdHistConfig<sCFEStatHist1Config>& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            for (uint32_t i = 0; i < 4; i++)
                stats->Histogram1ScaleOffsetSet(i, static_cast<int32_t>(r.config.scale[i]),
                                                static_cast<int16_t>(r.config.offset[i]));
        return 0;
    }
    static int PixelOutputConfig(CFEStatAlder& f, const sFEStatCmdPixelOutput& r) {
        f.pixelOutSrc = r.src;
        f.pixelOutDest = r.dest;
        return 0;
    }
    static int Nothing(CFEStatAlder&, const sFEStatCmdNone&) { return 0; }
    // One of the six thumbnails on or off, and what it samples; the header counts those on.
    static int ThumbnailConfigSet(CFEStatAlder& f, const sFEStatCmdThumbnailConfig& r) {
        const sCFEStatThumbnailConfig& c = r.config;
        if (c.index >= kStatThumbnailCount)
            return -1;
        if (_FE_3A_Stats_Fennel* hdr = f.HeaderTemplate()) {
            if ((hdr->thumbnailEnabled[c.index] != 0) != (c.enable != 0))
                hdr->thumbnailCount += c.enable ? 1 : -1;
            hdr->thumbnailEnabled[c.index] = c.enable;
        }
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            stats->ThumbnailEnable(c.index, c.enable != 0);
            stats->ThumbnailConfig(c.index, c.generator, c.input);
        }
        return 0;
    }
    static int ThumbnailDownsampleSet(CFEStatAlder& f, const sFEStatCmdPair& r) {
        f.thumbDownsample[0] = r.first;
        f.thumbDownsample[1] = r.second;
        const auto x =
            static_cast<uint16_t>(Scale(f.thumbDownsample[0], f.statScaleX, f.decimShiftX));
        const auto y =
            static_cast<uint16_t>(Scale(f.thumbDownsample[1], f.statScaleY, f.decimShiftY));
        if (f.HeaderTemplate()) {
            f.HeaderTemplate()->thumbnailFactorX = x;
            f.HeaderTemplate()->thumbnailFactorY = y;
        }
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->ThumbnailDownsampleFactorSet(x, y);
        return 0;
    }
    static int LocalHistConfigSet(CFEStatAlder& f, const sFEStatCmdLocalHistConfig& r) {
        f.localHistBlock[0] = r.config.blockWidth;
        f.localHistBlock[1] = r.config.blockHeight;
        const auto w =
            static_cast<uint16_t>(Scale(f.localHistBlock[0], f.statScaleX, f.decimShiftX));
        const auto h =
            static_cast<uint16_t>(Scale(f.localHistBlock[1], f.statScaleY, f.decimShiftY));
        if (f.HeaderTemplate()) {
            f.HeaderTemplate()->localHistogramBlockWidth = w;
            f.HeaderTemplate()->localHistogramBlockHeight = h;
        }
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            stats->LocalHistogramConfig(r.config.input);
            stats->LocalHistogramBlockSizeSet(w, h);
        }
        return 0;
    }
    static int AFHorzFiltCoefSet(CFEStatAlder& f, const sFEStatCmdAFHorzFiltCoef& r) {
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            stats->AFHorzFiltCoefSet(r.coef);
            stats->AFHorzFiltCoefGet(f.afHorzCoef);
        }
        return 0;
    }
    // Only a running filter has frames to take the histogram from; a capture still waiting is
    // answered -1 first.
    static int ColorHistCapture(CFEStatAlder& f, const sFEStatCmdInto<uint32_t>& r) {
        uint32_t* out = r.out;
        const int state = f.State();
        if (!out || (state != CFEStatAlder::St::Ready && state != CFEStatAlder::St::Processing &&
                     state != CFEStatAlder::St::ProcessingNext))
            return -1;
        f.ColourHistRelease(-1);
        f.colourHistDest = out;
        f.colourHistPending = true;
        f.colourHistCmd = f.CmdHold();
        return 0;
    }
    // The caller keeps the gamma table until it gives another.
    static int CSCGammaSet(CFEStatAlder& f, const sFEStatCmdCSCGamma& r) {
        if (!r.table)
            return -1;
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->SetCSCGamma(r.table, r.count);
        return 0;
    }
    static int AFHorzFiltEnableSet(CFEStatAlder& f, const sFEStatCmdBytes<4>& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFHorzFiltEnableSet(r.value[0], r.value[1], r.value[2], r.value[3]);
        return 0;
    }
    static int AFHorzFiltSumModeSet(CFEStatAlder& f, const sFEStatCmdAFHorzFiltSumMode& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFHorzFiltSumModeSet(r.mode, r.flag[0] != 0, r.flag[1] != 0, r.flag[2] != 0,
                                        r.flag[3] != 0);
        return 0;
    }
    static int AFHorzFiltThdSet(CFEStatAlder& f, const sFEStatCmdAFHorzFiltThd& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFHorzFiltThdSet(r.threshold[0], r.threshold[1], r.threshold[2], r.threshold[3]);
        return 0;
    }
    static int LocalHistMetaDataEnable(CFEStatAlder& f, const sFEStatCmdFlag& r) {
        f.localHistMeta = r.on != 0;
        return 0;
    }
    // The caller's table was copied when the command was taken (CmdProcessor).
    static int SlinMemSet(CFEStatAlder& f, const sFEStatCmdSlinMem& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->SLinMemAccess(4, f.slinTable, r.start, r.count, true);
        return 0;
    }
    static int DecimationConfig(CFEStatAlder& f, const sFEStatCmdDecimation& r) {
        f.decimReqX = r.x;
        f.decimReqY = r.y;
        f.decimPendingX = f.decimPendingY = true;
        return 0;
    }
    static int DecimationClipPreserveSet(CFEStatAlder& f, const sFEStatCmdFlag& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->DecimationClipPreserveSet(r.on != 0);
        return 0;
    }
    // The focus sums of each window of the mask, lowest first: Bayer (id 65) or camera luma
    // (id 69).
    template <void (CFEStatsDrv::*Set)(uint32_t, bool, bool)>
    static int AFSumModeByWindow(CFEStatAlder& f, const sFEStatCmdAFSumMode& r) {
        CFEStatsDrv* stats = f.StatsDrv();
        for (uint32_t i = 0; stats && i < 16; i++)
            if (r.windowMask >> i & 1)
                (stats->*Set)(i, r.a != 0, r.b != 0);
        return 0;
    }
    template <void (CFEStatsDrv::*Set)(bool)>
    static int AFSumFlag(CFEStatAlder& f, const sFEStatCmdFlag& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            (stats->*Set)(r.on != 0);
        return 0;
    }
    static int AFCamYOutputFunctionSet(CFEStatAlder& f, const sFEStatCmdBytes<4>& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFCamYOutputFunctionSet(r.value[0], r.value[1], r.value[2], r.value[3]);
        return 0;
    }
    static int AFBayerYOutputFunctionSet(CFEStatAlder& f, const sFEStatCmdBytes<6>& r) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFBayerYOutputFunctionSet(r.value[0], r.value[1], r.value[2], r.value[3],
                                             r.value[4], r.value[5]);
        return 0;
    }
    static int PDPInfoSet(CFEStatAlder& f, const sFEStatCmdPDPInfo& r) {
        static_assert(sizeof(f.pdpSensor) == sizeof(r.sensor));
        std::memcpy(f.pdpSensor, r.sensor, sizeof(f.pdpSensor));
        return 0;
    }
    static int RawAvgModeEnable(CFEStatAlder& f, const sFEStatCmdFlag& r) {
        f.rawAvgMode = r.on != 0;
        return 0;
    }
    static int AF4FDSourceSet(CFEStatAlder& f, const sFEStatCmdAF4FDSource& r) {
        f.af4FdExternal = r.external != 0;
        f.af4FdSource = r.source;
        return 0;
    }
    static int AF4FDSourceGet(CFEStatAlder& f, sFEStatCmdAF4FDSource& r) {
        r.source = f.af4FdSource;
        return 0;
    }
    static int PreScaleSet(CFEStatAlder& f, const sFEStatCmdPreScale& r) {
        f.statScaleX = r.scaleX;
        f.statScaleY = r.scaleY;
        f.statMaxWidth = r.maxWidth;
        f.statMaxHeight = r.maxHeight;
        f.scalePendingX = f.scalePendingY = true;
        return 0;
    }
    static int OutputStatsConfig(CFEStatAlder& f, const sFEStatCmdOutputStats& r) {
        static_assert(sizeof(f.outputConfig) == sizeof(r.config));
        std::memcpy(f.outputConfig, r.config, sizeof(f.outputConfig));
        return 0;
    }
    static int BankOpModeSet(CFEStatAlder& f, const sFEStatCmdMode& r) {
        const uint32_t mode = r.mode;
        if (mode > 1)
            return -1;
        f.bankOpMode = mode;
        return 0;
    }
};

namespace {

using C = CFEStatCommands;

// The ids that are not in the table are refused: the pixel thresholds (5, 10) have no effect on
// this block.
constexpr CFEStatAlder::sCmdRow kCmdTable[] = {
    {CFEStatAlder::kCmdReset, false, sizeof(sFEStatCmdReset),
     &C::Handler<sFEStatCmdReset, &C::Reset>},
    {CFEStatAlder::kCmdModeSet, false, sizeof(sFEStatCmdMode),
     &C::Handler<sFEStatCmdMode, &C::ModeSet>},
    {CFEStatAlder::kCmdAEWindowSet, false, sizeof(sFEStatCmdWindow),
     &C::Handler<sFEStatCmdWindow, &C::AEWindowSet>},
    {CFEStatAlder::kCmdAEWindowGet, true, sizeof(sFEStatCmdWindow),
     &C::Handler<sFEStatCmdWindow, &C::WindowGet>},
    {CFEStatAlder::kCmdAEWindowEnable, false, sizeof(sFEStatCmdWindowEnable),
     &C::Handler<sFEStatCmdWindowEnable, &C::AEWindowEnable>},
    {CFEStatAlder::kCmdAFWindowSet, false, sizeof(sFEStatCmdWindow),
     &C::Handler<sFEStatCmdWindow, &C::AFWindowSet>},
    {CFEStatAlder::kCmdAFWindowGet, true, sizeof(sFEStatCmdWindow),
     &C::Handler<sFEStatCmdWindow, &C::AFWindowGet>},
    {CFEStatAlder::kCmdAFWindowEnable, false, sizeof(sFEStatCmdWindowEnable),
     &C::Handler<sFEStatCmdWindowEnable, &C::AFWindowEnable>},
    {CFEStatAlder::kCmdAFWindowsSet, false, sizeof(sFEStatCmdAFWindowsSet),
     &C::Handler<sFEStatCmdAFWindowsSet, &C::AFWindowsSet>},
    {54, false, sizeof(sFEStatCmdWindow),
     &C::Handler<sFEStatCmdWindow, &C::AFWindow4BracketCaptureSet>},
    {41, false, sizeof(sFEStatCmdPair), &C::Handler<sFEStatCmdPair, &C::AF4FDWindowSet>},
    {63, false, sizeof(sFEStatCmdFlag), &C::Handler<sFEStatCmdFlag, &C::AF4FDEnableSet>},
    {60, false, sizeof(sFEStatCmdAFFloatingWindow),
     &C::Handler<sFEStatCmdAFFloatingWindow, &C::AFFloatingWindowSet>},
    {72, false, sizeof(sFEStatCmdNone),
     &C::Handler<sFEStatCmdNone, &C::AFWindow4BracketCaptureConfigured>},
    {CFEStatAlder::kCmdAWBWindowSet, false, sizeof(sFEStatCmdWindow),
     &C::Handler<sFEStatCmdWindow, &C::AWBWindowSet>},
    {CFEStatAlder::kCmdAWBWindowGet, true, sizeof(sFEStatCmdWindow),
     &C::Handler<sFEStatCmdWindow, &C::WindowGet>},
    {CFEStatAlder::kCmdAWBWindowEnable, false, sizeof(sFEStatCmdWindowEnable),
     &C::Handler<sFEStatCmdWindowEnable, &C::AWBWindowEnable>},
    {CFEStatAlder::kCmdComponentEnable, false, sizeof(sFEStatCmdComponentEnable),
     &C::Handler<sFEStatCmdComponentEnable, &C::ComponentEnable>},
    {CFEStatAlder::kCmdComponentRegionSet, false, sizeof(sFEStatCmdComponentRegion),
     &C::Handler<sFEStatCmdComponentRegion, &C::ComponentRegionSet>},
    {17, true, sizeof(sFEStatCmdComponentRegion),
     &C::Handler<sFEStatCmdComponentRegion, &C::ComponentRegionGet>},
    {CFEStatAlder::kCmdTileIntervalSet, false, sizeof(sFEStatCmdPair),
     &C::Handler<sFEStatCmdPair, &C::TileIntervalSet>},
    {CFEStatAlder::kCmdConfigGet, true, sizeof(sFEStatCmdConfigGet),
     &C::Handler<sFEStatCmdConfigGet, &C::ConfigGet>},
    {CFEStatAlder::kCmdInputSizeConfig, false, sizeof(sFEStatCmdInputSize),
     &C::Handler<sFEStatCmdInputSize, &C::InputSizeConfig>},
    {CFEStatAlder::kCmdModeGet, true, sizeof(sFEStatCmdMode),
     &C::Handler<sFEStatCmdMode, &C::ModeGet>},
    {CFEStatAlder::kCmdRegisterBankOpModeSet, true, sizeof(sFEStatCmdMode),
     &C::Handler<sFEStatCmdMode, &C::BankOpModeSet>},
    {14, false, sizeof(sFEStatCmdDPRConfig), &C::Handler<sFEStatCmdDPRConfig, &C::DPRConfig>},
    {18, false, sizeof(sFEStatCmdAWBAEPixelFilterSel),
     &C::Handler<sFEStatCmdAWBAEPixelFilterSel, &C::AWBAEPixelFilterSel>},
    {19, false, sizeof(sFEStatCmdTilePixelFilterSel),
     &C::Handler<sFEStatCmdTilePixelFilterSel, &C::TilePixelFilterSel>},
    {23, false, sizeof(sFEStatCmdPixelFilterConfig),
     &C::Handler<sFEStatCmdPixelFilterConfig, &C::PixelFilterConfig>},
    {25, false, sizeof(sFEStatCmdInverseBlackLevel),
     &C::Handler<sFEStatCmdInverseBlackLevel, &C::InverseBlackLevel<&CFEStatsDrv::IBLCGet>>},
    {26, false, sizeof(sFEStatCmdInverseBlackLevel),
     &C::Handler<sFEStatCmdInverseBlackLevel, &C::InverseBlackLevel<&CFEStatsDrv::AFIBLCGet>>},
    {22, false, sizeof(sFEStatCmdLSCConfig), &C::Handler<sFEStatCmdLSCConfig, &C::LSCConfig>},
    {24, false, sizeof(sFEStatCmdBLCConfig), &C::Handler<sFEStatCmdBLCConfig, &C::BLCConfig>},
    {27, false, sizeof(sFEStatCmdCSC),
     &C::Handler<sFEStatCmdCSC,
                 &C::ConversionSet<sFEStatCmdCSC, sFEStatCSCConfig, &CFEStatsDrv::CSCSet,
                                   &CFEStatsDrv::CCMCoefficientsGet, C::kCscCoef>>},
    {28, true, sizeof(sFEStatCmdCSC),
     &C::Handler<sFEStatCmdCSC,
                 &C::RecordGet<sFEStatCmdCSC, sFEStatCSCConfig, &CFEStatsDrv::CSCGet>>},
    {29, false, sizeof(sFEStatCmdCSC2),
     &C::Handler<sFEStatCmdCSC2,
                 &C::ConversionSet<sFEStatCmdCSC2, sFEStatCSC2Config, &CFEStatsDrv::CSC2Set,
                                   &CFEStatsDrv::csc2CoefficientsGet, C::kCsc2Coef>>},
    {30, true, sizeof(sFEStatCmdCSC2),
     &C::Handler<sFEStatCmdCSC2,
                 &C::RecordGet<sFEStatCmdCSC2, sFEStatCSC2Config, &CFEStatsDrv::CSC2Get>>},
    {31, false, sizeof(sFEStatCmdColorHist),
     &C::Handler<sFEStatCmdColorHist, &C::RecordSet<sFEStatCmdColorHist, sFEStatColorHistConfig,
                                                    &CFEStatsDrv::SetColorHistConfig>>},
    {32, true, sizeof(sFEStatCmdColorHist),
     &C::Handler<sFEStatCmdColorHist, &C::RecordGet<sFEStatCmdColorHist, sFEStatColorHistConfig,
                                                    &CFEStatsDrv::GetColorHistConfig>>},
    {33, false, sizeof(sFEStatCmdCSCGamma), &C::Handler<sFEStatCmdCSCGamma, &C::CSCGammaSet>},
    {40, true, sizeof(sFEStatCmdInto<uint32_t>),
     &C::Handler<sFEStatCmdInto<uint32_t>, &C::ColorHistCapture>},
    {34, false, sizeof(sFEStatCmdHistConfig<sCFEStatHist0Config>),
     &C::Handler<sFEStatCmdHistConfig<sCFEStatHist0Config>, &C::Hist0ConfigSet>},
    {35, true, sizeof(sFEStatCmdInto<sCFEStatHist0Config>),
     &C::Handler<sFEStatCmdInto<sCFEStatHist0Config>, &C::Hist0ConfigGet>},
    {36, false, sizeof(sFEStatCmdHistConfig<sCFEStatHist1Config>),
     &C::Handler<sFEStatCmdHistConfig<sCFEStatHist1Config>, &C::Hist1ConfigSet>},
    {37, true, sizeof(sFEStatCmdInto<sCFEStatHist1Config>),
     &C::Handler<sFEStatCmdInto<sCFEStatHist1Config>, &C::Hist1ConfigGet>},
    {38, false, sizeof(sFEStatCmdPixelOutput),
     &C::Handler<sFEStatCmdPixelOutput, &C::PixelOutputConfig>},
    {CFEStatAlder::kCmdAF2DFilterCoefSet, false, sizeof(sFEStatCmdAF2DFilterCoef),
     &C::Handler<sFEStatCmdAF2DFilterCoef, &C::AF2DFilterCoefSet>},
    {CFEStatAlder::kCmdAF2DFilterCoefGet, true, sizeof(sFEStatCmdAF2DFilterCoef),
     &C::Handler<sFEStatCmdAF2DFilterCoef, &C::AF2DFilterCoefGet>},
    {45, false, sizeof(sFEStatCmdNone), &C::Handler<sFEStatCmdNone, &C::Nothing>},
    {46, false, sizeof(sFEStatCmdThumbnailConfig),
     &C::Handler<sFEStatCmdThumbnailConfig, &C::ThumbnailConfigSet>},
    {47, false, sizeof(sFEStatCmdPair), &C::Handler<sFEStatCmdPair, &C::ThumbnailDownsampleSet>},
    {48, false, sizeof(sFEStatCmdLocalHistConfig),
     &C::Handler<sFEStatCmdLocalHistConfig, &C::LocalHistConfigSet>},
    {50, false, sizeof(sFEStatCmdAFHorzFiltCoef),
     &C::Handler<sFEStatCmdAFHorzFiltCoef, &C::AFHorzFiltCoefSet>},
    {51, false, sizeof(sFEStatCmdBytes<4>),
     &C::Handler<sFEStatCmdBytes<4>, &C::AFHorzFiltEnableSet>},
    {52, false, sizeof(sFEStatCmdAFHorzFiltSumMode),
     &C::Handler<sFEStatCmdAFHorzFiltSumMode, &C::AFHorzFiltSumModeSet>},
    {53, false, sizeof(sFEStatCmdAFHorzFiltThd),
     &C::Handler<sFEStatCmdAFHorzFiltThd, &C::AFHorzFiltThdSet>},
    {CFEStatAlder::kCmdFPNSConfigSet, false, sizeof(sFEStatCmdFPNSConfig),
     &C::Handler<sFEStatCmdFPNSConfig, &C::FPNSConfigSet>},
    {CFEStatAlder::kCmdFPNSSizeSet, false, sizeof(sFEStatCmdFPNSSize),
     &C::Handler<sFEStatCmdFPNSSize, &C::FPNSSizeSet>},
    {58, false, sizeof(sFEStatCmdFlag), &C::Handler<sFEStatCmdFlag, &C::LocalHistMetaDataEnable>},
    {59, false, sizeof(sFEStatCmdSlinMem), &C::Handler<sFEStatCmdSlinMem, &C::SlinMemSet>},
    {61, true, sizeof(sFEStatCmdOutputStats),
     &C::Handler<sFEStatCmdOutputStats, &C::OutputStatsConfig>},
    {62, false, sizeof(sFEStatCmdDecimation),
     &C::Handler<sFEStatCmdDecimation, &C::DecimationConfig>},
    {64, false, sizeof(sFEStatCmdFlag), &C::Handler<sFEStatCmdFlag, &C::DecimationClipPreserveSet>},
    {65, false, sizeof(sFEStatCmdAFSumMode),
     &C::Handler<sFEStatCmdAFSumMode, &C::AFSumModeByWindow<&CFEStatsDrv::AFBayerYSumModeSet>>},
    {66, false, sizeof(sFEStatCmdFlag),
     &C::Handler<sFEStatCmdFlag, &C::AFSumFlag<&CFEStatsDrv::AFSumEnableSet>>},
    {67, false, sizeof(sFEStatCmdFlag),
     &C::Handler<sFEStatCmdFlag, &C::AFSumFlag<&CFEStatsDrv::AFSum2EnableSet>>},
    {68, false, sizeof(sFEStatCmdFlag),
     &C::Handler<sFEStatCmdFlag, &C::AFSumFlag<&CFEStatsDrv::AFCountValidPixEnableSet>>},
    {69, false, sizeof(sFEStatCmdAFSumMode),
     &C::Handler<sFEStatCmdAFSumMode, &C::AFSumModeByWindow<&CFEStatsDrv::AFCamYSumModeSet>>},
    {70, false, sizeof(sFEStatCmdBytes<4>),
     &C::Handler<sFEStatCmdBytes<4>, &C::AFCamYOutputFunctionSet>},
    {71, false, sizeof(sFEStatCmdBytes<6>),
     &C::Handler<sFEStatCmdBytes<6>, &C::AFBayerYOutputFunctionSet>},
    {73, false, sizeof(sFEStatCmdPDPInfo), &C::Handler<sFEStatCmdPDPInfo, &C::PDPInfoSet>},
    {75, false, sizeof(sFEStatCmdFlag), &C::Handler<sFEStatCmdFlag, &C::RawAvgModeEnable>},
    {76, false, sizeof(sFEStatCmdAF4FDSource),
     &C::Handler<sFEStatCmdAF4FDSource, &C::AF4FDSourceSet>},
    {77, true, sizeof(sFEStatCmdAF4FDSource),
     &C::Handler<sFEStatCmdAF4FDSource, &C::AF4FDSourceGet>},
    {42, false, sizeof(sFEStatCmdPairRect),
     &C::Handler<sFEStatCmdPairRect, &C::CropScaleWindowSet>},
    {74, false, sizeof(sFEStatCmdZoomUpdate),
     &C::Handler<sFEStatCmdZoomUpdate, &C::StatZoomUpdate>},
    {78, false, sizeof(sFEStatCmdPreScale), &C::Handler<sFEStatCmdPreScale, &C::PreScaleSet>},
    {CFEStatAlder::kCmdTileSetup, false, sizeof(sFEStatCmdPairRect),
     &C::Handler<sFEStatCmdPairRect, &C::TileSetup>},
    {CFEStatAlder::kCmdAFTileSetup, false, sizeof(sFEStatCmdAFTileSetup),
     &C::Handler<sFEStatCmdAFTileSetup, &C::AFTileSetup>},
};

// Each row's handler reads the record that the command's poster fills.
template <int32_t... Id>
consteval bool RowsTakeTheirRecords(std::integer_sequence<int32_t, Id...>) {
    const auto sound = [](int32_t id, size_t bytes) {
        for (const CFEStatAlder::sCmdRow& row : kCmdTable)
            if (row.id == id)
                return row.bytes == bytes;
        return true;
    };
    return (sound(Id, sizeof(FEStatCmdRecord<Id>)) && ...);
}
static_assert(RowsTakeTheirRecords(std::make_integer_sequence<int32_t, CFEStatAlder::kCmdCount>()));

}  // namespace

const CFEStatAlder::sCmdRow* CFEStatAlder::CmdRow(int32_t id) {
    for (const sCmdRow& row : kCmdTable) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

unsigned long CFEStatAlder::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                         unsigned long replyCapacity, void* params) {
    const sCmdRow* row = CmdRow(static_cast<int32_t>(id));
    if (!row || paramBytes > kCmdParamBytes)
        return static_cast<unsigned long>(-1);
    sCmdEntry entry;
    entry.id = static_cast<int32_t>(id);
    entry.length = static_cast<uint32_t>(paramBytes);
    std::memcpy(entry.payload, params, paramBytes);
    // The caller's linearisation table is copied now: the caller does not wait for the frame
    // that applies it. Its entries must fit the copy and the memory, which are the curve's size.
    if (entry.id == kCmdSlinMemSet) {
        const auto r = FEStatCmdRecordIn<FEStatCmdRecord<kCmdSlinMemSet>>(entry.payload);
        if (!r.table || size_t{r.start} + r.count > std::size(slinTable))
            return static_cast<unsigned long>(-1);
        std::memcpy(slinTable, r.table, size_t{r.count} * sizeof(uint32_t));
    }
    // So is the caller's set of focus windows, which the command then points at.
    if (entry.id == kCmdAFWindowsSet) {
        auto r = FEStatCmdRecordIn<FEStatCmdRecord<kCmdAFWindowsSet>>(entry.payload);
        if (!r.windows)
            return static_cast<unsigned long>(-1);
        afWindowsCopy = *r.windows;
        r.windows = &afWindowsCopy;
        FEStatCmdRecordOut(entry.payload, r);
    }
    // So is the caller's gamma table, which the command then points at.
    if (entry.id == kCmdCSCGammaSet) {
        auto r = FEStatCmdRecordIn<FEStatCmdRecord<kCmdCSCGammaSet>>(entry.payload);
        if (!r.table || r.count > std::size(cscGammaTable))
            return static_cast<unsigned long>(-1);
        std::memcpy(cscGammaTable, r.table, size_t{r.count} * sizeof(uint16_t));
        r.table = cscGammaTable;
        FEStatCmdRecordOut(entry.payload, r);
    }
    if (row->atOnce) {
        const int result = row->handler(*this, entry);
        if (replyCapacity)
            std::memcpy(params, entry.payload, std::min<size_t>(replyCapacity, kCmdParamBytes));
        return static_cast<unsigned long>(static_cast<long>(result));
    }
    // A state without a command row (before set-up, while stopping) refuses the command.
    curCmdEntry = entry;
    cmdTaken = false;
    cmdResult = -1;
    Post(EvCmd);
    return static_cast<unsigned long>(static_cast<long>(cmdTaken ? cmdResult : -1));
}

void CFEStatAlder::CmdRun(sCmdEntry& entry) {
    if (const sCmdRow* row = CmdRow(entry.id))
        cmdResult = row->handler(*this, entry);
}

// Stopped: the command runs at once, behind those still pending.
int CFEStatAlder::EventCmdStopped(void* context) {
    auto* self = static_cast<CFEStatAlder*>(context);
    self->cmdTaken = true;
    self->CommandProcessStopped();
    self->CmdRunStopped(self->curCmdEntry);
    return 0;
}

sBTRegion CFEStatAlder::AFTileArea() const {
    const CFEStatCommands::sRegion g =
        CFEStatCommands::RegionOf(*this, componentRects[kAFTileComponent]);
    return {g.x0, g.y0, g.x1, g.y1};
}

int CFEStatAlder::GetAdjustedPreISPCropInput(uint32_t* x, uint32_t* y, uint32_t* width,
                                             uint32_t* height) const {
    const sBTRect& r = componentRects[kAFTileComponent];
    if (r.width == 0 || r.height == 0)
        return -1;
    const sBTRegion a = AFTileArea();
    *x = a.startX;
    *y = a.startY;
    *width = a.endX > a.startX ? a.endX - a.startX : 0;
    *height = a.endY > a.startY ? a.endY - a.startY : 0;
    return 0;
}

// The windows that white balance and exposure keep (2 and 3 follow the faces and are set each
// frame) and every stored region, again at the applied decimation.
void CFEStatAlder::DecimationAndCropUpdate() {
    using C = CFEStatCommands;
    decimShiftX = decimReqX;
    decimShiftY = decimReqY;
    decimPendingX = decimPendingY = false;
    if (_FE_3A_Stats_Fennel* hdr = HeaderTemplate()) {
        const auto decimated = [](uint32_t size, uint32_t scale, uint8_t shift, uint16_t max) {
            const uint32_t v = C::Scale(size, scale, shift);
            return static_cast<uint16_t>(
                std::min<uint32_t>(max ? std::min<uint32_t>(v, max >> shift) : v, 0xFFFF));
        };
        hdr->decimatedWidth = decimated(inputWidth, statScaleX, decimShiftX, statMaxWidth);
        hdr->decimatedHeight = decimated(inputHeight, statScaleY, decimShiftY, statMaxHeight);
        hdr->shiftX = decimShiftX;
        hdr->shiftY = decimShiftY;
        hdr->scaleX = statScaleX;
        hdr->scaleY = statScaleY;
    }
    CFEStatsDrv* stats = StatsDrv();
    if (stats)
        stats->DecimationConfig(decimShiftX != 0, decimShiftY != 0);
    InputSizeApply();
    for (uint32_t w : {0u, 1u, 4u, 5u, 6u, 7u}) {
        const sBTRect& r = reqWindows[w];
        if (r.width == 0 || r.height == 0)
            continue;
        C::WindowSet(*this, static_cast<int32_t>(w), r, ((aeEnabled >> w) & 1) != 0);
    }
    for (uint32_t w = 0; w < kStatAFWindowCount; w++) {
        const sBTRect r = afReqWindows[w];
        if (r.width != 0 && r.height != 0)
            C::AFWindowConfig(*this, w, r);
    }
    // The thumbnails with their cell size, the tiles with their interval and the local histogram
    // with its block size again as grids of whole cells at the new decimation.
    for (uint32_t k = 1; k < std::size(componentRects); k++) {
        const sBTRect r = componentRects[k];
        if (r.width == 0 || r.height == 0)
            continue;
        if (k == kFEStatThumbnail && thumbDownsample[0] && thumbDownsample[1])
            C::ThumbnailGridSet(*this, r);
        else if (!(k == kFEStatTiles && C::TileGridSet(*this, r)) &&
                 !(k == kFEStatLocalHistogram && C::LocalHistGridSet(*this, r)))
            C::RegionSet(*this, k, r);
    }
    // Tiles whose region the block was given directly keep it: their interval again.
    const sBTRect& tiles = componentRects[kFEStatTiles];
    if ((tiles.width == 0 || tiles.height == 0) && tileInterval[0] && tileInterval[1])
        C::TileInterval(*this, tileInterval[0], tileInterval[1]);
    // The fixed-pattern-noise record again at the new scale.
    C::FPNSConfigApply(*this);
    // The decimation's own region: the largest input, else the statistics input, else the input.
    const auto side = [](uint16_t max, uint32_t in, uint32_t input) {
        return static_cast<uint16_t>(std::min<uint32_t>(max ? max : in ? in : input, 0xFFFF));
    };
    const uint16_t w = side(statMaxWidth, statInRect->width, inputWidth);
    const uint16_t h = side(statMaxHeight, statInRect->height, inputHeight);
    if (stats && w && h)
        stats->SDECRegionSet(0, 0, w, h);
    StatBufferSize();
}

// A setting made while stopped is written into both register banks, bank 0 last selected; its
// result is bank 0's. No frame holds a bank while the filter is stopped, and whichever bank the
// next frames come in must carry it: the channel's set-up gives its defaults before the stream's
// bank mode is given, and a stream's frames alternate between the banks.
void CFEStatAlder::CmdRunStopped(sCmdEntry& entry) {
    RegisterBankSelect(0);
    CmdRun(entry);
    if (!StatsDrv())
        return;
    const int result = cmdResult;
    sCmdEntry again = entry;  // a getter's reply must not become the second run's argument
    RegisterBankSelect(1);
    CmdRun(again);
    RegisterBankSelect(0);
    cmdResult = result;
}

void CFEStatAlder::CommandProcessStopped() {
    // What the last frame applied needs no second run: both banks get it here.
    bankReplayCount = 0;
    for (size_t i = 0; i < pendingCount; i++)
        CmdRunStopped(pendingCmdQueue[i]);
    pendingCount = 0;
}

// Running: the command waits for the next frame. One without its apply flag is held until a
// command that applies comes, and then goes with it.
int CFEStatAlder::EventCmd(void* context) {
    auto* self = static_cast<CFEStatAlder*>(context);
    const bool apply = FEStatCmdRecordIn<sFEStatCmdNone>(self->curCmdEntry.payload).apply != 0;
    if (!apply) {
        if (self->heldCount == kCmdDepth)
            return 0;  // refused: the caller learns it
        self->heldCmdQueue[self->heldCount++] = self->curCmdEntry;
    } else {
        if (self->pendingCount + self->heldCount + 1 > kCmdDepth)
            return 0;
        for (size_t i = 0; i < self->heldCount; i++)
            self->pendingCmdQueue[self->pendingCount++] = self->heldCmdQueue[i];
        self->heldCount = 0;
        self->pendingCmdQueue[self->pendingCount++] = self->curCmdEntry;
    }
    self->cmdTaken = true;
    self->cmdResult = 0;
    return 0;
}

// With the frame's bank selected: what the last frame applied reaches this frame's bank too (in
// bank mode 1, which also keeps what this frame applies for the next), then what is pending.
void CFEStatAlder::CommandProcess() {
    if (bankOpMode == kBankOpModeBoth)
        for (size_t i = 0; i < bankReplayCount; i++)
            CmdRun(bankReplayQueue[i]);
    bankReplayCount = 0;
    for (size_t i = 0; i < pendingCount; i++) {
        sCmdEntry& entry = pendingCmdQueue[i];
        if (bankOpMode == kBankOpModeBoth)
            bankReplayQueue[bankReplayCount++] = entry;
        CmdRun(entry);
    }
    pendingCount = 0;
}

void CFEStatAlder::LensShadingProgram(const sCLSCConfig& config) {
    CFEStatCommands::LensShadingConfig(*this, config);
}

// A bracket capture's frames take its windows; the first saves those in force, which come back on
// the frame after the last, in both banks when the block runs on both.
void CFEStatAlder::ConfigAFWindow4BracketCapture(const sBuffRef& frame, const sMetaData& m) {
    using C = CFEStatCommands;
    CFEStatsDrv* stats = StatsDrv();
    _FE_3A_Stats_Fennel* hdr = HeaderTemplate();
    const bool active = m.ae.bracketingActive != 0;
    const bool keepSaved = m.ae.bracketIndex != 0;
    const bool last = m.ae.isLastBracket != 0;
    const auto enable = [&](uint32_t i, bool on) {
        if (stats)
            stats->AFCongfig(i, on);
        if (hdr) {
            hdr->afWindowEnabled[i] = on;
            if (!on)
                hdr->afWindowSize[i] = {};
        }
    };
    if (active && !keepSaved) {
        for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
            const bool on =
                hdr ? hdr->afWindowEnabled[i] != 0 : stats && stats->IsAFWindowEnable(i);
            bracketSaved[i] = {static_cast<uint8_t>(on), C::AFWindowReadBack(*this, i)};
        }
    }
    if (bracketRestore) {
        for (sBTRect& r : bracketRects)
            r = {};
        bracketRestore = false;
        const auto restore = [&] {
            for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
                C::AFWindowProgram(*this, i, bracketSaved[i].rect);
                enable(i, bracketSaved[i].enable != 0);
            }
        };
        restore();
        if (bankOpMode == kBankOpModeBoth) {
            RegisterBankSelect(frame.bank != 1 ? 1 : 0);
            restore();
            RegisterBankSelect(frame.bank);
        }
        bracketConfigured = false;
        return;
    }
    if (!active)
        return;
    for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
        const sBTRect& r = bracketRects[i];
        C::AFWindowProgram(*this, i, r);
        enable(i, r.x || r.y || r.width || r.height);
    }
    if (last)
        bracketRestore = true;
}

// The floating window over `rect`, its index and extent in the header; none leaves the header's
// floating window empty.
void CFEStatAlder::ConfigAF4Floating(const sBTRect& rect) {
    _FE_3A_Stats_Fennel* hdr = HeaderTemplate();
    if (floatWindow >= kStatAFWindowCount) {
        if (hdr) {
            hdr->floatingWindowIndex = kNoAFWindow;
            hdr->floatingWindowSize = {};
        }
        return;
    }
    CFEStatCommands::AFWindowProgram(*this, floatWindow, rect);
    const bool on = rect.width && rect.height;
    if (CFEStatsDrv* stats = StatsDrv())
        stats->AFCongfig(floatWindow, on);
    if (!hdr)
        return;
    const auto extent = [](uint32_t size, uint32_t scale, uint8_t shift) {
        return static_cast<uint16_t>(
            std::min<uint64_t>(CFEStatCommands::Scale(size, scale, shift), 0xFFFF));
    };
    hdr->floatingWindowIndex = floatWindow;
    hdr->floatingWindowSize = {extent(rect.height, statScaleY, decimShiftY),
                               extent(rect.width, statScaleX, decimShiftX)};
    hdr->afWindowEnabled[floatWindow] = on;
}

void CFEStatAlder::AFWindowsFrameProgram(const sBuffRef& frame, const sMetaData& m) {
    if (bracketConfigured)
        ConfigAFWindow4BracketCapture(frame, m);
    // A bracket's frames keep its windows: nothing floats over them.
    if (bracketConfigured && (m.ae.bracketingActive || m.ae.preBracket))
        return;
    // With continuous and phase-detection focus on, the focus filter's region of the frame (in
    // thousandths of the processing window's output) is the floating window.
    sBTRect floating = floatRect;
    const IProcWindows* windows = IProcWindows::instance;
    if (m.af.cafEnabled && m.af.pdafEnabled && windows) {
        if (const sProcWindowSizeEntry* out =
                windows->ProcWindowOutputSizeGet(m.channel, 0, m.frameNumber)) {
            const sCIspRect& r = m.af.focusRoiPdaf;
            const auto part = [](uint32_t size, uint32_t permille) {
                return static_cast<uint32_t>(size * permille) / 1000;
            };
            floating = {static_cast<int32_t>(part(out->width, r.x)),
                        static_cast<int32_t>(part(out->height, r.y)), part(out->width, r.width),
                        part(out->height, r.height)};
        }
    }
    ConfigAF4Floating(floating);
    UpdateAFFD(m);
    ConfigAFWindow4FD();
}

void CFEStatAlder::UpdateAFFD(const sMetaData& m) {
    constexpr uint32_t kFaces = static_cast<uint32_t>(_eROIIndex::Faces);
    CFaceRegionSource* regions = CFaceRegionSource::Provider();
    if (!regions)
        return;
    // A camera of a group focuses on the faces its master finds, unless the host named another.
    const size_t channel = m.channel;
    const bool grouped = channel < 32 && ((CSystemConfigurator::groupedChannelMask >> channel) & 1);
    const size_t source = af4FdExternal ? static_cast<size_t>(af4FdSource)
                          : grouped     ? CSystemConfigurator::MasterChannelGet(channel)
                                        : channel;
    if (regions->NewestRegions(kFaces, source, &faceNode) != 0)
        return;
    const int32_t selected = faceNode.mainFace;
    if (selected == -1) {
        std::fill(std::begin(faceAfPermille), std::end(faceAfPermille), 0u);
        faceAfRect = faceAfReadback;
        faceSize = 0;
        faceAfActive = false;
        faceAfChanged = false;
        return;
    }
    // A selection outside the node's faces counts as no face.
    const bool faces =
        faceNode.faceCount > 0 && selected >= 0 && static_cast<size_t>(selected) < kROIMaxFaces;
    uint32_t permille[4] = {};
    sBTRect face{};
    if (faces) {
        const sFloatRect& f = faceNode.faces[selected].rect;
        const auto thousandths = [](float v) {
            return static_cast<uint16_t>(static_cast<uint32_t>(v * 1000.0f));
        };
        sCIspRectNormalized n{thousandths(f.x), thousandths(f.y), thousandths(f.width),
                              thousandths(f.height)};
        if (grouped) {
            const float zoom = FovRatioBetween(source, channel, m.fovRatio);
            if (zoom != 1.0f)
                ProcWindowMapRawNormalizedRect(zoom, n, &n);
        }
        permille[0] = n.x;
        permille[1] = n.y;
        permille[2] = n.width;
        permille[3] = n.height;
        const IProcWindows* windows = IProcWindows::instance;
        const sProcWindowSizeEntry* out =
            windows ? windows->ProcWindowOutputSizeGet(channel, 0, m.frameNumber) : nullptr;
        const uint32_t ow = out ? out->width : 0, oh = out ? out->height : 0;
        const auto pixels = [](uint32_t v, uint32_t size) { return v * size / 4000 * 4; };
        face = {static_cast<int32_t>(pixels(n.x, ow)), static_cast<int32_t>(pixels(n.y, oh)),
                std::max(pixels(n.width, ow), 4u), std::max(pixels(n.height, oh), 4u)};
    }
    const auto fw = static_cast<float>(face.width), fh = static_cast<float>(face.height);
    faceSize = std::sqrt(fw * fw + fh * fh);
    // Hysteresis by the exposure's mode, so that a face about the size bound does not make the
    // window come and go.
    const uint32_t mode = m.ae.aeModeCopy;
    if (mode <= 2) {
        const float off = mode == 0 ? 164.0f : 582.0f, on = mode == 0 ? 189.0f : 614.0f;
        if (faceSize <= off)
            faceAfActive = false;
        else if (faceSize >= on)
            faceAfActive = true;
    }
    // Where the frame asks for it, a face whose window would miss the focus tiles is not focused
    // on.
    if (face.width && face.height && m.af.afTiles) {
        const festat::sAFWindowCorners c =
            festat::AFWindowPlace(CFEStatCommands::StatInput(*this), face);
        const int32_t x0 = c.x0, y0 = c.y0;
        const int32_t w = int32_t{c.x1} - c.x0, h = int32_t{c.y1} - c.y0;
        const sBTRegion tiles = AFTileArea();
        const auto tx0 = static_cast<int64_t>(tiles.startX),
                   ty0 = static_cast<int64_t>(tiles.startY);
        const auto tx1 = static_cast<int64_t>(tiles.endX), ty1 = static_cast<int64_t>(tiles.endY);
        if (w <= 0 || h <= 0 || y0 >= ty1 || y0 + h <= ty0 || x0 + w <= tx0 || x0 >= tx1)
            faceAfActive = false;
    }
    faceAfChanged = false;
    if (faces && faceAfWindow != kNoAFWindow && cropScalePending && faceAfEnable && faceAfActive) {
        std::copy(std::begin(permille), std::end(permille), faceAfPermille);
        faceAfRect = face;
    } else {
        std::fill(std::begin(faceAfPermille), std::end(faceAfPermille), 0u);
        faceAfRect = faceAfReadback;
    }
}

// The face window over `faceAfRect`, the face in the header, and the face as the dense grid's
// second region while the window follows one.
void CFEStatAlder::ConfigAFWindow4FD() {
    using C = CFEStatCommands;
    _FE_3A_Stats_Fennel* hdr = HeaderTemplate();
    if (faceAfWindow >= kStatAFWindowCount) {
        if (hdr) {
            hdr->fdWindowIndex = kNoAFWindow;
            hdr->fdRectSize = {};
            hdr->fdRectX = hdr->fdRectY = hdr->fdWindowX = hdr->fdWindowY = 0;
            hdr->fdWindowSize = {};
        }
        faceRoiActive = false;
        return;
    }
    const festat::sAFWindowCorners c = C::AFWindowProgram(*this, faceAfWindow, faceAfRect);
    if (!hdr)
        return;
    const uint32_t sx = statScaleX >> decimShiftX, sy = statScaleY >> decimShiftY;
    const auto scaled = [](uint32_t v, uint32_t scale) {
        return static_cast<uint16_t>(uint64_t{v} * scale >> 16);
    };
    const sStatExtent window{static_cast<uint16_t>(c.y1 - c.y0),
                             static_cast<uint16_t>(c.x1 - c.x0)};
    hdr->fdWindowIndex = faceAfWindow;
    hdr->fdRectSize = {scaled(faceAfPermille[3], sy), scaled(faceAfPermille[2], sx)};
    hdr->fdRectX = scaled(faceAfPermille[0], sx);
    hdr->fdRectY = scaled(faceAfPermille[1], sy);
    hdr->fdWindowSize = hdr->fdRectSize.IsEmpty() ? sStatExtent{} : window;
    hdr->fdWindowX = c.x0;
    hdr->fdWindowY = c.y0;
    if (C::DenseGridOff(*this)) {
        C::DenseGridClear(*hdr);
        faceRoiActive = false;
        return;
    }
    uint32_t x = 0, y = 0, w = 0, h = 0;
    const bool area = GetAdjustedPreISPCropInput(&x, &y, &w, &h) == 0 && w && h;
    if (!(faceAfRect == faceAfReadback)) {
        const bool face = area && window.width && window.height;
        if (face) {
            ConfigDenseAFTile({x, y, x + w, y + h},
                              std::max<uint32_t>(y + 3 * h / 4, uint32_t{c.y0} + window.height));
            hdr->afRoiRegion[festat::kAFRoiDefault] = C::CentreHalf(x, y, w, h);
            hdr->afRoiRegion[festat::kAFRoiFace] = {c.x0, c.y0, c.x1, c.y1};
        }
        hdr->denseAF.roiEnabled[festat::kAFRoiDefault] = 1;
        hdr->denseAF.roiEnabled[festat::kAFRoiFace] = face;
        hdr->denseAF.roiEnabled[festat::kAFRoiTouch] = 0;
        hdr->denseAF.roiEnabled[festat::kAFRoiOther] = 0;
        faceRoiActive = face;
    } else if (faceRoiActive) {
        // The face is gone: the grid measures the centre half of its region alone again.
        C::DenseGridCentre(*this, *hdr, x, y, w, h);
        hdr->denseAF.roiEnabled[festat::kAFRoiOther] = 0;
        faceRoiActive = false;
    }
}

void CFEStatAlder::ProcessAWBFDInput(const sMetaData& m) {
    constexpr uint32_t kFaces = static_cast<uint32_t>(_eROIIndex::Faces);
    CFaceRegionSource* regions = CFaceRegionSource::Provider();
    const bool found = regions && regions->NewestRegions(kFaces, m.channel, &faceNode) == 0;
    const int32_t selected = found ? faceNode.mainFace : -1;
    if (!found || faceNode.faceCount == 0 || !cropScalePending || selected < 0 ||
        static_cast<size_t>(selected) >= kROIMaxFaces) {
        awbFaceRect = {};
        return;
    }
    const sFloatRect& face = faceNode.faces[selected].rect;
    const IProcWindows* windows = IProcWindows::instance;
    const sProcWindowSizeEntry* out =
        windows ? windows->ProcWindowOutputSizeGet(m.channel, 0, m.frameNumber) : nullptr;
    sBTRect rect{};
    if (!festat::AWBFaceRect(face, out ? out->width : 0, out ? out->height : 0, faceScale, &rect)) {
        if (DbgLevelGet() >= kDbgLevelError)
            KFX_ERROR("Invalid window from ROI service x %f y %f w %f h %f\n",
                      static_cast<double>(face.x), static_cast<double>(face.y),
                      static_cast<double>(face.width), static_cast<double>(face.height));
        return;
    }
    awbFaceRect = rect;
}

void CFEStatAlder::ConfigAWBWindow4FD() {
    CFEStatsDrv* stats = StatsDrv();
    if (!stats)
        return;
    _FE_3A_Stats_Fennel* hdr = HeaderTemplate();
    const sBTRect& f = awbFaceRect;
    const bool face = f.width && f.height;
    constexpr float kParts[2] = {0.4f, 0.6f};
    for (size_t k = 0; k < std::size(kAWBFaceWindows); k++) {
        const uint32_t i = kAWBFaceWindows[k];
        if (!face) {
            stats->AWBAECongfig(i, false);
            stats->AWBAEWindowCongfig(i, 0, 0, 100, 100);
            if (hdr)
                hdr->awbWindowSize[i] = {};
            continue;
        }
        const auto w = static_cast<uint32_t>(static_cast<float>(f.width) * kParts[k]);
        const auto h = static_cast<uint32_t>(static_cast<float>(f.height) * kParts[k]);
        if (w == 0 || h == 0)
            continue;
        const sBTRect middle{f.x + static_cast<int32_t>((f.width - w) / 2),
                             f.y + static_cast<int32_t>((f.height - h) / 2), w, h};
        festat::sAFWindowCorners c{};
        if (!festat::AWBWindowPlace(C::StatInput(*this), middle, &c))
            continue;
        stats->AWBAEWindowCongfig(i, c.x0, c.y0, c.x1, c.y1);
        stats->AWBAECongfig(i, true);
        if (hdr)
            hdr->awbWindowSize[i] = {static_cast<uint16_t>(c.y1 - c.y0),
                                     static_cast<uint16_t>(c.x1 - c.x0)};
    }
}

// A window that a later input size or decimation leaves past the statistics input is pulled back
// inside it before the frame runs: its start at most four pixels from the edge, its end at the
// edge.
void CFEStatAlder::ValidateFloatingWindow() {
    CFEStatsDrv* stats = StatsDrv();
    if (!stats)
        return;
    const uint32_t width = statInRect->width ? statInRect->width : inputWidth;
    const uint32_t height = statInRect->height ? statInRect->height : inputHeight;
    const auto wd = static_cast<int32_t>((width >> decimShiftX) & ~3u);
    const auto hd = static_cast<int32_t>((height >> decimShiftY) & ~3u);
    if (wd == 0 || hd == 0)
        return;  // the input's size is not known yet
    const auto fit = [](int32_t& at, uint32_t& size, int32_t edge) {
        const int32_t was = at;
        const uint32_t sized = size;
        at = std::min(at, edge - 4);
        if (at + static_cast<int64_t>(size) > edge)
            size = static_cast<uint32_t>(edge - at);
        return at != was || size != sized;
    };
    const auto corners = [](const sBTRect& r) {
        return std::array<uint16_t, 4>{static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y),
                                       static_cast<uint16_t>(r.x + static_cast<int32_t>(r.width)),
                                       static_cast<uint16_t>(r.y + static_cast<int32_t>(r.height))};
    };
    for (uint32_t i = 0; i < kStatAEAWBWindowCount; i++) {
        if (!stats->IsAWBAEWindowEnable(i))
            continue;
        sBTRect r{};
        stats->AWBAEWindowGet(i, &r);
        const bool across = fit(r.x, r.width, wd);
        const bool down = fit(r.y, r.height, hd);
        if (across || down) {
            const auto c = corners(r);
            stats->AWBAEWindowCongfig(i, c[0], c[1], c[2], c[3]);
        }
    }
    for (uint32_t a = 0; a < kStatAFWindowCount; a++) {
        if (!stats->IsAFWindowEnable(a))
            continue;
        sBTRect r{};
        stats->AFWindowGet(a, &r);
        const bool across = fit(r.x, r.width, wd);
        const bool down = fit(r.y, r.height, hd);
        if (across || down) {
            const auto c = corners(r);
            stats->AFWindowCongfig(a, c[0], c[1], c[2], c[3]);
        }
    }
}
