#pragma once

// The flow's end of the face regions that the attention filter finds: they go into the
// region-of-interest service's rings, where focus, exposure and the overlays read them.

#include <cstdint>

#include "camera/faces/detect/face_regions.h"
#include "camera/flow/services/CROIService.h"

class CFlowFaceRegions final : public CFaceRegionSink {
public:
    int AddFaceRegion(uint32_t kind, const _sROIInfoNode& node) override {
        CROIService* roi = CROIService::instance;
        return roi ? roi->AddROI(kind, node) : -1;
    }
};
