#include "camera/capture/host_meta_convert.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/pixel_format.h"
#include "platform/arithmetic.h"

namespace host_meta {

namespace {

constexpr size_t S(eCISPMetaDataField field) {
    return static_cast<size_t>(field);
}
constexpr size_t kInput = S(eCISPMetaDataField::Input);
constexpr size_t kOutput = S(eCISPMetaDataField::Output);
constexpr size_t kAE = S(eCISPMetaDataField::AE);
constexpr size_t kAF = S(eCISPMetaDataField::AF);
constexpr size_t kAWB = S(eCISPMetaDataField::AWB);
constexpr size_t kRawProc = S(eCISPMetaDataField::RawProc);
constexpr size_t kColor = S(eCISPMetaDataField::Color);
constexpr size_t kNoiseFilter = S(eCISPMetaDataField::NoiseFilter);
constexpr size_t kLocalHistogram = S(eCISPMetaDataField::LocalHistogram);
constexpr size_t kLTM = S(eCISPMetaDataField::LTM);
constexpr size_t kProjector = S(eCISPMetaDataField::Projector);
constexpr size_t kPDE = S(eCISPMetaDataField::PDE);
constexpr size_t kFaces = S(eCISPMetaDataField::Faces);
constexpr size_t kAttention = S(eCISPMetaDataField::Attention);
constexpr size_t kDepth = S(eCISPMetaDataField::Depth);
constexpr size_t kSIFR = S(eCISPMetaDataField::SIFR);

// The first format whose digital gain is a ratio of two words, and whose compand type is given.
constexpr uint16_t kRatioGainVersion = 2332;
constexpr uint16_t kCompandVersion = 2330;

uint32_t TicksOf(uint32_t microseconds, uint32_t clock) {
    return static_cast<uint32_t>(uint64_t{microseconds} * clock / 1000000u);
}

// A frame's range gain from its configuration's pedestal: 2^b x 256 / (2^b - pedestal).
uint16_t RangeGain(const sCImageSensorConfig& c) {
    const uint32_t bits = RawPixelCountGet(c.pixelFormat);
    const uint64_t full = bits < 32 ? uint64_t{1} << bits : 0;
    const uint64_t span = full > c.blackLevel ? full - c.blackLevel : 0;
    return platform::SaturateCast<uint16_t>(span ? full * 256 / span : 0);
}

uint16_t BlackLevel16(uint32_t pedestal, const sCImageSensorConfig& c) {
    const uint32_t bits = RawPixelCountGet(c.pixelFormat);
    return static_cast<uint16_t>(bits && bits <= 16 ? pedestal << (16 - bits) : 0);
}

// The exposure values common to replay and reprocessing, from the configuration.
void SensorExposure(const CHostBlock& b, const sCImageSensorConfig& c, sMetaData& meta) {
    meta.ae.sensorClock = c.pixelClock;
    meta.ae.exposure = TicksOf(b.Get<uint32_t>(kAE, 0), c.pixelClock);
    meta.rangeGain = RangeGain(c);
    meta.sensorBlackLevel = BlackLevel16(b.Get<uint32_t>(kInput, 376), c);
}

void BracketBytes(const CHostBlock& b, sMetaData& meta) {
    meta.ae.bracketingActive = b.Get<uint8_t>(kAE, 12);
    meta.ae.bracketIndex = b.Get<uint8_t>(kAE, 13);
    meta.ae.isLastBracket = b.Get<uint8_t>(kAE, 14);
    meta.ae.preBracket = b.Get<uint8_t>(kAE, 15);
    meta.ae.isFirstBracket = meta.ae.bracketingActive != 0 && meta.ae.bracketIndex == 0;
}

void FocusFields(const CHostBlock& b, sMetaData& meta) {
    if (!b.Has(kAF))
        return;
    meta.af.oneShotSearching = b.Get<uint16_t>(kAF, 22);
    meta.af.lensPos = meta.af.prevLensPos = b.Get<uint16_t>(kAF, 26);
    meta.af.peakTrackingActive = b.Get<uint16_t>(kAF, 426);
    meta.af.stepTaken = b.Get<uint16_t>(kAF, 24);
    meta.af.firstScanPos = b.Get<uint16_t>(kAF, 440);
    meta.af.initialPosition = -1;
    for (size_t i = 0; i < std::size(meta.af.windowScoreMain); i++)
        meta.af.windowScoreMain[i] = b.Get<uint64_t>(kAF, 28 + 8 * i);
}

void ProjectorFields(const CHostBlock& b, sMetaData& meta) {
    if (!b.Has(kProjector))
        return;
    const uint16_t mode = b.Get<uint16_t>(kProjector, 28);
    meta.projectorSubMode = mode;
    meta.projectorProbeMode = b.Get<uint16_t>(kProjector, 30);
    meta.projectorTemperature = static_cast<float>(b.Get<int32_t>(kProjector, 36)) / 32.0f;
    meta.illuminated = (mode & 0xEFFF) != 0 && mode != 5;
}

uint16_t GainOverRange(uint64_t gain, uint16_t rangeGain) {
    return platform::SaturateCast<uint16_t>(rangeGain ? gain * 256 / rangeGain : 0);
}

}  // namespace

// ---- The block -------------------------------------------------------------------------------

CHostBlock::CHostBlock(std::span<uint8_t> block) : m_block(block) {
    if (block.size() < sizeof(sCIspMetaDataShared))
        return;
    sCIspMetaDataShared header;
    std::memcpy(&header, block.data(), sizeof(header));
    m_version = header.version;
    m_timestamp = header.timestamp;
    m_count = std::min<uint32_t>(header.sectionCount, kHostSectionCount);
    for (size_t i = 0; i < m_count; i++)
        m_offset[i] = header.sectionOffset[i];
}

bool CHostBlock::Has(size_t section) const {
    const uint32_t offset = Offset(section);
    return offset >= sizeof(sCIspMetaDataShared) && offset < m_block.size();
}

void CHostBlock::Clear(size_t section, size_t bytes) {
    if (!Has(section))
        return;
    const size_t room = m_block.size() - Offset(section);
    std::memset(m_block.data() + Offset(section), 0, std::min(bytes, room));
}

void CHostBlock::CopyTo(CHostBlock& to, size_t section, size_t byte, size_t bytes) const {
    if (Fits(section, byte, bytes) && to.Fits(section, byte, bytes))
        std::memmove(to.m_block.data() + to.Offset(section) + byte,
                     m_block.data() + Offset(section) + byte, bytes);
}

// ---- Replay ----------------------------------------------------------------------------------

void ReplayMetaConvert(const CHostBlock& b, const sReplayInputs& in, sReplayOutputs& out,
                       sMetaData& meta) {
    const sCImageSensorConfig* c = in.config;
    const uint16_t tag = b.Version();
    out.versionMatches = tag == kHostMetaDataVersion;

    // The frame's format, from section 0 without test.
    meta.frameKindRefresh = true;
    meta.replayHoldInput = in.holdInput;
    const uint8_t firstPixel = b.Get<uint8_t>(kInput, 16);
    meta.rawFormat.firstPixel = static_cast<eFEFirstPixelType>(firstPixel);
    meta.rawBitDepth = 14;
    meta.rawFormat.bayerFirstPixel =
        static_cast<uint8_t>(BayerFirstPixelConvert(static_cast<eFEFirstPixelType>(firstPixel)));
    meta.rawFormat.pixelFormat = static_cast<eFEPixelFormat>(b.Get<uint8_t>(kInput, 68));
    out.packType = static_cast<uint8_t>(b.Get<uint16_t>(kInput, 70));
    out.compressed = b.Get<uint8_t>(kInput, 660) != 0;
    out.compandType = tag >= kCompandVersion ? b.Get<uint8_t>(kInput, 757) : 0;
    meta.rawFormat.msbAligned = 1;
    meta.replayCompandType = static_cast<eDMACompandExpandType>(out.compandType);
    meta.ae.pendingFlags = 0;
    meta.af.counter = 0;
    meta.awb.updateNumber = 0;
    meta.flash.aePhase = meta.flash.awbPhase = meta.flash.afPhase = static_cast<eFlashPhase>(1);

    if (b.Has(kAE)) {
        out.frameRate = b.Get<uint32_t>(kInput, 48);
        if (c) {
            SensorExposure(b, *c, meta);
            // At least the configuration's frame, or the frame the rate gives.
            const double frameUs = out.frameRate ? 256e6 / out.frameRate : 0.0;
            const double lines = in.lineTimeUs > 0 ? std::ceil(frameUs / in.lineTimeUs) : 0.0;
            meta.ae.vFrameSize = std::max(c->frameLength, platform::SaturateCast<uint32_t>(lines));
        }
        meta.ae.analogGain = b.Get<uint16_t>(kAE, 4);
        meta.ae.sensorDigitalGain = b.Get<uint16_t>(kAE, 8);
        meta.ae.exposureUs = b.Get<uint32_t>(kAE, 0);
        meta.ae.binningGain = b.Get<uint16_t>(kInput, 64);
        // The block's gain includes the range gain; the record's does not.
        if (tag < kRatioGainVersion) {
            meta.ae.digitalGain = GainOverRange(b.Get<uint16_t>(kAE, 6), meta.rangeGain);
            meta.ae.ispGain = 256;
        } else {
            const uint32_t divisor = b.Get<uint32_t>(kAE, 5256);
            const uint64_t ratio =
                divisor ? uint64_t{b.Get<uint32_t>(kAE, 5252)} * 65536 / divisor : 0;
            meta.ae.digitalGain =
                platform::SaturateCast<uint16_t>(meta.rangeGain ? ratio / meta.rangeGain : 0);
            meta.ae.ispGain = divisor;
        }
        for (size_t i = 0; i < std::size(meta.ae.tileWeights); i++)
            meta.ae.tileWeights[i] = b.Get<uint16_t>(kAE, 2036 + 2 * i);
        meta.ae.evMinusRatio = b.Get<uint16_t>(kAE, 1700);
        meta.ae.maxTileChange = b.Get<uint32_t>(kAE, 1704);
        meta.ae.hdrRatio = b.Get<uint16_t>(kInput, 386);
        BracketBytes(b, meta);
        meta.ae.secondStrobeValue = b.Get<uint32_t>(kAE, 3060);
        meta.ae.targetRatio = b.Get<uint32_t>(kAE, 1728);
        meta.ae.strobeType = static_cast<eStrobeType>(b.Get<uint32_t>(kAE, 3132));
        meta.ae.flickerFrequency = b.Get<uint32_t>(kAE, 20);
        meta.ae.bracketingMode = static_cast<eAEBracketingMode>(b.Get<uint8_t>(kAE, 1732));
        meta.ae.evDelta = b.Get<int16_t>(kAE, 1716);
        meta.ae.flashBrightness = b.Get<uint32_t>(kAE, 5212);
        meta.ae.flashMode = (b.Get<uint8_t>(kInput, 42) ? b.Get<uint32_t>(kAE, 3064) : 0) != 0;
        meta.ae.bracketParamFlag = b.Get<uint8_t>(kAE, 5226) != 0;
        meta.ae.exposureScale =
            static_cast<float>(std::max<uint16_t>(b.Get<uint16_t>(kAE, 5224), 256)) / 256.0f;
    }
    if (b.Has(kAWB)) {
        meta.ae.flashOffLux = static_cast<uint16_t>(b.Get<uint32_t>(kAWB, 92));
        meta.ae.flashOffLuxSecond = static_cast<uint16_t>(b.Get<uint32_t>(kAWB, 164));
        meta.ae.flashOffLuxThird = static_cast<uint16_t>(b.Get<uint32_t>(kAWB, 168));
    }

    // The bracket's capture property and its white-balance reflow pair; an index beyond the
    // replay's table is refused.
    meta.awbReflowEn = meta.awbReflowPending = false;
    out.propertyIndexValid = true;
    if (meta.ae.bracketingActive) {
        const uint32_t i = meta.ae.bracketIndex;
        if (i >= std::size(in.propertyBytes)) {
            out.propertyIndexValid = false;
        } else if (i <= out.propertyCount) {
            meta.ae.sifrOption = in.propertyBytes[i];
            meta.awbReflowEn = in.propertyPairs[i][0] != 0;
            meta.awbReflowPending = in.propertyPairs[i][1] != 0;
            if (i == out.propertyCount)
                out.propertyCount = 0;
        }
    }

    // The second exposure.
    bool sifr = false;
    if (b.Has(kSIFR)) {
        meta.ae.sifrAnalogGain = b.Get<uint16_t>(kSIFR, 16);
        meta.ae.sifrExposureUs = b.Get<uint32_t>(kSIFR, 12);
        meta.ae.sifrSensorDigitalGain = b.Get<uint16_t>(kSIFR, 20);
        const uint64_t gain =
            tag < kRatioGainVersion ? b.Get<uint16_t>(kSIFR, 18) : b.Get<uint32_t>(kSIFR, 36);
        meta.ae.sifrDigitalGain = GainOverRange(gain, meta.rangeGain);
        if (c)
            meta.ae.sifrExposure = TicksOf(b.Get<uint32_t>(kSIFR, 12), c->pixelClock);
        meta.hr.digitalGain = b.Get<uint16_t>(kSIFR, 22);
        sifr = b.Get<uint16_t>(kSIFR, 0) != 0;
    }
    meta.sifrPresent = sifr;
    meta.ae.sifrEnabled = sifr;
    out.sifrSkipRatio = sifr;
    const bool overridden = (in.sifrOverride & 0x80000000u) && !(in.sifrOverride & 0x40000001u);
    if (overridden)
        meta.sifrPresent = false;

    const bool strobe = b.Get<uint8_t>(kInput, 42) != 0;
    if (b.Has(kInput)) {
        meta.flash.flashFrame = b.Get<uint8_t>(kInput, 42);
        meta.flash.frameCount = b.Get<uint16_t>(kInput, 40);
        meta.flash.sequenceActive = b.Get<uint8_t>(kInput, 72);
        if (strobe) {
            meta.flash.awbPhase = meta.flash.afPhase = static_cast<eFlashPhase>(6);
            meta.flash.flashValue = in.flashValue;
            meta.flash.flashType = in.flashType;
        }
        meta.captureRequestPending = b.Get<uint8_t>(kInput, 43) == 2;
        if (in.zoomSynchronised)
            meta.sensorRegion = {b.Get<uint16_t>(kInput, 508), b.Get<uint16_t>(kInput, 510),
                                 b.Get<uint16_t>(kInput, 512), b.Get<uint16_t>(kInput, 514)};
        out.frameKind = b.Get<uint32_t>(kInput, 504);
        std::memcpy(&meta.syncWord, &out.frameKind, sizeof(meta.syncWord));
    }
    FocusFields(b, meta);
    if (b.Has(kRawProc)) {
        const auto inRange = [](int32_t v) { return v >= -128 && v <= 128; };
        for (size_t ch = 0; ch < kBayerChannelCount; ch++) {
            const int32_t base = b.Get<int32_t>(kRawProc, 312 + 4 * ch);
            const int32_t first = b.Get<int32_t>(kRawProc, 348 + 4 * ch);
            const int32_t second = b.Get<int32_t>(kRawProc, 364 + 4 * ch);
            const int32_t third = b.Get<int32_t>(kRawProc, 380 + 4 * ch);
            meta.blackLevelSet[kBlackLevelAveraged][ch] = base;
            meta.blackLevelSet[kBlackLevelAveragedSifr][ch] = inRange(first) ? first : base;
            meta.blackLevelSet[kBlackLevelCurrent][ch] = inRange(second) ? second : base;
            meta.blackLevelSet[kBlackLevelCurrentSifr][ch] =
                second >= -128 && third <= 128 ? third : base;
        }
        meta.blcNormGain = b.Get<uint16_t>(kRawProc, 216);
    }
    ProjectorFields(b, meta);
    if (b.Has(kPDE))
        meta.alignedWindow = {b.Get<uint16_t>(kPDE, 12), b.Get<uint16_t>(kPDE, 14),
                              b.Get<uint16_t>(kPDE, 16), b.Get<uint16_t>(kPDE, 18)};
    if (b.Has(kLTM) && strobe)
        meta.flash.flashGain = b.Get<uint16_t>(kLTM, 35892);
}

void ReplayHostCopy(const CHostBlock& in, CHostBlock& out) {
    const auto both = [&](size_t s) { return in.Has(s) && out.Has(s); };
    const auto sameKind = [&](size_t s) {
        return both(s) && in.Get<uint16_t>(s, 0) == out.Get<uint16_t>(s, 0);
    };
    const auto words = [&](size_t s, std::initializer_list<size_t> at) {
        for (const size_t byte : at)
            in.CopyTo(out, s, byte, 4);
    };
    if (both(kProjector))
        in.CopyTo(out, kProjector, 0, 116);
    if (both(kDepth)) {
        words(kDepth, {28});
        in.CopyTo(out, kDepth, 32, 12);
        words(kDepth, {56, 60, 64, 68});
        in.CopyTo(out, kDepth, 72, 2);
    }
    if (sameKind(kFaces)) {
        words(kFaces, {9252, 9256, 9272, 9276});
        in.CopyTo(out, kFaces, 9008, 244);
        words(kFaces, {9288, 9292, 9296});
    }
    if (sameKind(kAttention))
        in.CopyTo(out, kAttention, 764, 208);
    if (both(kRawProc)) {
        in.CopyTo(out, kRawProc, 292, 6);
        in.CopyTo(out, kRawProc, 298, 2);
        words(kRawProc, {300, 304, 308});
    }
    if (both(kSIFR))
        words(kSIFR, {28, 32});
    if (both(kInput)) {
        words(kInput, {516, 520, 524, 528, 532, 536, 540, 592, 608, 636, 664, 668, 672, 684, 688,
                       692, 504});
        in.CopyTo(out, kInput, 749, 1);
        in.CopyTo(out, kInput, 756, 1);
    }
    if (both(kAE) && in.Has(kInput)) {
        out.Set<uint32_t>(kAE, 3064, in.Get<uint8_t>(kInput, 42) ? in.Get<uint32_t>(kAE, 3064) : 0);
        in.CopyTo(out, kAE, 5224, 2);
    }
}

// ---- Raw reprocessing ------------------------------------------------------------------------

void ReprocessMetaConvert(CHostBlock& b, const sReprocessInputs& in, sReprocessOutputs& out,
                          sMetaData& meta) {
    const sCImageSensorConfig* c = in.config;
    meta.channel = in.channel;
    // The host's own local tone table, which the frame runs on, is in the engine's curve scale.
    const bool hostCurves = b.Has(kLTM) &&
                            b.Get<uint16_t>(kLTM, offsetof(sCIspMetaDataSharedLTM, valid)) != 0 &&
                            b.Get<uint16_t>(kLTM, offsetof(sCIspMetaDataSharedLTM, strided)) != 0;
    meta.ltcParamIn = hostCurves ? sMetaData::kLtcCurveScale : 0;
    const uint8_t firstPixel = b.Get<uint8_t>(kInput, 16);
    meta.rawFormat.firstPixel = static_cast<eFEFirstPixelType>(firstPixel);
    meta.rawBitDepth = 14;
    meta.rawFormat.bayerFirstPixel =
        static_cast<uint8_t>(BayerFirstPixelConvert(static_cast<eFEFirstPixelType>(firstPixel)));
    // The host's raw format code to the front end's pixel format.
    static constexpr uint8_t kFormats[] = {7, 11, 8, 12, 15, 3, 2, 1};
    const int16_t code = b.Get<int16_t>(kInput, 400);
    meta.rawFormat.pixelFormat = static_cast<eFEPixelFormat>(
        code >= 0 && code < static_cast<int16_t>(std::size(kFormats)) ? kFormats[code] : 0);
    meta.rawFormat.packType = static_cast<eFEPixelPackType>(b.Get<uint16_t>(kInput, 70) & 0xF);
    meta.rawFormat.msbAligned = 1;
    meta.timestamp = b.Timestamp();
    meta.ae.hdrRatio = b.Get<uint16_t>(kInput, 386);
    meta.readoutTimeUs = b.Get<uint32_t>(kInput, 20);
    meta.rawHeight = c ? c->height : 0;
    meta.rawWidth = c ? c->width : 0;
    meta.ae.pendingFlags = 0;
    meta.af.counter = 0;
    meta.awb.updateNumber = 0;
    meta.meanOisPosition[0] = b.Get<int32_t>(kInput, 612);
    meta.meanOisPosition[1] = b.Get<int32_t>(kInput, 616);
    meta.flash.aePhase = meta.flash.awbPhase = static_cast<eFlashPhase>(1);
    meta.hrOn = in.hrTable;
    meta.pdpPreset = in.pdpPreset;
    meta.configIndex = b.Get<uint16_t>(kInput, 46);
    out.outputSize = b.Get<uint32_t>(kInput, 24);
    meta.reprocessed = true;

    if (b.Has(kAE)) {
        if (c)
            SensorExposure(b, *c, meta);
        meta.ae.analogGain = b.Get<uint16_t>(kAE, 4);
        meta.ae.sensorDigitalGain = b.Get<uint16_t>(kAE, 8);
        meta.ae.exposureUs = b.Get<uint32_t>(kAE, 0);
        meta.ae.binningGain = b.Get<uint16_t>(kInput, 64);
        meta.ae.luxEstimate = b.Get<uint16_t>(kAE, 36);
        meta.ae.isStable = b.Get<uint8_t>(kAE, 16) != 0;
        meta.ae.digitalGain = GainOverRange(b.Get<uint32_t>(kAE, 5252), meta.rangeGain);
        meta.ae.evMinusRatio = b.Get<uint16_t>(kAE, 1700);
        meta.ae.maxTileChange = b.Get<uint32_t>(kAE, 1704);
        meta.ae.sceneBrightnessCopy = b.Get<uint32_t>(kAE, 28);
        meta.ae.targetBrightness = b.Get<uint32_t>(kAE, 32);
        meta.ae.gainLimited = b.Get<uint8_t>(kAE, 584) != 0;
        meta.ae.brightness = b.Get<int32_t>(kAE, 1696);
        BracketBytes(b, meta);
        meta.flash.flashFrame = b.Get<uint8_t>(kInput, 42);
        meta.flash.frameCount = b.Get<uint16_t>(kInput, 40);
        meta.flash.sequenceActive = b.Get<uint8_t>(kInput, 72);
        meta.captureRequestPending = b.Get<uint8_t>(kInput, 43) == 2;
    }
    FocusFields(b, meta);
    if (b.Has(kRawProc)) {
        const auto gains = [&](size_t r, size_t gr, size_t gb, size_t bl) {
            return sBTRGGB16{b.Get<uint16_t>(kRawProc, r), b.Get<uint16_t>(kRawProc, gr),
                             b.Get<uint16_t>(kRawProc, gb), b.Get<uint16_t>(kRawProc, bl)};
        };
        meta.awb.gains = gains(88, 90, 90, 92);
        meta.awb.finalGains = gains(116, 118, 118, 120);
        meta.awb.normGains = gains(122, 124, 124, 126);
        const uint16_t fr = b.Get<uint16_t>(kRawProc, 116);
        const uint16_t fg = b.Get<uint16_t>(kRawProc, 118);
        const uint16_t fb = b.Get<uint16_t>(kRawProc, 120);
        const uint32_t largest = std::max({fr, fg, fb});
        const uint32_t smallest = std::min({fr, fg, fb});
        const uint32_t spread = meta.hrOn ? (smallest ? largest * 4096 / smallest : 0) : 4096;
        meta.awb.normFactor = platform::SaturateCast<uint16_t>(spread);
        const auto scaled = [&](uint16_t g) {
            return platform::SaturateCast<uint16_t>(spread ? uint64_t{g} * 4096 / spread : 0);
        };
        meta.wbGainAdj = {scaled(fr), scaled(fg), scaled(fg), scaled(fb)};
        meta.awb.gainUnity = 0x4000;
        meta.awb.calGains.r = b.Get<uint16_t>(kRawProc, 112);
        meta.awb.calGains.b = b.Get<uint16_t>(kRawProc, 114);
        for (size_t i = 0; i < std::size(meta.awb.ccm); i++)
            meta.awb.ccm[i] = b.Get<int16_t>(kRawProc, 94 + 2 * i);
        for (size_t ch = 0; ch < kBayerChannelCount; ch++)
            meta.blackLevelSet[kBlackLevelAveraged][ch] = b.Get<int32_t>(kRawProc, 312 + 4 * ch);
        meta.blcNormGain = b.Get<uint16_t>(kRawProc, 216);
    }

    out.outputFrameCounter = in.outputFrameCounter + 1;
    meta.frameNumber = static_cast<uint32_t>(out.outputFrameCounter);
    meta.skipping =
        out.outputFrameCounter == 0 || (b.Has(kColor) && b.Get<uint32_t>(kColor, 552) == 0);
    if (b.Has(kOutput)) {
        const uint16_t width = b.Get<uint16_t>(kOutput, 4);
        const uint16_t height = b.Get<uint16_t>(kOutput, 6);
        sBTRect window{b.Get<uint16_t>(kOutput, 4130), b.Get<uint16_t>(kOutput, 4132),
                       b.Get<uint16_t>(kOutput, 4134), b.Get<uint16_t>(kOutput, 4136)};
        if (uint64_t{static_cast<uint32_t>(window.x)} + window.width > width ||
            uint64_t{static_cast<uint32_t>(window.y)} + window.height > height)
            window = {0, 0, width, height};
        meta.besCropAux[0] = window;
    }
    // The local histograms are computed again.
    if (b.Has(kLocalHistogram))
        b.Clear(kLocalHistogram, kLocalHistogramBytes);
    ProjectorFields(b, meta);
}

// ---- Format upgrade --------------------------------------------------------------------------

namespace {

// The firmware releases whose blocks of format 1047 still carry the old crop origin.
constexpr const char* kOldCropReleases[] = {"CedarISP-14.64.00", "CedarISP-14.63.03"};

void UpgradeFrom(CHostBlock& b, int step, uint16_t v) {
    switch (step) {
    case 1:
        b.Set<uint16_t>(kInput, 400, 5);
        b.Set<uint32_t>(kAE, 1700, 256);
        if (v <= 23)
            for (size_t i = 0; i < 3; i++)
                b.Set<uint16_t>(kRawProc, 134 + 2 * i, b.Get<uint16_t>(kRawProc, 88 + 2 * i));
        b.Set<uint32_t>(kRawProc, 140, 256);
        b.Set<uint32_t>(kRawProc, 144, 0);
        [[fallthrough]];
    case 2:
        b.Set<uint32_t>(kInput, 404, 0);
        b.Set<uint16_t>(kInput, 408, b.Get<uint16_t>(kInput, 24));
        b.Set<uint16_t>(kInput, 412, b.Get<uint16_t>(kInput, 24));
        b.Set<uint16_t>(kInput, 410, b.Get<uint16_t>(kInput, 26));
        b.Set<uint16_t>(kInput, 414, b.Get<uint16_t>(kInput, 26));
        [[fallthrough]];
    case 3:
        b.Set<uint32_t>(kRawProc, 148, 256);
        [[fallthrough]];
    case 4:
        b.Set<uint16_t>(kRawProc, 152, b.Get<uint16_t>(kAE, 4));
        b.Set<uint16_t>(kRawProc, 154, b.Get<uint16_t>(kAE, 8));
        [[fallthrough]];
    case 5:
        b.Set<uint16_t>(kRawProc, 80, 0);
        b.Set<uint16_t>(kNoiseFilter, 160, 256);
        [[fallthrough]];
    case 6:
        b.Set<uint16_t>(kOutput, 4130, 0);
        b.Set<uint16_t>(kOutput, 4132, 0);
        b.Set<uint16_t>(kOutput, 4134, b.Get<uint16_t>(kOutput, 4));
        b.Set<uint16_t>(kOutput, 4136, b.Get<uint16_t>(kOutput, 6));
        [[fallthrough]];
    case 7:
        b.Set<uint16_t>(kOutput, 4138, 257);
        [[fallthrough]];
    case 8:
        b.Set<uint32_t>(kNoiseFilter, 176, b.Get<uint32_t>(kAE, 28));
        b.Set<uint32_t>(kNoiseFilter, 180, b.Get<uint32_t>(kAE, 32));
        [[fallthrough]];
    case 9: {
        const uint32_t shift = b.Get<uint8_t>(kInput, 45);
        const uint64_t black =
            shift <= 16 ? uint64_t{b.Get<uint32_t>(kInput, 376)} << (16 - shift) : 0;
        const uint64_t divisor = black < 0xFFFF ? 0xFFFF - black : 0;
        b.Set<uint16_t>(kRawProc, 216, static_cast<uint16_t>(divisor ? 0xDEFF00 / divisor : 0));
        [[fallthrough]];
    }
    default:
        break;
    }
}

bool OldCropRelease(const CHostBlock& b) {
    char text[24] = {};
    for (size_t i = 0; i + 1 < sizeof(text); i++)
        text[i] = static_cast<char>(b.Get<uint8_t>(kInput, 96 + i));
    for (const char* release : kOldCropReleases)
        if (std::strcmp(text, release) == 0)
            return true;
    return false;
}

}  // namespace

void FormatUpgrade(CHostBlock& b) {
    const uint16_t v = b.Version();
    // The first step by the block's format; each runs on to step 10.
    int first;
    if (v <= 29) {
        first = 1;
    } else if (v == 30) {
        b.Set<uint16_t>(kInput, 400, 5);
        b.Set<uint32_t>(kAE, 1700, 256);
        b.Set<uint32_t>(kRawProc, 144, 0);
        first = 2;
    } else if (v <= 258) {
        if (v <= 256) {
            b.Set<uint16_t>(kInput, 400, 5);
            b.Set<uint32_t>(kAE, 1700, 256);
        }
        first = 2;
    } else if (v == 259) {
        first = 3;
    } else if (v <= 263) {
        first = 4;
    } else if (v <= 282) {
        first = 5;
    } else if (v <= 290) {
        b.Set<uint16_t>(kRawProc, 80, 0);
        first = 6;
    } else if (v <= 294) {
        first = 6;
    } else if (v <= 513) {
        first = 7;
    } else if (v <= 773) {
        first = 8;
    } else if (v <= 782) {
        first = 9;
    } else {
        first = 10;
    }
    UpgradeFrom(b, first, v);
    // Step 10.
    if (b.Has(kLTM) && v <= 805) {
        const uint16_t w = b.Get<uint16_t>(kLTM, 2);
        b.Set<uint16_t>(kLTM, 35334, 0);
        b.Set<uint16_t>(kLTM, 35336, static_cast<uint16_t>(w + 3));
        b.Set<uint16_t>(kLTM, 35338, static_cast<uint16_t>(b.Get<uint16_t>(kLTM, 4) + 3));
        b.Set<uint16_t>(kLTM, 35340, static_cast<uint16_t>((w * 66 + 261) & 0xFFC0));
    }
    // Step 11: two sensors whose blocks carried a stale flag.
    const uint32_t sensor = b.Get<uint32_t>(kInput, 0);
    if (sensor == 0x247 || sensor == 0x237)
        b.Set<uint8_t>(kRawProc, 160, 0);
    if (v > 2076)
        return;
    // Step 12: the crop origin of old releases.
    if (v < 1047 || (v == 1047 && OldCropRelease(b))) {
        if (b.Get<uint8_t>(kInput, 43)) {
            b.Set<uint32_t>(kInput, 404, 0);
            b.Set<uint32_t>(kInput, 492, 0);
            for (const size_t at : {408, 412, 496})
                b.Set<uint16_t>(kInput, at, b.Get<uint16_t>(kInput, 512));
            for (const size_t at : {410, 414, 498})
                b.Set<uint16_t>(kInput, at, b.Get<uint16_t>(kInput, 514));
            b.Set<uint32_t>(kInput, 52, 0);
            b.Set<uint16_t>(kInput, 56, b.Get<uint16_t>(kInput, 512));
            b.Set<uint16_t>(kInput, 58, b.Get<uint16_t>(kInput, 514));
        } else {
            b.Set<uint16_t>(
                kInput, 404,
                static_cast<uint16_t>(b.Get<uint16_t>(kInput, 404) - b.Get<uint16_t>(kInput, 508)));
            b.Set<uint16_t>(
                kInput, 406,
                static_cast<uint16_t>(b.Get<uint16_t>(kInput, 406) - b.Get<uint16_t>(kInput, 510)));
        }
    }
    // Step 13.
    for (const size_t at : {312, 316, 320, 324})
        b.Set<uint32_t>(kRawProc, at, 0);
}

// ---- Re-layout -------------------------------------------------------------------------------

int OffsetAdjust(std::span<uint8_t> block, size_t length, CHostMetaSections& table) {
    if (block.size() < sizeof(sCIspMetaDataShared) || length > block.size())
        return -1;
    sCIspMetaDataShared header;
    std::memcpy(&header, block.data(), sizeof(header));
    if (header.sectionCount > kHostSectionCount)
        return -1;
    const uint32_t count = header.sectionCount;
    // The new layout, without touching the filter's table until it is known to fit.
    CHostMetaSections layout = table;
    for (size_t i = 0; i < count; i++)
        if (header.sectionOffset[i])
            layout.Enable(i, true);
    if (layout.TotalSize() > block.size())
        return -1;
    auto* scratch = new uint8_t[length];
    if (!scratch)
        return -1;
    std::memcpy(scratch, block.data(), length);
    table = layout;
    for (size_t i = 0; i < count; i++) {
        const uint32_t from = header.sectionOffset[i];
        const uint32_t to = table.Offset(i);
        if (!from || from == to || from >= length)
            continue;
        // What the block held for this section: up to the next section that follows it.
        size_t end = length;
        for (size_t j = 0; j < count; j++)
            if (header.sectionOffset[j] > from && header.sectionOffset[j] < end)
                end = header.sectionOffset[j];
        const size_t bytes = std::min<size_t>(end - from, table.Size(i));
        std::memcpy(block.data() + to, scratch + from, bytes);
    }
    delete[] scratch;
    header.sectionCount = kHostSectionCount;
    for (size_t i = 0; i < kHostSectionCount; i++)
        header.sectionOffset[i] = table.Offset(i);
    std::memcpy(block.data(), &header, sizeof(header));
    return 0;
}

}  // namespace host_meta
