#include "camera/depth/engine/probing_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "camera/depth/engine/data/probing_code_books.h"

namespace depth {

namespace {

constexpr double kRegionInset = 4.0;
constexpr int kWindowRadius = 1;
constexpr double kHorizontalOffsetBias = 0.5;
constexpr double kVerticalOffsetBias = 0.5;
constexpr double kFaceMarginLeft = 0.25;
constexpr double kFaceMarginUp = 0.5;
constexpr double kFaceGrowthRight = 0.25;
constexpr double kFaceGrowthDown = 0.6;
constexpr uint32_t kSpotLimit = 108;
constexpr uint32_t kFaceSpotLimit = 10;
constexpr double kSpotBackground = 50.0;
constexpr double kRingBackground = 50.0;
constexpr double kWeakMatchLimit = -1.7;
constexpr uint16_t kMap0Limit = 16352;
constexpr double kNearest = 100.0, kFarthest = 850.0;  // plausible depth, mm

// The border of the 9 x 9 square around a spot.
struct sOffset {
    int8_t x, y;
};
constexpr auto kRing = [] {
    std::array<sOffset, 32> ring{};
    size_t n = 0;
    for (int8_t y = -4; y <= 4; ++y)
        ring[n++] = {-4, y};
    for (int8_t x = -3; x <= 3; ++x) {
        ring[n++] = {x, -4};
        ring[n++] = {x, 4};
    }
    for (int8_t y = -4; y <= 4; ++y)
        ring[n++] = {4, y};
    return ring;
}();

uint16_t Pixel(const PpdImage& image, uint64_t x, uint64_t y) {
    uint16_t v;
    std::memcpy(&v, image.address + y * image.stride + 2 * x, sizeof v);
    return v;
}

// At most 32 values: an insertion sort, ascending.
void SortAscending(double* v, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const double x = v[i];
        size_t j = i;
        for (; j > 0 && v[j - 1] > x; --j)
            v[j] = v[j - 1];
        v[j] = x;
    }
}

int64_t Round(double v) {
    return static_cast<int64_t>(std::round(v));
}
int64_t Trunc(double v) {
    return static_cast<int64_t>(std::trunc(v));
}
bool Within(double v, double lo, double hi) {
    return v >= lo && v <= hi;
}

}  // namespace

ProbingPatternDetection::ProbingPatternDetection() {
    const double corner = 0.007507200578551177, edge = 0.035814850903780476,
                 inner = 0.17086309761388785;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const bool rowEdge = r == 0 || r == 3, colEdge = c == 0 || c == 3;
            const double k = rowEdge && colEdge ? corner : (rowEdge || colEdge ? edge : inner);
            m_kernel[r][c] = k * 0.0625;
        }
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t k = 0; k < kWords; ++k)
            for (uint32_t e = 0; e < kColumnsPerType; ++e)
                m_books[p][k][e] = (kProbingCodeBooks[p][k] >> (9 - e)) & 1 ? 1 : -1;
}

int32_t ProbingPatternDetection::FindWord(uint32_t p, uint32_t code) const {
    for (uint32_t k = 0; k < kWords; ++k) {
        uint32_t bits = 0;
        for (uint32_t e = 0; e < kColumnsPerType; ++e)
            if (m_books[p][k][e] == 1)
                bits |= 1u << (9 - e);
        if (bits == code)
            return static_cast<int32_t>(k);
    }
    return -1;
}

int ProbingPatternDetection::setSpotDB(const uint8_t* data, size_t length) {
    m_databaseValid = false;
    if (data == nullptr || !m_db.Load({data, length}))
        return 0;
    // The books as they stand: an element dropped for a dead emitter is not +1.
    m_expectedWord[0] = FindWord(0, m_db.Codes() & 0x3FF);
    m_expectedWord[1] = FindWord(1, (m_db.Codes() >> 10) & 0x3FF);
    m_databaseValid = m_expectedWord[0] >= 0 && m_expectedWord[1] >= 0;
    return m_databaseValid ? 1 : 0;
}

int ProbingPatternDetection::setPceCalib(const uint8_t* data, size_t length) {
    if (data == nullptr || length != sizeof(sCIspCmdChKestrelCalibration))
        return 0;
    m_calibration = reinterpret_cast<const sCIspCmdChKestrelCalibration*>(data);
    return 1;
}

double ProbingPatternDetection::ComputeMedian(const double* values, size_t n, int rank) {
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    double sorted[32];
    const size_t m = std::min<size_t>(n, std::size(sorted));
    std::copy(values, values + m, sorted);
    SortAscending(sorted, m);
    if (rank >= 0)
        return sorted[std::min<size_t>(static_cast<size_t>(rank), m - 1)];
    return m % 2 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
}

double ProbingPatternDetection::ColumnScore(double v) {
    if (v < 0.5)
        return 0;
    if (v < 0.92)
        return -3.4;
    if (v <= 1.2734)
        return 9 / (std::exp((v - 1.0413) * -23.66) + 1) - 4;
    if (v <= 2.5)
        return 2 * v + 2.4200000000000004;
    return 8;
}

void ProbingPatternDetection::detect(const PpdImage& image, const PCEDepthConfig* config,
                                     uint32_t patternType, uint32_t reference, uint32_t probingType,
                                     const PpdImage& map0, const PpdImage& map1,
                                     const FaceRoi& region, int* result) {
    if (result == nullptr)
        return;
    if (!m_databaseValid || m_calibration == nullptr || reference >= m_db.ReferenceCount()) {
        *result = kCannot;
        return;
    }
    m_region = region;
    const double pitch = static_cast<double>(image.stride / 2);
    if (region.mode == 0) {
        const double at = kRegionInset + 2;
        m_region.x = m_region.y = static_cast<float>(at);
        m_region.w = static_cast<float>(static_cast<double>(image.width) - at);
        m_region.h = static_cast<float>(static_cast<double>(image.height) - at);
        m_spotLimit = kSpotLimit;
    } else if (region.mode == 1) {
        const double x = region.x, y = region.y, w = region.w, h = region.h;
        const double x1 = std::max(x - kFaceMarginLeft * w, 1.0);
        const double y1 = std::max(y - kFaceMarginUp * h, 1.0);
        m_region.x = static_cast<float>(x1);
        m_region.y = static_cast<float>(y1);
        m_region.w = static_cast<float>(std::min(kFaceGrowthRight * w + (x + w) - x1, pitch - x1));
        m_region.h = static_cast<float>(
            std::min(kFaceGrowthDown * h + (y + h) - y1, static_cast<double>(image.height) - y1));
        m_spotLimit = kFaceSpotLimit;
    } else {
        m_spotLimit = kSpotLimit;
    }
    if (patternType > 3) {
        *result = kCannot;
        return;
    }
    const bool wide = patternType >= 2;
    m_scale = wide ? 1.0 : 0.8;
    m_horizontalBias = wide ? -72 : -60;
    m_verticalBias = 0;
    m_marginL = m_calibration->marginLeft & 0xFF;
    if (config != nullptr) {
        m_scale = config->sensorScale;
        m_horizontalBias = config->predOffsetX;
        m_verticalBias = config->predOffsetY;
    }
    if (!m_db.HasSpots(patternType, reference)) {
        *result = kCannot;
        return;
    }
    if (probingType > 1) {
        *result = kBadProbingType;
        return;
    }
    m_patternType = patternType;
    m_reference = reference;
    m_firstColumn = probingType == 0 ? 10 : 0;
    m_expectedCode = probingType == 0 ? m_db.Codes() & 0x3FF : (m_db.Codes() >> 10) & 0x3FF;

    if (detect_internal(image, map0, map1) != 0) {
        *result = kNotFound;
        return;
    }
    bool match = doesMatchCodeWord(probingType);
    if (!match && tryDetectDeadEmitter(probingType))
        match = doesMatchCodeWord(probingType);
    int outcome = kNotFound;
    if (match) {
        double sorted[kColumnsPerType];
        std::copy(std::begin(m_columnSums), std::end(m_columnSums), sorted);
        SortAscending(sorted, kColumnsPerType);
        outcome = (sorted[7] + sorted[8]) / 2 < kWeakMatchLimit ? kFoundWeakly : kFound;
    }
    HistoryAppend(probingType);
    *result = outcome;
}

double ProbingPatternDetection::Smoothed(const PpdImage& image, int64_t u, int64_t v) const {
    const auto pitch = static_cast<int64_t>(image.stride / 2);
    const auto height = static_cast<int64_t>(image.height);
    double sum = 0;
    for (int64_t r = 0; r < 4; ++r) {
        const int64_t y = v - 1 + r;
        if (y < 0 || y >= height)
            continue;
        for (int64_t c = 0; c < 4; ++c) {
            const int64_t x = u - 1 + c;
            if (x < 0 || x >= pitch)
                continue;
            sum +=
                m_kernel[r][c] * Pixel(image, static_cast<uint64_t>(x), static_cast<uint64_t>(y));
        }
    }
    return sum;
}

double ProbingPatternDetection::SpotValue(const PpdImage& image, int64_t px, int64_t py) const {
    double window = 0;
    for (int64_t dy = -kWindowRadius; dy <= kWindowRadius; ++dy)
        for (int64_t dx = -kWindowRadius; dx <= kWindowRadius; ++dx)
            window += Smoothed(image, px + dx, py + dy);
    double ring[kRing.size()];
    for (size_t i = 0; i < kRing.size(); ++i)
        ring[i] = Smoothed(image, std::max<int64_t>(px + kRing[i].x, 0),
                           std::max<int64_t>(py + kRing[i].y, 0));
    const double side = 2 * kWindowRadius + 1;
    const double median = ComputeMedian(ring, kRing.size(), -1);
    return (window / (side * side) - kSpotBackground) / (median - kRingBackground);
}

int ProbingPatternDetection::detect_internal(const PpdImage& image, const PpdImage& map0,
                                             const PpdImage& map1) {
    const sCIspCmdChKestrelCalibration& cal = *m_calibration;
    const double f1 = cal.model1.focalLength, cx1 = cal.model1.cx, cy1 = cal.model1.cy;
    const double pitch3 = cal.model3.pitch, f3 = cal.model3.focalLength, cx3 = cal.model3.cx;
    const double* t4 = cal.position4;
    const double* n0 = cal.refPlaneNormal;
    const double* r3 = cal.rotation3;
    const double* t3 = cal.position3;
    const double z0 = cal.refPlaneDistance;
    const double x = m_region.x, y = m_region.y, w = m_region.w, h = m_region.h;
    const int64_t x32Lo = Trunc((x + m_marginL) * 32 - 3840);
    const int64_t x32Hi = Trunc((x + m_marginL + w) * 32 + 3840);
    const int64_t y32Lo = Trunc(y * 32 - 480), y32Hi = Trunc((y + h) * 32 + 480);
    const int64_t xsLo = Trunc(x * 32), xsHi = Trunc((x + w) * 32);
    const int64_t ysLo = Trunc(y * 32), ysHi = Trunc((y + h) * 32);
    const auto mapW = static_cast<int64_t>(std::min(map0.width, map1.width));
    const auto mapH = static_cast<int64_t>(std::min(map0.height, map1.height));

    for (double& s : m_columnSums)
        s = std::numeric_limits<double>::quiet_NaN();
    for (uint32_t row = 0; row < kColumnsPerType; ++row) {
        const uint32_t column = m_firstColumn + row;
        uint32_t counted = 0;
        for (uint32_t j = 0; j < SpotDatabase::kSpots; ++j) {
            double& out = m_measurements[row][j];
            // An entry too short for this spot has none: it is never read past.
            const auto record = m_db.Spot(m_patternType, m_reference, column, j);
            if (!record) {
                out = -5;
                continue;
            }
            const int64_t x32 = record->x32, y32 = record->y32;
            if (x32 < x32Lo || x32 > x32Hi || y32 < y32Lo || y32 > y32Hi) {
                out = -2;
                continue;
            }
            if (record->x32 == SpotDatabase::kNoSpot) {
                out = -5;
                continue;
            }
            const double X = x32 / 32.0, Y = y32 / 32.0;
            const double mx = (X + 0.5) * m_scale * 0.5 - 3.5;
            const double my = (Y + 0.5) * m_scale * 0.5 - 3.5;
            if (!(mx > 1 && my > 1) || Round(mx) >= mapW - 1 || Round(my) >= mapH - 1) {
                out = -4;
                continue;
            }
            const int64_t cx = Round(mx), cy = Round(my);
            double horizontal[25], vertical[25];
            size_t nh = 0, nv = 0;
            for (int64_t v = cy - 2; v <= cy + 2; ++v)
                for (int64_t u = cx - 2; u <= cx + 2; ++u) {
                    if (u < 0 || v < 0 || u >= mapW || v >= mapH)
                        continue;
                    const uint16_t a =
                        Pixel(map0, static_cast<uint64_t>(u), static_cast<uint64_t>(v));
                    if (a < kMap0Limit)
                        horizontal[nh++] = a;
                    const int32_t b =
                        Pixel(map1, static_cast<uint64_t>(u), static_cast<uint64_t>(v)) & 0x1FFF;
                    vertical[nv++] = b > 4096 ? b - 8192 : b;
                }
            if (nh == 0) {
                out = -4;
                continue;
            }
            const double dx = (ComputeMedian(horizontal, nh, -1) / 32 + m_horizontalBias -
                               kHorizontalOffsetBias) /
                              m_scale;
            const double dy =
                (ComputeMedian(vertical, nv, -1) / 32 + m_verticalBias - kVerticalOffsetBias) /
                m_scale;

            const double xc = pitch3 * X - cx1, yc = pitch3 * Y - cy1;
            const double s = z0 / (f1 * n0[2] + n0[0] * xc + n0[1] * yc);
            const double p[3] = {xc * s - t4[0], yc * s - t4[1], f1 * s - t4[2]};
            const double a = r3[6] * p[0] + r3[7] * p[1] + r3[8] * p[2];
            const double b = r3[0] * p[0] + r3[1] * p[1] + r3[2] * p[2];
            const double depth =
                f3 * (t3[0] * a - t3[2] * b) / ((pitch3 * (X + dx + m_marginL) - cx3) * a - f3 * b);
            if (!Within(depth, kNearest, kFarthest)) {
                out = -6;
                continue;
            }
            if (counted >= m_spotLimit) {
                out = -7;
                continue;
            }
            const int64_t xs = Trunc(dx * 32 + static_cast<double>(x32));
            const int64_t ys = Trunc(dy * 32 + static_cast<double>(y32));
            if (xs < xsLo || xs > xsHi || ys < ysLo || ys > ysHi) {
                out = -2;
                continue;
            }
            out = SpotValue(image, Round(xs / 32.0), Round(ys / 32.0));
            ++counted;
        }
    }
    for (uint32_t row = 0; row < kColumnsPerType; ++row) {
        bool any = false;
        double sum = 0;
        for (double v : m_measurements[row])
            if (v > 0) {
                any = true;
                sum += ColumnScore(v);
            }
        if (!any)
            return -1;
        m_columnSums[row] = sum;
    }
    return 0;
}

bool ProbingPatternDetection::doesMatchCodeWord(uint32_t p) const {
    double best = -std::numeric_limits<double>::infinity(), second = best;
    int32_t bestIndex = -1;
    for (uint32_t k = 0; k < kWords; ++k) {
        double score = 0;
        for (uint32_t e = 0; e < kColumnsPerType; ++e)
            score += m_columnSums[e] * m_books[p][k][e];
        if (score > best) {
            second = best;
            best = score;
            bestIndex = static_cast<int32_t>(k);
        } else if (score > second) {
            second = score;
        }
    }
    return best - second > 0 && bestIndex == m_expectedWord[p];
}

bool ProbingPatternDetection::tryDetectDeadEmitter(uint32_t p) {
    if (m_deadEmitter[p] != kNoDeadEmitter || m_historyCount[p] < kDeadEmitterHistory)
        return false;
    double means[kColumnsPerType] = {};
    for (uint32_t i = 0; i < kDeadEmitterHistory; ++i) {
        const uint32_t slot =
            (m_historyCount[p] + m_historyWrite[p] - kDeadEmitterHistory + i) % kHistory;
        for (uint32_t e = 0; e < kColumnsPerType; ++e)
            means[e] += m_history[p][slot][e];
    }
    for (double& m : means)
        m /= kDeadEmitterHistory;
    double sorted[kColumnsPerType];
    std::copy(std::begin(means), std::end(means), sorted);
    SortAscending(sorted, kColumnsPerType);
    const double threshold = (sorted[4] + sorted[5]) / 2;
    for (uint32_t c = 0; c < kColumnsPerType; ++c)
        if (((m_expectedCode >> (9 - c)) & 1) && means[c] < threshold) {
            m_deadEmitter[p] = static_cast<uint8_t>(c);
            updateCodeBookWithDeadEmitters(p);
            return true;
        }
    return false;
}

void ProbingPatternDetection::updateCodeBookWithDeadEmitters(uint32_t p) {
    const uint8_t c = m_deadEmitter[p];
    if (c >= kColumnsPerType)
        return;
    for (auto& word : m_books[p])
        word[c] = 0;
}

void ProbingPatternDetection::HistoryAppend(uint32_t p) {
    uint32_t slot;
    if (m_historyCount[p] < kHistory) {
        slot = m_historyCount[p]++;
    } else {
        slot = m_historyWrite[p];
        m_historyWrite[p] = static_cast<uint16_t>((m_historyWrite[p] + 1) % kHistory);
    }
    for (uint32_t e = 0; e < kColumnsPerType; ++e)
        m_history[p][slot][e] = static_cast<float>(m_columnSums[e]);
}

}  // namespace depth
