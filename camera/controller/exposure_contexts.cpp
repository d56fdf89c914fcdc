/*
 * Decides whether a sensor switches exposure contexts and builds the exposure record of each
 * further context from context 0's, with the context's own gain and frame lengths.
 */
#include "camera/controller/exposure_contexts.h"

#include <algorithm>

namespace {

// The sensor whose exposure switches between the contexts of its configuration 0.
constexpr uint32_t kSensorWithContexts = 356;

}  // namespace

bool ContextSwitchActiveFor(uint32_t sensorId, uint32_t contextWord, uint32_t configNum,
                            uint32_t noContextSwitch) {
    return sensorId == kSensorWithContexts && contextWord != kNoContextWord && configNum == 0 &&
           noContextSwitch == 0;
}

uint32_t ContextGainCap(uint32_t maxGain, uint16_t exposureLimit) {
    // The product is taken in 64 bits, so it cannot wrap before the ceiling applies: 4096 * 640 /
    // 64 = 40960 becomes 16384.
    const uint64_t cap = uint64_t{maxGain} * exposureLimit / 64;
    return static_cast<uint32_t>(std::min<uint64_t>(cap, kContextGainCapCeiling));
}

sEITParams ContextEITParams(uint32_t context, const sEITParams& first,
                            const sCICConfigurationGet& c, uint32_t maxGain) {
    sEITParams p = first;
    // The ceiling binds the cap alone: a larger maxGain passes through, and contexts 2 and 3
    // double the result afterwards.
    uint32_t gain = std::max(ContextGainCap(maxGain, c.scaleFactor), maxGain);
    switch (context) {
    case 2:
        p.virtFrmHeight = c.frameLength;
        p.maxVirtFrmHeight = 2 * c.frameLength;
        gain *= 2;
        break;
    case 3:
        p.virtFrmHeight = p.maxVirtFrmHeight = c.frameLength;
        gain *= 2;
        break;
    default:  // 1 and 4: the frame lengths of context 0
        break;
    }
    p.maxAGC = p.maxHighAGC = gain;
    return p;
}
