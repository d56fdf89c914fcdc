#pragma once

// The multi-camera wrapper of the earlier family: the same single task, queue, routing and
// bindings as this generation's wrapper, with the hooks that the family's dual wrappers fill: a
// camera asks every frame whether it is a synchronised frame for it, the wrapper hears when all
// its channels have started, and a channel's reset reaches the camera that serves it.

#include <cstddef>
#include <cstdint>

#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"

class CImageCaptureWrapper : public CImageCaptureMultiCamWrapper {
public:
    using CImageCaptureMultiCamWrapper::CImageCaptureMultiCamWrapper;

    // Whether the frame that camera `slot` now begins is a synchronised frame for it; never
    // while the cameras run free.
    virtual bool SyncFrameGet(size_t /*slot*/) const { return false; }
    // Whether camera `slot`'s exposure updates wait for the pair to apply them at the master's
    // frame end rather than going to its sensor's queue.
    virtual bool ExposureHeld(size_t /*slot*/) const { return false; }
    // Once every camera's channel has started.
    virtual void AllChannelsReady() {}
    // The reset of one of the wrapper's channels (absolute channel number).
    virtual void ChannelReset(uint64_t /*channel*/) {}

    uint32_t StartedMask() const { return m_startedMask; }

protected:
    void ChannelStarted(size_t slot) override;
    void ChannelStopped(size_t slot) override;
    // A camera command's first word is its channel; a binding's (and its own commands') the
    // camera's position in the wrapper. A camera posts its commands as they came, its channel
    // left in the first word rather than its position written over it: so the wrapper can refuse
    // a channel that none of its cameras serves (position 0 or 1 could not be told from another
    // filter's channel 0 or 1), and the status-LED commands keep the LED record that fills that
    // word.
    sMultiCamRoute CommandRoute(int64_t id, uint64_t firstWord) const override;

private:
    uint32_t m_startedMask = 0;
};
