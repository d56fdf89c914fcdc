#pragma once

// The face and body tracker of face-weighted exposure: per channel, a table of tracked faces and
// bodies. Each frame it takes the detector's faces and objects (in metering-grid coordinates),
// measures the luma under each on the tile statistics, associates them with tracked records by
// id, by position or by a new record, links faces to the bodies that hold them, predicts the
// averages of faces out of view and fades them, and gives the exposure a filtered face average
// and area. No allocation: 34 records per tracker.

#include <cstddef>
#include <cstdint>

#include "camera/records/roi.h"

// The measurement of one object on the tiles.
struct ts_object_average {
    float average;  // Weighted luma under the object.
    float surface;  // Weights used, in tiles (1.0: one fully covered tile of weight 256).
    float core;     // Plain average of the tiles covered by more than 99 %.
    uint16_t coreTiles;
};

// One tracked face or body; id 0 is a free slot.
struct ts_QNFDAE_TrackedObject {
    uint32_t id;                        // The detector's, or generated from 101 up.
    const _sROIItemObject* objectItem;  // This step's detections; null when not seen.
    const _sROIItem* faceItem;
    int32_t type;  // 0 face, 1 body.
    uint8_t updated;
    uint8_t frontal;
    uint16_t disappearedMs;
    uint32_t associatedId;  // The body of a face, the face of a body; 0 none.
    _sWindowtem rect;
    ts_object_average last;
    ts_object_average lastFrontal;
    float frontalRatio;  // Last frontal face average / body average.
    ts_object_average predicted;
    float bodyOffsetX;  // Face centre from the body centre, in body widths and heights.
    float bodyOffsetY;
    float bodyWidthRatio;
    float bodyHeightRatio;
    uint32_t historyMs;
};

// The exposure's debug record of faces and bodies; the tracker fills part of it.
struct sBodyDebug {
    uint32_t word[56];
};

// Under frontal faces against the rest of the scene.
struct sQNFDDeepShadow {
    uint16_t inMax;
    uint16_t inMin;  // 0xFFFF when no tile is under a frontal face.
    uint16_t outMax;
    uint16_t deep;
    float contrastIn;
    float contrastOut;
};

// The tracker's trace switches; a trace is written when any bit of its mask is set.
inline constexpr uint32_t kQNFDTraceDetail = 0x001;
inline constexpr uint32_t kQNFDTraceTable = 0x002;
inline constexpr uint32_t kQNFDTraceDetections = 0x003;
inline constexpr uint32_t kQNFDTraceMeasure = 0x00E;
inline constexpr uint32_t kQNFDTracePrediction = 0x009;
inline constexpr uint32_t kQNFDTraceCreate = 0x005;
inline constexpr uint32_t kQNFDTraceRecords = 0x100;
inline constexpr uint32_t kQNFDTraceWarnings = 0x200;
inline constexpr uint32_t kQNFDShowObjects = 0x1000;

inline constexpr size_t kQNFDTrackedObjects = 34;
inline constexpr uint32_t kQNFDTypeFace = 0;
inline constexpr uint32_t kQNFDTypeBody = 1;

class CQNFDAETracking {
public:
    explicit constexpr CQNFDAETracking(uint8_t ch) : channel(ch) {
        for (auto& row : tileMap) {
            for (size_t c = 0; c < 16; c++)
                row[c] = ' ';
            row[16] = 0;
        }
    }

    void reset();
    int Process(int ch, uint64_t timestamp, uint32_t frame, const uint32_t (*sceneTiles)[32],
                const uint16_t (*objectWeights)[16], const _sROIItem* faces, int faceCount,
                const _sROIItemObject* objects, int objectCount, bool noCoreCorrection);

    // Averages rounded, areas in 1/256 tile. Always 0.
    int getFaceAverageAndWeight(int* filteredAverage, int* filteredArea, int* unfilteredAverage,
                                int* unfilteredArea) const;
    int getFaceAndBodyCounts(int* faces, int* bodies) const;
    const sQNFDDeepShadow& getDeepShadowIndicators() const { return deepShadow; }
    const uint16_t (&CoverageMap() const)[16][16] { return coverageMap; }
    const char (&TileMap() const)[16][17] { return tileMap; }
    const ts_QNFDAE_TrackedObject& Object(size_t slot) const { return objects[slot]; }
    const ts_object_average& Filtered() const { return filtered; }
    const ts_object_average& Unfiltered() const { return unfiltered; }

    void SetExposureChange(float change) { exposureChange = change; }
    void SetBodyDebug(sBodyDebug* debug) { bodyDebug = debug; }
    void print() const;

    // The rate limiter of predictions; the flags say which limits applied.
    ts_object_average blendFaceAverageAndWeight(const ts_object_average& prev,
                                                const ts_object_average& tgt,
                                                uint8_t* clipFlags) const;
    static float rectInclusionScore(const _sWindowtem& face, const _sWindowtem& body);

    // The per-tile luma under a rectangle of the metering grid (0 to 1 over 16 tiles).
    ts_object_average computeObjectAverage(const uint32_t (*sceneTiles)[32],
                                           const uint16_t (*objectWeights)[16],
                                           const _sWindowtem& rect, char letter);
    static int correctFaceAverageFromCore(ts_object_average* avg);

private:
    void beginStep();
    int endStep();
    int updateFace(uint32_t id, const _sROIItem* face, const ts_object_average& avg);
    int updateObject(uint32_t id, const _sROIItemObject* object, const ts_object_average& avg);
    int updateWithData(ts_QNFDAE_TrackedObject* record, const ts_object_average& avg,
                       const _sWindowtem& rect);
    ts_QNFDAE_TrackedObject* findFaceByPosition(const _sWindowtem& q);
    ts_QNFDAE_TrackedObject* createFace(const _sROIItem* face);
    ts_QNFDAE_TrackedObject* createObject(const _sROIItemObject* object);
    ts_QNFDAE_TrackedObject* FindById(uint32_t id, bool face);
    void computeDeepShadow(int faces, const uint32_t (*sceneTiles)[32]);

    void matchBodiesAndFaces();
    void correlateBodiesAndFaces();
    void mergeFacesAndBodies();
    void merge2Objects(ts_QNFDAE_TrackedObject* a, ts_QNFDAE_TrackedObject* b);
    void predictFacesAverageAndWeight();
    void removeDisappeared();
    int sendObjectsOnROIService();
    void fillBodyDebugMetadata();

    sROIDisplayNode displayNode = {};
    uint8_t channel;
    ts_object_average filtered = {0, -1, 0, 0};
    ts_object_average unfiltered = {0, -1, 0, 0};
    uint32_t faceCount = 0;
    float exposureChange = 1.0f;
    char tileMap[16][17] = {};
    uint16_t coverageMap[16][16] = {};
    uint8_t inStep = 0;
    int32_t iteration = -1;
    uint32_t frameNumber = 0;
    uint32_t framePeriodMs = 1;
    uint64_t lastTimestamp = 0;
    ts_QNFDAE_TrackedObject objects[kQNFDTrackedObjects] = {};
    uint32_t nextFaceId = 100;
    sBodyDebug* bodyDebug = nullptr;
    int32_t bodyRecordCount = -1;
    int32_t faceRecordCount = -1;
    sQNFDDeepShadow deepShadow = {};
};

// The tracker of channels 0, 1, 2 and 4; null for the others.
CQNFDAETracking* getQNFDTrackerForChannel(int channel);
// ORs into the trace switches shared by all trackers; nothing clears them.
void setQNFDv2DebugFlags(uint32_t flags);
uint32_t QNFDv2DebugFlags();
