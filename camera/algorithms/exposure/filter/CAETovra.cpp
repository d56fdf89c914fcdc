// The exposure filter: its channels, their life cycle and the commands.

#include "camera/algorithms/exposure/filter/CAETovra.h"

#include <cstring>

#include "camera/algorithms/filter/trace_mark.h"
#include "kfx/core/log.h"

namespace {

// By eAEMultiChUseCase.
constexpr sTovraUseCase kUseCases[kAEUseCaseCount] = {
    {1, {1, 0, 0, 0, 0, 0}},  // one camera
    {4, {0, 0, 0, 1, 0, 0}},  // infrared
    {3, {0, 0, 1, 0, 0, 0}},  // front
    {1, {1, 0, 0, 0, 0, 0}},  // one camera, the other form
    {2, {1, 1, 0, 0, 0, 0}},  // two cameras
    {6, {1, 1, 0, 0, 1, 1}},  // four cameras
};

// One hertz in 16.16 fixed point, the unit in which flicker frequencies are compared and stored
// here; the name does not mean kilohertz. 60 * kHz is 3932160 and stands for 60 Hz, and kHz / 2 is
// half a hertz.
constexpr uint32_t kHz = 1u << 16;
constexpr uint32_t k60Hz = 60 * kHz;

// Starting ratio of a channel, used for both the nominal and the current value. It holds until
// property 271 is written, which replaces both with value / 256. Channels other than 1 and 4 start
// at 1.0.
float NominalRatio(uint64_t channel) {
    return channel == 4 ? 2.611f : channel == 1 ? 1.7535f : 1.0f;
}

// Gives zero-filled memory without running a constructor, so a field that must start at anything
// but zero has to be set by hand afterwards. The block belongs to the caller, goes back through
// _kfxFree, and may be null when memory is short.
template <typename T>
T* Zeroed() {
    auto* p = static_cast<T*>(_kfxCalloc(1, sizeof(T)));
    return p;
}

}  // namespace

// Runs inside the constructor's base initializer, before the base or any member of the object
// exists, so it may read nothing but its argument and the constant table.
size_t CAETovra::ChannelCountOf(eAEMultiChUseCase useCase) {
    return CTovraBase::ChannelCountOf(kUseCases, kAEUseCaseCount, static_cast<size_t>(useCase));
}

// A use case can count more channels than it serves: the infrared row counts four but marks only
// index 3. The constructor skips the others, so their descriptor and record stay null and loops
// over the channels must allow for that.
bool CAETovra::SetupChannelUseCase(uint64_t channel, eAEMultiChUseCase useCase) {
    return Serves(kUseCases, kAEUseCaseCount, static_cast<size_t>(useCase), channel);
}

// Builds a descriptor and a record for each served channel, gives it a flicker detector, an engine
// (except for infrared) and a state machine that starts stopped, and only then spawns. The
// descriptor holds what the state machine works on; the record holds the engine, the sensor timing
// and the results.
CAETovra::CAETovra(const char* name, CObject* parent, int priority, eAEMultiChUseCase uc)
    : CAEBase(name, parent, priority, ChannelCountOf(uc)), useCase(uc) {
    // Zero-filled on purpose: a null entry marks a channel that is not served or could not be
    // allocated. If either array is missing the loop below does not run, and the filter exists
    // without channels.
    descriptors = static_cast<sCAEDesc**>(_kfxCalloc(channels, sizeof(sCAEDesc*)));
    records = static_cast<sCAERec**>(_kfxCalloc(channels, sizeof(sCAERec*)));
    for (uint64_t ch = 0; ch < channels && descriptors && records; ch++) {
        if (!SetupChannelUseCase(ch, useCase))
            continue;
        auto* d = Zeroed<sCAEDesc>();
        auto* r = Zeroed<sCAERec>();
        // A channel needs both halves. If one allocation fails, the other is given back, the
        // channel stays null and the remaining channels are still set up.
        if (!d || !r) {
            _kfxFree(d);
            _kfxFree(r);
            KFX_ERROR_ALWAYS("%s: no memory for channel %llu\n", Name(),
                             static_cast<unsigned long long>(ch));
            continue;
        }
        d->owner = this;
        d->channel = ch;
        // These starting values are repeated in CmdReset, which wipes the descriptor and sets them
        // again. A change here has to be made there too, or a reset channel will behave
        // differently from a new one.
        d->preflashFrames[0] = 2;
        d->preflashFrames[1] = 6;
        d->preflashFrames[2] = 2;
        d->preflashFrames[3] = 6;
        d->preflashRef1 = 256;
        d->preflashRef2 = 256;
        d->countdown = 2;
        d->lastStatsValid = true;
        d->flickerInUse = k60Hz;
        d->biasValue = kTagNotSet;
        char child[kNameLength];
        // The detector belongs to the descriptor, lives as long as the filter and is deleted in
        // the destructor. CmdReset carries it over rather than building a new one.
        d->detector = new CFlickerDetection(NameAppend(child, "AntiFlicker", static_cast<int>(ch)),
                                            this, eCAEAntiFlickeringMode::Mains60Hz, 7);
        r->owner = this;
        r->channel = ch;
        r->sensor.nominalRatio = r->sensor.currentRatio = NominalRatio(ch);
        // The infrared use case leaves the engine null. CmdRun refuses commands for such a
        // channel, which is why the handlers use the engine unchecked, while the life-cycle
        // methods test it first.
        if (useCase != eAEMultiChUseCase::Infrared)
            r->engine = new CAEAFE(NameAppend(child, "Dev", static_cast<int>(ch)), this);
        ChannelAdd(ch, m_staAEFSMDefinition, d, kAEStateStopped);
        // ChannelStarted does its reset and posts the start event only for a channel marked
        // stopped, so a new channel must begin that way or its first start would do neither.
        r->stopped = true;
        r->session = kNoSession;
        // Both pointers are entered together, so a non-null record implies a non-null descriptor.
        // Info relies on this when it tests only the record.
        descriptors[ch] = d;
        records[ch] = r;
    }
    // Spawned after the loop, so that what runs from here on finds the channels complete.
    if (useCase != eAEMultiChUseCase::Infrared)
        Spawn(kStackBytes, 0, nullptr);
    AlgoTraceMark(FWMARK_EVENT_AE_CREATED, "AE_CREATED");
}

// Tears the channels down in reverse dependency: waiting senders first, then the detector, the
// output buffer, the engine and the machine, and the raw memory last.
CAETovra::~CAETovra() {
    for (uint64_t ch = 0; ch < channels && descriptors && records; ch++) {
        sCAEDesc* d = descriptors[ch];
        sCAERec* r = records[ch];
        if (d) {
            // Must come before the engine and record go: completing a held suspension reads the
            // engine's current EIT and writes to the record.
            HeldRelease(*d);
            delete d->detector;
        }
        if (r) {
            if (r->outBuffer)
                r->outBuffer->Release();
            delete r->engine;
            // The machine was registered with the descriptor as its context, so it has to be
            // deleted before the descriptor is freed below.
            MachineDelete(ch);
        }
        _kfxFree(d);
        _kfxFree(r);
    }
    _kfxFree(descriptors);
    _kfxFree(records);
}

// Read-only view for callers outside the command path; null when the channel is not one of this
// filter's. The index uses only the low 31 bits of the channel number, so ChannelInMF has to
// accept the full number first.
const sCAERec* CAETovra::Record(uint64_t channel) const {
    return ChannelInMF(channel) ? records[channel & 0x7fffffff] : nullptr;
}

const sCAEDesc* CAETovra::Descriptor(uint64_t channel) const {
    return ChannelInMF(channel) ? descriptors[channel & 0x7fffffff] : nullptr;
}

// Passes the level on to each channel's engine as well, and returns the level the filter had
// before. Channels without a record or an engine are passed over.
int CAETovra::DbgLevelSet(int level) {
    const int previous = CAEBase::DbgLevelSet(level);
    for (uint64_t ch = 0; ch < channels; ch++)
        if (records && records[ch] && records[ch]->engine)
            records[ch]->engine->DbgLevelSet(level);
    return previous;
}

void CAETovra::Info() const {
    CAEBase::Info();
    InfoOutputter out = InfoOut();
    if (!out)
        return;
    for (uint64_t ch = 0; ch < channels; ch++) {
        if (!records || !records[ch])
            continue;
        // The record test above covers the descriptor too, since the constructor enters both or
        // neither.
        const sCAEDesc& d = *descriptors[ch];
        const sCAERec& r = *records[ch];
        out("  lastRequest: %#x, Update # sent out: %d\n", d.lastRequest, r.updateNumber);
        out("  incoming counter: %d, status %#x, request %#x\n", d.appliedCounter, d.appliedStatus,
            d.appliedRequest);
        out("  pcaeDesc->framesSkipped %d \n", d.framesSkipped);
        out("  AE driver = %p [%s]\n", static_cast<const void*>(r.engine),
            r.engine ? r.engine->Name() : "");
        out("  FlickerDetection driver = %p [%s]\n", static_cast<const void*>(d.detector),
            d.detector ? d.detector->Name() : "");
        MachineLog(ch, out);
    }
}

// Life cycle.

void CAETovra::ChannelStarted(size_t channel) {
    // Only a stopped channel is reset. A repeated start on a running one keeps its counters, posts
    // no event and goes to the base class alone. Suspension, snapshot and session are left as they
    // are, so a channel suspended before it stopped is still suspended after the restart.
    if (ChannelInMF(channel) && Rec(channel).stopped) {
        sCAEDesc& d = Desc(channel);
        sCAERec& r = Rec(channel);
        d.suspendPending = false;
        d.updateInFlight = false;
        d.countdown = 2;
        d.biasValue = kTagNotSet;
        d.bufferCount = 0;
        d.biasChanged = false;
        d.framesSkipped = 0;
        d.lastRequest = 0;
        d.appliedCounter = 0;
        r.stopped = false;
        r.firstFrame = true;
        CounterReset(&r);
        r.frameCounter = 0;
        r.manualValid = false;
        r.flickerHoldOff = 0;
        // With no earlier lux value, the first flicker report that arrives with a result sees a
        // jump from 0. Any lux above 4 then arms the hold-off in CmdFlickerFreqSet.
        r.previousLux = 0;
        if (r.engine)
            r.engine->SetPreviousEITUpdate(-1);
        // One tag serves the whole filter, so the start or clean-up of any one channel clears it
        // for all of them.
        syncTag = 0;
        // Posted once the fields above are cleared, so that the machine does not leave its stopped
        // state with counters or pending flags from the previous run.
        EventPost(channel, kAEEventStarted);
    }
    CAEBase::ChannelStarted(channel);
}

// Ends the master's automatic suspension once the last slave bit is gone. It resumes the master as
// CmdUpdateResume does and also clears the count of automatically suspended frames. Without a
// valid master channel it does nothing.
void CAETovra::MasterRelease() {
    if (!ChannelInMF(masterCh))
        return;
    sCAERec& m = Rec(masterCh);
    if (m.suspended) {
        const int state = MachineState(masterCh);
        // The engine gets its snapshot back at once only in the stopped or running state. In other
        // states, such as bracketing, the parameters are left alone and restorePending alone
        // records that a restore is due.
        if ((state == kAEStateStopped || state == kAEStateRunning) && m.engine) {
            m.engine->RestoreAEParams(&m.snapshot);
            m.snapshotFrameSizeChanged = false;
        }
        Desc(masterCh).restorePending = true;
    }
    m.suspended = false;
    autoSuspendedFrames = 0;
}

// Brings a stopped channel back to rest: its slave bit is dropped, the engine is reset, waiting
// senders are answered and the machine is told last.
void CAETovra::ChannelCleanUp(uint64_t channel) {
    if (!ChannelInMF(channel))
        return;
    sCAEDesc& d = Desc(channel);
    sCAERec& r = Rec(channel);
    d.lastStatsValid = true;
    d.updateInFlight = false;
    // Set before the held commands are released below. From here a new suspend request completes
    // at once instead of waiting for a frame, and the next ChannelStarted will do its full reset.
    r.stopped = true;
    // The mask has eight bits, one for each slave, hence the bound before the shift. With slaves 1
    // and 2 the mask is 0x06: stopping channel 1 leaves 0x04 and the master stays suspended;
    // stopping channel 2 leaves 0 and MasterRelease runs.
    if (channel < 8 && (autoSuspendMask & (1u << channel)) != 0) {
        autoSuspendMask = static_cast<uint8_t>(autoSuspendMask & ~(1u << channel));
        if (autoSuspendMask == 0)
            MasterRelease();
    }
    KFX_ERROR("%s:ChannelCleanUp: autoSuspendMask 0x%x, ch %llu\n", Name(), autoSuspendMask,
              static_cast<unsigned long long>(channel));
    r.manualValid = false;
    if (r.engine)
        r.engine->Reset();
    d.slaveFlag = 0;
    d.skipCount = 0;
    syncTag = 0;
    // Nobody is left waiting on a channel that stopped.
    HeldRelease(d);
    // Comes after the release of held commands, so their senders have their answer before the
    // machine reacts to the clean-up.
    EventPost(channel, kAEEventCleanedUp);
}

// Answers the senders whose commands wait for a frame that will no longer come. A held suspend
// counts as done, because its snapshot was taken when it was requested; a held convergence is
// refused, because it never reached its result. The record and engine must still exist.
void CAETovra::HeldRelease(sCAEDesc& d) {
    if (d.heldSuspend) {
        SuspensionComplete(d.channel);
    }
    CmdRelease(d.heldConverge, kAlgoCmdRefused);
}

// Turns a pending suspension into a real one. The flags and the EIT at which the channel came to
// rest are stored before the sender is released, so that a sender acting on the reply finds the
// channel already suspended.
void CAETovra::SuspensionComplete(uint64_t channel) {
    sCAEDesc& d = Desc(channel);
    sCAERec& r = Rec(channel);
    d.suspendPending = false;
    r.suspended = true;
    d.suspendEIT = r.engine ? r.engine->CurrentEIT() : 0;
    CmdRelease(d.heldSuspend, 0);
}

// Shared by the plain suspend and the master/slave suspend. It ends in one of three ways: refused
// during fast focus, pending until the update under way has landed, or suspended at once. Callers
// read the refusal from suspendRefused, since nothing is returned.
void CAETovra::UpdateSuspendHelper(CAETovra* f, uint64_t channel) {
    sCAEDesc& d = f->Desc(channel);
    sCAERec& r = f->Rec(channel);
    if (d.frameContextConfig == kAEFastFocusContextConfig) {
        KFX_LINE_IF(f->DbgLevelGet(), kDbgLevelError,
                    "ERR: ", "%s: Lock AE in the middle of fast AF!", f->Name());
        d.suspendRefused = true;
        return;
    }
    d.suspendRefused = false;
    // A second suspend must not overwrite the snapshot that a resume goes back to, so it is taken
    // only while the channel is not yet suspended.
    if (!r.suspended && r.engine)
        r.engine->StoreAEParams(&r.snapshot);
    // Waiting makes sense only if a further frame is expected and something is still to land:
    // valid statistics, a running channel, no frame hold, and an update or a bias change
    // outstanding. A stopped channel would wait forever, so it drops through and is suspended at
    // once.
    if (d.frameStatsValid && !r.stopped && (d.updateInFlight || d.biasChanged) && !d.frameHold) {
        // The update on its way lands first; the next frame completes the suspension.
        d.suspendPending = true;
        // One hold is kept for each channel. A further suspend during the wait does not replace
        // it, so the first sender's reply is not lost.
        if (!d.heldSuspend)
            d.heldSuspend = f->CmdHold();
        return;
    }
    r.suspended = true;
    d.suspendEIT = r.engine ? r.engine->CurrentEIT() : 0;
}

// Commands.

namespace c = ae_cmd;

// Ties a command description to its member handler. A handler with one parameter only returns a
// status; one with a second parameter also fills a reply.
#define AE_ROW(handler, command) kfx::Handle<&CAETovra::handler>(command)

// The dispatch table for the filter's commands; CmdFind and CmdRun both work from it. The number
// of rows is part of the type, so adding a command means adding its row and raising the number,
// here and in the class declaration.
constexpr kfx::CommandTable<CAETovra, 92> CAETovra::kCommands{{
    AE_ROW(CmdReset, amf_cmd::kReset),
    AE_ROW(CmdUpdateSuspend, amf_cmd::kUpdateSuspend),
    AE_ROW(CmdUpdateResume, amf_cmd::kUpdateResume),
    AE_ROW(CmdPropertyWrite, amf_cmd::kPropertyWrite),
    AE_ROW(CmdPropertyRead, amf_cmd::kPropertyRead),
    AE_ROW(CmdProcessFreqSet, amf_cmd::kProcessFreqSet),
    AE_ROW(CmdConvergenceSpeedSet, c::kConvergenceSpeedSet),
    AE_ROW(CmdConvergenceSpeedGet, c::kConvergenceSpeedGet),
    AE_ROW(CmdStabilityToUnstableSet, c::kStabilityToUnstableSet),
    AE_ROW(CmdStabilityToUnstableGet, c::kStabilityToUnstableGet),
    AE_ROW(CmdStabilityToStableSet, c::kStabilityToStableSet),
    AE_ROW(CmdStabilityToStableGet, c::kStabilityToStableGet),
    AE_ROW(CmdOutlierClipCountSet, c::kOutlierClipCountSet),
    AE_ROW(CmdOutlierClipCountGet, c::kOutlierClipCountGet),
    AE_ROW(CmdExposureBiasSet, c::kExposureBiasSet),
    AE_ROW(CmdExposureBiasGet, c::kExposureBiasGet),
    AE_ROW(CmdPreFrameSet, c::kPreFrameSet),
    AE_ROW(CmdPreFrameGet, c::kPreFrameGet),
    AE_ROW(CmdMaxIntegrationTimeSet, c::kMaxIntegrationTimeSet),
    AE_ROW(CmdMaxIntegrationTimeGet, c::kMaxIntegrationTimeGet),
    AE_ROW(CmdGainCapSet, c::kGainCapSet),
    AE_ROW(CmdGainCapGet, c::kGainCapGet),
    AE_ROW(CmdAGcGet, c::kAGCGet),
    AE_ROW(CmdInitialEITSet, c::kInitialEITSet),
    AE_ROW(CmdTargetBrightnessSet, c::kTargetBrightnessSet),
    AE_ROW(CmdConvSpeedSet, c::kConvSpeedSet),
    AE_ROW(CmdVirtualFrameSizeSet, c::kVirtualFrameSizeSet),
    AE_ROW(CmdAGCsSet, c::kAGCsSet),
    AE_ROW(CmdVirtualFrameOffsetsSet, c::kVirtualFrameOffsetsSet),
    AE_ROW(CmdMinimumEITSet, c::kMinimumEITSet),
    AE_ROW(CmdFlickerDetectionDataSet, c::kFlickerDetectionDataSet),
    AE_ROW(CmdMainFlashParamsSet, c::kMainFlashParamsSet),
    AE_ROW(CmdConfigure, c::kConfigure),
    AE_ROW(CmdEITBoundariesSet, c::kEITBoundariesSet),
    AE_ROW(CmdEITBoundariesUpdate, c::kEITBoundariesUpdate),
    AE_ROW(CmdControlParamGet, c::kControlParamGet),
    AE_ROW(CmdLuxCalcParamsSet, c::kLuxCalcParamsSet),
    AE_ROW(CmdBracketingParamsSet, c::kBracketingParamsSet),
    AE_ROW(CmdUnifiedBracketingParamsSet, c::kUnifiedBracketingParamsSet),
    AE_ROW(CmdMultiChUnifiedBracketingParamsSet, c::kMultiChUnifiedBracketingParamsSet),
    AE_ROW(CmdTargetBrightnessGet, c::kTargetBrightnessGet),
    AE_ROW(CmdManualFlashExposureSet, c::kManualFlashExposureSet),
    AE_ROW(CmdMainFlashParamsGet, c::kMainFlashParamsGet),
    AE_ROW(CmdContextSwitchConfig, c::kContextSwitchConfig),
    AE_ROW(CmdConvergeSaveAEParam, c::kConvergeAndSaveAEParams),
    AE_ROW(CmdIntegrationTimeSet, c::kIntegrationTimeSet),
    AE_ROW(CmdGainSet, c::kGainSet),
    AE_ROW(CmdManualModeSet, c::kManualModeSet),
    AE_ROW(CmdGainCapMinSet, c::kGainCapMinSet),
    AE_ROW(CmdGainCapMinGet, c::kGainCapMinGet),
    AE_ROW(CmdGainCapInIntegrationSet, c::kGainCapInIntegrationSet),
    AE_ROW(CmdGainCapInIntegrationGet, c::kGainCapInIntegrationGet),
    AE_ROW(CmdGainCapOffExpTimeSet, c::kGainCapMinOffExpTimeSet),
    AE_ROW(CmdGainCapOffExpTimeGet, c::kGainCapMinOffExpTimeGet),
    AE_ROW(CmdOperationModeSet, c::kOperationModeSet),
    AE_ROW(CmdOperationModeGet, c::kOperationModeGet),
    AE_ROW(CmdPanoAELimitSet, c::kPanoAELimitSet),
    AE_ROW(CmdEVMinusMinMaxSet, c::kEVMinusMinMaxSet),
    AE_ROW(CmdEVMinusMinMaxGet, c::kEVMinusMinMaxGet),
    AE_ROW(CmdExpGainTableSet, c::kExpGainTableSet),
    AE_ROW(CmdExpGainTableGet, c::kExpGainTableGet),
    AE_ROW(CmdStableGet, c::kStableGet),
    AE_ROW(CmdSlowSyncFlashSet, c::kSlowSyncFlashSet),
    AE_ROW(CmdSlowSyncFlashGet, c::kSlowSyncFlashGet),
    AE_ROW(CmdStageDetectEnableSet, c::kStageDetectEnableSet),
    AE_ROW(CmdStageDetectEnableGet, c::kStageDetectEnableGet),
    AE_ROW(CmdFdaeWeightMultiplierSet, c::kFdaeWeightMultiplierSet),
    AE_ROW(CmdConfigurationInfoSet, c::kConfigurationInfoSet),
    AE_ROW(CmdMultiCamSessionSet, c::kMultiCamSessionSet),
    AE_ROW(CmdSuspendAutoResume, c::kUpdateSuspendAutoResume),
    AE_ROW(CmdautoSuspendMaskGet, c::kSuspendMaskGet),
    AE_ROW(CmdExposureGainSet, c::kManualExposureGainSet),
    AE_ROW(CmdDynamicSceneMeteringConfigSet, c::kDynamicSceneMeteringConfigSet),
    AE_ROW(CmdDynamicSceneMeteringStart, c::kDynamicSceneMeteringStart),
    AE_ROW(CmdDynamicSceneMeteringStop, c::kDynamicSceneMeteringStop),
    AE_ROW(CmdTileWeightsSet, c::kTileWeightsSet),
    AE_ROW(CmdMeteringModeSet, c::kMeteringModeSet),
    AE_ROW(CmdWindowWeightSet, c::kWindowWeightSet),
    AE_ROW(CmdFlickerFreqSet, c::kFlickerFreqSet),
    AE_ROW(CmdMaxFrameRateGainLimitSet, c::kMaxFrameRateGainLimitSet),
    AE_ROW(CmdMaxFrameRateGainLimitGet, c::kMaxFrameRateGainLimitGet),
    AE_ROW(CmdTilesMatrixMetaDataEnable, c::kTilesMatrixMetaDataEnable),
    AE_ROW(CmdBinningGainLuxThresholdSet, c::kBinningGainLuxThresholdSet),
    AE_ROW(CmdPseudoYWeightSet, c::kPseudoYWeightSet),
    AE_ROW(CmdFDMeteringConfigSet, c::kFDMeteringConfigSet),
    AE_ROW(CmdFDMeteringConfigGet, c::kFDMeteringConfigGet),
    AE_ROW(CmdGainConvergenceNormalizationSet, c::kGainConvergenceNormalizationSet),
    AE_ROW(CmdGainConvergenceNormalizationGet, c::kGainConvergenceNormalizationGet),
    AE_ROW(CmdMaxDGSet, c::kMaxDGSet),
    AE_ROW(CmdFlickerDetecionTuningParamsSet, c::kFlickerDetectionTuningParamsConfigure),
    AE_ROW(CmdContextSwitchTransitionPointSet, c::kContextSwitchTransitionPointSet),
    AE_ROW(CmdAeBodytectionSet, c::kAeBodyDetectionSet),
}};

#undef AE_ROW

// Names the commands whose fields carry a pointer to the sender's memory instead of the data
// itself: exposure tables, tile weights and the three bracketing requests. A new command with a
// pointer among its fields belongs in this list.
bool CAETovra::CmdReadsCallerMemory(unsigned long id) const {
    return id == static_cast<unsigned long>(c::kExpGainTableSet.id) ||
           id == static_cast<unsigned long>(c::kExpGainTableGet.id) ||
           id == static_cast<unsigned long>(c::kTileWeightsSet.id) ||
           id == static_cast<unsigned long>(c::kBracketingParamsSet.id) ||
           id == static_cast<unsigned long>(c::kUnifiedBracketingParamsSet.id) ||
           id == static_cast<unsigned long>(c::kMultiChUnifiedBracketingParamsSet.id);
}

bool CAETovra::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    return CmdFindIn(kCommands, id, paramBytes);
}

// Single entry to the handlers. The channel and its engine are checked here once, so the handlers
// can use Desc, Rec and Engine for cmd.args.channel without testing again. Channels named inside a
// command's own fields are not covered and need a check in the handler.
unsigned long CAETovra::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) {
    // Command parameters begin with the channel number, so it can be read before the command's
    // type is known. Copying the bytes avoids assuming that the buffer is aligned for a 64-bit
    // read. The buffer must hold at least these eight bytes.
    uint64_t channel;
    std::memcpy(&channel, params, sizeof(channel));
    // A channel without an engine (the infrared use case's) serves none of these.
    if (!ChannelInMF(channel) || !Engine(channel))
        return static_cast<unsigned long>(kAlgoCmdRefused);
    return kCommands.Dispatch(*this, id, bytes, capacity, params);
}

int CAETovra::CmdReset(const Cmd<sNoFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    sCAEDesc& d = Desc(ch);
    sCAERec& r = Rec(ch);
    // Must run before the descriptor is overwritten, since the handles of waiting senders are
    // stored in it and would be lost without an answer.
    HeldRelease(d);
    // The detector is the one owned object in the descriptor that outlives the reset; saving the
    // pointer keeps it from being leaked by the assignment below. Owner and channel number are put
    // back for the same reason: nothing else would set them again.
    CFlickerDetection* detector = d.detector;
    d = {};
    d.owner = this;
    d.channel = ch;
    d.detector = detector;
    d.preflashFrames[0] = 2;
    d.preflashFrames[1] = 6;
    d.preflashFrames[2] = 2;
    d.preflashFrames[3] = 6;
    d.preflashRef1 = 256;
    d.preflashRef2 = 256;
    d.countdown = 2;
    d.lastStatsValid = true;
    d.flickerInUse = k60Hz;
    d.biasValue = kTagNotSet;
    // Marks the channel so that the next ChannelStarted takes its full reset path. Suspension is
    // cleared only after HeldRelease, which may just have set it by completing a held suspend.
    r.stopped = true;
    r.suspended = false;
    r.session = kNoSession;
    if (r.outBuffer)
        r.outBuffer->Release();
    // The payload and the result flag are dropped together with the buffer reference, so no later
    // step takes the released frame for a current result.
    r.outBuffer = nullptr;
    r.payload = nullptr;
    r.hasResult = false;
    // A zero pixel clock marks the camera as not configured. CmdEITBoundariesSet then leaves it
    // out of the session's common read-out offset until it gets new boundaries.
    r.sensor.pixelClock = 0;
    r.engine->Initialize();
    return 0;
}

// A return of 0 covers both a finished suspension and a pending one. In the pending case the
// helper has taken hold of the command, and its sender is answered from SuspensionComplete.
int CAETovra::CmdUpdateSuspend(const Cmd<sNoFields>& cmd) {
    UpdateSuspendHelper(this, cmd.args.channel);
    return Desc(cmd.args.channel).suspendRefused ? kAlgoCmdRefused : 0;
}

int CAETovra::CmdUpdateResume(const Cmd<sNoFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    sCAERec& r = Rec(ch);
    if (r.suspended) {
        const int state = MachineState(ch);
        // As in MasterRelease, the snapshot goes back into the engine at once only when the
        // machine is stopped or running. restorePending is set either way, and a resume without a
        // suspension changes nothing.
        if (state == kAEStateStopped || state == kAEStateRunning) {
            r.engine->RestoreAEParams(&r.snapshot);
            r.snapshotFrameSizeChanged = false;
        }
        Desc(ch).restorePending = true;
    }
    r.suspended = false;
    return 0;
}

int CAETovra::CmdPropertyWrite(const Cmd<sAMFPropertyFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    const uint32_t value = cmd.p.value;
    // Properties 270, 271 and 273 are kept by the filter itself; other numbers go to the channel's
    // engine.
    switch (cmd.p.property) {
    case 273:
        Desc(ch).intermediateGain = value != 0;
        break;
    case 270:
        Rec(ch).irFlag = value != 0;
        break;
    case 271: {
        // The value is a ratio with eight fractional bits: 512 becomes 2.0 and 256 becomes 1.0.
        const float ratio = static_cast<float>(value) / 256.0f;
        if (ch != 0) {
            Rec(ch).sensor.nominalRatio = Rec(ch).sensor.currentRatio = ratio;
        } else {
            // Channel 0 is the reference and stays at 1.0. A ratio sent to it is meant for channel
            // 1: writing 512 here leaves channel 0 at 1.0 and sets channel 1 to 2.0, while 256
            // leaves channel 1 as it was.
            Rec(0).sensor.nominalRatio = Rec(0).sensor.currentRatio = 1.0f;
            if (value != 256 && ChannelInMF(1))
                Rec(1).sensor.nominalRatio = Rec(1).sensor.currentRatio = ratio;
        }
        break;
    }
    default:
        Engine(ch)->PropertyWrite(cmd.p.property, value);
        break;
    }
    return 0;
}

int CAETovra::CmdPropertyRead(const Cmd<sAMFPropertyFields>& cmd, Cmd<sAMFPropertyFields>* reply) {
    const uint64_t ch = cmd.args.channel;
    // The request is echoed first, so the reply carries the property number, and the value sent
    // stands unless the lines below overwrite it.
    reply->p = cmd.p;
    if (cmd.p.property == 270)
        reply->p.value = Rec(ch).irFlag;
    else
        Engine(ch)->PropertyRead(cmd.p.property, &reply->p.value);
    return 0;
}

int CAETovra::CmdProcessFreqSet(const Cmd<sAMFFrequencyFields>& cmd) {
    ProcessFreqStore(cmd.p.frequency);
    return 0;
}

int CAETovra::CmdConvergenceSpeedSet(const Cmd<sAEU8Pair>& cmd) {
    Engine(cmd.args.channel)->SetConvergenceSpeed(cmd.p.first, cmd.p.second);
    return 0;
}

int CAETovra::CmdConvergenceSpeedGet(const Cmd<sNoFields>& cmd, Cmd<sAEU8Pair>* reply) {
    Engine(cmd.args.channel)->GetConvergenceSpeed(&reply->p.first, &reply->p.second);
    return 0;
}

// These three macros write the handlers that do no more than pass one 32-bit value to or from the
// engine. This form passes an address, which points to a local and is valid only during the call.
#define AE_SET_PTR(name, call)                   \
    int CAETovra::name(const Cmd<sAEU32>& cmd) { \
        const uint32_t value = cmd.p.value;      \
        Engine(cmd.args.channel)->call(&value);  \
        return 0;                                \
    }
// The form for engine setters that take the value itself. Like the other two it reports success
// whatever the engine does, so a command that can be refused needs a handler written out.
#define AE_SET_VALUE(name, call)                     \
    int CAETovra::name(const Cmd<sAEU32>& cmd) {     \
        Engine(cmd.args.channel)->call(cmd.p.value); \
        return 0;                                    \
    }
// The reading form: the engine writes straight into the reply. Getters that return their value
// instead, such as MaxGainCapInIntegrationGet, have their own handlers further down.
#define AE_GET_PTR(name, call)                                          \
    int CAETovra::name(const Cmd<sNoFields>& cmd, Cmd<sAEU32>* reply) { \
        Engine(cmd.args.channel)->call(&reply->p.value);                \
        return 0;                                                       \
    }

AE_SET_PTR(CmdStabilityToUnstableSet, SetStabilityToUnstable)
AE_GET_PTR(CmdStabilityToUnstableGet, GetStabilityToUnstable)
AE_SET_PTR(CmdStabilityToStableSet, SetStabilityToStable)
AE_GET_PTR(CmdStabilityToStableGet, GetStabilityToStable)
AE_SET_VALUE(CmdOutlierClipCountSet, SetOutlierClipCount)
AE_GET_PTR(CmdOutlierClipCountGet, GetOutlierClipCount)
AE_SET_PTR(CmdPreFrameSet, SetPreFrame)
AE_GET_PTR(CmdPreFrameGet, GetPreFrame)
AE_SET_PTR(CmdMaxIntegrationTimeSet, SetMaxIntegrationTime)
AE_GET_PTR(CmdMaxIntegrationTimeGet, GetMaxIntegrationTime)
AE_SET_PTR(CmdGainCapSet, SetGainCap)
AE_GET_PTR(CmdGainCapGet, GetGainCap)
AE_GET_PTR(CmdAGcGet, GetAGC)
AE_SET_VALUE(CmdInitialEITSet, SetInitialEIT)
AE_SET_VALUE(CmdTargetBrightnessSet, SetTargetBrightness)
AE_SET_VALUE(CmdMinimumEITSet, SetMinimumEIT)
AE_GET_PTR(CmdTargetBrightnessGet, GetTargetBrightness)
AE_GET_PTR(CmdGainCapMinGet, GetGainCapMin)
AE_SET_PTR(CmdGainCapInIntegrationSet, SetMaxGainCapInIntegration)
AE_SET_PTR(CmdGainCapOffExpTimeSet, SetMinEITwGainCapInMicroSec)
AE_SET_PTR(CmdMaxFrameRateGainLimitSet, SetMaxFrameRateGainLimit)
AE_GET_PTR(CmdMaxFrameRateGainLimitGet, GetMaxFrameRateGainLimit)
AE_SET_VALUE(CmdTilesMatrixMetaDataEnable, EnableTilesMatrixMetaData)
AE_SET_VALUE(CmdMaxDGSet, SetMaxDigitalGain)
AE_SET_VALUE(CmdContextSwitchTransitionPointSet, SetContextSwitchTransitionPoint)

#undef AE_SET_PTR
#undef AE_SET_VALUE
#undef AE_GET_PTR

int CAETovra::CmdExposureBiasSet(const Cmd<sAEExposureBiasFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    Engine(ch)->SetExposureBias(cmd.p.bias, cmd.p.value, Rec(ch).suspended);
    // Kept because CmdConvergeSaveAEParam passes it along again when it sets the neutral bias for
    // a forced convergence.
    Desc(ch).biasValue = cmd.p.value;
    // The flag makes a later suspend wait for one more frame, so that the new bias takes effect
    // first. While slaves keep the master suspended the flag is not raised.
    if (autoSuspendMask == 0)
        Desc(ch).biasChanged = true;
    return 0;
}

int CAETovra::CmdExposureBiasGet(const Cmd<sNoFields>& cmd, Cmd<sAEU16>* reply) {
    Engine(cmd.args.channel)->GetExposureBias(&reply->p.value);
    return 0;
}

int CAETovra::CmdConvSpeedSet(const Cmd<sAEU32Quad>&) {
    return 0;
}

int CAETovra::CmdVirtualFrameSizeSet(const Cmd<sAEU32Quad>& cmd) {
    const uint64_t ch = cmd.args.channel;
    Engine(ch)->SetVirtualFrameSize(cmd.p.a, cmd.p.b, cmd.p.c, cmd.p.d);
    sCAERec& r = Rec(ch);
    // The frame lengths go into the snapshot as well as the engine. Otherwise a resume would
    // restore the lengths that were valid before the suspension and undo this command.
    r.snapshot.minFrameLength = cmd.p.b;
    r.snapshot.maxFrameLength = cmd.p.c;
    // Records that the size changed during a suspension. The flag is cleared when the snapshot
    // goes back into the engine.
    if (r.suspended)
        r.snapshotFrameSizeChanged = true;
    return 0;
}

int CAETovra::CmdAGCsSet(const Cmd<sAEU32Pair>& cmd) {
    Engine(cmd.args.channel)->SetAGCs(cmd.p.first, cmd.p.second);
    return 0;
}

int CAETovra::CmdVirtualFrameOffsetsSet(const Cmd<sAEU32Pair>& cmd) {
    Engine(cmd.args.channel)->SetVirtualFrameOffsets(cmd.p.first, cmd.p.second);
    return 0;
}

int CAETovra::CmdFlickerDetectionDataSet(const Cmd<sAEU32Pair>& cmd) {
    Engine(cmd.args.channel)->SetFlickerDetectionData(cmd.p.first, cmd.p.second);
    return 0;
}

int CAETovra::CmdMainFlashParamsSet(const Cmd<sAEMainFlashParams>& cmd) {
    // The descriptor's copy of the pre-flash frame counts is the one CmdMainFlashParamsGet
    // reports, so both the descriptor and the engine must be updated here.
    std::memcpy(Desc(cmd.args.channel).preflashFrames, cmd.p.preflashFrames,
                sizeof(cmd.p.preflashFrames));
    Engine(cmd.args.channel)->SetMainFlashParamsSet(cmd.p);
    return 0;
}

int CAETovra::CmdConfigure(const Cmd<sNoFields>& cmd) {
    Engine(cmd.args.channel)->Configure();
    return 0;
}

// Stores one context's timing in the engine, derives the line and frame times of the channel, then
// recomputes the fixed read-out offset for the cameras that share its session. The record has one
// set of sensor values, so it reflects the context configured last.
int CAETovra::CmdEITBoundariesSet(const Cmd<sAEEITBoundariesFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    const sEITParams& p = cmd.p.params;
    // The configuration number selects one of the engine's contexts, so it is bounded before
    // anything is written; a refused command leaves the old timing untouched.
    if (cmd.p.configuration >= kAEContextCount)
        return kAlgoCmdRefused;
    SensorConfigParams& s = Rec(ch).sensor;
    s.isChannel0 = ch == 0;
    s.lineLength = static_cast<uint16_t>(p.virtFrmWidth);
    s.frameLines = p.virtFrmHeight;
    s.pixelClock = p.pixelClock;
    s.timingT = p.timingT;
    s.frameAlign = p.timingByte48;
    s.hostTimingByte = p.hostTimingByte;
    s.readoutAlign = static_cast<uint32_t>(p.readoutAlign);
    s.marginLines = static_cast<uint16_t>(p.marginLines);
    s.hostTimingWord = static_cast<uint32_t>(p.hostTimingWord);
    s.extraExposureTicks = static_cast<uint32_t>(p.extraExposureTicks);
    s.sifrS = p.sifrS;
    s.altTiming = p.splitPDCapable;
    s.altLineLength = static_cast<uint16_t>(p.splitPDLineLength);
    const float clock = static_cast<float>(p.pixelClock);
    const float t = clock > 0 ? static_cast<float>(s.lineLength) * 1e6f / clock : 0.0f;
    s.lineTimeUs = t;
    s.frameTimeUs = t * static_cast<float>(s.frameLines);
    s.fourLineTimeUs = 4 * t;
    if (s.altTiming != 0) {
        const float t2 = clock > 0 ? static_cast<float>(s.altLineLength) * 1e6f / clock : 0.0f;
        s.altFrameTimeUs = t * static_cast<float>(s.frameLines);
        s.altLineTimeUs = t2;
        s.altFourLineTimeUs = 4 * t2;
    } else {
        // Cleared so that the times of an earlier configuration with alternate timing do not
        // linger.
        s.altFrameTimeUs = s.altLineTimeUs = s.altFourLineTimeUs = 0;
    }
    Engine(ch)->SetEITBoundaries(cmd.p.configuration, &p);

    // The fixed SIFR read-out offset of every configured camera of the session.
    const uint8_t session = Rec(ch).session;
    // Selects the cameras that share the offset: this channel, plus those with the same session
    // number. Without a session the channel stands alone. A camera with a zero pixel clock is left
    // out, and that includes this channel, in which case no offset is changed.
    const auto member = [&](uint64_t other) {
        return ChannelInMF(other) && Rec(other).sensor.pixelClock != 0 &&
               (other == ch || (session != kNoSession && Rec(other).session == session));
    };
    // Finds the smallest low half of timingT among the selected cameras. They all use the one
    // factor chosen from it, so configuring one camera can change the offset of the others.
    uint32_t shortest = 0xFFFFFFFF;
    for (uint64_t o = 0; o < channels; o++)
        if (member(o))
            shortest = (Rec(o).sensor.timingT & 0xFFFF) < shortest
                           ? (Rec(o).sensor.timingT & 0xFFFF)
                           : shortest;
    // The factor is a time in seconds. It is 0.016086 when the smallest value is below 7936 and
    // 0.0078 otherwise. If the channel being configured has sifrS at 0, the factor is 0 and so are
    // the offsets of all selected cameras.
    const float f = s.sifrS == 0 ? 0.0f : shortest < 7936 ? 0.016086f : 0.0078f;
    for (uint64_t o = 0; o < channels; o++) {
        if (!member(o))
            continue;
        const SensorConfigParams& os = Rec(o).sensor;
        // Time multiplied by lines per second gives the offset in whole lines, rounded down. With
        // 600 MHz and 6000 pixels a line there are 100000 lines a second, so 0.016086 s gives 1608
        // lines. A camera without a line length gets 0.
        const auto x = os.lineLength == 0
                           ? 0u
                           : static_cast<uint32_t>(f * static_cast<float>(os.pixelClock) /
                                                   static_cast<float>(os.lineLength));
        const uint32_t a = os.readoutAlign;
        // Rounds up to the next multiple of the read-out alignment: 1608 with an alignment of 16
        // becomes 1616. The mask works only when the alignment is a power of two; 0 means no
        // alignment.
        const uint32_t offset = a == 0 ? x : (x + a - 1) & (0u - a);
        // The record, its sensor parameters and the engine each hold the offset, and the three
        // have to stay equal.
        Rec(o).fixedSifrOffset = offset;
        Rec(o).sensor.sifrOffsetLines = offset;
        Engine(o)->SetFixedSifrRDOffset(offset);
    }
    return 0;
}

// Makes a context's stored boundaries current. The flicker detector needs the same pixel clock and
// line width as the engine, so it is configured from them here. A context for which the engine
// returns no boundaries is refused before anything changes.
int CAETovra::CmdEITBoundariesUpdate(const Cmd<sAEU32>& cmd) {
    const uint64_t ch = cmd.args.channel;
    const sEITParams* p = Engine(ch)->GetEITBoundaries(cmd.p.value);
    if (!p)
        return kAlgoCmdRefused;
    Desc(ch).detector->Config(p->pixelClock, p->virtFrmWidth);
    return Engine(ch)->UpdateEITBoundaries(cmd.p.value) ? 0 : kAlgoCmdRefused;
}

int CAETovra::CmdControlParamGet(const Cmd<sNoFields>& cmd, Cmd<sAEControlParam>* reply) {
    Engine(cmd.args.channel)->GetControlParam(&reply->p);
    // Written after the engine has filled the reply, because the flicker frequency in use is kept
    // by the filter and has to replace whatever the engine put there.
    reply->p.flickerFreq = Desc(cmd.args.channel).flickerInUse;
    return 0;
}

int CAETovra::CmdLuxCalcParamsSet(const Cmd<sLuxCalcParams>& cmd) {
    Engine(cmd.args.channel)->SetLuxCalcParams(cmd.p);
    return 0;
}

int CAETovra::CmdBracketingParamsSet(const Cmd<sAEBracketingFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    const sAEBracketingParams* p = cmd.p.params;
    // Taken only while the channel runs ordinary control, with brackets to take, in a mode the
    // engine serves.
    if (!p || MachineState(ch) != kAEStateRunning || p->count == 0 || p->count > kAEMaxBrackets ||
        !CAEAFE::BracketingModeServed(*p))
        return kAlgoCmdRefused;
    Rec(ch).bracketingMode = p->mode;
    sAEBracketingParams& b = Rec(ch).bracketing;
    // The request is copied into the record, since the bracketing runs after this command has
    // returned and the sender's memory may be gone by then.
    b = *p;
    // Without the flag the pattern fields of the request are not to be relied on, so they are
    // zeroed in the copy; otherwise leftover values could drive the projector.
    if (p->hasPatterns == 0) {
        std::memset(b.projectorPattern, 0, sizeof(b.projectorPattern));
        b.patternSelectA = b.patternSelectB = 0;
        std::memset(b.patternWord, 0, sizeof(b.patternWord));
    }
    // Posted last: the machine starts the bracketing from the mode and parameters stored above.
    EventPost(ch, kAEEventBracketingRequested);
    return 0;
}

int CAETovra::CmdUnifiedBracketingParamsSet(const Cmd<sAEUnifiedBracketingFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    const sAEUnifiedBracketingParams* p = cmd.p.params;
    if (!p || MachineState(ch) != kAEStateRunning || p->count == 0 || p->count > kAEMaxBrackets)
        return kAlgoCmdRefused;
    // The unified request has its own place in the record next to the ordinary one. The mode
    // stored with it tells later steps which kind of request was made.
    sCAERec& rec = Rec(ch);
    rec.bracketingMode = p->mode;
    rec.unified = *p;
    EventPost(ch, kAEEventBracketingRequested);
    return 0;
}

int CAETovra::CmdMultiChUnifiedBracketingParamsSet(
    const Cmd<sAEMultiChUnifiedBracketingFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    const sAEMultiChUnifiedBracketingParams* p = cmd.p.params;
    // Both counts must lie between 1 and their limits, as they bound the arrays in the request.
    // The pointer is tested first, so a null request gives false here and is logged below with
    // counts of 0.
    const bool counts = p && p->channelCount != 0 && p->frameCount != 0 &&
                        p->channelCount <= kAEMaxBracketChannels && p->frameCount <= kAEMaxBrackets;
    if (!p || MachineState(ch) != kAEStateRunning || !counts) {
        KFX_ERROR("%s: BKT not processed, AE state %d cnts %d %d.", Name(), MachineState(ch),
                  p ? p->channelCount : 0, p ? p->frameCount : 0);
        return kAlgoCmdRefused;
    }
    sCAERec& rec = Rec(ch);
    // This request's mode is fixed by the command and not taken from the sender.
    rec.bracketingMode = static_cast<uint32_t>(eAEBracketingMode::MultiChannelUnified);
    rec.multiCh = *p;
    EventPost(ch, kAEEventBracketingRequested);
    return 0;
}

int CAETovra::CmdManualFlashExposureSet(const Cmd<sAEFlashManualExposure>& cmd) {
    Rec(cmd.args.channel).manualFlash = cmd.p;
    Engine(cmd.args.channel)->SetManualFlashExposure(cmd.p);
    return 0;
}

int CAETovra::CmdMainFlashParamsGet(const Cmd<sNoFields>& cmd, Cmd<sAEMainFlashParams>* reply) {
    Engine(cmd.args.channel)->GetMainFlashParams(&reply->p);
    std::memcpy(reply->p.preflashFrames, Desc(cmd.args.channel).preflashFrames,
                sizeof(reply->p.preflashFrames));
    return 0;
}

int CAETovra::CmdContextSwitchConfig(const Cmd<sAEU32>& cmd) {
    // Checked before the cast, so the engine is never handed a number above the last enumerator
    // accepted here.
    if (cmd.p.value > static_cast<uint32_t>(eContextSwitchMode::ForceSecond))
        return kAlgoCmdRefused;
    Engine(cmd.args.channel)->ConfigureContextSwitch(static_cast<eContextSwitchMode>(cmd.p.value));
    return 0;
}

// Saves the exposure parameters for the flash sequence. If the engine already sits at an unbiased,
// running exposure they are stored at once; otherwise the exposure first has to converge without
// bias, and the sender waits for it.
int CAETovra::CmdConvergeSaveAEParam(const Cmd<sAEU8>& cmd) {
    const uint64_t ch = cmd.args.channel;
    sCAEDesc& d = Desc(ch);
    sCAERec& r = Rec(ch);
    CAEAFE* e = r.engine;
    // 0x100 is the neutral bias. It is also the default should the engine leave the variable
    // unwritten.
    uint16_t bias = 0x100;
    e->GetExposureBias(&bias);
    e->StoreAEParamsAmbient();
    const bool flashOff = cmd.p.value != 0;
    // A forced convergence is needed when the running channel is suspended, when the sender asks
    // for it with a non-zero value, or when a bias is set. A stopped channel gets no frames to
    // converge on, so it goes straight to the store at the end.
    if (!r.stopped && (r.suspended || flashOff || bias != 0x100)) {
        // Only the running machine can take the forced convergence; in any other state the
        // sender is told at once, rather than waiting for an event that would be ignored.
        if (MachineState(ch) != kAEStateRunning || d.heldConverge)
            return kAlgoCmdRefused;
        e->SetExposureBiasInternal(0x100, d.biasValue, r.suspended);
        d.preflashCountdown[0] = 0;
        // A non-zero command value sets this countdown to 0; otherwise it starts at 4.
        d.preflashCountdown[1] = flashOff ? 0 : 4;
        e->SetPreflash(true);
        // The hold is taken before the event is posted, so whoever finishes the convergence finds
        // a sender to answer. Only one can wait for each channel: a second request is refused
        // above, and a channel that stops refuses the held one through HeldRelease.
        d.heldConverge = CmdHold();
        EventPost(ch, kAEEventConvergeRequested);
        return 0;
    }
    e->StoreAEParamsWithFlashOff();
    return 0;
}

int CAETovra::CmdIntegrationTimeSet(const Cmd<sAEU32>& cmd) {
    // The engine is told whether the channel is stopped along with the new time.
    Engine(cmd.args.channel)->SetIntegrationTime(cmd.p.value, Rec(cmd.args.channel).stopped);
    return 0;
}

int CAETovra::CmdGainSet(const Cmd<sAEU16>& cmd) {
    Engine(cmd.args.channel)->SetGain(cmd.p.value);
    return 0;
}

int CAETovra::CmdManualModeSet(const Cmd<sAEU32>& cmd) {
    if (cmd.p.value > static_cast<uint32_t>(eAEManualMode::FixedIntegration))
        return kAlgoCmdRefused;
    Engine(cmd.args.channel)->SetManualMode(static_cast<eAEManualMode>(cmd.p.value));
    return 0;
}

int CAETovra::CmdGainCapMinSet(const Cmd<sAEU32>& cmd) {
    const uint32_t value = cmd.p.value;
    Engine(cmd.args.channel)->SetGainCapMin(cmd.args.channel, &value);
    return 0;
}

int CAETovra::CmdGainCapInIntegrationGet(const Cmd<sNoFields>& cmd, Cmd<sAEU32>* reply) {
    reply->p.value = Engine(cmd.args.channel)->MaxGainCapInIntegrationGet();
    return 0;
}

int CAETovra::CmdGainCapOffExpTimeGet(const Cmd<sNoFields>& cmd, Cmd<sAEU32>* reply) {
    reply->p.value = Engine(cmd.args.channel)->MinEITwGainCapInMicroSecGet();
    return 0;
}

int CAETovra::CmdOperationModeSet(const Cmd<sAEU32>& cmd) {
    // Kept in the record besides being set in the engine; CmdOperationModeGet reads the engine's
    // value.
    Rec(cmd.args.channel).exposureMode = cmd.p.value;
    Engine(cmd.args.channel)->SetOperationMode(cmd.p.value);
    return 0;
}

int CAETovra::CmdOperationModeGet(const Cmd<sNoFields>& cmd, Cmd<sAEU32>* reply) {
    reply->p.value = Engine(cmd.args.channel)->OperationModeGet();
    return 0;
}

int CAETovra::CmdPanoAELimitSet(const Cmd<sAEI16Pair>& cmd) {
    Engine(cmd.args.channel)->SetPanoLimits(cmd.p.lower, cmd.p.upper);
    return 0;
}

int CAETovra::CmdEVMinusMinMaxSet(const Cmd<sAEU16Pair>& cmd) {
    Engine(cmd.args.channel)->EVMinusMinMaxSet(cmd.p.first, cmd.p.second);
    return 0;
}

int CAETovra::CmdEVMinusMinMaxGet(const Cmd<sNoFields>& cmd, Cmd<sAEU16Pair>* reply) {
    Engine(cmd.args.channel)->EVMinusMinMaxGet(reply->p.first, reply->p.second);
    return 0;
}

int CAETovra::CmdExpGainTableSet(const Cmd<sAEExpGainTableFields>& cmd) {
    // The type selects one of a fixed number of tables and the count is capped at their size. A
    // null entry pointer is accepted only with a count of 0.
    if (cmd.p.type >= kAETableTypeCount || cmd.p.count > kAETableMaxEntries ||
        (cmd.p.count != 0 && !cmd.p.entries))
        return kAlgoCmdRefused;
    Desc(cmd.args.channel).tableFlag = cmd.p.flag;
    Engine(cmd.args.channel)
        ->ExposureGainTableSet(cmd.args.channel, static_cast<eCAETableType>(cmd.p.type),
                               cmd.p.count, cmd.p.entries, cmd.p.flag);
    return 0;
}

int CAETovra::CmdExpGainTableGet(const Cmd<sAEExpGainTableGetFields>& cmd,
                                 Cmd<sAEExpGainTableGetFields>* reply) {
    // The count goes both ways: the engine receives the address of the reply's copy, which starts
    // with the sender's number. The entries themselves are written to the sender's memory, not
    // into the reply.
    reply->p = cmd.p;
    if (cmd.p.type >= kAETableTypeCount || !cmd.p.entries)
        return kAlgoCmdRefused;
    return Engine(cmd.args.channel)
                   ->ExposureGainTableGet(static_cast<eCAETableType>(cmd.p.type), &reply->p.count,
                                          cmd.p.entries, &reply->p.flag)
               ? 0
               : kAlgoCmdRefused;
}

int CAETovra::CmdStableGet(const Cmd<sNoFields>& cmd, Cmd<sAEStableReply>* reply) {
    bool stable = false;
    bool second = false;
    bool third = false;
    Engine(cmd.args.channel)->GetStability(stable, second, third);
    reply->p.stable = stable;
    // The order differs from the engine call: its third result is reported as dark and its second
    // as bright. Swapping the two would compile without a warning, as all three are plain
    // booleans.
    reply->p.dark = third;
    reply->p.bright = second;
    return 0;
}

int CAETovra::CmdSlowSyncFlashSet(const Cmd<sAEU8>& cmd) {
    Engine(cmd.args.channel)->SetSlowSyncFlash(cmd.p.value != 0);
    return 0;
}

int CAETovra::CmdSlowSyncFlashGet(const Cmd<sNoFields>& cmd, Cmd<sAEU8>* reply) {
    bool on = false;
    Engine(cmd.args.channel)->GetSlowSyncFlash(&on);
    reply->p.value = on;
    return 0;
}

int CAETovra::CmdStageDetectEnableSet(const Cmd<sAEU8>& cmd) {
    Engine(cmd.args.channel)->StageDetectEnableSet(cmd.p.value != 0);
    return 0;
}

int CAETovra::CmdStageDetectEnableGet(const Cmd<sNoFields>& cmd, Cmd<sAEU8>* reply) {
    bool on = false;
    Engine(cmd.args.channel)->StageDetectEnableGet(&on);
    reply->p.value = on;
    return 0;
}

int CAETovra::CmdFdaeWeightMultiplierSet(const Cmd<sAES32>& cmd) {
    Engine(cmd.args.channel)->SetFdaeWeightMultiplier(cmd.p.value);
    return 0;
}

int CAETovra::CmdConfigurationInfoSet(const Cmd<sAEConfigurationInfoFields>& cmd) {
    Engine(cmd.args.channel)->SetSensorBlanking(cmd.p.blanking, 0);
    Desc(cmd.args.channel).configurationInfo = cmd.p.flag != 0;
    return 0;
}

int CAETovra::CmdMultiCamSessionSet(const Cmd<sAESessionFields>& cmd) {
    // Sets the sessions of all channels in one go, whatever channel the command names. The loop
    // stops at the shorter of the channel list and the session array.
    for (uint64_t ch = 0; ch < channels && ch < sizeof(cmd.p.sessions); ch++) {
        if (!ChannelInMF(ch))
            continue;
        Rec(ch).session = cmd.p.sessions[ch];
        // A camera that leaves its session counts as not configured, so it no longer affects the
        // read-out offset until CmdEITBoundariesSet gives it a clock again.
        if (cmd.p.sessions[ch] == kNoSession)
            Rec(ch).sensor.pixelClock = 0;
    }
    return 0;
}

// Suspends the master channel for as long as at least one slave runs. Each slave sets its bit here
// and loses it in ChannelCleanUp; when the last bit is gone, MasterRelease resumes the master.
int CAETovra::CmdSuspendAutoResume(const Cmd<sAEAutoSuspendFields>& cmd) {
    const uint64_t master = cmd.p.master;
    const uint64_t slave = cmd.p.slave;
    int status = 0;
    // The master must be a channel of this filter. The slave only has to fit the channel range and
    // the eight-bit mask, so it can be announced before it runs. A channel named as its own slave
    // is accepted without effect.
    if (!ChannelInMF(master) || slave >= channels || slave >= 8) {
        status = kAlgoCmdRefused;
    } else if (master != slave) {
        masterCh = static_cast<uint8_t>(master);
        autoSuspendMask = static_cast<uint8_t>(autoSuspendMask | (1u << slave));
        UpdateSuspendHelper(this, master);
        if (Desc(master).suspendRefused)
            status = kAlgoCmdRefused;
    }
    KFX_ERROR("%s:CmdSuspendAutoResume: autoSuspendMask 0x%x, masterCh %llu, slave %llu\n", Name(),
              autoSuspendMask, static_cast<unsigned long long>(master),
              static_cast<unsigned long long>(slave));
    return status;
}

int CAETovra::CmdautoSuspendMaskGet(const Cmd<sNoFields>&, Cmd<sAEU8>* reply) {
    reply->p.value = autoSuspendMask;
    return 0;
}

int CAETovra::CmdExposureGainSet(const Cmd<CAEManualExposureGainSet>& cmd) {
    const uint64_t ch = cmd.args.channel;
    // Manual values are taken only during ordinary control. ChannelStarted and ChannelCleanUp both
    // clear manualValid, so values never carry over into the next run.
    if (MachineState(ch) != kAEStateRunning)
        return kAlgoCmdRefused;
    Rec(ch).manual = cmd.p;
    Rec(ch).manualValid = true;
    return 0;
}

int CAETovra::CmdDynamicSceneMeteringConfigSet(const Cmd<sCAESceneDynamicMeteringParams>& cmd) {
    Engine(cmd.args.channel)->SetSceneDynamicMeteringParams(&cmd.p);
    return 0;
}

int CAETovra::CmdDynamicSceneMeteringStart(const Cmd<sNoFields>& cmd) {
    Engine(cmd.args.channel)->StartSceneDynamicMetering();
    return 0;
}

int CAETovra::CmdDynamicSceneMeteringStop(const Cmd<sNoFields>& cmd) {
    Engine(cmd.args.channel)->StopSceneDynamicMetering();
    return 0;
}

int CAETovra::CmdTileWeightsSet(const Cmd<sAETileWeightsFields>& cmd) {
    if (!cmd.p.weights)
        return kAlgoCmdRefused;
    Engine(cmd.args.channel)->SetTileWeights(cmd.p.columns, cmd.p.rows, cmd.p.weights);
    return 0;
}

int CAETovra::CmdMeteringModeSet(const Cmd<sAEU32>& cmd) {
    // The number is cast unchecked; the engine decides whether it serves the mode, and its answer
    // becomes the command's status.
    return Engine(cmd.args.channel)->SetMeteringMode(static_cast<MeteringMode>(cmd.p.value))
               ? 0
               : kAlgoCmdRefused;
}

int CAETovra::CmdWindowWeightSet(const Cmd<sAEWindowWeightFields>&) {
    KFX_ERROR("CmdWindowWeightSet receuved \n");
    return 0;
}

// Takes a flicker report and decides whether its frequency is to be used. Reports from the
// photometer are filtered by brightness, by sudden light changes and by frequency before they set
// forcedFlicker; other reports are taken as they come.
int CAETovra::CmdFlickerFreqSet(const Cmd<sAEFlickerFreqFields>& cmd) {
    const uint64_t ch = cmd.args.channel;
    sCAEDesc& d = Desc(ch);
    sCAERec& r = Rec(ch);
    const auto& p = cmd.p;
    // The engine sees the report first, and one it rejects changes nothing in the descriptor or
    // the hold-off.
    if (!r.engine->StoreFlickerMetaData(static_cast<eAEPhotometerDataStatus>(p.status), p.count,
                                        p.values, p.a, p.b))
        return kAlgoCmdRefused;
    uint32_t status = p.status;
    const uint32_t value = p.count != 0 ? p.values[0] : 0;
    // True within half a hertz of the given frequency, limits included: 50.4 Hz is near 50, 50.6
    // Hz is not. The larger value is always the one subtracted from, because the difference is
    // unsigned.
    const auto near = [value](uint32_t hz) {
        const uint32_t target = hz * kHz;
        return (value > target ? value - target : target - value) <= kHz / 2;
    };
    if (r.hasResult) {
        const uint32_t lux = r.resultLux;
        // In low light a reading is less likely to be trusted: channel 2 counts as dark below a
        // lux of 60, the others below 30. A reading under 70 Hz that is near neither 50 nor 60 Hz
        // then has its status set to 0, which matches no case below, so it is ignored.
        const bool dark = ch == 2 ? lux < 60 : lux < 30;
        if (dark && value < 70 * kHz && !near(50) && !near(60))
            status = 0;
        const uint32_t g = lux;
        const uint32_t h = r.previousLux;
        r.previousLux = g;
        const uint32_t m = g < h ? g : h;
        const uint32_t high = g > h ? g : h;
        // The jump allowed between two reports shrinks as the light grows: a factor of 4.0 at lux
        // 0, 3.0 at 8, and 1.5 from 20 upwards. Going from 8 to 30 gives 30 / 9 = 3.3, above 3.0,
        // and arms the hold-off; 100 to 140 gives about 1.39 and does not.
        const float limit = m < 20 ? 4.0f - static_cast<float>(m) / 8.0f : 1.5f;
        // Adding 1 keeps the division valid at lux 0. A jump blocks photometer readings for this
        // report and the next three; the count falls by one with each steady report and reaches 0
        // on the fourth, which is accepted again.
        if (static_cast<float>(high) / static_cast<float>(m + 1) > limit)
            r.flickerHoldOff = 4;
        else if (r.flickerHoldOff > 0)
            r.flickerHoldOff--;
    }
    if (p.photometer != 0) {
        // With status 3, forcedFlicker is set to all ones, except on the three platforms listed,
        // where the previous value stays.
        const uint32_t platform = CAEAFE::platformIdentifier;
        if (status == 3) {
            if (platform != 160 && platform != 161 && platform != 162)
                d.forcedFlicker = 0xFFFFFFFF;
        } else if (status == 1) {
            // Readings less than half a hertz from 50 or 60 Hz are snapped to the exact value. The
            // limits are the 16.16 forms of 49.5 and 50.5 Hz, and of 59.5 and 60.5 Hz, each moved
            // inwards by one unit so that the end points are excluded.
            uint32_t v = value;
            if (v >= 3244033 && v <= 3309567)
                v = 50 * kHz;
            else if (v >= 3899393 && v <= 3964927)
                v = 60 * kHz;
            // Readings from 108 to 109 Hz and from 99.5 to 100.5 Hz are not taken over, nor is
            // anything during the hold-off. forcedFlicker then keeps its earlier value.
            const bool at108 = v >= 108 * kHz && v <= 109 * kHz;
            const bool at100 = v >= 99 * kHz + kHz / 2 && v <= 100 * kHz + kHz / 2;
            if (!at108 && !at100 && r.flickerHoldOff == 0)
                d.forcedFlicker = v;
        }
    } else {
        // A report from elsewhere takes effect immediately: neither the darkness test nor the
        // hold-off applies to it. flickerInUse is also the value CmdControlParamGet returns.
        d.reportedFlicker = value;
        d.flickerInUse = value;
    }
    return 0;
}

int CAETovra::CmdBinningGainLuxThresholdSet(const Cmd<sAEU32Pair>& cmd) {
    Engine(cmd.args.channel)->SetBinningGainLuxThreshold(cmd.p.first, cmd.p.second);
    return 0;
}

int CAETovra::CmdPseudoYWeightSet(const Cmd<sAEPseudoYFields>& cmd) {
    Engine(cmd.args.channel)->SetPseudoYWeight(cmd.p.r, cmd.p.g, cmd.p.b);
    return 0;
}

int CAETovra::CmdFDMeteringConfigSet(const Cmd<sCAEFDExposureParameters>& cmd) {
    Engine(cmd.args.channel)->SetFDMeteringParams(&cmd.p);
    return 0;
}

int CAETovra::CmdFDMeteringConfigGet(const Cmd<sNoFields>& cmd,
                                     Cmd<sCAEFDExposureParameters>* reply) {
    Engine(cmd.args.channel)->GetFDMeteringParams(&reply->p);
    return 0;
}

int CAETovra::CmdGainConvergenceNormalizationSet(const Cmd<sAEU8>& cmd) {
    Engine(cmd.args.channel)->SetGainConvergenceNormalization(cmd.p.value);
    return 0;
}

int CAETovra::CmdGainConvergenceNormalizationGet(const Cmd<sNoFields>& cmd, Cmd<sAEU8>* reply) {
    Engine(cmd.args.channel)->GetGainConvergenceNormalization(&reply->p.value);
    return 0;
}

int CAETovra::CmdFlickerDetecionTuningParamsSet(const Cmd<sAntiFlickerTuningParamters>& cmd) {
    // Tunes the filter's own detector for the channel; the engine is not involved.
    Desc(cmd.args.channel).detector->Tune(cmd.p);
    return 0;
}

int CAETovra::CmdAeBodytectionSet(const Cmd<sAEU8>& cmd) {
    Engine(cmd.args.channel)->SetBodyDetection(cmd.p.value);
    return 0;
}
