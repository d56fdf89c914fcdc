#pragma once

// The command payload of the algorithm-control filter. Every command frame's parameters start
// with the channel and a flag byte; the command's own argument record follows at byte 16.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "kfx/core/CIOObject.h"

namespace algocontrol {

inline constexpr int32_t kCmdCount = 219;  // Ids 0 to 218.

struct sCmdHead {
    uint64_t channel;
    uint8_t flag;  // Carried for the caller; no handler reads it.
    uint8_t reserved[7];
};
static_assert(sizeof(sCmdHead) == 16);
inline constexpr size_t kCmdArgBytes = kCmdParamBytes - sizeof(sCmdHead);

// The noise reducer's settings of one use case, as MBNRConfigGet returns them.
struct sIspMBNRConfigInfo {
    uint32_t mode;
    uint8_t chromaEn;
    uint8_t strength[5][2];  // Per level: luma, chroma.
};

// The size of the VIO pyramid's source, as PYRVIOOutputConfig returns it.
struct sPyrVioOutputConfigInfo {
    uint32_t width;
    uint32_t height;
};

// What the geometric-correction queries of the back end are asked about: the raw frame, the two
// correction words of its metadata, the back end's input rectangle as mapped, the caller's
// rectangle and the output size.
struct sAlgoCtrlMaxGDCStrengthGetConfig {
    uint32_t rawWidth, rawHeight;
    uint32_t gdcWord[2];
    sBTRect mapped;
    sBTRect rect;
    uint32_t outWidth, outHeight;
};
// The same, and the word that goes into the configuration before the valid rectangle is found.
struct sAlgoCtrlBESOutputValidRectGetConfig {
    sAlgoCtrlMaxGDCStrengthGetConfig geometry;
    uint32_t configWord;
};

// The property ids of PropertyWrite and PropertyRead.
enum eAlgoControlProperty : uint32_t {
    kPropVisOn = 0x802,
    kPropVisEff = 0x80B,
    kPropPdeEn = 0x1400,
    kPropDpmEn = 0x1401,
    kPropVisionAux = 0x1402,
    kPropSbsAux = 0x1403,
    kPropStaticClut = 0x1404,
    kPropFixedCropX = 0x1405,
    kPropFixedCropY = 0x1406,
    kPropSqrtToneCurve = 0x140B,
    kPropVisGdcBufferPath = 0x140C,
    kPropLtmMetaData = 0x140D,
    kPropLtmHold = 0x140E,
    kPropVisDynamicGdc = 0x140F,
    kPropRawResize = 0x1410,
    kPropKey = 0x1413,
    kPropRawResizeMode = 0x1414,
    kPropMsStep = 0x1415,
    kPropMsStepClear = 0x1416,
    kPropReprocToStill = 0x1417,
    kPropTrace = 0x1418,
    kPropOutStream3Hold = 0x1423,
};

}  // namespace algocontrol
