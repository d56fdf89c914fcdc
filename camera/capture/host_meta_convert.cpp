/*
 * Turns the metadata block of an earlier frame into the record the frame path reads, through two
 * converters: one for replay, one for raw reprocessing. OffsetAdjust and StatisticsPlace rewrite
 * the raw header, while CHostBlock copies the header's version and offsets when it is constructed,
 * so a CHostBlock has to be built after them to see the new layout. FormatUpgrade then works
 * through that CHostBlock and edits fields in place, and a converter run after it reads the
 * upgraded values. Both converters fill the record from top to bottom, and later steps read what
 * earlier ones stored, above all the range gain, the bracket bytes and the HR flag. A missing
 * section mostly leaves its part of the record as the caller passed it, while a single missing
 * field reads as 0.
 */
#include "camera/capture/host_meta_convert.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_faces.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/capture/data/host_format_upgrades.h"
#include "camera/common/util/pixel_format.h"
#include "kfx/os/heap.h"
#include "platform/arithmetic.h"

namespace host_meta {

namespace {

using Input = sCIspMetaDataSharedInput;
using Output = sCIspMetaDataSharedOutput;
using AE = sCIspMetaDataSharedAE;
using AF = sCIspMetaDataSharedAF;
using AWB = sCIspMetaDataSharedAWB;
using RawProc = sCIspMetaDataSharedRawProc;
using Color = sCIspMetaDataSharedColor;
using LocalHistogram = sCIspMetaDataSharedLocalHistogram;
using LTM = sCIspMetaDataSharedLTM;
using Projector = sCIspMetaDataSharedProjector;
using PDE = sCIspMetaDataSharedPDE;
using Faces = sCIspMetaDataSharedFDDCN;
using Attention = sCIspMetaDataSharedAttention;
using Depth = sCIspMetaDataSharedDepth;
using SIFR = sCIspMetaDataSharedSIFR;

// Clear<LocalHistogram>() zeroes sizeof the record, so this ties the cleared length to the
// constant that the header publishes.
static_assert(sizeof(LocalHistogram) == kLocalHistogramBytes);

// Converts a time to sensor clock ticks, rounding down. The product needs 64 bits: 10000 us at 600
// MHz is 6e12 before the division and 6000000 ticks after it.
uint32_t TicksOf(uint32_t microseconds, uint32_t clock) {
    return static_cast<uint32_t>(uint64_t{microseconds} * clock / 1000000u);
}

// A frame's range gain from its configuration's pedestal: 2^b x 256 / (2^b - pedestal).
uint16_t RangeGain(const sCImageSensorConfig& c) {
    // At 10 bits with a black level of 64 this gives 1024 x 256 / 960 = 273, so 256 stands for a
    // gain of 1. A depth of 32 bits or more, or a black level that fills the range, ends in 0,
    // which GainOverRange takes as having no range gain.
    const uint32_t bits = RawPixelCountGet(c.pixelFormat);
    const uint64_t full = bits < 32 ? uint64_t{1} << bits : 0;
    const uint64_t span = full > c.blackLevel ? full - c.blackLevel : 0;
    return platform::SaturateCast<uint16_t>(span ? full * 256 / span : 0);
}

// Scales the pedestal from the sensor's bit depth to 16 bits: 64 at 10 bits becomes 64 << 6 =
// 4096. A depth of 0 or above 16 gives 0, which also keeps the shift from going negative.
uint16_t BlackLevel16(uint32_t pedestal, const sCImageSensorConfig& c) {
    const uint32_t bits = RawPixelCountGet(c.pixelFormat);
    return static_cast<uint16_t>(bits && bits <= 16 ? pedestal << (16 - bits) : 0);
}

// The exposure values common to replay and reprocessing, from the configuration.
void SensorExposure(const CHostBlock& b, const sCImageSensorConfig& c, sMetaData& meta) {
    // The range gain stored here is the divisor of the digital gains, so both converters call this
    // before they compute those. They skip it without a configuration, and the divisions then use
    // whatever range gain the record already held.
    meta.ae.sensorClock = c.pixelClock;
    meta.ae.exposure = TicksOf(b.Get(&AE::exposureUs), c.pixelClock);
    meta.rangeGain = RangeGain(c);
    meta.sensorBlackLevel = BlackLevel16(b.Get(&Input::pedestal), c);
}

// The first-bracket flag is not read from the block but derived: bracketing must be active,
// because an index of 0 is also what an ordinary frame or a missing field gives. Replay's property
// lookup reads these bytes back from the record.
void BracketBytes(const CHostBlock& b, sMetaData& meta) {
    meta.ae.bracketingActive = b.Get(&AE::bracketingActive);
    meta.ae.bracketIndex = b.Get(&AE::bracketIndex);
    meta.ae.isLastBracket = b.Get(&AE::isLastBracket);
    meta.ae.preBracket = b.Get(&AE::preBracket);
    meta.ae.isFirstBracket = meta.ae.bracketingActive != 0 && meta.ae.bracketIndex == 0;
}

// The frame's format from section 0, the same for replay and reprocessing.
void FirstPixel(const CHostBlock& b, sMetaData& meta) {
    // Read as one byte whatever the field's width, then stored twice: as the front end's own code
    // and converted to the Bayer code. The bit depth of 14 is fixed here and does not follow the
    // pixel format.
    const uint8_t firstPixel = b.Get<uint8_t>(&Input::firstPixel);
    meta.rawFormat.firstPixel = static_cast<eFEFirstPixelType>(firstPixel);
    meta.rawBitDepth = 14;
    meta.rawFormat.bayerFirstPixel =
        static_cast<uint8_t>(BayerFirstPixelConvert(static_cast<eFEFirstPixelType>(firstPixel)));
}

// Shared by both converters. Without the section the record's focus values stay as they were,
// including initialPosition, which is otherwise set to -1 and not taken from the block.
void FocusFields(const CHostBlock& b, sMetaData& meta) {
    if (!b.Has<AF>())
        return;
    meta.af.oneShotSearching = b.Get(&AF::oneShotSearching);
    meta.af.lensPos = meta.af.prevLensPos = b.Get(&AF::focusPosition);
    meta.af.peakTrackingActive = b.Get(&AF::peakTrackingActive);
    meta.af.stepTaken = b.Get(&AF::stepTaken);
    meta.af.firstScanPos = b.Get(&AF::posHist, 0);
    meta.af.initialPosition = -1;
    // Get returns 0 for an index beyond the host's array, so a longer record array would be padded
    // with zeros without any sign. The assertion turns that into a build error.
    static_assert(std::extent_v<decltype(meta.af.windowScoreMain)> <=
                  std::extent_v<decltype(AF::afWindowScoreHost)>);
    for (size_t i = 0; i < std::size(meta.af.windowScoreMain); i++)
        meta.af.windowScoreMain[i] = b.Get(&AF::afWindowScoreHost, i);
}

void ProjectorFields(const CHostBlock& b, sMetaData& meta) {
    if (!b.Has<Projector>())
        return;
    const uint16_t mode = b.Get(&Projector::patternCode);
    meta.projectorSubMode = mode;
    meta.projectorProbeMode = b.Get(&Projector::secondaryCode);
    // The block holds the temperature in steps of 1/32: 800 becomes 25.0.
    meta.projectorTemperature = static_cast<float>(b.Get(&Projector::activeNtc)) / 32.0f;
    // Bit 12 does not count as illumination by itself: 0x1000 & 0xEFFF is 0, so the frame is not
    // marked illuminated, just as for codes 0 and 5.
    meta.illuminated = (mode & 0xEFFF) != 0 && mode != 5;
}

// Takes the range gain out of a gain that includes it, both in units of 1/256: 546 with a range
// gain of 273 gives 512, a gain of 2. The result saturates at 65535, and a range gain of 0 gives 0
// instead of dividing by it.
uint16_t GainOverRange(uint64_t gain, uint16_t rangeGain) {
    return platform::SaturateCast<uint16_t>(rangeGain ? gain * 256 / rangeGain : 0);
}

}  // namespace

// ---- The block -------------------------------------------------------------------------------

CHostBlock::CHostBlock(std::span<uint8_t> block) : m_block(block) {
    // A block too small for the header keeps the default members: version 0 and offsets of 0. Has
    // is then false for any section, so reads give 0 and writes do nothing.
    if (block.size() < sizeof(sCIspMetaDataShared))
        return;
    sCIspMetaDataShared header;
    std::memcpy(&header, block.data(), sizeof(header));
    m_version = header.version;
    m_timestamp = header.timestamp;
    // Clamped so that the loop stays inside m_offset and the header's own array, whatever count
    // the host wrote. Sections beyond the count keep offset 0 and so are absent.
    m_count = std::min<uint32_t>(header.sectionCount, kHostSectionCount);
    for (size_t i = 0; i < m_count; i++)
        m_offset[i] = header.sectionOffset[i];
}

bool CHostBlock::Has(size_t section) const {
    const uint32_t offset = Offset(section);
    // An offset that points into the header is refused like 0, so a section write cannot alter the
    // header. Passing means only that the section's first byte lies in the block; Fits checks the
    // extent of each access.
    return offset >= sizeof(sCIspMetaDataShared) && offset < m_block.size();
}

void CHostBlock::Clear(size_t section, size_t bytes) {
    if (!Has(section))
        return;
    // The subtraction cannot wrap, since Has has shown the offset to be below the block's size.
    const size_t room = m_block.size() - Offset(section);
    std::memset(m_block.data() + Offset(section), 0, std::min(bytes, room));
}

// All or nothing: if the range runs past the end of either block, no byte is copied. CopyWords
// exists for fields that should be copied in part. memmove allows both blocks to share memory.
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
    // Only reported. A version that differs does not stop the conversion, and the tests on `tag`
    // below choose how the fields are read.
    out.versionMatches = tag == kHostMetaDataVersion;

    // The frame's format, from section 0 without test.
    meta.frameKindRefresh = true;
    meta.replayHoldInput = in.holdInput;
    FirstPixel(b, meta);
    meta.rawFormat.pixelFormat = static_cast<eFEPixelFormat>(b.Get<uint8_t>(&Input::pixelFormat));
    out.packType = static_cast<uint8_t>(b.Get(&Input::packType));
    out.compressed = b.Get(&Input::compressed) != 0;
    out.compandType = tag >= kCompandFormat ? b.Get(&Input::compandType) : 0;
    meta.rawFormat.msbAligned = 1;
    meta.replayCompandType = static_cast<eDMACompandExpandType>(out.compandType);
    meta.ae.pendingFlags = 0;
    meta.af.counter = 0;
    meta.awb.updateNumber = 0;
    // Starting values: on a strobe frame the white balance and focus phases become 6 further down,
    // while the exposure phase stays 1.
    meta.flash.aePhase = meta.flash.awbPhase = meta.flash.afPhase = static_cast<eFlashPhase>(1);

    if (b.Has<AE>()) {
        // The rate lives in section 0 but is taken only when the exposure section exists; without
        // that section the filter's incoming rate stands. A rate of 0 yields 0 lines below, so the
        // configuration's frame length is used.
        out.frameRate = b.Get(&Input::frameRateQ8);
        if (c) {
            SensorExposure(b, *c, meta);
            // At least the configuration's frame, or the frame the rate gives.
            const double frameUs = out.frameRate ? 256e6 / out.frameRate : 0.0;
            // A rate of 7680 is 30 frames a second, or 33333.3 us; at 10 us a line that rounds up
            // to 3334 lines. A configured length of 3000 gives 3334, one of 4000 stays 4000.
            // Rounding down would make the frame slightly shorter than the rate asks for.
            const double lines = in.lineTimeUs > 0 ? std::ceil(frameUs / in.lineTimeUs) : 0.0;
            meta.ae.vFrameSize = std::max(c->frameLength, platform::SaturateCast<uint32_t>(lines));
        }
        meta.ae.analogGain = b.Get(&AE::analogGain);
        meta.ae.sensorDigitalGain = b.Get(&AE::sensorDigitalGain);
        meta.ae.exposureUs = b.Get(&AE::exposureUs);
        meta.ae.binningGain = b.Get(&Input::binningGain);
        // The block's gain includes the range gain; the record's does not.
        if (tag < kRatioGainFormat) {
            meta.ae.digitalGain = GainOverRange(b.Get(&AE::digitalGain), meta.rangeGain);
            meta.ae.ispGain = 256;
        } else {
            // In these formats the total also includes the ISP gain, so both gains are divided
            // out. With a total of 1092, an ISP gain of 512 and a range gain of 273: 1092 x 65536
            // / 512 = 139776, and 139776 / 273 = 512. A zero ISP gain makes the digital gain 0.
            const uint32_t divisor = b.Get(&AE::ispGain);
            const uint64_t ratio =
                divisor ? uint64_t{b.Get(&AE::totalDigitalGain)} * 65536 / divisor : 0;
            meta.ae.digitalGain =
                platform::SaturateCast<uint16_t>(meta.rangeGain ? ratio / meta.rangeGain : 0);
            meta.ae.ispGain = divisor;
        }
        static_assert(std::extent_v<decltype(meta.ae.tileWeights)> <=
                      std::extent_v<decltype(AE::tileWeights)>);
        for (size_t i = 0; i < std::size(meta.ae.tileWeights); i++)
            meta.ae.tileWeights[i] = b.Get(&AE::tileWeights, i);
        meta.ae.evMinusRatio = b.Get<uint16_t>(&AE::evMinusRatio);
        meta.ae.maxTileChange = b.Get(&AE::maxTileChange);
        meta.ae.hdrRatio = b.Get(&Input::hdrRatio);
        // Has to come before the property lookup further down, which tests the record's bracketing
        // bytes and not the block's.
        BracketBytes(b, meta);
        meta.ae.secondStrobeValue = b.Get(&AE::secondStrobeValue);
        meta.ae.targetRatio = b.Get(&AE::targetRatio);
        meta.ae.strobeType = static_cast<eStrobeType>(b.Get(&AE::strobeType));
        meta.ae.flickerFrequency = b.Get(&AE::flickerFrequency);
        meta.ae.bracketingMode = static_cast<eAEBracketingMode>(b.Get(&AE::bracketingMode));
        meta.ae.evDelta = b.Get(&AE::evDelta);
        meta.ae.flashBrightness = b.Get(&AE::flashBrightness);
        // The flash plan counts only on a flash frame; on others the block's plan flag is ignored.
        // ReplayHostCopy applies the same rule to the output block.
        meta.ae.flashMode = (b.Get(&Input::flashFrame) ? b.Get(&AE::flashPlanValid) : 0) != 0;
        meta.ae.bracketParamFlag = b.Get(&AE::bracketParamFlag) != 0;
        // Values below 256 are raised to 256, so a field that is 0 or lies beyond the block gives
        // a scale of 1.0 and not 0. A stored 384 gives 1.5.
        meta.ae.exposureScale =
            static_cast<float>(std::max<uint16_t>(b.Get<uint16_t>(&AE::exposureScale), 256)) /
            256.0f;
    }
    if (b.Has<AWB>()) {
        meta.ae.flashOffLux = static_cast<uint16_t>(b.Get(&AWB::flashLux));
        meta.ae.flashOffLuxSecond = static_cast<uint16_t>(b.Get(&AWB::flashStates, 0));
        meta.ae.flashOffLuxThird = static_cast<uint16_t>(b.Get(&AWB::flashStates, 1));
    }

    // The bracket's capture property and its white-balance reflow pair; an index beyond the
    // replay's table is refused.
    meta.awbReflowEn = meta.awbReflowPending = false;
    // Stays true when no bracketing is active, and also for an index above the count but inside
    // the table; that last case just leaves sifrOption alone and the reflow pair false.
    out.propertyIndexValid = true;
    if (meta.ae.bracketingActive) {
        const uint32_t i = meta.ae.bracketIndex;
        // Checked against the 12 entries of the table before any access, since the index comes
        // from the block. With a count of 3, indices 0 to 2 read their entries and keep the count,
        // and index 3 reads its entry and sets the count to 0. The count tested is the one the
        // caller passed in through `out`.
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
    if (b.Has<SIFR>()) {
        meta.ae.sifrAnalogGain = b.Get(&SIFR::analogGain);
        meta.ae.sifrExposureUs = b.Get(&SIFR::exposureUs);
        meta.ae.sifrSensorDigitalGain = b.Get(&SIFR::sensorDigitalGain);
        // The format decides which field holds the gain. Unlike the main exposure, only the range
        // gain is taken out here, not the ISP gain, and it is the range gain that SensorExposure
        // stored above.
        const uint64_t gain =
            tag < kRatioGainFormat ? b.Get(&SIFR::digitalGain) : b.Get(&SIFR::totalDigitalGain);
        meta.ae.sifrDigitalGain = GainOverRange(gain, meta.rangeGain);
        if (c)
            meta.ae.sifrExposure = TicksOf(b.Get(&SIFR::exposureUs), c->pixelClock);
        meta.hr.digitalGain = b.Get(&SIFR::hrDigitalGain);
        sifr = b.Get(&SIFR::present) != 0;
    }
    meta.sifrPresent = sifr;
    meta.ae.sifrEnabled = sifr;
    out.sifrSkipRatio = sifr;
    // The override acts only with bit 31 set and bits 30 and 0 clear: 0x80000000 applies,
    // 0x80000001 and 0xC0000000 do not. It clears sifrPresent alone; sifrEnabled and the sensor's
    // skip ratio keep what the block said.
    const bool overridden = (in.sifrOverride & 0x80000000u) && !(in.sifrOverride & 0x40000001u);
    if (overridden)
        meta.sifrPresent = false;

    // Read outside the section test because the tone-table gain at the end depends on it too;
    // without section 0 it is simply false.
    const bool strobe = b.Get(&Input::flashFrame) != 0;
    if (b.Has<Input>()) {
        meta.flash.flashFrame = b.Get(&Input::flashFrame);
        meta.flash.frameCount = b.Get(&Input::flashFrameCount);
        meta.flash.sequenceActive = b.Get(&Input::flashSequenceActive);
        if (strobe) {
            meta.flash.awbPhase = meta.flash.afPhase = static_cast<eFlashPhase>(6);
            meta.flash.flashValue = in.flashValue;
            meta.flash.flashType = in.flashType;
        }
        meta.captureRequestPending = b.Get(&Input::captureKind) == 2;
        // Otherwise the record's sensor region stays as the caller left it.
        if (in.zoomSynchronised)
            meta.sensorRegion = {b.Get(&Input::sensorRegion, &sCIspRect16::x),
                                 b.Get(&Input::sensorRegion, &sCIspRect16::y),
                                 b.Get(&Input::sensorRegion, &sCIspRect16::width),
                                 b.Get(&Input::sensorRegion, &sCIspRect16::height)};
        out.frameKind = b.Get(&Input::syncWord);
        // Copies the bits unchanged, where an assignment could convert the value if the two types
        // differ.
        std::memcpy(&meta.syncWord, &out.frameKind, sizeof(meta.syncWord));
        if (in.leadFromRecording)
            meta.isMaster = meta.isMetaMaster = b.Get(&Input::isMaster) != 0;
    }
    FocusFields(b, meta);
    if (b.Has<RawProc>()) {
        // Both ends are included. For the averaged SIFR and the current levels, a value outside
        // this range is replaced by the channel's averaged level: with an average of 64, a stored
        // 300 becomes 64, while 128 is kept.
        const auto inRange = [](int32_t v) { return v >= -128 && v <= 128; };
        for (size_t ch = 0; ch < kBayerChannelCount; ch++) {
            const int32_t base = b.Get(&RawProc::blackAveraged, ch);
            const int32_t first = b.Get(&RawProc::blackAveragedSifr, ch);
            const int32_t second = b.Get(&RawProc::blackCurrent, ch);
            const int32_t third = b.Get(&RawProc::blackCurrentSifr, ch);
            meta.blackLevelSet[kBlackLevelAveraged][ch] = base;
            meta.blackLevelSet[kBlackLevelAveragedSifr][ch] = inRange(first) ? first : base;
            meta.blackLevelSet[kBlackLevelCurrent][ch] = inRange(second) ? second : base;
            meta.blackLevelSet[kBlackLevelCurrentSifr][ch] =
                second >= -128 && third <= 128 ? third : base;
        }
        meta.blcNormGain = b.Get(&RawProc::blcNormGain);
    }
    ProjectorFields(b, meta);
    if (b.Has<PDE>())
        meta.alignedWindow = {b.Get(&PDE::alignedWindow, &sCIspRect16::x),
                              b.Get(&PDE::alignedWindow, &sCIspRect16::y),
                              b.Get(&PDE::alignedWindow, &sCIspRect16::width),
                              b.Get(&PDE::alignedWindow, &sCIspRect16::height)};
    // The flash gain is taken on strobe frames only; on others the record keeps its own.
    if (b.Has<LTM>() && strobe)
        meta.flash.flashGain = b.Get(&LTM::flashGain);
}

namespace {

// Copies a field a word at a time, each word as far as both blocks hold it.
template <typename Record, typename Field>
void CopyWords(const CHostBlock& in, CHostBlock& out, Field Record::* field) {
    // CopyTo refuses a range that does not fit whole, so a field cut off by the end of one block
    // would be lost entirely. Word by word, a 12-byte field with 8 bytes left still copies two
    // words. The assertion keeps a remainder of less than a word from being dropped.
    static_assert(sizeof(Field) % sizeof(uint32_t) == 0);
    for (size_t word = 0; word < sizeof(Field); word += sizeof(uint32_t))
        in.CopyTo(out, SectionOf<Record>(), FieldOffset(field) + word, sizeof(uint32_t));
}

// A section that both blocks have; with `kind`, also with the same first u16 there in both.
template <typename Record, typename Field = int>
bool Both(const CHostBlock& in, const CHostBlock& out, Field Record::* kind = nullptr) {
    // The default type for `Field` lets callers name only the record, as the null default for
    // `kind` gives nothing to deduce it from. Comparing the first u16 keeps a section from being
    // copied into one whose leading value differs.
    if (!in.Has<Record>() || !out.Has<Record>())
        return false;
    return !kind || in.Get<uint16_t>(kind) == out.Get<uint16_t>(kind);
}

}  // namespace

// Carries over selected fields only, and only between sections that both blocks have; the rest of
// the output block keeps its own values. Since the copies go to the same place in the section,
// both blocks must use the same field layout, which for an old input means upgrading it first.
void ReplayHostCopy(const CHostBlock& in, CHostBlock& out) {
    // The whole section is one range, so if either block ends before the record does, nothing of
    // it is copied.
    if (Both<Projector>(in, out))
        in.CopyTo<Projector>(out);
    if (Both<Depth>(in, out)) {
        CopyWords(in, out, &Depth::replayedWord);
        in.CopyTo(out, &Depth::replayedBytes);
        CopyWords(in, out, &Depth::replayedWords);
        in.CopyTo(out, &Depth::replayedHalf);
    }
    if (Both(in, out, &Faces::head)) {
        CopyWords(in, out, &Faces::postTime);
        CopyWords(in, out, &Faces::requestSystemUs);
        // The results' tail and what follows it, up to the post time.
        in.CopyTo(out, &Faces::resultsTail,
                  offsetof(Faces, postTime) - offsetof(Faces, resultsTail));
        CopyWords(in, out, &Faces::fov);
    }
    if (Both(in, out, &Attention::header))
        // The results' tail and what follows it, up to the frame status word.
        in.CopyTo(out, &Attention::resultsTail,
                  offsetof(Attention, frameStatus) - offsetof(Attention, resultsTail));
    if (Both<RawProc>(in, out)) {
        in.CopyTo(out, &RawProc::pdpAngles);
        in.CopyTo(out, &RawProc::pdpLensPosition);
        CopyWords(in, out, &RawProc::pdpLensOffset);
        // The focus distance with the model index.
        in.CopyTo(out, &RawProc::pdpFocusDistance, sizeof(uint32_t));
    }
    if (Both<SIFR>(in, out))
        CopyWords(in, out, &SIFR::lensOffset);
    if (Both<Input>(in, out)) {
        CopyWords(in, out, &Input::lensWords);
        CopyWords(in, out, &Input::focusWord);
        CopyWords(in, out, &Input::focalLength);
        CopyWords(in, out, &Input::apsWord);
        CopyWords(in, out, &Input::lensTemperatureWords);
        CopyWords(in, out, &Input::lensModelWords);
        CopyWords(in, out, &Input::syncWord);
        in.CopyTo(out, &Input::lensFlag);
        in.CopyTo(out, &Input::focalLengthValid);
    }
    // The input's section 0 is required as well: without it flashFrame would read as 0 and the
    // output's plan flag would be cleared for lack of data.
    if (out.Has<AE>() && in.Has<AE>() && in.Has<Input>()) {
        out.Set(&AE::flashPlanValid, in.Get(&Input::flashFrame) ? in.Get(&AE::flashPlanValid) : 0);
        // Copied as stored; the minimum of 256 applies only to the record in ReplayMetaConvert.
        in.CopyTo(out, &AE::exposureScale);
    }
}

// ---- Raw reprocessing ------------------------------------------------------------------------

uint16_t ReprocessDigitalGain(const CHostBlock& block, uint32_t rangeGain) {
    if (rangeGain == 0)
        return 0;
    // Held in 64 bits so that a full 32-bit total times 256 cannot wrap before the division; the
    // cap then comes before the narrowing to 16 bits.
    const uint64_t total = block.Get(&sCIspMetaDataSharedAE::totalDigitalGain);
    return static_cast<uint16_t>(std::min<uint64_t>(total * 256u / rangeGain, 0xFFFF));
}

void ReprocessMetaConvert(CHostBlock& b, const sReprocessInputs& in, sReprocessOutputs& out,
                          sMetaData& meta) {
    const sCImageSensorConfig* c = in.config;
    meta.channel = in.channel;
    // The host's own local tone table, which the frame runs on, is in the engine's curve scale.
    const bool hostCurves = b.Has<LTM>() && b.Get(&LTM::valid) != 0 && b.Get(&LTM::strided) != 0;
    // ToneTableStride clears `strided`, so a block that FormatUpgrade has brought up from format
    // 805 or older gets 0 here even if its table is valid.
    meta.ltcParamIn = hostCurves ? sMetaData::kLtcCurveScale : 0;
    FirstPixel(b, meta);
    // The host's raw format code to the front end's pixel format.
    static constexpr uint8_t kFormats[] = {7, 11, 8, 12, 15, 3, 2, 1};
    // The code is signed and indexes the table above only after both bounds are tested: code 2
    // gives 8, while -1 or 8 gives format 0.
    const int16_t code = b.Get(&Input::rawFormatCode);
    meta.rawFormat.pixelFormat = static_cast<eFEPixelFormat>(
        code >= 0 && code < static_cast<int16_t>(std::size(kFormats)) ? kFormats[code] : 0);
    // Only the low four bits are the pack type here; replay hands on the field's low byte instead.
    meta.rawFormat.packType = static_cast<eFEPixelPackType>(b.Get(&Input::packType) & 0xF);
    meta.rawFormat.msbAligned = 1;
    meta.timestamp = b.Timestamp();
    meta.ae.hdrRatio = b.Get(&Input::hdrRatio);
    meta.readoutTimeUs = b.Get(&Input::readoutTimeUs);
    meta.rawHeight = c ? c->height : 0;
    meta.rawWidth = c ? c->width : 0;
    meta.ae.pendingFlags = 0;
    meta.af.counter = 0;
    meta.awb.updateNumber = 0;
    meta.meanOisPosition[0] = b.Get(&Input::meanOisPosition, 0);
    meta.meanOisPosition[1] = b.Get(&Input::meanOisPosition, 1);
    meta.flash.aePhase = meta.flash.awbPhase = static_cast<eFlashPhase>(1);
    // Set before the white-balance step, which reads it back to choose how the gains are
    // normalised.
    meta.hrOn = in.hrTable;
    // Only the pointer is stored, so the preset has to outlive the record's use of it.
    meta.pdpPreset = in.pdpPreset;
    // One byte: the shading table's source follows it.
    meta.configIndex = b.Get(&Input::configIndex);
    out.outputSize = b.Get<uint32_t>(&Input::captureSize);
    meta.reprocessed = true;

    // This section also gates the flash and capture-request fields, although they are read from
    // section 0. In replay those depend on section 0 alone.
    if (b.Has<AE>()) {
        if (c)
            SensorExposure(b, *c, meta);
        meta.ae.analogGain = b.Get(&AE::analogGain);
        meta.ae.sensorDigitalGain = b.Get(&AE::sensorDigitalGain);
        meta.ae.exposureUs = b.Get(&AE::exposureUs);
        meta.ae.binningGain = b.Get(&Input::binningGain);
        meta.ae.luxEstimate = b.Get<uint16_t>(&AE::lux);
        meta.ae.isStable = b.Get<uint8_t>(&AE::isStable) != 0;
        // Uses the total gain for any format version and takes out only the range gain, so the ISP
        // gain remains in it. SensorExposure has to run first to supply the divisor.
        meta.ae.digitalGain = GainOverRange(b.Get(&AE::totalDigitalGain), meta.rangeGain);
        meta.ae.evMinusRatio = b.Get<uint16_t>(&AE::evMinusRatio);
        meta.ae.maxTileChange = b.Get(&AE::maxTileChange);
        meta.ae.sceneBrightnessCopy = b.Get(&AE::sceneBrightness);
        meta.ae.targetBrightness = b.Get(&AE::targetBrightness);
        meta.ae.gainLimited = b.Get<uint8_t>(&AE::gainLimited) != 0;
        meta.ae.brightness = b.Get<int32_t>(&AE::meanBrightness);
        BracketBytes(b, meta);
        meta.flash.flashFrame = b.Get(&Input::flashFrame);
        meta.flash.frameCount = b.Get(&Input::flashFrameCount);
        meta.flash.sequenceActive = b.Get(&Input::flashSequenceActive);
        meta.captureRequestPending = b.Get(&Input::captureKind) == 2;
    }
    FocusFields(b, meta);
    if (b.Has<RawProc>()) {
        // The block holds one green gain and the record two, so green is used for both.
        const auto gains = [&](sBTRGB16 RawProc::* set) {
            const uint16_t g = b.Get(set, &sBTRGB16::g);
            return sBTRGGB16{b.Get(set, &sBTRGB16::r), g, g, b.Get(set, &sBTRGB16::b)};
        };
        meta.awb.gains = gains(&RawProc::gains);
        meta.awb.finalGains = gains(&RawProc::finalGains);
        meta.awb.normGains = gains(&RawProc::normGains);
        const uint16_t fr = b.Get(&RawProc::finalGains, &sBTRGB16::r);
        const uint16_t fg = b.Get(&RawProc::finalGains, &sBTRGB16::g);
        const uint16_t fb = b.Get(&RawProc::finalGains, &sBTRGB16::b);
        const uint32_t largest = std::max({fr, fg, fb});
        const uint32_t smallest = std::min({fr, fg, fb});
        // With HR on, gains of 8192, 4096 and 6144 for red, green and blue give a spread of 8192 x
        // 4096 / 4096 = 8192. With HR off it is 4096, which leaves the gains unchanged below. A
        // smallest gain of 0 gives 0 instead of a division by zero.
        const uint32_t spread = meta.hrOn ? (smallest ? largest * 4096 / smallest : 0) : 4096;
        meta.awb.normFactor = platform::SaturateCast<uint16_t>(spread);
        const auto scaled = [&](uint16_t g) {
            // Continuing that example, red becomes 8192 x 4096 / 8192 = 4096, green 2048 and blue
            // 3072: the largest gain comes down to the smallest one's value. It divides by the
            // unsaturated spread, not by the 16-bit normFactor, and a spread of 0 makes the
            // adjusted gains 0.
            return platform::SaturateCast<uint16_t>(spread ? uint64_t{g} * 4096 / spread : 0);
        };
        meta.wbGainAdj = {scaled(fr), scaled(fg), scaled(fg), scaled(fb)};
        meta.awb.gainUnity = 0x4000;
        // The white balance's calibration gains, where the raw path keeps its gains' shares.
        meta.awb.calGains.r = b.Get(&RawProc::aeDigitalGainRest);
        meta.awb.calGains.b = b.Get(&RawProc::aeBinningGain);
        static_assert(std::extent_v<decltype(meta.awb.ccm)> <=
                      std::extent_v<decltype(RawProc::ccm)>);
        for (size_t i = 0; i < std::size(meta.awb.ccm); i++)
            meta.awb.ccm[i] = b.Get(&RawProc::ccm, i);
        // Only the averaged set is filled from the block here, while replay fills four sets.
        for (size_t ch = 0; ch < kBayerChannelCount; ch++)
            meta.blackLevelSet[kBlackLevelAveraged][ch] = b.Get(&RawProc::blackAveraged, ch);
        meta.blcNormGain = b.Get(&RawProc::blcNormGain);
    }

    // The input counter starts at -1, so the first reprocessed frame is number 0, which is marked
    // as skipping whatever its colour section says. The caller has to pass the returned counter
    // back in for the next frame.
    out.outputFrameCounter = in.outputFrameCounter + 1;
    meta.frameNumber = static_cast<uint32_t>(out.outputFrameCounter);
    // A frame whose local tone curves were off; the colour block's other flags do not count.
    meta.skipping = out.outputFrameCounter == 0 || (b.Has<Color>() && b.Get(&Color::ltcOn) == 0);
    if (b.Has<Output>()) {
        const uint16_t width = b.Get(&Output::size, &sCIspSize16::width);
        const uint16_t height = b.Get(&Output::size, &sCIspSize16::height);
        sBTRect window{b.Get(&Output::crop, &sCIspRect16::x), b.Get(&Output::crop, &sCIspRect16::y),
                       b.Get(&Output::crop, &sCIspRect16::width),
                       b.Get(&Output::crop, &sCIspRect16::height)};
        // A crop that leaves the output is replaced by the full output, not trimmed: x 100 with
        // width 4000 in an output 4032 wide reaches 4100 and becomes {0, 0, 4032, height}.
        // Touching the edge is allowed. The sums are 64 bits wide so they cannot wrap.
        if (uint64_t{static_cast<uint32_t>(window.x)} + window.width > width ||
            uint64_t{static_cast<uint32_t>(window.y)} + window.height > height)
            window = {0, 0, width, height};
        meta.besCropAux[0] = window;
    }
    // The local histograms are computed again.
    if (b.Has<LocalHistogram>())
        b.Clear<LocalHistogram>();
    ProjectorFields(b, meta);
}

// ---- Format upgrade --------------------------------------------------------------------------

namespace {

// The firmware releases whose blocks of format 1047 still carry the old crop origin.
constexpr const char* kOldCropReleases[] = {"CedarISP-14.64.00", "CedarISP-14.63.03"};

// Returns a field of 1 or 2 bytes extended with zeros, so Write can store it at another width. Any
// other size is read as 4 bytes, and a field outside the block reads as 0.
uint32_t Read(const CHostBlock& b, const sFormatField& f) {
    switch (f.bytes) {
    case 1:
        return b.Get<uint8_t>(f.section, f.byte);
    case 2:
        return b.Get<uint16_t>(f.section, f.byte);
    default:
        return b.Get<uint32_t>(f.section, f.byte);
    }
}

// Keeps the low bytes that the target's width can hold. Set ignores a target whose section is
// missing or too short, so the format steps need no test of their own.
void Write(CHostBlock& b, const sFormatField& f, uint32_t value) {
    switch (f.bytes) {
    case 1:
        return b.Set(f.section, f.byte, static_cast<uint8_t>(value));
    case 2:
        return b.Set(f.section, f.byte, static_cast<uint16_t>(value));
    default:
        return b.Set(f.section, f.byte, value);
    }
}

// The rest is arithmetic on the block's own values rather than a field's place, so it is code.

// The black level's normalising gain, from the pedestal at the block's bit depth.
void BlackLevelGain(CHostBlock& b) {
    // A pedestal of 64 at 10 bits is 4096 on the 16-bit scale, and 0xDEFF00 / (65535 - 4096) =
    // 237. A depth above 16 counts as a black level of 0, and a black level at or above 0xFFFF
    // gives a gain of 0.
    const uint32_t shift = b.Get(&Input::bitsPerPixel);
    const uint64_t black = shift <= 16 ? uint64_t{b.Get(&Input::pedestal)} << (16 - shift) : 0;
    const uint64_t divisor = black < 0xFFFF ? 0xFFFF - black : 0;
    b.Set(&RawProc::blcNormGain, static_cast<uint16_t>(divisor ? 0xDEFF00 / divisor : 0));
}

// The local tone table's row layout, from its block grid.
void ToneTableStride(CHostBlock& b) {
    const uint16_t w = b.Get(&LTM::blockColumns);
    b.Set(&LTM::strided, 0);
    b.Set<uint16_t>(&LTM::blockPoints, static_cast<uint16_t>(w + 3));
    b.Set(&LTM::rows, static_cast<uint16_t>(b.Get(&LTM::blockRows) + 3));
    // This is 66 bytes for each of the w + 3 points, rounded up to a multiple of 64: 66 x 3 + 63 =
    // 261. For 16 columns, 19 x 66 = 1254 becomes 1280.
    b.Set(&LTM::rowStride, static_cast<uint16_t>((w * 66 + 261) & 0xFFC0));
}

bool OldCropRelease(const CHostBlock& b) {
    // At most 23 characters are copied, so the last byte stays 0 and strcmp stops inside the
    // buffer even when the block's string has no terminator. The match is exact: a release with a
    // suffix does not count.
    char text[24] = {};
    for (size_t i = 0; i + 1 < sizeof(text); i++)
        text[i] = b.Get(&Input::fwVersion, i);
    for (const char* release : kOldCropReleases)
        if (std::strcmp(text, release) == 0)
            return true;
    return false;
}

// Old releases kept the crops on the read-out rather than on the sensor region: a one-shot
// capture frame took the whole region, and any other frame's front-end crop starts at the
// region's origin.
void CropCorrection(CHostBlock& b) {
    const auto region = [&](uint16_t sCIspRect16::* side) {
        return b.Get(&Input::sensorRegion, side);
    };
    if (b.Get(&Input::captureKind)) {
        // The 32-bit write clears x and y together; width and height follow separately from the
        // sensor region.
        b.Set<uint32_t>(&Input::frontEndCrop, 0);
        b.Set<uint32_t>(&Input::zoomCrop, 0);
        b.Set(&Input::frontEndCrop, &sCIspRect16::width, region(&sCIspRect16::width));
        b.Set(&Input::frontEndOutputSize, &sCIspSize16::width, region(&sCIspRect16::width));
        b.Set(&Input::zoomCrop, &sCIspRect16::width, region(&sCIspRect16::width));
        b.Set(&Input::frontEndCrop, &sCIspRect16::height, region(&sCIspRect16::height));
        b.Set(&Input::frontEndOutputSize, &sCIspSize16::height, region(&sCIspRect16::height));
        b.Set(&Input::zoomCrop, &sCIspRect16::height, region(&sCIspRect16::height));
        b.Set<uint32_t>(&Input::outputCrop, 0);
        b.Set(&Input::outputCrop, &sCIspRect16::width, region(&sCIspRect16::width));
        b.Set(&Input::outputCrop, &sCIspRect16::height, region(&sCIspRect16::height));
    } else {
        // Moves the origin from the read-out to the region: a crop at x 200 in a region at x 64
        // becomes 136. The step is relative, so running it twice on one block would shift the crop
        // twice.
        b.Set(&Input::frontEndCrop, &sCIspRect16::x,
              static_cast<uint16_t>(b.Get(&Input::frontEndCrop, &sCIspRect16::x) -
                                    region(&sCIspRect16::x)));
        b.Set(&Input::frontEndCrop, &sCIspRect16::y,
              static_cast<uint16_t>(b.Get(&Input::frontEndCrop, &sCIspRect16::y) -
                                    region(&sCIspRect16::y)));
    }
}

// The sensors whose blocks carried a stale defect-correction flag.
constexpr uint32_t kStaleFpcSensors[] = {0x247, 0x237};

}  // namespace

// The version was read when the CHostBlock was built, so the tests here are not affected by
// anything the steps write.
void FormatUpgrade(CHostBlock& b) {
    const uint16_t v = b.Version();
    for (const sFormatStep& step : kFormatSteps) {
        // A step applies to its last format and to older ones, so an old block goes through
        // several steps in table order, and a later step sees what an earlier one wrote.
        if (v > step.lastFormat)
            continue;
        // A source width of 0 marks a write of a constant; otherwise the value is moved from the
        // source field, possibly to another width.
        for (const sFormatWrite& w : step.writes)
            Write(b, w.to, w.from.bytes ? Read(b, w.from) : w.value);
    }
    // The computed corrections follow the table, so they read the fields as the steps left them.
    // Each has its own limit: a block of format 790 skips this one but gets the tone-table and
    // crop corrections.
    if (v <= 782)
        BlackLevelGain(b);
    if (b.Has<LTM>() && v <= 805)
        ToneTableStride(b);
    // Depends on the sensor alone, so it applies to current formats too.
    if (std::ranges::find(kStaleFpcSensors, b.Get(&Input::sensorId)) != std::end(kStaleFpcSensors))
        b.Set<uint8_t>(&RawProc::fpcOn, 0);
    // Format 1047 alone does not tell which crop origin was used, so the firmware release decides
    // there; later formats are left alone.
    if (v < 1047 || (v == 1047 && OldCropRelease(b)))
        CropCorrection(b);
}

// ---- Re-layout -------------------------------------------------------------------------------

void StatisticsPlace(std::span<uint8_t> block, const CHostMetaSections& table) {
    constexpr auto kStatistics = static_cast<size_t>(eCISPMetaDataField::Statistics);
    if (block.size() < sizeof(sCIspMetaDataShared))
        return;
    sCIspMetaDataShared header;
    std::memcpy(&header, block.data(), sizeof header);
    const uint32_t size = table.Size(kStatistics);
    // A section that already has a place is not moved, and one without a size in the table gets
    // none.
    if (header.sectionOffset[kStatistics] != 0 || size == 0)
        return;
    // Behind the table's sections the place is rounded up to 4 bytes: a total of 1001 gives 1004.
    const uint32_t at = table.Enabled(kStatistics) ? table.Offset(kStatistics)
                                                   : (table.TotalSize() + 3) & ~uint32_t{3};
    if (uint64_t{at} + size > block.size())
        return;
    // Only the header changes; the bytes at the new place keep whatever they held.
    header.sectionOffset[kStatistics] = at;
    std::memcpy(block.data(), &header, sizeof header);
}

int OffsetAdjust(std::span<uint8_t> block, size_t length, CHostMetaSections& table) {
    if (block.size() < sizeof(sCIspMetaDataShared) || length > block.size())
        return -1;
    sCIspMetaDataShared header;
    std::memcpy(&header, block.data(), sizeof(header));
    // Refused here, whereas CHostBlock clamps the count: a re-layout that ignored the extra
    // sections would lose their data.
    if (header.sectionCount > kHostSectionCount)
        return -1;
    const uint32_t count = header.sectionCount;
    // The new layout, without touching the filter's table until it is known to fit.
    CHostMetaSections layout = table;
    // Sections that the table already had on stay on, so the new layout covers both the table's
    // sections and the block's.
    for (size_t i = 0; i < count; i++)
        if (header.sectionOffset[i])
            layout.Enable(i, true);
    if (layout.TotalSize() > block.size())
        return -1;
    // The payload's copy comes from the framework heap, as large as the host made it: a heap
    // that cannot hold it refuses the block, untouched.
    HeapArray<uint8_t> copy(length);
    // An empty copy is a failure only if there was something to copy; a length of 0 goes on and
    // leaves the sections zeroed.
    if (length && copy.empty())
        return -1;
    // The moves read from the copy because old and new places may overlap: moving inside the block
    // could overwrite a section that has not been moved yet.
    const uint8_t* scratch = copy.data();
    if (length)
        std::memcpy(copy.data(), block.data(), length);
    // Nothing below can fail, so the caller's table and the block change together or not at all.
    // The clearing that follows counts the header as part of TotalSize.
    table = layout;
    // Every section's place starts empty, so one the payload does not fill (absent from it,
    // recorded past its end or shorter there than here) holds nothing of another section; each
    // recorded section then comes from the copy, also one already in its place.
    std::memset(block.data() + sizeof(sCIspMetaDataShared), 0,
                table.TotalSize() - sizeof(sCIspMetaDataShared));
    for (size_t i = 0; i < count; i++) {
        const uint32_t from = header.sectionOffset[i];
        const uint32_t to = table.Offset(i);
        if (!from || from >= length)
            continue;
        // What the block held for this section: up to the next section that follows it.
        size_t end = length;
        // The offsets need not be in ascending order, so the nearest larger one is searched for.
        // With offsets 100, 500 and 300 and a length of 900, the section at 100 ends at 300 and
        // the one at 500 ends at 900.
        for (size_t j = 0; j < count; j++)
            if (header.sectionOffset[j] > from && header.sectionOffset[j] < end)
                end = header.sectionOffset[j];
        // Limited to the new size as well: of those 200 bytes, a table size of 160 takes the first
        // 160, and a size of 240 leaves the last 40 zero.
        const size_t bytes = std::min<size_t>(end - from, table.Size(i));
        std::memcpy(block.data() + to, scratch + from, bytes);
    }
    // Only the count and the offsets are replaced. The version stays as the host wrote it, so
    // FormatUpgrade can still tell how old the block is.
    header.sectionCount = kHostSectionCount;
    for (size_t i = 0; i < kHostSectionCount; i++)
        header.sectionOffset[i] = table.Offset(i);
    std::memcpy(block.data(), &header, sizeof(header));
    return 0;
}

}  // namespace host_meta
