#pragma once

// What draws the debugging overlays into a finished frame before it leaves the video flow: the
// latest regions of interest of a kind and every enabled display. The image flow hands the flow
// its region-of-interest service through this interface; without one no overlay is drawn.

#include <cstddef>
#include <cstdint>

class CBuffer;

class IFrameOverlay {
public:
    // Kinds of region drawn: faces, then the second kind the service keeps.
    static constexpr uint32_t kKinds = 2;

    // `width` x `height` pixels of `buffer` from (x, y); `stream` is the flow's pipeline type.
    virtual void DrawLatestRect(uint32_t kind, CBuffer* buffer, size_t width, size_t height,
                                size_t channel, uint32_t stream, size_t x, size_t y) = 0;
    virtual void DisplayAll(size_t channel, CBuffer* buffer, size_t width, size_t height,
                            uint32_t stream, size_t x, size_t y) = 0;
    // Between the two kinds of region: the picture as drawn so far, to the host's files while a
    // debugger asks for dumps. `sequence` is the flow's job number.
    virtual void Dump(CBuffer* buffer, size_t channel, uint32_t sequence) = 0;

protected:
    ~IFrameOverlay() = default;
};
