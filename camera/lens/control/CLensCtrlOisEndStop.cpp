// The stabiliser's end-stop measurement: each axis is driven outward in 5 um steps until its coil
// drive saturates, the lens settles against the stop, and where it rests is compared with the
// module's calibration. It holds the lens controller's task for the whole sweep.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/abi/tvx_endstop_calibration.h"
#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/common/util/chip_id.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr int32_t kStep = 1280;        // 5 um
constexpr int32_t kSweepEnd = 101120;  // the last target of a sweep
constexpr int32_t kNoTurn = 102400;    // 400 um: an axis that never saturated
constexpr int16_t kSaturatedDrive = 1020;
constexpr int kSettleReads = 150;
constexpr int32_t kStopTolerance = 25600;  // 100 um
constexpr float kMovedAcceleration = 1.2f;
constexpr uint32_t kDevicePower = 3;

struct Read {
    int32_t x, y;
    bool saturated;
};

}  // namespace

// One step of the sweep: move, wait a tick, read where the lens is and what the coils take.
static Read EndStopStep(COisDevice* ois, int32_t x, int32_t y, bool move) {
    if (move) {
        int dx = 0, dy = 0;
        ois->OisMoveToPosition(x, y, &dx, &dy);
    }
    kfx::os::TaskDelay(1);
    short h1 = 0, h2 = 0;
    ois->OisGetRawSensorMeasurement(&h1, &h2, true, nullptr, nullptr);
    int px = 0, py = 0;
    ois->OisGetPosition(&px, &py, false);
    short b1 = 0, b2 = 0;
    ois->OisGetRawActuatorValue(&b1, &b2);
    return {px, py, std::abs(b1) > kSaturatedDrive || std::abs(b2) > kSaturatedDrive};
}

bool CLensCtrlDrv::EndStopDeviceMoved() {
    CMotionService* motion = CMotionService::instance;
    uint64_t newest = 0;
    if (!motion || !motion->GetLatestIndex(&newest))
        return false;
    float largest = 0;
    for (uint64_t n = m_motionCheckIndex; n <= newest && m_motionCheckIndex <= newest; n++) {
        const sMotionDataMeta* s = motion->GetRawMotionDataByIndex(n);
        if (!s)
            continue;
        for (const float a : {s->acceleration.x, s->acceleration.y, s->acceleration.z})
            largest = std::max(largest, std::fabs(a));
    }
    m_motionCheckIndex = newest;
    return largest > kMovedAcceleration;
}

void CLensCtrlDrv::TorvexEndStopCal(sLCTvxEndStopCalibration* result) {
    const bool power = ChipIDGet() == kChipId9 && CPowerSupply::instance;
    if (power) {
        CPowerSupply::instance->TurnOnDevicePower(kDevicePower);
        kfx::os::TaskDelay(20);
    }
    float t = 0;
    sCImageSensorInfo info{};
    if (m_pSensor) {
        m_pSensor->TemperatureReadForce(true);
        m_pSensor->SensorTemperatureReadGet();
        kfx::os::TaskDelay(10);
        t = m_pSensor->SensorTemperatureReadGet();
        m_pSensor->TemperatureReadForce(false);
        m_pSensor->InfoGet(&info);
    }
    sOisCalData cal{};
    ApsRunModeSet(static_cast<eLCAbsolutePositionSystemMode>(2));
    int32_t measured[4] = {};
    const bool run = m_pOisDevice && m_pAfDevice && m_pAfDevice->ApsAvailable();
    // Every way out leaves the coils undriven and gives the supply back.
    const auto restore = [&] {
        if (run) {
            m_pOisDevice->OisSetRawActuatorValue(0, 0);
            kfx::os::TaskDelay(10);
            m_pAfDevice->SetAPSBias(false);
            m_pOisDevice->SetOISBias(false);
        }
        if (power)
            CPowerSupply::instance->TurnOffDevicePower(kDevicePower);
    };
    if (run) {
        m_pAfDevice->SetAPSBias(true);
        m_pOisDevice->SetOISBias(true);
        m_pOisDevice->OisCalibrationDataGet(&cal);
        m_pAfDevice->Reset();
        m_pAfDevice->Start();
        m_pOisDevice->TorvexBoostEnable(true);
        m_pAfDevice->ApsSetRawActuatorValue(0);
        int32_t lastNegativeY = 0;
        for (int axis = 0; axis < 2; axis++) {
            const auto at = [axis](int32_t v) {
                return axis == 0 ? std::pair{v, 0} : std::pair{0, v};
            };
            const auto settle = [&] {
                Read r{};
                for (int k = 0; k < kSettleReads; k++)
                    r = EndStopStep(m_pOisDevice, 0, 0, false);
                return axis == 0 ? r.x : r.y;
            };
            // Outward to the positive stop: the first saturating target is the turning point.
            int32_t turn = kNoTurn;
            for (int32_t v = 0; v <= kSweepEnd; v += kStep) {
                const auto [x, y] = at(v);
                if (EndStopStep(m_pOisDevice, x, y, true).saturated) {
                    turn = v;
                    break;
                }
            }
            measured[2 * axis] = settle();
            if (EndStopDeviceMoved()) {
                result->flags = sLCTvxEndStopCalibration::kDeviceMoved;
                restore();
                return;
            }
            // Back across to the negative one.
            int32_t v = turn - 2 * kStep;
            for (;; v -= kStep) {
                const auto [x, y] = at(v);
                if (EndStopStep(m_pOisDevice, x, y, true).saturated || v <= -kSweepEnd)
                    break;
            }
            if (axis == 1)
                lastNegativeY = v;
            measured[2 * axis + 1] = settle();
            if (EndStopDeviceMoved()) {
                result->flags = sLCTvxEndStopCalibration::kDeviceMoved;
                restore();
                return;
            }
        }
        // Bring y back toward the centre.
        for (int32_t v = lastNegativeY; lastNegativeY < 0; v += kStep)
            if (EndStopStep(m_pOisDevice, 0, v, true).saturated || v >= -kStep)
                break;
    }
    restore();
    const int32_t stops[4] = {cal.hardStopPX, cal.hardStopNX, cal.hardStopPY, cal.hardStopNY};
    uint32_t flags = 0;
    for (int k = 0; k < 4; k++) {
        result->measured[k] = measured[k];
        // The stops come from the module's memory: the difference is taken wide and saturated.
        const int64_t d = int64_t{stops[k]} - measured[k];
        result->difference[k] = static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
        if (std::llabs(d) > kStopTolerance)
            flags |= sLCTvxEndStopCalibration::kStopsDiffer;
    }
    static_assert(sizeof(info.module.moduleSerialNumString) == sizeof(result->module));
    std::memcpy(result->module, info.module.moduleSerialNumString, sizeof(result->module));
    if (t > 65.0f || t < 0.0f)
        flags |= sLCTvxEndStopCalibration::kTemperature;
    result->flags = flags;
}

int CLensCtrlDrv::TvxEndStopCalibration(sLCTvxEndStopCalibration* out) {
    if (!out || !m_pAfDevice || !m_pAfDevice->ApsAvailable())
        return -1;
    sLCTvxEndStopCalibration result{};
    TorvexEndStopCal(&result);
    *out = result;
    return 0;
}

int CLensCtrlDrv::TvxEndStopCalibrationSet(const sLCTvxEndStopCalibration&) {
    // The module keeps its calibrated stops: a stored measurement changes nothing.
    return 0;
}
