#pragma once

// The start of the host metadata's face section (section 35, 10032 bytes), written by face
// detection for each frame that asked for it, and read by the infrared exposure.

#include <cstdint>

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
