/*
 * Compares a frame's row profile with the stored one and measures the rows between sign changes of
 * the difference, to tell whether the banding fits mains flicker of the other frequency. Process
 * drives it: it drops frames whose exposure could show the assumed flicker and fills m_difference,
 * from which DetectFlickering collects m_intervals for IsFlickering to judge. The verdict moves
 * m_score, and the assumed mode flips once that score falls far enough. Config has to supply the
 * sensor timing before a band count can pass.
 */
#include "camera/algorithms/exposure/CFlickerDetection.h"

#include <cmath>

#include "kfx/os/heap.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

CFlickerDetection::CFlickerDetection(const char* name, CObject* parent, eCAEAntiFlickeringMode mode,
                                     uint32_t threshold)
    : CObject(name, parent), m_nConsecutiveFrameThreshold(threshold), m_eAntiFlickerMode(mode) {
    // The result can be ignored: a failed allocation leaves the capacity at 0, so Process tries
    // again.
    Init(120);
}

CFlickerDetection::~CFlickerDetection() {
    Free();
}

void CFlickerDetection::Free() {
    _kfxFree(m_intervals);
    _kfxFree(m_previous);
    _kfxFree(m_difference);
    m_intervals = m_previous = m_difference = nullptr;
    m_capacity = 0;
}

// Frees the old arrays first, so growing them does not leak. The stored profile goes with them,
// hence m_firstFrame; m_score carries over.
bool CFlickerDetection::Init(int rows) {
    Free();
    if (rows <= 0)
        return false;
    const auto count = static_cast<size_t>(rows);
    m_intervals = static_cast<int32_t*>(_kfxCalloc(count, sizeof(int32_t)));
    m_previous = static_cast<int32_t*>(_kfxCalloc(count, sizeof(int32_t)));
    m_difference = static_cast<int32_t*>(_kfxCalloc(count, sizeof(int32_t)));
    if (m_intervals == nullptr || m_previous == nullptr || m_difference == nullptr) {
        Free();
        return false;
    }
    m_capacity = rows;
    m_nNumConsecutiveFrames = 0;
    m_firstFrame = true;
    return true;
}

void CFlickerDetection::Config(uint32_t pixelClock, uint32_t lineLength) {
    m_pixelClock = pixelClock;
    m_lineLength = lineLength;
}

void CFlickerDetection::Tune(const sAntiFlickerTuningParamters& p) {
    m_nConsecutiveFrameThreshold = p.consecutiveFrameThreshold;
    m_nToleranceValidFlickerBandCnt = p.toleranceValidFlickerBandCount;
    m_bCheckFlickerDataValidForFrameCount = p.checkFlickerDataValidForFrameCount != 0;
}

// m_previous keeps its stale profile, so m_firstFrame makes the next analysed frame store its rows
// without being judged.
void CFlickerDetection::Restart() {
    m_nNumConsecutiveFrames = 0;
    m_firstFrame = true;
    m_score = kRestScore;
}

uint32_t CFlickerDetection::Process(uint32_t* rows, int rowCount, uint32_t lineCount,
                                    const sAEMetaData* current, uint32_t reportedHz) {
    const auto answer = [this] {
        return m_eAntiFlickerMode == eCAEAntiFlickeringMode::Mains60Hz ? m_highHz : m_lowHz;
    };
    if (rowCount > m_capacity && !Init(rowCount))
        return answer();
    if (rows == nullptr || rowCount < 2)
        return answer();
    const bool sixty = m_eAntiFlickerMode == eCAEAntiFlickeringMode::Mains60Hz;
    // A report that contradicts the mode wins at once, without the score.
    if ((reportedHz == 50 && sixty) || (reportedHz == 60 && !sixty)) {
        m_eAntiFlickerMode = reportedHz == 60 ? eCAEAntiFlickeringMode::Mains60Hz
                                              : eCAEAntiFlickeringMode::Mains50Hz;
        Restart();
        return answer();
    }
    // Flicker periods in the exposure: 20000 µs at 100 Hz gives 2.0 and passes, 10000 µs at 120 Hz
    // gives 1.2 and restarts. Rounding to 0 is refused separately, as 20 µs (0.002 periods) would
    // otherwise pass.
    const double periods = current->exposureUs * 1e-6 * (sixty ? 120 : 100);
    const double nearest = std::round(periods);
    if (nearest == 0 || std::fabs(periods - nearest) > 0.004) {
        Restart();
        return answer();
    }
    m_intervalCount = 0;
    for (int i = 0; i < m_capacity; i++)
        m_intervals[i] = 0;
    // Smooth each inner row with its unsmoothed neighbours.
    uint32_t left = rows[0];
    for (int i = 1; i + 1 < rowCount; i++) {
        const uint32_t here = rows[i];
        rows[i] = (here + (left + rows[i + 1]) / 2) / 2;
        // rows[i] is already overwritten, so the raw value is carried over for the next row.
        left = here;
    }
    for (int i = 0; i < rowCount; i++) {
        const int32_t row = static_cast<int32_t>(rows[i]);
        m_difference[i] = DivideOrZero(platform::WrappingSub(m_previous[i], row), m_divisor);
        m_previous[i] = row;
    }
    if (m_firstFrame) {
        m_firstFrame = false;
        return answer();
    }
    const stFlickDetectData_t data = {rows, rowCount, lineCount};
    if (DetectFlickering(&data))
        m_eAntiFlickerMode =
            sixty ? eCAEAntiFlickeringMode::Mains50Hz : eCAEAntiFlickeringMode::Mains60Hz;
    return answer();
}

// Appends to m_intervals, so m_intervalCount must be 0 and m_difference filled beforehand, as
// Process does.
bool CFlickerDetection::DetectFlickering(const stFlickDetectData_t* data) {
    int previousCrossing = -1;
    for (int i = 0; i + 1 < data->rowCount; i++) {
        const int32_t a = m_difference[i];
        const int32_t b = m_difference[i + 1];
        // A zero counts only as the end of a crossing: 2, 0, -1 gives one, not two.
        const bool crossing = (a > 0 && b <= 0) || (a < 0 && b >= 0);
        if (!crossing)
            continue;
        if (previousCrossing >= 0 && m_intervalCount < m_capacity)
            m_intervals[m_intervalCount++] = i - previousCrossing;
        previousCrossing = i;
    }
    bool valid = false;
    if (IsFlickering(data, valid)) {
        m_nNumConsecutiveFrames++;
        // Halves the score's distance from 4096: 40960 becomes 22528, then 13312.
        m_score = (m_score * 2048 - 8388608) / 4096 + 4096;
    } else if (m_bCheckFlickerDataValidForFrameCount && !valid) {
        // An implausible interval count leaves score and run untouched.
        return false;
    } else {
        m_nNumConsecutiveFrames = 0;
        // Multiplies the distance from 4096 by 1.75, so one miss after 22528 gives 36352.
        m_score = (m_score * 7168 - 29360128) / 4096 + 4096;
    }
    if (m_score > static_cast<uint32_t>(kRestScore)) {
        m_score = kRestScore;
        return false;
    }
    // From rest, nine flickering frames in a row get here, ending at 4168.
    if (m_score <= 4178) {
        m_nNumConsecutiveFrames = 0;
        m_score = kRestScore;
        return true;
    }
    return false;
}

bool CFlickerDetection::IsFlickering(const stFlickDetectData_t* data, bool& valid) const {
    const uint32_t t = m_pixelClock;
    const uint32_t d = m_lineLength;
    const uint32_t l = data->lineCount;
    const int32_t n = m_intervalCount;
    // Lines per flicker period. With 120000000 ticks a second, 4000 a line and 3000 lines, n50 is
    // 300 and n60 is 250; at two crossings a period, e50 is 20 and e60 is 24, so 19 to 24
    // intervals pass by default.
    const uint32_t n50 = DivideOrZero(t / (2 * m_lowHz), d);
    const uint32_t n60 = DivideOrZero(t / (2 * m_highHz), d);
    const int32_t e50 = n50 == 0 ? 0 : static_cast<int32_t>(l / n50 * 2);
    const int32_t e60 = n60 == 0 ? 0 : static_cast<int32_t>((2 * l + n60) / (2 * n60) * 2);
    if (n <= e50 - m_countTolerance || n >= e60 + m_countSlack || n == 0) {
        valid = false;
        return false;
    }
    valid = true;
    int64_t sum = 0;
    int32_t smallest = m_intervals[0];
    int32_t largest = m_intervals[0];
    for (int32_t i = 0; i < n; i++) {
        sum += m_intervals[i];
        smallest = m_intervals[i] < smallest ? m_intervals[i] : smallest;
        largest = m_intervals[i] > largest ? m_intervals[i] : largest;
    }
    // Dropping both extremes keeps one bad interval from shifting the mean: 12, 12, 13, 12, 30
    // gives 12, and four of the five lie within one row of it.
    const int64_t mean = n > 2 ? (sum - smallest - largest) / (n - 2) : sum / n;
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        if (m_intervals[i] >= mean - m_bandBelow && m_intervals[i] <= mean + m_bandAbove)
            k++;
    }
    // Rows covered by the even bands, which must reach half the profile: 4 * 12 = 48 suffices for
    // 90 rows, not for 120.
    const int64_t s = k * mean;
    const int32_t allowed = n - (n >= 6 ? 2 : 1) - m_nToleranceValidFlickerBandCnt;
    return k > 0 && k >= allowed && s >= (data->rowCount >> 1);
}

void CFlickerDetection::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("  m_eAntiFlickerMode=%d\n", static_cast<int>(m_eAntiFlickerMode));
    out("  m_nConsecutiveFrameThreshold=%d, m_nNumConsecutiveFrames=%d\n",
        m_nConsecutiveFrameThreshold, m_nNumConsecutiveFrames);
    out("  m_nToleranceValidFlickerBandCnt=%d\n", m_nToleranceValidFlickerBandCnt);
    out("  m_bCheckFlickerDataValidForFrameCount=%d\n", m_bCheckFlickerDataValidForFrameCount);
}
