#pragma once

// The tracker's configuration image: a byte image of fixed length that the node copies whole, so
// its layout is fixed (little-endian).

#include <cstddef>
#include <cstdint>

#include "camera/faces/scene/ac_track_records.h"

inline constexpr uint32_t kAcTrkWindowFloats = (66632 - 68) / 4;  // room for a 129 x 129 window
inline constexpr uint32_t kAcTrkCategories = 7;

// Lost-track tests of one category set.
struct AcTrkLostParams {
    float confDropLimit;  // fall of the confidence from its best
    float klRiseLimit;    // rise of the divergence from the reference
    float lowConfidence;
    float klHigh;
    float confidenceCap;
    float klLow;
    uint8_t strictDrop;  // weak needs both the fall and the rise
    uint8_t reserved[3];
};
static_assert(sizeof(AcTrkLostParams) == 28);

struct AcTrkNodeConfig {
    char version[20];
    uint32_t scoreStride;  // instance pixels per score-map cell
    uint32_t word24;
    float windowInfluence;
    float word32;
    uint32_t numScales;
    uint32_t words40[5];
    uint32_t instanceSize;  // network pixels
    uint32_t exemplarSize;
    float cosineWindow[kAcTrkWindowFloats];  // smScoreMapSize x smScoreMapSize, row-major
    AcTrkObjectAssocParams assoc;
    AcTrkLostParams lostParams[3];  // face, category 1, others
    uint32_t maxLostFrames;
    uint32_t maxResultCount;
    uint32_t maxTrackCount;
    uint32_t instanceWidth, instanceHeight, instanceChannels;
    uint32_t exemplarWidth, exemplarHeight, exemplarChannels;
    uint32_t kernelWidth, kernelScales, kernelRows;
    uint32_t kernelType;
    uint32_t scoreType;
    uint32_t smScoreMapSize;
    uint32_t upsampledMapSize;
    uint32_t detectorPeriod;
    float newTrackIou;
    float sameCategoryOverlap;
    float crossCategoryIou2;
    float detectionOverlap;
    float faceRescoreThreshold;
    float faceRescoreLowThreshold;
    float rescoreThreshold[kAcTrkCategories];
    float rescoreLowThreshold[kAcTrkCategories];
    char instanceOutputName[32];
    char kernelInputName[32];
    char procedureList1[11][32];
    char procedureList2[11][32];
};
static_assert(sizeof(AcTrkNodeConfig) == 67672 && offsetof(AcTrkNodeConfig, instanceSize) == 60 &&
              offsetof(AcTrkNodeConfig, cosineWindow) == 68 &&
              offsetof(AcTrkNodeConfig, assoc) == 66632 &&
              offsetof(AcTrkNodeConfig, lostParams) == 66672 &&
              offsetof(AcTrkNodeConfig, maxLostFrames) == 66756 &&
              offsetof(AcTrkNodeConfig, instanceWidth) == 66768 &&
              offsetof(AcTrkNodeConfig, kernelType) == 66804 &&
              offsetof(AcTrkNodeConfig, smScoreMapSize) == 66812 &&
              offsetof(AcTrkNodeConfig, detectorPeriod) == 66820 &&
              offsetof(AcTrkNodeConfig, faceRescoreThreshold) == 66840 &&
              offsetof(AcTrkNodeConfig, rescoreLowThreshold) == 66876 &&
              offsetof(AcTrkNodeConfig, instanceOutputName) == 66904 &&
              offsetof(AcTrkNodeConfig, procedureList1) == 66968 &&
              offsetof(AcTrkNodeConfig, procedureList2) == 67320);

extern const AcTrkNodeConfig kAcTrkNodeConfigDefaultRawData;
inline constexpr uint32_t kAcTrkNodeConfigDefaultRawData_len = 67672;
static_assert(sizeof(kAcTrkNodeConfigDefaultRawData) == kAcTrkNodeConfigDefaultRawData_len);
