/*
 * Turns a ring of eight light samples into two smoothed probabilities and a change weight, then
 * derives a filter coefficient from them. The constructor only picks constant tuning tables; what
 * changes between frames lives in the caller's record. The caller writes a sample into the arrays
 * at r.slot, then runs updatePhotometerDetectionOutput, which evaluates the ring and moves the
 * slot on. calcTemproalFilterForChromaHist reads the probability B left in the record, so it
 * reflects the last update.
 */
#include "camera/algorithms/whitebalance/CAWBAFEPhotometerAssist.h"

#include <algorithm>
#include <cmath>

namespace {

// The slot of the j-th newest sample.
size_t Newest(const sPhotometerAWBMetadata& r, size_t j) {
    // Adding the ring size before subtracting keeps the unsigned value from wrapping: slot 2 and j
    // 5 give (2 + 8 - 5) % 8 = 5. With j 0 it is r.slot itself, so this holds only until the slot
    // advances.
    return (r.slot + kPhotometerSlots - j % kPhotometerSlots) % kPhotometerSlots;
}

// The spread is the population standard deviation, the root of the mean square less the squared
// mean. Rounding can push that difference just below zero, hence the clamp before the root. The
// filtered value is passed through unchanged.
sPhotometerSeriesStats StatsOf(const sPhotometerAWBMetadata& r, size_t count, float filtered,
                               float (*value)(const sPhotometerAWBMetadata&, size_t)) {
    double s = 0, s2 = 0;
    for (size_t j = 0; j < count; j++) {
        const double v = value(r, Newest(r, j));
        s += v;
        s2 += v * v;
    }
    const double n = count == 0 ? 1 : static_cast<double>(count);
    const double mean = s / n;
    return {filtered, static_cast<float>(mean),
            static_cast<float>(std::sqrt(std::max(0.0, s2 / n - mean * mean)))};
}

float LuxRootAt(const sPhotometerAWBMetadata& r, size_t i) {
    return r.luxRoot[i];
}
float AAt(const sPhotometerAWBMetadata& r, size_t i) {
    return r.a[i];
}
float BAt(const sPhotometerAWBMetadata& r, size_t i) {
    return r.b[i];
}
float DAt(const sPhotometerAWBMetadata& r, size_t i) {
    return r.d[i];
}

// The order of the arguments does not matter: 20 and 40 give 2 either way. A zero on the lower
// side gives 0 instead of infinity.
float Ratio(float a, float b) {
    const float hi = std::max(a, b);
    const float lo = std::min(a, b);
    return lo == 0 ? 0.0f : hi / lo;
}

}  // namespace

// An unlisted platform still gets a valid table pointer, so Params() can be dereferenced even when
// the kind is 0.
CAWBAFEPhotometerAssist::CAWBAFEPhotometerAssist(uint32_t platformId) {
    switch (platformId) {
    case 172:
    case 173:
    case 175:
        m_kind = 4;
        m_params = &_photometerTuningParamsQuinceOrangeMask;
        break;
    case 194:
    case 195:
    case 196:
        m_kind = 2;
        m_params = &_photometerTuningParamsDefault;
        break;
    case 174:
        m_kind = 1;
        m_params = &_photometerTuningParamsTarnwick;
        break;
    case 80:
    case 81:
    case 82:
    case 83:
        m_kind = 3;
        m_params = &_photometerTuningParamsQuinceW9x;
        break;
    default:
        m_kind = 0;
        m_params = &_photometerTuningParamsDefault;
        break;
    }
}

float CAWBAFEPhotometerAssist::calculateWeightFromTuningTable(const sPhotometerTuningTable& t,
                                                              float v) {
    const size_t n = t.count;
    if (n < 2 || n > 4)
        return 0;
    // Finds the right end of the segment holding v; a v equal to an inner point belongs to the
    // segment on its right. The x values must ascend.
    size_t k = 1;
    while (k < n - 1 && !(v < t.x[k]))
        k++;
    v = std::clamp(v, t.x[0], t.x[n - 1]);
    const float span = t.x[k] - t.x[k - 1];
    // Two points at the same x form a step, and the zero span then yields the left point's y.
    const float f = span == 0 ? 0.0f : (v - t.x[k - 1]) / span;
    return f * t.y[k] + (1 - f) * t.y[k - 1];
}

void CAWBAFEPhotometerAssist::updatePhotometerDetectionOutput(sPhotometerAWBMetadata& r) const {
    if (m_kind == 0) {
        r.probabilityA = r.probabilityB = r.changeWeight = 0;
        return;
    }
    const sPhotometerTuningParams& p = *m_params;
    const auto T = [&p](size_t i, float v) {
        return calculateWeightFromTuningTable(p.table[i], v);
    };
    // The sample just stored counts at once, and the count stays at 8 when the ring is full.
    r.sampleCount = static_cast<uint8_t>(std::min<size_t>(r.sampleCount + 1u, kPhotometerSlots));
    const size_t count = r.sampleCount;
    const size_t taps = std::min<size_t>(p.taps, 3);

    float fLux = 0, fa = 0, fb = 0, fd = 0;
    if (count == 1) {
        fLux = r.luxRoot[0];
        fa = r.a[0];
        fb = r.b[0];
        fd = r.d[0];
    } else if (count == 2) {
        // Overwriting the older lux root, b and d with the newer ones makes their spread zero in
        // the statistics below. Both values of a survive and are averaged.
        r.luxRoot[0] = r.luxRoot[1];
        r.b[0] = r.b[1];
        r.d[0] = r.d[1];
        fLux = r.luxRoot[1];
        fb = r.b[1];
        fd = 0;
        fa = (r.a[0] + r.a[1]) / 2;
    } else {
        // At least three samples exist here and taps is at most 3, so no unfilled slot is read.
        for (size_t j = 0; j < taps; j++) {
            const size_t i = Newest(r, j);
            fLux += p.tapWeight[j] * r.luxRoot[i];
            fa += p.tapWeight[j] * r.a[i];
            fb += p.tapWeight[j] * r.b[i];
            fd += p.tapWeight[j] * r.d[i];
        }
    }
    r.aStats = StatsOf(r, count, fa, AAt);
    r.bStats = StatsOf(r, count, fb, BAt);
    r.luxRootStats = StatsOf(r, count, fLux, LuxRootAt);
    r.dStats = StatsOf(r, count, fd, DAt);

    // The factors multiply, so one table returning 0 vetoes the result. The first sample of an
    // unseeded record is judged by a alone.
    const float a =
        count == 1 && r.seeded == 0 ? T(0, fa) : T(1, fb) * T(2, fLux) * T(0, fa) * T(3, fd);
    const float b = count >= 3 ? T(6, fb) * T(8, r.luxRootStats.spread) * T(5, fa) *
                                     T(7, r.aStats.spread) * T(4, fd)
                               : 0.0f;
    float c = 0;
    if (count >= 3) {
        const size_t now = Newest(r, 0);
        const size_t before = Newest(r, 1);
        // Raising both levels to the floor stops small changes in dim light from giving large
        // ratios: with a floor of 10, levels 2 and 8 compare as equal.
        const float l0 = std::max(p.luxRootFloor, static_cast<float>(r.luxRoot[now]));
        const float l1 = std::max(p.luxRootFloor, static_cast<float>(r.luxRoot[before]));
        const float a0 = std::max(p.aFloor, r.a[now]);
        const float a1 = std::max(p.aFloor, r.a[before]);
        c = std::max(T(9, Ratio(l0, l1)), T(10, Ratio(a0, a1)));
    }
    // The first evaluation is taken as it is; later ones move halfway to the new value, so 1.0
    // followed by 0.84 gives 0.92.
    if (r.seeded == 0) {
        r.probabilityA = a;
        r.probabilityB = b;
        r.seeded = 1;
    } else {
        r.probabilityA = (a + r.probabilityA) / 2;
        r.probabilityB = (b + r.probabilityB) / 2;
    }
    r.changeWeight = c;
    // The cut value is stored and enters the next average. After a cut to 0, a new value must
    // reach twice the threshold to show again.
    if (r.probabilityA < p.thresholdA)
        r.probabilityA = 0;
    if (r.probabilityB < p.thresholdB)
        r.probabilityB = 0;
    if (r.changeWeight < p.thresholdC)
        r.changeWeight = 0;

    // Flickering samples count negatively, and a negative sum is held at 0. With fewer samples
    // than taps the probability is 0 too.
    if (m_kind == 1) {
        float s = 0;
        for (size_t j = 0; j < taps; j++)
            s += p.tapWeight[j] * r.status[Newest(r, j)];
        r.probabilityA = taps >= 1 && taps <= count ? std::max(0.0f, s) * r.probabilityA : 0.0f;
    }
    // Done last, because Newest() counts back from r.slot as the newest sample.
    r.valid = 0;
    r.slot = static_cast<uint8_t>((r.slot + 1) % kPhotometerSlots);
}

void CAWBAFEPhotometerAssist::calcTemproalFilterForChromaHist(
    const sPhotometerAWBMetadata& r, const uint32_t* running, const uint32_t* current,
    const uint8_t* mask, size_t rows, size_t columns, uint16_t luxNow, uint16_t luxAtCcm,
    float previousX, float* coefficient) const {
    const sPhotometerTuningParams& p = *m_params;
    const float wB = calculateWeightFromTuningTable(m_filter->probabilityB, r.probabilityB);
    const float l0 = std::max(p.luxRootFloor, static_cast<float>(luxNow));
    const float l1 = std::max(p.luxRootFloor, static_cast<float>(luxAtCcm));
    const float w3 = calculateWeightFromTuningTable(
        m_filter->change, calculateWeightFromTuningTable(p.table[9], Ratio(l0, l1)));

    double runMass = 0, runX = 0, newMass = 0, newX = 0;
    for (size_t row = 0; row < rows; row++) {
        for (size_t col = 0; col < columns; col++) {
            const size_t k = row * columns + col;
            if (mask[k] == 0)
                continue;
            // Columns are measured at their centres and the mask acts as a weight, not just as a
            // switch. Rows do not enter the centroid.
            const double centre = static_cast<double>(col) + 0.5;
            const double a = static_cast<double>(mask[k]) * running[k];
            const double b = static_cast<double>(mask[k]) * current[k];
            runMass += a;
            runX += a * centre;
            newMass += b;
            newX += b * centre;
        }
    }
    // With no running mass under the mask, previousX stands in, so it must be in column units as
    // well.
    const float cR = runMass == 0 ? previousX : static_cast<float>(runX / runMass);
    float w4;
    if (newMass == 0) {
        w4 = calculateWeightFromTuningTable(m_filter->shiftRight, 0);
    } else {
        const auto cN = static_cast<float>(newX / newMass);
        w4 = cN < cR ? calculateWeightFromTuningTable(m_filter->shiftLeft, cR - cN)
                     : calculateWeightFromTuningTable(m_filter->shiftRight, cN - cR);
    }
    *coefficient = std::min(p.coefficientCap, wB * w3 * w4);
}
