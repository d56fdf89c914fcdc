/*
 * Adds up the load of the started channels and picks the lowest clock level that carries it with a
 * margin, or the top level when none does. Each channel counts in just one of two sums, front end
 * or back end, depending on which needs the faster clock. The back-end sum becomes a clock only
 * after the loop, through BackEndClockNeed. The requesting channel can then switch dithering off
 * or force the top level.
 */
#include "camera/controller/pipeline_clock.h"

#include <algorithm>

#include "kfx/core/CLogger.h"

namespace {

constexpr uint32_t kMaxBackEndLoad = 320'000'000;
constexpr uint32_t kTopFrequency = 533'000'000;
constexpr uint32_t kLevelFrequency[] = {300'000'000, 427'000'000, 533'000'000};
// Entry 0 is never read, since level 0 does not dither.
constexpr uint32_t kDitherCeiling[] = {0, 395'250'000, 506'500'000};

uint32_t WholeFramesPerSecond(uint32_t q8) {
    return q8 >> 8;
}

}  // namespace

// The factor steps up with the load, so that the end of a band lands just under a level: 213 MHz
// gives 299.2 MHz, 266 MHz gives 426.1 MHz.
uint32_t BackEndClockNeed(uint64_t load) {
    float factor;
    if (load <= 213'000'000)
        factor = 1.4045f;
    else if (load <= 266'000'000)
        factor = 1.602f;
    else if (load <= kMaxBackEndLoad)
        factor = 1.6667f;
    else {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "Required BE freq = %d is more than ISP_BE_PIPELINE_CLOCK = %d\n",
                       static_cast<int>(load), static_cast<int>(kMaxBackEndLoad));
        return kTopFrequency;
    }
    return static_cast<uint32_t>(static_cast<float>(load) * factor);
}

sPipelineClock PipelineClock(std::span<const sClockChannel> channels, size_t requesting) {
    uint64_t backEnd = 0, frontEnd = 0, sifr = 0, interfaces = 0;
    bool agree = true;
    size_t counted = 0;
    uint32_t firstRate = 0;
    for (const sClockChannel& c : channels) {
        if (!c.started)
            continue;
        const uint32_t i = c.ownMaster ? 1 : c.skipRatio;
        // A slave with skip ratio 0 gets rate 0 instead of a division by zero, yet still counts as
        // a channel when the rates are compared.
        const uint64_t j = i == 0 ? 0 : WholeFramesPerSecond(c.maxFrameRate) / i;
        uint64_t l = j * c.rawWidth * c.rawHeight;
        if (c.dualRescale) {
            l += j * c.rawHeight * 128;
            if (c.streamingMode != 3)
                l >>= 1;
        }
        const uint64_t r = (l >> c.sifrShift) >> 1;
        const uint64_t n = std::max((j * c.captureWidth * c.captureHeight >> c.fhsShift) >> 2,
                                    j * c.scalerWidth * c.scalerHeight >> (2 * c.sbsEnable));
        // For 1920x1080 at 30 frames, r is 31.1 MHz and n 62.2 MHz, which needs 87.4 MHz, so n
        // joins the back-end sum.
        if (r < BackEndClockNeed(n))
            backEnd += n;
        else
            frontEnd += r;
        if (c.sifrRate)
            sifr = std::max<uint64_t>(sifr, 6 * c.sifrWidth * (c.sifrHeight >> 2) * j);
        if (c.streamingMode != 3 && c.lineTimeUs > 0 && i != 0) {
            uint64_t b = static_cast<uint64_t>(static_cast<float>(c.rawWidth) * 1'000'000.0f /
                                               c.lineTimeUs) /
                         i;
            b >>= std::min<uint8_t>(c.halvingWords, 2);
            b >>= 1;
            interfaces = std::max(interfaces, b);
        }
        // Rates are compared after the skip ratio: a slave at 60 with ratio 2 agrees with a master
        // at 30.
        if (counted == 0)
            firstRate = static_cast<uint32_t>(j);
        else if (j != firstRate)
            agree = false;
        counted++;
    }
    // A lone channel counts as disagreeing, so its SIFR rate is added.
    if (counted < 2)
        agree = false;

    uint64_t total = frontEnd + (backEnd == 0 ? 0 : BackEndClockNeed(backEnd));
    if (!agree)
        total += sifr;
    // The interface rate is a floor under the total, not a further load.
    total = std::max(total, interfaces);
    sPipelineClock clock;
    if (total == 0)
        return clock;
    clock.request = true;
    // A level must leave 5 %; 20 % is taken where the same level allows it. A total of 350 MHz
    // asks for 420, but 380 would need 456 and so takes 399.
    const auto t5 = static_cast<uint64_t>(static_cast<double>(total) * 1.05);
    const auto t2 = static_cast<uint64_t>(static_cast<double>(total) * 1.2);
    if (t5 <= kLevelFrequency[0]) {
        clock.level = 0;
        clock.frequency = kLevelFrequency[0];
    } else if (t2 <= kLevelFrequency[1] || t5 <= kLevelFrequency[1]) {
        clock.level = 1;
        clock.frequency = static_cast<uint32_t>(t2 <= kLevelFrequency[1] ? t2 : t5);
        clock.dithering = true;
    } else if (t2 <= kLevelFrequency[2] || t5 <= kLevelFrequency[2]) {
        clock.level = 2;
        clock.frequency = static_cast<uint32_t>(t2 <= kLevelFrequency[2] ? t2 : t5);
        clock.dithering = true;
    } else {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "Required FE/BE freq = %d is more than ISP_PIPELINE_CLOCK = %d\n",
                       static_cast<int>(t5), static_cast<int>(kTopFrequency));
        clock.level = 2;
        clock.frequency = kTopFrequency;
    }
    if (requesting < channels.size()) {
        const sClockChannel& r = channels[requesting];
        if (WholeFramesPerSecond(r.maxFrameRate) > 60)
            clock.dithering = false;
        if (r.vhdr) {
            clock.level = 2;
            clock.frequency = kTopFrequency;
            clock.dithering = false;
        }
    }
    if (clock.level > 0 && clock.frequency > kDitherCeiling[clock.level])
        clock.dithering = false;
    // Comes last, as the checks above may still clear the dithering.
    clock.megahertz = clock.dithering ? clock.frequency / 1'000'000 : 0;
    return clock;
}
