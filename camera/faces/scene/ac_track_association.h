#pragma once

// On a detector frame the tracker pairs its tracks with the detector's faces and objects by a
// minimum-cost assignment, refreshes the matched tracks, ages the others and starts new tracks;
// on other frames it only ages them. Each refreshed or new track gets its exemplar region, the
// square around the box (with context) from which the tracking network's exemplar crop is taken.

#include <cstddef>
#include <cstdint>

#include "camera/faces/scene/ac_box_suppression.h"
#include "camera/faces/scene/ac_track_records.h"

// Side of the largest cost matrix: tracks and detections are at most ten each.
inline constexpr uint32_t kAcAssocMaxSide = 10;

// The one work area of the association and the assignment, cleared at every call.
struct AcTrkAssocWork {
    float cost[kAcAssocMaxSide][kAcAssocMaxSide];
    float costCopy[kAcAssocMaxSide][kAcAssocMaxSide];
    float reduced[kAcAssocMaxSide][kAcAssocMaxSide];  // the assignment's working matrix
    uint8_t crossed[kAcAssocMaxSide][kAcAssocMaxSide];
    int32_t rowOfColumn[kAcAssocMaxSide];
    int32_t columnOfRow[kAcAssocMaxSide];
    uint8_t filledByRow[kAcAssocMaxSide];  // assigned by the row-first fill
    uint8_t markedRow[kAcAssocMaxSide];
    uint8_t markedColumn[kAcAssocMaxSide];
    uint8_t searchRow[kAcAssocMaxSide];  // depth-first search: next row to try per open column
    uint8_t openColumn[kAcAssocMaxSide];
    uint8_t candidateFlags[kAcAssocMaxSide];
    AcDetRect candidates[kAcAssocMaxSide];  // merge-count word: the detection's index
    int32_t assignment[kAcAssocMaxSide];
};
// The association's work buffer size for ten tracks (13 m^2 + 129 m + 39 bytes) holds it.
inline constexpr size_t kAcTrkAssocWorkBytes = 13 * 100 + 129 * 10 + 39;
static_assert(sizeof(AcTrkAssocWork) <= kAcTrkAssocWorkBytes);

// Hungarian method on the n x n matrix `cost` (row-major, n at most 10; entries at or below 1e-6
// count as zero). Writes the row assigned to each column into `assignment` and the depth-first
// search's steps into `searchSteps`; -4 for n above 10.
int32_t bmMunkres(const float* cost, uint32_t n, AcTrkAssocWork& work, int32_t* assignment,
                  uint32_t* searchSteps);

// Places a box's exemplar region: false when the box lies too near the border for its region.
bool acTrkRegionTest(const AcFace& box, float gate, const AcTrkObjectAssocParams& params,
                     AcRect* region, float* contextRatio);

// Brings `n` tracks (room for `capacity`, at most 10) up to date with `k` detections; without
// `detections` the frame is not a detector frame. Returns the new number of tracks.
uint32_t acTrkObjectAssocTrkDet(AcTrkObject* tracks, uint32_t n, uint32_t capacity,
                                const AcFace* detections, uint32_t k,
                                const AcTrkObjectAssocParams& params, float gate,
                                uint32_t* newCount, uint32_t* matchedCount, uint32_t* nextId,
                                AcTrkAssocWork& work);
