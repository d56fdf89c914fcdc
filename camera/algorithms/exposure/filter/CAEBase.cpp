/*
 * Turns typed auto-exposure calls into command messages for one channel. A setter packs its
 * arguments into the field struct of its ae_cmd descriptor and hands it to Post; a getter sends an
 * empty or small request through Ask and unpacks the reply into the caller's pointers. No exposure
 * setting is kept here, so a getter's answer comes from the reply and not from what a setter was
 * last given. The int from Post or Ask goes back to the caller unchanged, negative meaning
 * failure, and arguments that cannot be packed give kfx::kCmdBadSize before anything is sent.
 * Numeric ranges are not checked at this level, apart from list lengths that must fit a fixed
 * array.
 */
#include "camera/algorithms/exposure/filter/CAEBase.h"

#include <cstring>

CAEBase::CAEBase(const char* name, CObject* parent, int priority, size_t channelCount)
    : CTovraBase(name, parent, priority, channelCount, 4, 1, 1) {}

CAEBase::~CAEBase() = default;

// Copies as many bytes as the field array holds, without being told how long the source is, so the
// caller's array must be at least that long. Null is not tested here either; WindowWeightSet does
// that before it calls.
sAEWindowWeightFields CAEBase::WindowWeights(const uint8_t* weights) {
    sAEWindowWeightFields f{};
    std::memcpy(f.weights, weights, sizeof(f.weights));
    return f;
}

// The two bytes travel by position, and ConvergenceSpeedGet hands them back in the same order.
// Swapping them compiles without complaint, so both methods have to change together.
int CAEBase::ConvergenceSpeedSet(uint64_t channel, uint8_t first, uint8_t second, bool immediate) {
    return Post(channel, ae_cmd::kConvergenceSpeedSet, sAEU8Pair{first, second}, immediate);
}

// This band and the one in StabilityToStableSet are sent as separate commands. Nothing here
// compares the two, so keeping them consistent with each other is up to the caller.
int CAEBase::StabilityToUnstableSet(uint64_t channel, uint32_t band, bool immediate) {
    return Post(channel, ae_cmd::kStabilityToUnstableSet, sAEU32{band}, immediate);
}

int CAEBase::StabilityToStableSet(uint64_t channel, uint32_t band, bool immediate) {
    return Post(channel, ae_cmd::kStabilityToStableSet, sAEU32{band}, immediate);
}

int CAEBase::OutlierClipCountSet(uint64_t channel, uint32_t count, bool immediate) {
    return Post(channel, ae_cmd::kOutlierClipCountSet, sAEU32{count}, immediate);
}

// Bias and value leave in one message, but ExposureBiasGet returns the bias alone; a caller who
// needs the value again has to remember it.
int CAEBase::ExposureBiasSet(uint64_t channel, uint16_t bias, uint32_t value, bool immediate) {
    return Post(channel, ae_cmd::kExposureBiasSet, sAEExposureBiasFields{bias, value}, immediate);
}

int CAEBase::PreFrameSet(uint64_t channel, uint32_t value, bool immediate) {
    return Post(channel, ae_cmd::kPreFrameSet, sAEU32{value}, immediate);
}

int CAEBase::MaxIntegrationTimeSet(uint64_t channel, uint32_t us, bool immediate) {
    return Post(channel, ae_cmd::kMaxIntegrationTimeSet, sAEU32{us}, immediate);
}

int CAEBase::GainCapSet(uint64_t channel, uint32_t cap, bool immediate) {
    return Post(channel, ae_cmd::kGainCapSet, sAEU32{cap}, immediate);
}

int CAEBase::AGCSet(uint64_t channel, uint32_t gain, bool immediate) {
    return Post(channel, ae_cmd::kAGCSet, sAEU32{gain}, immediate);
}

int CAEBase::InitialEITSet(uint64_t channel, uint32_t eit, bool immediate) {
    return Post(channel, ae_cmd::kInitialEITSet, sAEU32{eit}, immediate);
}

int CAEBase::TargetBrightnessSet(uint64_t channel, uint32_t target, bool immediate) {
    return Post(channel, ae_cmd::kTargetBrightnessSet, sAEU32{target}, immediate);
}

// The four numbers fill the quad in argument order. The same sAEU32Quad serves VirtualFrameSizeSet
// with other meanings, so only the command descriptor tells the two payloads apart.
int CAEBase::ConvSpeedSet(uint64_t channel, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                          bool immediate) {
    return Post(channel, ae_cmd::kConvSpeedSet, sAEU32Quad{a, b, c, d}, immediate);
}

// All four arguments share one type, so the compiler cannot notice a mix-up: the order in the quad
// is width, height, largest height, clock. For example (1920, 1080, 2160, c) is sent as {1920,
// 1080, 2160, c}.
int CAEBase::VirtualFrameSizeSet(uint64_t channel, uint32_t width, uint32_t height,
                                 uint32_t maxHeight, uint32_t clock, bool immediate) {
    return Post(channel, ae_cmd::kVirtualFrameSizeSet, sAEU32Quad{width, height, maxHeight, clock},
                immediate);
}

int CAEBase::AGCsSet(uint64_t channel, uint32_t agc, uint32_t highAgc, bool immediate) {
    return Post(channel, ae_cmd::kAGCsSet, sAEU32Pair{agc, highAgc}, immediate);
}

int CAEBase::VirtualFrameOffsetsSet(uint64_t channel, uint32_t x, uint32_t y, bool immediate) {
    return Post(channel, ae_cmd::kVirtualFrameOffsetsSet, sAEU32Pair{x, y}, immediate);
}

int CAEBase::MinimumEITSet(uint64_t channel, uint32_t eit, bool immediate) {
    return Post(channel, ae_cmd::kMinimumEITSet, sAEU32{eit}, immediate);
}

int CAEBase::FlickerDetectionDataSet(uint64_t channel, uint32_t freq, uint32_t clock,
                                     bool immediate) {
    return Post(channel, ae_cmd::kFlickerDetectionDataSet, sAEU32Pair{freq, clock}, immediate);
}

// The parameters are passed on by dereferencing the pointer, which is why null has to be refused
// first. The refusal uses the same kind of int as a failed Post, so callers need only one error
// check.
int CAEBase::MainFlashParamsSet(uint64_t channel, const sAEMainFlashParams* params,
                                bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kMainFlashParamsSet, *params, immediate);
}

int CAEBase::Configure(uint64_t channel, bool immediate) {
    return Post(channel, ae_cmd::kConfigure, sNoFields{}, immediate);
}

// Sends the configuration number and the full limits together, the limits held by value in the
// field struct. EITBoundariesUpdate sends just the number, so it cannot carry new limits.
int CAEBase::EITBoundariesSet(uint64_t channel, uint32_t configuration, const sEITParams* params,
                              bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kEITBoundariesSet, sAEEITBoundariesFields{configuration, *params},
                immediate);
}

int CAEBase::EITBoundariesUpdate(uint64_t channel, uint32_t configuration, bool immediate) {
    return Post(channel, ae_cmd::kEITBoundariesUpdate, sAEU32{configuration}, immediate);
}

int CAEBase::LuxCalcParamsSet(uint64_t channel, const sLuxCalcParams* params, bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kLuxCalcParamsSet, *params, immediate);
}

int CAEBase::ManualFlashExposureSet(uint64_t channel, const sAEFlashManualExposure* manual,
                                    bool immediate) {
    if (!manual)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kManualFlashExposureSet, *manual, immediate);
}

// The enum is widened to a 32-bit number to give the field a fixed width whatever the enum's own
// underlying type is. The other mode setters do the same, and a value outside the enumerators
// would pass through unchanged.
int CAEBase::ContextSwitchConfig(uint64_t channel, eContextSwitchMode mode, bool immediate) {
    return Post(channel, ae_cmd::kContextSwitchConfig, sAEU32{static_cast<uint32_t>(mode)},
                immediate);
}

int CAEBase::IntegrationTimeSet(uint64_t channel, uint32_t us, bool immediate) {
    return Post(channel, ae_cmd::kIntegrationTimeSet, sAEU32{us}, immediate);
}

int CAEBase::GainSet(uint64_t channel, uint16_t gain, bool immediate) {
    return Post(channel, ae_cmd::kGainSet, sAEU16{gain}, immediate);
}

int CAEBase::ManualModeSet(uint64_t channel, eAEManualMode mode, bool immediate) {
    return Post(channel, ae_cmd::kManualModeSet, sAEU32{static_cast<uint32_t>(mode)}, immediate);
}

int CAEBase::GainCapMinSet(uint64_t channel, uint32_t value, bool immediate) {
    return Post(channel, ae_cmd::kGainCapMinSet, sAEU32{value}, immediate);
}

int CAEBase::GainCapInIntegrationSet(uint64_t channel, uint32_t value, bool immediate) {
    return Post(channel, ae_cmd::kGainCapInIntegrationSet, sAEU32{value}, immediate);
}

int CAEBase::GainCapMinOffExpTimeSet(uint64_t channel, uint32_t us, bool immediate) {
    return Post(channel, ae_cmd::kGainCapMinOffExpTimeSet, sAEU32{us}, immediate);
}

int CAEBase::OperationModeSet(uint64_t channel, eAEMode mode, bool immediate) {
    return Post(channel, ae_cmd::kOperationModeSet, sAEU32{static_cast<uint32_t>(mode)}, immediate);
}

// Both limits are signed 16-bit numbers, so a negative one keeps its sign on the way. That lower
// does not exceed upper is not checked.
int CAEBase::PanoAELimitSet(uint64_t channel, int16_t lower, int16_t upper, bool immediate) {
    return Post(channel, ae_cmd::kPanoAELimitSet, sAEI16Pair{lower, upper}, immediate);
}

int CAEBase::EVMinusMinMaxSet(uint64_t channel, uint16_t min, uint16_t max, bool immediate) {
    return Post(channel, ae_cmd::kEVMinusMinMaxSet, sAEU16Pair{min, max}, immediate);
}

// The flag becomes a byte, 0 or 1. SlowSyncFlashGet goes the other way and reads any non-zero byte
// as true.
int CAEBase::SlowSyncFlashSet(uint64_t channel, bool on, bool immediate) {
    return Post(channel, ae_cmd::kSlowSyncFlashSet, sAEU8{on}, immediate);
}

// There is no immediate argument here: the command is posted with immediate set to true, so a
// caller cannot ask for the other behaviour. The other setters without that argument do likewise.
int CAEBase::StageDetectEnableSet(uint64_t channel, uint8_t on) {
    return Post(channel, ae_cmd::kStageDetectEnableSet, sAEU8{on}, true);
}

// The multiplier has a signed field of its own, sAES32, rather than the sAEU32 used by most
// neighbours; putting it into the unsigned one would turn -1 into 4294967295.
int CAEBase::FdaeWeightMultiplierSet(uint64_t channel, int32_t multiplier, bool immediate) {
    return Post(channel, ae_cmd::kFdaeWeightMultiplierSet, sAES32{multiplier}, immediate);
}

int CAEBase::ConfigurationInfoSet(uint64_t channel, uint16_t blanking, bool flag, bool immediate) {
    return Post(channel, ae_cmd::kConfigurationInfoSet, sAEConfigurationInfoFields{blanking, flag},
                immediate);
}

int CAEBase::UpdateSuspendAutoResume(uint64_t channel, uint64_t master, uint64_t slave,
                                     bool immediate) {
    return Post(channel, ae_cmd::kUpdateSuspendAutoResume, sAEAutoSuspendFields{master, slave},
                immediate);
}

// The whole parameter block is sent, so there is no way to change a single member: fill in every
// member before calling. Configuring, starting and stopping are three separate commands, and this
// one does not send the start.
int CAEBase::DynamicSceneMeteringConfigSet(uint64_t channel,
                                           const sCAESceneDynamicMeteringParams* params,
                                           bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kDynamicSceneMeteringConfigSet, *params, immediate);
}

int CAEBase::DynamicSceneMeteringStart(uint64_t channel, bool immediate) {
    return Post(channel, ae_cmd::kDynamicSceneMeteringStart, sNoFields{}, immediate);
}

int CAEBase::DynamicSceneMeteringStop(uint64_t channel, bool immediate) {
    return Post(channel, ae_cmd::kDynamicSceneMeteringStop, sNoFields{}, immediate);
}

// The metering mode travels as its plain number, so renumbering the MeteringMode enumerators
// changes what is sent. MeteringMode::Faces is the mode under which the engine weights the
// exposure by detected faces.
int CAEBase::MeteringModeSet(uint64_t channel, MeteringMode mode, bool immediate) {
    return Post(channel, ae_cmd::kMeteringModeSet, sAEU32{static_cast<uint32_t>(mode)}, immediate);
}

// The null test must come before the call to WindowWeights, which reads the array straight away
// while the argument for Post is being built.
int CAEBase::WindowWeightSet(uint64_t channel, const uint8_t* weights, bool immediate) {
    if (!weights)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kWindowWeightSet, WindowWeights(weights), immediate);
}

int CAEBase::MaxFrameRateGainLimitSet(uint64_t channel, uint32_t value, bool immediate) {
    return Post(channel, ae_cmd::kMaxFrameRateGainLimitSet, sAEU32{value}, immediate);
}

// Takes a 32-bit number and not a bool, and passes it on as given, so a value such as 2 is not
// reduced to 1 here.
int CAEBase::TilesMatrixMetaDataEnable(uint64_t channel, uint32_t on) {
    return Post(channel, ae_cmd::kTilesMatrixMetaDataEnable, sAEU32{on}, true);
}

int CAEBase::BinningGainLuxThresholdSet(uint64_t channel, uint32_t a, uint32_t b) {
    return Post(channel, ae_cmd::kBinningGainLuxThresholdSet, sAEU32Pair{a, b}, true);
}

// The three weights are sent in the order red, green, blue as the parameters are named, without
// checking or normalising their sum.
int CAEBase::PseudoYWeightSet(uint64_t channel, uint16_t r, uint16_t g, uint16_t b) {
    return Post(channel, ae_cmd::kPseudoYWeightSet, sAEPseudoYFields{r, g, b}, true);
}

int CAEBase::GainConvergenceNormalizationSet(uint64_t channel, uint8_t on) {
    return Post(channel, ae_cmd::kGainConvergenceNormalizationSet, sAEU8{on}, true);
}

int CAEBase::MaxDGSet(uint64_t channel, uint32_t value) {
    return Post(channel, ae_cmd::kMaxDGSet, sAEU32{value}, true);
}

int CAEBase::FlickerDetectionTuningParamsConfigure(uint64_t channel,
                                                   const sAntiFlickerTuningParamters* params) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kFlickerDetectionTuningParamsConfigure, *params, true);
}

int CAEBase::ContextSwitchTransitionPointSet(uint64_t channel, uint32_t point) {
    return Post(channel, ae_cmd::kContextSwitchTransitionPointSet, sAEU32{point}, true);
}

int CAEBase::AeBodyDetectionSet(uint64_t channel, uint8_t on) {
    return Post(channel, ae_cmd::kAeBodyDetectionSet, sAEU8{on}, true);
}

// Both pointers are required even if the caller wants just one of the values. With one of them
// null nothing is asked and the other target stays untouched.
int CAEBase::ConvergenceSpeedGet(uint64_t channel, uint8_t* first, uint8_t* second) {
    if (!first || !second)
        return kfx::kCmdBadSize;
    // The reply type is taken from the command descriptor, so the variable follows if the
    // command's reply is ever redefined. The braces give it defined contents before Ask fills it.
    decltype(ae_cmd::kConvergenceSpeedGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kConvergenceSpeedGet, sNoFields{}, &r);
    // Zero and positive results count as success. After a negative one, say -3, the targets keep
    // what they held before the call, so callers must look at the status before using them. The
    // getters below follow this rule except suspendMaskGet, which clears its target first.
    if (status >= 0) {
        *first = r.first;
        *second = r.second;
    }
    return status;
}

int CAEBase::StabilityToUnstableGet(uint64_t channel, uint32_t* band) {
    if (!band)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kStabilityToUnstableGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kStabilityToUnstableGet, sNoFields{}, &r);
    if (status >= 0) {
        *band = r.value;
    }
    return status;
}

int CAEBase::StabilityToStableGet(uint64_t channel, uint32_t* band) {
    if (!band)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kStabilityToStableGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kStabilityToStableGet, sNoFields{}, &r);
    if (status >= 0) {
        *band = r.value;
    }
    return status;
}

int CAEBase::OutlierClipCountGet(uint64_t channel, uint32_t* count) {
    if (!count)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kOutlierClipCountGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kOutlierClipCountGet, sNoFields{}, &r);
    if (status >= 0) {
        *count = r.value;
    }
    return status;
}

// The reply holds one number, the bias. The second value given to ExposureBiasSet is not part of
// it.
int CAEBase::ExposureBiasGet(uint64_t channel, uint16_t* bias) {
    if (!bias)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kExposureBiasGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kExposureBiasGet, sNoFields{}, &r);
    if (status >= 0) {
        *bias = r.value;
    }
    return status;
}

int CAEBase::PreFrameGet(uint64_t channel, uint32_t* value) {
    if (!value)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kPreFrameGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kPreFrameGet, sNoFields{}, &r);
    if (status >= 0) {
        *value = r.value;
    }
    return status;
}

int CAEBase::MaxIntegrationTimeGet(uint64_t channel, uint32_t* us) {
    if (!us)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kMaxIntegrationTimeGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kMaxIntegrationTimeGet, sNoFields{}, &r);
    if (status >= 0) {
        *us = r.value;
    }
    return status;
}

int CAEBase::GainCapGet(uint64_t channel, uint32_t* cap) {
    if (!cap)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kGainCapGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kGainCapGet, sNoFields{}, &r);
    if (status >= 0) {
        *cap = r.value;
    }
    return status;
}

int CAEBase::AGCGet(uint64_t channel, uint32_t* gain) {
    if (!gain)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kAGCGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kAGCGet, sNoFields{}, &r);
    if (status >= 0) {
        *gain = r.value;
    }
    return status;
}

// The reply's field type is copied whole into the caller's struct, so a success replaces every
// member, including any the caller had filled in beforehand.
int CAEBase::ControlParamGet(uint64_t channel, sAEControlParam* param) {
    if (!param)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kControlParamGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kControlParamGet, sNoFields{}, &r);
    if (status >= 0) {
        *param = r;
    }
    return status;
}

int CAEBase::TargetBrightnessGet(uint64_t channel, uint32_t* target) {
    if (!target)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kTargetBrightnessGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kTargetBrightnessGet, sNoFields{}, &r);
    if (status >= 0) {
        *target = r.value;
    }
    return status;
}

int CAEBase::MainFlashParamsGet(uint64_t channel, sAEMainFlashParams* params) {
    if (!params)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kMainFlashParamsGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kMainFlashParamsGet, sNoFields{}, &r);
    if (status >= 0) {
        *params = r;
    }
    return status;
}

int CAEBase::GainCapMinGet(uint64_t channel, uint32_t* value) {
    if (!value)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kGainCapMinGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kGainCapMinGet, sNoFields{}, &r);
    if (status >= 0) {
        *value = r.value;
    }
    return status;
}

int CAEBase::GainCapInIntegrationGet(uint64_t channel, uint32_t* value) {
    if (!value)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kGainCapInIntegrationGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kGainCapInIntegrationGet, sNoFields{}, &r);
    if (status >= 0) {
        *value = r.value;
    }
    return status;
}

int CAEBase::GainCapMinOffExpTimeGet(uint64_t channel, uint32_t* us) {
    if (!us)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kGainCapMinOffExpTimeGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kGainCapMinOffExpTimeGet, sNoFields{}, &r);
    if (status >= 0) {
        *us = r.value;
    }
    return status;
}

// The number in the reply is cast back to the enum without a check, so a switch over the result
// should also cope with a value that matches no enumerator.
int CAEBase::OperationModeGet(uint64_t channel, eAEMode* mode) {
    if (!mode)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kOperationModeGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kOperationModeGet, sNoFields{}, &r);
    if (status >= 0) {
        *mode = static_cast<eAEMode>(r.value);
    }
    return status;
}

// The reply is a plain pair: first is the minimum and second the maximum, the order in which
// EVMinusMinMaxSet packs them.
int CAEBase::EVMinusMinMaxGet(uint64_t channel, uint16_t* min, uint16_t* max) {
    if (!min || !max)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kEVMinusMinMaxGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kEVMinusMinMaxGet, sNoFields{}, &r);
    if (status >= 0) {
        *min = r.first;
        *max = r.second;
    }
    return status;
}

// The three flags come from a single reply and so belong to the same answer; asking for them one
// by one could mix different moments. All three pointers must be given.
int CAEBase::StableGet(uint64_t channel, uint8_t* stable, uint8_t* dark, uint8_t* bright) {
    if (!stable || !dark || !bright)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kStableGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kStableGet, sNoFields{}, &r);
    if (status >= 0) {
        *stable = r.stable;
        *dark = r.dark;
        *bright = r.bright;
    }
    return status;
}

int CAEBase::SlowSyncFlashGet(uint64_t channel, bool* on) {
    if (!on)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kSlowSyncFlashGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kSlowSyncFlashGet, sNoFields{}, &r);
    if (status >= 0) {
        *on = r.value != 0;
    }
    return status;
}

int CAEBase::StageDetectEnableGet(uint64_t channel, uint8_t* on) {
    if (!on)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kStageDetectEnableGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kStageDetectEnableGet, sNoFields{}, &r);
    if (status >= 0) {
        *on = r.value;
    }
    return status;
}

int CAEBase::MaxFrameRateGainLimitGet(uint64_t channel, uint32_t* value) {
    if (!value)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kMaxFrameRateGainLimitGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kMaxFrameRateGainLimitGet, sNoFields{}, &r);
    if (status >= 0) {
        *value = r.value;
    }
    return status;
}

// Reads back the face metering parameters that FDMeteringConfigSet sends, as one block. To change
// a single member, get the block, edit it and set it again; a failed get leaves the local block as
// it was, so check the status before sending it back.
int CAEBase::FDMeteringConfigGet(uint64_t channel, sCAEFDExposureParameters* params) {
    if (!params)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kFDMeteringConfigGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kFDMeteringConfigGet, sNoFields{}, &r);
    if (status >= 0) {
        *params = r;
    }
    return status;
}

int CAEBase::GainConvergenceNormalizationGet(uint64_t channel, uint8_t* on) {
    if (!on)
        return kfx::kCmdBadSize;
    decltype(ae_cmd::kGainConvergenceNormalizationGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, ae_cmd::kGainConvergenceNormalizationGet, sNoFields{}, &r);
    if (status >= 0) {
        *on = r.value;
    }
    return status;
}
int CAEBase::ConvergeAndSaveAEParams(uint64_t channel, bool flashOff, bool immediate) {
    return Post(channel, ae_cmd::kConvergeAndSaveAEParams, sAEU8{flashOff}, immediate);
}

// A null table is accepted only together with a count of 0: (null, 0) is posted as an empty table,
// while (null, 5) gives kCmdBadSize. The fields carry the caller's pointer, not the entries, so
// the array must hold count entries and be readable while the command is being posted.
int CAEBase::ExpGainTableSet(uint64_t channel, eCAETableType type, uint16_t count,
                             const sCAEExpGainEntry* entries, uint8_t flag) {
    if (!entries && count != 0)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kExpGainTableSet,
                sAEExpGainTableFields{static_cast<uint32_t>(type), count, flag, entries}, true);
}

// The caller's array goes out as a pointer inside the request, and no entries are copied from the
// reply here, just the count and the flag. What *count holds on entry is not read and so cannot
// state a capacity; the array has to be large enough for the table asked for.
int CAEBase::ExpGainTableGet(uint64_t channel, eCAETableType type, uint16_t* count,
                             sCAEExpGainEntry* entries, uint8_t* flag) {
    if (!count || !entries || !flag)
        return kfx::kCmdBadSize;
    sAEExpGainTableGetFields r{};
    // The zeros stand in the places of count and flag, which have no meaning in the request.
    // Request and reply share one struct type, so a separate r keeps the answer apart from the
    // question.
    const int status =
        Ask(channel, ae_cmd::kExpGainTableGet,
            sAEExpGainTableGetFields{static_cast<uint32_t>(type), 0, 0, entries}, &r);
    // Copying the count only on success matters to the caller: after a failure *count still has
    // its old value and says nothing about how many entries are valid.
    if (status >= 0) {
        *count = r.count;
        *flag = r.flag;
    }
    return status;
}

// Sends one session byte per channel, with 0xff for a channel in no session. With count 2 and
// sessions {0, 1} the list begins 0, 1 and all later bytes stay 0xff. A null list is therefore a
// valid way to take every channel out of its session.
int CAEBase::MultiCamSessionSet(uint64_t channel, uint8_t count, const uint8_t* sessions) {
    sAESessionFields f{};
    // The fill has to come before the copy, which overwrites only the first count bytes. Without
    // it the remaining channels would keep the zeros of the initialisation and appear to be in
    // session 0.
    std::memset(f.sessions, 0xff, sizeof(f.sessions));
    // A count equal to the array's size is still allowed and replaces the whole fill. A larger one
    // is refused even when the list is null and nothing would be copied.
    if (count > sizeof(f.sessions))
        return kfx::kCmdBadSize;
    // Without a list every channel is in no session.
    if (sessions)
        std::memcpy(f.sessions, sessions, count);
    return Post(channel, ae_cmd::kMultiCamSessionSet, f, true);
}

// Unlike the other getters this one sets its target to 0 before asking, so after a failure the
// caller reads an empty mask and not an old one. The status is still needed to tell that from a
// real mask of 0.
int CAEBase::suspendMaskGet(uint64_t channel, uint8_t* mask) {
    if (!mask)
        return kfx::kCmdBadSize;
    *mask = 0;
    sAEU8 r{};
    const int status = Ask(channel, ae_cmd::kSuspendMaskGet, sNoFields{}, &r);
    if (status >= 0)
        *mask = r.value;
    return status;
}

// The argument order differs from the order in the message. Gains passed as analog 10, sensor
// digital 20, digital 30 are laid down as 10, 30, 20. All three are 16-bit numbers, so putting the
// initialiser into argument order would still compile and would exchange the two digital gains.
int CAEBase::ManualExposureGainSet(uint64_t channel, uint32_t exposureUs, uint16_t analogGain,
                                   uint16_t sensorDigitalGain, uint16_t digitalGain,
                                   uint32_t frameRate, uint32_t tag, bool immediate) {
    // The frame carries the third gain before the second.
    const CAEManualExposureGainSet request{exposureUs,        analogGain, digitalGain,
                                           sensorDigitalGain, frameRate,  tag};
    return Post(channel, ae_cmd::kManualExposureGainSet, request, immediate);
}

// The fields hold the grid's dimensions and the caller's pointer, not the weights. Columns and
// rows are the only statement of the array's size, so they must match it. Null is refused even for
// a grid of 0 by 0, unlike the empty table in ExpGainTableSet.
int CAEBase::TileWeightsSet(uint64_t channel, uint32_t columns, uint32_t rows,
                            const uint8_t* weights) {
    if (!weights)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kTileWeightsSet, sAETileWeightsFields{columns, rows, weights},
                true);
}

// Sends up to two measurements, each made of one entry from values, a and b at the same index,
// together with the data status and the photometer flag.
int CAEBase::FlickerFreqSet(uint64_t channel, eAEPhotometerDataStatus status, uint16_t count,
                            const uint32_t* values, const uint16_t* a, const uint16_t* b,
                            bool immediate, bool photometer) {
    // The bound of 2 protects the indexed writes below and has to stay in step with the lengths of
    // the field arrays. The three lists are needed only when there is something to read: count 0
    // with null lists is valid and sends the status with no measurements.
    if (count > 2 || (count != 0 && (!values || !a || !b)))
        return kfx::kCmdBadSize;
    sAEFlickerFreqFields f{};
    f.status = static_cast<uint32_t>(status);
    f.count = count;
    // With count 1 only slot 0 is written and slot 1 keeps the zeros from the initialisation, so a
    // receiver should go by f.count.
    for (uint16_t i = 0; i < count; i++) {
        f.values[i] = values[i];
        f.a[i] = a[i];
        f.b[i] = b[i];
    }
    f.photometer = photometer;
    return Post(channel, ae_cmd::kFlickerFreqSet, f, immediate);
}

// Builds the command frame itself and passes it to the free function kfx::Post, where the other
// setters give just their fields to the member Post.
int CAEBase::FDMeteringConfigSet(uint64_t channel, const sCAEFDExposureParameters* params,
                                 bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    sAMFCmd<sCAEFDExposureParameters> c{};
    // Channel and immediate must be filled in by hand here, because the call below has no
    // arguments for them; the frame is the only place they are carried.
    c.args.channel = channel;
    c.args.immediate = immediate;
    c.p = *params;
    return kfx::Post(*this, ae_cmd::kFDMeteringConfigSet, c);
}

// Start takes a flow and three numbers, which are sent in the order given. ZIDStop names just the
// channel, so it cannot pick out one flow to end.
int CAEBase::ZIDStart(uint64_t channel, uint8_t flow, uint32_t a, uint32_t b, uint32_t c) {
    return Post(channel, ae_cmd::kZIDStart, sAEZIDFields{flow, a, b, c}, true);
}

int CAEBase::ZIDStop(uint64_t channel) {
    return Post(channel, ae_cmd::kZIDStop, sNoFields{}, true);
}

// The field struct wraps the caller's pointer instead of a copy of the parameters, unlike
// MainFlashParamsSet, so the struct must stay valid and unchanged at least while the call runs.
// The two unified variants below are built the same way.
int CAEBase::BracketingParamsSet(uint64_t channel, const sAEBracketingParams* params,
                                 bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kBracketingParamsSet, sAEBracketingFields{params}, immediate);
}

int CAEBase::UnifiedBracketingParamsSet(uint64_t channel, const sAEUnifiedBracketingParams* params,
                                        bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kUnifiedBracketingParamsSet, sAEUnifiedBracketingFields{params},
                immediate);
}

// Although the parameters concern several channels, the command itself is still addressed to the
// one channel given here.
int CAEBase::MultiChUnifiedBracketingParamsSet(uint64_t channel,
                                               const sAEMultiChUnifiedBracketingParams* params,
                                               bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, ae_cmd::kMultiChUnifiedBracketingParamsSet,
                sAEMultiChUnifiedBracketingFields{params}, immediate);
}
