// Exposure application of the capture filter: an exposure result brought within the sensor's
// limits, cut into sensor updates placed by the sensor's delays, and applied set by set at the
// frames' starts.

#include <algorithm>
#include <cstring>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/capture_trace.h"
#include "camera/capture/exposure_limits.h"
#include "camera/capture/exposure_plan.h"
#include "camera/capture/ir_pattern.h"
#include "camera/capture/multicam_white_balance.h"
#include "camera/capture/projector_control.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/pixel_format.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "platform/arithmetic.h"

namespace {

bool Has(uint16_t flags, uint16_t bits) {
    return (flags & bits) == bits;
}

// What a saved exposure sets again: its time, gains, frame length, binning gain and lens position.
constexpr uint16_t kAEUpdateSavedExposure = 0x017E;
static_assert(kAEUpdateSavedExposure ==
              (kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain |
               kAEUpdateFrameLength | kAEUpdateSensorDigitalGain | kAEUpdateBinningGain |
               kAEUpdateFocusPosition));

// An exposure entry's frame length: its top byte marks the frame for a focus move.
constexpr uint32_t kFrameLengthLines = 0x00FF'FFFF;

// What a result says of the scene goes into the frame's record as it comes, beside the exposure
// that the update queue applies later: the light, the metering and the tiles when `metering`
// holds, the flash mode when the result updates anything, the flash's timing when it has one, and
// always the flash brightness, the tile weights and the flicker report.
void SceneFieldsCopy(const sAEMetaData& from, sAEMetaData& to, bool metering) {
    if (metering) {
        to.flickerFrequency = from.flickerFrequency;
        to.brightness = from.brightness;
        to.lux = from.lux;
        to.luxEstimate = from.luxEstimate;
        to.luxSecond = from.luxSecond;
        to.luxThird = from.luxThird;
        to.flashOffLux = from.flashOffLux;
        to.flashOffLuxSecond = from.flashOffLuxSecond;
        to.flashOffLuxThird = from.flashOffLuxThird;
        to.maxAnalogGain = from.maxAnalogGain;
        to.isStable = from.isStable;
        to.gainLimited = from.gainLimited;
        to.stageFlag = from.stageFlag;
        to.sceneBrightnessCopy = from.sceneBrightnessCopy;
        to.targetBrightness = from.targetBrightness;
        to.numTilesX = from.numTilesX;
        to.numTilesY = from.numTilesY;
        std::memcpy(to.tileBrightness, from.tileBrightness, sizeof(to.tileBrightness));
        to.maxTileChange = from.maxTileChange;
        to.exposureBias = from.exposureBias;
        to.minTileBrightness = from.minTileBrightness;
        to.maxTileBrightness = from.maxTileBrightness;
        std::memcpy(to.faceExposureSummary, from.faceExposureSummary,
                    sizeof(to.faceExposureSummary));
        to.meteringMode = from.meteringMode;
        std::memcpy(to.luxCalcParams, from.luxCalcParams, sizeof(to.luxCalcParams));
        std::memcpy(to.pseudoYWeights, from.pseudoYWeights, sizeof(to.pseudoYWeights));
        to.evMinusSettled = from.evMinusSettled;
        std::memcpy(to.faceExposureWords, from.faceExposureWords, sizeof(to.faceExposureWords));
    }
    if (from.updateFlags != 0)
        to.flashMode = from.flashMode;
    if (from.flash.flashTimingValid) {
        to.flash.flashOnTimeUs = from.flash.flashOnTimeUs;
        to.flash.exposureUs = from.flash.exposureUs;
        to.flash.leadUs = from.flash.leadUs;
        to.flash.marginUs = from.flash.marginUs;
    }
    to.flashBrightness = from.flashBrightness;
    std::memcpy(to.tileWeights, from.tileWeights, sizeof(to.tileWeights));
    to.flickerStatus = from.flickerStatus;
    to.flickerCount = from.flickerCount;
    std::memcpy(to.flickerValue, from.flickerValue, sizeof(to.flickerValue));
    std::memcpy(to.flickerAttrA, from.flickerAttrA, sizeof(to.flickerAttrA));
    std::memcpy(to.flickerAttrB, from.flickerAttrB, sizeof(to.flickerAttrB));
}

}  // namespace

int CImageCaptureCore::AeControl(const sAEMetaData& received, const sAEResultLists* lists) {
    if (!m_sensor || !m_metaCurrent)
        return -1;
    // A bracket's exposures, a frame's illumination and a repeating pattern are in the lists,
    // which only the full record carries: without them the result is refused, not half done.
    const bool pattern = received.sequenceType == eAESequenceType::InfraredPatternStart ||
                         received.sequenceType == eAESequenceType::InfraredPatternExposure ||
                         received.sequenceType == eAESequenceType::InfraredPatternCancel;
    const bool bracket = received.bracketingActive != 0;
    if (!lists &&
        (pattern || bracket || (received.updateFlags & (kAEUpdateProjectorMode | kAEUpdateStrobe))))
        return -1;
    // The pre-flash's result, for the main flash; and the flash step it ends. A pattern's
    // request takes no part in the flash sequence.
    if (!pattern && (received.updateFlags & kAEUpdateFlashExposure))
        m_flash.exposure = received.flash;
    if (!pattern && received.flashStatus)
        FlashPost(kFlashEvExposure);
    if (!pattern && ExposureResultTaken(received, lists))
        return 0;
    sAEMetaData result = received;
    result.updateFlags &= static_cast<uint16_t>(~kAEUpdateFlashExposure);
    // A new result answers the flash exposure that was asked for.
    m_appliedPendingFlags &= static_cast<uint16_t>(~kAEUpdateFlashExposure);
    int status = 0;
    switch (received.sequenceType) {
    case eAESequenceType::InfraredPatternStart:
    case eAESequenceType::InfraredPatternExposure:
    case eAESequenceType::InfraredPatternCancel:
        status = PatternRequestOf(received, *lists) ? AeControlRepeatIREnque(*m_irRequest) : -1;
        break;
    case eAESequenceType::Sequence:
        // Without its lists a sequence has no exposures: refused, not half done.
        if (!lists)
            return -1;
        status = AeControlSequence(result, *lists);
        break;
    case eAESequenceType::Manual:
        // A manual result keeps its gains as they are.
        status = AeControlRegular(result, true, lists);
        break;
    default:
        // The others give the ISP's digital gain to the sensor, which applies it as the ISP
        // would.
        result.sensorDigitalGain = result.digitalGain;
        result.digitalGain = 256;
        status = AeControlRegular(result, false, lists);
        break;
    }
    // The metering goes into the frame's record from a result that changes no exposure, and from
    // any result on a camera that keeps its own clock.
    if (sMetaData* meta = Meta(m_metaCurrent))
        SceneFieldsCopy(received, meta->ae, received.updateFlags == 0 || m_master);
    return status;
}

std::span<const EITUpdateParams> CImageCaptureCore::BracketEntries(
    const sAEMetaData& result, const sAEResultLists& lists) const {
    const size_t count = std::min<size_t>(lists.bracketCount, kAEMaxBrackets);
    if (result.bracketingMode != eAEBracketingMode::MultiChannelUnified)
        return {lists.table.single.brackets, count};
    // A multi-camera bracket holds one record for each camera; this one takes its own.
    const sAEMultiChannelBrackets& multi = lists.table.multi;
    if (multi.channelCount < 1 || multi.channelCount > kAEMaxBracketChannels)
        return {};
    for (size_t i = 0; i < multi.channelCount; i++)
        if (multi.channels[i].channel == m_channel)
            return {multi.channels[i].brackets, count};
    return {};
}

int CImageCaptureCore::AeResultQueue(sAEMetaData& result, bool manual,
                                     const uAEIllumination* illumination) {
    const bool bracket = result.bracketingActive != 0;
    if (result.updateFlags < kAEUpdateExposure && !bracket)
        return 0;
    // Only a manual result brings the host's manual tag; any other keeps the one in force.
    if (!manual)
        if (const sMetaData* meta = Meta(m_metaCurrent))
            result.manualAux = meta->ae.manualAux;
    // Both exposures within the frame: the second within its read-out offset, the first within
    // the rest; a record without a second exposure loses its time and offset.
    AdjustExposure(result, !manual);
    AdjustAEGains(result);
    if (!result.vFrameSize)
        result.vFrameSize = m_sensor->TotalVGet();
    m_lastResultFlags = result.updateFlags;
    // What the frames carry as requested but not yet in force, until a frame takes the update.
    m_appliedPendingFlags |= result.updateFlags;
    m_lastQueuedUpdateNumber = result.updateNumber;
    return AEUpdateSplitAndEnque(result, illumination);
}

void CImageCaptureCore::LastExposureResultAnswered() {
    m_appliedUpdateNumber = m_lastQueuedUpdateNumber;
    m_appliedPendingFlags &= static_cast<uint16_t>(~m_lastResultFlags);
    if (sMetaData* meta = Meta(m_metaCurrent)) {
        meta->ae.updateFlags |= m_lastResultFlags;
        meta->ae.pendingFlags = m_appliedPendingFlags;
        meta->ae.updateNumber = m_lastQueuedUpdateNumber;
    }
}

void CImageCaptureCore::ReplayExposureWrite(const sAEMetaData& result) {
    if (!m_replayHeld)
        return;
    CBuffer& held = *m_replayHeld;
    const std::span<uint8_t> block(static_cast<uint8_t*>(held.PlaneAddress(0)),
                                   held.Payload(0) ? held.Payload(0) : held.PlaneSize(0));
    if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block)) {
        const uint32_t clock = m_sensor ? m_sensor->ClockGet() : 0;
        ae->replayExposureUs =
            clock ? platform::SaturateCast<uint32_t>(uint64_t{result.exposure} * 1000000u / clock)
                  : 0;
        ae->replayAnalogGain = result.analogGain;
        ae->replayDigitalGain = result.digitalGain;
        ae->replaySensorDigitalGain = result.sensorDigitalGain;
    }
    if (m_replay)
        m_replay->exposureWritten = true;
    ReplayInputRelease();
}

int CImageCaptureCore::AeControlRegular(sAEMetaData& result, bool manual,
                                        const sAEResultLists* lists) {
    const sMetaData* meta = Meta(m_metaCurrent);
    if (!meta)
        return 0;
    CaptureTraceMark(kExposureTakenEvent);
    if (IsReprocessing(m_streamingMode)) {
        // A frame from the host reaches no sensor: nothing is queued, and the exposure it is
        // processed with goes into its host block, which then goes back.
        m_lastQueuedUpdateNumber = static_cast<uint16_t>(
            result.updateNumber + (result.bracketingActive && lists ? lists->bracketCount : 0));
        if (m_replayHeld) {
            AdjustExposure(result, true);
            result.sensorDigitalGain = result.digitalGain;
            result.digitalGain = 256;
            AdjustAEGains(result);
            ReplayExposureWrite(result);
        }
        return 0;
    }
    if (result.bracketingActive == 0) {
        const uAEIllumination* illumination = lists ? &lists->illumination : nullptr;
        const int status = AeResultQueue(result, manual, illumination);
        ReplayExposureWrite(result);
        return status;
    }
    StabiliserRatePendingDrop();
    const std::span<const EITUpdateParams> entries = BracketEntries(result, *lists);
    if (entries.empty()) {
        CLogger::Print("%s: bracket without exposures for ch %zu, dropped\n", Name(),
                       static_cast<size_t>(m_channel));
        return -1;
    }
    const uint16_t focusBase = meta ? meta->af.lensPos : 0;
    const uint16_t start = result.updateNumber;
    const uint32_t extraLines = m_sensor->SensorExtraVBGet();
    // Each entry's illumination takes the frame's place in a copy of the lists' words.
    uAEIllumination illumination = lists->illumination;
    int status = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        GetEitParams(result, entries[i], focusBase, lists->illumination, i, illumination);
        result.vFrameSize += extraLines;
        if (result.isFirstBracket)
            CurrentExposureSave(result, *lists);
        if (!(result.updateFlags & kAEUpdateBracketFrame) || result.bracketIndex) {
            // A lens move takes a frame of its own before the bracket's: a copy that is no
            // bracket frame, which carries the save of the exposure in force when there is one.
            if (result.focusMove) {
                m_bracketCopy = result;
                m_bracketCopy.focusMoveCopy = 1;
                if (result.isFirstBracket == 1) {
                    m_bracketCopy.isFirstBracket = 1;
                    result.isFirstBracket = 0;
                }
                if (AEUpdateSplitAndEnque(m_bracketCopy, &illumination) != 0)
                    status = -1;
            }
            result.updateNumber = static_cast<uint16_t>(start + i);
            if (AeResultQueue(result, manual, &illumination) != 0)
                status = -1;
        }
        // The frame after the bracket returns to the exposure in force before it.
        if (result.isLastBracket == 1 && result.bracketingMode != eAEBracketingMode::Hidden) {
            m_savedExposure.updateNumber = static_cast<uint16_t>(result.updateNumber + 1);
            if (AEUpdateSplitAndEnque(m_savedExposure) != 0)
                status = -1;
        }
        // A replayed frame's host block takes the exposure as it was queued.
        ReplayExposureWrite(result);
    }
    m_lastQueuedUpdateNumber = static_cast<uint16_t>(start + entries.size());
    return status;
}

void CImageCaptureCore::CurrentExposureSave(const sAEMetaData& result,
                                            const sAEResultLists& lists) {
    const sMetaData* meta = Meta(m_metaCurrent);
    if (!meta)
        return;
    m_savedExposure = meta->ae;
    m_savedExposure.bracketIndex = 0;
    m_savedExposure.preBracket = 0;
    m_savedExposure.isFirstBracket = 0;
    m_savedExposure.isLastBracket = 0;
    m_savedExposure.targetRatio = 256;
    m_savedExposure.secondTargetRatio = 256;
    m_savedExposure.focusPosition = meta->af.lensPos;
    m_savedExposure.bracketingActive = 0;
    m_savedExposure.bracketingMode = eAEBracketingMode::None;
    m_savedExposure.updateFlags = kAEUpdateSavedExposure;
    if (result.updateFlags & kAEUpdateStrobe) {
        // A lit bracket returns to the exposure of the light that was on before it. Both
        // families keep that light as the saved record's strobe type (the frame's own when its
        // illumination word is 1, else none); the strobe value and the second light are cleared.
        m_savedExposure.exposure = lists.illumination.strobe.irSlaveExposure;
        m_savedExposure.strobeType =
            meta->ae.sequenceAux == 1 ? meta->ae.strobeType : eStrobeType::None;
        m_savedExposure.strobeValue = 0;
        m_savedExposure.secondStrobeType = eStrobeType::None;
        m_savedExposure.secondStrobeValue = 0xFFFFFFFF;
        m_savedExposure.updateFlags = kAEUpdateSavedExposure | kAEUpdateStrobe;
    }
    if (!m_savedExposure.vFrameSize)
        m_savedExposure.vFrameSize = m_sensor->TotalVGet();
    AdjustExposure(m_savedExposure, true);
}

void CImageCaptureCore::GetEitParams(sAEMetaData& result, const EITUpdateParams& entry,
                                     uint16_t focusBase) {
    result.updateFlags = entry.updateFlags;
    result.vFrameSize = entry.vFrameSize & kFrameLengthLines;
    result.exposure = entry.exposure;
    result.analogGain = entry.analogGain;
    result.digitalGain = entry.digitalGain;
    result.eit = entry.eit;
    result.bracketingMode = entry.bracketMode;
    result.evCode = entry.evCode;
    result.bracketIndex = entry.bracketIndex;
    result.isFirstBracket = entry.isFirstBracket;
    result.isLastBracket = entry.isLastBracket;
    result.targetRatio = static_cast<uint32_t>(entry.targetRatio);
    result.secondTargetRatio = entry.secondTargetRatio;
    result.evDelta = entry.evDelta;
    result.focusPosition =
        static_cast<uint16_t>(std::clamp(int32_t{entry.focusPosition} + focusBase, 0, 255));
    result.focusMove = entry.focusMove;
    result.focusMoveCopy = 0;
    result.sifrExposure = entry.sifrExposure;
    result.sifrBlend = entry.sifrBlend;
    result.sifrAnalogGain = entry.sifrAnalogGain;
    result.sifrDigitalGain = entry.sifrDigitalGain;
    result.sifrReadoutOffset = entry.sifrReadoutOffset;
    result.sifrOption = entry.sifrOption;
    result.sifrEnabled = entry.sifrEnabled;
    result.sifrTurningOff = entry.sifrTurningOff;
    result.splitPDActive = entry.splitPDActive;
    result.focusWait = entry.focusWait;
    result.ispGain = entry.ispGain;
    result.gainCapFactor = entry.gainCapFactor;
    result.gainCapWord = entry.gainCapWord;
}

void CImageCaptureCore::GetEitParams(sAEMetaData& result, const EITUpdateParams& entry,
                                     uint16_t focusBase, const uAEIllumination& source,
                                     size_t index, uAEIllumination& illumination) {
    GetEitParams(result, entry, focusBase);
    if (index >= kAEMaxBrackets)
        return;
    // The entry's mode and words come from the result's own lists: the frame's place in the
    // working copy shares its bytes with the later entries' strobe types.
    if (entry.updateFlags & kAEUpdateProjectorMode)
        illumination.projector.frame = source.projector.brackets[index];
    if (entry.updateFlags & kAEUpdateStrobe) {
        sAEStrobeWords& strobe = illumination.strobe;
        strobe.strobeType = source.strobe.projectorPattern[index];
        strobe.strobeValue = source.strobe.projectorAux[index];
        strobe.secondStrobeType = source.strobe.projectorAux2[index];
        strobe.secondStrobeValue = source.strobe.projectorRepeat[index];
    }
}

void CImageCaptureCore::SaveExposureParams(sAEMetaData& to, const sAEMetaData& from,
                                           uint16_t focusBase) {
    to.exposure = from.exposure;
    to.exposureUs = from.exposureUs;
    to.vFrameSize = from.vFrameSize;
    to.analogGain = from.analogGain;
    to.sensorDigitalGain = from.sensorDigitalGain;
    to.digitalGain = from.digitalGain;
    to.digitalGainRest = from.digitalGainRest;
    to.sifrReadoutOffset = from.sifrReadoutOffset;
    to.sifrExposure = from.sifrExposure;
    to.sifrExposureUs = from.sifrExposureUs;
    to.sifrAnalogGain = from.sifrAnalogGain;
    to.sifrSensorDigitalGain = from.sifrSensorDigitalGain;
    to.sifrDigitalGain = from.sifrDigitalGain;
    to.sifrEnabled = from.sifrEnabled;
    to.sifrTurningOff = from.sifrTurningOff;
    to.binningGain = from.binningGain;
    to.evMinusRatio = from.evMinusRatio;
    to.flickerFrequency = from.flickerFrequency;
    to.hdrRatio = from.hdrRatio;
    to.exposureScale = from.exposureScale;
    to.splitPDActive = from.splitPDActive;
    to.bracketIndex = 0;
    to.isFirstBracket = 0;
    to.isLastBracket = 0;
    to.preBracket = 0;
    to.targetRatio = 256;
    to.secondTargetRatio = 256;
    // The lens position of the target's frame: its focus base.
    to.focusPosition = focusBase;
    to.updateFlags = kAEUpdateSavedExposure;
}

int CImageCaptureCore::AeControlSequence(const sAEMetaData& received, const sAEResultLists& lists) {
    if (!m_metaCurrent)
        return 0;
    CaptureTraceMark(kExposureTakenEvent);
    const size_t count = std::min<size_t>(lists.bracketCount, kAEMaxBrackets);
    const uint32_t extraLines = m_sensor->SensorExtraVBGet();
    // Each entry's lens offset is from the lens target of the frame under way, and its own
    // illumination takes the frame's place in a copy of the lists' words.
    const sMetaData* meta = Meta(m_metaCurrent);
    const uint16_t focusBase = meta ? meta->af.lensPos : 0;
    uAEIllumination illumination = lists.illumination;
    int status = 0;
    for (size_t i = 0; i < count; i++) {
        sAEMetaData result = received;
        GetEitParams(result, lists.table.single.brackets[i], focusBase, lists.illumination, i,
                     illumination);
        if (result.vFrameSize)
            result.vFrameSize += extraLines;
        result.sensorDigitalGain = result.digitalGain;
        result.digitalGain = 256;
        // The frames of the sequence take the numbers that follow the result's.
        result.updateNumber = static_cast<uint16_t>(received.updateNumber + i);
        // Each entry is its own frame's exposure: one without changes still holds its place.
        if (result.updateFlags < kAEUpdateExposure)
            result.updateFlags = kAEUpdateMetadataOnly;
        m_queuedSequencePosition =
            static_cast<uint8_t>(i == 0           ? sMetaData::kSequenceFirst
                                 : i + 1 == count ? sMetaData::kSequenceLast
                                                  : sMetaData::kSequenceFollowing);
        if (AeResultQueue(result, false, &illumination) != 0)
            status = -1;
    }
    m_queuedSequencePosition = 0;
    return status;
}

void CImageCaptureCore::FrameMetaFill(sUpdateFrameMeta& m, const sAEMetaData& result) {
    m = {};
    m.analogGain = result.analogGain;
    m.sensorDigitalGain = result.sensorDigitalGain;
    m.digitalGain = result.digitalGain;
    m.sifrAnalogGain = result.sifrAnalogGain;
    m.sifrSensorDigitalGain = result.sifrSensorDigitalGain;
    m.sifrDigitalGain = result.sifrDigitalGain;
    m.binningGain = result.binningGain;
    m.hdrRatio = result.hdrRatio;
    m.frameLength = result.vFrameSize;
    m.sifrReadoutOffset = result.sifrReadoutOffset;
    m.exposure = result.exposure;
    m.sifrExposure = result.sifrExposure;
    m.evMinusRatio = result.evMinusRatio < 256 ? 256 : result.evMinusRatio;
    m.biasAux = result.biasAux;
    m.manualAux = result.manualAux;
    m.flags = result.updateFlags;
    m.eit = result.eit;
    m.frameIndex = result.updateNumber;
    m.bracketFrame = result.bracketingActive && !result.focusMoveCopy;
    m.isFirstBracket = result.isFirstBracket;
    m.bracketIndex = result.bracketIndex;
    m.isLastBracket = result.isLastBracket;
    m.bracketParamFlag = result.bracketParamFlag;
    m.sifrOption = result.sifrOption;
    m.sifrSkipRatio = result.sifrEnabled;
    m.sequenceAux = static_cast<uint32_t>(result.sequenceAux);
    m.aeModeCopy = result.aeModeCopy;
    m.referenceEitRatio = result.referenceEitRatio;
    m.splitPDActive = result.splitPDActive;
    m.ispGain = result.ispGain ? result.ispGain : 256;
    m.gainCapFactor = result.gainCapFactor;
    m.gainCapWord = result.gainCapWord;
}

int CImageCaptureCore::AEUpdateSplitAndEnqueDropBKT(const sAEMetaData& result) {
    CImageCaptureMultiQ& queue = *m_updates[0];
    sUpdateSet set{};
    if (!queue.UpdateFetchFromPool(set, false)) {
        CLogger::Print("%s: no update units, exposure dropped\n", Name());
        return -1;
    }
    sUpdateUnit* meta = set[UPDATE_UNIT_FRAME_META];
    meta->id = UPDATE_UNIT_FRAME_META;
    sUpdateFrameMeta& m = meta->frameMeta;
    m = {};
    m.analogGain = result.analogGain;
    m.sensorDigitalGain = result.sensorDigitalGain;
    m.digitalGain = result.digitalGain;
    m.sifrSensorDigitalGain = result.sensorDigitalGain;
    m.frameLength = result.vFrameSize;
    m.exposure = result.exposure;
    m.hdrRatio = result.hdrRatio;
    m.evMinusRatio = result.evMinusRatio < 256 ? 256 : result.evMinusRatio;
    m.binningGain = result.binningGain;
    m.biasAux = result.biasAux;
    m.manualAux = result.manualAux;
    m.flags = result.updateFlags;
    m.eit = result.eit;
    m.frameIndex = result.updateNumber;
    m.bracketIndex = result.bracketIndex;
    m.isLastBracket = result.isLastBracket;
    m.ispGain = 256;
    sUpdateUnit* bracket = set[UPDATE_UNIT_BRACKET_META];
    bracket->id = UPDATE_UNIT_BRACKET_META;
    bracket->bracketMeta = {};
    bracket->bracketMeta.mode = static_cast<uint8_t>(result.bracketingMode);
    bracket->bracketMeta.subMode = result.evCode;
    bracket->bracketMeta.targetRatio = result.targetRatio;
    bracket->bracketMeta.secondTargetRatio = result.secondTargetRatio;
    bracket->bracketMeta.evDelta = static_cast<uint16_t>(result.evDelta);
    bracket->bracketMeta.capture = result.isFirstBracket;
    bracket->bracketMeta.bracketParamFlag = result.bracketParamFlag;
    bracket->bracketMeta.drop = 1;
    bracket->bracketMeta.bracketFrame = 1;
    if (!queue.UpdatePut(set)) {
        queue.UpdateReturn(set);
        CLogger::Print("%s: update queue full, exposure dropped\n", Name());
        return -1;
    }
    return 0;
}

int CImageCaptureCore::AEUpdateSplitAndEnque(const sAEMetaData& received,
                                             const uAEIllumination* illumination,
                                             const sUpdateUnit* leadMeta,
                                             const uint32_t* leadExposure,
                                             const sUpdateUnit* strobeMeta) {
    if (AEUpdateHold(received))
        return 0;
    if (received.updateFlags & kAEUpdateDropBracket)
        return AEUpdateSplitAndEnqueDropBKT(received);
    CImageCaptureMultiQ& queue = *m_updates[0];
    const size_t queued = queue.UpdateQueueSize();
    const bool bracket = received.bracketingActive != 0;
    uint16_t flags = received.updateFlags;
    if (flags < kAEUpdateExposure && !bracket)
        return 0;
    // A bracket while the projector runs holds its pattern until the bracket returns.
    if (bracket && m_projector && m_projector->runState == CProjectorControl::kRunning)
        m_patternHold = true;
    if (received.sequenceType == eAESequenceType::KeepExposure)
        flags &= static_cast<uint16_t>(~kAEUpdateExposure);
    if (queued == 0)
        flags = AppliedUpdatesDrop(received, flags, illumination);
    // A frame of no lines is no frame length to give the sensor.
    if (received.vFrameSize == 0)
        flags &= static_cast<uint16_t>(~kAEUpdateFrameLength);
    // Illumination without its words, or without the lists that hold them, changes nothing.
    if (!illumination)
        flags &= static_cast<uint16_t>(~(kAEUpdateProjectorMode | kAEUpdateStrobe));
    // With a projector or strobe attached an illuminated result waits two frames for its
    // exposure and one for its gain, and its sets take the frame-processing phase.
    const bool illuminated =
        m_strobe != nullptr && (flags & (kAEUpdateProjectorMode | kAEUpdateStrobe)) != 0;
    const bool lit = received.sequenceType == eAESequenceType::IlluminatedFrame;
    // An HDR configuration takes a new ratio as many frames after the exposure as the sensor
    // needs to move between the two ratios.
    const bool hdr = m_sensor->IsHDRConfiguration(m_configIndex);
    const uint32_t hdrDelay =
        hdr ? static_cast<uint16_t>(m_sensor->HDRUpdateDelayGet(received.hdrRatio, m_lastHdrRatio))
            : 0;
    // A result too late for the updates of the frame under way waits one set more.
    const bool late = m_exposureRules->lateResultsWait &&
                      (received.sequenceType == eAESequenceType::KeepExposure ||
                       (received.sequenceType == eAESequenceType::RegularSensorGain &&
                        (queued == 0 || !m_frameEndSeen)));
    const sSplitDelays delays{
        m_sensor->ExposureUpdateDelayGet(), m_sensor->GainUpdateDelayGet(),  hdrDelay, illuminated,
        Has(flags, kAEUpdateExposure),      Has(flags, kAEUpdateAnalogGain), late};
    const auto plan = SplitPlanMake(delays, queued);
    if (!plan) {
        CLogger::Print("%s: sensor delays beyond the update chain, exposure dropped\n", Name());
        return -1;
    }
    std::array<sUpdateSet, kMaxSplitSets> sets{};
    const int count = plan->last + 1;
    for (int i = 0; i < count; i++) {
        if (!queue.UpdateFetchFromPool(sets[i], plan->phase)) {
            for (int j = 0; j < i; j++)
                queue.UpdateReturn(sets[j]);
            CLogger::Print("%s: no update units, exposure dropped\n", Name());
            return -1;
        }
    }
    const uint8_t phase = 1;
    // The set a late result adds goes with the sensor's updates.
    if (late) {
        sUpdateUnit* trigger = sets[0][UPDATE_UNIT_TRIGGER_INFO];
        trigger->id = UPDATE_UNIT_TRIGGER_INFO;
        trigger->trigger.phase = phase;
    }
    // A unit for a set already queued is written in place; a sensor or illumination unit times
    // its set to the frame's sync.
    const auto place = [&](int index, eUpdateUnitID kind, const void* a, const void* b,
                           const void* c) -> sUpdateUnit* {
        if (index >= 0) {
            sUpdateUnit* unit = sets[index][kind];
            unit->id = kind;
            if (kind == UPDATE_UNIT_EXPOSURE || kind == UPDATE_UNIT_ANALOG_GAIN ||
                kind == UPDATE_UNIT_PROJECTOR) {
                sUpdateUnit* trigger = sets[index][UPDATE_UNIT_TRIGGER_INFO];
                trigger->id = UPDATE_UNIT_TRIGGER_INFO;
                trigger->trigger.phase = phase;
            }
            return unit;
        }
        queue.UpdateUnitInsert(a, b, c, index + static_cast<int>(queued), kind);
        return nullptr;
    };
    const auto exposureUnit = [&](int at, uint32_t time, uint32_t second, uint8_t splitPD) {
        const sUpdateExposureTimes times{time, second};
        if (sUpdateUnit* unit = place(at, UPDATE_UNIT_EXPOSURE, &times, &splitPD, &phase)) {
            unit->exposure.time = time;
            unit->exposure.secondTime = second;
            unit->exposure.splitPD = splitPD;
        }
    };
    const auto strobeUnit = [&](int at, uint32_t time, eStrobeType type, uint32_t value) {
        const sUpdateStrobeWords words{time, static_cast<uint32_t>(type), value};
        const uint32_t mode = 1;
        if (sUpdateUnit* unit = place(at, UPDATE_UNIT_PROJECTOR, &words, &mode, &phase)) {
            unit->projector.mode = 1;
            unit->projector.strobe = words;
        }
    };
    if (hdr && (flags & (kAEUpdateMetadataOnly | kAEUpdateExposure)) == kAEUpdateExposure) {
        if (sUpdateUnit* unit =
                place(plan->hdr, UPDATE_UNIT_HDR_RATIO, &received.hdrRatio, nullptr, nullptr))
            unit->hdrRatio = received.hdrRatio;
        m_lastHdrRatio = received.hdrRatio;
    }
    if ((flags & (kAEUpdateMetadataOnly | kAEUpdateExposure)) == kAEUpdateExposure) {
        exposureUnit(plan->exposure, received.exposure, received.sifrExposure,
                     received.splitPDActive);
        if (lit && strobeMeta && received.isFirstBracket)
            strobeUnit(plan->exposure, strobeMeta->frameMeta.exposure, eStrobeType::None, 0);
    }
    // The frame that still integrates for the old time, but already has the new time's frame
    // length, takes the total gain that the exposure control gives for it.
    if ((flags & (kAEUpdateIntermediateGain | kAEUpdateExposure)) ==
            (kAEUpdateIntermediateGain | kAEUpdateExposure) &&
        plan->exposure >= 0 && received.intermediateGain >= 256)
        TransitionSetFill(sets[plan->exposure], received);
    if (!(flags & kAEUpdateMetadataOnly) && (flags & (kAEUpdateAnalogGain | kAEUpdateForceGains))) {
        // With the raw buffer halved (0x571) and no second-exposure record asked for (0x572),
        // only a bracket keeps the second exposure.
        const uint32_t skip = m_settings.sifrBufferMode == 1 && m_settings.sifrMetaFlag == 0 &&
                                      !received.bracketingActive
                                  ? 0
                                  : received.sifrEnabled;
        const sUpdateAnalogGains gains{received.analogGain, received.sifrAnalogGain, skip};
        if (sUpdateUnit* unit = place(plan->gain, UPDATE_UNIT_ANALOG_GAIN, &gains, nullptr, &phase))
            unit->analogGain = gains;
    }
    if ((flags & (kAEUpdateMetadataOnly | kAEUpdateFrameLength)) == kAEUpdateFrameLength) {
        const int at = Has(flags, kAEUpdateExposure) ? plan->exposure : plan->gain;
        if (sUpdateUnit* unit = place(at, UPDATE_UNIT_FRAME_LENGTH, &received.vFrameSize,
                                      &received.sifrReadoutOffset, &phase)) {
            unit->frameLength.lines = received.vFrameSize;
            unit->frameLength.sifrReadoutOffset = received.sifrReadoutOffset;
        }
    }
    if (flags & kAEUpdateFocusPosition) {
        sUpdateUnit* focus = sets[plan->last][UPDATE_UNIT_FOCUS];
        focus->id = UPDATE_UNIT_FOCUS;
        focus->focusPosition = received.focusPosition;
    }
    sUpdateUnit* meta = sets[plan->last][UPDATE_UNIT_FRAME_META];
    meta->id = UPDATE_UNIT_FRAME_META;
    sUpdateFrameMeta& m = meta->frameMeta;
    FrameMetaFill(m, received);
    m.flags = flags;
    m.sequencePosition = m_queuedSequencePosition;
    if (lit)
        if (const sMetaData* current = Meta(m_metaCurrent))
            m.frameIndex = current->ae.updateNumber;
    if ((flags & (kAEUpdateMetadataOnly | kAEUpdateStrobe)) == kAEUpdateStrobe) {
        const sAEStrobeWords& strobe = illumination->strobe;
        strobeUnit(plan->illumination, received.exposure, strobe.strobeType, strobe.strobeValue);
        if (lit && leadExposure && received.isLastBracket)
            exposureUnit(plan->illumination, *leadExposure, 0, 0);
        m.illumination.strobe = {static_cast<uint32_t>(strobe.strobeType),
                                 static_cast<uint32_t>(strobe.secondStrobeType), strobe.strobeValue,
                                 strobe.secondStrobeValue};
        m.sequenceAux = static_cast<uint32_t>(received.sequenceAux);
        // The frame after the lit one is described as the caller says, without its light.
        const int after = plan->exposure + 1;
        if (lit && received.isFirstBracket && strobeMeta && after >= 0 && after <= plan->last) {
            sUpdateUnit* next = sets[after][UPDATE_UNIT_FRAME_META];
            *next = *strobeMeta;
            next->id = UPDATE_UNIT_FRAME_META;
            next->frameMeta.illumination.strobe.type = 0;
        }
    } else if ((flags & (kAEUpdateMetadataOnly | kAEUpdateProjectorMode)) ==
               kAEUpdateProjectorMode) {
        const ProjectorMode& record = illumination->projector.frame;
        const uint32_t mode = 0;
        if (sUpdateUnit* unit =
                place(plan->illumination, UPDATE_UNIT_PROJECTOR, &record, &mode, &phase)) {
            unit->projector.mode = 0;
            unit->projector.projector = record;
        }
        m.illumination.projector = record;
    }
    if (bracket) {
        sUpdateUnit* unit = sets[plan->last][UPDATE_UNIT_BRACKET_META];
        unit->id = UPDATE_UNIT_BRACKET_META;
        sUpdateBracketMeta& b = unit->bracketMeta;
        b = {};
        b.mode = static_cast<uint8_t>(received.bracketingMode);
        b.subMode = received.evCode;
        b.bracketFrame = !received.focusMoveCopy;
        b.capture = (flags & kAEUpdateBracketFrame) ? 0 : received.isFirstBracket;
        b.targetRatio = received.targetRatio;
        b.secondTargetRatio = received.secondTargetRatio;
        b.evDelta = static_cast<uint16_t>(received.evDelta);
        b.bracketParamFlag = received.bracketParamFlag;
        b.notify = received.focusWait;
        CLogger::Print(
            "ch %zu:BKTMETA metaIDX %d, mode %u, oisT %u, [X, %u, %u, %u, %u] capEV %u\n",
            static_cast<size_t>(m_channel), plan->last, static_cast<unsigned>(b.mode),
            static_cast<unsigned>(received.focusWait), static_cast<unsigned>(received.bracketIndex),
            static_cast<unsigned>(received.isFirstBracket),
            static_cast<unsigned>(received.isLastBracket),
            static_cast<unsigned>(received.bracketParamFlag),
            static_cast<unsigned>(received.targetRatio));
        // The frame before the bracket's first is marked, so that its readers leave it out.
        if (received.isFirstBracket == 1 && (flags & kAEUpdateExposure)) {
            if (leadMeta && !LeadSetAppend(queue, *leadMeta)) {
                for (int i = 0; i < count; i++)
                    queue.UpdateReturn(sets[i]);
                return -1;
            }
            const bool held = flags & kAEUpdateBracketFrame;
            const uint8_t mode = held ? static_cast<uint8_t>(received.bracketingMode) : 0xFF;
            const auto bmode = static_cast<eAEBracketingMode>(mode);
            const sUpdateBracketBytes bytes{
                .drop = static_cast<uint8_t>(bmode != eAEBracketingMode::InfraredProbe &&
                                             bmode != eAEBracketingMode::Hidden),
                .mode = mode,
                .bracketFrame = held,
                .capture = held,
                .illuminated =
                    static_cast<uint8_t>(received.bracketingMode == eAEBracketingMode{1} ||
                                         received.bracketingMode == eAEBracketingMode{6})};
            const int pre = plan->last - 1 - (plan->last - plan->illumination);
            CLogger::Print("ch %zu:BKTMETA preIdx %d, (%u, %u, %u, X, X)\n",
                           static_cast<size_t>(m_channel), pre, static_cast<unsigned>(bytes.mode),
                           static_cast<unsigned>(bytes.drop),
                           static_cast<unsigned>(bytes.bracketFrame));
            if (pre >= 0) {
                sUpdateUnit* unit = sets[pre][UPDATE_UNIT_BRACKET_META];
                unit->id = UPDATE_UNIT_BRACKET_META;
                sUpdateBracketMeta& p = unit->bracketMeta;
                p = {};
                p.drop = bytes.drop;
                p.mode = bytes.mode;
                p.bracketFrame = bytes.bracketFrame;
                p.capture = bytes.capture;
                p.illuminated = bytes.illuminated;
                p.targetRatio = p.secondTargetRatio = received.targetRatio;
                p.bracketParamFlag = received.bracketParamFlag;
            } else {
                queue.UpdateUnitInsert(&bytes, &received.targetRatio, &received.bracketParamFlag,
                                       pre + static_cast<int>(queued), UPDATE_UNIT_BRACKET_META);
            }
        }
    }
    for (int i = 0; i < count; i++)
        if (!queue.UpdatePut(sets[i])) {
            for (int j = i; j < count; j++)
                queue.UpdateReturn(sets[j]);
            CLogger::Print("%s: update queue full, exposure dropped\n", Name());
            return -1;
        }
    return 0;
}

uint16_t CImageCaptureCore::AppliedUpdatesDrop(const sAEMetaData& received, uint16_t flags,
                                               const uAEIllumination* illumination) const {
    const eAppliedUpdateDrop rule = m_exposureRules->appliedDrop;
    if (rule == eAppliedUpdateDrop::Never || !Meta(m_metaCurrent))
        return flags;
    const bool sameTime = received.exposure == m_appliedExposure;
    if (received.bracketingActive) {
        // A lit bracket keeps its light; its time is dropped when the frame has it.
        if (received.bracketingMode == eAEBracketingMode::Illuminated &&
            (flags & kAEUpdateStrobe) && sameTime)
            flags &= static_cast<uint16_t>(~kAEUpdateExposure);
        return flags;
    }
    const sAppliedSecondExposure& second = m_appliedSecond;
    if (sameTime && (second.skipRatio == 0 || received.sifrExposure == second.exposure))
        flags &= static_cast<uint16_t>(~kAEUpdateExposure);
    if ((flags & (kAEUpdateStrobe | kAEUpdateExposure)) == kAEUpdateStrobe && illumination) {
        const sAEStrobeWords& strobe = illumination->strobe;
        const bool same = rule == eAppliedUpdateDrop::SameStrobeType
                              ? strobe.strobeType == m_appliedIllumination.type
                              : strobe.strobeValue == m_appliedIllumination.value;
        if (same)
            flags &= static_cast<uint16_t>(~kAEUpdateStrobe);
    }
    return flags;
}

void CImageCaptureCore::TransitionSetFill(sUpdateSet& set, const sAEMetaData& received) {
    const sTransitionGains gains = TransitionGainsMake(
        received.intermediateGain, m_sensorInfo.maxAnalogGain, m_ispDigitalGainLimit);
    sUpdateUnit* gain = set[UPDATE_UNIT_ANALOG_GAIN];
    gain->id = UPDATE_UNIT_ANALOG_GAIN;
    gain->analogGain = {};
    gain->analogGain.gain = gains.analog;
    gain->analogGain.sifrSkipRatio = m_sensor->SifrSkipRatioGet();
    sUpdateUnit* trigger = set[UPDATE_UNIT_TRIGGER_INFO];
    trigger->id = UPDATE_UNIT_TRIGGER_INFO;
    trigger->trigger.phase = 1;
    // The frame is described with the exposure in force and the gains just computed.
    sUpdateUnit* meta = set[UPDATE_UNIT_FRAME_META];
    meta->id = UPDATE_UNIT_FRAME_META;
    sUpdateFrameMeta& m = meta->frameMeta;
    m = {};
    m.analogGain = gains.analog;
    m.digitalGain = gains.digital;
    m.sensorDigitalGain = m.sifrSensorDigitalGain = gains.sensorDigital;
    m.hdrRatio = m_sensor->HdrRatioGet();
    m.frameLength = m_appliedVFrameSize;
    m.exposure = m_appliedExposure;
    m.evMinusRatio = std::max<uint16_t>(m_appliedEvMinusRatio, 256);
    m.biasAux = m_appliedBiasAux;
    m.manualAux = m_appliedManualAux;
    m.flags = kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateSensorDigitalGain;
    m.eit = received.intermediateEit;
    m.frameIndex = m_appliedUpdateNumber;
    m.bracketFrame = m_appliedBracket.active;
    m.isFirstBracket = m_appliedBracket.first;
    m.bracketIndex = m_appliedBracket.index;
    m.isLastBracket = m_appliedBracket.last;
    m.bracketParamFlag = m_appliedBracket.paramFlag;
    m.sifrSkipRatio = m_sensor->SifrSkipRatioGet();
    m.ispGain = 256;
}

bool CImageCaptureCore::LeadSetAppend(CImageCaptureMultiQ& queue, const sUpdateUnit& leadMeta) {
    sUpdateSet set{};
    if (!queue.UpdateFetchFromPool(set, false))
        return false;
    *set[UPDATE_UNIT_FRAME_META] = leadMeta;
    set[UPDATE_UNIT_FRAME_META]->id = UPDATE_UNIT_FRAME_META;
    if (queue.UpdatePut(set))
        return true;
    queue.UpdateReturn(set);
    return false;
}

bool CImageCaptureCore::PatternRequestOf(const sAEMetaData& header, const sAEResultLists& lists) {
    if (!m_irRequest)
        return false;
    // The request is often the filter's own record already, taken whole from its buffer.
    auto& to = static_cast<sAEMetaData&>(*m_irRequest);
    if (&to != &header)
        to = header;
    auto& toLists = static_cast<sAEResultLists&>(*m_irRequest);
    if (&toLists != &lists)
        toLists = lists;
    return true;
}

int CImageCaptureCore::AeControlRepeatIREnque(const sAEMetaDataIR& request) {
    if (!m_metaCurrent || !m_updates[1])
        return -1;
    CaptureTraceMark(kExposureTakenEvent);
    const ir_pattern::sContext context = PatternContext();
    int status = -1;
    switch (request.sequenceType) {
    case eAESequenceType::InfraredPatternStart:
        status = ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(context, request);
        break;
    case eAESequenceType::InfraredPatternExposure:
        status = ir_pattern::AEUpdateRepeatingIRexp(context, request);
        break;
    case eAESequenceType::InfraredPatternCancel:
        status = ir_pattern::AEUpdateCancelRepeatingIR(context, request);
        break;
    default:
        return -1;
    }
    m_lastQueuedUpdateNumber = request.updateNumber;
    return status;
}

int CImageCaptureCore::AEUpdateRepeatingIRVsize(const sAEMetaData& record) {
    if (m_updates[1]) {
        const ir_pattern::sContext context = PatternContext();
        if (record.sequenceType == eAESequenceType::FollowerFrameLength && !m_patternHold &&
            ir_pattern::CycleRuns(*m_updates[1]))
            return 0;
        if (ir_pattern::AEUpdateRepeatingIRVsize(context, record.vFrameSize) == 0)
            return 0;
    }
    return AEUpdateSplitAndEnque(record);
}

bool CImageCaptureCore::SplitAEIRLeadingBKT(ir_pattern::sLeadingBracket& out) {
    if (!m_updates[1])
        return false;
    const ir_pattern::sContext context = PatternContext();
    return ir_pattern::SplitAEIRLeadingBKT(context, out);
}

ir_pattern::sContext CImageCaptureCore::PatternContext() {
    const bool keeps = m_exposureRules->patternBridgeKeepsCarriedStrobe;
    return {*m_updates[1], &PatternExposureAdjust, this, keeps, keeps};
}

uint32_t CImageCaptureCore::PatternExposureAdjust(void* self, uint32_t time, uint32_t lines) {
    return static_cast<CImageCaptureCore*>(self)->AdjustExposure(time, lines);
}

void CImageCaptureCore::AEUpdateTrigger(bool phase) {
    // A repeating pattern takes the place of the exposure results while it runs.
    CImageCaptureMultiQ& queue = m_updates[1] && m_updates[1]->UpdateQueueSize() && !m_patternHold
                                     ? *m_updates[1]
                                     : *m_updates[0];
    sUpdateSet set{};
    if (!queue.UpdatePeek(set) || !m_sensor)
        return;
    const sUpdateUnit* trigger = set[UPDATE_UNIT_TRIGGER_INFO];
    const bool timed = trigger && trigger->id == UPDATE_UNIT_TRIGGER_INFO;
    if (timed ? trigger->trigger.phase != (phase ? 1 : 0) : phase)
        return;
    m_lastTriggerPhase = phase;
    const bool pattern = &queue == m_updates[1];
    // A failed sensor write: whether the rest of the set waits at the queue's head for the next
    // frame start (the generation's rule; a repeating pattern always goes on).
    const auto fail = [&](int step, int error) {
        if (!error)
            return false;
        if (!m_exposureRules->failedWriteHoldsSet) {
            CLogger::Print("AEUpdateTrigger fail on %u (err %d)!\n", step, error);
            return false;
        }
        if (pattern) {
            CLogger::Print("AEIRTrigger fail on %u (err %d)!\n", step, error);
            return false;
        }
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "%s: AETrigger i2c fail! # %u rc %d (%d %d)\n", Name(), step, error,
                           static_cast<int>(m_outputFrameCounter),
                           static_cast<int>(queue.UpdateQueueSize()));
        return true;
    };
    const sUpdateUnit* hdr = set[UPDATE_UNIT_HDR_RATIO];
    if (hdr && hdr->id == UPDATE_UNIT_HDR_RATIO)
        m_sensor->UpdateHdrRatio(hdr->hdrRatio);
    const sUpdateUnit* exposure = set[UPDATE_UNIT_EXPOSURE];
    const sUpdateUnit* length = set[UPDATE_UNIT_FRAME_LENGTH];
    const bool hasExposure = exposure && exposure->id == UPDATE_UNIT_EXPOSURE;
    const bool hasLength = length && length->id == UPDATE_UNIT_FRAME_LENGTH;
    // The second exposure's time and read-out offset go with the first's: a sensor without a
    // second exposure leaves them.
    if (hasExposure && hasLength) {
        // The exposure reads out split phase-detection lines, or no longer does: the sensor's
        // line time follows, and the split read-out's buffer is wanted while it does.
        const bool splitPD = exposure->exposure.splitPD != 0;
        if (!InReplay() && splitPD != m_sensor->SplitPDOnGet() && !SplitPDLocked()) {
            m_sensor->SplitPDLineTimeUpdate(splitPD);
            m_splitPDAe = splitPD;
            if (splitPD) {
                m_dataPathFlags |= kDataPathSplitPD;
                CLogger::Print(
                    "Enable SplitPD AE: @%llu (%llu, %llu)\n",
                    static_cast<unsigned long long>(TimeCodeMicroseconds(IspTimeCodeGet())),
                    static_cast<unsigned long long>(TimeCodeMicroseconds(m_rvsyncTime)),
                    static_cast<unsigned long long>(TimeCodeMicroseconds(m_frameEndTime)));
            }
        }
        if (fail(1, m_sensor->ExposureWithTotalVUpdate(
                        length->frameLength.lines, length->frameLength.sifrReadoutOffset,
                        exposure->exposure.time, exposure->exposure.secondTime)))
            return;
    } else if (hasExposure) {
        // A sensor of this generation takes an exposure alone within half the frame in force,
        // where the limits let it have the whole frame: a longer one goes with the frame length
        // in force, so that the sensor exposes what the frame's record gives. The earlier
        // family's sensors take it alone.
        const uint32_t lines = m_sensor->TotalVGet();
        const uint32_t time = exposure->exposure.time;
        const int written =
            m_exposureRules->longExposureTakesFrameLength && AdjustExposure(time, lines / 2) < time
                ? m_sensor->ExposureWithTotalVUpdate(lines, m_appliedSecond.readoutOffset, time,
                                                     exposure->exposure.secondTime)
                : m_sensor->ExposureUpdate(time, exposure->exposure.secondTime);
        if (fail(2, written))
            return;
    } else if (hasLength) {
        if (fail(3, m_sensor->TotalVSizeSet(length->frameLength.lines,
                                            length->frameLength.sifrReadoutOffset)))
            return;
    }
    if (hasLength) {
        m_appliedFrameLength = length->frameLength.lines;
        if (m_exposureRules->frameRateFollowsLength)
            FrameRateFollow();
    }
    const sUpdateUnit* gain = set[UPDATE_UNIT_ANALOG_GAIN];
    if (gain && gain->id == UPDATE_UNIT_ANALOG_GAIN) {
        // Dropping the second exposure changes the frame's readout: without a new frame length
        // and exposure the frame-done timing may not follow.
        const uint32_t current = m_sensor->SifrSkipRatioGet();
        if (!InReplay() && gain->analogGain.sifrSkipRatio == 0 && current != 0 &&
            !(hasExposure && hasLength))
            CLogger::Error(
                "WRN: ", __FILE_NAME__, __LINE__,
                "FDTO_WARN: ch %zu sifSkipRatio Update: %d -> %d but vfs & exp unchanged",
                static_cast<size_t>(m_channel), static_cast<int>(current), 0);
        if (!InReplay() || !m_exposureRules->skipRatioLiveOnly)
            m_sensor->SifrSkipRatioSet(gain->analogGain.sifrSkipRatio);
        if (fail(4, m_sensor->AnalogGainUpdate(gain->analogGain.gain, gain->analogGain.secondGain)))
            return;
    }
    const sUpdateUnit* meta = set[UPDATE_UNIT_FRAME_META];
    const bool carriesRecord = meta && meta->id == UPDATE_UNIT_FRAME_META;
    if (carriesRecord) {
        const sUpdateFrameMeta& m = meta->frameMeta;
        // The binning configuration's gain compensation, written only when it changes.
        if ((m.flags & kAEUpdateBinningGain) && m.binningGain != m_appliedBinningGain) {
            const int written = m_sensor->InverseBinningGainFactorSet(m.binningGain);
            if (fail(5, written))
                return;
            if (written == 0)
                m_appliedBinningGain = m.binningGain;
        }
        if ((m.flags & kAEUpdateSensorDigitalGain) || (m.flags & kAEUpdateForceGains))
            if (fail(6, m_sensor->DigitalGainUpdate(m.sensorDigitalGain, m.sifrSensorDigitalGain)))
                return;
        // The second exposure's values change where the set carries them.
        sAppliedSecondExposure& second = m_appliedSecond;
        if (m.flags & kAEUpdateAnalogGain) {
            m_appliedAnalogGain = m.analogGain;
            if (m.sifrAnalogGain)
                second.analogGain = m.sifrAnalogGain;
        }
        if (m.flags & (kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateSensorDigitalGain)) {
            m_appliedSensorDigitalGain = m.sensorDigitalGain;
            m_appliedDigitalGain = m.digitalGain;
            if (m.sifrSensorDigitalGain)
                second.sensorDigitalGain = m.sifrSensorDigitalGain;
            if (m.sifrDigitalGain)
                second.digitalGain = m.sifrDigitalGain;
        }
        if (m.flags & kAEUpdateExposure) {
            // A replayed frame reads out no split lines of its own.
            if (InReplay())
                m_splitPDAe = false;
            m_appliedSplitPD = !InReplay() && m.splitPDActive != 0;
            m_appliedExposure = m.exposure;
            m_appliedExposureUs = ExposureMicroseconds(m_sensorClock, m.exposure);
            if (m.sifrExposure) {
                second.exposure = m.sifrExposure;
                second.exposureUs = ExposureMicroseconds(m_sensorClock, m.sifrExposure);
            }
        }
        if (m.flags & kAEUpdateFrameLength) {
            m_appliedVFrameSize = m.frameLength;
            second.readoutOffset = m.sifrReadoutOffset;
        }
        if (!InReplay())
            second.skipRatio = m.sifrSkipRatio;
        // Every set's description says which result the frame carries; with it the frame has
        // all that was asked for.
        m_appliedUpdateNumber = m.frameIndex;
        m_appliedPendingFlags = 0;
        m_appliedEit = m.eit;
        m_appliedEvMinusRatio = m.evMinusRatio;
        m_appliedBiasAux = m.biasAux;
        m_appliedManualAux = m.manualAux;
        m_appliedSequencePosition = m.sequencePosition;
        FrameMetaIlluminationApply(m);
        sAppliedBracket& b = m_appliedBracket;
        b.active = m.bracketFrame;
        b.first = m.isFirstBracket;
        b.index = m.bracketIndex;
        b.last = m.isLastBracket;
        b.paramFlag = m.bracketParamFlag != 0;
        b.mode = eAEBracketingMode::None;
        b.pre = 0;
    }
    const sUpdateUnit* bracket = set[UPDATE_UNIT_BRACKET_META];
    if (bracket && bracket->id == UPDATE_UNIT_BRACKET_META)
        BracketMetaApply(bracket->bracketMeta);
    const sUpdateUnit* focus = set[UPDATE_UNIT_FOCUS];
    ExposureFocusApply(focus && focus->id == UPDATE_UNIT_FOCUS ? &focus->focusPosition : nullptr,
                       m_appliedBracket.active != 0);
    const sUpdateUnit* light = set[UPDATE_UNIT_PROJECTOR];
    if (light && light->id == UPDATE_UNIT_PROJECTOR && m_strobe)
        IlluminationUnitApply(light->projector);
    if (m_projector && m_projector->runState == CProjectorControl::kRunning) {
        if (m_irTraceText)
            PatternTrace(set, phase);
        // The bracket's return to the exposure before it lets the projector's pattern go on.
        if (m_appliedBracket.last)
            m_patternHold = false;
    }
    queue.UpdateGet(set);
    const bool repeat = timed && trigger->trigger.repeat;
    if (!repeat || !queue.UpdatePut(set))
        queue.UpdateReturn(set);
    if (&queue == m_updates[0] && queue.UpdateQueueSize() == 0)
        ExposureUpdatesApplied();
    if (FlashState() > kFlashOff && (carriesRecord || !m_flashRules->appliedNeedsFrameRecord))
        FlashPost(kFlashEvUpdateTriggered);
}

// The pattern's line for the set just applied, when the frame's record asks for it: whether a
// bracket holds the pattern, the trigger's phase, the times of the last frame start and end, and
// what the set asked for.
void CImageCaptureCore::PatternTrace(const sUpdateSet& set, bool phase) const {
    const sMetaData* meta = Meta(m_metaCurrent);
    if (!meta || !meta->isMetaMaster)
        return;
    const auto ms = [](uint64_t timeCode) {
        return static_cast<double>(TimeCodeMicroseconds(timeCode)) / 1000.0;
    };
    const sUpdateUnit* record = set[UPDATE_UNIT_FRAME_META];
    const uint32_t flags =
        record && record->id == UPDATE_UNIT_FRAME_META ? record->frameMeta.flags : 0;
    const sUpdateUnit* light = set[UPDATE_UNIT_PROJECTOR];
    const sUpdateUnit* trigger = set[UPDATE_UNIT_TRIGGER_INFO];
    const uint32_t strobe =
        light && light->id == UPDATE_UNIT_PROJECTOR && light->projector.mode == 1
            ? light->projector.strobe.type
        : trigger && trigger->id == UPDATE_UNIT_TRIGGER_INFO ? trigger->trigger.strobeType
                                                             : 0;
    const sCImageSensorConfig* config = CurrentSensorConfig();
    const double frameMs = config && config->pixelClock
                               ? static_cast<double>(m_appliedVFrameSize) * config->lineLength *
                                     1000.0 / config->pixelClock
                               : 0.0;
    CLogger::Print(m_irTraceText, m_patternHold ? "IRBKT" : "IR", phase ? "Fsync" : "Rsync",
                   ms(IspTimeCodeGet()), ms(m_rvsyncTime), ms(m_frameEndTime), flags,
                   static_cast<double>(m_appliedExposureUs) / 1000.0, frameMs,
                   static_cast<unsigned>(m_appliedAnalogGain), strobe);
}

bool CImageCaptureCore::SplitPDLocked() const {
    if (!m_exposureRules->splitPDLockedByHost)
        return false;
    // The host's read-out is on, or asked on or off: the frame end's switch owns the sensor's
    // split mode until it is off again.
    return m_splitPDState != kSplitPDOff;
}

void CImageCaptureCore::FrameRateFollow() {
    const sCImageSensorConfig* config = CurrentSensorConfig();
    if (!config)
        return;
    const uint32_t line =
        m_sensor->SplitPDOnGet() ? m_sensor->TotalHSizeSPDGet() : config->lineLength;
    const uint32_t rate = FrameRateOf(config->pixelClock, m_sensor->TotalVGet(), line);
    // A frame of no clocks has no rate: the one in force stays.
    if (rate == 0)
        return;
    const uint32_t before = m_frameRate;
    m_frameRate = rate;
    if (sMetaData* meta = Meta(m_metaCurrent))
        meta->frameRateQ8 = platform::SaturateCast<uint16_t>(rate);
    // The frame that has just become longer is not one that failed to end.
    if (rate < before && !InReplay() && m_watchdogFrames >= 1)
        FrameDoneTimerStart(m_watchdogFrames);
}

// The strobe's words or the projector's whole mode, for the frame that the set starts; the
// projector is then switched on for it.
void CImageCaptureCore::IlluminationUnitApply(const sUpdateProjector& unit) {
    sMetaData* meta = Meta(m_metaCurrent);
    if (!meta)
        return;
    constexpr uint32_t kProjectorType = 3;
    constexpr uint32_t kNoCurrent = 0xFF;
    if (unit.mode == 1) {
        const uint32_t us = ExposureMicroseconds(m_sensorClock, unit.strobe.exposure);
        const uint32_t current =
            unit.strobe.type == kProjectorType ? m_appliedIllumination.projectorWord : kNoCurrent;
        m_strobe->ProjectorModeControl(static_cast<eStrobeType>(unit.strobe.type),
                                       unit.strobe.value, current, us, &meta->projectorMode);
    } else {
        ProjectorMode record = unit.projector;
        record.flags = ProjectorMode::kPulseWidthValid;
        record.pulseWidth = m_appliedExposureUs;
        m_strobe->ProjectorModeControl(&record);
        meta->projectorMode = record;
    }
    if (m_projector)
        m_projector->ProjectorDeviceControl(true, 1);
}

void CImageCaptureCore::FrameMetaIlluminationApply(const sUpdateFrameMeta& m) {
    sAppliedIllumination& l = m_appliedIllumination;
    if (m.flags & kAEUpdateProjectorMode) {
        l.projector = m.illumination.projector;
        l.type = eStrobeType::ProjectorFlood;
        l.projectorWord = m.illumination.projector.group[2].current;
    }
    if (m.flags & kAEUpdateStrobe) {
        l.type = static_cast<eStrobeType>(m.illumination.strobe.type);
        l.value = m.illumination.strobe.value;
        l.secondType = static_cast<eStrobeType>(m.illumination.strobe.secondType);
        l.secondValue = m.illumination.strobe.secondValue;
        l.sequenceAux = static_cast<int32_t>(m.sequenceAux);
        l.aeModeCopy = m.aeModeCopy;
        l.projectorWord = 0xFF;
    }
}

void CImageCaptureCore::BracketMetaApply(const sUpdateBracketMeta& unit) {
    sAppliedBracket& b = m_appliedBracket;
    b.mode = static_cast<eAEBracketingMode>(unit.mode);
    b.evCode = unit.subMode;
    b.pre = unit.drop;
    b.active = unit.bracketFrame;
    b.first = unit.capture;
    b.targetRatio = unit.targetRatio;
    b.secondTargetRatio = unit.secondTargetRatio;
    b.evDelta = static_cast<int16_t>(unit.evDelta);
    b.paramFlag = unit.bracketParamFlag != 0;
    b.illuminated = unit.illuminated;
    b.notify = unit.notify;
    // A hidden bracket leaves no mark on its frames; an infrared probe's frames are no brackets.
    if (b.mode == eAEBracketingMode::Hidden) {
        b.pre = b.active = b.index = b.first = b.last = 0;
        b.mode = eAEBracketingMode::None;
    } else if (b.mode == eAEBracketingMode::InfraredProbe) {
        b.pre = b.active = 0;
    }
}

void CImageCaptureCore::AppliedExposureWrite(sMetaData& meta) const {
    const sAppliedBracket& b = m_appliedBracket;
    meta.ae.bracketingMode = b.mode;
    meta.ae.evCode = b.evCode;
    meta.ae.bracketingActive = b.active;
    meta.ae.bracketIndex = b.index;
    meta.ae.isFirstBracket = b.first;
    meta.ae.isLastBracket = b.last;
    meta.ae.preBracket = b.pre;
    meta.ae.targetRatio = b.targetRatio;
    meta.ae.secondTargetRatio = b.secondTargetRatio;
    meta.ae.evDelta = b.evDelta;
    meta.ae.bracketParamFlag = b.paramFlag;
    meta.ae.illuminatedBracket = b.illuminated;
    meta.ae.focusWait = b.notify;
    const sAppliedIllumination& l = m_appliedIllumination;
    meta.ae.strobeType = l.type;
    meta.ae.strobeValue = l.value;
    meta.ae.secondStrobeType = l.secondType;
    meta.ae.secondStrobeValue = l.secondValue;
    meta.ae.projectorCurrent = l.projectorWord;
    meta.ae.sequenceAux = l.sequenceAux;
    meta.ae.aeModeCopy = l.aeModeCopy;
    meta.illuminated = l.type != eStrobeType::None && l.type != eStrobeType::ProjectorFlood;
    meta.projectorSubMode = ProjectorModeConvert(l.type);
    meta.projectorProbeMode = l.value;
}

uint32_t CImageCaptureCore::ProjectorModeConvert(eStrobeType type) {
    switch (type) {
    case eStrobeType::ProjectorFlood:
        return 4096;
    case eStrobeType::ProjectorSparse:
        return 2;
    case eStrobeType::ProjectorDense:
        return 1;
    case eStrobeType::ProjectorProbe:
        return 3;
    case eStrobeType::ProjectorSecondProbe:
        return 4;
    default:
        return 0;
    }
}

void CImageCaptureCore::UpdateSensorParams() {
    if (!m_sensor)
        return;
    if (m_sensor->SyncModeGet() != kSensorSyncOff && m_sync.ratioChangePending) {
        m_sensor->FrameSkipIntervalSet(m_sync.targetRatio);
        m_sync.currentRatio = m_sync.targetRatio;
        m_sync.ratioChangePending = false;
    }
    m_sensor->UpdateQuietTime();
}

void CImageCaptureCore::ProcessAtSOF() {
    sMetaData* meta = Meta(m_metaCurrent);
    if (!m_sensor || !meta)
        return;
    m_sensorTemperature = m_sensor->SensorTemperatureReadGet();
    // Unity linearisation gains unless the HDR curves say otherwise. (The frame's period in
    // time-code ticks is not kept here: nothing reads it; the frame paths take the period from
    // the rate where they need it.)
    meta->slinGain = meta->secondSlinGain = 256;
    if (!meta->hdrConfig && !meta->secondHdrConfig)
        return;
    const sCImageSensorConfig* c = m_sensor->ConfigGet(m_configIndex);
    if (!c)
        return;
    sSensorHDRInfo info{};
    // The sensor interface's own DMA runs a frame behind the sensor's registers: its frame's
    // curves follow the ratio the frame's record carries.
    const uint32_t ratio =
        m_streamingMode == eStreamingMode::SifDma ? meta->ae.hdrRatio : m_sensor->HdrRatioGet();
    m_sensor->HDRConfigGet(m_configIndex, ratio, &info);
    if (meta->hdrConfig)
        m_sensor->HDRConfigUpdate(m_configIndex);
    const int32_t adjustment =
        m_tuning && m_blcDynamic ? m_tuning->BLCOffsetAdjustmentGet(meta) : 0;
    HDRSlinCurveUpdate(*meta, info, RawPixelCountGet(c->pixelFormat), adjustment, -1);
}

void CImageCaptureCore::ComputeBLC() {
    // A frame handed in again or replayed brings its black levels and range gain in its own
    // record: nothing measured here may replace them.
    if (IsReprocessing(m_streamingMode) || InReplay())
        return;
    sMetaData* meta = Meta(m_metaCurrent);
    const sCImageSensorConfig* c = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!meta || !c)
        return;
    const uint32_t bits = RawPixelCountGet(c->pixelFormat);
    int32_t averaged = 0;
    if ((m_blcDynamic || m_blcRead) && bits) {
        int primary[kBlackLevelCount] = {}, auxiliary[kBlackLevelCount] = {};
        int second[kBlackLevelCount] = {};
        const bool perChannel = m_blcRead || m_blcSingleLevel;
        const bool overall = m_blcRead || !m_blcSingleLevel;
        m_sensor->ReadBlackLevel(primary, auxiliary, perChannel, overall, m_blcRead);
        if (meta->sifrPresent)
            m_sensor->ReadEVMBlackLevel(second, perChannel, overall);
        CBlackLevelHistory::Reading p{}, s{};
        for (size_t v = 0; v < kBlackLevelCount && v < p.size(); v++) {
            p[v] = primary[v];
            s[v] = second[v];
        }
        m_blcHistory.Add(p, s, meta->ae.analogGain);
        BlackLevelReadingsReport(primary, auxiliary, meta->sifrPresent ? second : nullptr);
        // The current readings on an 11-bit scale, the averages' own, in both families: the
        // processing takes the third and fourth blocks as the raw black level of a bracketed
        // frame on that scale.
        const auto scale11 = [&](int32_t v) {
            return bits <= 11 ? v * (1 << (11 - bits)) : v >> (bits - 11);
        };
        const CBlackLevelHistory::Reading avgP =
            m_blcDynamic ? m_blcHistory.Average(false, bits) : CBlackLevelHistory::Reading{};
        const CBlackLevelHistory::Reading avgS =
            m_blcDynamic ? m_blcHistory.Average(true, bits) : CBlackLevelHistory::Reading{};
        for (size_t ch = 0; ch < kBayerChannelCount; ch++) {
            const size_t v = m_blcSingleLevel ? kBlackLevelCount - 1 : ch;
            meta->blackLevelSet[kBlackLevelAveraged][ch] = avgP[v];
            meta->blackLevelSet[kBlackLevelAveragedSifr][ch] = avgS[v];
            meta->blackLevelSet[kBlackLevelCurrent][ch] = scale11(p[v]);
            meta->blackLevelSet[kBlackLevelCurrentSifr][ch] = scale11(s[v]);
        }
        averaged = meta->blackLevelSet[kBlackLevelAveraged][0];
    } else {
        // Each record starts as a copy of the last: without a reading this frame, a stream whose
        // dynamic black level was switched off would keep linearising against the old average.
        std::memset(meta->blackLevelSet, 0, sizeof(meta->blackLevelSet));
    }
    const uint32_t pedestal = bits && bits <= 16 ? uint32_t{c->blackLevel} << (16 - bits) : 0;
    const int32_t adjustment = m_tuning ? m_tuning->BLCOffsetAdjustmentGet(meta) : 0;
    meta->blcNormGain = RangeGain(averaged, adjustment, pedestal, m_blcGainWithoutRange);
}

void CImageCaptureCore::BlackLevelReadingsReport(const int* primary, const int* auxiliary,
                                                 const int* second) {
    if (!m_hostMeta)
        return;
    const std::span<uint8_t> block(static_cast<uint8_t*>(m_hostMeta->PlaneAddress(0)),
                                   m_hostMeta->PlaneSize(0));
    auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block);
    if (!raw)
        return;
    for (size_t v = 0; v < kBlackLevelCount; v++) {
        raw->blackReading[v] = primary[v];
        raw->auxiliaryReading[v] = auxiliary[v];
        raw->sifrReading[v] = second ? second[v] : 0;
    }
}

void CImageCaptureCore::SlaveAWBGainUpdate(const sSlaveCameraAWBParam& param) {
    if (sMetaData* meta = Meta(m_metaCurrent))
        SlaveAWBGainApply(*meta, param);
}
