#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/common/geometry/GeomTransform.h"
#include "kfx/core/CObject.h"

// Finds the transform that most pairs of matched points agree on. A pass allocates nothing and
// depends on its input alone. For one task at a time.
class CRANSAC : public CObject {
public:
    static constexpr size_t kMaxPairs = 475;

    CRANSAC(const char* name, CObject* parent, size_t capacity, GeomTransformModel model);

    // Returns the number of inliers, or 0 with the transform left as it was. Pairs beyond the
    // capacity are ignored.
    uint16_t Estimation(const int32_t* sourceX, const int32_t* sourceY, const int32_t* destinationX,
                        const int32_t* destinationY, int32_t n);

    uint16_t getNumInliersFound() const { return m_inliersFound; }
    const GeomTransform* getTransform() const { return &m_result; }

private:
    uint16_t Pass();
    void CandidatesRank();
    uint16_t BestSampleFind();
    void Reshuffle(int& randomOffset);
    bool Fit(const uint16_t* indices, uint16_t count);
    uint16_t InliersCount();
    void InliersKeep(uint16_t count);

    const size_t m_capacity;
    uint16_t m_pairs = 0;
    uint16_t m_candidates = 0;
    uint16_t m_inliersFound = 0;

    GeomTransformShared m_shared{};
    GeomTransform m_result{};
    GeomTransform m_working{};

    float m_sourceX[kMaxPairs], m_sourceY[kMaxPairs];
    float m_destinationX[kMaxPairs], m_destinationY[kMaxPairs];
    float m_score[kMaxPairs];
    float m_mappedX[kMaxPairs], m_mappedY[kMaxPairs];
    float m_residual[kMaxPairs];
    uint64_t m_order[kMaxPairs];    // pairs by falling score
    uint64_t m_shuffle[kMaxPairs];  // positions in m_order
    uint16_t m_inliers[kMaxPairs];
    uint16_t m_bestInliers[kMaxPairs];
};
