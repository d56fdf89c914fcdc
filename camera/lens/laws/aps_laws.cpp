/*
 * Builds the lens position controllers that ApsControllerCreate hands out by id, from fixed
 * matrices, from an observer designed for a given resonance, or as pure feed-forward. Setup calls
 * turn a plant description into filter coefficients, and run then steps those filters and the
 * state-space law once per tick. In the V6X and V8X classes the architecture chosen by
 * setControlArch decides which paths run: the law, an inverse-plant feed-forward, and a
 * disturbance observer. The three-argument run returns the feedback drive and writes the
 * feed-forward drive separately. Low-passes are set before the inverses, because each inverse
 * takes in the low-pass roots present when it is designed.
 */
#include "camera/lens/laws/aps_laws.h"

#include <cmath>

#include "camera/lens/laws/data/aps_law_tables.h"
#include "camera/lens/laws/single_math.h"

namespace {

using namespace single_math;

// The designs below discretise with this period, so run has to be called once per period; at
// another rate the resonances and low-pass corners would shift in proportion.
constexpr float kT = kLensLoopPeriod;

constexpr sInnerLoopParams InnerLoop(float gain) {
    sInnerLoopParams p{};
    p.enable = 1;
    p.gain = gain;
    p.coefficient = -0.5095f;
    for (auto& notch : p.notch)
        notch.coefficient[0] = 1.0f;
    return p;
}

// The limited frequency of the table lookup and the row it interpolates from.
sApsGainRow GainLookup(float f0, std::span<const sApsGainRow> table) {
    // The table needs at least two rows in rising f0. A frequency on or beyond an end is moved 0.1
    // inside it, so with rows at 60 and 70 an input of 50 becomes 60.1 and is weighted 0.01
    // towards the second row.
    const float first = table.front().f0;
    const float last = table.back().f0;
    float f = f0;
    if (f0 <= first)
        f = first + 0.1f;
    else if (f0 >= last)
        f = last - 0.1f;
    size_t k = 0;
    // Stopping at k + 2 keeps k + 1 a valid row. A frequency equal to an inner row selects that
    // row as the lower one, with weight 0.
    while (k + 2 < table.size() && table[k + 1].f0 <= f)
        k++;
    const sApsGainRow& a = table[k];
    const sApsGainRow& b = table[k + 1];
    const float w = (f - a.f0) / (b.f0 - a.f0);
    const auto lerp = [w](float x, float y) { return x + w * (y - x); };
    return {f,
            lerp(a.c1, b.c1),
            lerp(a.c2, b.c2),
            lerp(a.c3, b.c3),
            lerp(a.c4, b.c4),
            lerp(a.l1, b.l1),
            lerp(a.l2, b.l2)};
}

// Expands gain * (z - zero1) / ((z - pole1)(z - pole2)) into difference-equation form. c3 and c4
// are added to the output, hence the pole sum with a plus and the product with a minus. Complex
// poles must be a conjugate pair, whose sum and product are real, or GetReal would drop something.
// With c0 at 0 the input acts one tick later. Only the coefficients are written, so the filter can
// be retuned while running.
void LowPassFromRoots(sApsLowPass& lp) {
    const float g = static_cast<float>(lp.roots.gain);
    lp.filter.c0 = 0;
    lp.filter.c1 = g;
    lp.filter.c2 = static_cast<float>(-lp.roots.gain * lp.roots.zero1.GetReal());
    lp.filter.c3 = static_cast<float>((lp.roots.pole1 + lp.roots.pole2).GetReal());
    lp.filter.c4 = static_cast<float>(-(lp.roots.pole1 * lp.roots.pole2).GetReal());
}

// A first-order low-pass with its zero at -1, whose steady gain is 2 * gain / (1 - pole):
// 0.09906318 and 0.8018736 give 1. Clearing the roots leaves pole2 at the origin, so the roots
// describe one tick more delay than lp.filter has. Unlike LowPassFromRoots, this also clears the
// filter's history.
void DobLowPass(sApsLowPass& lp, float gain, float pole) {
    lp.roots = {};
    lp.roots.gain = gain;
    lp.roots.zero1 = {-1, 0};
    lp.roots.pole1 = {pole, 0};
    lp.filter = {};
    lp.filter.c0 = gain;
    lp.filter.c1 = gain;
    lp.filter.c3 = pole;
}

template <size_t N>
void Shift(float (&line)[N], float newest) {
    // Moves from the oldest end, so no sample is overwritten before it is copied. Callers read the
    // delayed value before shifting: at that moment line[0] is one tick old and line[1] two.
    for (size_t i = N - 1; i > 0; i--)
        line[i] = line[i - 1];
    line[0] = newest;
}

void Coefficients(sBicubeFilter& filter, const sBicubeCoeff& c) {
    // Assigns only the coefficient base of the filter, so its history survives a redesign between
    // two ticks.
    static_cast<sBicubeCoeff&>(filter) = c;
}

}  // namespace

// Discretises a unity-gain resonance and closes an observer around it. The states are position,
// velocity, the previous drive and the integral of r - m; the inputs are r, m and gravity. The
// law's state is not touched. q must exceed 0.5, since at 0.5 s becomes 0 and is divided by: q =
// 20 gives zeta = 0.025, q = 0.6 gives 0.833.
void ApsObserverDesign(float f0, float q, float sag, std::span<const sApsGainRow> table,
                       sApsObserverLaw& law) {
    law.A = {};
    law.B = {};
    law.C = {};
    law.D = {};
    const float zeta = 0.5f / q;
    const float omega = 6.28318f * f0;
    const float s = Sqrt(1 - zeta * zeta);
    const float phi = omega * kT * s;
    const float eps = Exp(-omega * kT * zeta);
    const float sinPhi = Sin(phi);
    const float cosPhi = Cos(phi);
    const float a11 = eps * (cosPhi + (zeta / s) * sinPhi);
    const float a12 = eps * sinPhi / (omega * s);
    const float a21 = -omega * eps * sinPhi / s;
    const float a22 = eps * (cosPhi - (zeta / s) * sinPhi);
    // b1 = 1 - a11 and b2 = -a21 give the plant a steady gain of 1, so a constant drive settles at
    // a position of the same value.
    const float b1 = 1 - a11;
    const float b2 = omega * eps * sinPhi / s;

    // The lookup limits the frequency for the gains alone; the plant terms above use f0 as given.
    const sApsGainRow g = GainLookup(f0, table);
    // The third row equals C, so that state holds the last drive and feeds it to the plant model
    // through b1 and b2 one tick later. The fourth row is a pure integrator, fed by kT * (r - m)
    // through the inputs.
    const float rows[4][4] = {
        {a11 - g.l1, a12, b1, 0},
        {a21 - g.l2, a22, b2, 0},
        {g.c1, g.c2, g.c3, g.c4},
        {0, 0, 0, 1},
    };
    const float inputs[4][3] = {
        {0, g.l1, b1 * sag},
        {0, g.l2, b2 * sag},
        {0, 0, 0},
        {kT, -kT, 0},
    };
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++)
            law.a(i, j) = rows[i][j];
        for (int k = 0; k < 3; k++)
            law.b(i, k) = inputs[i][k];
    }
    // D stays zero, so a new reference or measurement reaches the drive only through the state.
    law.C = {g.c1, g.c2, g.c3, g.c4};
}

// Fixed laws.

CApsControllerPositionStabilizationv01::CApsControllerPositionStabilizationv01()
    : CApsFixedLaw("ApsControllerQH", aps_tables::kQH) {}
CApsControllerPositionStabilizationv03::CApsControllerPositionStabilizationv03()
    : CApsFixedLaw("ApsControllerQK", aps_tables::kQK) {}
CApsControllerPositionStabilizationv04::CApsControllerPositionStabilizationv04()
    : CApsFixedLaw("ApsControllerQKv04", aps_tables::kV04) {}
CApsControllerPositionStabilizationHighFreq::CApsControllerPositionStabilizationHighFreq()
    : CApsFixedLaw("APS_QH_HighFreq", aps_tables::kHighFreq) {}
CApsControllerPositionStabilization75HzNotch145_160::
    CApsControllerPositionStabilization75HzNotch145_160()
    : CApsFixedLaw("75hz notch 145 160", aps_tables::k75HzNotch) {}
CApsControllerPositionStabilization85HzNotch150_190::
    CApsControllerPositionStabilization85HzNotch150_190()
    : CApsFixedLaw("85hz notch 150 190", aps_tables::k85HzNotch),
      m_initVector(aps_tables::k85HzNotchInit) {}

// The offset stays subtracted from every later output until reset or another init changes it.
float CApsControllerPositionStabilization85HzNotch150_190::run(float r, float m) {
    return CApsFixedLaw::run(r, m) - m_offset;
}

void CApsControllerPositionStabilization85HzNotch150_190::reset() {
    CApsFixedLaw::reset();
    m_offset = 0;
}

// Starts the law as if it were already holding the given position, to avoid a jump in drive. Call
// it after reset, which would set the offset back to 0.
void CApsControllerPositionStabilization85HzNotch150_190::init(float position) {
    for (int i = 0; i < 8; i++)
        m_law.x[i] = position * m_initVector[i];
    // Formed as the step forms it, so that the first drive is exactly 0.
    m_offset = blaslite_dot<8>(m_law.C.data(), m_law.x.data());
}

// V7X.

CApsControllerPositionStabilizationV7X::CApsControllerPositionStabilizationV7X(
    const sApsV7xVariant& variant)
    : m_variant(variant), m_sag(variant.sag) {
    // Variants with fixed matrices are ready after construction. The others carry a table and a q
    // instead, and their matrices are designed in setF0.
    if (variant.fixed != nullptr)
        StateSpaceLoad(m_law, *variant.fixed);
    if (variant.innerLoop)
        m_innerLoop = InnerLoop(3.7738f);
    reset();
}

float CApsControllerPositionStabilizationV7X::run(float r, float m) {
    m_reference = r;
    m_measured = m;
    // The order of the three inputs must match the columns of B in ApsObserverDesign.
    m_gravityInput = 256 * m_gravity;
    return m_law.Step({r, m, m_gravityInput});
}

void CApsControllerPositionStabilizationV7X::setF0(float f0) {
    // A q of 0 marks the fixed-matrix variants, which have no table to look up; designing for them
    // would divide by zero and overwrite the loaded matrices.
    if (m_variant.q == 0)
        return;
    ApsObserverDesign(f0, m_variant.q, m_sag, m_variant.table, m_law);
}

// Keeps the magnitude only, and ignores 0 so that the variant's value stays. The sag enters B
// during the design, so a new value acts from the next setF0.
void CApsControllerPositionStabilizationV7X::setGravitySag(float sag) {
    if (std::fabs(sag) > 0)
        m_sag = std::fabs(sag);
}

void CApsControllerPositionStabilizationV7X::getInnerLoopParam(sInnerLoopParams* out) const {
    if (out != nullptr)
        *out = m_innerLoop;
}

// V6X.

CApsControllerPositionStabilizationV6X::CApsControllerPositionStabilizationV6X(const char* name)
    : m_name(name) {
    // The observer compares a drive derived from the measurement with the drive commanded, so both
    // need the same low-pass. That is why m_dobCommand and setDOBLPF get the same pair of numbers.
    setFFWDLPF(80, 0.9f);
    m_dobCommand.b = 0.19812636f;
    m_dobCommand.a = 0.8018736f;
    setDOBLPF(0.19812636f, 0.8018736f);
    reset();
}

// The design helper takes a quality factor, so damping is converted: 0.9 becomes 0.556. An inverse
// that already exists keeps the old low-pass poles until setNVMParameters builds it again.
void CApsControllerPositionStabilizationV6X::setFFWDLPF(float frequency, float damping) {
    GetPlantRootsZOH(frequency, 0.5f / damping, kT, &m_ffLowPass.roots);
    LowPassFromRoots(m_ffLowPass);
}

void CApsControllerPositionStabilizationV6X::setDOBLPF(float gain, float pole) {
    DobLowPass(m_dobLowPass, gain, pole);
}

// Describes plant / low-pass as three zeros over three poles and has it inverted, which gives
// low-pass / plant. The plant alone has more poles than zeros, so its bare inverse would need
// future samples; the low-pass poles make it realisable. The low-pass gain must not be 0.
void CApsControllerPositionStabilizationV6X::updateCombinedPlantLPF(const sBiquadPoles& plant,
                                                                    const sBiquadPoles& lowPass,
                                                                    sBicubeCoeff* out) {
    sBicubePoles roots{};
    roots.gain = plant.gain / lowPass.gain;
    roots.zero1 = lowPass.pole1;
    roots.zero2 = lowPass.pole2;
    roots.zero3 = plant.zero1;
    roots.pole1 = lowPass.zero1;
    roots.pole2 = plant.pole1;
    roots.pole3 = plant.pole2;
    GetInvCubicFilterCoeffs(roots, out);
}

// Clears signal history but leaves the architecture, its flags and the sag alone. The constructor
// sets the low-passes before calling this, so the reset helpers must not disturb coefficients.
void CApsControllerPositionStabilizationV6X::reset() {
    m_law.Reset();
    ResetBiquadFilter(&m_ffLowPass.filter);
    ResetBicubeFilter(&m_ffInverse);
    ResetBicubeFilter(&m_dobInverse);
    ResetDOBLPFFilter(&m_dobCommand);
    for (float& v : m_referenceDelay)
        v = 0;
    for (float& v : m_dobDelay)
        v = 0;
    m_dobEstimate = 0;
}

void CApsControllerPositionStabilizationV6X::setF0(float f0) {
    ApsObserverDesign(f0, 20.0f, m_sag, aps_tables::kV6x, m_law);
}

void CApsControllerPositionStabilizationV6X::setGravitySag(float sag) {
    if (std::fabs(sag) > 0)
        m_sag = std::fabs(sag);
}

// Builds both inverses from the same plant, so it has to run after any change to either low-pass.
// Null keeps the present design.
void CApsControllerPositionStabilizationV6X::setNVMParameters(const CNVMAPSControllerParam* p) {
    if (p == nullptr)
        return;
    sBiquadPoles plant{};
    GetPlantRootsZOH(p->f0, p->q, kT, &plant);
    sBicubeCoeff c{};
    updateCombinedPlantLPF(plant, m_ffLowPass.roots, &c);
    Coefficients(m_ffInverse, c);
    updateCombinedPlantLPF(plant, m_dobLowPass.roots, &c);
    Coefficients(m_dobInverse, c);
}

// Only the low four bits count. A value without a case here clears both flags, and run then uses
// the plain law.
void CApsControllerPositionStabilizationV6X::setControlArch(APSControlArchTypes arch) {
    m_arch = arch & 0xF;
    m_dobFlag = m_ffwdFlag = 0;
    switch (m_arch) {
    case kApsArchDob:
        m_dobFlag = 1;
        break;
    case kApsArchFeedForwardDob:
        m_dobFlag = m_ffwdFlag = 1;
        break;
    case kApsArchFeedForward:
    case kApsArchFeedForwardOnly:
    case kApsArchReferenceOnly:
        m_ffwdFlag = 1;
        break;
    default:
        break;
    }
}

float CApsControllerPositionStabilizationV6X::run(float r, float m) {
    m_reference = r;
    m_measured = m;
    return m_law.Step({r, m, 0});
}

// The caller gets two parts, the return value and *ff. When ff is null the feed-forward drive is
// not reported, yet the observer still counts it as commanded.
float CApsControllerPositionStabilizationV6X::run(float r, float m, float* ff) {
    float y = 0;
    float ffDrive = 0;
    switch (m_arch) {
    case kApsArchFeedForward:
    case kApsArchFeedForwardDob:
    case kApsArchFeedForwardOnly: {
        const float f = CalculateBiquadFilter(r, &m_ffLowPass.filter);
        // The law follows the filtered reference of one tick earlier.
        const float delayed = m_referenceDelay[0];
        Shift(m_referenceDelay, f);
        // Takes the raw r, not f, because the inverse already contains the low-pass; feeding it f
        // would filter twice.
        ffDrive = CalculateBicubeFilter(r, &m_ffInverse);
        // In the feed-forward-only case the law is not stepped, so its state stands still and y is
        // 0.
        if (m_arch != kApsArchFeedForwardOnly)
            y = run(delayed, m);
        break;
    }
    case kApsArchReferenceOnly:
        ffDrive = r;
        break;
    default:
        y = run(r, m);
        break;
    }
    if (m_dobFlag) {
        // e is the drive that would explain the measured motion, and q the low-passed drive before
        // correction. m_dobDelay[1] is read before the shift and so is the q of two ticks earlier.
        // The excess is taken as disturbance and removed: with e = 12 and a delayed q of 10, d is
        // 2 and a y of 5 becomes 3.
        const float e = CalculateBicubeFilter(m, &m_dobInverse);
        const float q = CalculateLpf1Tustin(y + ffDrive, &m_dobCommand);
        const float d = e - m_dobDelay[1];
        Shift(m_dobDelay, q);
        y -= d;
        m_dobEstimate = d;
    }
    if (ff != nullptr)
        *ff = ffDrive;
    return y;
}

// V8X.

CApsControllerPositionStabilizationV8X::CApsControllerPositionStabilizationV8X(
    const sApsV8xVariant& variant)
    : m_variant(variant) {
    setFFWDLPF(70, 0.9f);
    // The command, the creep term and the inverse share one gain and pole, so that e and q in run
    // pass through equal filtering and can be subtracted.
    m_dobCreepLowPass.b = m_dobCommand.b = 0.09906318f;
    m_dobCreepLowPass.a = m_dobCommand.a = 0.8018736f;
    setDOBLPF(0.09906318f, 0.8018736f);
    m_model.qRatio = 1.0f;
    StateSpaceLoad(m_law, variant.matrices);
    m_innerLoop = InnerLoop(6.0f);
    reset();
}

void CApsControllerPositionStabilizationV8X::setFFWDLPF(float frequency, float damping) {
    GetPlantRoots(frequency, 0.5f / damping, kT, &m_ffLowPass.roots);
    LowPassFromRoots(m_ffLowPass);
    m_lowPassFrequency = frequency;
}

void CApsControllerPositionStabilizationV8X::setDOBLPF(float gain, float pole) {
    DobLowPass(m_dobLowPass, gain, pole);
}

void CApsControllerPositionStabilizationV8X::reset() {
    m_law.Reset();
    ResetBiquadFilter(&m_ffLowPass.filter);
    ResetBicubeFilter(&m_ffInverse);
    ResetBicubeFilter(&m_dobInverse);
    for (auto& f : m_ffCreep)
        ResetLeadFilter(&f);
    for (auto& f : m_dobCreep)
        ResetLeadFilter(&f);
    ResetDOBLPFFilter(&m_dobCreepLowPass);
    ResetDOBLPFFilter(&m_dobCommand);
    for (float& v : m_referenceDelay)
        v = 0;
    for (float& v : m_creepHistory)
        v = 0;
    for (float& v : m_dobDelay)
        v = 0;
    m_dobEstimate = 0;
    // Returns to the slow low-pass even if setControlArch had raised it to 150. The height of -200
    // is the value the first setZTarget is compared with: a first target of 0 differs by 200 and
    // keeps 70, while -150 differs by 50 and selects 150.
    setFFWDLPF(70, 0.9f);
    m_lastHeightTarget = -200;
}

void CApsControllerPositionStabilizationV8X::getInnerLoopParam(sInnerLoopParams* out) const {
    if (out != nullptr)
        *out = m_innerLoop;
}

float CApsControllerPositionStabilizationV8X::Limit(float gain) const {
    if (gain < m_variant.lowestGain)
        return m_variant.lowestGain;
    if (gain > m_variant.highestGain)
        return m_variant.highestGain;
    return gain;
}

// Maps the measured q linearly to an inner-loop gain: with q limits 10 and 20 and gains 4 and 8, a
// q of 15 gives 6. The branch for equal limits avoids 0 / 0. Call it before setPlantModel, whose
// inverses are computed with this gain.
void CApsControllerPositionStabilizationV8X::setNVMParameters(const CNVMAPSControllerParam* p) {
    if (p == nullptr)
        return;
    const float q = p->q;
    const sApsV8xVariant& v = m_variant;
    float gain;
    if (q < v.qLow)
        gain = v.lowestGain;
    else if (q > v.qHigh)
        gain = v.highestGain;
    else if (v.qHigh <= v.qLow)
        gain = v.middleGain;
    else
        gain = v.lowestGain + (q - v.qLow) * (v.highestGain - v.lowestGain) / (v.qHigh - v.qLow);
    m_innerLoop.gain = Limit(gain);
}

// The argument is unused. The ratio comes from the last plant model, or is 1 before there is one,
// and the product is limited again because the ratio can push it out of range.
float CApsControllerPositionStabilizationV8X::getILGain(float) {
    return Limit(m_model.qRatio * m_innerLoop.gain);
}

void CApsControllerPositionStabilizationV8X::setControlArch(APSControlArchTypes arch) {
    m_arch = arch & 0xF;
    m_dobFlag = m_ffwdFlag = 0;
    switch (m_arch) {
    case kApsArchDob:
        m_dobFlag = 1;
        break;
    case kApsArchFeedForwardDob:
        m_dobFlag = m_ffwdFlag = 1;
        if (m_lowPassFrequency != 150)
            setFFWDLPF(150, 0.9f);
        break;
    case kApsArchFeedForward:
    case kApsArchFeedForwardOnly:
    case kApsArchReferenceOnly:
        m_ffwdFlag = 1;
        break;
    default:
        break;
    }
}

namespace {

// The plant with its inner loop, with its two fast roots replaced by a low-pass's poles.
sBicubeCoeff InverseOverLowPass(const sBicubePoles& plant, const sBiquadPoles& lowPass) {
    // zero1 and the three poles stay the plant's own. Dividing by the low-pass gain here makes the
    // inverse carry that gain as a factor.
    sBicubePoles roots = plant;
    roots.zero2 = lowPass.pole1;
    roots.zero3 = lowPass.pole2;
    roots.gain = plant.gain / lowPass.gain;
    sBicubeCoeff c{};
    GetInvCubicFilterCoeffs(roots, &c);
    return c;
}

void CreepFilters(sLeadFilter (&creep)[2], const idolModel_t& model) {
    creep[0].k = model.gain1;
    creep[0].p = model.pole1;
    creep[1].k = model.gain2;
    creep[1].p = model.pole2;
}

}  // namespace

// Uses the low-pass roots and inner-loop gain of the moment, so changes to either reach the
// inverse only when a model is set again.
void CApsControllerPositionStabilizationV8X::FeedForwardDesign(const idolModel_t& model) {
    m_model = model;
    sBicubePoles plant{};
    GetPlantRootsWithInnerLoop(model.f0, 0.5f / model.zeta, m_innerLoop.coefficient,
                               m_innerLoop.gain, kT, &plant);
    Coefficients(m_ffInverse, InverseOverLowPass(plant, m_ffLowPass.roots));
    CreepFilters(m_ffCreep, model);
}

// Designs the feed-forward and the observer from one model, whereas updatePlantModel refreshes the
// feed-forward and leaves the observer's inverse and creep filters as they were.
void CApsControllerPositionStabilizationV8X::setPlantModel(const idolModel_t* model) {
    if (model == nullptr)
        return;
    FeedForwardDesign(*model);
    sBicubePoles plant{};
    GetPlantRootsWithInnerLoop(model->f0, 0.5f / model->zeta, m_innerLoop.coefficient,
                               m_innerLoop.gain, kT, &plant);
    Coefficients(m_dobInverse, InverseOverLowPass(plant, m_dobLowPass.roots));
    CreepFilters(m_dobCreep, *model);
}

void CApsControllerPositionStabilizationV8X::updatePlantModel(const idolModel_t* model) {
    if (model != nullptr)
        FeedForwardDesign(*model);
}

// A height step of more than 70 selects the slower low-pass, anything else the faster. Each call
// compares with the previous target, so going from 0 to 100 selects 70 and repeating 100 selects
// 150 again. The exact comparison works because the frequency is stored from the same literals,
// and it avoids needless redesigns.
void CApsControllerPositionStabilizationV8X::setZTarget(float z) {
    const float wanted = std::fabs(z - m_lastHeightTarget) > 70 ? 70.0f : 150.0f;
    if (wanted != m_lowPassFrequency)
        setFFWDLPF(wanted, 0.9f);
    m_lastHeightTarget = z;
}

float CApsControllerPositionStabilizationV8X::run(float r, float m) {
    m_reference = r;
    m_measured = m;
    return m_law.Step({r, m});
}

float CApsControllerPositionStabilizationV8X::run(float r, float m, float* ff) {
    float y = 0;
    float ffDrive = 0;
    switch (m_arch) {
    case kApsArchFeedForward:
    case kApsArchFeedForwardDob:
    case kApsArchFeedForwardOnly: {
        const float f = CalculateBiquadFilter(r, &m_ffLowPass.filter);
        // The law follows the filtered reference of two ticks earlier.
        const float delayed = m_referenceDelay[1];
        Shift(m_referenceDelay, f);
        ffDrive = CalculateBicubeFilter(r, &m_ffInverse);
        // The creep filters do not contain the low-pass, so they take the filtered f, while the
        // inverse above takes r.
        const float creep =
            CalculateLeadFilter(f, &m_ffCreep[0]) + CalculateLeadFilter(f, &m_ffCreep[1]);
        ffDrive += creep;
        Shift(m_creepHistory, creep);
        if (m_arch != kApsArchFeedForwardOnly)
            y = run(delayed, m);
        break;
    }
    case kApsArchReferenceOnly:
        ffDrive = r;
        break;
    default:
        y = run(r, m);
        break;
    }
    if (m_dobFlag) {
        const float creep =
            CalculateLeadFilter(m, &m_dobCreep[0]) + CalculateLeadFilter(m, &m_dobCreep[1]);
        // The creep part gets its own low-pass here because only the inverse has one built in.
        // Without it the two parts of e would not line up with q.
        const float e = CalculateBicubeFilter(m, &m_dobInverse) +
                        CalculateLpf1Tustin(creep, &m_dobCreepLowPass);
        const float q = CalculateLpf1Tustin(y + ffDrive, &m_dobCommand);
        const float d = e - m_dobDelay[1];
        Shift(m_dobDelay, q);
        y -= d;
        m_dobEstimate = d;
    }
    if (ff != nullptr)
        *ff = ffDrive;
    return y;
}

// IDOL.

CApsControllerIDOL::CApsControllerIDOL() {
    sStateSpace2nd m{};
    // Reads the low-pass coefficients off a discrete state-space model whose output is its first
    // state: c1 and c2 are the numerator, c3 the trace and c4 the negated determinant. This helper
    // takes damping directly, not a quality factor.
    C2dReso2ndOrderModel(70, 0.9f, kT, &m);
    m_referenceLowPass.c0 = 0;
    m_referenceLowPass.c1 = m.b1;
    m_referenceLowPass.c2 = m.a12 * m.b2 - m.a22 * m.b1;
    m_referenceLowPass.c3 = m.a11 + m.a22;
    m_referenceLowPass.c4 = -(m.a11 * m.a22 - m.a12 * m.a21);
}

void CApsControllerIDOL::reset() {
    ResetBiquadFilter(&m_referenceLowPass);
    ResetBiquadFilter(&m_inverse);
    for (auto& f : m_creep)
        ResetLeadFilter(&f);
}

void CApsControllerIDOL::setPlantModel(const idolModel_t* model) {
    if (model == nullptr)
        return;
    m_model = *model;
    sStateSpace2nd m{};
    C2dReso2ndOrderModel(model->f0, model->zeta, kT, &m);
    // Swaps numerator and denominator of the same transfer function and delays it by one tick,
    // since the exact inverse would need the next sample. The plant's zero becomes the pole c3,
    // and b1 must not be 0.
    m_inverse.c0 = 1 / m.b1;
    m_inverse.c1 = -(m.a11 + m.a22) / m.b1;
    m_inverse.c2 = (m.a11 * m.a22 - m.a12 * m.a21) / m.b1;
    m_inverse.c3 = m.a22 - m.a12 * m.b2 / m.b1;
    m_inverse.c4 = 0;
    CreepFilters(m_creep, *model);
}

// Pure feed-forward: the measurement is ignored, so nothing here corrects an error in the model.
float CApsControllerIDOL::run(float r, float) {
    const float f = CalculateBiquadFilter(r, &m_referenceLowPass);
    return CalculateBiquadFilter(f, &m_inverse) + CalculateLeadFilter(f, &m_creep[0]) +
           CalculateLeadFilter(f, &m_creep[1]);
}

// The law of each id.

namespace {

// Indexed by id minus kApsControllerV7xMTM, so the rows must follow the order of the ids, which
// must be consecutive. The same holds for kV6xNames from kApsControllerQZ.
constexpr sApsV7xVariant kV7xVariants[] = {
    {"V7x Controller: MTM", 0.9f, aps_tables::kV7xMtm, 40.0f, false, nullptr},
    {"V7x Controller: ALPS", 0.6f, aps_tables::kV7xAlps, 40.0f, false, nullptr},
    {"V7x Controller: ALPS Low Q", 0, {}, 0, false, &aps_tables::kV7xAlpsLowQ},
    {"V7x Controller ALPS+MTM: C4.0", 0, {}, 0, false, &aps_tables::kV7xC40},
    {"V7x Controller ALPS+MTM: C4.1 w/ inner-loop", 0, {}, 0, true, &aps_tables::kV7xC41},
    {"V7x Controller MT-P: C4.1 w/ inner-loop", 1.0f, aps_tables::kV7xMtp, 40.0f, true, nullptr},
};

constexpr const char* kV6xNames[] = {"QZ controller 01", "XJ controller 01", "XQ controller 01",
                                     "KZ controller 01"};

}  // namespace

// The caller owns the returned object, and must handle null for an id without a case.
CApsController* ApsControllerCreate(uint32_t id) {
    switch (id) {
    case kApsControllerQH:
        return new CApsControllerPositionStabilizationv01();
    case kApsControllerQK:
        return new CApsControllerPositionStabilizationv03();
    case kApsControllerQKv04:
        return new CApsControllerPositionStabilizationv04();
    case kApsControllerHighFreq:
        return new CApsControllerPositionStabilizationHighFreq();
    case kApsController75HzNotch:
        return new CApsControllerPositionStabilization75HzNotch145_160();
    case kApsController85HzNotch:
        return new CApsControllerPositionStabilization85HzNotch150_190();
    case kApsControllerQZ:
    case kApsControllerXJ:
    case kApsControllerXQ:
    case kApsControllerKZ:
        return new CApsControllerPositionStabilizationV6X(kV6xNames[id - kApsControllerQZ]);
    case kApsControllerV7xMTM:
    case kApsControllerV7xALPS:
    case kApsControllerV7xALPSLowQ:
    case kApsControllerV7xC40:
    case kApsControllerV7xC41IL:
    case kApsControllerV7xMTPIL:
        return new CApsControllerPositionStabilizationV7X(kV7xVariants[id - kApsControllerV7xMTM]);
    case kApsControllerIDOL18:
    case kApsControllerIDOL19:
    case kApsControllerIDOL20:
        return new CApsControllerIDOL();
    case kApsControllerV8xZJ:
        return new CApsControllerPositionStabilizationV8X(aps_tables::kV8xZJ);
    case kApsControllerV8xJX:
        return new CApsControllerPositionStabilizationV8X(aps_tables::kV8xJX);
    default:
        return nullptr;
    }
}
