// The lens control driver's metadata: the motion samples into the stabiliser and motion ring, the
// ring drained into each frame's host record up to the frame's time, and the frame's lens words
// in the host's Input section and in the frame's internal metadata.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_lens.h"
#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/control/lens_sample_ring.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"

namespace {

constexpr uint32_t kMotionKindOne = 1;
constexpr uint32_t kMotionKindFour = 4;
constexpr uint8_t kFeedForwardOn = 10;
constexpr uint8_t kMotionRateBit = 1u << 1;

// Fixed point of the host's motion entries, truncated and saturated.
int32_t Q30(double v) {
    return actuator::SaturatingInt(v * (1 << 30));
}
int32_t Q16(double v) {
    return actuator::SaturatingInt(v * (1 << 16));
}

double MsOf(uint64_t timeCode) {
    return ClockToMicroSecondConvert(static_cast<uint32_t>(timeCode)) / 1000.0;
}

template <typename Section>
Section* SectionOf(uint8_t* host, size_t bytes) {
    const std::span<uint8_t> s =
        HostSectionBytesGet(std::span<uint8_t>(host, bytes), Section::kField);
    return s.empty() ? nullptr : reinterpret_cast<Section*>(s.data());
}

uint8_t* SectionBytes(uint8_t* host, size_t bytes, eCISPMetaDataField field) {
    const std::span<uint8_t> s = HostSectionBytesGet(std::span<uint8_t>(host, bytes), field);
    return s.empty() ? nullptr : s.data();
}

}  // namespace

void CLensCtrlDrv::MotionMetaDataUpdate(const sMotionDataMeta& meta, sCIspMotionDataSample* out) {
    *out = {};
    out->timestamp = meta.timestamp;
    out->hostTimestamp = meta.sampleTime;
    out->type = static_cast<uint16_t>(meta.kind);
    const auto* raw = reinterpret_cast<const uint8_t*>(&meta);
    auto* to = reinterpret_cast<uint8_t*>(out);
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, raw + at, sizeof(v));
        return v;
    };
    auto put = [&](size_t at, int32_t v) { std::memcpy(to + at, &v, sizeof(v)); };
    switch (meta.kind) {
    case 0:
        std::memcpy(to + 20, raw + sMotionDataMeta::kRawOffset, sMotionDataMeta::kRawBytes);
        break;
    case 1:
        // The rate sample lays its values over the decoded record's attitude and gravity.
        std::memcpy(to + 20, raw + 32, sizeof(uint16_t));
        for (size_t k = 0; k < 3; k++)
            put(24 + 4 * k, Q16(f64(40 + 8 * k)));
        for (size_t k = 0; k < 4; k++)
            put(36 + 4 * k, Q30(f64(64 + 8 * k)));
        break;
    case 2:
        std::memcpy(to + 20, raw + 32, 2 * sizeof(uint16_t));
        out->quaternion[0] = Q30(meta.attitude.w);
        out->quaternion[1] = Q30(meta.attitude.x);
        out->quaternion[2] = Q30(meta.attitude.y);
        out->quaternion[3] = Q30(meta.attitude.z);
        out->gravity[0] = Q16(meta.gravity.x);
        out->gravity[1] = Q16(meta.gravity.y);
        out->gravity[2] = Q16(meta.gravity.z);
        out->secondQuaternion[0] = Q30(meta.predicted.w);
        out->secondQuaternion[1] = Q30(meta.predicted.x);
        out->secondQuaternion[2] = Q30(meta.predicted.y);
        out->secondQuaternion[3] = Q30(meta.predicted.z);
        out->acceleration[0] = Q16(meta.acceleration.x);
        out->acceleration[1] = Q16(meta.acceleration.y);
        out->acceleration[2] = Q16(meta.acceleration.z);
        out->flag = meta.accelerationFlag & 1;
        out->rateWord = Q16(meta.bias);
        out->rotationRate[0] = Q16(meta.rotation.x);
        out->rotationRate[1] = Q16(meta.rotation.y);
        out->rotationRate[2] = Q16(meta.rotation.z);
        break;
    default:
        break;
    }
}

void CLensCtrlDrv::MotionDataProcess(const sMotionDataMeta* meta, bool toAps, bool toOis) {
    if (!meta) {
        CLogger::Print("%s: invalid NULL pMotionData\n", "MotionDataProcess");
        return;
    }
    TraceEvent(FWMARK_EVENT_MDPIN);
    if (toAps)
        ApsMotionDataProcess(*meta);
    if (toOis)
        OisMotionDataProcess(*meta);
    if (meta->kind == sMotionDataMeta::kKindDecoded) {
        if (m_pAfDevice && m_pFocusFsm && CFSM::instance) {
            const eLCAbsolutePositionSystemMode mode = ApsRunModeGet();
            const bool loopFree = mode != 1 && mode != 3 && mode != 6 && mode != 7;
            const bool idle = CFSM::instance->Get(m_pFocusFsm) == 0;
            m_pAfDevice->UpdateZGravity(meta->gravity.z, idle && loopFree);
        }
        if (m_pOisModel && meta->status != m_lastFeedForwardByte) {
            m_pOisModel->SetUseFFWOverride(meta->status == kFeedForwardOn);
            m_lastFeedForwardByte = meta->status;
        }
        const uint8_t rate = meta->accelerationFlag & kMotionRateBit;
        if (m_pOisModel && rate != m_lastMotionRateBit) {
            m_pOisModel->SetMotionDataRate(rate);
            m_lastMotionRateBit = rate;
        }
    }
    sCIspMetaDataSharedOis* ring = m_pOisRing.get();
    if (m_oisMetaEnable && ring && ring->motionCount < sCIspMetaDataSharedOis::kMotionSamples) {
        MotionMetaDataUpdate(*meta, &ring->motion[ring->motionCount]);
        if (m_pOisDevice) {
            // TODO(lens): the adaptive-bandwidth controller's three current values.
            ring->extras[ring->motionCount] = {};
        }
        ring->motionCount++;
    }
    m_motionSamplesInFrame++;
    m_internalMeta.frameStatus &= ~sCIspLensWords::kFrameStarted;
    if (meta->firstByte == kMotionKindFour)
        m_internalMeta.frameStatus |=
            sCIspLensWords::kMotionKind1Or4 | sCIspLensWords::kMotionKind4;
    else if (meta->firstByte == kMotionKindOne)
        m_internalMeta.frameStatus |= sCIspLensWords::kMotionKind1Or4;
    TraceEvent(FWMARK_EVENT_MDPOUT);
}

void CLensCtrlDrv::OisSampleRecord(uint64_t time, const int32_t position[2]) {
    sCIspMetaDataSharedOis* ring = m_pOisRing.get();
    if (!m_oisMetaEnable || !m_pOisDevice || !ring ||
        ring->oisCount >= sCIspMetaDataSharedOis::kOisSamples)
        return;
    sCIspOisDataSample& e = ring->ois[ring->oisCount];
    e = {};
    e.timestamp = time;
    e.target[0] = m_oisTarget[0], e.target[1] = m_oisTarget[1];
    short h1 = 0, h2 = 0;
    m_pOisDevice->OisGetRawSensorMeasurement(&h1, &h2, false, nullptr, nullptr);
    e.hall[0] = static_cast<uint16_t>(h1), e.hall[1] = static_cast<uint16_t>(h2);
    e.drive[0] = m_oisDrive1, e.drive[1] = m_oisDrive2;
    e.position[0] = position[0], e.position[1] = position[1];
    e.actuatorStatus = m_pOisDevice->ResetStatusGet();
    // TODO(lens): the actuator's internal words (`OisInternalDataGet`), the host disturbances
    // under a test script and the supply reading.
    ring->oisCount++;
}

int CLensCtrlDrv::FindLastSampleByTs(uint16_t& index, uint64_t t, const void* samples,
                                     uint16_t count, uint8_t size) const {
    if (!samples || count == 0 || size == 0) {
        KFX_WARN("%s: %s: Invalid Param samples %p cnt %u size %u\n", Name(), "FindLastSampleByTs",
                 samples, count, size);
        return 1;
    }
    const std::optional<uint16_t> last = lens::FindLastSample(t, samples, count, size);
    if (!last) {
        uint64_t first;
        std::memcpy(&first, samples, sizeof(first));
        KFX_WARN("%s: %s: ts %f lower than lowest %f", Name(), "FindLastSampleByTs", MsOf(t),
                 MsOf(first));
        return 1;
    }
    index = *last;
    return 0;
}

int CLensCtrlDrv::UpdateHostMetaData(uint8_t* host, size_t bytes, uint64_t frameTime) {
    if (!host) {
        KFX_ERROR("%s: %s: NULL host metadata pointer!", Name(), "UpdateHostMetaData");
        return 1;
    }
    // The stabiliser and motion block: the ring's samples up to the frame's time.
    sCIspMetaDataSharedOis* ring = m_pOisRing.get();
    auto* section = SectionOf<sCIspMetaDataSharedOis>(host, bytes);
    if (ring && m_oisMetaEnable && m_pOisDevice && section) {
        uint16_t last = 0;
        section->oisCount = 0;
        if (FindLastSampleByTs(last, frameTime, ring->ois, ring->oisCount,
                               sizeof(sCIspOisDataSample)) == 0) {
            section->oisCount = lens::DeliverSamples(last, ring->ois, ring->oisCount,
                                                     sizeof(sCIspOisDataSample), section->ois);
        } else {
            KFX_WARN("%s: %s: find OIS sample by TS %f failed", Name(), "UpdateHostMetaData",
                     MsOf(frameTime));
        }
        section->motionCount = 0;
        const uint16_t held = ring->motionCount;
        if (FindLastSampleByTs(last, frameTime, ring->motion, held,
                               sizeof(sCIspMotionDataSample)) == 0) {
            // The extras go with their entries, though they carry no time code of their own.
            const size_t taken = last + 1u;
            std::memcpy(section->extras, ring->extras, taken * sizeof(sCIspMotionDataExtra));
            std::memmove(ring->extras, ring->extras + taken,
                         (held - taken) * sizeof(sCIspMotionDataExtra));
            section->motionCount =
                lens::DeliverSamples(last, ring->motion, ring->motionCount,
                                     sizeof(sCIspMotionDataSample), section->motion);
        } else {
            KFX_WARN("%s: %s: find motion sample by TS %f failed", Name(), "UpdateHostMetaData",
                     MsOf(frameTime));
        }
        section->type = sCIspMetaDataSharedOis::kType;
        if (m_metaLogCollect) {
            uint32_t& marks = m_metaLogMarks[0];
            marks = (marks & ~0xFFu) | ((marks + 1) & 0xFFu);
            m_metaLogMarks[1] += section->oisCount;
        }
    }
    // The focus loop's steps up to the frame's time, whole and reduced.
    sCIspMetaDataSharedAps* aps = m_pApsRing.get();
    auto* apsSection = SectionOf<sCIspMetaDataSharedAps>(host, bytes);
    if (m_apsMetaEnable && m_pAfDevice && apsSection) {
        uint16_t last = 0;
        apsSection->count = 0;
        if (FindLastSampleByTs(last, frameTime, aps->aps, aps->count, sizeof(sCIspApsDataSample)) ==
            0) {
            apsSection->count = lens::DeliverSamples(last, aps->aps, aps->count,
                                                     sizeof(sCIspApsDataSample), apsSection->aps);
        } else {
            KFX_WARN("%s: %s: find APS sample by TS %f failed", Name(), "UpdateHostMetaData",
                     MsOf(frameTime));
        }
        apsSection->startupStatus = m_apsStartupStats.status;
        apsSection->type = sCIspMetaDataSharedAps::kType;
        if (m_metaLogCollect) {
            uint32_t& marks = m_metaLogMarks[2];
            marks = (marks & ~0xFFu) | ((marks + 1) & 0xFFu);
            m_metaLogMarks[3] += apsSection->count;
        }
    }
    sCIspMetaDataSharedApsReduced* reduced = m_pApsReducedRing.get();
    auto* reducedSection = SectionOf<sCIspMetaDataSharedApsReduced>(host, bytes);
    if (m_apsReducedMetaEnable && m_pAfDevice && reducedSection) {
        uint16_t last = 0;
        reducedSection->count = 0;
        if (FindLastSampleByTs(last, frameTime, reduced->aps, reduced->count,
                               sizeof(sCIspApsReducedSample)) == 0) {
            reducedSection->count =
                lens::DeliverSamples(last, reduced->aps, reduced->count,
                                     sizeof(sCIspApsReducedSample), reducedSection->aps);
        } else {
            KFX_WARN("%s: %s: find APS reduced sample by TS %f failed", Name(),
                     "UpdateHostMetaData", MsOf(frameTime));
        }
        reducedSection->type = sCIspMetaDataSharedApsReduced::kType;
    }
    // The frame's statistics go to the host once; the record starts the next frame empty.
    if (m_pAfDevice) {
        if (auto* stats = SectionOf<sCIspApsStats>(host, bytes)) {
            *stats = *m_pApsStats;
            stats->type = sCIspApsStats::kType;
        }
        *m_pApsStats = {};
    }
    // TODO(lens): the stabiliser's and motion statistics records.
    if (uint8_t* input = SectionBytes(host, bytes, eCISPMetaDataField::Input)) {
        sCIspLensWords words;
        std::memcpy(&words, input + sCIspLensWords::kOffset, sizeof(words));
        words.frameStatus = m_internalMeta.frameStatus;
        words.oisStatus = m_internalMeta.oisStatus;
        words.boost = m_internalMeta.boost;
        if (m_pOisDevice) {
            OisUpdateTorvexStatus(words.oisStatus);
            words.oisMode = m_internalMeta.oisMode;
        }
        std::memcpy(input + sCIspLensWords::kOffset, &words, sizeof(words));
    }
    // Each handled thermal shutdown reaches the host in one frame.
    if (uint8_t* af = SectionBytes(host, bytes, eCISPMetaDataField::AF)) {
        af[kHostThermalShutdownOffset] = m_tsdActive ? 1 : 0;
        m_tsdActive = false;
    }
    if (m_oisMissCount > 3)
        KFX_ERROR("%s: Too many OIS sensor read misses(%hu)! \n", Name(), m_oisMissCount);
    if (m_apsMissCount > 3)
        KFX_ERROR("%s: Too many APS sensor read misses(%hu)! \n", Name(), m_apsMissCount);
    return 0;
}

int CLensCtrlDrv::CopyHostMetaData(uint8_t* dst, size_t dstBytes, const uint8_t* src,
                                   size_t srcBytes) {
    if (!dst || !src) {
        KFX_ERROR("%s: %s: NULL host metadata pointer!", Name(), "CopyHostMetaData");
        return 1;
    }
    auto* from = const_cast<uint8_t*>(src);
    if (m_oisMetaEnable && m_pOisDevice) {
        auto* to = SectionOf<sCIspMetaDataSharedOis>(dst, dstBytes);
        const auto* section = SectionOf<sCIspMetaDataSharedOis>(from, srcBytes);
        if (to && section)
            std::memmove(to, section, sizeof(*to));
    }
    if (m_apsMetaEnable && m_pAfDevice) {
        auto* to = SectionOf<sCIspMetaDataSharedAps>(dst, dstBytes);
        const auto* section = SectionOf<sCIspMetaDataSharedAps>(from, srcBytes);
        if (to && section)
            std::memmove(to, section, sizeof(*to));
    }
    if (m_apsReducedMetaEnable && m_pAfDevice) {
        auto* to = SectionOf<sCIspMetaDataSharedApsReduced>(dst, dstBytes);
        const auto* section = SectionOf<sCIspMetaDataSharedApsReduced>(from, srcBytes);
        if (to && section)
            std::memmove(to, section, sizeof(*to));
    }
    if (m_pAfDevice) {
        auto* to = SectionOf<sCIspApsStats>(dst, dstBytes);
        const auto* section = SectionOf<sCIspApsStats>(from, srcBytes);
        if (to && section)
            *to = *section;
    }
    uint8_t* toInput = SectionBytes(dst, dstBytes, eCISPMetaDataField::Input);
    const uint8_t* fromInput = SectionBytes(from, srcBytes, eCISPMetaDataField::Input);
    if (toInput && fromInput) {
        sCIspLensWords words, source;
        std::memcpy(&words, toInput + sCIspLensWords::kOffset, sizeof(words));
        std::memcpy(&source, fromInput + sCIspLensWords::kOffset, sizeof(source));
        words.frameStatus = source.frameStatus;
        words.oisStatus = source.oisStatus;
        words.boost = source.boost;
        if (m_pOisDevice)
            words.oisMode = source.oisMode;
        std::memcpy(toInput + sCIspLensWords::kOffset, &words, sizeof(words));
    }
    uint8_t* toAf = SectionBytes(dst, dstBytes, eCISPMetaDataField::AF);
    const uint8_t* fromAf = SectionBytes(from, srcBytes, eCISPMetaDataField::AF);
    if (toAf && fromAf)
        toAf[kHostThermalShutdownOffset] = fromAf[kHostThermalShutdownOffset];
    return 0;
}

void CLensCtrlDrv::UpdateInternalMetaData(sMetaData* meta) {
    if (!meta)
        return;
    meta->lens.oisMode = m_internalMeta.oisMode;
    meta->lens.oisStatus = m_internalMeta.oisStatus;
    if (m_pOisDevice)
        OisUpdateTorvexStatus(meta->lens.oisStatus);
    meta->lens.frameStatus = m_internalMeta.frameStatus;
    meta->lens.boost = m_internalMeta.boost;
    // TODO(lens): the stabiliser's frame means (Torvex current, delay-line errors, gravity offsets,
    // mean position) and the focus loop's mean object distance, from the frame's statistics.
}
