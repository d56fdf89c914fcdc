#pragma once

// Repeating infrared exposure patterns. The exposure filter asks for a short cycle of frames, each
// with its own integration time, frame length, gains and illumination; the cycle lives in the
// capture filter's pattern queue as two sets a frame, both marked repeating, so that the trigger
// puts each set back at the tail once it has applied it. A start or a cancel first takes the sets
// of the frame in flight and bridges from them with sets that do not repeat.
//
// Set one of a step is applied at the frame sync: the sensor's exposure and frame length for the
// next frame and the illumination of this one. Set two at frame processing: the analogue gain and
// the frame's metadata.

#include <cstdint>

#include "camera/capture/CImageCaptureMultiQ.h"
#include "camera/records/sAEMetaData.h"

namespace ir_pattern {

inline constexpr size_t kMaxEntries = kAEMaxBrackets;

// The integration time the sensor can apply in a frame of `frameLength` lines.
using AdjustExposure = uint32_t (*)(void* owner, uint32_t time, uint32_t frameLength);

struct sContext {
    CImageCaptureMultiQ& queue;
    AdjustExposure adjust;
    void* owner;
    // The bridge from a running cycle keeps the carried frame's strobe type (its value still 0),
    // and the carried record keeps its second strobe value; else both are cleared.
    bool bridgeKeepsStrobeType = false;
    bool tailKeepsSecondValue = false;
};

// -1 when the pool or the queue cannot take the whole cycle: the bridging sets stand alone.
int AEUpdateSplitAndEnqueRepeatingIR(const sContext& context, const sAEMetaDataIR& request);
// Rewrites the integration time of the request's strobe type in the running cycle. -1, with
// nothing changed, when no cycle runs.
int AEUpdateRepeatingIRexp(const sContext& context, const sAEMetaDataIR& request);
// Ends the cycle: the queue keeps only the sets that bridge from the frame in flight.
int AEUpdateCancelRepeatingIR(const sContext& context, const sAEMetaDataIR& request);
// Every frame of the running cycle takes `frameLength` lines, in the cycle's phase. -1, with
// nothing changed, when no cycle runs or it was interrupted.
int AEUpdateRepeatingIRVsize(const sContext& context, uint32_t frameLength);

// A cycle runs: the set at the queue's head repeats.
bool CycleRuns(CImageCaptureMultiQ& queue);

// What a bracket that interrupts the running cycle takes from it: the description of the frame
// the bracket's first frame stands in for, the integration time the cycle gives the frame after
// that one, and that frame's description. The bracket's last frame hands the sensor back to the
// cycle with that time, so that the cycle goes on in its phase.
struct sLeadingBracket {
    sUpdateUnit leading;
    uint32_t nextExposure;
    sUpdateUnit next;
};
// With at least 4 sets queued in a running cycle: the cycle is turned by whole sets until a
// frame-sync set is at its head, that frame's two sets go to the tail, and `out` holds copies of
// what they and the next frame's two sets carry. False, with nothing changed, otherwise.
bool SplitAEIRLeadingBKT(const sContext& context, sLeadingBracket& out);

}  // namespace ir_pattern
