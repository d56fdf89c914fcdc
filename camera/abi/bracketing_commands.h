#pragma once

// The host's classic exposure-bracketing requests, and the commands beside them: the focus deltas
// of the depth-of-field brackets, the wait for focus and the body detection's switch. The host lays
// their fields out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"
#include "camera/abi/unified_bracketing.h"

// The brackets that a classic request holds.
inline constexpr size_t kCIspClassicBrackets = 12;

// A focus window of a request: the statistics focus window it sets for the brackets, and where it
// lies, in thousandths of the output view.
struct [[gnu::packed]] sCIspAFBracketCaptureRect {
    uint32_t index;
    sCIspRectNormalized rect;
};
static_assert(sizeof(sCIspAFBracketCaptureRect) == 12);
ASSERT_OFFSET(sCIspAFBracketCaptureRect, rect, 4);

// The gain word of an EV request. The exposure's maximum gain (Q8) is the whole word; the
// infrared master's request takes only its low half as the maximum gain, and every summary shows
// its high half as the gain bias.
union [[gnu::packed]] uCIspBracketingGain {
    uint32_t word;
    struct [[gnu::packed]] {
        uint16_t maxGain;
        uint16_t bias;
    } halves;
};
static_assert(sizeof(uCIspBracketingGain) == 4);

// CISP_CMD_CH_AE_BRACKETING_PARAMS_SET and the other requests in EV steps (depth of field,
// stabilised, and both): each bracket's EV step from the metered exposure, the focus windows of
// the brackets as many as their room holds, and the limits of the capture.
struct [[gnu::packed]] sCIspCmdChAeBracketing {
    static constexpr size_t kFocusWindows = 16;
    sCIspControllerCmdHdrCh hdr;
    uint8_t count;
    uint8_t reserved13;
    int16_t ev[kCIspClassicBrackets];  // Q8 EV
    uint16_t focusWindowCount;
    sCIspAFBracketCaptureRect focusWindows[kFocusWindows];
    uint32_t maxIntegrationMs;  // 0: none
    uCIspBracketingGain gain;
    uint8_t historyEnable;  // the block below asks for frames of the history as stills
    uint8_t reserved241[3];
    sCIspFrameHistoryCaptureBlock capture;
    uint8_t reserved290[2];
};
static_assert(sizeof(sCIspCmdChAeBracketing) == 292);
ASSERT_OFFSET(sCIspCmdChAeBracketing, count, 12);
ASSERT_OFFSET(sCIspCmdChAeBracketing, ev, 14);
ASSERT_OFFSET(sCIspCmdChAeBracketing, focusWindowCount, 38);
ASSERT_OFFSET(sCIspCmdChAeBracketing, focusWindows, 40);
ASSERT_OFFSET(sCIspCmdChAeBracketing, maxIntegrationMs, 232);
ASSERT_OFFSET(sCIspCmdChAeBracketing, gain, 236);
ASSERT_OFFSET(sCIspCmdChAeBracketing, gain.halves.bias, 238);
ASSERT_OFFSET(sCIspCmdChAeBracketing, historyEnable, 240);
ASSERT_OFFSET(sCIspCmdChAeBracketing, capture, 244);

// The two-camera requests in EV steps: the second camera's EV steps follow. Under the infrared
// master they are each bracket's infrared pattern index (1 to 4) instead.
struct [[gnu::packed]] sCIspCmdChAeBracketingDual {
    sCIspCmdChAeBracketing first;
    int16_t second[kCIspClassicBrackets];
};
static_assert(sizeof(sCIspCmdChAeBracketingDual) == 316);
ASSERT_OFFSET(sCIspCmdChAeBracketingDual, second, 292);

// CISP_CMD_CH_AE_BRACKETING_MANUAL_SET and its depth-of-field form: each bracket's exposure time
// and gain. The history capture is asked for by the block's own enable.
struct [[gnu::packed]] sCIspCmdChAeBracketingManual {
    static constexpr size_t kFocusWindows = 12;
    sCIspControllerCmdHdrCh hdr;
    uint16_t count;
    uint8_t reserved14[2];
    uint32_t exposureUs[kCIspClassicBrackets];
    uint16_t gain[kCIspClassicBrackets];  // Q8
    uint16_t focusWindowCount;
    uint8_t reserved90[2];
    sCIspAFBracketCaptureRect focusWindows[kFocusWindows];
    uint8_t reserved236[8];
    sCIspFrameHistoryCaptureBlock capture;
    uint8_t reserved290[2];
};
static_assert(sizeof(sCIspCmdChAeBracketingManual) == 292);
ASSERT_OFFSET(sCIspCmdChAeBracketingManual, count, 12);
ASSERT_OFFSET(sCIspCmdChAeBracketingManual, exposureUs, 16);
ASSERT_OFFSET(sCIspCmdChAeBracketingManual, gain, 64);
ASSERT_OFFSET(sCIspCmdChAeBracketingManual, focusWindowCount, 88);
ASSERT_OFFSET(sCIspCmdChAeBracketingManual, focusWindows, 92);
ASSERT_OFFSET(sCIspCmdChAeBracketingManual, capture, 244);
ASSERT_OFFSET(sCIspCmdChAeBracketingManual, capture.enable, 284);

// The two-camera manual requests: the second camera's exposure times and gains follow.
struct [[gnu::packed]] sCIspCmdChAeBracketingDualManual {
    sCIspCmdChAeBracketingManual first;
    uint8_t reserved292[44];
    uint32_t secondExposureUs[kCIspClassicBrackets];
    uint16_t secondGain[kCIspClassicBrackets];
};
static_assert(sizeof(sCIspCmdChAeBracketingDualManual) == 408);
ASSERT_OFFSET(sCIspCmdChAeBracketingDualManual, secondExposureUs, 336);
ASSERT_OFFSET(sCIspCmdChAeBracketingDualManual, secondGain, 384);

// CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET: a count, then twelve deltas of the master camera
// and twelve of the slave.
struct [[gnu::packed]] sCIspCmdChAeBracketingFocusDelta {
    static constexpr size_t kDeltas = 12;
    sCIspControllerCmdHdrCh hdr;
    uint16_t count;
    int16_t master[kDeltas];
    int16_t slave[kDeltas];
    uint8_t reserved62[2];
};
static_assert(sizeof(sCIspCmdChAeBracketingFocusDelta) == 64);
ASSERT_OFFSET(sCIspCmdChAeBracketingFocusDelta, count, 12);
ASSERT_OFFSET(sCIspCmdChAeBracketingFocusDelta, master, 14);
ASSERT_OFFSET(sCIspCmdChAeBracketingFocusDelta, slave, 38);

// CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET: the time the focus may take.
struct [[gnu::packed]] sCIspCmdChAeBracketingWaitForFocus {
    sCIspControllerCmdHdrCh hdr;
    uint32_t reserved12;
    uint32_t time;
};
static_assert(sizeof(sCIspCmdChAeBracketingWaitForFocus) == 20);
ASSERT_OFFSET(sCIspCmdChAeBracketingWaitForFocus, time, 16);

// CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_SET: the infrared camera's projector codes, repeated
// frame after frame.
struct [[gnu::packed]] sCIspCmdChAeProjectorRepeatSequence {
    static constexpr size_t kCodes = 12;
    sCIspControllerCmdHdrCh hdr;
    uint16_t count;
    uint16_t codes[kCodes];
};
static_assert(sizeof(sCIspCmdChAeProjectorRepeatSequence) == 38);
ASSERT_OFFSET(sCIspCmdChAeProjectorRepeatSequence, count, 12);
ASSERT_OFFSET(sCIspCmdChAeProjectorRepeatSequence, codes, 14);

// CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET: a manual exposure with the projector's drive
// for its frames; a frame rate of 0 keeps the rate.
struct [[gnu::packed]] sCIspCmdChAeIntegrationGainProjector {
    sCIspControllerCmdHdrCh hdr;
    uint32_t exposureUs;
    uint16_t analogGain;
    uint16_t ispGain;
    uint16_t digitalGain;
    uint8_t reserved22[2];
    uint32_t tag;
    uint32_t frameRate;         // Q8
    uint8_t projectorMode[72];  // a ProjectorMode record
};
static_assert(sizeof(sCIspCmdChAeIntegrationGainProjector) == 104);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGainProjector, exposureUs, 12);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGainProjector, analogGain, 16);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGainProjector, ispGain, 18);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGainProjector, digitalGain, 20);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGainProjector, tag, 24);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGainProjector, frameRate, 28);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGainProjector, projectorMode, 32);

// CISP_CMD_CH_AE_BRACKETING_PROJECTOR_MANUAL_SET: per bracket an exposure time and gain, and the
// projector's drive of the bracket's frame. The host gives 68 bytes of each bracket's 72-byte
// ProjectorMode record, back to back: the record's last word has no place in the frame.
struct [[gnu::packed]] sCIspCmdChAeBracketingProjectorManual {
    static constexpr size_t kBrackets = 12;
    static constexpr size_t kModeBytes = 68;  // of a ProjectorMode record
    sCIspControllerCmdHdrCh hdr;
    uint16_t count;
    uint8_t reserved14[2];
    uint32_t exposureUs[kBrackets];
    uint16_t gain[kBrackets];
    uint8_t reserved88[248];
    uint8_t projectorMode[kBrackets][kModeBytes];
};
static_assert(sizeof(sCIspCmdChAeBracketingProjectorManual) == 1152);
ASSERT_OFFSET(sCIspCmdChAeBracketingProjectorManual, count, 12);
ASSERT_OFFSET(sCIspCmdChAeBracketingProjectorManual, exposureUs, 16);
ASSERT_OFFSET(sCIspCmdChAeBracketingProjectorManual, gain, 64);
ASSERT_OFFSET(sCIspCmdChAeBracketingProjectorManual, projectorMode, 336);

// CISP_CMD_CH_ZID_PROJECTOR_BRACKETING_MANUAL_SET: per bracket an exposure time and gain, the
// projector's strobe code, its projector word and the probe.
struct [[gnu::packed]] sCIspCmdChZidProjectorBracketing {
    static constexpr size_t kBrackets = 12;
    sCIspControllerCmdHdrCh hdr;
    uint16_t count;
    uint8_t reserved14[2];
    uint32_t exposureUs[kBrackets];
    uint16_t gain[kBrackets];
    uint16_t strobeCode[kBrackets];
    uint32_t projectorWord[kBrackets];
    uint16_t probe[kBrackets];
};
static_assert(sizeof(sCIspCmdChZidProjectorBracketing) == 184);
ASSERT_OFFSET(sCIspCmdChZidProjectorBracketing, count, 12);
ASSERT_OFFSET(sCIspCmdChZidProjectorBracketing, exposureUs, 16);
ASSERT_OFFSET(sCIspCmdChZidProjectorBracketing, gain, 64);
ASSERT_OFFSET(sCIspCmdChZidProjectorBracketing, strobeCode, 88);
ASSERT_OFFSET(sCIspCmdChZidProjectorBracketing, projectorWord, 112);
ASSERT_OFFSET(sCIspCmdChZidProjectorBracketing, probe, 160);

// CISP_CMD_CH_ZID_DOUBLET_BRACKETING_SET: pairs of a probe frame and a depth frame.
struct [[gnu::packed]] sCIspCmdChZidDoubletBracketing {
    static constexpr size_t kPairs = 6;
    static constexpr uint16_t kDefaultPairs = 5;  // for a pair count of 0
    sCIspControllerCmdHdrCh hdr;
    uint16_t pairs;
    uint16_t seed;
    uint16_t powerProfile;
    uint16_t profileValue;
    uint32_t order[kPairs];
    uint32_t probePattern[kPairs];
};
static_assert(sizeof(sCIspCmdChZidDoubletBracketing) == 68);
ASSERT_OFFSET(sCIspCmdChZidDoubletBracketing, pairs, 12);
ASSERT_OFFSET(sCIspCmdChZidDoubletBracketing, seed, 14);
ASSERT_OFFSET(sCIspCmdChZidDoubletBracketing, powerProfile, 16);
ASSERT_OFFSET(sCIspCmdChZidDoubletBracketing, profileValue, 18);
ASSERT_OFFSET(sCIspCmdChZidDoubletBracketing, order, 20);
ASSERT_OFFSET(sCIspCmdChZidDoubletBracketing, probePattern, 44);

// CISP_CMD_CH_ZID_SECRET_VALIDATION: one probe frame, or a depth and a probe frame.
struct [[gnu::packed]] sCIspCmdChZidSecretValidation {
    static constexpr uint16_t kProfiles = 5;
    sCIspControllerCmdHdrCh hdr;
    uint16_t useDoublet;
    uint16_t probePattern;
    uint16_t profile;
};
static_assert(sizeof(sCIspCmdChZidSecretValidation) == 18);
ASSERT_OFFSET(sCIspCmdChZidSecretValidation, useDoublet, 12);
ASSERT_OFFSET(sCIspCmdChZidSecretValidation, probePattern, 14);
ASSERT_OFFSET(sCIspCmdChZidSecretValidation, profile, 16);
