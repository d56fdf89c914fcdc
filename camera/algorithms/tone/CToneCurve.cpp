/*
 * Runs one camera channel's tone-curve filter: it turns each histogram message into a gamma curve
 * for one output and, for HDR, an exposure-ratio update for the other. Public setters wrap their
 * arguments in commands, which the table routes to handlers in the filter's task, the same task
 * that handles frames. BufferProcessor checks the message, takes a curve buffer and runs CurveStep
 * and then HdrStep on it. The two steps share that buffer through pCurveBuf and pCurveMeta, which
 * are set only during the call. The configuration sequence and the suspended flag decide whether a
 * computed curve is also posted.
 */
#include "camera/algorithms/tone/CToneCurve.h"

#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/algorithms/filter/trace_mark.h"
#include "camera/algorithms/tone/frame_info.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

namespace {

// Curve parameters of a reprocessed frame whose host block has none.
constexpr sToneCurveParams kReprocessParams{4, 80, 128, 260, 64};
// Host blocks older than this carry no curve parameters.
constexpr uint16_t kHostCurveParamsVersion = 26;
// Bits 12 to 15 of the frame-type word: an empty notice is wanted.
constexpr uint16_t kFrameFlushNotice = 2;

bool IsReprocessed(uint32_t kind) {
    return kind == kToneFrameKindReprocessed || kind == kToneFrameKindReplayed;
}

}  // namespace

// Both CmdFind and CmdRun look here, so a command needs its line in this table before the filter
// accepts it. The count is part of the type and has to change here and in the header together.
constexpr kfx::CommandTable<CToneCurve, 14> CToneCurve::kCommands{{
    kfx::Handle<&CToneCurve::CmdReset>(algo_cmd::kReset),
    kfx::Handle<&CToneCurve::CmdUpdateSuspend>(algo_cmd::kUpdateSuspend),
    kfx::Handle<&CToneCurve::CmdUpdateResume>(algo_cmd::kUpdateResume),
    kfx::Handle<&CToneCurve::CmdPropertyWrite>(algo_cmd::kPropertyWrite),
    kfx::Handle<&CToneCurve::CmdPropertyRead>(algo_cmd::kPropertyRead),
    kfx::Handle<&CToneCurve::CmdProcessFreqSet>(algo_cmd::kProcessFreqSet),
    kfx::Handle<&CToneCurve::CmdCurveParamSet>(tone_cmd::kCurveParamSet),
    kfx::Handle<&CToneCurve::CmdCurveParamGet>(tone_cmd::kCurveParamGet),
    kfx::Handle<&CToneCurve::CmdManualControlSet>(tone_cmd::kManualControlSet),
    kfx::Handle<&CToneCurve::CmdLuxAdaptationTableSet>(tone_cmd::kLuxAdaptationTableSet),
    kfx::Handle<&CToneCurve::CmdLuxAdaptationTableGet>(tone_cmd::kLuxAdaptationTableGet),
    kfx::Handle<&CToneCurve::CmdLuxAdaptationTableLuxScaleSet>(tone_cmd::kLuxScaleSet),
    kfx::Handle<&CToneCurve::CmdLuxAdaptationTableLuxScaleGet>(tone_cmd::kLuxScaleGet),
    kfx::Handle<&CToneCurve::CmdHistOutputEnable>(tone_cmd::kHistOutputEnable),
}};

// One histogram message, as the steps see it.
struct CToneCurve::sFrame {
    // Null when the message carries no histogram; the driver then keeps the statistics it has.
    const sRGBHistStats* stats;
    std::span<uint8_t> host;  // The host metadata block; empty for none.
    const sMetaData* meta;
    const sCurveHistRequest* request;
    // This pointer and the next lead into the host block and stay null when the block or its
    // section is absent, so each use tests them.
    sCIspMetaDataSharedToneCurve* hostCurve;
    sCIspHistMetaData* hostHistogram;
    // Set once pCurveMeta holds the driver's curve, so that HdrStep does not copy it a second time
    // into a buffer that may already be posted.
    bool curveCopied;
    bool curveReady;  // A curve to post.
};

CToneCurve::CToneCurve(const char* name, CObject* parent, int priority)
    : CAFilterBase(name, parent, priority, 1, 2, 1) {
    char engineName[kNameLength];
    pDrv = new CToneCurveDrv(NameAppend(engineName, "Dev"), this);
    pHdrRatio = new CAEHdrExposureRatio(NameAppend(engineName, "HDRRatioDrv"), this);
    // Nothing goes out until the controller resumes the filter.
    SuspendedSet(true);
    // The engines exist before the task is spawned, because the handlers and frame steps use both
    // pointers without a test.
    Spawn(kStackBytes, 0, nullptr);
    CAFilterBase::Reset(true);
    AlgoTraceMark(FWMARK_EVENT_TONECURVE_CREATED, "TONECURVE_CREATED");
}

CToneCurve::~CToneCurve() {
    delete pHdrRatio;
    delete pDrv;
}

int CToneCurve::DbgLevelSet(int level) {
    const int old = CAFilterBase::DbgLevelSet(level);
    pDrv->DbgLevelSet(level);
    return old;
}

void CToneCurve::Info() const {
    CAFilterBase::Info();
    if (InfoOutputter out = InfoOut())
        out("  driver = %p [%s]\n", static_cast<const void*>(pDrv), pDrv->Name());
}

bool CToneCurve::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    return CmdFindIn(kCommands, id, paramBytes);
}

unsigned long CToneCurve::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                                 void* params) {
    return kCommands.Dispatch(*this, id, bytes, capacity, params);
}

// The setters.

int CToneCurve::CurveParamSet(const sToneCurveParams& params) {
    return kfx::Call(*this, tone_cmd::kCurveParamSet, sToneCurveParamsCmd{1, params});
}

// The caller's struct is written only on status 0, so after a failure it keeps its old content; a
// null pointer just yields the status.
int CToneCurve::CurveParamGet(sToneCurveParams* params) {
    sToneCurveParamsCmd reply{};
    const int status = kfx::Call(*this, tone_cmd::kCurveParamGet, sAlgoCmd{1}, &reply);
    if (status == 0 && params)
        *params = reply.params;
    return status;
}

int CToneCurve::ManualControlSet(bool on) {
    return kfx::Call(*this, tone_cmd::kManualControlSet, sToneFlagCmd{1, on});
}

int CToneCurve::LuxAdaptationTableSet(eToneCurveParam param,
                                      const sToneCurveLuxAdapationTable& table,
                                      const sToneCurveLuxAdapationTableBias& bias) {
    return kfx::Call(*this, tone_cmd::kLuxAdaptationTableSet,
                     sToneLuxTableCmd{1, param, table, bias});
}

// Only `param` matters in the request; the empty table and bias fill the shared command struct.
// Either result pointer may be null when the caller wants just the other.
int CToneCurve::LuxAdaptationTableGet(eToneCurveParam param, sToneCurveLuxAdapationTable* table,
                                      sToneCurveLuxAdapationTableBias* bias) {
    sToneLuxTableCmd reply{};
    const int status = kfx::Call(*this, tone_cmd::kLuxAdaptationTableGet,
                                 sToneLuxTableCmd{1, param, {}, {}}, &reply);
    if (status == 0) {
        if (table)
            *table = reply.table;
        if (bias)
            *bias = reply.bias;
    }
    return status;
}

int CToneCurve::LuxAdaptationTableLuxScaleSet(eLuxScale scale) {
    return kfx::Call(*this, tone_cmd::kLuxScaleSet, sToneLuxScaleCmd{1, scale});
}

int CToneCurve::LuxAdaptationTableLuxScaleGet(eLuxScale* scale) {
    sToneLuxScaleCmd reply{};
    const int status = kfx::Call(*this, tone_cmd::kLuxScaleGet, sAlgoCmd{1}, &reply);
    if (status == 0 && scale)
        *scale = reply.scale;
    return status;
}

int CToneCurve::HistogramOutputEnable(bool on) {
    return kfx::Call(*this, tone_cmd::kHistOutputEnable, sToneFlagCmd{1, on});
}

// The handlers, in the filter's task.

int CToneCurve::CmdReset(const sAlgoCmd&) {
    pDrv->Reset();
    return 0;
}

int CToneCurve::CmdUpdateSuspend(const sAlgoCmd&) {
    SuspendedSet(true);
    return 0;
}

int CToneCurve::CmdUpdateResume(const sAlgoCmd&) {
    // Starting the driver afresh makes the first curve after a suspension go straight to its
    // target, instead of creeping there from a state that may be long out of date. It also puts
    // the regular parameters back.
    pDrv->Initialize(0);
    SuspendedSet(false);
    return 0;
}

// Properties belong to the exposure-ratio engine; the status is 0 whatever the property, so a
// caller learns nothing from it about an unknown one.
int CToneCurve::CmdPropertyWrite(const sAlgoPropertyCmd& p) {
    pHdrRatio->PropertyWrite(p.property, p.value);
    return 0;
}

int CToneCurve::CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply) {
    *reply = p;
    pHdrRatio->PropertyRead(p.property, &reply->value);
    return 0;
}

int CToneCurve::CmdProcessFreqSet(const sAlgoProcessFreqCmd& p) {
    ProcessFreqStore(p.frequency);
    return 0;
}

int CToneCurve::CmdCurveParamSet(const sToneCurveParamsCmd& p) {
    // Nothing in this filter clears the flag again. From here on reprocessed frames use these
    // parameters and ignore the ones in their host block.
    bCurveParamFromHost = true;
    pDrv->SetCurveParam(p.params);
    return 0;
}

int CToneCurve::CmdCurveParamGet(const sAlgoCmd&, sToneCurveParamsCmd* reply) {
    reply->params = pDrv->GetCurveParam();
    return 0;
}

int CToneCurve::CmdManualControlSet(const sToneFlagCmd& p) {
    pDrv->SetManualControl(p.on != 0);
    return 0;
}

int CToneCurve::CmdLuxAdaptationTableSet(const sToneLuxTableCmd& p) {
    // The driver refuses a parameter index out of range and a table with no points or too many,
    // and then changes nothing.
    return pDrv->SetLuxAdaptationTable(p.param, p.table, p.bias) ? 0 : kAlgoCmdRefused;
}

int CToneCurve::CmdLuxAdaptationTableGet(const sToneLuxTableCmd& p, sToneLuxTableCmd* reply) {
    *reply = p;
    return pDrv->GetLuxAdaptationTable(p.param, &reply->table, &reply->bias) ? 0 : kAlgoCmdRefused;
}

int CToneCurve::CmdLuxAdaptationTableLuxScaleSet(const sToneLuxScaleCmd& p) {
    pDrv->SetLuxAdaptationTableLuxScale(p.scale);
    return 0;
}

int CToneCurve::CmdLuxAdaptationTableLuxScaleGet(const sAlgoCmd&, sToneLuxScaleCmd* reply) {
    reply->scale = pDrv->GetLuxAdaptationTableLuxScale();
    return 0;
}

int CToneCurve::CmdHistOutputEnable(const sToneFlagCmd& p) {
    bHistOutput = p.on != 0;
    return 0;
}

// Frames.

void CToneCurve::Started() {
    pDrv->Initialize(0);
    pHdrRatio->Initialize();
    // The next histogram's sequence becomes the current one, whatever it is, so a restarted filter
    // cannot wait for a number that algorithm control has already passed.
    bTakeSequence = true;
    bPrevReinit = false;
    bSendNext = true;
    CAFilterBase::Started();
}

// Posts one curve, or with a null buffer an empty notice that tells the receiver only that the
// frame gets no curve. The list count stays 1 in both cases, so the receiver has to test the entry
// itself.
void CToneCurve::CurvePost(uint32_t frameNumber, CBuffer* buffer) {
    auto& info = *reinterpret_cast<sToneCurveMessageInfo*>(curveMsg.body.list.extra);
    curveMsg.header =
        KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof(sToneCurveMessageInfo));
    curveMsg.body.list.count = 1;
    curveMsg.body.list.buffers[0] = buffer;
    if (buffer) {
        info.sequence = sequence;
        info.kind = 1;
        info.entries = kToneCurveEntries;
    }
    info.frameNumber = frameNumber;
    // The post does not wait, so a slow receiver cannot stall the filter's task; a curve that
    // finds no room is lost and is not sent again.
    if (Deliver(kCurveOutput, &curveMsg, kfx::os::kNoWait) != 0)
        KFX_WARN("%s: curve of frame %u dropped, \"gammaOut\" is full\n", Name(), frameNumber);
}

// Brings the driver up to date with the frame, decides whether a curve is due, then fills the host
// record and posts. The order matters: re-initialising comes before the histogram, the histogram
// before Process, and the post last, since the receiver may read the buffer from then on.
void CToneCurve::CurveStep(sFrame& f) {
    const sCurveHistRequest& r = *f.request;
    const sMetaData& meta = *f.meta;

    // A request to re-initialise takes effect on its frame and on the one after.
    if (r.reinitialise == 1 || (r.reinitialise == 0 && bPrevReinit))
        pDrv->Initialize(0);
    // Runs on each frame with the alternative tuning, so such a frame counts as a first one: no
    // history is averaged in and the curve is not rate-limited.
    if (meta.altTuning)
        pDrv->Initialize(1);
    bPrevReinit = r.reinitialise != 0;

    // Has to follow the re-initialisation above, which marks the next histogram as the first; in
    // the other order the new statistics would be blended with the old ones.
    pDrv->BuildHistogram(f.stats, r.histogramSource, r.histogramOnly != 0);
    if (bTakeSequence) {
        bTakeSequence = false;
        sequence = r.sequence;
    }

    bool force;
    if (IsReprocessed(r.frameKind)) {
        // A reprocessed frame is drawn with the parameters it was taken with.
        bSendNext = false;
        if (!bCurveParamFromHost) {
            // The version is the first two bytes of the host block. A block too short to hold it
            // counts as version 0 and so falls back to kReprocessParams.
            const auto version =
                f.host.size() >= 2 ? *reinterpret_cast<const uint16_t*>(f.host.data()) : 0;
            if (f.hostCurve && version >= kHostCurveParamsVersion)
                pDrv->SetCurveParam({f.hostCurve->blackLevel, f.hostCurve->whiteWeight,
                                     f.hostCurve->linearityWhite, f.hostCurve->maxAdjustment,
                                     f.hostCurve->linearityBlack});
            else
                pDrv->SetCurveParam(kReprocessParams);
        }
        // With manual control on, Process uses the parameters stored just above instead of
        // deriving them from lux and ratio.
        pDrv->SetManualControl(true);
        force = true;
    } else {
        force = r.force != 0 || r.forceSecond != 0;
    }

    // A curve needs the current sequence even when forced. After a curve for sequence 7 is sent
    // the current one is 8, so further histograms marked 7 are skipped. Once bSendNext is cleared,
    // only forced and reprocessed frames get a curve until Started sets it again.
    if (r.sequence == sequence && (bSendNext || force) && r.histogramOnly == 0) {
        const uint16_t lux = meta.altTuning ? minLux : r.lux;
        // False means the curve has not changed enough to matter: nothing is posted and the
        // sequence stays, so the next histogram with the same number gets another try.
        if (pDrv->Process(lux, r.ratio)) {
            pDrv->GetMetaData(pCurveMeta);
            f.curveCopied = true;
            // While suspended the curve is still computed and copied for HdrStep, but it is not
            // posted and does not use up its sequence number.
            if (!bUpdateSuspended) {
                sequence++;
                f.curveReady = true;
                if (force)
                    bSendNext = false;
            }
        }
    }

    // The buffer comes from a pool and may hold an earlier frame's record, so both marks are
    // cleared before the parts that apply are filled in.
    pCurveMeta->hostValid = 0;
    pCurveMeta->histogram.header = 0;
    if (!bUpdateSuspended) {
        pDrv->GetHostMetaData(&pCurveMeta->host);
        pCurveMeta->hostValid = 1;
    }
    // The histogram goes to the host block if that has a place for it, otherwise into the curve's
    // own record.
    if (f.stats && bHistOutput)
        CToneCurveDrv::MakeRGBYHistogram(
            f.stats, f.hostHistogram ? f.hostHistogram : &pCurveMeta->histogram);
    else if (f.hostHistogram)
        f.hostHistogram->header &= ~0xFFu;

    // The curve goes out with its record complete.
    if (f.curveReady)
        CurvePost(meta.frameNumber, pCurveBuf);
    else if ((meta.frameTypeWord >> 12 & 0xF) == kFrameFlushNotice)
        CurvePost(meta.frameNumber, nullptr);
}

// Runs the exposure-ratio engine on the frame and posts its result when there is something new to
// apply. It needs the curve in pCurveMeta, so it follows CurveStep.
void CToneCurve::HdrStep(sFrame& f) {
    const sMetaData& meta = *f.meta;
    if (!Output(kHdrOutput))
        return;
    // Ratio mode works only on frames that have sifrConfig set; bias mode works on others too.
    if (!meta.sifrConfig && pHdrRatio->Mode() != CAEHdrExposureRatio::kBiasMode)
        return;
    // The ratio in the request and the one in the frame's metadata have to agree; otherwise the
    // frame is no basis for the next step and the engine is not run.
    if (f.request->exposureRatio != meta.ae.hdrRatio)
        return;
    // CurveStep left the buffer without a curve, so the driver's latest one is filled in. This
    // never writes to a posted buffer, because a posted curve has been copied already.
    if (!f.curveCopied)
        pDrv->GetMetaData(pCurveMeta);
    pHdrRatio->BuildEndHist(f.stats, pCurveMeta);
    sAEHDRExposureOutputMeta result{};
    pHdrRatio->Process(&meta, &result);
    if (result.changed != 1 || result.held != 0)
        return;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof(result));
    message.body.list.count = 1;
    std::memcpy(message.body.list.extra, &result, sizeof(result));
    if (Deliver(kHdrOutput, &message, kfx::os::kNoWait) != 0)
        KFX_WARN("%s: exposure ratio of frame %u dropped\n", Name(), meta.frameNumber);
}

// Checks one message, takes an output buffer and runs the steps. The metadata buffer is required,
// while histogram and host block may be missing. Every path ends in the base class's version,
// which gets the arguments unchanged and only after the steps have finished reading the buffers.
void CToneCurve::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                 void* extra) {
    CBuffer* stats = count > 0 ? buffers[0] : nullptr;
    CBuffer* host = count > 1 ? buffers[1] : nullptr;
    CBuffer* meta = count > 2 ? buffers[2] : nullptr;
    const bool wellFormed = input == 0 && extraBytes >= sizeof(sCurveHistRequest) && meta &&
                            meta->PlaneSize(0) >= sizeof(sMetaData) &&
                            (!stats || stats->PlaneSize(0) >= sizeof(sRGBHistStats));
    if (!wellFormed) {
        KFX_ERROR("%s: histogram message without its frame or request\n", Name());
        CAFilterBase::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    sCurveHistRequest request;
    // Copied out because the extra bytes come as an untyped block; the steps then work on a
    // properly aligned struct.
    std::memcpy(&request, extra, sizeof(request));
    sFrame f{};
    f.stats = stats ? static_cast<const sRGBHistStats*>(stats->PlaneAddress(0)) : nullptr;
    f.meta = static_cast<const sMetaData*>(meta->PlaneAddress(0));
    f.request = &request;
    if (host)
        f.host = {static_cast<uint8_t*>(host->PlaneAddress(0)), host->PlaneSize(0)};

    // Position 1 starts a new minimum, and positions 2 and 4 can only lower it: lux 90, 70 and 80
    // at positions 1, 2 and 4 leave 70. CurveStep uses it for frames with the alternative tuning.
    const uint32_t position = f.meta->captureSequencePos;
    if (position == 2 || position == 4)
        minLux = request.lux < minLux ? request.lux : minLux;
    else if (position == 1)
        minLux = request.lux;

    CBufferPool* pool = Pool(0);
    // Taken without waiting. With no receiver, no pool or no free buffer, both steps are skipped
    // for this frame, the exposure-ratio update included.
    pCurveBuf = Output(kCurveOutput) && pool ? pool->Get(kfx::os::kNoWait) : nullptr;
    if (pCurveBuf && pCurveBuf->PlaneSize(0) < sizeof(sToneCurveMetaData)) {
        KFX_ERROR("%s: curve buffers of %u bytes are too small\n", Name(), pCurveBuf->PlaneSize(0));
        pCurveBuf->Release();
        pCurveBuf = nullptr;
    }
    if (pCurveBuf) {
        pCurveBuf->PayloadSet(kToneCurvePayload);
        pCurveMeta = static_cast<sToneCurveMetaData*>(pCurveBuf->PlaneAddress(0));
        f.hostCurve = HostSectionGet<sCIspMetaDataSharedToneCurve>(f.host);
        if (auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(f.host))
            f.hostHistogram = &output->histogram;
        if (f.hostCurve)
            f.hostCurve->suspended = bUpdateSuspended || request.reportSuspended ? 1 : 0;
        AlgoTraceMark(FWMARK_EVENT_B_TONECURVE, "B_TONECURVE");
        // Written before the steps, because CurveStep may post the buffer.
        pCurveMeta->frameInfo = ToneFrameInfoWord(*f.meta);
        CurveStep(f);
        HdrStep(f);
    }
    AlgoTraceMark(FWMARK_EVENT_E_TONECURVE, "E_TONECURVE");
    // Gives up the filter's own hold on the buffer, which had to last until HdrStep was done with
    // pCurveMeta.
    if (pCurveBuf)
        pCurveBuf->Release();
    pCurveBuf = nullptr;
    pCurveMeta = nullptr;
    CAFilterBase::BufferProcessor(input, count, buffers, extraBytes, extra);
}
