#pragma once

// The AI camera's result of one frame: faces, objects, the salient region and the 8-bit saliency
// map, with the models that wrote it. The filter copies the record whole into the host's debug
// and replay data, so its layout is fixed (little-endian).

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAcMaxFaces = 10;
inline constexpr uint32_t kAcMaxObjects = 10;
inline constexpr uint32_t kAcMaxModels = 4;
inline constexpr uint32_t kAcSaliencyMapStride = 80;
inline constexpr uint32_t kAcSaliencyMapBytes = 4480;

struct AcBox {
    float x;  // pixels of the original image
    float y;
    float w;
    float h;
};
static_assert(sizeof(AcBox) == 16);

struct AcFace {
    uint32_t id;        // detector: 1-based position among the kept boxes; tracker: track id
    uint32_t category;  // 0 face (7 for a detector class-0 face), else the object category
    float x;            // box, pixels of the original image
    float y;
    float w;
    float h;
    int32_t score;       // 1 to 1000
    int32_t yaw;         // degrees
    int32_t roll;        // degrees
    int32_t smile;       // -1 none, 1 to 100 strength, 0 not assessed
    int32_t leftBlink;   // -1 open, 1 to 100 closed, 0 not assessed
    int32_t rightBlink;  // as leftBlink
    AcBox eyeBox1;       // from the eye-centre outputs 2 and 3
    AcBox eyeBox2;       // from the eye-centre outputs 0 and 1
    uint8_t valid;
    uint8_t attrValid;
    uint8_t attrFlags[2];
    uint8_t square;  // the box was made square (class-1 face)
    uint8_t reserved[3];
    uint32_t updated;  // tracker: a detection updated the track on this frame
};
static_assert(sizeof(AcFace) == 92 && offsetof(AcFace, score) == 24 &&
              offsetof(AcFace, eyeBox1) == 48 && offsetof(AcFace, valid) == 80 &&
              offsetof(AcFace, square) == 84 && offsetof(AcFace, updated) == 88);

struct AcObject {
    uint32_t id;
    uint32_t category;  // 1 to 7 from detector classes, 6 for the salient region
    float x;
    float y;
    float w;
    float h;
    uint32_t score;    // 1 to 1000
    uint32_t updated;  // tracker: a detection updated the track on this frame
};
static_assert(sizeof(AcObject) == 32 && offsetof(AcObject, score) == 24);

struct AcResult {
    uint8_t numModels;
    char commitHash[20];
    char modelName[kAcMaxModels][20];     // "det", "trk", "attr" in the order the nodes ran
    char modelVersion[kAcMaxModels][20];  // each node's configuration version text
    uint8_t reserved1[35];
    uint32_t frameNumber;
    uint32_t faceCount;
    AcFace faces[kAcMaxFaces];
    uint32_t objectCount;
    AcObject objects[kAcMaxObjects];
    uint32_t salientCount;  // 0 or 1
    AcObject salient;
    uint8_t saliencyMap[kAcSaliencyMapBytes];  // rows of kAcSaliencyMapStride bytes
    uint16_t mapWidth;
    uint16_t mapHeight;
    uint16_t mapStride;
    uint8_t mapValid;
    uint8_t reserved2;
};
static_assert(sizeof(AcResult) == 5992 && offsetof(AcResult, commitHash) == 1 &&
              offsetof(AcResult, modelName) == 21 && offsetof(AcResult, modelVersion) == 101 &&
              offsetof(AcResult, frameNumber) == 216 && offsetof(AcResult, faces) == 224 &&
              offsetof(AcResult, objectCount) == 1144 && offsetof(AcResult, objects) == 1148 &&
              offsetof(AcResult, salientCount) == 1468 && offsetof(AcResult, salient) == 1472 &&
              offsetof(AcResult, saliencyMap) == 1504 && offsetof(AcResult, mapWidth) == 5984 &&
              offsetof(AcResult, mapValid) == 5990);
