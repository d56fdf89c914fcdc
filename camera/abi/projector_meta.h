#pragma once

// The projector section (number 28) of a frame's host metadata: what the projector was set to
// for the frame, its temperatures (degrees C x 32, truncated) and the errors found since the last
// frame. The control half is written when the frame's buffer is taken, the error half when the
// frame is done.

#include <cstdint>

#include "camera/abi/layout.h"

struct sProjectorMetaSection {
    uint16_t header;  // kHeader
    uint16_t fired;
    uint16_t illuminationClass;  // 8 dark, 3 dot pattern, 1 flood
    uint16_t position;           // the frame within its run
    uint32_t reserved8;
    uint32_t pulseWidth;  // us
    uint32_t current[3];  // mA of groups 0-2
    uint16_t patternCode;
    uint16_t secondaryCode;
    int32_t idleNtc;
    int32_t activeNtc;
    int32_t idleDie;
    int32_t activeDie;
    int32_t standbyNtc;
    int32_t standbyDie;
    uint32_t current3;
    uint32_t current4;
    int32_t monitorTemp;
    uint16_t filler;
    uint8_t reserved70[2];
    uint32_t throttle;
    uint32_t errorWord1;
    uint32_t errorWord2;

    static constexpr uint16_t kHeader = 0x100a;
    static constexpr uint32_t kSection = 28;
};
static_assert(sizeof(sProjectorMetaSection) == 84);
ASSERT_OFFSET(sProjectorMetaSection, pulseWidth, 12);
ASSERT_OFFSET(sProjectorMetaSection, patternCode, 28);
ASSERT_OFFSET(sProjectorMetaSection, idleNtc, 32);
ASSERT_OFFSET(sProjectorMetaSection, standbyDie, 52);
ASSERT_OFFSET(sProjectorMetaSection, monitorTemp, 64);
ASSERT_OFFSET(sProjectorMetaSection, filler, 68);
ASSERT_OFFSET(sProjectorMetaSection, throttle, 72);
ASSERT_OFFSET(sProjectorMetaSection, errorWord2, 80);
