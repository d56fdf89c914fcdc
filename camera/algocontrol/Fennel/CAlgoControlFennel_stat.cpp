// Statistics intake: when the engine has run a frame's request, its statistics come back in one
// record of buffers. Each kind is finished here (the header the hardware does not write, the
// window results moved to their fixed places) and posted to the filters that consume it.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/isp_register_map.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/scene_scores.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/DpcSettings.h"
#include "camera/statistics/StatWindows.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// Bits of the processed-frame record's last byte: which consumers the frame's decimation slots
// let run.
constexpr uint8_t kRunAE = 1 << 0;
constexpr uint8_t kRunAWB = 1 << 1;
constexpr uint8_t kRunAF = 1 << 2;
constexpr uint8_t kRunLSC = 1 << 3;

constexpr size_t kSnapshotBytes = 16384;
constexpr uint32_t kTableRGBHistogram = 117;
constexpr uint32_t kTableBHistogram = 130;
constexpr uint32_t kCompressedSizeMask = 0x0FFFFFFF;
constexpr uint32_t kBHistRequestBit = 37;

// The AFE section: the statistics' descriptors, then their data.
constexpr size_t kAfeDescriptorAt[4] = {16384, 16656, 33312, 33584};  // A0, B0, A1, B1
constexpr size_t kAfeDataAt = 33856;
constexpr uint32_t kAfeOffsetLimit = 10000033;
struct sAfeDescriptor {
    uint32_t offset;
    uint32_t length;
};
constexpr uint32_t kStatMessageBytes = 0xA0;
constexpr uint32_t kShortStatMessageBytes = 0x78;  // The defect-pixel and AFE messages.

// What follows the buffers of a statistics message to a consumer.
struct sStatOutInfo {
    uint32_t type;  // The number of buffers the consumer reads.
    uint32_t frameNumber;
    uint32_t frameKind;  // The frame's flow type.
};

sStatBufferSet* SetOf(size_t count, CBuffer** bufs) {
    if (count == 0 || !bufs || !bufs[0] || bufs[0]->PlaneCount() == 0 ||
        bufs[0]->PlaneSize(0) < sizeof(sStatBufferSet))
        return nullptr;
    return static_cast<sStatBufferSet*>(bufs[0]->PlaneAddress(0));
}

void ReleaseAndClear(CBuffer*& b) {
    if (b)
        b->Release();
    b = nullptr;
}

std::span<uint8_t> BlockOf(CBuffer* b) {
    if (!b || b->PlaneCount() == 0)
        return {};
    return {static_cast<uint8_t*>(b->PlaneAddress(0)), b->PlaneSize(0)};
}

// The record at the start of a histogram-thumbnail buffer: what was asked, and where the
// thumbnails, the local-histogram grid and the engine's table lie behind it.
#pragma pack(push, 1)
struct sHITHRecord {
    uint32_t imageSize;  // Width << 16 | height.
    uint16_t thumbEnabled[6];
    uint16_t subsampling[2];  // Horizontal, vertical.
    uint32_t thumbCount;
    uint32_t regionOrigin;  // X << 16 | y.
    uint16_t gridOn;
    uint16_t gridBins;
    // The local histograms' block (the pixels one histogram counts, every second one of them,
    // shifted down by `histShift`), then their step from one block to the next.
    uint16_t grid[4];  // Block width, height, step width, step height.
    uint16_t gridColumns, gridRows;
    uint8_t histShift;
    uint8_t reserved45;
    uint16_t globalOn;
    uint32_t regionSize;  // Width << 16 | height.
    uint8_t reserved52[4];
    uint64_t dataAddress;
    uint32_t dataOffset;
    uint32_t dataSize;
    uint64_t gridAddress;
    uint32_t gridOffset;
    uint32_t gridSize;
    uint64_t tableAddress;
    uint32_t tableOffset;
    uint32_t globalSize;
};
#pragma pack(pop)
static_assert(sizeof(sHITHRecord) == 104);
static_assert(offsetof(sHITHRecord, regionOrigin) == 24);
static_assert(offsetof(sHITHRecord, histShift) == 44);
static_assert(offsetof(sHITHRecord, regionSize) == 48);
static_assert(offsetof(sHITHRecord, dataAddress) == 56);
static_assert(offsetof(sHITHRecord, gridAddress) == 72);
static_assert(offsetof(sHITHRecord, tableAddress) == 88);
static_assert(offsetof(sHITHRecord, globalSize) == 100);

constexpr uint32_t kTableHITH = 113;
constexpr uint32_t kHITHTableEntries = 1024;
constexpr uint32_t kHITHGridBytes = 6144;
constexpr uint32_t kHITHGridBins = 64;
constexpr uint16_t kHITHGridColumns = 8;
constexpr uint16_t kHITHGridRows = 6;
constexpr uint32_t kHITHGlobalBytes = 4096;
constexpr uint32_t kHITHHostThumbBytes = 9216;
constexpr uint32_t kStillFrameKind = 2;

// The bytes [offset, offset + size) of a block, or empty when they do not lie inside it.
std::span<uint8_t> Within(std::span<uint8_t> block, uint64_t offset, uint64_t size) {
    if (offset > block.size() || size > block.size() - offset)
        return {};
    return block.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
}

}  // namespace

CIspHWRegConfig* CAlgoControlFennel::RequestImageOf(sEntry* entry) const {
    if (!entry || CMsgQueue::ExtraLength(entry) < sizeof(sAlgoControlProcessedFrame))
        return nullptr;
    sAlgoControlProcessedFrame record;
    std::memcpy(&record, CMsgQueue::Extra(entry), sizeof(record));
    if (!CIspEngineClientFennel::ppReqList ||
        record.requestIndex >= CIspEngineClientFennel::nbrOfReq)
        return nullptr;
    return CIspEngineClientFennel::ppReqList[record.requestIndex];
}

bool CAlgoControlFennel::PostToOutput(size_t ch, size_t output, CBuffer* const* bufs, size_t count,
                                      const sFrameExtraInfo* extra) {
    CPipe* pipe = CIOObject::Output(OutputPin(ch, output));
    if (!pipe)
        return false;
    const bool shortMessage =
        output == CALGOCONTROL_OUTPUT_FPCAFE || output == CALGOCONTROL_OUTPUT_DPC_STAT;
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, msgNumber++,
                               shortMessage ? kShortStatMessageBytes : kStatMessageBytes);
    msg.body.list.count = count < kKfxMsgMaxBuffers ? count : kKfxMsgMaxBuffers;
    for (size_t i = 0; i < msg.body.list.count; i++)
        msg.body.list.buffers[i] = bufs[i];
    const sStatOutInfo info{static_cast<uint32_t>(count), extra ? extra->frameNumber : 0,
                            extra ? static_cast<uint32_t>(extra->flowType) : 0};
    std::memcpy(msg.body.list.extra, &info, sizeof(info));
    return pipe->Post(&msg, kfx::os::kNoWait) == 0;
}

bool CAlgoControlFennel::CheckInvalidAFRoiMapping(uint64_t ch, size_t s, uint16_t roi,
                                                  sBTRegion* r) {
    _FE_3A_Stats_Fennel* h = s < kFEStatSets ? AfRoiHeader(ch, s) : nullptr;
    if (!h || !r || roi >= kStatAFRoiCount)
        return false;
    _FE_3A_Stats_Fennel& hdr = *h;
    const sAfGridBounds bounds = DenseAFBounds(ch, s);
    if (CheckAfRoi(hdr, roi, *r, bounds))
        return true;
    if (DbgLevelGet() >= 20) {
        const auto c = static_cast<unsigned long long>(ch);
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "CH[%llu]invalidAFTileROI[%s]: statIn[sx,sy,ex,ey]=[%d,%d,%d,%d]", c,
                       AfRoiName(roi), static_cast<int>(bounds.x0), static_cast<int>(bounds.y0),
                       static_cast<int>(bounds.x1), static_cast<int>(bounds.y1));
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "CH[%llu]invalidAFTileROI[%s]: afROI [sx,sy,ex,ey]=[%d,%d,%d,%d]", c,
                       AfRoiName(roi), static_cast<int>(r->startX), static_cast<int>(r->startY),
                       static_cast<int>(r->endX), static_cast<int>(r->endY));
    }
    return false;
}

void CAlgoControlFennel::MapAFRoi2DenseAFTileGrid(uint64_t ch, size_t s, uint16_t roi, sBTRegion* r,
                                                  uint16_t nx, uint16_t ny) {
    // The mapping clips the region again, and reports an empty one the same way.
    if (!CheckInvalidAFRoiMapping(ch, s, roi, r))
        return;
    _FE_3A_Stats_Fennel& hdr = *AfRoiHeader(ch, s);
    // A grid without whole tiles has no cells to give the region.
    if (!MapAfRoi(hdr, roi, *r, nx, ny, DenseAFBounds(ch, s), chRegConfig[ch].afGridPos[s]))
        hdr.afRoiMapped[roi] = 0;
}

_FE_3A_Stats_Fennel* CAlgoControlFennel::AfRoiHeader(uint64_t ch, size_t s) const {
    if (m_afRoiHeader)
        return m_afRoiHeader;
    return reinterpret_cast<_FE_3A_Stats_Fennel*>(Descr(ch)->statSet[s].pStatHeader);
}

void CAlgoControlFennel::ValidateAfRois(uint64_t ch, size_t s, _FE_3A_Stats_Fennel& hdr) {
    // The regions are checked and mapped in the header that goes out with the statistics.
    m_afRoiHeader = &hdr;
    festat::AfRoisMap(
        hdr, [&](uint16_t r, sBTRegion& g) { return CheckInvalidAFRoiMapping(ch, s, r, &g); },
        [&](uint16_t r, sBTRegion& g, uint16_t nx, uint16_t ny) {
            MapAFRoi2DenseAFTileGrid(ch, s, r, &g, nx, ny);
        });
    m_afRoiHeader = nullptr;
}

void CAlgoControlFennel::StatsBuffFree(size_t count, CBuffer** bufs) {
    sStatBufferSet* set = SetOf(count, bufs);
    if (!set)
        return;
    for (CBuffer** b : {&set->pHITH, &set->pAFEA0, &set->pDPC0, &set->pAFEB0, &set->pAFEA1,
                        &set->pDPC1, &set->pAFEB1, &set->pFE0, &set->pFE1, &set->pFD})
        ReleaseAndClear(*b);
    for (CBuffer*& b : set->released)
        ReleaseAndClear(b);
    ReleaseAndClear(set->pHeld);
}

void CAlgoControlFennel::ChannelStatProcess(uint64_t ch, size_t count, CBuffer** bufs,
                                            sEntry* entry, const sAlgoControlStatMsg& msg) {
    sDescr* d = Descr(ch);
    sStatBufferSet* set = SetOf(count, bufs);
    if (!d || !set)
        return;
    // In the step modes with a hue-map step, step 0 brings only a buffer to keep for the next
    // step, and step 1 the frame's main statistics.
    bool main;
    switch (msg.msMode) {
    case 0:
        main = true;
        break;
    case 2:
    case 3:
    case 5:
        if (msg.stepId == 0) {
            ReleaseAndClear(d->heldBufB);
            if (set->pHeld) {
                d->heldBufB = set->pHeld;
                d->heldBufB->Retain();
            }
            return;
        }
        main = msg.stepId == 1;
        break;
    default:
        main = false;
        break;
    }
    if (set->pHITH)
        HITHStatProcess(ch, entry, set->pHITH, msg);
    if (main)
        RGBHistProcess(ch, entry);
    if (set->pAFEA0 || set->pAFEB0 || set->pAFEA1 || set->pAFEB1) {
        CBuffer* const afe[4] = {set->pAFEA0, set->pAFEB0, set->pAFEA1, set->pAFEB1};
        AFEStatProcess(ch, entry, afe);
    }
    if (set->pDPC0 || set->pDPC1)
        DPCStatProcess(ch, entry, set->pDPC0, set->pDPC1);
    if (main)
        TFDoneProcess(ch, entry);
    FEStatProcess(ch, entry, set->pFE0, set->pFE1);
    if (set->pFD)
        FDProcess(ch, entry, set->pFD);
    if (main)
        BHistProcess(ch, entry, 0);
}

void CAlgoControlFennel::ChannelStatStillProcess(uint64_t ch, size_t count, CBuffer** bufs,
                                                 sEntry* entry, const sAlgoControlStatMsg& msg) {
    const sStatBufferSet* set = SetOf(count, bufs);
    if (!Descr(ch) || !set || !entry)
        return;
    // A single still's colour histogram is the one of its second pass.
    constexpr uint32_t kSingleStill = 2;
    // The histogram thumbnails of a still are those of its main pass, in the step modes of its
    // last step.
    if (set->pHITH && msg.passId == 1) {
        const bool stepped = msg.mpMode == 3 || msg.mpMode == 4;
        if (msg.mpMode == kSingleStill ||
            (stepped && msg.msMode < kMultiStepModes && msg.stepId + 1u == msStepCount[msg.msMode]))
            HITHStatProcess(ch, entry, set->pHITH, msg);
    }
    if (msg.mpMode == kSingleStill && msg.passId == 2)
        RGBHistProcess(ch, entry);
    BHistProcess(ch, entry, 1);
}

void CAlgoControlFennel::HITHStatProcess(uint64_t ch, sEntry* entry, CBuffer* hith,
                                         const sAlgoControlStatMsg& msg) {
    sFennelChannel& fc = chRegConfig[ch];
    const std::span<uint8_t> block = BlockOf(hith);
    if (!entry || CMsgQueue::ExtraLength(entry) < sizeof(sAlgoControlProcessedFrame) ||
        block.size() < sizeof(sHITHRecord))
        return;
    sAlgoControlProcessedFrame frame;
    std::memcpy(&frame, CMsgQueue::Extra(entry), sizeof(frame));
    const sHITHRequest& q = frame.hith;

    sHITHRecord r{};
    r.imageSize = uint32_t{q.thumbWidth} << 16 | q.thumbHeight;
    uint32_t n = 0;
    for (size_t i = 0; i < std::size(r.thumbEnabled); i++) {
        r.thumbEnabled[i] = static_cast<uint16_t>(q.flags >> i & 1);
        n += r.thumbEnabled[i];
    }
    r.subsampling[0] = q.thumbDownsample[0];
    r.subsampling[1] = q.thumbDownsample[1];
    r.thumbCount = n;
    // The statistics are taken over the whole of the block's input.
    r.regionOrigin = 0;
    r.gridOn = (q.flags & kHITHLocalHist) ? 1 : 0;
    r.gridBins = kHITHGridBins;
    r.grid[0] = q.localHistBlock[0];
    r.grid[1] = q.localHistBlock[1];
    r.grid[2] = q.ltmBlockSize[0];
    r.grid[3] = q.ltmBlockSize[1];
    r.gridColumns = kHITHGridColumns;
    r.gridRows = kHITHGridRows;
    r.histShift = q.histShift;
    r.globalOn = (q.flags & kHITHGlobalHist) ? 1 : 0;
    r.regionSize = uint32_t{q.noiWidth} << 16 | q.noiHeight;
    const uint64_t base = reinterpret_cast<uintptr_t>(block.data());
    // A factor of 0 takes every sample.
    const uint32_t hSub = q.thumbDownsample[0] ? q.thumbDownsample[0] : 1;
    const uint32_t vSub = q.thumbDownsample[1] ? q.thumbDownsample[1] : 1;
    r.dataOffset = msg.hithDataOffset;
    r.dataAddress = base + r.dataOffset;
    r.dataSize = (q.thumbWidth / hSub) * (q.thumbHeight / vSub) * n * 2;
    r.gridOffset = msg.hithHistOffset;
    r.gridAddress = base + r.gridOffset;
    r.gridSize = kHITHGridBytes;
    r.tableOffset = static_cast<uint32_t>((uint64_t{msg.hithHistOffset} + 6207) & ~uint64_t{63});
    r.tableAddress = base + r.tableOffset;
    r.globalSize = r.globalOn ? kHITHGlobalBytes : 0;
    std::memcpy(block.data(), &r, sizeof(r));

    // The engine's table behind the grid; a buffer too short for it keeps the record only.
    const std::span<uint8_t> table =
        Within(block, r.tableOffset, uint64_t{kHITHTableEntries} * sizeof(uint32_t));
    CIspHWRegConfig* image = RequestImageOf(entry);
    if (!table.empty() && image) {
        static uint32_t words[kHITHTableEntries];
        std::memset(words, 0, sizeof(words));
        // The global histogram, one component after the other; the copy's room past them
        // stays 0.
        const sIspTableInfo& t = kIspTables[kTableHITH];
        uint32_t at = 0;
        for (uint32_t k = 1; k <= t.components && at + t.entries <= kHITHTableEntries; k++) {
            image->AccessTable(kTableHITH, words + at, t.entries, 0, k, false);
            at += t.entries;
        }
        std::memcpy(table.data(), words, sizeof(words));
    } else if (table.empty() && DbgLevelGet() >= kDbgLevelError) {
        CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                       "ch=%llu HITH buffer of %zu bytes has no room for its table at %u",
                       static_cast<unsigned long long>(ch), block.size(), r.tableOffset);
    }

    CBuffer** bufs = CMsgQueue::Buffers(entry);
    auto buf = [&](size_t k) { return k < entry->count ? bufs[k] : nullptr; };
    CBuffer* meta = buf(kFrameBufferMetaData);
    CBuffer* hostMeta = buf(kFrameBufferHostMetaData);
    const uint32_t word = uint32_t{frame.requestWord[0]} | uint32_t{frame.requestWord[1]} << 8 |
                          uint32_t{frame.requestWord[2]} << 16;
    const uint32_t kind = word >> kReqFlowTypeShift & 7;
    sFrameExtraInfo info{};
    info.frameNumber = frame.frameNumber;
    info.flowType = static_cast<eImageCaptureType>(kind);
    CBuffer* const out[4] = {hith, meta, nullptr, buf(kFrameBufferLensShading)};
    bool posted = PostToOutput(ch, CALGOCONTROL_OUTPUT_LTM, out, 4, &info);
    if (!posted && !fc.hithHeldKind2) {
        // The consumer is behind: its oldest statistics make room for these.
        if (CPipe* pipe = CIOObject::Output(OutputPin(ch, CALGOCONTROL_OUTPUT_LTM))) {
            kfxMsg old{};
            if (pipe->Pend(&old, kfx::os::kNoWait) == 0) {
                for (size_t i = 0; i < old.BufferSlots(); i++)
                    if (CBuffer* b = old.body.list.buffers[i])
                        b->Release();
                posted = PostToOutput(ch, CALGOCONTROL_OUTPUT_LTM, out, 4, &info);
            }
        }
    }
    if (posted)
        fc.hithHeldKind2 = kind == kStillFrameKind;

    const std::span<uint8_t> host = BlockOf(hostMeta);
    if (host.empty())
        return;
    if (r.gridOn) {
        const std::span<uint8_t> grid = Within(block, r.gridOffset, kHITHGridBytes);
        if (auto* lh = HostSectionGet<sCIspMetaDataSharedLocalHistogram>(host);
            lh && !grid.empty()) {
            lh->valid = r.gridOn;
            lh->bins = kHITHGridBins;
            lh->blockWidth = r.grid[0];
            lh->blockHeight = r.grid[1];
            lh->columns = kHITHGridColumns;
            lh->rows = kHITHGridRows;
            std::memcpy(lh->counts, grid.data(), sizeof(lh->counts));
        }
    }
    if (n > 0) {
        if (auto* th = HostSectionGet<sCIspMetaDataSharedLTMThumbnail>(host)) {
            th->size.width = q.thumbWidth;
            th->size.height = q.thumbHeight;
            std::memcpy(th->componentEnabled, r.thumbEnabled, sizeof(th->componentEnabled));
            th->subsampling[0] = r.subsampling[0];
            th->subsampling[1] = r.subsampling[1];
            // The host's section holds the first thumbnails' worth; what the buffer lacks is
            // left as it was.
            const uint32_t bytes = std::min(r.dataSize, kHITHHostThumbBytes);
            const std::span<uint8_t> data = Within(block, r.dataOffset, bytes);
            if (!data.empty())
                std::memcpy(th->data, data.data(), data.size());
        }
    }
}

void CAlgoControlFennel::RGBHistProcess(uint64_t ch, sEntry* entry) {
    sDescr& d = *Descr(ch);
    if (!d.bUseLtmRgbGTC) {
        RGBHistPost(ch, entry);
        return;
    }
    CIspHWRegConfig* image = RequestImageOf(entry);
    if (!image)
        return;
    // With the tone curve from the RGB histogram the histogram goes to the host, not to a filter.
    auto* out = HostSectionGet<sCIspMetaDataSharedOutput>(
        BlockOf(entry->count > kFrameBufferHostMetaData
                    ? CMsgQueue::Buffers(entry)[kFrameBufferHostMetaData]
                    : nullptr));
    if (!out)
        return;
    static uint32_t table[4 * 256];
    std::memset(table, 0, sizeof(table));
    image->AccessTable(kTableRGBHistogram, table, 4 * 256, 0, 0, false);
    sCIspHistMetaData& h = out->histogram;
    h.header = sCIspHistMetaData::kHeader;
    std::memcpy(h.red, table, sizeof(h.red));
    std::memcpy(h.green, table + 256, sizeof(h.green));
    std::memcpy(h.blue, table + 512, sizeof(h.blue));
    std::memcpy(h.sum, table + 768, sizeof(h.sum));
    const sHdrScoreParam& p = chRegConfig[ch].hdrScoreParam;
    sHdrScoreModel model{};
    model.hdrBias = p.lead;
    model.hdrTermCount = static_cast<int16_t>(p.binEdges[0]);
    for (size_t t = 0; t < kHdrTerms; t++) {
        model.hdrTermKind[t] = static_cast<int16_t>(p.binEdges[1 + t]);
        model.hdrTermBin[t] = p.clipPairs[t / 2][t % 2];
        model.hdrTermWeight[t] = p.coeff[t];
    }
    model.hdrExponent = p.weight;
    const auto rows = reinterpret_cast<SceneHistograms>(table);
    out->hdrScore = CalculateHDRScore(ch, model, rows);
    // The shadow score's inputs come with the frame's exposure result.
    CBuffer* meta = entry->count > kFrameBufferMetaData
                        ? CMsgQueue::Buffers(entry)[kFrameBufferMetaData]
                        : nullptr;
    const sMetaData* m = meta && meta->PlaneCount() && meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(meta->PlaneAddress(0))
                             : nullptr;
    const uint32_t platform =
        CSystemConfigurator::instance ? CSystemConfigurator::instance->PlatformIdGet() : 0;
    out->hdrShadowScore = m ? CalculateHDRShadowScore(ch, platform, rows, m->ae.flashWordB,
                                                      m->ae.exposureScale, m->ae.flashWordC)
                            : -1.0f;
}

void CAlgoControlFennel::BHistProcess(uint64_t ch, sEntry* entry, size_t flow) {
    sDescr& d = *Descr(ch);
    auto* bh = HostSectionGet<sCIspMetaDataSharedBHistogram>(
        BlockOf(entry->count > kFrameBufferHostMetaData
                    ? CMsgQueue::Buffers(entry)[kFrameBufferHostMetaData]
                    : nullptr));
    if (!bh)
        return;
    CIspHWRegConfig* image = RequestImageOf(entry);
    const bool asked = (d.metaDataReq[flow] >> kBHistRequestBit & 1) != 0;
    if (!asked || !chRegConfig[ch].BHistEn || !image) {
        bh->header = 0;
        return;
    }
    bh->header = sCIspMetaDataSharedBHistogram::kHeader;
    const fennel::sComponentRegion& r = chRegConfig[ch].componentRegion[37];
    bh->startX = static_cast<uint16_t>(r.sx);
    bh->startY = static_cast<uint16_t>(r.sy);
    bh->endX = static_cast<uint16_t>(r.ex);
    bh->endY = static_cast<uint16_t>(r.ey);
    std::memset(bh->bins, 0, sizeof(bh->bins));
    image->AccessTable(kTableBHistogram, bh->bins, 256, 0, 0, false);
}

int CAlgoControlFennel::CompressedSizeProcess(uint64_t ch, sEntry* entry) {
    const sDescr* d = Descr(ch);
    if (!d || !entry)
        return 0;
    auto* out = HostSectionGet<sCIspMetaDataSharedOutput>(
        BlockOf(entry->count > kFrameBufferHostMetaData
                    ? CMsgQueue::Buffers(entry)[kFrameBufferHostMetaData]
                    : nullptr));
    if (!out)
        return 0;
    std::memset(out->compressedSize, 0, sizeof(out->compressedSize));
    CIspHWRegConfig* image = RequestImageOf(entry);
    if (!image)
        return 0;
    // Each compressed output's luma and chroma sizes: the compressed DMAs' tile offsets after
    // the frame's last tile, among the result words of the output's block.
    struct sSizeWords {
        bool compressed;
        uint32_t luma, chroma;
    };
    const sSizeWords outputs[3] = {
        {d->out[0].outFormatFlag != 0, 0x94E7C, 0x94ED8},  // back-end scaler 0
        {d->out[1].outFormatFlag != 0, 0x95154, 0x951B0},  // back-end scaler 1
        {d->bCmp != 0, 0x94FF4, 0x95070},                  // colour block
    };
    for (size_t o = 0; o < std::size(outputs); o++) {
        if (!outputs[o].compressed)
            continue;
        uint32_t luma = 0, chroma = 0;
        image->ReadRegValue(outputs[o].luma, luma);
        image->ReadRegValue(outputs[o].chroma, chroma);
        out->compressedSize[o][0] = luma & kCompressedSizeMask;
        out->compressedSize[o][1] = chroma & kCompressedSizeMask;
    }
    return 0;
}

void CAlgoControlFennel::AFEStatProcess(uint64_t ch, sEntry* entry, CBuffer* const (&afe)[4]) {
    CBuffer** frame = CMsgQueue::Buffers(entry);
    CBuffer* meta = entry->count > kFrameBufferMetaData ? frame[kFrameBufferMetaData] : nullptr;
    CBuffer* hostMeta =
        entry->count > kFrameBufferHostMetaData ? frame[kFrameBufferHostMetaData] : nullptr;
    // Each buffer is passed on whole: its consumer reads as many bytes as the buffer holds.
    for (CBuffer* b : afe)
        if (b && b->PlaneCount())
            b->PayloadSet(0, b->PlaneSize(0));
    // The section's own bytes: the block may run on past it.
    std::span<uint8_t> section = HostSectionBytesGet(BlockOf(hostMeta), eCISPMetaDataField::AFE);
    if (!section.empty())
        section = section.first(kHostSections[static_cast<size_t>(eCISPMetaDataField::AFE)].size);
    for (size_t i = 0; i < 4 && !section.empty(); i++) {
        const std::span<uint8_t> data = BlockOf(afe[i]);
        if (data.empty())
            continue;
        // The host may rewrite its descriptors at any time: each is read once, then checked
        // against the data it names and the room the section has.
        sAfeDescriptor desc;
        std::memcpy(&desc, section.data() + kAfeDescriptorAt[i], sizeof(desc));
        const size_t room = section.size() - kAfeDataAt;
        if (desc.offset >= kAfeOffsetLimit || desc.offset > room ||
            desc.length > room - desc.offset || desc.length > data.size()) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "ch=%llu AFE %zu: offset %u length %u outside its section",
                               static_cast<unsigned long long>(ch), i, desc.offset, desc.length);
            continue;
        }
        std::memcpy(section.data() + kAfeDataAt + desc.offset, data.data(), desc.length);
    }
    sFrameExtraInfo info{};
    const std::span<uint8_t> m = BlockOf(meta);
    if (m.size() >= sizeof(sMetaData))
        info.frameNumber = reinterpret_cast<const sMetaData*>(m.data())->frameNumber;
    CBuffer* const out[5] = {meta, afe[0], afe[1], afe[2], afe[3]};
    PostToOutput(ch, CALGOCONTROL_OUTPUT_FPCAFE, out, 5, &info);
}

void CAlgoControlFennel::DPCStatProcess(uint64_t ch, sEntry* entry, CBuffer* dpc0, CBuffer* dpc1) {
    if (!entry || CMsgQueue::ExtraLength(entry) < sizeof(sAlgoControlProcessedFrame))
        return;
    sAlgoControlProcessedFrame record;
    std::memcpy(&record, CMsgQueue::Extra(entry), sizeof(record));
    CBuffer* meta = entry->count > kFrameBufferMetaData
                        ? CMsgQueue::Buffers(entry)[kFrameBufferMetaData]
                        : nullptr;
    const std::span<uint8_t> mb = BlockOf(meta);
    const sMetaData* m =
        mb.size() >= sizeof(sMetaData) ? reinterpret_cast<const sMetaData*>(mb.data()) : nullptr;

    // The parameters that follow the lists: the frame's input size, its exposure and gains, and
    // how many defects the unit found in the frame's own request.
    sDpcInputTrailer t{};
    t.channelWords[0] = static_cast<uint16_t>(record.srcSize);
    t.channelWords[1] = static_cast<uint16_t>(record.srcSize >> 16);
    uint32_t found = 0;
    if (CIspHWRegConfig* image = RequestImageOf(entry)) {
        CISPRawProcDrvFennel* raw = chRegConfig[ch].hRawProcDrv;
        if (raw)
            found = raw->DPCDefectivePixelCountRead(*image);
    }
    const uint32_t limit = chRegConfig[ch].dpcMaxCount;
    t.dynamicDefectLimit = found < limit ? found : limit;
    if (m) {
        // The light and the gain scale decide the defect filter's mode and its noise: without
        // them every frame would count as dark.
        t.lux = m->ae.luxEstimate;
        t.frameRate = m->frameRateQ8;
        t.exposureWords[1] = m->ae.exposureUs;
        t.gainA = m->ae.analogGain;
        t.gainB = m->ae.sensorDigitalGain;
        t.gainC = m->ae.digitalGain;
        t.gainScale = m->blcNormGain;
        t.pixelModeFlag = m->binW != 0 || m->binH != 0;
        t.frameIndex = static_cast<int32_t>(m->frameNumber);
        std::memcpy(t.colourGains, &m->wbGainAdj, sizeof(t.colourGains));
        t.sensorMode = m->configIndex;
        t.sensorId = m->tuningId;
    } else {
        t.frameIndex = static_cast<int32_t>(record.frameNumber);
    }
    // The filter mirrors its neighbour weights by the frame's Bayer order.
    t.firstPixel = static_cast<uint32_t>(m ? m->rawFormat.firstPixel : eFEFirstPixelType::GreenRed);

    for (CBuffer* b : {dpc0, dpc1}) {
        const std::span<uint8_t> data = BlockOf(b);
        if (data.empty())
            continue;
        if (data.size() < kDpcInputBytes) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "ch=%llu DPC statistics buffer of %zu bytes has no room for its "
                               "parameters",
                               static_cast<unsigned long long>(ch), data.size());
            continue;
        }
        std::memcpy(data.data() + kDpcStatisticsBytes, &t, sizeof(t));
        b->PayloadSet(0, static_cast<uint32_t>(kDpcStatisticsBytes));
    }
    sFrameExtraInfo info{};
    info.frameNumber = m ? m->frameNumber : record.frameNumber;
    CBuffer* const out[2] = {dpc0, dpc1};
    PostToOutput(ch, CALGOCONTROL_OUTPUT_DPC_STAT, out, 2, &info);
}

void CAlgoControlFennel::TFDoneProcess(uint64_t ch, sEntry* entry) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    if (d.config & kBypassTF)
        return;
    // The averaging run weighs the n-th frame n/(n+1) against the average so far; the next
    // frame's set-up loads the table.
    if (d.tnrAvgEn) {
        MakeAverageMotiontable(fc.motionTable, kMotionBlocks * kMotionEntries, d.tnrAvgFrame);
        fc.mtAvgDone = 1;
        d.tnrAvgFrame += 1;
        // The host learns from the frame that completes the run that its average is ready; a
        // word already set stays as it is.
        CBuffer* hostMeta = entry && entry->count > kFrameBufferHostMetaData
                                ? CMsgQueue::Buffers(entry)[kFrameBufferHostMetaData]
                                : nullptr;
        if (auto* out = HostSectionGet<sCIspMetaDataSharedOutput>(BlockOf(hostMeta));
            out && out->tnrAverageDone == 0)
            out->tnrAverageDone = d.tnrAvgFrame == d.tnrAvgFrameCount ? 1 : 0;
    }
    // Outside an averaging run the noise driver would read back the temporal filter's statistics
    // (`CTFStatProcess`) when they are pending, but nothing asks for them (no statistics-pending
    // mark is ever raised, as at the filter's set-up), so there is no such branch.
}

void CAlgoControlFennel::FEStatProcess(uint64_t ch, sEntry* entry, CBuffer* fe0, CBuffer* fe1) {
    sDescr& d = *Descr(ch);
    if (!entry || CMsgQueue::ExtraLength(entry) < sizeof(sAlgoControlProcessedFrame))
        return;
    sAlgoControlProcessedFrame record;
    std::memcpy(&record, CMsgQueue::Extra(entry), sizeof(record));
    CBuffer** frame = CMsgQueue::Buffers(entry);
    const size_t n = entry->count;
    auto buf = [&](size_t k) { return k < n ? frame[k] : nullptr; };
    CBuffer* meta = buf(kFrameBufferMetaData);
    CBuffer* hostMeta = buf(kFrameBufferHostMetaData);
    CBuffer* fifth = buf(kFrameBufferLensShading);
    sMetaData* m = meta && meta->PlaneCount() && meta->PlaneSize(0) >= sizeof(sMetaData)
                       ? static_cast<sMetaData*>(meta->PlaneAddress(0))
                       : nullptr;
    sFrameExtraInfo info{};
    info.frameNumber = m ? m->frameNumber : record.frameNumber;

    // The statistics drivers read the results from the frame's own request.
    sFennelChannel& fc = chRegConfig[ch];
    for (CISPFEStatsDrvFennel* stats : fc.hFEStatsDrv)
        if (stats)
            stats->SetReadRegConfig(RequestImageOf(entry));
    CBuffer* const dst[kFEStatSets] = {fe0, fe1};
    for (size_t s = 0; s < kFEStatSets; s++) {
        sAlgoControlStatSet& set = d.statSet[s];
        CBuffer* b = dst[s];
        if (!set.statsOn || !b || !set.pStatHeader)
            continue;
        if (b->PlaneCount() == 0 || b->PlaneSize(0) < kStatHeaderBytes) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "ch=%llu statistics buffer of set %zu smaller than its header",
                               static_cast<unsigned long long>(ch), s);
            continue;
        }
        const size_t bytes = b->PlaneSize(0);
        auto* hdr = static_cast<_FE_3A_Stats_Fennel*>(b->PlaneAddress(0));
        std::memcpy(hdr, set.pStatHeader, kStatHeaderBytes);
        // A buffer without room for the dense focus tiles (one of the least size, had when
        // shared memory ran short) was written without them: its header says it holds none, so
        // that its readers take the areas it does hold.
        const size_t denseBytes =
            size_t{hdr->denseAFColumns} * hdr->denseAFRows * sizeof(_AF_Tile_Stat_Elem_Fennel);
        if (denseBytes != 0 &&
            (hdr->denseAFOffset > bytes || bytes - hdr->denseAFOffset < denseBytes)) {
            hdr->denseAFColumns = hdr->denseAFRows = 0;
            hdr->denseAFSize = 0;
        }
        b->PayloadSet(0, static_cast<uint32_t>(kStatHeaderBytes));
        b->WriteBack();
        b->PayloadSet(0, hdr->totalSize <= bytes ? hdr->totalSize : static_cast<uint32_t>(bytes));

        // The block packs the results of its enabled windows; the consumers read them at fixed
        // places.
        festat::CompactWindowsToSlots(hdr, bytes, festat::eWindowReader::AE);
        festat::CompactWindowsToSlots(hdr, bytes, festat::eWindowReader::AF);
        // The exposure and white balance evaluate the frame when its job wrote what they read,
        // the tiles and the misc area, into the buffer: an area that a later setting grew past
        // the buffer was not written.
        const auto fits = [bytes](uint64_t offset, uint64_t size) {
            return offset + size <= bytes;
        };
        if (m && fits(hdr->tileOffset, hdr->tileSize) && fits(hdr->miscOffset, hdr->miscDmaSize))
            m->statsValid = m->statsValid2 = true;

        if (hdr->tileSize && set.colorHistCaptureReq && set.pColorHistCaptureDst &&
            hdr->tileOffset <= bytes && bytes - hdr->tileOffset >= kSnapshotBytes) {
            std::memcpy(set.pColorHistCaptureDst,
                        reinterpret_cast<const uint8_t*>(hdr) + hdr->tileOffset, kSnapshotBytes);
            set.colorHistCaptureReq = 0;
            // The caller that asked for it has its tiles.
            CmdRelease(set.snapshotCmd, 0);
        }

        const uint8_t run = record.decimRun;
        if (run & kRunAE) {
            CBuffer* const out[] = {b, meta, hostMeta, fifth};
            PostToOutput(ch, CALGOCONTROL_OUTPUT_AE, out, 4, &info);
        }
        if (run & kRunAWB) {
            CBuffer* const out[] = {b, meta, nullptr, fifth};
            PostToOutput(ch, CALGOCONTROL_OUTPUT_AWB, out, 4, &info);
        }
        if (run & kRunAF) {
            if (ch <= 1 && !set.denseAFOff && fc.afGridDirty[s]) {
                fc.afGridDirty[s] = 0;
                BuildAfGridPositions(fc.afGrid[s], fc.afGridPos[s]);
                // The regions are checked against the header the consumer reads.
                ValidateAfRois(ch, s, *hdr);
            }
            CBuffer* const out[] = {b, meta, hostMeta, fifth};
            PostToOutput(ch, CALGOCONTROL_OUTPUT_AF_STAT0, out, 4, &info);
        }
        if (run & kRunLSC) {
            CBuffer* const out[] = {b, meta, nullptr};
            PostToOutput(ch, CALGOCONTROL_OUTPUT_LSC, out, 3, &info);
        }
        if (m && FingerOcclusionFrame(ch, *m)) {
            CBuffer* const out[] = {b, meta};
            PostToOutput(ch, CALGOCONTROL_OUTPUT_FOD, out, 2, &info);
        }
    }
}

bool CAlgoControlFennel::FingerOcclusionFrame(uint64_t ch, const sMetaData& m) {
    // The detector compares the frames of synchronised cameras 0, 1 and 4 that the board marks
    // for it (without a board, the default marks).
    if (ch != 0 && ch != 1 && ch != 4)
        return false;
    CSystemConfigurator* board = CSystemConfigurator::instance;
    const uint32_t channels = board ? board->SysConfigGet()->fingerOcclusionChannels
                                    : sSysConfig{}.fingerOcclusionChannels;
    constexpr uint32_t kGroupedFrame = 0xE;  // a frame of a group of two or more
    return (channels >> ch & 1) != 0 && (m.syncWord.groupSize & kGroupedFrame) != 0;
}
