// Exposure application of the capture filter: an exposure result brought within the sensor's
// limits, cut into sensor updates placed by the sensor's delays, and applied set by set at the
// frames' starts.

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/exposure_limits.h"
#include "camera/capture/exposure_plan.h"
#include "camera/capture/ir_pattern.h"
#include "camera/capture/multicam_white_balance.h"
#include "camera/common/util/pixel_format.h"
#include "kfx/core/CLogger.h"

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

}  // namespace

int CImageCaptureCore::AeControl(const sAEMetaData& received, const sAEResultLists* lists) {
    if (!m_sensor || !m_metaCurrent)
        return -1;
    if (received.updateFlags & (kAEUpdateProjectorMode | kAEUpdateStrobe)) {
        // TODO(illumination): illuminated results go with the strobe and projector drivers.
        return -1;
    }
    // Brackets are not queued by this filter: refused, not half done.
    if (received.updateFlags & (kAEUpdateBracketFrame | kAEUpdateDropBracket))
        return -1;
    // The pre-flash's result, for the main flash; and the flash step it ends.
    if (received.updateFlags & kAEUpdateFlashExposure)
        m_flash.exposure = received.flash;
    if (received.flashStatus)
        FlashPost(kFlashEvExposure);
    sAEMetaData result = received;
    result.updateFlags &= static_cast<uint16_t>(~kAEUpdateFlashExposure);
    switch (received.sequenceType) {
    case eAESequenceType::Sequence:
        // Without its lists a sequence has no exposures: refused, not half done.
        return lists ? AeControlSequence(result, *lists) : -1;
    case eAESequenceType::Manual:
        // A manual result keeps its gains as they are.
        return AeControlRegular(result, true);
    default:
        // The others give the ISP's digital gain to the sensor, which applies it as the ISP
        // would.
        result.sensorDigitalGain = result.digitalGain;
        result.digitalGain = 256;
        return AeControlRegular(result, false);
    }
}

int CImageCaptureCore::AeControlRegular(sAEMetaData& result, bool manual) {
    if (result.updateFlags < kAEUpdateExposure)
        return 0;
    const uint32_t frameLength = result.vFrameSize ? result.vFrameSize : m_sensor->TotalVGet();
    AdjustExposureHelper(&result.exposure, &result.analogGain, frameLength, !manual);
    AdjustAEGainsHelper(&result.analogGain, &result.digitalGain, &result.sensorDigitalGain, 0,
                        result.gainCapFactor);
    if (result.updateFlags &
        (kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateSensorDigitalGain))
        result.updateFlags |=
            kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateSensorDigitalGain;
    if (!result.vFrameSize)
        result.vFrameSize = frameLength;
    return AEUpdateSplitAndEnque(result);
}

void CImageCaptureCore::GetEitParams(sAEMetaData& result, const EITUpdateParams& entry) {
    result.updateFlags = entry.updateFlags;
    result.vFrameSize = entry.vFrameSize & kFrameLengthLines;
    result.exposure = entry.exposure;
    result.analogGain = entry.analogGain;
    result.digitalGain = entry.digitalGain;
    result.eit = entry.eit;
}

void CImageCaptureCore::SaveExposureParams(sAEMetaData& to, const sAEMetaData& from) {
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
    // TODO(focus): the frame's lens position, from the focus actuator.
    to.focusPosition = 0;
    to.updateFlags = kAEUpdateSavedExposure;
}

int CImageCaptureCore::AeControlSequence(const sAEMetaData& received, const sAEResultLists& lists) {
    const size_t count = std::min<size_t>(lists.bracketCount, kAEMaxBrackets);
    const uint32_t extraLines = m_sensor->SensorExtraVBGet();
    int status = 0;
    for (size_t i = 0; i < count; i++) {
        sAEMetaData result = received;
        GetEitParams(result, lists.table.single.brackets[i]);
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
        if (AeControlRegular(result, false) != 0)
            status = -1;
    }
    m_queuedSequencePosition = 0;
    return status;
}

int CImageCaptureCore::AEUpdateSplitAndEnque(const sAEMetaData& result) {
    CImageCaptureMultiQ& queue = *m_updates[0];
    const size_t queued = queue.UpdateQueueSize();
    const uint16_t flags = result.updateFlags;
    const sSplitDelays delays{
        m_sensor->ExposureUpdateDelayGet(), m_sensor->GainUpdateDelayGet(), 0, false,
        Has(flags, kAEUpdateExposure),      Has(flags, kAEUpdateAnalogGain)};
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
    // A unit for a set already queued is written in place.
    const auto place = [&](int index, eUpdateUnitID kind, const void* a, const void* b,
                           const void* c) -> sUpdateUnit* {
        if (index >= 0) {
            sUpdateUnit* unit = sets[index][kind];
            unit->id = kind;
            return unit;
        }
        queue.UpdateUnitInsert(a, b, c, index + static_cast<int>(queued), kind);
        return nullptr;
    };
    const uint8_t phase = plan->phase ? 1 : 0;
    if ((flags & (kAEUpdateMetadataOnly | kAEUpdateExposure)) == kAEUpdateExposure) {
        const uint32_t second = 0;
        if (sUpdateUnit* unit =
                place(plan->exposure, UPDATE_UNIT_EXPOSURE, &result.exposure, &second, &phase)) {
            unit->exposure.time = result.exposure;
            unit->exposure.secondTime = 0;
            unit->exposure.splitPD = 0;
        }
    }
    if (!(flags & kAEUpdateMetadataOnly) && (flags & (kAEUpdateAnalogGain | kAEUpdateForceGains))) {
        const uint16_t second = 0;
        if (sUpdateUnit* unit =
                place(plan->gain, UPDATE_UNIT_ANALOG_GAIN, &result.analogGain, &second, &phase)) {
            unit->analogGain.gain = result.analogGain;
            unit->analogGain.secondGain = 0;
            unit->analogGain.sifrSkipRatio = 0;
        }
    }
    if ((flags & (kAEUpdateMetadataOnly | kAEUpdateFrameLength)) == kAEUpdateFrameLength) {
        const int at = Has(flags, kAEUpdateExposure) ? plan->exposure : plan->gain;
        const uint32_t offset = 0;
        if (sUpdateUnit* unit =
                place(at, UPDATE_UNIT_FRAME_LENGTH, &result.vFrameSize, &offset, &phase)) {
            unit->frameLength.lines = result.vFrameSize;
            unit->frameLength.sifrReadoutOffset = 0;
        }
    }
    sUpdateUnit* meta = sets[plan->last][UPDATE_UNIT_FRAME_META];
    meta->id = UPDATE_UNIT_FRAME_META;
    sUpdateFrameMeta& m = meta->frameMeta;
    m = {};
    m.analogGain = result.analogGain;
    m.sensorDigitalGain = result.sensorDigitalGain;
    m.digitalGain = result.digitalGain;
    m.frameLength = result.vFrameSize;
    m.exposure = result.exposure;
    m.evMinusRatio = result.evMinusRatio < 256 ? 256 : result.evMinusRatio;
    m.eit = result.eit;
    m.frameIndex = result.updateNumber;
    m.flags = flags;
    m.sequencePosition = m_queuedSequencePosition;
    for (int i = 0; i < count; i++)
        if (!queue.UpdatePut(sets[i])) {
            for (int j = i; j < count; j++)
                queue.UpdateReturn(sets[j]);
            CLogger::Print("%s: update queue full, exposure dropped\n", Name());
            return -1;
        }
    return 0;
}

int CImageCaptureCore::AeControlRepeatIREnque(const sAEMetaDataIR& request) {
    if (!m_metaCurrent || !m_updates[1])
        return -1;
    const ir_pattern::sContext context{*m_updates[1], &PatternExposureAdjust, this};
    switch (request.sequenceType) {
    case eAESequenceType::InfraredPatternStart:
        return ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(context, request);
    case eAESequenceType::InfraredPatternExposure:
        return ir_pattern::AEUpdateRepeatingIRexp(context, request);
    case eAESequenceType::InfraredPatternCancel:
        return ir_pattern::AEUpdateCancelRepeatingIR(context, request);
    default:
        return -1;
    }
}

uint32_t CImageCaptureCore::PatternExposureAdjust(void* self, uint32_t time, uint32_t lines) {
    return static_cast<CImageCaptureCore*>(self)->AdjustExposure(time, lines);
}

void CImageCaptureCore::AEUpdateTrigger(bool phase) {
    // A repeating pattern takes the place of the exposure results while it runs.
    CImageCaptureMultiQ& queue =
        m_updates[1] && m_updates[1]->UpdateQueueSize() ? *m_updates[1] : *m_updates[0];
    sUpdateSet set{};
    if (!queue.UpdatePeek(set) || !m_sensor)
        return;
    const sUpdateUnit* trigger = set[UPDATE_UNIT_TRIGGER_INFO];
    const bool timed = trigger && trigger->id == UPDATE_UNIT_TRIGGER_INFO;
    if (timed ? trigger->trigger.phase != (phase ? 1 : 0) : phase)
        return;
    m_lastTriggerPhase = phase;
    const auto fail = [&](int step, int error) {
        if (error)
            CLogger::Print("AEUpdateTrigger fail on %u (err %d)!\n", step, error);
    };
    const sUpdateUnit* exposure = set[UPDATE_UNIT_EXPOSURE];
    const sUpdateUnit* length = set[UPDATE_UNIT_FRAME_LENGTH];
    const bool hasExposure = exposure && exposure->id == UPDATE_UNIT_EXPOSURE;
    const bool hasLength = length && length->id == UPDATE_UNIT_FRAME_LENGTH;
    if (hasExposure && hasLength)
        fail(1, m_sensor->ExposureWithTotalVUpdate(length->frameLength.lines,
                                                   exposure->exposure.time));
    else if (hasExposure)
        fail(2, m_sensor->ExposureUpdate(exposure->exposure.time));
    else if (hasLength)
        fail(3, m_sensor->TotalVSizeSet(length->frameLength.lines));
    if (hasLength)
        m_appliedFrameLength = length->frameLength.lines;
    const sUpdateUnit* gain = set[UPDATE_UNIT_ANALOG_GAIN];
    if (gain && gain->id == UPDATE_UNIT_ANALOG_GAIN)
        fail(4, m_sensor->AnalogGainUpdate(gain->analogGain.gain));
    const sUpdateUnit* meta = set[UPDATE_UNIT_FRAME_META];
    if (meta && meta->id == UPDATE_UNIT_FRAME_META) {
        const sUpdateFrameMeta& m = meta->frameMeta;
        if ((m.flags & kAEUpdateSensorDigitalGain) || (m.flags & kAEUpdateForceGains))
            fail(6, m_sensor->DigitalGainUpdate(m.sensorDigitalGain));
        if (m.flags & kAEUpdateAnalogGain)
            m_appliedAnalogGain = m.analogGain;
        if (m.flags & (kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateSensorDigitalGain)) {
            m_appliedSensorDigitalGain = m.sensorDigitalGain;
            m_appliedDigitalGain = m.digitalGain;
        }
        if (m.flags & kAEUpdateExposure) {
            m_appliedExposure = m.exposure;
            m_appliedExposureUs = ExposureMicroseconds(m_sensorClock, m.exposure);
        }
        if (m.flags & kAEUpdateFrameLength)
            m_appliedVFrameSize = m.frameLength;
        // Every set's description says which result the frame carries.
        m_appliedUpdateNumber = m.frameIndex;
        m_appliedEit = m.eit;
        m_appliedEvMinusRatio = m.evMinusRatio;
        m_appliedSequencePosition = m.sequencePosition;
    }
    // TODO(illumination): the set's illumination unit goes to the strobe or projector.
    queue.UpdateGet(set);
    const bool repeat = timed && trigger->trigger.repeat;
    if (!repeat || !queue.UpdatePut(set))
        queue.UpdateReturn(set);
    if (FlashState() > kFlashOff)
        FlashPost(kFlashEvUpdateTriggered);
}

void CImageCaptureCore::ProcessAtSOF() {
    sMetaData* meta = Meta(m_metaCurrent);
    if (!m_sensor || !meta)
        return;
    m_sensorTemperature = m_sensor->SensorTemperatureReadGet();
    // Unity linearisation gains unless the HDR curves say otherwise.
    meta->slinGain = meta->secondSlinGain = 256;
    if (!meta->hdrConfig && !meta->secondHdrConfig)
        return;
    const sCImageSensorConfig* c = m_sensor->ConfigGet(m_configIndex);
    if (!c)
        return;
    sSensorHDRInfo info{};
    m_sensor->HDRConfigGet(m_configIndex, m_sensor->HdrRatioGet(), &info);
    if (meta->hdrConfig)
        m_sensor->HDRConfigUpdate(m_configIndex);
    const int32_t adjustment =
        m_tuning && m_blcDynamic ? m_tuning->BLCOffsetAdjustmentGet(meta) : 0;
    HDRSlinCurveUpdate(*meta, info, RawPixelCountGet(c->pixelFormat), adjustment, -1);
}

void CImageCaptureCore::ComputeBLC() {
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
        // The current readings on an 11-bit scale.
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
    }
    const uint32_t pedestal = bits && bits <= 16 ? uint32_t{c->blackLevel} << (16 - bits) : 0;
    const int32_t adjustment = m_tuning ? m_tuning->BLCOffsetAdjustmentGet(meta) : 0;
    meta->blcNormGain = RangeGain(averaged, adjustment, pedestal);
}

void CImageCaptureCore::SlaveAWBGainUpdate(const sSlaveCameraAWBParam& param) {
    if (sMetaData* meta = Meta(m_metaCurrent))
        SlaveAWBGainApply(*meta, param);
}
