// The hand-off: each processed request goes to its flow, the frame's buffers follow it, and the
// request waits in the channel's sent queue until its statistics come back.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "camera/IspDrivers/CISPCLRProcDrv.h"
#include "camera/IspDrivers/CISPNOIProcDrv.h"
#include "camera/IspDrivers/CISPRawProcDrv.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sICHRMetaData.h"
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
    // The bracketing tuning ends with the last still of its bracket.
    const bool endsBracket =
        m && d->inMultiPass && passDone && m->ae.bracketIndex + 1u == d->hrOverrideCount;

    if (frame) {
        if (toStill)
            SendReqToStillFlow(ch, frame);
        else
            SendReqToFlow(ch, frame);
    }
    // A preview flow that could not be set up does not run the frame: it is not handed over.
    const bool flowRefused = frame && !toStill && d->previewSetupFailed;
    auto toFlow = [&](sEntry* e) {
        if (!flowRefused) {
            OutputBufferToFlow(ch, e);
            return;
        }
        KFX_ERROR("ch %zu preview flow not set up: frame %u dropped", ch,
                  static_cast<unsigned>(RecordOf(e).frameNumber));
        ReturnEntryRequest(ch, e);
        BuffRefFree(e);
    };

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
                toFlow(entry);
            } else {
                CFifo* order = orderFifo[d->inMultiPass ? 1 : 0];
                CMsgQueue* held = outGoingQ[d->inMultiPass ? 1 : 0];
                const auto tag = reinterpret_cast<uintptr_t>(order->PeekByIndex(0));
                if (m && (tag >> 24 & 0xFF) == m->channel) {
                    order->Get();
                    toFlow(entry);
                    if (held->Count()) {
                        order->Get();
                        sEntry* next = held->Get(nullptr);
                        const sMetaData* nm = MetaOf(next);
                        OutputBufferToFlow(nm && nm->channel < m_channelCountAll ? nm->channel : ch,
                                           next);
                    }
                } else if (flowRefused || held->Put(entry) != 0) {
                    // No room to wait: out of order is better than lost.
                    toFlow(entry);
                }
            }
        }
        BuffRefFree(frame);
        if (d->multiPassSeq && frame == d->pStillSeqEntry) {
            d->pStillSeqEntry = nullptr;
            MultiPassInfoInit(d, 0, kNoFrame, false, false, kNoFrame);
        }
        // A still of a group of three or more cameras marks its channel done; the group's last
        // lets the next group still in.
        if (m && d->inMultiPass && d->inCameraGroup && m->groupInfoValid &&
            m->groupSlaveCount >= 3 && (SyncWordOfMeta(m) >> 24 & 0xF) >= 2) {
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
        toFlow(entry);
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
    if (endsBracket)
        d->hrOverrideCount = 0;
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
    const bool fromHistory = m && m->history.fromFrameHistory;
    // A still is collected with its group only from the synchronised cameras of channels 2 and 3.
    const bool syncedStill = (ch == 2 || ch == 3) && CSystemConfigurator::cameraSync;
    if (!still)
        info.syncCount = static_cast<uint8_t>(fromHistory ? 1 : groupSize);
    else
        info.syncCount = static_cast<uint8_t>(syncedStill && !fromHistory ? groupSize : 1);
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

// The frame the update writes for, and what it decides once for all its steps.
struct CAlgoControl::sHostMetaFrame {
    std::span<uint8_t> block;
    const sMetaData* m;  // Null without a frame record.
    const sFrameExtraInfo* extra;
    uint32_t passKind;  // The pass in work: 1 a still's pass, 2 the frame's second still.
};

namespace {

constexpr uint16_t kUnityGain8 = 256;
// A bracketing tuning record's noise-reducer mode that switches it off.
constexpr uint8_t kBracketMbnrOff = 2;
// `config` bit 3: the host locked the temporal filter's sub-block.
constexpr uint32_t kConfigCtfLocked = 1u << 3;
// The key-point output's size among a frame's processing windows, the domain of that output and
// the one its region is reported in.
constexpr size_t kKeyPointSize = 12;
constexpr uint32_t kKeyPointDomain = 17;
constexpr uint32_t kKeyPointReportDomain = 1;
// The detector's blocks: a margin of four pixels, then five blocks each way.
constexpr uint16_t kKeyPointMargin = 4;
constexpr uint32_t kKeyPointBlocks = 5;

uint32_t FixedPoint16(float v) {
    // 16.16, truncated; a negative value gives 0.
    return platform::SaturateCast<uint32_t>(v * 65536.0f);
}

// A frame of a bracket: the exposure's unified bracketing, a frame that resets the tone
// statistics (`toneResetFrame`) or one that leads up to a bracket (`holdStatsFrame`).
bool IsBracketFrame(const algocontrol::sAlgoControlChDescr& d, const sMetaData& m) {
    return (m.captureMode >= 15 && m.captureMode <= 17) || d.groupRef.flashFrame || m.ae.preBracket;
}

template <typename T>
const T* PayloadOf(CBuffer* buffer) {
    return buffer && buffer->PlaneCount() && buffer->PlaneSize(0) >= sizeof(T)
               ? static_cast<const T*>(buffer->PlaneAddress(0))
               : nullptr;
}

}  // namespace

void CAlgoControl::UpdateHostMetaData(size_t ch, CBuffer* meta, CBuffer* hostMeta,
                                      const void* extra) {
    if (!hostMeta || ch >= m_channelCountAll || hostMeta->PlaneCount() == 0)
        return;
    sDescr& d = pChDescr[ch];
    const std::span<uint8_t> block(static_cast<uint8_t*>(hostMeta->PlaneAddress(0)),
                                   hostMeta->PlaneSize(0));
    const sMetaData* m = PayloadOf<sMetaData>(meta);
    const sHostMetaFrame f{block, m, static_cast<const sFrameExtraInfo*>(extra),
                           m && m->processing.passKind2 ? 2u : d.inMultiPass};

    HostOisUpdate(f);
    // A frame handed back for reprocessing keeps the raw, noise, lux and key-point values it
    // came with.
    if (!d.inputFromMemory) {
        HostRawProcUpdate(d, f);
        HostNoiseFilterUpdate(d, f);
        HostLuxUpdate(d, f);
        HostKeypointUpdate(d, f);
    }
    HostInputUpdate(d, f);
    HostBlocksInForceUpdate(d, f);
    if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(block); awb && m) {
        awb->aeExposureUs = m->ae.exposureUs;
        awb->aeExposureTicks = m->ae.exposure;
    }
    if (auto* side = HostSectionGet<sCIspMetaDataSharedSideBand>(block)) {
        // No frame brings this filter a side-band record: the capture parses the embedded data
        // itself, and the split phase-detection data goes from the frame history to the depth
        // engine and to the host beside the frame's host block. A generation that brings one
        // fills the section in its copy.
        const auto* record = PayloadOf<sICHRMetaData>(d.sideBandBuf);
        if (record && record->valid)
            CopySidebandToHostMetadata(record, side);
    }
    HostColorUpdate(d, f);
    // Whether the frame took highlight recovery, after algorithm control's own choice.
    if (auto* sifr = HostSectionGet<sCIspMetaDataSharedSIFR>(block); sifr && m)
        sifr->hrOn = m->hrOn;

    // The warp matrix that aligned the frame's two exposures.
    if (auto* vhdr = HostSectionGet<sCIspMetaDataSharedVHDR>(block))
        std::memcpy(vhdr->warpMatrix, d.ch63Block, sizeof(vhdr->warpMatrix));
    UpdateHostMetaDataOutputs(ch, m, block, static_cast<const sFrameExtraInfo*>(extra));
}

// The stabiliser's state during the exposure, once per frame: a block the lens controller's
// values already reached keeps them.
void CAlgoControl::HostOisUpdate(const sHostMetaFrame& f) {
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(f.block);
    if (!input || !f.m || input->oisMode != 0 || f.m->lens.oisMode == 0)
        return;
    const sLensMetaData& lens = f.m->lens;
    input->oisMode = lens.oisMode;
    input->oisStatus = lens.oisStatus;
    input->oisFrameStatus = lens.frameStatus;
    input->oisBoost = lens.boost;
    input->meanTorvexCurrent = lens.meanTorvexCurrent;
    input->oisDelayLineErrorMean[0] = lens.delayLineErrorMean[0];
    input->oisDelayLineErrorMean[1] = lens.delayLineErrorMean[1];
    input->oisGravityOffset[0] = lens.gravityOffset[0];
    input->oisGravityOffset[1] = lens.gravityOffset[1];
    input->meanOisPosition[0] = f.m->meanOisPosition[0];
    input->meanOisPosition[1] = f.m->meanOisPosition[1];
}

// What the raw blocks were programmed with: black level, the raw noise filter's values, the
// noise reducer's use cases (a bracket frame's own for its pass) and the bracket's tuning.
void CAlgoControl::HostRawProcUpdate(const sDescr& d, const sHostMetaFrame& f) {
    auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(f.block);
    if (!raw)
        return;
    raw->blcOffsetAdjust = static_cast<uint16_t>(d.blcOffsetAdjust);
    if (CISPRawProcDrv* drv = DriversOf(d.channelIndex).rawProc)
        raw->rnfOn = !drv->IsRNFBypass();
    const sRnfState& rnf = d.rnfState;
    raw->rnfKnob = rnf.knob;
    raw->rnfConfigA = rnf.cfg[0];
    raw->rnfConfigB = rnf.cfg[1];
    raw->rnfWord = rnf.word;
    raw->rnfCombinedGain = static_cast<uint16_t>(rnf.combinedGain);
    raw->rnfAnalogGain = static_cast<uint16_t>(rnf.gain[0]);
    raw->rnfSensorDigitalGain = static_cast<uint16_t>(rnf.gain[1]);
    raw->rnfIspGain = static_cast<uint16_t>(rnf.gain[2]);
    raw->rnfGains = {rnf.wb[0], rnf.wb[1], rnf.wb[2]};
    raw->rnfEvMinusRatio = rnf.gain4;
    raw->rnfHdrRatio = rnf.hdrRatio;
    for (size_t i = 0; i < std::size(raw->mbnr); i++) {
        raw->mbnr[i].mode = d.mbnrMode[i];
        raw->mbnr[i].enable = d.mbnrChromaEn[i];
        static_assert(sizeof raw->mbnr[i].values == sizeof d.mbnrStrength[i]);
        std::memcpy(raw->mbnr[i].values, d.mbnrStrength[i], sizeof raw->mbnr[i].values);
    }
    // A bracket frame under the bracketing tuning ran its pass's noise reducer with the record of
    // its place in the bracket.
    if (f.m && d.bracketOverrideNow && IsBracketFrame(d, *f.m)) {
        const uint8_t k = f.m->ae.bracketIndex;
        if (k >= kBracketTuningRecords) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "ch %d bracket index %d past the bracketing tuning's %d records",
                               static_cast<int>(d.channelIndex), static_cast<int>(k),
                               static_cast<int>(kBracketTuningRecords));
        } else if (f.passKind < std::size(raw->mbnr)) {
            const sCIspBracketingTuningRecord& r = d.bracketingTuning.record[k];
            sCIspMBNRConfig& cfg = raw->mbnr[f.passKind];
            cfg.mode = r.mbnrMode;
            cfg.enable = r.mbnrMode != kBracketMbnrOff;
            static_assert(sizeof cfg.values == sizeof d.mbnrStrengthNow);
            std::memcpy(cfg.values, d.mbnrStrengthNow, sizeof cfg.values);
        }
    }
    raw->passKind = static_cast<uint8_t>(f.passKind);
    raw->bracketTuningOn = d.bracketTuningOn;
    raw->rnfKnobWord = d.rnfKnobCmd;
    raw->zeroBias = d.zeroBias;
}

// The spatial and chroma noise filters' values of the frame they were last recomputed for.
void CAlgoControl::HostNoiseFilterUpdate(const sDescr& d, const sHostMetaFrame& f) {
    auto* nf = HostSectionGet<sCIspMetaDataSharedNoiseFilter>(f.block);
    if (!nf)
        return;
    const sNfState& s = d.nfState;
    nf->analogGain = s.gain[0];
    nf->sensorDigitalGain = s.gain[1];
    nf->digitalGain = s.gain[2];
    nf->nfWord = s.word;
    nf->sharpeningKnob = s.shKnob;
    nf->cnfKnob = s.cnfKnob;
    nf->nfKnob = s.nfKnob;
    nf->hdrRatio = s.hdrRatio;
    nf->sceneBrightness = s.aeWord[0];
    nf->targetBrightness = s.aeWord[1];
    nf->lceStrength = d.lceStrength;
}

// The light level the lux adaptation worked from, and the knobs it gave its five tables.
void CAlgoControl::HostLuxUpdate(const sDescr& d, const sHostMetaFrame& f) {
    auto* out = HostSectionGet<sCIspMetaDataSharedOutput>(f.block);
    if (!out)
        return;
    if (const CLuxAdaptiveController* lux = d.pLuxCtrl) {
        uint16_t level = 0;
        lux->GetLuxLevel(level);
        out->luxLevel = level;
        eLuxScale scale{};
        lux->GetLuxScale(&scale);
        out->luxScale = static_cast<uint32_t>(scale) != 0;
        for (size_t t = 0; t < std::size(out->luxKnobs); t++)
            out->luxKnobs[t] = lux->opModes[t].appliedLevel;
    }
    out->inMultiPass = d.inMultiPass;
}

// The key-point detector's grid over the frame's key-point output.
void CAlgoControl::HostKeypointUpdate(const sDescr& d, const sHostMetaFrame& f) {
    auto* key = HostSectionGet<sCIspMetaDataSharedKeypoints>(f.block);
    if (!key)
        return;
    const uint32_t frame = f.extra ? f.extra->frameNumber : (f.m ? f.m->frameNumber : 0);
    const CProcWindowService* pw = CProcWindowService::instance;
    uint32_t w = 0, h = 0;
    if (pw)
        if (const sProcWindowSizeEntry* size =
                pw->ProcWindowOutputSizeGet(d.channelIndex, kKeyPointSize, frame)) {
            w = size->width;
            h = size->height;
        }
    key->version = 1;
    key->enabled = d.Key;
    std::memset(key->cleared, 0, sizeof key->cleared);
    key->detectionRan = d.keyRan;
    key->subsample = d.keySubsample;
    // Offsets and counts of the grid as the host gave them: x, y, then columns and rows.
    const uint16_t k0 = d.keyPointCfg[0], k1 = d.keyPointCfg[1];
    const uint16_t k2 = d.keyPointCfg[2], k3 = d.keyPointCfg[3];
    key->gridOffsetX = k0;
    key->gridOffsetY = k1;
    key->gridColumns = k2;
    key->gridRows = k3;
    const auto cell = [](uint32_t extent, uint32_t margin, uint32_t count) {
        const int64_t inner = int64_t{extent} - 2 * int64_t{margin};
        return static_cast<uint16_t>(count && inner > 0 ? inner / count : 0);
    };
    key->gridCellWidth = cell(w, k0, k2);
    key->gridCellHeight = cell(h, k1, k3);
    key->marginX = key->marginY = kKeyPointMargin;
    key->width = static_cast<uint16_t>(w);
    key->height = static_cast<uint16_t>(h);
    key->blockWidth = cell(w, kKeyPointMargin, kKeyPointBlocks);
    key->blockHeight = cell(h, kKeyPointMargin, kKeyPointBlocks);
    sBTRect region{};
    if (pw)
        pw->MapAbsoluteRect(d.channelIndex, kKeyPointDomain, kKeyPointReportDomain, {0, 0, w, h},
                            &region, frame, d.inMultiPass != 0);
    key->regionOnSensor = {static_cast<uint32_t>(region.x), static_cast<uint32_t>(region.y),
                           static_cast<uint32_t>(region.width),
                           static_cast<uint32_t>(region.height)};
    static_assert(sizeof key->blockThresholds == sizeof d.keyCellThreshold);
    std::memcpy(key->blockThresholds, d.keyCellThreshold, sizeof key->blockThresholds);
}

// The finger-occlusion result goes to the frames of a synchronised group, once; the other frames
// say there is none. A frame through the second phase-pixel unit says its raw image was.
void CAlgoControl::HostInputUpdate(sDescr& d, const sHostMetaFrame& f) {
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(f.block);
    if (!input)
        return;
    if (d.fodPending && f.m && f.m->syncWord.groupSize >= 2) {
        input->fodValue = fodValue;
        input->fodScore = FixedPoint16(fodScore);
        input->fodFlag = fodFlag;
        d.fodPending = 0;
    } else {
        input->fodValue = 0;
        input->fodScore = 0;
        input->fodFlag = 0;
    }
    input->halfResPass = d.halfResPass;
    if (d.pdpEn[1])
        input->rawProcessed = 1;
}

// Which raw and noise blocks ran, and the white balance, colour matrix and black levels the frame
// was processed with.
void CAlgoControl::HostBlocksInForceUpdate(const sDescr& d, const sHostMetaFrame& f) {
    auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(f.block);
    if (!raw)
        return;
    const algocontrol::sAlgoControlDrivers drv = DriversOf(d.channelIndex);
    if (CISPRawProcDrv* r = drv.rawProc) {
        raw->dpcOn = r->IsDPCEnabled();
        raw->fpcOn = r->IsFPCEnabled(0) || r->IsFPCEnabled(1);
        raw->pdpOn = d.pdpEn[0] ? !r->IsPDPBypass(0) : d.pdpEn[1] ? !r->IsPDPBypass(1) : 0;
    }
    if (CISPNOIProcDrv* noi = drv.noiProc)
        raw->ctfOn = !noi->IsCTFBypass();
    raw->ctfOff = 0;
    const sMetaData* m = f.m;
    if (!m)
        return;
    raw->aeDigitalGainRest = m->ae.digitalGainRest;
    raw->aeBinningGain = m->ae.binningGain;
    raw->normGains = {m->wbGainAdj.r, m->wbGainAdj.gr, m->wbGainAdj.b};
    // The white balance in force: the host's (for a lit frame its second set), the frame's own,
    // or the gains the white-balance stage holds.
    const size_t set = d.flashAwbReuse ? 1 : 0;
    const uint32_t wbMode =
        d.paramManual.controlMode[set ? kManualControlWbFlash : kManualControlWb];
    if (wbMode == kManualModeOn) {
        const uint16_t* g = d.paramManual.wbGain[set];
        raw->finalGains = {g[0], g[1], g[3]};
    } else if (wbMode == 0) {
        raw->finalGains = {m->wbGainAdj.r, m->wbGainAdj.gr, m->wbGainAdj.b};
    } else {
        raw->finalGains = {d.tuningWb[0], d.tuningWb[1], d.tuningWb[3]};
    }
    raw->gains = {m->awb.gains.r, m->awb.gains.gr, m->awb.gains.b};
    raw->cct = m->awb.cct;
    // Highlight recovery, except in a pass of kind 1, which leaves it out.
    raw->hrOn = m->hrOn && m->processing.passInfo.passKind != 1;
    const uint32_t ccmMode = d.paramManual.controlMode[kManualControlCcm];
    const int16_t* ccm = ccmMode == kManualModeOn ? d.paramManual.ccm
                         : ccmMode == 0           ? m->awb.ccm
                                                  : d.tuningCcm;
    std::memcpy(raw->ccm, ccm, sizeof raw->ccm);
    static_assert(sizeof raw->blackAveraged == sizeof m->blackLevelSet[kBlackLevelAveraged]);
    std::memcpy(raw->blackAveraged, m->blackLevelSet[kBlackLevelAveraged],
                sizeof raw->blackAveraged);
    std::memcpy(raw->blackAveragedSifr, m->blackLevelSet[kBlackLevelAveragedSifr],
                sizeof raw->blackAveragedSifr);
    std::memcpy(raw->blackCurrent, m->blackLevelSet[kBlackLevelCurrent], sizeof raw->blackCurrent);
    std::memcpy(raw->blackCurrentSifr, m->blackLevelSet[kBlackLevelCurrentSifr],
                sizeof raw->blackCurrentSifr);
}

// The side band has no record of this generation's to report: a derived filter that brings one
// fills the section here.
void CAlgoControl::CopySidebandToHostMetadata(const sICHRMetaData* /*data*/,
                                              sCIspMetaDataSharedSideBand* /*section*/) {}

// The colour section: the demosaic's word, the frame's gains, the temporal filter's parameters,
// the colour range in force and the state of the local and global tone curves.
void CAlgoControl::HostColorUpdate(sDescr& d, const sHostMetaFrame& f) {
    auto* color = HostSectionGet<sCIspMetaDataSharedColor>(f.block);
    if (!color)
        return;
    const sMetaData* m = f.m;
    color->demosaicWord = d.demosaicWord;
    uint16_t digitalGain = kUnityGain8;
    if (m && m->processing.outputColourMode == 1) {
        const auto& ae = m->ae;
        color->totalGain = static_cast<uint16_t>(
            (uint64_t{ae.sensorDigitalGain} * ae.analogGain * ae.digitalGain) >> 16);
        // Highlight recovery's digital gain is Q12.
        digitalGain = m->hrOn ? static_cast<uint16_t>(m->hr.digitalGain >> 4) : kUnityGain8;
    } else {
        color->totalGain = static_cast<uint16_t>(d.totalGain);
        digitalGain = static_cast<uint16_t>(d.ispGain);
    }
    color->digitalGain = digitalGain;
    // The temporal filter's parameters: the host's, else the camera's tuning (its gain points,
    // strengths and luma and chroma scales).
    const CSensorTuningParam* tuning =
        m && CTuningParamService::instance
            ? CTuningParamService::instance->TuningParamsByID(m->tuningId)
            : nullptr;
    const sCTFTuningParam* ctf = tuning ? tuning->CTFTuningParamGet() : nullptr;
    if (d.ctfParamValid) {
        for (size_t i = 0; i < std::size(color->ctfParam); i++)
            color->ctfParam[i] = FixedPoint16(d.ctfParam[i]);
    } else if (ctf) {
        float values[sizeof(sCTFTuningParam) / sizeof(float)];
        static_assert(sizeof values == sizeof *ctf);
        std::memcpy(values, ctf, sizeof values);
        constexpr size_t kTuned[16] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17};
        for (size_t i = 0; i < std::size(color->ctfParam); i++)
            color->ctfParam[i] = FixedPoint16(values[kTuned[i]]);
    }
    static_assert(sizeof color->colorRangeCoeff == sizeof d.colorRangeCoeffNow);
    std::memcpy(color->colorRangeCoeff, d.colorRangeCoeffNow, sizeof color->colorRangeCoeff);
    static_assert(sizeof color->colorRangeOutOffset == sizeof d.colorRangeOutOffsetNow);
    std::memcpy(color->colorRangeOutOffset, d.colorRangeOutOffsetNow,
                sizeof color->colorRangeOutOffset);
    CISPCLRProcDrv* clr = DriversOf(d.channelIndex).clrProc;
    // The first two frames handed in for reprocessing keep the host's word on the local curves.
    const bool earlyReprocessed = m && m->captureType == 5 && m->frameNumber <= 1;
    if (clr && !earlyReprocessed)
        color->ltcOn = clr->IsLTMBypass() ? 0 : clr->IsLTCEnable();
    if (clr)
        color->clutOn = !clr->IsCLUTBypass();
    const bool master = m && m->isMaster;
    if (!d.inCameraGroup || master)
        color->ctfLocked = (d.config & kConfigCtfLocked) != 0;
    color->ltmHistogramValid = 0;
    color->ltcCcm = d.ltcCcm;
    if (m)
        color->colorSpace = static_cast<uint8_t>(m->awb.colorSpace);
    // Frames since the local curves in use were computed; a slave's are its master's.
    if (master) {
        d.ltcAge = m->frameNumber - d.ltcSeq;
        color->ltcAge = d.ltcAge;
    } else if (masterChannel < m_channelCountAll) {
        color->ltcAge = pChDescr[masterChannel].ltcAge;
    }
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
