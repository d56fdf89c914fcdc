// The white-balance filter's state machine: normal frames, the frames of a flash capture and
// bracketed frames.

#include <cstring>

#include "camera/algorithms/filter/trace_mark.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"

namespace {

using S = sCFSMElem;

// Handlers that a channel's state machine runs for each event, with the channel record as their
// context and its owner leading back to the filter. A normal frame runs the engine, keeps its
// output buffer and a copy of its host block, and is then sent. Preflash frames go through
// ProcessPreflash, and the two checks watch the result's done flag and post the event that moves
// the sequence on. The main flash runs the engine itself and leaves the kept buffer and copy
// alone, so they still describe ambient light when FSMReturnToNormal restores. Bracketed frames
// are only counted down.
sCAWBChannel& ChannelOf(void* context) {
    return *static_cast<sCAWBChannel*>(context);
}

}  // namespace

// A stop leads every state back to idle, so that the next start runs FSMStart again.
constexpr const sCFSMElem* CAWBTovra::MachineTable() {
    // The main flash can be entered straight from normal, without a preflash. Bracketing has no
    // row for flash events, only for frames, its end and a stop.
    static constexpr sCFSMElem kOwn[] = {
        S::State(kAWBStateIdle, nullptr, nullptr, nullptr),
        S::Transition(kAWBEventStart, nullptr, kAWBStateNormal, nullptr, &FSMStart),
        S::Transition(kAWBEventStop, nullptr, kAWBStateIdle, nullptr, nullptr),
        S::State(kAWBStateNormal, nullptr, nullptr, nullptr),
        S::Transition(kAWBEventFrame, nullptr, kAWBStateNormal, nullptr, &FSMProcess),
        S::Transition(kAWBEventPreflash1Frame, nullptr, kAWBStatePreflash1, nullptr,
                      &FSMInitForPreflash1),
        S::Transition(kAWBEventBracketingStart, nullptr, kAWBStateBracketing, nullptr,
                      &FSMBracketingInit),
        S::Transition(kAWBEventMainFlashFrame, nullptr, kAWBStateMainFlash, nullptr,
                      &FSMCalcParamsMainFlash),
        S::Transition(kAWBEventStop, nullptr, kAWBStateIdle, nullptr, nullptr),
        S::State(kAWBStateBracketing, nullptr, nullptr, nullptr),
        S::Transition(kAWBEventFrame, nullptr, kAWBStateBracketing, nullptr, &FSMBracketingProcess),
        S::Transition(kAWBEventBracketingEnd, nullptr, kAWBStateNormal, nullptr, nullptr),
        S::Transition(kAWBEventStop, nullptr, kAWBStateIdle, nullptr, nullptr),
    };
    // A settled preflash hands the host its state and ignores further frames of the preflash;
    // the main flash's further frames change nothing.
    static constexpr sTovraFlashSteps kFlash = {
        .normal = kAWBStateNormal,
        .stopped = kAWBStateIdle,
        .firstCheck = &FSMCheckAWBDone1,
        .secondCheck = &FSMCheckAWBDone2,
        .secondBegins = &FSMInitForPreflash2,
        .preflashFrame = &FSMProcessPreflash,
        .settledFrame = &FSMFlashInTransition,
        .settledTakesPreflashFrames = false,
        .mainFlash = &FSMCalcParamsMainFlash,
        .underMainFlash = nullptr,
        .restore = &FSMReturnToNormal,
    };
    // Static storage keeps the rows alive after the return, since the machine holds only a pointer
    // to them.
    static constexpr auto kTable = TovraMachine(kOwn, kFlash);
    return kTable.data();
}

constinit const sCFSMElem* const CAWBTovra::m_staAWBFSMDefinition = MachineTable();

int CAWBTovra::FSMStart(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    CAWBTovra* f = c.owner;
    uint16_t bound = 0;
    for (size_t i = 0; i < 2; i++) {
        const size_t index = f->InputIndex(c.channel, 0, i);
        if (f->Input(index) && f->InputEnabled(index))
            bound++;
    }
    // Counts the inputs both bound and enabled at this moment: with one of the two disabled, it is
    // 1.
    c.expectedInputs = bound;
    // Buffers still held from before the start are dropped, so old statistics cannot pair with a
    // new frame.
    f->SetRelease(c, 0);
    f->SetRelease(c, 1);
    c.engine->MinimalReset();
    return 0;
}

int CAWBTovra::FSMProcess(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    CAWBTovra* f = c.owner;
    sCAWBOutput& o = f->Out(c.channel);
    f->Process(c.channel);
    const sMetaData* meta = f->Meta(c);
    if (!o.result || !meta)
        return 0;
    sAWBMetaData& r = *o.result;
    // Cleared on normal frames because the preflash checks take a set flag as the sign of a
    // settled result.
    r.done = 0;
    const bool exposureMoving = meta->ae.updateFlags != 0 || meta->ae.pendingFlags != 0;
    // The conditional covers the whole "or": a suspended output or moving exposure gives 1, and
    // otherwise the frame's own suspended value is passed on.
    if (c.hostAWB)
        c.hostAWB->state = o.suspended || exposureMoving ? 1 : meta->awb.suspended;
    // While suspended, the kept buffer and host copy both stay at the last unsuspended frame.
    if (!o.suspended) {
        if (o.lastSent)
            o.lastSent->Release();
        o.lastSent = o.current;
        // The record takes its own reference, so the buffer outlives its sending.
        if (o.lastSent)
            o.lastSent->Retain();
        if (c.hostAWB)
            std::memcpy(c.hostBackup, c.hostAWB, sizeof(sCIspMetaDataSharedAWB));
    }
    if (meta->ae.updateFlags != 0) {
        r.reflowRequest[0] = meta->awbReflowEn;
        r.reflowRequest[1] = meta->awbReflowPending;
    }
    f->OutputData(c.channel, eCAWBOutput::Capture);
    // Algorithm control gets a normal frame only on a reflow request, whereas capture gets each
    // one that reaches this point.
    if (r.reflowRequest[0] != 0)
        f->OutputData(c.channel, eCAWBOutput::Control);
    return 0;
}

int CAWBTovra::FSMInitForPreflash1(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    CAWBTovra* f = c.owner;
    // Saved before ProcessPreflash runs on the first flash-lit frame; FSMInitForPreflash2 does not
    // save again, so the gains stay those from before the sequence.
    if (const sCAWBOutput& o = f->Out(c.channel); o.result)
        c.ambientGains = o.result->gains;
    c.preflashToGo = c.preflash1Frames;
    f->ProcessPreflash(c.channel);
    return 0;
}

int CAWBTovra::FSMInitForPreflash2(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    c.preflashToGo = c.preflash2Frames;
    c.owner->ProcessPreflash(c.channel);
    return 0;
}

int CAWBTovra::FSMProcessPreflash(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    c.owner->ProcessPreflash(c.channel);
    return 0;
}

int CAWBTovra::FSMCheckAWBDone1(void* context, int) {
    sCAWBChannel& c = ChannelOf(context);
    const sCAWBOutput& o = c.owner->Out(c.channel);
    if (o.result && o.result->done) {
        AlgoTraceMark(FWMARK_EVENT_PREFLASH1_AWB_DONE, "PREFLASH1_AWB_DONE");
        // The state changes through a posted event, not here.
        c.owner->EventPost(c.channel, kAWBEventPreflash1Done);
    }
    return 0;
}

int CAWBTovra::FSMCheckAWBDone2(void* context, int) {
    sCAWBChannel& c = ChannelOf(context);
    const sCAWBOutput& o = c.owner->Out(c.channel);
    if (o.result && o.result->done) {
        AlgoTraceMark(FWMARK_EVENT_PREFLASH2_AWB_DONE, "PREFLASH2_AWB_DONE");
        c.owner->EventPost(c.channel, kAWBEventPreflash2Done);
    }
    return 0;
}

// The engine does not run and nothing is sent; only the host state is set to 0.
int CAWBTovra::FSMFlashInTransition(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    if (c.hostAWB)
        c.hostAWB->state = 0;
    return 0;
}

int CAWBTovra::FSMCalcParamsMainFlash(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    CAWBTovra* f = c.owner;
    sCAWBOutput& o = f->Out(c.channel);
    const sMetaData* meta = f->Meta(c);
    if (!o.result || !meta)
        return 0;
    AlgoTraceMark(FWMARK_EVENT_MAIN_FLASH_AWB, "MAIN_FLASH_AWB");
    CAWBAFE* e = c.engine;
    eAWBScheme scheme = eAWBScheme::Auto;
    e->GetScheme(&scheme);
    const _FE_3A_Stats_Fennel* first = nullptr;
    const _FE_3A_Stats_Fennel* second = nullptr;
    f->StatsOf(c, true, &first, &second);
    e->SetStats(first, second);
    e->SetFlashStateForHistAWB(true, meta->ae.luxEstimate, meta->ae.flashOffLux,
                               meta->flash.preflashGain);
    e->SetFrameRateForHistAWB(meta->frameRateQ8);
    e->Process(meta);
    // The LED types with a white-point model: 1 to 3 and 6 to 11.
    const auto type = static_cast<uint32_t>(meta->flash.ledType);
    // The mask 0xFCE has bits 1 to 3 and 6 to 11 set: type 6 shifts it to 0x3F and passes, type 4
    // shifts it to 0xFC and is skipped. The bound also keeps the shift below the word's width.
    if (type < 12 && ((0xFCEu >> type) & 1) != 0)
        e->ProjectFlashWP(meta->flash.fill, meta->flash.warmShare, meta->flash.ledType,
                          meta->flash.ledCalibration);
    sAWBMetaData& r = *o.result;
    // Read after the flash projection and before the slave matching, which works on the filled
    // result.
    e->GetMetaData(&r, c.hostAWB);
    f->ProcessMatchingSlaveCameraAWBParam(c.channel, &r, c.hostAWB);
    if (c.hostAWB)
        c.hostAWB->state = 0;
    // Set after GetMetaData has filled the record, so these values are the ones sent.
    r.done = 1;
    r.suspended = 0;
    f->OutputPrepare(o.current);
    f->OutputData(c.channel, eCAWBOutput::Capture);
    // Unlike a normal frame, the main flash goes to algorithm control without a reflow request.
    f->OutputData(c.channel, eCAWBOutput::Control);
    return 0;
}

int CAWBTovra::FSMReturnToNormal(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    c.owner->Restore(c.channel);
    return 0;
}

int CAWBTovra::FSMBracketingInit(void*) {
    return 0;
}

int CAWBTovra::FSMBracketingProcess(void* context) {
    sCAWBChannel& c = ChannelOf(context);
    // With a count of 3, three frames leave 2, 1 and 0, and the third posts the end. A count of 0
    // stays 0 and ends on the first frame.
    if (c.bracketing.frames > 0)
        c.bracketing.frames--;
    if (c.bracketing.frames == 0)
        c.owner->EventPost(c.channel, kAWBEventBracketingEnd);
    return 0;
}
