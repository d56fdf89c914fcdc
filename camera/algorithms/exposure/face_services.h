#pragma once

// What face-weighted exposure needs of the image flow: the latest face and body detections of a
// channel from the region-of-interest service, the processing windows' output sizes and crops of a
// frame, the debug display of tracked objects, and the channels' masters in a synchronised group.
// The image flow implements it; the exposure engine only knows this interface, so that it does not
// depend on the flow.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/records/roi.h"

class IAEFaceServices {
public:
    // The newest record of the region kind on the camera's ring: 0, or the service's error.
    virtual int LatestRegions(uint32_t kind, size_t camera, _sROIInfoNode* out) = 0;
    // Output size n of the channel's processing windows for the frame; false when unknown.
    virtual bool OutputSize(size_t channel, size_t n, uint32_t frame, uint32_t* width,
                            uint32_t* height) const = 0;
    // Crop k of the channel's processing windows for the frame, in absolute pixels.
    virtual bool AbsoluteCrop(size_t channel, size_t k, uint32_t frame, sBTRect* out) const = 0;
    virtual int DisplaySetNode(size_t channel, size_t display, const sROIDisplayNode& node) = 0;
    virtual void DisplayEnable(size_t display, bool on) = 0;
    // The channel itself outside a synchronised group.
    virtual size_t MasterChannel(size_t channel) const = 0;
    virtual size_t Master3AChannel(size_t channel) const = 0;
    // Bit n: channel n runs in a synchronised group.
    virtual uint32_t SynchronisedChannels() const = 0;
    // The scene classifier's confidence for the exposure of the channel, and whether it is
    // new since the last question; false while classification is off.
    virtual bool SceneClassForAE(size_t channel, float* confidence, bool* fresh) = 0;

    // The system's services, null while there are none.
    static inline constinit IAEFaceServices* instance = nullptr;

protected:
    ~IAEFaceServices() = default;
};
