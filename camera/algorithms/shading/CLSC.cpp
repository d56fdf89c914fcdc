/*
 * Turns frame metadata into lens-shading records, each holding a base profile, an adjusted
 * profile, the normalisation, the generator's configuration and the state needed to repeat the
 * result. The public setters pack their arguments into commands, and the handlers change the state
 * in the filter's task. Live frames enter through BufferProcessor and replayed ones through
 * ConfigLSC; both end in ProcessLSC, while a new crop produces a record at once through
 * GenerateLS4CroppedImage. Both a calibration and a crop have to be set before a record can be
 * made. The state in alsState carries over from one record to the next, so the order in which it
 * is read and overwritten matters.
 */
#include "camera/algorithms/shading/CLSC.h"

#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/algorithms/filter/trace_mark.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

// Brightness above this counts as this; it is also the brightness of a restart.
constexpr uint32_t kBrightnessCeiling = 110;
// Below this total gain (1.0 = 1) the scene is bright enough to count as the ceiling.
constexpr float kBrightGain = 16.0f;
// A smoothed brightness this close to its target takes the target.
constexpr int32_t kBrightnessSnap = 5;
// Frames after a flash frame during which the weight holds.
constexpr uint8_t kFlashHoldFrames = 3;
// A weight of 1.0 in Q8, which leaves the shading correction at full strength.
constexpr uint32_t kUnityWeight = 256;
// Host blocks before these versions lack the fields read from them.
constexpr uint16_t kHostModulationVersion = 19;
// This version also decides whether the host's mean brightness is read; an older block counts as
// 180.
constexpr uint16_t kHostSuspendVersion = 22;
// An older block is replayed with the colour-temperature method and an empty choice history.
constexpr uint16_t kHostAls2Version = 780;
constexpr uint16_t kHostSplittingVersion = 793;
constexpr uint16_t kHostNormSelectVersion = 806;
constexpr uint32_t kNeutralCCT = 4000;

// A stream's crop that the generator can place: shifts that a word can take.
bool CropValid(const sLSParamsCropped& crop) {
    return crop.horizontalShift < 16 && crop.verticalShift < 16;
}

}  // namespace

// Maps each command id to its handler. The size of 33 is the number of handlers listed, so adding
// or removing a command means changing it here and in the class declaration as well.
constexpr kfx::CommandTable<CLSC, 33> CLSC::kCommands{{
    kfx::Handle<&CLSC::CmdReset>(algo_cmd::kReset),
    kfx::Handle<&CLSC::CmdUpdateSuspend>(algo_cmd::kUpdateSuspend),
    kfx::Handle<&CLSC::CmdUpdateResume>(algo_cmd::kUpdateResume),
    kfx::Handle<&CLSC::CmdPropertyWrite>(algo_cmd::kPropertyWrite),
    kfx::Handle<&CLSC::CmdPropertyRead>(algo_cmd::kPropertyRead),
    kfx::Handle<&CLSC::CmdLSParamsFullImageSet>(lsc_cmd::kLSParamsFullImageSet),
    kfx::Handle<&CLSC::CmdLSParamsCroppedImageSet>(lsc_cmd::kLSParamsCroppedImageSet),
    kfx::Handle<&CLSC::CmdLensShadingEnableSet>(lsc_cmd::kLensShadingEnableSet),
    kfx::Handle<&CLSC::CmdLensShadingEnableGet>(lsc_cmd::kLensShadingEnableGet),
    kfx::Handle<&CLSC::CmdLensShadingModeSet>(lsc_cmd::kLensShadingModeSet),
    kfx::Handle<&CLSC::CmdLensShadingModeGet>(lsc_cmd::kLensShadingModeGet),
    kfx::Handle<&CLSC::CmdALSEnableSet>(lsc_cmd::kALSEnableSet),
    kfx::Handle<&CLSC::CmdALSEnableGet>(lsc_cmd::kALSEnableGet),
    kfx::Handle<&CLSC::CmdALSCCTTableSet>(lsc_cmd::kALSCCTTableSet),
    kfx::Handle<&CLSC::CmdALSCOperationModeSet>(lsc_cmd::kALSCOperationModeSet),
    kfx::Handle<&CLSC::CmdALSPolynomialTableSet>(lsc_cmd::kALSPolynomialTableSet),
    kfx::Handle<&CLSC::CmdALSManualCCTSet>(lsc_cmd::kALSManualCCTSet),
    kfx::Handle<&CLSC::CmdALSCCTFilterSet>(lsc_cmd::kALSCCTFilterSet),
    kfx::Handle<&CLSC::CmdALSCCTThresholdSet>(lsc_cmd::kALSCCTThresholdSet),
    kfx::Handle<&CLSC::CmdALSCCTConvSpeedSet>(lsc_cmd::kALSCCTConvSpeedSet),
    kfx::Handle<&CLSC::CmdALSPolynomialTableGet>(lsc_cmd::kALSPolynomialTableGet),
    kfx::Handle<&CLSC::CmdALSTestPatternSet>(lsc_cmd::kALSTestPatternSet),
    kfx::Handle<&CLSC::CmdALSCCTLimitSet>(lsc_cmd::kALSCCTLimitSet),
    kfx::Handle<&CLSC::CmdALSSuspendUpdates>(lsc_cmd::kALSSuspendUpdates),
    kfx::Handle<&CLSC::CmdLensShadingModulationTableSet>(lsc_cmd::kModulationTableSet),
    kfx::Handle<&CLSC::CmdLSCRawReprocessConfigure>(lsc_cmd::kRawReprocessConfigure),
    kfx::Handle<&CLSC::CmdLSCModulationEnable>(lsc_cmd::kModulationEnable),
    kfx::Handle<&CLSC::CmdLSCTaskPrioritySet>(lsc_cmd::kTaskPrioritySet),
    kfx::Handle<&CLSC::CmdLSCModulationSuspendSet>(lsc_cmd::kModulationSuspendSet),
    kfx::Handle<&CLSC::CmdLSCSplittingEnableSet>(lsc_cmd::kSplittingEnableSet),
    kfx::Handle<&CLSC::CmdLSNormSelectSet>(lsc_cmd::kNormSelectSet),
    kfx::Handle<&CLSC::CmdALSFastmodeEnable>(lsc_cmd::kALSFastmodeEnable),
    kfx::Handle<&CLSC::CmdFlashLSCEnable>(lsc_cmd::kFlashLSCEnable),
}};

// Takes ownership of the generator and the adaptive engine; the destructor deletes both, so they
// have to come from new and may not be shared with another filter.
CLSC::CLSC(const char* name, CObject* parent, int priority, size_t sources, CLensShading* generator,
           CAdaptiveLS* adaptive)
    : CAFilterBase(name, parent, priority, sources, 1, 1),
      pLensShading(generator),
      pAdaptiveLS(adaptive) {}

CLSC::~CLSC() {
    delete pAdaptiveLS;
    delete pLensShading;
}

void CLSC::Info() const {
    CAFilterBase::Info();
    if (InfoOutputter out = InfoOut())
        out("  settingCounter %d\n", static_cast<int>(settingCounter));
}

bool CLSC::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    return CmdFindIn(kCommands, id, paramBytes);
}

unsigned long CLSC::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                           void* params) {
    return kCommands.Dispatch(*this, id, bytes, capacity, params);
}

// Puts the running state back to neutral: brightness at the ceiling, both weights at 1.0 and 4000
// K. The enable flags, the modulation settings and the choice history are read from where they are
// kept. Splitting and the normalisation choice are not touched here, so both callers set them
// afterwards.
void CLSC::StateRefresh() {
    sALS2state als2{};
    pAdaptiveLS->getALS2state(&als2);
    alsState.alsEnabled = pAdaptiveLS->IsEnabled();
    alsState.cct = kNeutralCCT;
    alsState.modulationEnabled = bModulationEnable;
    alsState.modulationMode = static_cast<uint32_t>(modulationMode);
    alsState.brightness = kBrightnessCeiling;
    alsState.weight = kUnityWeight;
    alsState.luxWeight = kUnityWeight;
    alsState.modulationSuspended = bModulationSuspend;
    std::memcpy(alsState.als2History, als2.history, sizeof(alsState.als2History));
    std::memcpy(alsState.als2Ages, als2.ages, sizeof(alsState.als2Ages));
    alsState.alsMethod = als2.method;
}

void CLSC::Initialization() {
    lensShadingMode = eLSMode::Regular;
    bCroppedValid = false;
    bNormalizedGains = false;
    brightnessRange[0] = kBrightnessCeiling;
    brightnessRange[1] = 0;
    weightRange[0] = kUnityWeight;
    weightRange[1] = 1;
    weightOverride = kUnityWeight;
    bWeightOverride = false;
    bModulationEnable = true;
    // The modulation flags and mode have to be set before StateRefresh below, which copies them
    // into alsState.
    bModulationSuspend = false;
    modulationMode = eLSModulationMode::Brightness;
    flashCountdown = 0;
    bForceRegenerate = true;
    StateRefresh();
    alsState.bSplitting = 0;
    alsState.normSelect = 0;
    debugFlags = 0;
    bSettingChanged = true;
    settingCounter = 0;
    // Until a calibration arrives, ProcessLSC answers frames with an empty message and a new crop
    // makes no record.
    calibrationValid = false;
    bPendingSplit = pendingSplit = false;
    bPendingNormSelect = false;
    pendingNormSelect = 0;
}

void CLSC::Started() {
    StateRefresh();
    // The values last asked for take effect at the start, whether or not a frame has consumed them
    // yet; the forced regeneration then builds the first profiles with them.
    alsState.bSplitting = pendingSplit;
    alsState.normSelect = pendingNormSelect;
    bForceRegenerate = true;
    CAFilterBase::Started();
}

// The setters.

int CLSC::LSParamsFullImageSet(const sCIspCmdTovraChLSCConfigure* config, size_t bytes) {
    // The record travels as a pointer and a size, so it has to stay readable until the handler has
    // checked it.
    return kfx::Call(*this, lsc_cmd::kLSParamsFullImageSet,
                     sLscHostRecordCmd{1, config, static_cast<uint32_t>(bytes)});
}

// As in the other setters, nothing is changed here: the arguments go into a command, with the
// immediate flag first, and the handler applies them in the filter's task. The return value is the
// status of the command.
int CLSC::LSParamsCroppedImageSet(const sLSParamsCropped& crop, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kLSParamsCroppedImageSet, sLscCropCmd{immediate, crop});
}

int CLSC::LensShadingEnableSet(bool on, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kLensShadingEnableSet, sLscFlagCmd{immediate, on});
}

int CLSC::LensShadingModeSet(eLSMode mode, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kLensShadingModeSet,
                     sLscWordCmd{immediate, static_cast<uint32_t>(mode)});
}

int CLSC::LensShadingModulationTableSet(const sLSCModulationTable& table,
                                        const sLSCLuxModulationTable& lux) {
    return kfx::Call(*this, lsc_cmd::kModulationTableSet, sLscModulationTablesCmd{1, table, lux});
}

int CLSC::ALSEnableSet(bool on, eCIspALSMethod method, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSEnableSet, sLscAlsEnableCmd{immediate, on, method});
}

int CLSC::ALSPolynomialTableSet(uint8_t reference, uint8_t count, uint32_t cct,
                                const int64_t* coefficients, bool immediate) {
    sLscPolynomialCmd p{immediate, reference, count, cct, {}};
    // Checked before the copy, which would otherwise run past the command's array. Coefficients
    // beyond the count are sent as zero.
    if (count > kALSPolyMaxCoefficients)
        return kAlgoCmdRefused;
    for (size_t i = 0; i < count; i++)
        p.coefficients[i] = coefficients[i];
    return kfx::Call(*this, lsc_cmd::kALSPolynomialTableSet, p);
}

int CLSC::ALSPolynomialTableGet(uint8_t reference, uint8_t* count, uint32_t* cct,
                                int64_t* coefficients) {
    sLscPolynomialCmd reply{};
    const int status = kfx::Call(*this, lsc_cmd::kALSPolynomialTableGet,
                                 sLscPolynomialCmd{1, reference, 0, 0, {}}, &reply);
    // The outputs are written on success and left alone otherwise. The caller's array needs room
    // for kALSPolyMaxCoefficients values, the most that the loop copies.
    if (status == 0) {
        *count = reply.count;
        *cct = reply.cct;
        for (size_t i = 0; i < reply.count && i < kALSPolyMaxCoefficients; i++)
            coefficients[i] = reply.coefficients[i];
    }
    return status;
}

int CLSC::ALSCOperationModeSet(eALSCOpMode mode, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSCOperationModeSet,
                     sLscWordCmd{immediate, static_cast<uint32_t>(mode)});
}

int CLSC::ALSManualCCTSet(uint32_t enable, uint32_t cct, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSManualCCTSet, sLscPairCmd{immediate, enable, cct});
}

int CLSC::ALSCCTFilterSet(eALSCCCTFilter filter, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSCCTFilterSet,
                     sLscWordCmd{immediate, static_cast<uint32_t>(filter)});
}

int CLSC::ALSCCTThresholdSet(uint32_t kelvin, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSCCTThresholdSet, sLscWordCmd{immediate, kelvin});
}

int CLSC::ALSCCTConvSpeedSet(uint32_t a, uint32_t b, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSCCTConvSpeedSet, sLscPairCmd{immediate, a, b});
}

int CLSC::ALSTestPatternSet(eALSTestPattern pattern, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSTestPatternSet,
                     sLscWordCmd{immediate, static_cast<uint32_t>(pattern)});
}

int CLSC::ALSCCTLimitSet(uint32_t low, uint32_t high, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSCCTLimitSet, sLscPairCmd{immediate, low, high});
}

int CLSC::ALSSuspend(bool immediate) {
    // Suspending and resuming share one command and differ in its flag.
    return kfx::Post(*this, lsc_cmd::kALSSuspendUpdates, sLscFlagCmd{immediate, 1});
}

int CLSC::ALSResume(bool immediate) {
    return kfx::Post(*this, lsc_cmd::kALSSuspendUpdates, sLscFlagCmd{immediate, 0});
}

int CLSC::ALSFastmodeEnable(bool on, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kALSFastmodeEnable, sLscFlagCmd{immediate, on});
}

int CLSC::FlashLSCEnable(bool on, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kFlashLSCEnable, sLscFlagCmd{immediate, on});
}

// Hands up to three buffers, any of which may be null, to the filter's task for a replay. Each
// gets a reference that travels with the command, and the handler drops it once ConfigLSC has
// returned.
int CLSC::ConfigRawReprocessLSC(CBuffer* meta, CBuffer* host, CBuffer* record, bool immediate) {
    CBuffer* const buffers[] = {meta, host, record};
    // The references are taken before sending, because the handler may already have released them
    // by the time the call returns.
    for (CBuffer* b : buffers)
        if (b)
            b->Retain();
    const int status = kfx::Call(*this, lsc_cmd::kRawReprocessConfigure,
                                 sLscReprocessCmd{immediate, meta, host, record});
    // A command that never ran leaves its references with the sender.
    if (status == kCmdQueueFull || status == kCmdNoTask || status == kCmdTimedOut ||
        status == kfx::kCmdUnknown || status == kfx::kCmdBadSize)
        for (CBuffer* b : buffers)
            if (b)
                b->Release();
    return status;
}

int CLSC::LSCModulationEnableSet(uint8_t on, bool immediate) {
    return kfx::Call(*this, lsc_cmd::kModulationEnable, sLscFlagCmd{immediate, on});
}

int CLSC::LSCModulationSuspendSet(uint8_t on, bool immediate) {
    return kfx::Post(*this, lsc_cmd::kModulationSuspendSet, sLscFlagCmd{immediate, on});
}

// Acts on the task directly, without a command, and returns the old priority so that the caller
// can put it back.
int CLSC::AdjustTaskPriority(int priority) {
    const int old = kfx::os::TaskPriority(Task());
    kfx::os::TaskPrioritySet(Task(), priority);
    return old;
}

// The handlers, in the filter's task.

int CLSC::CmdReset(const sAlgoCmd&) {
    return 0;
}

int CLSC::CmdUpdateSuspend(const sAlgoCmd&) {
    SuspendedSet(true);
    return 0;
}

int CLSC::CmdUpdateResume(const sAlgoCmd&) {
    SuspendedSet(false);
    return 0;
}

int CLSC::CmdPropertyWrite(const sAlgoPropertyCmd& p) {
    switch (p.property) {
    case kLscWeightOverride:
        weightOverride = p.value;
        // Values from 0 to 256 switch the override on, 256 being 1.0. A larger value switches it
        // off, and the weight is computed again from the next frame.
        bWeightOverride = p.value < 257;
        break;
    case kLscBrightnessRange:
        // The high half is the first end of the range and the low half the second: 0x006E0014 sets
        // 110 and 20.
        brightnessRange[0] = p.value >> 16;
        brightnessRange[1] = p.value & 0xFFFF;
        break;
    case kLscWeightRange:
        weightRange[0] = p.value >> 16;
        weightRange[1] = p.value & 0xFFFF;
        break;
    case kLscDebugFlags:
        debugFlags = p.value;
        break;
    case kLscSplitting:
        // Only noted here. The value enters alsState when the next record is made, where it also
        // forces new profiles, so a change never lands halfway through a frame.
        pendingSplit = p.value != 0;
        bPendingSplit = true;
        return 0;
    case kLscNormSelect:
        pendingNormSelect = p.value;
        bPendingNormSelect = true;
        return 0;
    default:
        break;
    }
    bSettingChanged = true;
    return 0;
}

// The reply starts as a copy of the request, so an unknown property comes back with the value it
// was sent with. For splitting and the normalisation choice the answer is the value last asked
// for, which may not be in use yet.
int CLSC::CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply) {
    *reply = p;
    switch (p.property) {
    case kLscWeightOverride:
        reply->value = weightOverride;
        break;
    case kLscBrightnessRange:
        // Packed the way CmdPropertyWrite unpacks it. The mask keeps the second value out of the
        // upper half.
        reply->value = brightnessRange[0] << 16 | (brightnessRange[1] & 0xFFFF);
        break;
    case kLscWeightRange:
        reply->value = weightRange[0] << 16 | (weightRange[1] & 0xFFFF);
        break;
    case kLscDebugFlags:
        reply->value = debugFlags;
        break;
    case kLscSplitting:
        reply->value = pendingSplit;
        break;
    case kLscNormSelect:
        reply->value = pendingNormSelect;
        break;
    default:
        break;
    }
    return 0;
}

int CLSC::CmdLSParamsFullImageSet(const sLscHostRecordCmd& p) {
    // The record is checked into a local, so a refused one leaves the previous calibration in
    // force.
    sLSCalibration checked{};
    if (!sLSCalibration::Make(p.record, p.bytes, &checked)) {
        KFX_ERROR("%s: lens-shading calibration of %u bytes refused\n", Name(), p.bytes);
        return kAlgoCmdRefused;
    }
    calibration = checked;
    calibrationValid = true;
    // The generator and the adaptive engine both need the new geometry, and the calibration has to
    // be stored before it is passed on. No record is made here; that waits for a crop or a frame.
    pLensShading->SetLSParamFullImage(calibration, bNormalizedGains);
    pAdaptiveLS->SetParamsFullImage(calibration.width, calibration.height);
    const auto& g = calibration.Geometry();
    pAdaptiveLS->SetCameraChannel(calibration.channelKind, calibration.width, calibration.height,
                                  g.cellWidth, g.cellHeight, g.gridWidth, g.gridHeight);
    return 0;
}

int CLSC::CmdLSParamsCroppedImageSet(const sLscCropCmd& p) {
    if (!CropValid(p.crop))
        return kAlgoCmdRefused;
    // The crop is kept even if no record can be made now, for want of a calibration or a free
    // buffer. From here on frames are no longer turned away for lack of a crop.
    bCroppedValid = true;
    croppedParams = p.crop;
    GenerateLS4CroppedImage(croppedParams);
    return 0;
}

int CLSC::CmdLensShadingEnableSet(const sLscFlagCmd& p) {
    // This gates live frames and replays; a new crop still produces its record while shading is
    // disabled.
    bLensShadingEnable = p.on != 0;
    return 0;
}

int CLSC::CmdLensShadingEnableGet(const sAlgoCmd&, sLscFlagCmd* reply) {
    reply->on = bLensShadingEnable;
    return 0;
}

int CLSC::CmdLensShadingModeSet(const sLscWordCmd& p) {
    const auto mode = static_cast<eLSMode>(p.value);
    // Set first, because both the generator's setup and the regeneration below read it. Without a
    // calibration the mode is simply remembered, and CmdLSParamsFullImageSet uses it later.
    bNormalizedGains = mode == eLSMode::Normalised;
    if (mode != lensShadingMode && calibrationValid) {
        pLensShading->SetLSParamFullImage(calibration, bNormalizedGains);
        if (bCroppedValid)
            GenerateLS4CroppedImage(croppedParams);
    }
    lensShadingMode = mode;
    return 0;
}

int CLSC::CmdLensShadingModeGet(const sAlgoCmd&, sLscWordCmd* reply) {
    reply->value = static_cast<uint32_t>(lensShadingMode);
    return 0;
}

int CLSC::CmdALSEnableSet(const sLscAlsEnableCmd& p) {
    pAdaptiveLS->SetEnable(p.enable != 0, p.method);
    return 0;
}

int CLSC::CmdALSEnableGet(const sAlgoCmd&, sLscFlagCmd* reply) {
    bool on = false;
    pAdaptiveLS->GetEnable(&on);
    reply->on = on;
    return 0;
}

int CLSC::CmdALSCCTTableSet(const sLscCctTableCmd& p) {
    return pAdaptiveLS->SetCCTTableForALS(p.count, p.cct) ? 0 : kAlgoCmdRefused;
}

int CLSC::CmdALSCOperationModeSet(const sLscWordCmd& p) {
    pAdaptiveLS->SetALSCOperationMode(static_cast<eALSCOpMode>(p.value));
    return 0;
}

int CLSC::CmdALSPolynomialTableSet(const sLscPolynomialCmd& p) {
    return pAdaptiveLS->SetALSPolynomialTable(p.reference, p.count, p.cct, p.coefficients)
               ? 0
               : kAlgoCmdRefused;
}

int CLSC::CmdALSManualCCTSet(const sLscPairCmd& p) {
    pAdaptiveLS->SetALSManualCCT(p.first, p.second);
    return 0;
}

int CLSC::CmdALSCCTFilterSet(const sLscWordCmd& p) {
    pAdaptiveLS->SetCCTFilter(static_cast<eALSCCCTFilter>(p.value));
    return 0;
}

int CLSC::CmdALSCCTThresholdSet(const sLscWordCmd& p) {
    pAdaptiveLS->SetCCTDeltaThres(p.value);
    return 0;
}

int CLSC::CmdALSCCTConvSpeedSet(const sLscPairCmd& p) {
    return pAdaptiveLS->SetCCTConvSpeed(p.first, p.second) ? 0 : kAlgoCmdRefused;
}

int CLSC::CmdALSPolynomialTableGet(const sLscPolynomialCmd& p, sLscPolynomialCmd* reply) {
    *reply = p;
    return pAdaptiveLS->GetALSPolynomialTable(p.reference, &reply->count, &reply->cct,
                                              reply->coefficients)
               ? 0
               : kAlgoCmdRefused;
}

int CLSC::CmdALSTestPatternSet(const sLscWordCmd& p) {
    const auto pattern = static_cast<eALSTestPattern>(p.value);
    // Two patterns are acted on: LeftHalf switches the half correction on and Whole switches it
    // off. Other values are accepted and change nothing.
    if (pattern == eALSTestPattern::Whole || pattern == eALSTestPattern::LeftHalf)
        pAdaptiveLS->EnableHalfALSC(pattern == eALSTestPattern::LeftHalf);
    return 0;
}

int CLSC::CmdALSCCTLimitSet(const sLscPairCmd& p) {
    pAdaptiveLS->SetCCTLimits(p.first, p.second);
    return 0;
}

int CLSC::CmdALSSuspendUpdates(const sLscFlagCmd& p) {
    pAdaptiveLS->SuspendALSUpdates(p.on != 0);
    return 0;
}

int CLSC::CmdLensShadingModulationTableSet(const sLscModulationTablesCmd& p) {
    // The counts are checked before anything is stored, because later code indexes the tables with
    // count - 1. The brightness table needs at least one entry, while an empty lux table is
    // allowed and switches the lux limit off.
    if (p.brightness.count < 1 || p.brightness.count > 3 || p.lux.count > 3)
        return kAlgoCmdRefused;
    modulationTable = p.brightness;
    luxModulationTable = p.lux;
    modulationTableSet = true;
    // The brightness table runs from the brightest entry to the darkest, so its first and last
    // entries are the ends of the ranges.
    weightRange[0] = modulationTable.weight[0];
    weightRange[1] = modulationTable.weight[modulationTable.count - 1];
    brightnessRange[0] = modulationTable.brightness[0];
    brightnessRange[1] = modulationTable.brightness[modulationTable.count - 1];
    return 0;
}

int CLSC::CmdLSCRawReprocessConfigure(const sLscReprocessCmd& p) {
    ConfigLSC(p.meta, p.host, p.record);
    // Drops the references that ConfigRawReprocessLSC took. This happens on every path, since
    // ConfigLSC may return early without making a record.
    for (CBuffer* b : {p.meta, p.host, p.record})
        if (b)
            b->Release();
    return 0;
}

int CLSC::CmdLSCModulationEnable(const sLscFlagCmd& p) {
    bModulationEnable = p.on != 0;
    return 0;
}

int CLSC::CmdLSCTaskPrioritySet(const sLscWordCmd& p) {
    kfx::os::TaskPrioritySet(0, static_cast<int>(p.value));
    return 0;
}

int CLSC::CmdLSCModulationSuspendSet(const sLscFlagCmd& p) {
    bModulationSuspend = p.on != 0;
    return 0;
}

int CLSC::CmdLSCSplittingEnableSet(const sLscFlagCmd& p) {
    pendingSplit = p.on != 0;
    bPendingSplit = true;
    return 0;
}

int CLSC::CmdLSNormSelectSet(const sLscWordCmd& p) {
    // Waits for the next record, as the property of the same meaning does.
    pendingNormSelect = p.value;
    bPendingNormSelect = true;
    return 0;
}

int CLSC::CmdALSFastmodeEnable(const sLscFlagCmd& p) {
    pAdaptiveLS->ALSFastmodeEnable(p.on != 0);
    return 0;
}

int CLSC::CmdFlashLSCEnable(const sLscFlagCmd& p) {
    pLensShading->FlashLSCEnable(p.on != 0);
    return 0;
}

// Frames.

sLsConfigMeta CLSC::ConfigMetaFromFrame(const sMetaData& meta) {
    sLsConfigMeta m{};
    // The three gains are in Q8; ProcessLSC multiplies them, so 256 in all three is a total gain
    // of 1.0.
    m.gainA = meta.ae.analogGain;
    m.gainB = meta.ae.sensorDigitalGain;
    m.gainC = meta.ae.digitalGain;
    m.lux = meta.ae.luxEstimate;
    // A negative brightness counts as 0, since the cast alone would turn it into a huge value and
    // so into the ceiling.
    m.brightness = meta.ae.brightness < 0 ? 0 : static_cast<uint32_t>(meta.ae.brightness);
    // The white balance's temperature may be followed once it has run.
    m.cctValid = meta.awb.updated != 0 ? 1 : 0;
    // Held at 65535 to fit 16 bits; a plain cast would wrap a higher temperature round to a low
    // one.
    m.cct = static_cast<uint16_t>(meta.awb.cct > 0xFFFF ? 0xFFFF : meta.awb.cct);
    m.flashFrame = meta.flash.flashFrame;
    m.feWindow[0] = static_cast<uint32_t>(meta.fsclInRect.x);
    m.feWindow[1] = static_cast<uint32_t>(meta.fsclInRect.y);
    m.feWindow[2] = meta.fsclInRect.width;
    m.feWindow[3] = meta.fsclInRect.height;
    return m;
}

// Looks the weight up by brightness, in straight lines between entries that run from bright to
// dark. Beyond either end the end's weight holds, and without a table the weight is 1.0. With
// entries of 110 and 50 weighing 256 and 128, a brightness of 95 gives (256 x 45 + 128 x 15) / 60
// = 224.
uint32_t CLSC::ComputeModulationWeight(uint32_t b) const {
    if (!modulationTableSet)
        return kUnityWeight;
    const auto& t = modulationTable;
    const uint32_t n = t.count < 1 ? 1 : (t.count > 3 ? 3 : t.count);
    if (b >= t.brightness[0])
        return t.weight[0];
    if (b <= t.brightness[n - 1])
        return t.weight[n - 1];
    for (uint32_t i = 1; i < n; i++) {
        if (t.brightness[i] <= b) {
            // Each weight is multiplied by the distance to the opposite entry, so the nearer entry
            // counts for more.
            const int64_t toLower = static_cast<int64_t>(b) - t.brightness[i];
            const int64_t toUpper = static_cast<int64_t>(t.brightness[i - 1]) - b;
            const int64_t sum =
                (toLower < 0 ? -toLower : toLower) + (toUpper < 0 ? -toUpper : toUpper);
            // The sum is zero when two neighbouring entries are equal to b; taking the lower
            // entry's weight avoids a division by zero.
            return static_cast<uint32_t>(
                sum == 0 ? t.weight[i]
                         : (int64_t{t.weight[i - 1]} * (toLower < 0 ? -toLower : toLower) +
                            int64_t{t.weight[i]} * (toUpper < 0 ? -toUpper : toUpper)) /
                               sum);
        }
    }
    return kUnityWeight;
}

// Sends one record downstream without waiting, so a full output costs the record and not the
// task's time. A null buffer still makes a message with one empty entry, which tells the receiver
// that the frame has no record. The caller keeps its own reference and releases it afterwards,
// whether or not the message got through.
void CLSC::RecordPost(CBuffer* buffer) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = buffer;
    if (buffer) {
        // The size is set and the cached writes are flushed before the message goes out, since the
        // receiver may read the buffer as soon as it has it.
        buffer->PayloadSet(buffer->PlaneSize(0));
        buffer->WriteBack();
    }
    if (Deliver(kRecordOutput, &message, kfx::os::kNoWait) != 0)
        KFX_WARN("%s: lens-shading record %u dropped, \"LSCOut\" is full\n", Name(),
                 settingCounter);
}

// Makes one record. The reference is an earlier record, or null, which forces new profiles; a
// request of 0 restarts the brightness smoothing. A replay repeats the weight and temperature
// found in alsState, while a live frame moves them on. Profiles are generated again only when
// something they depend on has changed, but the adaptive correction is applied to the record after
// either path.
void CLSC::ProcessLSC(const sLsConfigMeta& meta, const sLensShadingMeta* reference,
                      const uint32_t* request, bool reprocess) {
    CBufferPool* pool = Pool(0);
    // Does not wait: with no free buffer the frame goes without a record rather than holding up
    // the task.
    CBuffer* buffer = pool ? pool->Get(kfx::os::kNoWait) : nullptr;
    if (buffer && buffer->PlaneSize(0) < sizeof(sLensShadingMeta)) {
        KFX_ERROR("%s: record buffers of %u bytes are too small\n", Name(), buffer->PlaneSize(0));
        buffer->Release();
        buffer = nullptr;
    }
    if (!buffer || !calibrationValid) {
        // Every frame is answered; without a buffer or a calibration it gets no record.
        if (buffer)
            buffer->Release();
        RecordPost(nullptr);
        return;
    }
    auto* record = static_cast<sLensShadingMeta*>(buffer->PlaneAddress(0));

    // Read after the early return above, so a change asked for during a frame without a buffer
    // stays pending. The copies outlive the flags, which the regeneration clears.
    const bool splitApplied = bPendingSplit;
    const bool normApplied = bPendingNormSelect;
    if (bPendingSplit)
        alsState.bSplitting = pendingSplit;
    if (bPendingNormSelect)
        alsState.normSelect = pendingNormSelect;

    const uint32_t brightness =
        meta.brightness < kBrightnessCeiling ? meta.brightness : kBrightnessCeiling;
    // The countdown is 3 on the flash frame itself, then 2 and 1 on the two frames after it, which
    // are frozen as well. On the third it reaches 0 and modulation moves again. Another flash
    // frame starts it afresh.
    if (meta.flashFrame == 1)
        flashCountdown = kFlashHoldFrames;
    else if (flashCountdown != 0)
        flashCountdown--;
    // Three Q8 factors carry 24 fraction bits, hence the division by 2^24: 512, 256 and 256 give
    // 2.0. The first cast makes the whole product a double, so it cannot overflow an integer.
    const auto gain =
        static_cast<float>(static_cast<double>(meta.gainA) * meta.gainB * meta.gainC / 16777216.0);

    // The modulation weight, from the smoothed brightness and the lux level.
    const bool modulating =
        !alsState.bSplitting && (bModulationEnable || alsState.modulationEnabled);
    const bool frozen = bModulationSuspend || flashCountdown != 0 || alsState.modulationSuspended;
    uint32_t weight = kUnityWeight;
    uint32_t smoothed = brightness;
    uint32_t previous = alsState.brightness;
    uint32_t target = brightness;
    bool alsOn = false;
    if (bWeightOverride) {
        weight = weightOverride;
    } else if (modulating) {
        // A request of 0 makes the smoothing start at this frame's own brightness instead of
        // drifting there from an older one.
        if (request && *request == 0)
            previous = brightness;
        alsOn = alsState.alsEnabled != 0;
        // Both the weight and the smoothed brightness stand still, so that after a freeze the
        // smoothing goes on from where it stopped.
        if (reprocess || frozen) {
            weight = alsState.weight;
            smoothed = previous;
        } else {
            // At a low total gain the measured brightness is set aside and the ceiling becomes the
            // target.
            target = gain < kBrightGain ? kBrightnessCeiling : brightness;
            const uint32_t k = modulationTableSet ? modulationTable.smoothing : 256;
            // A Q8 blend, rounded: with k = 64, a previous value of 110 and a target of 50 it
            // gives (3200 + 21120 + 128) >> 8 = 95. Without a table k is 256 and the target is
            // taken at once.
            const uint32_t s = (k * target + (256 - k) * previous + 128) >> 8;
            const int32_t error = static_cast<int32_t>(s) - static_cast<int32_t>(target);
            // The rounding would otherwise stop the approach short. With k = 64, a value of 51 and
            // a target of 50, the blend gives 51 again on each frame; the snap closes that gap.
            smoothed = (error < kBrightnessSnap && error > -kBrightnessSnap) ? target : s;
            weight = ComputeModulationWeight(smoothed);
            const auto& lux = luxModulationTable;
            // The lux table runs from dark to bright, the reverse of the brightness table. Levels
            // outside it take the end values, and those between two entries are interpolated.
            if (modulationTableSet && lux.count >= 1) {
                const size_t n = lux.count > 3 ? 3 : lux.count;
                const auto at = static_cast<float>(meta.lux);
                float v = lux.value[0];
                if (at >= lux.lux[n - 1]) {
                    v = lux.value[n - 1];
                } else if (at > lux.lux[0]) {
                    for (size_t i = 1; i < n; i++) {
                        if (at <= lux.lux[i]) {
                            const float span = lux.lux[i] - lux.lux[i - 1];
                            // Two entries at the same level would divide by zero, so the upper one
                            // is taken.
                            const float f = span == 0 ? 1.0f : (at - lux.lux[i - 1]) / span;
                            v = lux.value[i - 1] + f * (lux.value[i] - lux.value[i - 1]);
                            break;
                        }
                    }
                }
                // Six tenths of the new value and four tenths of the old one, so the limit follows
                // the light over several frames. With v = 0.5 and an old weight of 256 the sum is
                // 76.8 + 102.4 + 0.5 = 179.7 before the cast.
                const float next =
                    v * 256.0f * 0.6f + static_cast<float>(alsState.luxWeight) * 0.4f + 0.5f;
                alsState.luxWeight = platform::SaturateCast<uint32_t>(next);
                // The stricter of the two limits holds; the lux weight can lower the result but
                // not raise it.
                weight = weight < alsState.luxWeight ? weight : alsState.luxWeight;
            }
        }
    }
    // This bit of the debug flags prints the modulation of each processed frame. A gain of zero is
    // caught first, since the brightness is divided by it.
    if (debugFlags & 0x10) {
        const float lit =
            gain == 0 ? 0.0f : static_cast<float>(meta.brightness) / 16.0f / gain * 256.0f;
        CLogger::Print(
            "brightness: %8d - %8d(%08x) tg %8d(%08x) p = %8d  c = %8d  i = %8d  m = "
            "%8d\n",
            static_cast<int>(meta.brightness), static_cast<int>(lit), static_cast<unsigned>(lit),
            static_cast<int>(gain * 256.0f), static_cast<unsigned>(gain * 256.0f),
            static_cast<int>(previous), static_cast<int>(target), static_cast<int>(smoothed),
            static_cast<int>(weight));
    }

    uint32_t cct = alsState.cct;
    bool redo = false;
    // On a live frame UpdateT may move the temperature and tells whether the correction has to
    // follow. A replay leaves the recorded temperature alone, or it would not reproduce its frame.
    if (alsOn && !reprocess)
        redo = pAdaptiveLS->UpdateT(meta, &cct);
    else if (reprocess)
        redo = alsOn;

    // Only the two shifts are compared, between the profile the reference was made with and the
    // current crop.
    const bool cropChanged =
        reference && (reference->baseProfile.horizontalShift != croppedParams.horizontalShift ||
                      reference->baseProfile.verticalShift != croppedParams.verticalShift);
    // The weight is compared with that of the previous record, which is why alsState.weight may
    // not be overwritten until further down. A missing reference is on the list because the other
    // branch copies the normalisation from it.
    const bool regenerate = weight != alsState.weight || cropChanged || bForceRegenerate ||
                            reprocess || splitApplied || normApplied || !reference;
    if (regenerate) {
        // The front-end window is taken over together with a regeneration; a window that moves by
        // itself does not trigger one.
        croppedParams.fesX = meta.feWindow[0];
        croppedParams.fesY = meta.feWindow[1];
        croppedParams.fesWidth = meta.feWindow[2];
        croppedParams.fesHeight = meta.feWindow[3];
        // The requests are cleared here, where they are fulfilled, and not on the path that reuses
        // the kept profiles.
        bForceRegenerate = false;
        bPendingSplit = false;
        bPendingNormSelect = false;
        pLensShading->GenerateLSParamFESCroppedImage(calibration, croppedParams, bNormalizedGains);
        const float headroom = alsOn ? 1.1f : 1.0f;
        // The base profile is generated at full weight and without normalised gains. The adjusted
        // one takes the modulation weight and the gain mode, and it alone goes through the
        // normalisation below.
        pLensShading->GenerateLSProfile(calibration, croppedParams, false, headroom, kUnityWeight,
                                        false, &record->baseProfile);
        pLensShading->GenerateLSProfile(calibration, croppedParams, bNormalizedGains, headroom,
                                        static_cast<uint16_t>(weight > 0xFFFF ? 0xFFFF : weight),
                                        true, &record->adjustedProfile);
        CLensShading::NormalizeAdjustedProfile(&record->adjustedProfile, alsState.bSplitting != 0,
                                               static_cast<eLSNormSelect>(alsState.normSelect),
                                               bNormalizedGains, record->normTable,
                                               &record->normType);
        // The profiles are kept before the adaptive correction is applied. If they were kept after
        // it, a later frame that reuses them would be corrected twice.
        pLensShading->SetBaseProfile(&record->baseProfile);
        pLensShading->SetAdjustedProfile(&record->adjustedProfile);
    } else {
        // The kept profiles stand: the record takes them as they are.
        pLensShading->GetBaseProfile(&record->baseProfile);
        pLensShading->GetAdjustedProfile(&record->adjustedProfile);
        // The reference cannot be null here, as a missing one leads to the other branch.
        record->normType = reference->normType;
        // The size is computed from the profile and capped at the table's capacity, so the copy
        // stays within both tables.
        const size_t points =
            size_t{record->adjustedProfile.tableWidth} * record->adjustedProfile.tableHeight;
        std::memcpy(record->normTable, reference->normTable,
                    (points < kLSMaxGridPoints ? points : kLSMaxGridPoints) * sizeof(uint16_t));
    }

    // From here on alsState describes this record. The comparisons above needed the old values, so
    // these assignments may not move up.
    alsState.alsEnabled = alsOn;
    alsState.cct = cct;
    alsState.modulationEnabled = bModulationEnable;
    alsState.modulationMode = static_cast<uint32_t>(modulationMode);
    alsState.brightness = smoothed;
    alsState.weight = weight;
    alsState.modulationSuspended = bModulationSuspend;
    // A replay keeps the method and choice history it was given. A live frame takes the engine's,
    // as they stand before ApplyALS2 runs below.
    if (!reprocess) {
        sALS2state als2{};
        pAdaptiveLS->getALS2state(&als2);
        std::memcpy(alsState.als2History, als2.history, sizeof(alsState.als2History));
        std::memcpy(alsState.als2Ages, als2.ages, sizeof(alsState.als2Ages));
        alsState.alsMethod = als2.method;
    }
    // Copied once the state is complete, because ConfigLSC later restores alsState from this field
    // to repeat the frame.
    record->state = alsState;

    // The kept profiles are uncorrected; the correction goes into every record while it is on.
    AlgoTraceMark(FWMARK_EVENT_B_ALS, "B_ALS");
    const bool thumbnailMethod = pAdaptiveLS->Method() == eCIspALSMethod::Thumbnail;
    // The means are passed on in Q12, so a ratio of 1.0 becomes 4096.
    const auto q12 = [](float v) { return platform::SaturateCast<uint32_t>(v * 4096.0f); };
    record->als2Values[0] = q12(meanR);
    record->als2Values[1] = q12(meanB);
    // A replay has no thumbnail statistics, so the ratios and masks are null and the first entry
    // of the history says which candidate to apply. The method comes from the restored state and
    // not from the engine's present setting.
    if (reprocess && alsState.alsMethod == static_cast<uint32_t>(eCIspALSMethod::Thumbnail)) {
        pAdaptiveLS->ApplyALS2(0, 0, alsState.als2History[0], &record->adjustedProfile, nullptr,
                               nullptr, nullptr, nullptr, true, bNormalizedGains);
        pAdaptiveLS->ApplyALS2BaseProfile(alsState.als2History[0], &record->baseProfile, true,
                                          false, croppedParams.halfResTable != 0);
    } else if (reprocess) {
        if (redo)
            pAdaptiveLS->UpdateALS(cct, &record->adjustedProfile);
    } else if (thumbnailMethod) {
        // An index of -1 names no candidate and leaves the choice to the engine, which gets this
        // frame's statistics.
        pAdaptiveLS->ApplyALS2(record->als2Values[0], record->als2Values[1], -1,
                               &record->adjustedProfile, ratioR, ratioB, maskR, maskB, false,
                               bNormalizedGains);
        pAdaptiveLS->ApplyALS2BaseProfile(-1, &record->baseProfile, false, false,
                                          croppedParams.halfResTable != 0);
    } else if (redo || alsOn) {
        pAdaptiveLS->UpdateALS(cct, &record->adjustedProfile);
    }
    AlgoTraceMark(FWMARK_EVENT_E_ALS, "E_ALS");

    // The configuration is derived from the profiles in the record, so this has to follow the last
    // change to them.
    pLensShading->GetLSConfigsFromProfiles(record);
    settingCounter++;
    record->settingCounter = settingCounter;
    record->cropChanged = cropChanged ? 1 : 0;
    std::memcpy(record->feWindow, meta.feWindow, sizeof(record->feWindow));
    RecordPost(buffer);
    // Gives back the reference that came from the pool; after this the record may no longer be
    // touched.
    buffer->Release();
    bSettingChanged = false;
}

// Produces a record straight away for a new crop or gain mode, without waiting for a frame. It
// uses the weight and temperature that the last record left behind. If there is no calibration, no
// free buffer or too small a buffer it returns without posting anything, unlike ProcessLSC, which
// posts an empty message.
void CLSC::GenerateLS4CroppedImage(const sLSParamsCropped& crop) {
    CBufferPool* pool = Pool(0);
    // The calibration is tested first, so that no buffer is taken from the pool in vain.
    CBuffer* buffer = pool && calibrationValid ? pool->Get(kfx::os::kNoWait) : nullptr;
    if (!buffer)
        return;
    if (buffer->PlaneSize(0) < sizeof(sLensShadingMeta)) {
        buffer->Release();
        return;
    }
    auto* record = static_cast<sLensShadingMeta*>(buffer->PlaneAddress(0));
    AlgoTraceMark(FWMARK_EVENT_B_LSProfile, "B_LSProfile");
    const bool alsOn = pAdaptiveLS->IsEnabled();
    const float headroom = alsOn ? 1.1f : 1.0f;
    pLensShading->GenerateLSParamFESCroppedImage(calibration, crop, bNormalizedGains);
    pLensShading->GenerateLSProfile(calibration, crop, false, headroom, kUnityWeight, false,
                                    &record->baseProfile);
    pLensShading->GenerateLSProfile(
        calibration, crop, bNormalizedGains, headroom,
        static_cast<uint16_t>(alsState.weight > 0xFFFF ? 0xFFFF : alsState.weight), true,
        &record->adjustedProfile);
    // The engine gets the adjusted profile before it is normalised or corrected, since its
    // reference tables are built from these gains.
    pAdaptiveLS->SetParamsCroppedImage(crop, record->adjustedProfile);
    pAdaptiveLS->SetALSManualCCT(alsOn, alsState.cct);
    // Pending values are used here but their flags stay set, so the next frame still regenerates
    // its profiles and clears them there.
    const bool splitting = bPendingSplit ? pendingSplit : alsState.bSplitting != 0;
    const uint32_t normSelect = bPendingNormSelect ? pendingNormSelect : alsState.normSelect;
    CLensShading::NormalizeAdjustedProfile(&record->adjustedProfile, splitting,
                                           static_cast<eLSNormSelect>(normSelect), bNormalizedGains,
                                           record->normTable, &record->normType);
    // Kept before the correction, as in ProcessLSC, so that frames reusing these profiles start
    // from uncorrected gains.
    pLensShading->SetBaseProfile(&record->baseProfile);
    pLensShading->SetAdjustedProfile(&record->adjustedProfile);
    if (pAdaptiveLS->Method() == eCIspALSMethod::Thumbnail) {
        pAdaptiveLS->ApplyALS2(0, 0, -1, &record->adjustedProfile, ratioR, ratioB, maskR, maskB,
                               false, bNormalizedGains);
        pAdaptiveLS->ApplyALS2BaseProfile(-1, &record->baseProfile, false, false,
                                          crop.halfResTable != 0);
    } else {
        pAdaptiveLS->UpdateALS(alsState.cct, &record->adjustedProfile);
    }
    pLensShading->GetLSConfigsFromProfiles(record);
    AlgoTraceMark(FWMARK_EVENT_E_LSProfile, "E_LSProfile");
    alsState.alsEnabled = alsOn;
    alsState.bSplitting = splitting;
    alsState.normSelect = normSelect;
    record->state = alsState;
    settingCounter++;
    record->settingCounter = settingCounter;
    // Set without a comparison, because this record exists on account of the crop. The window
    // below comes from the crop too, as there is no frame to take it from.
    record->cropChanged = 1;
    record->feWindow[0] = crop.fesX;
    record->feWindow[1] = crop.fesY;
    record->feWindow[2] = crop.fesWidth;
    record->feWindow[3] = crop.fesHeight;
    RecordPost(buffer);
    buffer->Release();
}

// Restores the conditions of an earlier frame and makes its record again. The state comes from the
// first source that fits: the frame's own record, the host's shared block, or neutral defaults.
// The frame facts come from the host block if that was used and is complete, then from the
// metadata buffer, then from fixed values. It replaces alsState, so live frames afterwards
// continue from the restored state.
void CLSC::ConfigLSC(CBuffer* metaBuffer, CBuffer* hostBuffer, CBuffer* recordBuffer) {
    if (!bLensShadingEnable || !bCroppedValid)
        return;
    const sLensShadingMeta* reference = nullptr;
    bool haveMeta = false;
    sLsConfigMeta meta{};
    // A record that is too small counts as absent, and the host block is tried next.
    if (recordBuffer && recordBuffer->PlaneSize(0) >= sizeof(sLensShadingMeta)) {
        // The record the frame was taken with.
        reference = static_cast<const sLensShadingMeta*>(recordBuffer->PlaneAddress(0));
        alsState = reference->state;
    } else if (hostBuffer) {
        const std::span<const uint8_t> block(
            static_cast<const uint8_t*>(hostBuffer->PlaneAddress(0)), hostBuffer->PlaneSize(0));
        const auto* l = HostSectionGet<sCIspMetaDataSharedLSC>(block);
        // The version is the first 16-bit word of the block; a block too short to hold one counts
        // as version 0 and gets the oldest treatment.
        const uint16_t version =
            block.size() >= sizeof(uint16_t) ? *reinterpret_cast<const uint16_t*>(block.data()) : 0;
        // Without a lens-shading section alsState stays as it was, and the frame facts are taken
        // from the metadata buffer.
        if (l) {
            if (version < kHostModulationVersion) {
                alsState.modulationEnabled = 1;
                alsState.modulationMode = 0;
                alsState.brightness = kBrightnessCeiling;
                alsState.weight = alsState.luxWeight = kUnityWeight;
                alsState.modulationSuspended = 0;
            } else {
                alsState.modulationEnabled = l->modulationEnabled;
                alsState.modulationMode = l->modulationMode;
                alsState.brightness = l->modulationBrightness;
                // The block carries a single weight, which serves as both the brightness weight
                // and the lux weight.
                alsState.weight = alsState.luxWeight = l->modulationWeight;
                alsState.modulationSuspended =
                    version >= kHostSuspendVersion ? l->modulationSuspended : 0;
            }
            alsState.alsEnabled = l->alsEnabled;
            alsState.cct = l->alsCct;
            if (version < kHostAls2Version) {
                alsState.alsMethod = static_cast<uint32_t>(eCIspALSMethod::ColourTemperature);
                for (auto& h : alsState.als2History)
                    h = -1;
                std::memset(alsState.als2Ages, 0, sizeof(alsState.als2Ages));
            } else {
                alsState.alsMethod = l->alsMethod;
                // The first row holds the chosen candidates and the second their ages.
                std::memcpy(alsState.als2History, l->als2State[0], sizeof(alsState.als2History));
                std::memcpy(alsState.als2Ages, l->als2State[1], sizeof(alsState.als2Ages));
            }
            alsState.bSplitting = version >= kHostSplittingVersion && l->lscSplitting != 0;
            alsState.normSelect = version >= kHostNormSelectVersion ? l->lscNormSelect : 0;
            // The engine has to be switched to the method of the replayed frame; the temperature
            // correction and the choice to apply both depend on it.
            pAdaptiveLS->SetEnable(alsState.alsEnabled != 0,
                                   static_cast<eCIspALSMethod>(alsState.alsMethod));
            const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block);
            const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
            // Both sections are needed. If either is missing, haveMeta stays false and the facts
            // come from the fallbacks below.
            if (ae && input) {
                meta.gainA = ae->analogGain;
                meta.gainB = static_cast<uint16_t>(ae->totalDigitalGain);
                meta.gainC = ae->sensorDigitalGain;
                meta.lux = static_cast<uint16_t>(ae->lux > 0xFFFF ? 0xFFFF : ae->lux);
                meta.brightness = version >= kHostSuspendVersion ? ae->meanBrightness : 180;
                // The byte that marks a replayed frame as lit.
                meta.flashFrame = ae->bracketingActive;
                meta.cctValid = static_cast<int16_t>(l->stable);
                uint16_t word;
                std::memcpy(&word, &input->flashSequenceActive, sizeof(word));
                meta.cct = word;
                meta.feWindow[0] = input->frontEndCrop.x;
                meta.feWindow[1] = input->frontEndCrop.y;
                meta.feWindow[2] = input->frontEndCrop.width;
                meta.feWindow[3] = input->frontEndCrop.height;
                haveMeta = true;
            }
        }
    } else {
        // With neither a record nor a host block, the state is cleared and then set to neutral.
        // Clearing leaves alsEnabled at 0, so no temperature correction is applied.
        alsState = {};
        alsState.cct = kNeutralCCT;
        alsState.modulationEnabled = 1;
        alsState.brightness = kBrightnessCeiling;
        alsState.weight = alsState.luxWeight = kUnityWeight;
        alsState.alsMethod = static_cast<uint32_t>(pAdaptiveLS->Method());
    }
    if (!haveMeta) {
        if (metaBuffer && metaBuffer->PlaneSize(0) >= sizeof(sMetaData)) {
            meta = ConfigMetaFromFrame(*static_cast<const sMetaData*>(metaBuffer->PlaneAddress(0)));
        } else {
            meta = {};
            // Gains of 1.0 and a brightness above the ceiling describe an ordinary bright scene.
            meta.gainA = meta.gainB = meta.gainC = 256;
            meta.brightness = 180;
            meta.lux = 1000;
            meta.cctValid = 1;
        }
    }
    // The request is null, as a replay does no smoothing that could be restarted. The last
    // argument marks the replay, which forces new profiles.
    ProcessLSC(meta, reference, nullptr, true);
}

void CLSC::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                           void* extra) {
    // The first buffer holds the frame's metadata and the second, if there is one, the
    // lens-shading record to start from.
    CBuffer* metaBuffer = count > 0 ? buffers[0] : nullptr;
    CBuffer* reference = count > 1 ? buffers[1] : nullptr;
    // Frames make no record while shading is disabled, before a crop is set, or when the metadata
    // is missing or too short.
    if (input == 0 && bLensShadingEnable && bCroppedValid && metaBuffer &&
        metaBuffer->PlaneSize(0) >= sizeof(sMetaData)) {
        const sLsConfigMeta meta =
            ConfigMetaFromFrame(*static_cast<const sMetaData*>(metaBuffer->PlaneAddress(0)));
        // Without extra data the request is 1, which lets the smoothing continue; a sender has to
        // pass 0 explicitly to restart it. The copy avoids assuming that the extra bytes are
        // aligned.
        uint32_t request = 1;
        if (extraBytes >= sizeof(request))
            std::memcpy(&request, extra, sizeof(request));
        // A reference that is too small is passed on as null, so the profiles are generated anew
        // instead of being read from it.
        const bool fits = reference && reference->PlaneSize(0) >= sizeof(sLensShadingMeta);
        ProcessLSC(
            meta, fits ? static_cast<const sLensShadingMeta*>(reference->PlaneAddress(0)) : nullptr,
            &request, false);
    }
    // The base class gets the buffers in every case, whether or not a record was made of them.
    CAFilterBase::BufferProcessor(input, count, buffers, extraBytes, extra);
    bSettingChanged = false;
}
