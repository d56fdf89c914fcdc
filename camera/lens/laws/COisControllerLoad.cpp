/*
 * Runs a position loop made of integral and state feedback, a modal observer, an optional notch, a
 * disturbance observer and reference feed-forward. setDefaultControlParams loads a table row, and
 * updateControlParamsWithNVM may then refine it with the module's measured values while the state
 * is still ready. After that each tick calls either run, which uses one combined matrix, or
 * runBlocks, which steps the parts separately; the first call fixes the choice until reset.
 * m_state gates these calls, and refused calls or values leave bits in m_faults and m_callFaults.
 */
#include "camera/lens/laws/COisControllerLoad.h"

#include <cmath>
#include <numbers>

#include "camera/lens/laws/single_math.h"
#include "kfx/core/CLogger.h"
#include "platform/arithmetic.h"

namespace {

using namespace single_math;

constexpr double kTwoPi = 2 * std::numbers::pi;

float Single(double x) {
    return static_cast<float>(x);
}

// Both ends count as inside, and a NaN is outside, so an undefined measurement is rejected.
bool Within(float v, float lo, float hi) {
    return v >= lo && v <= hi;
}

float Quadratic(const float c[3], float x) {
    // The constant term comes first in the array.
    return c[0] + x * c[1] + x * (x * c[2]);
}

void Shift3(float (&h)[3], float v) {
    h[2] = h[1];
    h[1] = h[0];
    h[0] = v;
}

// y = b0 x + b1 x[-1] + b2 x[-2] + a1 y[-1] + a2 y[-2], the a-terms added.
float EsBiquad(const float c[5], float x, float (&in)[3], float (&out)[3]) {
    // in[0] and out[0] still hold the previous tick here; the histories are shifted only after y
    // is known.
    const float y = c[0] * x + c[1] * in[0] + c[2] * in[1] + c[3] * out[0] + c[4] * out[1];
    Shift3(in, x);
    Shift3(out, y);
    return y;
}

}  // namespace

COisControllerLoad::COisControllerLoad(const char* name, CObject* parent) : CObject(name, parent) {
    // These coefficients make PositionFilter a first-order low-pass with a gain of about 1 for a
    // constant input: (0.1358 + 0.1358) / (1 - 0.7285) = 1.0004.
    m_park.decay = 0.99f;
    m_park.b1 = 0.1358f;
    m_park.b0 = 0.1358f;
    m_park.a1 = -0.7285f;
    reset();
}

void COisControllerLoad::setDefaultControlParams(int row, const sNVMUpdateParams* p) {
    // Depends on the enumeration order: the empty and ready states come before the running ones.
    // Loading during operation would swap the matrices under live states, so reset has to come
    // first.
    if (m_state > kOisControllerReady) {
        m_faults |= kOisFaultLoadWhileRunning;
        return;
    }
    if (row < 0 || row >= kOisControllerRows) {
        m_callFaults |= kOisCallRowIndex;
        return;
    }
    const sOisControllerRow& r = kOisControllerTable[row];
    // At most five bands of a row are considered, whatever its count says.
    const uint32_t count = r.bandCount < 5 ? r.bandCount : 5;
    uint32_t band = 0;
    // Picks the first band whose fMax is not below f0, which needs the bands sorted by rising
    // fMax. With limits of 60, 80 and 100, an f0 of 80 takes band 1 and 120 takes the last. No
    // parameters, a single band or an f0 up to the first limit give band 0.
    if (count >= 2 && p != nullptr && p->f0 > r.bands[0].limits.fMax) {
        if (p->f0 >= r.bands[count - 1].limits.fMax) {
            band = count - 1;
        } else {
            for (band = 0; band < count && r.bands[band].limits.fMax < p->f0; band++) {
            }
        }
    }
    m_band = band;
    for (auto& row7 : m_A)
        for (float& v : row7)
            v = 0;
    for (auto& row2 : m_B)
        row2[0] = row2[1] = 0;
    for (float& v : m_C)
        v = 0;
    m_rowName = r.name;
    m_modes = r.modes;
    // The status starts as a copy of the requested modes; updateControlParamsWithNVM zeroes an
    // entry whose value it rejects.
    m_status = r.modes;
    m_limits = r.bands[band].limits;
    m_gains = r.bands[band].gains;
    m_observer = r.bands[band].observer;
    m_plantReference = r.plantReference;
    m_notch = r.notch;
    for (int i = 0; i < kPairCount; i++)
        m_pairs[i] = r.pairs[i];
    for (int i = 0; i < 3; i++) {
        m_ilFrequency[i] = r.innerLoopFrequency[i];
        m_ilQuality[i] = r.innerLoopQuality[i];
    }
    m_innerLoop = r.innerLoop;
    m_dobParams = r.dob;
    m_ffwParams = r.ffw;
    computeControllerMatrices(m_gains, m_observer, m_notch, m_plantReference);
    // reset leaves an empty controller empty, so the ready state is set explicitly afterwards. It
    // also wipes fault bits collected before the load.
    reset();
    m_loaded = 1;
    m_state = kOisControllerReady;
}

void COisControllerLoad::updateMatricesWithLQIParams(const sTorvexLQIGainParams& gains,
                                                     const sTorvexObserverModalParams& obs,
                                                     int modes) {
    for (auto& row : m_Ao)
        for (float& v : row)
            v = 0;
    const float T = m_T;
    for (int i = 0; i < modes; i++) {
        const float f = i == 0 ? obs.f1 : obs.f2;
        const float Q = i == 0 ? obs.Q1 : obs.Q2;
        const float c = gains.dcGain[i];
        const float s = gains.outputScale[i];
        const float G = i == 0 ? gains.G1 : gains.G2;
        const float H = i == 0 ? gains.H1 : gains.H2;
        const float zeta = 0.5f / Q;
        const float w = Single(kTwoPi * f);
        // s1 and s2 are the same quantity in exact arithmetic, computed in two ways that can round
        // differently. Merging them can change the last bits of the matrices.
        const float s1 = Sqrt(1 - zeta * zeta);
        const float s2 = Sqrt((1 + zeta) * (1 - zeta));
        const float eps = Exp(zeta * (w * (-T)));
        const float sigma1 = Sin(T * w * s1);
        const float sigma2 = Sin(T * w * s2);
        const float kappa = Cos(T * w * s2);
        const float P = eps * (zeta * sigma2 + s2 * kappa);
        const float Cd = P / s2;
        const float Cn = eps * (s2 * kappa - zeta * sigma2) / s2;
        const float g = eps * sigma1 / (w * s1);
        const float W = w * sigma2 * eps / s2;
        const float D = (Cd + Cn) * 0.5f;
        const float I = Sqrt(Cd * Cn + g * W - D * D);
        const float cw = c * w * w;
        // gamma0 and gamma1 are the position and velocity reached after one tick of unit input
        // from rest, before outputScale.
        const float gamma0 = (P - s2) * (-cw) / (w * w) / s2;
        const float gamma1 = cw * sigma2 * eps / (w * s2);
        // G and H are the chosen output row of the modal state, and Iq and Kq are the matching
        // velocity row. Bo solves both rows at once: G * Bo0 + H * Bo1 = gamma0 and Iq * Bo0 + Kq
        // * Bo1 = gamma1. Gd is the determinant, so G and H must not both be 0.
        const float Kq = (G * I - H * (Cd - D)) / g;
        const float Iq = -(H * I + G * (Cd - D)) / g;
        const float Gd = G * Kq - H * Iq;
        m_Ao[2 * i][2 * i] = D;
        m_Ao[2 * i][2 * i + 1] = I;
        m_Ao[2 * i + 1][2 * i] = -I;
        m_Ao[2 * i + 1][2 * i + 1] = D;
        m_Bo[2 * i] = (gamma0 * Kq - gamma1 * H) / Gd;
        m_Bo[2 * i + 1] = (gamma1 * G - gamma0 * Iq) / Gd;
        m_Co[2 * i] = G * s;
        m_Co[2 * i + 1] = H * s;
    }
}

// The notch is (1 - beta) plus beta times an all-pass that is -1 at the centre frequency, which
// leaves a gain of 1 - depth there and 1 at zero frequency. A depth of 0.25 keeps 0.75 at the
// centre, and a depth of 1 removes it.
void COisControllerLoad::updateMatricesWithNotchFilter(const sTorvexNotchModalParams& notch) {
    const float t = Tan(Single(kTwoPi * notch.bandwidth * m_T) * 0.5f);
    const float h = (1 - t) / (1 + t);
    const float l = -(1 + h) * Cos(Single(kTwoPi * notch.centre * m_T));
    const float beta = notch.depth * 0.5f;
    const float m = 1 - beta + beta * h;
    const float b2 = beta + (1 - beta) * h;
    const uint32_t J = m_J;
    // Two extra states hold the notch's delayed internal value. Row J of m_A must already contain
    // the feedback gains, which computeControllerMatrices writes beforehand, because the output
    // row is scaled from it.
    m_A[J][J] = -l;
    m_A[J][J + 1] = -h;
    m_A[J + 1][J] = 1;
    for (uint32_t j = 0; j < J; j++)
        m_C[j] = m * m_A[J][j];
    m_C[J] = l * (1 - m);
    m_C[J + 1] = b2 - m * h;
    // The same filter as five plain coefficients for runBlocksLQI, where the last two are
    // subtracted.
    m_notchCoeff[0] = m;
    m_notchCoeff[1] = l;
    m_notchCoeff[2] = b2;
    m_notchCoeff[3] = l;
    m_notchCoeff[4] = h;
}

void COisControllerLoad::computeControllerMatrices(const sTorvexLQIGainParams& gains,
                                                   const sTorvexObserverModalParams& observer,
                                                   const sTorvexNotchModalParams& notch,
                                                   const sTorvexObserverModalParams&) {
    // An f2 of 0 means a single mode. The state is one integrator, two states per mode and two for
    // the notch, so at most 1 + 4 + 2 = 7, the size of the scratch array in run.
    m_modeCount = observer.f2 > 0 ? 2 : 1;
    m_order = 2 * m_modeCount;
    m_J = m_order + 1;
    const bool withNotch = m_modes.notch != 0;
    m_total = withNotch ? m_J + 2 : m_J;
    const uint32_t n = m_order;
    const uint32_t J = m_J;

    for (auto& row : m_A)
        for (float& v : row)
            v = 0;
    for (auto& row : m_B)
        row[0] = row[1] = 0;
    for (float& v : m_C)
        v = 0;
    m_D[0] = m_D[1] = 0;
    // State 0 integrates r - y with the tick length as its step.
    m_A[0][0] = 1;
    m_B[0][0] = m_T;
    m_B[0][1] = -m_T;
    for (uint32_t i = 0; i < n; i++)
        m_B[i + 1][1] = gains.L[i];
    // The feedback row over the combined state: the integral gain first, then the observer gains
    // shifted by one.
    const auto g = [&gains](uint32_t j) { return j == 0 ? gains.Ki : gains.K[j - 1]; };
    for (uint32_t j = 0; j < J; j++) {
        m_C[j] = -g(j);
        if (withNotch)
            m_A[J][j] = -g(j);
    }

    // Fills m_Ao, m_Bo and m_Co, which the loop below reads, so it has to run first.
    updateMatricesWithLQIParams(gains, observer, static_cast<int>(m_modeCount));
    for (uint32_t j = 0; j < n; j++) {
        m_A[j + 1][0] = -gains.Ki * m_Bo[j];
        // Closes the loop inside the observer: Ao - L * Co - Bo * K. That is why run can step on r
        // and y alone, without a separate control input.
        for (uint32_t k = 0; k < n; k++)
            m_A[j + 1][k + 1] = m_Ao[j][k] - gains.L[j] * m_Co[k] - m_Bo[j] * gains.K[k];
    }
    m_Ki = gains.Ki;
    for (int i = 0; i < 4; i++) {
        m_K[i] = gains.K[i];
        m_L[i] = gains.L[i];
    }
    if (withNotch)
        updateMatricesWithNotchFilter(notch);
}

void COisControllerLoad::updateControlParamsWithNVM(const sNVMUpdateParams* p) {
    // Only a loaded controller that has not started may be adapted. A null pointer sets the same
    // fault bit as a wrong state.
    if (m_state != kOisControllerReady || p == nullptr) {
        m_callFaults |= kOisCallNvmNotReady;
        return;
    }
    if (m_ffwParams.enable) {
        initializeFFW(p);
        // Feed-forward and the disturbance observer exist only in runBlocks, so enabling either
        // one records step method 1.
        m_stepMethod = 1;
    }
    if (m_dobParams.enable) {
        initializeDOB(p);
        m_stepMethod = 1;
    } else {
        // The pole check below needs the plant with its inner loop even when no disturbance
        // observer was set up to compute it.
        GetPlantRootsWithInnerLoop(p->f0, p->q, m_innerLoop.coefficient, m_innerLoop.gain, m_T,
                                   &m_dob.plantWithInnerLoop);
    }

    // The closed inner loop's dominant pole, as a frequency and a quality factor. Only an
    // actuator with an inner loop has one.
    const bool innerLoop = m_innerLoop.enable != 0;
    bool poleCheck = false;
    float F = 0, Qc = 0;
    if (innerLoop) {
        CComplex s;
        GetAnalogFromDiscreteComplex(m_dob.plantWithInnerLoop.pole3, m_T, &s);
        GetFandQFromContinuousPole(s, &F, &Qc);
        // A computed pole is believed only near the measurement. With f0 = 100 and q = 5, F must
        // lie between 90 and 130 and Qc between 0.3 and 5, ends excluded.
        poleCheck = 0.9 * p->f0 < F && F < 1.3 * p->f0 && 0.3 < Qc && Qc < p->q;
        if (!poleCheck)
            m_faults |= kOisFaultInnerLoopPole;
    }

    bool applied = false;
    bool qualityModeInvalid = false;
    const sOisPlausibilityLimits& lim = m_limits;

    // Resonance frequency.
    if (innerLoop && m_modes.innerLoopFrequency != 0) {
        float v = 0;
        bool valid = true;
        switch (m_modes.innerLoopFrequency) {
        case 1:
            v = Quadratic(m_ilFrequency, p->f0);
            break;
        case 2:
            // Falls back to the fitted quadratic when the computed pole failed the check.
            v = poleCheck ? F : Quadratic(m_ilFrequency, p->f0);
            break;
        default:
            valid = false;
            m_status.innerLoopFrequency = 0;
            m_faults |= kOisFaultResonanceMode;
            break;
        }
        if (valid) {
            // The limits are applied to the measured f0, not to the inner-loop frequency v derived
            // from it.
            if (Within(p->f0, lim.fMin, lim.fMax)) {
                m_observer.f1 = v;
                m_status.innerLoopFrequency = m_modes.innerLoopFrequency;
                applied = true;
            } else {
                m_status.innerLoopFrequency = 0;
                m_faults |= kOisFaultResonanceRejected;
            }
        }
    } else if (m_modes.resonance != 0) {
        float v = 0;
        bool valid = true;
        switch (m_modes.resonance) {
        case 1:
            v = p->f0;
            break;
        case 2:
            // A linear map from the measured to the working frequency: 80 with k = 1.1 and c = 2
            // gives 90, and that mapped value is the one checked against the limits.
            v = p->f0 * m_pairs[kPairResonance].k + m_pairs[kPairResonance].c;
            break;
        default:
            valid = false;
            m_status.resonance = 0;
            m_faults |= kOisFaultResonanceMode;
            break;
        }
        if (valid) {
            if (Within(v, lim.fMin, lim.fMax)) {
                m_observer.f1 = v;
                // Without an inner loop the plant itself resonates at this frequency, so the
                // reference follows the observer.
                m_plantReference.f1 = v;
                m_status.resonance = m_modes.resonance;
                applied = true;
            } else {
                m_status.resonance = 0;
                m_faults |= kOisFaultResonanceRejected;
            }
        }
    }

    // Quality factor.
    if (innerLoop && m_modes.innerLoopQuality != 0) {
        float v = 0;
        bool valid = true;
        switch (m_modes.innerLoopQuality) {
        case 1:
            v = Quadratic(m_ilQuality, p->q);
            break;
        case 2:
            v = poleCheck ? Qc : Quadratic(m_ilQuality, p->q);
            break;
        default:
            valid = false;
            qualityModeInvalid = true;
            m_status.innerLoopQuality = 0;
            m_faults |= kOisFaultQualityMode;
            break;
        }
        if (valid) {
            if (Within(p->q, lim.qMin, lim.qMax)) {
                m_observer.Q1 = v;
                m_status.innerLoopQuality = m_modes.innerLoopQuality;
                applied = true;
            } else {
                m_status.innerLoopQuality = 0;
                m_faults |= kOisFaultQualityRejected;
            }
        }
    } else if (m_modes.quality != 0) {
        float v = 0;
        bool valid = true;
        switch (m_modes.quality) {
        case 1:
            v = p->q;
            break;
        // The linear map is mode 3 here, whereas mode 2 selects it for the resonance; a quality
        // mode of 2 counts as invalid.
        case 3:
            v = p->q * m_pairs[kPairQuality].k + m_pairs[kPairQuality].c;
            break;
        default:
            valid = false;
            // Carried down to the plant quality, which is then refused as well.
            qualityModeInvalid = true;
            m_status.quality = 0;
            m_faults |= kOisFaultQualityMode;
            break;
        }
        if (valid) {
            if (Within(v, lim.qMin, lim.qMax)) {
                m_observer.Q1 = v;
                m_status.quality = m_modes.quality;
                applied = true;
            } else {
                m_status.quality = 0;
                m_faults |= kOisFaultQualityRejected;
            }
        }
    }

    // Second mode, frequency then quality (which may use the frequency just adapted).
    if (m_modes.secondFrequency != 0) {
        float v = 0;
        bool valid = true;
        const sOisLinearPair& a = m_pairs[kPairSecondFrequency];
        const sOisLinearPair& b = m_pairs[kPairSecondFrequencyAlternative];
        switch (m_modes.secondFrequency) {
        case 1:
            v = p->secondFrequency;
            break;
        case 2:
            v = p->secondFrequency * a.k + a.c;
            break;
        case 4:
            v = p->secondFrequencyAlternative * b.k + b.c;
            break;
        default:
            valid = false;
            break;
        }
        // A rejected mode or value leaves the table's frequency in the observer, and the quality
        // block below then works with that one.
        if (!valid) {
            m_status.secondFrequency = 0;
            m_faults |= kOisFaultSecondFrequencyMode;
        } else if (Within(v, lim.f2Min, lim.f2Max)) {
            m_observer.f2 = v;
            m_status.secondFrequency = m_modes.secondFrequency;
            applied = true;
        } else {
            m_status.secondFrequency = 0;
            m_faults |= kOisFaultSecondFrequencyRejected;
        }
    }
    if (m_modes.secondQuality != 0) {
        float v = 0;
        bool valid = true;
        const sOisLinearPair& a = m_pairs[kPairSecondQuality];
        const sOisLinearPair& b = m_pairs[kPairSecondQualityAlternative];
        const sOisLinearPair& power = m_pairs[kPairSecondQualityPower];
        switch (m_modes.secondQuality) {
        case 1:
            v = p->secondQuality;
            break;
        case 3:
            v = p->secondQuality * a.k + a.c;
            break;
        case 5:
            v = p->secondQualityAlternative * b.k + b.c;
            break;
        case 6:
            // A power law in the second frequency, 10^c * f2^k. With c = -1, k = 1 and f2 = 300 it
            // gives 30.
            v = Single(std::pow(10.0, double{power.c}) *
                       std::pow(double{m_observer.f2}, double{power.k}));
            break;
        default:
            valid = false;
            break;
        }
        if (!valid) {
            m_status.secondQuality = 0;
            m_faults |= kOisFaultSecondQualityMode;
        } else if (Within(v, lim.q2Min, lim.q2Max)) {
            m_observer.Q2 = v;
            m_status.secondQuality = m_modes.secondQuality;
            applied = true;
        } else {
            m_status.secondQuality = 0;
            m_faults |= kOisFaultSecondQualityRejected;
        }
    }

    // The plant reference's quality.
    if (m_modes.plantQuality != 0) {
        float v = 0;
        bool valid = !qualityModeInvalid;
        if (m_modes.plantQuality == 1)
            v = p->q;
        else if (m_modes.plantQuality == 3)
            v = p->q * m_pairs[kPairQuality].k + m_pairs[kPairQuality].c;
        else {
            valid = false;
            m_faults |= kOisFaultQualityMode;
        }
        if (!valid) {
            m_status.plantQuality = 0;
        } else if (Within(v, lim.qMin, lim.qMax)) {
            m_plantReference.Q1 = v;
            applied = true;
        } else {
            m_status.plantQuality = 0;
            m_faults |= kOisFaultQualityRejected;
        }
    }

    // The matrices are rebuilt once, after the accepted values are in place. If nothing was
    // accepted, those from the table row stay as they are.
    if (applied) {
        computeControllerMatrices(m_gains, m_observer, m_notch, m_plantReference);
        m_nvmApplied = 1;
    }
}

// Each value falls back on its own, so a valid measured f0 may be paired with the observer's Q1.
void COisControllerLoad::ChooseF0Q(const sNVMUpdateParams& p, float* f0, float* q) const {
    *f0 = Within(p.f0, m_limits.fMin, m_limits.fMax) ? p.f0 : m_observer.f1;
    *q = Within(p.q, m_limits.qMin, m_limits.qMax) ? p.q : m_observer.Q1;
}

void COisControllerLoad::initializeDOB(const sNVMUpdateParams* p) {
    if (p == nullptr) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", "COisControllerLoad", __LINE__, "%s: %s: Invalid NULL param",
                           Name(), "initializeDOB");
        return;
    }
    if (!m_dobParams.enable)
        return;
    float f0, q;
    ChooseF0Q(*p, &f0, &q);
    // calculateDistObserver reads control[delay - 1], so the delay is bounded to stay inside the
    // short command history.
    if (m_dobParams.delay > 2)
        m_dobParams.delay = 2;
    // Replaces f0 and q together, and only when antidamping data is present and the frequency is
    // positive.
    if (p->overridePresent && p->antidampingCount != 0 && p->overrideFrequency > 0) {
        f0 = p->overrideFrequency;
        q = p->overrideQuality;
    }
    // Lead filters need measured antidamping pairs: a count of 0 turns both off, and 1 keeps only
    // the first. The flags change in this object's copy, so loading the row again restores them.
    if (m_dobParams.lead1 && p->antidampingCount == 0)
        m_dobParams.lead1 = m_dobParams.lead2 = 0;
    if (p->antidampingCount == 1)
        m_dobParams.lead2 = 0;
    GetPlantRootsZOH(f0, q, m_T, &m_dob.plantPoles);
    // The inverse is made from the poles just computed, so the order of these calls matters. The
    // same holds for the cubic inverse below.
    GetInvQuadFilterCoeffs(m_dob.plantPoles, &m_dob.inversePlant);
    if (m_innerLoop.enable) {
        GetInvILLeadFilterCoeffs(m_innerLoop.gain, -m_innerLoop.coefficient, m_innerT, m_T,
                                 &m_dob.inverseLead);
        GetPlantRootsWithInnerLoop(f0, q, m_innerLoop.coefficient, m_innerLoop.gain, m_T,
                                   &m_dob.plantWithInnerLoop);
        GetInvCubicFilterCoeffs(m_dob.plantWithInnerLoop, &m_dob.inversePlantWithInnerLoop);
    } else {
        m_dobParams.inverseLead = 0;
    }
    if (m_dobParams.lead1)
        GetAntidampingLeadFilterCoeffs(p->lead1First, p->lead1Second, m_T, &m_dob.lead[0]);
    if (m_dobParams.lead2)
        GetAntidampingLeadFilterCoeffs(p->lead2First, p->lead2Second, m_T, &m_dob.lead[1]);
    GetFirstOrderLPFTustinFilterCoeffs(m_dobParams.corner, m_dobParams.gain, m_T, &m_dob.qFilter);
    // Set last: until then calculateDistObserver returns the command unchanged.
    m_dob.ready = 1;
}

void COisControllerLoad::initializeFFW(const sNVMUpdateParams* p) {
    if (p == nullptr) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", "COisControllerLoad", __LINE__, "%s: %s: Invalid NULL param",
                           Name(), "initializeFFW");
        return;
    }
    sOisFfwParams& f = m_ffwParams;
    if (!f.enable)
        return;
    float f0, q;
    ChooseF0Q(*p, &f0, &q);
    if (m_innerLoop.enable)
        GetInvILLeadFilterCoeffs(m_innerLoop.gain, -m_innerLoop.coefficient, m_innerT, m_T,
                                 &m_ffw.inverseLead);
    else
        f.inverseLead = 0;
    if (f.lead1 && p->antidampingCount == 0)
        f.lead1 = f.lead2 = 0;
    if (p->antidampingCount == 1)
        f.lead2 = 0;
    float wt = Single(kTwoPi * f0);
    if (f.temperatureModel) {
        sOisFfwTemperatureModel& tm = f.tm;
        // Without a usable measured temperature the model's reference T0 is taken, which makes the
        // offset d zero.
        const float t = p->antidampingCount != 0 && p->temperature > 0 ? p->temperature : tm.T0;
        m_ffw.measurementTemperature = t;
        const float d = t - tm.T0;
        if (p->overridePresent) {
            wt = Single(kTwoPi * p->overrideFrequency);
            q = p->overrideQuality;
        }
        // Re-centre each polynomial so that it gives the module's own value at its temperature.
        tm.naturalFrequency[0] =
            wt - (tm.offsetNaturalFrequency + Quadratic(tm.naturalFrequency, d));
        tm.damping[0] = 0.5f / q - (tm.offsetDamping + Quadratic(tm.damping, d));
        if (f.lead1) {
            sLeadCoeff c{};
            GetAntidampingLeadFilterCoeffs(p->lead1First, p->lead1Second, m_T, &c);
            tm.lead1First[0] = c.k - (tm.offsetLead1First + Quadratic(tm.lead1First, d));
            tm.lead1Second[0] =
                c.p - (tm.offsetLead1Second + (tm.lead1Second[0] + d * tm.lead1Second[1]));
        }
        if (f.lead2) {
            sLeadCoeff c{};
            GetAntidampingLeadFilterCoeffs(p->lead2First, p->lead2Second, m_T, &c);
            tm.lead2First[0] = c.k - (tm.offsetLead2First + Quadratic(tm.lead2First, d));
            tm.lead2Second[0] =
                c.p - (tm.offsetLead2Second + (tm.lead2Second[0] + d * tm.lead2Second[1]));
        }
        m_ffw.temperatureReady = 1;
        // Evaluated at once, so the filter gains exist before the first tick. The temperature kept
        // below is where the hysteresis of updateTemperatureModel starts.
        updateFFWFiltersWithTemperatureModel(t);
        m_ffw.lastTemperature = t;
    } else {
        float r;
        if (p->overridePresent && p->overrideFrequency > 0) {
            r = Single(1 / (kTwoPi * p->overrideFrequency));
            q = p->overrideQuality;
        } else {
            r = 1 / wt;
        }
        // With kp = 1 these are the terms of an inverse second-order plant, 1 + kv * s + ka * s *
        // s, where ka = 1 / w^2 and kv = 2 * zeta / w. For w = 100 and q = 5 they are 0.0001 and
        // 0.002.
        m_ffw.ka = r * r;
        m_ffw.kv = (0.5f / q) * 2 * r;
        if (f.lead1)
            GetAntidampingLeadFilterCoeffs(p->lead1First, p->lead1Second, m_T, &m_ffw.lead[0]);
        if (f.lead2)
            GetAntidampingLeadFilterCoeffs(p->lead2First, p->lead2Second, m_T, &m_ffw.lead[1]);
    }
    m_ffw.kp = 1;
    CopyBiquadCoeffsFromTFNumDen(f.preANum, f.preADen, &m_ffw.preA);
    CopyBiquadCoeffsFromTFNumDen(f.preBNum, f.preBDen, &m_ffw.preB);
    // The delay indexes the reference history as delay - 1, hence the upper bound.
    if (f.delay > 3)
        f.delay = 3;
    m_ffw.ready = 1;
}

void COisControllerLoad::updateFFWFiltersWithTemperatureModel(float t) {
    const sOisFfwTemperatureModel& tm = m_ffwParams.tm;
    // The polynomials are used only from 0 to 70 degrees: with T0 = 25, a reading of 80 is
    // evaluated as 70, giving d = 45.
    const float clamped = t < 0 ? 0 : (t > 70 ? 70 : t);
    const float d = clamped - tm.T0;
    const float w = tm.offsetNaturalFrequency + Quadratic(tm.naturalFrequency, d);
    const float r = 1 / w;
    m_ffw.ka = r * r;
    m_ffw.kv = (tm.offsetDamping + Quadratic(tm.damping, d)) * 2 * r;
    if (m_ffwParams.lead1) {
        m_ffw.lead[0].k = tm.offsetLead1First + Quadratic(tm.lead1First, d);
        // The second lead coefficient varies linearly with temperature, unlike the first, which is
        // quadratic.
        m_ffw.lead[0].p = tm.offsetLead1Second + (tm.lead1Second[0] + d * tm.lead1Second[1]);
    }
    if (m_ffwParams.lead2) {
        m_ffw.lead[1].k = tm.offsetLead2First + Quadratic(tm.lead2First, d);
        m_ffw.lead[1].p = tm.offsetLead2Second + (tm.lead2Second[0] + d * tm.lead2Second[1]);
    }
}

void COisControllerLoad::updateTemperatureModel(float t) {
    if (m_ffw.temperatureReady &&
        std::fabs(t - m_ffw.lastTemperature) >= m_ffwParams.tm.hysteresis) {
        updateFFWFiltersWithTemperatureModel(t);
        m_ffw.lastTemperature = t;
    }
}

void COisControllerLoad::setUseFFWOverride(bool use) {
    // reset switches the override back on, so a choice made here lasts only until then.
    if (m_ffwParams.enable)
        m_ffw.useOverride = use ? 1 : 0;
}

// Clears the running state but keeps matrices, filter coefficients and ready flags, so the
// controller can start again without a reload. It is also the way to change between run and
// runBlocks and to leave the parked or recovery state. Fault bits and the parking parameters are
// lost, so read the former beforehand and set the latter again.
void COisControllerLoad::reset() {
    for (float& v : m_x)
        v = 0;
    for (float& v : m_xhat)
        v = 0;
    m_xi = 0;
    m_notchIn[0] = m_notchIn[1] = m_notchOut[0] = m_notchOut[1] = 0;
    ResetBiquadFilter(&m_dob.inversePlant);
    ResetBicubeFilter(&m_dob.inversePlantWithInnerLoop);
    ResetLeadFilter(&m_dob.inverseLead);
    ResetLeadFilter(&m_dob.lead[0]);
    ResetLeadFilter(&m_dob.lead[1]);
    ResetDOBLPFFilter(&m_dob.qFilter);
    ResetBiquadFilter(&m_ffw.preA);
    ResetBiquadFilter(&m_ffw.preB);
    ResetLeadFilter(&m_ffw.inverseLead);
    ResetLeadFilter(&m_ffw.lead[0]);
    ResetLeadFilter(&m_ffw.lead[1]);
    for (float& v : m_dob.control)
        v = 0;
    for (float& v : m_ffw.history)
        v = 0;
    m_dob.estimate = 0;
    m_output = 0;
    m_park.u = m_park.z = 0;
    m_park.y1 = m_park.y2 = m_park.z1 = m_park.z2 = 0;
    m_park.paramsSet = 0;
    m_ffw.primed = 0;
    m_faults = m_callFaults = 0;
    m_ffw.useOverride = 1;
    if (m_state != kOisControllerEmpty)
        m_state = kOisControllerReady;
}

void COisControllerLoad::PositionFilter(float y) {
    // a1 is negative and subtracted, so the previous output enters with a positive weight of
    // 0.7285.
    const float z = m_park.b0 * y + m_park.b1 * m_park.y1 - m_park.a1 * m_park.z1;
    m_park.y2 = m_park.y1;
    m_park.y1 = y;
    m_park.z2 = m_park.z1;
    m_park.z1 = z;
    m_park.z = z;
}

float COisControllerLoad::RampReference(float) {
    const float current = static_cast<float>(m_ramp.current);
    // Covers a fixed share of the remaining distance each tick: from 0 towards 1000 with a factor
    // of 0.02 the first step gives 20. The position is stored as an integer between ticks. The
    // caller's reference is ignored while this ramp is active.
    m_ramp.current = platform::SaturateCast<int32_t>(
        m_ramp.factor * (static_cast<float>(m_ramp.target) - current) + current);
    return static_cast<float>(m_ramp.current);
}

// One tick of the combined state-space form. The output is formed from the states before they
// advance, and since computeControllerMatrices leaves m_D at 0, a sample of r or y first affects
// the output one tick later.
float COisControllerLoad::run(float r, float y) {
    switch (m_state) {
    case kOisControllerEmpty:
        m_callFaults |= kOisCallRunEmpty;
        return 0;
    case kOisControllerRunningBlocks:
        // The two step methods keep separate states, so a controller started with runBlocks is
        // refused here.
        m_callFaults |= kOisCallStepMethod;
        return 0;
    case kOisControllerSafeState:
        return safeState();
    case kOisControllerEsdRecovery:
        // Recovery replaces the reference but keeps its state, so it goes on tick after tick until
        // something else changes m_state.
        r = RampReference(r);
        break;
    default:
        m_state = kOisControllerRunning;
        break;
    }
    m_u[0] = r;
    m_u[1] = y;
    const uint32_t n = m_total;
    float u = m_D[0] * r + m_D[1] * y;
    for (uint32_t j = 0; j < n; j++)
        u += m_C[j] * m_x[j];
    // The new states are collected separately, because each row needs the old value of all the
    // others.
    float next[7];
    for (uint32_t i = 0; i < n; i++) {
        float sum = m_B[i][0] * r + m_B[i][1] * y;
        for (uint32_t j = 0; j < n; j++)
            sum += m_A[i][j] * m_x[j];
        next[i] = sum;
    }
    for (uint32_t i = 0; i < n; i++)
        m_x[i] = next[i];
    PositionFilter(y);
    m_output = u;
    return u;
}

// Limits, filters and delays the reference, and derives the velocity and acceleration that
// FeedForwardOutput uses later in the same tick.
float COisControllerLoad::FeedForwardReference(float r) {
    if (m_ffwParams.rateLimiter) {
        if (!m_ffw.primed) {
            m_ffw.primed = 1;
        } else {
            const float delta = r - m_ffw.previousReference;
            // The limit is the largest change per tick, in units of 256: a rateLimit of 2 lets a
            // jump of 1000 through as 512. The first sample after reset only sets the starting
            // point and is not limited.
            const float lim = m_ffwParams.rateLimit * 256;
            if (std::fabs(double{delta}) > double{lim})
                r = m_ffw.previousReference + (delta < 0 ? -lim : lim);
        }
        m_ffw.previousReference = r;
    }
    sBiquadFilter& selected = m_motionRate == 0 ? m_ffw.preA : m_ffw.preB;
    // The last two outputs must be read before the filters advance below.
    const float p1 = selected.y1;
    const float p2 = selected.y2;
    // Both filters run each tick, whichever is selected, so a change of m_motionRate meets a
    // filter with current history.
    const float a = CalculateBiquadFilter(r, &m_ffw.preA);
    const float b = CalculateBiquadFilter(r, &m_ffw.preB);
    const float F = m_motionRate == 0 ? a : b;
    const float rate = m_rate;
    // Central differences around p1, the previous output. With a rate of 1000 and outputs 0, 1 and
    // 3, the velocity is (1000 + 2000) / 2 = 1500 and the acceleration 1000 * (2000 - 1000) =
    // 1000000. Both therefore belong to the time of p1, which is kept as the matching position.
    m_ffw.velocity = ((p1 - p2) * rate + (F - p1) * rate) * 0.5f;
    m_ffw.acceleration = rate * ((F - p1) * rate - (p1 - p2) * rate);
    m_ffw.previousFiltered = p1;
    const uint32_t d = m_ffwParams.delay;
    // Read before the history shifts, so a delay of 1 gives the filtered reference of the previous
    // tick and 0 the current one.
    const float out = d > 0 ? m_ffw.history[d - 1] : F;
    for (int i = 3; i > 0; i--)
        m_ffw.history[i] = m_ffw.history[i - 1];
    m_ffw.history[0] = F;
    return out;
}

// Steps the same feedback, notch and observer as the combined matrix, but on separate states. The
// command comes from the old integrator and observer states; only then do these take in the new
// sample. It also returns the tracking error, which calculateDistObserver needs.
float COisControllerLoad::runBlocksLQI(float r, float y, float* e) {
    const uint32_t n = m_order;
    float u0 = -m_Ki * m_xi;
    for (uint32_t i = 0; i < n; i++)
        u0 -= m_K[i] * m_xhat[i];
    float v = u0;
    if (m_modes.notch) {
        const float* c = m_notchCoeff;
        v = c[0] * u0 + c[1] * m_notchIn[0] + c[2] * m_notchIn[1] - c[3] * m_notchOut[0] -
            c[4] * m_notchOut[1];
        m_notchIn[1] = m_notchIn[0];
        m_notchIn[0] = u0;
        m_notchOut[1] = m_notchOut[0];
        m_notchOut[0] = v;
    }
    *e = r - y;
    m_xi += *e * m_T;
    float yhat = 0;
    for (uint32_t i = 0; i < n; i++)
        yhat += m_Co[i] * m_xhat[i];
    const bool ffw = m_ffw.ready && m_ffw.useOverride;
    // With feed-forward active the observer follows y - r, the deviation from the reference, since
    // the motion itself is then commanded by the feed-forward path.
    const float measured = ffw ? -*e : y;
    float next[4];
    for (uint32_t i = 0; i < n; i++) {
        // The observer is driven by the command before the notch, as in the combined matrix.
        float sum = m_L[i] * (measured - yhat) + m_Bo[i] * u0;
        for (uint32_t j = 0; j < n; j++)
            sum += m_Ao[i][j] * m_xhat[j];
        next[i] = sum;
    }
    for (uint32_t i = 0; i < n; i++)
        m_xhat[i] = next[i];
    return v * m_outputGain;
}

// Estimates the disturbance as the low-passed difference between the input that would explain the
// measured motion and the command really given some ticks ago, then subtracts it from the new
// command.
float COisControllerLoad::calculateDistObserver(float y, float u, float e) {
    if (!m_dob.ready)
        return u;
    const bool ffw = m_ffw.ready && m_ffw.useOverride;
    const float w = ffw ? -e : y;
    const float q0 = m_dobParams.inverseLead ? CalculateLeadFilter(w, &m_dob.inverseLead) : 0;
    const float q1 = m_dobParams.lead1 ? CalculateLeadFilter(w, &m_dob.lead[0]) : 0;
    // The second lead counts only along with the first.
    const float q2 =
        m_dobParams.lead1 && m_dobParams.lead2 ? CalculateLeadFilter(w, &m_dob.lead[1]) : 0;
    const float qi = m_dobParams.inverseLead
                         ? CalculateBiquadFilter(w, &m_dob.inversePlant)
                         : CalculateBicubeFilter(w, &m_dob.inversePlantWithInnerLoop);
    const uint32_t delay = m_dobParams.delay;
    // control[0] is the command of the previous tick, because the history shifts only below. The
    // delay lines the command up with the motion it caused.
    const float ud = delay == 0 ? u : m_dob.control[delay - 1];
    const float d = CalculateLpf1Tustin(((q1 + q2) + q0) + qi - ud, &m_dob.qFilter);
    Shift3(m_dob.control, u);
    m_dob.estimate = d;
    return u - d;
}

// Adds position, velocity and acceleration terms, plus the enabled lead filters, to the feedback
// command. They use the previous filtered reference, the sample on which the two derivatives are
// centred.
float COisControllerLoad::FeedForwardOutput(float u) {
    const float p1 = m_ffw.previousFiltered;
    float s = (m_ffw.kp * p1 + m_ffw.kv * m_ffw.velocity) + m_ffw.ka * m_ffw.acceleration;
    if (m_innerLoop.enable && m_ffwParams.inverseLead)
        s += CalculateLeadFilter(p1, &m_ffw.inverseLead);
    if (m_ffwParams.lead1)
        s += CalculateLeadFilter(p1, &m_ffw.lead[0]);
    if (m_ffwParams.lead1 && m_ffwParams.lead2)
        s += CalculateLeadFilter(p1, &m_ffw.lead[1]);
    return u + m_ffwParams.gain * s;
}

// One tick of the separate blocks, in a fixed order. The reference is shaped before the feedback
// forms its error, and the disturbance observer works on the feedback command alone, since
// feed-forward is added after it.
float COisControllerLoad::runBlocks(float r, float y) {
    switch (m_state) {
    case kOisControllerEmpty:
        m_callFaults |= kOisCallRunBlocksEmpty;
        return 0;
    case kOisControllerRunning:
        m_callFaults |= kOisCallStepMethod;
        return 0;
    case kOisControllerSafeState:
        return safeState();
    case kOisControllerEsdRecovery:
        r = RampReference(r);
        break;
    default:
        m_state = kOisControllerRunningBlocks;
        break;
    }
    const bool ffw = m_ffw.ready && m_ffw.useOverride;
    if (ffw)
        r = FeedForwardReference(r);
    float e = 0;
    float u = runBlocksLQI(r, y, &e);
    if (m_dobParams.enable)
        u = calculateDistObserver(y, u, e);
    if (ffw)
        u = FeedForwardOutput(u);
    PositionFilter(y);
    m_output = u;
    return u;
}

void COisControllerLoad::setSafeStateParams(const sControllerSafeModeParams& p) {
    // A decay outside 0 to 1 is refused with a fault and the earlier one stays, 0.99 from
    // construction on.
    if (p.decay >= 0 && p.decay <= 1)
        m_park.decay = p.decay;
    else
        m_faults |= kOisFaultParkDecay;
    m_park.mode = static_cast<uint32_t>(p.mode);
    m_park.start = p.start;
    m_park.park = p.park;
    // The output is captured at this call, not on entering the parked state; mode 1 sizes its
    // steps by it.
    m_park.outputAtStart = m_output;
    m_park.paramsSet = 1;
}

// Brings the output down to 0 and the reported position m_park.z to its park value, a step per
// call. The first call switches the state; from then on run and runBlocks come here instead of
// controlling. Without parameters it gives 0 and a fault and leaves the state unchanged.
float COisControllerLoad::safeState() {
    if (!m_park.paramsSet) {
        m_faults |= kOisFaultSafeWithoutParams;
        return 0;
    }
    const bool first = m_state != kOisControllerSafeState;
    if (first) {
        m_state = kOisControllerSafeState;
        m_faults |= kOisFaultSafeState;
        // Starts from the last output, so the drive fades from where it was instead of jumping.
        m_park.u = m_output;
    }
    float u = m_park.u;
    const float park = static_cast<float>(m_park.park);
    const float start = static_cast<float>(m_park.start);
    if (std::fabs(double{u}) > 0.001) {
        const float decay = m_park.decay;
        switch (m_park.mode) {
        case 0:
            // Exponential fade: an output of 100 with a decay of 0.99 becomes 99, then 98.01. The
            // position closes in on park at the same rate, from start on the first call.
            u *= decay;
            m_park.z = first ? start : decay * (m_park.z - park) + park;
            break;
        case 1:
            // Linear fade by a constant part of the captured output. With a decay of 0.99 each
            // tick takes off a hundredth, so it lasts about 100 ticks if the output has not
            // changed since the capture.
            u -= m_park.outputAtStart * (1 - decay);
            if (first) {
                m_park.z = start;
            } else {
                const float step = (1 - decay) * (start - park);
                m_park.z -= step;
                // Ends the ramp when the output has passed zero. With start above park, step is
                // positive, and an output that has gone negative is set to 0 with the position at
                // park.
                if ((u < 0 && 0 < step) || (u > 0 && 0 > step)) {
                    u = 0;
                    m_park.z = park;
                }
            }
            break;
        default:
            u *= decay;
            break;
        }
    } else {
        // An output within 0.001 of zero counts as parked, which also ends the exponential fade,
        // since that would not reach zero by itself for a long time.
        u = 0;
        m_park.z = park;
    }
    m_park.u = u;
    m_output = u;
    return u;
}

// Starts the ramp of RampReference. run and runBlocks then keep controlling, but towards the ramp
// instead of the caller's reference.
void COisControllerLoad::setEsdRecoveryModeParmas(int current, int target) {
    m_ramp.current = current;
    m_ramp.target = target;
    m_ramp.factor = 0.02f;
    m_state = kOisControllerEsdRecovery;
}

void COisControllerLoad::getInnerLoopParam(sInnerLoopParams* out) const {
    if (out != nullptr)
        *out = m_innerLoop;
}

// Clears energies and counters only; the filter histories stay, so counting can restart without a
// new filter transient.
void COisControllerLoad::esFilterReset() {
    m_es.E1 = m_es.E2 = 0;
    m_es.upperCrossings = m_es.lowerCrossings = m_es.upperEntries = m_es.lowerEntries = 0;
}

void COisControllerLoad::esFilterClearStatesAndReset() {
    for (sEsChannel& c : m_es.channel)
        c = {};
    esFilterReset();
}

// Watches for oscillation by summing the squared high-passed signal and error and counting how
// often the low-passed position passes the limits. Returns 0 for nothing found, 1 for too much
// energy, 2 or 3 for repeated entries into the upper or lower end zone, and 4 or 5 for crossings
// of the limits. The filters advance before the state is examined, so they stay current in states
// that are not checked.
int COisControllerLoad::esFilterUpdateAndCheck(int sig, int err, int pos, sLCOisEsDetection det,
                                               int upper, int lower, bool withBuffer) {
    sEsChannel* ch = m_es.channel;
    // The factor is 1/256, so an input of 512 enters the filter as 2.
    const float s =
        EsBiquad(det.highPass, static_cast<float>(sig) * 0.00390625f, ch[0].in, ch[0].out);
    m_es.E1 += s * s;
    const float e =
        EsBiquad(det.highPass, static_cast<float>(err) * 0.00390625f, ch[1].in, ch[1].out);
    m_es.E2 += e * e;
    const float H = EsBiquad(det.lowPass, static_cast<float>(pos), ch[2].in, ch[2].out);
    const float previous = m_es.previousH;
    m_es.previousH = H;
    // The product is formed in 32-bit unsigned arithmetic before the conversion, so it must stay
    // below 2^32 or it wraps.
    const auto limit = [](uint32_t a, uint32_t b) { return static_cast<float>(a * b); };

    if (det.state == 3) {
        if (m_es.E1 > limit(det.settleLength, det.signalEnergyLimit) ||
            m_es.E2 > limit(det.errorEnergyLimit, det.settleLength)) {
            // The sums grow until something clears them, so a reported excess restarts them;
            // otherwise the next call would report it again.
            m_es.E1 = m_es.E2 = 0;
            return 1;
        }
        return 0;
    }
    if (det.state != 2 && det.state != 5)
        return 0;
    // The limits are per sample and are multiplied by the section length: with 100 samples and a
    // limit of 50, an energy above 5000 is an excess.
    const uint32_t N = det.sectionLength;
    if (m_es.E1 > limit(N, det.signalEnergyLimit) || m_es.E2 > limit(det.errorEnergyLimit, N)) {
        m_es.E1 = m_es.E2 = 0;
        return 1;
    }
    const float up = static_cast<float>(upper);
    const float low = static_cast<float>(lower);
    const float P = static_cast<float>(det.zoneWidth);
    const float Q = static_cast<float>(det.crossingThreshold);
    if (withBuffer) {
        if (H > up - P) {
            // Only the upward passage counts, not the time spent inside. With an upper limit of
            // 1000 and a zone width of 50, going from 940 to 960 is one entry, and from 940 to
            // 1010 is both an entry and a crossing.
            if (previous <= up - P)
                m_es.upperEntries++;
            if (H > up && previous <= up)
                m_es.upperCrossings++;
        } else if (H < low + P) {
            if (previous >= low + P)
                m_es.lowerEntries++;
            if (H < low && previous >= low)
                m_es.lowerCrossings++;
        }
        // Too little error energy means no verdict yet; the counters are kept for later calls.
        if (m_es.E2 <= limit(det.activityFactor, N))
            return 0;
        int code = 0;
        if (m_es.E2 > m_es.E1 * static_cast<float>(det.endZoneRatio)) {
            if (static_cast<float>(m_es.upperEntries) >= Q) {
                code = 2;
                // Reporting an entry count consumes it, while the crossing counts below are left
                // as they are.
                m_es.upperEntries = 0;
            }
            if (static_cast<float>(m_es.lowerEntries) >= Q) {
                code = 3;
                m_es.lowerEntries = 0;
            }
        }
        // Tested after the end zones, so a crossing code replaces an entry code, and the lower
        // side replaces the upper one when both have reached the threshold.
        if (m_es.E2 > m_es.E1 * static_cast<float>(det.oscillationRatio)) {
            if (static_cast<float>(m_es.upperCrossings) >= Q)
                code = 4;
            if (static_cast<float>(m_es.lowerCrossings) >= Q)
                code = 5;
        }
        return code;
    }
    if (H > up && previous <= up)
        m_es.upperCrossings++;
    else if (H < low && previous >= low)
        m_es.lowerCrossings++;
    if (m_es.E2 <= limit(det.activityFactor, N) ||
        m_es.E2 <= m_es.E1 * static_cast<float>(det.oscillationRatio))
        return 0;
    // Without the zones the two sides are not told apart: the larger count decides, and code 4
    // stands for either side.
    const uint32_t larger =
        m_es.upperCrossings > m_es.lowerCrossings ? m_es.upperCrossings : m_es.lowerCrossings;
    return static_cast<float>(larger) >= Q ? 4 : 0;
}
