// Statistics intake: when the engine has run a frame's request, its statistics come back in one
// record of buffers. Each kind is finished here (the header the hardware does not write, the
// window results moved to their fixed places) and posted to the filters that consume it.

#include <cstring>

#include "camera/abi/statistics.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/records/sMetaData.h"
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
constexpr uint32_t kStatMessageBytes = 0xA0;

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

}  // namespace

bool CAlgoControlFennel::PostToOutput(size_t ch, size_t output, CBuffer* const* bufs, size_t count,
                                      const sFrameExtraInfo* extra) {
    CPipe* pipe = CIOObject::Output(OutputPin(ch, output));
    if (!pipe)
        return false;
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, msgNumber++, kStatMessageBytes);
    msg.body.list.count = count < kKfxMsgMaxBuffers ? count : kKfxMsgMaxBuffers;
    for (size_t i = 0; i < msg.body.list.count; i++)
        msg.body.list.buffers[i] = bufs[i];
    const sStatOutInfo info{static_cast<uint32_t>(count), extra ? extra->frameNumber : 0,
                            extra ? static_cast<uint32_t>(extra->flowType) : 0};
    std::memcpy(msg.body.list.extra, &info, sizeof(info));
    return pipe->Post(&msg, kfx::os::kNoWait) == 0;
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
    // step.
    const bool hueMapMode = msg.msMode == 2 || msg.msMode == 3 || msg.msMode == 5;
    if (hueMapMode && msg.stepId == 0) {
        ReleaseAndClear(d->heldBufB);
        if (set->pHeld) {
            d->heldBufB = set->pHeld;
            d->heldBufB->Retain();
        }
        return;
    }
    FEStatProcess(ch, entry, set->pFE0, set->pFE1);
}

void CAlgoControlFennel::ChannelStatStillProcess(uint64_t ch, size_t count, CBuffer** bufs,
                                                 sEntry* entry, const sAlgoControlStatMsg&) {
    if (!Descr(ch) || !SetOf(count, bufs) || !entry)
        return;
    // The histogram and tone statistics of a still go with the histogram engines, which this
    // system does not have; its front-end statistics came with its preview frames.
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
    const sMetaData* m = meta && meta->PlaneCount() && meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(meta->PlaneAddress(0))
                             : nullptr;
    sFrameExtraInfo info{};
    info.frameNumber = m ? m->frameNumber : record.frameNumber;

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
        b->PayloadSet(0, static_cast<uint32_t>(kStatHeaderBytes));
        b->WriteBack();
        b->PayloadSet(0, hdr->totalSize <= bytes ? hdr->totalSize : static_cast<uint32_t>(bytes));

        // The block packs the results of its enabled windows; the consumers read them at fixed
        // places.
        festat::CompactWindowsToSlots(hdr, bytes, festat::eWindowReader::AE);
        festat::CompactWindowsToSlots(hdr, bytes, festat::eWindowReader::AF);

        if (hdr->tileSize && set.colorHistCaptureReq && set.pColorHistCaptureDst &&
            hdr->tileOffset <= bytes && bytes - hdr->tileOffset >= kSnapshotBytes) {
            std::memcpy(set.pColorHistCaptureDst,
                        reinterpret_cast<const uint8_t*>(hdr) + hdr->tileOffset, kSnapshotBytes);
            set.colorHistCaptureReq = 0;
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
            CBuffer* const out[] = {b, meta, hostMeta, fifth};
            PostToOutput(ch, CALGOCONTROL_OUTPUT_AF_STAT0, out, 4, &info);
        }
        if (run & kRunLSC) {
            CBuffer* const out[] = {b, meta, nullptr};
            PostToOutput(ch, CALGOCONTROL_OUTPUT_LSC, out, 3, &info);
        }
    }
}
