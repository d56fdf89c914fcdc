// The statistics filter's commands: one table of ids, whether each is answered at once or queued,
// and its handler. Queued commands reach the block at the start of the next frame's programming,
// or at once while the filter is stopped.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/drivers/FE/CGOCLSCDrv.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CFEStatAlder.h"
#include "camera/statistics/StatAFTileGrid.h"
#include "camera/statistics/StatAFWindows.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"

namespace {

using Entry = CFEStatAlder::sCmdEntry;

template <typename T>
T Read(const Entry& e, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= sizeof(e.payload))
        std::memcpy(&value, e.payload + offset, sizeof(T));
    return value;
}

template <typename T>
void Write(Entry& e, size_t offset, const T& value) {
    if (offset + sizeof(T) <= sizeof(e.payload))
        std::memcpy(e.payload + offset, &value, sizeof(T));
}

constexpr uint32_t kAEAWBWindows = 8;

}  // namespace

template <typename T>
T CFEStatCommandsRead(const Entry& e, size_t offset) {
    return Read<T>(e, offset);
}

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

    static int Reset(CFEStatAlder& f, Entry& e) {
        CFEStatsDrv* stats = f.StatsDrv();
        if (stats && Read<uint8_t>(e, 1) == 0)
            stats->Reset();
        f.Post(CFEStatAlder::EvReset);
        return 0;
    }
    static int ModeSet(CFEStatAlder& f, Entry& e) {
        const uint32_t mode = Read<uint32_t>(e, 4);
        if (mode != 1 && mode != 2)
            return -1;
        f.inputMode = mode;
        return 0;
    }
    static int ModeGet(CFEStatAlder& f, Entry& e) {
        Write<uint32_t>(e, 4, f.inputMode);
        return 0;
    }
    // AE and AWB share the eight hardware windows; each keeps its own enable. An exposure window
    // is kept inside the statistics input once its size is known; white balance's is not.
    static int WindowSet(CFEStatAlder& f, Entry& e, bool exposure) {
        const auto index = Read<int32_t>(e, 4);
        const auto rect = Read<sBTRect>(e, 8);
        if (index < 0 || static_cast<uint32_t>(index) >= kAEAWBWindows || rect.x < 0 || rect.y < 0)
            return -1;
        f.reqWindows[index] = rect;
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return 0;
        uint32_t x = Scale(static_cast<uint32_t>(rect.x), f.statScaleX, f.decimShiftX);
        uint32_t y = Scale(static_cast<uint32_t>(rect.y), f.statScaleY, f.decimShiftY);
        uint32_t w = Scale(rect.width, f.statScaleX, f.decimShiftX);
        uint32_t h = Scale(rect.height, f.statScaleY, f.decimShiftY);
        if (exposure && f.inputWidth >= 8 && f.inputHeight >= 8) {
            const uint32_t wl = Scale(f.inputWidth, f.statScaleX, f.decimShiftX) & 0xFFFC;
            const uint32_t hl = Scale(f.inputHeight, f.statScaleY, f.decimShiftY) & 0xFFFC;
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
    static int AEWindowSet(CFEStatAlder& f, Entry& e) { return WindowSet(f, e, true); }
    static int AWBWindowSet(CFEStatAlder& f, Entry& e) { return WindowSet(f, e, false); }
    static int WindowGet(CFEStatAlder& f, Entry& e) {
        const auto index = Read<int32_t>(e, 4);
        CFEStatsDrv* stats = f.StatsDrv();
        if (index < 0 || static_cast<uint32_t>(index) >= kAEAWBWindows || !stats)
            return -1;
        sBTRect r{};
        stats->AWBAEWindowGet(static_cast<uint32_t>(index), &r);
        sBTRect out{};
        out.x =
            static_cast<int32_t>(Unscale(static_cast<uint32_t>(r.x), f.statScaleX, f.decimShiftX));
        out.y =
            static_cast<int32_t>(Unscale(static_cast<uint32_t>(r.y), f.statScaleY, f.decimShiftY));
        out.width = Unscale(r.width, f.statScaleX, f.decimShiftX);
        out.height = Unscale(r.height, f.statScaleY, f.decimShiftY);
        Write(e, 8, out);
        return 0;
    }
    static int WindowEnable(CFEStatAlder& f, Entry& e, uint8_t& own, uint8_t other) {
        const auto index = Read<int32_t>(e, 4);
        if (index < 0 || static_cast<uint32_t>(index) >= kAEAWBWindows)
            return -1;
        const uint8_t bit = static_cast<uint8_t>(1u << index);
        own = Read<uint8_t>(e, 8) ? own | bit : own & ~bit;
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
    static void AFWindowProgram(CFEStatAlder& f, uint32_t index, const sBTRect& rect) {
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return;
        const festat::sAFWindowCorners c = festat::AFWindowPlace(StatInput(f), rect);
        stats->AFWindowCongfig(index, c.x0, c.y0, c.x1, c.y1);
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
    // that bears it, and followed by the floating window when it is that one.
    static void AFWindowConfig(CFEStatAlder& f, uint32_t index, const sBTRect& rect) {
        f.afReqWindows[index] = rect;
        AFWindowProgram(f, index, rect);
        AFWindowDenseGrid(f, index, rect);
        if (index == f.floatWindow)
            f.floatRect = AFWindowReadBack(f, index);
    }
    static void AFEnable(CFEStatAlder& f, uint32_t index, bool on) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFCongfig(index, on);
    }
    static int AFWindowSet(CFEStatAlder& f, Entry& e) {
        const auto index = Read<int32_t>(e, 4);
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount)
            return -1;
        AFWindowConfig(f, static_cast<uint32_t>(index), Read<sBTRect>(e, 8));
        return 0;
    }
    static int AFWindowGet(CFEStatAlder& f, Entry& e) {
        const auto index = Read<int32_t>(e, 4);
        CFEStatsDrv* stats = f.StatsDrv();
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount || !stats)
            return -1;
        sBTRect r{};
        stats->AFWindowGet(static_cast<uint32_t>(index), &r);
        Write(e, 8, festat::WindowReadBack(StatInput(f), r));
        return 0;
    }
    static int AFWindowEnable(CFEStatAlder& f, Entry& e) {
        const auto index = Read<int32_t>(e, 4);
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount)
            return -1;
        AFEnable(f, static_cast<uint32_t>(index), Read<uint8_t>(e, 8) != 0);
        return 0;
    }
    // The sixteen windows at once, from the filter's copy of the caller's set.
    static int AFWindowsSet(CFEStatAlder& f, Entry& e) {
        const auto* set = reinterpret_cast<const sCFEStatAFWindowsSet*>(Read<uintptr_t>(e, 8));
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
    static int AFFloatingWindowSet(CFEStatAlder& f, Entry& e) {
        const auto mask = Read<uint16_t>(e, 2);
        if (mask == 0) {
            f.floatWindow = CFEStatAlder::kNoAFWindow;
            return 0;
        }
        const auto index = static_cast<uint16_t>(std::countr_zero(mask));
        f.floatWindow = index;
        f.floatRect = AFWindowReadBack(f, index);
        return 0;
    }
    static int AFWindow4BracketCaptureSet(CFEStatAlder& f, Entry& e) {
        const auto index = Read<int32_t>(e, 4);
        if (index < 0 || static_cast<uint32_t>(index) >= kStatAFWindowCount)
            return -1;
        f.bracketRects[index] = Read<sBTRect>(e, 8);
        return 0;
    }
    static int AFWindow4BracketCaptureConfigured(CFEStatAlder& f, Entry&) {
        f.bracketConfigured = true;
        return 0;
    }
    static int AEWindowEnable(CFEStatAlder& f, Entry& e) {
        return WindowEnable(f, e, f.aeEnabled, f.awbEnabled);
    }
    static int AWBWindowEnable(CFEStatAlder& f, Entry& e) {
        return WindowEnable(f, e, f.awbEnabled, f.aeEnabled);
    }
    static int TileIntervalSet(CFEStatAlder& f, Entry& e) {
        const auto first = Read<uint16_t>(e, 2);
        const auto second = Read<uint16_t>(e, 4);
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
    static int ComponentEnable(CFEStatAlder& f, Entry& e) {
        const auto component = Read<uint32_t>(e, 4);
        const bool on = Read<uint8_t>(e, 8) != 0;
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
    static int ComponentRegionSet(CFEStatAlder& f, Entry& e) {
        return RegionSet(f, Read<uint32_t>(e, 4), Read<sBTRect>(e, 8));
    }
    // The tile interval (as command 20), then the tiles' region.
    static int TileSetup(CFEStatAlder& f, Entry& e) {
        TileIntervalSet(f, e);
        return RegionSet(f, 7, Read<sBTRect>(e, 8));
    }
    // The focus tile region, over which the dense focus grid is laid.
    static int AFTileSetup(CFEStatAlder& f, Entry& e) {
        return RegionSet(f, CFEStatAlder::kAFTileComponent, Read<sBTRect>(e, 4));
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
    static int CropScaleWindowSet(CFEStatAlder& f, Entry& e) {
        CropScale(f, Read<uint16_t>(e, 2), Read<uint16_t>(e, 4), Read<sBTRect>(e, 8));
        return 0;
    }
    // A zoom moves every statistics window at once: the crop-scale window, the tiles at their
    // interval (unrounded here), the histograms and the thumbnail grid, all from the zoomed
    // window; the decimation is looked at again at the next frame.
    static int StatZoomUpdate(CFEStatAlder& f, Entry& e) {
        const auto rect = [&e](size_t at) {
            return sBTRect{Read<uint16_t>(e, at), Read<uint16_t>(e, at + 2),
                           Read<uint16_t>(e, at + 4), Read<uint16_t>(e, at + 6)};
        };
        CropScale(f, Read<uint16_t>(e, 2), Read<uint16_t>(e, 4), rect(10));
        const auto c = Read<uint16_t>(e, 6);
        const auto d = Read<uint16_t>(e, 8);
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
        RegionSet(f, kFEStatTiles, rect(18));
        RegionSet(f, CFEStatAlder::kAFTileComponent, rect(26));
        RegionSet(f, 5, rect(34));
        RegionSet(f, 14, rect(34));
        f.thumbDownsample[0] = Read<uint16_t>(e, 50);
        f.thumbDownsample[1] = Read<uint16_t>(e, 52);
        ThumbnailGridSet(f, rect(42));
        f.decimPendingX = f.decimPendingY = true;
        return 0;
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
    static int ConfigGet(CFEStatAlder& f, Entry& e) {
        Write<uint64_t>(e, 8, f.StatBufferSizeForStream());
        Write<uint64_t>(e, 16, 64);
        Write<uint32_t>(e, 24, f.StatLeastBufferSizeForStream());
        return 0;
    }
    // The input's size, and from byte 12 its Bayer order (GreenRed when the record ends before).
    static int InputSizeConfig(CFEStatAlder& f, Entry& e) {
        f.inputWidth = Read<uint32_t>(e, 4);
        f.inputHeight = Read<uint32_t>(e, 8);
        const auto first = Read<uint32_t>(e, 12);
        if (first > static_cast<uint32_t>(eFEFirstPixelType::GreenBlue))
            return -1;
        f.inputFirstPixel = static_cast<eFEFirstPixelType>(first);
        f.InputSizeApply();
        f.SetDefaultPreISPCrop(0, 0, f.inputWidth, f.inputHeight);
        return 0;
    }
    // Settings the block takes as they come.
    static int DPRConfig(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->DPRThresholdSet(Read<uint32_t>(e, 12));
        return 0;
    }
    static int AWBAEPixelFilterSel(CFEStatAlder& f, Entry& e) {
        const uint32_t window = Read<uint32_t>(e, 4);
        if (window >= kAEAWBWindows)
            return -1;
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AWBAEPixelFilterSel(window, e.payload[8], e.payload[9], e.payload[10],
                                       e.payload[11]);
        return 0;
    }
    static int TilePixelFilterSel(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->TilePixelFilterSel(e.payload[1], e.payload[2], e.payload[3], e.payload[4]);
        return 0;
    }
    static int PixelFilterConfig(CFEStatAlder& f, Entry& e) {
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return 0;
        const uint32_t index = Read<uint32_t>(e, 4);
        stats->PixelFilterConfig(index, Read<uint32_t>(e, 8), Read<uint32_t>(e, 12),
                                 Read<uint8_t>(e, 48) != 0);
        stats->PixelFilterLumaMinMaxConfig(index, Read<uint16_t>(e, 44), Read<uint16_t>(e, 46));
        stats->PixelFilterWinConfig(index, Read<uint16_t>(e, 16), Read<uint16_t>(e, 18),
                                    Read<uint16_t>(e, 20), Read<uint16_t>(e, 22),
                                    Read<int32_t>(e, 24), Read<int32_t>(e, 28),
                                    Read<int32_t>(e, 32));
        return 0;
    }
    static int InverseBlackLevel(CFEStatAlder& f, Entry& e) {
        CFEStatsDrv* stats = f.StatsDrv();
        CGOCDrv* goc = !stats ? nullptr : e.id == 25 ? stats->IBLCGet() : stats->AFIBLCGet();
        if (!goc)
            return 0;
        const auto channel = static_cast<eColorChannel>(Read<uint32_t>(e, 4));
        goc->GainSet(channel, Read<uint16_t>(e, 8));
        goc->OffsetsSet(channel, Read<uint32_t>(e, 12), Read<uint32_t>(e, 16));
        goc->ClipsSet(channel, Read<uint32_t>(e, 20), Read<uint32_t>(e, 24));
        return 0;
    }
    // The black level of one colour channel: black and white in `bits` bits, stretched to 16;
    // the gain takes the range above black to full scale. A depth outside 8 to 16, a channel
    // above 3 or a range above black that comes to 0 is refused.
    static int BLCConfig(CFEStatAlder& f, Entry& e) {
        const auto channel = Read<uint32_t>(e, 4);
        const auto gain = Read<uint16_t>(e, 8);
        const auto black1 = Read<uint32_t>(e, 12), black2 = Read<uint32_t>(e, 16);
        const auto clipLow = Read<uint32_t>(e, 20), clipHigh = Read<uint32_t>(e, 24);
        const auto white = Read<uint32_t>(e, 28);
        const auto bits = Read<uint16_t>(e, 32);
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
    static int LSCConfig(CFEStatAlder& f, Entry& e) {
        LensShadingConfig(f, Read<sCLSCConfig>(e, 8));
        return 0;
    }
    // A colour conversion, and the matrix the block then holds.
    template <typename Record, void (CFEStatsDrv::*Set)(const Record*),
              void (CFEStatsDrv::*Get)(int16_t*), int16_t (CFEStatAlder::*Kept)[9]>
    static int ConversionSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            const Record record = Read<Record>(e, 2);
            (stats->*Set)(&record);
            (stats->*Get)(f.*Kept);
        }
        return 0;
    }
    template <typename Record, void (CFEStatsDrv::*Set)(const Record*), size_t At>
    static int RecordSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            const Record record = Read<Record>(e, At);
            (stats->*Set)(&record);
        }
        return 0;
    }
    template <typename Record, void (CFEStatsDrv::*Get)(Record*), size_t At>
    static int RecordGet(CFEStatAlder& f, Entry& e) {
        Record record{};
        if (CFEStatsDrv* stats = f.StatsDrv())
            (stats->*Get)(&record);
        Write(e, At, record);
        return 0;
    }
    static int Hist0ConfigSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            for (uint32_t i = 0; i < 3; i++)
                stats->HistogramScaleOffsetSet(i, Read<int32_t>(e, 4 + 4 * i),
                                               Read<int16_t>(e, 16 + 2 * i));
            stats->HistogramConfig(Read<uint32_t>(e, 24));
        }
        return 0;
    }
    // Into the caller's record, in the task while the caller waits.
    static int Hist0ConfigGet(CFEStatAlder& f, Entry& e) {
        auto* out = reinterpret_cast<sCFEStatHist0Config*>(Read<uintptr_t>(e, 8));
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
    static int Hist1ConfigGet(CFEStatAlder& f, Entry& e) {
        auto* out = reinterpret_cast<sCFEStatHist1Config*>(Read<uintptr_t>(e, 8));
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
    static int ComponentRegionGet(CFEStatAlder& f, Entry& e) {
        const auto component = Read<uint32_t>(e, 4);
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
        Write(e, 8, r);
        return 0;
    }
    static int Hist1ConfigSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            for (uint32_t i = 0; i < 4; i++)
                stats->Histogram1ScaleOffsetSet(i, Read<int32_t>(e, 4 + 4 * i),
                                                Read<int16_t>(e, 20 + 2 * i));
        return 0;
    }
    static int PixelOutputConfig(CFEStatAlder& f, Entry& e) {
        f.pixelOutSrc = Read<uint32_t>(e, 4);
        f.pixelOutDest = Read<uint32_t>(e, 8);
        return 0;
    }
    static int Nothing(CFEStatAlder&, Entry&) { return 0; }
    // One of the six thumbnails on or off, and what it samples; the header counts those on.
    static int ThumbnailConfigSet(CFEStatAlder& f, Entry& e) {
        const auto c = Read<sCFEStatThumbnailConfig>(e, 4);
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
    static int ThumbnailDownsampleSet(CFEStatAlder& f, Entry& e) {
        f.thumbDownsample[0] = Read<uint16_t>(e, 2);
        f.thumbDownsample[1] = Read<uint16_t>(e, 4);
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
    static int LocalHistConfigSet(CFEStatAlder& f, Entry& e) {
        f.localHistBlock[0] = Read<uint16_t>(e, 8);
        f.localHistBlock[1] = Read<uint16_t>(e, 10);
        const auto w =
            static_cast<uint16_t>(Scale(f.localHistBlock[0], f.statScaleX, f.decimShiftX));
        const auto h =
            static_cast<uint16_t>(Scale(f.localHistBlock[1], f.statScaleY, f.decimShiftY));
        if (f.HeaderTemplate()) {
            f.HeaderTemplate()->localHistogramBlockWidth = w;
            f.HeaderTemplate()->localHistogramBlockHeight = h;
        }
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            stats->LocalHistogramConfig(Read<uint32_t>(e, 4));
            stats->LocalHistogramBlockSizeSet(w, h);
        }
        return 0;
    }
    static int AFHorzFiltCoefSet(CFEStatAlder& f, Entry& e) {
        int16_t coefficients[4][4];
        for (size_t i = 0; i < 16; i++)
            coefficients[i / 4][i % 4] = Read<int16_t>(e, 2 + 2 * i);
        if (CFEStatsDrv* stats = f.StatsDrv()) {
            stats->AFHorzFiltCoefSet(coefficients);
            stats->AFHorzFiltCoefGet(f.afHorzCoef);
        }
        return 0;
    }
    // Only a running filter has frames to take the histogram from; a capture still waiting is
    // answered -1 first.
    static int ColorHistCapture(CFEStatAlder& f, Entry& e) {
        auto* out = Read<uint32_t*>(e, 8);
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
    static int CSCGammaSet(CFEStatAlder& f, Entry& e) {
        auto* table = Read<uint16_t*>(e, 8);
        if (!table)
            return -1;
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->SetCSCGamma(table, Read<uint16_t>(e, 16));
        return 0;
    }
    static int AFHorzFiltEnableSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFHorzFiltEnableSet(e.payload[1], e.payload[2], e.payload[3], e.payload[4]);
        return 0;
    }
    static int AFHorzFiltSumModeSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFHorzFiltSumModeSet(Read<uint16_t>(e, 2), e.payload[4] != 0, e.payload[5] != 0,
                                        e.payload[6] != 0, e.payload[7] != 0);
        return 0;
    }
    static int AFHorzFiltThdSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFHorzFiltThdSet(Read<uint16_t>(e, 2), Read<uint16_t>(e, 4),
                                    Read<uint16_t>(e, 6), Read<uint16_t>(e, 8));
        return 0;
    }
    static int LocalHistMetaDataEnable(CFEStatAlder& f, Entry& e) {
        f.localHistMeta = e.payload[1] != 0;
        return 0;
    }
    // The caller's table was copied when the command was taken (CmdProcessor).
    static int SlinMemSet(CFEStatAlder& f, Entry& e) {
        const uint16_t first = Read<uint16_t>(e, 16), count = Read<uint16_t>(e, 18);
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->SLinMemAccess(4, f.slinTable, count, first, true);
        return 0;
    }
    static int DecimationConfig(CFEStatAlder& f, Entry& e) {
        f.decimReqX = e.payload[1];
        f.decimReqY = e.payload[2];
        f.decimPendingX = f.decimPendingY = true;
        return 0;
    }
    static int DecimationClipPreserveSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->DecimationClipPreserveSet(e.payload[1] != 0);
        return 0;
    }
    static int AFSumModeByWindow(CFEStatAlder& f, Entry& e) {
        CFEStatsDrv* stats = f.StatsDrv();
        const uint16_t mask = Read<uint16_t>(e, 2);
        for (uint32_t i = 0; stats && i < 16; i++) {
            if (!(mask >> i & 1))
                continue;
            if (e.id == 65)
                stats->AFBayerYSumModeSet(i, e.payload[4] != 0, e.payload[5] != 0);
            else
                stats->AFCamYSumModeSet(i, e.payload[4] != 0, e.payload[5] != 0);
        }
        return 0;
    }
    static int AFSumFlag(CFEStatAlder& f, Entry& e) {
        CFEStatsDrv* stats = f.StatsDrv();
        if (!stats)
            return 0;
        const bool on = e.payload[1] != 0;
        if (e.id == 66)
            stats->AFSumEnableSet(on);
        else if (e.id == 67)
            stats->AFSum2EnableSet(on);
        else
            stats->AFCountValidPixEnableSet(on);
        return 0;
    }
    static int AFCamYOutputFunctionSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFCamYOutputFunctionSet(e.payload[1], e.payload[2], e.payload[3], e.payload[4]);
        return 0;
    }
    static int AFBayerYOutputFunctionSet(CFEStatAlder& f, Entry& e) {
        if (CFEStatsDrv* stats = f.StatsDrv())
            stats->AFBayerYOutputFunctionSet(e.payload[1], e.payload[2], e.payload[3], e.payload[4],
                                             e.payload[5], e.payload[6]);
        return 0;
    }
    static int PDPInfoSet(CFEStatAlder& f, Entry& e) {
        std::memcpy(f.pdpSensor, e.payload + 8, sizeof(f.pdpSensor));
        return 0;
    }
    static int RawAvgModeEnable(CFEStatAlder& f, Entry& e) {
        f.rawAvgMode = e.payload[1] != 0;
        return 0;
    }
    static int AF4FDSourceSet(CFEStatAlder& f, Entry& e) {
        f.af4FdExternal = e.payload[1] != 0;
        f.af4FdSource = Read<uint64_t>(e, 8);
        return 0;
    }
    static int AF4FDSourceGet(CFEStatAlder& f, Entry& e) {
        Write<uint64_t>(e, 8, f.af4FdSource);
        return 0;
    }
    static int PreScaleSet(CFEStatAlder& f, Entry& e) {
        f.statScaleX = Read<uint32_t>(e, 4);
        f.statScaleY = Read<uint32_t>(e, 8);
        f.statMaxWidth = Read<uint16_t>(e, 12);
        f.statMaxHeight = Read<uint16_t>(e, 14);
        f.scalePendingX = f.scalePendingY = true;
        return 0;
    }
    static int OutputStatsConfig(CFEStatAlder& f, Entry& e) {
        std::memcpy(f.outputConfig, e.payload + 1, sizeof(f.outputConfig));
        return 0;
    }
    static int BankOpModeSet(CFEStatAlder& f, Entry& e) {
        const uint32_t mode = Read<uint32_t>(e, 4);
        if (mode > 1)
            return -1;
        f.bankOpMode = mode;
        return 0;
    }
};

// The ids that are not in the table are refused: the pixel thresholds (5, 10) have no effect on
// this block, and the rest come with the block settings they program.
// TODO(faces): the face AF window and its enable (41, 63), which follow the faces.
const CFEStatAlder::sCmdRow* CFEStatAlder::CmdRow(int32_t id) {
    using C = CFEStatCommands;
    static constexpr sCmdRow kTable[] = {
        {kCmdReset, false, &C::Reset},
        {kCmdModeSet, false, &C::ModeSet},
        {kCmdAEWindowSet, false, &C::AEWindowSet},
        {kCmdAEWindowGet, true, &C::WindowGet},
        {kCmdAEWindowEnable, false, &C::AEWindowEnable},
        {kCmdAFWindowSet, false, &C::AFWindowSet},
        {kCmdAFWindowGet, true, &C::AFWindowGet},
        {kCmdAFWindowEnable, false, &C::AFWindowEnable},
        {kCmdAFWindowsSet, false, &C::AFWindowsSet},
        {54, false, &C::AFWindow4BracketCaptureSet},
        {60, false, &C::AFFloatingWindowSet},
        {72, false, &C::AFWindow4BracketCaptureConfigured},
        {kCmdAWBWindowSet, false, &C::AWBWindowSet},
        {kCmdAWBWindowGet, true, &C::WindowGet},
        {kCmdAWBWindowEnable, false, &C::AWBWindowEnable},
        {kCmdComponentEnable, false, &C::ComponentEnable},
        {kCmdComponentRegionSet, false, &C::ComponentRegionSet},
        {17, true, &C::ComponentRegionGet},
        {kCmdTileIntervalSet, false, &C::TileIntervalSet},
        {kCmdConfigGet, true, &C::ConfigGet},
        {kCmdInputSizeConfig, false, &C::InputSizeConfig},
        {kCmdModeGet, true, &C::ModeGet},
        {kCmdRegisterBankOpModeSet, true, &C::BankOpModeSet},
        {14, false, &C::DPRConfig},
        {18, false, &C::AWBAEPixelFilterSel},
        {19, false, &C::TilePixelFilterSel},
        {23, false, &C::PixelFilterConfig},
        {25, false, &C::InverseBlackLevel},
        {26, false, &C::InverseBlackLevel},
        {22, false, &C::LSCConfig},
        {24, false, &C::BLCConfig},
        {27, false,
         &C::ConversionSet<sFEStatCSCConfig, &CFEStatsDrv::CSCSet, &CFEStatsDrv::CCMCoefficientsGet,
                           &CFEStatAlder::cscCoef>},
        {28, true, &C::RecordGet<sFEStatCSCConfig, &CFEStatsDrv::CSCGet, 2>},
        {29, false,
         &C::ConversionSet<sFEStatCSC2Config, &CFEStatsDrv::CSC2Set,
                           &CFEStatsDrv::csc2CoefficientsGet, &CFEStatAlder::csc2Coef>},
        {30, true, &C::RecordGet<sFEStatCSC2Config, &CFEStatsDrv::CSC2Get, 2>},
        {31, false, &C::RecordSet<sFEStatColorHistConfig, &CFEStatsDrv::SetColorHistConfig, 4>},
        {32, true, &C::RecordGet<sFEStatColorHistConfig, &CFEStatsDrv::GetColorHistConfig, 4>},
        {33, false, &C::CSCGammaSet},
        {40, true, &C::ColorHistCapture},
        {34, false, &C::Hist0ConfigSet},
        {35, true, &C::Hist0ConfigGet},
        {36, false, &C::Hist1ConfigSet},
        {37, true, &C::Hist1ConfigGet},
        {38, false, &C::PixelOutputConfig},
        {45, false, &C::Nothing},
        {46, false, &C::ThumbnailConfigSet},
        {47, false, &C::ThumbnailDownsampleSet},
        {48, false, &C::LocalHistConfigSet},
        {50, false, &C::AFHorzFiltCoefSet},
        {51, false, &C::AFHorzFiltEnableSet},
        {52, false, &C::AFHorzFiltSumModeSet},
        {53, false, &C::AFHorzFiltThdSet},
        {58, false, &C::LocalHistMetaDataEnable},
        {59, false, &C::SlinMemSet},
        {61, true, &C::OutputStatsConfig},
        {62, false, &C::DecimationConfig},
        {64, false, &C::DecimationClipPreserveSet},
        {65, false, &C::AFSumModeByWindow},
        {66, false, &C::AFSumFlag},
        {67, false, &C::AFSumFlag},
        {68, false, &C::AFSumFlag},
        {69, false, &C::AFSumModeByWindow},
        {70, false, &C::AFCamYOutputFunctionSet},
        {71, false, &C::AFBayerYOutputFunctionSet},
        {73, false, &C::PDPInfoSet},
        {75, false, &C::RawAvgModeEnable},
        {76, false, &C::AF4FDSourceSet},
        {77, true, &C::AF4FDSourceGet},
        {42, false, &C::CropScaleWindowSet},
        {74, false, &C::StatZoomUpdate},
        {78, false, &C::PreScaleSet},
        {kCmdTileSetup, false, &C::TileSetup},
        {kCmdAFTileSetup, false, &C::AFTileSetup},
    };
    for (const sCmdRow& row : kTable) {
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
    // that applies it.
    if (entry.id == kCmdSlinMemSet) {
        const auto* table =
            reinterpret_cast<const uint32_t*>(CFEStatCommandsRead<uintptr_t>(entry, 8));
        const auto count = CFEStatCommandsRead<uint16_t>(entry, 18);
        if (!table || count > std::size(slinTable))
            return static_cast<unsigned long>(-1);
        std::memcpy(slinTable, table, size_t{count} * sizeof(uint32_t));
    }
    // So is the caller's set of focus windows, which the command then points at.
    if (entry.id == kCmdAFWindowsSet) {
        const auto* set =
            reinterpret_cast<const sCFEStatAFWindowsSet*>(CFEStatCommandsRead<uintptr_t>(entry, 8));
        if (!set)
            return static_cast<unsigned long>(-1);
        afWindowsCopy = *set;
        const uintptr_t own = reinterpret_cast<uintptr_t>(&afWindowsCopy);
        std::memcpy(entry.payload + 8, &own, sizeof(own));
    }
    // So is the caller's gamma table, which the command then points at.
    if (entry.id == kCmdCSCGammaSet) {
        const auto* table =
            reinterpret_cast<const uint16_t*>(CFEStatCommandsRead<uintptr_t>(entry, 8));
        const auto count = CFEStatCommandsRead<uint16_t>(entry, 16);
        if (!table || count > std::size(cscGammaTable))
            return static_cast<unsigned long>(-1);
        std::memcpy(cscGammaTable, table, size_t{count} * sizeof(uint16_t));
        const uintptr_t own = reinterpret_cast<uintptr_t>(cscGammaTable);
        std::memcpy(entry.payload + 8, &own, sizeof(own));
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
        sCmdEntry entry;
        std::memcpy(entry.payload + 4, &w, sizeof(w));
        std::memcpy(entry.payload + 8, &r, sizeof(r));
        C::WindowSet(*this, entry, ((aeEnabled >> w) & 1) != 0);
    }
    for (uint32_t w = 0; w < kStatAFWindowCount; w++) {
        const sBTRect r = afReqWindows[w];
        if (r.width != 0 && r.height != 0)
            C::AFWindowConfig(*this, w, r);
    }
    // The thumbnails with their cell size again as a grid of whole cells at the new decimation.
    for (uint32_t k = 1; k < std::size(componentRects); k++) {
        const sBTRect r = componentRects[k];
        if (r.width == 0 || r.height == 0)
            continue;
        if (k == kFEStatThumbnail && thumbDownsample[0] && thumbDownsample[1])
            C::ThumbnailGridSet(*this, r);
        else
            C::RegionSet(*this, k, r);
    }
    // The tiles again with their interval at the new decimation.
    if (tileInterval[0] && tileInterval[1]) {
        sCmdEntry entry;
        std::memcpy(entry.payload + 2, &tileInterval[0], sizeof(uint16_t));
        std::memcpy(entry.payload + 4, &tileInterval[1], sizeof(uint16_t));
        C::TileIntervalSet(*this, entry);
    }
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
    const bool apply = self->curCmdEntry.payload[0] != 0;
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
    // TODO(focus): the focus region of the frame in thousandths of the processing window's
    // output, which the focus filter writes into the metadata, moves the floating window.
    ConfigAF4Floating(floatRect);
    // TODO(faces): the face AF window (UpdateAFFD, ConfigAFWindow4FD, which also maps the face
    // region onto the dense focus grid) and the white balance's face windows
    // (ConfigAWBWindow4FD).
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
