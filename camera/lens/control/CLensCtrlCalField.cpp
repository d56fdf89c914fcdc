// The field end-stop calibration: the focus actuator is swept open-loop across its range, the
// sensor's step edge where the lens meets its stop becomes the actuator's new raw offset, and the
// lens's rest position joins a running fit against gravity that the host keeps between runs.
// The sweep holds the lens controller's task (about 5 ms a step).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/control/lens_calibration_math.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {

// Sizes the sweep's arrays. Both plans span 995 drive units, so at 5 units a step a sweep takes
// 995 / 5 = 199 samples and just fits; a longer span or a finer step needs a larger value, or the
// loop stops short of the plan's end.
constexpr int kSweepSamples = 200;
constexpr int kSweepStep = 5;
constexpr uint16_t kFieldCalVersion = 2;
constexpr int kEdgeWordLimit = 1500;
constexpr int32_t kEndStopShiftLimit = 25600;  // 100 um
constexpr int kSensorSumLimit = 10001;
// The result's flags.
constexpr uint32_t kFlagEdgeWords = 0x4;     // W or E at the edge beyond 1500
constexpr uint32_t kFlagEndStopShift = 0x8;  // the edge 100 um off the actuator's bottom stop
// No edge was learnt (none in the sweep, or no sensor to sweep): the record's edge words are not a
// calibration, and handing it back is refused.
constexpr uint32_t kFlagNoEdge = 0x200;

// The sweep runs downwards from start and never drives end itself: 1024 to 29 finishes at 34, and
// 0 to -995 at -990.
struct SweepPlan {
    short start, end;
    float divisor;
    bool adjacentLens;  // the neighbouring camera's stabiliser position applies
};

SweepPlan PlanFor(int project) {
    if (project == 14 || project == 26)
        return {1024, 29, -0.6839277f, true};
    return {0, -995, -0.7327797f, false};
}

}  // namespace

// Returns the edge's index into the sweep's arrays, or a negative value, which the caller takes as
// no edge.
int CLensCtrlDrv::Convolution(const float* samples, int count, float divisor) {
    if (count < 0 || count > kSweepSamples)
        return -1;
    float out[kSweepSamples];
    lens_cal::EdgeFilter(samples, count, divisor, out);
    // The sweep's filter paces itself at a tick a sample, as the sweep did.
    for (int j = 0; j < count; j++)
        kfx::os::TaskDelay(1);
    return lens_cal::EdgeIndex(out, count);
}

int CLensCtrlDrv::ApsFieldCalibration(sLCApsFieldCalibration* out) {
    if (!m_pAfDevice->ApsAvailable())
        return 0;
    *out = {};
    return FieldEndstopCalibration(out);
}

int CLensCtrlDrv::ApsFieldCalibrationSet(const sLCApsFieldCalibration& record) {
    // A missing sensor, another module's record and an unavailable focus sensor all return the
    // same 0 as success, so the result does not tell whether the record was applied.
    if (!m_pSensor)
        return 0;
    sCImageSensorInfo info{};
    m_pSensor->InfoGet(&info);
    // Both strings are bounded by the record's 18 bytes, with or without their terminator.
    if (std::strncmp(info.module.moduleSerialNumString, record.moduleId, kLensModuleIdBytes) != 0 ||
        !m_pAfDevice->ApsAvailable())
        return 0;
    if ((record.flags & kFlagNoEdge) != 0)
        return -1;
    // The stored temperature is in 1/256 degree: 6528 goes back as 25.5.
    m_pAfDevice->SetRecalibratedApsRawOffsetValue(
        record.edgeW, record.edgeE, static_cast<float>(record.temperature) / 256, record.edgeDrive,
        record.oisX, record.oisY, false);
    // The whole record is kept, since the next run resumes the gravity fit from its sums and point
    // count.
    m_fieldCal = record;
    return 0;
}

int CLensCtrlDrv::FieldEndstopCalibration(sLCApsFieldCalibration* result) {
    CAutoFocusDevice* af = m_pAfDevice;
    COisDevice* ois = m_pOisDevice;
    sApsCalData cal{};
    af->APSCalibrationDataGet(&cal);
    const SweepPlan plan = PlanFor(m_pSensor ? m_pSensor->GetProjectID() : 0);
    // Starting values only: where there is a stabiliser its own readings replace them below, so
    // the neighbour's position counts just for a module without one.
    int oisX = plan.adjacentLens ? m_adjacentLensPosition[0] : 0;
    int oisY = plan.adjacentLens ? m_adjacentLensPosition[1] : 0;
    const float t = CalibrationTemperature(result->moduleId);
    ApsRunModeSet(kApsModeOpenLoop2);

    int status = 0;
    short edgeW = 0, edgeE = 0, edgeDrive = 0;
    bool learnt = false;
    int positionA = 0, positionB = 0, positionC = 0, positionD = 0;
    int32_t bottomEndStop = 0;
    int32_t neutral = 0;
    float gravityTerm = 0;
    bool overSum = false;
    if (af->ApsAvailable()) {
        af->SetAPSBias(true);
        if (ois)
            af->SetOISBias(true);
        af->Reset();
        af->Start();
        af->ApsSetRawActuatorValue(plan.start);
        kfx::os::TaskDelay(50);
        af->APSCalibrationDataGet(&cal);
        neutral = af->ApsGetNeutralPositionValue(false);
        gravityTerm = std::fabs(cal.gravityTerm);
        auto read = [&](short* w, short* e, bool refresh) {
            if (ois) {
                short h1 = 0, h2 = 0;
                ois->OisGetRawSensorMeasurement(&h1, &h2, refresh, w, e);
            } else {
                af->ApsGetRawSensorMeasurement(w, e, nullptr, refresh);
            }
        };
        short w0 = 0, e0 = 0;
        read(&w0, &e0, true);
        if (ois)
            ois->OisGetPosition(&oisX, &oisY, false);

        // The sweep, from the start drive towards the stop.
        short W[kSweepSamples] = {}, E[kSweepSamples] = {}, D[kSweepSamples] = {};
        float sample[kSweepSamples] = {};
        int count = 0;
        for (int drive = plan.start; drive > plan.end && count < kSweepSamples;
             drive -= kSweepStep) {
            af->ApsSetRawActuatorValue(static_cast<short>(drive));
            short w = 0, e = 0;
            read(&w, &e, true);
            // The polarity picks sum or difference, and the sensor-sum check after the sweep takes
            // the other one. With w = 300 and e = 200, a set polarity gives v = 500 and a sample
            // of 250 less the correction; a clear one gives 100, and 50 less the correction.
            const int v = af->ApsSensorPolarityGet() ? w + e : w - e;
            W[count] = w, E[count] = e, D[count] = static_cast<short>(drive);
            sample[count] = static_cast<float>(v) * 0.5f - af->ApsBzCorrection(drive);
            kfx::os::TaskDelay(5);
            if (m_apsCalVerbose) {
                int z = 0;
                af->APSDeltaGetPosition(&z, oisX, oisY, 0.0f, false, true);
                CLogger::Print(
                    "Field Cal APS_W:%6d   APS_E:%6d   DAC:%6d   APSD_BZ:%.2f   Ze:%.2f\n", w, e,
                    drive, static_cast<double>(sample[count]), z / 256.0);
            }
            count++;
        }
        af->ApsSetRawActuatorValue(plan.start);
        kfx::os::TaskDelay(50);
        if (ois) {
            // The read is triggered first because the measurement below is asked not to refresh.
            // Of the two position calls the later one settles oisX and oisY for the conversions
            // that follow.
            ois->OisTriggerPositionRead();
            short h1 = 0, h2 = 0, w = 0, e = 0;
            ois->OisGetRawSensorMeasurement(&h1, &h2, false, &w, &e);
            ois->OisGetPosition(&oisX, &oisY, false);
            ois->OisGetLastPositionWoFudge(&oisX, &oisY);
        }

        const int k = Convolution(sample, count, plan.divisor);
        // Converts recorded words and a drive into a position under the offset in force at the
        // call, so one edge can be compared before and after each change of offset.
        auto position = [&](short w, short e, short drive) {
            af->SetAPSRaw(w, e, t);
            af->ApsSetRawActuatorValueManual(drive);
            int z = 0;
            af->APSDeltaGetPosition(&z, oisX, oisY, 0.0f, false, true);
            return z;
        };
        auto retireEndStopOffset = [af]() {
            af->ApsPreviousEndStopOffsetSet(af->ApsEndStopOffsetGet());
            af->ApsEndStopOffsetSet(0);
        };
        if (k < 0) {
            // No edge in the sweep: nothing is learnt, and the actuator keeps its calibration.
            status = -1;
        } else {
            learnt = true;
            edgeW = W[k], edgeE = E[k], edgeDrive = D[k];
            retireEndStopOffset();
            // positionA is the edge under the raw offset the run found, so it has to be taken
            // before the first recalibration below. Its distance from the bottom stop decides
            // kFlagEndStopShift.
            positionA = position(edgeW, edgeE, edgeDrive);
            bottomEndStop = af->ApsBottomEndStopGet();
            const ApsRecalibration& r = m_apsRecal;
            // The stored recalibration uses the same argument places as the new edge further down:
            // word[1] for W, word[0] for E, gain[0] for the temperature, word[2] for the drive.
            // Its stabiliser position is scaled by 256 to match oisX and oisY.
            af->SetRecalibratedApsRawOffsetValue(
                static_cast<short>(r.word[1]), static_cast<short>(r.word[0]), r.gain[0],
                static_cast<short>(r.word[2]), actuator::SaturatingInt(r.oisX * 256),
                actuator::SaturatingInt(r.oisY * 256), true);
            positionB = position(edgeW, edgeE, edgeDrive);
            retireEndStopOffset();
            // Applied last, so that the new edge is the offset left in force. positionC then loads
            // no words of its own: it relies on the edge's, set for positionB.
            af->SetRecalibratedApsRawOffsetValue(edgeW, edgeE, t, edgeDrive, oisX, oisY, false);
            int z = 0;
            af->APSDeltaGetPosition(&z, oisX, oisY, 0.0f, false, true);
            positionC = z;
        }
        // The words read before the sweep, converted under the new offset, or under the old
        // calibration when no edge was found. This is the point that enters the gravity fit.
        positionD = position(w0, e0, plan.start);
        af->SetAPSBias(false);
        if (ois)
            af->SetOISBias(false);
        const int sum = af->ApsSensorPolarityGet() ? edgeW - edgeE : edgeW + edgeE;
        overSum = std::abs(sum) > kSensorSumLimit;
    }

    // The rest position against gravity.
    _sVector3d g{};
    // Without a motion service, or when its read fails, gz is 0 and the point enters the fit at 1
    // - gz = 1.
    const float gz =
        CMotionService::instance && CMotionService::instance->GetGravityByTs(0, &g, false) == 0
            ? static_cast<float>(g.z)
            : 0.0f;
    lens_cal::GravityFit fit;
    if (m_fieldCal.points == 0) {
        fit.Prime(static_cast<float>(neutral) / 256, gravityTerm);
        // Only the primed sums are stored here, before this run's point. The extended fit goes out
        // in the result alone, so another run starts from the same sums unless the host hands the
        // record back.
        sLCApsFieldCalibration& k = m_fieldCal;
        k.m00 = fit.m00, k.m01 = fit.m01, k.m10 = fit.m10, k.m11 = fit.m11;
        k.r0 = fit.r0, k.r1 = fit.r1, k.points = fit.n;
    } else {
        const sLCApsFieldCalibration& k = m_fieldCal;
        fit = {k.m00, k.m01, k.m10, k.m11, k.r0, k.r1, k.points};
    }
    // gz = 1 falls at 0 and gz = -1 at 2, so a is the rest position at gz = 1 and 2 * b the change
    // when the module is turned over. With b = 3 the swing is 6 um, stored as 1536.
    fit.Add(1 - gz, static_cast<float>(positionD) / 256);
    float a = 0, b = 0;
    fit.Solve(&a, &b);

    sLCApsFieldCalibration& r = *result;
    r.version = kFieldCalVersion;
    r.edgeE = edgeE;
    r.edgeW = edgeW;
    r.edgeDrive = edgeDrive;
    r.temperature =
        static_cast<int16_t>(std::clamp(actuator::SaturatingInt(t * 256), -32768, 32767));
    r.oisX = oisX;
    r.oisY = oisY;
    r.positionA = positionA;
    r.bottomEndStop = bottomEndStop;
    r.positionC = positionC;
    r.positionB = positionB;
    r.gravityZ = actuator::SaturatingInt(gz * 65536.0);
    r.m00 = fit.m00, r.m01 = fit.m01, r.m10 = fit.m10, r.m11 = fit.m11;
    r.r0 = fit.r0, r.r1 = fit.r1;
    r.points = fit.n;
    r.gravitySwing = 2 * b * 256;
    r.restPosition = a * 256;
    r.restFromNeutral = a * 256 - static_cast<float>(neutral);
    const int edgeSum = af->ApsSensorPolarityGet() ? edgeW - edgeE : edgeW + edgeE;
    r.edgeHalfSum = static_cast<float>(edgeSum / 2);
    r.gravitySwingDelta = 2 * b * 256 - gravityTerm * 256;
    uint32_t flags = 0;
    if (std::abs(edgeW) > kEdgeWordLimit || std::abs(edgeE) > kEdgeWordLimit)
        flags |= kFlagEdgeWords;
    // Taken in 64 bits, because the difference of two distant 32-bit positions could overflow.
    // Exactly 100 um does not raise the flag.
    if (std::abs(int64_t{positionA} - bottomEndStop) > kEndStopShiftLimit)
        flags |= kFlagEndStopShift;
    if (t > 65.0f || t < 0)
        flags |= kLensCalTemperature;
    if (overSum)
        flags |= kLensCalSensorSum;
    if (!learnt)
        flags |= kFlagNoEdge;
    r.flags = flags;
    return status;
}
