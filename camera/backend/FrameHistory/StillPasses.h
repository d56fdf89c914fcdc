#pragma once

// How a frame chosen for a still goes out: one or two outputs, each with its 32-bit pass
// descriptor (`sMultiPassProcessing`) and capture frame type. Arithmetic only, so that the rules
// can be checked without a filter.

#include <cstddef>
#include <cstdint>

// Bits of a pass descriptor.
inline constexpr uint32_t kPassTypeMask = 0xF000;
inline constexpr uint32_t kPassTypeShift = 12;
inline constexpr uint32_t kPassMultiPassMode = 1u << 16;  // capture mode 1 in force
inline constexpr uint32_t kPassSecondOutput = 1u << 17;   // again, with a new host-metadata block

constexpr uint32_t WithPassType(uint32_t descriptor, uint32_t type) {
    return (descriptor & ~kPassTypeMask) | (type << kPassTypeShift);
}

// What of the frame and of its channel decides the passes.
struct sStillPassInput {
    bool still;
    bool enqueue;
    uint8_t captureKind;     // 1, or 2 with the enqueue flag: the still goes out a second time
    uint8_t bracketingMode;  // 0xFF: none
    bool exposureBiasNegative;
    bool analysisStream;  // the frame's vision mode is 1 or 2: its channel streams for analysis
    uint8_t dualExposureMarker;
    bool sifrEnabled;
    uint32_t captureMode;  // the channel's: 1 multi-pass
    bool captureAltPass;
    uint32_t frameType;  // asked for: 0 main, 1 SIFR, 2 both
};

struct sStillPass {
    uint32_t descriptor;
    uint32_t frameType;
    bool forceRetain;  // the frame stays in the ring for the output that follows
    bool operator==(const sStillPass&) const = default;
};

struct sStillPasses {
    static constexpr size_t kMax = 2;
    sStillPass pass[kMax];
    size_t count;
    // Kind 2 with the enqueue flag: the frame is marked as a still in its route word first.
    bool markRoute;
};

sStillPasses StillPassesFor(const sStillPassInput& in);

// The descriptor of pass `index` of `count` of a frame sent in several passes.
constexpr uint32_t MultiPassDescriptor(uint32_t count, uint32_t index, uint32_t captureMode) {
    uint32_t d = (count & 0xF) | (index & 0xF) << 4;
    if (captureMode == 1)
        d |= 0x1000u | (index == 0 ? 0x100u : 0u);
    return d;
}

// The passes a frame is output in for a capture mode: 2 in mode 1, else 1.
constexpr uint8_t PassCountFor(uint32_t captureMode) {
    return captureMode == 1 ? 2 : 1;
}

// The bracket tuning: a count byte, then 21 entries of 52 bytes from byte 8.
inline constexpr size_t kBracketingTuningBytes = 1100;
inline constexpr size_t kBracketingTuningEntries = 21;
inline constexpr size_t kBracketingTuningEntryAt = 8;
inline constexpr size_t kBracketingTuningEntryBytes = 52;

// The pass type that bracket `index` of the tuning asks for, applied to `descriptor`; the tuning's
// count is cleared once its last bracket is used. `beyond` is set when the index is past the
// count, which leaves the descriptor as it was.
uint32_t BracketPassType(uint8_t* tuning, uint32_t index, bool exposureBiasNegative,
                         uint32_t descriptor, bool* beyond);
