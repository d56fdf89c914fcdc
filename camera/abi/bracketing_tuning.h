#pragma once

// The host's bracketing tuning: for each frame of a bracket, by its place in the bracket, the
// noise-reduction and tone settings that replace the flow's own.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

inline constexpr size_t kBracketTuningRecords = 21;
inline constexpr size_t kBracketTuningMbnrLevels = 5;

struct sCIspBracketingTuningRecord {
    uint32_t tuningWord;  // The frame's tuning word.
    uint8_t tuningOn;     // The record's tuning is in force.
    uint8_t toneType;     // 0 the frame's own curve, 1 the square-root curve, 2 BT.709.
    uint8_t mbnrMode;     // 2 switches the multi-band noise reduction off.
    uint8_t rnfStrength;  // 128 is the flow's default.
    uint8_t dpcFlags[2];
    uint8_t selections[2];                              // Noise, colour.
    uint8_t mbnrStrength[kBracketTuningMbnrLevels][2];  // Per level: luma, chroma.
    uint8_t reserved22[30];
};
static_assert(sizeof(sCIspBracketingTuningRecord) == 52);
ASSERT_OFFSET(sCIspBracketingTuningRecord, mbnrStrength, 12);

struct sCIspBracketingTuningInfo {
    uint8_t count;  // Records in use, from the bracket's first frame.
    uint8_t reserved1[7];
    sCIspBracketingTuningRecord record[kBracketTuningRecords];
};
static_assert(sizeof(sCIspBracketingTuningInfo) == 1100);
ASSERT_OFFSET(sCIspBracketingTuningInfo, record, 8);
