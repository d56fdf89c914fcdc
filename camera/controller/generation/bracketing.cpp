#include "camera/controller/generation/bracketing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace bracketing {

namespace {

constexpr sVariant kVariants[] = {
    {0x0222, -1, false, false, false, 292},  // EV steps
    {0x024C, -1, false, false, true, 292},   // EV steps, depth of field
    {0x0233, -1, true, false, false, 292},   // manual
    {0x024B, -1, true, false, true, 292},    // manual, depth of field
    {0x023D, 3, false, false, false, 292},   // stabilised
    {0x024D, 3, false, false, true, 292},    // stabilised, depth of field
    {0x0246, 9, true, true, false, 408},     // two cameras, manual
    {0x024E, 9, true, true, true, 408},      // two cameras, manual, depth of field
    {0x0248, 8, false, true, false, 316},    // two cameras, stabilised
    {0x0250, 8, false, true, true, 316},     // two cameras, stabilised, depth of field
    {0x024F, -1, false, true, true, 316},    // two cameras, depth of field
    {0x0247, -1, false, true, false, 316},   // two cameras
};

// Offsets in the request: the EV variants' and the manual variants'.
constexpr size_t kCount = 12, kEvSteps = 14, kEvMaxIntegration = 232, kEvMaxGain = 236,
                 kEvHistoryEnable = 240, kEvSlaveSteps = 292;
constexpr size_t kManualExposure = 16, kManualGain = 64, kManualHistoryEnable = kHistoryBlock + 40,
                 kManualSlaveExposure = 336, kManualSlaveGain = 384;
// The focus windows: their count, then the windows up to the next field.
constexpr size_t kEvFocusCount = 38, kEvFocusWindows = 40, kManualFocusCount = 88,
                 kManualFocusWindows = 92;
// Of the kept focus-delta frame.
constexpr size_t kDeltaCount = 12, kMasterDeltas = 14, kSlaveDeltas = 38;

template <typename T>
T At(const uint8_t* bytes, size_t at) {
    T v;
    std::memcpy(&v, bytes + at, sizeof v);
    return v;
}

}  // namespace

const sVariant* VariantOf(uint16_t id) {
    for (const sVariant& v : kVariants)
        if (v.id == id)
            return &v;
    return nullptr;
}

uint32_t CountOf(const sVariant& v, const uint8_t* frame) {
    return v.manual ? At<uint16_t>(frame, kCount) : At<uint8_t>(frame, kCount);
}

bool HistoryEnabled(const sVariant& v, const uint8_t* frame) {
    return At<uint8_t>(frame, v.manual ? kManualHistoryEnable : kEvHistoryEnable) != 0;
}

size_t FocusWindowCountOf(const sVariant& v, const uint8_t* frame) {
    const size_t first = v.manual ? kManualFocusWindows : kEvFocusWindows;
    const size_t end = v.manual ? kHistoryBlock : kEvMaxIntegration;
    const size_t room = (end - first) / sizeof(sCIspAFBracketCaptureRect);
    return std::min<size_t>(At<uint16_t>(frame, v.manual ? kManualFocusCount : kEvFocusCount),
                            room);
}

sCIspAFBracketCaptureRect FocusWindowOf(const sVariant& v, const uint8_t* frame, size_t i) {
    return At<sCIspAFBracketCaptureRect>(frame, (v.manual ? kManualFocusWindows : kEvFocusWindows) +
                                                    i * sizeof(sCIspAFBracketCaptureRect));
}

sAEBracketingParams ParamsOf(const sVariant& v, const uint8_t* frame, int32_t channelMode,
                             const uint8_t (&focusDeltas)[64], bool allChannels) {
    sAEBracketingParams p{};
    p.mode = v.mode < 0 ? ModeOf(channelMode) : static_cast<uint32_t>(v.mode);
    p.flag = allChannels ? 1 : 0;
    p.explicitExposure = v.manual ? 1 : 0;
    p.count = static_cast<uint8_t>(std::min<uint32_t>(CountOf(v, frame), kAEMaxBrackets));
    if (!v.manual) {
        p.maxExposureMs = At<uint32_t>(frame, kEvMaxIntegration);
        p.maxGain = At<uint32_t>(frame, kEvMaxGain);
    }
    const uint16_t deltas = At<uint16_t>(focusDeltas, kDeltaCount);
    for (size_t i = 0; i < p.count; i++) {
        if (v.manual) {
            // The exposure times take the room of both EV tables.
            const uint32_t us = At<uint32_t>(frame, kManualExposure + 4 * i);
            std::memcpy(reinterpret_cast<uint8_t*>(p.ev) + 4 * i, &us, sizeof us);
            p.gain[i] = At<uint16_t>(frame, kManualGain + 2 * i);
            if (v.dual) {
                p.exposure2Us[i] = At<uint32_t>(frame, kManualSlaveExposure + 4 * i);
                p.gain2[i] = At<uint16_t>(frame, kManualSlaveGain + 2 * i);
            }
        } else {
            p.ev[i] = At<int16_t>(frame, kEvSteps + 2 * i);
            if (v.dual)
                p.ev2[i] = At<int16_t>(frame, kEvSlaveSteps + 2 * i);
        }
        if (v.sdof && i < deltas) {
            p.focusPosition[i] = At<int16_t>(focusDeltas, kMasterDeltas + 2 * i);
            if (v.dual)
                p.focusPosition2[i] = At<int16_t>(focusDeltas, kSlaveDeltas + 2 * i);
        }
    }
    return p;
}

uint32_t InfraredPatternOf(uint16_t index) {
    constexpr uint32_t kPatterns[] = {5, 4, 6, 7};
    return index >= 1 && index <= std::size(kPatterns) ? kPatterns[index - 1] : 0;
}

sAEBracketingParams RgbIrParamsOf(const uint8_t* frame, int32_t channelMode, bool allChannels) {
    sAEBracketingParams p{};
    p.mode = channelMode >= 5 && channelMode <= 7 ? static_cast<uint32_t>(channelMode) : 7u;
    p.flag = allChannels ? 1 : 0;
    p.count = static_cast<uint8_t>(std::min<uint32_t>(At<uint8_t>(frame, kCount), kAEMaxBrackets));
    p.maxExposureMs = At<uint32_t>(frame, kEvMaxIntegration);
    p.maxGain = At<uint16_t>(frame, kEvMaxGain);
    for (size_t i = 0; i < p.count; i++) {
        p.ev[i] = At<int16_t>(frame, kEvSteps + 2 * i);
        p.projectorPattern[i] = InfraredPatternOf(At<uint16_t>(frame, kEvSlaveSteps + 2 * i));
    }
    return p;
}

sAEUnifiedBracketingParams UnifiedParamsOf(const sCIspUnifiedBracketingHead& head,
                                           const sCIspUnifiedBracket* master,
                                           const sCIspUnifiedBracket* slave, bool infraredSlave) {
    sAEUnifiedBracketingParams p{};
    p.mode = slave ? kDualUnifiedMode : kUnifiedMode;
    p.flag = head.channelWord < 0 ? 1 : 0;
    p.infraredSlave = slave && infraredSlave ? 1 : 0;
    p.count = static_cast<uint8_t>(UnifiedCountOf(head));
    for (size_t i = 0; i < p.count; i++) {
        p.targetType[i] = master[i].exposureType;
        p.sifrOption[i] = master[i].secondaryType;
        p.biasEnabled[i] = master[i].secondaryType != 0 ? 1 : 0;
        p.bias[i] = master[i].evRatio;
        if (!slave)
            continue;
        p.targetType2[i] = slave[i].exposureType;
        p.sifrOption2[i] = slave[i].secondaryType;
        p.biasEnabled2[i] = slave[i].secondaryType != 0 ? 1 : 0;
        p.bias2[i] = slave[i].evRatio;
        if (p.infraredSlave)
            p.projectorPattern[i] = slave[i].pattern;
    }
    return p;
}

sAEMultiChUnifiedBracketingParams MultiUnifiedParamsOf(const sCIspCmdChMultiUnifiedBracketing& f) {
    sAEMultiChUnifiedBracketingParams p{};
    p.mode = kMultiUnifiedMode;
    p.channelCount = std::min<uint16_t>(f.cameraCount, kAEMaxBracketChannels);
    p.frameCount = static_cast<uint16_t>(UnifiedCountOf(f.head));
    for (size_t k = 0; k < p.channelCount; k++) {
        const sCIspMultiUnifiedCamera& camera = f.cameras[k];
        sCIspCmdChChannelBracketingParams& out = p.channels[k];
        out.cameraType = camera.cameraType;
        for (size_t i = 0; i < p.frameCount; i++) {
            const sCIspMultiUnifiedBracket& b = camera.brackets[i];
            sCIspCmdChChannelBracketingItem& item = out.items[i];
            item.projectorPattern = b.pattern;
            item.bias = b.evRatio;
            item.targetType = b.targetType;
            item.biasEnabled = b.secondaryType != 0 ? 1 : 0;
            item.sifrOption = b.secondaryOption;
            item.focusWait = b.focusWait;
            item.gain = b.gain;
            item.exposureUs = b.exposureUs;
            item.snapToFlicker = b.snapToFlicker;
            item.bracketWords[0] = b.reflow;
            item.bracketWords[1] = b.whiteBalance;
        }
    }
    return p;
}

}  // namespace bracketing
