// The AD5844's focus position model: the lens height from the two elements of its magnetic
// sensor, corrected for temperature, for the stabiliser's shift and for the focus coil's own
// field; the neutral and dual heights from the calibration; and the optics of the lens.
#include <algorithm>
#include <cmath>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/lens_optics.h"
#include "camera/actuators/ois/CAutoFocusAD5844.h"
#include "camera/actuators/ois/ad5844_registers.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"

using namespace ad5844;

namespace {

// Sample words.
enum : int {
    // The values are indices into m_sample, which APSInternalDataGet copies out word for word, so
    // renumbering one moves its value for whoever reads the sample.
    kSampleOisPosition = 0,
    kSampleOisDrive = 1,
    kSampleObjectDistance = 2,
    kSampleOpticalFocus = 3,
    kSampleLinearZ = 4,
    kSampleGravity = 6,
    kSampleRaw = 7,
    kSampleFirstTemperature = 8,
    kSampleCorrected = 9,
    kSampleOffsetEstimate = 10,
    kSampleBottomStopEstimate = 11,
    kSampleSelf = 12,
};

// Focus codes per mA of coil current: dividing a code by it gives the current, so 682.33 codes
// stand for 100 mA.
constexpr float kCodesPerMaAps = 6.8233333f;

// Heights, shifts and sample words are kept as integers with 8 fraction bits: 1.5 um becomes 384,
// and readers divide by 256 to get it back. Values beyond the integer's range saturate.
int32_t Q8(double value) {
    return actuator::SaturatingInt(value * 256.0);
}

bool InList(uint8_t module, std::initializer_list<uint8_t> list) {
    return std::find(list.begin(), list.end(), module) != list.end();
}

}  // namespace

// The group selects the stabiliser coefficients: entry 0 of ois_inter for kWide and entry 1 for
// kTele. A module id in neither list becomes kOther, which gets zero shift slopes and keeps its
// given code limits, so a new module has to be entered here to be corrected.
CAutoFocusAD5844::ModuleGroup CAutoFocusAD5844::Group() const {
    const uint8_t module = m_apsCal.cameraModule;
    if (InList(module, {0x0D, 0x17, 0x19, 0x23, 0x2C, 0x31, 0x39, 0x58})) {
        return ModuleGroup::kWide;
    }
    if (InList(module, {0x0E, 0x18, 0x1A, 0x24, 0x36, 0x3C, 0x3F})) {
        return ModuleGroup::kTele;
    }
    return ModuleGroup::kOther;
}

// Both arrays need room for six floats. Element 0 is the sensor value at which the set was
// measured, elements 1 to 5 are the shift coefficients; kOther gets zeros throughout.
void CAutoFocusAD5844::APSTvxCalibrationDataGet(float* neutral, float* macro) const {
    const ModuleGroup group = Group();
    for (int i = 0; i < 6; ++i) {
        const sApsOisInteraction& g = m_apsCal.ois_inter[group == ModuleGroup::kTele ? 1 : 0];
        neutral[i] = group == ModuleGroup::kOther ? 0.0f : g.c[i];
        macro[i] = group == ModuleGroup::kOther ? 0.0f : g.c_M[i];
    }
}

// The sensor model: a corrected sensor value in, the lens height in um out. Its curvature is what
// L leaves out.
float CAutoFocusAD5844::Q(float s) const {
    return m_apsCal.APS_Delta_C0 + m_apsCal.APS_Delta_C1 * s + m_apsCal.APS_Delta_C2 * s * s;
}

// The straight-line model of the same sensor value. Its height serves as the loop's feedback
// unless the hybrid feedback replaces it, so closed-loop limits have to be expressed through L as
// well.
float CAutoFocusAD5844::L(float s) const {
    return m_apsCal.APS_Lin_C0 + m_apsCal.APS_Lin_C1 * s;
}

// The limits are focus codes, the two ends between which the coil's coupling is interpolated. Both
// outputs must hold usable values on entry, because kOther does not write them.
void CAutoFocusAD5844::UpdateBzLimits(float* lower, float* upper) const {
    switch (Group()) {
    case ModuleGroup::kWide:
        *lower = -448;
        *upper = 896;
        break;
    case ModuleGroup::kTele:
        *lower = -448;
        *upper = 960;
        break;
    case ModuleGroup::kOther:
        break;  // left as they were
    }
}

// Half of the calibrated sag is kept, whatever its sign: -80 um gives 40 um, stored as 10240. A
// calibration without sag falls back to 0x2B00, which is 43 um.
void CAutoFocusAD5844::ApsGetGravitySag() {
    const float sag = m_apsCal.vcmSag;
    m_gravitySag = sag == 0 ? 0x2B00 : Q8(std::fabs(sag) / 2);
}

// The stabiliser's shift (um) moves both elements' fields; the coefficients are interpolated
// between the neutral (N) and the macro (M) height. The chip's own correction of the drive's
// coupling takes the slopes as register words.
float CAutoFocusAD5844::ApsDeltaGetOisPositionInterOffset(float x, float y, bool write) {
    // The heights at which the neutral and macro coefficients were measured, filled by
    // ApsGetNeutralPosition; they must be known before this correction is switched on.
    const float n = static_cast<float>(m_dualHeight[0]) / 256.0f;
    const float m = static_cast<float>(m_dualHeight[1]) / 256.0f;
    // The ratio is 0 at the neutral height and 1 at the macro height: with 100 and 300 um, a lens
    // at 150 um gives 0.25. It uses the height of the previous evaluation, since the new one
    // depends on this very result. Outside the two heights it extrapolates, and the lower bound
    // keeps the divisor positive.
    m_interactionRatio = (static_cast<float>(m_apsZ) / 256.0f - n) / std::max(m - n, 1e-8f);
    float macroSum = 0;
    for (const sApsOisInteraction& group : m_apsCal.ois_inter) {
        for (int i = 1; i <= 5; ++i) {
            macroSum += group.c_M[i];
        }
    }
    // Without macro coefficients there is nothing to interpolate towards; the correction is zero
    // and neither the chip's words nor the sample are touched.
    if (macroSum == 0) {
        return 0;
    }
    float k[6] = {};
    if (Group() != ModuleGroup::kOther) {
        const sApsOisInteraction& g = m_apsCal.ois_inter[Group() == ModuleGroup::kWide ? 0 : 1];
        for (int i = 1; i <= 5; ++i) {
            k[i] = g.c[i] + m_interactionRatio * (g.c_M[i] - g.c[i]);
        }
    }
    // The cross term is split between the two slopes, because fx * x + fy * y adds it twice. With
    // k[4] = 0.02, x = 10 and y = 20, each half contributes 2, together 0.02 * 200 = 4.
    const float a = k[4] / 2;
    const float fx = k[1] + k[2] * x + a * y;
    const float fy = k[3] + a * x + k[5] * y;
    // The chip takes each slope per unit of its own shift reading, hence the division by
    // m_micronsToB, with 11 fraction bits. A slope of 0.5 and a factor of 4 give 2 * 0.5 * 2048 /
    // 4 = 512.
    if (write) {
        const float mbx = m_micronsToB[0] / 256.0f;
        const float mby = m_micronsToB[1] / 256.0f;
        const int16_t words[2] = {
            static_cast<int16_t>(actuator::SaturatingQuotient(2 * fx * 2048, mbx)),
            static_cast<int16_t>(actuator::SaturatingQuotient(2 * fy * 2048, mby)),
        };
        bool queued = false;
        // A word is queued only if it differs from its shadow, which saves bus traffic on a path
        // run for each position. A failed Queue leaves the shadow alone, so the next call tries
        // again.
        for (int axis = 0; axis < 2; ++axis) {
            if (words[axis] != m_interactionShadow[1 + axis] &&
                Queue(static_cast<uint8_t>(reg::kOisFocusInteractionX + axis),
                      static_cast<uint16_t>(words[axis])) == 0) {
                m_interactionShadow[1 + axis] = words[axis];
                m_oisFocusInteraction[axis] = words[axis];
                queued = true;
            }
        }
        // One trigger sends both axes, so after a failure neither register's content is known and
        // both shadows are dropped.
        if (queued && Trigger() != 0) {
            m_interactionShadow[1] = m_interactionShadow[2] = 0x7FFF;  // unknown: resend
        }
    }
    const float result = fx * x + fy * y;
    m_sample[kSampleOisPosition] = Q8(result);
    return result;
}

// The focus coil's field in the sensor, per code, interpolated between the two ends of the
// coupling's range.
float CAutoFocusAD5844::ApsDeltaGetSelfAFInterOffset(bool write, float code, float lower,
                                                     float upper) {
    const float n = m_apsCal.Bz_emCoupling_n_Delta;
    const float p = m_apsCal.Bz_emCoupling_p_Delta;
    float k = n;
    // The upper end is tested first, so the interpolation is reached only with lower < code <
    // upper and its divisor is positive. With limits -448 and 896, code 224 lies halfway: (224 +
    // 448) / 1344 = 0.5, the mean of n and p. The bounds are ordered by min and max because either
    // coupling may be the larger.
    if (code >= upper) {
        k = p;
    } else if (code > lower) {
        k = std::clamp(n + (code - lower) / (upper - lower) * (p - n), std::min(n, p),
                       std::max(n, p));
    }
    // The shadow moves only after both the queueing and the trigger succeed; otherwise the word
    // still differs at the next call and is sent again. The returned field does not depend on the
    // transfer.
    if (write && m_onChipSelfInteraction) {
        const int16_t word = static_cast<int16_t>(actuator::SaturatingInt(2 * k * 2048.0));
        if (word != m_interactionShadow[0] &&
            Queue(reg::kFocusSelfInteraction, static_cast<uint16_t>(word)) == 0 && Trigger() == 0) {
            m_interactionShadow[0] = word;
            m_focusSelfInteraction = word;
        }
    }
    return k * code;
}

// The coil's field for any code without a register write. The base limits are loaded first because
// UpdateBzLimits leaves them as they are for kOther.
float CAutoFocusAD5844::ApsBzCorrection(float code) {
    float lower = m_bzLimitsBase[0];
    float upper = m_bzLimitsBase[1];
    UpdateBzLimits(&lower, &upper);
    return ApsDeltaGetSelfAFInterOffset(false, code, lower, upper);
}

// One evaluation of the model: the interactions first, then the sensor reading, the offset, the
// temperature in two passes, and last the height. Besides *z it overwrites m_apsZ,
// m_correctedValue, m_sample and fields of m_aps, so a caller that evaluates a stored reading must
// save and restore whatever the live lens still needs.
void CAutoFocusAD5844::APSDeltaGetPosition(int* z, int oisX, int oisY, float, bool refresh,
                                           bool openSensing) {
    float e = 0;
    float f = 0;
    if (m_oisInteraction) {
        // The shifts arrive with 8 fraction bits and are turned into um. This call also refreshes
        // the chip's interaction words, so it runs even where e itself is not subtracted below.
        e = ApsDeltaGetOisPositionInterOffset(static_cast<float>(oisX) / 256.0f,
                                              static_cast<float>(oisY) / 256.0f, true);
        // The part caused by the stabiliser's drive, from the raw readings of both axes. Unlike e
        // it is subtracted in both sensing modes. Entry 0 serves kWide and kOther, entry 1 kTele.
        f = m_apsCal.ois_inter[0].b1 * m_rawOisX + m_apsCal.ois_inter[0].b2 * m_rawOisY;
        if (Group() == ModuleGroup::kTele) {
            f = m_apsCal.ois_inter[1].b1 * m_rawOisX + m_apsCal.ois_inter[1].b2 * m_rawOisY;
        }
    }
    m_sample[kSampleOisDrive] = Q8(f);
    float h = 0;
    // The coil's field belongs to the code in m_lastFocusCode. For a stored reading that code has
    // to be set to the one the reading was taken at, as BottomStopReadingInject does.
    if (m_selfInteraction) {
        h = ApsDeltaGetSelfAFInterOffset(true, m_lastFocusCode, m_bzLimits[0], m_bzLimits[1]);
    }
    m_sample[kSampleSelf] = Q8(h);
    m_sample[kSampleGravity] = Q8(m_gravityZ);

    short west = 0;
    short east = 0;
    ApsGetRawSensorMeasurement(&west, &east, nullptr, refresh);
    float o = 0;
    // The host combines the two elements itself when the loop is open, or when open sensing is
    // asked for without a refresh. With m_polarity false, west 1000 and east -200 give (1000 +
    // 200) * 0.5 = 600. Stored readings are injected as twice their value in west with east 0, so
    // the halving returns them unchanged.
    if ((openSensing && !refresh) || !m_focusLoopClosed) {
        o = (west + (m_polarity ? east : -east)) * 0.5f - e - h;
    } else {
        // The closed on-chip loop reports W scaled by its sensor scale (20 bits, 14 fraction).
        const int32_t s20 = (m_focusSensorScale & 0x80000) != 0
                                ? static_cast<int32_t>(m_focusSensorScale) - 0x100000
                                : static_cast<int32_t>(m_focusSensorScale);
        // The 20-bit register value was sign-extended above: 0xFC000 becomes -16384, which is a
        // scale of -1.0.
        const float scale = static_cast<float>(s20) / 16384.0f;
        // e is not subtracted here, as the chip corrects the stabiliser's shift with its
        // interaction words; h is subtracted only while the chip does not correct the coil's field
        // itself. A scale of zero yields 0 instead of a division by zero.
        o = (scale != 0 ? west / scale : 0.0f) * 0.5f - (m_onChipSelfInteraction ? 0 : h);
    }
    // m_endStopOffset is the drift of the bottom-stop reading since calibration; removing it
    // brings the reading back to the calibration's own scale.
    const float r = o - f - m_endStopOffset;
    m_sample[kSampleRaw] = Q8(r);
    // Temperature is taken relative to the calibration's, so at that temperature both corrections
    // vanish and t equals r.
    const float dt = m_lensTemperature - m_apsCal.ApsInitialTemp_Delta;
    const float r1 = r - dt * m_apsCal.beta_Delta;
    m_sample[kSampleFirstTemperature] = Q8(r1);
    // The second temperature term depends on the height, which is not known yet. A first estimate
    // from r1 is good enough for it, and the final height is then computed from t.
    float g = Q(r1);
    // The estimate is held between the stops only if a top stop was calibrated. The max keeps the
    // upper bound from falling below the lower one, which std::clamp requires.
    if (m_apsCal.aps_topEndStop_zPos != 0) {
        g = std::clamp(g, m_apsCal.aps_bottomEndStop_zPos,
                       std::max(m_apsCal.aps_bottomEndStop_zPos, m_apsCal.aps_topEndStop_zPos));
    }
    const float t =
        r1 - dt * m_apsCal.rho_Delta * (g * m_apsCal.APS_Delta_A1 + g * g * m_apsCal.APS_Delta_A2);
    m_sample[kSampleCorrected] = Q8(t);
    m_correctedValue = t;
    m_apsZ = Q8(Q(t));
    *z = m_apsZ;
    m_aps.lastPosition = m_apsZ;
    // The Z data word the focus loop's end-stop search averages: the modelled height.
    m_aps.calibratedPosition = m_apsZ;
    // The linear height is where the running offset estimate takes effect; the modelled height in
    // m_apsZ is left without it.
    m_sample[kSampleLinearZ] = Q8(L(m_offsetEstimateUsed ? t - m_offsetEstimate : t));
    m_aps.lastZFeedback = m_sample[kSampleLinearZ];
    const sApsLinearModel& hybrid = m_linearModel;
    // Hybrid feedback uses the modelled height between the stops and the model's tangents beyond
    // them. The tangents meet the curve at the stops, so the feedback does not jump there. Until
    // ApsCalculateLinearRange has filled the table, the linear height stays in use.
    if (m_hybridFeedback && hybrid.tableValid) {
        if (t < hybrid.bottomSensor) {
            m_aps.lastZFeedback = Q8(hybrid.bottomC0 + t * hybrid.bottomC1);
        } else if (t > hybrid.topSensor) {
            m_aps.lastZFeedback = Q8(hybrid.topC0 + t * hybrid.topC1);
        } else {
            m_aps.lastZFeedback = m_apsZ;
        }
    }
    // The estimates are held in sensor units. As they are differences, the slope alone converts
    // them to um and the linear model's constant stays out.
    m_sample[kSampleOffsetEstimate] =
        Q8(static_cast<double>(m_offsetEstimate) * m_apsCal.APS_Lin_C1);
    m_sample[kSampleBottomStopEstimate] =
        Q8(static_cast<double>(m_bottomStopEstimate) * m_apsCal.APS_Lin_C1);
}

// The neutral height and the two heights that the stabiliser's coefficients were measured at,
// by evaluating the calibration's own sensor values.
void CAutoFocusAD5844::ApsGetNeutralPosition() {
    // Run this with both corrections and the end-stop offset off: the shift correction needs the
    // heights found here, and an offset would move them. The calibration's own temperature is
    // passed so that the temperature terms drop out.
    if (Group() != ModuleGroup::kOther) {
        const sApsOisInteraction& g = m_apsCal.ois_inter[Group() == ModuleGroup::kWide ? 0 : 1];
        const float temperature = m_apsCal.ApsInitialTemp_Delta;
        const float raws[2] = {g.c[0], g.c_M[0]};
        for (int i = 0; i < 2; ++i) {
            SetAPSRaw(static_cast<short>(actuator::SaturatingInt(2 * raws[i])), 0, temperature);
            APSDeltaGetPosition(&m_dualHeight[i], 0, 0, 0, false, true);
        }
    }
    // A calibrated neutral height takes precedence over the one evaluated from the neutral
    // coefficients' sensor value.
    m_aps.neutralPosition = m_apsCal.pAps_B_zPos != 0 ? Q8(m_apsCal.pAps_B_zPos) : m_dualHeight[0];
    // Without a calibrated coil line, one is made from the plain sensitivity as slope and the
    // neutral height as the height at zero current. With a calibrated line, its constant can
    // instead define the neutral height.
    if (m_apsCal.aps_vcm_c0_ummA == 0 && m_apsCal.aps_vcm_c1_ummA == 0) {
        m_apsCal.aps_vcm_c1_ummA = m_apsCal.vcmSensitivity;
        m_apsCal.aps_vcm_c0_ummA = static_cast<float>(m_aps.neutralPosition) / 256.0f;
    } else if (m_coilModelGivesNeutral) {
        m_aps.neutralPosition = Q8(m_apsCal.aps_vcm_c0_ummA);
    }
    // The current polynomial re-centred on the neutral height.
    const float n = static_cast<float>(m_aps.neutralPosition) / 256.0f;
    // The cubic gives the current for a height; the d coefficients give the same current for a
    // height measured from n. For a pure square, c2 = 1 and n = 3, (3 + u)^2 yields d0 = 9, d1 = 6
    // and d2 = 1.
    const float c0 = m_apsCal.aps_vcm_c0_mAum;
    const float c1 = m_apsCal.aps_vcm_c1_mAum;
    const float c2 = m_apsCal.aps_vcm_c2_mAum;
    const float c3 = m_apsCal.aps_vcm_c3_mAum;
    m_apsCal.aps_vcm_d0_Delta = c0 + c1 * n + c2 * n * n + c3 * n * n * n;
    m_apsCal.aps_vcm_d1_Delta = c1 + 2 * c2 * n + 3 * c3 * n * n;
    m_apsCal.aps_vcm_d2_Delta = c2 + 3 * c3 * n;
    m_apsCal.aps_vcm_d3_Delta = c3;
}

// The destination's words must be at least as many as m_sample's, since the whole array is copied.
void CAutoFocusAD5844::APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const {
    std::copy(std::begin(m_sample), std::end(m_sample), sample->words);
}

// The focus offset between the lens height and the image distance. The corrections are off
// while the calibration's own points are evaluated.
void CAutoFocusAD5844::APSGetFocusOffset() {
    // A caller that goes on to live positions has to switch both corrections on again; the special
    // module below is the one path that does so here.
    m_oisInteraction = m_selfInteraction = false;
    m_infinityFocus = m_apsCal.pflAuxQ8;
    const int32_t efl = m_apsCal.EFL;
    // This build derives its focal length from the image distance at the chart, by 1/f = 1/image +
    // 1/object in mm. With pfl 4.2 and a chart at 84, the sum is 0.25, so f is 4 mm, stored as
    // 262144 with 16 fraction bits. The result replaces EFL in the driver's copy.
    if (m_apsCal.cameraModule == 0x23 && m_apsCal.cameraBuild == 0x1B) {
        const double pfl = m_apsCal.singleModulePFL;
        const double chart = m_apsCal.pflChartDistance;
        m_apsCal.EFL = actuator::SaturatingQuotient(65536.0, 1.0 / pfl + 1.0 / chart);
        m_oisInteraction = m_selfInteraction = true;
        m_imageDistance = static_cast<float>(1.0 / (65536.0 / m_apsCal.EFL - 1.0 / chart));
        // The factor 256000 turns mm into um with 8 fraction bits, the unit of m_infinityFocus and
        // of lens heights.
        m_focusOffset = m_pflOffsetNvm =
            actuator::SaturatingInt(m_imageDistance * 256000.0 - m_infinityFocus);
        return;
    }
    m_pflOffsetNvm = 0;
    // A nonzero distortionWord is used directly as the offset in mm, and the chart points are not
    // consulted: 0.5 gives 128000.
    if (m_apsCal.distortionWord != 0) {
        m_focusOffset = actuator::SaturatingInt(m_apsCal.distortionWord * 256000.0);
        return;
    }
    // Each chart distance gives an image distance by the lens equation, and the height estimated
    // there is subtracted. Here v is the reciprocal: f = 4 and a chart at 84 give 0.2381, so 4200
    // um; with an estimate of 200 um the offset is 4000 um. The four results are averaged.
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        const double v = 65536.0 / efl - 1.0 / m_apsCal.chartDistance[k];
        sum += 1000.0 / v - m_apsCal.zEstimate[k];
    }
    m_focusOffset = actuator::SaturatingInt(256.0 * sum / 4);
}

// Focal lengths are in mm with 16 fraction bits; the fallbacks for a calibration without one are
// 6.25 mm, 6.6 mm and 4.25 mm in the order written.
int CAutoFocusAD5844::GetNominalEFL() {
    if (m_apsCal.EFL != 0) {
        return m_apsCal.EFL;
    }
    return m_apsCal.cameraModule == 0x36 ? 409600
                                         : (m_apsCal.cameraModule == 0x24 ? 432537 : 278528);
}

// The coefficient is in um per degree, hence the division by 1000: 20 degrees at 0.5 lengthen the
// lens by 10 um, about 655 units. The result follows m_lensTemperature and so differs between
// calls.
int CAutoFocusAD5844::ApsGetEFL() {
    const double t = m_lensTemperature - m_apsCal.EFL_Temp_Delta - m_apsCal.EFL_Temp_Delta_Offset;
    return actuator::SaturatingInt(t * m_eflTemperatureCoefficient * 65536.0 / 1000.0 +
                                   m_apsCal.EFL);
}

// The nominal focal length replaces the calibrated one. The offset's evaluation switches the
// corrections off; they are switched on again here, as after the calibration's set-up, or every
// later position would go uncorrected for the stabiliser's shift and the coil's field.
void CAutoFocusAD5844::UseNominalEFL() {
    // 4.0 mm with 16 fraction bits. It is stored before the offset is computed, because
    // APSGetFocusOffset reads the focal length from the calibration.
    m_apsCal.EFL = 0x40000;
    APSGetFocusOffset();
    m_oisInteraction = m_selfInteraction = true;
}

void CAutoFocusAD5844::GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) {
    const uint8_t module = m_apsCal.cameraModule;
    // kk is the product of blur-circle diameter (mm) and f-number in the hyperfocal formula f +
    // f^2 / (N * c).
    const float kk = module == 0x36 ? 0.004f : (module == 0x24 ? 0.002f * 2.4f : 0.0028f * 1.8f);
    if (k != nullptr) {
        *k = kk;
    }
    if (distance != nullptr) {
        // With f = 4 mm and kk = 0.00504 the distance is about 3179 mm, or 318 cm. It is made an
        // integer before the shift by 8, so the fraction bits are zero. Either output may be null.
        const double fm = focalLength / 65536.0;
        *distance = static_cast<int>(
            static_cast<uint32_t>(actuator::SaturatingInt((fm + fm * fm / kk) * 0.1)) << 8);
    }
}

// A straight line over the current height: m times the height in um plus b, times 1000, with 8
// fraction bits.
int CAutoFocusAD5844::ApsGetDDF() {
    return actuator::SaturatingInt(m_apsCal.dynamicDistortionFactor_m * m_apsZ * 1000.0 +
                                   m_apsCal.dynamicDistortionFactor_b * 256000.0);
}

int CAutoFocusAD5844::APSGetOpticalFocusPosition(int distance) {
    // Height plus offset is the image distance in um with 8 fraction bits; times 256 / 1000 it
    // becomes mm with 16. A sum of 1024000 (4000 um) gives 262144, which is 4.0 mm. The product is
    // formed in 64 bits because it can exceed 32.
    const int64_t shifted = (int64_t{m_focusOffset} + distance) * 256;
    m_sample[kSampleOpticalFocus] = actuator::SaturatingInt(static_cast<double>(shifted) * 0.001);
    return m_sample[kSampleOpticalFocus];
}

int CAutoFocusAD5844::APSGetZEstimateFromDi(int distance) {
    // The reverse of APSGetOpticalFocusPosition: mm with 16 fraction bits back to um with 8, less
    // the focus offset. 262144 gives 1024000 before the offset is taken off.
    const int32_t z = actuator::SaturatingInt(distance / 256.0 / 0.001 - m_focusOffset);
    return actuator::SaturatingInt(z + 0.5);
}

int CAutoFocusAD5844::APSGetObjectDistance(int z) {
    // The focal length used is the one at the present lens temperature, so the same z can give
    // another distance when the lens warms up.
    m_sample[kSampleObjectDistance] =
        actuator::ObjectDistance(ApsGetEFL(), z, actuator::ObjectDistanceBound::kNearLimited);
    return m_sample[kSampleObjectDistance];
}

int CAutoFocusAD5844::APSGetPositionFromObjectDistance(int distance) {
    const double efl = ApsGetEFL() / 65536.0;
    // The lens equation scaled by 256, with the distance argument entering as a reciprocal length:
    // a larger argument gives a larger lens height. For 4 mm and an argument of 0, 6.5536e7 / 64 =
    // 1024000, the 4000 um image distance with 8 fraction bits, from which the offset is removed.
    const double denominator = 256.0 / efl - distance / 655360.0;
    return actuator::SaturatingInt(
        static_cast<double>(actuator::SaturatingQuotient(6.5536e7, denominator)) - m_focusOffset);
}

// The focus model from the module's calibration. The chip settings among it reach the chip at the
// next reset; the model's reference points are evaluated with the corrections off.
void CAutoFocusAD5844::APSCalibrationDataSet(const sApsCalData* data) {
    // The driver works on its own copy, because the steps below rewrite fields in it, among them
    // EFL and the coil polynomials. From here on, data still shows the values as delivered.
    m_apsCal = *data;
    // In this and the next three settings zero means not calibrated, and the value already in the
    // driver stays.
    if (data->afeGainReg != 0) {
        m_frontEndGain = data->afeGainReg;
    }
    if (data->apsCurrentBiasReg != 0) {
        m_focusSensorBias = data->apsCurrentBiasReg;
    }
    if (data->afeOffsetReg != 0) {
        m_frontEndOffset = data->afeOffsetReg;
    }
    if (data->oisBiasReg != 0) {
        m_oisBias = data->oisBiasReg;
    }
    // The estimates are in sensor units of the former calibration and mean nothing under the new
    // slope, so they are cleared.
    m_offsetEstimate = 0;
    m_offsetEstimateUsed = false;
    m_bottomStopEstimate = 0;
    m_bottomStopEstimateValid = false;
    m_eflTemperatureCoefficient = data->EFL_Model_Temp_COE;
    APSGetFocusOffset();
    // True if the two lowest flag bits are equal (0 or 3), false for 1 and 2. It decides whether
    // the east element is added or subtracted.
    m_polarity = (data->apsCalFlags & 1) == ((data->apsCalFlags >> 1) & 1);
    m_gainScheduling = data->apsCtrlFlag4 != 0;
    m_hybridFeedback = data->apsCtrlFlag5 != 0;

    // The neutral heights must come from the bare calibration. The end-stop offset is therefore
    // set aside for their evaluation and put back before the bottom stop is evaluated.
    const float endStopOffset = m_endStopOffset;
    m_endStopOffset = 0;
    // Needed again although APSGetFocusOffset switched them off: its special-module path leaves
    // both on.
    m_oisInteraction = m_selfInteraction = false;
    // period = 1 / (f x 51.2 us) - 128: the ringing period in the chip's ticks.
    if (data->afResFreq > 0) {
        // At 100 Hz, 1 / 0.00512 = 195.3, less 128 gives about 67. Above roughly 153 Hz the result
        // would be negative and is held at 0; below roughly 51 Hz it is held at 255. The mode goes
        // into the byte above the period.
        const int period = actuator::SaturatingInt(1.0 / (data->afResFreq * 5.12e-05) - 128);
        m_arcPeriod = static_cast<uint8_t>(actuator::Clamp(period, 0, 0xFF));
        m_arcValue = static_cast<uint16_t>(m_arcPeriod | m_arcMode << 8);
    }
    ApsGetNeutralPosition();
    m_endStopOffset = endStopOffset;

    const short sentCode = m_lastFocusCode;
    BottomStopReadingInject();
    // This also leaves the stop's sensor value in m_correctedValue, which ApsBottomStopsFaceUpDown
    // uses as its first reading; another evaluation between the two would spoil it.
    APSDeltaGetPosition(&m_bottomEndStop, 0, 0, 0, false, true);
    // The manual code was the reading's; the chip still holds the code last sent, which the
    // next move compares its code with.
    m_lastFocusCode = sentCode;

    m_oisInteraction = m_selfInteraction = true;
    ApsGetGravitySag();
    // The evaluations left m_apsZ at the bottom stop. It is set to neutral because the next shift
    // correction interpolates its coefficients at that height.
    m_apsZ = m_aps.neutralPosition;
    m_aps.lastZFeedback = m_aps.neutralPosition;
    UpdateBzLimits(&m_bzLimitsBase[0], &m_bzLimitsBase[1]);
    // The sag in codes: the current that lifts the lens by twice the sag above neutral.
    m_sagCodes = -kCodesPerMaAps *
                 CurrentAt(static_cast<float>(m_aps.neutralPosition + 2.0 * m_gravitySag) / 256.0f);
    // Depends on m_sagCodes, m_bottomEndStop and m_correctedValue, all set just above.
    ApsBottomStopsFaceUpDown();
    m_velocity = {};
    updateAFDACLimits();
    m_bzLimits[0] = static_cast<short>(m_bzLimitsBase[0]);
    m_bzLimits[1] = static_cast<short>(m_bzLimitsBase[1]);
    // With zeroed shadows, the next evaluation sends each interaction word that is not zero.
    m_interactionShadow[0] = m_interactionShadow[1] = m_interactionShadow[2] = 0;

    // The on-chip loop's sensor scale: half the linear slope over the coil's sensitivity, in
    // codes per mA (1023 / 150), with 14 fraction bits.
    m_focusSensorScale = static_cast<uint32_t>(actuator::SaturatingQuotient(
                             static_cast<double>(data->APS_Lin_C1) * 0.5 * 1023.0 / 150.0 * 16384.0,
                             data->vcmSensitivityHP)) &
                         0xFFFFF;
    // The slope of the sensor model relative to the linear one, written as a line over the linear
    // height z: gain = m_gainChange[0] + m_gainChange[1] * z. With C1 = 2, C2 = 0.01, l0 = 10 and
    // l1 = 2 this is 0.95 + 0.005 z, which is 1 at z = 10. A zero slope keeps the former gains.
    const double l0 = data->APS_Lin_C0;
    const double l1 = data->APS_Lin_C1;
    if (l1 != 0) {
        m_gainChange[0] =
            static_cast<float>(data->APS_Delta_C1 / l1 - 2 * data->APS_Delta_C2 * l0 / (l1 * l1));
        m_gainChange[1] = static_cast<float>(2 * data->APS_Delta_C2 / (l1 * l1));
    }
    if (m_searchRangeAtCalibration) {
        ApsCalculateSearchRange();
    }
    // The starting word is the mean of the two couplings, in the scale
    // ApsDeltaGetSelfAFInterOffset uses: twice the coupling with 11 fraction bits.
    m_focusSelfInteraction =
        m_onChipSelfInteraction
            ? static_cast<int16_t>(actuator::SaturatingInt(
                  (data->Bz_emCoupling_p_Delta + data->Bz_emCoupling_n_Delta) * 2048.0))
            : 0;
}

void CAutoFocusAD5844::BottomStopReadingInject() {
    // Doubled because the model halves the west reading, and clamped so that the doubling cannot
    // wrap in 16 bits.
    SetAPSRaw(static_cast<short>(actuator::Clamp(2 * m_apsCal.endstop_MI_Delta, -32768, 32767)), 0,
              m_apsCal.endstop_APS_Delta_temp);
    // Bit 0 of the option word turns the coil correction off for this reading. The method changes
    // m_selfInteraction and sets the focus code by hand, so callers restore what they need
    // afterwards.
    m_selfInteraction = (m_apsCal.apsCalibrationOption & 1) == 0;
    // The coil code the reading was taken at: the mean of the calibration's pair.
    if (m_selfInteraction)
        ApsSetRawActuatorValueManual(static_cast<short>(
            (int{m_apsCal.endstopAuxWords[0]} + int{m_apsCal.endstopAuxWords[1]}) / 2));
}

// A height offset (um) in the linear model's sensor units; a model without slope takes none.
float CAutoFocusAD5844::SensorUnits(double z) const {
    const double slope = m_apsCal.APS_Lin_C1;
    return slope != 0 ? static_cast<float>(z / slope) : 0.0f;
}

void CAutoFocusAD5844::ApsSetZOffsetEst(float z) {
    m_offsetEstimate = SensorUnits(z);
}

void CAutoFocusAD5844::ApsSetZOffsetBottomStop(float z) {
    double reference = 0;
    // In mode 0 the reference is the linear height of one stop as ApsCalculateLinearRange
    // evaluated it, the top one for a nonzero orientation.
    if (m_apsCal.bottomStopOffsetMode == 0) {
        reference = (m_apsCal.orientation != 0 ? m_linearModel.topStopZLinFaceUp
                                               : m_linearModel.bottomStopZLin) /
                    256.0;
    } else {
        const double up = m_linearModel.bottomZLinFaceUp / 256.0;
        const double down = m_linearModel.bottomZLinFaceDown / 256.0;
        const double g = m_storedGravity;
        // Gravity blends the two postures: 1 is face up, -1 face down. With up = 12, down = 20 and
        // g = 0.5 the reference is 12 * 0.75 + 20 * 0.25 = 14. Before gravity has been received
        // the mean is used.
        reference = m_gravityReceived ? up * (g + 1) / 2 + down * (1 - g) / 2 : (up + down) / 2;
    }
    m_bottomStopEstimate = SensorUnits(z - reference);
    m_bottomStopEstimateValid = true;
}

void CAutoFocusAD5844::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
    const double l1 = m_apsCal.APS_Lin_C1;
    const double besc = m_bottomStopEstimate;
    // The first value includes the whole end-stop offset, the second none of it, and the third
    // what exceeds the offset kept in m_facCfgOffset. All are converted to um, and null outputs
    // are skipped.
    const double values[3] = {(besc + m_endStopOffset) * l1, besc * l1,
                              (besc + m_endStopOffset - m_facCfgOffset) * l1};
    float* outs[3] = {a, b, c};
    for (int k = 0; k < 3; k++)
        if (outs[k] != nullptr)
            *outs[k] = static_cast<float>(values[k]);
}

// The same three values, raised by the running offset estimate while that estimate is in use;
// otherwise they stay as ApsGetZOffsetEstBesc wrote them.
void CAutoFocusAD5844::ApsGetZOffsetEst(float* a, float* b, float* c) const {
    ApsGetZOffsetEstBesc(a, b, c);
    if (!m_offsetEstimateUsed)
        return;
    const auto oe = static_cast<float>(static_cast<double>(m_offsetEstimate) * m_apsCal.APS_Lin_C1);
    for (float* out : {a, b, c})
        if (out != nullptr)
            *out += oe;
}

// The first pair receives the bottom stop's raw sensor value and the second pair the top's; each
// output may be null.
void CAutoFocusAD5844::ApsGetValueAtStops(short* a, short* b, short* c, short* d) {
    const auto bottom = m_apsCal.endstop_MI_Delta;
    const auto top = static_cast<short>(m_apsCal.endstop_Code2);
    for (short* out : {a, b})
        if (out != nullptr)
            *out = bottom;
    for (short* out : {c, d})
        if (out != nullptr)
            *out = top;
}

int CAutoFocusAD5844::ApsGetBzNearEndStop(short* limit, short* stop, bool top) {
    const bool topStop = m_apsCal.orientation != 0;
    const float stopCode = topStop ? m_apsCal.Top_endStop_DAC : m_apsCal.Bottom_endStop_DAC;
    const float linearCode =
        topStop ? m_apsCal.linear_Top_Delta_DAC : m_apsCal.linear_Bottom_Delta_DAC;
    // The sag shift is zero face up and the full m_sagCodes face down. Without gravity the worst
    // case is assumed for the end opposite to the calibrated stop, and none for the stop itself.
    float offset = 0;
    if (m_gravityReceived)
        offset = (1 - m_storedGravity) / 2 * m_sagCodes;
    else if (top != topStop)
        offset = m_sagCodes;
    const float stopAt = offset + stopCode;
    // The limit lies at the linear end but at most 30 codes from the stop on the linear side. For
    // a bottom stop at -500 and a linear end at -440 without shift, min(-440, -470) gives -470.
    const float limitAt = topStop ? std::max(linearCode + offset, stopAt - 30)
                                  : std::min(linearCode + offset, stopAt + 30);
    const auto toShort = [](float v) {
        return static_cast<short>(actuator::Clamp(actuator::SaturatingInt(v), -32768, 32767));
    };
    if (stop != nullptr)
        *stop = toShort(stopAt);
    if (limit != nullptr)
        *limit = toShort(limitAt);
    // Tells the caller whether the shift came from received gravity or from the assumption above.
    return m_gravityReceived;
}

void CAutoFocusAD5844::ApsBottomStopsFaceUpDown() {
    const sApsCalData& c = m_apsCal;
    const double c1 = c.APS_Delta_C1;
    const double c2 = c.APS_Delta_C2;
    // The height of the set-up's bottom-stop reading above the calibrated stop, um.
    const double x = m_bottomEndStop / 256.0 - c.aps_bottomEndStop_zPos;
    // The sensor value at which the sensor model gives x; a straight model has one root, and a
    // model that never reaches x gives the vertex's value.
    const auto sensorAt = [&](double c0) {
        if (c2 == 0) {
            return actuator::SaturatingQuotient(x - c0, c1) * 1.0;
        }
        // Both branches pick the root where the model's slope has the sign of c1, so the other arm
        // of the parabola is never taken. With c2 = 1, c1 = 2 and c0 - x = -3 the root is 4 and
        // the value (4 - 2) / 2 = 1.
        const double root = std::sqrt(std::max(0.0, c1 * c1 - 4 * c2 * (c0 - x)));
        return c1 > 0 ? (root - c1) / (2 * c2) : (-c1 - root) / (2 * c2);
    };
    const auto linearZ = [&](double s) {
        return actuator::SaturatingInt(static_cast<double>(L(static_cast<float>(s))) * 256.0);
    };
    if (c.secondBottomStopRaw != 0) {
        // A second reading at the stop, taken with the coil at its lowest code: the two corrected
        // sensor values give the sag's share directly.
        const double s0 = m_correctedValue;
        // The second evaluation overwrites the height, the state and the code of the bottom-stop
        // evaluation; they are kept here and put back before returning.
        const sApsState keep = m_aps;
        const int32_t keepZ = m_apsZ;
        const auto keepCode = m_lastFocusCode;
        const bool keepSelf = m_selfInteraction;
        SetAPSRaw(static_cast<short>(actuator::Clamp(2 * c.secondBottomStopRaw, -32768, 32767)), 0,
                  c.endstop_APS_Delta_temp);
        // The second reading was taken at code -1022, so the coil's field at that code has to be
        // removed for the two readings to be comparable.
        m_selfInteraction = true;
        ApsSetRawActuatorValueManual(-1022);
        int32_t z = 0;
        APSDeltaGetPosition(&z, 0, 0, 0, false, true);
        const double s1 = m_correctedValue;
        // The difference in code between the two readings. (s1 - s0) / span is the sensor change
        // per code, which scaled by m_sagCodes gives the shift from face up to face down; equal
        // codes allow no slope, so none is applied.
        const double span = -1022.0 - c.Bottom_endStop_DAC;
        m_linearModel.bottomZLinFaceUp = linearZ(s1);
        m_linearModel.bottomZLinFaceDown =
            linearZ(span == 0 ? s1 : s1 - m_sagCodes * (s1 - s0) / span);
        m_lastFocusCode = keepCode;
        m_selfInteraction = keepSelf;
        m_apsZ = keepZ;
        m_aps = keep;
        return;
    }
    m_linearModel.bottomZLinFaceUp = linearZ(sensorAt(c.APS_Delta_C0));
    // Face down the sag's share of the current that holds the lens at the bottom stop.
    const double sagShift = c.Bottom_endStop_DAC == -1022 ? 0.0
                                                          : m_sagCodes * c.aps_bottomEndStop_zPos /
                                                                (-1022.0 - c.Bottom_endStop_DAC);
    // Lowering the model's constant by the sag's share moves the solved sensor value accordingly.
    // With m_sagCodes = -87, a stop at -180 um and a stop code of -500, the share is 15660 / -522
    // = -30 um.
    m_linearModel.bottomZLinFaceDown = linearZ(sensorAt(c.APS_Delta_C0 - sagShift));
}

void CAutoFocusAD5844::SetRecalibratedApsRawOffsetValue(short west, short east, float temperature,
                                                        short code, int oisX, int oisY, bool keep) {
    m_sysOffset[0] = west;
    m_sysOffset[1] = east;
    m_sysTemperature = temperature;
    const bool oisInteraction = m_oisInteraction;
    const bool selfInteraction = m_selfInteraction;
    // The shift correction is needed only if the new reading was taken with the stabiliser off
    // centre. This flag, the coil flag and the neutral shift are put back at the end.
    m_oisInteraction = oisX != 0 || oisY != 0;
    const float neutral[2] = {m_neutralOis[0], m_neutralOis[1]};
    m_neutralOis[0] = m_neutralOis[1] = 0;
    // The reference: the calibration's bottom-stop reading, as the set-up evaluates it.
    BottomStopReadingInject();
    int z = 0;
    APSDeltaGetPosition(&z, 0, 0, 0, false, true);
    const float reference = m_correctedValue;
    // Clears the height left by the reference, so that the shift coefficients for the new reading
    // do not depend on it.
    m_apsZ = 0;
    SetAPSRaw(west, east, temperature);
    ApsSetRawActuatorValueManual(code);
    APSDeltaGetPosition(&z, oisX, oisY, 0, false, true);
    m_apsRawOffset = true;
    // The new offset is the difference between two fully corrected sensor values, so temperature
    // and coil field are out of it. It must be formed after both evaluations, which still subtract
    // the former offset.
    m_endStopOffset = m_correctedValue - reference;
    if (keep) {
        m_facCfgOffset = m_endStopOffset;
    }
    m_neutralOis[0] = neutral[0];
    m_neutralOis[1] = neutral[1];
    m_oisInteraction = oisInteraction;
    m_selfInteraction = selfInteraction;
}

namespace {

// The sensor value at `z` on the line through (z0, v0) and (z1, v1); v0 where the two heights
// coincide.
float SensorOnLine(double z, double z0, double v0, double z1, double v1) {
    if (z1 == z0) {
        return static_cast<float>(v0);
    }
    // Heights outside z0 to z1 extrapolate. Through (0, 100) and (200, 300), z = 50 gives 150.
    return static_cast<float>(v0 + (z - z0) * (v1 - v0) / (z1 - z0));
}

}  // namespace

void CAutoFocusAD5844::ApsCalculateSearchRange() {
    const sApsCalData& c = m_apsCal;
    sApsLinearModel& m = m_linearModel;
    m.linearEndZ[0] = Q8(HeightAt(c.linear_Bottom_Delta_DAC / kCodesPerMaAps));
    m.linearEndZ[1] = Q8(HeightAt(c.linear_Top_Delta_DAC / kCodesPerMaAps));
    // GetOLTargetPosition is used here for its height output; the live target is kept and put back
    // after the three calls.
    const int32_t olTarget = m_olTarget;
    // Subtracting 1024 turns the stored limits into signed codes, 1500 becoming 476. The last
    // argument is the gravity to assume, 1 or -1.
    GetOLTargetPosition(static_cast<short>(m_maxLimited - 1024), &m.zMacroUp, 1.0f);
    GetOLTargetPosition(static_cast<short>(m_minPosition - 1024), &m.zInfDown, -1.0f);
    GetOLTargetPosition(static_cast<short>(c.afPeakLimit - 1024), &m.zInfUp, 1.0f);
    m_olTarget = olTarget;
    // The lower of the two candidates, each with its margin, but at least 15 um above the bottom
    // stop. With a linear end at -100, zInfDown at -110 and the stop at -160 um: min(-125, -150) =
    // -150, raised to -145.
    const double bottom =
        std::max(std::min(c.linear_zLaser_BottomLin / 256.0 - 25, m.zInfDown / 256.0 - 40),
                 c.aps_bottomEndStop_zPos + 15.0);
    const double top =
        std::min(std::max(c.linear_zLaser_TopLin / 256.0 + 30, m.zMacroUp / 256.0 + 45),
                 c.aps_topEndStop_zPos - 10.0);
    m_gcolRange.b = Q8(bottom);
    m_gcolRange.a = Q8(top);
    ApsCalculateLinearRange();
    // Hybrid feedback reports modelled heights between the stops, so the range applies as it is.
    // The linear feedback needs the conversion below.
    if (m_hybridFeedback) {
        m_closedLoopRange = m_gcolRange;
        return;
    }

    // The closed loop's ends: the linear model at the sensor values of the gravity-compensated
    // ends, read off the calibrated points between the stops, the full-linear points and the
    // linear-range ends.
    const double gcolBottom = m_gcolRange.b;
    const double gcolTop = m_gcolRange.a;
    const double laserBottom = c.linear_zLaser_BottomLin;
    const double laserTop = c.linear_zLaser_TopLin;
    const double fullBottom = c.aps_bottomFullLinearRegionZPos;
    const double fullTop = c.aps_topFullLinearRegionZPos;
    const auto linearBottomRaw = static_cast<short>(c.linear_Code0);
    const auto linearTopRaw = static_cast<short>(c.linear_Code1);
    float vb = linearBottomRaw;
    // Below the laser's linear end the value is read off one of two segments, down to the
    // full-linear point or on to the stop. The stop's height is stored in um and is scaled by 256
    // to match the others.
    if (gcolBottom < laserBottom) {
        vb = gcolBottom >= fullBottom
                 ? SensorOnLine(gcolBottom, fullBottom, c.aps_bottomFullLinearRegionADC,
                                laserBottom, linearBottomRaw)
                 : SensorOnLine(gcolBottom, 256.0 * c.aps_bottomEndStop_zPos, c.endstop_MI_Delta,
                                fullBottom, c.aps_bottomFullLinearRegionADC);
    }
    float vt = linearTopRaw;
    // The same at the top, with the comparisons reversed.
    if (gcolTop > laserTop) {
        vt = gcolTop <= fullTop ? SensorOnLine(gcolTop, fullTop, c.aps_topFullLinearRegionADC,
                                               laserTop, linearTopRaw)
                                : SensorOnLine(gcolTop, 256.0 * c.aps_topEndStop_zPos,
                                               static_cast<short>(c.endstop_Code2), fullTop,
                                               c.aps_topFullLinearRegionADC);
    }
    // The loop compares its target with L of the sensor value, so the ends have to pass through L
    // too.
    m_closedLoopRange.b = Q8(L(vb));
    m_closedLoopRange.a = Q8(L(vt));
}

void CAutoFocusAD5844::ApsCalculateLinearRange() {
    constexpr size_t kSampleWords = sizeof(m_sample) / sizeof(m_sample[0]);
    const sApsCalData& c = m_apsCal;
    sApsLinearModel& m = m_linearModel;
    // The evaluations leave the driver's readings and state as they found them.
    const bool oisInteraction = m_oisInteraction;
    const bool selfInteraction = m_selfInteraction;
    const float temperature = m_lensTemperature;
    const sApsState aps = m_aps;
    const int32_t apsZ = m_apsZ;
    const int32_t olTarget = m_olTarget;
    const float corrected = m_correctedValue;
    int32_t sample[kSampleWords];
    std::copy(std::begin(m_sample), std::end(m_sample), sample);
    uint8_t block[sizeof(m_sensorBlock)];
    std::copy(std::begin(m_sensorBlock), std::end(m_sensorBlock), block);

    // The stored points are not tied to the present focus code or shift, so neither correction may
    // act on them.
    m_oisInteraction = m_selfInteraction = false;
    const auto evaluate = [&](short raw, float pointTemperature, int32_t* zAps) {
        SetAPSRaw(static_cast<short>(actuator::Clamp(2 * int{raw}, -32768, 32767)), 0,
                  pointTemperature);
        int32_t z = 0;
        APSDeltaGetPosition(&z, 0, 0, 0, false, true);
        if (zAps != nullptr) {
            *zAps = z;
        }
        // The linear height is taken from the sample, not from m_aps.lastZFeedback, which the
        // hybrid feedback may have replaced.
        return m_sample[kSampleLinearZ];
    };
    m.zLinBottom = evaluate(static_cast<short>(c.linear_Code0), c.linear_Temp0, &m.zApsBottom);
    m.zLinTop = evaluate(static_cast<short>(c.linear_Code1), c.linear_Temp1, &m.zApsTop);
    m.bottomStopZLin = evaluate(c.endstop_MI_Delta, c.endstop_APS_Delta_temp, nullptr);
    // Read before the next evaluation overwrites m_correctedValue.
    const float sb = m_correctedValue;
    m.topStopZLinFaceUp = evaluate(static_cast<short>(c.endstop_Code2), c.endstop_Temp2, nullptr);
    const float st = m_correctedValue;

    std::copy(std::begin(block), std::end(block), m_sensorBlock);
    m_lensTemperature = temperature;
    m_oisInteraction = oisInteraction;
    m_selfInteraction = selfInteraction;
    m_aps = aps;
    m_apsZ = apsZ;
    m_olTarget = olTarget;
    m_correctedValue = corrected;
    std::copy(sample, sample + kSampleWords, m_sample);

    // The sensor model's tangents at the two stops.
    const float lo = std::min(sb, st);
    const float hi = std::max(sb, st);
    m.bottomSensor = lo;
    m.topSensor = hi;
    // The derivative of Q at the stop; the constants below make each line touch the curve. With C0
    // = 0, C1 = 2, C2 = 0.01 and a stop at 100, the slope is 4, Q is 300 and the constant -100.
    m.bottomC1 = c.APS_Delta_C1 + 2 * c.APS_Delta_C2 * lo;
    m.topC1 = c.APS_Delta_C1 + 2 * c.APS_Delta_C2 * hi;
    m.bottomC0 = Q(lo) - lo * m.bottomC1;
    m.topC0 = Q(hi) - hi * m.topC1;
    // Set after all tangents are filled, as it lets APSDeltaGetPosition use them.
    m.tableValid = true;

    // A gain is the linear model's span from the stop to the linear end over the laser's.
    const auto gain = [](int32_t laser, int32_t zLin, int32_t stop, double stopLaser) {
        // A missing laser height, or one equal to the stop's, gives no span to divide by; the gain
        // is then neutral.
        if (laser == 0 || laser == stopLaser) {
            return 1.0f;
        }
        // A linear span of 18432 over a laser span of 20480 gives 0.9. Results are held to 0 to 2,
        // so an inconsistent calibration cannot reverse the sign.
        const double g = (static_cast<double>(zLin) - stop) / (laser - stopLaser);
        return static_cast<float>(std::clamp(g, 0.0, 2.0));
    };
    m_linearRangeFactors[0] = gain(c.linear_zLaser_BottomLin, m.zLinBottom, m.bottomStopZLin,
                                   256.0 * c.aps_bottomEndStop_zPos);
    m_linearRangeFactors[1] =
        gain(c.linear_zLaser_TopLin, m.zLinTop, m.topStopZLinFaceUp, 256.0 * c.aps_topEndStop_zPos);
}
