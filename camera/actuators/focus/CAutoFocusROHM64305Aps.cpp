// The ROHM64305's focus position model: the lens height from the W and E sensors, corrected for
// temperature, the stabiliser and the coil's own field; the coil model between heights and codes;
// the calibration's set-up of the stroke, the neutral height and the focus offset; the optics.
#include <algorithm>
#include <cmath>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/lens_optics.h"
#include "camera/actuators/focus/CAutoFocusROHM64305.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "kfx/core/CLogger.h"

namespace {

// Sample words of the lens metadata.
enum : int {
    // These numbers index both m_sample and the words of the metadata sample, so changing one
    // moves that word for whoever reads the sample. Numbers 6 and 7 are left free here.
    kSampleOis = 0,
    kSampleOisDrive = 1,
    kSampleObjectDistance = 2,
    kSampleOpticalFocus = 3,
    kSampleLinearZ = 4,
    kSampleOlTarget = 5,
    kSampleUncorrected = 8,
    kSampleCorrection = 9,
    kSampleEstimate = 10,
    kSampleBesc = 11,
    kSampleSelf = 12,
    kSampleDrive = 13,
};

// Set, it moves each shift coefficient from c towards c_M by the crosstalk ratio: 8 and 12 at a
// ratio of 0.25 give 9.
constexpr uint8_t kOptionBlend = 1 << 2;
// Set, the bottom end stop is evaluated without the coil's own field.
constexpr uint8_t kOptionKeepSelfOff = 1 << 4;
constexpr uint8_t kOptionDeltaModel = 1 << 6;
// Set, SetRecalibratedApsRawOffsetValue takes its reference at the caller's code with the
// own-field correction off; clear, at the mean of the two end-stop codes with it on.
constexpr uint8_t kOptionReferenceAtStop = 1 << 0;

// Micrometres to the integer height scale: 35 becomes 8960. The product is formed in double and
// left to SaturatingInt to bring into range.
int32_t Q8(double value) {
    return actuator::SaturatingInt(value * 256.0);
}

float Cubic(float c0, float c1, float c2, float c3, float x) {
    return c0 + c1 * x + c2 * x * x + c3 * x * x * x;
}

}  // namespace

// Milliamps for a height in micrometres. The coefficients are separate from those of UmMa, so
// converting there and back need not return exactly the same value.
float CAutoFocusROHM64305::MaUm(float t) const {
    return Cubic(m_cal.aps_vcm_c0_mAum, m_cal.aps_vcm_c1_mAum, m_cal.aps_vcm_c2_mAum,
                 m_cal.aps_vcm_c3_mAum, t);
}

// Micrometres for a current in milliamps. Zero current gives c0, the height at which the unpowered
// coil leaves the lens before sag.
float CAutoFocusROHM64305::UmMa(float i) const {
    return Cubic(m_cal.aps_vcm_c0_ummA, m_cal.aps_vcm_c1_ummA, m_cal.aps_vcm_c2_ummA,
                 m_cal.aps_vcm_c3_ummA, i);
}

// The height that code `code` holds the lens at: the coil's height-from-current cubic inside
// the linear range, its tangent at the nearer end outside, and the sag of gravity `g`.
void CAutoFocusROHM64305::GetOLTargetPosition(short code, int* z, float g) {
    const float bottom = m_linearCode[0];
    const float top = m_linearCode[1];
    double height = 0;
    if (code >= bottom && code <= top) {
        // The code becomes a current first: 1024 is none, and 1097 is about 10 mA at 7.3107142
        // codes per mA.
        height = UmMa((code - 1024.0f) / m_dacPerMa) * 256.0;
    } else {
        const int end = code < bottom ? 0 : 1;
        const float i = (m_linearCode[end] - 1024.0f) / m_dacPerMa;
        // Derivative of the cubic at the end's current, in micrometres per milliamp. Going on
        // along the tangent keeps height and slope continuous there, where the cubic could bend
        // away outside its range.
        const float slope = m_cal.aps_vcm_c1_ummA + 2 * m_cal.aps_vcm_c2_ummA * i +
                            3 * m_cal.aps_vcm_c3_ummA * i * i;
        height = m_linearCodeZ[end] + (code - m_linearCode[end]) / m_dacPerMa * slope * 256.0;
    }
    // Gravity 1 adds nothing, 0 one sag and -1 two: with the default 8960 the last is 17920, or 70
    // um.
    int32_t result = actuator::SaturatingInt(height + std::trunc((1 - g) * m_gravitySag));
    // A top stop of zero means that no stops are calibrated, and the height then stays unlimited.
    if (m_cal.aps_topEndStop_zPos != 0) {
        const int32_t low = Q8(m_cal.aps_bottomEndStop_zPos);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        result = std::clamp(result, low, std::max(low, Q8(m_cal.aps_topEndStop_zPos)));
    }
    *z = result;
}

float CAutoFocusROHM64305::APSDeltaGetOisInterOffset(float x, float y) {
    const sApsOisInteraction& set = m_cal.ois_inter[kApsGroupWide];
    float k[6] = {};
    for (int i = 1; i <= 5; ++i) {
        // Index 0 is skipped because c[0] is a whole sensor reading, which ApsGetNeutralPosition
        // turns into a height, and not a shift coefficient.
        k[i] = (m_cal.apsCalibrationOption & kOptionBlend) != 0
                   ? set.c[i] + m_crosstalkRatio * (set.c_M[i] - set.c[i])
                   : set.c[i];
    }
    // The drive terms are not blended and do not depend on the shift, so an evaluation at zero
    // shift still contains them unless the stabiliser correction is switched off.
    const float drive = set.b1 * m_oisDrive[0] + set.b2 * m_oisDrive[1];
    m_sample[kSampleOisDrive] = Q8(drive);
    return k[1] * x + k[2] * x * x + k[3] * y + k[4] * x * y + k[5] * y * y + drive;
}

// Works in sensor units first and converts to height last. The offsets come off half the sensor
// difference, a first height sets the height-dependent temperature term, and the cubic is then
// evaluated again on the corrected value. Besides *z it overwrites m_correctedValue, m_linearZ,
// the last position and the sample words, which other methods read straight after the call.
void CAutoFocusROHM64305::APSDeltaGetPosition(int* z, int oisX, int oisY, float drive, bool refresh,
                                              bool) {
    // The height expected from the code alone. It goes to the metadata for comparison and takes no
    // part in the measured height.
    GetOLTargetPosition(m_rawActuatorValue, &m_olTargetZ, m_currentGravityZ);
    short w = 0;
    short e = 0;
    ApsGetRawSensorMeasurement(&w, &e, nullptr, refresh);

    // The shifts arrive multiplied by 256 and are scaled back here before the coefficients apply.
    const float l = m_oisInteraction ? APSDeltaGetOisInterOffset(static_cast<float>(oisX) / 256.0f,
                                                                 static_cast<float>(oisY) / 256.0f)
                                     : 0.0f;
    float o = 0;
    float m = 0;
    if (m_selfInteraction) {
        const float n = m_cal.Bz_emCoupling_n_Delta;
        const float p = m_cal.Bz_emCoupling_p_Delta;
        const float code = m_rawActuatorValue;
        float k = n;
        if (code >= m_bzLimits[1]) {
            k = p;
        } else if (code > m_bzLimits[0] && m_bzLimits[1] > m_bzLimits[0]) {
            // With limits 660 and 1900, code 1280 gives s = 0.5 and so the mean of n and p. The
            // test above also keeps equal or reversed limits from reaching this division.
            const float s = (code - m_bzLimits[0]) / (m_bzLimits[1] - m_bzLimits[0]);
            k = std::clamp(p * s + n * (1 - s), std::min(n, p), std::max(n, p));
        }
        // Proportional to the distance from zero current, so code 1024 needs no correction
        // whatever the coefficient.
        o = k * (code - 1024.0f);
        m = m_cal.Cross_AF_emCoupling_C1 * drive;
    }

    const float dt = m_lensTemperature - m_cal.ApsInitialTemp_Delta;
    const float linearSlope = m_cal.APS_Lin_C1;
    // This correction is kept as a height; dividing by the linear slope brings it to sensor units.
    // Without a slope it is left out.
    const float second = linearSlope != 0 ? m_offsetEstimate2 / linearSlope : 0.0f;
    // This chip's two elements face each other: the height is always in their difference (the
    // polarity flag is kept for the field calibration, which reads it).
    const float u = (w - e) * 0.5f - l - o - m_endStopOffset - m - second - dt * m_cal.beta_Delta -
                    dt * dt * m_cal.d2_Delta;
    // This first height only feeds the temperature polynomial below. The clamp therefore limits
    // that correction, while the returned height may still lie beyond the stops.
    float h =
        Cubic(m_cal.APS_Delta_C0, m_cal.APS_Delta_C1, m_cal.APS_Delta_C2, m_cal.APS_Delta_C3, u);
    if (m_cal.aps_topEndStop_zPos != 0) {
        h = std::clamp(h, m_cal.aps_bottomEndStop_zPos,
                       std::max(m_cal.aps_bottomEndStop_zPos, m_cal.aps_topEndStop_zPos));
    }
    const float poly = m_cal.APS_Delta_A1 * h + m_cal.APS_Delta_A2 * h * h +
                       m_cal.APS_Delta_A3 * h * h * h + m_cal.APS_Delta_A4 * h * h * h * h +
                       m_cal.APS_Delta_A5 * h * h * h * h * h;
    // At the calibration temperature dt is zero, so the corrected value equals u and the second
    // cubic repeats the first, unclamped.
    const float corrected = u - poly * dt * m_cal.rho_Delta;
    m_correctedValue = corrected;

    m_apsZ = Q8(Cubic(m_cal.APS_Delta_C0, m_cal.APS_Delta_C1, m_cal.APS_Delta_C2,
                      m_cal.APS_Delta_C3, corrected));
    *z = m_apsZ;
    m_aps.lastPosition = m_apsZ;
    // The estimate is applied only from here on, after *z is set. The linear feedback takes it
    // when m_useEstimate is on.
    const float d = corrected - m_offsetEstimate;
    m_offsetCorrectedZ =
        Q8(m_cal.APS_Delta_C0 + m_cal.APS_Delta_C1 * d + m_cal.APS_Delta_C2 * d * d);
    m_linearZ = Q8(m_cal.APS_Lin_C0 + linearSlope * (m_useEstimate ? d : corrected));
    m_aps.lastZFeedback = m_linearZ;

    m_sample[kSampleOis] = Q8(l);
    m_sample[kSampleSelf] = Q8(o);
    m_sample[kSampleDrive] = Q8(m);
    m_sample[kSampleLinearZ] = m_linearZ;
    m_sample[kSampleOlTarget] = m_olTargetZ;
    m_sample[kSampleUncorrected] = Q8(u);
    // The slope turns the estimate back into a height, undoing the division in ApsSetZOffsetEst.
    m_sample[kSampleEstimate] = Q8(m_offsetEstimate * linearSlope);
    m_sample[kSampleCorrection] = 0;
    m_sample[kSampleBesc] = 0;
}

void CAutoFocusROHM64305::APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const {
    static constexpr int kWords[] = {kSampleOis,      kSampleOisDrive,       kSampleSelf,
                                     kSampleDrive,    kSampleObjectDistance, kSampleOpticalFocus,
                                     kSampleLinearZ,  kSampleOlTarget,       kSampleUncorrected,
                                     kSampleEstimate, kSampleCorrection,     kSampleBesc};
    // Only the named words are copied, so whatever the caller holds in words 6 and 7 stays there.
    for (const int word : kWords) {
        sample->words[word] = m_sample[word];
    }
}

// The counterpart of APSDeltaGetOisInterOffset for scaled coefficients: the first-order ones carry
// 8 fractional bits, the second-order and drive ones 15. A k[1] of 512 at x = 10 thus adds 20.
// k[0] takes no part in the sum.
float CAutoFocusROHM64305::APSGetOisInterOffset(const sApsTorvexCalData& a,
                                                const sApsTorvexCalData& b, float x, float y, float,
                                                float) {
    float k[8];
    for (int i = 0; i < 6; ++i) {
        k[i] = a.ois_inter_c[i];
    }
    k[6] = a.B1_emCoupling;
    k[7] = a.B2_emCoupling;
    // Compares the whole option value, not the blend bit that the delta model tests. Blended
    // coefficients are cut to whole numbers: 10 towards 15 at a ratio of 0.5 gives 12.
    if (m_cal.apsCalibrationOption == 253 || m_cal.apsCalibrationOption == 248) {
        for (int i = 1; i <= 5; ++i) {
            k[i] = std::trunc(k[i] + m_crosstalkRatio * (b.ois_inter_c[i] - k[i]));
        }
    }
    const float s8 = 1.0f / 256.0f;
    const float s15 = 1.0f / 32768.0f;
    return s8 * k[1] * x + s15 * k[2] * x * x + s8 * k[3] * y + s15 * k[4] * x * y +
           s15 * k[5] * y * y + s15 * k[6] * m_oisDrive[0] + s15 * k[7] * m_oisDrive[1];
}

// The same blend as in APSDeltaGetPosition, but between the fixed codes 660 and 1900 and not the
// limits that the calibration may move. The two agree only while m_bzLimits hold their defaults.
float CAutoFocusROHM64305::ApsBzCorrection(float code) {
    const float n = m_cal.Bz_emCoupling_n_Delta;
    const float p = m_cal.Bz_emCoupling_p_Delta;
    float k = n;
    if (code > kBzHigh) {
        k = p;
    } else if (code >= kBzLow) {
        const float s = (code - kBzLow) / (kBzHigh - kBzLow);
        k = std::clamp(p * s + n * (1 - s), std::min(n, p), std::max(n, p));
    }
    return (code - 1024.0f) * k;
}

void CAutoFocusROHM64305::ApsGetGravitySag() {
    // Half of the magnitude is kept because gravity -1 counts the sag twice: a vcmSag of 70 or -70
    // um gives 8960, and the full swing comes out as 70 um again.
    m_gravitySag = m_cal.vcmSag == 0 ? kDefaultGravitySag : Q8(std::fabs(m_cal.vcmSag) / 2);
}

// One of the calibration's own points: its raw reading (twice the stored sensor value, the
// sensor difference being halved) and temperature, evaluated without the stabiliser.
void CAutoFocusROHM64305::SelfEvaluate(int16_t raw, float temperature, int32_t* z,
                                       int32_t* linear) {
    // The second sensor is zero, so halving the difference restores the stored value. Doubling can
    // leave the 16-bit range: 20000 becomes 40000, is held at 32767 and evaluates as 16383.5.
    SetAPSRaw(static_cast<short>(actuator::Clamp(2 * raw, -32768, 32767)), 0, temperature);
    int32_t height = 0;
    APSDeltaGetPosition(&height, 0, 0, 0, false, true);
    if (z != nullptr) {
        *z = height;
    }
    if (linear != nullptr) {
        *linear = m_linearZ;
    }
}

// Evaluates the two linear points and the two end stops, then compares the distance from each
// linear point to its stop with the laser-measured distance. Each ratio scales the margins that
// APSCalibrationDataSet puts around the linear range.
void CAutoFocusROHM64305::ApsCalculateLinearRange(float* bottomGain, float* topGain) {
    // With both corrections off, the four points do not depend on the present coil code or
    // stabiliser drive.
    m_oisInteraction = m_selfInteraction = false;
    SelfEvaluate(static_cast<int16_t>(m_cal.linear_Code0), m_cal.linear_Temp0, &m_linearZAps[0],
                 &m_linearZLin[0]);
    SelfEvaluate(static_cast<int16_t>(m_cal.linear_Code1), m_cal.linear_Temp1, &m_linearZAps[1],
                 &m_linearZLin[1]);
    SelfEvaluate(m_cal.endstop_MI_Delta, m_cal.endstop_APS_Delta_temp, nullptr, &m_bottomStopZLin);
    SelfEvaluate(static_cast<int16_t>(m_cal.endstop_Code2), m_cal.endstop_Temp2, nullptr,
                 &m_topStopZLinFaceUp);
    // A gain stays 1 when its laser height is missing or its points are not in the expected order.
    float gb = 1.0f;
    float gt = 1.0f;
    const double bottomStop = 256.0 * m_cal.aps_bottomEndStop_zPos;
    const double topStop = 256.0 * m_cal.aps_topEndStop_zPos;
    // The order tests make both numerator and denominator positive, so the division below cannot
    // meet zero. A measured 3072 against a laser distance of 2560 gives 1.2.
    if (m_cal.linear_zLaser_BottomLin != 0 && bottomStop < m_cal.linear_zLaser_BottomLin &&
        m_linearZLin[0] > m_bottomStopZLin) {
        gb = static_cast<float>(
            std::clamp((m_linearZLin[0] - static_cast<double>(m_bottomStopZLin)) /
                           (m_cal.linear_zLaser_BottomLin - bottomStop),
                       0.0, 2.0));
    }
    // Mirrors the bottom end: both differences are negative here and their ratio is positive
    // again.
    if (m_cal.linear_zLaser_TopLin != 0 && topStop > m_cal.linear_zLaser_TopLin &&
        m_linearZLin[1] < m_topStopZLinFaceUp) {
        gt = static_cast<float>(
            std::clamp((m_linearZLin[1] - static_cast<double>(m_topStopZLinFaceUp)) /
                           (m_cal.linear_zLaser_TopLin - topStop),
                       0.0, 2.0));
    }
    *bottomGain = gb;
    *topGain = gt;
    // Both switches end up on, whatever they were before; a caller that needs them off has to
    // clear them again.
    m_oisInteraction = m_selfInteraction = true;
}

void CAutoFocusROHM64305::ApsGetNeutralPosition() {
    const sApsOisInteraction& set = m_cal.ois_inter[kApsGroupWide];
    // The limits are half the 16-bit range, so the doubling in SelfEvaluate does not saturate.
    SelfEvaluate(
        static_cast<int16_t>(actuator::Clamp(actuator::SaturatingInt(set.c[0]), -16384, 16383)),
        m_cal.ApsInitialTemp_Delta, &m_dualHeight[0], nullptr);
    SelfEvaluate(
        static_cast<int16_t>(actuator::Clamp(actuator::SaturatingInt(set.c_M[0]), -16384, 16383)),
        m_cal.ApsInitialTemp_Delta, &m_dualHeight[1], nullptr);
    // A height given directly by the calibration wins over the one evaluated from the neutral
    // reading.
    m_aps.neutralPosition = m_cal.pAps_B_zPos != 0 ? Q8(m_cal.pAps_B_zPos) : m_dualHeight[0];
    // Without a coil cubic, a straight line stands in: neutral height at zero current, rising by
    // the sensitivity per milliamp. It is written into m_cal, so UmMa uses it from here on.
    if (m_cal.aps_vcm_c0_ummA == 0 && m_cal.aps_vcm_c1_ummA == 0) {
        m_cal.aps_vcm_c1_ummA = m_cal.vcmSensitivity;
        m_cal.aps_vcm_c0_ummA = static_cast<float>(m_aps.neutralPosition) / 256.0f;
    }
}

// The offset between lens height and image distance, the mean over the module's four charts.
void CAutoFocusROHM64305::APSGetFocusOffset() {
    // The focal length is stored in millimetres times 65536: 262144 is 4 mm.
    const double f = m_cal.EFL / 65536.0;
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        // Thin-lens image distance in micrometres less the lens height at that chart. For 4 mm and
        // a chart at 400 mm it is 1 / (0.25 - 0.0025) = 4.0404 mm, or 4040.4 um.
        sum += 1000.0 / (1.0 / f - 1.0 / m_cal.chartDistance[k]) - m_cal.zEstimate[k];
    }
    const int32_t offset = actuator::SaturatingInt(256.0 * 0.25 * sum);
    // Resets both offsets, which drops any correction that SetRecalibratedOffsetValue had added to
    // m_pflOffset.
    m_focusOffset = m_pflOffset = offset;
    m_pfl = 0;
    m_selfInteraction = true;
    // The infinity point is evaluated as if the coil stood at the lowest code, with its own field
    // corrected. The code and the cleared switch remain afterwards, so callers have to set both as
    // they need.
    ApsSetRawActuatorValueManual(static_cast<short>(m_minPosition));
    SelfEvaluate(static_cast<int16_t>(m_cal.pflCode), m_cal.PFL_Temp_Delta, &m_infinityFocus,
                 nullptr);
    m_selfInteraction = false;
    m_pflOffsetNvm = offset;
}

// The order matters: the scale comes first because every code conversion uses it, then the focus
// offset and coil range, then the evaluated points, and last the stored positions, which the
// evaluations have overwritten.
void CAutoFocusROHM64305::APSCalibrationDataSet(const sApsCalData* data) {
    m_cal = *data;
    // Build 47 still takes the old scale, build 48 the new one.
    if (m_cal.cameraBuild <= 47) {
        m_dacPerMa = kOldDacPerMa;
        m_maPerDac = kOldMaPerDac;
    } else {
        m_dacPerMa = kDacPerMa;
        m_maPerDac = kMaPerDac;
    }
    m_currentPerDac = m_maPerDac;

    // The running corrections are set to zero while calibration points are evaluated, or they
    // would be built into the derived heights and then applied a second time to live readings.
    const float estimate = m_offsetEstimate;
    const float estimate2 = m_offsetEstimate2;
    const float endStopOffset = m_endStopOffset;
    m_offsetEstimate = m_offsetEstimate2 = m_endStopOffset = 0;
    // True when the two lowest flag bits are equal: 0 and 3 give true, 1 and 2 false.
    m_polarity = (m_cal.apsCalFlags & 1) == ((m_cal.apsCalFlags >> 1) & 1);
    m_afeGainReg = m_cal.afeGainReg;
    m_biasReg = m_cal.apsCurrentBiasReg;
    m_afeOffsetReg = m_cal.afeOffsetReg;
    m_afeOffsetRegC = m_cal.afeOffsetReg2;
    m_eflTemperatureCoefficient = m_cal.EFL_Model_Temp_COE;
    m_deltaModel = (m_cal.apsCalibrationOption & kOptionDeltaModel) != 0;

    APSGetFocusOffset();
    updateAFDACLimits();

    m_sensitivity = m_cal.vcmSensitivity;
    // A zero chart distance counts as not given and takes the default.
    m_infinityChartDistance =
        m_cal.APS_infinity_ChartDistance != 0 ? m_cal.APS_infinity_ChartDistance : 7800;
    m_macroChartDistance = m_cal.APS_macro_ChartDistance != 0 ? m_cal.APS_macro_ChartDistance : 400;
    m_infinityPosition = m_cal.infdPeak;
    m_macroPosition = m_cal.mcupPeak;

    // The linear range of the coil, in codes and heights.
    if (m_cal.linear_Bottom_Delta_DAC != 0 && m_cal.linear_Top_Delta_DAC != 0) {
        m_linearCode[0] = m_cal.linear_Bottom_Delta_DAC;
        m_linearCode[1] = m_cal.linear_Top_Delta_DAC;
    } else {
        for (int end = 0; end < 2; ++end) {
            // Without calibrated end codes they follow from the end heights through the current
            // cubic; the clamp keeps the result within the 16-bit field.
            m_linearCode[end] = static_cast<int16_t>(actuator::Clamp(
                actuator::SaturatingInt(m_dacPerMa * MaUm(m_linear[end] / 256.0f) + 1024), -32768,
                32767));
        }
    }
    for (int end = 0; end < 2; ++end) {
        // Uses the same cubic as GetOLTargetPosition does inside the range, so that the tangents
        // join it without a step.
        m_linearCodeZ[end] = Q8(UmMa((m_linearCode[end] - 1024.0f) / m_dacPerMa));
    }

    // The closed loop's search range: from below the lower limit face down and the infinity peak
    // face down to above the macro peak face up.
    int32_t zd = 0, zm = 0, zi = 0;
    // At gravity 1 the sag drops out; at -1, as for the infinity peak, it counts twice.
    GetOLTargetPosition(static_cast<short>(m_dacLimits[0]), &zd, 1.0f);
    GetOLTargetPosition(static_cast<short>(m_cal.mcupPeak), &zm, 1.0f);
    GetOLTargetPosition(static_cast<short>(m_cal.infdPeak), &zi, -1.0f);
    // 6400 is a margin of 25 um beyond the outermost heights.
    m_gcolRangeZ[1] = actuator::SaturatingInt(zm + 6400.0);
    m_gcolRangeZ[0] = actuator::SaturatingInt(std::min(zd, zi) - 6400.0);
    if (m_cal.aps_topEndStop_zPos != 0) {
        // Keeps the range 10 um below the top stop and, on the next line, 15 um above the bottom
        // one. A macro height of 200 um gives 225, which a stop at 230 um cuts to 220.
        m_gcolRangeZ[1] = std::min(m_gcolRangeZ[1], Q8(m_cal.aps_topEndStop_zPos - 10));
        m_gcolRangeZ[0] = std::max(m_gcolRangeZ[0], Q8(m_cal.aps_bottomEndStop_zPos + 15));
    }
    m_gcolRange.a = m_gcolRangeZ[1];
    m_gcolRange.b = m_gcolRangeZ[0];

    float gb = 1;
    float gt = 1;
    ApsCalculateLinearRange(&gb, &gt);
    // The bottom linear height is held to at most 45 um before the margins are applied.
    m_linearZLin[0] = std::min(m_linearZLin[0], 11520);
    if (m_cal.linear_zLaser_BottomLin != 0 && m_cal.linear_zLaser_TopLin != 0) {
        // Up to 25 um below the linear point but at least 15 um above the stop, both scaled by the
        // gain. A point at 11520 and a stop at 2560 with gain 1 give max(5120, 6400) = 6400, or 25
        // um.
        m_linear[0] = actuator::SaturatingInt(
            std::max(m_linearZLin[0] - 6400.0 * gb, m_bottomStopZLin + 3840.0 * gb));
        double top = m_linearZLin[1] + 6400.0 * gt;
        // Builds up to 63 also stay 10 um, times the gain, below the evaluated top stop.
        if (m_cal.cameraBuild <= 63) {
            top = std::min(top, m_topStopZLinFaceUp - 2560.0 * gt);
        }
        m_linear[1] = actuator::SaturatingInt(top);
    } else {
        m_linear[0] = actuator::SaturatingInt(m_linearZLin[0] - 6400.0 * gb);
        m_linear[1] = actuator::SaturatingInt(m_linearZLin[1] + 6400.0 * gt);
    }

    // ApsCalculateLinearRange left both switches on; the neutral height is to be free of coil and
    // stabiliser effects.
    m_oisInteraction = m_selfInteraction = false;
    ApsGetNeutralPosition();
    // Restored between the two steps on purpose: the neutral height leaves the end-stop offset
    // out, while the bottom end stop evaluated next includes it.
    m_endStopOffset = endStopOffset;

    SetAPSRaw(static_cast<short>(actuator::Clamp(2 * m_cal.endstop_MI_Delta, -32768, 32767)), 0,
              m_cal.endstop_APS_Delta_temp);
    if ((m_cal.apsCalibrationOption & kOptionKeepSelfOff) == 0) {
        m_selfInteraction = true;
        // The coil is taken to stand at the mean of the two end-stop codes, so that its own field
        // is corrected for that drive.
        ApsSetRawActuatorValueManual(
            static_cast<short>((m_cal.endstopAuxWords[0] + m_cal.endstopAuxWords[1]) / 2));
    }
    APSDeltaGetPosition(&m_bottomEndStop, 0, 0, 0, false, true);
    m_oisInteraction = m_selfInteraction = true;

    ApsGetGravitySag();
    // The evaluations left a calibration point in these members; the neutral height replaces it
    // until the first real reading.
    m_aps.lastPosition = m_apsZ = m_aps.neutralPosition;
    m_linearZ = m_aps.lastZFeedback = m_aps.neutralPosition;

    m_bzLimitsBase[0] = m_bzLimits[0] = kBzLow;
    m_bzLimitsBase[1] = m_bzLimits[1] = kBzHigh;
    if (m_bzClamp) {
        // A zero end-stop code means none was calibrated, and the default limit stays.
        if (m_cal.Bottom_endStop_DAC != 0) {
            m_bzLimits[0] = m_cal.Bottom_endStop_DAC;
        }
        if (m_cal.Top_endStop_DAC != 0) {
            m_bzLimits[1] = m_cal.Top_endStop_DAC;
        }
    }
    const float n = static_cast<float>(m_aps.neutralPosition) / 256.0f;
    const float s = static_cast<float>(m_gravitySag) / 256.0f;
    // Taken as a difference at the neutral height because the current cubic need not be linear. If
    // 70 um needs 35 mA more, the result is about -256 codes at the newer scale.
    m_sagCodes = -m_dacPerMa * (MaUm(n + 2 * s) - MaUm(n));

    m_velocity = {};
    // Put back only after the last evaluation, so that live readings are corrected as before the
    // new calibration.
    m_offsetEstimate = estimate;
    m_offsetEstimate2 = estimate2;
}

// Optics.

int CAutoFocusROHM64305::ApsGetEFL() {
    // The coefficient is in micrometres per degree, hence the division by 1000: 10 degrees at 0.1
    // lengthen the lens by 0.001 mm, about 65.5 units.
    return actuator::SaturatingInt((m_lensTemperature - m_cal.EFL_Temp_Delta) *
                                       m_eflTemperatureCoefficient * 65536.0 / 1000.0 +
                                   m_cal.EFL);
}

int CAutoFocusROHM64305::GetNominalEFL() {
    if (m_cal.EFL != 0) {
        return m_cal.EFL;
    }
    // Fallbacks for a record without a focal length: 6 mm, 6.6 mm and 4 mm.
    return m_cal.cameraModule == 24 ? 393216 : (m_cal.cameraModule == 26 ? 432537 : 262144);
}

// The offset's evaluation leaves the coil's field correction off and the code it corrects for
// at the bottom; both are put back as they were, or every later position would be corrected
// for a coil that is not driven so.
void CAutoFocusROHM64305::UseNominalEFL() {
    const bool ois = m_oisInteraction;
    const bool self = m_selfInteraction;
    const int16_t code = m_rawActuatorValue;
    // 6.6 mm, written into the working calibration, so ApsGetEFL and GetNominalEFL follow it until
    // a new calibration is set. The focus offset depends on it and is computed again at once.
    m_cal.EFL = 432537;
    APSGetFocusOffset();
    m_oisInteraction = ois;
    m_selfInteraction = self;
    m_rawActuatorValue = code;
}

void CAutoFocusROHM64305::GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) {
    const uint8_t module = m_cal.cameraModule;
    // The blur circle in millimetres times the f-number, chosen by module.
    const float kk =
        module == 24 ? 0.002f * 2.4f : (module == 26 ? 0.002f * 2.8f : 0.00244f * 1.8f);
    if (k != nullptr) {
        *k = kk;
    }
    if (distance != nullptr) {
        // f + f x f / k in millimetres, then in whole centimetres times 256. For 6.6 mm and k =
        // 0.0056 it is about 7785 mm, or 778.5 cm before it is made whole. The shift is done
        // unsigned, so a large value does not overflow a signed one.
        const double fm = focalLength / 65536.0;
        *distance = static_cast<int>(
            static_cast<uint32_t>(actuator::SaturatingInt((fm + fm * fm / kk) * 0.1)) << 8);
    }
}

int CAutoFocusROHM64305::ApsGetDDF() {
    if (m_cal.cameraBuild > 63 || m_cal.cameraBuild == 48) {
        // Turns millimetres times 65536 into micrometres times 256: 262144 becomes 1024000. The
        // product needs 64 bits. It uses the last result of APSGetOpticalFocusPosition, which has
        // to be called first for the present height.
        return static_cast<int>(int64_t{m_opticalFocus} * 1000 / 256);
    }
    // Other builds use a straight line in the last measured height instead.
    return actuator::SaturatingInt(m_cal.dynamicDistortionFactor_m *
                                       static_cast<double>(m_aps.lastPosition) * 1000.0 +
                                   m_cal.dynamicDistortionFactor_b * 256000.0);
}

int CAutoFocusROHM64305::APSGetOpticalFocusPosition(int distance) {
    // Offset and height are both micrometres times 256; the result is millimetres times 65536. A
    // sum of 1024000, or 4000 um, gives 262144, or 4 mm. The sum is widened first so that it
    // cannot overflow.
    const int64_t shifted = (int64_t{m_focusOffset} + distance) * 256;
    m_opticalFocus = actuator::SaturatingInt(static_cast<double>(shifted) * 0.001);
    m_sample[kSampleOpticalFocus] = m_opticalFocus;
    return m_opticalFocus;
}

int CAutoFocusROHM64305::APSGetZEstimateFromDi(int distance) {
    // The way back from APSGetOpticalFocusPosition: 262144 gives 1024000, less the focus offset.
    const int32_t z = actuator::SaturatingInt(distance / 256.0 * 1000.0 - m_focusOffset);
    return actuator::SaturatingInt(z + 0.5);
}

int CAutoFocusROHM64305::APSGetObjectDistance(int z) {
    // Uses the focal length at the present lens temperature, not the calibrated one, and keeps the
    // result for the metadata.
    m_objectDistance =
        actuator::ObjectDistance(ApsGetEFL(), z, actuator::ObjectDistanceBound::kFarLimited);
    m_sample[kSampleObjectDistance] = m_objectDistance;
    return m_objectDistance;
}

int CAutoFocusROHM64305::APSGetPositionFromObjectDistance(int distance) {
    const double efl = ApsGetEFL() / 65536.0;
    // The distance enters as a reciprocal: 0 is infinity, and 167772160 divided by it is
    // millimetres. At 4 mm focal length, 419430 (400 mm) gives 64 - 0.64 = 63.36 and an image
    // distance of about 4040.4 um. The recalibrated m_pflOffset is then taken off.
    const double denominator = (efl != 0 ? 256.0 / efl : 0.0) - distance / 655360.0;
    return actuator::SaturatingInt(
        static_cast<double>(actuator::SaturatingQuotient(65536000.0, denominator)) - m_pflOffset);
}

// Offsets.

void CAutoFocusROHM64305::SetRecalibratedOffsetValue(int value, bool relative) {
    m_newFocusOffset = true;
    if (relative) {
        // Keeps the difference to the present offset and leaves that offset itself unchanged.
        m_zOffset = actuator::SaturatingInt(static_cast<double>(value) - m_pflOffset);
        return;
    }
    // Beyond 1000 um either way the value is a complete offset and replaces the old one. Anything
    // up to and including that is a correction: 2560 on an offset of 1024000 gives 1026560, and
    // repeated calls add up.
    if (value > 256000 || value < -256000) {
        m_pflOffset = value;
    } else {
        m_pflOffset = actuator::SaturatingInt(static_cast<double>(m_pflOffset) + value);
        m_pflCorrection = value;
    }
    m_zOffset = 0;
}

// Finds how far the sensor has moved since calibration: it evaluates the bottom end stop as
// reference, then the given reading, and stores the difference of the corrected values as
// m_endStopOffset. The given reading, temperature and code remain set afterwards, and both
// interaction switches end up on.
void CAutoFocusROHM64305::SetRecalibratedApsRawOffsetValue(short west, short east,
                                                           float temperature, short code, int oisX,
                                                           int oisY, bool keep) {
    const float estimate = m_offsetEstimate;
    const float estimate2 = m_offsetEstimate2;
    // The estimates are taken out so that they do not count as sensor drift; they return at the
    // end.
    m_offsetEstimate = m_offsetEstimate2 = 0;
    m_sysOffset[0] = west;
    m_sysOffset[1] = east;
    m_sysSensorTemp = temperature;
    // With both shifts zero the stabiliser's drive terms are left out of the two evaluations as
    // well.
    m_oisInteraction = oisX != 0 || oisY != 0;
    m_aps.lastPosition = 0;
    m_selfInteraction = false;
    SetAPSRaw(west, east, temperature);
    ApsSetRawActuatorValueManual(code);

    const short bottom =
        static_cast<short>(actuator::Clamp(2 * m_cal.endstop_MI_Delta, -32768, 32767));
    if ((m_cal.apsCalibrationOption & kOptionReferenceAtStop) != 0) {
        SetAPSRaw(bottom, 0, m_cal.endstop_APS_Delta_temp);
    } else {
        ApsSetRawActuatorValueManual(code);
        m_aps.lastPosition = 0;
        m_selfInteraction = true;
        SetAPSRaw(bottom, 0, m_cal.endstop_APS_Delta_temp);
        ApsSetRawActuatorValueManual(
            static_cast<short>((m_cal.endstopAuxWords[0] + m_cal.endstopAuxWords[1]) / 2));
    }
    int32_t z = 0;
    APSDeltaGetPosition(&z, oisX, oisY, 0, false, true);
    // Has to be saved here, because the next evaluation overwrites m_correctedValue.
    const float reference = m_correctedValue;

    m_aps.lastPosition = 0;
    m_selfInteraction = true;
    // Own-field correction is on for this reading in either case, at the code the caller gave for
    // it.
    SetAPSRaw(west, east, temperature);
    ApsSetRawActuatorValueManual(code);
    APSDeltaGetPosition(&z, oisX, oisY, 0, false, true);
    const float now = m_correctedValue;

    m_rawOffset = true;
    m_oisInteraction = m_selfInteraction = true;
    // In sensor units: 130.5 now against 100 at the reference gives 30.5, which later evaluations
    // subtract before the cubic.
    m_endStopOffset = now - reference;
    if (keep) {
        m_facCfgOffset = m_endStopOffset;
    }
    m_offsetEstimate = estimate;
    m_offsetEstimate2 = estimate2;
}

void CAutoFocusROHM64305::ApsSetZOffsetEst(float z) {
    // Height to sensor units. A zero slope cannot be inverted, and the estimate then becomes zero.
    m_offsetEstimate = m_cal.APS_Lin_C1 != 0 ? z / m_cal.APS_Lin_C1 : 0.0f;
    CLogger::Print("%s zOffsetEst = %f\n", "ApsSetZOffsetEst",
                   static_cast<double>(m_offsetEstimate));
}

// Reports heights, hence the slope: `b` is m_besc alone, `a` adds the end-stop offset, and `c`
// adds only what that offset has gained since the kept value. Outputs passed as null are skipped.
void CAutoFocusROHM64305::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
    const float slope = m_cal.APS_Lin_C1;
    if (b != nullptr) {
        *b = m_besc * slope;
    }
    if (a != nullptr) {
        *a = (m_besc + m_endStopOffset) * slope;
    }
    if (c != nullptr) {
        *c = (m_besc + m_endStopOffset - m_facCfgOffset) * slope;
    }
}

void CAutoFocusROHM64305::ApsGetZOffsetEst(float* a, float* b, float* c) const {
    // The estimate is added to all three outputs, but only while the linear feedback uses it too,
    // so the report matches the feedback.
    const float e = m_useEstimate ? m_offsetEstimate * m_cal.APS_Lin_C1 : 0.0f;
    float besc[3] = {};
    ApsGetZOffsetEstBesc(&besc[0], &besc[1], &besc[2]);
    if (a != nullptr) {
        *a = e + besc[0];
    }
    if (b != nullptr) {
        *b = e + besc[1];
    }
    if (c != nullptr) {
        *c = e + besc[2];
    }
}

void CAutoFocusROHM64305::Info() const {
    CAutoFocusDevice::Info();
    const InfoOutputter out = InfoOut();
    // Widens each value to double, which lets integers and floats share the %f format. Heights are
    // printed as stored, in micrometres times 256.
    const auto value = [&out](const char* name, double v) { out("  %s = %f\n", name, v); };
    out("  chip kind = %u, chip version = 0x%x%s\n", m_chipKind, m_chipVersion,
        m_deprecated ? " (deprecated hardware)" : "");
    value("raw actuator value", m_rawActuatorValue);
    value("logical target", m_logicalTarget);
    value("last drive value", m_lastDriveValue);
    value("deltaInf/deltaMac MAX lower", m_dacLimits[0]);
    value("deltaInf/deltaMac MAX upper", m_dacLimits[1]);
    value("gravity limits inf/mac lower", m_gravityWindow[0]);
    value("gravity limits inf/mac upper", m_gravityWindow[1]);
    value("maxHWPosLimited", m_maxHWPosLimited);
    value("Current GravityZ", m_currentGravityZ);
    value("DAC_PER_mA", m_dacPerMa);
    value("mA_PER_DAC", m_maPerDac);
    value("neutral pos", m_aps.neutralPosition);
    value("gravity sag", m_gravitySag);
    value("dual height N", m_dualHeight[0]);
    value("dual height M", m_dualHeight[1]);
    value("endstop offset", m_endStopOffset);
    value("z_offset", m_zOffset);
    value("focusOffset", m_focusOffset);
    value("PFL", m_pfl);
    value("PFL_Offset(sysconfg+NVM)", m_pflOffset);
    value("Bottom endstop", m_bottomEndStop);
    value("Infinity focus position", m_infinityFocus);
    value("PFL_Correction from sys", m_pflCorrection);
    value("PFLOffsetNVM from NVM", m_pflOffsetNvm);
    value("sysconfig->offset_W", m_sysOffset[0]);
    value("sysconfig->offset_E", m_sysOffset[1]);
    value("sysconfig->sensor_temp", m_sysSensorTemp);
    value("Bottom End-Stop", m_endStopClamp.Bottom());
    value("Top End-Stop", m_endStopClamp.Top());
    out("Delta Calibration\n");
    value("APS_Delta_C0", m_cal.APS_Delta_C0);
    value("APS_Delta_C1", m_cal.APS_Delta_C1);
    value("APS_Delta_C2", m_cal.APS_Delta_C2);
    value("beta_Delta", m_cal.beta_Delta);
    value("rho_Delta", m_cal.rho_Delta);
    value("APS_Lin_C0", m_cal.APS_Lin_C0);
    value("APS_Lin_C1", m_cal.APS_Lin_C1);
    const char* const groups[] = {"OIS interaction: Wide", "OIS interaction: Tele"};
    // The names must follow the order of the groups in ois_inter, since the same index picks both.
    for (int g = 0; g < 2; ++g) {
        out("%s\n", groups[g]);
        for (int i = 0; i < 6; ++i) {
            out("  ois_inter_c%d = %f, ois_inter_c%d_M = %f\n", i,
                static_cast<double>(m_cal.ois_inter[g].c[i]), i,
                static_cast<double>(m_cal.ois_inter[g].c_M[i]));
        }
        value("ois_inter_b1", m_cal.ois_inter[g].b1);
        value("ois_inter_b2", m_cal.ois_inter[g].b2);
    }
    out("AF interaction\n");
    value("Bz_emCoupling_p_Delta", m_cal.Bz_emCoupling_p_Delta);
    value("Bz_emCoupling_n_Delta", m_cal.Bz_emCoupling_n_Delta);
    value("QK_AF_emCOupling_Delta", m_cal.Cross_AF_emCoupling_C1);
}
