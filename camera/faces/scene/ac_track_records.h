#pragma once

// The tracker's records that its saved state carries: one tracked object, the association
// parameters of its configuration image, and the state block the container saves and restores
// with the exemplar images and kernels. Their layouts are fixed (little-endian).

#include <cstddef>
#include <cstdint>

#include "camera/abi/ai_camera_result.h"
#include "camera/faces/scene/ac_node_types.h"

inline constexpr uint32_t kAcTrkMaxObjects = 10;
// Room for a reference score map of up to 25 x 25 cells.
inline constexpr uint32_t kAcTrkReferenceCells = 625;

enum : uint32_t {
    kAcTrkNormal = 0,
    kAcTrkUnmatched = 1,  // kept without a match
    kAcTrkLost = 2,       // removed at the next compaction
};

struct AcTrkObject {
    AcFace face;           // its `updated` word: a detection updated the track on this frame
    uint32_t assocMisses;  // detector frames since the last match
    uint32_t trackMisses;  // consecutive weak tracking frames
    uint32_t age;          // frames since creation, 1 on the creation frame, saturating
    AcRect exemplar;       // square
    float contextRatio;
    AcRect instance;
    float leftPad;  // how far the unclamped instance region reached beyond the left edge
    float topPad;
    uint32_t status;  // kAcTrkNormal, kAcTrkUnmatched, kAcTrkLost
    uint32_t slot;    // index of the object's crops and network outputs
    float minConfidence;
    float bestConfidence;
    float referenceMap[kAcTrkReferenceCells];  // score-map side x side, row-major
    uint32_t referencePeakColumn;
    uint32_t referencePeakRow;
    float referenceKl;  // -1 until measured
};
static_assert(sizeof(AcTrkObject) == 2676 && offsetof(AcTrkObject, assocMisses) == 92 &&
              offsetof(AcTrkObject, exemplar) == 104 && offsetof(AcTrkObject, status) == 148 &&
              offsetof(AcTrkObject, referenceMap) == 164 &&
              offsetof(AcTrkObject, referenceKl) == 2672);

struct AcTrkObjectAssocParams {
    float matchMinOverlap;  // a pairing counts when 1 - cost is at least this
    float contextAmount;    // context around a box, fraction of width + height
    float minBorderRatio;   // least room to the border, fraction of the smaller side
    float sizeSmoothing;    // weight of the old width and height on a match
    float newTrackOverlap;  // a detection over a track above this IoU starts no track
    float crossCategoryIou;
    uint32_t maxMisses[3];  // by category set: face, category 1, others
    uint32_t smoothEnable;
};
static_assert(sizeof(AcTrkObjectAssocParams) == 40);

inline constexpr uint32_t kAcTrkCreated = 0x721CC;
inline constexpr uint32_t kAcTrkReady = 0x721C1;
inline constexpr uint32_t kAcTrkPreProcessed = 0x721C9;

struct AcTrkNodeState {
    uint32_t version;  // 1
    uint32_t tag;      // kAcTrkCreated, kAcTrkReady, kAcTrkPreProcessed
    AcTrkObject objects[kAcTrkMaxObjects];
    uint32_t objectCount;
    uint32_t nextTrackId;
    uint32_t frameCounter;
    uint8_t hasOutput[kAcTrkMaxObjects];  // per slot: its instance crop is valid
    uint32_t preProcessFlags;
    uint8_t overflow;
};
static_assert(sizeof(AcTrkNodeState) == 26800 && offsetof(AcTrkNodeState, objectCount) == 26768 &&
              offsetof(AcTrkNodeState, hasOutput) == 26780 &&
              offsetof(AcTrkNodeState, preProcessFlags) == 26792 &&
              offsetof(AcTrkNodeState, overflow) == 26796);

// Category set of the per-category parameters: 0 faces, 1 category 1, 2 the others.
inline uint32_t AcTrkCategorySet(uint32_t category) {
    return category == 0 ? 0 : (category == 1 ? 1 : 2);
}
