/*
 * Counts steps by joining the spectra of a 256-sample window with a crossing detector in the time
 * domain. In process(), spectralStage picks a frequency band, an axis, a cadence verdict and a
 * filter; timeStage then filters that axis sample by sample while crossing() finds cycles, builds
 * a run and credits steps. The credits are checked against a rate limit, multiplied by a stride
 * from the model the gait band selects, and added up in endCall. Axis, run, phase and levels
 * survive between calls until reset() or dropRun() clears them. With the short window, each
 * outcome also drives the QVStepActivity machine.
 */
#include "sensorhub/motion/StepDetector.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "sensorhub/motion/data/SyntheticStepFilters.h"

namespace {

constexpr float kNear = 0.1984127f;   // Hz: two peaks this close are one frequency
constexpr float kClose = 0.3968254f;  // Hz: the looser match of cadences across axes and calls
constexpr float kHarmonicCeiling = 4.6666665f;  // Hz

// Unused entries are all zero, so the frequency test catches them too, and readers of a filtered
// list take the first empty entry as its end.
bool empty(const QVSpectralPeak& p) {
    return p.frequency < 0.4f;
}

// The offset keeps a poor peak in play: at equal magnitude, quality 1 weighs three times as much
// as quality 0.
float weight(const QVSpectralPeak& p) {
    return p.magnitude * (p.quality + 0.5f);
}

}  // namespace

QVPeakList QV_filter_peaks(const QVPeakList& list, QVPeakOrder order, float qMin, float mMin) {
    int index[6] = {0, 1, 2, 3, 4, 5};
    const auto before = [&](int a, int b) {
        return order == QVPeakOrder::kFrequency ? list.peaks[a].frequency < list.peaks[b].frequency
                                                : list.peaks[a].magnitude > list.peaks[b].magnitude;
    };
    for (int i = 0; i < 5; ++i) {  // selection sort: equal keys keep their list order
        int best = i;
        for (int j = i + 1; j < 6; ++j)
            if (before(index[j], index[best]))
                best = j;
        std::swap(index[i], index[best]);
    }
    // Accepted peaks close up at the front and the rest stays zero. Sorted by frequency, the
    // unused zero entries would otherwise come first and hide the real peaks from readers that
    // stop at an empty one.
    QVPeakList out{};
    int n = 0;
    for (int i : index) {
        const QVSpectralPeak& p = list.peaks[i];
        if (p.frequency >= 0.4f && p.quality >= qMin && p.magnitude > mMin)
            out.peaks[n++] = p;
    }
    return out;
}

// Expects ascending frequency, so the answer is the lowest clear peak that is not tiny next to the
// strongest. With a top magnitude of 1, a peak of 0.25 at quality 0.6 passes (0.2625 > 0.2) and
// one of 0.15 does not (0.1575). If none passes, the highest-frequency peak of sufficient quality
// is returned, or an empty one.
QVSpectralPeak QV_dominant_peak(const QVPeakList& sorted, float topMagnitude) {
    const QVSpectralPeak* last = nullptr;
    for (const QVSpectralPeak& p : sorted.peaks) {
        if (empty(p) || p.quality <= 0.55f)
            continue;
        if (p.magnitude * (p.quality + 0.45f) > 0.2f * topMagnitude)
            return p;
        last = &p;
    }
    return last ? *last : QVSpectralPeak{};
}

// Halving the candidate doubles the tolerance: f = 1 Hz accepts about 1.60 … 2.40 Hz. With f = 0
// nothing matches, since a match would have to lie below the 0.4 Hz at which an entry stops being
// empty.
QVSpectralPeak QV_harmonic_peak(const QVPeakList& sorted, float f) {
    for (const QVSpectralPeak& p : sorted.peaks) {
        if (empty(p))
            break;
        if (p.frequency > f && std::fabs(f - p.frequency / 2) <= kNear)
            return p;
    }
    return {};
}

QVPeakSummary QV_peak_summary(const QVPeakList& list, float fMax, float qMin, bool timeOnly,
                              float previous) {
    const QVPeakList l = QV_filter_peaks(list, QVPeakOrder::kFrequency, qMin, 0);
    QVPeakSummary s;
    s.dominant = QV_dominant_peak(l, list.peaks[0].magnitude);
    s.harmonic = QV_harmonic_peak(l, s.dominant.frequency);
    float energy = 0;
    if (!empty(l.peaks[0])) {
        const QVSpectralPeak& first = list.peaks[0];
        float reference = 0;
        int accepted = 0;
        for (const QVSpectralPeak& p : l.peaks) {
            if (empty(p))
                break;
            if (p.frequency < 0.5f || p.frequency > fMax || p.frequency - reference < 0.4f)
                continue;
            const bool take =
                p.quality > 0.5f ||
                (first.quality > 0.5f && std::fabs(p.frequency - first.frequency / 2) <= kNear);
            reference = p.frequency;
            if (!take)
                continue;
            energy += std::sqrt(p.magnitude);
            if (++accepted == 4)
                break;
        }
        // A lowest peak under 1.5 Hz needs a second accepted peak beside it; alone it leaves no
        // energy, and so no sign of walking.
        if (l.peaks[0].frequency < 1.5f && !timeOnly && accepted < 2)
            energy = 0;
    }
    // A rise shows at once; a fall is smoothed.
    s.energy = energy < previous && energy != 0 ? 0.3f * energy + 0.7f * previous : energy;
    return s;
}

namespace {

QVStepActivity& activity_of(void* argument) {
    return *static_cast<QVStepActivity*>(argument);
}

// The code is the number of the table row that fired, kept to show why the state changed. Rows
// that enter the moving state also restart the count of calls without steps.
template <uint32_t Code, bool ClearsCounter>
void store_code(QVStateMachine*, void* a) {
    activity_of(a).lastCode = Code;
    if (ClearsCounter)
        activity_of(a).noStepCalls = 0;
}

uint32_t still(QVStateMachine*, void* a) {
    return activity_of(a).input.still;
}
uint32_t walking(QVStateMachine*, void* a) {
    const QVStepActivityInput& in = activity_of(a).input;
    return in.steps >= 2 && !in.still && in.value > 2.25f;
}
// Strong motion in which a run is building but nothing has been credited yet also counts as
// moving.
uint32_t shaking(QVStateMachine*, void* a) {
    const QVStepActivityInput& in = activity_of(a).input;
    return in.steps == 0 && in.runCount >= 2 && in.value > 324.0f;
}
// From paused a single step is enough to move again, whereas walking asks for two from idle.
uint32_t stepped(QVStateMachine*, void* a) {
    return activity_of(a).input.steps > 0;
}
uint32_t quiet(QVStateMachine*, void* a) {
    const QVStepActivityInput& in = activity_of(a).input;
    return in.steps == 0 && in.value < 2.25f;
}
// updateActivity raises the counter before it posts the event, so this passes on the sixth call in
// a row without a step.
uint32_t longPause(QVStateMachine*, void* a) {
    return activity_of(a).input.steps == 0 && activity_of(a).noStepCalls > 5;
}
// Whatever passes quiet passes this as well, and from state 3 the two lead to different states, so
// the order of those rows matters.
uint32_t noSteps(QVStateMachine*, void* a) {
    return activity_of(a).input.steps == 0;
}

// States: 0 off, 1 idle, 2 paused, 3 moving. Events: 0 start, 1 stop, 2 update.
const QVTransition kStepActivityRows[] = {
    {0, 0, 1, QV_guard_always, store_code<0, false>},
    {1, 1, 0, QV_guard_always, store_code<1, false>},
    {2, 1, 0, QV_guard_always, store_code<2, false>},
    {3, 1, 0, QV_guard_always, store_code<3, false>},
    {2, 2, 1, still, store_code<4, false>},
    {3, 2, 1, still, store_code<5, false>},
    {1, 2, 3, walking, store_code<6, true>},
    {1, 2, 3, shaking, store_code<7, true>},
    {2, 2, 3, stepped, store_code<8, true>},
    {2, 2, 1, quiet, store_code<9, false>},
    {3, 2, 1, quiet, store_code<10, false>},
    {2, 2, 1, longPause, store_code<11, false>},
    {3, 2, 2, noSteps, store_code<12, false>},
};

// Whether two frequencies agree, allowing for one being the other's octave.
bool match(float a, float b) {
    return std::fabs(a - b) <= kClose || std::fabs(2 * a - b) <= kClose ||
           std::fabs(a - 2 * b) <= kClose;
}

// Looks for one non-zero entry that at least three of the four positions support, in either
// history; the entry supports itself. For own = {1.9, 0, 2.0, 1.95} the value 1.9 gets three hits.
// The histories are filled together, so position k is the same call in both.
bool history_passes(const QVRing<float, 4>& own, const QVRing<float, 4>& other) {
    for (uint32_t i = 0; i < own.count; ++i) {
        const float x = own.at(i);
        if (x == 0)
            continue;
        int hits = 0;
        for (uint32_t k = 0; k < 4; ++k)
            hits += (k < own.count && match(x, own.at(k))) ||
                    (k < other.count && match(x, other.at(k)));
        if (hits >= 3)
            return true;
    }
    return false;
}

// The stride model of each (row, column) selector: c0 + c1·A + c2·R + c3·M.
constexpr float kStrideModels[2][4][4] = {
    {{-0.028212f, 0, 0.052559f, 0},
     {-0.054284f, 0, 0.110203f, 0},
     {0.265048f, 0.501291f, 0.134323f, -0.895159f},
     {0.161836f, 0, 0.098375f, -0.199244f}},
    {{-0.482953f, 0, 0, 0.320414f},
     {-0.640714f, 0, 0.156323f, 0},
     {-0.834735f, 0, 0, 0.588837f},
     {-0.43529f, 0, 0, 0.312785f}},
};

}  // namespace

QVStepActivity::QVStepActivity() : machine(kStepActivityRows, std::size(kStepActivityRows), 0, 8) {}

// The detector keeps these pointers and reads through them on later calls, so their targets must
// outlive it. The output is also written: it carries cadence and axis means to the gait bands.
// Without a low-band energy pointer the activity input uses 0.
QVStepDetector::QVStepDetector(const QVSampleStore* store, const QVSpectralRecord* spectral,
                               QVGaitBandState* output, const float* lowBandEnergy)
    : store_(store), spectral_(spectral), output_(output), lowBandEnergy_(lowBandEnergy) {
    for (int i = 0; i < kFilters; ++i)
        filters_[i] = {qv_synthetic_step_filters::kTaps[i], qv_synthetic_step_filters::kCutoffs[i],
                       64};
    filter = &filters_[0];
    reset();
    setContext(0);
}

// The accepted range is roughly 40 to 60 samples per second. A value outside it leaves the old
// period in force, which matters because crossing times are computed from it.
bool QVStepDetector::setSamplePeriod(uint32_t p) {
    if (p < 16667 || p > 24999)
        return false;
    samplePeriod = p;
    return true;
}

// Forgets the axis, the rhythm and any run in progress, but leaves totals, accumulated statistics
// and the harmonic histories alone.
void QVStepDetector::reset() {
    axis = -1;
    ampThreshold = 0.15f;
    runStartTime = runEndTime = 0;
    mode = 0;
    phase_ = 0;
    harmonicScore = 0;
    rhythmState = 0;
    levelMin_ = levelMax_ = 0;
    runCount = runState = verdict = 0;
    for (auto& h : axisHistory_)
        h.clear();
    cadenceHistory_ = {};
    periodicCalls = 0;
    // Starts as if the grace calls were used up, so a fresh rhythm has to prove itself in
    // periodicityGate first.
    aperiodicCalls = 2;
    // Moves the start back by one window so that those samples are walked again. If that reaches
    // index 0, the filter input is emptied too, since nothing precedes the first sample.
    if (nextIndex >= window) {
        nextIndex -= window;
        if (nextIndex == 0)
            input_ = {};
    }
}

// Accepts 0 and 17 and ignores the rest. Crossings gathered towards one runNeeded cannot be
// carried over to another, so the run in progress is dropped. Context 17 uses the short window and
// starts the activity machine; context 0 stops it.
void QVStepDetector::setContext(uint8_t c) {
    if (c == context || (c != 0 && c != 17))
        return;
    activity.noStepCalls = 0;
    activity.still = 0;
    levelMin_ = levelMax_ = 0;
    runCount = runState = verdict = 0;
    context = c;
    if (c == 17) {
        timeOnly = 0;
        runNeeded = 6;
        window = 64;
        activity.post(0);
        return;
    }
    timeOnly = timeOnlyAllowed ? 1 : 0;
    runNeeded = timeOnlyAllowed ? 4 : 8;
    window = 128;
    activity.post(1);
}

// Reading clears the sums, so each interval is handed out once and a second read straight after
// gives zeros. totalSteps is not affected.
QVStepDetector::RunStatistics QVStepDetector::takeRunStatistics() {
    const RunStatistics s{accumulatedSteps, runTime_, accumulatedDistance};
    accumulatedSteps = 0;
    accumulatedStrideSum = 0;
    accumulatedDistance = 0;
    runTime_ = 0;
    return s;
}

float QVStepDetector::latestFrequency() const {
    return axis >= 0 && axisHistory_[axis].count ? axisHistory_[axis].newest().frequency : 0;
}

float QVStepDetector::latestMagnitude(int a) const {
    return axisHistory_[a].count ? axisHistory_[a].newest().magnitude : 0;
}

bool QVStepDetector::histogramsAgree() const {
    if (context != 17)
        return false;
    return history_passes(harmonicLow_, harmonicFull_) &&
           history_passes(harmonicFull_, harmonicLow_);
}

// Keeps the three lowest-frequency peaks of each spectrum that reach quality 0.5, not the three
// strongest.
QVStepDetector::TopPeaks QVStepDetector::topOf() const {
    TopPeaks t{};
    for (int s = 0; s < 4; ++s) {
        const QVPeakList l = QV_filter_peaks(listA(s), QVPeakOrder::kFrequency, 0.5f, 0);
        for (int k = 0; k < 3; ++k)
            t.peaks[s][k] = l.peaks[k];
    }
    return t;
}

void QVStepDetector::process() {
    if (!store_->axes[0] || count() < 256)
        return;
    // Once a run is established runCount stays at this value, so the new call's duration is
    // measured from the last credited step. When a run is only now confirmed, crossing() replaces
    // the start with that of the build-up.
    if (runCount == runNeeded - 1)
        runStartTime = runEndTime;
    stepsThisCall = 0;
    // If no axis has a usable peak the call ends here, without endCall, so nextIndex stays where
    // reset() put it.
    if (!timeOnly && !spectralStage())
        return;
    timeStage();
}

// Steps 1 to 12 of the spectral stage; false when the call ends for lack of a periodic axis.
bool QVStepDetector::spectralStage() {
    summaryFull = QV_peak_summary(listA(3), 8.0f, 0.5f, timeOnly, summaryFull.energy);
    summaryLow = QV_peak_summary(listB(3), 2.4f, 0.6f, timeOnly, summaryLow.energy);
    bothHarmonicsStrong =
        summaryFull.dominant.quality > 0.6f && summaryFull.harmonic.quality > 0.6f;
    const auto ceiling = [](float f) { return f > kHarmonicCeiling ? 0.0f : f; };
    // Both histories take one entry per call, even if it is 0, to stay in step. A harmonic above
    // the ceiling is stored as 0, which history_passes skips.
    harmonicLow_.push(ceiling(summaryLow.harmonic.frequency));
    harmonicFull_.push(ceiling(summaryFull.harmonic.frequency));

    float energy = summaryFull.energy;
    useLowBand = 0;
    // The low band takes over when the full one is weak, or when it is moderate and its harmonic
    // is twice the low one: full energy 5 with harmonics at 3.6 and 1.8 Hz qualifies.
    if (!bothHarmonicsStrong && summaryLow.energy > 2.0f &&
        (summaryFull.energy < 3.6f ||
         (summaryFull.energy < 7.2f && std::fabs(summaryLow.harmonic.frequency -
                                                 summaryFull.harmonic.frequency / 2) <= kNear))) {
        useLowBand = 1;
        energy = summaryLow.energy;
    }
    chooseBand(energy);
    if (!chooseAxis(upperLimit()))
        return false;

    const QVPeakList active = QV_filter_peaks(chosen(axis), QVPeakOrder::kFrequency, 0.5f, 0);
    dominant_ = QV_dominant_peak(active, chosen(axis).peaks[0].magnitude);
    harmonic_ = QV_harmonic_peak(active, dominant_.frequency);
    // The gate must come before cadenceStage: it may set mode to 0, and the verdict is then 0 as
    // well.
    if (context == 0 && !timeOnly)
        periodicityGate();
    cadenceStage();
    chooseFilter();
    return true;
}

void QVStepDetector::chooseBand(float energy) {
    const auto blend = [](float a, float b, float w) { return a * w + b * (1 - w); };
    const auto clampW = [](float w, float top) { return std::clamp(w, 0.0f, top); };
    const auto low = [&] {
        const float w = clampW((energy - 2.0f) / 0.79999995f, 0.8f);
        fMid = blend(1.2f, 0.8f, w);
        fLow = blend(0.5f, 0.4f, w);
    };
    // Energy slides the band edges between two settings. At 5.0, w is 2.2 / 4.4 = 0.5, which gives
    // fMid 1.35 and fLow 0.55 Hz.
    const auto walk = [&] {
        mode = 2;
        const float w = clampW((energy - 2.8f) / 4.3999996f, 1);
        fMid = blend(1.5f, 1.2f, w);
        fLow = blend(0.6f, 0.5f, w);
    };
    const QVPeakSummary& summary = useLowBand ? summaryLow : summaryFull;
    const QVPeakList top = QV_filter_peaks(chosen(3), QVPeakOrder::kMagnitude, 0.5f, 0);
    // An established run may keep its mode on slightly poorer peaks than a new one needs, so the
    // mode does not flicker at the limit.
    const float q = runState == 3 ? 0.5f : 0.55f;
    const QVPeakList& norm = chosen(3);
    if (forceWalking) {
        walk();
    } else if ((norm.peaks[0].quality < q && norm.peaks[1].quality < q) ||
               (summaryFull.dominant.frequency > 2.0f && empty(listA(3).peaks[1]))) {
        mode = 0;
        low();
    } else if (top.peaks[0].magnitude > 7.25f && top.peaks[0].frequency > 2.72f) {
        mode = 4;
        fMid = 2.0f;
        fLow = 0.85f;
    } else if (top.peaks[0].magnitude > 5.75f) {
        mode = 3;
        const float w = clampW((energy - 7.2f) / 4.1000004f, 1);
        fMid = blend(2.0f, 1.5f, w);
        fLow = blend(0.85f, 0.6f, w);
    } else if (energy > 2.8f) {
        walk();
    } else {
        mode = energy > 2.0f && (useLowBand || summary.dominant.frequency <= energy - 0.4f) ? 1 : 0;
        low();
    }
    fHigh = 2 * fMid;
}

float QVStepDetector::upperLimit() {
    // Saved before chooseAxis overwrites period, because cadenceStage compares the two.
    prevPeriod = period;
    const QVPeakList& norm = chosen(3);
    const QVPeakList l =
        QV_filter_peaks(norm, QVPeakOrder::kFrequency, 0.55f, 0.2f * norm.peaks[0].magnitude);
    if (l.peaks[1].frequency < fLow)
        return std::max(fHigh, l.peaks[0].frequency) + kNear;
    if (mode == 4)
        return fHigh;
    // The limit is drawn just above the second-lowest strong peak, so the axis search stays with
    // the lowest rhythm. A weak second peak is passed over if the third is twice the first: with
    // 1.0, 1.5 and 2.0 Hz the candidate is 2.0. fHigh moves too, and cadenceStage uses it later.
    float candidate = l.peaks[1].frequency;
    if (l.peaks[2].frequency > fLow &&
        std::fabs(l.peaks[0].frequency - l.peaks[2].frequency / 2) <= kNear &&
        l.peaks[1].quality < 0.6f && l.peaks[1].magnitude < 0.4f * norm.peaks[0].magnitude)
        candidate = l.peaks[2].frequency;
    fHigh = std::min(candidate + kNear, fHigh + 0.4f);
    return fHigh;
}

// Steps 6 to 8: each axis's peak in the band, the best axis, and whether to switch to it.
bool QVStepDetector::chooseAxis(float limit) {
    for (int j = 0; j < 3; ++j) {
        const QVPeakList& list = chosen(j);
        // If no peak lies in the band, the first in the list stands in, so the history still gets
        // an entry on each call.
        QVSpectralPeak pick = list.peaks[0];
        for (const QVSpectralPeak& p : list.peaks)
            if (p.frequency <= limit && p.frequency > fLow && p.quality > 0.5f) {
                pick = p;
                break;
            }
        axisHistory_[j].push(pick);
        // The first pick fills the whole history, so a comparison with the previous entry needs no
        // special case.
        while (!axisHistory_[j].full())
            axisHistory_[j].push(axisHistory_[j].at(0));
    }
    bestAxis = 0;
    for (int j = 1; j < 3; ++j)
        if (weight(axisHistory_[j].newest()) > weight(axisHistory_[bestAxis].newest()))
            bestAxis = j;
    const QVSpectralPeak& best = axisHistory_[bestAxis].newest();
    // No axis has a peak. The call will not reach endCall, so the short window's activity is
    // updated here, after the reset and with no steps.
    if (best.frequency <= 0) {
        reset();
        if (window == 64)
            updateActivity(0);
        return false;
    }
    if (bestAxis != axis) {
        bool change = axis < 0;
        if (!change) {
            const QVSpectralPeak& current = axisHistory_[axis].newest();
            // A clearly faster axis wins easily and a slower one with difficulty: in the first
            // test below it needs 1.35 / 1.25 = 1.08 times the current magnitude if faster, and
            // 1.35 / 0.75 = 1.8 times if slower.
            float k = 1;
            if (best.frequency - current.frequency > kClose)
                k = 1.25f;
            else if (current.frequency - best.frequency > kClose)
                k = 0.75f;
            const auto meanMagnitude = [&](int a) {
                const QVSpectralPeak &o = axisHistory_[a].at(0), &n = axisHistory_[a].at(1);
                return std::fabs(o.frequency - n.frequency) <= kClose
                           ? (o.magnitude + n.magnitude) / 2
                           : n.magnitude;
            };
            // The ratios are taken as products: an active axis whose peaks have gone (magnitude
            // 0) loses to any best axis that has one, as an infinite ratio would.
            change = k * best.magnitude > 1.35f * latestMagnitude(axis) ||
                     k * meanMagnitude(bestAxis) > 1.2f * meanMagnitude(axis);
        }
        if (change) {
            axis = bestAxis;
            // Loads the 63 samples of the new axis that precede nextIndex, so the first sample of
            // timeStage fills the 64-tap filter. Mixing samples of two axes would show up as a
            // false swing, which is also why levels and phase start over.
            if (nextIndex >= 64) {
                input_ = {};
                for (int32_t i = nextIndex - 63; i < nextIndex; ++i)
                    input_.push(store_->axes[axis]->ring.at(static_cast<uint32_t>(i)));
            }
            levelMin_ = levelMax_ = 0;
            phase_ = 0;
            cadenceHistory_ = {};
        }
    }
    period = 1 / latestFrequency();
    ampThreshold = baseThreshold();
    return true;
}

void QVStepDetector::periodicityGate() {
    if (mode == 0) {
        periodicCalls = 0;
        aperiodicCalls = 2;
        return;
    }
    float f = latestFrequency();
    const float fullHarmonic = summaryFull.harmonic.frequency;
    if (!useLowBand && fullHarmonic > 0 && fullHarmonic < f)
        f = fullHarmonic;
    bool pass;
    if (histogramsAgree() ||
        (f > 2.0f && std::fabs(f / 2 - axisHistory_[axis].at(0).frequency) <= kClose))
        pass = true;
    else if (f > 2.0f && summaryFull.energy < 6.12f * f - 10.99f)
        pass = false;
    else
        pass = f < 1.5f || (dominant_.quality > 0.6f && harmonic_.quality > 0.6f) ||
               std::max(std::sqrt(dominant_.magnitude) + std::sqrt(harmonic_.magnitude),
                        std::sqrt(latestMagnitude(axis))) >= 0.75f * f - 0.28f;
    const float f4 = spectral_->lowBand, f5 = spectral_->highBand;
    const bool periodic =
        pass && (useLowBand || (fullHarmonic > 0 && summaryFull.dominant.frequency < 4.0f) ||
                 f4 > 3.0f || f5 <= 2.2f * f4);
    // Before two periodic calls have been seen, an aperiodic one ends counting at once. After that
    // two are tolerated and the third sets mode to 0.
    if (periodic) {
        ++periodicCalls;
        aperiodicCalls = 0;
    } else if (periodicCalls < 2) {
        mode = 0;
    } else if (aperiodicCalls++ >= 2) {
        mode = 0;
    }
}

// Tests whether p is a multiple of a slower rhythm. 4 means p lies near half the axis frequency, 3
// that a partner at 1.5 or 2.5 times p points to a base at p / 2 (2.0 and 3.0 Hz are multiples of
// 1.0), 1 that p is too poor to judge, and 0 that nothing was found.
int32_t QVStepDetector::halfRate(const QVPeakList& list, const QVSpectralPeak& p) const {
    if (p.quality < 0.55f)
        return 1;
    if (p.frequency > fLow / 2 && std::fabs(p.frequency - latestFrequency() / 2) <= 0.17857143f)
        return 4;
    if (p.frequency < 2.5f * fLow || std::fabs(p.frequency - dominant_.frequency) > kNear)
        return 0;
    for (const QVSpectralPeak& x : list.peaks) {
        if (empty(x))
            continue;
        if (std::fabs(x.frequency - p.frequency) > kClose && x.frequency >= fLow &&
            x.frequency >= p.frequency && std::fabs(x.frequency / 2 - p.frequency) > 0.29761904f &&
            (std::fabs(x.frequency - 1.5f * p.frequency) <= kNear ||
             std::fabs(x.frequency - 2.5f * p.frequency) <= kNear) &&
            x.magnitude > 0.3f * p.magnitude && x.quality > 0.5f)
            return 3;
    }
    return 0;
}

// Whether the best axis's cadence has held over two calls in the norm and in the axis itself.
bool QVStepDetector::crossCheck() const {
    const float f = axisHistory_[bestAxis].newest().frequency;
    const auto near = [&](const QVSpectralPeak& p) {
        return !empty(p) && std::fabs(p.frequency - f) <= kNear;
    };
    bool now = false;
    for (int k = 0; k < 3; ++k)
        now |= near(listA(3).peaks[k]) && listA(3).peaks[k].quality >= 0.55f;
    if (!now)
        return false;
    for (const QVSpectralPeak& norm : prevTopPeaks.peaks[3]) {
        if (!near(norm) || norm.quality < 0.55f)
            continue;
        for (const QVSpectralPeak& own : prevTopPeaks.peaks[bestAxis])
            if (near(own) && own.magnitude > 0.3f * norm.magnitude)
                return true;
    }
    return false;
}

void QVStepDetector::cadenceStage() {
    harmonicScore = 0;
    const int32_t previous = cadenceVerdict;
    const QVPeakList active = QV_filter_peaks(chosen(axis), QVPeakOrder::kFrequency, 0.5f, 0);
    // The first test that answers wins, so their order is part of the result. Verdict 5 is the one
    // that sets harmonicScore, from which crossing() later credits two steps for one cycle.
    const auto decide = [&]() -> int32_t {
        if (mode == 0)
            return 0;
        if ((dominant_.frequency > 0.8f && listA(3).peaks[0].magnitude < 1.2f) ||
            dominant_.frequency > 1.2f * fMid)
            return 4;
        if (int32_t v = halfRate(active, dominant_))
            return v;
        if (int32_t v = halfRate(listA(3), summaryFull.dominant))
            return v;
        if ((mode == 1 || mode == 2) && crossCheck()) {
            const int32_t v = halfRate(listB(3), summaryLow.dominant);
            if (v == 3 || v == 4)
                return v;
        }
        const float latest = latestFrequency();
        for (const QVPeakList* list : {&active, &listA(3)}) {
            for (const QVSpectralPeak& p : list->peaks) {
                if (empty(p) || p.quality < 0.5f ||
                    std::fabs(p.frequency - 2 * dominant_.frequency) > kClose)
                    continue;
                if (p.frequency <= fHigh && std::fabs(p.frequency / 2 - latest) <= kClose) {
                    // The score compares the axis's own swing with the peak at twice the
                    // frequency; crossing() needs 0.3 for an extra step and 1.0 to double a run's
                    // first credit.
                    harmonicScore = latestMagnitude(axis) / p.magnitude;
                    return 5;
                }
                break;
            }
        }
        // Holds the last verdict while the cadence stays put, even if the harmonic peak is gone
        // from this call's spectra.
        if (previous == 5 && prevPeriod > 0 && period > 0 &&
            std::fabs(1 / prevPeriod - 1 / period) <= kClose) {
            harmonicScore = 1.0f;
            return 5;
        }
        if (latest >= fMid)
            return 4;
        harmonicScore = 1.0f;
        return 5;
    };
    cadenceVerdict = decide();
}

void QVStepDetector::chooseFilter() {
    const float latest = latestFrequency();
    if (latest > 0)
        cadenceHistory_.push(latest);
    const float m = cadenceHistory_.mean();
    // The filter is kept until the mean cadence is at least 0.5 Hz away from its cutoff, so small
    // changes do not switch it back and forth.
    if (std::fabs(filter->cutoff - m) < 0.5f)
        return;
    const int pick = m < 2.5f ? 0 : m < 3.0f ? 1 : m < 3.5f ? 2 : m < 4.0f ? 3 : 4;
    filter = &filters_[pick];
}

void QVStepDetector::dropRun() {
    levelMin_ = levelMax_ = 0;
    runCount = runState = verdict = 0;
}

void QVStepDetector::timeStage() {
    const int32_t end = static_cast<int32_t>(count());
    // In mode 0 a call covers one window of samples at most, even if reset() moved the start
    // further back.
    const int32_t last = mode == 0 ? std::min(end, nextIndex + window) : end;
    const uint64_t newest = store_->newest;
    for (int32_t i = nextIndex; i < last; ++i) {
        const float x = axis >= 0 ? store_->axes[axis]->ring.at(static_cast<uint32_t>(i)) : 0;
        input_.push(x);
        if (input_.ring.full()) {
            float y = 0;
            if (!timeOnly)
                for (int k = 0; k < 32; ++k)
                    y += filter->taps[k] * (input_.ring.at(k) + input_.ring.at(63 - k));
            level_ = y;
            // Samples carry no time of their own; it is counted back from the newest. At a period
            // of 20000 µs, the tenth sample before the last lies 200 ms earlier.
            const uint64_t back = samplePeriod * static_cast<uint64_t>(end - 1 - i);
            crossing(newest > back ? newest - back : 0);
        }
        inputMean = input_.mean();
    }
    const int32_t credited = stepsThisCall;
    float duration = 0;
    if (credited > 0) {
        duration = static_cast<float>(runEndTime - runStartTime) / 1e6f;
        stepsThisCall = correctCount(credited);
        // crossing() has already added the raw credit, so just the difference goes in: 12
        // corrected to 6 adds −6.
        totalSteps += stepsThisCall - credited;
        cadence = duration > 0 ? static_cast<float>(stepsThisCall) / duration : 0;
        // QV_gait_bands reads this cadence to choose its regime, and its regime and band come back
        // through updateStride.
        output_->cadence = cadence;
        for (int a = 0; a < 3; ++a)
            output_->axisMean[a] = store_->axes[a]->mean();
        updateStride();
    }
    endCall(end, stepsThisCall, duration);
}

// Steps 2 to 13 of one filtered sample; the caller refreshes the input mean after it.
void QVStepDetector::crossing(uint64_t sampleTime) {
    sampleTime_ = sampleTime;
    verdict = 0;
    // Times can step backwards after reset() has moved nextIndex, and min() then gives 0 instead
    // of a huge unsigned difference.
    sinceLastStep = static_cast<float>(sampleTime - std::min(sampleTime, lastStepTime)) / 1e6f;
    const float latest = latestFrequency();
    const bool slowAgreed = latest < 1.2f && histogramsAgree();
    if (runState != 0 && period > 0) {
        // A run ends after about three and a half missed cycles. With a period of 0.5 s and fMid
        // 1.2 Hz the limit is 3.5 × 0.833 = 2.92 s, under the cap of 3 s.
        const float limit = timeOnly ? 10.0f
                                     : std::min(3.5f * std::max(period, 1 / std::max(fMid, 0.8f)),
                                                slowAgreed ? 4.5f : 3.0f);
        if (sinceLastStep > limit) {
            dropRun();
            return;
        }
    }
    const float y = level_;
    // 0 stands for "not set", which is why clearing both levels starts a new swing.
    levelMin_ = levelMin_ == 0 ? y : std::min(levelMin_, y);
    levelMax_ = levelMax_ == 0 ? y : std::max(levelMax_, y);
    // The mean includes this sample.
    const float mean = timeOnly ? 0 : input_.mean();
    // A cycle is a rise above the upper line followed by a fall to the lower one. The gap of 0.1
    // between them keeps ripple around the mean from counting.
    const float up = mean + 0.05f, down = mean - 0.05f;
    if (phase_ == 0) {
        if (y > up)
            phase_ = 1;
        return;
    }
    if (y > down)
        return;
    const uint64_t interval = sampleTime - std::min(sampleTime, prevCandidateTime);
    // Moves for rejected candidates as well, unlike lastStepTime, so the interval test compares
    // neighbouring crossings.
    prevCandidateTime = sampleTime;
    lastAmplitude = levelMax_ - levelMin_;
    levelMin_ = levelMax_ = y;
    phase_ = 0;
    verdict = 1;

    const uint64_t lo = timeOnly ? 333000 : 200000;
    const uint64_t hi = timeOnly ? 4000000 : slowAgreed ? 4500000 : 2500000;
    if (interval <= lo || interval >= hi)
        verdict = -2;
    else if (lastAmplitude <= ampThreshold)
        verdict = -3;
    if (verdict < 0) {
        // An established run survives one bad crossing by dropping to state 2, where the next good
        // one restores it; a second bad one in a row ends it. With both harmonics strong it stays
        // in state 3. A run still being built is lost at once.
        if (runState == 3) {
            if (!bothHarmonicsStrong)
                runState = 2;
        } else {
            dropRun();
            ampThreshold = baseThreshold();
        }
        return;
    }
    if (context == 0)
        ampThreshold = 0.8f * ampThreshold + 0.2f * std::max(lastAmplitude / 4, baseThreshold());
    verdict = 2;
    // sinceLastStep was computed before this and still holds the gap to the previous crossing,
    // which the tests below need.
    lastStepTime = sampleTime;

    const float p = period;
    bool missed = false;
    if (!timeOnly && runCount >= 1) {
        // Crossings that come too early are merged until their gaps add up to most of a period.
        // For p = 0.6 s the limit is 0.48: a first gap of 0.25 returns without credit, and a
        // second brings the carry to 0.5 and counts.
        if (sinceLastStep <= 0.8f * p) {
            const float carry = sinceLastStep + (rhythmState != 0 ? rhythmCarry : 0);
            rhythmState = -1;
            if (carry < 0.8f * p) {
                rhythmCarry = carry;  // too early: merges with the next crossing
                return;
            }
            rhythmCarry = 0;
        } else if (rhythmState == -1) {
            rhythmState = 0;
        }
        float excess = 0;
        if (sinceLastStep >= p) {
            excess = sinceLastStep - p + (rhythmState != 1 ? rhythmCarry : 0);
            rhythmCarry = excess;
            rhythmState = 1;
        } else {
            rhythmCarry = 0;
        }
        // A gap of nearly two periods means that one cycle was not seen: for p = 0.6 s and no
        // carry, a gap of 1.15 s leaves 0.55, within 0.48 … 0.72, and the crossing is credited
        // twice.
        missed = excess >= 0.8f * p && excess < 1.2f * p;
        // After so long a gap the crossing gets no credit, and a run being built loses one of its
        // crossings.
        if (sinceLastStep >= 2.4f * p && (sinceLastStep > 3 * p || lastAmplitude < 0.45f)) {
            if (runCount < runNeeded - 1)
                --runCount;
            return;
        }
    }

    int32_t credit = 0;
    // With runNeeded 8, seven crossings build the run without credit and the eighth pays for all
    // eight, or sixteen when a cycle is two steps. Isolated movements thus count nothing.
    if (runCount < runNeeded - 1) {
        if (runCount == 0)
            buildStart_ = sampleTime;
        ++runCount;
        runState = 1;
    } else if (runState == 1) {
        if (dominant_.frequency > 0 || timeOnly) {
            credit = runNeeded * (!timeOnly && harmonicScore >= 1.0f ? 2 : 1);
            runStartTime = buildStart_;
            runEndTime = sampleTime;
            runState = 2;
        }
    } else if (runState == 2 || runState == 3) {
        runState = 3;
        // Must be read before runEndTime is overwritten; the harmonic test below needs the gap
        // between credits.
        const uint64_t previousEnd = runEndTime;
        runEndTime = sampleTime;
        int32_t n = 1;
        if (!timeOnly) {
            const float s = sinceLastStep;
            bool nearPeak = false;
            for (const QVSpectralPeak& q : chosen(axis).peaks)
                nearPeak |= s > 0 && q.quality > 0.55f && std::fabs(q.frequency - 1 / s) <= kClose;
            if (missed ||
                (dominant_.quality >= 0.55f && p != 0 &&
                 ((s > 1.5f * p && s <= 2.5f * p) || (s > 2.5f * p && s < 3.5f * p && nearPeak))))
                n = 2;
            // Where a cycle holds two steps the credit doubles, 1 to 2 or 2 to 4, unless the
            // crossing follows the last one too soon.
            if (harmonicScore >= 0.3f &&
                static_cast<float>(sampleTime - previousEnd) / 1e6f >= 0.65f * p &&
                latest <= 1.15f * fMid)
                n += n == 2 ? 2 : 1;
        }
        credit = n;
    }
    if (credit == 0)
        return;
    // Mode 0 discards the credit, but the run's state has already moved on, so counting resumes
    // without a new build-up once the mode rises.
    if (mode == 0) {
        if (window != 64)
            return;
        // The short window still counts a cycle that one axis's 100 Hz spectrum shows clearly.
        bool clear = false;
        for (int a = 0; a < 3; ++a) {
            const QVSpectralPeak& s = spectral_->set100.axes[a].peaks[0];
            // The better the peak, the lower the frequency it may have: above 2.4 Hz at quality
            // 0.5, above 1.8 Hz at 0.6, and down to 1.5 Hz.
            clear |= s.quality > 0.5f && s.frequency > 1.5f &&
                     s.frequency > 2.4f - 6.0000007f * (s.quality - 0.5f);
        }
        if (!clear)
            return;
        mode = 2;
    }
    totalSteps += credit;
    stepsThisCall += credit;
    amplitudeHistory_.push(std::sqrt(std::sqrt(ampThreshold)));
}

// Brings a count that is too fast for the mode back to a plausible rate. In mode 2 the limit is
// 2.5 per second, so over 3 s, 16 steps (5.33 per second) become 7, 10 (3.33) lose about a third,
// and 7 stay as they are.
int32_t QVStepDetector::correctCount(int32_t steps) {
    constexpr float kMaximumRate[5] = {4.25f, 2.5f, 2.5f, 3.4f, 4.25f};  // steps per s
    const float top = kMaximumRate[std::clamp(mode, 0, 4)];
    const float duration = static_cast<float>(runEndTime - runStartTime) / 1e6f;
    if (duration <= 0)
        return steps;
    const float rate = static_cast<float>(steps) / duration;
    if (rate >= 2 * top)
        return static_cast<int32_t>(top * duration);
    if (rate >= 1.35f * top) {
        int32_t half = steps / 2;
        if (steps % 2) {
            toggles_[0] ^= 1;  // the odd step goes to every second call
            half += toggles_[0];
        }
        return half;
    }
    if (rate >= top) {
        const int32_t twoThirds = 2 * steps / 3;
        const int32_t remainder = 2 * steps % 3;
        if (remainder == 2) {
            toggles_[2] = (toggles_[2] + 1) % 3;
            return twoThirds + (toggles_[2] == 2);
        }
        if (remainder == 1) {
            toggles_[1] = (toggles_[1] + 1) % 3;
            return twoThirds + (toggles_[1] != 0);
        }
        return twoThirds;
    }
    return steps;
}

void QVStepDetector::updateStride() {
    const float a = amplitudeHistory_.mean();
    amplitudeHistory_ = {};
    const QVRing<float, 256>& scalar = *store_->scalar;
    float r = 0, m = 0;
    if (scalar.full()) {
        float sum = 0, squares = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            const float d = (scalar.at(i) - 1) * 0.25f;
            squares += d * d;
            sum += scalar.at(i);
        }
        // Equals four times the RMS deviation of the scalar from 1. With fewer than 256 samples
        // both r and m stay 0.
        r = 16 * std::sqrt(squares * 0.00390625f);
        m = sum / 256;
    }
    const uint32_t row = output_->regime ? 1 : 0;
    const uint32_t column = std::min<uint32_t>(output_->band, 3);
    const float* c = kStrideModels[row][column];
    const float k = row ? 0.585f : 0.415f;
    // For height 175, row 0, column 0 and r = 1.2 this is 100 × (0.72625 − 0.028212 + 0.063071) +
    // 0.5 = 76.6. The added 0.5 turns later truncation into rounding, and the cap of 244 lets the
    // mean fit eight bits.
    stride = std::clamp(100 * (k * height * 0.01f + c[0] + c[1] * a + c[2] * r + c[3] * m) + 0.5f,
                        0.0f, 244.0f);
}

void QVStepDetector::endCall(int32_t end, int32_t steps, float duration) {
    // The shift has to come before topOf() replaces the current peaks.
    prevTopPeaks = topPeaks;
    topPeaks = topOf();
    // With a full 256-sample ring and a window of 128 this is 128: after 128 more samples, the
    // unread ones start there. process() is therefore expected once per window of new samples.
    nextIndex = std::max(end - window, 0);
    distanceThisCall = steps ? stride * static_cast<float>(steps) * 0.01f : 0;
    ++callCounter;
    runTime_ += duration;
    accumulatedSteps += steps;
    accumulatedStrideSum += steps * static_cast<int32_t>(stride);
    accumulatedDistance += distanceThisCall;
    meanStride =
        accumulatedSteps ? static_cast<uint8_t>(accumulatedStrideSum / accumulatedSteps) : 0;
    const uint64_t start = runStartTime ? runStartTime : sampleTime_;
    if (start && (!earliestRunStart || start < earliestRunStart))
        earliestRunStart = start;
    // Runs after nextIndex is set, because reset() moves it back from there.
    if (window == 64) {
        updateActivity(steps);
        if (activity.still)
            reset();
    }
}

// Whether the second three-axis signal lay still over some 25 samples of the last 57.
void QVStepDetector::updateActivity(int32_t steps) {
    // One quiet stretch is enough, so the smallest summed variance decides. With fewer than 25
    // samples it keeps its huge start value and the result is "not still".
    float least = 1e30f;
    const uint32_t n = store_->second[0] ? store_->second[0]->ring.count : 0;
    for (uint32_t o = 0; o < 32 && n >= o + 25; ++o) {
        float sum = 0;
        for (int a = 0; a < 3; ++a) {
            const QVRing<float, 256>& r = store_->second[a]->ring;
            float mean = 0, squares = 0;
            for (uint32_t i = n - o - 25; i < n - o; ++i) {
                mean += r.at(i);
                squares += r.at(i) * r.at(i);
            }
            mean *= 0.04f;
            sum += squares * 0.04f - mean * mean;
        }
        least = std::min(least, sum);
    }
    activity.still = least < 0.00722f;
    // Counter and input must be up to date before the event is posted, as the guards read both.
    activity.noStepCalls = steps > 0 ? 0 : activity.noStepCalls + 1;
    activity.input = {steps, runCount, lowBandEnergy_ ? *lowBandEnergy_ : 0, activity.still};
    activity.post(2);
}
