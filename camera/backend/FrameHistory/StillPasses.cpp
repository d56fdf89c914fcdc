/*
 * Works out the output passes of a frame from its flags and its channel's, and applies one entry
 * of a bracket tuning to a pass descriptor. StillPassesFor settles the descriptor first and then
 * appends one or two passes to the result it returns. BracketPassType is the one function here
 * that changes its caller's data: it clears the tuning's count at the last bracket, so the
 * brackets of a sequence have to be asked for in index order.
 */
#include "camera/backend/FrameHistory/StillPasses.h"

#include <cstring>

namespace {

constexpr uint32_t kPassAlternate = 0x2001;
constexpr uint32_t kPassBracketed = 0x3001;
constexpr uint32_t kPassDualExposure = 0x42001;
constexpr uint32_t kPassMultiPass = 0x1001;
constexpr uint32_t kPassSifr = 3;

bool SecondOutput(const sStillPassInput& in) {
    return in.captureKind == 1 || (in.captureKind == 2 && in.enqueue);
}

// A pass past kMax is dropped without notice.
void Add(sStillPasses& out, uint32_t descriptor, uint32_t frameType, bool forceRetain) {
    if (out.count < sStillPasses::kMax)
        out.pass[out.count++] = {descriptor, frameType, forceRetain};
}

// A still goes out once and, for capture kinds that ask for it, again as a second output with
// its own host metadata and no pass type.
void StillWithSecond(sStillPasses& out, const sStillPassInput& in, uint32_t descriptor) {
    Add(out, descriptor, in.frameType, false);
    if (SecondOutput(in)) {
        out.markRoute = in.captureKind == 2;
        Add(out, WithPassType(descriptor, 0) | kPassSecondOutput, in.frameType, false);
    }
}

}  // namespace

sStillPasses StillPassesFor(const sStillPassInput& in) {
    sStillPasses out{};
    const uint32_t modeBit = in.captureMode == 1 ? kPassMultiPassMode : 0;
    if (in.still && in.enqueue) {
        // An enqueued still skips the bracketing and frame-type choices below. On the alternate
        // pass in capture mode 1 it gets 0x2001 | 0x10000 = 0x12001.
        StillWithSecond(out, in, (in.captureAltPass ? kPassAlternate : 1u) | modeBit);
        return out;
    }
    const uint8_t bm = in.bracketingMode;
    uint32_t d = 1;
    if ((bm == 1 || bm == 6) && in.exposureBiasNegative && !in.analysisStream)
        d = kPassBracketed;
    else if (in.dualExposureMarker == 2 && (bm == 3 || bm == 8))
        d = kPassDualExposure;
    else if (in.captureMode == 1)
        d = kPassMultiPass;
    // The mode bit is added whichever branch was taken: a negative-bias bracket in capture mode 1
    // keeps pass type 3 and becomes 0x13001.
    d |= modeBit;
    if (in.still) {
        StillWithSecond(out, in, d);
    } else if (in.frameType == 1) {
        Add(out, in.sifrEnabled ? WithPassType(d, kPassSifr) : d, 1, false);
    } else if (in.frameType == 2) {
        Add(out, d, 0, true);
        Add(out, WithPassType(d, in.sifrEnabled ? kPassSifr : 0), 1, false);
    } else {
        Add(out, d, in.frameType, false);
    }
    return out;
}

uint32_t BracketPassType(uint8_t* tuning, uint32_t index, bool exposureBiasNegative,
                         uint32_t descriptor, bool* beyond) {
    const uint8_t count = tuning[0];
    *beyond = index >= count || index >= kBracketingTuningEntries;
    if (*beyond)
        return descriptor;
    // Entry 1, for example, starts at byte 8 + 52 = 60.
    const uint8_t* entry = tuning + kBracketingTuningEntryAt +
                           kBracketingTuningEntryBytes * static_cast<size_t>(index);
    uint32_t first = 0;
    std::memcpy(&first, entry, sizeof first);
    if (exposureBiasNegative && first != 0)
        descriptor = WithPassType(descriptor, 3);
    // This test comes second so that it overrides the first word: with byte 41 set, byte 40 alone
    // picks type 4 or 3, whatever the bias.
    if (entry[41] != 0)
        descriptor = WithPassType(descriptor, entry[40] != 0 ? 4 : 3);
    // The tuning serves one bracket sequence.
    if (count == index + 1)
        tuning[0] = 0;
    return descriptor;
}
