// The AD5842's focus position model: the lens height from the W and E readings of its magnetic
// sensor, corrected for temperature, for the stabiliser's field and for the focus coil's own; the
// model's set-up from the module calibration, the focus offset and the optics; and the moves that
// turn heights into focus codes (8.9 codes per mA).
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/lens_optics.h"
#include "camera/actuators/ois/CAutoFocusAD584x.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "kfx/core/log.h"

namespace {

constexpr double kCodesPerMaExact = 8.9;
// This is 1 / 8.9 rounded to seven digits. It is kept as m_currentPerDac, while the moves and
// height conversions below divide by the exact 8.9.
constexpr float kMaPerCode = 0.1123596f;
// The coil field's coupling is interpolated over the code range -680..1023.
constexpr float kCouplingOrigin = 680.0f;
// The span is 1023 + 680. A code's share of it is (code + 680) / 1703: 0 at -680, about 0.4 at
// code 0 and 1 at 1023. Nothing clamps the share, so code -1023 extrapolates to about -0.2.
constexpr float kCouplingSpan = 1703.0f;
constexpr float kRatioFloor = 1.1754944e-38f;  // the smallest normal float
// The share of the damping state that survives a call: about 4.3 % after one move and 0.2 % after
// two.
constexpr float kVelocityMemory = 0.04321f;

// Calibration option bits.
constexpr uint8_t kRecalibrateFromEndStop = 1 << 1;
// When clear, the stabiliser coefficients of the neutral height hold at every height.
constexpr uint8_t kInterpolateInteraction = 1 << 2;
// When clear, the coil field is taken into the end-stop evaluation, at the mean of the record's
// two end-stop codes.
constexpr uint8_t kNoManualCode = 1 << 4;
// Setting up a record with this bit turns m_deltaModel on, which selects the Delta focal length
// and focus offset. A record without it leaves the flag as it was.
constexpr uint8_t kDeltaOptics = 1 << 6;

// Sample words (`CAutoFocusApsMetaDataSample`), as this driver fills them.
enum : int {
    // Both height models write the same words, so their meaning depends on which model ran last.
    // Words 2 and 3 come from the optics getters instead of the height calls.
    kSampleInteractionW = 0,  // Delta: the model's stabiliser interaction
    kSampleInteractionE = 1,  // Delta: its drive part
    kSampleObjectDistance = 2,
    kSampleOpticalFocus = 3,
    kSampleHeightW = 4,  // Delta: the height
    kSampleHeightE = 5,  // Delta: the open-loop target
    kSampleValueW = 8,   // before the temperature step; Delta: the half difference
    kSampleValueE = 10,
    kSampleCoilW = 12,  // Delta: the model's coil interaction
    kSampleCoilE = 13,
};

// Fixed point with eight fraction bits: 1.5 becomes 384. Integer heights and offsets in this
// driver are micrometres in this format.
int32_t Q8(double value) {
    return actuator::SaturatingInt(value * 256.0);
}

// The value is limited to int first and to the short range second, so the cast cannot wrap: 40000
// becomes 32767.
int16_t SaturatingShort(double value) {
    return static_cast<int16_t>(actuator::Clamp(actuator::SaturatingInt(value), -32768, 32767));
}

// A distance of 0 counts as infinitely far: its vergence is 0 and drops out of the lens equation.
double Reciprocal(double v) {
    return v != 0 ? 1.0 / v : 0.0;
}

// The image distance (mm) of an object at `object` mm for a focal length in mm x 65536.
double ImageDistance(int32_t efl, double object) {
    // The thin lens equation, 1/image = 1/f - 1/object. A focal length of 262144 (4 mm) and an
    // object at 100 mm give 0.25 - 0.01 = 0.24, so the image lies at 4.167 mm. An object at the
    // focal length has vergence 0 and returns 0.
    const double vergence = (efl != 0 ? 65536.0 / efl : 0.0) - Reciprocal(object);
    return Reciprocal(vergence);
}

}  // namespace

// The open-loop rest height for the last gravity reading. A reading of 1 gives the calibrated
// neutral height, 0 adds one sag and -1 adds two; with no reading yet (NaN) the lens is taken to
// be at -1.
int32_t CAutoFocusAD5842::SaggedNeutral() const {
    const float g = std::isnan(m_lastGravity) ? -1.0f : m_lastGravity;
    return actuator::SaturatingInt((1.0 - g) * m_gravitySag + m_aps.neutralPosition);
}

// Micrometres per focus code.
double CAutoFocusAD5842::CodeToMicrons() const {
    // The sensitivity is in micrometres per mA, so 1.78 gives 0.2 um per code.
    return m_apsCal.vcmSensitivity / kCodesPerMaExact;
}

// The field of the focus coil in one element: its coupling at the last code, less that at the
// code that would hold the lens at the present height.
float CAutoFocusAD5842::CoilInteraction(float p, float n) const {
    // m_apsZ is still the height of the previous evaluation here, because APSGetPosition stores
    // the new one only after both elements are corrected. The correction therefore follows the
    // lens one reading behind, and a stale m_apsZ shifts the next result.
    const float h = static_cast<float>(m_apsZ) / 256.0f;
    const float i = m_apsCal.aps_vcm_c0 + m_apsCal.aps_vcm_c1 * h + m_apsCal.aps_vcm_c2 * h * h +
                    m_apsCal.aps_vcm_c3 * h * h * h;
    // The cubic gives the holding current in mA; dividing by mA per code turns it into a code,
    // comparable with the last one sent.
    const float w = i / 0.11235955f;
    const float m = m_lastFocusCode;
    const float a = (m + kCouplingOrigin) / kCouplingSpan;
    const float b = (w + kCouplingOrigin) / kCouplingSpan;
    // p is the coupling at code 1023 and n the one at -680. When the last code equals the holding
    // code the two terms cancel, so a lens at rest on its coil gets no correction.
    return (p * a + n * (1 - a)) * m - w * (p * b + n * (1 - b));
}

// One element's height (um) from its reading: the reading less its offset and the corrections,
// then the temperature terms, the table, the sensitivity at that height and the table again.
float CAutoFocusAD5842::ElementHeight(const sApsElementModel& model,
                                      const actuator::sElementTables& tables, short raw,
                                      short offset, float correction, float* corrected) const {
    // The lens temperature is brought to 1/256 degree first, the format of the record's reference.
    // 30.5 degrees is 7808; against a reference of 6400 (25 degrees) dT is 5.5.
    const float dT = static_cast<float>(
        (static_cast<double>(actuator::SaturatingInt(m_lensTemperature * 256.0)) -
         model.ApsInitialTemp) /
        256.0);
    const float l = -static_cast<float>(model.reference) / 256.0f;
    // beta is in 1/256 count per degree and d2 in 1/4096 count per degree squared: a beta of 256
    // takes 5.5 counts off at dT = 5.5.
    const float s = static_cast<float>(raw - offset) - correction - model.chi * l -
                    (model.beta / 256.0f) * dT -
                    std::ldexp(static_cast<float>(model.d2), -12) * dT * dT;
    // The lambda and rho terms scale with the sensitivity, which itself depends on the height. So
    // a first height is looked up from s, the sensitivity is taken there, and the corrected value
    // goes through the sensor table again.
    const float h1 = actuator::TableInterpolate(tables.sensor, s);
    const float g = actuator::TableInterpolate(tables.sensitivity, h1);
    // This value also leaves through `corrected`. SetRecalibratedApsRawOffsetValue compares it
    // between two readings, so it must stay in sensor counts, before the table.
    const float s2 =
        s - g * (model.lambda * l) - g * (std::ldexp(static_cast<float>(model.rho), -20) * dT);
    *corrected = s2;
    return actuator::TableInterpolate(tables.sensor, s2);
}

// Height from the two elements evaluated apart, then averaged. With `refresh` false the bytes
// already in m_frame are decoded, which is how the calibration code evaluates points injected by
// SetAPSRaw. oisX and oisY are in 1/256 um; the float argument is not used.
void CAutoFocusAD5842::APSGetPosition(int* z, int oisX, int oisY, float, bool refresh) {
    short hx = 0;
    short hy = 0;
    short w = 0;
    short e = 0;
    OisGetRawSensorMeasurement(&hx, &hy, refresh, &w, &e);
    float eW = 0;
    float eE = 0;
    // The two flags are switched off or on by the set-up and recalibration code around its own
    // evaluations. Both corrections read m_apsZ, so they belong before its update below.
    if (m_oisInteraction) {
        const float x = static_cast<float>(oisX) / 256.0f;
        const float y = static_cast<float>(oisY) / 256.0f;
        eW = APSGetOisInterOffset(m_apsCal.westNeutral, m_apsCal.westMacro, x, y, 0, 0);
        eE = APSGetOisInterOffset(m_apsCal.eastNeutral, m_apsCal.eastMacro, x, y, 0, 0);
    }
    float fW = 0;
    float fE = 0;
    if (m_selfInteraction) {
        fW = CoilInteraction(m_apsCal.w_Bz_emCoupling_p, m_apsCal.w_Bz_emCoupling_n);
        fE = CoilInteraction(m_apsCal.e_Bz_emCoupling_p, m_apsCal.e_Bz_emCoupling_n);
    }
    const float hW = ElementHeight(m_apsCal.west, m_westTables, w, m_apsOffset[0], eW + fW,
                                   &m_correctedValue[0]);
    const float hE = ElementHeight(m_apsCal.east, m_eastTables, e, m_apsOffset[1], eE + fE,
                                   &m_correctedValue[1]);
    // The mean of both heights plus the shift from SetRecalibratedOffsetValue. Heights of 100 and
    // 102 um give 25856 with no shift.
    m_apsZ = actuator::SaturatingInt((hW * 256.0 + hE * 256.0) * 0.5 + m_zOffset);
    m_aps.lastPosition = m_apsZ;
    // APSMoveToPositionVelOL takes its speed from successive values of this field.
    m_aps.lastZFeedback = m_apsZ;
    *z = m_apsZ;
    m_sample[kSampleInteractionW] = Q8(eW);
    m_sample[kSampleInteractionE] = Q8(eE);
    m_sample[kSampleCoilW] = Q8(fW);
    m_sample[kSampleCoilE] = Q8(fE);
    m_sample[kSampleHeightW] = Q8(hW);
    m_sample[kSampleHeightE] = Q8(hE);
    // These two words hold the reading after offset and field corrections, but without the chi,
    // beta and d2 terms that ElementHeight also subtracts.
    m_sample[kSampleValueW] = Q8(w - m_apsOffset[0] - eW - fW);
    m_sample[kSampleValueE] = Q8(e - m_apsOffset[1] - eE - fE);
}

// Height from half the difference of W and E, so a shift common to both elements cancels. It
// leaves its result in the same m_apsZ and m_correctedValue as APSGetPosition; a caller that needs
// the earlier values must save them first.
void CAutoFocusAD5842::APSDeltaGetPosition(int* z, int oisX, int oisY, float, bool refresh, bool) {
    short hx = 0;
    short hy = 0;
    short w = 0;
    short e = 0;
    OisGetRawSensorMeasurement(&hx, &hy, refresh, &w, &e);
    const float m = m_lastFocusCode;
    // The height the last code should hold without feedback, the inverse of APSMoveToPositionOL.
    // Code 100 at 0.2 um per code lies 5120 (20 um) above the sagged neutral height. It is
    // reported beside the measured height and does not enter it.
    m_olTarget =
        actuator::SaturatingInt(static_cast<double>(m) * CodeToMicrons() * 256.0 + SaggedNeutral());
    float r = 0;
    if (m_oisInteraction) {
        r = APSDeltaGetOisInterOffset(static_cast<float>(oisX) / 256.0f,
                                      static_cast<float>(oisY) / 256.0f);
    }
    float t = 0;
    if (m_selfInteraction) {
        // Unlike CoilInteraction, this takes the whole field of the last code and subtracts
        // nothing for a holding code, so it does not depend on m_apsZ.
        const float a = (m + kCouplingOrigin) / kCouplingSpan;
        t = (m_apsCal.Bz_emCoupling_p_Delta * a + m_apsCal.Bz_emCoupling_n_Delta * (1 - a)) * m;
    }
    const sApsCalData& c = m_apsCal;
    const float dT = m_lensTemperature - c.ApsInitialTemp_Delta;
    // Readings of 1000 and 600 give 200 before the corrections. m_endStopOffset is the shift found
    // by the field recalibration; the temperature terms are linear and quadratic in the distance
    // from the model's reference temperature.
    const float v = (static_cast<float>(w) - static_cast<float>(e)) * 0.5f - r - t -
                    m_endStopOffset - dT * c.beta_Delta - dT * dT * c.d2_Delta;
    const auto cubic = [&c](float s) {
        return c.APS_Delta_C0 + c.APS_Delta_C1 * s + c.APS_Delta_C2 * s * s +
               c.APS_Delta_C3 * s * s * s;
    };
    // Two passes, as in ElementHeight: a first height k, the polynomial p at that height to scale
    // the rho term, then the cubic once more on the corrected value.
    const float k = cubic(v);
    const float p = c.APS_Delta_A1 * k + c.APS_Delta_A2 * k * k + c.APS_Delta_A3 * k * k * k +
                    c.APS_Delta_A4 * k * k * k * k + c.APS_Delta_A5 * k * k * k * k * k;
    const float v2 = v - dT * c.rho_Delta * p;
    // The Delta model has a single corrected value; both entries get it, and the recalibration
    // reads entry 0.
    m_correctedValue[0] = m_correctedValue[1] = v2;
    const float height = cubic(v2);
    m_apsZ = Q8(height);
    m_aps.lastPosition = m_apsZ;
    m_aps.calibratedPosition = m_apsZ;
    m_aps.lastZFeedback = m_apsZ;
    *z = m_apsZ;
    m_sample[kSampleInteractionW] = Q8(r);
    m_sample[kSampleCoilW] = Q8(t);
    m_sample[kSampleHeightW] = m_apsZ;
    m_sample[kSampleHeightE] = m_olTarget;
    m_sample[kSampleValueW] = Q8(v);
    // The Delta model has no separate E values, so these words are cleared lest they show what
    // APSGetPosition left there.
    m_sample[9] = m_sample[11] = 0;
    m_sample[kSampleValueE] = m_sample[kSampleCoilE] = 0;
}

// Where the lens stands between the neutral (N) and the macro (M) reference height of the
// interaction coefficients; without a pair of distinct heights (N = M, as before they are known)
// the neutral coefficients hold rather than a division by zero.
float CAutoFocusAD5842::APSGetOisInterOffset(const sApsTorvexCalData& neutral,
                                             const sApsTorvexCalData& macro, float x, float y,
                                             float, float) {
    const float n = static_cast<float>(m_dualHeight[0]) / 256.0f;
    const float span = static_cast<float>(m_dualHeight[1]) / 256.0f - n;
    // With reference heights of 100 and 300 um, a lens at 150 um has ratio 0.25. The ratio is not
    // limited to 0..1, so heights outside the pair extrapolate.
    const float ratio = span > 0 ? (static_cast<float>(m_apsZ) / 256.0f - n) / span : 0.0f;
    float k[6] = {};
    for (int i = 1; i <= 5; ++i) {
        k[i] = neutral.ois_inter_c[i];
        if ((m_apsCal.apsCalibrationOption & kInterpolateInteraction) != 0) {
            // Coefficients of 400 at neutral and 800 at macro give 500 at ratio 0.25. Truncation
            // keeps them whole numbers like the record's, and the clamp bounds an extreme ratio.
            k[i] = std::trunc(std::clamp(
                (macro.ois_inter_c[i] - neutral.ois_inter_c[i]) * ratio + neutral.ois_inter_c[i],
                -2.0e9f, 2.0e9f));
        }
    }
    // The drive part uses the neutral record's two couplings at every height; just the five
    // position coefficients are interpolated.
    const float dx = m_rawDrive[0];
    const float dy = m_rawDrive[1];
    // Linear coefficients are in 1/256 and quadratic ones and couplings in 1/32768: a k[1] of 512
    // at x = 10 um adds 20 counts.
    return std::ldexp(neutral.B1_emCoupling * dx, -15) +
           std::ldexp(neutral.B2_emCoupling * dy, -15) + std::ldexp(k[1] * x, -8) +
           std::ldexp(k[2] * x * x, -15) + std::ldexp(k[3] * y, -8) +
           std::ldexp(k[4] * x * y, -15) + std::ldexp(k[5] * y * y, -15);
}

// The Delta model's coefficients: c[1..5] at the neutral height, c_M at the macro one; b1 and b2
// of the record are the model's two drive couplings.
float CAutoFocusAD5842::APSDeltaGetOisInterOffset(float x, float y) {
    const sApsOisInteraction& g = m_apsCal.ois_inter[kApsGroupWide];
    const float n = static_cast<float>(m_deltaDualHeight[0]) / 256.0f;
    // The heights come from ApsGetNeutralPosition, which must have run before this interaction is
    // switched on. The floor keeps the divisor above zero.
    const float span = std::max(static_cast<float>(m_deltaDualHeight[1]) / 256.0f - n, kRatioFloor);
    m_interactionRatio = (static_cast<float>(m_apsZ) / 256.0f - n) / span;
    float k[6] = {};
    for (int i = 1; i <= 5; ++i) {
        k[i] = g.c[i];
        if ((m_apsCal.apsCalibrationOption & kInterpolateInteraction) != 0) {
            // These coefficients are floats in plain units, so they need no truncation here and no
            // scaling in the sum below.
            k[i] += m_interactionRatio * (g.c_M[i] - g.c[i]);
        }
    }
    const float d = g.b1 * m_rawDrive[0] + g.b2 * m_rawDrive[1];
    // The drive part is reported on its own here and is also contained in the returned total.
    m_sample[kSampleInteractionE] = Q8(d);
    return k[1] * x + k[2] * x * x + k[3] * y + k[4] * x * y + k[5] * y * y + d;
}

// Folds the coil drive that goes with a stabiliser shift into the linear position coefficients of
// all four records. It adds to the coefficients in place and saves the values it found, so a
// second call on the same record shifts them again and replaces the saved originals.
void CAutoFocusAD5842::APSInteractionEMCoefficientReconstruct() {
    sApsTorvexCalData* records[4] = {&m_apsCal.westNeutral, &m_apsCal.eastNeutral,
                                     &m_apsCal.westMacro, &m_apsCal.eastMacro};
    const double f = m_cal.calFudgeFactor;
    const double phiY = m_cal.radiansFromXtoB[1] - std::numbers::pi / 2;
    const double phiX = m_cal.radiansFromXtoB[0];
    const double mbx = m_cal.micronsToB[0] / 256.0;
    const double mby = m_cal.micronsToB[1] / 256.0;
    // k and l are the two drive components that go with a shift in x, o and p those for a shift in
    // y, from the stabiliser's field per micrometre, its axis angles and the fudge factor.
    const double k = std::cos(phiY) * f * mbx;
    const double l = -std::sin(phiX) * f * mby;
    const double o = std::sin(phiY) * f * mbx;
    const double p = std::cos(phiX) * f * mby;
    for (int i = 0; i < 4; ++i) {
        sApsTorvexCalData& r = *records[i];
        // Kept before the change below, as the coefficients are overwritten.
        m_interactionOriginal[i][0] = r.ois_inter_c[1];
        m_interactionOriginal[i][1] = r.ois_inter_c[3];
        const double b1 = r.B1_emCoupling;
        const double b2 = r.B2_emCoupling;
        // The factor 256 offsets the 1/256 scale of the linear term. With a drive of (k x, l x)
        // the change contributes -(b1 k + b2 l) x / 32768, which cancels the drive term in
        // APSGetOisInterOffset.
        r.ois_inter_c[1] = SaturatingShort(
            r.ois_inter_c[1] + std::trunc(256 * (-b1 * k - b2 * l) * std::ldexp(1.0, -15)));
        r.ois_inter_c[3] = SaturatingShort(
            r.ois_inter_c[3] + std::trunc(256 * (-b1 * o - b2 * p) * std::ldexp(1.0, -15)));
    }
}

// Overwrites the sensor bytes of the frame, so that the next decode without a read returns them.
void CAutoFocusAD5842::SetAPSRaw(short west, short east, float temperature) {
    // Two 12-bit values share three bytes: W = 0x123 and E = 0x456 are stored as 0x12, 0x34, 0x56.
    // Bits above the twelfth are dropped.
    m_frame[3] = static_cast<uint8_t>((west >> 4) & 0xFF);
    m_frame[4] = static_cast<uint8_t>((west & 0x0F) << 4 | ((east >> 8) & 0x0F));
    m_frame[5] = static_cast<uint8_t>(east & 0xFF);
    // The injected temperature replaces the lens temperature and stays in force for later
    // evaluations until another one is set.
    m_lensTemperature = temperature;
}

// The Delta height of one injected raw point: twice the value as W, no E.
void CAutoFocusAD5842::RawPoint(short value, float temperature, int32_t* z) {
    // The Delta model halves W - E, so (2 * value - 0) / 2 brings the value back unchanged.
    SetAPSRaw(SaturatingShort(2.0 * value), 0, temperature);
    APSDeltaGetPosition(z, 0, 0, 0, false, false);
}

// Evaluates three stored points: the neutral height and the two reference heights for the
// interaction coefficients. Both interactions must be off, since the stabiliser's would use the
// very heights being computed; APSCalibrationDataSet sees to that.
void CAutoFocusAD5842::ApsGetNeutralPosition() {
    const sApsOisInteraction& g = m_apsCal.ois_inter[kApsGroupWide];
    // The record's word holds the bit pattern of a float, so it is reinterpreted, not converted.
    const float neutralTemperature = std::bit_cast<float>(m_apsCal.vcmAuxValue);
    RawPoint(static_cast<short>(m_apsCal.vcmAuxWord), neutralTemperature, &m_aps.neutralPosition);
    // Entry 0 of c and c_M is no coefficient but the raw value at the reference height, which is
    // why the interpolation loops start at 1.
    SetAPSRaw(SaturatingShort(2.0 * g.c[0]), 0, m_apsCal.ApsInitialTemp_Delta);
    APSDeltaGetPosition(&m_deltaDualHeight[0], 0, 0, 0, false, false);
    SetAPSRaw(SaturatingShort(2.0 * g.c_M[0]), 0, m_apsCal.ApsInitialTemp_Delta);
    APSDeltaGetPosition(&m_deltaDualHeight[1], 0, 0, 0, false, false);
}

// The focus offset between the model's height and the image distance, by the method the
// module's build gives; the corrections are off while the calibration's points are evaluated.
void CAutoFocusAD5842::APSGetFocusOffset() {
    m_oisInteraction = m_selfInteraction = false;
    sApsCalData& c = m_apsCal;
    m_deltaPflOffsetNvm = 0;
    const uint8_t version = c.cameraVer;
    if (version == 10 || version == 12 || version == 22) {
        // The W/E model is evaluated at the stored readings and temperature of the focused chart.
        SetAPSRaw(c.aps_W_ADC_PFL, c.aps_E_ADC_PFL, c.aps_PFL_T);
        int z = 0;
        APSGetPosition(&z, 0, 0, 0, false);
        m_selfInteraction = true;
        // The focal length follows from the chart: 1/f = 1/image + 1/object. An image at 4.167 mm
        // of a chart at 100 mm gives 0.25, hence 262144.
        c.aps_EFL = actuator::SaturatingQuotient(
            65536.0, Reciprocal(c.pflImageDistance) + Reciprocal(c.pflObjectDistance));
        m_pfl = static_cast<float>(ImageDistance(c.aps_EFL, c.pflObjectDistance));
        // Offset = image distance - height, in 1/256 um. An image distance of 4.1 mm at a height
        // of 100 um gives 4000 um, stored as 1024000.
        m_pflOffset = actuator::SaturatingInt(m_pfl * 1000.0 * 256.0 - z);
        // The coil field is on for the Delta point that follows, and that correction depends on
        // the last focus code.
        ApsSetRawActuatorValueManual(static_cast<short>(m_minPosition));
        int zd = 0;
        RawPoint(static_cast<short>(c.pflCode), c.PFL_Temp_Delta, &zd);
        m_selfInteraction = false;
        m_infinityFocus = zd;
        // The Delta model gets a focal length and an offset of its own, found the same way from
        // its own chart.
        m_deltaEfl = actuator::SaturatingQuotient(
            65536.0, Reciprocal(c.singleModulePFL) + Reciprocal(c.pflChartDistance));
        m_deltaPfl = static_cast<float>(ImageDistance(m_deltaEfl, c.pflChartDistance));
        m_focusOffset = actuator::SaturatingInt(m_deltaPfl * 1000.0 * 256.0 - zd);
        m_deltaPflOffsetNvm = m_focusOffset;
    } else if (c.cameraBuild > 63) {
        SetAPSRaw(c.aps_W_ADC_PFL, c.aps_E_ADC_PFL, c.aps_PFL_temp);
        int z = 0;
        APSGetPosition(&z, 0, 0, 0, false);
        m_pfl = c.pflValue / 65536.0f;
        m_pflOffset = actuator::SaturatingInt(m_pfl * 1000.0 * 256.0 - z);
    } else if (c.cameraBuild == 48) {
        // This build stores a height estimate, so no reading is evaluated and both models share
        // the offset. pflValue is mm x 65536; / 256 * 1000 makes it 1/256 um, to match the
        // estimate scaled by 256.
        const int32_t offset =
            actuator::SaturatingInt(c.pflValue / 256.0 * 1000.0 - 256.0 * c.pflZEstimate);
        m_pflOffset = m_focusOffset = offset;
        m_pfl = m_deltaPfl = c.pflValue / 65536.0f;
    } else {
        m_deltaPfl = 0;
        double sum = 0;
        for (int k = 0; k < 5; ++k) {
            // Five charts at known distances each give an image distance less the estimated
            // height, in micrometres; the mean is the offset for both models.
            sum += 1000.0 * ImageDistance(c.aps_EFL, c.chartDistance[k]) - c.zEstimate[k];
        }
        m_pflOffset = m_focusOffset = actuator::SaturatingInt(256.0 * sum / 5);
    }
    // The calibrated offset is kept apart, because SetRecalibratedOffsetValue changes m_pflOffset.
    m_pflOffsetNvm = m_pflOffset;
    // Both corrections are on at exit whatever they were on entry, so a caller that evaluates more
    // calibration points has to switch them off again.
    m_oisInteraction = m_selfInteraction = true;
}

// Takes over a module record and derives the model's state from it. The order matters: record and
// tables first, since every evaluation reads them; then the focus offset; then the stored points
// with the interactions off; and last the corrections are switched on for use.
void CAutoFocusAD5842::APSCalibrationDataSet(const sApsCalData* data) {
    m_apsCal = *data;
    actuator::ElementTablesBuild(data->west.C, data->west.A, &m_westTables);
    actuator::ElementTablesBuild(data->east.C, data->east.A, &m_eastTables);
    m_frontEndGain = data->afeGainReg;
    m_sensorBias = data->apsCurrentBiasReg;
    m_frontEndOffset = data->afeOffsetReg;
    m_oisBias = data->oisBiasReg;
    if ((data->apsCalibrationOption & kDeltaOptics) != 0) {
        m_deltaModel = true;
    }
    APSGetFocusOffset();
    m_currentPerDac = kMaPerCode;
    m_sensitivity = data->vcmSensitivity;
    m_infinityPosition = data->infdPeak;
    m_macroPosition = data->mcupPeak;
    CalibratedLimitsUpdate();
    // The lens driver's two limits (the record's chart distances), 3600 and 100 when not given.
    m_infinityChartDistance =
        data->APS_infinity_ChartDistance != 0 ? data->APS_infinity_ChartDistance : 3600.0f;
    m_macroChartDistance =
        data->APS_macro_ChartDistance != 0 ? data->APS_macro_ChartDistance : 100.0f;

    // APSGetFocusOffset has just turned these on. They stay off until the reference heights exist.
    m_oisInteraction = m_selfInteraction = false;
    RawPoint(static_cast<short>(data->linear_Code0), data->linear_Temp0, &m_closedLoopRange.b);
    RawPoint(static_cast<short>(data->linear_Code1), data->linear_Temp1, &m_closedLoopRange.a);
    ApsGetNeutralPosition();
    // The bottom stop is evaluated like the other Delta points, except that the coil field at the
    // mean of the two end-stop codes is included unless the option bit forbids it.
    SetAPSRaw(SaturatingShort(2.0 * data->endstop_MI_Delta), 0, data->endstop_APS_Delta_temp);
    if ((data->apsCalibrationOption & kNoManualCode) == 0) {
        m_selfInteraction = true;
        ApsSetRawActuatorValueManual(
            static_cast<short>((data->endstopAuxWords[0] + data->endstopAuxWords[1]) / 2));
    } else {
        m_selfInteraction = false;
    }
    APSDeltaGetPosition(&m_bottomEndStop, 0, 0, 0, false, false);
    m_oisInteraction = m_selfInteraction = true;
    ApsGetGravitySag();
    // The evaluations above left a calibration height here, and the interactions of the first real
    // reading would take it for the present one.
    m_apsZ = 0;
}

// Replaces the linear temperature coefficients of the two elements in the driver's copy of the
// record. The Delta model has its own beta and is not affected, and a new calibration record
// overwrites these values.
void CAutoFocusAD5842::SetRecalibratedBetaValues(short west, short east) {
    m_apsCal.west.beta = west;
    m_apsCal.east.beta = east;
    m_newBeta = true;
}

void CAutoFocusAD5842::SetRecalibratedOffsetValue(int value, bool relative) {
    m_newFocusOffset = true;
    if (relative) {
        // The height reading is shifted instead of the offset. Since image distance = height +
        // m_pflOffset, the sum becomes the raw height + `value`, as if `value` had replaced the
        // offset.
        m_zOffset = actuator::SaturatingInt(static_cast<double>(value) - m_pflOffset);
        return;
    }
    // 256000 is 1000 um. A larger magnitude is taken as a complete offset and replaces the old
    // one; a smaller one is a correction and is added, so 2560 moves the offset by 10 um and
    // repeated calls add up.
    if (std::abs(static_cast<double>(value)) > 256000) {
        m_pflOffset = value;
    } else {
        m_pflOffset = actuator::SaturatingInt(static_cast<double>(m_pflOffset) + value);
        m_pflCorrection = value;
    }
    // The offset now carries the whole change, so an earlier height shift must not count as well.
    m_zOffset = 0;
}

// The field recalibration of the raw offsets: the W and E values and the Delta value of a new
// reading at the bottom stop against those of the calibration's own stop.
void CAutoFocusAD5842::SetRecalibratedApsRawOffsetValue(short west, short east, float temperature,
                                                        short code, int oisX, int oisY, bool) {
    const sApsCalData& c = m_apsCal;
    m_oisInteraction = oisX != 0 || oisY != 0;
    m_sysOffset[0] = west;
    m_sysOffset[1] = east;
    m_sysTemperature = temperature;
    // The stabiliser's neutral values are set to zero during the evaluations and put back at the
    // end.
    const float neutral[2] = {m_oisNeutral[0], m_oisNeutral[1]};
    m_oisNeutral[0] = m_oisNeutral[1] = 0;
    m_selfInteraction = false;
    const short manual = static_cast<short>((c.endstopAuxWords[0] + c.endstopAuxWords[1]) / 2);
    int z = 0;
    if ((c.apsCalibrationOption & kRecalibrateFromEndStop) != 0) {
        // The stored reading of the calibration's stop, at its own temperature. In the other
        // branch the end-stop code is also set and the height restarted from 0.
        SetAPSRaw(c.endstop_offset_W, c.endstop_offset_E, c.endstop_sensor_temp / 256.0f);
        APSGetPosition(&z, 0, 0, 0, false);
    } else {
        m_apsZ = 0;
        SetAPSRaw(c.endstop_offset_W, c.endstop_offset_E, c.endstop_sensor_temp / 256.0f);
        ApsSetRawActuatorValueManual(manual);
        APSGetPosition(&z, 0, 0, 0, false);
    }
    m_apsZ = 0;
    m_selfInteraction = false;
    // Copied now, because each evaluation overwrites m_correctedValue.
    const float reference[2] = {m_correctedValue[0], m_correctedValue[1]};
    SetAPSRaw(west, east, temperature);
    ApsSetRawActuatorValueManual(code);
    APSGetPosition(&z, oisX, oisY, 0, false);
    const float now[2] = {m_correctedValue[0], m_correctedValue[1]};
    if ((c.apsCalibrationOption & kNoManualCode) != 0) {
        m_selfInteraction = false;
        SetAPSRaw(SaturatingShort(2.0 * c.endstop_MI_Delta), 0, c.endstop_APS_Delta_temp);
    } else {
        ApsSetRawActuatorValueManual(code);
        m_selfInteraction = true;
        SetAPSRaw(SaturatingShort(2.0 * c.endstop_MI_Delta), 0, c.endstop_APS_Delta_temp);
        ApsSetRawActuatorValueManual(manual);
    }
    APSDeltaGetPosition(&z, 0, 0, 0, false, false);
    // The same comparison for the Delta model: first the stored stop, then the new reading with
    // its own temperature, code and stabiliser position.
    const float deltaReference = m_correctedValue[0];
    m_selfInteraction = true;
    SetAPSRaw(west, east, temperature);
    ApsSetRawActuatorValueManual(code);
    APSDeltaGetPosition(&z, oisX, oisY, 0, false, false);
    const float deltaNow = m_correctedValue[0];
    m_oisInteraction = m_selfInteraction = true;
    m_apsRawOffset = true;
    // The Delta evaluations overwrote the W and E values; the pair of the new reading is put back.
    m_correctedValue[0] = now[0];
    m_correctedValue[1] = now[1];
    m_oisNeutral[0] = neutral[0];
    m_oisNeutral[1] = neutral[1];
    // The offsets are stored after the last evaluation, as the evaluations subtract them. Both
    // sides of a difference carry the same earlier offset, so it largely drops out and the new
    // value replaces the old one. A corrected W of 1500 at the stored stop and 1512 now gives an
    // offset of 12.
    m_endStopOffset = deltaNow - deltaReference;
    m_apsOffset[0] = SaturatingShort(now[0] - reference[0]);
    m_apsOffset[1] = SaturatingShort(now[1] - reference[1]);
}

void CAutoFocusAD5842::UseNominalEFL() {
    // Set before the call, because the five-chart branch computes its image distances from this
    // value.
    m_apsCal.aps_EFL = 4 * 65536;
    APSGetFocusOffset();
}

int CAutoFocusAD5842::ApsGetEFL() {
    const double f = m_deltaModel ? m_deltaEfl : m_apsCal.aps_EFL;
    const double tm = m_deltaModel ? m_apsCal.EFL_Temp_Delta : m_apsCal.aps_EFL_Model_T;
    // The coefficient is in micrometres per degree: 10 degrees above the reference at 0.5 adds
    // 0.005 mm, about 328 in the 1/65536 mm format.
    return actuator::SaturatingInt(
        (m_lensTemperature - tm) * m_eflTemperatureCoefficient * 65536.0 / 1000.0 + f);
}

int CAutoFocusAD5842::GetNominalEFL() {
    // A focal length computed from the module's own chart goes before the nominal ones.
    if (m_deltaEfl != 0) {
        return m_deltaEfl;
    }
    switch (m_apsCal.cameraModule) {
    case 0x18:
        return 393216;  // 6.0 mm
    // 6.6 mm
    case 0x1A:
        return 432537;
    default:
        return 262144;  // 4.0 mm
    }
}

void CAutoFocusAD5842::GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) {
    const uint8_t module = m_apsCal.cameraModule;
    // The permitted blur circle in mm times the f-number, by module.
    const float kk = module == 0x18   ? 0.002f * 2.4f
                     : module == 0x1A ? 0.002f * 2.8f
                                      : 0.00244f * 1.8f;
    if (k != nullptr) {
        *k = kk;
    }
    if (distance != nullptr) {
        // The hyperfocal distance f + f * f / k, in whole centimetres and then shifted to 1/256
        // cm. For 4 mm and k = 0.004392 it is 3647 mm, or about 365 cm.
        const double fm = focalLength / 65536.0;
        *distance = static_cast<int>(
            static_cast<uint32_t>(actuator::SaturatingInt((fm + fm * fm / kk) * 0.1)) << 8);
    }
}

int CAutoFocusAD5842::ApsGetDDF() {
    const uint8_t build = m_apsCal.cameraBuild;
    if (build > 63 || build == 48) {
        // These builds use the image distance last stored by APSGetOpticalFocusPosition, so that
        // call must come first. The scaling turns mm x 65536 back into 1/256 um.
        return actuator::SaturatingInt(static_cast<double>(m_sample[kSampleOpticalFocus]) * 1000.0 /
                                       256.0);
    }
    return actuator::SaturatingInt(m_apsCal.dynamicDistortionFactor_m * m_apsZ * 1000.0 +
                                   m_apsCal.dynamicDistortionFactor_b * 1000.0 * 256.0);
}

int CAutoFocusAD5842::APSGetOpticalFocusPosition(int distance) {
    // The sum is formed in 64 bits, so that offset, height and the factor 256 cannot overflow an
    // int.
    const int64_t offset = m_deltaModel ? m_focusOffset : m_pflOffset;
    // Image distance in mm x 65536: an offset of 4000 um and a height of 100 um, 1049600 together,
    // give about 268698, which is 4.1 mm.
    m_sample[kSampleOpticalFocus] =
        actuator::SaturatingInt(static_cast<double>((offset + distance) * 256) * 0.001);
    return m_sample[kSampleOpticalFocus];
}

int CAutoFocusAD5842::APSGetZEstimateFromDi(int distance) {
    // The inverse of APSGetOpticalFocusPosition: 268698 / 0.256 less an offset of 1024000 comes
    // back to about 25600, or 100 um.
    const double offset = m_deltaModel ? m_focusOffset : m_pflOffset;
    return actuator::SaturatingInt(actuator::SaturatingInt(distance / 256.0 / 0.001 - offset) +
                                   0.5);
}

int CAutoFocusAD5842::APSGetObjectDistance(int z) {
    m_sample[kSampleObjectDistance] =
        actuator::ObjectDistance(ApsGetEFL(), z, actuator::ObjectDistanceBound::kFarLimited);
    return m_sample[kSampleObjectDistance];
}

int CAutoFocusAD5842::APSGetPositionFromObjectDistance(int distance) {
    // The argument enters as a reciprocal distance, in 2^-24 per cm, so 0 means infinity. At 4 mm
    // the first term is 64, and 6.5536e7 / 64 = 1024000 is the 4000 um image distance; subtracting
    // the offset leaves the height.
    const double denominator = 256.0 / (ApsGetEFL() / 65536.0) - distance / 655360.0;
    return actuator::SaturatingInt(
        static_cast<double>(actuator::SaturatingQuotient(6.5536e7, denominator)) - m_pflOffset);
}

// A code the moves computed: the DAC and the height it holds are kept, and the chip is written
// when asked always or when the code changed. A code the chip did not take is not kept as sent,
// so that the same target sends it again.
void CAutoFocusAD5842::OpenLoopCode(int32_t code, int* achieved, bool always) {
    const int16_t c = static_cast<int16_t>(actuator::Clamp(code, -1023, 1023));
    // Maps the signed code to the ten-bit DAC scale: -1023 gives 0, 0 gives 512 and 1023 gives
    // 1023.
    m_currentDac = static_cast<uint16_t>((c + 1024) >> 1);
    // Computed from the clamped code, so the caller learns what the coil can hold, not what it
    // asked for. It is measured from code 0: at 0.2 um per code, code 100 reports 5120.
    m_lastDrive = actuator::SaturatingInt(static_cast<double>(c) * 256.0 * m_apsCal.vcmSensitivity /
                                          kCodesPerMaExact);
    if (achieved != nullptr) {
        *achieved = m_lastDrive;
    }
    if (always || c != m_lastFocusCode) {
        const int16_t previous = m_lastFocusCode;
        if (CodeSend(c) != 0 && !always) {
            m_lastFocusCode = previous;
        }
    }
    // The position for callers that count 0 to 255 across the DAC limits. With limits 0 and 1023,
    // DAC 512 gives 131072 / 1024 = 128; at or below the lower limit it is 0.
    if (m_currentDac <= m_minPosition) {
        m_currentPosition = 0;
    } else {
        const int span = int{m_maxPosition} - int{m_minPosition} + 1;
        m_currentPosition = static_cast<uint16_t>(
            std::min(255, ((int{m_currentDac} - int{m_minPosition}) << 8) / std::max(span, 1)));
    }
}

void CAutoFocusAD5842::APSMoveToPositionOL(int z, int* achieved) {
    // The distance from the sagged neutral height turned into a code: 5120 (20 um) at 1.78 um per
    // mA is 8.9 * 5120 / 455.68 = 100.
    const double codes =
        actuator::SaturatingQuotient(kCodesPerMaExact * (static_cast<double>(z) - SaggedNeutral()),
                                     m_apsCal.vcmSensitivity * 256.0);
    OpenLoopCode(actuator::SaturatingInt(codes), achieved, false);
}

void CAutoFocusAD5842::APSMoveToPositionVelOL(int z, int* achieved) {
    double target = z;
    if (m_velocityDampingGain != 0) {
        // The speed term is the change of measured height since the last damped move. With a gain
        // of 0.5, a rise of 256 adds 128 to the target. Without a new measurement between two
        // moves the change is 0 and only the small memory remains.
        m_velocityState =
            static_cast<float>(m_velocityDampingGain *
                                   (static_cast<double>(m_aps.lastZFeedback) - m_velocityPrevious) +
                               kVelocityMemory * m_velocityState);
        m_velocityPrevious = m_aps.lastZFeedback;
        target += m_velocityState;
    }
    APSMoveToPositionOL(actuator::SaturatingInt(target), achieved);
}

// Here `delta` counts from code 0, with neither neutral height nor sag added, and the code is
// written even when it equals the last one.
void CAutoFocusAD5842::APSMoveToPosition(int delta, int* achieved) {
    const double codes = actuator::SaturatingQuotient(kCodesPerMaExact * static_cast<double>(delta),
                                                      m_apsCal.vcmSensitivity * 256.0);
    OpenLoopCode(actuator::SaturatingInt(codes), achieved, true);
}

void CAutoFocusAD5842::APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const {
    // The destination must have room for every word of m_sample.
    std::copy(std::begin(m_sample), std::end(m_sample), sample->words);
}

void CAutoFocusAD5842::setEndStopClampFlag(int mode) {
    m_endStopClamp.ModeSet(mode);
    CLogger::Print("the new clamping mode is %d \n", mode);
}

void CAutoFocusAD5842::APSEndStopClampCompute(int target, int measured, int* out) {
    *out = m_endStopClamp.Compute(target, measured);
}
