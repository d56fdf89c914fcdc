// Statistics settings of the algorithm-control filter: the posters that the channel's statistics
// interface calls, and their handlers. A handler checks the set and the index, turns the
// caller's image coordinates into those of the statistics hardware, keeps what the per-frame
// set-up programs again when the decimation or the crop changes, writes the set's header and
// programs the set's statistics driver, whose writes reach the hardware with the next request.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/IspDrivers/CISPAHFDDrv.h"
#include "camera/IspDrivers/CISPFEStatsDrv.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/CAlgoControlPost.h"
#include "camera/algocontrol/CAlgoControlStatCmd.h"
#include "camera/algocontrol/stat_coordinates.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CLogger.h"

using namespace algocontrol;
using namespace algocontrol::post;
using namespace algocontrol::statcmd;

namespace {

// Keeps the windows and regions of each statistics set in image coordinates and programs the set's
// driver in coordinates inside the crop, shifted down by the decimation. Posters pack parameters
// into a record and handlers unpack it; the getters' answers travel back in the same record or
// through the caller's pointer. Faces take a path of their own: UpdateAFFD and ProcessAWBFDInput
// turn the newest face into a window in the set, and ConfigAFWindow4FD and ConfigAWBWindow4FD
// program that window afterwards. The header fields written along the way are also read again, to
// place the dense focus grid.
constexpr uint32_t kAEAWBWindows = 8;
// The number of focus windows that the hardware and the header have. UpdateAFWindow admits indices
// by a separate bound, kAfWindows, and ConfigAFWindow stops programming at this one.
constexpr uint32_t kHdrAFWindows = 16;
// Marks a set that has no floating window or no face window. It lies far above the sixteen focus
// windows, so a plain bound check rejects it too.
constexpr uint16_t kNoWindow = 0xFFFF;

// The statistics hardware's view of a set: the crop of its input and the decimation.
sStatGeometry GeomOf(const sAlgoControlStatSet& s) {
    return {s.statInCrop.x,      s.statInCrop.y, s.statInCrop.width,
            s.statInCrop.height, s.xShift,       s.yShift};
}

_FE_3A_Stats_Fennel* Hdr(sAlgoControlStatSet& s) {
    // Null when the set has no header, which is why the users of this pointer test it before they
    // write.
    return reinterpret_cast<_FE_3A_Stats_Fennel*>(s.pStatHeader);
}

sStatExtent Extent(uint32_t w, uint32_t h) {
    // The record takes the height first, so the two arguments change places here. Both are cut to
    // 16 bits.
    return {static_cast<uint16_t>(h), static_cast<uint16_t>(w)};
}

// Fractions of an extent as the dense-grid set-ups take them, in single precision.
uint32_t Quarter(uint32_t v) {
    // The fraction is dropped: 1002 gives 250 here and 501 in Half, so the two together end at
    // 751.
    return static_cast<uint32_t>(static_cast<float>(v) * 0.5f * 0.5f);
}
uint32_t Half(uint32_t v) {
    return static_cast<uint32_t>(static_cast<float>(v) * 0.5f);
}

// Describes a dense grid without columns, rows or regions of interest. It is used for channels
// above 1 and for sets with denseAFOff.
void DenseAFClear(_FE_3A_Stats_Fennel* h) {
    if (!h)
        return;
    h->denseAFColumns = h->denseAFRows = 0;
    for (uint32_t& w : h->denseAF.roiEnabled)
        w = 0;
}

// The dense grid is valid and set by command; the centre window is the middle half of the region.
void DenseAFCentre(_FE_3A_Stats_Fennel* h, uint32_t x, uint32_t y, uint32_t w, uint32_t hh) {
    if (!h)
        return;
    h->denseAF.roiEnabled[0] = 1;
    // Regions of interest 1 and 2 are switched off here. UpdateAFWindow switches region 2 on again
    // after calling this, so its flags have to be written second.
    h->denseAF.roiEnabled[1] = 0;
    h->denseAF.roiEnabled[2] = 0;
    // A region from 0 to 1000 gives a centre window from 250 to 750. The header takes the corners,
    // not a start and a size.
    const uint32_t qx = x + Quarter(w), qy = y + Quarter(hh);
    h->afRoiRegion[0] = {qx, qy, qx + Half(w), qy + Half(hh)};
    h->denseAF.roiEnabled[3] = 0;
}

// A record of the interface as the engine driver's record of the same bytes.
template <class T, class U>
T SameBytes(const U& u) {
    // A difference in size between the two records stops the build. The copy then moves the bytes
    // without reading one type through a pointer to the other.
    static_assert(sizeof(T) == sizeof(U));
    T t;
    std::memcpy(&t, &u, sizeof(T));
    return t;
}

// The crop-scale window and its description in the header: unscaled, at the shifts in force.
void ZoomCropScale(sAlgoControlStatSet& s, _FE_3A_Stats_Fennel* hdr, uint16_t a, uint16_t b,
                   const sBTRect& crop) {
    s.cropScaleSize[0] = a;
    s.cropScaleSize[1] = b;
    s.cropScaleWindow = crop;
    if (hdr) {
        // A crop of 4032 columns at a shift of 1 is described as 2016. The scale of 0x10000
        // written below is a factor of one with 16 fractional bits.
        hdr->decimatedWidth = static_cast<uint16_t>(crop.width >> s.xShift);
        hdr->decimatedHeight = static_cast<uint16_t>(crop.height >> s.yShift);
        hdr->shiftX = s.xShift;
        hdr->shiftY = s.yShift;
        hdr->scaleX = hdr->scaleY = 0x10000;
    }
    // Opens the way for the face windows: until this is set, UpdateAFFD and ProcessAWBFDInput do
    // not follow a face.
    s.cropScaleSet = 1;
}

uint8_t LowestBit(uint16_t mask) {
    // The mask 0x0014 gives 2. An empty mask gives 0xFF, which CmdAFFloatingWindowSet turns into
    // kNoWindow.
    for (uint8_t i = 0; i < 16; i++)
        if (mask & (1u << i))
            return i;
    return 0xFF;
}

}  // namespace

// ---- Window operations shared with the per-frame set-up --------------------------------------

static sBTRect PreISPCropAdjusted(const sAlgoControlStatSet& s, const sBTRect& in) {
    // The sums are formed in 64 bits, so that a start plus a width, or a start minus the crop's
    // origin, cannot overflow before it is clipped.
    const int64_t ox = s.statInCrop.x, oy = s.statInCrop.y;
    const int64_t lw = s.statInCrop.width, lh = s.statInCrop.height;
    // Start and end are clipped separately. With a crop at 100 that is 1000 wide, a window at 50
    // of width 200 starts at 0 and ends at 150, so 150 columns are left. A window wholly to the
    // left of the crop becomes its first 8 columns, and one wholly to the right its last 8. The
    // crop must be at least 8 by 8 for this to hold.
    const int64_t x = std::min(std::max<int64_t>(in.x - ox, 0), lw - 8);
    const int64_t y = std::min(std::max<int64_t>(in.y - oy, 0), lh - 8);
    const int64_t ex = std::min(std::max<int64_t>(in.x + int64_t{in.width} - ox, 8), lw);
    const int64_t ey = std::min(std::max<int64_t>(in.y + int64_t{in.height} - oy, 8), lh);
    return {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint32_t>(ex - x),
            static_cast<uint32_t>(ey - y)};
}

// The set index is used as it comes; the callers in this file have checked it before.
void CAlgoControl::AdjustWindowForPreISPCrop(uint64_t ch, uint32_t set, const sBTRect& in,
                                             sBTRect* out) const {
    *out = PreISPCropAdjusted(pChDescr[ch].statSet[set], in);
}

// The limit of a set's windows, and whether they are first moved into the pre-ISP crop.
static bool CropApplies(const sAlgoControlStatSet& s, uint32_t* w, uint32_t* h) {
    // A crop that is empty or as large as the input counts as none. The windows then stay where
    // they are, and the input's own size limits them.
    const bool crop =
        s.statInCrop.width && s.statInCrop.height &&
        (s.statInCrop.width != s.statInSize[0] || s.statInCrop.height != s.statInSize[1]);
    *w = crop ? s.statInCrop.width : s.statInSize[0];
    *h = crop ? s.statInCrop.height : s.statInSize[1];
    return crop;
}

// An AF window in statistics coordinates: its start, width and height, kept 12 columns from the
// left and right edges, 4 rows from the top and 58 from the bottom of the set's input.
struct sAFWindowPlace {
    uint32_t x0, y0, width, height;
};
static sAFWindowPlace AFWindowPlace(const sAlgoControlStatSet& s, const sBTRect& rect) {
    uint32_t W, H;
    // The rectangle is moved into the crop first and decimated afterwards, because the crop is
    // given in image pixels.
    sBTRect r = rect;
    if (CropApplies(s, &W, &H))
        r = PreISPCropAdjusted(s, rect);
    // After the shift, starts are rounded down and sizes rounded up to multiples of four, so that
    // rounding alone does not make a window smaller than asked for.
    const uint32_t sx = static_cast<uint32_t>(r.x >> s.xShift) & ~3u;
    const uint32_t sy = static_cast<uint32_t>(r.y >> s.yShift) & ~3u;
    const uint32_t wd = W >> s.xShift, hd = H >> s.yShift;
    // With an input of 4000 by 3000 and shifts of 1, a window of 400 by 400 at the origin gets the
    // size 200 by 200, well below the limit of 2000 - 0 - 24 columns. Its start moves from (0, 0)
    // to (12, 4).
    const uint32_t a = std::min(wd - sx - 24, ((r.width >> s.xShift) + 3) & ~3u);
    const uint32_t e = std::min(hd - sy - 8, ((r.height >> s.yShift) + 3) & ~3u);
    uint32_t x0 = std::max(sx, 12u);
    uint32_t y0 = sy == 0 ? 4 : sy;
    if (W && H) {
        // Pulls a window back from the right edge: with 2000 columns and a width of 200 the last
        // possible start is 2000 - 200 - 12 = 1788. This is skipped for an input of unknown size,
        // where the subtraction would have nothing to start from.
        x0 = std::min(x0, (wd - a - 12) & ~3u);
        y0 = std::min(y0, (hd - e - 58) & ~3u);
    }
    return {x0, y0, a, e};
}

// Places one focus window from a rectangle in image coordinates. The driver receives the two
// corners, the header the start and the size. The window is not switched on or off here: callers
// that know whether it is enabled call AFCongfig themselves and clear the size written here when
// it is not.
void CAlgoControl::ConfigAFWindow(uint64_t ch, uint32_t set, uint32_t index, const sBTRect& rect) {
    if (set >= kFEStatSets)
        return;
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    CISPFEStatsDrv* drv = DriversOf(ch).feStats[set];
    const sAFWindowPlace p = AFWindowPlace(s, rect);
    const uint32_t x0 = p.x0, y0 = p.y0, a = p.width, e = p.height;
    // The block has sixteen focus windows; the seventeenth of the table is kept, not programmed,
    // as its registers would be those of window 0's end.
    if (index >= kHdrAFWindows)
        return;
    if (drv)
        drv->AFWindowCongfig(index, static_cast<uint16_t>(x0), static_cast<uint16_t>(y0),
                             static_cast<uint16_t>(x0 + a), static_cast<uint16_t>(y0 + e));
    if (_FE_3A_Stats_Fennel* h = Hdr(s)) {
        // ConfigAFWindow4FD and UpdateAFWindow read these three fields to place the dense grid, so
        // they call this method before they look at the header.
        h->afWindowSize[index] = Extent(a, e);
        h->afWindowX[index] = x0;
        h->afWindowY[index] = y0;
    }
}

// Places one white-balance window and, unlike ConfigAFWindow, also switches it on. A null
// rectangle or an empty result leaves the driver and the header as they were.
void CAlgoControl::ConfigAWBWindow(uint64_t ch, uint32_t set, uint32_t index, const sBTRect* rect) {
    if (set >= kFEStatSets || index >= kAEAWBWindows || !rect)
        return;
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    uint32_t W, H;
    sBTRect r = *rect;
    if (CropApplies(s, &W, &H))
        AdjustWindowForPreISPCrop(ch, set, *rect, &r);
    uint32_t sx = static_cast<uint32_t>(r.x >> s.xShift) & ~3u;
    uint32_t sy = static_cast<uint32_t>(r.y >> s.yShift) & ~3u;
    const uint32_t wd = W >> s.xShift, hd = H >> s.yShift;
    // Unsigned: a window past the input's end keeps its own size and is pulled back below.
    const uint32_t a = std::min(wd - sx, ((r.width >> s.xShift) + 3) & ~3u);
    const uint32_t e = std::min(hd - sy, ((r.height >> s.yShift) + 3) & ~3u);
    if (W && H) {
        // Without a crop or decimation, at 1000 columns, a window of 200 that starts at 1200 keeps
        // its width and moves to 800. One that starts at 900 has been cut to 100 above and stays
        // where it is.
        sx = std::min(sx, (wd - a) & ~3u);
        sy = std::min(sy, (hd - e) & ~3u);
    }
    if (a == 0 || e == 0)
        return;
    if (CISPFEStatsDrv* drv = DriversOf(ch).feStats[set]) {
        drv->AWBAEWindowCongfig(index, static_cast<uint16_t>(sx), static_cast<uint16_t>(sy),
                                static_cast<uint16_t>(sx + a), static_cast<uint16_t>(sy + e));
        drv->AWBAECongfig(index, true);
    }
    if (_FE_3A_Stats_Fennel* h = Hdr(s))
        h->awbWindowSize[index] = Extent(a, e);
}

// Moves the focus window that afFloatingWindowIdx names to the given rectangle. Without such a
// window or without a rectangle, the header states that there is none and the driver is left
// alone.
void CAlgoControl::ConfigAF4Floating(uint64_t ch, uint32_t set, const sBTRect* rect) {
    if (set >= kFEStatSets)
        return;
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    _FE_3A_Stats_Fennel* h = Hdr(s);
    const uint16_t idx = s.afFloatingWindowIdx;
    if (idx == kNoWindow || idx >= kHdrAFWindows || !rect) {
        if (h) {
            h->floatingWindowIndex = kNoWindow;
            h->floatingWindowSize = {};
        }
        return;
    }
    ConfigAFWindow(ch, set, idx, *rect);
    // Judged by the rectangle as the caller gave it; one without width or height switches the
    // window off.
    const bool enable = rect->width && rect->height;
    if (CISPFEStatsDrv* drv = DriversOf(ch).feStats[set])
        drv->AFCongfig(idx, enable);
    if (h) {
        h->floatingWindowIndex = idx;
        // This size is merely shifted, whereas afWindowSize, written by ConfigAFWindow just
        // before, is also rounded to four and limited by the input.
        h->floatingWindowSize = Extent(rect->width >> s.xShift, rect->height >> s.yShift);
        h->afWindowEnabled[idx] = enable;
    }
}

// Exchanges the sixteen focus windows for those of a bracket and later brings the old ones back.
// The marks say what this call has to do: save the windows in force, program the bracket's
// windows, or arrange for the next call to restore. A restore that is already pending is carried
// out instead of programming the bracket's windows, and ends the call.
void CAlgoControl::ConfigAFWindow4BracketCapture(uint64_t ch, uint32_t set,
                                                 const sBracketMarks& marks) {
    if (set >= kFEStatSets)
        return;
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    CISPFEStatsDrv* drv = DriversOf(ch).feStats[set];
    _FE_3A_Stats_Fennel* h = Hdr(s);
    const bool bracketFrame = marks.bracketFrame;
    const bool windowsSaved = marks.windowsSaved;
    const bool restoreNext = marks.restoreNext;
    if (bracketFrame && !windowsSaved && drv && h) {
        uint32_t W, H;
        const bool crop = CropApplies(s, &W, &H);
        // The driver reports decimated positions inside the crop. Shifted back and moved by the
        // crop's origin they are image coordinates again, which is what ConfigAFWindow expects at
        // the restore. A start of 100 at a shift of 1 and a crop at 64 is saved as 264.
        const int32_t ox = crop ? s.statInCrop.x : 0, oy = crop ? s.statInCrop.y : 0;
        for (uint32_t i = 0; i < kHdrAFWindows; i++) {
            sBTRect r{};
            drv->AFWindowGet(i, &r);
            // The rectangle from the driver does not tell whether the window was on, so the flag
            // is taken from the header.
            s.savedAFWindow[i].enabled = h->afWindowEnabled[i] != 0;
            s.savedAFWindow[i].rect = {ox + (r.x << s.xShift), oy + (r.y << s.yShift),
                                       r.width << s.xShift, r.height << s.yShift};
        }
    }
    if (s.afBracketRestorePending) {
        // The bracket's windows are used up. If another bracket frame comes without new ones, the
        // empty rectangles switch the windows off.
        for (sBTRect& w : s.afBracketWindow)
            w = {};
        s.afBracketRestorePending = 0;
        RestoreAFStatWindows(ch, set);
        s.afBracketConfigured = 0;
        return;
    }
    // Outside a bracket and with nothing pending, the windows in force stay as they are.
    if (!bracketFrame)
        return;
    for (uint32_t i = 0; i < kHdrAFWindows; i++) {
        const sBTRect& r = s.afBracketWindow[i];
        ConfigAFWindow(ch, set, i, r);
        // A rectangle of four zeros means that the bracket does not use this window. One at the
        // origin with a size still counts.
        const bool enable = r.x || r.y || r.width || r.height;
        // ConfigAFWindow has just written a size for this unused window, so it must be cleared
        // after that call and not before.
        if (!enable && h)
            h->afWindowSize[i] = {};
        if (drv)
            drv->AFCongfig(i, enable);
        if (h)
            h->afWindowEnabled[i] = enable;
    }
    // The restore waits for the next call, so that the current frame is still measured with the
    // bracket's windows.
    if (restoreNext)
        s.afBracketRestorePending = 1;
}

// Puts back the rectangles and enable flags from savedAFWindow, so the save must have come first.
// The set index is not checked again here; ConfigAFWindow4BracketCapture has done it.
void CAlgoControl::RestoreAFStatWindows(uint64_t ch, uint32_t set) {
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    CISPFEStatsDrv* drv = DriversOf(ch).feStats[set];
    _FE_3A_Stats_Fennel* h = Hdr(s);
    for (uint32_t i = 0; i < kHdrAFWindows; i++) {
        const bool enabled = s.savedAFWindow[i].enabled != 0;
        ConfigAFWindow(ch, set, i, s.savedAFWindow[i].rect);
        if (!enabled && h)
            h->afWindowSize[i] = {};
        if (drv)
            drv->AFCongfig(i, enabled);
        if (h)
            h->afWindowEnabled[i] = enabled;
    }
}

// Gives the dense focus region, entry 15 of statRegion, in statistics coordinates. For a region
// without width or height it returns -1 and leaves the outputs untouched, so callers must test the
// result before they use them.
int CAlgoControl::GetAdjustedPreISPCropInput(uint64_t ch, uint32_t set, uint32_t* x, uint32_t* y,
                                             uint32_t* width, uint32_t* height) const {
    const sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    const sBTRect& r = s.statRegion[15];
    if (!r.width || !r.height)
        return -1;
    const sStatGeometry g = GeomOf(s);
    // With a crop at 100 that is 1000 wide and a shift of 1, a region of 1000 columns from 200
    // starts at (100 >> 1) & ~3 = 48. Its end lies at 1100 within the crop, is cut to 1000 and
    // becomes 500, so the width is 452.
    auto start = [](int64_t v, int32_t o, uint8_t sh) {
        return (static_cast<uint32_t>(std::max<int64_t>(v - o, 0)) >> sh) & ~3u;
    };
    auto end = [](int64_t v, uint32_t size, int32_t o, uint32_t limit, uint8_t sh) {
        // An end before the crop's origin is raised to 8. A crop size of zero sets no upper limit.
        auto e = static_cast<uint32_t>(std::max<int64_t>(v + size - o, 8));
        if (limit && e >= limit)
            e = limit;
        return (e >> sh) & ~3u;
    };
    const uint32_t x0 = start(r.x, g.ox, g.xs), y0 = start(r.y, g.oy, g.ys);
    *x = x0;
    *y = y0;
    *width = end(r.x, r.width, g.ox, g.lw, g.xs) - x0;
    *height = end(r.y, r.height, g.oy, g.lh, g.ys) - y0;
    return 0;
}

// ---- Windows that follow a face ----------------------------------------------------------------

namespace {

constexpr uint32_t kFaceKind = static_cast<uint32_t>(_eROIIndex::Faces);

// The newest face record of a camera, or false when the service or the record is missing.
bool NewestFaces(size_t camera, _sROIInfoNode* out) {
    CROIService* roi = CROIService::instance;
    if (!roi)
        return false;
    uint64_t before = 0, after = 0;
    bool extrapolate = false;
    // Of the two neighbours that the service names, the earlier one is used; the later one and the
    // extrapolation mark are ignored.
    if (roi->GetIndexByTs(kFaceKind, 0, &before, &after, &extrapolate, camera) != 0)
        return false;
    return roi->GetByIndex(kFaceKind, before, out, camera, false) == 0;
}

bool Grouped(uint64_t c) {
    // Channels from 32 up count as ungrouped, which also keeps the shift count below 32.
    return c < 32 && ((CSystemConfigurator::groupedChannelMask >> c) & 1);
}

uint32_t Thousandths(float v) {
    // 0.25 becomes 250; what lies below a thousandth is dropped.
    return static_cast<uint16_t>(static_cast<uint32_t>(v * 1000.0f));
}

// A thousandths value of an output size, the two low bits cleared.
uint32_t ToPixels(uint32_t permille, uint32_t size) {
    // 333 thousandths of 1920 are 639 pixels, which become 636.
    return (permille * size / 1000) & ~3u;
}

}  // namespace

// Decides for one frame whether a focus window follows a face, and leaves the answer in the set.
// When it does, af4FDWindowPrev holds the face's rectangle; when it does not, it holds a copy of
// af4FDWindow. ConfigAFWindow4FD and UpdateAFWindow tell the two cases apart by comparing these
// rectangles.
void CAlgoControl::UpdateAFFD(const sMetaData* m, uint64_t ch, uint32_t set) {
    if (!m || set >= kStatSets)
        return;
    sDescr& d = pChDescr[ch];
    sAlgoControlStatSet& s = d.statSet[set];
    // An enabled source comes first, then the master of the channel's group, whose faces a grouped
    // channel uses, and last the channel itself.
    const size_t source = s.af4FDSourceEn ? static_cast<size_t>(s.af4FDSource)
                          : Grouped(ch)   ? CSystemConfigurator::MasterChannelGet(ch)
                                          : static_cast<size_t>(ch);
    // This member is working storage that ProcessAWBFDInput fills as well, so nothing in it can be
    // relied on after the call. When no record can be read, the set keeps the decision of the
    // frame before.
    _sROIInfoNode& r = faceRecord;
    if (!NewestFaces(source, &r))
        return;
    // A record without a main face ends the following at once, whatever the hysteresis below would
    // say.
    if (r.mainFace == -1) {
        s.af4FDWindowPrev = s.af4FDWindow;
        std::memset(s.faceRectNorm, 0, sizeof(s.faceRectNorm));
        s.faceDiag = 0;
        s.faceLarge = 0;
        s.af4FDEnableChanged = 0;
        return;
    }
    const bool hasFace = r.faceCount > 0;
    uint32_t norm[4] = {};
    sBTRect px{};
    if (hasFace) {
        uint32_t wo = 0, ho = 0;
        if (const CProcWindowService* pw = CProcWindowService::instance)
            if (const sProcWindowSizeEntry* e =
                    pw->ProcWindowOutputSizeGet(ch, 0, m->frameNumber)) {
                wo = e->width;
                ho = e->height;
            }
        // An index beyond the record's array falls back to the first face.
        const size_t chosen =
            r.mainFace >= 0 && static_cast<size_t>(r.mainFace) < kROIMaxFaces ? r.mainFace : 0;
        const sFloatRect& f = r.faces[chosen].rect;
        sCIspRectNormalized n{static_cast<uint16_t>(Thousandths(f.x)),
                              static_cast<uint16_t>(Thousandths(f.y)),
                              static_cast<uint16_t>(Thousandths(f.width)),
                              static_cast<uint16_t>(Thousandths(f.height))};
        // The frame's ratios are kept in the channel's descriptor. GenerateSlaveFDResult takes the
        // scale for a slave from the same field.
        std::copy(m->fovRatio, m->fovRatio + 4, d.fovRatio);
        if (Grouped(ch)) {
            // The face was found in the source camera's view, so a grouped channel maps it into
            // its own. At a ratio of one the two views agree and the rectangle is used as it is.
            const float v = FovRatioBetween(source, ch, d.fovRatio);
            if (v != 1.0f)
                CProcWindowService::MapRawNormalizedRect(v, n, &n);
        }
        norm[0] = n.x;
        norm[1] = n.y;
        norm[2] = n.width;
        norm[3] = n.height;
        // Width and height are kept at four pixels or more, because a small face would otherwise
        // round down to an empty window.
        px = {static_cast<int32_t>(ToPixels(n.x, wo)), static_cast<int32_t>(ToPixels(n.y, ho)),
              std::max(ToPixels(n.width, wo), 4u), std::max(ToPixels(n.height, ho), 4u)};
    }
    const float fw = static_cast<float>(px.width), fh = static_cast<float>(px.height);
    s.faceDiag = std::sqrt(fw * fw + fh * fh);
    // Hysteresis, so that a face near the bound does not make the window come and go.
    const uint32_t mode = m->af.captureIntent;
    if (mode <= 2) {
        // In mode 0 a diagonal up to 164 clears the mark and one from 189 sets it; modes 1 and 2
        // use 582 and 614. A face of 120 by 120 has a diagonal of about 170, so in mode 0 it keeps
        // the mark it had. Higher modes do not change the mark at this point.
        const float low = mode == 0 ? 164.0f : 582.0f, high = mode == 0 ? 189.0f : 614.0f;
        if (s.faceDiag <= low)
            s.faceLarge = 0;
        else if (s.faceDiag >= high)
            s.faceLarge = 1;
    }
    if (px.width && px.height && m->af.afTiles) {
        // The face is placed by the same rules that ConfigAFWindow will apply, so the test below
        // compares the window that would really be programmed with the dense focus region.
        const sAFWindowPlace p = AFWindowPlace(s, px);
        const sStatGeometry g = GeomOf(s);
        const sBTRect& region = s.statRegion[15];
        // The two helpers calculate as those in GetAdjustedPreISPCropInput do, and a change of the
        // rounding there belongs here too. Their 64-bit results allow the sums in the overlap test
        // without wrapping.
        auto start = [](int64_t v, int32_t o, uint8_t sh) {
            return static_cast<int64_t>((static_cast<uint32_t>(std::max<int64_t>(v - o, 0)) >> sh) &
                                        ~3u);
        };
        auto end = [](int64_t v, uint32_t size, int32_t o, uint32_t limit, uint8_t sh) {
            auto e = static_cast<uint32_t>(std::max<int64_t>(v + size - o, 8));
            if (limit && e >= limit)
                e = limit;
            return static_cast<int64_t>((e >> sh) & ~3u);
        };
        const int64_t rx0 = start(region.x, g.ox, g.xs), ry0 = start(region.y, g.oy, g.ys);
        const int64_t rx1 = end(region.x, region.width, g.ox, g.lw, g.xs);
        const int64_t ry1 = end(region.y, region.height, g.oy, g.lh, g.ys);
        const int64_t x0 = p.x0, y0 = p.y0, a = p.width, e = p.height;
        // Despite the name, an overlap is enough; the window need not lie wholly in the region.
        // The ends are exclusive, so a window that merely touches the region does not count.
        const bool inside =
            a >= 1 && e >= 1 && y0 < ry1 && y0 + e > ry0 && x0 + a > rx0 && x0 < rx1;
        if (!inside)
            s.faceLarge = 0;
    }
    s.af4FDEnableChanged = 0;
    // A face is followed when there is one, a focus window is assigned to it, the crop-scale
    // window has been set, following is enabled and the face is marked as large. If one of these
    // fails, the window goes back to its configured place and the stored face is cleared.
    if (hasFace && s.af4FDWindowIdx != kNoWindow && s.cropScaleSet && s.af4FDEnable &&
        s.faceLarge) {
        std::copy(norm, norm + 4, s.faceRectNorm);
        s.af4FDWindowPrev = px;
    } else {
        std::memset(s.faceRectNorm, 0, sizeof(s.faceRectNorm));
        s.af4FDWindowPrev = s.af4FDWindow;
    }
}

// Programs what UpdateAFFD has decided, so that method has to run first for the frame. It also
// describes the face in the header and, on channels 0 and 1, lets the dense focus grid follow it.
void CAlgoControl::ConfigAFWindow4FD(uint64_t ch, uint32_t set, const sMetaData*) {
    if (set >= kFEStatSets)
        return;
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    _FE_3A_Stats_Fennel* h = Hdr(s);
    const uint16_t idx = s.af4FDWindowIdx;
    // Without a usable window the face fields of the header are cleared, so that an earlier face
    // is not reported again.
    if (idx == kNoWindow || idx >= kHdrAFWindows) {
        if (h) {
            h->fdWindowIndex = kNoWindow;
            h->fdRectSize = {};
            h->fdRectX = h->fdRectY = h->fdWindowX = h->fdWindowY = 0;
            h->fdWindowSize = {};
        }
        s.faceDenseAFActive = 0;
        return;
    }
    // This serves both cases, since af4FDWindowPrev is either the face's rectangle or the
    // configured one.
    ConfigAFWindow(ch, set, idx, s.af4FDWindowPrev);
    if (!h)
        return;
    const sStatExtent face = Extent(s.faceRectNorm[2] >> s.xShift, s.faceRectNorm[3] >> s.yShift);
    h->fdWindowIndex = idx;
    h->fdRectSize = face;
    h->fdRectX = static_cast<uint16_t>(s.faceRectNorm[0] >> s.xShift);
    h->fdRectY = static_cast<uint16_t>(s.faceRectNorm[1] >> s.yShift);
    // The focus window is programmed in any case, but the header gives it a size here only if
    // there is a face rectangle to go with it.
    h->fdWindowSize = face.IsEmpty() ? sStatExtent{} : h->afWindowSize[idx];
    // ConfigAFWindow has stored the aligned start of the window in the header, and it is copied
    // from there rather than worked out again.
    h->fdWindowX = static_cast<uint16_t>(h->afWindowX[idx]);
    h->fdWindowY = static_cast<uint16_t>(h->afWindowY[idx]);
    if (ch > 1 || s.denseAFOff) {
        s.faceDenseAFActive = 0;
        DenseAFClear(h);
        return;
    }
    uint32_t x0 = 0, y0 = 0, w = 0, hh = 0;
    if (GetAdjustedPreISPCropInput(ch, set, &x0, &y0, &w, &hh) != 0)
        x0 = y0 = w = hh = 0;
    const uint32_t qx = x0 + Quarter(w), qy = y0 + Quarter(hh);
    const uint32_t tx = qx + Half(w), ty = qy + Half(hh);
    const sBTRegion region{x0, y0, x0 + w, y0 + hh};
    // The two rectangles differ when UpdateAFFD has put a face in force.
    if (!(s.af4FDWindowPrev == s.af4FDWindow)) {
        const sStatExtent size = h->afWindowSize[idx];
        const uint32_t fx = h->afWindowX[idx], fy = h->afWindowY[idx];
        uint32_t followed = 0;
        if (size.height && size.width && w && hh) {
            // The grid normally ends with the centre window, at three quarters of the region. A
            // face window that reaches lower extends it: with that end at row 750, a face window
            // of 200 rows from row 700 moves it to 900.
            ConfigDenseAFTile(ch, set, region, std::max(fy + size.height, ty));
            // Region of interest 0 stays on the centre and region 1 is laid over the face, so both
            // are measured.
            h->afRoiRegion[0] = {qx, qy, tx, ty};
            h->afRoiRegion[1] = {fx, fy, fx + size.width, fy + size.height};
            followed = 1;
        }
        h->denseAF.roiEnabled[0] = 1;
        h->denseAF.roiEnabled[1] = followed;
        h->denseAF.roiEnabled[2] = 0;
        h->denseAF.roiEnabled[3] = 0;
        // Remembered for the frame in which the face is gone, when the branch below has to undo
        // the layout.
        s.faceDenseAFActive = static_cast<uint8_t>(followed);
    } else if (s.faceDenseAFActive) {
        // The face is gone: the grid goes back to the region, its end at three quarters.
        ConfigDenseAFTile(ch, set, region, ty);
        h->denseAF.roiEnabled[0] = 1;
        h->denseAF.roiEnabled[1] = 0;
        h->denseAF.roiEnabled[2] = 0;
        h->afRoiRegion[0] = {qx, qy, tx, ty};
        h->denseAF.roiEnabled[3] = 0;
        // With the mark cleared this happens once; later frames without a face leave the grid
        // alone.
        s.faceDenseAFActive = 0;
    }
}

// Turns the newest face of the frame's channel into awbFaceWindow, which ConfigAWBWindow4FD then
// programs. An empty window stands for no face. When no record can be read, or the face's
// rectangle goes beyond one, the window of an earlier frame stays.
void CAlgoControl::ProcessAWBFDInput(uint32_t set, const sMetaData* m) {
    if (!m || set >= kStatSets || m->channel >= m_channelCountAll)
        return;
    const size_t c = m->channel;
    sAlgoControlStatSet& s = pChDescr[c].statSet[set];
    _sROIInfoNode& r = faceRecord;
    if (!NewestFaces(c, &r))
        return;
    if (r.faceCount == 0 || !s.cropScaleSet || r.mainFace == -1) {
        s.awbFaceWindow = {};
        return;
    }
    const size_t chosen =
        r.mainFace >= 0 && static_cast<size_t>(r.mainFace) < kROIMaxFaces ? r.mainFace : 0;
    const sFloatRect& f = r.faces[chosen].rect;
    if (f.x > 1.0f || f.y > 1.0f || f.width > 1.0f || f.height > 1.0f) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "Invalid face window from ROI service x %f y %f w %f h %f",
                           static_cast<double>(f.x), static_cast<double>(f.y),
                           static_cast<double>(f.width), static_cast<double>(f.height));
        return;
    }
    uint32_t wo = 0, ho = 0;
    if (const CProcWindowService* pw = CProcWindowService::instance)
        if (const sProcWindowSizeEntry* e = pw->ProcWindowOutputSizeGet(c, 0, m->frameNumber)) {
            wo = e->width;
            ho = e->height;
        }
    // The factor has 12 fractional bits: 4096 keeps the face's size, and 6144 makes a width of 400
    // into 600.
    const uint32_t k = s.af4FDWindowArg;
    const auto fw = static_cast<uint32_t>(f.width * static_cast<float>(wo));
    const auto fh = static_cast<uint32_t>(f.height * static_cast<float>(ho));
    const auto fx = static_cast<int32_t>(f.x * static_cast<float>(wo));
    const auto fy = static_cast<int32_t>(f.y * static_cast<float>(ho));
    // The product is formed in 64 bits, because a pixel count times the factor may need more than
    // 32.
    const auto width = static_cast<uint32_t>((uint64_t{fw} * k) >> 12);
    const auto height = static_cast<uint32_t>((uint64_t{fh} * k) >> 12);
    // The centre stays where the face's is; a window past the top or left edge starts at it.
    auto origin = [](int32_t v, uint32_t scaled, uint32_t size) {
        // Half of the growth goes to either side: a face at 500 that grows from 400 to 600 columns
        // starts at 500 - 100 = 400.
        const auto at = static_cast<int16_t>(
            v - ((static_cast<int32_t>(scaled) - static_cast<int32_t>(size)) >> 1));
        return at < 0 ? 0 : static_cast<int32_t>(at);
    };
    sBTRect w{origin(fx, width, fw), origin(fy, height, fh), width, height};
    // The right and bottom sides are cut at the output's edge. At 1920 columns, a window of 600
    // that starts at 1500 keeps 420.
    if (static_cast<uint64_t>(w.x) + w.width > wo)
        w.width = wo - static_cast<uint32_t>(w.x);
    if (static_cast<uint64_t>(w.y) + w.height > ho)
        w.height = ho - static_cast<uint32_t>(w.y);
    s.awbFaceWindow = w;
}

// Lays two white-balance windows over the face, both around its centre: window 2 with 0.4 and
// window 3 with 0.6 of its sides. They are the same driver windows that the exposure and
// white-balance commands reach under these indices.
void CAlgoControl::ConfigAWBWindow4FD(uint64_t ch, uint32_t set) {
    if (set >= kFEStatSets)
        return;
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    const sBTRect& f = s.awbFaceWindow;
    if (f.width && f.height) {
        const int32_t cx = f.x + static_cast<int32_t>(f.width / 2);
        const int32_t cy = f.y + static_cast<int32_t>(f.height / 2);
        constexpr struct {
            uint32_t window;
            float part;
        } kFaceWindows[] = {{2, 0.4f}, {3, 0.6f}};
        for (const auto& fwin : kFaceWindows) {
            const auto w = static_cast<uint32_t>(static_cast<float>(f.width) * fwin.part);
            const auto h = static_cast<uint32_t>(static_cast<float>(f.height) * fwin.part);
            // A part that comes out empty is passed over, and that window keeps its last setting.
            if (!w || !h)
                continue;
            // A face of 400 by 300 at (100, 100) has its centre at (300, 250). Window 2 becomes
            // 160 by 120 at (220, 190) and window 3 becomes 240 by 180 at (180, 160).
            const sBTRect r{cx - static_cast<int32_t>(w / 2), cy - static_cast<int32_t>(h / 2), w,
                            h};
            ConfigAWBWindow(ch, set, fwin.window, &r);
        }
        return;
    }
    // No face: both windows are switched off and parked in a corner.
    CISPFEStatsDrv* drv = DriversOf(ch).feStats[set];
    _FE_3A_Stats_Fennel* h = Hdr(s);
    for (uint32_t i : {2u, 3u}) {
        if (drv) {
            // ConfigAWBWindow switches the window on again when a face comes back.
            drv->AWBAECongfig(i, false);
            drv->AWBAEWindowCongfig(i, 0, 0, 100, 100);
        }
        if (h)
            h->awbWindowSize[i] = {};
    }
}

// Copies the origin of the tiles from the driver into the header. It must therefore follow the
// call that sets the driver's tile region; called earlier, it would describe the previous one.
void CAlgoControl::StatHdrTileOffsetUpdate(uint64_t ch, uint32_t set) {
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    CISPFEStatsDrv* drv = DriversOf(ch).feStats[set];
    _FE_3A_Stats_Fennel* h = Hdr(s);
    if (!drv || !h)
        return;
    sBTRect r{};
    drv->RegionGet(kFEStatTiles, &r);
    h->tileRegionX = static_cast<uint16_t>(r.x);
    h->tileRegionY = static_cast<uint16_t>(r.y);
}

// Stores one focus window, programs it and updates what depends on it: the dense grid on channels
// 0 and 1, and the resting places of the face window and the floating window. The commands for one
// window and for the whole list both come through here.
void CAlgoControl::UpdateAFWindow(uint64_t ch, const sBTRect& rect, uint32_t index, uint32_t set) {
    sDescr& d = pChDescr[ch];
    if (set >= kFEStatSets || index >= kAfWindows)
        return LogRefused(d, index >= kAfWindows ? "AF window" : "statistics set",
                          index >= kAfWindows ? index : set);
    sAlgoControlStatSet& s = d.statSet[set];
    // Equal rectangles mean that the face window rests at its configured place. This has to be
    // read before the window moves: the end of the method then moves both rectangles together, so
    // that the next comparison does not take the difference for a face.
    const bool faceInForce = s.af4FDWindowPrev == s.af4FDWindow;
    s.afWindow[index] = rect;
    ConfigAFWindow(ch, set, index, rect);
    _FE_3A_Stats_Fennel* h = Hdr(s);
    CISPFEStatsDrv* drv = DriversOf(ch).feStats[set];
    if (ch < 2 && h) {
        uint32_t x, y, w, hh;
        // Window 0 brings the grid back to its plain layout, over the whole region but ending at
        // three quarters, with the centre window as the region of interest.
        if (index == 0) {
            if (GetAdjustedPreISPCropInput(ch, set, &x, &y, &w, &hh) == 0 && w && hh) {
                ConfigDenseAFTile(ch, set, {x, y, x + w, y + hh}, y + Quarter(hh) + Half(hh));
                DenseAFCentre(h, x, y, w, hh);
            }
        } else if (index == 15 && rect.width && rect.height) {
            // The span for region of interest 2 runs from the start of window 0 to the end of
            // window 15. Window 0 must be in place by then, which CmdAFWindowsSet ensures by going
            // upwards through the list.
            const uint32_t ey = h->afWindowY[15] + h->afWindowSize[15].height;
            const uint32_t ex = h->afWindowX[15] + h->afWindowSize[15].width;
            const uint32_t sy = h->afWindowY[0], sx = h->afWindowX[0];
            // The grid is set again only if the span is not empty and reaches below three quarters
            // of the region, where the plain layout ends.
            if (ey > sy && ex > sx && GetAdjustedPreISPCropInput(ch, set, &x, &y, &w, &hh) == 0 &&
                w && hh && ey > y + Quarter(hh) + Half(hh)) {
                ConfigDenseAFTile(ch, set, {x, y, x + w, y + hh}, ey);
                DenseAFCentre(h, x, y, w, hh);
            }
            // These flags come after DenseAFCentre, which has just switched region of interest 2
            // off.
            h->denseAF.roiEnabled[0] = 1;
            h->afRoiRegion[2] = {sx, sy, ex, ey};
            h->denseAF.roiEnabled[1] = 0;
            h->denseAF.roiEnabled[2] = 1;
            h->denseAF.roiEnabled[3] = 0;
        }
    }
    if (!drv)
        return;
    const sStatGeometry g = GeomOf(s);
    // The window is read back from the driver and turned into image coordinates, so that the
    // resting place includes the alignment and limits that ConfigAFWindow applied.
    if (s.af4FDWindowIdx != kNoWindow && s.af4FDWindowIdx == index) {
        sBTRect r{};
        drv->AFWindowGet(index, &r);
        s.af4FDWindow = StatToImage(r, g);
        if (faceInForce)
            s.af4FDWindowPrev = s.af4FDWindow;
    }
    if (s.afFloatingWindowIdx != kNoWindow && s.afFloatingWindowIdx == index) {
        sBTRect r{};
        drv->AFWindowGet(index, &r);
        // The floating window gets its resting place in the same way, and the copy starts out
        // equal to it.
        s.afFloatingWindow = s.afFloatingWindowCopy = StatToImage(r, g);
    }
}

// ---- Handlers -------------------------------------------------------------------------------

// The set a command addresses, its driver and its header; a set past the two is refused.
#define STAT_SET(A)                                                     \
    sAlgoControlStatSet* s = f.StatSetOf(d, (A).set);                   \
    if (!s)                                                             \
        return;                                                         \
    CISPFEStatsDrv* drv = f.DriversOf(d.channelIndex).feStats[(A).set]; \
    _FE_3A_Stats_Fennel* hdr = Hdr(*s);                                 \
    (void)drv;                                                          \
    (void)hdr

// Returns true for an index below the count. Otherwise it logs the refusal under the given name,
// and the handler only has to return.
bool CAlgoControlStatCmd::IndexOk(CAlgoControl& f, const sDescr& d, uint32_t index, uint32_t count,
                                  const char* what) {
    if (index < count)
        return true;
    f.LogRefused(d, what, index);
    return false;
}

// STAT_SET declares s, drv and hdr and leaves the handler when the set is refused. After it s can
// be used directly, but drv and hdr may be null and are tested. Exposure and white-balance windows
// share one table and the same driver windows, so the later setting for an index replaces the
// earlier one.
void CAlgoControlStatCmd::CmdAEWindowSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindow>(args);
    STAT_SET(a);
    if (!IndexOk(f, d, a.index, kAEAWBWindows, "window"))
        return;
    s->aeAwbWindow[a.index] = a.rect;
    sBTRect r = a.rect;
    uint32_t cw, chh;
    if (CropApplies(*s, &cw, &chh))
        f.AdjustWindowForPreISPCrop(d.channelIndex, a.set, a.rect, &r);
    // The limits from CropApplies are replaced: here a crop counts as soon as it has a size, even
    // if it is as large as the input.
    cw = s->statInCrop.width ? s->statInCrop.width : s->statInSize[0];
    chh = s->statInCrop.height ? s->statInCrop.height : s->statInSize[1];
    const sStatCorners c = ExposureWindowToStat(r, cw, chh, s->xShift, s->yShift);
    if (hdr)
        hdr->aeWindowSize[a.index] = Extent(c.x1 - c.x0, c.y1 - c.y0);
    if (drv)
        drv->AWBAEWindowCongfig(a.index, c.x0, c.y0, c.x1, c.y1);
}

// The corners are plain shifts, without the rounding to four that ConfigAWBWindow applies. A start
// of 10 and a width of 100 at a shift of 1 give the columns 5 to 55.
void CAlgoControlStatCmd::CmdAWBWindowSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindow>(args);
    STAT_SET(a);
    if (!IndexOk(f, d, a.index, kAEAWBWindows, "window"))
        return;
    s->aeAwbWindow[a.index] = a.rect;
    sBTRect r = a.rect;
    uint32_t cw, chh;
    if (CropApplies(*s, &cw, &chh))
        f.AdjustWindowForPreISPCrop(d.channelIndex, a.set, a.rect, &r);
    const uint32_t x0 = static_cast<uint32_t>(r.x) >> s->xShift;
    const uint32_t y0 = static_cast<uint32_t>(r.y) >> s->yShift;
    // Added in 64 bits, so that the end cannot overflow before it is shifted down.
    const uint32_t x1 = static_cast<uint32_t>(r.x + static_cast<int64_t>(r.width)) >> s->xShift;
    const uint32_t y1 = static_cast<uint32_t>(r.y + static_cast<int64_t>(r.height)) >> s->yShift;
    if (hdr)
        hdr->awbWindowSize[a.index] = Extent(r.width >> s->xShift, r.height >> s->yShift);
    if (drv)
        drv->AWBAEWindowCongfig(a.index, static_cast<uint16_t>(x0), static_cast<uint16_t>(y0),
                                static_cast<uint16_t>(x1), static_cast<uint16_t>(y1));
}

// Without a driver the record stays as it came, and the poster hands back the rectangle it was
// given. Otherwise the answer is the driver's window in image coordinates, which may differ from
// the one set because of the shift and the rounding.
static void WindowGet(uint8_t* args, bool af, CISPFEStatsDrv* drv, const sAlgoControlStatSet& s) {
    auto a = ArgsOf<sArgsWindow>(args);
    if (!drv)
        return;
    sBTRect r{};
    if (af)
        drv->AFWindowGet(a.index, &r);
    else
        drv->AWBAEWindowGet(a.index, &r);
    a.rect = StatToImage(r, GeomOf(s));
    ArgsPut(args, a);
}

void CAlgoControlStatCmd::CmdAEWindowGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindow>(args);
    STAT_SET(a);
    WindowGet(args, false, drv, *s);
}
void CAlgoControlStatCmd::CmdAWBWindowGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    // Both kinds of window are the same windows in the driver, so one reading serves both.
    CmdAEWindowGet(f, d, args);
}
void CAlgoControlStatCmd::CmdAFWindowGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindow>(args);
    STAT_SET(a);
    WindowGet(args, true, drv, *s);
}

// The driver has one switch for a window of either kind, while the header has a flag and a size
// for exposure and for white balance separately. Disabling empties the size; enabling leaves it as
// it is.
void CAlgoControlStatCmd::CmdAEWindowEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindowEnable>(args);
    STAT_SET(a);
    if (!IndexOk(f, d, a.index, kAEAWBWindows, "window"))
        return;
    if (hdr && !a.enable)
        hdr->aeWindowSize[a.index] = {};
    if (drv)
        drv->AWBAECongfig(a.index, a.enable != 0);
    if (hdr)
        hdr->aeWindowEnabled[a.index] = a.enable;
}

// Makes the same driver call as CmdAEWindowEnable but marks the white-balance fields of the
// header.
void CAlgoControlStatCmd::CmdAWBWindowEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindowEnable>(args);
    STAT_SET(a);
    if (!IndexOk(f, d, a.index, kAEAWBWindows, "window"))
        return;
    if (hdr && !a.enable)
        hdr->awbWindowSize[a.index] = {};
    if (drv)
        drv->AWBAECongfig(a.index, a.enable != 0);
    if (hdr)
        hdr->awbWindowEnabled[a.index] = a.enable;
}

void CAlgoControlStatCmd::CmdAFWindowEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindowEnable>(args);
    STAT_SET(a);
    // The bound is the sixteen windows of the hardware, not the larger table that UpdateAFWindow
    // admits.
    if (!IndexOk(f, d, a.index, kHdrAFWindows, "AF window"))
        return;
    if (hdr && !a.enable)
        hdr->afWindowSize[a.index] = {};
    if (drv)
        drv->AFCongfig(a.index, a.enable != 0);
    if (hdr)
        hdr->afWindowEnabled[a.index] = a.enable;
}

void CAlgoControlStatCmd::CmdAFWindowSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsWindow>(args);
    // Nothing is checked here, because UpdateAFWindow refuses a bad set or index itself.
    f.UpdateAFWindow(d.channelIndex, a.rect, a.index, a.set);
}

void CAlgoControlStatCmd::CmdAFWindowsSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPointer>(args);
    STAT_SET(a);
    const auto* w = static_cast<const sCFEStatAFWindowsSet*>(a.data);
    // Without a list the mode and the windows stay as they are.
    if (!w)
        return;
    s->afWindowsMode = w->mode;
    for (uint32_t i = 0; i < kHdrAFWindows; i++) {
        // The upward order matters, since the span that window 15 sets up starts at window 0. A
        // disabled window is placed as well, which gives it a size in the header; the lines below
        // clear that again.
        f.UpdateAFWindow(d.channelIndex, w->window[i], i, a.set);
        if (hdr && !w->enable[i])
            hdr->afWindowSize[i] = {};
        if (drv)
            drv->AFCongfig(i, w->enable[i] != 0);
        if (hdr)
            hdr->afWindowEnabled[i] = w->enable[i];
    }
}

void CAlgoControlStatCmd::CmdAFFloatingWindowSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsMask>(args);
    STAT_SET(a);
    // Several bits may be set, but one window floats: the mask 0x0030 selects window 4. An empty
    // mask ends the floating, and ConfigAF4Floating then reports no window.
    const uint8_t bit = LowestBit(a.mask);
    s->afFloatingWindowIdx = bit == 0xFF ? kNoWindow : bit;
    if (s->afFloatingWindowIdx == kNoWindow || !drv)
        return;
    sBTRect r{};
    // The floating window begins where the driver has it now, expressed in image coordinates.
    drv->AFWindowGet(bit, &r);
    s->afFloatingWindow = StatToImage(r, GeomOf(*s));
}

void CAlgoControlStatCmd::CmdStatDPRConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsDPR>(args);
    STAT_SET(a);
    if (drv)
        drv->DPRThresholdSet(a.channel, a.threshold, a.value);
}

void CAlgoControlStatCmd::CmdStatComponentEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsComponent>(args);
    // These numbers have no switch here and are passed over before the set is even looked up.
    // Component 9, the thumbnails, is enabled one thumbnail at a time by
    // CmdStatThumbnailConfigSet.
    if (a.component > 12 || a.component == 7 || a.component == 9 || a.component == 11)
        return;
    STAT_SET(a);
    if (!drv)
        return;
    const bool e = a.enable != 0;
    // The histograms and the row sums are also marked in the header; the other units are switched
    // in the driver alone.
    switch (a.component) {
    case 0:
        drv->DPREnable(e);
        break;
    case 1:
        drv->BLCGet()->Enable(e);
        break;
    case 2:
        // One component number covers two driver units, here as in CmdStatComponentRegionSet, so
        // they cannot be switched separately by this command.
        drv->IBLCGet()->Enable(e);
        drv->AFIBLCGet()->Enable(e);
        break;
    case 3:
        drv->ColorHistogramEnable(e);
        if (hdr)
            hdr->colorHistogramEnabled = a.enable;
        break;
    case 4:
        drv->LumaRowSumEnable(e);
        if (hdr)
            hdr->rowSumsEnabled = a.enable;
        break;
    case 5:
        drv->HistogramEnable(e);
        if (hdr)
            hdr->histogramEnabled = a.enable;
        break;
    case 6:
        drv->Histogram1Enable(e);
        if (hdr)
            hdr->histogram1Enabled = a.enable;
        break;
    case 8:
        drv->LSCGet()->Enable(e);
        break;
    case 10:
        drv->LocalHistogramEnable(e);
        if (hdr)
            hdr->localHistogramEnabled = a.enable;
        break;
    case 12:
        drv->SlinEnable(e);
        break;
    default:
        break;
    }
}

// The rectangle arrives in image coordinates. It is kept in that form, so that it can be converted
// again for another crop or shift, and RegionToStat gives the corners for the driver.
void CAlgoControlStatCmd::CmdStatComponentRegionSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsComponent>(args);
    if (a.component < 1 || a.component > 15 || a.component == 12 || a.component == 14)
        return;
    STAT_SET(a);
    // Component 13 is the exception and is not kept in the set.
    if (a.component != 13)
        s->statRegion[a.component] = a.rect;
    const sStatGeometry g = GeomOf(*s);
    const sStatCorners c = RegionToStat(a.rect, g);
    // The header describes thumbnails, local histogram and component 11 by this shifted size, but
    // the row and column sums by the converted corners.
    const uint32_t sw = a.rect.width >> g.xs, sh = a.rect.height >> g.ys;
    switch (a.component) {
    case 1:
        if (drv)
            drv->BLCGet()->RegionSet(c.x0, c.y0, c.x1, c.y1);
        break;
    case 2:
        if (drv) {
            drv->IBLCGet()->RegionSet(c.x0, c.y0, c.x1, c.y1);
            drv->AFIBLCGet()->RegionSet(c.x0, c.y0, c.x1, c.y1);
        }
        break;
    case 3:
        if (drv)
            drv->ColorHistogramRegionSet(c.x0, c.y0, c.x1, c.y1);
        break;
    case 4:
        if (drv)
            drv->LumaRowSumRegionSet(c.x0, c.y0, c.x1, c.y1);
        if (hdr) {
            // The number of row sums is the height of the converted region, and the number of
            // column sums is its width.
            hdr->rowSumsSize = static_cast<uint16_t>(c.y1 - c.y0);
            hdr->columnSumsSize = static_cast<uint16_t>(c.x1 - c.x0);
        }
        break;
    case 5:
        if (drv)
            drv->HistogramRegionSet(c.x0, c.y0, c.x1, c.y1);
        break;
    case 6:
        if (drv)
            drv->Histogram1RegionSet(c.x0, c.y0, c.x1, c.y1);
        break;
    case 7:
        if (drv)
            drv->TileRegisonSet(c.x0, c.y0, c.x1, c.y1);
        // Has to follow the driver call above, because the header's tile origin is read back from
        // the driver.
        f.StatHdrTileOffsetUpdate(d.channelIndex, a.set);
        break;
    case 8:
        if (drv)
            drv->LSCGet()->RegionSet(c.x0, c.y0, c.x1, c.y1);
        break;
    case 9:
        if (drv)
            drv->ThumbnailRegionSet(c.x0, c.y0, c.x1, c.y1);
        if (hdr) {
            hdr->thumbnailX = c.x0;
            hdr->thumbnailY = c.y0;
            hdr->thumbnailRegionSize = Extent(sw, sh);
        }
        break;
    case 10:
        if (drv)
            drv->LocalHistRegionSet(c.x0, c.y0, c.x1, c.y1);
        if (hdr)
            hdr->localHistogramRegionSize = Extent(sw, sh);
        break;
    case 11:
        // The engine's statistics block has no fixed-pattern noise unit: the region is kept
        // and described in the header only.
        if (hdr)
            hdr->fpnsRegionSize = Extent(sw, sh);
        break;
    case 13:
        if (drv)
            drv->SDECRegionSet(static_cast<uint16_t>(a.rect.x), static_cast<uint16_t>(a.rect.y),
                               static_cast<uint16_t>(a.rect.x + a.rect.width),
                               static_cast<uint16_t>(a.rect.y + a.rect.height));
        break;
    case 15:
        // The dense grid exists on channels 0 and 1, unless it is switched off for the set.
        // Elsewhere the header must say that there is none.
        if (s->denseAFOff || d.channelIndex > 1) {
            DenseAFClear(hdr);
        } else {
            const uint32_t w = c.x1 - c.x0, h = c.y1 - c.y0;
            // The grid is given the whole region, together with the row at which the centre window
            // ends.
            f.ConfigDenseAFTile(d.channelIndex, a.set, {c.x0, c.y0, c.x0 + w, c.y0 + h},
                                c.y0 + Quarter(h) + Half(h));
            DenseAFCentre(hdr, c.x0, c.y0, w, h);
        }
        break;
    default:
        break;
    }
}

// Asks the driver rather than the stored region, so the answer shows what is programmed. Without a
// driver the record goes back unchanged.
void CAlgoControlStatCmd::CmdStatComponentRegionGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsComponent>(args);
    STAT_SET(a);
    if (!drv)
        return;
    sBTRect r{};
    drv->RegionGet(static_cast<eCFEStatComponent>(a.component), &r);
    const sStatGeometry g = GeomOf(*s);
    if (a.component == 13)
        a.rect = {g.ox + r.x, g.oy + r.y, r.width, r.height};
    else
        a.rect = StatToImage(r, g);
    ArgsPut(args, a);
}

void CAlgoControlStatCmd::CmdAWBAEPixelFilterSel(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPixelSelect>(args);
    STAT_SET(a);
    if (drv)
        drv->AWBAEPixelFilterSel(a.window, a.select.select[0], a.select.select[1],
                                 a.select.select[2], a.select.select[3]);
}

void CAlgoControlStatCmd::CmdStatTilePixelFilterSel(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPixelSelect>(args);
    STAT_SET(a);
    if (drv)
        drv->TilePixelFilterSel(a.select.select[0], a.select.select[1], a.select.select[2],
                                a.select.select[3]);
}

void CAlgoControlStatCmd::CmdStatTileIntervalSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTile>(args);
    STAT_SET(a);
    // The intervals are kept in image pixels and shifted for the driver, which takes the rows
    // first. An interval of 64 columns at a shift of 1 becomes 32.
    s->tileIntervalX = a.x;
    s->tileIntervalY = a.y;
    if (drv)
        drv->TileIntervalSet(static_cast<uint16_t>(a.y >> s->yShift),
                             static_cast<uint16_t>(a.x >> s->xShift));
}

// Sets the region of a component as command 118 does.
void CAlgoControlStatCmd::RegionAsCommand(CAlgoControl& f, sDescr& d, uint32_t set,
                                          uint32_t component, const sBTRect& rect) {
    // Handlers take their arguments as raw bytes, so the record is packed here as a poster would
    // pack it. The handler is then called directly and not posted.
    sArgsComponent c{rect, set, component, 0};
    uint8_t record[sizeof(c)];
    ArgsPut(record, c);
    CAlgoControlStatCmd::CmdStatComponentRegionSet(f, d, record);
}

// Sets the interval and the region in one command. The set is checked first, so that a bad one is
// turned away once and not by both handlers in turn.
void CAlgoControlStatCmd::CmdStatTileSetup(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTile>(args);
    if (!f.StatSetOf(d, a.set))
        return;
    CmdStatTileIntervalSet(f, d, args);
    RegionAsCommand(f, d, a.set, kFEStatTiles, a.rect);
}

// The record's intervals play no part. The rectangle becomes the region of component 15, and the
// dense grid and the centre window follow from it as they do there.
void CAlgoControlStatCmd::CmdStatAFTileSetup(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTile>(args);
    if (!f.StatSetOf(d, a.set))
        return;
    RegionAsCommand(f, d, a.set, 15, a.rect);
}

static sBTRect FromRect16(const sRect16& r) {
    return {r.x, r.y, r.width, r.height};
}

// A zoom moves the crop-scale window, the tiles, the dense focus grid, the histogram and the
// thumbnails at once; the per-frame set-up then programs the set again.
void CAlgoControlStatCmd::CmdStatZoomUpdate(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsZoom>(args);
    STAT_SET(a);
    const sStatGeometry g = GeomOf(*s);
    ZoomCropScale(*s, hdr, a.a, a.b, FromRect16(a.crop));

    const sBTRect tiles = FromRect16(a.tiles);
    s->tileIntervalX = a.tileX;
    s->tileIntervalY = a.tileY;
    // Region and intervals are stored in image pixels, just as the separate tile commands store
    // them, and TileGridOf converts them together for the driver.
    s->statRegion[kFEStatTiles] = tiles;
    const sTileGrid grid = TileGridOf(tiles, a.tileX, a.tileY, g);
    if (drv) {
        drv->TileIntervalSet(grid.intervalY, grid.intervalX);
        drv->TileRegisonSet(grid.region.x0, grid.region.y0, grid.region.x1, grid.region.y1);
    }
    // Comes after the driver has its new tile region, because the origin is read back from it.
    f.StatHdrTileOffsetUpdate(d.channelIndex, a.set);

    // Must be stored before the calls below, since GetAdjustedPreISPCropInput takes the region
    // from the set and not from the command.
    s->statRegion[15] = FromRect16(a.denseAF);
    if (s->denseAFOff || d.channelIndex > 1) {
        DenseAFClear(hdr);
    } else if (hdr) {
        uint32_t x, y, w, h;
        // An empty dense region leaves the grid and the centre window as they were.
        if (f.GetAdjustedPreISPCropInput(d.channelIndex, a.set, &x, &y, &w, &h) == 0 && w && h) {
            f.ConfigDenseAFTile(d.channelIndex, a.set, {x, y, x + w, y + h},
                                y + Quarter(h) + Half(h));
            DenseAFCentre(hdr, x, y, w, h);
        }
        hdr->denseAF.roiEnabled[3] = 0;
    }

    // The histogram region starts on four pixels.
    const sBTRect hist = FromRect16(a.histogram);
    s->statRegion[5] = hist;
    const sStatCorners hc = RegionToStat(hist, g);
    // The start moves down to a multiple of four while the end stays, so the region may grow by up
    // to three columns and three rows. A start of 50 becomes 48.
    if (drv)
        drv->HistogramRegionSet(static_cast<uint16_t>(hc.x0 & ~3u),
                                static_cast<uint16_t>(hc.y0 & ~3u), hc.x1, hc.y1);

    const sBTRect th = FromRect16(a.thumbnail);
    s->statRegion[9] = th;
    // The factors are kept in image pixels. ThumbnailGridOf turns them and the region into what
    // the driver and the header take.
    s->thumbDownsample[0] = a.thumbX;
    s->thumbDownsample[1] = a.thumbY;
    const sThumbnailGrid t =
        ThumbnailGridOf(th, a.thumbX, a.thumbY, s->statInSize[0], s->statInSize[1], g);
    if (drv) {
        drv->ThumbnailRegionSet(t.region.x0, t.region.y0, t.region.x1, t.region.y1);
        drv->ThumbnailDownsampleFactorSet(t.columns, t.rows);
    }
    if (hdr) {
        hdr->thumbnailX = t.region.x0;
        hdr->thumbnailY = t.region.y0;
        hdr->thumbnailRegionSize = Extent(t.width, t.height);
        hdr->thumbnailFactorX = t.columns;
        hdr->thumbnailFactorY = t.rows;
    }
    s->decimationUpdate = 1;
}

void CAlgoControlStatCmd::CmdStatDecimationClipPreserveSet(CAlgoControl& f, sDescr& d,
                                                           uint8_t* args) {
    const auto a = ArgsOf<sArgsEnable>(args);
    STAT_SET(a);
    if (drv)
        drv->DecimationClipPreserveSet(a.enable != 0);
}

void CAlgoControlStatCmd::CmdStatConfigGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsConfig>(args);
    STAT_SET(a);
    // The header is filled first, and the sizes for the answer are gathered after that.
    f.StatHdrBufferFill(d.channelIndex, a.set);
    a.config.bufferSize = s->statBufferSize;
    a.config.leastSize = f.StatLeastBufferSize(d.channelIndex, a.set);
    a.config.alignment = 64;
    ArgsPut(args, a);
}

// The six values are, in the order in which StatBLCConfig packs them, two black levels, the low
// and the high clip, the white level and the bit depth. Black and white are widened to 16 bits,
// while the clips go to the driver as given.
void CAlgoControlStatCmd::CmdStatBLCConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsBlack>(args);
    STAT_SET(a);
    const uint32_t bits = a.value[5];
    // Tested against the length of the set's own table, because the results are stored there even
    // when the channel has no driver.
    if (a.colorChannel >= std::size(s->statBlcScale))
        return f.LogRefused(d, "colour channel", a.colorChannel);
    // Below 8 bits the white level's widening would shift by a negative count.
    if (bits < 8 || bits > 16)
        return f.LogRefused(d, "bit depth", bits);
    const uint32_t sh = 16 - bits;
    const uint32_t black = a.value[0] << sh, black2 = a.value[1] << sh;
    // The top bits are repeated in the gap below, so that full white stays full. At 10 bits, 1023
    // << 6 is 65472 and 1023 >> 4 is 63, together 65535.
    const uint32_t white = (a.value[4] << sh) | (a.value[4] >> (bits - sh));
    const uint32_t range = white - black + 1;
    // The factor stretches the range from black to white over the full 16 bits and has 16
    // fractional bits itself. Black 64 at 10 bits is 4096, the range is 61440 and the factor
    // 69905, about 1.067. A range of zero gives a factor of zero instead of a division by zero.
    const uint32_t scale = range ? static_cast<uint32_t>((uint64_t{1} << 32) / range) : 0;
    const uint32_t k = a.colorChannel;
    // Stored before the driver is tested, so the set knows its levels in either case.
    s->statBlcScale[k] = scale;
    s->statBlcBlack[k] = black;
    s->statBlcBlack2[k] = black2;
    if (!drv)
        return;
    CISPGOCDrv* blc = drv->BLCGet();
    const auto c = static_cast<eColorChannel>(k);
    // The caller's gain and the stretching are combined into one factor: a gain of 4096 with 69905
    // gives 4369.
    blc->GainSet(c, static_cast<uint16_t>(static_cast<uint32_t>(scale * a.gain) >> 16));
    // Black is removed by adding its negative, written in 17 bits: 4096 becomes 0x1F000.
    blc->OffsetsSet(c, (0u - black) & 0x1FFFF, (0u - black2) & 0x1FFFF);
    blc->ClipsSet(c, a.value[2], a.value[3]);
}

// Serves two driver units, chosen by af. The values go to the driver as given and are not kept in
// the set, and the last two values of the record are not read.
void CAlgoControlStatCmd::InverseBlack(CAlgoControl& f, sDescr& d, uint8_t* args, bool af) {
    const auto a = ArgsOf<sArgsBlack>(args);
    if (!f.StatSetOf(d, a.set))
        return;
    if (a.colorChannel >= kColorChannelCount)
        return f.LogRefused(d, "colour channel", a.colorChannel);
    CISPFEStatsDrv* drv = f.DriversOf(d.channelIndex).feStats[a.set];
    if (!drv)
        return;
    CISPGOCDrv* goc = af ? drv->AFIBLCGet() : drv->IBLCGet();
    const auto c = static_cast<eColorChannel>(a.colorChannel);
    goc->GainSet(c, a.gain);
    goc->OffsetsSet(c, a.value[0], a.value[1]);
    goc->ClipsSet(c, a.value[2], a.value[3]);
}

void CAlgoControlStatCmd::CmdStatIBLCConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    InverseBlack(f, d, args, false);
}
void CAlgoControlStatCmd::CmdStatAFIBLCConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    InverseBlack(f, d, args, true);
}

// The grid's cell size, offset and spacing are kept in image pixels and then shifted for the
// driver. The table itself is handed over last, after the grid it belongs to.
void CAlgoControlStatCmd::CmdStatLSCConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsLSC>(args);
    STAT_SET(a);
    const sCLSCConfig& c = a.config;
    s->lscCellSize[0] = c.cellWidth;
    s->lscCellSize[1] = c.cellHeight;
    s->lscGridOffset[0] = c.gridOffsetX;
    s->lscGridOffset[1] = c.gridOffsetY;
    s->lscGridSpacing[0] = c.spacingX;
    s->lscGridSpacing[1] = c.spacingY;
    if (!drv)
        return;
    const sStatGeometry g = GeomOf(*s);
    const uint32_t dx = uint32_t{c.cellWidth} >> g.xs, dy = uint32_t{c.cellHeight} >> g.ys;
    // A reciprocal with 32 fractional bits, taken over cell + 1: a cell of 31 gives 2^32 / 32 =
    // 134217728. An empty cell gives 0.
    auto interval = [](uint32_t cell) {
        return cell ? static_cast<uint32_t>((uint64_t{1} << 32) / (cell + 1)) : 0u;
    };
    // Expresses a distance in cells with 15 fractional bits; it is calculated with 17 and rounded
    // in the last line. Four pixels at a cell of 32 give 4 * 2^17 / 32 = 16384 and from that 4096.
    // An empty cell gives 0, because it cannot be divided by.
    auto offset = [](int32_t origin, uint16_t grid, uint8_t shift, uint32_t cell) {
        if (!cell)
            return 0u;
        const uint32_t q =
            static_cast<uint32_t>((static_cast<uint32_t>(origin + grid) >> shift) << 17) / cell;
        return ((q / 2) + 1) / 2;
    };
    CISPLSCDrv* lsc = drv->LSCGet();
    lsc->GridIntervalSet(interval(dx), interval(dy));
    lsc->GridOffsetSet(offset(g.ox, c.gridOffsetX, g.xs, dx),
                       offset(g.oy, c.gridOffsetY, g.ys, dy));
    lsc->GridSpacingSet(static_cast<uint16_t>(c.spacingX >> g.xs),
                        static_cast<uint16_t>(c.spacingY >> g.ys));
    lsc->ConfigFirstPix(static_cast<eFEFirstPixelType>(c.firstPixel));
    lsc->LSCTableSet(c.table, c.tableBytes);
}

void CAlgoControlStatCmd::CmdStatPixelFilterConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPixelFilter>(args);
    STAT_SET(a);
    if (!drv)
        return;
    const sCFEStatPixelFilterConfig& c = a.config;
    // The three calls describe one and the same filter, so they must carry the same index: first
    // its condition and enable, then the luma range, then the window.
    drv->PixelFilterConfig(c.index, c.color, c.condition, c.enable != 0);
    drv->PixelFilterLumaMinMaxConfig(c.index, c.lumaMin, c.lumaMax);
    drv->PixelFilterWinConfig(c.index, c.window[0], c.window[1], c.window[2], c.window[3],
                              c.windowOffset[0], c.windowOffset[1], c.windowOffset[2],
                              c.windowOffset[3]);
}

void CAlgoControlStatCmd::CmdStatCSCConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsCSC>(args);
    STAT_SET(a);
    if (!drv)
        return;
    const auto rec = SameBytes<CISPFEStatsDrv::sFEStatCSCConfig>(a.config);
    drv->CSCSet(&rec);
    // The coefficients are read back from the driver, so that the set holds what the driver has
    // made of the record.
    drv->CCMCoefficientsGet(s->statCscCoeff);
}
void CAlgoControlStatCmd::CmdStatCSC2ConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsCSC2>(args);
    STAT_SET(a);
    if (!drv)
        return;
    const auto rec = SameBytes<CISPFEStatsDrv::sFEStatCSC2Config>(a.config);
    drv->CSC2Set(&rec);
    // Kept in a field of its own, so the two conversions do not overwrite each other's
    // coefficients.
    drv->csc2CoefficientsGet(s->statCsc2Coeff);
}
void CAlgoControlStatCmd::CmdStatCSCConfigGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsCSC>(args);
    STAT_SET(a);
    if (!drv)
        return;
    // The record starts from zero, so that a field the driver does not fill comes back as zero and
    // not as chance bytes.
    CISPFEStatsDrv::sFEStatCSCConfig rec{};
    drv->CSCGet(&rec);
    a.config = SameBytes<sCFEStatCSCConfig>(rec);
    // Puts the answer into the posted record, from which StatCSCConfigGet copies it to the caller.
    ArgsPut(args, a);
}
void CAlgoControlStatCmd::CmdStatCSC2ConfigGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsCSC2>(args);
    STAT_SET(a);
    if (!drv)
        return;
    CISPFEStatsDrv::sFEStatCSC2Config rec{};
    drv->CSC2Get(&rec);
    a.config = SameBytes<sCFEStatCSC2Config>(rec);
    ArgsPut(args, a);
}
void CAlgoControlStatCmd::CmdStatColorHistConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsColorHist>(args);
    STAT_SET(a);
    if (!drv)
        return;
    // The setting goes straight to the driver and is not kept in the set.
    const auto rec = SameBytes<CISPFEStatsDrv::sFEStatColorHistConfig>(a.config);
    drv->SetColorHistConfig(&rec);
}
void CAlgoControlStatCmd::CmdStatColorHistConfigGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsColorHist>(args);
    STAT_SET(a);
    if (!drv)
        return;
    CISPFEStatsDrv::sFEStatColorHistConfig rec{};
    drv->GetColorHistConfig(&rec);
    a.config = SameBytes<sCFEStatColorHistConfig>(rec);
    ArgsPut(args, a);
}

void CAlgoControlStatCmd::CmdStatCSCGammaSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTable>(args);
    STAT_SET(a);
    // The field called first carries the number of entries, as StatCSCGammaSet packs it. A null
    // table drops the command.
    if (drv && a.table)
        drv->SetCSCGamma(static_cast<uint16_t*>(a.table), a.first);
}

void CAlgoControlStatCmd::CmdStatHist0ConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsHist0>(args);
    STAT_SET(a);
    if (!drv)
        return;
    for (uint32_t i = 0; i < 3; i++)
        drv->HistogramScaleOffsetSet(i, a.config.scale[i], a.config.offset[i]);
    drv->HistogramConfig(a.config.color);
}
void CAlgoControlStatCmd::CmdStatHist0ConfigGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPointer>(args);
    STAT_SET(a);
    // The answer is written straight through the caller's pointer and not through the record, so
    // the caller's structure must stay valid until the handler has run. Without a driver or a
    // pointer nothing is written.
    auto* out = static_cast<sCFEStatHist0Config*>(a.data);
    if (!drv || !out)
        return;
    for (uint32_t i = 0; i < 3; i++)
        drv->HistogramScaleOffsetGet(i, &out->scale[i], &out->offset[i]);
    eFEStatsColor color = 0;
    drv->HistogramConfigGet(&color);
    out->color = color;
}
void CAlgoControlStatCmd::CmdStatHist1ConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsHist1>(args);
    STAT_SET(a);
    if (!drv)
        return;
    for (uint32_t i = 0; i < 4; i++)
        drv->Histogram1ScaleOffsetSet(i, a.config.scale[i], a.config.offset[i]);
}
void CAlgoControlStatCmd::CmdStatHist1ConfigGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPointer>(args);
    STAT_SET(a);
    // Writes to the caller's structure directly, as CmdStatHist0ConfigGet does, but for four pairs
    // of scale and offset.
    auto* out = static_cast<sCFEStatHist1Config*>(a.data);
    if (!drv || !out)
        return;
    for (uint32_t i = 0; i < 4; i++)
        drv->Histogram1ScaleOffsetGet(i, &out->scale[i], &out->offset[i]);
}

void CAlgoControlStatCmd::CmdStatSlinMemSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTable>(args);
    STAT_SET(a);
    // The table is passed on by address, so it must stay valid until this call has read it.
    if (drv && a.table)
        drv->SLinMemAccess(4, static_cast<uint32_t*>(a.table), a.second, a.first, true);
}

// This generation's block has no two-dimensional focus filter: its driver takes the setting and
// programs nothing, and a read leaves the caller's coefficients as they were.
void CAlgoControlStatCmd::CmdAF2DFilterCoefSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFilter2D>(args);
    STAT_SET(a);
    if (drv)
        drv->SetAF2DFilterCoef();
}
// Nothing is put back into the record, so AF2DFilterCoefGet returns the coefficients it sent.
void CAlgoControlStatCmd::CmdAF2DFilterCoefGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFilter2D>(args);
    STAT_SET(a);
    if (drv)
        drv->GetAF2DFilterCoef();
}

void CAlgoControlStatCmd::CmdAFHorzFiltCoefSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsHorzCoef>(args);
    STAT_SET(a);
    if (!drv)
        return;
    drv->AFHorzFiltCoefSet(a.coef);
    // Read back into the set after the driver has taken them, as CmdStatCSCConfigSet does with its
    // coefficients.
    drv->AFHorzFiltCoefGet(s->afHorzFiltCoeff);
}
void CAlgoControlStatCmd::CmdAFHorzFiltEnableSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsBytes>(args);
    STAT_SET(a);
    if (drv)
        drv->AFHorzFiltEnableSet(a.value[0] != 0, a.value[1] != 0, a.value[2] != 0,
                                 a.value[3] != 0);
}
void CAlgoControlStatCmd::CmdAFHorzFiltSumModeSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsHorzSumMode>(args);
    STAT_SET(a);
    if (drv)
        drv->AFHorzFiltSumModeSet(a.mask, a.flag[0] != 0, a.flag[1] != 0, a.flag[2] != 0,
                                  a.flag[3] != 0);
}
void CAlgoControlStatCmd::CmdAFHorzFiltThdSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFour16>(args);
    STAT_SET(a);
    if (drv)
        drv->AFHorzFiltThdSet(a.value[0], a.value[1], a.value[2], a.value[3]);
}

void CAlgoControlStatCmd::CmdAFBayerYSumModeSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsMask>(args);
    STAT_SET(a);
    if (!drv)
        return;
    // Bit i selects window i: the mask 0x0005 sets windows 0 and 2 and leaves the others as they
    // are. An empty mask does nothing.
    for (uint16_t i = 0; i < 16; i++)
        if (a.mask & (1u << i))
            drv->AFBayerYSumModeSet(i, a.a, a.b);
}
void CAlgoControlStatCmd::CmdAFCamYSumModeSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsMask>(args);
    STAT_SET(a);
    if (!drv)
        return;
    // The mask works as in CmdAFBayerYSumModeSet; the two modes are set separately for the same
    // window.
    for (uint16_t i = 0; i < 16; i++)
        if (a.mask & (1u << i))
            drv->AFCamYSumModeSet(i, a.a, a.b);
}
void CAlgoControlStatCmd::CmdAFSumEnableSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsEnable>(args);
    STAT_SET(a);
    if (drv)
        drv->AFSumEnableSet(a.enable != 0);
}
void CAlgoControlStatCmd::CmdAFSum2EnableSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsEnable>(args);
    STAT_SET(a);
    if (drv)
        drv->AFSum2EnableSet(a.enable != 0);
}
void CAlgoControlStatCmd::CmdAFCountValidPixEnableSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsEnable>(args);
    STAT_SET(a);
    if (drv)
        drv->AFCountValidPixEnableSet(a.enable != 0);
}
void CAlgoControlStatCmd::CmdAFCamYOutputFunctionSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    // The record has room for six bytes; four are used here and all six by the Bayer counterpart
    // below.
    const auto a = ArgsOf<sArgsBytes>(args);
    STAT_SET(a);
    if (drv)
        drv->AFCamYOutputFunctionSet(a.value[0], a.value[1], a.value[2], a.value[3]);
}
void CAlgoControlStatCmd::CmdAFBayerYOutputFunctionSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsBytes>(args);
    STAT_SET(a);
    if (drv)
        drv->AFBayerYOutputFunctionSet(a.value[0], a.value[1], a.value[2], a.value[3], a.value[4],
                                       a.value[5]);
}

void CAlgoControlStatCmd::CmdStatThumbnailConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsThumbnail>(args);
    STAT_SET(a);
    const sCFEStatThumbnailConfig& c = a.config;
    // Checked first, because the index goes into the header's array of flags.
    if (c.index >= kStatThumbnailCount)
        return f.LogRefused(d, "thumbnail", c.index);
    if (hdr) {
        // The count moves when the stored flag differs from the new one, so repeating a command
        // with the same value does not count a thumbnail twice. The flag is therefore updated
        // after the comparison.
        if (hdr->thumbnailEnabled[c.index] != c.enable)
            hdr->thumbnailCount += c.enable ? 1 : -1;
        hdr->thumbnailEnabled[c.index] = c.enable;
    }
    if (drv) {
        drv->ThumbnailEnable(c.index, c.enable != 0);
        drv->ThumbnailConfig(c.index, c.generator, c.input);
    }
}

void CAlgoControlStatCmd::CmdStatThumbnailDownsampleSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPair16>(args);
    STAT_SET(a);
    // The factors are kept in image pixels, while header and driver get them shifted: 16 at a
    // shift of 1 becomes 8.
    s->thumbDownsample[0] = a.a;
    s->thumbDownsample[1] = a.b;
    const auto fx = static_cast<uint16_t>(a.a >> s->xShift);
    const auto fy = static_cast<uint16_t>(a.b >> s->yShift);
    if (hdr) {
        hdr->thumbnailFactorX = fx;
        hdr->thumbnailFactorY = fy;
    }
    if (drv)
        drv->ThumbnailDownsampleFactorSet(fx, fy);
}

void CAlgoControlStatCmd::CmdStatLocalhistConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsLocalHist>(args);
    STAT_SET(a);
    // The block size is handled like the thumbnail factors: kept in image pixels, described and
    // programmed after the shift.
    s->localHistBlock[0] = a.config.blockWidth;
    s->localHistBlock[1] = a.config.blockHeight;
    const auto w = static_cast<uint16_t>(a.config.blockWidth >> s->xShift);
    const auto h = static_cast<uint16_t>(a.config.blockHeight >> s->yShift);
    if (hdr) {
        hdr->localHistogramBlockWidth = w;
        hdr->localHistogramBlockHeight = h;
    }
    if (drv) {
        drv->LocalHistogramConfig(a.config.input);
        drv->LocalHistogramBlockSizeSet(w, h);
    }
}

// This generation's statistics block has no fixed-pattern-noise unit: its configuration and
// region are kept for the set, and the region is described in the header.
void CAlgoControlStatCmd::CmdFPNSConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFPNS>(args);
    STAT_SET(a);
    std::memcpy(s->fpnsConfig, &a.config, sizeof(s->fpnsConfig));
}

void CAlgoControlStatCmd::CmdFPNSSizeSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFPNSSize>(args);
    STAT_SET(a);
    // Stores and describes the same region as component 11 of CmdStatComponentRegionSet, so the
    // later of the two commands counts.
    s->statRegion[11] = a.rect;
    if (hdr)
        hdr->fpnsRegionSize = Extent(a.rect.width >> s->xShift, a.rect.height >> s->yShift);
}

// ---- Face detection -------------------------------------------------------------------------

void CAlgoControlStatCmd::CmdFDEnable(CAlgoControl&, sDescr& d, uint8_t* args) {
    // Without the configurator, or on hardware without the block, a request to enable is stored as
    // off. The caller gets no error for it.
    const CSystemConfigurator* config = CSystemConfigurator::instance;
    const bool supported = config && const_cast<CSystemConfigurator*>(config)->IsHWBlockSupported(
                                         ISP_HW_BLOCK_FACE_DETECTION);
    d.FD = supported ? ArgsOf<sArgsFDEnable>(args).enable : 0;
}

void CAlgoControlStatCmd::CmdSetFDOutputSize(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFDOutputSize>(args);
    CISPAHFDDrv* fd = f.DriversOf(d.channelIndex).fd;
    if (!fd)
        return;
    // The driver receives the output size and its double, and writes the four map sizes into the
    // descriptor, where CmdGetFDMapSize finds them. Without a driver the earlier sizes stay.
    fd->SetPREOutputSize(a.width, a.height, static_cast<uint16_t>(2 * a.width),
                         static_cast<uint16_t>(2 * a.height), &d.fdMapSize[0], &d.fdMapSize[1],
                         &d.fdMapSize[2], &d.fdMapSize[3]);
    d.fdPREMapSize = fd->GetPREMapSize();
}

void CAlgoControlStatCmd::CmdSetFDCropRegion(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFDCropRegion>(args);
    d.fdInputSize[0] = a.inputWidth;
    d.fdInputSize[1] = a.inputHeight;
    d.fdCropRegion = a.rect;
    sBTRect crop = a.rect;
    // With halfWidth the columns are halved and made even, while the rows stay: x = 103 becomes 51
    // and then 50.
    if (a.halfWidth) {
        crop.x = (a.rect.x / 2) & ~1;
        crop.width = (a.rect.width / 2) & ~1u;
    }
    if (CISPAHFDDrv* fd = f.DriversOf(d.channelIndex).fd)
        fd->SetInputPictureSize(static_cast<uint16_t>(a.inputWidth >> (a.halfWidth ? 1 : 0)),
                                a.inputHeight, &crop);
    // The descriptor keeps the region and the input size at full width, together with the mark
    // that they have to be halved for the driver.
    d.fdCropArg = a.value;
    d.fdHalfWidth = a.halfWidth;
}

void CAlgoControlStatCmd::CmdGetFDMapSize(CAlgoControl&, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFDMapSize>(args);
    // The sizes are written straight into the caller's variables, and a null pointer means that
    // the size is not wanted.
    for (size_t i = 0; i < 4; i++)
        if (a.out[i])
            *a.out[i] = d.fdMapSize[i];
}

void CAlgoControlStatCmd::CmdQueryFDMapSize(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsFDQueryMapSize>(args);
    CISPAHFDDrv* fd = f.DriversOf(d.channelIndex).fd;
    // The driver gets four usable addresses in any case; sizes that the caller did not ask for end
    // up here. The descriptor is not changed, so a query does not disturb the sizes that
    // CmdSetFDOutputSize has left.
    uint16_t sink[4];
    for (size_t i = 0; i < 4; i++)
        if (!a.out[i])
            a.out[i] = &sink[i];
    if (fd)
        fd->GetActualMapSize(
            a.a, a.b, &a.rect, a.width, a.height, static_cast<uint16_t>(2 * a.width),
            static_cast<uint16_t>(2 * a.height), a.out[0], a.out[1], a.out[2], a.out[3]);
}

void CAlgoControlStatCmd::CmdBEIFPixelFormatSet(CAlgoControl&, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsBEIFFormat>(args);
    d.beifPixelFormat[0] = a.format[0];
    d.beifPixelFormat[1] = a.format[1];
}

#undef STAT_SET

// ---- Posters, in the caller's task -----------------------------------------------------------

int CAlgoControl::AEPixelThresholdSet(size_t ch, uint32_t set, uint32_t a, uint32_t b,
                                      uint8_t flag) {
    // The caller's flag goes through to PostCmd unchanged. Posters without such a parameter pass
    // 1.
    sArgsThreshold args{set, a, b};
    return PostCmd(kAlgoCmdAEPixelThresholdSet, ch, flag, args);
}
int CAlgoControl::AFPixelThresholdSet(size_t ch, uint32_t set, uint32_t a, uint32_t b,
                                      uint8_t flag) {
    sArgsThreshold args{set, a, b};
    return PostCmd(kAlgoCmdAFPixelThresholdSet, ch, flag, args);
}

// The closing step of the window getters: copies the answer out if the caller wants it and reports
// success.
static int GetWindow(sBTRect* rect, const sArgsWindow& a) {
    if (rect)
        *rect = a.rect;
    return 0;
}

int CAlgoControl::AEWindowSet(size_t ch, uint32_t set, uint32_t index, const sBTRect& rect,
                              uint8_t flag) {
    sArgsWindow a{rect, set, index};
    return PostCmd(kAlgoCmdAEWindowSet, ch, flag, a);
}
int CAlgoControl::AEWindowGet(size_t ch, uint32_t set, uint32_t index, sBTRect* rect) {
    // The record starts with the caller's rectangle, so that a reading which no driver answers
    // gives it back unchanged. On a posting error the caller's rectangle is not written at all.
    sArgsWindow a{rect ? *rect : sBTRect{}, set, index};
    if (const int rc = PostCmd(kAlgoCmdAEWindowGet, ch, 1, a); rc != 0)
        return rc;
    return GetWindow(rect, a);
}
int CAlgoControl::AEWindowEnable(size_t ch, uint32_t set, uint32_t index, bool enable,
                                 uint8_t flag) {
    sArgsWindowEnable a{set, index, enable};
    return PostCmd(kAlgoCmdAEWindowEnable, ch, flag, a);
}
int CAlgoControl::AFWindowSet(size_t ch, uint32_t set, uint32_t index, const sBTRect& rect,
                              uint8_t flag) {
    sArgsWindow a{rect, set, index};
    return PostCmd(kAlgoCmdAFWindowSet, ch, flag, a);
}
int CAlgoControl::AFWindowGet(size_t ch, uint32_t set, uint32_t index, sBTRect* rect) {
    // The answer is expected in this local record after PostCmd has returned, so the handler must
    // have run by then.
    sArgsWindow a{rect ? *rect : sBTRect{}, set, index};
    if (const int rc = PostCmd(kAlgoCmdAFWindowGet, ch, 1, a); rc != 0)
        return rc;
    return GetWindow(rect, a);
}
int CAlgoControl::AFWindowEnable(size_t ch, uint32_t set, uint32_t index, bool enable,
                                 uint8_t flag) {
    sArgsWindowEnable a{set, index, enable};
    return PostCmd(kAlgoCmdAFWindowEnable, ch, flag, a);
}
int CAlgoControl::AFWindowsSet(size_t ch, uint32_t set, const sCFEStatAFWindowsSet* windows,
                               uint8_t flag) {
    // The record holds the address, not the windows, so the list must stay valid until the handler
    // has read it. The cast is there for the shared record type; CmdAFWindowsSet reads the list as
    // const.
    sArgsPointer a{set, const_cast<sCFEStatAFWindowsSet*>(windows)};
    return PostCmd(kAlgoCmdAFWindowsSet, ch, flag, a);
}
int CAlgoControl::AWBWindowSet(size_t ch, uint32_t set, uint32_t index, const sBTRect& rect,
                               uint8_t flag) {
    sArgsWindow a{rect, set, index};
    return PostCmd(kAlgoCmdAWBWindowSet, ch, flag, a);
}
int CAlgoControl::AWBWindowGet(size_t ch, uint32_t set, uint32_t index, sBTRect* rect) {
    sArgsWindow a{rect ? *rect : sBTRect{}, set, index};
    if (const int rc = PostCmd(kAlgoCmdAWBWindowGet, ch, 1, a); rc != 0)
        return rc;
    return GetWindow(rect, a);
}
int CAlgoControl::AWBWindowEnable(size_t ch, uint32_t set, uint32_t index, bool enable,
                                  uint8_t flag) {
    sArgsWindowEnable a{set, index, enable};
    return PostCmd(kAlgoCmdAWBWindowEnable, ch, flag, a);
}
int CAlgoControl::StatDPRConfig(size_t ch, uint32_t set, uint32_t channel, uint8_t threshold,
                                uint16_t value, uint8_t flag) {
    sArgsDPR a{set, channel, value, threshold};
    return PostCmd(kAlgoCmdStatDPRConfig, ch, flag, a);
}
int CAlgoControl::StatComponentEnable(size_t ch, uint32_t set, uint32_t component, bool enable,
                                      uint8_t flag) {
    // The rectangle stays empty, since the enable handler does not read it. The same record type
    // serves the region commands, which leave the enable at 0 instead.
    sArgsComponent a{{}, set, component, enable};
    return PostCmd(kAlgoCmdStatComponentEnable, ch, flag, a);
}
int CAlgoControl::StatComponentRegionSet(size_t ch, uint32_t set, uint32_t component,
                                         const sBTRect& rect, uint8_t flag) {
    sArgsComponent a{rect, set, component, 0};
    return PostCmd(kAlgoCmdStatComponentRegionSet, ch, flag, a);
}
int CAlgoControl::StatComponentRegionGet(size_t ch, uint32_t set, uint32_t component,
                                         sBTRect* rect) {
    // Starts with the caller's rectangle for the same reason as in AEWindowGet.
    sArgsComponent a{rect ? *rect : sBTRect{}, set, component, 0};
    if (const int rc = PostCmd(kAlgoCmdStatComponentRegionGet, ch, 1, a); rc != 0)
        return rc;
    if (rect)
        *rect = a.rect;
    return 0;
}
int CAlgoControl::AWBAEPixelFilterSel(size_t ch, uint32_t set, uint32_t window,
                                      const sCFEStatPixelFilterSelect& select, uint8_t flag) {
    sArgsPixelSelect a{set, window, select};
    return PostCmd(kAlgoCmdAWBAEPixelFilterSel, ch, flag, a);
}
int CAlgoControl::StatTilePixelFilterSel(size_t ch, uint32_t set,
                                         const sCFEStatPixelFilterSelect& select, uint8_t flag) {
    // The tiles share one selection, so the window in the record stays 0 and is not read.
    sArgsPixelSelect a{set, 0, select};
    return PostCmd(kAlgoCmdStatTilePixelFilterSel, ch, flag, a);
}
int CAlgoControl::StatTileIntervalSet(size_t ch, uint32_t set, uint16_t x, uint16_t y,
                                      uint8_t flag) {
    sArgsTile a{{}, set, x, y};
    return PostCmd(kAlgoCmdStatTileIntervalSet, ch, flag, a);
}
int CAlgoControl::StatTileSetup(size_t ch, uint32_t set, uint16_t x, uint16_t y,
                                const sBTRect& rect) {
    // The handler needs the rectangle as well as the two intervals, so one record carries both and
    // the tiles change in a single command.
    sArgsTile a{rect, set, x, y};
    return PostCmd(kAlgoCmdStatTileSetup, ch, 1, a);
}
int CAlgoControl::StatAFTileSetup(size_t ch, uint32_t set, const sBTRect& rect) {
    sArgsTile a{rect, set, 0, 0};
    return PostCmd(kAlgoCmdStatAFTileSetup, ch, 1, a);
}
int CAlgoControl::StatConfigGet(size_t ch, uint32_t set, sCFEStatConfig* config) {
    // A caller's record is sent along and comes back with the fields that the handler fills; the
    // others keep their values.
    sArgsConfig a{set, config ? *config : sCFEStatConfig{}};
    if (const int rc = PostCmd(kAlgoCmdStatConfigGet, ch, 1, a); rc != 0)
        return rc;
    if (config)
        *config = a.config;
    return 0;
}
int CAlgoControl::StatLSCConfig(size_t ch, uint32_t set, const sCLSCConfig& config, uint8_t flag) {
    sArgsLSC a{set, config};
    return PostCmd(kAlgoCmdStatLSCConfig, ch, flag, a);
}
int CAlgoControl::PixelFilterConfig(size_t ch, uint32_t set,
                                    const sCFEStatPixelFilterConfig& config) {
    sArgsPixelFilter a{set, config};
    return PostCmd(kAlgoCmdPixelFilterConfig, ch, 1, a);
}
int CAlgoControl::StatBLCConfig(size_t ch, uint32_t set, uint32_t colorChannel, uint16_t gain,
                                uint32_t black, uint32_t black2, uint32_t clipLow,
                                uint32_t clipHigh, uint32_t white, uint32_t bits) {
    // The order of these six is fixed, because CmdStatBLCConfig reads them by index: the white
    // level is the fifth and the bit depth the sixth.
    sArgsBlack a{set, colorChannel, {black, black2, clipLow, clipHigh, white, bits}, gain};
    return PostCmd(kAlgoCmdStatBLCConfig, ch, 1, a);
}
int CAlgoControl::StatIBLCConfig(size_t ch, uint32_t set, uint32_t colorChannel, uint16_t gain,
                                 uint32_t offset1, uint32_t offset2, uint32_t clipLow,
                                 uint32_t clipHigh) {
    // White level and bit depth have no meaning for this command, and the handler does not read
    // the two zeros.
    sArgsBlack a{set, colorChannel, {offset1, offset2, clipLow, clipHigh, 0, 0}, gain};
    return PostCmd(kAlgoCmdStatIBLCConfig, ch, 1, a);
}
int CAlgoControl::StatAFIBLCConfig(size_t ch, uint32_t set, uint32_t colorChannel, uint16_t gain,
                                   uint32_t offset1, uint32_t offset2, uint32_t clipLow,
                                   uint32_t clipHigh) {
    sArgsBlack a{set, colorChannel, {offset1, offset2, clipLow, clipHigh, 0, 0}, gain};
    return PostCmd(kAlgoCmdStatAFIBLCConfig, ch, 1, a);
}
int CAlgoControl::StatCSCConfigSet(size_t ch, uint32_t set, const sCFEStatCSCConfig& config) {
    sArgsCSC a{set, config};
    return PostCmd(kAlgoCmdStatCSCConfigSet, ch, 1, a);
}
int CAlgoControl::StatCSCConfigGet(size_t ch, uint32_t set, sCFEStatCSCConfig* config) {
    // The caller's configuration fills the record first, so it comes back as it was when the
    // channel has no driver to ask.
    sArgsCSC a{set, config ? *config : sCFEStatCSCConfig{}};
    if (const int rc = PostCmd(kAlgoCmdStatCSCConfigGet, ch, 1, a); rc != 0)
        return rc;
    if (config)
        *config = a.config;
    return 0;
}
int CAlgoControl::StatCSC2ConfigSet(size_t ch, uint32_t set, const sCFEStatCSC2Config& config) {
    sArgsCSC2 a{set, config};
    return PostCmd(kAlgoCmdStatCSC2ConfigSet, ch, 1, a);
}
int CAlgoControl::StatCSC2ConfigGet(size_t ch, uint32_t set, sCFEStatCSC2Config* config) {
    sArgsCSC2 a{set, config ? *config : sCFEStatCSC2Config{}};
    if (const int rc = PostCmd(kAlgoCmdStatCSC2ConfigGet, ch, 1, a); rc != 0)
        return rc;
    if (config)
        *config = a.config;
    return 0;
}
int CAlgoControl::StatColorHistConfigSet(size_t ch, uint32_t set,
                                         const sCFEStatColorHistConfig& config) {
    sArgsColorHist a{set, config};
    return PostCmd(kAlgoCmdStatColorHistConfigSet, ch, 1, a);
}
int CAlgoControl::StatColorHistConfigGet(size_t ch, uint32_t set, sCFEStatColorHistConfig* config) {
    sArgsColorHist a{set, config ? *config : sCFEStatColorHistConfig{}};
    if (const int rc = PostCmd(kAlgoCmdStatColorHistConfigGet, ch, 1, a); rc != 0)
        return rc;
    if (config)
        *config = a.config;
    return 0;
}
int CAlgoControl::StatCSCGammaSet(size_t ch, uint32_t set, uint16_t* table, uint16_t count) {
    // The count travels in the field that the handler passes on as the number of entries; the
    // second number is not used by this command.
    sArgsTable a{set, count, 0, table};
    return PostCmd(kAlgoCmdStatCSCGammaSet, ch, 1, a);
}
int CAlgoControl::StatHist0ConfigSet(size_t ch, uint32_t set, const sCFEStatHist0Config& config) {
    sArgsHist0 a{set, config};
    return PostCmd(kAlgoCmdStatHist0ConfigSet, ch, 1, a);
}
int CAlgoControl::StatHist0ConfigGet(size_t ch, uint32_t set, sCFEStatHist0Config* config) {
    // The caller's structure is the target itself, so there is nothing to copy after the posting.
    // It must stay valid until the handler has written it.
    sArgsPointer a{set, config};
    return PostCmd(kAlgoCmdStatHist0ConfigGet, ch, 1, a);
}
int CAlgoControl::StatHist1ConfigSet(size_t ch, uint32_t set, const sCFEStatHist1Config& config) {
    sArgsHist1 a{set, config};
    return PostCmd(kAlgoCmdStatHist1ConfigSet, ch, 1, a);
}
int CAlgoControl::StatHist1ConfigGet(size_t ch, uint32_t set, sCFEStatHist1Config* config) {
    sArgsPointer a{set, config};
    return PostCmd(kAlgoCmdStatHist1ConfigGet, ch, 1, a);
}
int CAlgoControl::AFFloatingWindowSet(size_t ch, uint32_t set, uint16_t mask, uint8_t flag) {
    sArgsMask a{set, mask, 0, 0};
    return PostCmd(kAlgoCmdAFFloatingWindowSet, ch, flag, a);
}
int CAlgoControl::AF2DFilterCoefSet(size_t ch, uint32_t set, uint32_t space, uint16_t filter,
                                    const int16_t* coef) {
    sArgsFilter2D a{set, space, filter, {}};
    // Without coefficients the record carries zeros.
    if (coef)
        std::memcpy(a.coef, coef, sizeof(a.coef));
    return PostCmd(kAlgoCmdAF2DFilterCoefSet, ch, 1, a);
}
int CAlgoControl::AF2DFilterCoefGet(size_t ch, uint32_t set, uint32_t space, uint16_t filter,
                                    int16_t* coef) {
    sArgsFilter2D a{set, space, filter, {}};
    // The caller's coefficients go into the record, so that a handler which returns none leaves
    // them as they were.
    if (coef)
        std::memcpy(a.coef, coef, sizeof(a.coef));
    if (const int rc = PostCmd(kAlgoCmdAF2DFilterCoefGet, ch, 1, a); rc != 0)
        return rc;
    if (coef)
        std::memcpy(coef, a.coef, sizeof(a.coef));
    return 0;
}
int CAlgoControl::StatThumbnailConfigSet(size_t ch, uint32_t set,
                                         const sCFEStatThumbnailConfig& config, uint8_t flag) {
    sArgsThumbnail a{set, config};
    return PostCmd(kAlgoCmdStatThumbnailConfigSet, ch, flag, a);
}
int CAlgoControl::StatThumbnailDownsampleSet(size_t ch, uint32_t set, uint16_t x, uint16_t y,
                                             uint8_t flag) {
    sArgsPair16 a{set, x, y};
    return PostCmd(kAlgoCmdStatThumbnailDownsampleSet, ch, flag, a);
}
int CAlgoControl::StatLocalhistConfigSet(size_t ch, uint32_t set,
                                         const sCFEStatLocalhistConfig& config, uint8_t flag) {
    sArgsLocalHist a{set, config};
    return PostCmd(kAlgoCmdStatLocalhistConfigSet, ch, flag, a);
}
int CAlgoControl::AFHorzFiltCoefSet(size_t ch, uint32_t set, const int16_t (*coef)[4]) {
    sArgsHorzCoef a{set, {}};
    // The copy takes the size of the record's array, so a caller's table must have as many rows as
    // that. A null pointer sends zeros.
    if (coef)
        std::memcpy(a.coef, coef, sizeof(a.coef));
    return PostCmd(kAlgoCmdAFHorzFiltCoefSet, ch, 1, a);
}
int CAlgoControl::AFHorzFiltEnableSet(size_t ch, uint32_t set, bool a0, bool b, bool c, bool d) {
    sArgsBytes a{set, {a0, b, c, d, 0, 0}};
    return PostCmd(kAlgoCmdAFHorzFiltEnableSet, ch, 1, a);
}
int CAlgoControl::AFHorzFiltSumModeSet(size_t ch, uint32_t set, uint16_t mask, bool a0, bool b,
                                       bool c, bool d) {
    sArgsHorzSumMode a{set, mask, {a0, b, c, d}};
    return PostCmd(kAlgoCmdAFHorzFiltSumModeSet, ch, 1, a);
}
int CAlgoControl::AFHorzFiltThdSet(size_t ch, uint32_t set, uint16_t a0, uint16_t b, uint16_t c,
                                   uint16_t d) {
    sArgsFour16 a{set, {a0, b, c, d}};
    return PostCmd(kAlgoCmdAFHorzFiltThdSet, ch, 1, a);
}
int CAlgoControl::FPNSConfigSet(size_t ch, uint32_t set, const sCFEStatFPNSConfig& config,
                                uint8_t flag) {
    sArgsFPNS a{set, config};
    return PostCmd(kAlgoCmdFPNSConfigSet, ch, flag, a);
}
int CAlgoControl::FPNSSizeSet(size_t ch, uint32_t set, const sBTRect& rect,
                              const sCFEStatFPNSSize& size, uint8_t flag) {
    sArgsFPNSSize a{rect, set, size};
    return PostCmd(kAlgoCmdFPNSSizeSet, ch, flag, a);
}
int CAlgoControl::StatSlinMemSet(size_t ch, uint32_t set, uint32_t* table, uint16_t first,
                                 uint16_t second) {
    // The handler hands the two numbers to the driver in the opposite order, so this order must be
    // changed in both places or in neither.
    sArgsTable a{set, first, second, table};
    return PostCmd(kAlgoCmdStatSlinMemSet, ch, 1, a);
}
int CAlgoControl::StatDecimationClipPreserveSet(size_t ch, uint32_t set, bool enable) {
    sArgsEnable a{set, enable};
    return PostCmd(kAlgoCmdStatDecimationClipPreserveSet, ch, 1, a);
}
int CAlgoControl::AFBayerYSumModeSet(size_t ch, uint32_t set, uint16_t windowMask, uint8_t a0,
                                     uint8_t b) {
    // The mask selects the windows, and both mode values then apply to each window selected.
    sArgsMask a{set, windowMask, a0, b};
    return PostCmd(kAlgoCmdAFBayerYSumModeSet, ch, 1, a);
}
int CAlgoControl::AFSumEnableSet(size_t ch, uint32_t set, bool enable) {
    sArgsEnable a{set, enable};
    return PostCmd(kAlgoCmdAFSumEnableSet, ch, 1, a);
}
int CAlgoControl::AFSum2EnableSet(size_t ch, uint32_t set, bool enable) {
    sArgsEnable a{set, enable};
    return PostCmd(kAlgoCmdAFSum2EnableSet, ch, 1, a);
}
int CAlgoControl::AFCountValidPixEnableSet(size_t ch, uint32_t set, bool enable) {
    sArgsEnable a{set, enable};
    return PostCmd(kAlgoCmdAFCountValidPixEnableSet, ch, 1, a);
}
int CAlgoControl::AFCamYSumModeSet(size_t ch, uint32_t set, uint16_t windowMask, uint8_t a0,
                                   uint8_t b) {
    sArgsMask a{set, windowMask, a0, b};
    return PostCmd(kAlgoCmdAFCamYSumModeSet, ch, 1, a);
}
int CAlgoControl::AFCamYOutputFunctionSet(size_t ch, uint32_t set, uint8_t a0, uint8_t b, uint8_t c,
                                          uint8_t d) {
    sArgsBytes a{set, {a0, b, c, d, 0, 0}};
    return PostCmd(kAlgoCmdAFCamYOutputFunctionSet, ch, 1, a);
}
int CAlgoControl::AFBayerYOutputFunctionSet(size_t ch, uint32_t set, uint8_t a0, uint8_t b,
                                            uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
    sArgsBytes a{set, {a0, b, c, d, e, f}};
    return PostCmd(kAlgoCmdAFBayerYOutputFunctionSet, ch, 1, a);
}

static sRect16 ToRect16(const sBTRect& r) {
    // The zoom record carries its five rectangles in 16-bit fields. Positions from -32768 to 32767
    // and sizes up to 65535 pass unchanged; larger values lose their upper bits. FromRect16 widens
    // them again in the handler.
    return {static_cast<int16_t>(r.x), static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
            static_cast<uint16_t>(r.height)};
}

int CAlgoControl::StatZoomUpdate(size_t ch, uint32_t set, uint16_t a0, uint16_t b,
                                 const sBTRect& crop, uint16_t tileX, uint16_t tileY,
                                 const sBTRect& tiles, const sBTRect& denseAF,
                                 const sBTRect& histogram, const sBTRect& thumbnail,
                                 uint16_t thumbX, uint16_t thumbY) {
    // The fields are filled by position. The record has its six plain numbers before the
    // rectangles, in another order than the parameters, and a mix-up among values of the same type
    // would still compile.
    sArgsZoom a{set,
                a0,
                b,
                tileX,
                tileY,
                thumbX,
                thumbY,
                ToRect16(crop),
                ToRect16(tiles),
                ToRect16(denseAF),
                ToRect16(histogram),
                ToRect16(thumbnail)};
    return PostCmd(kAlgoCmdStatZoomUpdate, ch, 1, a);
}
int CAlgoControl::FDEnable(size_t ch, bool enable) {
    // The wish is sent as it is; CmdFDEnable decides whether the hardware can follow it.
    sArgsFDEnable a{enable};
    return PostCmd(kAlgoCmdFDEnable, ch, 1, a);
}
