/*
 * Turns the host's exposure-bracketing frames into the parameter records that the exposure takes.
 * A classic request is first matched by its id to a row of a constant table, and that row tells
 * the other functions which record to copy out of the frame, which mode to send and whether a
 * second camera or focus positions come along. The unified builders need no row, since their
 * requests arrive as typed records. No state is kept here: the channel's mode and the kept focus
 * deltas are passed in, bracket counts are cut to the exposure's limit, and what a request does
 * not give stays zero.
 */
#include "camera/controller/generation/bracketing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace bracketing {

namespace {

using Ev = sCIspCmdChAeBracketing;
using EvDual = sCIspCmdChAeBracketingDual;
using Manual = sCIspCmdChAeBracketingManual;
using ManualDual = sCIspCmdChAeBracketingDualManual;

// Each id stands once, so the order of the rows does not matter to the search. A mode of -1 leaves
// the choice to the channel; any other mode overrides the channel's.
constexpr sVariant kVariants[] = {
    {0x0222, -1, false, false, false, sizeof(Ev)},       // EV steps
    {0x024C, -1, false, false, true, sizeof(Ev)},        // EV steps, depth of field
    {0x0233, -1, true, false, false, sizeof(Manual)},    // manual
    {0x024B, -1, true, false, true, sizeof(Manual)},     // manual, depth of field
    {0x023D, 3, false, false, false, sizeof(Ev)},        // stabilised
    {0x024D, 3, false, false, true, sizeof(Ev)},         // stabilised, depth of field
    {0x0246, 9, true, true, false, sizeof(ManualDual)},  // two cameras, manual
    {0x024E, 9, true, true, true, sizeof(ManualDual)},   // two cameras, manual, depth of field
    {0x0248, 8, false, true, false, sizeof(EvDual)},     // two cameras, stabilised
    {0x0250, 8, false, true, true, sizeof(EvDual)},      // two cameras, stabilised, depth of field
    {0x024F, -1, false, true, true, sizeof(EvDual)},     // two cameras, depth of field
    {0x0247, -1, false, true, false, sizeof(EvDual)},    // two cameras
};

// Every form keeps its capture block in the same place.
static_assert(offsetof(Ev, capture) == offsetof(Manual, capture));

}  // namespace

const sVariant* VariantOf(uint16_t id) {
    for (const sVariant& v : kVariants)
        if (v.id == id)
            return &v;
    return nullptr;
}

// A two-camera record begins with the one-camera record, so the one-camera form is enough to read
// the count of both.
uint32_t CountOf(const sVariant& v, const uint8_t* frame) {
    return v.manual ? RequestOf<Manual>(frame).count : RequestOf<Ev>(frame).count;
}

sCIspFrameHistoryCaptureBlock CaptureBlockOf(const uint8_t* frame) {
    return RequestOf<Ev>(frame).capture;
}

bool HistoryEnabled(const sVariant& v, const uint8_t* frame) {
    // A manual request turns its stills on in the capture block itself, while an EV request has a
    // flag of its own for it.
    return v.manual ? CaptureBlockOf(frame).enable != 0 : RequestOf<Ev>(frame).historyEnable != 0;
}

size_t FocusWindowCountOf(const sVariant& v, const uint8_t* frame) {
    if (v.manual)
        return std::min<size_t>(RequestOf<Manual>(frame).focusWindowCount, Manual::kFocusWindows);
    return std::min<size_t>(RequestOf<Ev>(frame).focusWindowCount, Ev::kFocusWindows);
}

sCIspAFBracketCaptureRect FocusWindowOf(const sVariant& v, const uint8_t* frame, size_t i) {
    // The index is not checked here: it must lie below FocusWindowCountOf, which stops at the
    // table's end.
    return v.manual ? RequestOf<Manual>(frame).focusWindows[i]
                    : RequestOf<Ev>(frame).focusWindows[i];
}

sAEBracketingParams ParamsOf(const sVariant& v, const uint8_t* frame, int32_t channelMode,
                             const uint8_t (&focusDeltas)[64], bool allChannels) {
    sAEBracketingParams p{};
    // With a channel mode of -1, variant 0x0222 sends mode 1, while variant 0x0248 sends its own
    // mode 8 whatever the channel has.
    p.mode = v.mode < 0 ? ModeOf(channelMode) : static_cast<uint32_t>(v.mode);
    p.flag = allChannels ? 1 : 0;
    p.explicitExposure = v.manual ? 1 : 0;
    // The cut comes before the narrowing to a byte: 256 brackets asked for become 12, where
    // narrowing alone would give 0.
    p.count = static_cast<uint8_t>(std::min<uint32_t>(CountOf(v, frame), kAEMaxBrackets));
    static_assert(kCIspClassicBrackets == kAEMaxBrackets);
    sCIspCmdChAeBracketingFocusDelta deltas;
    static_assert(sizeof deltas == sizeof focusDeltas);
    std::memcpy(&deltas, focusDeltas, sizeof deltas);
    if (v.manual) {
        // A one-camera request is widened to the two-camera record, whose second tables are then
        // zero, so that one loop serves both forms.
        const ManualDual r =
            v.dual ? RequestOf<ManualDual>(frame) : ManualDual{RequestOf<Manual>(frame)};
        for (size_t i = 0; i < p.count; i++) {
            // The exposure times take the room of both EV tables.
            const uint32_t us = r.first.exposureUs[i];
            std::memcpy(reinterpret_cast<uint8_t*>(p.ev) + 4 * i, &us, sizeof us);
            p.gain[i] = r.first.gain[i];
            p.exposure2Us[i] = r.secondExposureUs[i];
            p.gain2[i] = r.secondGain[i];
        }
    } else {
        const EvDual r = v.dual ? RequestOf<EvDual>(frame) : EvDual{RequestOf<Ev>(frame)};
        p.maxExposureMs = r.first.maxIntegrationMs;
        p.maxGain = r.first.gain.word;
        for (size_t i = 0; i < p.count; i++) {
            p.ev[i] = r.first.ev[i];
            p.ev2[i] = r.second[i];
        }
    }
    // The deltas may be fewer than the brackets: with five brackets and three deltas, brackets 3
    // and 4 keep focus position 0.
    for (size_t i = 0; i < p.count && v.sdof && i < deltas.count; i++) {
        p.focusPosition[i] = deltas.master[i];
        if (v.dual)
            p.focusPosition2[i] = deltas.slave[i];
    }
    return p;
}

uint32_t InfraredPatternOf(uint16_t index) {
    constexpr uint32_t kPatterns[] = {5, 4, 6, 7};
    // The test for 1 comes first because the table starts at index 0: host index 3 reads entry 2
    // and gives 6, and host index 0 must not be lowered.
    return index >= 1 && index <= std::size(kPatterns) ? kPatterns[index - 1] : 0;
}

sAEBracketingParams RgbIrParamsOf(const uint8_t* frame, int32_t channelMode, bool allChannels) {
    const EvDual r = RequestOf<EvDual>(frame);
    sAEBracketingParams p{};
    p.mode = channelMode >= 5 && channelMode <= 7 ? static_cast<uint32_t>(channelMode) : 7u;
    p.flag = allChannels ? 1 : 0;
    p.count = static_cast<uint8_t>(std::min<uint32_t>(r.first.count, kAEMaxBrackets));
    p.maxExposureMs = r.first.maxIntegrationMs;
    p.maxGain = r.first.gain.halves.maxGain;
    for (size_t i = 0; i < p.count; i++) {
        p.ev[i] = r.first.ev[i];
        // The second table holds pattern indices here, not EV steps. A negative entry turns into a
        // large unsigned one, as -1 into 65535, and so gives pattern 0.
        p.projectorPattern[i] = InfraredPatternOf(static_cast<uint16_t>(r.second[i]));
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
        // The bias itself is copied in either case; this flag tells whether it is enabled.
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
    // One frame count serves all the cameras, so each camera's table is read up to the same
    // bracket.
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
            // The flag and the option come from two separate fields here, unlike the one- and
            // two-camera forms, where secondaryType gives both.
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
