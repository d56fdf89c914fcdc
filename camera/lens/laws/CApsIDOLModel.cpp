/*
 * Builds a discrete model of a resonance with two creep sections from calibration constants and
 * keeps it adapted to temperature and height. The coefficient table has to be set before
 * setNVMParameters, which reads it while deriving the temperature polynomials. From then on
 * setTemperature refreshes m_current from the fixed m_compensation, and useTemperature blends
 * m_current over the height into m_model. A new temperature therefore reaches the output model
 * only with the next useTemperature.
 */
#include "camera/lens/laws/CApsIDOLModel.h"

#include <algorithm>

namespace {

struct sSection {
    float gain, pole;
};

// The bilinear transform of a first-order creep section rho tau s / (tau s + 1).
sSection CreepSection(float tau, float rho, float T) {
    // Substituting s = 2/T * (z - 1)/(z + 1) gives gain * (z - 1)/(z - pole). With tau equal to T
    // the gain is 2/3 of rho and the pole 1/3. Positive tau and T keep the pole between -1 and 1.
    return {2 * rho * tau / (T + 2 * tau), (2 * tau - T) / (T + 2 * tau)};
}

idolTempCompParams_t Compensation(float q, float tau1, float rho1, float tau2, float rho2,
                                  float T) {
    const sSection s1 = CreepSection(tau1, rho1, T);
    const sSection s2 = CreepSection(tau2, rho2, T);
    return {q, s1.gain, s2.gain, s1.pole, s2.pole};
}

}  // namespace

CApsIDOLModel::CApsIDOLModel()
    : m_params{61.01012f, 0.134699f, 0.00188f, 1.767054f, 0.033613f, 0.154757f, 100.0f, 100.0f} {
    m_model.gain1 = 1.3958241f;
    m_model.pole1 = 0.57983196f;
    m_model.gain2 = 0.15248869f;
    m_model.pole2 = 0.9706856f;
}

void CApsIDOLModel::setTempCoefficientTable(const sCoefficientSet& withSecond,
                                            const sCoefficientSet& without) {
    m_table[0] = withSecond;
    m_table[1] = without;
}

void CApsIDOLModel::setNVMParameters(const CNVMAPSControllerParam& p) {
    float f0 = p.f0;
    float zeta = 0.5f / (3 * p.q);
    float tau1, tau2, rho1, rho2, T0;
    if (p.idolEnable) {
        // The weight of the first measurement: 0.9 mixes in a tenth of the second, so 10 and 20
        // blend to 11. With a second set in use the weight is 1, because the second measurement
        // then gets a compensation of its own.
        float w = 0.9f;
        if (p.useSecondSet) {
            m_secondSet = 1;
            f0 = p.secondF0;
            zeta = 0.5f / p.secondQ;
            w = 1.0f;
        }
        const auto blend = [w](float a, float b) { return w * a + (1 - w) * b; };
        tau1 = blend(p.first.tau1, p.second.tau1);
        tau2 = blend(p.first.tau2, p.second.tau2);
        rho1 = blend(p.first.rho1, p.second.rho1);
        rho2 = blend(p.first.rho2, p.second.rho2);
        T0 = blend(p.first.temperature, p.second.temperature);
    } else {
        // The creep follows the saddle of the response when no creep was measured.
        const float q = std::clamp(p.saddleQ, 0.65f, 1.1f);
        rho2 = 3.2132232f * q - 2.0058827f * q * q - 1.184482f;
        rho1 = 5.712956f * q - 5.1172104f * q * q + 0.12113388f;
        tau2 = 0.04386676f;
        tau1 = 0.0016649445f;
        T0 = 30;
    }
    m_params = {f0, zeta, tau1, rho1, tau2, rho2, p.lowHeight, p.highHeight};
    m_model.f0 = f0;
    m_model.zeta = zeta;

    const float q = 0.5f / zeta;
    m_compensation[0] = Compensation(q, tau1, rho1, tau2, rho2, m_T);
    m_tempCo[0].T0 = T0;
    float lastT0 = T0;
    if (m_secondSet) {
        m_compensation[1] =
            Compensation(q, p.second.tau1, p.second.rho1, p.second.tau2, p.second.rho2, m_T);
        m_tempCo[1].T0 = p.second.temperature;
        lastT0 = p.second.temperature;
    } else {
        m_compensation[1] = m_compensation[0];
    }
    m_current[0] = m_compensation[0];
    m_current[1] = m_compensation[1];

    // Until useTemperature first runs, the output model holds creep sections made from the plain
    // mean of both measurements, not from the weighted blend above.
    const auto mean = [](float a, float b) { return (a + b) / 2; };
    const sSection s1 =
        CreepSection(mean(p.first.tau1, p.second.tau1), mean(p.first.rho1, p.second.rho1), m_T);
    const sSection s2 =
        CreepSection(mean(p.first.tau2, p.second.tau2), mean(p.first.rho2, p.second.rho2), m_T);
    m_model.gain1 = s1.gain;
    m_model.pole1 = s1.pole;
    m_model.gain2 = s2.gain;
    m_model.pole2 = s2.pole;

    // Needs T0 and the compensation of the same set, so both are filled in first.
    updateIdolTempCoeffs(m_tempCo[0], m_compensation[0]);
    if (m_secondSet)
        updateIdolTempCoeffs(m_tempCo[1], m_compensation[1]);
    else
        m_tempCo[1] = m_tempCo[0];
    // At its own reference temperature a set has offset 0, so m_current equals m_compensation
    // there. With a second set, the first one is evaluated at the second's temperature.
    setTemperature(lastT0);
}

void CApsIDOLModel::updateIdolTempCoeffs(idolTempCo_t& tc, const idolTempCompParams_t& cmp) {
    // The table's quadratics are referred to 30 degrees; move them to T0.
    const float a = tc.T0 - 30;
    // Shifting a quadratic by a adds 2 * a * quad to its linear term, and dividing by its value at
    // T0 makes it 1 there. For T0 = 40, gain 1 of the set without a second creep has the divisor
    // 0.036 - 0.284 + 1 = 0.752 and the linear term -0.0284 + 0.0072 = -0.0212.
    const float b = 2 * a;
    const sCoefficientSet& set = m_table[m_secondSet ? 0 : 1];
    const auto scale = [a](float value, const sCoefficientGroup& g) {
        return value / (a * a * g.quad + a * g.lin + 1);
    };
    tc.qQuad = set.q.quad;
    tc.qLin = set.q.lin;
    if (m_secondSet) {
        tc.qScale = scale(cmp.q, set.q);
        tc.qLin = set.q.lin + b * set.q.quad;
    }
    tc.gain1Scale = scale(cmp.gain1, set.gain1);
    tc.gain1Quad = set.gain1.quad;
    tc.gain1Lin = set.gain1.lin + b * set.gain1.quad;
    tc.gain2Scale = scale(cmp.gain2, set.gain2);
    tc.gain2Quad = set.gain2.quad;
    tc.gain2Lin = set.gain2.lin + b * set.gain2.quad;
    // Beyond the vertex of a gain's quadratic the correction would turn back.
    const auto vertex = [](float quad, float lin) {
        // The vertex lies at -lin / (2 * quad). At T0 = 30 the set without a second creep gives
        // 39.4 and 42.3 degrees, so deltaTMax is 39.4. A zero quad gives 0, which stops correction
        // above T0.
        return quad != 0 ? std::max(-0.5f * lin / quad, 0.0f) : 0.0f;
    };
    tc.deltaTMax = std::min(vertex(tc.gain1Quad, tc.gain1Lin), vertex(tc.gain2Quad, tc.gain2Lin));
}

void CApsIDOLModel::Current(const idolTempCo_t& tc, const idolTempCompParams_t& cmp, float t,
                            idolTempCompParams_t& out) const {
    // Only the warm side is limited; an offset below T0 is used in full.
    const float d = std::min(t - tc.T0, tc.deltaTMax);
    out.q = cmp.q + tc.qScale * (d * d * tc.qQuad + d * tc.qLin);
    out.gain1 = cmp.gain1 + tc.gain1Scale * (d * d * tc.gain1Quad + d * tc.gain1Lin);
    out.gain2 = cmp.gain2 + tc.gain2Scale * (d * d * tc.gain2Quad + d * tc.gain2Lin);
    out.pole1 = cmp.pole1;
    out.pole2 = cmp.pole2;
}

void CApsIDOLModel::setTemperature(float t) {
    Current(m_tempCo[0], m_compensation[0], t, m_current[0]);
    if (m_secondSet)
        Current(m_tempCo[1], m_compensation[1], t, m_current[1]);
}

void CApsIDOLModel::useTemperature(float z, idolModel_t* out) {
    // The share of the second set, 0 at lowHeight and below. Heights of 100 and 300 give 0.5 at z
    // = 200. There is no upper bound, so a z above highHeight extrapolates.
    float s = 0;
    if (m_secondSet) {
        m_model.zeta = 0.5f / m_current[0].q;
        // Equal heights give no span to interpolate over: the first set holds.
        const float span = m_params.highHeight - m_params.lowHeight;
        if (span > 0)
            s = std::max((z - m_params.lowHeight) / span, 0.0f);
    }
    const idolTempCompParams_t& a = m_current[0];
    const idolTempCompParams_t& b = m_current[1];
    // Stays 1 while the temperature leaves Q unchanged.
    m_model.qRatio = a.q / m_compensation[0].q;
    m_model.gain1 = a.gain1 + s * (b.gain1 - a.gain1);
    m_model.pole1 = a.pole1 + s * (b.pole1 - a.pole1);
    m_model.gain2 = a.gain2 + s * (b.gain2 - a.gain2);
    m_model.pole2 = a.pole2 + s * (b.pole2 - a.pole2);
    m_model.height = z;
    if (out != nullptr)
        *out = m_model;
}
