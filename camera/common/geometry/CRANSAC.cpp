/*
 * Matched points are copied into the object's own arrays, ranked by score and sampled; a sample's
 * transform is judged by how many candidates it maps to within kInlierDistance of their
 * destinations. All fitting goes through m_working, and m_result is replaced only when a pass
 * succeeds, so a failed pass keeps the previous transform. InliersCount leaves its list in
 * m_inliers, which the next count overwrites, so InliersKeep must run in between if the list is to
 * be fitted.
 */
#include "camera/common/geometry/CRANSAC.h"

#include <algorithm>
#include <numeric>

#include "camera/common/geometry/ransac_tables.h"
#include "camera/common/math/vector_kernels.h"

namespace {

constexpr float kInlierDistance = 4;
constexpr float kMinScore = 0.3f;
constexpr uint16_t kMinCandidates = 5;
constexpr uint16_t kMinInliers = 4;
// The largest sample of the three models: a homography uses all 4 slots, an affine fit the first
// 3, a rigid one the first 2.
constexpr int kSampleWindow = 4;

}  // namespace

CRANSAC::CRANSAC(const char* name, CObject* parent, size_t capacity, GeomTransformModel model)
    : CObject(name, parent), m_capacity(std::min(capacity, kMaxPairs)) {
    m_result.model = GEOM_TRANSFORM_AFFINE;
    m_working.model = GEOM_TRANSFORM_RIGID;
    for (GeomTransform* transform : {&m_result, &m_working}) {
        transform->shared = &m_shared;
        GeomTransform_eye(transform);
    }
    // The identity has to be in place first, since setModel may invert the parameters it finds. An
    // unknown model is refused there, which leaves RIGID.
    GeomTransform_setModel(&m_working, model);
}

uint16_t CRANSAC::Estimation(const int32_t* sourceX, const int32_t* sourceY,
                             const int32_t* destinationX, const int32_t* destinationY, int32_t n) {
    m_pairs = static_cast<uint16_t>(std::clamp(n, 0, static_cast<int32_t>(m_capacity)));
    std::copy_n(sourceX, m_pairs, m_sourceX);
    std::copy_n(sourceY, m_pairs, m_sourceY);
    std::copy_n(destinationX, m_pairs, m_destinationX);
    std::copy_n(destinationY, m_pairs, m_destinationY);
    // Equal scores above kMinScore make every pair a candidate.
    std::fill_n(m_score, m_pairs, 1.0f);
    m_inliersFound = Pass();
    return m_inliersFound;
}

uint16_t CRANSAC::Pass() {
    CandidatesRank();
    if (m_candidates < kMinCandidates)
        return 0;
    uint16_t best = BestSampleFind();
    if (best < kMinInliers || !Fit(m_bestInliers, best))
        return 0;

    // Refit for as long as that wins inliers.
    GeomTransform accepted = m_working;
    // The first refit is accepted even if it wins nothing; later ones must raise the count, so the
    // loop ends after at most m_candidates rounds.
    for (uint16_t count = InliersCount(); count > best; count = InliersCount()) {
        best = count;
        accepted = m_working;
        InliersKeep(count);
        if (!Fit(m_bestInliers, count))
            return 0;
    }
    m_result = accepted;
    return best;
}

void CRANSAC::CandidatesRank() {
    std::iota(m_order, m_order + m_pairs, 0);
    vQRX_vsorti(m_score, m_order, m_pairs, kSortDescending);
    m_candidates = m_pairs;
    while (m_candidates > 0 && m_score[m_order[m_candidates - 1]] <= kMinScore)
        m_candidates--;
}

// Samples are a window that slides along the candidates, first by score and then shuffled.
uint16_t CRANSAC::BestSampleFind() {
    std::iota(m_shuffle, m_shuffle + m_candidates, 0);
    int randomOffset = 0;
    int trials = kRansacMaxTrials;
    uint16_t best = 0;
    for (int trial = 0, window = 0; trial < trials; trial++, window++) {
        // With 5 candidates the windows start at 0 and 1, and the third trial reshuffles.
        if (window > m_candidates - kSampleWindow) {
            Reshuffle(randomOffset);
            window = 0;
        }
        uint16_t sample[kSampleWindow];
        for (int i = 0; i < kSampleWindow; i++)
            sample[i] = static_cast<uint16_t>(m_order[m_shuffle[window + i]]);

        // A degenerate sample leaves the identity, which is as good a guess as any.
        Fit(sample, GeomTransform_minSupportPoints(&m_working));
        if (const uint16_t count = InliersCount(); count > best) {
            best = count;
            InliersKeep(count);
            // The limit counts from the first trial, so a sample that all candidates agree with
            // yields 0 and ends the search.
            trials = GeomTransform_numTestsToDo(&m_working, count, m_candidates);
        }
    }
    return best;
}

void CRANSAC::Reshuffle(int& randomOffset) {
    // Keeps the m_candidates keys read from the offset on inside the table.
    if (randomOffset >= kRansacRandomCount - m_candidates)
        randomOffset = 0;
    std::iota(m_shuffle, m_shuffle + m_candidates, 0);
    vQRX_vsorti(&kRansacRandom[randomOffset++], m_shuffle, m_candidates, kSortDescending);
}

bool CRANSAC::Fit(const uint16_t* indices, uint16_t count) {
    return GeomTransform_estimate(&m_working, m_destinationX, m_destinationY, m_sourceX, m_sourceY,
                                  indices, count) == 0;
}

uint16_t CRANSAC::InliersCount() {
    GeomTransform_dirs(&m_working, m_mappedX, m_mappedY, m_sourceX, m_sourceY, m_pairs);
    vQRX_vpythg(m_mappedX, 1, m_mappedY, 1, m_destinationX, 1, m_destinationY, 1, m_residual, 1,
                m_pairs);
    uint16_t count = 0;
    // All pairs were mapped, but only candidates may count as inliers.
    for (const uint64_t pair : std::span(m_order, m_candidates)) {
        if (m_residual[pair] < kInlierDistance)
            m_inliers[count++] = static_cast<uint16_t>(pair);
    }
    return count;
}

void CRANSAC::InliersKeep(uint16_t count) {
    std::copy_n(m_inliers, count, m_bestInliers);
}
