#pragma once

// The services that face-weighted exposure reaches through its own interface: the region service's
// detections, the processing windows, the region service's display and the synchronised groups of
// the system configurator. Made with the other services; it holds nothing of its own.

#include "camera/algorithms/exposure/face_services.h"

class CFaceMeteringServices final : public IAEFaceServices {
public:
    constexpr CFaceMeteringServices() = default;

    int LatestRegions(uint32_t kind, size_t camera, _sROIInfoNode* out) override;
    bool OutputSize(size_t channel, size_t n, uint32_t frame, uint32_t* width,
                    uint32_t* height) const override;
    bool AbsoluteCrop(size_t channel, size_t k, uint32_t frame, sBTRect* out) const override;
    int DisplaySetNode(size_t channel, size_t display, const sROIDisplayNode& node) override;
    void DisplayEnable(size_t display, bool on) override;
    size_t MasterChannel(size_t channel) const override;
    size_t Master3AChannel(size_t channel) const override;
    uint32_t SynchronisedChannels() const override;
    bool SceneClassForAE(size_t channel, float* confidence, bool* fresh) override;

    // Announces the services to the exposure engines, or withdraws them.
    static void Publish(bool on);
};
