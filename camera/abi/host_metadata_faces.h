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
