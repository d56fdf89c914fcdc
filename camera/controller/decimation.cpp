/*
 * Chooses a decimation table from the channel's own frame rate, then lets the other active or
 * streaming channels and the board override that choice. The update hands the choice to the
 * decimation service first and writes the preview slot second, because the preview factor is
 * worked out from the chosen table's rate. A later change of the preview rate alone rewrites just
 * that slot and leaves the table choice as it is.
 */
#include "camera/controller/decimation.h"

#include <algorithm>
#include <bit>

#include "camera/flow/services/CTuningParamService.h"

namespace {

constexpr uint32_t Whole(uint16_t rateQ8) {
    return rateQ8 >> 8;
}

// The tables by the channel's own highest frame rate.
sDecimationChoice ByOwnRate(uint16_t maxFrameRate) {
    const uint32_t fps = Whole(maxFrameRate);
    // The fraction is already dropped, so 120.5 frames a second (30848 in Q8) reads as 120 and
    // takes table 3, not table 1.
    if (fps >= 121)
        return {1, 240};
    if (fps >= 61)
        return {3, 120};
    if (fps >= 31)
        return {2, 60};
    return {0, 30};
}

constexpr size_t kChannel3 = 3;
// Channel 5 does not count among the active channels.
constexpr uint32_t kCountedChannels = 0x1F;
// 61 x 256 + 1, so a sum of exactly 61 frames a second (15616) stays below the bound.
constexpr uint32_t kRate61Fps = 15617;   // the sum of the active channels' rates, Q8
constexpr uint32_t kRate150Fps = 38401;  // three channels together above 150 frames a second
constexpr uint32_t kPlatformV93 = 174;

}  // namespace

sDecimationChoice DecimationTableChoose(const sDecimationInputs& in) {
    sDecimationChoice choice = ByOwnRate(in.maxFrameRate[in.channel]);
    const uint32_t active = in.activeMask & kCountedChannels;
    const int count = std::popcount(active);
    uint32_t sum = 0;
    for (size_t ch = 0; ch < kCameraChannelCount; ch++)
        if (active >> ch & 1)
            sum += in.maxFrameRate[ch];
    const bool channel3Active = active >> kChannel3 & 1;
    const bool noSession = (active & in.sessionMask) == 0;
    // The channel's own bit is cleared first. Channel 5 does count here, unlike in the active
    // mask.
    const bool othersStream = (in.streamingMask & ~(1u << in.channel)) != 0;

    bool settled = false;
    if (noSession) {
        // An active channel 3 raises the count needed from two to three: channels 0 and 3 at 60
        // each pass the sum, yet keep their own tables.
        if (sum >= kRate61Fps && count > 1 + (channel3Active ? 1 : 0)) {
            // Three channels at 60 sum to 46080 and take table 7; three at 30 sum to 23040 and
            // take table 4.
            choice = sum >= kRate150Fps && count == 3 ? sDecimationChoice{7, 60}
                                                      : sDecimationChoice{4, 240};
        } else if (choice.table == 2 && in.channel == 2 && !othersStream) {
            choice = {5, 60};
            settled = true;
        }
    }
    // The V93 board's first camera alone has tables of its own for 60 and 240 frames a second.
    if (!settled && in.channel == 0 && noSession && !othersStream &&
        in.platformId == kPlatformV93) {
        // Table 3 and the shared tables 4 and 7 pass through unchanged.
        if (choice.table == 2)
            choice = {5, 60};
        else if (choice.table == 1)
            choice = {6, 240};
    }
    // Comes last so that four counted channels override every choice above, with or without a
    // session.
    if (count >= 4)
        choice = {4, 240};
    return choice;
}

uint32_t PreviewDecimationFactor(float tableRate, uint16_t previewFrameRate) {
    const uint32_t whole = Whole(previewFrameRate);
    if (whole == 0 || !(tableRate > 0))
        return 1;
    // Truncates, so 60 over 24 gives 2; 30 over 60 gives 0, which is raised to 1.
    return std::max(static_cast<uint32_t>(tableRate / static_cast<float>(whole)), 1u);
}

int UpdateDecimationConfig(CPipelineDecimationService& decimation, const sDecimationInputs& in,
                           uint16_t previewFrameRate) {
    const sDecimationChoice choice = DecimationTableChoose(in);
    const sDecimationTableConfig config{static_cast<float>(choice.rate)};
    int status = decimation.ChooseCurConfigTable(in.channel, choice.table, &config);
    if (status != 0 || previewFrameRate == kNoPreviewFrameRate)
        return status;
    // The test uses the channel's rate but the factor the table's: a 60 fps channel on table 4
    // with a 30 fps preview gets 240 / 30 = 8. The factor 1 is written too, so it replaces an
    // earlier, larger one.
    const uint32_t factor =
        in.maxFrameRate[in.channel] > previewFrameRate
            ? PreviewDecimationFactor(static_cast<float>(choice.rate), previewFrameRate)
            : 1;
    int unused = -1, table = -1;
    return decimation.AddOrModifyOneConfig(kPreviewDecimationSlot, in.channel, 1, factor, unused,
                                           table);
}

int PreviewFrameRateDecimation(CPipelineDecimationService& decimation, uint16_t previewFrameRate) {
    int status = 0;
    for (size_t ch = 0; ch < kCameraChannelCount; ch++) {
        // A channel without a current table is skipped and does not count as a failure.
        const float* rate = decimation.GetCurConfigTable(ch);
        if (!rate)
            continue;
        int unused = -1, table = -1;
        if (decimation.AddOrModifyOneConfig(kPreviewDecimationSlot, ch, 1,
                                            PreviewDecimationFactor(*rate, previewFrameRate),
                                            unused, table) != 0)
            status = -1;
    }
    return status;
}
