// The exposure filter's state machine: what each frame of a channel is used for.

#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/filter/trace_mark.h"
#include "kfx/core/log.h"

namespace {

using S = sCFSMElem;

}  // namespace

constexpr const sCFSMElem* CAETovra::MachineTable() {
    static constexpr sCFSMElem kOwn[] = {
        S::State(kAEStateStopped, nullptr, nullptr, nullptr),
        S::Transition(kAEEventStarted, nullptr, kAEStateRunning, nullptr, nullptr),
        S::Transition(kAEEventCleanedUp, nullptr, kAEStateStopped, nullptr, nullptr),
        S::State(kAEStateRunning, nullptr, nullptr, nullptr),
        S::Transition(kAEEventFrame, nullptr, kAEStateRunning, nullptr, &FSMProcess),
        S::Transition(kAEEventPreflash1Frame, nullptr, kAEStatePreflash1, nullptr,
                      &FSMInitForPreflash1),
        S::Transition(kAEEventBracketingRequested, nullptr, kAEStateBracketing, nullptr,
                      &FSMBracketingInit),
        S::Transition(kAEEventConvergeRequested, nullptr, kAEStateForceToStable, nullptr, nullptr),
        S::Transition(kAEEventRepeatRequested, nullptr, kAEStateRepeatSequence, nullptr, nullptr),
        S::Transition(kAEEventCleanedUp, nullptr, kAEStateRunning, nullptr, nullptr),
        S::State(kAEStateRepeatSequence, nullptr, nullptr, nullptr),
        S::Transition(kAEEventFrame, nullptr, kAEStateRepeatSequence, nullptr,
                      &FSMRepeatSequenceProcess),
        S::Transition(kAEEventRepeatOver, nullptr, kAEStateRunning, nullptr, nullptr),
        S::Transition(kAEEventCleanedUp, nullptr, kAEStateRunning, nullptr, nullptr),
        S::State(kAEStateBracketing, nullptr, nullptr, nullptr),
        S::Transition(kAEEventFrame, nullptr, kAEStateBracketing, nullptr, &FSMBracketingProcess),
        S::Transition(kAEEventBracketingComplete, nullptr, kAEStateBracketingFinished, nullptr,
                      &FSMBracketingRestore),
        S::Transition(kAEEventCleanedUp, nullptr, kAEStateRunning, nullptr, nullptr),
        S::State(kAEStateBracketingFinished, nullptr, nullptr, nullptr),
        S::Transition(kAEEventFrame, nullptr, kAEStateBracketingSkip, nullptr, &FSMSkipFrame),
        S::Transition(kAEEventCleanedUp, nullptr, kAEStateRunning, nullptr, nullptr),
        S::State(kAEStateBracketingSkip, nullptr, nullptr, nullptr),
        S::Transition(kAEEventFrame, nullptr, kAEStateRunning, nullptr, &FSMSkipFrame),
        S::Transition(kAEEventCleanedUp, nullptr, kAEStateRunning, nullptr, nullptr),
        S::State(kAEStateForceToStable, nullptr, nullptr, nullptr),
        S::Transition(kAEEventFrame, nullptr, kAEStateForceToStable, nullptr, &FSMForceToStable),
        S::Transition(kAEEventConverged, nullptr, kAEStateRunning, nullptr, nullptr),
        S::Transition(kAEEventCleanedUp, nullptr, kAEStateRunning, nullptr, nullptr),
    };
    // A settled preflash skips its frames; a stop ends the sequence in the running state.
    static constexpr sTovraFlashSteps kFlash = {
        .normal = kAEStateRunning,
        .stopped = kAEStateRunning,
        .firstCheck = &FSMCheckAEDone1,
        .secondCheck = &FSMCheckAEDone2,
        .secondBegins = &FSMInitForPreflash2,
        .preflashFrame = &FSMProcessPreflash,
        .settledFrame = &FSMSkipFrame,
        .settledTakesPreflashFrames = true,
        .mainFlash = &FSMCalcParamsMainFlash,
        .underMainFlash = &FSMSkipFrameUnderMainFlash,
        .restore = &FSMFlashRestore,
    };
    static constexpr auto kTable = TovraMachine(kOwn, kFlash);
    return kTable.data();
}

constinit const sCFSMElem* const CAETovra::m_staAEFSMDefinition = MachineTable();

namespace {

sCAEDesc& DescOf(void* context) {
    return *static_cast<sCAEDesc*>(context);
}

}  // namespace

int CAETovra::FSMProcess(void* context) {
    sCAEDesc& d = DescOf(context);
    CAETovra* f = d.owner;
    bool notProcessed = true;
    f->Process(d.channel, notProcessed, false, false, false);
    sAEMetaDataExt* r = f->Rec(d.channel).payload;
    const sFrame frame = f->FrameOf(d);
    if (r && frame.meta && frame.meta->ae.requestedContextConfig == kAEFastFocusContextConfig)
        r->updateFlags = 0;
    f->ResultSend(d.channel);
    return 0;
}

void CAETovra::InitForPreflash(sCAEDesc& d, uint8_t phase, int first) {
    CAETovra* f = d.owner;
    sCAERec& rec = f->Rec(d.channel);
    d.preflashPhase = phase;
    d.preflashCountdown[0] = d.preflashFrames[first];
    d.preflashCountdown[1] = d.preflashFrames[first + 1];
    const sFrame frame = f->FrameOf(d);
    if (frame.meta) {
        d.preflashRef1 = frame.meta->flash.mainToPreflashRatio;
        d.preflashRef2 = frame.meta->flash.preflashGain;
    }
    if (rec.payload)
        rec.payload->flashStatus = 0;
    rec.engine->SetPreflash(true);
    f->ProcessPreflash(d.channel, true);
}

int CAETovra::FSMInitForPreflash1(void* context) {
    sCAEDesc& d = DescOf(context);
    // The preflash is compared with the flash-off exposure, and the sequence returns to it: when
    // the host did not have it kept before the flash, the exposure in force now is it.
    CAEAFE* e = d.owner->Rec(d.channel).engine;
    if (!e->FlashOffStored())
        e->StoreAEParamsWithFlashOff();
    InitForPreflash(d, 1, 0);
    return 0;
}

int CAETovra::FSMInitForPreflash2(void* context) {
    InitForPreflash(DescOf(context), 0, 2);
    return 0;
}

int CAETovra::FSMCheckAEDone1(void* context, int) {
    sCAEDesc& d = DescOf(context);
    sCAERec& rec = d.owner->Rec(d.channel);
    if (rec.payload && rec.payload->flashStatus != 0) {
        AlgoTraceMark(FWMARK_EVENT_PREFLASH1_AE_DONE, "PREFLASH1_AE_DONE");
        d.owner->EventPost(d.channel, kAEEventPreflash1Over);
        rec.engine->SetPreflash(false);
    }
    return 0;
}

int CAETovra::FSMCheckAEDone2(void* context, int) {
    sCAEDesc& d = DescOf(context);
    sCAERec& rec = d.owner->Rec(d.channel);
    if (rec.payload && rec.payload->flashStatus != 0) {
        AlgoTraceMark(FWMARK_EVENT_PREFLASH2_AE_DONE, "PREFLASH2_AE_DONE");
        d.owner->EventPost(d.channel, kAEEventPreflash2Over);
        rec.engine->SetPreflash(false);
    }
    return 0;
}

int CAETovra::FSMProcessPreflash(void* context) {
    sCAEDesc& d = DescOf(context);
    d.owner->ProcessPreflash(d.channel, false);
    return 0;
}

int CAETovra::FSMCalcParamsMainFlash(void* context) {
    sCAEDesc& d = DescOf(context);
    CAETovra* f = d.owner;
    sCAERec& rec = f->Rec(d.channel);
    sAEMetaDataExt* r = rec.payload;
    const sFrame frame = f->FrameOf(d);
    if (!r || !frame.meta)
        return 0;
    if (frame.hostAE)
        frame.hostAE->locked = 0;
    const sAEMetaData& applied = frame.meta->ae;
    if ((applied.pendingFlags & applied.updateFlags) != 0 ||
        applied.updateNumber != rec.updateNumber)
        return 0;
    AlgoTraceMark(FWMARK_EVENT_MAIN_FLASH_AE, "MAIN_FLASH_AE");
    CAEAFE* e = rec.engine;
    e->AdjustParamsForMainFlash(r);
    e->GetMetaData(frame.meta, r, frame.hostAE, nullptr, nullptr);
    e->ManualFlashExposureOverride(r);
    r->flashStatus = 2;
    r->updateFlags = 0x5F;
    if (r->flash.flashTimingValid != 0) {
        e->AddRestoreParamsForMainFlash(r, rec.suspended ? &rec.snapshot : nullptr);
        r->updateNumber = static_cast<uint16_t>(rec.updateNumber + 1);
        rec.updateNumber = static_cast<uint16_t>(rec.updateNumber + 3);
        // The session's slaves follow the flash sequence's three exposures.
        f->ProcessMatchingSlaveBracketing(d.channel, frame.meta, r->bracketingMode);
    } else {
        d.bumpAtRestore = true;
        rec.updateNumber++;
        r->updateNumber = rec.updateNumber;
        f->ProcessMatchingSlave(d.channel, frame.meta);
    }
    f->ResultSend(d.channel);
    AlgoTraceMark(FWMARK_EVENT_MAIN_FLASH_AE_DONE, "MAIN_FLASH_AE_DONE");
    return 0;
}

int CAETovra::FSMRepeatSequenceProcess(void* context) {
    sCAEDesc& d = DescOf(context);
    CAETovra* f = d.owner;
    f->EstimateSceneBrightness(d.channel);
    const sFrame frame = f->FrameOf(d);
    f->ProcessRepeatSequence(d.channel, frame.meta, frame.hostAE, frame.hostTiles);
    return 0;
}

int CAETovra::FSMFlashRestore(void* context) {
    sCAEDesc& d = DescOf(context);
    CAETovra* f = d.owner;
    sCAERec& rec = f->Rec(d.channel);
    uint16_t bias = 0x100;
    rec.engine->GetExposureBias(&bias);
    rec.engine->SetExposureBiasInternal(bias, d.biasValue, rec.suspended);
    rec.engine->SetPreflash(false);
    f->Restore(d.channel, true);
    return 0;
}

int CAETovra::FSMSkipFrame(void* context) {
    sCAEDesc& d = DescOf(context);
    bool notProcessed = true;
    d.owner->Process(d.channel, notProcessed, false, true, false);
    d.owner->ResultSend(d.channel);
    return 0;
}

int CAETovra::FSMSkipFrameUnderMainFlash(void* context) {
    sCAEDesc& d = DescOf(context);
    CAETovra* f = d.owner;
    bool notProcessed = true;
    f->Process(d.channel, notProcessed, false, true, false);
    if (const sFrame frame = f->FrameOf(d); frame.hostAE)
        frame.hostAE->locked = 0;
    f->ResultSend(d.channel);
    return 0;
}

int CAETovra::FSMForceToStable(void* context) {
    sCAEDesc& d = DescOf(context);
    CAETovra* f = d.owner;
    sCAERec& rec = f->Rec(d.channel);
    bool notProcessed = true;
    f->Process(d.channel, notProcessed, true, false, true);
    if (notProcessed)
        return 0;
    for (uint32_t& c : d.preflashCountdown)
        c = c > 0 ? c - 1 : 0;
    bool stable = false;
    bool second = false;
    bool third = false;
    rec.engine->GetStability(stable, second, third);
    if ((stable || second || third || d.preflashCountdown[1] == 0) && d.preflashCountdown[0] == 0) {
        rec.engine->StoreAEParamsWithFlashOff();
        f->EventPost(d.channel, kAEEventConverged);
        rec.engine->SetPreflash(false);
        f->CmdRelease(d.heldConverge, 0);
    }
    if (d.preflashFrames[1] == d.preflashCountdown[1] + 1 && rec.payload)
        rec.payload->updateFlags |= kAEUpdateAll;
    f->ResultSend(d.channel);
    return 0;
}

int CAETovra::FSMBracketingInit(void* context) {
    sCAEDesc& d = DescOf(context);
    sCAERec& rec = d.owner->Rec(d.channel);
    const sAEBracketingParams& p = rec.bracketing;
    const auto mode = static_cast<eAEBracketingMode>(rec.bracketingMode);
    const bool unified =
        mode == eAEBracketingMode::Unified || mode == eAEBracketingMode::UnifiedSecond;
    const bool multi = mode == eAEBracketingMode::MultiChannelUnified;
    const uint8_t n = static_cast<uint8_t>(unified ? rec.unified.count
                                                   : (multi ? rec.multiCh.frameCount : p.count));
    d.bracketIndex = 0;
    d.bracketEnd = n < kAEMaxBrackets ? n : kAEMaxBrackets;
    d.bracketingWaitCountdown = 2u * n + 2;
    d.bracketingWait = true;
    d.bracketBaseEIT = rec.engine->CurrentEIT();
    // Only the legacy request carries the capture's limits.
    if (!unified && !multi)
        rec.engine->SetBracketingConstraints(p.maxExposureMs, p.maxGain);
    else
        rec.engine->SetBracketingConstraints(0, 0);
    return 0;
}

int CAETovra::FSMBracketingProcess(void* context) {
    sCAEDesc& d = DescOf(context);
    d.owner->ProcessBracketing(d.channel);
    return 0;
}

int CAETovra::FSMBracketingRestore(void* context) {
    sCAEDesc& d = DescOf(context);
    d.owner->Rec(d.channel).engine->RestoreBracketingConstraints();
    return 0;
}
