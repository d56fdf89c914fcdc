#pragma once

// The host's frames of the structured-light projector's channel commands (0x060d to 0x0628), each
// after the channel header. The host lays them out unaligned: the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

struct [[gnu::packed]] sCIspCmdChProjectorParams {  // 0x060d
    sCIspControllerCmdHdrCh hdr;
    uint8_t mode;  // 3: flood
    uint8_t reserved13;
    uint16_t lowCurrent;  // mA; 0 and 0xffff leave a current unset
    uint16_t highCurrent;
    uint16_t floodCurrent;
    uint32_t delay;
    uint32_t pulseWidth;  // us
};
static_assert(sizeof(sCIspCmdChProjectorParams) == 28);
ASSERT_OFFSET(sCIspCmdChProjectorParams, delay, 20);

struct [[gnu::packed]] sCIspCmdChProjectorPattern16 {  // 0x060e
    sCIspControllerCmdHdrCh hdr;
    uint16_t pattern[16];
};
static_assert(sizeof(sCIspCmdChProjectorPattern16) == 44);

struct [[gnu::packed]] sCIspCmdChProjectorTemperature {  // 0x0613, answered
    sCIspControllerCmdHdrCh hdr;
    uint32_t centiDegrees[7];  // x 100, truncated
};
static_assert(sizeof(sCIspCmdChProjectorTemperature) == 40);

struct [[gnu::packed]] sCIspCmdChProjectorLutEntry {  // 0x061b
    sCIspControllerCmdHdrCh hdr;
    uint32_t reserved12;
    uint16_t entry;
    uint8_t reserved18[6];
    uint32_t current[5];
    uint32_t delay[5];
    uint32_t pulseWidth[5];
};
static_assert(sizeof(sCIspCmdChProjectorLutEntry) == 84);
ASSERT_OFFSET(sCIspCmdChProjectorLutEntry, entry, 16);
ASSERT_OFFSET(sCIspCmdChProjectorLutEntry, current, 24);
ASSERT_OFFSET(sCIspCmdChProjectorLutEntry, delay, 44);
ASSERT_OFFSET(sCIspCmdChProjectorLutEntry, pulseWidth, 64);

struct [[gnu::packed]] sCIspCmdChProjectorLutAttr {  // 0x061c
    sCIspControllerCmdHdrCh hdr;
    uint32_t reserved12;
    uint16_t entry;
    uint16_t repeat;
    uint32_t attribute;  // 0x10000 loop start, 0x20000 loop end, 0x40000 the third marker
};
static_assert(sizeof(sCIspCmdChProjectorLutAttr) == 24);
ASSERT_OFFSET(sCIspCmdChProjectorLutAttr, attribute, 20);

struct [[gnu::packed]] sCIspCmdChProjectorSpec {  // 0x061d, answered
    sCIspControllerCmdHdrCh hdr;
    uint16_t version;  // 4097
    uint16_t hwVersion;
    uint32_t maxCurrent[5];      // uA
    uint32_t patternCurrent[5];  // uA
    uint32_t timing[5];
    uint16_t moduleBuild;
    uint16_t type;
};
static_assert(sizeof(sCIspCmdChProjectorSpec) == 80);
ASSERT_OFFSET(sCIspCmdChProjectorSpec, maxCurrent, 16);
ASSERT_OFFSET(sCIspCmdChProjectorSpec, patternCurrent, 36);
ASSERT_OFFSET(sCIspCmdChProjectorSpec, timing, 56);
ASSERT_OFFSET(sCIspCmdChProjectorSpec, moduleBuild, 76);

struct [[gnu::packed]] sCIspCmdChProjectorSequence16 {  // 0x061f
    sCIspControllerCmdHdrCh hdr;
    uint16_t index[16];
    uint16_t pattern[16];
};
static_assert(sizeof(sCIspCmdChProjectorSequence16) == 76);

struct [[gnu::packed]] sCIspCmdChProjectorRequest {  // 0x0622
    sCIspControllerCmdHdrCh hdr;
    uint32_t request;
    uint32_t argument;
    uint32_t answer[3];
};
static_assert(sizeof(sCIspCmdChProjectorRequest) == 32);

struct [[gnu::packed]] sCIspCmdChProjectorPattern64 {  // 0x0623
    sCIspControllerCmdHdrCh hdr;
    uint16_t pattern[64];
};
static_assert(sizeof(sCIspCmdChProjectorPattern64) == 140);

struct [[gnu::packed]] sCIspCmdChProjectorSequence64 {  // 0x0624
    sCIspControllerCmdHdrCh hdr;
    uint16_t index[64];
    uint16_t pattern[64];
};
static_assert(sizeof(sCIspCmdChProjectorSequence64) == 268);
ASSERT_OFFSET(sCIspCmdChProjectorSequence64, pattern, 140);

struct [[gnu::packed]] sCIspCmdChProjectorUsage {  // 0x0625, answered
    sCIspControllerCmdHdrCh hdr;
    uint16_t version;  // 1
    uint16_t reserved14;
    uint32_t word[12];
};
static_assert(sizeof(sCIspCmdChProjectorUsage) == 64);
