#pragma once

// The front cameras, the colour camera on channel 2 and the infrared camera on channel 3, under
// one wrapper and one task. Camera 0 is the clock master of a synchronised pair; running free,
// each camera is its own and streams on its own timing.

#include <cstdint>

#include "camera/capture_early/CImageCaptureWrapper.h"

class CImageCaptureFennelStub;

class CImageCaptureFennelDualFront : public CImageCaptureWrapper {
public:
    static constexpr uint64_t kBaseChannel = 2;
    static constexpr uint64_t kCameras = 2;

    CImageCaptureFennelDualFront(const char* name, CObject* parent, int priority,
                                 uint64_t baseChannel = kBaseChannel,
                                 uint64_t cameraCount = kCameras);

    // Channel 2 resets camera 0, channel 3 camera 1; any other channel is not the wrapper's.
    void ChannelReset(uint64_t channel) override;
    CImageCaptureFennelStub* FrontCamera(size_t slot) const;

protected:
    // Both cameras with the bus, receiver and sensor interface that the board wires to their
    // channels, each sensor discovered.
    int InstallDevices() override;
};
