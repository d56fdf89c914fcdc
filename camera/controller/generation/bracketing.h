#pragma once

// The classic exposure-bracketing requests of the host: where each variant keeps its values and
// the exposure's bracketing parameters that it asks for.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/bracketing_commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/unified_bracketing.h"
#include "camera/algorithms/exposure/ae_types.h"

namespace bracketing {

struct sVariant {
    uint16_t id;
    int32_t mode;     // -1: the channel's
    bool manual;      // exposures and gains rather than EV steps
    bool dual;        // a second camera's values follow
    bool sdof;        // the focus deltas go with the brackets
    uint16_t length;  // the least frame that holds the request: its record's size
};

// The variant of a classic request id; null for any other id.
const sVariant* VariantOf(uint16_t id);

// The request of a classic variant as its frame holds it (at least the variant's length): the
// record of its own form, copied, so that the host's later writes change nothing.
template <class Record>
Record RequestOf(const uint8_t* frame) {
    Record r;
    std::memcpy(&r, frame, sizeof r);
    return r;
}

// Brackets asked for, before the twelve that the exposure takes at most.
uint32_t CountOf(const sVariant& v, const uint8_t* frame);
// The request also asks for frames of the history as stills, with its capture block.
bool HistoryEnabled(const sVariant& v, const uint8_t* frame);
// The request's frame-history capture block, which every variant holds in the same place.
sCIspFrameHistoryCaptureBlock CaptureBlockOf(const uint8_t* frame);

// The focus windows that a request asks for, as many as its frame holds before its next field.
size_t FocusWindowCountOf(const sVariant& v, const uint8_t* frame);
sCIspAFBracketCaptureRect FocusWindowOf(const sVariant& v, const uint8_t* frame, size_t i);

// The mode sent for a channel whose host set none (-1).
inline uint32_t ModeOf(int32_t channelMode) {
    return channelMode < 0 ? 1u : static_cast<uint32_t>(channelMode);
}

// The exposure's parameters of a request of `v` in `frame` (at least v.length bytes). The
// channel's mode serves the variants without one of their own; `focusDeltas` is the host's
// focus-delta frame as it was kept (sCIspCmdChAeBracketingFocusDelta), whose entries the
// depth-of-field variants take up to its count.
sAEBracketingParams ParamsOf(const sVariant& v, const uint8_t* frame, int32_t channelMode,
                             const uint8_t (&focusDeltas)[64], bool allChannels);

// The two-camera EV request under the infrared master: an RGB and an infrared camera. The
// channel's mode serves when it is one of the RGB and infrared modes (5 to 7), else mode 7; each
// bracket takes its EV step and the infrared pattern of its index (1 to 4) in the second table.
sAEBracketingParams RgbIrParamsOf(const uint8_t* frame, int32_t channelMode, bool allChannels);
// The infrared pattern of a host pattern index; 0 for an index outside 1 to 4.
uint32_t InfraredPatternOf(uint16_t index);

// The channel's request word after one more accepted request: bits 0-3 count the requests,
// bits 4-15 clear, bit 16 set, bit 17 the history capture, bits 18-31 kept.
inline uint32_t NextSequence(uint32_t sequence, bool history) {
    return (sequence & 0xFFFC0000u) | ((sequence + 1) & 0xFu) | 0x10000u |
           (history ? 0x20000u : 0u);
}

// Unified requests: each bracket says how its camera finds its exposure from the metered one.
inline constexpr uint32_t kUnifiedMode = 15, kDualUnifiedMode = 16, kMultiUnifiedMode = 17;

// The exposure's parameters of a one-camera request (`slave` null) or of a two-camera request,
// whose second camera may be the infrared one (its brackets then take their projector patterns).
sAEUnifiedBracketingParams UnifiedParamsOf(const sCIspUnifiedBracketingHead& head,
                                           const sCIspUnifiedBracket* master,
                                           const sCIspUnifiedBracket* slave, bool infraredSlave);
// The exposure's parameters of a multi-camera request: at most three cameras of twelve brackets.
sAEMultiChUnifiedBracketingParams MultiUnifiedParamsOf(const sCIspCmdChMultiUnifiedBracketing& f);
// Brackets of a unified request, cut to the twelve that the exposure takes.
inline size_t UnifiedCountOf(const sCIspUnifiedBracketingHead& head) {
    return head.count < kAEMaxBrackets ? head.count : kAEMaxBrackets;
}
// The cameras that a unified request names: those of a negative channel word's bits 16-30, else
// the channel's own.
inline uint32_t UnifiedChannelMask(int32_t channelWord, size_t channel) {
    return channelWord < 0 ? (static_cast<uint32_t>(channelWord) >> 16) & 0x7FFFu
                           : 1u << (channel & 31);
}

}  // namespace bracketing
