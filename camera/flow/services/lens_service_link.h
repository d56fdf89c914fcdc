// The lens service as the earlier family's capture filters reach it: their cameras' run modes and
// the positions their focus lenses take. It reads the service at each call, so it may be handed
// out before the service is made.
#pragma once

#include "camera/capture_early/focus_lens_link.h"

class CLensServiceLink : public CFocusLensLink {
public:
    uint32_t ApsRunMode(size_t camera) const override;
    uint32_t ApsType(size_t camera) const override;
    uint16_t LogicalOpenLoopPosition(size_t camera) const override;
    // -1 without a lens service or for a sample it refuses.
    int LensSample(size_t camera, const sFocusLensSample& sample) override;
};
