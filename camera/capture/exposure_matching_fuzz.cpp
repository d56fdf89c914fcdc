// A bracket request as the host gives it, of any length and with any counts and values, read for
// a camera that follows another and each of its exposures carried into the follower's timing and
// matched by any ratio, between any two sensors: the counts stay within the lists, a gain that a
// ratio below 1 would bring under 1.0x is held there, a matched integration of a ratio of 1 or
// more stays within the frame, and nothing on the way is undefined.

#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/capture/exposure_matching.h"
#include "kfx/testing/FuzzBytes.h"

using namespace exposure_match;

namespace {

sSensorTiming Timing(kfx::testing::Bytes& in) {
    sSensorTiming t{};
    t.clock = in.Take<uint32_t>();
    t.lineLength = in.Take<uint16_t>();
    t.lineTimeUs = t.clock ? static_cast<float>(t.lineLength * 1e6 / t.clock) : 0.0f;
    t.lineMargin = in.Take<uint8_t>();
    t.minFrameTimeUs = static_cast<float>(in.Take<uint16_t>());
    return t;
}

// One entry of a list as a record of its own, as the capture reads it.
void EntryRecord(sAEMetaData& r, const EITUpdateParams& e) {
    r.updateFlags = e.updateFlags;
    r.vFrameSize = e.vFrameSize & 0x00FF'FFFF;
    r.exposure = e.exposure;
    r.analogGain = e.analogGain;
    r.digitalGain = e.digitalGain;
    r.sifrExposure = e.sifrExposure;
    r.sifrEnabled = e.sifrEnabled;
}

void Match(const sMatchContext& c, const sAEMetaData& lead, float ratio) {
    sAEMetaData timed = lead;
    AdjustSlaveTiming(c, timed);
    sAEMetaData follower = lead;
    ExposureMatching(c, lead, follower, ratio);
    if (ratio < 1 && static_cast<uint32_t>(lead.analogGain * ratio) <= 255 &&
        follower.analogGain < 256 && !c.maxGain && !c.maxExposureUs && !c.sifr)
        __builtin_trap();
    const uint64_t capacity = uint64_t{follower.vFrameSize} * c.slave.lineLength;
    if (ratio >= 1 && follower.exposure > capacity)
        __builtin_trap();
    // A second exposure that starts where the master's does leaves the first one the lines
    // before it, and itself no more than the lines up to it.
    if (c.sifr && c.sifrStartFromMaster && (lead.sifrEnabled || lead.sifrTurningOff)) {
        const uint32_t start = timed.sifrReadoutOffset;
        const uint64_t before = follower.vFrameSize > start
                                    ? uint64_t{follower.vFrameSize - start} * c.slave.lineLength
                                    : 0;
        if (follower.exposure > before ||
            follower.sifrExposure > uint64_t{start} * c.slave.lineLength)
            __builtin_trap();
    }
    // A second exposure left out is cleared, and never given a gain of 0.
    if (c.sifrClearedWhenOff && !(c.sifr && (lead.sifrEnabled || lead.sifrTurningOff)) &&
        (follower.sifrExposure != 0 || follower.sifrReadoutOffset != 0 ||
         follower.sifrAnalogGain != follower.analogGain))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    sMatchContext c{};
    c.master = Timing(in);
    c.slave = Timing(in);
    const uint8_t switches = in.Take<uint8_t>();
    c.hardwareSyncMaster = switches & 1;
    c.syncMode = (switches >> 1) & 7;
    c.teleClockMaster = switches & 0x10;
    c.sifr = switches & 0x20;
    c.splitRatio = in.Take<uint16_t>() / 256.0f;
    c.maxExposureUs = switches & 0x40 ? in.Take<uint32_t>() : 0;
    c.maxGain = switches & 0x80 ? in.Take<uint16_t>() : 0;
    c.frameRate = in.Take<uint16_t>();
    // The ratio as the host sets it, in 1/256, or its inverse.
    const uint32_t setting = in.Take<uint16_t>();
    const uint8_t form = setting ? in.Take<uint8_t>() : 0;
    const float ratio = setting == 0 ? 0.0f : form & 1 ? 256.0f / setting : setting / 256.0f;
    c.sifrStartFromMaster = c.sifrClearedWhenOff = c.sifrPeriodsOfExactShare = form & 2;
    const auto length = in.Take<uint16_t>();

    // The request: its head (with the bracket bytes), then its counts and lists.
    auto bytes = std::make_unique<uint8_t[]>(sizeof(sAEMetaDataExt));
    std::memset(bytes.get(), 0, sizeof(sAEMetaDataExt));
    in.Fill(bytes.get(), 256);
    const size_t lists = sizeof(sAEMetaData) + offsetof(sAEResultLists, bracketCount);
    in.Fill(bytes.get() + lists, sizeof(sAEMetaDataExt) - lists);
    const size_t given = length & 0x8000 ? sizeof(sAEMetaDataExt) : length;
    auto request = std::make_unique<sAEMetaDataExt>();
    if (!BracketRequestRead(bytes.get(), given, *request))
        return 0;
    if (request->bracketCount > kAEMaxBrackets ||
        (request->bracketingMode == eAEBracketingMode::MultiChannelUnified &&
         request->table.multi.channelCount > kAEMaxBracketChannels))
        __builtin_trap();
    Match(c, *request, ratio);
    const EITUpdateParams* list = request->table.single.brackets;
    if (request->bracketingMode == eAEBracketingMode::MultiChannelUnified) {
        const sAEMultiChannelBrackets& multi = request->table.multi;
        list = multi.channelCount ? multi.channels[multi.channelCount - 1].brackets : list;
    }
    for (size_t i = 0; i < request->bracketCount; i++) {
        sAEMetaData entry = *request;
        EntryRecord(entry, list[i]);
        Match(c, entry, ratio);
    }
    return 0;
}
