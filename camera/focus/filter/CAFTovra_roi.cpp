// The focus region of a frame, the layout of its focus windows and the windows in per mille of
// the reference and pyramid images, and the focus regions on the debug overlay.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/abi/statistics.h"
#include "camera/backend/Vision/roi_display.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/proc_windows.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/records/sMetaData.h"

namespace {

// Processing-window domains and output sizes of the focus windows.
constexpr uint32_t kDomainReference = 0;
constexpr uint32_t kDomainStatsScaled = 1;
constexpr uint32_t kDomainStats = 2;
constexpr uint32_t kDomainDisplay = 6;
constexpr uint32_t kDomainPyramid = 12;
constexpr size_t kSizeReference = 0;
constexpr size_t kSizeDisplay = 2;
constexpr size_t kSizePyramid = 8;
constexpr size_t kDisplayFocus = 2;
constexpr int32_t kRegionColours[3] = {8, 13, 17};

// A statistics rectangle in reference coordinates; zeros without the window store.
sCIspRect ToReference(size_t channel, const _FE_3A_Stats_Fennel& st, bool scaled, uint32_t x,
                      uint32_t y, sStatExtent size, uint32_t frame) {
    float sx = std::ldexp(1.0f, -static_cast<int>(st.shiftX & 31));
    float sy = std::ldexp(1.0f, -static_cast<int>(st.shiftY & 31));
    if (scaled) {
        sx *= static_cast<float>(st.scaleX) / 65536.0f;
        sy *= static_cast<float>(st.scaleY) / 65536.0f;
    }
    auto scale = [](float v, float by) {
        const float r = by != 0.0f ? v / by + 0.5f : 0.0f;
        return std::isfinite(r) ? static_cast<int64_t>(std::clamp(r, -2.0e9f, 2.0e9f)) : 0;
    };
    const sBTRect in{static_cast<int32_t>(scale(static_cast<float>(x), sx)),
                     static_cast<int32_t>(scale(static_cast<float>(y), sy)),
                     static_cast<uint32_t>(scale(size.width, sx)),
                     static_cast<uint32_t>(scale(size.height, sy))};
    sBTRect out{};
    if (IProcWindows* windows = IProcWindows::instance)
        windows->MapAbsoluteRect(channel, scaled ? kDomainStatsScaled : kDomainStats,
                                 kDomainReference, in, &out, frame, false);
    return {static_cast<uint32_t>(out.x), static_cast<uint32_t>(out.y), out.width, out.height};
}

int16_t Permille(uint32_t v, uint32_t size) {
    if (size == 0)
        return 0;
    const float p = static_cast<float>(v) * 1000.0f / static_cast<float>(size);
    return static_cast<int16_t>(std::clamp(p, -32768.0f, 32767.0f));
}

bool Window0InsideWindow15(const _FE_3A_Stats_Fennel& st) {
    const auto x0 = static_cast<int64_t>(static_cast<int32_t>(st.afWindowX[0]));
    const auto y0 = static_cast<int64_t>(static_cast<int32_t>(st.afWindowY[0]));
    const auto x15 = static_cast<int64_t>(static_cast<int32_t>(st.afWindowX[15]));
    const auto y15 = static_cast<int64_t>(static_cast<int32_t>(st.afWindowY[15]));
    return x0 < x15 + st.afWindowSize[15].width && y0 < y15 + st.afWindowSize[15].height;
}

}  // namespace

void CAFTovra::ComputeFocusRoi(const _FE_3A_Stats_Fennel* stats, const sMetaData* meta,
                               sCAFCameraFocusState& s) {
    if (stats == nullptr || s.afEngine == nullptr)
        return;
    const _FE_3A_Stats_Fennel& st = *stats;
    const size_t channel = s.channel & 0xFF;
    const bool scaled = meta && meta->frontEndCrop;
    const uint32_t frame = meta ? meta->frameNumber : 0;
    uint8_t weights[kStatAFWindowCount];
    s.afEngine->GetWindowWeight(weights);
    const bool face = st.fdWindowIndex != kStatNoWindow && !st.fdWindowSize.IsEmpty();
    const bool floating =
        st.floatingWindowIndex < kStatAFWindowCount && !st.floatingWindowSize.IsEmpty() &&
        s.pdafResult.status == PDAF::kStatusNoData &&
        (s.focusNowParams.captureIntent == 1 || s.focusNowParams.captureIntent == 2);
    if (floating || face) {
        const sCIspRect r =
            face ? ToReference(channel, st, scaled, st.fdWindowX, st.fdWindowY, st.fdWindowSize,
                               frame)
                 : ToReference(channel, st, scaled, st.afWindowX[st.floatingWindowIndex],
                               st.afWindowY[st.floatingWindowIndex], st.floatingWindowSize, frame);
        s.focusRoi = s.focusRoiSelected = s.focusRoiSingle = s.focusRoiPrev = r;
        return;
    }
    uint32_t minX = 0xFFFFFFFF, minY = 0xFFFFFFFF, maxX = 0, maxY = 0;
    bool any = false;
    sCIspRect mapped[kStatAFWindowCount];
    for (size_t i = 0; i < kStatAFWindowCount; i++) {
        mapped[i] = ToReference(channel, st, scaled, st.afWindowX[i], st.afWindowY[i],
                                st.afWindowSize[i], frame);
        if (weights[i] == 0)
            continue;
        any = true;
        minX = std::min(minX, mapped[i].x);
        minY = std::min(minY, mapped[i].y);
        maxX = std::max(maxX, mapped[i].x + mapped[i].width);
        maxY = std::max(maxY, mapped[i].y + mapped[i].height);
    }
    // No weighted window gives an empty region rather than one from the bounds' start values.
    s.focusRoi = any ? sCIspRect{minX, minY, maxX - minX, maxY - minY} : sCIspRect{};
    // A new region makes the engine's last matrix-mode window stale.
    CAFAFEFennel& engine = *s.afEngine;
    if (std::memcmp(&s.focusRoi, &s.focusRoiPrev, sizeof(s.focusRoi)) != 0)
        engine.MatrixModeWindowIDReset();
    const uint32_t id = engine.MatrixModeWindowIDGet();
    s.focusRoiSelected = id < kStatAFWindowCount ? mapped[id] : sCIspRect{};
    s.focusRoiSingle = {};
    s.focusRoiPrev = s.focusRoi;
}

void CAFTovra::UpdatePyrAFWin(const _FE_3A_Stats_Fennel* stats, const sMetaData* meta,
                              sCAFCameraFocusState& s) {
    if (stats == nullptr)
        return;
    const _FE_3A_Stats_Fennel& st = *stats;
    const size_t channel = s.channel & 0xFF;
    const bool scaled = meta && meta->frontEndCrop;
    if (st.fdRectSize.IsEmpty()) {
        uint32_t n = 0;
        for (size_t i = 0; i < 15; i++)
            n += !st.afWindowSize[i].IsEmpty() && i != st.floatingWindowIndex ? 1 : 0;
        s.layoutFace = s.layoutSixteen = 0;
        if (st.afWindowSize[15].IsEmpty()) {
            s.layoutFifteen = n == 15;
        } else {
            n += st.floatingWindowIndex != 15 ? 1 : 0;
            s.layoutFifteen = n == 15;
            s.layoutSixteen = n == 16 && Window0InsideWindow15(st);
        }
    } else {
        s.layoutFifteen = 0;
        s.layoutFace = st.fdWindowIndex < kStatAFWindowCount;
        s.layoutSixteen =
            st.fdWindowIndex == 15 && st.floatingWindowIndex != 15 && Window0InsideWindow15(st);
    }
    IProcWindows* windows = IProcWindows::instance;
    const sProcWindowSizeEntry* reference =
        windows ? windows->ProcWindowOutputSizeGet(channel, kSizeReference, 0) : nullptr;
    const sProcWindowSizeEntry* pyramid =
        windows ? windows->ProcWindowOutputSizeGet(channel, kSizePyramid, 0) : nullptr;
    for (size_t i = 0; i < kStatAFWindowCount; i++) {
        const sCIspRect r = ToReference(channel, st, scaled, st.afWindowX[i], st.afWindowY[i],
                                        st.afWindowSize[i], 0);
        const uint32_t w0 = reference ? reference->width : 0,
                       h0 = reference ? reference->height : 0;
        const int16_t p[4] = {Permille(r.x, w0), Permille(r.y, h0), Permille(r.width, w0),
                              Permille(r.height, h0)};
        const bool own = i != st.floatingWindowIndex;
        for (size_t k = 0; k < 4; k++)
            s.afWindowsPermille[i][k] = own && p[2] != 0 && p[3] != 0 ? p[k] : 0;
        s.pyrWindowX[i] = s.pyrWindowY[i] = s.pyrWindowW[i] = s.pyrWindowH[i] = 0;
        if (!own || !blurMRealTime || windows == nullptr || pyramid == nullptr)
            continue;
        sBTRect q{};
        windows->MapAbsoluteRect(
            channel, kDomainReference, kDomainPyramid,
            {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height}, &q, 0,
            false);
        const int16_t qw = Permille(q.width, pyramid->width);
        const int16_t qh = qw != 0 ? Permille(q.height, pyramid->height) : 0;
        if (qw == 0 || qh == 0)
            continue;
        s.pyrWindowX[i] = Permille(static_cast<uint32_t>(q.x), pyramid->width);
        s.pyrWindowY[i] = Permille(static_cast<uint32_t>(q.y), pyramid->height);
        s.pyrWindowW[i] = qw;
        s.pyrWindowH[i] = qh;
    }
}

int CAFTovra::RecordFocusRoi(size_t channel, uint32_t frame,
                             const sCIspRectNormalized regions[3]) const {
    IProcWindows* windows = IProcWindows::instance;
    CRoiDisplay* display = CRoiDisplay::Provider();
    if (windows == nullptr || display == nullptr || regions == nullptr)
        return 0;
    sROIDisplayNode node{};
    node.timestamp = IspTimeStampGet();
    node.frameNumber = frame;
    const sProcWindowSizeEntry* reference =
        windows->ProcWindowOutputSizeGet(channel, kSizeReference, frame);
    const sProcWindowSizeEntry* shown = windows->ProcWindowOutputSizeGet(channel, kSizeDisplay, 0);
    if (reference == nullptr || shown == nullptr)
        return 0;
    sBTRect last{};
    for (size_t k = 0; k < 3 && node.count < std::size(node.rects); k++) {
        const sCIspRectNormalized& r = regions[k];
        auto abs = [](uint32_t size, uint16_t v) {
            return static_cast<uint32_t>((uint64_t{size} * v + 500) / 1000);
        };
        const sBTRect in{static_cast<int32_t>(abs(reference->width, r.x)),
                         static_cast<int32_t>(abs(reference->height, r.y)),
                         abs(reference->width, r.width), abs(reference->height, r.height)};
        sBTRect out{};
        windows->MapAbsoluteRect(channel, kDomainReference, kDomainDisplay, in, &out, 0, false);
        if (out.width == 0 || out.height == 0) {
            // An empty region is shown as the last one drawn, drawn 10 pixels inside it.
            if (last.width <= 20 || last.height <= 20)
                continue;
            out = {last.x + 10, last.y + 10, last.width - 20, last.height - 20};
        }
        last = out;
        const float wd = static_cast<float>(shown->width), hd = static_cast<float>(shown->height);
        sROIDisplayRect& rect = node.rects[node.count++];
        rect.rect = {wd != 0 ? out.x / wd : 0.0f, hd != 0 ? out.y / hd : 0.0f,
                     wd != 0 ? out.width / wd : 0.0f, hd != 0 ? out.height / hd : 0.0f};
        rect.colour = kRegionColours[k];
    }
    display->DisplaySetNode(channel, kDisplayFocus, node);
    return 1;
}

namespace {

// The phase-detection result's kind of focus region, as the output and the host name it; false
// for a kind they have no name for.
bool RoiKindFromResult(uint8_t kind, int32_t* named) {
    if (kind == 0)
        *named = -1;
    else if (kind == 15)
        *named = 0;
    else if (kind == 31)
        *named = 1;
    else if (kind == 32)
        *named = 2;
    else if (kind >= 33 && kind <= 35)
        *named = 3;
    else
        return false;
    return true;
}

// The channel's region in per mille, truncated after adding a half.
uint16_t RegionPermille(uint32_t value, uint32_t size) {
    if (size == 0)
        return 0;
    const double v = static_cast<double>(value) / size * 1000.0 + 0.5;
    return static_cast<uint16_t>(std::min(v, 65535.0));
}

sCIspRectNormalized PermilleOf(const sCIspRect& r, const sProcWindowSizeEntry* size) {
    if (size == nullptr)
        return {};
    return {RegionPermille(r.x, size->width), RegionPermille(r.y, size->height),
            RegionPermille(r.width, size->width), RegionPermille(r.height, size->height)};
}

// The result's rectangles are per mille already; a value outside 16 bits is held at its edge.
sCIspRectNormalized ResultRect(const int32_t r[4]) {
    auto held = [](int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); };
    return {held(r[0]), held(r[1]), held(r[2]), held(r[3])};
}

}  // namespace

void CAFTovra::ReportFocusRegions(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                                  sAFMetaData* out, sCIspMetaDataSharedAF* host) const {
    int32_t kind = s.singleAFRoiType;
    if (kind != -1 || RoiKindFromResult(s.pdafResult.roiType, &kind)) {
        out->roiType = kind;
        if (host)
            host->roiType = kind;
    }
    const uint32_t frame = meta ? meta->frameNumber : 0;
    const PDAF::Status status = s.pdafResult.status;
    const bool subject = status == PDAF::kStatusTracking || status == PDAF::kStatusPending ||
                         status == PDAF::kStatusLocked;
    sCIspRectNormalized regions[3];
    if (subject) {
        for (size_t k = 0; k < 3; k++)
            regions[k] = ResultRect(s.pdafResult.roiRects[k]);
    } else {
        IProcWindows* windows = IProcWindows::instance;
        const sProcWindowSizeEntry* size =
            windows ? windows->ProcWindowOutputSizeGet(channel, kSizeReference, frame) : nullptr;
        regions[0] = PermilleOf(s.focusRoi, size);
        regions[1] = PermilleOf(s.focusRoiSelected, size);
        regions[2] = PermilleOf(s.focusRoiSingle, size);
    }
    out->focusRegion = regions[0];
    if (host == nullptr)
        return;
    std::copy(std::begin(regions), std::end(regions), host->regions);
    if (focusRoiDisplay)
        RecordFocusRoi(channel, frame, host->regions);
}
