// The lens control driver's metadata: the motion samples into the stabiliser and motion ring, the
// ring drained into each frame's host record up to the frame's time, and the frame's lens words
// in the host's Input section and in the frame's internal metadata.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_lens.h"
#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/motion_sample.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/flow/services/CLensService.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/control/lens_sample_ring.h"
#include "camera/lens/laws/COisModelDrv.h"
#include "camera/records/COisMetaDataSample.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"

namespace {

constexpr uint32_t kMotionKindOne = 1;
constexpr uint32_t kMotionKindFour = 4;
constexpr uint8_t kFeedForwardOn = 10;
constexpr uint8_t kMotionRateBit = 1u << 1;

// The cast keeps the low 32 bits of the time code, which is enough for log text. The sample search
// gets the full 64-bit value instead.
double MsOf(uint64_t timeCode) {
    return ClockToMicroSecondConvert(static_cast<uint32_t>(timeCode)) / 1000.0;
}

// Gives a typed view straight into the host's buffer, so writes through it land in the record at
// once. The section's own kField picks the bytes, and an empty span becomes null, which callers
// take to mean that there is nothing to fill or copy.
template <typename Section>
Section* SectionOf(uint8_t* host, size_t bytes) {
    const std::span<uint8_t> s =
        HostSectionBytesGet(std::span<uint8_t>(host, bytes), Section::kField);
    return s.empty() ? nullptr : reinterpret_cast<Section*>(s.data());
}

// The untyped form, for the Input and AF sections, where the driver touches a few bytes at a fixed
// offset and must leave the rest alone.
uint8_t* SectionBytes(uint8_t* host, size_t bytes, eCISPMetaDataField field) {
    const std::span<uint8_t> s = HostSectionBytesGet(std::span<uint8_t>(host, bytes), field);
    return s.empty() ? nullptr : s.data();
}

// sqrt(sum of squares / n - mean^2), 0 for no samples.
float Deviation(float sum, float squares, uint64_t n) {
    if (n == 0)
        return 0;
    const float count = static_cast<float>(n);
    const float mean = sum / count;
    // Rounding can push squares / count - mean * mean slightly below zero for nearly constant
    // samples, and the square root would then be NaN, hence the floor at 0. Samples 2 and 4 give
    // sum 6 and squares 20: mean 3, 10 - 9 = 1, deviation 1.
    return static_cast<float>(
        std::sqrt(static_cast<double>(std::max(0.0f, squares / count - mean * mean))));
}

// The frame's words of the lens section that the driver owns: those of every frame, the
// stabiliser's and the focus loop's.
void CopyLensWords(sCIspLensWords& to, const sCIspLensWords& from, bool ois, bool focus) {
    // Copies word by word instead of assigning the struct, because `to` also holds words that
    // belong to others. Whatever is not named here keeps the destination's value.
    to.frameStatus = from.frameStatus;
    to.oisStatus = from.oisStatus;
    to.boost = from.boost;
    // Without the device its words stay as the destination had them; they are not zeroed.
    if (ois) {
        to.oisMode = from.oisMode;
        to.meanTorvexCurrent = from.meanTorvexCurrent;
        std::copy(std::begin(from.delayLineErrorMean), std::end(from.delayLineErrorMean),
                  std::begin(to.delayLineErrorMean));
        std::copy(std::begin(from.gravityOffset), std::end(from.gravityOffset),
                  std::begin(to.gravityOffset));
        std::copy(std::begin(from.meanOisPosition), std::end(from.meanOisPosition),
                  std::begin(to.meanOisPosition));
    }
    if (focus) {
        to.meanPosition = from.meanPosition;
        to.meanObjectDistance = from.meanObjectDistance;
        to.meanEfl = from.meanEfl;
        to.meanOpticalFocus = from.meanOpticalFocus;
        to.meanTemperature = from.meanTemperature;
        to.meanDdf = from.meanDdf;
        to.actuatorWord = from.actuatorWord;
        to.apsRequestedMode = from.apsRequestedMode;
        to.meanDdfCopy = from.meanDdfCopy;
        to.apsRunMode = from.apsRunMode;
        to.zOffsetEstimate = from.zOffsetEstimate;
        to.apsStatus = from.apsStatus;
        to.meanOlEstimate = from.meanOlEstimate;
        to.zOffsetEstimate2 = from.zOffsetEstimate2;
        to.actuatorValue = from.actuatorValue;
        to.meanPosition3 = from.meanPosition3;
        to.endStopSearchDone = from.endStopSearchDone;
        to.apsWordsValid = from.apsWordsValid;
    }
}

// The histogram bin of a distance from the centre (um).
size_t RadiusBin(float r) {
    // The first four edges belong to the bin above them and the fifth to the bin below: r equal to
    // bins[0] falls in bin 1, r equal to bins[4] stays in bin 4, and anything larger goes to bin
    // 5. The histogram therefore needs six entries.
    const float* bins = sCIspOisStats::kRadiusBins;
    for (size_t k = 0; k < 4; k++)
        if (r < bins[k])
            return k;
    return r <= bins[4] ? 4 : 5;
}

// The dominant axis of a mean gravity, with its sign; undecided when no axis exceeds both others.
uint32_t Orientation(const float g[3]) {
    // The comparisons do not depend on scale, so MotionStatsFill passes the gravity sum without
    // dividing by the sample count. {1, -9, 2} gives magnitudes 1, 9, 2 and so minus Y; {5, 5, 0}
    // is a tie that passes none of the strict tests and is undecided.
    const float a[3] = {std::fabs(g[0]), std::fabs(g[1]), std::fabs(g[2])};
    using O = sCIspMotionStats;
    if (a[0] > a[1] && a[0] > a[2])
        return g[0] > 0 ? O::kPlusX : O::kMinusX;
    if (a[1] > a[0] && a[1] > a[2])
        return g[1] > 0 ? O::kPlusY : O::kMinusY;
    if (a[2] > a[0] && a[2] > a[1])
        return g[2] > 0 ? O::kPlusZ : O::kMinusZ;
    return O::kUndecided;
}

// Narrows by clamping, since a plain cast would wrap and could flip the sign: 3000000000 becomes
// 2147483647.
int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

void CLensCtrlDrv::MotionMetaDataUpdate(const sMotionDataMeta& meta, sCIspMotionDataSample* out) {
    MotionSampleToHost(meta, out);
}

// toAps and toOis choose which control loops see the sample and nothing else: the ring, the sample
// count and the frame status are updated either way. A null sample returns before the first trace
// event, so the in and out marks stay paired.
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
    // Samples of another kind skip the gravity, feed-forward and rate updates, but are still
    // recorded and counted below.
    if (meta->kind == sMotionDataMeta::kKindDecoded) {
        if (m_pAfDevice && m_pFocusFsm && CFSM::instance) {
            const eLCAbsolutePositionSystemMode mode = ApsRunModeGet();
            // The flag given to UpdateZGravity is true when the focus state machine reports 0 and
            // the run mode is none of 1, 3, 6 and 7. The gravity value itself is passed on in both
            // cases.
            const bool loopFree = mode != 1 && mode != 3 && mode != 6 && mode != 7;
            const bool idle = CFSM::instance->Get(m_pFocusFsm) == 0;
            m_pAfDevice->UpdateZGravity(meta->gravity.z, idle && loopFree);
        }
        // The model is called on a change of the whole status byte, not on each sample. A change
        // between two values other than kFeedForwardOn still calls it, with false again.
        if (m_pOisModel && meta->status != m_lastFeedForwardByte) {
            m_pOisModel->SetUseFFWOverride(meta->status == kFeedForwardOn);
            m_lastFeedForwardByte = meta->status;
        }
        // The bit is masked but not shifted down, so the model receives 0 or 2, not 0 or 1. The
        // remembered value has the same form and the two must stay comparable.
        const uint8_t rate = meta->accelerationFlag & kMotionRateBit;
        if (m_pOisModel && rate != m_lastMotionRateBit) {
            m_pOisModel->SetMotionDataRate(rate);
            m_lastMotionRateBit = rate;
        }
    }
    sCIspMetaDataSharedOis* ring = m_pOisRing.get();
    // When the ring is full the newest sample is dropped and those already held are kept.
    // UpdateHostMetaData makes room again when it delivers samples.
    if (m_oisMetaEnable && ring && ring->motionCount < sCIspMetaDataSharedOis::kMotionSamples) {
        MotionMetaDataUpdate(*meta, &ring->motion[ring->motionCount]);
        if (m_pOisDevice) {
            // The video smoothing's current bandwidth on each of its three axes, x 256.
            sCIspMotionDataExtra& extra = ring->extras[ring->motionCount];
            // Shares its index with the motion entry just written. It is cleared first so that an
            // axis without a worker reports 0 and not a value from an earlier use of the slot.
            extra = {};
            const ABWC_Worker* axes[] = {m_abwcWorker.attitude, m_abwcWorker.bank,
                                         m_abwcWorker.heading};
            for (size_t k = 0; k < std::size(axes); k++)
                if (axes[k])
                    extra.bandwidth[k] = actuator::SaturatingInt(axes[k]->bandwidth * 256.0);
        }
        // Advanced after both arrays are written, because the motion entry and its extras must use
        // the same index.
        ring->motionCount++;
    }
    // Counts samples that the ring dropped or was not enabled to take as well, so it can exceed
    // the number the host receives.
    m_motionSamplesInFrame++;
    // The first motion sample ends the frame-started state. The kind bits below are only added, so
    // a frame that saw kinds 1 and 4 carries both marks, and kind 4 alone also sets the shared
    // bit.
    m_pInternalMeta->frameStatus &= ~sCIspLensWords::kFrameStarted;
    if (meta->firstByte == kMotionKindFour)
        m_pInternalMeta->frameStatus |=
            sCIspLensWords::kMotionKind1Or4 | sCIspLensWords::kMotionKind4;
    else if (meta->firstByte == kMotionKindOne)
        m_pInternalMeta->frameStatus |= sCIspLensWords::kMotionKind1Or4;
    TraceEvent(FWMARK_EVENT_MDPOUT);
}

// Appends one stabiliser entry, or does nothing when recording is off, the device or ring is
// absent, or the ring is full. The caller supplies the time and position; the remaining values
// come from the driver's current state and from the device.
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
    // The casts keep the bit pattern of the signed reading: -1 is recorded as 65535.
    e.hall[0] = static_cast<uint16_t>(h1), e.hall[1] = static_cast<uint16_t>(h2);
    e.drive[0] = m_oisDrive1, e.drive[1] = m_oisDrive2;
    e.position[0] = position[0], e.position[1] = position[1];
    e.actuatorStatus = m_pOisDevice->ResetStatusGet();
    COisMetaDataSample internal{};
    m_pOisDevice->OisInternalDataGet(&internal);
    std::copy(std::begin(internal.words), std::end(internal.words), std::begin(e.internal));
    // Comes after the copy of the device's internal words, since it replaces words 6 to 9 of that
    // copy while a script runs.
    if (m_scriptRunning) {
        // A test script's host disturbances: input x, y, then output x, y.
        e.internal[6] = m_oisInputDisturbance[0], e.internal[7] = m_oisInputDisturbance[1];
        e.internal[8] = m_oisOutputDisturbance[0], e.internal[9] = m_oisOutputDisturbance[1];
    }
    // The locator packs two 16-bit arguments, the first in the low half: 0x00120034 reads with
    // 0x34 and 0x12. Without a locator or a power supply the field keeps the 0 it got when the
    // entry was cleared.
    if (m_powerRegLocator != kNoPowerReg && CPowerSupply::instance)
        e.supply = static_cast<uint16_t>(CPowerSupply::instance->ManualConversionRead(
            static_cast<uint16_t>(m_powerRegLocator & 0xFFFF),
            static_cast<uint16_t>(m_powerRegLocator >> 16)));
    ring->oisCount++;
}

void CLensCtrlDrv::OisStatusUpdate() {
    if (!m_pOisDevice)
        return;
    // This is a reference into the shared frame words, and the tests below only add bits. A
    // condition seen once stays marked when a later call no longer finds it.
    uint32_t& status = m_pInternalMeta->oisStatus;
    if (m_oisMissCount > 3)
        status |= sCIspLensWords::kOisReadMisses;
    int32_t l[4];
    // The limits come as upper x, lower x, upper y, lower y. Standing exactly on a limit counts as
    // being at the stop: with an upper x of 500, a target of 500 sets the bit and 499 does not.
    OisHardStopPosGet(l, m_oisMode == kOisModeOn || m_oisMode == kOisModeDegraded);
    if (m_oisTarget[0] >= l[0] || m_oisTarget[0] <= l[1] || m_oisTarget[1] >= l[2] ||
        m_oisTarget[1] <= l[3])
        status |= sCIspLensWords::kOisTargetAtStop;
    if (m_pOisDevice->OisGetActuatorIsSaturated())
        status |= sCIspLensWords::kOisSaturated;
    m_pInternalMeta->boost = m_oisBoostMode;
}

void CLensCtrlDrv::LenXYRecord(uint64_t time, const int32_t position[2], const int wo[2]) {
    if (!m_pOisDevice)
        return;
    // The record is built in a member, so the latest one stays with the driver even when there is
    // no lens service to hand it to. Clearing it first keeps old values out of fields that are not
    // set below.
    _sLenPositionXY& r = m_lenXY;
    r = {};
    r.drive[0] = m_oisDriveWord[0], r.drive[1] = m_oisDriveWord[1];
    r.rawX = position[0], r.rawY = position[1];
    r.hall[0] = m_hall1, r.hall[1] = m_hall2;
    r.actuatorStatus = m_pOisDevice->ResetStatusGet();
    r.coilDrive[0] = m_oisDrive1, r.coilDrive[1] = m_oisDrive2;
    r.gravityOffset[0] = m_oisGravityOffset[0], r.gravityOffset[1] = m_oisGravityOffset[1];
    // The running sums are wider than the record's fields, so they are clamped and do not wrap.
    r.errorSum[0] = Saturate32(m_oisErrorSum[0]), r.errorSum[1] = Saturate32(m_oisErrorSum[1]);
    r.errorCount = m_oisErrorCount;
    r.tickCount = static_cast<uint32_t>(m_oisTickCount);
    r.boost = m_oisBoostMode != 0;
    r.meanTorvexCurrent = m_pOisDevice->OisGetMeanTorvexCurrent();
    // Positions carry eight fraction bits, so 384 becomes 1.5. rawX and rawY above keep the
    // undivided values.
    r.x = static_cast<float>(position[0]) / 256, r.y = static_cast<float>(position[1]) / 256;
    r.xNoFudge = static_cast<float>(wo[0]) / 256, r.yNoFudge = static_cast<float>(wo[1]) / 256;
    r.timestamp = time;
    if (CLensService::instance)
        CLensService::instance->AddLenXYPos(m_channel, r);
}

// Adds one stabiliser tick to the frame's sums. m_oisTickCount is the divisor for the means in
// OisStatsFill and FrameWordsFill, so it must grow with the sums here and be cleared with them in
// FrameSumsReset.
void CLensCtrlDrv::OisFrameStatsAdd(const int32_t position[2]) {
    if (!m_pOisDevice)
        return;
    m_oisTickCount++;
    sOisFrameSums& f = m_oisFrameSums;
    const auto radius = [](int32_t x, int32_t y) {
        return static_cast<float>(std::hypot(static_cast<double>(x), static_cast<double>(y)) / 256);
    };
    // Position (768, 1024) has length 1280 and so a radius of 5.0. With a target of (0, 1536),
    // radius 6.0, the error is +1.0: it is signed, target radius minus measured radius.
    const float r = radius(position[0], position[1]);
    const float error = radius(m_oisTarget[0], m_oisTarget[1]) - r;
    f.radius += r;
    f.radiusSquares += r * r;
    f.error += error;
    f.errorSquares += error * error;
    f.errorMax = std::max(f.errorMax, std::fabs(error));
    f.radiusHigh = std::max(f.radiusHigh, r);
    f.radiusLow = std::min(f.radiusLow, r);
    int32_t l[4];
    OisHardStopPosGet(l, false);
    // The smallest distance to the four limits, negative once the lens is beyond one. With limits
    // of ±25600 and position (300, -200) the distances are 25300, 25900, 25800 and 25400, so 25300
    // / 256 = 98.8 is kept. The 64-bit operands keep the subtractions from overflowing.
    const int64_t room = std::min({int64_t{l[0]} - position[0], int64_t{position[0]} - l[1],
                                   int64_t{l[2]} - position[1], int64_t{position[1]} - l[3]});
    f.hardStopLow = std::min(f.hardStopLow, static_cast<float>(room) / 256);
    f.histogram[RadiusBin(r)]++;
    // The drive words are read as signed 16-bit values before squaring: 0xFFFD is -3, and together
    // with 4 it gives a magnitude of 5.
    const double b1 = static_cast<int16_t>(m_oisDrive1), b2 = static_cast<int16_t>(m_oisDrive2);
    f.drive += static_cast<float>(std::sqrt(b1 * b1 + b2 * b2));
    f.position[0] += position[0];
    f.position[1] += position[1];
}

// Turns the frame's sums into the statistics record that UpdateHostMetaData later hands over. It
// must run before FrameSumsReset, which empties the sums it reads.
void CLensCtrlDrv::OisStatsFill() {
    sCIspOisStats& out = *m_pOisStats;
    out = {};
    out.valid = 1;
    const sOisFrameSums& f = m_oisFrameSums;
    const uint64_t m = m_oisTickCount;
    // With no ticks the record is still marked valid but keeps its zeros. This avoids a division
    // by zero and keeps the start values of the running minima and maxima from being reported as
    // measurements.
    if (m != 0) {
        out.radiusDeviation = Deviation(f.radius, f.radiusSquares, m);
        out.errorDeviation = Deviation(f.error, f.errorSquares, m);
        out.errorMax = f.errorMax;
        out.radiusMax = f.radiusHigh;
        out.radiusMin = f.radiusLow;
        out.hardStopDistanceMin = f.hardStopLow;
        std::copy(std::begin(f.histogram), std::end(f.histogram), std::begin(out.radiusHistogram));
        out.driveMean = f.drive / static_cast<float>(m);
    }
    if (m_oisEsDetection && m_pOisModel)
        m_pOisModel->GetEsDetectionCounters(&out.esDetections[0], &out.esDetections[1]);
    const sOisSettleStats& st = m_oisSettleStats;
    // The settling array is laid out by position: the count in slot 0, the six means in slots 1 to
    // 6, then max[0] and max[3] in slots 7 and 8.
    out.settling[0] = st.count;
    for (size_t k = 0; k < 6; k++)
        out.settling[1 + k] = static_cast<uint32_t>(st.mean[k]);
    out.settling[7] = st.max[0];
    out.settling[8] = st.max[3];
}

void CLensCtrlDrv::MotionStatsFill() {
    sCIspMotionStats& out = *m_pMotionStats;
    out = {};
    out.valid = 1;
    const ApsMotion& m = m_apsMotion;
    // Returning here leaves a valid record of zeros; otherwise the start values 100 and -100 set
    // by FrameSumsReset would show up as the minimum and maximum.
    if (m.samples == 0)
        return;
    out.accelerationDeviation = Deviation(m.accelerationSum, m.accelerationSquares, m.samples);
    out.accelerationMax = m.accelerationHigh;
    out.accelerationMin = m.accelerationLow;
    out.rotationDeviation = Deviation(m.rotationSum, m.rotationSquares, m.samples);
    out.rotationMax = m.rotationHigh;
    out.rotationMin = m.rotationLow;
    out.orientation = Orientation(m.gravitySum);
}

// Writes the frame's means and modes into m_pInternalMeta, from which both UpdateHostMetaData and
// UpdateInternalMetaData take them. Like the statistics, it needs the sums before FrameSumsReset
// clears them. The words of an absent device are left untouched.
void CLensCtrlDrv::FrameWordsFill() {
    sCIspLensWords& w = *m_pInternalMeta;
    if (m_pOisDevice) {
        w.oisMode = m_oisMode;
        w.delayLineErrorMean[0] = m_oisFrameErrorMean[0];
        w.delayLineErrorMean[1] = m_oisFrameErrorMean[1];
        w.meanTorvexCurrent = m_pOisDevice->OisGetMeanTorvexCurrent();
        w.gravityOffset[0] = m_oisGravityOffset[0];
        w.gravityOffset[1] = m_oisGravityOffset[1];
        // The tick count is cast to a signed type so that a negative sum divides as signed: -512
        // over 4 ticks gives -128. No ticks gives 0.
        for (int a = 0; a < 2; a++)
            w.meanOisPosition[a] =
                m_oisTickCount
                    ? Saturate32(m_oisFrameSums.position[a] / static_cast<int64_t>(m_oisTickCount))
                    : 0;
    }
    if (!m_pAfDevice)
        return;
    const sApsStepStats& st = m_apsStepStats;
    const sApsFrameSums& f = m_apsFrameSums;
    const int64_t n = st.steps;
    // No steps gives 0 instead of a division by zero; apsWordsValid below tells that 0 apart from
    // a measured one.
    const auto mean = [n](int64_t sum) { return n ? static_cast<uint32_t>(sum / n) : 0u; };
    w.meanPosition =
        n ? actuator::SaturatingInt(static_cast<double>(st.sumPosition) / static_cast<double>(n))
          : 0;
    w.meanObjectDistance = mean(f.objectDistance);
    w.meanEfl = mean(f.efl);
    w.meanOpticalFocus = mean(f.opticalFocus);
    // Stored with 16 fraction bits: a sum of 100 over 4 steps is a mean of 25, written as 1638400.
    w.meanTemperature = n ? actuator::SaturatingInt(static_cast<double>(f.temperature) /
                                                    static_cast<double>(n) * 65536)
                          : 0;
    // Scales by 256 / 1000 in integers: 1000 becomes 256. The multiplication has to come first,
    // because 100 / 125 would already be 0 while 100 * 32 / 125 gives 25.
    w.meanDdf = mean(f.ddf) * 32 / 125;
    w.meanDdfCopy = w.meanDdf;
    // The actuator's own words, passed on as it gives them.
    w.actuatorWord = static_cast<uint32_t>(m_pAfDevice->ApsPositionStatusGet());
    w.actuatorValue = m_pAfDevice->ApsTrackedValueGet();
    w.apsRequestedMode = m_apsRequestedMode;
    w.apsRunMode = ApsRunModeGet();
    // Starts at zero so that an estimate the device does not write is reported as 0. The first two
    // values are passed on.
    float z[3] = {};
    m_pAfDevice->ApsGetZOffsetEst(&z[0], &z[1], &z[2]);
    w.zOffsetEstimate = actuator::SaturatingInt(z[0]);
    w.zOffsetEstimate2 = actuator::SaturatingInt(z[1]);
    w.apsStatus = m_apsStatus;
    w.meanOlEstimate = mean(f.olEstimate);
    w.meanPosition3 = mean(f.position3);
    w.endStopSearchDone = m_apsEndStopDone ? 1 : 0;
    w.apsWordsValid = n ? 1 : 0;
}

// Starts a new frame's accumulation. The sums and the counts that divide them are cleared
// together; clearing one without the other would falsify the next means. The miss counts go too,
// so the warnings at the end of UpdateHostMetaData count afresh.
void CLensCtrlDrv::FrameSumsReset() {
    m_oisTickCount = 0;
    m_apsTickCount = 0;
    m_oisMissCount = 0;
    m_apsMissCount = 0;
    m_motionSamplesInFrame = 0;
    m_oisErrorSum[0] = m_oisErrorSum[1] = 0;
    m_oisErrorCount = 0;
    m_oisFrameSums = {};
    // The motion record is reset field by field, not as a whole, so anything else it holds carries
    // over into the next frame.
    ApsMotion& m = m_apsMotion;
    m.accelerationSum = m.accelerationSquares = 0;
    m.rotationSum = m.rotationSquares = 0;
    // Low starts above high so that the first sample within ±100 can become both the minimum and
    // the maximum.
    m.accelerationLow = m.rotationLow = 100;
    m.accelerationHigh = m.rotationHigh = -100;
    m.samples = 0;
    m.gravitySum[0] = m.gravitySum[1] = m.gravitySum[2] = 0;
    ApsFrameStatsClear();
}

// Returns 0 and sets index to the last sample not later than t, or returns 1 and leaves index
// alone. With samples at 100, 200 and 300, t = 250 gives index 1 and t = 50 fails. An empty ring
// fails as well, with a warning.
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
        // Relies on the sample type beginning with its 64-bit time code. The bytes are copied
        // because the untyped pointer promises neither type nor alignment.
        std::memcpy(&first, samples, sizeof(first));
        KFX_WARN("%s: %s: ts %f lower than lowest %f", Name(), "FindLastSampleByTs", MsOf(t),
                 MsOf(first));
        return 1;
    }
    index = *last;
    return 0;
}

// One of the log counters' 8-bit fields, at `shift`, counts on and wraps within its byte.
static void CountInByte(uint32_t& word, unsigned shift) {
    // The mask stops a carry into the neighbouring counter: 0x00FF0100 counted at shift 16 becomes
    // 0x00000100, with the byte at shift 8 unchanged.
    const uint32_t count = ((word >> shift) + 1) & 0xFFu;
    word = (word & ~(0xFFu << shift)) | count << shift;
}

// Words 0 and 2 of m_metaLogMarks each pack four byte counters, for the stabiliser block and the
// focus block: missing host at bit 24, missing ring at 16, disabled at 8, and at 0 the deliveries
// that UpdateHostMetaData counts. Words 1 and 3 add up the samples delivered.
void CLensCtrlDrv::CountMetaLogConditions(bool noHost) {
    const bool rings[2] = {m_pOisRing != nullptr, m_pApsRing != nullptr};
    const bool enabled[2] = {m_oisMetaEnable, m_apsMetaEnable};
    for (int k = 0; k < 2; k++) {
        uint32_t& word = m_metaLogMarks[2 * k];
        if (noHost)
            CountInByte(word, 24);
        if (!rings[k])
            CountInByte(word, 16);
        if (!enabled[k])
            CountInByte(word, 8);
    }
}

// Drains the rings into one frame's host record, then adds the statistics and lens words. It
// consumes what it delivers, so a second call for the same frame does not repeat it;
// CopyHostMetaData serves that purpose. A null host is the one case that returns 1.
int CLensCtrlDrv::UpdateHostMetaData(uint8_t* host, size_t bytes, uint64_t frameTime) {
    // Done before the null check, since a missing host is one of the conditions counted.
    if (m_metaLogCollect)
        CountMetaLogConditions(host == nullptr);
    if (!host) {
        KFX_ERROR("%s: %s: NULL host metadata pointer!", Name(), "UpdateHostMetaData");
        return 1;
    }
    // The stabiliser and motion block: the ring's samples up to the frame's time.
    sCIspMetaDataSharedOis* ring = m_pOisRing.get();
    auto* section = SectionOf<sCIspMetaDataSharedOis>(host, bytes);
    // If a part is missing or disabled the section is left as the host had it and the ring keeps
    // its samples.
    if (ring && m_oisMetaEnable && m_pOisDevice && section) {
        uint16_t last = 0;
        // Zeroed before the search, so that a failed search tells the host of no samples and not
        // of a count left in its buffer. The section's type is still written below.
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
            CountInByte(m_metaLogMarks[0], 0);
            m_metaLogMarks[1] += section->oisCount;
        }
    }
    // The focus loop's steps up to the frame's time, whole and reduced.
    sCIspMetaDataSharedAps* aps = m_pApsRing.get();
    auto* apsSection = SectionOf<sCIspMetaDataSharedAps>(host, bytes);
    // The whole and the reduced ring have their own enable flag, count and search, so either can
    // be delivered without the other.
    if (aps && m_apsMetaEnable && m_pAfDevice && apsSection) {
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
            CountInByte(m_metaLogMarks[2], 0);
            m_metaLogMarks[3] += apsSection->count;
        }
    }
    sCIspMetaDataSharedApsReduced* reduced = m_pApsReducedRing.get();
    auto* reducedSection = SectionOf<sCIspMetaDataSharedApsReduced>(host, bytes);
    if (reduced && m_apsReducedMetaEnable && m_pAfDevice && reducedSection) {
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
        // The record is emptied even when the host has no such section; that frame's statistics
        // are then dropped and do not leak into the next frame.
        if (auto* stats = SectionOf<sCIspApsStats>(host, bytes)) {
            *stats = *m_pApsStats;
            // Set after the assignment, which overwrites the whole section, type included.
            stats->type = sCIspApsStats::kType;
        }
        *m_pApsStats = {};
    }
    if (m_statsMetaEnable && m_pOisDevice) {
        if (auto* stats = SectionOf<sCIspOisStats>(host, bytes)) {
            *stats = *m_pOisStats;
            stats->type = sCIspOisStats::kType;
        }
        *m_pOisStats = {};
    }
    // The motion statistics depend on the enable flag alone, not on a stabiliser or focus device.
    if (m_statsMetaEnable) {
        if (auto* stats = SectionOf<sCIspMotionStats>(host, bytes)) {
            *stats = *m_pMotionStats;
            stats->type = sCIspMotionStats::kType;
        }
        *m_pMotionStats = {};
    }
    if (uint8_t* input = SectionBytes(host, bytes, eCISPMetaDataField::Input)) {
        sCIspLensWords words;
        // The current words are read out, merged and written back, so that those CopyLensWords
        // does not own survive. The byte copies avoid assuming that the section is aligned for the
        // struct.
        std::memcpy(&words, input + sCIspLensWords::kOffset, sizeof(words));
        CopyLensWords(words, *m_pInternalMeta, m_pOisDevice != nullptr, m_pAfDevice != nullptr);
        // Applied to the host's copy after the merge, because CopyLensWords would overwrite it;
        // UpdateInternalMetaData does the same for its own copy.
        if (m_pOisDevice)
            OisUpdateTorvexStatus(words.oisStatus);
        std::memcpy(input + sCIspLensWords::kOffset, &words, sizeof(words));
    }
    // Each handled thermal shutdown reaches the host in one frame.
    if (uint8_t* af = SectionBytes(host, bytes, eCISPMetaDataField::AF)) {
        af[kHostThermalShutdownOffset] = m_tsdActive ? 1 : 0;
        // Cleared only once an AF section has taken it; a record without that section leaves the
        // shutdown pending for a later frame.
        m_tsdActive = false;
    }
    // The fourth miss is the first to be reported. The counters are read here but not cleared.
    if (m_oisMissCount > 3)
        KFX_ERROR("%s: Too many OIS sensor read misses(%hu)! \n", Name(), m_oisMissCount);
    if (m_apsMissCount > 3)
        KFX_ERROR("%s: Too many APS sensor read misses(%hu)! \n", Name(), m_apsMissCount);
    return 0;
}

// Carries the driver's sections from one host record to another without touching the rings or the
// pending statistics. It uses the same enable flags and devices as UpdateHostMetaData, and a
// section absent from either record is skipped.
int CLensCtrlDrv::CopyHostMetaData(uint8_t* dst, size_t dstBytes, const uint8_t* src,
                                   size_t srcBytes) {
    if (!dst || !src) {
        KFX_ERROR("%s: %s: NULL host metadata pointer!", Name(), "CopyHostMetaData");
        return 1;
    }
    // The section helpers take a mutable buffer; the source is only read through this pointer.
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
    if (m_statsMetaEnable && m_pOisDevice) {
        auto* to = SectionOf<sCIspOisStats>(dst, dstBytes);
        const auto* section = SectionOf<sCIspOisStats>(from, srcBytes);
        if (to && section)
            *to = *section;
    }
    if (m_statsMetaEnable) {
        auto* to = SectionOf<sCIspMotionStats>(dst, dstBytes);
        const auto* section = SectionOf<sCIspMotionStats>(from, srcBytes);
        if (to && section)
            *to = *section;
    }
    uint8_t* toInput = SectionBytes(dst, dstBytes, eCISPMetaDataField::Input);
    const uint8_t* fromInput = SectionBytes(from, srcBytes, eCISPMetaDataField::Input);
    if (toInput && fromInput) {
        // The destination's words are loaded first so that those the driver does not own keep the
        // destination's values. The stabiliser status is taken from the source as it stands.
        sCIspLensWords words, source;
        std::memcpy(&words, toInput + sCIspLensWords::kOffset, sizeof(words));
        std::memcpy(&source, fromInput + sCIspLensWords::kOffset, sizeof(source));
        CopyLensWords(words, source, m_pOisDevice != nullptr, m_pAfDevice != nullptr);
        std::memcpy(toInput + sCIspLensWords::kOffset, &words, sizeof(words));
    }
    uint8_t* toAf = SectionBytes(dst, dstBytes, eCISPMetaDataField::AF);
    const uint8_t* fromAf = SectionBytes(from, srcBytes, eCISPMetaDataField::AF);
    // Copies the reported byte itself; m_tsdActive is neither consulted nor cleared, so a newer
    // shutdown still waits for UpdateHostMetaData.
    if (toAf && fromAf)
        toAf[kHostThermalShutdownOffset] = fromAf[kHostThermalShutdownOffset];
    return 0;
}

// Passes the words gathered by FrameWordsFill and the status methods into the frame's internal
// metadata. It changes nothing in m_pInternalMeta, so its order relative to UpdateHostMetaData
// does not affect those words.
void CLensCtrlDrv::UpdateInternalMetaData(sMetaData* meta) {
    if (!meta)
        return;
    meta->lens.oisMode = m_pInternalMeta->oisMode;
    meta->lens.oisStatus = m_pInternalMeta->oisStatus;
    if (m_pOisDevice)
        OisUpdateTorvexStatus(meta->lens.oisStatus);
    meta->lens.frameStatus = m_pInternalMeta->frameStatus;
    meta->lens.boost = m_pInternalMeta->boost;
    if (m_pOisDevice) {
        meta->lens.meanTorvexCurrent = m_pInternalMeta->meanTorvexCurrent;
        for (int a = 0; a < 2; a++) {
            meta->lens.delayLineErrorMean[a] = m_pInternalMeta->delayLineErrorMean[a];
            meta->lens.gravityOffset[a] = m_pInternalMeta->gravityOffset[a];
            // The same mean goes to two places in the metadata, which must be kept in step.
            meta->meanOisPosition[a] = m_pInternalMeta->meanOisPosition[a];
            meta->lensMeans.oisPosition[a] = m_pInternalMeta->meanOisPosition[a];
        }
    }
    // Without a focus device the distance already in the metadata is left as it is.
    if (m_pAfDevice)
        meta->lensMeans.objectDistance = m_pInternalMeta->meanObjectDistance;
}
