#pragma once

// The block-setting commands of the algorithm-control filter that reach a block driver or an
// engine at once: their argument records, each after the payload's channel and flag byte, and
// their handlers, which run in the filter's task.

#include <cstdint>

#include "camera/algocontrol/CAlgoControl.h"

namespace algocontrol::blockcmd {

struct sArgsFlag {
    uint8_t on;
};
struct sArgsPair8 {
    uint8_t first, second;
};
struct sArgsBias {
    uint16_t bias;
};
struct sArgsPoint {
    uint16_t x, y;
};
struct sArgsPointer {
    const void* data;
    uint64_t bytes;
};
// The host's lens-shading calibration; the handler answers in `status` (0 taken, -1 refused),
// since the block keeps reading the calibration only when it took it.
struct sArgsCalibration {
    const void* data;
    uint64_t bytes;
    int32_t status;
};
struct sArgsEnableMethod {
    uint32_t method;
    uint8_t enable;
};
struct sArgsWord {
    uint32_t value;
};
inline constexpr uint32_t kAlsCoefficients = 4;
struct sArgsPolynomial {
    int64_t coef[kAlsCoefficients];
    uint32_t value;
    uint8_t index;
    uint8_t count;
};
struct sArgsMsMbnr {
    uint32_t first, second, third;
    sMsMbnrMCacheConfigInfo info;  // The result.
};
struct sArgsLuxTable {
    uint32_t table;
    uint8_t la[26];   // sLATable
    uint8_t bias[8];  // sLATableBias
};
struct sArgsLuxTableGet {
    uint32_t table;
    void* la;    // The caller's sLATable.
    void* bias;  // The caller's sLATableBias.
};
struct sArgsTableMode {
    uint32_t table;
    uint32_t mode;
};
struct sArgsGamma {
    uint16_t* table;
    uint16_t start, component, count;
    uint8_t write;
};
struct sArgsCscSettings {
    uint32_t flowType;
    algocontrol::sCLRProcCSCSettings settings;
};
struct sArgsThumbnail {
    uint32_t generator;
    uint32_t input;
    uint16_t index;
    uint8_t enable;
};
struct sArgsPair16 {
    uint16_t a, b;
};
struct sArgsLocalHist {
    uint32_t input;
    uint16_t width, height;
};
struct sArgsSize {
    uint32_t size;  // The result.
};
struct sArgsHith {
    const sBTRect* thumbRect;
    const sBTRect* localHistRect;
    uint16_t thumbDownsample[2];
    uint16_t localHistBlock[2];
    uint8_t thumbEn[6];
    uint8_t localHistEn, globalHistEn;
};
struct sArgsLtmGrid {
    int32_t phaseX, phaseY;
    uint16_t blockWidth, blockHeight;
};

}  // namespace algocontrol::blockcmd

struct CAlgoControlBlockCmd {
    using sDescr = CAlgoControl::sDescr;
#define BLOCK_CMD(NAME) static void NAME(CAlgoControl& f, sDescr& d, uint8_t* args)
    BLOCK_CMD(CmdDPCEnable);
    BLOCK_CMD(CmdZeroBiasSet);
    BLOCK_CMD(CmdRNFEnable);
    BLOCK_CMD(CmdRNFOptCenterSet);
    BLOCK_CMD(CmdRNFRadiusScaleSet);
    BLOCK_CMD(CmdLsParamsFullImageSet);
    BLOCK_CMD(CmdALSEnableSet);
    BLOCK_CMD(CmdALSCOperationModeSet);
    BLOCK_CMD(CmdALSPolynomialTableSet);
    BLOCK_CMD(CmdALSTestPatternSet);
    BLOCK_CMD(CmdALS2ProfileSet);
    BLOCK_CMD(CmdALSFastmodeEnable);
    BLOCK_CMD(CmdFlashLSCEnable);
    BLOCK_CMD(CmdMsMBNRMCacheConfigGet);
    BLOCK_CMD(CmdCNFKnobSet);
    BLOCK_CMD(CmdLuxAdaptationTableSet);
    BLOCK_CMD(CmdLuxAdaptationTableGet);
    BLOCK_CMD(CmdLuxAdaptationInputModeSet);
    BLOCK_CMD(CmdLuxAdaptationInputModeGet);
    BLOCK_CMD(CmdLuxAdaptationOpModeSet);
    BLOCK_CMD(CmdGammaMemAccess);
    BLOCK_CMD(CmdCSCConfigSet);
    BLOCK_CMD(CmdThumbnailConfigSet);
    BLOCK_CMD(CmdThumbnailDownsampleSet);
    BLOCK_CMD(CmdLocalHistConfigSet);
    BLOCK_CMD(CmdLTMGridConfig);
    BLOCK_CMD(CmdLTMCompGainConfig);
    BLOCK_CMD(CmdHITHBufferSizeGet);
    BLOCK_CMD(CmdHITHStatConfig);
#undef BLOCK_CMD
};
