// The white-balance filter's commands. Each names its channel and carries the `immediate` byte of
// sCAMFCmdArgs; its own fields follow. Ids 0 to 4 are the multi-channel base's (amf_cmd); the
// white-balance filter serves no processing frequency (5).
//
// Records travel in the frame by value wherever they fit. Commands that carry a pointer to the
// caller's entries run only while the caller waits, so that no handler reads memory its caller has
// given up; posted to wait for the next frame they are refused.
#pragma once

#include <cstdint>

#include "camera/abi/pixel_formats.h"
#include "camera/abi/statistics.h"
#include "camera/algorithms/filter/CAMFBase.h"
#include "camera/algorithms/whitebalance/CAWBAFE.h"

// The host's entries, as the engine keeps them.
using sCIspCmdTovraChAWBHistogramWeightEntry = sAWBHistogramWeight;
using sCIspCmdTovraChAWBProjectionPointEntry = sAWBPoint;
using sCIspCmdTovraChAWBHistogramXToCCTLutEntry = sAWBCctEntry;
using sCIspCmdTovraChAWBPostTintParamEntry = sAWBPostTintEntry;

// These small wrappers give each bare value a named payload type. The frame layout follows from
// the type, so changing a width here changes the frame of every command that uses it.
struct sAWBU8 {
    uint8_t value;
};
struct sAWBU16 {
    uint16_t value;
};
struct sAWBU32 {
    uint32_t value;
};
struct sAWBU32Pair {
    uint32_t first;
    uint32_t second;
};
struct sAWBU16Pair {
    uint16_t first;
    uint16_t second;
};
// Shared by three commands whose values mean different things. The compiler accepts one in place
// of another, so only the command id tells them apart.
struct sAWBU16Triple {
    uint16_t v[3];
};
struct sAWBU16Quad {
    uint16_t v[4];
};
struct sAWBRgb32 {
    uint32_t r;
    uint32_t g;
    uint32_t b;
};

// Travels by value, so a Set may wait for the next frame after its sender has returned. The queue
// holds CAMFBase::kQueuedCommands of them (sixteen in the test), and one more is answered with
// kCmdQueueFull.
struct sCAWBManualCCT {
    uint32_t cct;
    uint32_t tag;
};
// 4096 is a gain of 1.0. As only 16 bits count, the largest gain is 65535, just under 16.0, and
// 65536 would read as 0.
struct sCAWBManualWBGain {
    uint32_t r;  // Q12; the low 16 bits count.
    uint32_t g;
    uint32_t b;
    uint32_t tag;
};
// The scale differs from the manual gains above: 16384 is 1.0 here, and the largest value, 65535,
// is just under 4.0.
struct sCAWBManualColorCalGain {
    uint32_t r;  // Q14; the low 16 bits count.
    uint32_t b;
};
struct sCAWBManual2ndGain {
    uint32_t enable;
    uint32_t r;
    uint32_t g;
    uint32_t b;
};
// A preflash-1 count of 0 makes the first frame of that phase report done at once.
struct sAWBPreflashCounts {
    uint8_t preflash1;
    uint8_t preflash2;
};
// The host's white-balance bracketing: the frames that white balance leaves alone.
struct sAWBBracketingParams {
    // Must not be 0, which is refused, as is a second request while bracketing runs. With 3, the
    // next three frames send no result and the fourth is balanced normally.
    uint32_t frames;
    uint8_t reserved[32];
};
static_assert(sizeof(sAWBBracketingParams) == 36);
struct sAWBSessionFields {
    // Channels with equal values share a session: {0, 0} lets channel 0 match channel 1 as its
    // slave, {0, 1} parts them and the slave entry becomes invalid.
    uint8_t sessions[6];
};
struct sAWBHistogramWeightFields {
    uint8_t count;  // At most 6.
    const sAWBHistogramWeight* entries;
};
template <typename Entry>
struct sAWBListFields {
    uint32_t count;
    const Entry* entries;
};
struct sAWBCCM2DFields {
    // No count travels with these pointers, so the length of nine is a contract between sender and
    // handler.
    const int16_t* sets[6];  // Nine coefficients each.
};
struct sAWBCCM {
    int32_t m[9];
};
// The host's two raw-RGB-to-XYZ calibration matrices (Q12, row-major) and their temperatures.
struct sAWBCalibrationMatrices {
    uint32_t cct1;
    uint32_t cct2;
    int32_t m1[9];
    int32_t m2[9];
};
struct sAWBMixCCM {
    int16_t m[9];
};
struct sAWBTrimFilterV {
    uint16_t v[13];
};
struct sAWBTrimScale {
    uint16_t v[kAWBBins];
};
struct sAWBCurveFields {
    // The arrays are fixed so that the curve can wait in the queue without pointing at the caller.
    // The count must still be checked on arrival: a frame with 9 is refused.
    uint32_t n;  // At most 8.
    uint32_t x[8];
    uint32_t y[8];
};
struct sAWBSkinDesatFields {
    uint8_t on;
    uint16_t strength;  // Q8
};
struct sAWBCSC2Config {
    uint8_t bytes[42];
};
struct sAWBPointerFields {
    const void* pointer;  // Kept for its sender; nothing reads it.
};
template <typename Entry>
struct sAWBEntryFields {
    // A single record passed by address, so the rule for lists holds here too: without the
    // immediate byte the command is refused.
    const Entry* entry;
};
struct sAWBFlickerResultFields {
    uint32_t status;  // eAWBFlickerDetectionStatus
    // Two values held in the frame itself, so the caller's array is needed only during the call; a
    // null array is answered with kCmdBadSize. The test's 100 << 16 comes back unscaled in the
    // host block.
    int32_t frequency[2];
    int32_t amplitude;
    uint32_t b;
    uint32_t c;
    uint32_t d;
};

// The payload starts at byte 16. The count takes 16 to 19, and four bytes of padding bring the
// pointer to its 8-byte boundary at 24.
static_assert(offsetof(sAMFCmd<sAWBListFields<sAWBPoint>>, p.entries) == 24);
// 16 for the start, 4 for n and 32 for x give 52.
static_assert(offsetof(sAMFCmd<sAWBCurveFields>, p.y) == 52);
// Nine 32-bit coefficients take 36 bytes, so m1 at 24 ends where m2 begins, at 60.
static_assert(offsetof(sAMFCmd<sAWBCalibrationMatrices>, p.cct2) == 20 &&
              offsetof(sAMFCmd<sAWBCalibrationMatrices>, p.m1) == 24 &&
              offsetof(sAMFCmd<sAWBCalibrationMatrices>, p.m2) == 60);
// The byte after `on` is padding, since a 16-bit field needs an even offset.
static_assert(offsetof(sAMFCmd<sAWBSkinDesatFields>, p.strength) == 18);
static_assert(offsetof(sAMFCmd<sAWBFlickerResultFields>, p.amplitude) == 28 &&
              offsetof(sAMFCmd<sAWBFlickerResultFields>, p.d) == 40);

namespace awb_cmd {

// Ties an id to its payload type, so that a call with the wrong fields fails to compile. Get adds
// the type of the reply.
template <typename F>
using Set = AMFCommand<F>;
template <typename F, typename R>
using Get = AMFCommand<F, R>;

inline constexpr Set<sCAWBManualCCT> kManualCCTSet{6};
// A channel outside the filter's use case is answered with kAlgoCmdWrongChannel: where 0, 1 and 4
// are served, 2 and 3 are not.
inline constexpr Get<sNoFields, sAWBU32> kCurrentCCTGet{7};
inline constexpr Get<sNoFields, sAWBU32Pair> kManualCCTRangeGet{8};
inline constexpr Set<sCAWBManualWBGain> kManualWBGainSet{9};
inline constexpr Set<sCAWBManualColorCalGain> kManualColorCalGainSet{10};
// Ids 11 to 18 have no constant here, nor has 23. An id without a handler, such as 11 or 78, is
// answered with kCmdUnknown.
inline constexpr Set<sAWBPreflashCounts> kPreflashRunCntSet{19};
inline constexpr Set<sBTRGB16> kGainsUnderFlashSet{20};
inline constexpr Set<sNoFields> kReserved21{21};
inline constexpr Set<sAWBBracketingParams> kBracketingParamsSet{22};
inline constexpr Set<sCAWBManual2ndGain> kManual2ndGainSet{24};
inline constexpr Get<sNoFields, sAWBRgb32> kCurrent2ndGainGet{25};
inline constexpr Set<sNoFields> kHRUpdateSuspend{26};
inline constexpr Set<sNoFields> kHRUpdateResume{27};
inline constexpr Set<sAWBPointerFields> kHRParamSet{28};
inline constexpr Set<sAWBSessionFields> kMultiCamSessionSet{29};
inline constexpr Set<sAWBU16Quad> kSensorCalBiasSet{30};
// The enum travels as a plain 32-bit number, so any value can arrive; one beyond what the engine
// holds, such as 9, is refused.
inline constexpr Set<sAWBU32> kSchemeSet{31};
inline constexpr Get<sNoFields, sAWBU32> kSchemeGet{32};
inline constexpr Set<sAWBHistogramWeightFields> kHistogramWeightSet{33};
inline constexpr Set<sFEStatCSCConfig> kCSCConfigUpdate{34};
inline constexpr Set<sAWBCSC2Config> kCSC2ConfigUpdate{35};
inline constexpr Set<sFEStatColorHistConfig> kColorHistConfigUpdate{36};
inline constexpr Set<sAWBListFields<sAWBPoint>> kProjectionPointSet{37};
inline constexpr Set<sAWBListFields<sAWBPoint>> kDaylightProjectionPointSet{38};
inline constexpr Set<sAWBListFields<sAWBCctEntry>> kHistogramXToCCTLutSet{39};
inline constexpr Set<sAWBCCM2DFields> kCCM2DCoefficientSet{40};
inline constexpr Get<sNoFields, sAWBRgb32> kPreCCMGainGet{41};
inline constexpr Get<sNoFields, sAWBCCM> kCCMGet{42};
inline constexpr Set<sAWBU8> kTemporalCoherenceFilterSet{43};
inline constexpr Set<sAWBListFields<sAWBPostTintEntry>> kPostTintParamSet{44};
inline constexpr Set<sAWBU16Triple> kMixLightingXLocSet{45};
inline constexpr Set<sAWBMixCCM> kMixLightingCCMSet{46};
inline constexpr Set<sAWBU16Pair> kTileStatsYThresholdSet{47};
inline constexpr Set<sAWBU16Pair> kRatioSpace2ndGainThresholdSet{48};
inline constexpr Set<sAWBTrimFilterV> kHistogramTrimFilterVSet{49};
inline constexpr Set<sAWBU16Triple> kHistogramTrimFilterHSet{50};
inline constexpr Set<sAWBTrimScale> kHistogramTrimScaleProfileSet{51};
inline constexpr Set<sAWBU32> kSensorClockFreqSet{52};
inline constexpr Set<sAWBU16> kCCMLuxClipSet{53};
inline constexpr Set<sAWBU16Triple> kCCMDesatThresholdSet{54};
inline constexpr Set<sAWBU16Pair> kPFMixThresholdSet{55};
inline constexpr Set<sAWBU8> kFDAWBEnableSet{56};
inline constexpr Set<sAWBListFields<uint8_t>> kSkinToWhiteLutSet{57};
// The reply holds both matrices by value, so the caller gets its own copy. A null destination is
// answered with kCmdBadSize.
inline constexpr Get<sNoFields, sAWBCalibrationMatrices> kCalibrationMatrixGet{58};
inline constexpr Set<sAWBCurveFields> kLowLightWPBlendingSet{59};
inline constexpr Set<sAWBU8> kUnlockWPEnableSet{60};
// The entry's matrices are Q16 and reach the engine as floats: 3 << 16 becomes 3.0.
inline constexpr Set<sAWBEntryFields<sCIspCmdTovraChAWBFlashProjectionConfigSetEntry>>
    kFlashProjectionConfigSet{61};
inline constexpr Set<sAWBU32> kRgbColorspaceSet{62};
inline constexpr Get<sNoFields, sAWBU32> kRgbColorspaceGet{63};
inline constexpr Set<sAWBEntryFields<sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry>>
    kSlaveCameraColorMatchingModelSet{64};
inline constexpr Set<sAWBListFields<sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry>>
    kSlaveCameraListColorMatchingModelSet{65};
inline constexpr Set<sAWBPointerFields> kSlaveCameraColorConfigSet{66};
inline constexpr Set<sAWBU16Quad> kSensorCalBiasChannelSet{67};
inline constexpr Set<sAWBFlickerResultFields> kFlickerDetectionResultSet{68};
inline constexpr Set<sAWBU32Pair> kSetFileVersionUpdate{69};
inline constexpr Set<sAWBU8> kSpatialCCMEnableSet{70};
inline constexpr Set<sAWBU8> kFlickerAWBEnableSet{71};
// The count is checked as well as the waiting: seven points are refused even when the caller
// waits.
inline constexpr Set<sAWBListFields<sAWBPoint>> kSnowSceneProjectionPointSet{72};
inline constexpr Set<sAWBU16Quad> kMultiSensorColorCalAbsSet{73};
inline constexpr Get<sNoFields, sAWBU8> kStableGet{74};
inline constexpr Set<sAWBU16Quad> kSensorCalIdealChannelSet{75};
inline constexpr Set<sAWBCurveFields> kCCMStrengthTuningTableSet{76};
inline constexpr Set<sAWBSkinDesatFields> kCCMDesatForSkinEnableSet{77};

}  // namespace awb_cmd
