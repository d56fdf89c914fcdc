#pragma once

// A camera of one of the earlier family's dual-camera wrappers: a whole earlier-family capture
// filter for one channel without a task or queue of its own (its commands, bindings and signals go
// through the wrapper's task), starting with error handling off, which delivers a full frame once
// in each thinning period of its wrapper.

#include <cstdint>

#include "camera/capture_early/CImageCaptureAlder.h"

class CImageCaptureWrapper;

class CImageCaptureFennelStub : public CImageCaptureAlder {
public:
    static constexpr int kPriority = 60;

    // Camera `channel` (absolute) of `owner`, which attaches its devices and runs it.
    CImageCaptureFennelStub(const char* name, CImageCaptureWrapper* owner, uint64_t channel);

    // The camera's place in its wrapper.
    size_t Position() const;
    // Where the camera stands in its thinning period: the frame now begun and the one before.
    uint16_t ThinningCounter() const { return m_thinCounter; }
    uint16_t PreviousThinningCounter() const { return m_thinPrevious; }

protected:
    // A synchronised frame runs the frame path with `mode` and restarts the period; otherwise the
    // first frame of each period runs with `mode` and the others with mode 0, so that they arm
    // nothing. The counter then advances, wrapping at the period.
    void NewFrameProcessing(eStreamingMode mode) override;

private:
    CImageCaptureWrapper* m_owner;
    uint16_t m_thinCounter = 0;
    uint16_t m_thinPrevious = 0;
};
