#pragma once

// Thinning of candidate boxes in place: non-maximum suppression in two overlap measures, a
// score-weighted merge of nearby boxes, suppression of small boxes and of rarely merged ones, the
// class-1/class-2 step and a pairwise overlap removal. Each function keeps the surviving boxes in
// their order and returns their number; "later" means later in the array as it shrinks.

#include <cstdint>

// The box every suppression works on. Boxes are in any one unit (fractions of the input or pixels).
struct AcDetRect {
    float x0;
    float y0;
    float x1;
    float y1;
    uint32_t classId;
    uint32_t mergeCount;  // boxes merged into this one; before a weighted merge the score's bits
    float score;
    float roll;  // degrees
    float yaw;
    uint8_t poseValid;
};

inline constexpr float kAcEpsilon = 1.1920929e-7f;

float AcRectArea(const AcDetRect& a);
float AcRectIntersection(const AcDetRect& a, const AcDetRect& b);
// Intersection over union; 0 when the union is below kAcEpsilon.
float AcRectIou(const AcDetRect& a, const AcDetRect& b);

// Comparators for bmHeapsort: > 0 when the first belongs after the second.
extern "C" {
int acDetRectScoreCompare(const void* p, const void* q);       // score, highest first
int acDetRectClassCompare(const void* p, const void* q);       // class id, highest first
int acDetRectMergeCountCompare(const void* p, const void* q);  // merge count, highest first
}

uint32_t acNonMaxSuppression(AcDetRect* rects, uint32_t n, float iou);
uint32_t acNonMaxSuppressionSmallbox(AcDetRect* rects, uint32_t n, float overlap);
uint32_t acCrossClassSuppression(AcDetRect* rects, uint32_t keepClass, uint32_t dropClass,
                                 uint32_t n, float iou);
uint32_t acDetRectWeightedMerge(AcDetRect* rects, uint32_t n, float distanceLimit,
                                float distanceWeight);
uint32_t acDetRectSmallRectSuppression(AcDetRect* rects, uint32_t n, float coverage,
                                       float areaRatio);
uint32_t acDetRectLowMergeCountSuppression(AcDetRect* rects, uint32_t n, float iou,
                                           uint32_t countGap, uint32_t countMin);
// `flags` holds `flagCapacity` bytes; with fewer than n nothing is removed.
uint32_t acRemoveOverlapBoxes(AcDetRect* rects, uint32_t n, float iou, uint8_t* flags,
                              uint32_t flagCapacity);
