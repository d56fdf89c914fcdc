#pragma once

// The start of the host metadata's face section (section 35, 10032 bytes), written by face
// detection for each frame that asked for it, and read by the infrared exposure.

#include <cstdint>

#include "camera/abi/host_metadata.h"
#include "camera/abi/layout.h"

struct sCIspMetaDataSharedFDDCNHeader {
    uint32_t header;  // kFDSection* below
    uint16_t qualifyingFaceCount;
    uint16_t reserved6;
};
static_assert(sizeof(sCIspMetaDataSharedFDDCNHeader) == 8);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCNHeader, qualifyingFaceCount, 4);

inline constexpr uint32_t kFDSectionVersionMask = 0xFFFF;  // 16
inline constexpr uint32_t kFDSectionWritten = 1u << 16;
inline constexpr uint32_t kFDSectionDepthFrame = 1u << 17;
// Face authentication has locked onto the face: the infrared exposure holds the probe pattern.
inline constexpr uint32_t kFDSectionFaceLocked = 1u << 18;

// Whether a written face section reports the lock.
inline bool FDSectionFaceLocked(const sCIspMetaDataSharedFDDCNHeader& s) {
    return (s.header & kFDSectionWritten) != 0 && (s.header & kFDSectionFaceLocked) != 0;
}

// One face of the section.
struct sCIspMetaDataSharedFDDCNFace {
    uint32_t flags;  // kFDFace* below
    float pitch, yaw, roll, distance;
    float x, y, w, h;  // pixels of the infrared image
    float score;
    uint32_t spare;
};
static_assert(sizeof(sCIspMetaDataSharedFDDCNFace) == 44);
inline constexpr uint32_t kFDFaceValid = 1u << 0;
inline constexpr uint32_t kFDFaceOrientationShift = 1;  // bits 1-4
inline constexpr uint32_t kFDFaceNewTrack = 1u << 5;

// A face's landmark record: the face's box, and whether the landmarks refined it.
struct sCIspMetaDataSharedFDDCNLandmarks {
    uint32_t word;
    float x, y, w, h;
    uint8_t reserved20[6];
    uint8_t refined;
    uint8_t reserved27[489];
};
static_assert(sizeof(sCIspMetaDataSharedFDDCNLandmarks) == 516);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCNLandmarks, refined, 26);

inline constexpr uint32_t kFDSectionFaces = 16;
inline constexpr uint32_t kFDResultsTailBytes = 116;
inline constexpr uint32_t kFDModeProcessed = 1;
inline constexpr uint32_t kFDModeDepthFrame = 2;
inline constexpr uint32_t kFDModeRefined = 1u << 2;

// Section 35: the faces of an infrared frame as face detection found them.
#pragma pack(push, 4)
struct sCIspMetaDataSharedFDDCN {
    sCIspMetaDataSharedFDDCNHeader head;
    sCIspMetaDataSharedFDDCNFace faces[kFDSectionFaces];
    sCIspMetaDataSharedFDDCNLandmarks landmarks[kFDSectionFaces];
    char configVersion[8];
    uint8_t reserved8976[12];
    char libraryVersion[19];
    uint8_t reserved9007;
    // The results' thresholds, single-frame mode, distance scale and offset and checkpoint.
    uint8_t resultsTail[kFDResultsTailBytes];
    uint8_t reserved9124[128];
    uint64_t postTime;
    uint32_t faceCount;
    uint32_t mode;  // kFDMode*
    uint32_t zero;
    uint64_t requestSystemUs;
    uint64_t outputPathUUID;  // system time in microseconds at the channel's start
    float fov[3];             // centre x, centre y, radius
    uint64_t requestTime;     // ISP time codes
    uint64_t doneTime;
    uint64_t netDuration;
    uint32_t word9324;
    uint32_t reserved9328;
    uint64_t word9332;
    uint8_t reserved9340[692];

    static constexpr auto kField = eCISPMetaDataField::Faces;
};
#pragma pack(pop)
static_assert(sizeof(sCIspMetaDataSharedFDDCN) == 10032);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, faces, 8);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, landmarks, 712);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, configVersion, 8968);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, libraryVersion, 8988);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, resultsTail, 9008);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, postTime, 9252);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, faceCount, 9260);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, mode, 9264);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, requestSystemUs, 9272);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, outputPathUUID, 9280);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, fov, 9288);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, requestTime, 9300);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, doneTime, 9308);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, netDuration, 9316);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, word9324, 9324);
ASSERT_OFFSET(sCIspMetaDataSharedFDDCN, word9332, 9332);
// Everything before the results tail is cleared for each frame.
inline constexpr uint32_t kFDSectionClearedBytes = 9008;

// Section 40: what attention detection found in an infrared frame, by face detection's results.
#pragma pack(push, 4)
struct sCIspMetaDataSharedAttentionLandmark {
    float x, y, valid;
};

struct sCIspMetaDataSharedAttention {
    uint32_t header;  // bits 0-15 version (20), bit 16 written, bit 17 engaged, bit 18 obstructed
    uint32_t attentionProcessed;
    uint32_t engagementStatus;  // Bits such as kAttentionEngagementNoAttention.
    uint32_t flags;             // bit 0 attentive, bit 1 occluded, bit 2 glasses
    float attentionScore;
    float occlusionGrid[144];
    uint32_t faceIndex;
    float glassesScore;
    int16_t cropX, cropY;
    uint16_t cropWidth, cropHeight;
    float angles[4];
    sCIspMetaDataSharedAttentionLandmark landmarks[7];
    uint8_t reserved712[12];
    char resultsVersion[8];
    uint8_t reserved732[12];
    char libraryVersion[19];
    uint8_t reserved763;
    // The attention results from their output-present flag on.
    uint8_t resultsTail[48];
    uint8_t reserved812[160];
    uint64_t frameStatus;  // The attention filter's.
    uint32_t occlusionBits;
    uint8_t reserved984[60];
    // The attention filter's own: when the frame arrived and was done (ISP time codes) and how
    // long its networks ran.
    uint64_t arrivalTime;
    uint64_t doneTime;
    uint64_t netDuration;
    uint32_t feedbackCode;  // 256 on a depth frame whose probing did not pass
    float gazeScore;
    float eyesClosedScore;
    uint32_t postFlags;   // the post-processing flags: bit 0 biometric or usable, bit 1 retry
    uint32_t depthFrame;  // the last depth frame taken, ~0 for none
    // The attention results from the post-processing flags to the end.
    uint8_t postProcessingTail[108];
    float occlusionScore;
    // The occlusion results from their output-present flag on.
    uint8_t occlusionTail[44];
    char occlusionResultsVersion[8];
    uint8_t reserved1252[12];
    char occlusionLibraryVersion[8];
    uint8_t reserved1272[516];

    static constexpr auto kField = eCISPMetaDataField::Attention;
};
#pragma pack(pop)
static_assert(sizeof(sCIspMetaDataSharedAttention) == 1788);
inline constexpr uint32_t kAttentionEngagementNoAttention = 0x10;
ASSERT_OFFSET(sCIspMetaDataSharedAttention, attentionProcessed, 4);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, engagementStatus, 8);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, flags, 12);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, attentionScore, 16);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, occlusionGrid, 20);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, faceIndex, 596);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, glassesScore, 600);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, cropX, 604);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, angles, 612);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, landmarks, 628);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, resultsVersion, 724);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, libraryVersion, 744);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, resultsTail, 764);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, frameStatus, 972);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, occlusionBits, 980);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, arrivalTime, 1044);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, doneTime, 1052);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, netDuration, 1060);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, feedbackCode, 1068);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, gazeScore, 1072);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, postFlags, 1080);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, depthFrame, 1084);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, postProcessingTail, 1088);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, occlusionScore, 1196);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, occlusionTail, 1200);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, occlusionResultsVersion, 1244);
ASSERT_OFFSET(sCIspMetaDataSharedAttention, occlusionLibraryVersion, 1264);
