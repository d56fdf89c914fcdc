/*
 * Publishes one frame's detection result in two ways: as a metadata block in a pool buffer, and as
 * regions of interest and saliency handed to a service. Initialize comes first, because it takes
 * the frame metadata and builds the section table; AcquireQnfdMeta then supplies the buffer that
 * the block, snapshots, tracker state and replay pyramid go into. ReportROI needs no buffer, only
 * the frame number and window size found by Frame. Reported boxes go from detector-input pixels
 * through ReportedRect to window pixels, and from there both to normalised raw coordinates and to
 * fractions of the window.
 */
#include "camera/faces/scene/CAICamMetaQnfd2.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/abi/host_metadata.h"
#include "camera/common/util/proc_windows.h"
#include "camera/faces/scene/ac_frame_input.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"

namespace {

// A rectangle in output pixels, clipped to the detector's input, then scaled and clipped to the
// window; false when it starts outside the window.
struct Reported {
    // Whole window pixels. On success x and y lie inside the window and x + w and y + h do not
    // pass its edges, but w or h can be 0.
    int32_t x, y, w, h;
};
bool ReportedRect(float s, uint32_t W, uint32_t H, float x, float y, float w, float h,
                  Reported* out) {
    const float fw = static_cast<float>(kAcDetInputWidth);
    const float fh = static_cast<float>(kAcDetInputHeight);
    // Clamping the origin does not shorten the box: x = -20 with w = 80 gives cx = 0 and still a
    // width of 79.
    const float cx = x < 0.0f ? 0.0f : (x > fw ? fw : x);
    const float cy = y < 0.0f ? 0.0f : (y > fh ? fh : y);
    // One pixel comes off the size before the limit to what is left of the input: x = 600, w = 40
    // leaves min(39, 608 - 600) = 8.
    float cw = w - 1.0f < fw - cx ? w - 1.0f : fw - cx;
    float ch = h - 1.0f < fh - cy ? h - 1.0f : fh - cy;
    // A box of width 1 or less, or one that starts at the far edge, would otherwise go on with a
    // zero or negative size.
    cw = cw > 0.0f ? cw : 0.0f;
    ch = ch > 0.0f ? ch : 0.0f;
    // The casts truncate. At a scale of 3.158, a box at 100, 50 of 60 x 60 becomes 315, 157 of 186
    // x 186.
    Reported r{static_cast<int32_t>(s * cx), static_cast<int32_t>(s * cy),
               static_cast<int32_t>(s * cw), static_cast<int32_t>(s * ch)};
    const auto iW = static_cast<int32_t>(W), iH = static_cast<int32_t>(H);
    // One scale serves both axes, so the scaled input can be larger than the window: at 3.158 rows
    // from 342 on fall below a window of 1080. A window of zero width or height rejects everything
    // here, which keeps Ratios from dividing by zero.
    if (r.x >= iW || r.y >= iH)
        return false;
    if (r.x + r.w > iW)
        r.w = iW - r.x;
    if (r.y + r.h > iH)
        r.h = iH - r.y;
    *out = r;
    return true;
}

// Goes through the raw domain to get coordinates that do not depend on the output window. Gives an
// all-zero rectangle when there is no window service or the normalising fails; the caller still
// reports the item, with its window fractions intact.
sFloatRect RawNormalised(const AcMetaFrame& frame, const Reported& r) {
    sFloatRect f{};
    const IProcWindows* windows = IProcWindows::instance;
    if (!windows)
        return f;
    const sBTRect out{r.x, r.y, static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h)};
    sBTRect raw{};
    windows->MapAbsoluteRect(frame.channel, kAcDomainOutput, kAcDomainRaw, out, &raw,
                             frame.frameNumber, false);
    if (windows->NormalizeRawRect(frame.channel, raw, &f, frame.frameNumber) != 0)
        return {};
    return f;
}

sFloatRect Ratios(const Reported& r, uint32_t W, uint32_t H) {
    const float w = static_cast<float>(W), h = static_cast<float>(H);
    return {static_cast<float>(r.x) / w, static_cast<float>(r.y) / h, static_cast<float>(r.w) / w,
            static_cast<float>(r.h) / h};
}

}  // namespace

CAICamMetaQnfd2::CAICamMetaQnfd2() = default;

// Must run before a replay buffer is acquired, since the size check there uses the section table
// built here. The buffers are only borrowed: their plane addresses are kept, so they have to
// outlive the use of this object.
void CAICamMetaQnfd2::Initialize(CBuffer* internal, CBuffer* host, uint32_t debugLevel) {
    m_internal = internal;
    m_host = host;
    m_debugLevel = debugLevel;
    // A plane that is missing or too small for the record counts as no metadata, so later reads
    // need only a null check.
    m_meta = internal && internal->PlaneAddress(0) && internal->PlaneSize(0) >= sizeof(sMetaData)
                 ? static_cast<const sMetaData*>(internal->PlaneAddress(0))
                 : nullptr;
    m_hostMeta = host && host->PlaneAddress(0) && host->PlaneSize(0) >= sizeof(sCIspMetaDataShared)
                     ? static_cast<const sCIspMetaDataShared*>(host->PlaneAddress(0))
                     : nullptr;
    // Without metadata FrameNumber() stays at ~0u, whereas Frame() falls back to frame 0.
    if (m_meta) {
        m_frameNumber = m_meta->frameNumber;
        m_timeCode = m_meta->timestamp;
    }
    m_sections = AcDebugSectionsBuild();
}

AcMetaBlock* CAICamMetaQnfd2::Block() const {
    return m_output ? static_cast<AcMetaBlock*>(m_output->PlaneAddress(0)) : nullptr;
}

// The replay area follows directly after the block. It is null for a buffer acquired without
// replay, even if that buffer has room, and the replay writers rely on this to do nothing.
uint8_t* CAICamMetaQnfd2::DebugArea() const {
    return m_output && m_replay
               ? static_cast<uint8_t*>(m_output->PlaneAddress(0)) + kAcMetaBlockBytes
               : nullptr;
}

void CAICamMetaQnfd2::Snapshot(uint32_t k, const AcResult& result) {
    uint8_t* area = DebugArea();
    const AcDebugSection& s = m_sections.section[kAcSectionSnapshots];
    // Computed in 64 bits so that a large k cannot wrap round and pass the size check below.
    const uint64_t at = kAcSnapshotFirst + uint64_t{k} * kAcSnapshotStride;
    if (!area || k >= kAcSnapshots || at + sizeof result > s.size)
        return;
    std::memcpy(area + s.offset + at, &result, sizeof result);
    // The section begins with one byte per snapshot; it is set after the copy to mark slot k as
    // filled.
    area[s.offset + k] = 1;
}

sCIspQnfdDebugTrkExtState* CAICamMetaQnfd2::TrkState() const {
    uint8_t* area = DebugArea();
    const AcDebugSection& s = m_sections.section[kAcSectionTrkState];
    if (!area || s.size < sizeof(sCIspQnfdDebugTrkExtState))
        return nullptr;
    return reinterpret_cast<sCIspQnfdDebugTrkExtState*>(area + s.offset);
}

// On success the buffer's reference stays in m_output, and no method here gives it back: the
// caller releases it through OutputBuffer() before acquiring another.
int CAICamMetaQnfd2::AcquireQnfdMeta(CBufferPool* pool, bool replay) {
    CBuffer* b = pool ? pool->Get(0) : nullptr;
    if (!b)
        return -1;
    const uint64_t need = kAcMetaBlockBytes + (replay ? uint64_t{m_sections.total} : 0);
    if (!b->PlaneAddress(0) || b->PlaneSize(0) < need) {
        // A pool whose buffers cannot hold the block gives none.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "QNFD: meta buffer of %u bytes\n",
                       static_cast<unsigned>(b->PlaneSize(0)));
        // The rejected buffer goes back to the pool at once, and m_output is left as it was.
        b->Release();
        return -1;
    }
    m_output = b;
    m_replay = replay;
    AcMetaPrepare(Block(), DebugArea(), m_sections);
    return 0;
}

// The window size is looked up by the metadata's frame number. When the service or its entry is
// missing, the size keeps the defaults of AcMetaFrame.
AcMetaFrame CAICamMetaQnfd2::Frame(size_t channel) const {
    AcMetaFrame f;
    f.channel = channel;
    f.frameNumber = m_meta ? m_meta->frameNumber : 0;
    f.timeCode = m_meta ? m_meta->timestamp : 0;
    if (const IProcWindows* w = IProcWindows::instance)
        if (const sProcWindowSizeEntry* e =
                w->ProcWindowOutputSizeGet(channel, kAcMetaWindow, f.frameNumber)) {
            f.outWidth = e->width;
            f.outHeight = e->height;
        }
    return f;
}

int CAICamMetaQnfd2::WriteResult(const AcResult& result, sCIspFDProcMsgExtraInfo* extra,
                                 size_t channel) {
    // Checked before anything is written, so on failure `extra` keeps its old contents.
    AcMetaBlock* block = Block();
    if (!block) {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "invalid fdMeta buffer, skip reporting\n");
        return -1;
    }
    const AcMetaFrame frame = Frame(channel);
    const uint32_t faces = AcMetaWrite(result, frame, IProcWindows::instance, block);
    if (extra)
        *extra = {frame.frameNumber, frame.outWidth, frame.outHeight, faces};
    return 0;
}

int CAICamMetaQnfd2::WriteReplayData(const AcFrameInput& planes,
                                     const AcInputPyramidInfo& pyramid) {
    uint8_t* area = DebugArea();
    if (!area)
        return -1;
    AcDebugHeader header;
    // The header is copied out, changed and copied back, which keeps its other fields. The mark is
    // set before the levels are visited and stays set when a plane is skipped.
    std::memcpy(&header, area, sizeof header);
    header.written = 1;
    std::memcpy(area, &header, sizeof header);
    // The first three sections belong to the pyramid levels, so the level is also the section
    // index.
    for (uint32_t level = 0; level < 3; level++) {
        const AcDebugSection& section = m_sections.section[level];
        if (!section.present)
            continue;
        const AcReplayLevelPlace& place = kAcReplayLevels[level];
        const AcPyramidStrides& stride = pyramid.stride[level];
        // Chroma rows round up for odd heights: 541 luma rows give 271.
        const AcReplayLevel d{
            pyramid.width[level], pyramid.height[level],           stride.yStride, 0,
            pyramid.width[level], (pyramid.height[level] + 1) / 2, stride.cStride, 0};
        uint8_t* at = area + section.offset;
        // Written before the DMA engine is looked for, so the description is there even when no
        // plane is copied.
        std::memcpy(at + place.description, &d, sizeof d);
        CPIODMA* dma = CPIODMA::pInstance2;
        if (!dma)
            continue;
        // The planes are copied only as far as they lie inside the frame's buffers and the
        // section's room for them.
        const uint64_t luma = uint64_t{d.height} * d.yStride;
        const uint64_t chroma = uint64_t{d.chromaRows} * d.cStride;
        // A section holds luma at its start, then chroma, then the description. Luma must
        // therefore end by place.chroma and chroma by place.description; for level 0 that leaves
        // 0x1E0000 - 0x140000 = 0xA0000 bytes for chroma.
        const uint64_t chromaRoom = place.description - place.chroma;
        if (planes.yPlane[level] && luma <= planes.ySize[level] && luma <= place.chroma)
            dma->Memcpy(reinterpret_cast<const void*>(planes.yPlane[level]), at,
                        static_cast<uint32_t>(luma / 4), nullptr, nullptr, false, false, true);
        if (planes.cPlane[level] && chroma <= planes.cSize[level] && chroma <= chromaRoom)
            dma->Memcpy(reinterpret_cast<const void*>(planes.cPlane[level]), at + place.chroma,
                        static_cast<uint32_t>(chroma / 4), nullptr, nullptr, false, false, true);
    }
    return 0;
}

int CAICamMetaQnfd2::ReportROI(const AcResult& result, size_t channel) {
    const AcMetaFrame frame = Frame(channel);
    // Both nodes are rebuilt from empty, so nothing remains from an earlier call.
    m_roi = {};
    m_roi.camera = static_cast<uint32_t>(channel);
    m_roi.cameraIndex = static_cast<uint32_t>(channel);
    m_roi.frameNumber = frame.frameNumber;
    m_roi.timestamp = frame.timeCode;
    m_roi.mainFace = -1;
    m_saliency = {};
    m_saliency.timestamp = frame.timeCode;
    const uint32_t W = frame.outWidth, H = frame.outHeight;
    const float s = AcMetaScale(W, H);

    // Starting at -1 lets a box of area 0 be chosen; the strict comparison below keeps the first
    // of equal areas.
    int64_t largest = -1;
    uint32_t reported = 0;
    const uint32_t faces = result.faceCount < kAcMaxFaces ? result.faceCount : kAcMaxFaces;
    // Entries that are skipped do not use up any of the reported slots.
    for (uint32_t i = 0; i < faces && reported < kReportedFaces; i++) {
        const AcFace& f = result.faces[i];
        Reported r;
        if (f.category != 0 || !ReportedRect(s, W, H, f.x, f.y, f.w, f.h, &r))
            continue;
        const int64_t area = int64_t{r.w} * r.h;
        if (f.square && area > largest) {
            largest = area;
            // An index into the reported list, not into result.faces. It is taken before
            // `reported` moves on, and stays -1 when no reported face is square.
            m_roi.mainFace = static_cast<int32_t>(reported);
        }
        _sROIItem& item = m_roi.faces[reported++];
        item.Id = f.id;
        item.rect = RawNormalised(frame, r);
        item.secondRect = Ratios(r, W, H);
        item.havF = 1;
        item.confid = static_cast<float>(f.score);
        item.frontal = f.square;
    }
    m_roi.faceCount = reported;

    int64_t largestObject = -1;
    uint32_t objectsReported = 0;
    const uint32_t objects =
        result.objectCount < kAcMaxObjects ? result.objectCount : kAcMaxObjects;
    for (uint32_t i = 0; i < objects && objectsReported < kROIMaxObjects; i++) {
        const AcObject& o = result.objects[i];
        Reported r;
        // Categories 1 to 5 are reported as objects; 0 is used for faces and 6 for the salient
        // region.
        if (o.category < 1 || o.category > 5 || !ReportedRect(s, W, H, o.x, o.y, o.w, o.h, &r))
            continue;
        const int64_t area = int64_t{r.w} * r.h;
        // Any reported object can be selected by size; there is no counterpart to the square
        // condition for faces.
        if (area > largestObject) {
            largestObject = area;
            m_roi.selectedObject = objectsReported;
        }
        _sROIItemObject& item = m_roi.objects[objectsReported++];
        item.id = o.id;
        item.category = o.category;
        item.rect = RawNormalised(frame, r);
        item.displayRect = Ratios(r, W, H);
        item.show = 1;
        item.confidence = static_cast<float>(o.score);
    }
    m_roi.objectCount = objectsReported;

    Reported salient;
    // The rectangle and the map are independent: the map below is still passed on when no salient
    // box is reported.
    if (result.salientCount >= 1 && result.salient.category == 6 &&
        ReportedRect(s, W, H, result.salient.x, result.salient.y, result.salient.w,
                     result.salient.h, &salient)) {
        m_saliency.count = 1;
        m_saliency.rects[0] = RawNormalised(frame, salient);
        m_saliency.rects[1] = Ratios(salient, W, H);
    }
    m_saliency.mapWidth = result.mapWidth;
    m_saliency.mapHeight = result.mapHeight;
    m_saliency.mapRow = result.mapStride;
    m_saliency.mapPresent = result.mapValid;
    // The copy has a fixed length whatever the map's stated width and height, so this check is
    // what keeps it inside the node.
    static_assert(kAcMetaMapBytes <= sROISaliencyNode::kMapBytes);
    if (result.mapValid)
        std::memcpy(m_saliency.map, result.saliencyMap, kAcMetaMapBytes);

    // Without the service the call still succeeds, and the results can be read through Roi() and
    // Saliency().
    if (CROIService* roi = CROIService::instance) {
        roi->AddROI(kFaceRegionKind, m_roi);
        roi->SaliencySetNode(channel, m_saliency);
    }
    return 0;
}
