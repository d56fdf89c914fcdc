// The exposure filter's commands. Each names its channel and carries the `immediate` byte of
// sCAMFCmdArgs; its own fields follow. Ids 0 to 5 are the multi-channel base's (amf_cmd).
//
// Records travel in the frame by value wherever they fit. The commands that carry a pointer to the
// caller's memory (an exposure-gain table, tile weights, a bracketing request) always run at
// once, while their caller waits, so that the handler never reads memory its caller has given up.
#pragma once

#include <cstdint>

#include "camera/algorithms/exposure/CFlickerDetection.h"
#include "camera/algorithms/exposure/ae_types.h"
#include "camera/algorithms/filter/CAMFBase.h"

// Gives the exposure filter and its callers one shared declaration of each command: an id paired
// with the type of its fields and, for a query, the type of its reply. The plain structs are the
// payloads. `sAMFCmd` places a payload after the channel arguments, and the constants in `ae_cmd`
// bind payloads to ids, so a sender that uses a constant cannot pass the wrong type. A payload's
// size and layout are part of the command, because the receiving side checks the byte count and
// then reads the fields in place.
enum class eAEMode : uint32_t { Normal = 0, Panorama = 1 };

// The infrared filter's face-authentication flow (served there only).
struct sAEZIDFields {
    // `kByFlow` in zid_projector_modes.h holds one projector mode for each flow, four in all.
    uint8_t flow;
    uint32_t a;
    uint32_t b;
    uint32_t c;
};

// This and the plain value, pair and quad structs below are shared by unrelated commands, and only
// the command's id gives the numbers a meaning. Adding a field to one changes the parameter size
// of every command that uses it; a command that needs more should get a struct of its own.
struct sAEU8 {
    uint8_t value;
};
struct sAEU16 {
    uint16_t value;
};
struct sAEU32 {
    uint32_t value;
};
struct sAES32 {
    int32_t value;
};
struct sAEU32Pair {
    uint32_t first;
    uint32_t second;
};
struct sAEU16Pair {
    uint16_t first;
    uint16_t second;
};
// Signed, unlike the other 16-bit pair, so either limit may lie below zero.
struct sAEI16Pair {
    int16_t lower;
    int16_t upper;
};
struct sAEU8Pair {
    uint8_t first;
    uint8_t second;
};
struct sAEU32Quad {
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t d;
};
struct sAEExposureBiasFields {
    // In Q8 256 stands for 1.0, so 384 is 1.5.
    uint16_t bias;   // Q8
    uint32_t value;  // The host's tag of the bias.
};
struct sAEEITBoundariesFields {
    uint32_t configuration;
    sEITParams params;
};
// The fields do not follow the engine's order: its second flag belongs in `bright` and its third
// in `dark`. Filling the reply by position would swap the two.
struct sAEStableReply {
    uint8_t stable;
    uint8_t dark;    // The engine's third flag.
    uint8_t bright;  // The engine's second flag.
};
struct sAEExpGainTableFields {
    uint32_t type;  // eCAETableType
    uint16_t count;
    uint8_t flag;
    const sCAEExpGainEntry* entries;
};
// Request and reply in one. The caller sends `type` and a writable `entries`, which needs room for
// 16 entries whatever count it expects; `count` and `flag` mean something only in the answer.
struct sAEExpGainTableGetFields {
    uint32_t type;
    uint16_t count;             // Reply.
    uint8_t flag;               // Reply.
    sCAEExpGainEntry* entries;  // Filled with up to 16 entries.
};
struct sAEConfigurationInfoFields {
    uint16_t blanking;
    uint8_t flag;
};
struct sAESessionFields {
    uint8_t sessions[6];  // One per channel of the filter; 0xff for none.
};
struct sAEAutoSuspendFields {
    uint64_t master;
    uint64_t slave;
};
// No length travels with the pointer: `columns` and `rows` are all that tell the handler how far
// `weights` reaches.
struct sAETileWeightsFields {
    uint32_t columns;
    uint32_t rows;
    const uint8_t* weights;
};
// Small enough to travel by value, so unlike the tile weights this command may wait in the queue.
struct sAEWindowWeightFields {
    uint8_t weights[4];
};
struct sAEFlickerFreqFields {
    uint32_t status;     // eAEPhotometerDataStatus
    // Bounds the two-element arrays below; a larger count would index past their ends.
    uint16_t count;      // At most 2.
    // The upper 16 bits are whole hertz: 100 Hz is 100 * 65536 = 6553600.
    uint32_t values[2];  // 16.16 Hz
    uint16_t a[2];
    uint16_t b[2];
    uint8_t photometer;
};
struct sAEBracketingFields {
    const sAEBracketingParams* params;  // Copied by the filter while its sender waits.
};
struct sAEUnifiedBracketingFields {
    const sAEUnifiedBracketingParams* params;  // Copied while its sender waits.
};
struct sAEMultiChUnifiedBracketingFields {
    const sAEMultiChUnifiedBracketingParams* params;  // Copied while its sender waits.
};
struct sAEPseudoYFields {
    uint16_t r;
    uint16_t g;
    uint16_t b;
};

// These pin the padding between fields. A payload starts at byte 16, so the u16 bias occupies 16
// and 17, two bytes are padding and `value` lands on 20. Reordering or resizing a field ahead of a
// checked one stops the build instead of shifting what the handler reads.
static_assert(offsetof(sAMFCmd<sAEExposureBiasFields>, p.value) == 20);
static_assert(offsetof(sAMFCmd<sAEEITBoundariesFields>, p.params) == 20);
static_assert(offsetof(sAMFCmd<sAEExpGainTableFields>, p.entries) == 24);
static_assert(offsetof(sAMFCmd<CAEManualExposureGainSet>, p.frameRate) == 28);
static_assert(offsetof(sAMFCmd<sAEFlickerFreqFields>, p.photometer) == 40);

namespace ae_cmd {

template <typename F>
using Set = AMFCommand<F>;
// The same template as `Set`, with a reply type added. A query has to be sent with `immediate`
// set: from the queue it would run with a reply capacity of 0, after its sender had already been
// answered.
template <typename F, typename R>
using Get = AMFCommand<F, R>;

inline constexpr Set<sAEU8Pair> kConvergenceSpeedSet{6};
inline constexpr Get<sNoFields, sAEU8Pair> kConvergenceSpeedGet{7};
inline constexpr Set<sAEU32> kStabilityToUnstableSet{10};
inline constexpr Get<sNoFields, sAEU32> kStabilityToUnstableGet{11};
inline constexpr Set<sAEU32> kStabilityToStableSet{12};
inline constexpr Get<sNoFields, sAEU32> kStabilityToStableGet{13};
inline constexpr Set<sAEU32> kOutlierClipCountSet{14};
inline constexpr Get<sNoFields, sAEU32> kOutlierClipCountGet{15};
inline constexpr Set<sAEExposureBiasFields> kExposureBiasSet{16};
// Returns the bias alone; the tag sent along with it by kExposureBiasSet does not come back.
inline constexpr Get<sNoFields, sAEU16> kExposureBiasGet{17};
inline constexpr Set<sAEU32> kPreFrameSet{18};
inline constexpr Get<sNoFields, sAEU32> kPreFrameGet{19};
inline constexpr Set<sAEU32> kMaxIntegrationTimeSet{20};
inline constexpr Get<sNoFields, sAEU32> kMaxIntegrationTimeGet{21};
inline constexpr Set<sAEU32> kGainCapSet{22};
inline constexpr Get<sNoFields, sAEU32> kGainCapGet{23};
inline constexpr Set<sAEU32> kAGCSet{24};  // Not served.
inline constexpr Get<sNoFields, sAEU32> kAGCGet{25};
inline constexpr Set<sAEU32> kInitialEITSet{26};
inline constexpr Set<sAEU32> kTargetBrightnessSet{27};
inline constexpr Set<sAEU32Quad> kConvSpeedSet{28};
inline constexpr Set<sAEU32Quad> kVirtualFrameSizeSet{29};
inline constexpr Set<sAEU32Pair> kAGCsSet{30};
inline constexpr Set<sAEU32Pair> kVirtualFrameOffsetsSet{31};
inline constexpr Set<sAEU32> kMinimumEITSet{32};
inline constexpr Set<sAEU32Pair> kFlickerDetectionDataSet{33};
inline constexpr Set<sAEMainFlashParams> kMainFlashParamsSet{34};
inline constexpr Set<sNoFields> kConfigure{35};
inline constexpr Set<sAEEITBoundariesFields> kEITBoundariesSet{36};
inline constexpr Set<sAEU32> kEITBoundariesUpdate{37};
inline constexpr Get<sNoFields, sAEControlParam> kControlParamGet{38};
inline constexpr Set<sLuxCalcParams> kLuxCalcParamsSet{39};
// For this and the other commands that carry a pointer, `CmdReadsCallerMemory` must answer true,
// since that is what makes CAMFBase refuse to queue them. A new command with a pointer field needs
// the same.
inline constexpr Set<sAEBracketingFields> kBracketingParamsSet{40};
// Ids are not in order here: 73 and 76 stand beside 40. Look through the whole list before giving
// out a number.
inline constexpr Set<sAEUnifiedBracketingFields> kUnifiedBracketingParamsSet{73};
inline constexpr Set<sAEMultiChUnifiedBracketingFields> kMultiChUnifiedBracketingParamsSet{76};
// A getter's id cannot be worked out from its setter's: this value is set with 27 and read with
// 41.
inline constexpr Get<sNoFields, sAEU32> kTargetBrightnessGet{41};
inline constexpr Set<sAEFlashManualExposure> kManualFlashExposureSet{42};
inline constexpr Get<sNoFields, sAEMainFlashParams> kMainFlashParamsGet{43};
inline constexpr Set<sAEU32> kContextSwitchConfig{44};
inline constexpr Set<sAEU8> kConvergeAndSaveAEParams{45};
inline constexpr Set<sAEU32> kIntegrationTimeSet{46};
inline constexpr Set<sAEU16> kGainSet{47};
inline constexpr Set<sAEU32> kManualModeSet{48};
inline constexpr Set<sAEU32> kGainCapMinSet{49};
inline constexpr Get<sNoFields, sAEU32> kGainCapMinGet{50};
inline constexpr Set<sAEU32> kGainCapInIntegrationSet{51};
inline constexpr Get<sNoFields, sAEU32> kGainCapInIntegrationGet{52};
inline constexpr Set<sAEU32> kGainCapMinOffExpTimeSet{53};
inline constexpr Get<sNoFields, sAEU32> kGainCapMinOffExpTimeGet{54};
inline constexpr Set<sAEU32> kOperationModeSet{55};
inline constexpr Get<sNoFields, sAEU32> kOperationModeGet{56};
inline constexpr Set<sAEI16Pair> kPanoAELimitSet{57};
inline constexpr Set<sAEU16Pair> kEVMinusMinMaxSet{58};
inline constexpr Get<sNoFields, sAEU16Pair> kEVMinusMinMaxGet{59};
inline constexpr Set<sAEExpGainTableFields> kExpGainTableSet{60};
// The one query here that takes parameters, because it must bring the buffer to fill.
inline constexpr Get<sAEExpGainTableGetFields, sAEExpGainTableGetFields> kExpGainTableGet{61};
inline constexpr Set<sAEZIDFields> kZIDStart{62};
// Carries no flow; the channel alone says where to stop.
inline constexpr Set<sNoFields> kZIDStop{63};
inline constexpr Get<sNoFields, sAEStableReply> kStableGet{66};
inline constexpr Set<sAEU8> kSlowSyncFlashSet{67};
inline constexpr Get<sNoFields, sAEU8> kSlowSyncFlashGet{68};
inline constexpr Set<sAEU8> kStageDetectEnableSet{69};
inline constexpr Get<sNoFields, sAEU8> kStageDetectEnableGet{70};
inline constexpr Set<sAES32> kFdaeWeightMultiplierSet{71};
inline constexpr Set<sAEConfigurationInfoFields> kConfigurationInfoSet{74};
inline constexpr Set<sAESessionFields> kMultiCamSessionSet{75};
inline constexpr Set<sAEAutoSuspendFields> kUpdateSuspendAutoResume{77};
inline constexpr Get<sNoFields, sAEU8> kSuspendMaskGet{78};
inline constexpr Set<CAEManualExposureGainSet> kManualExposureGainSet{79};
inline constexpr Set<sCAESceneDynamicMeteringParams> kDynamicSceneMeteringConfigSet{80};
inline constexpr Set<sNoFields> kDynamicSceneMeteringStart{81};
inline constexpr Set<sNoFields> kDynamicSceneMeteringStop{82};
inline constexpr Set<sAETileWeightsFields> kTileWeightsSet{83};
inline constexpr Set<sAEU32> kMeteringModeSet{84};
inline constexpr Set<sAEWindowWeightFields> kWindowWeightSet{85};
inline constexpr Set<sAEFlickerFreqFields> kFlickerFreqSet{86};
inline constexpr Set<sAEU32> kMaxFrameRateGainLimitSet{87};
inline constexpr Get<sNoFields, sAEU32> kMaxFrameRateGainLimitGet{88};
inline constexpr Set<sAEU32> kTilesMatrixMetaDataEnable{89};
inline constexpr Set<sAEU32Pair> kBinningGainLuxThresholdSet{90};
inline constexpr Set<sAEPseudoYFields> kPseudoYWeightSet{91};
inline constexpr Set<sCAEFDExposureParameters> kFDMeteringConfigSet{92};
inline constexpr Get<sNoFields, sCAEFDExposureParameters> kFDMeteringConfigGet{93};
inline constexpr Set<sAEU8> kGainConvergenceNormalizationSet{94};
inline constexpr Get<sNoFields, sAEU8> kGainConvergenceNormalizationGet{95};
inline constexpr Set<sAEU32> kMaxDGSet{96};
inline constexpr Set<sAntiFlickerTuningParamters> kFlickerDetectionTuningParamsConfigure{97};
inline constexpr Set<sAEU32> kContextSwitchTransitionPointSet{98};
// The highest id in the list.
inline constexpr Set<sAEU8> kAeBodyDetectionSet{99};

}  // namespace ae_cmd
