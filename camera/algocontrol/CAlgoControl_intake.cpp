// Frame intake: what the filter does with each input, how captured frames wait in a channel's
// queues, and the channel state machine that processes them one request at a time.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/frame_gains.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/algorithms/tone/tone_records.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

using namespace algocontrol;

namespace {

// A group master's faces reach every slave but channel 3, each in a buffer of the slave's face
// pool.
constexpr size_t kNoSlaveFaceChannel = 3;
constexpr size_t kSlaveFacePool = 2;

// The key-point filter's parameters for a following frame: its count of parameter buffers sent,
// the 5 x 5 block thresholds it computed and those that were in force, then the two shift pairs
// (response, key output), computed and in force.
struct sKeyPointParams {
    uint32_t frameCount;
    uint16_t thresholds[kKeyCells];
    uint16_t thresholdsInForce[kKeyCells];
    uint8_t shifts[2];
    uint8_t shiftsInForce[2];
};
static_assert(sizeof(sKeyPointParams) == 108);
static_assert(offsetof(sKeyPointParams, thresholdsInForce) == 54);
static_assert(offsetof(sKeyPointParams, shifts) == 104);

constexpr size_t kGroupSizeShift = 24;
// The tone types of a bracketing tuning record.
constexpr uint8_t kBracketToneSqrt = 1;
constexpr uint8_t kBracketToneBt709 = 2;
// Decimation slots of the pyramids of a preview frame.
constexpr uint32_t kVioPyramidSlot = 22;
constexpr uint32_t kFacePyramidSlot = 23;
constexpr uint32_t kBlurPyramidSlot = 25;
constexpr uint32_t kGroupFrameBits = 0x7u << 25;  // Bits 25 to 27 of the sync word.
// Decimation slots of a frame's block updates and of its statistics' consumers.
constexpr uint32_t kBlockUpdateSlot = 18;
constexpr uint32_t kStatsSlotAE = 5;
constexpr uint32_t kStatsSlotAWB = 7;
constexpr uint32_t kStatsSlotAF = 6;
constexpr uint32_t kStatsSlotLSC = 20;
constexpr uint32_t kStatsSlotMaster = 11;

// The flow whose tuning a frame takes: a still that is the second of its frame has its own.
size_t TuningFlowOf(bool still, const sMetaData& m) {
    if (!still)
        return kFlowPreview;
    return m.processing.passKind2 ? kFlowSecondStill : kFlowStill;
}

// A frame of a bracket: the exposure's bracket captures, a lit frame, or one that leads up to a
// bracket.
bool IsBracketFrame(const sMetaData& m) {
    return (m.captureMode >= 15 && m.captureMode <= 17) || m.flash.flashFrame || m.ae.preBracket;
}

uint32_t SyncWordOf(const sMetaData* m) {
    uint32_t word;
    std::memcpy(&word, &m->syncWord, sizeof(word));
    return word;
}

bool IsGroupFrame(const sMetaData* m) {
    return (SyncWordOf(m) & kGroupFrameBits) != 0;
}

uint32_t GroupSizeOf(const sMetaData* m) {
    return SyncWordOf(m) >> kGroupSizeShift & 0xF;
}

// A payload of at least `bytes`, or null.
template <typename T>
T* PayloadOf(CBuffer* buffer) {
    if (!buffer || buffer->PlaneCount() == 0 || buffer->PlaneSize(0) < sizeof(T))
        return nullptr;
    return static_cast<T*>(buffer->PlaneAddress(0));
}

}  // namespace

sMetaData* CAlgoControl::MetaOf(sEntry* entry) {
    if (!entry || entry->kind != CMsgQueue::kBufferRef || entry->count <= kFrameBufferMetaData)
        return nullptr;
    return PayloadOf<sMetaData>(CMsgQueue::Buffers(entry)[kFrameBufferMetaData]);
}

const sFrameExtraInfo* CAlgoControl::ExtraOf(sEntry* entry) {
    if (!entry || CMsgQueue::ExtraLength(entry) < sizeof(sFrameExtraInfo))
        return nullptr;
    return reinterpret_cast<const sFrameExtraInfo*>(CMsgQueue::Extra(entry));
}

bool CAlgoControl::IsLastRequest(uint32_t mpMode, uint32_t passId, uint32_t msMode,
                                 uint32_t stepId) const {
    const uint32_t passes = mpMode < kMultiPassModes ? mpPassCount[mpMode] : 1;
    const uint32_t steps = msMode < kMultiStepModes ? msStepCount[msMode] : 1;
    return passId + 1 == passes && stepId + 1 == steps;
}

void CAlgoControl::ReleaseRef(CBuffer*& buffer) {
    if (buffer)
        buffer->Release();
    buffer = nullptr;
}

// ---- Data of a multi-pass still -----------------------------------------------------------------

namespace {

constexpr uint32_t kLtmCcmPoints = 27;  // A cell's colour-matrix points after its curve.

// The LTM record's local curves, packed row by row into the host's LTM section, with the curve
// format and the global curve. A record whose grid does not fit its own table or the section
// leaves the table out.
void LtmToHostSection(const sLTMMetaDataBuffer& r, bool oneCopy, sCIspMetaDataSharedLTM* ltm) {
    const uint32_t points = r.spatialCcm ? kLtmLocalPoints + kLtmCcmPoints : kLtmLocalPoints;
    const uint32_t rowBytes = uint32_t{r.columns} * points * 2;
    const uint32_t tableBytes = rowBytes * r.rows;
    ltm->valid = r.valid;
    ltm->blockColumns = r.columns;
    ltm->blockRows = r.rows;
    ltm->pointsPerBlock = ltm->blockPoints = static_cast<int16_t>(points);
    ltm->curvePoints = kLtmLocalPoints;
    ltm->ccmPoints = static_cast<uint16_t>(points - kLtmLocalPoints);
    ltm->gain = static_cast<int16_t>(std::clamp(r.statGain * 256.0f, -32768.0f, 32767.0f));
    ltm->ratio = static_cast<int16_t>(std::clamp(r.ltmRatio * 256.0f, -32768.0f, 32767.0f));
    std::memcpy(ltm->globalCurve, r.globalCurve, sizeof(ltm->globalCurve));
    const bool fits =
        tableBytes <= sizeof(ltm->table) &&
        (oneCopy ? tableBytes <= sizeof(r.cells)
                 : rowBytes <= r.rowStride && uint64_t{r.rowStride} * r.rows <= sizeof(r.cells));
    if (!fits) {
        ltm->blockColumns = ltm->blockRows = ltm->rows = ltm->rowStride = 0;
        return;
    }
    ltm->strided = 0;
    ltm->rows = r.rows;
    ltm->rowStride = static_cast<uint16_t>(rowBytes);
    if (oneCopy) {
        std::memcpy(ltm->table, r.cells, tableBytes);
        return;
    }
    for (uint32_t row = 0; row < r.rows; row++)
        std::memcpy(ltm->table + row * rowBytes, r.cells + size_t{row} * r.rowStride, rowBytes);
}

// The curves' summary in the colour section: the mean local curve as the tone mapping's
// histogram, the record's word and, when the tone curve comes from the RGB histogram, the RGB
// curve in place of the section's tone curve.
void LtmHistogramToHostSection(const sLTMMetaDataBuffer& r, bool rgbCurve,
                               sCIspMetaDataSharedColor* colour) {
    static_assert(sizeof(colour->ltmHistogram) == sizeof(r.meanLocalCurve));
    static_assert(sizeof(colour->toneCurve) == sizeof(r.rgbToneCurve));
    colour->ltmHistogramValid = r.valid;
    colour->ltmFrameBits = r.historyWord;
    std::memcpy(colour->ltmHistogram, r.meanLocalCurve, sizeof(colour->ltmHistogram));
    if (rgbCurve)
        std::memcpy(colour->toneCurve, r.rgbToneCurve, sizeof(colour->toneCurve));
}

}  // namespace

// A white-balance result given to a frame: a slave camera's frame takes its own entry of a
// master's result, any other frame the result whole.
void CAlgoControl::GiveAWBToFrame(sMetaData* m, const sAWBMetaData& wb) {
    if (wb.forMaster && !m->isMetaMaster)
        CAWBTovra::SetStatsSlaveCameraAWBSetting(m, &wb);
    else
        std::memcpy(&m->awb, &wb, sizeof(m->awb));
}

// The gains and colour of a white-balance result, with the frame they were computed for, as a
// frame that waits for its own white balance takes them.
void CAlgoControl::TakeReflowedAWB(sMetaData* m, const sAWBMetaData& wb) {
    m->awb.frameNumber = wb.frameNumber;
    m->awb.normFactor = wb.normFactor;
    m->awb.gainUnity = wb.gainUnity;
    m->awb.gains = wb.gains;
    m->awb.finalGains = wb.finalGains;
    m->awb.normGains = wb.normGains;
    std::memcpy(m->awb.ccm, wb.ccm, sizeof(m->awb.ccm));
}

// The still of the sequence that a pass's data belongs to: the one in the middle of its passes,
// else the first that waits.
CAlgoControl::sEntry* CAlgoControl::SequenceStill(sDescr* d) {
    return d->pStillSeqEntry ? d->pStillSeqEntry : d->stillQ->PeekByIndex(0);
}

void CAlgoControl::MultiPassUpdateData(sDescr* d, uint32_t pin, CBuffer** bufs) {
    CBuffer* data = bufs[0];
    sEntry* still = SequenceStill(d);
    sMetaData* m = MetaOf(still);
    const size_t ch = d->channelIndex;
    if (pin == CALGOCONTROL_INPUT_AWB) {
        const auto* wb = PayloadOf<const sAWBMetaData>(data);
        if (!wb || !m)
            return;
        if (d->mpMode == 2) {
            GiveAWBToFrame(m, *wb);
        } else if ((d->mpMode == 3 || d->mpMode == 4) && m->awbReflowEn) {
            // The reflowed still takes the white balance of its own frame.
            TakeReflowedAWB(m, *wb);
            AdjustAWBForHR(ch, CMsgQueue::Buffers(still)[kFrameBufferMetaData]);
        }
        return;
    }
    if (pin != CALGOCONTROL_INPUT_LTM)
        return;
    if (d->mpMode == 2) {
        // The pass keeps this curve; so does the still that the pass belongs to.
        ReleaseRef(d->passLtmBuf);
        data->Retain();
        d->passLtmBuf = data;
        ReleaseRef(d->ltmStillBuf);
        data->Retain();
        d->ltmStillBuf = data;
    } else if (d->mpMode == 3 || d->mpMode == 4) {
        const auto* record = PayloadOf<const sLTMMetaDataBuffer>(data);
        CBuffer* host = still && still->count > kFrameBufferHostMetaData
                            ? CMsgQueue::Buffers(still)[kFrameBufferHostMetaData]
                            : nullptr;
        if (record && host && host->PlaneCount() && host->PlaneAddress(0)) {
            const std::span<uint8_t> block{static_cast<uint8_t*>(host->PlaneAddress(0)),
                                           host->PlaneSize(0)};
            if (auto* ltm = HostSectionGet<sCIspMetaDataSharedLTM>(block))
                LtmToHostSection(*record, d->bUseLtmRgbGTC != 0, ltm);
            if (auto* colour = HostSectionGet<sCIspMetaDataSharedColor>(block))
                LtmHistogramToHostSection(*record, d->bUseLtmRgbGTC != 0, colour);
            if (auto* region = HostSectionGet<sCIspMetaDataSharedLTMRegion>(block))
                region->curveWord = record->frameInfo;
        }
    } else {
        return;
    }
    if (m && (d->mpMode == 2 || d->mpMode == 4) && IsGroupFrame(m))
        msChannelMark[1] = static_cast<uint8_t>(ch);
}

// ---- Dispatch -----------------------------------------------------------------------------------

void CAlgoControl::BufferProcessor(size_t pin, size_t count, CBuffer** bufs, size_t len,
                                   void* data) {
    const size_t ch = InputChannel(pin);
    const size_t port = InputPort(pin);
    const auto input = static_cast<uint32_t>(pin % kInputsPerPort);
    auto releaseAll = [&] {
        for (size_t i = 0; i < count; i++)
            if (bufs[i])
                bufs[i]->Release();
    };
    // An input arrives only on its own port; anything else is not ours to keep.
    if (ch >= m_channelCountAll || port != InputPortOf(input) || input == 10) {
        releaseAll();
        return;
    }
    sDescr& d = pChDescr[ch];
    const int state = State(&d);
    CBuffer* first = count ? bufs[0] : nullptr;

    switch (input) {
    case CALGOCONTROL_INPUT_FRAME:
        if (!ProcInputFrame(pin, count, bufs, data))
            releaseAll();
        return;
    case CALGOCONTROL_INPUT_STAT:
    case CALGOCONTROL_INPUT_STAT_STILL:
        ProcInputStat(pin, count, bufs, data, len);
        releaseAll();
        return;
    case CALGOCONTROL_INPUT_LTM: {
        const auto* record = PayloadOf<const sLTMMetaDataBuffer>(first);
        if (!record) {
            releaseAll();
            return;
        }
        bool accepted = false;
        if ((d.dataExp & kDataLtm) && record->valid) {
            if (d.mpFrame != kNoFrame && d.mpFrame + 20 < record->frameNumber) {
                if (DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "expected LTM data for frame=%d (%d) is missed!!",
                                   static_cast<int>(d.mpFrame),
                                   static_cast<int>(record->frameNumber));
                accepted = true;
            } else {
                accepted = d.mpFrame == record->frameNumber;
            }
        }
        const bool rgbCurve = record->rgbCurvePresent != 0 && d.bUseLtmRgbGTC;
        if (rgbCurve) {
            d.toneCurveUpdate = 1;
            d.toneCurveFrame = record->frameNumber;
            ReleaseRef(d.toneCurveBuf);
        }
        if (accepted) {
            d.dataAct |= kDataLtm;
            MultiPassUpdateData(&d, CALGOCONTROL_INPUT_LTM, bufs);
            releaseAll();
            if (state == kChIdle && d.dataExp == d.dataAct)
                Post(&d, d.pStillSeqEntry ? kEvNextPass : kEvFrameReady);
        } else {
            ReleaseRef(d.ltmNextBuf);
            d.ltmNextBuf = d.ltmCurBuf;
            ReleaseRef(d.ltmStillBuf);
            d.entryLtmUsed = 1;
            d.ltmCurBuf = first;  // The channel keeps the message's reference.
            for (size_t i = 1; i < count; i++)
                if (bufs[i])
                    bufs[i]->Release();
        }
        return;
    }
    case CALGOCONTROL_INPUT_AWB: {
        const auto* record = PayloadOf<const sAWBMetaData>(first);
        if (record) {
            auto take = [&](sDescr& t, uint32_t frame, bool postIt) {
                std::memcpy(&t.lastAWB, record, sizeof(t.lastAWB));
                const bool match =
                    t.mpFrame == frame || (record->filterFlag == 0 && t.mpReflowFrame == frame);
                if (!(t.dataExp & kDataAwb) || !match)
                    return;
                t.dataAct |= kDataAwb;
                MultiPassUpdateData(&t, CALGOCONTROL_INPUT_AWB, bufs);
                if (postIt && t.dataExp == t.dataAct)
                    Post(&t, t.pStillSeqEntry ? kEvNextPass : kEvFrameReady);
            };
            take(d, record->frameNumber, state == kChIdle);
            if (record->forMaster && masterChannel < m_channelCountAll && masterChannel != ch)
                take(pChDescr[masterChannel], record->frameId, state == kChIdle);
        }
        releaseAll();
        return;
    }
    case CALGOCONTROL_INPUT_HOLD_A:
    case CALGOCONTROL_INPUT_HOLD_B: {
        CBuffer*& held = input == CALGOCONTROL_INPUT_HOLD_A ? d.heldBufA : d.heldBufB;
        if (input == CALGOCONTROL_INPUT_HOLD_A && state == kChStopped) {
            releaseAll();
            return;
        }
        ReleaseRef(held);
        held = first;
        for (size_t i = 1; i < count; i++)
            if (bufs[i])
                bufs[i]->Release();
        return;
    }
    case CALGOCONTROL_INPUT_TONECURVE: {
        sToneCurveMessageInfo info{};
        if (data && len >= sizeof(info))
            std::memcpy(&info, data, sizeof(info));
        if (first) {
            if (d.toneCurveHold) {
                d.toneCurveCount = info.sequence;
                releaseAll();
            } else {
                ReleaseRef(d.toneCurveBuf);
                d.toneCurveBuf = first;
                d.toneCurveUpdate = 1;
                d.toneCurveCount = info.sequence;
                d.toneCurveInfo[0] = info.kind;
                d.toneCurveInfo[1] = info.entries;
                d.toneCurveFrame = info.frameNumber;
                for (size_t i = 1; i < count; i++)
                    if (bufs[i])
                        bufs[i]->Release();
            }
        }
        if ((d.dataExp & kDataToneCurve) && d.mpFrame == info.frameNumber) {
            d.dataAct |= kDataToneCurve;
            if (!first && DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "ch=%ld,No ToneCurve updated for frame=%d", static_cast<long>(ch),
                               static_cast<int>(info.frameNumber));
            if (state == kChIdle && d.dataExp == d.dataAct)
                Post(&d, d.pStillSeqEntry ? kEvNextPass : kEvFrameReady);
        }
        return;
    }
    case CALGOCONTROL_INPUT_FD_CONFIG:
        if (first && first->PlaneCount() && first->PlaneSize(0) >= kFdConfigBytes) {
            std::memcpy(d.fdConfig, first->PlaneAddress(0), kFdConfigBytes);
            d.fdConfigValid = 1;
        }
        releaseAll();
        return;
    case CALGOCONTROL_INPUT_FRAME_RELEASE:
        if (sMetaData* m = PayloadOf<sMetaData>(first)) {
            m->processing.frameReleased = 1;
            if (d.inQ->Count() && signalSem)
                kfx::os::SemaphoreSignal(signalSem);
        }
        releaseAll();
        return;
    case CALGOCONTROL_INPUT_KEY:
        if (first && first->PlaneCount() && first->PlaneSize(0) >= sizeof(sKeyPointParams)) {
            sKeyPointParams key;
            std::memcpy(&key, first->PlaneAddress(0), sizeof(key));
            d.keyResultWord = key.frameCount;
            std::memcpy(d.keyCellThreshold, key.thresholds, sizeof(d.keyCellThreshold));
            std::memcpy(d.keyCellThresholdAlt, key.thresholdsInForce,
                        sizeof(d.keyCellThresholdAlt));
            // The record carries no grid: the 9 x 5 grids stay as they are.
        }
        releaseAll();
        return;
    case CALGOCONTROL_INPUT_FD: {
        // The result's header counts its faces at byte 24; the result goes on to the face sink.
        constexpr size_t kFaceCountAt = 24;
        if (first && first->PlaneCount() && first->PlaneSize(0) >= kFaceCountAt + 4)
            std::memcpy(&d.fdFaceCount,
                        static_cast<const uint8_t*>(first->PlaneAddress(0)) + kFaceCountAt, 4);
        if (first) {
            if (CPipe* sink = CIOObject::Output(OutputPin(ch, CALGOCONTROL_OUTPUT_FD_SINK))) {
                kfxMsg msg{};
                msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
                msg.body.list.count = 1;
                msg.body.list.buffers[0] = first;
                // The pipe takes its own reference; a full sink misses this result.
                sink->Post(&msg, kfx::os::kNoWait);
            }
        }
        // A group master's faces go to each slave's sink too, in the slave's view; channel 3
        // takes none.
        if (first && d.inCameraGroup && d.isGroupMaster)
            for (size_t c = 0; c < m_channelCountAll; c++) {
                const sDescr& t = pChDescr[c];
                if (c == ch || c == kNoSlaveFaceChannel || !t.inCameraGroup || t.isGroupMaster)
                    continue;
                CBufferPool* pool = Pool(PoolIndex(c, 0, kSlaveFacePool));
                CBuffer* fresh = pool ? pool->Get(kfx::os::kNoWait) : nullptr;
                uint8_t out[kSlaveFDMessageBytes];
                const bool filled = GenerateSlaveFDResult(ch, c, first, fresh, data, len, out);
                if (!fresh)
                    continue;
                CPipe* sink = CIOObject::Output(OutputPin(c, CALGOCONTROL_OUTPUT_FD_SINK));
                if (filled && t.reduceLevelNow == 0 && sink) {
                    kfxMsg msg{};
                    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                               kKfxMsgBufferListSize + kSlaveFDMessageBytes);
                    msg.body.list.count = 1;
                    msg.body.list.buffers[0] = fresh;
                    std::memcpy(msg.body.list.extra, out, sizeof(out));
                    sink->Post(&msg, kfx::os::kNoWait);
                }
                fresh->Release();
            }
        releaseAll();
        return;
    }
    default:
        // Any other input: its consumer is built elsewhere.
        releaseAll();
        return;
    }
}

// ---- Frames -------------------------------------------------------------------------------------

bool CAlgoControl::ProcInputFrame(size_t pin, size_t count, CBuffer** bufs, void* data) {
    if (count <= kFrameBufferMetaData || count > CMsgQueue::kMaxBuffers || !data)
        return false;
    sMetaData* m = PayloadOf<sMetaData>(bufs[kFrameBufferMetaData]);
    if (!m || m->channel >= m_channelCountAll)
        return false;
    const size_t ch = m->channel;
    (void)pin;
    sDescr& d = pChDescr[ch];
    sFrameExtraInfo extra;
    std::memcpy(&extra, data, sizeof(extra));

    d.bufRecvd += 1;
    m->processing.intakeTime = kfx::os::Ticks();
    if (m->captureType == 5)
        extra.flowType = reprocToStillFlow ? eImageCaptureType::Still : eImageCaptureType::Preview;
    const bool still = extra.flowType == eImageCaptureType::Still;
    CMsgQueue* q = still ? d.stillQ : d.inQ;
    if (still) {
        stillGroupMask = extra.outMask;
        CLogger::Log(
            "Algo: ch=%ld,frame=%d,StatMS=%d,prevMS=%d,syncTag=%d,flash=%d,hrOn=%d,"
            "state=%d,mpOnGoing=%d,msOnGoing=%d\n",
            static_cast<long>(ch), static_cast<int>(m->frameNumber), m->isMetaMaster, m->isMaster,
            static_cast<int>(m->syncWord.syncTag), m->flash.flashFrame, m->hrOn, State(&d),
            d.mpGoing, d.msGoing);
    }

    // HR needs its two side buffers and the flow's permission.
    const size_t flow = TuningFlowOf(still, *m);
    if (m->sifrConfig) {
        const bool buffers = count > kFrameBufferStatsSide1 && bufs[kFrameBufferStatsSide1] &&
                             bufs[kFrameBufferSecondHostMetaData];
        m->hrOn = m->hrOn && buffers && d.hrEn[flow];
    } else if (m->hrOn) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "ch %zu HR cannot be on for non SIFR config!!", ch);
        m->hrOn = false;
    }
    // Every frame's white-balance stage takes its gains from here, with HR or without.
    AdjustAWBForHR(ch, bufs[kFrameBufferMetaData]);

    if (q->Count() >= queueDepth ||
        pEntryPool->Outstanding() >= static_cast<int>(m_channelCountAll * queueDepth * 3)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "Input queue full,ch=%ld,frame=%d,still=%d\n", static_cast<long>(ch),
                           static_cast<int>(m->frameNumber), still ? 1 : 0);
        return false;
    }

    if (still) {
        stillInQ += 1;
        d.stillReq += 1;
    }
    if (d.orderSync && !m->history.fromFrameHistory) {
        uint32_t owner = m->channel;
        if (m->channel == 1 || (m->channel == 0 && !m->isMaster))
            owner = m->channel == 1 ? 0 : 1;
        const uint64_t tag = (m->syncWord.syncTag & 0xFFFFFF) | static_cast<uint64_t>(owner) << 24;
        orderFifo[still ? 1 : 0]->Put(reinterpret_cast<const void*>(tag));
    }

    // Whether the frame wants the noise reducer's hardware.
    const size_t mbnrFlow = flow;
    extra.flags = static_cast<uint8_t>(extra.flags & ~kFrameFlagHalfResOut);
    bool mbnrHw = d.mbnrMode[mbnrFlow] == 1 && d.MBNRHWEn[mbnrFlow];
    // A bracket frame takes it from the record of its place in the bracket.
    if (d.hrOverrideCount != 0 && IsBracketFrame(*m) && m->ae.bracketIndex < kBracketTuningRecords)
        mbnrHw = d.bracketingTuning.record[m->ae.bracketIndex].mbnrMode == 1;
    if (mbnrHw)
        extra.flags |= kFrameFlagHalfResOut;

    // The frame's step mode.
    const bool tile = still ? (d.tileGDC[0] && d.tileGDC[2]) : (d.tileGDC[1] && d.tileGDC[3]);
    uint32_t stepMode;
    if (m->hrOn) {
        m->processing.genHue = 1;
        stepMode = tile ? 5 : 2;
    } else {
        stepMode = m->vhdrResizeEnable ? 4 : tile ? 5 : 0;
    }

    // Deferred output enables come on at their frame.
    for (auto& out : d.out)
        if (out.outEnPending && m->frameNumber >= out.outEnFrame) {
            out.outEnPending = 0;
            out.En = 1;
            d.out01Enabled = d.out[1].En ? d.out[0].En : 0;
            d.outSizeChangedCmd = 1;
        }
    // This frame is the first to carry an output change; a caller waiting for the change is
    // answered when its statistics come.
    if (d.outSizeChangedCmd) {
        d.outSizeChangedCmd = 0;
        d.outSizeChangeId = m->frameNumber;
        d.outSizeChanged = 1;
    }
    if (d.clrOutEnPending && m->frameNumber >= d.clrOutEnFrame) {
        d.clrOutEnPending = 0;
        d.YCCEn = 1;
        d.clrOutEnabledCmd = 1;
    }
    // So is the first to carry the colour output's change, on or off.
    if (d.clrOutEnabledCmd) {
        d.clrOutEnabledCmd = 0;
        d.outSizeChangeId = m->frameNumber;
        d.outSizeChanged = 1;
    }

    DecimationSlotsOf(d, *m);
    // A preview of the group's master makes the auxiliary pyramid when an output takes it and
    // its slots run for the frame.
    m->processing.bGenPyramid = 0;
    if (!still && d.AuxPYR[0] && m->isMaster && (d.out[0].En || d.out[1].En || d.YCCEn))
        m->processing.bGenPyramid = OkToGeneratePyramid(&d, m) ? 1 : 0;

    // Stamp the pass and step counts; modes beyond their tables count as none.
    uint32_t mp = m->processing.passInfo.mode;
    if (mp >= kMultiPassModes)
        mp = 0;
    m->processing.passInfo.mode = mp & 0xF;
    m->processing.passInfo.passCount = mpPassCount[mp] & 0xF;
    uint32_t s = d.bVIOReplay ? 0 : stepMode;
    if (s >= kMultiStepModes)
        s = 0;
    m->processing.stepInfo.mode = s & 0x7;
    m->processing.stepInfo.stepCount = msStepCount[s] & 0xF;

    ISPPowerControl();
    if (q->Put(m->frameNumber, count, bufs, sizeof(extra), &extra) != 0) {
        if (still) {
            stillInQ -= 1;
            d.stillReq -= 1;
        }
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "Input queue full,ch=%ld,frame=%d,still=%d\n", static_cast<long>(ch),
                           static_cast<int>(m->frameNumber), still ? 1 : 0);
        return false;
    }

    if (State(&d) == kChIdle && (!still || (!d.mpGoing && !d.msGoing))) {
        if (StartOfFrameInit(ch, MetaOf(q->PeekByIndex(0)), still))
            Post(&d, kEvFrameReady);
    }
    return true;
}

bool CAlgoControl::StartOfFrameInit(size_t ch, sMetaData* m, bool still) {
    if (!m || ch >= m_channelCountAll)
        return false;
    sDescr& d = pChDescr[ch];
    // The master's frame carries the level of processing each slave may leave out.
    if (m->groupInfoValid && m->isMaster) {
        const size_t n = std::min<size_t>(m->groupSlaveCount, kMaxGroupSlaves);
        for (size_t k = 0; k < n; k++) {
            const sGroupSlave& slave = m->groupSlaves[k];
            if (slave.channel >= m_channelCountAll)
                continue;
            sDescr& s = pChDescr[slave.channel];
            s.reduceLevelChanged = s.reduceLevel != slave.reduceLevel;
            s.reduceLevel = slave.reduceLevel;
        }
    }
    // The ordered output of the frame's kind.
    CMsgQueue* ordered = outGoingQ[still ? 1 : 0];
    bool ok;
    if (!(IsGroupFrame(m) && msCtrlEnabled)) {
        if (!m->vhdrResizeEnable)
            ok = ch != 1 || ordered->Count() == 0;
        else if (!m->processing.frameReleased)
            ok = d.inQ->Count() > 3;
        else
            ok = true;
    } else if (!still) {
        ok = msChannelMark[0] != ch;
        if (msChannelMark[0] == ch && m->isMaster)
            ok = masterChannel != ch;
        if (!ok && d.inQ->Count() >= 6) {
            KFX_WARN_ALWAYS("more than 5 frames are accumulated");
            ok = true;
        }
    } else if (!m->isMaster) {
        if (GroupSizeOf(m) <= 2)
            ok = masterChannel == msChannelMark[1];
        else if (d.inCameraGroup)
            ok = (msDoneMask >> masterChannel & 1) && !(msDoneMask >> ch & 1);
        else
            ok = msChannelMark[1] != ch;
    } else {
        ok = msChannelMark[1] != ch;
        if (GroupSizeOf(m) > 2 && d.inCameraGroup)
            ok = !(msDoneMask >> ch & 1);
    }
    if (ok && ordered->Count()) {
        const sMetaData* held = MetaOf(ordered->PeekByIndex(0));
        ok = !held || held->channel != ch;
    }
    if (ok && IsGroupFrame(m) && msCtrlEnabled) {
        if (still) {
            if (m->processing.passInfo.mode != 2 && m->processing.passInfo.mode != 4)
                msChannelMark[1] = static_cast<uint8_t>(ch);
            // A slave's still beside the reference camera's multi-pass still takes the
            // reference's white balance.
            if (!m->isMetaMaster && !m->isMaster && frameMetaChannel < m_channelCountAll &&
                pChDescr[frameMetaChannel].mpMode == 2)
                CAWBTovra::SetStatsSlaveCameraAWBSetting(m, &pChDescr[frameMetaChannel].lastAWB);
        } else {
            msChannelMark[0] = static_cast<uint8_t>(ch);
        }
    }
    // A still of channel 1 held for ordered output that channel 0 has long passed goes on alone.
    if (ch == 1 && still && outGoingQ[1]->Count() && pChDescr[0].lastSentTag[1] != 0) {
        sEntry* held = outGoingQ[1]->PeekByIndex(0);
        const sMetaData* hm = MetaOf(held);
        const uint32_t reference = pChDescr[0].lastSentTag[1];
        if (hm && reference > 10 && hm->syncWord.syncTag < reference - 10) {
            outGoingQ[1]->Get(nullptr);
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "Flush outgoing Q: ch=%d, frame=%d, tag=%d,%d", hm->channel,
                               static_cast<int>(hm->frameNumber),
                               static_cast<int>(hm->syncWord.syncTag), static_cast<int>(reference));
            OutputBufferToFlow(1, held);
        }
    }
    if (!ok)
        return false;

    d.inMultiStep = 0;
    d.multiPassSeq = m->processing.passInfo.mode != 0;
    d.inMultiPass = still;
    if (!still) {
        d.dualRsclActive = d.dualRsclEn;
        d.halfResPass = d.SBS;
    } else {
        // A still runs at half resolution unless its raw scaling keeps the whole frame.
        d.dualRsclActive = 0;
        const bool rawScaleKeepsFrame = static_cast<uint32_t>(m->strobeMode) == 1;
        d.halfResPass = rawScaleKeepsFrame ? d.SBS : 1;
    }
    d.bGenPyramid = static_cast<uint8_t>(m->processing.bGenPyramid != 0);
    const size_t f = still ? 0 : 1;
    d.tileGDCNow = d.tileGDC[f];
    d.tileGDCAllowNow = d.tileGDC[f + 2];
    d.GDCStrengthNow = d.GDCStrength[still ? 1 : 0];
    d.flashAwbReuse = 0;
    if (!m->isMaster && d.reduceLevel != 0)
        d.config |= 2;
    // A lit frame whose request asks for it keeps the white balance of the frames before the
    // flash, at unity ISP gain.
    if (m->flash.flashFrame && m->flash.flashValue != 0) {
        d.flashAwbReuse = m->flash.reuseAwb == 1;
        if (d.flashAwbReuse) {
            if (d.lastAWB.frameNumber != kNoFrame)
                GiveAWBToFrame(m, d.lastAWB);
            m->ae.digitalGain = 256;
            m->wbGainAdj = m->awb.finalGains;
        }
    }
    // A frame waiting for a white balance of its own takes the latest one that is not of a later
    // frame.
    if (m->awbReflowPending && !d.awbSuspended && d.lastAWB.frameNumber != kNoFrame &&
        d.lastAWB.frameNumber <= m->frameNumber) {
        TakeReflowedAWB(m, d.lastAWB);
        AdjustAWBForHR(ch, m);
    }
    GroupRectUpdate(ch, *m);
    // A lit still of a slave camera in a group takes the master's white balance, which becomes
    // this camera's too.
    const bool slaveCamera = ch == 0 || ch == 1 || ch == 4;
    if (still && IsGroupFrame(m) && m->flash.flashFrame && slaveCamera && !m->isMaster &&
        !m->isMetaMaster && masterChannel < m_channelCountAll && masterChannel != ch) {
        const sAWBMetaData& master = pChDescr[masterChannel].lastAWB;
        CAWBTovra::SetStatsSlaveCameraAWBSetting(m, &master);
        m->awb.frameNumber = master.frameNumber;
        d.lastAWB = master;
    }
    SetTraceLevels(&d, still);
    if (still) {
        // The depth output's part is left out of a still that does not ask for it.
        const int skipDepth = d.pdeEnStill ? 0 : 1;
        CLogger::Log(
            "Algo: frame=%d,ch=%ld,mp=%d,ms=%d,still=%d,prevMS=%d,statMS=%d,syncTag=%d,"
            "chInSync=%d,gdc=%d,skipDepth=%d\n",
            static_cast<int>(m->frameNumber), static_cast<long>(ch),
            static_cast<int>(m->processing.passInfo.mode),
            static_cast<int>(m->processing.stepInfo.mode), 1, m->isMaster, m->isMetaMaster,
            static_cast<int>(m->syncWord.syncTag), static_cast<int>(GroupSizeOf(m)), d.tileGDCNow,
            skipDepth);
        CLogger::Log(
            "Algo: frame=%d,ch=%ld,flash=%d,%d,hrOn=%d,brM=%d,PB=%d,BC=%d,SIFR=%d,"
            "genHue=%d,bNightMode=%d,bGenPyramid=%d\n",
            static_cast<int>(m->frameNumber), static_cast<long>(ch), m->flash.flashFrame,
            static_cast<int>(m->flash.reuseAwb), m->hrOn, m->captureMode, m->ae.preBracket,
            m->ae.bracketingActive, m->sifrConfig, static_cast<int>(m->processing.genHue),
            static_cast<int>(m->processing.passInfo.nightMode), d.bGenPyramid);
    }

    const uint32_t mp =
        m->processing.passInfo.mode < kMultiPassModes ? m->processing.passInfo.mode : 0;
    if (mp == 0) {
        const uint32_t s = m->processing.stepInfo.mode;
        if (s != 0 && s < kMultiStepModes) {
            d.inMultiStep = 1;
            MultiStepInfoInit(&d, s, m->frameNumber, m->processing.genHue);
        }
    } else {
        const bool reflow = m->syncWord.valid && (ch == 1 || ch == 4) && mp == 2;
        const uint32_t r = reflow ? m->syncWord.syncTag : kNoFrame;
        if (mp == 2 && m->processing.passInfo.nightMode) {
            std::memcpy(&d.lastAWB, &m->awb, sizeof(d.lastAWB));
            d.lastAWB.frameNumber = m->frameNumber;
            d.lastAWB.frameId = m->syncWord.syncTag;
        }
        MultiPassInfoInit(&d, mp, m->frameNumber, m->processing.passInfo.rawOnlyFirstPass,
                          m->awbReflowEn, r);
        ok = d.dataExp == d.dataAct;
    }
    TuningParamsUpdate(ch, m);
    return ok;
}

void CAlgoControl::SetTraceLevels(sDescr* d, bool still) {
    const int level = DbgLevelGet();
    for (size_t k = 0; k < kTraceCategories; k++) {
        // stillCap 0, multiPass 1, cmd 2, io 3, gdc 4, depth 5, awbreflow 6, negStats 7.
        bool on = traceMask >> k & 1;
        if (k == 0)
            on = on && (still || d->mpGoing);
        if (k == 1)
            on = on && (d->mpGoing || d->msGoing);
        traceLevel[k] = static_cast<uint8_t>(on ? (k == 7 ? 255 : 200) : level);
    }
}

void CAlgoControl::MultiPassInfoInit(sDescr* d, uint32_t mode, uint32_t frame,
                                     bool rawOnlyFirstPass, bool awbReflowEn,
                                     uint32_t reflowFrame) {
    d->mpGoing = frame != kNoFrame;
    d->mpMode = mode < kMultiPassModes ? mode : 0;
    d->mpFrame = frame;
    d->mpReflowFrame = reflowFrame;
    d->dataAct = 0;
    d->firstReq.index = kNoRequest;
    d->mpAwbReady = 0;
    ReleaseRef(d->passLtmBuf);
    d->passId = (d->mpMode >= 2 && !rawOnlyFirstPass) ? 1 : 0;
    if (d->mpMode == 4) {
        if (!awbReflowEn || d->awbSuspended) {
            mpDataDep[4][1] = 0;
        } else {
            const uint32_t last = d->lastAWB.frameNumber;
            if (last == kNoFrame || last < frame)
                mpDataDep[4][1] = kDataAwb;
            else if (last > frame)
                KFX_WARN_ALWAYS(
                    "Reflow: ch %zu is using awb from frame %u instead this frame %u "
                    "awb\n",
                    static_cast<size_t>(d->channelIndex), last, frame);
        }
    }
    if (d->mpMode == 2) {
        if (d->lastAWB.frameNumber == frame || d->lastAWB.frameId == reflowFrame) {
            if (!rawOnlyFirstPass)
                d->dataAct = kDataAwb;
            d->mpAwbReady = 1;
            if (sMetaData* m = MetaOf(d->stillQ->PeekByIndex(0)))
                GiveAWBToFrame(m, d->lastAWB);
        }
        mpDataDep[2][3] = d->bUseLtmRgbGTC ? kDataLtm : kDataToneCurve;
    }
    d->dataExp = mpDataDep[d->mpMode][d->passId < kMaxPasses ? d->passId : 0];
}

void CAlgoControl::MultiStepInfoInit(sDescr* d, uint32_t mode, uint32_t frame, uint32_t genHue) {
    d->msMode = mode < kMultiStepModes ? mode : 0;
    d->stepId = (!genHue && (d->msMode == 3 || d->msMode == 5)) ? 1 : 0;
    d->msFrame = frame;
    d->msGoing = frame != kNoFrame;
}

void CAlgoControl::TuningParamsUpdate(size_t ch, sMetaData* m) {
    sDescr& d = pChDescr[ch];
    const bool still = d.inMultiPass != 0;
    const bool bracket = m->captureMode >= 15 && m->captureMode <= 17;
    const size_t flow = TuningFlowOf(still, *m);
    // A still that leads up to a bracket keeps the preview's defect and selection tuning.
    const size_t selFlow = still && m->ae.preBracket ? 0 : flow;
    // The flow's own tuning. A lit frame that reuses the white balance before the flash runs
    // without phase-pixel correction.
    d.pdcFPEnA = d.flashAwbReuse ? 0 : d.pdcFPEn[selFlow][0];
    d.pdcFPEnB = d.flashAwbReuse ? 0 : d.pdcFPEn[selFlow][1];
    d.bracketTuningOn = 0;
    d.bracketOverrideNow = 0;
    d.noiseSelNow = d.tuningSel[selFlow][0];
    d.colourSelNow = d.tuningSel[selFlow][1];
    d.mbnrEnNow = d.MBNRHWEn[flow];
    d.rnfStrengthNow = d.rnfStrength[flow];
    std::memcpy(d.mbnrStrengthNow, d.mbnrStrength[flow], sizeof(d.mbnrStrengthNow));
    // The square-root tone curve the host asked for is a still's, not a bracket frame's; a lit
    // still takes it with the reused white balance.
    d.sqrtToneCurveNow =
        still && !bracket ? (m->flash.flashFrame ? d.flashAwbReuse : d.sqrtToneCurveEn) : 0;
    // A bracket frame takes the record of its place in the bracket, when the host gave one.
    if (d.hrOverrideCount != 0 && IsBracketFrame(*m))
        BracketTuningOverride(d, m);
    FrameGainsUpdate(d, *m);
    d.sqrtCurveLtm = d.sqrtToneCurveNow;
}

void CAlgoControl::BracketTuningOverride(sDescr& d, sMetaData* m) {
    const uint8_t k = m->ae.bracketIndex;
    const bool log = DbgLevelGet() >= kDbgLevelError;
    if (k >= d.hrOverrideCount) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "uBracketingCount[%d] smaller total tuning bracketing count[%d]!!!",
                           static_cast<int>(d.hrOverrideCount), static_cast<int>(k));
        return;
    }
    const sCIspBracketingTuningRecord& r = d.bracketingTuning.record[k];
    d.bracketOverrideNow = 1;
    std::memcpy(d.mbnrStrengthNow, r.mbnrStrength, sizeof(d.mbnrStrengthNow));
    d.rnfStrengthNow = r.rnfStrength;
    d.mbnrEnNow = r.mbnrMode != 2;
    d.pdcFPEnA = r.dpcFlags[0];
    d.pdcFPEnB = r.dpcFlags[1];
    d.noiseSelNow = r.selections[0];
    d.colourSelNow = r.selections[1];
    m->processing.tuningWord = r.tuningWord;
    d.bracketTuningOn = r.tuningOn;
    if (r.tuningOn) {
        if (r.toneType != kBracketToneBt709 && log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "Not supported type %d, force to 709", static_cast<int>(r.toneType));
    } else if (r.toneType == kBracketToneBt709) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "ToneCurve 709 is not supported, sqrtToneCurve %d",
                           static_cast<int>(d.sqrtToneCurveNow));
    } else {
        d.sqrtToneCurveNow = r.toneType == kBracketToneSqrt;
    }
}

void CAlgoControl::FrameGainsUpdate(sDescr& d, const sMetaData& m) {
    const algocontrol::sFrameGains g =
        algocontrol::FrameGains({.analogGain = m.ae.analogGain,
                                 .sensorDigitalGain = m.ae.sensorDigitalGain,
                                 .digitalGain = m.ae.digitalGain,
                                 .gainScale = m.ae.ispGain,
                                 .hrOn = m.hrOn,
                                 .hrRatio = m.ae.hdrRatio,
                                 .frameBlack = m.blackLevelSet[0][0],
                                 .channelBlack = d.blcOffset0[0],
                                 .fscl = d.fscl != 0 && !d.inMultiPass,
                                 .fsclIn = {d.fsclInRect[2], d.fsclInRect[3]},
                                 .fsclOut = {d.fsclOutWidth, d.fsclOutHeight}});
    d.totalGain = g.totalGain;
    d.ispGain = g.ispGain;
    d.hrGainNorm = g.hrGainNorm;
    d.fsclScale = g.fsclScale;
}

// The decimation slots that decide, frame by frame, whether the VIO, face and blur pyramids
// run. Without the decimation service they stay as capture set them.
void CAlgoControl::DecimationSlotsOf(const sDescr& d, sMetaData& m) {
    CPipelineDecimationService* service = CPipelineDecimationService::instance;
    if (!service)
        return;
    const size_t ch = d.channelIndex;
    auto runs = [&](uint32_t slot, float step) -> uint8_t {
        float rate = 0.0f;
        int unused = 0;
        return service->IsSlotReadyToRun(slot, ch, m.frameNumber, &rate, unused, step) == 1;
    };
    // The VIO pyramid steps frame by frame; the face pyramid steps by the frame's decimation
    // ratio, as the statistics consumers do (a record that capture did not fill steps by one).
    const float ratio = std::max(1.0f, m.decimationRate);
    uint8_t* run = m.processing.decimRunFrame;
    if (d.vioEn)
        run[0] = runs(kVioPyramidSlot, 1.0f);
    run[1] = m.isMaster ? runs(kFacePyramidSlot, ratio) : 0;
    // The blur pyramid, for the frames whose focus record asks for the blur metric (also
    // `pyrSlotReq`: the focus filter's request, which the lens controller carries into the
    // frames' record).
    run[2] = m.af.blurMRealTime ? runs(kBlurPyramidSlot, ratio) : 0;
}

// The pipeline-decimation service paces the frame's block updates and what its statistics feed:
// a camera whose tuning decimates its sensor mode updates its blocks on slot 18's frames, and the
// statistics consumers run on their slots' frames. A frame read from memory, and the first
// frame, run everything.
void CAlgoControl::DecimationRunsOf(sDescr& d, sEntry* entry, const sMetaData& m) {
    CPipelineDecimationService* service = CPipelineDecimationService::instance;
    CTuningParamService* tuning = CTuningParamService::instance;
    if (!service || !tuning || d.inputFromMemory || m.frameNumber == 0)
        return;
    const size_t ch = d.channelIndex;
    auto runs = [&](uint32_t slot, float step) -> uint8_t {
        float rate = 0.0f;
        int unused = 0;
        return service->IsSlotReadyToRun(slot, ch, m.frameNumber, &rate, unused, step) == 1;
    };
    // The consumers' slots step by the frame's decimation ratio, as the statistics filter's
    // read-outs do: a stream slower than its table's rate crosses more slots with each frame.
    // A record that capture did not fill steps by one.
    const float ratio = std::max(1.0f, m.decimationRate);
    const sFrameExtraInfo* extra = ExtraOf(entry);
    const bool ownFrame = !extra || (extra->flowType != eImageCaptureType::Still &&
                                     extra->flowType != eImageCaptureType::Regenerated);
    const CSensorTuningParam* params = tuning->TuningParamsByID(m.tuningId);
    if (ownFrame && params && params->UseAlgoCtrlDecimation(m.configIndex))
        d.blockUpdateEn = runs(kBlockUpdateSlot, 1.0f);
    d.decimRun[0] = runs(kStatsSlotAE, ratio);
    d.decimRun[1] = runs(kStatsSlotAWB, ratio);
    d.decimRun[2] = runs(kStatsSlotAF, ratio);
    d.decimRun[3] = runs(kStatsSlotLSC, ratio);
    if (m.isMaster)
        d.decimRun[4] = d.decimRun[5] = runs(kStatsSlotMaster, ratio);
}

// A frame in passes or steps runs every consumer; of the group master's previews only the second
// master slot, the one the colour histogram's host copy follows, keeps to its decimation.
uint8_t CAlgoControl::MultiPassMasterRun(const sDescr& d, sEntry* entry, const sMetaData& m) {
    CPipelineDecimationService* service = CPipelineDecimationService::instance;
    const sFrameExtraInfo* extra = ExtraOf(entry);
    const bool preview = !extra || extra->flowType == eImageCaptureType::Preview;
    if (!service || d.inputFromMemory || m.frameNumber == 0 || !preview || !d.isGroupMaster)
        return 0;
    float rate = 0.0f;
    int unused = 0;
    return service->IsSlotReadyToRun(kStatsSlotMaster, d.channelIndex, m.frameNumber, &rate, unused,
                                     1.0f) == 1;
}

bool CAlgoControl::OkToGeneratePyramid(sDescr* d, const sMetaData* m) {
    const uint8_t* run = m->processing.decimRunFrame;
    return run[2] || run[1] || (run[0] && d->auxPyrLevels != 0);
}

// ---- Per-frame set-up ---------------------------------------------------------------------------

void CAlgoControl::ChannelProcessInit(size_t ch, sEntry* entry) {
    sDescr& d = pChDescr[ch];
    sMetaData* m = MetaOf(entry);
    if (!m)
        return;
    CMsgQueue* out = outGoingQ[d.inMultiPass ? 1 : 0];
    if (sMetaData* held = MetaOf(out->PeekByIndex(0)); held && held->channel == m->channel)
        OutputBufferToFlow(ch, out->Get(nullptr));
    if (msCtrlEnabled && IsGroupFrame(m) && d.inCameraGroup) {
        if (m->isMaster) {
            msMasterKnown = 1;
            masterChannel = m->channel;
        }
        if (m->isMetaMaster)
            frameMetaChannel = m->channel;
    }
    const uint8_t r = m->isMaster ? 1 : 0;
    bool restart = false;
    if (m->frameNumber == 0)
        d.isGroupMaster = r;
    if (r == d.isGroupMaster) {
        d.roleChanged = 0;
    } else {
        d.roleChanged = 1;
        // The block held for the slaves of the old role's frames is let go.
        ReleaseHeldMasterMeta();
        d.isGroupMaster = r;
        d.roleChangeLatch = 1;
        restart = true;
    }
    if (!d.inCameraGroup) {
        d.roleSwitchWeight = 1024;
    } else {
        if (restart) {
            d.roleSwitchFrame = m->frameNumber;
            d.roleSwitchWeight = 0;
        }
        if (d.roleSwitchWeight < 1024) {
            const uint32_t w = d.roleSwitchStep * (m->frameNumber - d.roleSwitchFrame + 1);
            d.roleSwitchWeight = w < 1024 ? w : 1024;
        }
    }
    d.blockUpdateEn = 1;
    d.decimAny = 1;
    for (size_t k = 0; k < 4; k++)
        d.decimRun[k] = 1;
    d.decimRun[4] = d.isGroupMaster;
    d.decimRun[5] = 0;
    DecimationRunsOf(d, entry, *m);
    if (d.inCameraGroup && !m->isMetaMaster)
        d.decimRun[1] = 0;
    d.decimAny = (d.decimRun[0] || d.decimRun[1] || d.decimRun[2]) ? 1 : d.decimRun[3];
}

void CAlgoControl::ChannelMultiPassProcessInit(size_t ch, sEntry* entry) {
    sDescr& d = pChDescr[ch];
    ChannelProcessInit(ch, entry);
    d.blockUpdateEn = 1;
    d.decimAny = 1;
    for (size_t k = 0; k < 5; k++)
        d.decimRun[k] = 1;
    d.decimRun[5] = 0;
    sMetaData* m = MetaOf(entry);
    if (m)
        d.decimRun[5] = MultiPassMasterRun(d, entry, *m);
    if (!d.multiPassSeq || !m)
        return;
    const uint32_t stepMode = m->processing.stepInfo.mode;
    if (stepMode != 0 && !d.msGoing) {
        const bool start = ((d.mpMode == 1 || d.mpMode == 3) && d.passId == 1) ||
                           (d.mpMode == 2 && d.passId == 3) || (d.mpMode == 4 && d.passId == 2) ||
                           (d.mpMode == 4 && stepMode == 2 && d.passId == 1);
        if (start) {
            d.inMultiStep = 1;
            const bool plain = d.mpMode == 4 && stepMode == 2 && d.passId == 1;
            MultiStepInfoInit(&d, stepMode, m->frameNumber, plain ? 1 : 0);
        }
    }
    const bool lastPass = d.passId + 1u == mpPassCount[d.mpMode];
    const bool lastStep = !d.inMultiStep || d.stepId + 1 == msStepCount[d.msMode];
    if (!lastPass && lastStep && d.passId + 1u < kMaxPasses) {
        d.dataExp = mpDataDep[d.mpMode][d.passId + 1];
        d.dataAct = 0;
    }
    if (d.mpMode == 2 && d.passId == 0 && d.mpAwbReady)
        d.dataExp = 0;
}

void CAlgoControl::ChannelMultiPassProcess(size_t ch, sEntry* entry) {
    sDescr& d = pChDescr[ch];
    sMetaData* m = MetaOf(entry);
    d.tileGDCNow = d.tileGDC[d.inMultiPass ? 0 : 1];
    if (m) {
        m->processing.passInfo.passIndex = d.passId & 0xF;
        m->processing.passInfo.passKind = 0;
    }
    if (d.inMultiStep) {
        if (m && d.msMode >= 1)
            m->processing.stepInfo.stepIndex = d.stepId & 0xF;
        ChannelMultiStepProcess(ch, entry);
        return;
    }
    if (d.multiPassSeq) {
        if (m)
            m->processing.passInfo.passKind = d.passId == 0 ? 1 : 0;
        const bool keep = (d.mpMode == 1 && d.passId == 1) || (d.mpMode == 2 && d.passId == 3) ||
                          (d.mpMode == 3 && d.passId == 1) || (d.mpMode == 4 && d.passId == 2);
        if (!keep)
            d.tileGDCNow = 0;
    }
    ChannelProcess(ch, entry);
}

// ---- The state machine --------------------------------------------------------------------------

int CAlgoControl::FSMChStart(void* context) {
    auto* d = static_cast<sDescr*>(context);
    // The synchronised cameras of channels 2 and 3, and the depth output, leave in order.
    const bool synced =
        (d->channelIndex == 2 || d->channelIndex == 3) && CSystemConfigurator::cameraSync;
    d->orderSync = synced || d->pdeEnPreview ? 1 : 0;
    d->pAlgoControl->ChannelInit(d->channelIndex);
    return 0;
}

int CAlgoControl::FSMChGetResource(void* context) {
    auto* d = static_cast<sDescr*>(context);
    d->pAlgoControl->GetResource(d->channelIndex);
    return 0;
}

int CAlgoControl::FSMChStartOfPass(void* context) {
    auto* d = static_cast<sDescr*>(context);
    CAlgoControl* self = d->pAlgoControl;
    d->inMultiPass = 1;
    if (sMetaData* m = MetaOf(d->pStillSeqEntry)) {
        d->multiPassSeq = m->processing.passInfo.mode != 0;
        self->SetTraceLevels(d, true);
        self->GetResource(d->channelIndex);
        self->TuningParamsUpdate(d->channelIndex, m);
    } else {
        self->GetResource(d->channelIndex);
    }
    return 0;
}

int CAlgoControl::FSMChStartOfStep(void* context) {
    auto* d = static_cast<sDescr*>(context);
    CAlgoControl* self = d->pAlgoControl;
    d->inMultiStep = 1;
    sEntry* held = d->inMultiPass ? d->pStillSeqEntry : d->pPreviewSeqEntry;
    if (sMetaData* m = MetaOf(held)) {
        d->multiPassSeq = m->processing.passInfo.mode != 0;
        if (m->processing.stepInfo.stepKind == 1)
            d->inMultiPass = 1;
    }
    self->SetTraceLevels(d, d->inMultiPass);
    self->GetResource(d->channelIndex);
    return 0;
}

int CAlgoControl::FSMChProcess(void* context, int) {
    auto* d = static_cast<sDescr*>(context);
    d->pAlgoControl->ProcessStep(d);
    return 0;
}

int CAlgoControl::FSMChOutput(void* context) {
    auto* d = static_cast<sDescr*>(context);
    d->pAlgoControl->OutputStep(d);
    return 0;
}

int CAlgoControl::FSMChStop(void* context) {
    auto* d = static_cast<sDescr*>(context);
    d->pAlgoControl->StopStep(d);
    return 0;
}

void CAlgoControl::ProcessStep(sDescr* d) {
    const size_t ch = d->channelIndex;
    bool more = false;
    if (d->multiPassSeq || d->inMultiStep)
        more = !IsLastRequest(d->mpMode, d->passId, d->msMode, d->stepId);
    if (!d->curReq.image) {
        Post(d, kEvNoRequest);
        return;
    }
    CMsgQueue* q = d->inMultiPass ? d->stillQ : d->inQ;
    sEntry* entry;
    if (d->multiPassSeq || d->inMultiStep) {
        sEntry*& held = d->inMultiPass ? d->pStillSeqEntry : d->pPreviewSeqEntry;
        if (!held)
            held = q->Get(nullptr);
        entry = held;
    } else {
        entry = q->Get(nullptr);
    }
    d->pCurEntry = entry;
    const sMetaData* m = MetaOf(entry);
    d->inputFromMemory = m && (m->captureType == 5 || m->captureType == 6);
    d->pipeModeCode = m ? m->processing.pipeMode : 0;
    if (d->multiPassSeq || d->inMultiStep) {
        ChannelMultiPassProcessInit(ch, entry);
        ChannelMultiPassProcess(ch, entry);
    } else {
        ChannelProcessInit(ch, entry);
        ChannelProcess(ch, entry);
    }
    Post(d, d->inputFromMemory && !more ? kEvHold : kEvDone);
}

void CAlgoControl::NextEvent(sDescr* d) {
    // The hand-off has moved the step on: while the sequence lasts, the step now named runs next.
    if (d->inMultiStep && d->stepId < msStepCount[d->msMode]) {
        if (!d->msStepHold) {
            Post(d, kEvNextStep);
        } else if (d->msStepBudget > 0) {
            d->msStepBudget -= 1;
            Post(d, kEvNextStep);
        }
        return;
    }
    if (d->multiPassSeq && d->pStillSeqEntry && d->passId + 1u <= mpPassCount[d->mpMode] &&
        d->mpGoing) {
        if (mpDataDep[d->mpMode][d->passId < kMaxPasses ? d->passId : 0] == 0 ||
            d->dataExp == d->dataAct)
            Post(d, kEvNextPass);
        return;
    }
    if (d->inQ->Count() && signalSem)
        kfx::os::SemaphoreSignal(signalSem);
}

void CAlgoControl::ReleaseHeld(sDescr* d) {
    ReleaseRef(d->heldBufA);
    ReleaseRef(d->ltmCurBuf);
    ReleaseRef(d->ltmNextBuf);
    ReleaseRef(d->ltmStillBuf);
    ReleaseRef(d->heldBufB);
    ReleaseRef(d->toneCurveBuf);
    ReleaseRef(d->passLtmBuf);
    ReleaseRef(d->ltmHeldBuf);
    ReleaseRef(d->ltmManualBuf);
    d->ltmFrozen = 0;
}

void CAlgoControl::ReturnEntryRequest(size_t ch, sEntry* entry) {
    if (!entry)
        return;
    if (CMsgQueue::ExtraLength(entry) >= sizeof(sAlgoControlProcessedFrame)) {
        sAlgoControlProcessedFrame record;
        std::memcpy(&record, CMsgQueue::Extra(entry), sizeof(record));
        ReturnIspClientReq(ch, record.requestIndex);
    }
}

void CAlgoControl::DrainStatInput(size_t ch, uint32_t input) {
    CPipe* pipe = Input(InputPin(m_channelCountAll, ch, 0, input));
    if (!pipe)
        return;
    kfxMsg msg;
    while (pipe->Pend(&msg, kfx::os::kNoWait) == 0) {
        if (msg.Kind() != kKfxMsgBuffers)
            continue;
        const size_t n = msg.BufferSlots();
        StatsBuffFree(n, msg.body.list.buffers);
        for (size_t i = 0; i < n; i++)
            if (msg.body.list.buffers[i])
                msg.body.list.buffers[i]->Release();
    }
}

void CAlgoControl::StopStep(sDescr* d) {
    const size_t ch = d->channelIndex;
    // The temporal filter is stopped first, and a stop that still holds its buffers is finished:
    // the next stream starts its filter from nothing.
    if (d->pPreviewFlow && (!d->ctfStopped || d->ctfStopPending)) {
        d->pPreviewFlow->StopCTF(ch, d->ctfStopPending != 0);
        d->ctfStopPending = 0;
        d->ctfStopped = 1;
    }
    // The flows this channel started are stopped and left first: they finish or give up the
    // jobs in the engine and let go of the frames they hold, whose requests then come back here.
    if (d->previewFlowStarted && d->pPreviewFlow) {
        d->pPreviewFlow->StopFlow(ch);
        d->pPreviewFlow->ExitFlow(ch);
    }
    if (d->stillFlowStarted && d->pStillFlow) {
        d->pStillFlow->StopFlow(ch);
        d->pStillFlow->ExitFlow(ch);
    }
    d->previewFlowStarted = 0;
    d->stillFlowStarted = 0;

    // This channel's frames only: the queues of waiting frames are its own; the ordered output
    // holds frames of every channel, and those of other channels stay for them.
    for (CMsgQueue* q : {d->inQ, d->stillQ}) {
        const bool still = q == d->stillQ;
        while (sEntry* entry = q->Get(nullptr)) {
            if (still && stillInQ)
                stillInQ -= 1;
            BuffRefFree(entry);
        }
    }
    for (size_t k = 0; k < 2; k++) {
        CMsgQueue* q = outGoingQ[k];
        for (size_t n = q->Count(); n > 0; n--) {
            sEntry* entry = q->Get(nullptr);
            const sMetaData* m = MetaOf(entry);
            if (m && m->channel != ch) {
                q->Put(entry);
                continue;
            }
            if (k == 1 && stillInQ)
                stillInQ -= 1;
            ReturnEntryRequest(ch, entry);
            BuffRefFree(entry);
        }
    }
    while (sEntry* entry = d->sentQ->Get(nullptr)) {
        if (IsLastStillRequest(entry) && stillInQ)
            stillInQ -= 1;
        ReturnEntryRequest(ch, entry);
        BuffRefFree(entry);
    }
    ReleaseHeld(d);
    if (d->curReq.image)
        ReturnIspClientReq(ch, static_cast<uint32_t>(d->curReq.index));
    d->curReq = {nullptr, kNoRequest};
    // A held sequence entry may be the entry in work; free each once. A still held between its
    // passes has not sent its last request, so it is counted down here.
    if (d->pCurEntry && d->pCurEntry != d->pStillSeqEntry && d->pCurEntry != d->pPreviewSeqEntry)
        BuffRefFree(d->pCurEntry);
    if (d->pStillSeqEntry) {
        if (stillInQ)
            stillInQ -= 1;
        BuffRefFree(d->pStillSeqEntry);
    }
    if (d->pPreviewSeqEntry && d->pPreviewSeqEntry != d->pStillSeqEntry)
        BuffRefFree(d->pPreviewSeqEntry);
    d->pStillSeqEntry = d->pPreviewSeqEntry = nullptr;
    d->pCurEntry = nullptr;
    d->mpGoing = 0;
    d->msGoing = 0;
    d->inMultiStep = 0;
    DrainStatInput(ch, CALGOCONTROL_INPUT_STAT);
    DrainStatInput(ch, CALGOCONTROL_INPUT_STAT_STILL);
    StreamStopParamReset(ch);
}

// ---- Statistics ---------------------------------------------------------------------------------

void CAlgoControl::ProcInputStat(size_t pin, size_t count, CBuffer** bufs, const void* data,
                                 size_t len) {
    const size_t ch = InputChannel(pin);
    sDescr& d = pChDescr[ch];
    const bool still = pin % kInputsPerPort == CALGOCONTROL_INPUT_STAT_STILL;
    sAlgoControlStatMsg msg{};
    if (data)
        std::memcpy(&msg, data, len < sizeof(msg) ? len : sizeof(msg));
    const uint32_t mp = msg.mpMode < kMultiPassModes ? msg.mpMode : 0;
    const uint32_t ms = msg.msMode < kMultiStepModes ? msg.msMode : 0;
    const bool last = IsLastRequest(mp, msg.passId, ms, msg.stepId);
    const int state = State(&d);

    // Find the request among those sent, keeping the others in order.
    sEntry* match = nullptr;
    for (size_t n = d.sentQ->Count(); n > 0; n--) {
        sEntry* entry = d.sentQ->Get(nullptr);
        sAlgoControlProcessedFrame record{};
        if (CMsgQueue::ExtraLength(entry) >= sizeof(record))
            std::memcpy(&record, CMsgQueue::Extra(entry), sizeof(record));
        if (!match && record.requestIndex == (msg.requestIndex & 0xFFFF))
            match = entry;
        else
            d.sentQ->Put(entry);
    }
    d.frameDropped += msg.dropped;
    if (match) {
        if (!still) {
            if (!msg.dropped)
                ChannelStatProcess(ch, count, bufs, match, msg);
        } else {
            if (last && stillInQ) {
                stillInQ -= 1;
                ISPPowerControl();
            }
            if (!msg.dropped)
                ChannelStatStillProcess(ch, count, bufs, match, msg);
        }
        if (!msg.dropped && last && match->count > kFrameBufferHostMetaData)
            CompressedSizeProcess(ch, match);
        const sMetaData* m = MetaOf(match);
        if (d.outChangeWaitPending) {
            if (m && m->frameNumber >= d.outSizeChangeId) {
                d.outChangeWaitPending = 0;
                d.outSizeChangeId = kNoFrame;
                CmdRelease(d.outChangeWaitCmd, 0);
            }
        } else {
            d.outSizeChangeId = kNoFrame;
        }
        // A reprocessed frame has come back whole: its go-ahead's caller is let go after the
        // settling wait.
        if (last && d.reprocGoPending && m && (m->captureType == 5 || m->captureType == 6)) {
            kfx::os::TaskDelay(kReprocessReleaseTicks);
            d.reprocGoPending = 0;
            CmdRelease(d.reprocGoCmd, 0);
        }
        BuffRefFree(match);
    }
    ReturnIspClientReq(ch, msg.requestIndex);
    StatsBuffFree(count, bufs);
    if (last && !d.inMultiPass && !d.mpGoing && !d.msGoing)
        for (auto& level : traceLevel)
            level = static_cast<uint8_t>(DbgLevelGet());

    if (state == kChWaiting) {
        Post(&d, kEvRequestFree);
        return;
    }
    TryStartNext(ch);
}

void CAlgoControl::TryStartNext(size_t ch) {
    // Other channels first, in channel order, then this one.
    for (size_t k = 0; k < m_channelCountAll; k++) {
        const size_t c = k + 1 == m_channelCountAll ? ch : (k < ch ? k : k + 1);
        sDescr& t = pChDescr[c];
        if (State(&t) != kChIdle)
            continue;
        bool ready;
        if (t.mpGoing || t.msGoing || t.stillQ->Count() == 0)
            ready = t.inQ->Count() && StartOfFrameInit(c, MetaOf(t.inQ->PeekByIndex(0)), false);
        else
            ready = StartOfFrameInit(c, MetaOf(t.stillQ->PeekByIndex(0)), true);
        if (ready) {
            Post(&t, kEvFrameReady);
            return;
        }
    }
}

void CAlgoControl::GroupRectUpdate(size_t ch, const sMetaData& m) {
    sDescr& d = *Descr(ch);
    if (!d.isGroupMaster) {
        // Channel 3's frames follow channel 2.
        const size_t master = ch == 3 ? 2 : CSystemConfigurator::MasterChannelGet(ch);
        if (master != ch && master < ChannelCount())
            d.groupRect = Descr(master)->groupRect;
        return;
    }
    // The crop the frame is shown with, by its selector: output 0's, output 1's or the preview's
    // stabilised window; from output-crop coordinates onto the sensor.
    constexpr uint32_t kDomainOutputCrop = 5, kDomainSensor = 0;
    const sBTRect& crop = m.cropSelector == 0   ? m.besCropRect[0]
                          : m.cropSelector == 1 ? m.besCropRect[1]
                                                : m.vioPreviewRect;
    sBTRect mapped{};
    if (CProcWindowService::instance)
        CProcWindowService::instance->MapAbsoluteRect(m.channel, kDomainOutputCrop, kDomainSensor,
                                                      crop, &mapped, m.frameNumber,
                                                      d.inMultiPass != 0);
    // A binned frame's sensor pixels stand for two times the binning in each direction.
    if (m.binW)
        mapped.width *= 2u * m.binW;
    if (m.binH)
        mapped.height *= 2u * m.binH;
    d.groupRect = mapped;
}
