#pragma once

// Where a frame's pieces lie in its raw buffer.

#include <cstdint>
#include <optional>

#include "camera/abi/geometry.h"

namespace raw_layout {

struct sPlaneView {
    uint64_t offset;  // bytes from the buffer's start
    uint64_t size;    // bytes
};

// The second exposure of a frame whose raw buffer holds both: for plain raw it follows the
// first, `lines` rows of `stride` bytes; compressed raw carries both in one stream, so the view
// is the whole buffer. None when the view would be empty or leave the buffer of `bufferBytes`.
std::optional<sPlaneView> SecondExposureView(uint64_t bufferBytes, uint32_t lines, uint32_t stride,
                                             bool compressed);

// Whether the raw DMA leaves out the second exposure's frame of a configuration that reads one
// out: only with the half-size raw buffers of the SIFR setting, and then unless the sensor drops
// those frames itself (no skip ratio and a sensor that says so) or the frame is a still bracket's
// that asks for both exposures in its one buffer.
struct sSifrFrameInputs {
    bool secondExposure;           // the configuration reads out a second exposure
    bool halfBuffers;              // the SIFR buffer setting is 1
    uint32_t skipRatio;            // the sensor's skip ratio in force
    bool sensorSkipsFrames;        // the sensor leaves the second exposure's frames out
    bool bothInOneBuffer = false;  // a bracket's frame with both exposures in one buffer
};
bool SifrFrameDisabled(const sSifrFrameInputs& in);

// The lines that the raw DMA writes of a raw height: half of it while the second exposure's
// frame is left out. The output's region and the buffer's size check both take this figure.
constexpr uint32_t OutputLines(uint32_t rawHeight, bool frameDisabled) {
    return frameDisabled ? rawHeight / 2 : rawHeight;
}

// The raw DMA's line stride for a buffer laid out with lines of `bufferStride` bytes (0: none
// given), a line holding `lineBytes`: the buffer's own where the DMA can program it (a multiple of
// its 64-byte bursts that holds a line and fits its register), else the line rounded up to the
// bursts.
constexpr uint32_t DmaLineStride(uint64_t bufferStride, uint32_t lineBytes) {
    constexpr uint32_t kBurst = 64;
    constexpr uint32_t kMostStride = 0xFFC0;
    if (bufferStride >= lineBytes && bufferStride % kBurst == 0 && bufferStride <= kMostStride &&
        bufferStride != 0)
        return static_cast<uint32_t>(bufferStride);
    return (lineBytes + kBurst - 1) / kBurst * kBurst;
}

// Bytes of a compressed raw line's header: 4 for each started 128 pixels, rounded up to 128.
constexpr uint32_t LineHeaderStride(uint32_t width) {
    return ((((width + 127) >> 5) & 0xFFC) + 127) & 0x1F80;
}

// Whether a read-out window lies within a frame: from a column and line of the frame, and ending
// no further than its last. The host's zoom and a frame the host sends back are held to the same
// bound, since the raw output and its buffers are laid out for the configuration's frame.
bool WindowInsideFrame(const sBTRect& window, uint32_t frameWidth, uint32_t frameHeight);
// A sensor region that a host block names is taken only when it has a size and lies inside the
// configuration's frame: the raw output is programmed from it.
bool RegionInsideFrame(const sCIspRect16& region, uint32_t frameWidth, uint32_t frameHeight);

}  // namespace raw_layout
