#include "camera/backend/FrameHistory/GeneralProcess.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "camera/common/util/pixel_format.h"
#include "camera/common/util/range_curve.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace {

// Identity in 1/4096, white-balance limits in 1/16384, colour temperature in kelvin.
constexpr uint16_t kUnityGain = 4096;
constexpr uint16_t kUnityLimit = 16384;
constexpr uint32_t kDefaultCct = 4000;
// Gains in 1/256, and the white-balance block's digital gains in 1/8192.
constexpr uint16_t kUnityQ8 = 256;
constexpr uint32_t kUnityQ13 = 8192;

}  // namespace

bool ReprocessRequestRead(std::span<const uint8_t> record, sReprocessRequest* out) {
    sGeneralProcessRequestHead head;
    if (record.size() < sizeof head)
        return false;
    std::memcpy(&head, record.data(), sizeof head);
    sReprocessRequest r{};
    r.session = head.session;
    r.frameWord = head.request;
    const uint32_t fields = head.params[4];
    r.frameFields[0] = static_cast<uint16_t>(fields);
    r.frameFields[1] = static_cast<uint16_t>(fields >> 16);
    r.frameFieldsWord = fields;
    r.formatCode = head.input.format;
    r.formatFlag = head.input.word38 != 0;
    const size_t room = (record.size() - sizeof head) / sReprocessRequest::kDescriptorBytes;
    r.descriptorCount =
        std::min<size_t>({head.outputCount, room, sReprocessRequest::kMaxDescriptors});
    for (size_t i = 0; i < r.descriptorCount; ++i)
        std::memcpy(r.descriptors[i],
                    record.data() + sizeof head + i * sReprocessRequest::kDescriptorBytes,
                    sReprocessRequest::kDescriptorBytes);
    *out = r;
    return true;
}

sReprocessDescription ReprocessDescriptionRead(std::span<const uint8_t> block) {
    using Head = sCIspGeneralProcessParamsHead;
    using Raw = sCIspGeneralProcessRawSection;
    using Settings = sCIspGeneralProcessSettingsSection;
    sReprocessDescription d{};
    Head head{};
    if (!block.empty())
        std::memcpy(&head, block.data(), std::min(block.size(), sizeof head));
    // A section word that the block does not hold whole names none.
    const auto held = [&](size_t at, size_t bytes) { return block.size() >= at + bytes; };
    const uint32_t rawAt =
        held(offsetof(Head, rawSection), sizeof head.rawSection) ? head.rawSection : 0;
    const uint32_t settingsAt = held(offsetof(Head, settingsSection), sizeof head.settingsSection)
                                    ? head.settingsSection
                                    : 0;
    if (rawAt != 0 && rawAt <= block.size() && block.size() - rawAt >= sizeof(Raw)) {
        Raw s;
        std::memcpy(&s, block.data() + rawAt, sizeof s);
        d.hasRaw = true;
        d.raw.sensorId = s.sensorId;
        for (size_t i = 0; i < std::size(d.raw.noise); ++i)
            d.raw.noise[i] = s.noise[i];
        d.raw.firstPixel = s.firstPixel;
        d.raw.blackLevel = s.blackLevel;
        d.raw.bitDepth = s.bitDepth;
        d.raw.whiteLevel = s.whiteLevel;
        d.raw.gains[0] = s.gains[0];
        d.raw.gains[1] = s.gains[1];
        d.raw.rangeExpansion = s.rangeExpansion != 0;
        d.raw.copyWord = static_cast<uint16_t>(s.copyWord);
    }
    if (settingsAt != 0 && settingsAt <= block.size() &&
        block.size() - settingsAt >= sizeof(Settings)) {
        Settings s;
        std::memcpy(&s, block.data() + settingsAt, sizeof s);
        d.hasSettings = true;
        d.settings.aeMode = s.aeMode;
        d.settings.awbMode = s.awbMode;
        d.settings.toneMode = s.toneMode;
        d.settings.ltmMode = s.ltmMode;
        d.settings.referenceFrame = s.referenceFrame;
        d.settings.digitalGain = s.digitalGain;
        for (size_t i = 0; i < std::size(d.settings.awbGains); ++i)
            d.settings.awbGains[i] = s.awbGains[i];
        for (size_t i = 0; i < std::size(d.settings.colour); ++i)
            d.settings.colour[i] = s.colour[i];
    }
    return d;
}

sRawLevels RawLevelsFor(uint16_t bitDepth, uint16_t blackLevel, uint16_t whiteLevel,
                        bool rangeExpansion) {
    sRawLevels l{};
    // A depth beyond 16 bits names no sensor: it is taken as 16.
    const uint32_t depth = std::min<uint32_t>(bitDepth, 16);
    const uint32_t full = 1u << depth;
    l.blackOffset = (uint32_t{blackLevel} << (16 - depth)) & 0xFFFF;
    l.rangeGain = full > blackLevel ? full * 256 / (full - blackLevel) : 0;
    l.whiteScale = l.blackOffset < 65535 ? 14614272u / (65535 - l.blackOffset) : 0;
    l.slope = 0;
    l.curveGain = 256;
    if (rangeExpansion && whiteLevel > blackLevel) {
        l.slope = static_cast<float>(full) / static_cast<float>(whiteLevel - blackLevel);
        l.curveGain = static_cast<uint32_t>(l.slope * 256.0f);
    }
    return l;
}

sReprocessGains ReprocessGainsFor(const uint16_t awbGains[3], uint32_t limitG, uint32_t limitH) {
    sReprocessGains g{};
    const uint64_t i = awbGains[0];
    const uint64_t j = awbGains[1];
    const uint64_t k = awbGains[2];
    constexpr uint64_t kOverflow = uint64_t{1} << 30;
    g.red = i * limitG >= kOverflow ? 0xFFFF : static_cast<uint32_t>(i * limitG >> 14);
    g.blue = k * limitH >= kOverflow ? 0xFFFF : static_cast<uint32_t>(k * limitH / 16384);
    g.maxGain = std::max(limitG, limitH);
    const uint64_t largest = std::max<uint64_t>({g.blue, j, g.red});
    const uint64_t smallest = std::min<uint64_t>({j, g.blue, g.red});
    g.ratio = smallest ? static_cast<uint32_t>(largest * 4096 / smallest) : 0;
    g.shift = g.ratio ? 12 / g.ratio : 0;
    return g;
}

void GenerateMetaData(const sReprocessRequest& request, const sReprocessDescription& description,
                      uint32_t sessionType, uint8_t channel, uint64_t now, sMetaData* meta,
                      const char* name, int dbgLevel) {
    std::memset(meta, 0, sizeof *meta);
    meta->initialised = 1;
    meta->channel = channel;
    meta->timestamp = now;
    meta->frameNumber = request.frameWord;
    meta->captureType = 5;  // reprocessed from host data
    meta->reprocessed = true;

    // Without a raw section the frame is taken at unity.
    meta->rangeGain = kUnityQ8;
    meta->blcNormGain = kUnityQ8;
    meta->ae.analogGain = kUnityQ8;
    meta->ae.sensorDigitalGain = kUnityQ8;
    if (description.hasRaw) {
        const sReprocessRaw& raw = description.raw;
        const sRawLevels levels =
            RawLevelsFor(raw.bitDepth, raw.blackLevel, raw.whiteLevel, raw.rangeExpansion);
        const auto blackOffset = static_cast<uint16_t>(levels.blackOffset);
        meta->sensorBlackLevel = blackOffset;
        meta->rangeGain = static_cast<uint16_t>(levels.rangeGain);
        meta->blcNormGain = static_cast<uint16_t>(levels.whiteScale);
        // A phase code beyond the four Bayer phases is taken as red first.
        const auto phase = static_cast<eFEFirstPixelType>(raw.firstPixel < 4 ? raw.firstPixel : 1);
        meta->rawFormat.firstPixel = phase;
        meta->rawFormat.bayerFirstPixel = static_cast<uint8_t>(BayerFirstPixelConvert(phase));
        meta->ae.analogGain = raw.gains[0];
        meta->ae.sensorDigitalGain = raw.gains[1];
        if (levels.slope > 0) {
            // The range is stretched by its curve from the pedestal up.
            meta->hdrConfig = true;
            GenerateRangeExpansionCurve(meta->slinTable, kLinearisationPoints, blackOffset,
                                        levels.slope);
            meta->slinGain = platform::SaturateCast<uint16_t>(levels.curveGain);
        } else {
            meta->hdrConfig = false;
            meta->slinGain = kUnityQ8;
            std::fill(std::begin(meta->history.stillBlcOffset0),
                      std::end(meta->history.stillBlcOffset0), blackOffset);
            meta->history.stillBLCEn = 1;
        }
        meta->tuningId = raw.sensorId;
    }

    // White balance: manual gains and matrix from the request, else unity and the identity.
    uint16_t gains[3] = {kUnityGain, kUnityGain, kUnityGain};
    int16_t ccm[9] = {kUnityGain, 0, 0, 0, kUnityGain, 0, 0, 0, kUnityGain};
    uint16_t digitalGain = 256;
    if (description.hasSettings) {
        const sReprocessSettings& s = description.settings;
        if (s.aeMode == 1)
            KFX_LINE_IF(dbgLevel, kDbgLevelWarning,
                        "WRN: ", "%s: AE stat regeneration not supported.\n", name);
        else if (s.aeMode == 0)
            digitalGain =
                meta->rangeGain ? static_cast<uint16_t>(s.digitalGain * 256u / meta->rangeGain) : 0;
        else if (s.aeMode == 2)
            digitalGain = s.digitalGain;
        if (s.awbMode == 1) {
            KFX_LINE_IF(dbgLevel, kDbgLevelWarning,
                        "WRN: ", "%s: AWB stat regeneration not supported.\n", name);
        } else if (s.awbMode == 2) {
            std::copy(s.awbGains, s.awbGains + 3, gains);
            for (size_t i = 0; i < 9; ++i)
                ccm[i] = static_cast<int16_t>(s.colour[i]);
        }
        if (s.toneMode == 1)
            KFX_LINE_IF(dbgLevel, kDbgLevelWarning,
                        "WRN: ", "%s: ToneCurve stat regeneration not supported.\n", name);
        if (s.ltmMode == 1)
            KFX_LINE_IF(dbgLevel, kDbgLevelWarning,
                        "WRN: ", "%s: LTM stat regeneration not supported.\n", name);
        else if (s.ltmMode == 2)
            KFX_LINE_IF(dbgLevel, kDbgLevelWarning,
                        "WRN: ", "%s: Manual LTM setting not supported.\n", name);
    }
    meta->ae.digitalGain = digitalGain;
    meta->awb.calGains = {kUnityLimit, kUnityLimit};
    const sReprocessGains wb = ReprocessGainsFor(gains, meta->awb.calGains.r, meta->awb.calGains.b);
    meta->awb.gains = {gains[0], gains[1], gains[1], gains[2]};
    const auto shifted = [&](uint32_t v) { return static_cast<uint16_t>(v << wb.shift); };
    meta->awb.finalGains = {shifted(wb.red), shifted(gains[1]), shifted(gains[1]),
                            shifted(wb.blue)};
    meta->awb.normFactor = static_cast<uint16_t>(wb.ratio);
    std::copy(ccm, ccm + 9, meta->awb.ccm);
    meta->awb.cct = kDefaultCct;
    meta->awb.cctDisplay = kDefaultCct;

    // A raw frame of 14 bits, aligned to the top of its words, that the ISP reads from memory
    // like a captured one; its white-balance digital gains at unity.
    meta->rawBitDepth = 14;
    meta->rawFormat.streamingMode = eStreamingMode::Dma;
    meta->rawFormat.pixelFormat = eFEPixelFormat::Raw14;
    meta->rawFormat.msbAligned = 1;
    meta->wbDigitalGain = kUnityQ13;
    meta->wbgDigitalGain = kUnityQ13;

    // The planes of the image: a split-image session takes the first two as they come; otherwise
    // by kind, of the first five.
    size_t pairSlot = 2;
    const size_t examined = std::min(request.descriptorCount, sessionType == 2 ? size_t{6} : 5);
    for (size_t i = 0; i < examined; ++i) {
        const uint8_t* descriptor = request.descriptors[i];
        sGeneralProcessRequestOutput output;
        static_assert(sizeof output == sReprocessRequest::kDescriptorBytes);
        std::memcpy(&output, descriptor, sizeof output);
        const uint16_t kind = output.words.format;
        long slot = -1;
        if (sessionType == 2)
            slot = i < 2 ? static_cast<long>(2 + i) : -1;
        else if (kind == 0 || kind == 1 || kind == 18 || kind == 25)
            slot = pairSlot <= 3 ? static_cast<long>(pairSlot++) : -1;
        else if (kind == 3)
            slot = 0;
        else if (kind == 13)
            slot = 1;
        else if (kind == 16)
            slot = 4;
        if (slot >= 0)
            std::memcpy(meta->history.planes[slot], descriptor,
                        sReprocessRequest::kDescriptorBytes);
    }
}
