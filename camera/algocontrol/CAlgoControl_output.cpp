// The hand-off: each processed request goes to its flow, the frame's buffers follow it, and the
// request waits in the channel's sent queue until its statistics come back.

#include <cstring>
#include <iterator>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using namespace algocontrol;

namespace {

constexpr size_t kStatHeaderSlots = 2;
constexpr size_t kMaxFrameBuffers = CMsgQueue::kMaxBuffers - kStatHeaderSlots;
constexpr size_t kPreviewSlots = 6;
constexpr size_t kStillSlots = 7;
constexpr uint32_t kGroupFrameBits = 0x7u << 25;

// The frame's buffer count in a processed entry, which carries two statistics headers after them.
size_t FrameBufferCount(const CMsgQueue::sEntry* entry) {
    return entry->count > kStatHeaderSlots ? entry->count - kStatHeaderSlots : 0;
}

sAlgoControlProcessedFrame RecordOf(CMsgQueue::sEntry* entry) {
    sAlgoControlProcessedFrame record{};
    if (entry && CMsgQueue::ExtraLength(entry) >= sizeof(record))
        std::memcpy(&record, CMsgQueue::Extra(entry), sizeof(record));
    return record;
}

}  // namespace

void CAlgoControl::FillHITHInfo(size_t ch, sAlgoControlProcessedFrame* record) {
    if (!record || ch >= m_channelCountAll)
        return;
    const sDescr& d = pChDescr[ch];
    const auto extent = [](const uint32_t(&r)[4], size_t axis) {
        return static_cast<uint16_t>(r[2 + axis] > r[axis] ? r[2 + axis] - r[axis] : 0);
    };
    sHITHRequest& h = record->hith;
    h.thumbWidth = extent(d.ltmThumbRegion, 0);
    h.thumbHeight = extent(d.ltmThumbRegion, 1);
    h.thumbDownsample[0] = static_cast<uint8_t>(d.ltmThumbDownsample[0]);
    h.thumbDownsample[1] = static_cast<uint8_t>(d.ltmThumbDownsample[1]);
    h.noiWidth = d.noiWidth;
    h.noiHeight = d.noiHeight;
    h.localHistWidth = extent(d.ltmLocalHistRegion, 0);
    h.localHistHeight = extent(d.ltmLocalHistRegion, 1);
    h.localHistBlock[0] = d.ltmLocalHistBlock[0];
    h.localHistBlock[1] = d.ltmLocalHistBlock[1];
    h.ltmBlockSize[0] = d.ltmBlockSize[0];
    h.ltmBlockSize[1] = d.ltmBlockSize[1];
    h.histShift = d.ltmHistShift;
    uint8_t flags = 0;
    for (size_t i = 0; i < std::size(d.thumbEn); i++)
        flags |= static_cast<uint8_t>((d.thumbEn[i] ? 1u : 0u) << i);
    if (d.globalHistEn)
        flags |= kHITHGlobalHist;
    if (d.localHistEn)
        flags |= kHITHLocalHist;
    h.flags = flags;
}

uint32_t CAlgoControl::RequestWordOf(sEntry* entry) {
    const sAlgoControlProcessedFrame record = RecordOf(entry);
    return record.requestWord[0] | record.requestWord[1] << 8 | record.requestWord[2] << 16;
}

bool CAlgoControl::IsLastStillRequest(sEntry* entry) const {
    const uint32_t word = RequestWordOf(entry);
    if ((word >> kReqFlowTypeShift & 7) != static_cast<uint32_t>(eImageCaptureType::Still))
        return false;
    return IsLastRequest(word & 0xF, word >> kReqPassShift & 0xF, word >> kReqMsModeShift & 0xF,
                         word >> kReqStepShift & 0xF);
}

void CAlgoControl::BuffRefFree(sEntry* entry) {
    if (!entry || entry->kind != CMsgQueue::kBufferRef)
        return;
    CBuffer** bufs = CMsgQueue::Buffers(entry);
    const size_t n = entry->count < CMsgQueue::kMaxBuffers ? entry->count : CMsgQueue::kMaxBuffers;
    for (size_t i = 0; i < n; i++)
        if (bufs[i]) {
            bufs[i]->Release();
            bufs[i] = nullptr;
        }
    pEntryPool->Return(entry);
}

// ---- The output step ----------------------------------------------------------------------------

void CAlgoControl::OutputStep(sDescr* d) {
    const size_t ch = d->channelIndex;
    const bool lastStep = !d->inMultiStep || d->stepId + 1 == msStepCount[d->msMode];
    const bool passDone =
        lastStep && (!d->multiPassSeq || d->passId + 1u == mpPassCount[d->mpMode]);
    sEntry* frame = d->pCurEntry;
    const sFrameExtraInfo* extra = ExtraOf(frame);
    sMetaData* m = MetaOf(frame);
    const bool toStill = extra && extra->flowType == eImageCaptureType::Still && d->pStillFlow;

    if (frame) {
        if (toStill)
            SendReqToStillFlow(ch, frame);
        else
            SendReqToFlow(ch, frame);
    }

    // The processed-frame entry: the frame's buffers, each with a reference of its own, then the
    // two statistics headers as they stood for this request.
    sEntry* entry = frame ? static_cast<sEntry*>(pEntryPool->Get()) : nullptr;
    if (entry) {
        std::memset(entry, 0, kEntryBytes);
        entry->kind = CMsgQueue::kBufferRef;
        entry->index = frame->index;
        const size_t n = frame->count < kMaxFrameBuffers ? frame->count : kMaxFrameBuffers;
        CBuffer** from = CMsgQueue::Buffers(frame);
        CBuffer** to = CMsgQueue::Buffers(entry);
        for (size_t i = 0; i < n; i++) {
            to[i] = from[i];
            if (to[i])
                to[i]->Retain();
        }
        for (size_t s = 0; s < kStatHeaderSlots; s++) {
            CBuffer* header = nullptr;
            if (d->statSet[s].enabled && d->statSet[s].pStatHeader && pStatHeaderPool) {
                header = pStatHeaderPool->Get(kfx::os::kNoWait);
                if (header)
                    std::memcpy(header->PlaneAddress(0), d->statSet[s].pStatHeader,
                                kStatHeaderBytes);
            }
            to[n + s] = header;
        }
        entry->count = n + kStatHeaderSlots;

        sAlgoControlProcessedFrame record{};
        record.requestIndex = static_cast<uint16_t>(d->curReq.index);
        if (extra) {
            record.frameNumber = extra->frameNumber;
            record.srcSize = static_cast<uint32_t>(extra->srcWidth) |
                             static_cast<uint32_t>(extra->srcHeight) << 16;
        }
        uint32_t word = 0;
        if (d->multiPassSeq)
            word |= (d->mpMode & 0xF) << kReqMpModeShift | (d->passId & 0xFu) << kReqPassShift;
        if (d->inMultiStep)
            word |= (d->msMode & 0xF) << kReqMsModeShift | (d->stepId & 0xF) << kReqStepShift;
        if (extra) {
            if (extra->flags & kFrameFlagRetain)
                word |= kReqRetain;
            if (!(extra->flags & kFrameFlagHueMap))
                word |= kReqNoHueMap;
            word |= (static_cast<uint32_t>(extra->flowType) & 7) << kReqFlowTypeShift;
        }
        if (d->halfResOut)
            word |= kReqHalfResOut;
        record.requestWord[0] = static_cast<uint8_t>(word);
        record.requestWord[1] = static_cast<uint8_t>(word >> 8);
        record.requestWord[2] = static_cast<uint8_t>(word >> 16);
        if (m) {
            const auto* ltm =
                d->ltmSelBuf && d->ltmSelBuf->PlaneCount() &&
                        d->ltmSelBuf->PlaneSize(0) >= sizeof(sLTMMetaDataBuffer)
                    ? static_cast<const sLTMMetaDataBuffer*>(d->ltmSelBuf->PlaneAddress(0))
                    : nullptr;
            m->ltm.ltmPeak = ltm ? ltm->maxSecondPoint : 1.0f;
        }
        FillHITHInfo(ch, &record);
        uint8_t decim = 0;
        for (size_t k = 0; k < kDecimSlots; k++)
            decim |= static_cast<uint8_t>((d->decimRun[k] ? 1 : 0) << k);
        record.decimRun = decim;
        const uint64_t length = sizeof(record);
        std::memcpy(reinterpret_cast<uint8_t*>(entry) + CMsgQueue::kExtraLengthAt, &length, 8);
        std::memcpy(CMsgQueue::Extra(entry), &record, sizeof(record));
    } else if (frame) {
        // No record for the request: it goes back, as its statistics will never be matched.
        KFX_ERROR("ch %zu no entry for the processed frame", ch);
        ReturnIspClientReq(ch, static_cast<uint32_t>(d->curReq.index));
    }

    if (passDone) {
        if (entry) {
            const bool fromHistory = m && m->history.fromFrameHistory;
            if (!d->orderSync || fromHistory) {
                OutputBufferToFlow(ch, entry);
            } else {
                CFifo* order = orderFifo[d->inMultiPass ? 1 : 0];
                CMsgQueue* held = outGoingQ[d->inMultiPass ? 1 : 0];
                const auto tag = reinterpret_cast<uintptr_t>(order->PeekByIndex(0));
                if (m && (tag >> 24 & 0xFF) == m->channel) {
                    order->Get();
                    OutputBufferToFlow(ch, entry);
                    if (held->Count()) {
                        order->Get();
                        sEntry* next = held->Get(nullptr);
                        const sMetaData* nm = MetaOf(next);
                        OutputBufferToFlow(nm && nm->channel < m_channelCountAll ? nm->channel : ch,
                                           next);
                    }
                } else if (held->Put(entry) != 0) {
                    // No room to wait: out of order is better than lost.
                    OutputBufferToFlow(ch, entry);
                }
            }
        }
        BuffRefFree(frame);
        if (d->multiPassSeq && frame == d->pStillSeqEntry) {
            d->pStillSeqEntry = nullptr;
            MultiPassInfoInit(d, 0, kNoFrame, false, false, kNoFrame);
        }
        if (m && d->inMultiPass && d->inCameraGroup && m->groupInfoValid &&
            (SyncWordOfMeta(m) >> 24 & 0xF) >= 2) {
            msDoneMask |= 1u << ch;
            if (msDoneMask == stillGroupMask) {
                msDoneMask = 0;
                msChannelMark[1] = 255;
            }
        }
        if (frame == d->pPreviewSeqEntry)
            d->pPreviewSeqEntry = nullptr;
        if (frame == d->pStillSeqEntry)
            d->pStillSeqEntry = nullptr;
    } else {
        OutputBufferToFlow(ch, entry);
        if (lastStep && d->multiPassSeq) {
            d->passId += 1;
            if (d->mpMode == 2 && d->passId == 2 && d->bUseLtmRgbGTC)
                d->passId = 3;
            if (m)
                m->processing.passInfo.passIndex = d->passId & 0xF;
        }
    }

    if (d->inMultiStep) {
        auto endSteps = [&] {
            d->inMultiStep = 0;
            if (m)
                m->processing.stepInfo.mode = 0;
            MultiStepInfoInit(d, 0, kNoFrame, 0);
        };
        if (lastStep) {
            endSteps();
        } else {
            const uint32_t previous = d->stepId;
            d->stepId += 1;
            if (m && m->processing.passInfo.mode == 4 && previous == 0 && d->msMode == 2)
                endSteps();
        }
    }

    d->pCurEntry = nullptr;
    d->curReq = {nullptr, kNoRequest};
    d->prevInMultiPass = d->inMultiPass;
    NextEvent(d);
}

uint32_t CAlgoControl::SyncWordOfMeta(const sMetaData* m) {
    uint32_t word;
    std::memcpy(&word, &m->syncWord, sizeof(word));
    return word;
}

void CAlgoControl::OutputBufferToFlow(size_t ch, sEntry* entry) {
    if (!entry || ch >= m_channelCountAll)
        return;
    sDescr& d = pChDescr[ch];
    const uint32_t word = RequestWordOf(entry);
    const bool still =
        (word >> kReqFlowTypeShift & 7) == static_cast<uint32_t>(eImageCaptureType::Still) &&
        d.pStillFlow;
    const bool posted =
        still ? SendFrameBufferToStillFlow(ch, entry) : SendFrameBufferToFlow(ch, entry);
    if (!posted) {
        // The flow never saw the frame, so no statistics will come for it: its request goes back
        // and its buffers are freed now.
        ReturnEntryRequest(ch, entry);
        BuffRefFree(entry);
        return;
    }
    if (d.sentQ->Count() < queueDepth && d.sentQ->Put(entry) == 0) {
        d.framesSent[still ? 1 : 0] += 1;
        return;
    }
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "queue is full, size %zu",
                       d.sentQ->Count());
    // The flow has the frame; its statistics return the request. The entry has nowhere to wait.
    if (IsLastStillRequest(entry) && stillInQ)
        stillInQ -= 1;
    BuffRefFree(entry);
    d.framesSent[still ? 1 : 0] += 1;
}

bool CAlgoControl::SendFrameBufferToFlow(size_t ch, sEntry* entry) {
    return PostFrameMessage(ch, entry, false);
}

bool CAlgoControl::SendFrameBufferToStillFlow(size_t ch, sEntry* entry) {
    return PostFrameMessage(ch, entry, true);
}

bool CAlgoControl::PostFrameMessage(size_t ch, sEntry* entry, bool still) {
    if (!entry)
        return false;
    sDescr& d = pChDescr[ch];
    const uint32_t word = RequestWordOf(entry);
    const sAlgoControlProcessedFrame record = RecordOf(entry);
    CBuffer** bufs = CMsgQueue::Buffers(entry);
    const size_t n = FrameBufferCount(entry);
    auto buf = [&](size_t k) { return k < n ? bufs[k] : nullptr; };
    const sMetaData* m = MetaOf(entry);
    const bool hrOn = m && m->hrOn;
    const bool fromMemory = m && (m->captureType == 5 || m->captureType == 6);

    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, msgNumber++, kKfxMsgBodyBytes);
    msg.body.list.count = still ? kStillSlots : kPreviewSlots;
    const bool vhdrSecond = d.msMode == 4 && d.stepId == 1;
    msg.body.list.buffers[0] = !still && vhdrSecond ? buf(kFrameBufferSecondImage) : buf(0);
    msg.body.list.buffers[1] = buf(kFrameBufferMetaData);
    msg.body.list.buffers[2] = buf(kFrameBufferHostMetaData);
    msg.body.list.buffers[3] = fromMemory ? buf(kFrameBufferRawReference) : nullptr;
    msg.body.list.buffers[4] = hrOn ? buf(kFrameBufferStatsSide1) : nullptr;
    msg.body.list.buffers[5] = hrOn ? buf(kFrameBufferSecondHostMetaData) : nullptr;
    if (still)
        msg.body.list.buffers[6] = buf(kFrameBufferStatsSide0);

    sFrameExtraInfo info{};
    info.frameNumber = m ? m->frameNumber : record.frameNumber;
    info.srcWidth = static_cast<uint16_t>(record.srcSize);
    info.srcHeight = static_cast<uint16_t>(record.srcSize >> 16);
    info.passIndex = still ? static_cast<uint8_t>(word >> kReqPassShift & 0xF) : 0;
    info.stepIndex = static_cast<uint8_t>(word >> kReqStepShift & 0xF);
    const uint32_t groupSize = m ? (SyncWordOfMeta(m) >> 24 & 0xF) : 0;
    if (!still)
        info.syncCount = static_cast<uint8_t>(m && m->history.fromFrameHistory ? 1 : groupSize);
    else
        info.syncCount = 1;  // Camera synchronisation needs the system configurator.
    info.flowType = static_cast<eImageCaptureType>(word >> kReqFlowTypeShift & 7);
    uint8_t flags = 0;
    if (word & kReqRetain)
        flags |= kFrameFlagRetain;
    if (word & kReqHalfResOut)
        flags |= kFrameFlagHalfResOut;
    const uint32_t msMode = word >> kReqMsModeShift & 0xF;
    const uint32_t step = word >> kReqStepShift & 0xF;
    if (still ? hrOn
              : ((msMode == 2 && step == 1) || (msMode == 3 && step == 2) ||
                 (msMode == 5 && step == 0)))
        flags |= kFrameFlagDefer;
    info.flags = flags;
    std::memcpy(msg.body.list.extra, &info, sizeof(info));

    CPipe* pipe = CIOObject::Output(
        OutputPin(ch, still ? CALGOCONTROL_OUTPUT_FLOW_STILL : CALGOCONTROL_OUTPUT_FLOW));
    if (!pipe || pipe->Post(&msg, kfx::os::kNoWait) != 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "%s CAlgoControl to CFLow pipe full\n", Name());
        if (info.flowType == eImageCaptureType::Still && stillInQ)
            stillInQ -= 1;
        return false;
    }
    // A flow that never got the semaphore (not set up) would never signal it: the wait is
    // bounded, so that the filter's task goes on.
    if (flowAckSema && kfx::os::SemaphoreWait(flowAckSema, kFlowAckTicks) != 0 &&
        DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                       "%s flow did not take the frame in %d ticks\n", Name(), kFlowAckTicks);
    if (still && n > 0) {
        // The still flow keeps the frame.
        if (bufs[0])
            bufs[0]->Release();
        bufs[0] = nullptr;
    }
    const bool last = IsLastRequest(word & 0xF, word >> kReqPassShift & 0xF, msMode, step);
    if (last && m && (SyncWordOfMeta(m) & kGroupFrameBits))
        d.lastSentTag[still ? 1 : 0] = m->syncWord.syncTag;
    return true;
}

void CAlgoControl::FlushSentQueue(size_t ch) {
    if (ch >= m_channelCountAll)
        return;
    sDescr& d = pChDescr[ch];
    // Requests at the still flow stay: that flow is not restarted, and their statistics still
    // come on their own input and return them.
    for (size_t n = d.sentQ->Count(); n > 0; n--) {
        sEntry* entry = d.sentQ->Get(nullptr);
        const uint32_t word = RequestWordOf(entry);
        const bool toStillFlow =
            (word >> kReqFlowTypeShift & 7) == static_cast<uint32_t>(eImageCaptureType::Still) &&
            d.pStillFlow;
        if (toStillFlow) {
            d.sentQ->Put(entry);
            continue;
        }
        ReturnEntryRequest(ch, entry);
        BuffRefFree(entry);
    }
    DrainStatInput(ch, CALGOCONTROL_INPUT_STAT);
}

// ---- Host metadata ------------------------------------------------------------------------------

void CAlgoControl::UpdateHostMetaData(size_t ch, CBuffer* meta, CBuffer* hostMeta,
                                      const void* extra) {
    (void)extra;
    if (!hostMeta || ch >= m_channelCountAll || hostMeta->PlaneCount() == 0)
        return;
    sDescr& d = pChDescr[ch];
    const std::span<uint8_t> block(static_cast<uint8_t*>(hostMeta->PlaneAddress(0)),
                                   hostMeta->PlaneSize(0));
    const sMetaData* m = nullptr;
    if (meta && meta->PlaneCount() && meta->PlaneSize(0) >= sizeof(sMetaData))
        m = static_cast<const sMetaData*>(meta->PlaneAddress(0));

    // The tone curve the gamma stage was given.
    if (auto* color = HostSectionGet<sCIspMetaDataSharedColor>(block)) {
        if (!d.inputFromMemory) {
            if (d.toneCurvePtr)
                std::memcpy(color->toneCurve, d.toneCurvePtr, sizeof(color->toneCurve));
            else
                std::memset(color->toneCurve, 0, sizeof(color->toneCurve));
            color->sqrtToneCurve = d.sqrtToneCurveNow;
        } else if (d.toneCurveBuf && d.toneCurveBuf->PlaneCount() &&
                   d.toneCurveBuf->PlaneSize(0) >= sizeof(color->toneCurve)) {
            std::memcpy(color->toneCurve, d.toneCurveBuf->PlaneAddress(0),
                        sizeof(color->toneCurve));
        }
    }
    // What the frame was processed with, kept in its host block: whether a bracket frame's own
    // tuning was in force, and the noise reducer's three use cases, which a frame handed back for
    // reprocessing brings back.
    if (auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block); raw && !d.inputFromMemory) {
        raw->bracketTuningOn = d.bracketTuningOn;
        for (size_t i = 0; i < std::size(raw->mbnr); i++) {
            raw->mbnr[i].mode = d.mbnrMode[i];
            raw->mbnr[i].enable = d.mbnrChromaEn[i];
            static_assert(sizeof raw->mbnr[i].values == sizeof d.mbnrStrength[i]);
            std::memcpy(raw->mbnr[i].values, d.mbnrStrength[i], sizeof raw->mbnr[i].values);
        }
    }
    // Whether the picture took highlight recovery: not in a pass of kind 1, which leaves it out.
    if (auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block); raw && m) {
        raw->hrOn = m->hrOn && m->processing.passInfo.passKind != 1;
        raw->ctfOff = 0;
    }
    // The finger-occlusion result goes to the frames of a synchronised group, once; the other
    // frames say there is none.
    if (auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block)) {
        if (d.fodPending && m && m->syncWord.groupSize >= 2) {
            input->fodValue = fodValue;
            // 16.16; a negative score gives 0.
            input->fodScore = platform::SaturateCast<uint32_t>(fodScore * 65536.0f);
            input->fodFlag = fodFlag;
            d.fodPending = 0;
        } else {
            input->fodValue = 0;
            input->fodScore = 0;
            input->fodFlag = 0;
        }
        input->halfResPass = d.halfResPass;
    }
    // Whether the frame took highlight recovery, after algorithm control's own choice.
    if (auto* sifr = HostSectionGet<sCIspMetaDataSharedSIFR>(block); sifr && m)
        sifr->hrOn = m->hrOn;
    // The warp matrix that aligned the frame's two exposures.
    if (auto* vhdr = HostSectionGet<sCIspMetaDataSharedVHDR>(block))
        std::memcpy(vhdr->warpMatrix, d.ch63Block, sizeof(vhdr->warpMatrix));
}

int CAlgoControl::GenerateLuxAdaptiveParams(sDescr* d, const sMetaData* m) {
    if (!d || !m || !d->pLuxCtrl)
        return 0;
    CLuxAdaptiveController& lux = *d->pLuxCtrl;
    // The frame's light level, as the exposure rounded it.
    lux.SetLuxLevel(m->ae.luxEstimate);
    if (!d->laSuspended[kLACNF]) {
        d->cnfKnob = lux.opModes[kLACNF].mode == kLAAuto ? lux.CalculateKnobFromCurrentLux(kLACNF)
                                                         : lux.opModes[kLACNF].manualLevel;
    }
    return 0;
}
