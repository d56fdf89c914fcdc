/*
 * Condenses a sensor's streams into one plan for the receiver. A single pass collects a flag for
 * each enabled side-band stream and remembers the last, which alone decides the stream id, frame
 * bytes and selectors. With none enabled, those fields stay 0.
 */
#include "camera/capture/sideband_plan.h"

#include <algorithm>

namespace sideband_plan {

namespace {

// The side-band output queues of cameras 0 to 5; the others have none.
constexpr uint32_t kQueues[] = {0x20, 0x21, 0, 0, 0x22, 0x23};
constexpr uint32_t kFirstStreamFlag = 1u << 15;
constexpr uint32_t kSideStreamFlags = 0x7FFF;

}  // namespace

sSidebandPlan SidebandPlanOf(const sSensorStreamInfo& info, size_t camera) {
    sSidebandPlan plan{};
    if (info.streams[kSensorStreamImage].enabled)
        plan.dataPathFlags |= kFirstStreamFlag;
    const sSensorStream* last = nullptr;
    for (uint32_t i = kSensorStreamSideband1; i < kSensorStreamCount; i++) {
        if (!info.streams[i].enabled)
            continue;
        // Side-band stream 3 sets bit 2.
        plan.dataPathFlags |= 1u << (i - kSensorStreamSideband1);
        last = &info.streams[i];
    }
    plan.on = (plan.dataPathFlags & kSideStreamFlags) != 0;
    if (!last)
        return plan;
    plan.queue = camera < std::size(kQueues) ? kQueues[camera] : 0;
    plan.streamId = last->dataType;
    plan.dmaBytes = last->size;
    if (last->dataType == 0 && last->selectors) {
        plan.selectorCount = std::min<size_t>(last->selectorCount, kSidebandSelectorsMax);
        for (size_t k = 0; k < plan.selectorCount; k++) {
            const uint32_t w = last->selectors[k];
            // The word 0x12B01 splits into index 1, stream id 0x2B and enable 1; the shift binds
            // tighter than the `&`.
            plan.selectors[k] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                 static_cast<uint8_t>(w >> 16 & 1)};
        }
    }
    return plan;
}

}  // namespace sideband_plan
