// The plant identification of the focus actuator and of the stabiliser: a step and a sine drive
// open-loop, sampled every kernel tick, give the resonance frequency and gain (from the step's
// first two peaks, then refined on a fine spectrum of its impulse response) and the tracking
// sensitivity; a module with a damping gel also gets a two-pole fit of the gel's slow response.
// The measurement holds the lens controller's task for about a second.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/control/calibration_power.h"
#include "camera/lens/control/lens_calibration_math.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr int kRestSamples = 200;
constexpr int kStepSamples = 400;
constexpr int kSineSamples = 400;
// Both windows are the last 32 samples, when the lens has had the longest time to settle: 168 to
// 199 of the 200 at rest, and 368 to 399 of the 400 after the step.
constexpr int kLevelFrom = 168;  // the rest level's window, and the step's from 368
constexpr int kLevelCount = 32;
constexpr int kStepDrive = 100;
constexpr float kMotionLimit = 1.2f;
constexpr float kGainFlagLimit = 5.0f;
constexpr float kFrequencyFlagLimit = 10.0f;  // Hz
constexpr float kHotLimit = 65.0f;            // degrees
constexpr int32_t kSensorSumLimit = 10001;
constexpr float kGelFailed = 9999.0f;

int BaseDrive(const CImageSensor* sensor) {
    const int project = sensor ? sensor->GetProjectID() : 0;
    return project == 14 || project == 26 ? 1024 : 0;
}

// The caller must leave 32 samples from index from onwards. The sum is 64 bits wide so that large
// positions cannot overflow it, and the division drops the fraction.
int32_t Level(const int32_t* y, int from) {
    int64_t sum = 0;
    for (int i = from; i < from + kLevelCount; i++)
        sum += y[i];
    return static_cast<int32_t>(sum / kLevelCount);
}

uint32_t TemperatureFlag(float t, bool coldToo) {
    // The conditional applies to the whole test: above 65, or below 0 when coldToo is set. Exactly
    // 0, which is also what CalibrationTemperature returns without a sensor, raises nothing.
    return t > kHotLimit || (coldToo && t < 0) ? kLensCalTemperature : 0;
}

}  // namespace

// ---- What the calibrations share ----------------------------------------------------------------

bool CLensCtrlDrv::CalibrationMotionCheck() {
    // True means the measurement may go on, which is also the answer when there is no motion
    // service or no sample. Each call looks at the samples since the previous call, so it belongs
    // at the end of a phase, to judge that phase.
    CMotionService* motion = CMotionService::instance;
    uint64_t newest = 0;
    if (!motion || !motion->GetLatestIndex(&newest))
        return true;
    float largest = 0;
    if (m_motionCheckIndex <= newest) {
        for (uint64_t n = m_motionCheckIndex; n <= newest; n++) {
            const sMotionDataMeta* s = motion->GetRawMotionDataByIndex(n);
            if (!s)
                continue;
            // Each axis is judged alone, not the length of the vector: (0.1, -1.3, 0.9) gives 1.3,
            // which is over the 1.2 limit.
            for (const double c : {s->acceleration.x, s->acceleration.y, s->acceleration.z})
                largest = std::max(largest, static_cast<float>(std::fabs(c)));
        }
    }
    m_motionCheckIndex = newest;
    return !(largest > kMotionLimit);
}

float CLensCtrlDrv::CalibrationTemperature(char* moduleId) {
    // Without a sensor moduleId is not written, so the callers pass a record that is already
    // zeroed.
    if (!m_pSensor)
        return 0;
    // The first value read is dropped; the one used is taken 10 ticks later, while forced reading
    // is still on.
    m_pSensor->TemperatureReadForce(true);
    (void)m_pSensor->SensorTemperatureReadGet();
    kfx::os::TaskDelay(10);
    const float t = m_pSensor->SensorTemperatureReadGet();
    m_pSensor->TemperatureReadForce(false);
    sCImageSensorInfo info{};
    m_pSensor->InfoGet(&info);
    // A fixed number of bytes is copied, so the id may end without a terminator and has to be
    // compared with a bound.
    if (moduleId)
        std::memcpy(moduleId, info.module.moduleSerialNumString, kLensModuleIdBytes);
    return t;
}

// ---- The focus actuator -------------------------------------------------------------------------

int CLensCtrlDrv::AfIdentCalibration(sLCAfIdentCalibration* out) {
    if (!m_pAfDevice->ApsAvailable())
        return 0;
    sLCAfIdentCalibration result{};
    AFPlantCal(&result);
    *out = result;
    return 0;
}

int CLensCtrlDrv::AfIdentCalibrationSet(const sLCAfIdentCalibration&) const {
    return 0;
}

// Runs three open-loop phases in a fixed order: rest gives the level p0, the step gives p1 and the
// resonance, the sine gives the sensitivity. Each phase ends with a motion check, and when one
// fails the run returns with kLensCalMoved and the measured fields still zero.
void CLensCtrlDrv::AFPlantCal(sLCAfIdentCalibration* result) {
    CAutoFocusDevice* af = m_pAfDevice;
    COisDevice* ois = m_pOisDevice;
    const int base = BaseDrive(m_pSensor);
    sApsCalData cal{};
    af->APSCalibrationDataGet(&cal);
    // It needs its name: an unnamed object would be destroyed at the end of this statement, while
    // this one lives until the function returns, after restore() has run.
    const lens_cal::DevicePower power;
    const float t = CalibrationTemperature(result->moduleId);
    ApsRunModeSet(kApsModeOpenLoop2);
    if (!af->ApsAvailable())
        return;
    const float nominalF = cal.afResFreq;
    const float nominalG = cal.afResGain;

    af->SetAPSBias(true);
    if (ois)
        af->SetOISBias(true);
    af->EnableAFRingingControlSet(0);
    af->Reset();
    af->ARCOnOff(false);
    af->FocusISRCEnableSet(false);
    af->Start();
    float apsGain = 0;
    af->APSGainGet(&apsGain);
    af->ApsSetRawActuatorValue(static_cast<short>(base));
    if (ois) {
        int dx = 0, dy = 0;
        ois->OisMoveToPosition(0, 0, &dx, &dy);
    }
    kfx::os::TaskDelay(50);

    // One sample a tick: the sensor words, through the stabiliser's read when there is one.
    short w = 0, e = 0;
    // sample() reads this by reference for the position conversion, so each phase updates it
    // before it sends the same value to the coil.
    int drive = base;
    auto sample = [&]() {
        kfx::os::TaskDelay(1);
        int x = 0, y = 0;
        if (ois) {
            short h1 = 0, h2 = 0;
            ois->OisGetRawSensorMeasurement(&h1, &h2, true, &w, &e);
            ois->OisGetPosition(&x, &y, false);
            ois->OisGetLastPositionWoFudge(&x, &y);
            short b1 = 0, b2 = 0;
            ois->OisGetRawActuatorValue(&b1, &b2);
        } else {
            af->ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
        }
        af->SetAPSRaw(w, e, t);
        af->ApsSetRawActuatorValueManual(static_cast<short>(drive));
        int p = 0;
        af->APSDeltaGetPosition(&p, x, y, 0.0f, false, true);
        return static_cast<int32_t>(p);
    };
    // Every exit leaves the coil undriven at the base drive and the biases off.
    auto restore = [&]() {
        if (ois)
            ois->OisSetRawActuatorValue(0, 0);
        af->ApsSetRawActuatorValue(static_cast<short>(base));
        kfx::os::TaskDelay(10);
        af->SetAPSBias(false);
        if (ois)
            af->SetOISBias(false);
    };
    auto moved = [&]() {
        if (CalibrationMotionCheck())
            return false;
        result->flags = kLensCalMoved;
        restore();
        return true;
    };

    // 1. At rest.
    int32_t rest[kRestSamples];
    for (int32_t& r : rest)
        r = sample();
    const int32_t p0 = Level(rest, kLevelFrom);
    if (moved())
        return;
    // 2. The step.
    drive = base | kStepDrive;
    af->ApsSetRawActuatorValue(static_cast<short>(drive));
    // y goes to the peak and spectrum functions without a length, so its size is pinned here.
    // Index 0 holds the rest level and index i the sample i ticks after the step.
    static_assert(kStepSamples + 1 <= 401);
    int32_t y[kStepSamples + 1];
    y[0] = p0;
    for (int i = 1; i <= kStepSamples; i++)
        y[i] = sample();
    const int32_t p1 = Level(y + 1, kStepSamples - kLevelCount);
    if (moved())
        return;

    float f = 0;
    const bool peaks = lens_cal::FrequencyFromPeaks(y, p0, p1, &f);
    bool gelRan = false;
    int gelStatus = 1;
    float gel[4] = {};
    // With a gel the spectrum below is searched around the nominal frequency, even when the step's
    // peaks were found and whether or not this fit succeeds.
    if (m_apsDampingGel) {
        gelRan = true;
        float samples[kStepSamples - 1];
        for (int i = 0; i < kStepSamples - 1; i++)
            samples[i] = static_cast<float>(y[i]);
        gelStatus = AFPlantGelCal(samples, kStepSamples - 1, static_cast<float>(p0),
                                  static_cast<float>(p1), nominalF, nominalG, gel);
    }
    // A step without its peaks (the lens never rose above its rest) has no frequency of its
    // own: the spectrum is searched around the nominal one.
    const float centre = gelRan || !peaks ? nominalF : f;
    const lens_cal::Resonance res =
        lens_cal::ResonanceFromSpectrum(y, p0, p1, centre, lens_cal::kFocusSpectrum);
    float gain = nominalG;
    if (res.found) {
        f = res.frequency;
        gain = res.gain;
    } else {
        // When nothing is found the nominal pair is reported, so both deltas come out 0 and
        // neither off-nominal flag is raised.
        f = nominalF;
    }

    // 3. The sensitivity: a 10 Hz sine of 50 drive units.
    lens_cal::Welford d, z;
    for (int i = 0; i < kSineSamples; i++) {
        drive = static_cast<int>(std::sin(2 * std::numbers::pi * 10 * i / 1000.0) * 50 + base);
        af->ApsSetRawActuatorValue(static_cast<short>(drive));
        const int32_t p = sample();
        // At a tick of 1 ms a 10 Hz period takes 100 samples. Three periods let the response
        // become steady, and 300 to 399 are one whole period, so no part of the wave weighs more
        // than another.
        if (i >= 300) {
            d.Add(static_cast<double>(drive));
            z.Add(p / 256.0);
        }
    }
    if (moved())
        return;
    restore();

    const double ratio = z.Rms() > 0 ? d.Rms() / z.Rms() : 0;
    result->gelFitRan = gelRan ? 1 : 0;
    result->frequency = f * 256;
    result->gain = gain * 256;
    // The inverse of ratio is position over drive, which is then divided by apsGain. A drive of 35
    // that moves the lens by 70 um gives 2 um a unit; with an apsGain of 4 that is 0.5, stored as
    // 128.
    result->sensitivity =
        ratio > 0 && apsGain != 0 ? static_cast<float>(1.0 / ratio / apsGain * 256) : 0;
    uint32_t flags = TemperatureFlag(t, true);
    // A nominal gain of 0 leaves the deltas at 0 and their flags clear. Otherwise 80 Hz nominal
    // against 68 measured is a delta of 12, stored as 3072, and over the 10 Hz limit.
    if (nominalG != 0) {
        result->frequencyDelta = (nominalF - f) * 256;
        result->gainDelta = (nominalG - gain) * 256;
        if (std::fabs(nominalG - gain) > kGainFlagLimit)
            flags |= kLensCalGainOff;
        if (std::fabs(nominalF - f) > kFrequencyFlagLimit)
            flags |= kLensCalFrequencyOff;
    }
    if (gelRan) {
        const bool ok = gelStatus == 0;
        // 9999 marks a fit that ran and failed. Without a gel the four fields stay 0, and
        // gelFitRan tells the two cases apart.
        result->gelPoleSmall = ok ? gel[0] : kGelFailed;
        result->gelPoleLarge = ok ? gel[1] : kGelFailed;
        result->gelResidueSmall = ok ? gel[2] : kGelFailed;
        result->gelResidueLarge = ok ? gel[3] : kGelFailed;
    }
    const int sum = af->ApsSensorPolarityGet() ? w - e : w + e;
    if (std::abs(sum) > kSensorSumLimit)
        flags |= kLensCalSensorSum;
    result->flags = flags;
}

int CLensCtrlDrv::AFPlantGelCal(const float* samples, int n, float p0, float p1,
                                float nominalFrequency, float nominalGain, float out[4]) {
    return lens_cal::GelFit(samples, n, p0, p1, nominalFrequency, nominalGain, out);
}

// ---- The stabiliser -----------------------------------------------------------------------------

int CLensCtrlDrv::TvxIdentCalibration(sLCTvxIdentCalibration* out) {
    if (!m_pAfDevice->ApsAvailable())
        return 0;
    sLCTvxIdentCalibration result{};
    TorvexPlantCal(&result);
    *out = result;
    return 0;
}

int CLensCtrlDrv::TvxIdentCalibrationSet(const sLCTvxIdentCalibration&) const {
    return 0;
}

// Measures both axes from the same recordings: rest, a diagonal step, then a circle. f, gain and
// ratio stay 0 until they are measured, and fill() turns them into the record at the end.
void CLensCtrlDrv::TorvexPlantCal(sLCTvxIdentCalibration* result) {
    CAutoFocusDevice* af = m_pAfDevice;
    COisDevice* ois = m_pOisDevice;
    const lens_cal::DevicePower power;
    const float t = CalibrationTemperature(result->moduleId);
    ApsRunModeSet(kApsModeOpenLoop2);
    float f[2] = {}, gain[2] = {}, ratio[2] = {};
    float nominalF[2] = {}, nominalG[2] = {};
    auto fill = [&](uint32_t extra) {
        result->frequencyX = f[0] * 256;
        result->gainX = gain[0] * 256;
        result->ratioX = ratio[0] * 256;
        result->frequencyY = f[1] * 256;
        result->gainY = gain[1] * 256;
        result->ratioY = ratio[1] * 256;
        result->frequencyDeltaX = (nominalF[0] - f[0]) * 256;
        result->gainDeltaX = (nominalG[0] - gain[0]) * 256;
        result->frequencyDeltaY = (nominalF[1] - f[1]) * 256;
        result->gainDeltaY = (nominalG[1] - gain[1]) * 256;
        uint32_t flags = extra | TemperatureFlag(t, false);
        for (int a = 0; a < 2; a++) {
            if (std::fabs(nominalG[a] - gain[a]) > kGainFlagLimit)
                flags |= kLensCalGainOff;
            if (std::fabs(nominalF[a] - f[a]) > kFrequencyFlagLimit)
                flags |= kLensCalFrequencyOff;
        }
        result->flags = flags;
    };
    // The nominal values are still 0 here, so the deltas are 0 too and only the temperature flag
    // can be set.
    if (!af->ApsAvailable() || !ois) {
        fill(0);
        return;
    }
    af->SetAPSBias(true);
    af->SetOISBias(true);
    af->Reset();
    af->Start();
    sOisCalData oisCal{};
    ois->OisCalibrationDataGet(&oisCal);
    for (int a = 0; a < 2; a++) {
        nominalF[a] = oisCal.torvexTerm[a];
        nominalG[a] = oisCal.torvexTerm[2 + a];
    }
    ois->TorvexBoostEnable(true);  // left on afterwards
    af->ApsSetRawActuatorValue(0);
    int dx = 0, dy = 0;
    ois->OisMoveToPosition(0, 0, &dx, &dy);
    kfx::os::TaskDelay(50);

    auto sample = [&](int32_t p[2]) {
        kfx::os::TaskDelay(1);
        short h1 = 0, h2 = 0, w = 0, e = 0;
        ois->OisGetRawSensorMeasurement(&h1, &h2, true, &w, &e);
        int x = 0, y = 0;
        ois->OisGetPosition(&x, &y, false);
        short b1 = 0, b2 = 0;
        ois->OisGetRawActuatorValue(&b1, &b2);
        p[0] = x, p[1] = y;
    };
    auto restore = [&]() {
        ois->OisSetRawActuatorValue(0, 0);
        kfx::os::TaskDelay(10);
        af->SetAPSBias(false);
        af->SetOISBias(false);
    };
    auto moved = [&]() {
        if (CalibrationMotionCheck())
            return false;
        result->flags = kLensCalMoved;
        restore();
        return true;
    };

    int32_t rest[2][kRestSamples];
    for (int i = 0; i < kRestSamples; i++) {
        int32_t p[2];
        sample(p);
        rest[0][i] = p[0], rest[1][i] = p[1];
    }
    const int32_t p0[2] = {Level(rest[0], kLevelFrom), Level(rest[1], kLevelFrom)};
    if (moved())
        return;
    constexpr int32_t kStep = 12800;  // 50 um on both axes at once
    ois->OisMoveToPosition(kStep, kStep, &dx, &dy);
    int32_t y[2][kStepSamples + 1];
    y[0][0] = p0[0], y[1][0] = p0[1];
    for (int i = 1; i <= kStepSamples; i++) {
        int32_t p[2];
        sample(p);
        y[0][i] = p[0], y[1][i] = p[1];
    }
    if (moved())
        return;
    for (int a = 0; a < 2; a++) {
        const int32_t p1 = Level(y[a] + 1, kStepSamples - kLevelCount);
        float fa = 0;
        const bool peaks = lens_cal::FrequencyFromPeaks(y[a], p0[a], p1, &fa);
        // Only the centre of the search is corrected: 60 Hz from the peaks is searched around
        // 58.92. The frequency reported is the spectrum's own. A nominal value standing in for
        // missing peaks is corrected in the same way.
        const float centre = (peaks ? fa : nominalF[a]) * 0.99618716373019f - 0.846553559990145f;
        const lens_cal::Resonance res =
            lens_cal::ResonanceFromSpectrum(y[a], p0[a], p1, centre, lens_cal::kOisSpectrum);
        f[a] = res.found ? res.frequency : nominalF[a];
        gain[a] = res.found ? res.gain : nominalG[a];
    }
    // The tracking of a 20 um circle at 10 Hz.
    lens_cal::Welford position[2], target[2];
    // Sine for x and cosine for y start the circle at (0, 20 um), a jump from the step's 50 um on
    // both axes; that transient falls within the 300 samples that are not counted.
    for (int i = 0; i < kSineSamples; i++) {
        const double phase = 2 * std::numbers::pi * 10 * i / 1000.0;
        const int tx = static_cast<int>(std::sin(phase) * 5120);
        const int ty = static_cast<int>(std::cos(phase) * 5120);
        ois->OisMoveToPosition(tx, ty, &dx, &dy);
        int32_t p[2];
        sample(p);
        if (i >= 300) {
            position[0].Add(p[0]), position[1].Add(p[1]);
            target[0].Add(tx), target[1].Add(ty);
        }
    }
    if (moved())
        return;
    restore();
    // Position and target are both in 1/256 um, so the ratio has no unit: 1 means a movement as
    // wide as commanded, and 0.75 is stored as 192. A pure delay does not show, since only the
    // sizes are compared.
    for (int a = 0; a < 2; a++)
        ratio[a] =
            target[a].Rms() > 0 ? static_cast<float>(position[a].Rms() / target[a].Rms()) : 0;
    fill(0);
}
