#pragma once

// The flow's end of the face regions that the attention filter finds: they go into the
// region-of-interest service's rings, where focus, exposure, tone mapping and the overlays read
// them.

#include <cstdint>

#include "camera/common/util/face_region_source.h"
#include "camera/faces/detect/face_regions.h"
#include "camera/flow/services/CROIService.h"

class CFlowFaceRegions final : public CFaceRegionSink, public CFaceRegionSource {
public:
    int AddFaceRegion(uint32_t kind, const _sROIInfoNode& node) override {
        CROIService* roi = CROIService::instance;
        return roi ? roi->AddROI(kind, node) : -1;
    }
    int NewestRegions(uint32_t kind, size_t camera, _sROIInfoNode* out) override {
        CROIService* roi = CROIService::instance;
        uint64_t before = 0, after = 0;
        bool extrapolate = false;
        if (!roi || roi->GetIndexByTs(kind, 0, &before, &after, &extrapolate, camera) != 0)
            return -1;
        return roi->GetByIndex(kind, before, out, camera, false) == 0 ? 0 : -1;
    }
};
