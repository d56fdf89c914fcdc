#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

// Which frames of a channel's preview stream a flow passes on, when the host asked for fewer
// than the sensor gives. The pipeline decimation service is it; without one every frame goes out.
class CPreviewDecimation : public CProvider<CPreviewDecimation> {
public:
    // 1 to run the slot on this frame, 0 to skip it; bad arguments run (1). `rate` receives the
    // slot's decimation rate.
    virtual int IsSlotReadyToRun(uint32_t slot, size_t channel, uint32_t frame, float* rate,
                                 int& unused, float step) = 0;

protected:
    ~CPreviewDecimation() = default;
};
