// Commands of the algorithm-control filter: the setters that other tasks call, and the one table
// that names every command id, the least payload it needs and the handler that serves it in the
// filter's task.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "camera/IspDrivers/CISPBESProcDrv.h"
#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/CISPFEStatsDrv.h"
#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/CAlgoControlBlockCmd.h"
#include "camera/algocontrol/CAlgoControlPost.h"
#include "camera/algocontrol/CAlgoControlStatCmd.h"
#include "camera/algocontrol/stat_coordinates.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/AlgoMisc/AlgoMisc.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/lens/vis/CVisCtrlDrv.h"
#include "camera/statistics/FEStatRecords.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

using namespace algocontrol;
using namespace algocontrol::post;

namespace {

// Argument records, each after the payload's channel and flag byte.
struct sArgsNone {};
// A byte and not a bool, because some senders put more than 0 or 1 in it: NFKnobSet sends a knob
// level and ClrProcOutputZoomUpdate passes on the value it is given.
struct sArgsFlag {
    uint8_t on;
};
// What the pair means depends on the command. For CNFEnable the second byte chooses the still or
// the other flag; for PDEEnable the two are the preview's and the still's enable.
struct sArgsTwoFlags {
    uint8_t first;
    uint8_t second;
};
struct sArgsWord {
    uint32_t value;
};
// Carries the address alone; the handler copies the bytes later, in the filter's task. The one
// command that writes through it, BracketingTuningGet, casts the const away in its handler.
struct sArgsPointer {
    const void* data;
};
struct sArgsDownstreamInit {
    CFlowBase* preview;
    CFlowBase* still;
    CIspEngineClient* engine;
};
// Used in both directions: a write sends the value, and a read sends the caller's present value
// and gets the answer in the same place.
struct sArgsProperty {
    uint32_t property;
    uint32_t value;  // The result of a read.
};
// The size is in bytes and is checked against the fixed buffer in CmdDPCTableSet. The capture type
// picks one of two tables, and the sensor mode is kept as the table's id.
struct sArgsDPCTable {
    const void* table;
    uint32_t size;
    uint32_t captureType;
    uint32_t sensorMode;
};
struct sArgsRNFStrength {
    uint32_t useCase;
    uint8_t strength;  // The result of a read.
};
struct sArgsMBNREnable {
    uint32_t mode;
    uint32_t useCase;
    uint8_t chroma;
};
struct sArgsCscCoeff {
    const int16_t* coeff;
    uint32_t flowType;
};
struct sArgsOutputSize {
    uint16_t width, height, extraLines, bufWidth, bufHeight;
    uint32_t output;
};
struct sArgsOutputFormat {
    uint32_t format, packType, output;
    uint8_t flag;
};
// A start frame of 0 with the enable set means at once; any other start frame makes the enable
// wait, as CmdOutputStreamEnable decides.
struct sArgsStreamEnable {
    uint32_t output;
    uint32_t startFrame;
    uint8_t enable;
};
// The order is fixed by TileGDCEnable: still enable, preview enable, still permit, preview permit.
// The handler copies the four bytes as they stand, and MaxInputTileLines reads the last two by
// index.
struct sArgsTileGDC {
    uint8_t flags[4];
};
struct sArgsGDCStrength {
    float preview, still;
};
// A null destination is not an error here: it withdraws a request made earlier.
struct sArgsHistCapture {
    uint32_t set;
    void* dst;
};
// The index is 0 to 15 for a window, or 0xFFFF, which passes the check but names no window to
// start from.
struct sArgsAF4FDWindow {
    uint32_t set;
    uint16_t index;
    uint16_t value;
};
struct sArgsMetaReq {
    uint32_t item;
    uint32_t useCase;
    uint8_t required;
};
struct sArgsManualEnable {
    uint32_t type, mode;
};
struct sArgsByte {
    uint8_t value;
};
// The general record for one byte in an array of the descriptor. The index can be a use case, a
// lux table or a vision output, and the array the handler is bound to sets its range.
struct sArgsAt {
    uint32_t index;
    uint8_t value;
};
// The index is not read by every handler: the FSCL crop has a single rectangle, and its sender
// fills in 0.
struct sArgsRectAt {
    sBTRect rect;
    uint32_t index;
};
struct sArgsPairAt {
    uint32_t index;
    uint8_t first, second;
};
struct sArgsSize16 {
    uint16_t width, height;
    uint32_t index;
};
struct sArgsTFConfig {
    uint16_t first, second;
    uint8_t cfgFlag;
};
struct sArgsEnableMode {
    uint32_t mode;  // Also a start frame, a component or a format.
    uint8_t enable;
};
// One byte goes to both statistics sets and the other six are copied as a block, so the size of
// the array has to match the descriptor's; CmdPhasePixelEnable asserts it at compile time.
struct sArgsPhasePixel {
    uint8_t statistics;  // the phase pixels of both statistics sets
    uint8_t pixels[6];
};
struct sArgsFour16 {
    uint16_t v[4];
};
struct sArgsFloat {
    float value;
};
// The black and white levels are given at the sensor's bit depth and are widened to 16 bits by the
// handler, which does not read the field named unused.
struct sArgsBLC {
    uint32_t colorChannel;
    uint32_t black0, black1, unused, white, bitDepth;
    uint16_t gain;
};
// The arrays travel whole whatever the count, so the record has one fixed size and the payload
// check covers it.
struct sArgsRnfKnobTable {
    uint16_t count;
    uint16_t gains[kRnfKnobGains];
    uint8_t knobs[kRnfKnobGains];
};
struct sArgsMBNRConfig {
    uint32_t useCase;
    uint8_t luma, chroma, level;
};
struct sArgsMBNRConfigGet {
    uint32_t useCase;
    sIspMBNRConfigInfo info;
};
struct sArgsPyrLevels {
    uint32_t levels;
    uint8_t enable, chroma;
};
// The scale is the request; width, height and status are the answer. A scale of 1024 is one to
// one, as the handler shifts it right by 10.
struct sArgsPyrVio {
    uint32_t width, height;
    uint16_t scale;
    int16_t status;
};
struct sArgsManualLTM {
    const void* data;
    uint16_t count;
    uint8_t enable;
};
struct sArgsSetFlag {
    uint32_t set;
    uint8_t on;
};
// Width and height are the whole input of the set; the handler also resets the set's crop to them.
struct sArgsSetSize {
    uint32_t set;
    uint32_t width, height;
};
struct sArgsSetShift {
    uint32_t set;
    uint8_t x, y;
};
struct sArgsSetSource {
    uint64_t source;
    uint32_t set;
    uint8_t enable;
};
struct sArgsCropScale {
    sBTRect rect;
    uint32_t set;
    uint16_t a;
    uint16_t b;
};
struct sArgsSetRect {
    sBTRect rect;
    uint32_t set;
    uint32_t index;
};
struct sArgsSetPair {
    uint32_t set;
    uint32_t dest, src;
};
struct sArgsSetRecord {
    uint32_t set;
    uint8_t record[kPdafSensorBytes];
};
struct sArgsRecord64 {
    uint8_t record[kLsParamsCroppedBytes];
};
struct sArgsPdafSensor {
    uint8_t record[kPdafSensorBytes];
};
// Sixteen words made of four parts of 5, 5, 3 and 3, laid end to end by CTFParamSet. The handler
// reads each one as a fixed-point number with 16 fraction bits.
struct sArgsCtfParam {
    uint32_t value[16];
};
// The statistics output configuration as its owner hands it over: two words, then a flag.
struct [[gnu::packed]] sStatsOutConfig {
    uint32_t words[2];
    uint8_t flag;
};
// Two words and a byte make 9 bytes only because the structure is packed. With ordinary padding it
// would be 12, and the copy in OutputStatsConfig would read three bytes past the end of the
// caller's record.
static_assert(sizeof(sStatsOutConfig) == kCFEStatsOutConfigBytes);
// The payload's own form of that configuration, with ordinary alignment and the set in front.
struct sArgsStatsOut {
    uint32_t set;
    uint32_t words[2];
    uint8_t flag;
};
struct sArgsFourWords {
    uint32_t value[4];
};
struct sArgsComponentEnable {
    uint32_t component;
    uint8_t enable;
};
struct sArgsComponentRegion {
    sBTRect rect;
    uint32_t component;
};
// The request and its result share the record, so the handler writes back the whole of it and the
// sender picks out the rectangle.
struct sArgsValidRect {
    sAlgoCtrlBESOutputValidRectGetConfig cfg;
    sCIspRect rect;  // The result.
};
struct sArgsMaxGDC {
    sAlgoCtrlMaxGDCStrengthGetConfig cfg;
    float strength;  // The result.
};
struct sArgsTileLines {
    uint32_t base;
    uint32_t lines;  // The result.
};
struct sArgsManualWB {
    const uint16_t* gains;
    uint8_t second;
};

}  // namespace

// clang-format off
const CAlgoControl::sCmdEntry CAlgoControl::kCmdTable[kCmdCount] = {
    /*   0 */ {"DownstreamInit", Least<sArgsDownstreamInit>(), true, &CAlgoControl::CmdDownstreamInit},
    /*   1 */ {"PropertyWrite", Least<sArgsProperty>(), true, &CAlgoControl::CmdPropertyWrite},
    /*   2 */ {"PropertyRead", Least<sArgsProperty>(), true, &CAlgoControl::CmdPropertyRead},
    /*   3 */ {"ComponentEnable", Least<sArgsComponentEnable>(), true, &CAlgoControl::CmdComponentEnable},
    /*   4 */ {"ComponentRegionSet", Least<sArgsComponentRegion>(), true, &CAlgoControl::CmdComponentRegionSet},
    /*   5 */ {"ComponentRegionSet", Least<sArgsComponentRegion>(), true, &CAlgoControl::CmdComponentRegionSet},
    /*   6 */ {"DPCEnable", Least<blockcmd::sArgsFlag>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdDPCEnable>},
    /*   7 */ {"DefectivePixelTableConfig", Least<sArgsDPCTable>(), true, &CAlgoControl::CmdDPCTableSet},
    /*   8 */ {"BLCConfig", Least<sArgsBLC>(), true, &CAlgoControl::CmdBLCConfig},
    /*   9 */ {"ZeroBiasSet", Least<blockcmd::sArgsBias>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdZeroBiasSet>},
    /*  10 */ {"OutputConfig", Least<sArgsNone>(), true, &CAlgoControl::CmdNoEffect},
    /*  11 */ {"RNFEnable", Least<blockcmd::sArgsFlag>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdRNFEnable>},
    /*  12 */ {"RNFOptCenterSet", Least<blockcmd::sArgsPoint>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdRNFOptCenterSet>},
    /*  13 */ {"RNFRadiusScaleSet", Least<blockcmd::sArgsBias>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdRNFRadiusScaleSet>},
    /*  14 */ {"RNFBinningModeSet", Least<sArgsTwoFlags>(), true, &CAlgoControl::CmdNoEffect},
    /*  15 */ {"RNFKnobGainAdaptationEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdStoreFlag<&sDescr::rnfKnobGainAdaptEn>},
    /*  16 */ {"RNFKnobGainAdaptationTableSet", Least<sArgsRnfKnobTable>(), true, &CAlgoControl::CmdRNFKnobGainTableSet},
    /*  17 */ {"RNFKnobGainAdaptationTableGet", Least<sArgsRnfKnobTable>(), true, &CAlgoControl::CmdRNFKnobGainTableGet},
    /*  18 */ {"RNFRadialGainsInit", Least<sArgsPointer>(), true, &CAlgoControl::CmdRNFRadialGainsInit},
    /*  19 */ {"RNFKnobSet", Least<sArgsByte>(), true, &CAlgoControl::CmdRNFKnobSet},
    /*  20 */ {"RNFKnobGet", Least<sArgsByte>(), true, &CAlgoControl::CmdRNFKnobGet},
    /*  21 */ {"RNFStrengthSet", Least<sArgsRNFStrength>(), true, &CAlgoControl::CmdRNFStrengthSet},
    /*  22 */ {"RNFStrengthGet", Least<sArgsRNFStrength>(), true, &CAlgoControl::CmdRNFStrengthGet},
    /*  23 */ {"HREnable", Least<sArgsAt>(), true, &CAlgoControl::CmdStoreAt<&sDescr::hrEn>},
    /*  24 */ {"FSCLCropSet", Least<sArgsRectAt>(), true, &CAlgoControl::CmdFSCLCropSet},
    /*  25 */ {"FSCLOutputSizeSet", Least<sArgsSize16>(), true, &CAlgoControl::CmdFSCLOutputSizeSet},
    /*  26 */ {"PDAFSensorSet", Least<sArgsPdafSensor>(), true, &CAlgoControl::CmdPDAFSensorSet},
    /*  27 */ {"LsParamsFullImageSet", Least<blockcmd::sArgsCalibration>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLsParamsFullImageSet>},
    /*  28 */ {"FlashLsParamsFullImageSet", Least<sArgsPointer>(), true, &CAlgoControl::CmdFlashLsParamsFullImageSet},
    /*  29 */ {"LSParamsCroppedImageSet", Least<sArgsRecord64>(), true, &CAlgoControl::CmdLSParamsCroppedImageSet},
    /*  30 */ {"LensShadingModeSet", Least<sArgsWord>(), true, &CAlgoControl::CmdLensShadingModeSet},
    /*  31 */ {"ALSEnableSet", Least<blockcmd::sArgsEnableMethod>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdALSEnableSet>},
    /*  32 */ {"ALSCOperationModeSet", Least<blockcmd::sArgsWord>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdALSCOperationModeSet>},
    /*  33 */ {"ALSPolynomialTableSet", Least<blockcmd::sArgsPolynomial>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdALSPolynomialTableSet>},
    /*  34 */ {"ALSTestPatternSet", Least<blockcmd::sArgsWord>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdALSTestPatternSet>},
    /*  35 */ {"ALS2ProfileSet", Least<blockcmd::sArgsPointer>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdALS2ProfileSet>},
    /*  36 */ {"ALSFastmodeEnable", Least<blockcmd::sArgsFlag>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdALSFastmodeEnable>},
    /*  37 */ {"FlashLSCEnable", Least<blockcmd::sArgsFlag>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdFlashLSCEnable>},
    /*  38 */ {"SBSEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdSBSEnable},
    /*  39 */ {"DualRsclEnable", Least<sArgsTwoFlags>(), true, &CAlgoControl::CmdDualRsclEnable},
    /*  40 */ {"MBNREnable", Least<sArgsMBNREnable>(), true, &CAlgoControl::CmdMBNREnable},
    /*  41 */ {"MBNRConfig", Least<sArgsMBNRConfig>(), true, &CAlgoControl::CmdMBNRConfig},
    /*  42 */ {"MBNRConfigGet", Least<sArgsMBNRConfigGet>(), true, &CAlgoControl::CmdMBNRConfigGet},
    /*  43 */ {"MsMBNRMCacheConfigGet", Least<blockcmd::sArgsMsMbnr>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdMsMBNRMCacheConfigGet>},
    /*  44 */ {"TFConfig", Least<sArgsTFConfig>(), true, &CAlgoControl::CmdTFConfig},
    /*  45 */ {"BufConfig", Least<sArgsWord>(), true, &CAlgoControl::CmdTFBufConfig},
    /*  46 */ {"TFEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdTFEnable},
    /*  47 */ {"TFTNRAverageEnable", Least<sArgsEnableMode>(), true, &CAlgoControl::CmdTNRAverageEnable},
    /*  48 */ {"TFTNRAverageFrameCountSet", Least<sArgsWord>(), true, &CAlgoControl::CmdTNRAverageFrameCountSet},
    /*  49 */ {"SHKnobSet", Least<sArgsAt>(), true, &CAlgoControl::CmdStoreAt<&sDescr::shKnob>},
    /*  50 */ {"SHKnobGet", Least<sArgsAt>(), true, &CAlgoControl::CmdGetAt<&sDescr::shKnob>},
    /*  51 */ {"NFKnobSet", Least<sArgsFlag>(), true, &CAlgoControl::CmdStoreFlag<&sDescr::nfKnob>},
    /*  52 */ {"NFKnobGet", Least<sArgsByte>(), true, &CAlgoControl::CmdGetByte<&sDescr::nfKnob>},
    /*  53 */ {"CNFKnobSet", Least<blockcmd::sArgsFlag>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdCNFKnobSet>},
    /*  54 */ {"CNFKnobGet", Least<sArgsByte>(), true, &CAlgoControl::CmdGetByte<&sDescr::cnfKnob>},
    /*  55 */ {"CNFEnable", Least<sArgsTwoFlags>(), true, &CAlgoControl::CmdCNFEnable},
    /*  56 */ {"LuxAdaptationSuspend", Least<sArgsAt>(), true, &CAlgoControl::CmdStoreAt<&sDescr::laSuspended>},
    /*  57 */ {"LuxAdaptationResume", Least<sArgsAt>(), true, &CAlgoControl::CmdStoreAt<&sDescr::laSuspended>},
    /*  58 */ {"LuxAdaptationTableSet", Least<blockcmd::sArgsLuxTable>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLuxAdaptationTableSet>},
    /*  59 */ {"LuxAdaptationTableGet", Least<blockcmd::sArgsLuxTableGet>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLuxAdaptationTableGet>},
    /*  60 */ {"LuxAdaptationInputModeSet", Least<blockcmd::sArgsWord>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLuxAdaptationInputModeSet>},
    /*  61 */ {"LuxAdaptationInputModeGet", Least<blockcmd::sArgsWord>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLuxAdaptationInputModeGet>},
    /*  62 */ {"LuxAdaptationOpModeSet", Least<blockcmd::sArgsTableMode>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLuxAdaptationOpModeSet>},
    /*  63 */ {"SubBlockLock", Least<sArgsEnableMode>(), true, &CAlgoControl::CmdSubBlockLock},
    /*  64 */ {"GammaMemAccess", Least<blockcmd::sArgsGamma>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdGammaMemAccess>},
    /*  65 */ {"CSCCoefficientsSet", Least<sArgsCscCoeff>(), true, &CAlgoControl::CmdCSCCoefficientsSet},
    /*  66 */ {"CSCConfigSet", Least<blockcmd::sArgsCscSettings>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdCSCConfigSet>},
    /*  67 */ {"ThumbnailConfigSet", Least<blockcmd::sArgsThumbnail>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdThumbnailConfigSet>},
    /*  68 */ {"ThumbnailDownsampleSet", Least<blockcmd::sArgsPair16>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdThumbnailDownsampleSet>},
    /*  69 */ {"LocalHistConfigSet", Least<blockcmd::sArgsLocalHist>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLocalHistConfigSet>},
    /*  70 */ {"LTMGridConfig", Least<blockcmd::sArgsLtmGrid>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLTMGridConfig>},
    /*  71 */ {"LTMRGBToneCurveEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdLTMRGBToneCurveEnable},
    /*  72 */ {"LTMCompGainConfig", Least<blockcmd::sArgsPair16>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdLTMCompGainConfig>},
    /*  73 */ {"LTMProcModeSet", Least<sArgsWord>(), true, &CAlgoControl::CmdLTMProcModeSet},
    /*  74 */ {"HITHBufferSizeGet", Least<blockcmd::sArgsSize>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdHITHBufferSizeGet>},
    /*  75 */ {"HITHStatConfig", Least<blockcmd::sArgsHith>(), true, &CAlgoControl::CmdOf<&CAlgoControlBlockCmd::CmdHITHStatConfig>},
    /*  76 */ {"CTFParamSet", Least<sArgsCtfParam>(), true, &CAlgoControl::CmdCTFParamSet},
    /*  77 */ {"SqrtToneCurveEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdSqrtToneCurveEnable},
    /*  78 */ {"LCEKnobSet", Least<sArgsAt>(), true, &CAlgoControl::CmdStoreAt<&sDescr::lceKnob>},
    /*  79 */ {"LCEKnobGet", Least<sArgsAt>(), true, &CAlgoControl::CmdGetAt<&sDescr::lceKnob>},
    /*  80 */ {"ClrProcOutputFormatSet", Least<sArgsEnableMode>(), true, &CAlgoControl::CmdClrProcOutputFormatSet},
    /*  81 */ {"ClrProcCropSet", Least<sArgsRectAt>(), true, &CAlgoControl::CmdClrProcCropSet},
    /*  82 */ {"ClrProcOutputEnable", Least<sArgsEnableMode>(), true, &CAlgoControl::CmdClrProcOutputEnable},
    /*  83 */ {"ClrProcOutputZoomUpdate", Least<sArgsFlag>(), true, &CAlgoControl::CmdClrProcOutputZoomUpdate},
    /*  84 */ {"BESOutputValidRectGet", Least<sArgsValidRect>(), true, &CAlgoControl::CmdBESOutputValidRectGet},
    /*  85 */ {"OutputSizeSet", Least<sArgsOutputSize>(), true, &CAlgoControl::CmdOutputSizeSet},
    /*  86 */ {"OutputFormatSet", Least<sArgsOutputFormat>(), true, &CAlgoControl::CmdOutputFormatSet},
    /*  87 */ {"ScalerCropSet", Least<sArgsRectAt>(), true, &CAlgoControl::CmdStoreRectAt<&sDescr::besCropReq>},
    /*  88 */ {"ChromaSampleOffsetSet", Least<sArgsPairAt>(), true, &CAlgoControl::CmdStorePairAt<&sDescr::chromaOffsetA, &sDescr::chromaOffsetB>},
    /*  89 */ {"Zoom1xCropSet", Least<sArgsRectAt>(), true, &CAlgoControl::CmdStoreRectAt<&sDescr::zoom1xCrop>},
    /*  90 */ {"VisAlgParamSet", Least<sArgsFourWords>(), true, &CAlgoControl::CmdVisAlgParamSet},
    /*  91 */ {"ScalerSharpnessKnobSet", Least<sArgsByte>(), true, &CAlgoControl::CmdScalerSharpnessKnobSet},
    /*  92 */ {"ScalerSharpnessKnobGet", Least<sArgsByte>(), true, &CAlgoControl::CmdScalerSharpnessKnobGet},
    /*  93 */ {"StripProcessingFrameCntGet", Least<sArgsWord>(), true, &CAlgoControl::CmdStripProcessingFrameCntGet},
    /*  94 */ {"OutputStreamEnable", Least<sArgsStreamEnable>(), true, &CAlgoControl::CmdOutputStreamEnable},
    /*  95 */ {"InterleaveSet", Least<sArgsFlag>(), true, &CAlgoControl::CmdStoreFlag<&sDescr::interleaveReq>},
    /*  96 */ {"AuxSclPyrConfig", Least<sArgsPyrLevels>(), true, &CAlgoControl::CmdAuxSclPyrConfig},
    /*  97 */ {"PYRVIOOutputConfig", Least<sArgsPyrVio>(), true, &CAlgoControl::CmdPyrVIOOutputConfigGet},
    /*  98 */ {"TileGDCEnable", Least<sArgsTileGDC>(), true, &CAlgoControl::CmdTileGDCEnable},
    /*  99 */ {"TileGDCStrengthSet", Least<sArgsGDCStrength>(), true, &CAlgoControl::CmdTileGDCStrengthSet},
    /* 100 */ {"MaxGDCStrengthGet", Least<sArgsMaxGDC>(), true, &CAlgoControl::CmdMaxGDCStrengthGet},
    /* 101 */ {"AuxSclCascadeEnable", Least<sArgsWord>(), true, &CAlgoControl::CmdAuxSclCascadeEnable},
    /* 102 */ {"YUVReplayEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdYUVReplayEnable},
    /* 103 */ {"MaxInputTileLinesGet", Least<sArgsTileLines>(), true, &CAlgoControl::CmdMaxInputTileLinesGet},
    /* 104 */ {"AEWindowSet", Least<statcmd::sArgsWindow>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAEWindowSet>},
    /* 105 */ {"AEWindowGet", Least<statcmd::sArgsWindow>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAEWindowGet>},
    /* 106 */ {"AEWindowEnable", Least<statcmd::sArgsWindowEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAEWindowEnable>},
    /* 107 */ {"AEPixelThresholdSet", Least<statcmd::sArgsThreshold>(), true, &CAlgoControl::CmdNoEffect},
    /* 108 */ {"AFWindowSet", Least<statcmd::sArgsWindow>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFWindowSet>},
    /* 109 */ {"AFWindowGet", Least<statcmd::sArgsWindow>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFWindowGet>},
    /* 110 */ {"AFWindowEnable", Least<statcmd::sArgsWindowEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFWindowEnable>},
    /* 111 */ {"AFWindowsSet", Least<statcmd::sArgsPointer>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFWindowsSet>},
    /* 112 */ {"AFPixelThresholdSet", Least<statcmd::sArgsThreshold>(), true, &CAlgoControl::CmdNoEffect},
    /* 113 */ {"AWBWindowSet", Least<statcmd::sArgsWindow>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAWBWindowSet>},
    /* 114 */ {"AWBWindowGet", Least<statcmd::sArgsWindow>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAWBWindowGet>},
    /* 115 */ {"AWBWindowEnable", Least<statcmd::sArgsWindowEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAWBWindowEnable>},
    /* 116 */ {"StatDPRConfig", Least<statcmd::sArgsDPR>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatDPRConfig>},
    /* 117 */ {"StatComponentEnable", Least<statcmd::sArgsComponent>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatComponentEnable>},
    /* 118 */ {"StatComponentRegionSet", Least<statcmd::sArgsComponent>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatComponentRegionSet>},
    /* 119 */ {"StatComponentRegionGet", Least<statcmd::sArgsComponent>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatComponentRegionGet>},
    /* 120 */ {"AWBAEPixelFilterSel", Least<statcmd::sArgsPixelSelect>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAWBAEPixelFilterSel>},
    /* 121 */ {"StatTilePixelFilterSel", Least<statcmd::sArgsPixelSelect>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatTilePixelFilterSel>},
    /* 122 */ {"StatTileIntervalSet", Least<statcmd::sArgsTile>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatTileIntervalSet>},
    /* 123 */ {"StatConfigGet", Least<statcmd::sArgsConfig>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatConfigGet>},
    /* 124 */ {"StatLSCConfig", Least<statcmd::sArgsLSC>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatLSCConfig>},
    /* 125 */ {"PixelFilterConfig", Least<statcmd::sArgsPixelFilter>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatPixelFilterConfig>},
    /* 126 */ {"StatBLCConfig", Least<statcmd::sArgsBlack>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatBLCConfig>},
    /* 127 */ {"StatIBLCConfig", Least<statcmd::sArgsBlack>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatIBLCConfig>},
    /* 128 */ {"StatAFIBLCConfig", Least<statcmd::sArgsBlack>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatAFIBLCConfig>},
    /* 129 */ {"StatCSCConfigSet", Least<statcmd::sArgsCSC>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatCSCConfigSet>},
    /* 130 */ {"StatCSCConfigGet", Least<statcmd::sArgsCSC>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatCSCConfigGet>},
    /* 131 */ {"StatCSC2ConfigSet", Least<statcmd::sArgsCSC2>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatCSC2ConfigSet>},
    /* 132 */ {"StatCSC2ConfigGet", Least<statcmd::sArgsCSC2>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatCSC2ConfigGet>},
    /* 133 */ {"StatColorHistConfigSet", Least<statcmd::sArgsColorHist>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatColorHistConfigSet>},
    /* 134 */ {"StatColorHistConfigGet", Least<statcmd::sArgsColorHist>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatColorHistConfigGet>},
    /* 135 */ {"StatCSCGammaSet", Least<statcmd::sArgsTable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatCSCGammaSet>},
    /* 136 */ {"StatHist0ConfigSet", Least<statcmd::sArgsHist0>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatHist0ConfigSet>},
    /* 137 */ {"StatHist0ConfigGet", Least<statcmd::sArgsPointer>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatHist0ConfigGet>},
    /* 138 */ {"StatHist1ConfigSet", Least<statcmd::sArgsHist1>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatHist1ConfigSet>},
    /* 139 */ {"StatHist1ConfigGet", Least<statcmd::sArgsPointer>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatHist1ConfigGet>},
    /* 140 */ {"StatPixelOutputConfig", Least<sArgsSetPair>(), true, &CAlgoControl::CmdStatRawOutputConfig},
    /* 141 */ {"StatInputSizeConfig", Least<sArgsSetSize>(), true, &CAlgoControl::CmdStatInputSizeConfig},
    /* 142 */ {"StatColorHistCapture", Least<sArgsHistCapture>(), true, &CAlgoControl::CmdStatColorHistCapture},
    /* 143 */ {"AF4FDWindowSet", Least<sArgsAF4FDWindow>(), true, &CAlgoControl::CmdAF4FDWindowSet},
    /* 144 */ {"StatCropScaleWindowSet", Least<sArgsCropScale>(), true, &CAlgoControl::CmdStatCropScaleWindowSet},
    /* 145 */ {"AF2DFilterCoefSet", Least<statcmd::sArgsFilter2D>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAF2DFilterCoefSet>},
    /* 146 */ {"AF2DFilterCoefGet", Least<statcmd::sArgsFilter2D>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAF2DFilterCoefGet>},
    /* 147 */ {"StatThumbnailConfigSet", Least<statcmd::sArgsThumbnail>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatThumbnailConfigSet>},
    /* 148 */ {"StatThumbnailDownsampleSet", Least<statcmd::sArgsPair16>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatThumbnailDownsampleSet>},
    /* 149 */ {"StatLocalhistConfigSet", Least<statcmd::sArgsLocalHist>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatLocalhistConfigSet>},
    /* 150 */ {"AFHorzFiltCoefSet", Least<statcmd::sArgsHorzCoef>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFHorzFiltCoefSet>},
    /* 151 */ {"AFHorzFiltEnableSet", Least<statcmd::sArgsBytes>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFHorzFiltEnableSet>},
    /* 152 */ {"AFHorzFiltSumModeSet", Least<statcmd::sArgsHorzSumMode>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFHorzFiltSumModeSet>},
    /* 153 */ {"AFHorzFiltThdSet", Least<statcmd::sArgsFour16>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFHorzFiltThdSet>},
    /* 154 */ {"AFWindow4BracketCaptureSet", Least<sArgsSetRect>(), true, &CAlgoControl::CmdAFWindow4BracketCaptureSet},
    /* 155 */ {"FPNSConfigSet", Least<statcmd::sArgsFPNS>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdFPNSConfigSet>},
    /* 156 */ {"FPNSSizeSet", Least<statcmd::sArgsFPNSSize>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdFPNSSizeSet>},
    /* 157 */ {"StatLocalHistMetaDataEnable", Least<sArgsSetFlag>(), true, &CAlgoControl::CmdStatLocalHistMetaDataEnable},
    /* 158 */ {"StatSlinMemSet", Least<statcmd::sArgsTable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatSlinMemSet>},
    /* 159 */ {"AFFloatingWindowSet", Least<statcmd::sArgsMask>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFFloatingWindowSet>},
    /* 160 */ {"OutputStatsConfig", Least<sArgsStatsOut>(), true, &CAlgoControl::CmdStatsOutputConfig},
    /* 161 */ {"StatDecimationConfig", Least<sArgsSetShift>(), true, &CAlgoControl::CmdStatDecimationConfig},
    /* 162 */ {"AF4FDEnableSet", Least<sArgsSetFlag>(), true, &CAlgoControl::CmdAF4FDEnableSet},
    /* 163 */ {"StatDecimationClipPreserveSet", Least<statcmd::sArgsEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatDecimationClipPreserveSet>},
    /* 164 */ {"AFBayerYSumModeSet", Least<statcmd::sArgsMask>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFBayerYSumModeSet>},
    /* 165 */ {"AFSumEnableSet", Least<statcmd::sArgsEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFSumEnableSet>},
    /* 166 */ {"AFSum2EnableSet", Least<statcmd::sArgsEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFSum2EnableSet>},
    /* 167 */ {"AFCountValidPixEnableSet", Least<statcmd::sArgsEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFCountValidPixEnableSet>},
    /* 168 */ {"AFCamYSumModeSet", Least<statcmd::sArgsMask>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFCamYSumModeSet>},
    /* 169 */ {"AFCamYOutputFunctionSet", Least<statcmd::sArgsBytes>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFCamYOutputFunctionSet>},
    /* 170 */ {"AFBayerYOutputFunctionSet", Least<statcmd::sArgsBytes>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdAFBayerYOutputFunctionSet>},
    /* 171 */ {"AFWindow4BracketCaptureConfigured", Least<sArgsSetFlag>(), true, &CAlgoControl::CmdAFWindow4BracketCaptureConfigured},
    /* 172 */ {"StatPDPInfoSet", Least<sArgsSetRecord>(), true, &CAlgoControl::CmdStatPdpInfoSet},
    /* 173 */ {"StatEnable", Least<sArgsSetFlag>(), true, &CAlgoControl::CmdStatEnable},
    /* 174 */ {"StatZoomUpdate", Least<statcmd::sArgsZoom>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatZoomUpdate>},
    /* 175 */ {"RawAvgModeEnable", Least<sArgsSetFlag>(), true, &CAlgoControl::CmdRawAvgModeEnable},
    /* 176 */ {"StatTileSetup", Least<statcmd::sArgsTile>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatTileSetup>},
    /* 177 */ {"StatAFTileSetup", Least<statcmd::sArgsTile>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdStatAFTileSetup>},
    /* 178 */ {"ReProcessingGo", Least<sArgsNone>(), true, &CAlgoControl::CmdReProcessingGo},
    /* 179 */ {"FDEnable", Least<statcmd::sArgsFDEnable>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdFDEnable>},
    /* 180 */ {"SetFDOutputSize", Least<statcmd::sArgsFDOutputSize>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdSetFDOutputSize>},
    /* 181 */ {"SetFDCropRegion", Least<statcmd::sArgsFDCropRegion>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdSetFDCropRegion>},
    /* 182 */ {"GetFDMapSize", Least<statcmd::sArgsFDMapSize>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdGetFDMapSize>},
    /* 183 */ {"QueryFDMapSize", Least<statcmd::sArgsFDQueryMapSize>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdQueryFDMapSize>},
    /* 184 */ {"BEIFPixelFormatSet", Least<statcmd::sArgsBEIFFormat>(), true, &CAlgoControl::CmdOf<&CAlgoControlStatCmd::CmdBEIFPixelFormatSet>},
    /* 185 */ {"FDSuspend", sizeof(sCmdFDSuspend), false, &CAlgoControl::CmdFDSuspend},
    /* 186 */ {"VisionResEnable", Least<sArgsAt>(), true, &CAlgoControl::CmdStoreAt<&sDescr::visionResEn>},
    /* 187 */ {"VisionResCropSet", Least<sArgsRectAt>(), true, &CAlgoControl::CmdStoreRectAt<&sDescr::visionResCrop>},
    /* 188 */ {"VisionResSizeSet", Least<sArgsSize16>(), true, &CAlgoControl::CmdVisionResSizeSet},
    /* 189 */ {"PDEEnable", Least<sArgsTwoFlags>(), true, &CAlgoControl::CmdPDEEnable},
    /* 190 */ {"SuspendAWB", Least<sArgsFlag>(), true, &CAlgoControl::CmdSuspendAWB},
    /* 191 */ {"MSControlEnable", sizeof(sCmdMSControlEnable), false, &CAlgoControl::CmdMSControlEnable},
    /* 192 */ {"SlaveCameraProcessingConfig", Least<sArgsWord>(), true, &CAlgoControl::CmdSlaveCameraProcessingConfig},
    /* 193 */ {"CameraProcessingConfig", Least<sArgsWord>(), true, &CAlgoControl::CmdCameraProcessingConfig},
    /* 194 */ {"LTMMetaDataConfig", Least<sArgsFlag>(), true, &CAlgoControl::CmdStoreFlag<&sDescr::ltmMetaDataEn>},
    /* 195 */ {"AF4FDSourceSet", Least<sArgsSetSource>(), true, &CAlgoControl::CmdAF4FDSourceSet},
    /* 196 */ {"AF4FDSourceGet", Least<sArgsSetSource>(), true, &CAlgoControl::CmdAF4FDSourceGet},
    /* 197 */ {"TFStop", Least<sArgsNone>(), true, &CAlgoControl::CmdTFStop},
    /* 198 */ {"PhasePixelEnable", Least<sArgsPhasePixel>(), true, &CAlgoControl::CmdPhasePixelEnable},
    /* 199 */ {"RawPDPEnable", Least<sArgsByte>(), true, &CAlgoControl::CmdRawPDPEnable},
    /* 200 */ {"KeyPointConfigSet", Least<sArgsFour16>(), true, &CAlgoControl::CmdKeyPointConfigSet},
    /* 201 */ {"KeyPointEnableSet", Least<sArgsFlag>(), true, &CAlgoControl::CmdStoreFlag<&sDescr::Key>},
    /* 202 */ {"KeyPointConfigGet", Least<sArgsFour16>(), true, &CAlgoControl::CmdKeyPointConfigGet},
    /* 203 */ {"KeyPointEnableGet", Least<sArgsFlag>(), true, &CAlgoControl::CmdKeyPointEnableGet},
    /* 204 */ {"SetMetaDataRequired", Least<sArgsMetaReq>(), true, &CAlgoControl::CmdSetMetaDataRequired},
    /* 205 */ {"WaitOutputStreamChangeReady", Least<sArgsNone>(), true, &CAlgoControl::CmdWaitOutputStreamChangeReady},
    /* 206 */ {"ManualControlEnable", Least<sArgsManualEnable>(), true, &CAlgoControl::CmdManualControlEnable},
    /* 207 */ {"ManualControlConfigWB", Least<sArgsManualWB>(), true, &CAlgoControl::CmdManualControlConfigWB},
    /* 208 */ {"ManualControlConfigCCM", Least<sArgsPointer>(), true, &CAlgoControl::CmdManualControlConfigCCM},
    /* 209 */ {"ManualControlConfigGTC", Least<sArgsPointer>(), true, &CAlgoControl::CmdManualControlConfigGTC},
    /* 210 */ {"ManualControlConfigLTM", Least<sArgsManualLTM>(), true, &CAlgoControl::CmdManualControlConfigLTM},
    /* 211 */ {"ManualControlConfigLTMGTC", Least<sArgsPointer>(), true, &CAlgoControl::CmdManualControlConfigLTMGTC},
    /* 212 */ {"BracketingTuningSet", Least<sArgsPointer>(), true, &CAlgoControl::CmdBracketingTuningSet},
    /* 213 */ {"BracketingTuningGet", Least<sArgsPointer>(), true, &CAlgoControl::CmdBracketingTuningGet},
    /* 214 */ {"PDCRawEnable", Least<sArgsTwoFlags>(), true, &CAlgoControl::CmdStoreBoth<&sDescr::pdcRawEn>},
    /* 215 */ {"FPCDataEnable", Least<sArgsTwoFlags>(), true, &CAlgoControl::CmdStoreBoth<&sDescr::fpcDataEn>},
    /* 216 */ {"AEMasterSlaveRatioSet", Least<sArgsFloat>(), true, &CAlgoControl::CmdAEMasterSlaveRatioSet},
    /* 217 */ {"Reset", Least<sArgsNone>(), true, &CAlgoControl::CmdReset},
    /* 218 */ {"VIOEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdVIOEnable},
};
// clang-format on

const char* CAlgoControl::CommandName(int32_t id) {
    // The id is signed, so both ends are tested before it indexes the table. An unknown id gives
    // null, which a caller that prints the name has to expect.
    return id >= 0 && id < kCmdCount ? kCmdTable[id].name : nullptr;
}

size_t CAlgoControl::CommandLeastBytes(int32_t id) {
    // Answers 0 for an unknown id, so the result alone does not say that the command exists.
    return id >= 0 && id < kCmdCount ? kCmdTable[id].leastBytes : 0;
}

bool CAlgoControl::CommandServed(int32_t id) {
    // True for ids bound to CmdNoEffect as well: served means that a handler is present, not that
    // it changes something.
    return id >= 0 && id < kCmdCount && kCmdTable[id].handler != nullptr;
}

// ---- Dispatch, in the filter's task ------------------------------------------------------------

unsigned long CAlgoControl::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                         void* params) {
    // The checks run in a fixed order, id, handler, length, channel, since each later one relies
    // on those before. A refusal is logged at error level and returns 0, the same value as a
    // command that was served, so the caller cannot tell the two apart by it.
    const bool log = DbgLevelGet() >= kDbgLevelError;
    if (id >= static_cast<unsigned long>(kCmdCount)) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "unexpted command=%ld",
                           static_cast<long>(id));
        return 0;
    }
    // The id is known to be inside the table here; doing this before the range test would read
    // past its end.
    const sCmdEntry& entry = kCmdTable[id];
    if (!entry.handler) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "%s (id %lu) is not served",
                           entry.name, id);
        return 0;
    }
    // A command message from a pipe brings its own length; one too short for its record would
    // be read past its end.
    if (paramBytes < entry.leastBytes || paramBytes > kCmdParamBytes) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "%s: payload of %lu bytes, %u needed", entry.name, paramBytes,
                           entry.leastBytes);
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(params);
    // Two commands in the table are not per channel, FDSuspend and MSControlEnable. Their payload
    // begins directly with the record and has no channel head; channel 0's descriptor is passed
    // just to fit the signature, and neither handler uses it.
    if (!entry.perChannel) {
        (this->*entry.handler)(pChDescr[0], bytes);
        return 0;
    }
    // Copied out of the payload and not read through a cast pointer, because the bytes carry no
    // promise of alignment. The length check above has to come first.
    sCmdHead head;
    std::memcpy(&head, bytes, sizeof(head));
    // The channel comes from the payload and is about to index pChDescr, so it is tested here once
    // for the per-channel handlers, which then use the descriptor without a check of their own.
    if (head.channel >= m_channelCountAll) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "%s: no channel %llu", entry.name,
                           static_cast<unsigned long long>(head.channel));
        return 0;
    }
    (this->*entry.handler)(pChDescr[head.channel], bytes + sizeof(sCmdHead));
    return 0;
}

// Returns nothing, so a void handler can log and leave in one statement. It gives up no resource
// and undoes no change; handlers call it before they store anything the refused index would
// address.
void CAlgoControl::LogRefused(const sDescr& d, const char* what, uint32_t value) const {
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "ch=%llu, %s %u out of range",
                       static_cast<unsigned long long>(d.channelIndex), what, value);
}

// ---- Posting, in the caller's task -------------------------------------------------------------

int CAlgoControl::DownstreamInit(size_t ch, CFlowBase* preview, CFlowBase* still,
                                 CIspEngineClient* engine) {
    // The three pointers are passed as they are and the descriptor keeps them, so the flows and
    // the engine must live as long as the channel uses them.
    sArgsDownstreamInit a{preview, still, engine};
    return PostCmd(kAlgoCmdDownstreamInit, ch, 1, a);
}
int CAlgoControl::PropertyWrite(size_t ch, uint32_t property, uint32_t value) {
    sArgsProperty a{property, value};
    return PostCmd(kAlgoCmdPropertyWrite, ch, 1, a);
}
int CAlgoControl::PropertyRead(size_t ch, uint32_t property, uint32_t* value) {
    // The caller's value is sent along because the handler leaves it alone for a property it
    // cannot read. With a null pointer 0 is sent and the answer is dropped.
    sArgsProperty a{property, value ? *value : 0};
    if (const int rc = PostCmd(kAlgoCmdPropertyRead, ch, 1, a); rc != 0)
        return rc;
    if (value)
        *value = a.value;
    return 0;
}
int CAlgoControl::DPCEnable(size_t ch, bool enable, uint8_t flag) {
    // Builds the record type of this source, while the handler in the block commands reads
    // blockcmd::sArgsFlag. The two must keep the same layout; RNFEnable relies on this too.
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdDPCEnable, ch, flag, a);
}
int CAlgoControl::DefectivePixelTableConfig(size_t ch, const void* table, uint32_t size,
                                            uint32_t captureType, uint32_t sensorMode) {
    // The table is copied by the handler and not here, so the caller's memory has to stay valid
    // until the command has been served.
    sArgsDPCTable a{table, size, captureType, sensorMode};
    return PostCmd(kAlgoCmdDefectivePixelTableConfig, ch, 1, a);
}
int CAlgoControl::RNFStrengthSet(size_t ch, uint8_t strength, uint32_t useCase) {
    sArgsRNFStrength a{useCase, strength};
    return PostCmd(kAlgoCmdRNFStrengthSet, ch, 1, a);
}
int CAlgoControl::RNFStrengthGet(size_t ch, uint8_t* strength, uint32_t useCase) {
    // The strength starts at 0, and that is what the caller receives when the handler refuses the
    // use case, since a refusal leaves the payload as it was.
    sArgsRNFStrength a{useCase, 0};
    if (const int rc = PostCmd(kAlgoCmdRNFStrengthGet, ch, 1, a); rc != 0)
        return rc;
    if (strength)
        *strength = a.strength;
    return 0;
}
int CAlgoControl::SBSEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdSBSEnable, ch, 1, a);
}
int CAlgoControl::DualRsclEnable(size_t ch, bool first, bool second) {
    sArgsTwoFlags a{first, second};
    return PostCmd(kAlgoCmdDualRsclEnable, ch, 1, a);
}
int CAlgoControl::MBNREnable(size_t ch, uint32_t mode, bool chroma, uint32_t useCase) {
    // The record's order differs from the parameters': the use case comes before the chroma flag.
    sArgsMBNREnable a{mode, useCase, chroma};
    return PostCmd(kAlgoCmdMBNREnable, ch, 1, a);
}
int CAlgoControl::CSCCoefficientsSet(size_t ch, const int16_t* coeff, uint32_t flowType,
                                     uint8_t flag) {
    sArgsCscCoeff a{coeff, flowType};
    return PostCmd(kAlgoCmdCSCCoefficientsSet, ch, flag, a);
}
int CAlgoControl::LTMRGBToneCurveEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdLTMRGBToneCurveEnable, ch, 1, a);
}
int CAlgoControl::SqrtToneCurveEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdSqrtToneCurveEnable, ch, 1, a);
}
int CAlgoControl::OutputSizeSet(size_t ch, uint16_t width, uint16_t height, uint16_t extraLines,
                                uint16_t bufWidth, uint16_t bufHeight, uint32_t output) {
    sArgsOutputSize a{width, height, extraLines, bufWidth, bufHeight, output};
    return PostCmd(kAlgoCmdOutputSizeSet, ch, 1, a);
}
int CAlgoControl::OutputFormatSet(size_t ch, uint32_t format, uint32_t packType, uint32_t output,
                                  uint8_t flag) {
    // The flag here is part of the output's format and travels inside the record. The payload's
    // own flag byte is the constant 1 in the call below, unlike setters such as DPCEnable that
    // hand theirs to PostCmd.
    sArgsOutputFormat a{format, packType, output, flag};
    return PostCmd(kAlgoCmdOutputFormatSet, ch, 1, a);
}
int CAlgoControl::OutputStreamEnable(size_t ch, uint32_t output, bool enable, uint32_t startFrame) {
    sArgsStreamEnable a{output, startFrame, enable};
    return PostCmd(kAlgoCmdOutputStreamEnable, ch, 1, a);
}
int CAlgoControl::TileGDCEnable(size_t ch, bool stillEn, bool previewEn, bool stillPermit,
                                bool previewPermit) {
    // Still comes before preview in both pairs. The handler stores the bytes by position, so
    // swapping two of them here would silently swap what they switch.
    sArgsTileGDC a{{stillEn, previewEn, stillPermit, previewPermit}};
    return PostCmd(kAlgoCmdTileGDCEnable, ch, 1, a);
}
int CAlgoControl::TileGDCStrengthSet(size_t ch, float preview, float still) {
    sArgsGDCStrength a{preview, still};
    return PostCmd(kAlgoCmdTileGDCStrengthSet, ch, 1, a);
}
int CAlgoControl::AuxSclCascadeEnable(size_t ch, uint32_t enable) {
    sArgsWord a{enable};
    return PostCmd(kAlgoCmdAuxSclCascadeEnable, ch, 1, a);
}
int CAlgoControl::YUVReplayEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdYUVReplayEnable, ch, 1, a);
}
int CAlgoControl::StatColorHistCapture(size_t ch, uint32_t set, void* dst) {
    sArgsHistCapture a{set, dst};
    // Turns milliseconds into ticks, multiplying in 64 bits so that the product cannot wrap: at
    // 100 ticks a second, 250 ms gives 25 ticks.
    const int wait =
        static_cast<int>(uint64_t{kColorHistCaptureWaitMs} * kfx::os::TicksPerSecond() / 1000);
    // A short wait on a coarse clock can round down to 0 ticks, so at least one tick is asked for.
    // The handler holds the command until a frame has filled the buffer, so this call returns with
    // the data in place or with the timeout.
    const int rc = PostCmd(kAlgoCmdStatColorHistCapture, ch, 1, a, std::max(wait, 1));
    if (rc != kCmdTimedOut)
        return rc;
    // No frame came in time: the request is withdrawn, so that no later frame writes to the
    // caller's buffer and the next capture waits for a frame of its own.
    CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                   "colour histogram of channel %zu: no frame in %u ms\n", ch,
                   kColorHistCaptureWaitMs);
    // A null destination is the handler's sign to clear the request and release the held command.
    // It is posted as a command too, so it runs in the filter's task in turn with the others.
    sArgsHistCapture withdraw{set, nullptr};
    PostCmd(kAlgoCmdStatColorHistCapture, ch, 1, withdraw);
    // The timeout is what the caller learns; the result of the withdrawal is not looked at.
    return rc;
}
int CAlgoControl::AF4FDWindowSet(size_t ch, uint32_t set, uint16_t index, uint16_t value,
                                 uint8_t flag) {
    sArgsAF4FDWindow a{set, index, value};
    return PostCmd(kAlgoCmdAF4FDWindowSet, ch, flag, a);
}
int CAlgoControl::SuspendAWB(size_t ch, bool suspend) {
    sArgsFlag a{suspend};
    return PostCmd(kAlgoCmdSuspendAWB, ch, 1, a);
}
int CAlgoControl::SlaveCameraProcessingConfig(size_t ch, uint32_t mode) {
    sArgsWord a{mode};
    return PostCmd(kAlgoCmdSlaveCameraProcessingConfig, ch, 1, a);
}
int CAlgoControl::CameraProcessingConfig(size_t ch, uint32_t mode) {
    sArgsWord a{mode};
    return PostCmd(kAlgoCmdCameraProcessingConfig, ch, 1, a);
}
int CAlgoControl::SetMetaDataRequired(size_t ch, uint32_t item, bool required, uint32_t useCase) {
    // Keeps the low 16 bits of the item, so 0x10005 is sent as 5. The handler then turns the item
    // into one bit of a 64-bit mask.
    sArgsMetaReq a{item & 0xFFFF, useCase, required};
    return PostCmd(kAlgoCmdSetMetaDataRequired, ch, 1, a);
}
int CAlgoControl::WaitOutputStreamChangeReady(size_t ch) {
    sArgsNone a;
    return PostCmd(kAlgoCmdWaitOutputStreamChangeReady, ch, 1, a);
}
int CAlgoControl::ManualControlEnable(size_t ch, uint32_t type, uint32_t mode) {
    sArgsManualEnable a{type, mode};
    return PostCmd(kAlgoCmdManualControlEnable, ch, 1, a);
}
int CAlgoControl::ManualControlConfigWB(size_t ch, const uint16_t* gains, bool second) {
    // The gains travel by address and the handler reads three of them, so the array needs at least
    // three entries.
    sArgsManualWB a{gains, second};
    return PostCmd(kAlgoCmdManualControlConfigWB, ch, 1, a);
}
int CAlgoControl::ManualControlConfigCCM(size_t ch, const int16_t* matrix) {
    sArgsPointer a{matrix};
    return PostCmd(kAlgoCmdManualControlConfigCCM, ch, 1, a);
}
int CAlgoControl::ManualControlConfigGTC(size_t ch, const uint16_t* curve) {
    sArgsPointer a{curve};
    return PostCmd(kAlgoCmdManualControlConfigGTC, ch, 1, a);
}
int CAlgoControl::Reset(size_t ch) {
    sArgsNone a;
    return PostCmd(kAlgoCmdReset, ch, 1, a);
}

// ---- Handlers, in the filter's task ------------------------------------------------------------

void CAlgoControl::CmdDownstreamInit(sDescr& d, uint8_t* args) {
    // The flows and the engine client are stored first, then the hardware drivers are created,
    // then the processing pipe is set up. The trace event marks the point between the last two
    // steps, so it has to stay there to mean that the drivers exist.
    const auto a = ArgsOf<sArgsDownstreamInit>(args);
    d.pPreviewFlow = a.preview;
    d.pStillFlow = a.still;
    d.pIspEngClient = a.engine;
    CreateHWDriver(d.channelIndex);
    TraceEvent(FWMARK_EVENT_HWDriverCreated);
    ProcessingPipeInit(d.channelIndex);
}

// The distortion driver's word for "keep this pair of the debug crop as it is".
constexpr uint32_t kDistUnchanged = 0xFFFFFFFF;

// The properties that store into a member: a write keeps the value (a flag: whether it is
// non-zero), a read answers what is kept, unless the row is write-only; a read of a write-only
// property leaves the value as the caller gave it, as one of an unknown id does. A row names one
// member; the preview's detection flag also sets the still's.
struct CAlgoControl::sPropertyRow {
    uint32_t property;
    // The member pointers default to null, so a row names just the ones it has and the code tests
    // each before a write. A row may carry two of them, as the preview and still detection flags
    // do.
    uint32_t sDescr::* value = nullptr;
    uint8_t sDescr::* flag = nullptr;
    uint8_t sDescr::* flagToo = nullptr;
    // Points into the filter and not into a channel's descriptor, so a write through it from one
    // channel holds for all of them.
    uint8_t CAlgoControl::* filterFlag = nullptr;
    bool writeOnly = false;
};

const CAlgoControl::sPropertyRow* CAlgoControl::PropertyRowFind(uint32_t property) {
    static constexpr sPropertyRow kRows[] = {
        {.property = kPropVisOn, .value = &sDescr::visOn},
        {.property = kPropVisEff, .value = &sDescr::visEff},
        {.property = kPropPdeEn, .flag = &sDescr::pdeEnPreview, .flagToo = &sDescr::pdeEnStill},
        {.property = kPropDpmEn, .flag = &sDescr::dpmEn},
        {.property = kPropVisionAux, .flag = &sDescr::visionAuxFlag},
        {.property = kPropSbsAux, .flag = &sDescr::sbsAuxFlag},
        {.property = kPropStaticClut, .flag = &sDescr::staticCLUTEn},
        {.property = kPropSqrtToneCurve, .flag = &sDescr::sqrtToneCurveEn, .writeOnly = true},
        {.property = kPropVisGdcBufferPath, .flag = &sDescr::visGdcBufferPath},
        {.property = kPropLtmMetaData, .flag = &sDescr::ltmMetaDataEn},
        {.property = kPropLtmHold, .flag = &sDescr::ltmHoldFlag},
        {.property = kPropVisDynamicGdc, .flag = &sDescr::visDynamicGdcTable},
        {.property = kPropRawResize, .flag = &sDescr::rawResize},
        {.property = kPropKey, .flag = &sDescr::Key},
        {.property = kPropRawResizeMode, .flag = &sDescr::rawResizeMode, .writeOnly = true},
        {.property = kPropReprocToStill,
         .filterFlag = &CAlgoControl::reprocToStillFlow,
         .writeOnly = true},
        {.property = kPropOutStream3Hold, .flag = &sDescr::outStream3Hold, .writeOnly = true},
    };
    // A plain search that returns null for an id without a row. The rows are static, so the
    // address handed out stays valid after the return.
    for (const auto& row : kRows)
        if (row.property == property)
            return &row;
    return nullptr;
}

void CAlgoControl::CmdPropertyWrite(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsProperty>(args);
    // Compares with zero and does not cast: a value of 256 gives 1 here, while its low byte alone
    // would be 0.
    const uint8_t on = a.value != 0;
    if (const sPropertyRow* row = PropertyRowFind(a.property)) {
        if (row->value)
            d.*row->value = a.value;
        if (row->flag)
            d.*row->flag = on;
        if (row->flagToo)
            d.*row->flagToo = on;
        if (row->filterFlag)
            this->*row->filterFlag = on;
    }
    // What a write does beyond its row. The vision effect is stored by its row and also goes to
    // the back-end's driver; the others are actions that store no value of their own (a clear, a
    // step, a trace bit, a driver call), so they have no row and a read leaves the value alone.
    switch (a.property) {
    case kPropVisOn:
        // The video stabilisation's enable and debug dump take bits 1 and 0.
        if (d.pVisCtrlDrv) {
            // The stored word keeps all its bits, but only two of them act here: 2 enables
            // stabilisation without the dump, 1 the dump without stabilisation, and 3 both.
            d.pVisCtrlDrv->Enable((a.value & 2u) != 0);
            d.pVisCtrlDrv->DebugDumpEnable((a.value & 1u) != 0);
        }
        break;
    case kPropVisEff:
        // The row has already kept the value in the descriptor, so a channel without a back-end
        // driver still answers a read with it.
        if (CISPBESProcDrv* bes = DriversOf(d.channelIndex).besProc)
            bes->VisionEffectSet(a.value);
        break;
    case kPropMsStepClear:
        // Clears the step hold and budget.
        d.msStepHold = d.msStepBudget = 0;
        // Both fields go to zero, so the next step write is taken as the start of a new run.
        break;
    case kPropMsStep:
        // Starts, advances or ends a multi-step run.
        if (!d.msStepHold) {
            // The first write only opens the run: it sets the hold and takes the low byte of the
            // value as the budget, and posts no event.
            d.msStepHold = 1;
            d.msStepBudget = static_cast<uint8_t>(a.value);
        } else if (d.msMode == 0) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "Not in multi-step processing mode!");
        } else if (State(&d) == kChHolding) {
            // A step write that finds the channel holding ends the run by emptying the budget; the
            // value written is not used.
            d.msStepBudget = 0;
        } else if (State(&d) == kChIdle) {
            // The event sent here is itself one step, so the budget keeps one less than the value:
            // writing 4 starts a step and leaves 3.
            Post(&d, kEvNextStep);
            d.msStepBudget = static_cast<uint8_t>(static_cast<uint8_t>(a.value) - 1);
        }
        break;
    // The value 101 has to be tested first. It is 0x65, whose upper four bits are not zero, so
    // without that test asking for help would set trace bit 5.
    case kPropTrace:
        // Prints the help, or sets or clears one trace bit.
        if (a.value == 101) {
            static const char* const kLines[] = {
                "debugging tracing control property value for different use cases:\n",
                "  0x10: stillCap\n",
                "  0x11: multiPass\n",
                "  0x12: cmd\n",
                "  0x13: io\n",
                "  0x14: gdc\n",
                "  0x15: depth\n",
                "  0x16: awbreflow\n",
                "  0x17: negStats\n",
                "  0x18: hdrScore\n"};
            for (const char* line : kLines)
                CLogger::Log("%s", line);
        } else if (a.value & 0xF0) {
            // The low four bits choose the trace bit and a non-zero upper half of the byte means
            // set: 0x12 sets bit 2, and 0x02 clears it in the branch below. The mask belongs to
            // the filter, so it covers every channel.
            traceMask |= 1u << (a.value & 15);
        } else {
            traceMask &= ~(1u << (a.value & 15));
        }
        break;
    // Each of the two properties changes one half of the pair and passes kDistUnchanged for the
    // other, so they can be written in either order.
    case kPropFixedCropX:
        // The fixed crop window is the distortion driver's.
        if (pDistDrv)
            pDistDrv->DbgFixedCropWindow(a.value, kDistUnchanged);
        break;
    case kPropFixedCropY:
        if (pDistDrv)
            pDistDrv->DbgFixedCropWindow(kDistUnchanged, a.value);
        break;
    default:
        break;
    }
}

void CAlgoControl::CmdPropertyRead(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsProperty>(args);
    const sPropertyRow* row = PropertyRowFind(a.property);
    // Leaving without a reply is what keeps the caller's value, because PropertyRead sent it along
    // in the record.
    if (!row || row->writeOnly)
        return;  // The value stays as the caller gave it.
    // The first member present answers, in the order value, flag, filter flag. A readable row has
    // to name one of the three, since the last branch uses filterFlag without a test. flagToo is
    // not read, so the detection property answers with the preview's flag.
    if (row->value)
        a.value = d.*row->value;
    else if (row->flag)
        a.value = d.*row->flag;
    else
        a.value = this->*row->filterFlag;
    ArgsPut(args, a);
}

void CAlgoControl::CmdDPCTableSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsDPCTable>(args);
    // Capture type 3 uses the second table; any other type uses the first.
    sStaticDefectTable& t = d.staticDefectTable[a.captureType == 3 ? 1 : 0];
    // The table's buffer is fixed; a larger one would run past it.
    if (a.size > kStaticDefectBytes) {
        // Nothing has been changed at this point, so after an oversized table the old one stays in
        // force with its size and id.
        LogRefused(d, "defect table bytes", a.size);
        return;
    }
    // A null table, a size of 0 or a missing buffer all end with an empty table, which is how a
    // caller clears one. The size is set after the copy and tells how much of the fixed buffer
    // counts.
    if (a.table && a.size && t.data) {
        std::memcpy(t.data, a.table, a.size);
        t.size = a.size;
    } else {
        t.size = 0;
    }
    // Set for an emptied table too, so the id tells which sensor mode was configured last and not
    // that defects are present.
    t.id = a.sensorMode;
}

void CAlgoControl::CmdRNFStrengthSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsRNFStrength>(args);
    // The limit comes from the array itself, so it follows when the number of use cases changes.
    // The store below is not reached for an index outside it.
    if (a.useCase >= std::size(d.rnfStrength))
        return LogRefused(d, "use case", a.useCase);
    d.rnfStrength[a.useCase] = a.strength;
}

void CAlgoControl::CmdRNFStrengthGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsRNFStrength>(args);
    // A refused use case leaves the payload alone, so the caller reads back the 0 that
    // RNFStrengthGet put there.
    if (a.useCase >= std::size(d.rnfStrength))
        return LogRefused(d, "use case", a.useCase);
    a.strength = d.rnfStrength[a.useCase];
    ArgsPut(args, a);
}

void CAlgoControl::CmdSBSEnable(sDescr& d, uint8_t* args) {
    d.SBS = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControl::CmdDualRsclEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTwoFlags>(args);
    // Two separate fields: neither is dualRsclActive, the one that the zero-bias and black-level
    // handlers consult before they write to the second scaler.
    d.dualRsclEn = a.first;
    d.dualRscl = a.second;
}

void CAlgoControl::CmdMBNREnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsMBNREnable>(args);
    if (a.useCase >= std::size(d.mbnrMode))
        return LogRefused(d, "use case", a.useCase);
    d.mbnrMode[a.useCase] = static_cast<uint8_t>(a.mode);
    d.mbnrChromaEn[a.useCase] = a.chroma;
    // Mode 2 is the one that leaves the hardware off: modes 0 and 1 give 1 here, mode 2 gives 0.
    // The test uses the whole mode word, while the stored copy above keeps its low byte.
    d.MBNRHWEn[a.useCase] = a.mode != 2;
}

void CAlgoControl::CmdCSCCoefficientsSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsCscCoeff>(args);
    // The flow type indexes csc, and kFlowStill is the last valid one. The check comes before the
    // null test, so a bad flow is logged even when there is nothing to copy.
    if (a.flowType > kFlowStill)
        return LogRefused(d, "flow type", a.flowType);
    if (a.coeff) {
        std::memcpy(d.csc[a.flowType].coeff, a.coeff, sizeof(d.csc[0].coeff));
        // Raised only when a matrix was really copied; a null pointer keeps the old coefficients
        // and asks for no update.
        d.colorRangeUpdate = 1;
    }
}

void CAlgoControl::CmdLTMRGBToneCurveEnable(sDescr& d, uint8_t* args) {
    d.bUseLtmRgbGTC = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControl::CmdSqrtToneCurveEnable(sDescr& d, uint8_t* args) {
    d.sqrtToneCurveEn = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControl::CmdOutputSizeSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsOutputSize>(args);
    // The one check that guards every indexed store below, so it has to stay in front of them.
    if (a.output >= kBackEndOutputs)
        return LogRefused(d, "output", a.output);
    sAlgoControlOutput& out = d.out[a.output];
    out.outW = a.width;
    out.outH = a.height;
    out.besBufWidth = a.bufWidth;
    out.besBufHeight = a.bufHeight;
    // Only outputs 0 and 1 keep a second copy of the size as commanded, since cmdOutSize is used
    // just for those two.
    if (a.output < 2) {
        d.cmdOutSize[a.output][0] = a.width;
        d.cmdOutSize[a.output][1] = a.height;
    }
    // The test reads as (output 1 or preview detection on) ? 0 : extra lines. For output 0 with
    // detection off, 8 extra lines are kept; with it on, they become 0. The flag is read now, so a
    // later change of it does not revise this value.
    out.besExtraLines = a.output == 1 || d.pdeEnPreview ? 0 : a.extraLines;
    // Tells the frame set-up that a size change is due, and CmdWaitOutputStreamChangeReady reads
    // it as a change not yet taken by a frame. It is set even when the new size equals the old.
    d.outSizeChangedCmd = 1;
}

void CAlgoControl::CmdOutputFormatSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsOutputFormat>(args);
    if (a.output >= kBackEndOutputs)
        return LogRefused(d, "output", a.output);
    d.out[a.output].outFormat = a.format;
    d.out[a.output].outPackType = a.packType;
    // This is the flag that came inside the record, a property of the format, and not the
    // payload's flag byte.
    d.out[a.output].outFormatFlag = a.flag;
}

void CAlgoControl::CmdOutputStreamEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsStreamEnable>(args);
    if (a.output >= kBackEndOutputs)
        return LogRefused(d, "output", a.output);
    sAlgoControlOutput& out = d.out[a.output];
    // An enable with a start frame is only noted: the output's En and the size-changed mark stay
    // as they are until the frame comes. With startFrame 0 the enable falls through and takes
    // effect here.
    if (a.enable && a.startFrame) {
        out.outEnPending = 1;
        out.outEnFrame = a.startFrame;
        return;
    }
    out.En = a.enable;
    // Non-zero only when outputs 0 and 1 are both on. It is worked out after En has been stored,
    // so that a change of either output is seen.
    d.out01Enabled = d.out[1].En ? d.out[0].En : 0;
    d.outSizeChangedCmd = 1;
    // Switching an output off also cancels an enable that still waits for its frame; otherwise
    // that frame would turn the output on again.
    if (!a.enable && out.outEnPending) {
        out.outEnPending = 0;
        out.outEnFrame = a.startFrame;
    }
}

void CAlgoControl::CmdTileGDCEnable(sDescr& d, uint8_t* args) {
    std::memcpy(d.tileGDC, ArgsOf<sArgsTileGDC>(args).flags, sizeof(d.tileGDC));
}

void CAlgoControl::CmdTileGDCStrengthSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsGDCStrength>(args);
    // Marks that the host has given strengths; the two values are kept as sent, preview first,
    // without a range check.
    d.gdcStrengthLimit = 1;
    d.GDCStrength[0] = a.preview;
    d.GDCStrength[1] = a.still;
}

void CAlgoControl::CmdAuxSclCascadeEnable(sDescr& d, uint8_t* args) {
    // Any non-zero word becomes 1, so the mode field holds just 0 or 1.
    d.auxSclCascadeMode = ArgsOf<sArgsWord>(args).value != 0;
}

void CAlgoControl::CmdYUVReplayEnable(sDescr& d, uint8_t* args) {
    d.bVIOReplay = ArgsOf<sArgsFlag>(args).on;
    // Raised on each command, also when the replay flag keeps its value.
    d.vioReplayChanged = 1;
}

// Bound to four commands: OutputConfig, RNFBinningModeSet and the AE and AF pixel thresholds. With
// a handler present their ids remain served, so a sender gets a normal answer and no error is
// logged.
void CAlgoControl::CmdNoEffect(sDescr&, uint8_t*) {}

void CAlgoControl::CmdStatColorHistCapture(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsHistCapture>(args);
    // Both the request and its withdrawal pass this check, since each of them writes to the set.
    if (a.set >= kFEStatSets)
        return LogRefused(d, "statistics set", a.set);
    sAlgoControlStatSet& set = d.statSet[a.set];
    if (!a.dst) {
        // The caller gave up waiting: its request goes, and the held command with it.
        set.colorHistCaptureReq = 0;
        // The destination is cleared before the command is let go, so nothing still points at the
        // caller's buffer when that caller goes on.
        set.pColorHistCaptureDst = nullptr;
        CmdRelease(set.snapshotCmd, kCmdTimedOut);
        return;
    }
    // The caller waits for the next frame's tiles; a channel that runs no frame has none to give.
    // One caller waits at a time: a second request while one waits only moves the destination.
    set.colorHistCaptureReq = 1;
    // Stored on every request, so the newest destination is the one that gets the tiles.
    set.pColorHistCaptureDst = a.dst;
    // When the channel does not run, or a command is held already, this one is not held and the
    // handler simply returns. Holding needs an empty snapshotCmd, because overwriting it would
    // lose the waiting caller.
    if (d.channelStarted && !set.snapshotCmd)
        set.snapshotCmd = CmdHold();
}

void CAlgoControl::CmdAF4FDWindowSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsAF4FDWindow>(args);
    // The window's result is read from the statistics header by index: only the sixteen AF
    // windows exist.
    if (a.set >= kFEStatSets)
        return LogRefused(d, "statistics set", a.set);
    // Indexes 0 to 15 pass, and 0xFFFF passes as the value for no window; 16 is refused.
    if (a.index >= 16 && a.index != 0xFFFF)
        return LogRefused(d, "AF window", a.index);
    sAlgoControlStatSet& set = d.statSet[a.set];
    // The value and the index are stored before the early return below, so they change even when
    // the window itself is not started afresh.
    set.af4FDWindowArg = a.value;
    set.af4FDWindowIdx = a.index;
    // A window not yet taken over stays as it is; otherwise the face window starts from the AF
    // window as programmed, in image coordinates.
    CISPFEStatsDrv* drv = DriversOf(d.channelIndex).feStats[a.set];
    // The two copies differ while a window is still waiting to be taken over, and such a window
    // must not be overwritten. Index 0xFFFF and a set without a driver give no AF window to start
    // from.
    if (!(set.af4FDWindowPrev == set.af4FDWindow) || a.index == 0xFFFF || !drv)
        return;
    sBTRect r{};
    drv->AFWindowGet(a.index, &r);
    // Both copies get the same rectangle, so the window counts as taken over and a following
    // command may start it afresh. The conversion uses the crop and the decimation shifts in force
    // now; the driver's rectangle is in decimated statistics coordinates.
    set.af4FDWindow = set.af4FDWindowPrev =
        StatToImage(r, {set.statInCrop.x, set.statInCrop.y, set.statInCrop.width,
                        set.statInCrop.height, set.xShift, set.yShift});
}

void CAlgoControl::CmdSuspendAWB(sDescr& d, uint8_t* args) {
    d.awbSuspended = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControl::CmdSlaveCameraProcessingConfig(sDescr& d, uint8_t* args) {
    d.reduceLevel = ArgsOf<sArgsWord>(args).value;
}

void CAlgoControl::CmdCameraProcessingConfig(sDescr& d, uint8_t* args) {
    d.camProcMode = ArgsOf<sArgsWord>(args).value;
}

void CAlgoControl::CmdSetMetaDataRequired(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsMetaReq>(args);
    if (a.useCase >= std::size(d.metaDataReq))
        return LogRefused(d, "metadata use case", a.useCase);
    // The item is reduced to 0 to 63 and shifted in 64 bits: item 5 gives 0x20, and item 40 needs
    // the wide constant, since a shift of a 32-bit one by 40 is undefined.
    const uint64_t bit = uint64_t{1} << (a.item % 64);
    if (a.required)
        d.metaDataReq[a.useCase] |= bit;
    else
        d.metaDataReq[a.useCase] &= ~bit;
}

void CAlgoControl::CmdWaitOutputStreamChangeReady(sDescr& d, uint8_t*) {
    // Wait only while a change is still to come back: one not yet taken by a frame, or one
    // whose first frame is in flight. Once it has passed there is nothing left to wait for.
    const bool changeAhead = d.outSizeChangedCmd || d.outSizeChangeId != kNoFrame;
    // Returns at once, which completes the command, when the channel is stopped, when no frame is
    // in the sent queue, when no change is due, or when a caller waits already. In each case a
    // held command might not be released by a frame.
    if (!d.channelStarted || d.sentQ->Count() == 0 || !changeAhead || d.outChangeWaitPending)
        return;
    d.outChangeWaitCmd = CmdHold();
    // The pending mark is set only when a command was really held, so that the mark does not block
    // later waits for a caller that does not exist.
    if (d.outChangeWaitCmd)
        d.outChangeWaitPending = 1;
}

void CAlgoControl::CmdReProcessingGo(sDescr& d, uint8_t*) {
    // Only a reprocessed frame held for its go-ahead holds the caller: with none held the event
    // lets nothing go, and a caller waiting for a frame that never comes would keep the host's
    // command channel waiting with it. Such a go-ahead returns at once.
    if (State(&d) != kChHolding)
        return;
    // The caller is held before the event lets the channel go on, which may complete the frame.
    // One caller waits at a time; a second go-ahead while one waits returns at once.
    if (!d.reprocGoPending) {
        d.reprocGoCmd = CmdHold();
        if (d.reprocGoCmd)
            d.reprocGoPending = 1;
    }
    // Posted for a second go-ahead too, although that caller is not held. The hold above comes
    // first because the event may complete the frame before this function returns, and the
    // completion has to find the command.
    Post(&d, kEvGo);
}

// The temporal filter is stopped once: a filter already stopped with no stop left to finish is
// left alone.
void CAlgoControl::CmdTFStop(sDescr& d, uint8_t*) {
    // Both flags matter: a filter that is stopped but has a stop pending goes on, so that the
    // pending stop is finished.
    if (d.ctfStopped && !d.ctfStopPending)
        return;
    if (!d.pPreviewFlow) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "ch=%llu, no preview flow to stop the temporal filter in",
                           static_cast<unsigned long long>(d.channelIndex));
        return;
    }
    // The pending mark is passed on before it is cleared, so the flow can tell a stop being
    // finished from a first one.
    d.pPreviewFlow->StopCTF(d.channelIndex, d.ctfStopPending != 0);
    d.ctfStopPending = 0;
    d.ctfStopped = 1;
    // With tfOff set, the next CmdTFEnable that switches the filter on starts its frame count from
    // zero.
    d.tfOff = 1;
}

int CAlgoControl::ReProcessingGo(size_t ch) {
    sArgsNone a;
    return PostCmd(kAlgoCmdReProcessingGo, ch, 1, a);
}

void CAlgoControl::CmdManualControlEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsManualEnable>(args);
    // The type indexes controlMode both in the comparison and in the store, so it is checked
    // before either.
    if (a.type >= kManualControlTypes)
        return LogRefused(d, "manual control type", a.type);
    // The tone curve is written again only when asked: a curve given back to the firmware must
    // replace the host's in the gamma table, not wait for the tone engine's next curve.
    constexpr uint32_t kToneCurveType = 2;
    // Compares with the mode in force, so it has to run before the store below. A repeat of the
    // same mode asks for no new curve.
    if (a.type == kToneCurveType && d.paramManual.controlMode[a.type] != a.mode)
        d.toneCurveUpdate = 1;
    d.paramManual.controlMode[a.type] = a.mode;
}

void CAlgoControl::CmdManualControlConfigWB(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsManualWB>(args);
    if (!a.gains)
        return;
    // The second flag chooses between the two sets of gains in the manual record.
    uint16_t* g = d.paramManual.wbGain[a.second ? 1 : 0];
    // Three gains fill four places, the middle one twice: {512, 256, 400} becomes {512, 256, 256,
    // 400}.
    g[0] = a.gains[0];
    g[1] = g[2] = a.gains[1];
    g[3] = a.gains[2];
}

void CAlgoControl::CmdManualControlConfigCCM(sDescr& d, uint8_t* args) {
    // The length is that of the stored matrix, so the caller's memory must hold at least as much.
    // A null pointer keeps the matrix from before; the curve handlers below follow the same rule.
    if (const void* p = ArgsOf<sArgsPointer>(args).data)
        std::memcpy(d.paramManual.ccm, p, sizeof(d.paramManual.ccm));
}

void CAlgoControl::CmdManualControlConfigGTC(sDescr& d, uint8_t* args) {
    if (const void* p = ArgsOf<sArgsPointer>(args).data)
        std::memcpy(d.paramManual.gtc, p, sizeof(d.paramManual.gtc));
}

void CAlgoControl::CmdReset(sDescr& d, uint8_t*) {
    ParamReset(d.channelIndex);
}

// ---- Handlers that store what they are given ---------------------------------------------------

template <auto Field>
void CAlgoControl::CmdStoreFlag(sDescr& d, uint8_t* args) {
    // Field is a pointer to a descriptor member, fixed where the table names the handler, so one
    // body serves many commands. The byte is stored as it came and not reduced to 0 or 1, because
    // the NF knob is set through here with a level.
    d.*Field = ArgsOf<sArgsFlag>(args).on;
}

template <auto Field>
void CAlgoControl::CmdStoreWord(sDescr& d, uint8_t* args) {
    d.*Field = ArgsOf<sArgsWord>(args).value;
}

// Stores one byte in an array of the descriptor. The limit is taken from the array that Field
// names, so each use has its own range without a constant to keep in step; an index outside it
// changes nothing.
template <auto Field>
void CAlgoControl::CmdStoreAt(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsAt>(args);
    auto& table = d.*Field;
    if (a.index >= std::size(table))
        return LogRefused(d, "index", a.index);
    table[a.index] = a.value;
}

// The same pattern for rectangles. The rectangle is stored as given, without a comparison against
// the image or the output.
template <auto Field>
void CAlgoControl::CmdStoreRectAt(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsRectAt>(args);
    auto& table = d.*Field;
    if (a.index >= std::size(table))
        return LogRefused(d, "index", a.index);
    table[a.index] = a.rect;
}

template <auto FieldA, auto FieldB>
void CAlgoControl::CmdStorePairAt(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPairAt>(args);
    // Only the first array's length is tested, so an instantiation has to name two arrays with the
    // second at least as long.
    if (a.index >= std::size(d.*FieldA))
        return LogRefused(d, "index", a.index);
    (d.*FieldA)[a.index] = a.first;
    (d.*FieldB)[a.index] = a.second;
}

// Field has to name an array of at least two elements; both are written by each command, so a
// caller that wants to change one must send the other's value again.
template <auto Field>
void CAlgoControl::CmdStoreBoth(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTwoFlags>(args);
    (d.*Field)[0] = a.first;
    (d.*Field)[1] = a.second;
}

// The colour-processing and LTM mode settings are stored for the next frame's set-up; a
// generation that acts on them at once replaces these.
void CAlgoControl::CmdLTMProcModeSet(sDescr& d, uint8_t* args) {
    CmdStoreWord<&sDescr::ltmProcMode>(d, args);
}

void CAlgoControl::CmdClrProcCropSet(sDescr& d, uint8_t* args) {
    CmdStoreRectAt<&sDescr::clrCrop>(d, args);
}

void CAlgoControl::CmdClrProcOutputZoomUpdate(sDescr& d, uint8_t* args) {
    CmdStoreFlag<&sDescr::clrZoomUpdate>(d, args);
}

void CAlgoControl::CmdVIOEnable(sDescr& d, uint8_t* args) {
    CmdStoreFlag<&sDescr::vioEn>(d, args);
}

void CAlgoControl::CmdRNFKnobSet(sDescr& d, uint8_t* args) {
    // Two copies are written: rnfKnob is the one CmdRNFKnobGet answers with, and rnfKnobCmd holds
    // the knob as commanded.
    d.rnfKnob = d.rnfKnobCmd = ArgsOf<sArgsByte>(args).value;
}

void CAlgoControl::CmdRNFKnobGet(sDescr& d, uint8_t* args) {
    ArgsPut(args, sArgsByte{d.rnfKnob});
}

void CAlgoControl::CmdFSCLCropSet(sDescr& d, uint8_t* args) {
    // Only the rectangle is taken from the record; its index is not read. The origin is signed in
    // the record and is stored as unsigned words.
    const sBTRect r = ArgsOf<sArgsRectAt>(args).rect;
    d.fsclInRect[0] = static_cast<uint32_t>(r.x);
    d.fsclInRect[1] = static_cast<uint32_t>(r.y);
    d.fsclInRect[2] = r.width;
    d.fsclInRect[3] = r.height;
}

void CAlgoControl::CmdFSCLOutputSizeSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSize16>(args);
    d.fsclOutWidth = a.width;
    d.fsclOutHeight = a.height;
    // Giving an output size also turns the stage's flag on, so this command is both the size and
    // the switch. The index in the record is not read.
    d.fscl = 1;
}

void CAlgoControl::CmdLensShadingModeSet(sDescr& d, uint8_t* args) {
    d.lsMode = ArgsOf<sArgsWord>(args).value;
    // Kept in step with the mode at this one place; code that writes lsMode elsewhere has to renew
    // it as well.
    d.lsModeOne = d.lsMode == 1;
}

void CAlgoControl::CmdTFConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTFConfig>(args);
    d.ctfCfgA = a.first;
    d.ctfCfgB = a.second;
    d.ctfCfgFlag = a.cfgFlag;
    // Bit 2 of config mirrors the flag and the other bits are kept: 0x1 becomes 0x5 with the flag
    // set. CmdTFEnable owns bits 0 and 1 and CmdSubBlockLock owns bit 3, so each handler must mask
    // just its own.
    d.config = (d.config & ~4u) | (a.cfgFlag ? 4u : 0u);
}

void CAlgoControl::CmdTNRAverageEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsEnableMode>(args);
    // The averaging restarts its frame count only on the change from off to on, so this test has
    // to come before tnrAvgEn is stored. Sending an enable while it runs changes the mode without
    // a restart.
    if (!d.tnrAvgEn && a.enable)
        d.tnrAvgFrame = 0;
    d.tnrAvgEn = a.enable;
    d.tnrAvgMode = a.mode;
}

void CAlgoControl::CmdTNRAverageFrameCountSet(sDescr& d, uint8_t* args) {
    d.tnrAvgFrameCount = ArgsOf<sArgsWord>(args).value;
}

void CAlgoControl::CmdCNFEnable(sDescr& d, uint8_t* args) {
    // The first byte is the enable and the second says where it goes: non-zero to cnfEnStill, zero
    // to CNFEn. One command changes one of them.
    const auto a = ArgsOf<sArgsTwoFlags>(args);
    (a.second ? d.cnfEnStill : d.CNFEn) = a.first;
}

void CAlgoControl::CmdSubBlockLock(sDescr& d, uint8_t* args) {
    constexpr uint32_t kComponentCtf = 28;
    // The mode field holds a component number here. Component 28 alone has a lock, bit 3 of
    // config; other components are accepted and ignored without a log line.
    const auto a = ArgsOf<sArgsEnableMode>(args);
    if (a.mode == kComponentCtf)
        d.config = (d.config & ~8u) | (a.enable ? 8u : 0u);
}

void CAlgoControl::CmdClrProcOutputFormatSet(sDescr& d, uint8_t* args) {
    // The shared record is read as a format and a compression flag.
    const auto a = ArgsOf<sArgsEnableMode>(args);
    d.format = a.mode;
    d.bCmp = a.enable;
}

void CAlgoControl::CmdClrProcOutputEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsEnableMode>(args);
    if (a.enable) {
        // Switching on is only noted, with the start frame from the mode field. Unlike the
        // back-end outputs, a start frame of 0 is noted in the same way and does not switch on at
        // once.
        d.clrOutEnFrame = a.mode;
        d.clrOutEnPending = 1;
    } else {
        // Switching off acts at once and also cancels an enable that still waits for its frame.
        d.YCCEn = 0;
        d.clrOutEnabledCmd = 1;
        d.clrOutEnPending = 0;
    }
}

void CAlgoControl::CmdScalerSharpnessKnobSet(sDescr& d, uint8_t* args) {
    // Clamped and not refused: a knob of 25 is stored as 10, and the getter then answers 10.
    d.sclSharpnessKnob = std::min<uint8_t>(ArgsOf<sArgsByte>(args).value, 10);
}

void CAlgoControl::CmdScalerSharpnessKnobGet(sDescr& d, uint8_t* args) {
    ArgsPut(args, sArgsByte{d.sclSharpnessKnob});
}

void CAlgoControl::CmdVisionResSizeSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSize16>(args);
    // Only the width array is measured, so the height array must be at least as long.
    if (a.index >= std::size(d.visionResWidth))
        return LogRefused(d, "vision resolution", a.index);
    d.visionResWidth[a.index] = a.width;
    d.visionResHeight[a.index] = a.height;
    // Marks the sizes as changed; it is set even when the same size is sent again.
    d.visionResDirty = 1;
}

void CAlgoControl::CmdPhasePixelEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPhasePixel>(args);
    // One byte serves both statistics sets; they cannot be set apart by this command.
    d.statsPhasePixelEn[0] = d.statsPhasePixelEn[1] = a.statistics;
    static_assert(sizeof a.pixels == sizeof d.phasePixelEn);
    std::memcpy(d.phasePixelEn, a.pixels, sizeof(d.phasePixelEn));
}

void CAlgoControl::CmdRawPDPEnable(sDescr& d, uint8_t* args) {
    // The sender's mode is reduced to on or off here, so modes 1 and 2 have the same effect.
    d.rawPDPEn = ArgsOf<sArgsByte>(args).value != 0;
}

void CAlgoControl::CmdKeyPointConfigSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsFour16>(args);
    // The two pairs trade places on the way in: values 1, 2, 3, 4 are stored as 3, 4, 1, 2.
    d.keyPointCfg[0] = a.v[2];
    d.keyPointCfg[1] = a.v[3];
    d.keyPointCfg[2] = a.v[0];
    d.keyPointCfg[3] = a.v[1];
}

void CAlgoControl::CmdKeyPointConfigGet(sDescr& d, uint8_t* args) {
    // Undoes the swap made by CmdKeyPointConfigSet, so a caller reads back 1, 2, 3, 4 in the order
    // it sent them. The two index lists have to be changed together.
    ArgsPut(args,
            sArgsFour16{{d.keyPointCfg[2], d.keyPointCfg[3], d.keyPointCfg[0], d.keyPointCfg[1]}});
}

void CAlgoControl::CmdKeyPointEnableGet(sDescr& d, uint8_t* args) {
    ArgsPut(args, sArgsFlag{d.Key});
}

void CAlgoControl::CmdAEMasterSlaveRatioSet(sDescr& d, uint8_t* args) {
    d.aeMasterSlaveRatio = ArgsOf<sArgsFloat>(args).value;
}

// ---- Setters that post what they are given ----------------------------------------------------

int CAlgoControl::RNFEnable(size_t ch, bool enable, uint8_t flag) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdRNFEnable, ch, flag, a);
}
int CAlgoControl::RNFKnobGainAdaptationEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdRNFKnobGainAdaptationEnable, ch, 1, a);
}
int CAlgoControl::RNFKnobSet(size_t ch, uint8_t knob) {
    sArgsByte a{knob};
    return PostCmd(kAlgoCmdRNFKnobSet, ch, 1, a);
}
int CAlgoControl::RNFKnobGet(size_t ch, uint8_t* knob) {
    // The reply is read from the same record after the post. A failed post returns its code and
    // leaves the caller's knob alone, and a null pointer just drops the answer; the other knob
    // getters work the same way.
    sArgsByte a{};
    if (const int rc = PostCmd(kAlgoCmdRNFKnobGet, ch, 1, a); rc != 0)
        return rc;
    if (knob)
        *knob = a.value;
    return 0;
}
int CAlgoControl::HREnable(size_t ch, bool enable, uint32_t useCase) {
    sArgsAt a{useCase, enable};
    return PostCmd(kAlgoCmdHREnable, ch, 1, a);
}
int CAlgoControl::FSCLCropSet(size_t ch, const sBTRect& rect) {
    // The handler has a single crop and reads no index, so 0 only fills the record.
    sArgsRectAt a{rect, 0};
    return PostCmd(kAlgoCmdFSCLCropSet, ch, 1, a);
}
int CAlgoControl::FSCLOutputSizeSet(size_t ch, uint16_t width, uint16_t height) {
    sArgsSize16 a{width, height, 0};
    return PostCmd(kAlgoCmdFSCLOutputSizeSet, ch, 1, a);
}
int CAlgoControl::LensShadingModeSet(size_t ch, uint32_t mode) {
    sArgsWord a{mode};
    return PostCmd(kAlgoCmdLensShadingModeSet, ch, 1, a);
}
int CAlgoControl::TFConfig(size_t ch, uint16_t first, uint16_t second, bool cfgFlag, uint8_t flag) {
    sArgsTFConfig a{first, second, cfgFlag};
    return PostCmd(kAlgoCmdTFConfig, ch, flag, a);
}
int CAlgoControl::TFTNRAverageEnable(size_t ch, bool enable, uint32_t mode) {
    sArgsEnableMode a{mode, enable};
    return PostCmd(kAlgoCmdTFTNRAverageEnable, ch, 1, a);
}
int CAlgoControl::TFTNRAverageFrameCountSet(size_t ch, uint32_t count) {
    sArgsWord a{count};
    return PostCmd(kAlgoCmdTFTNRAverageFrameCountSet, ch, 1, a);
}
int CAlgoControl::SHKnobSet(size_t ch, uint8_t knob, uint32_t useCase) {
    sArgsAt a{useCase, knob};
    return PostCmd(kAlgoCmdSHKnobSet, ch, 1, a);
}
int CAlgoControl::NFKnobSet(size_t ch, uint8_t knob) {
    // The knob's level travels in the flag record, since the handler stores that byte unchanged.
    sArgsFlag a{knob};
    return PostCmd(kAlgoCmdNFKnobSet, ch, 1, a);
}
int CAlgoControl::CNFEnable(size_t ch, bool enable, bool still) {
    sArgsTwoFlags a{enable, still};
    return PostCmd(kAlgoCmdCNFEnable, ch, 1, a);
}
int CAlgoControl::LuxAdaptationSuspend(size_t ch, uint32_t table) {
    // Suspend and resume are two ids bound to the same handler and array. The value sent is what
    // tells them apart: 1 here, 0 in LuxAdaptationResume.
    sArgsAt a{table, 1};
    return PostCmd(kAlgoCmdLuxAdaptationSuspend, ch, 1, a);
}
int CAlgoControl::LuxAdaptationResume(size_t ch, uint32_t table) {
    sArgsAt a{table, 0};
    return PostCmd(kAlgoCmdLuxAdaptationResume, ch, 1, a);
}
int CAlgoControl::SubBlockLock(size_t ch, uint32_t component, bool lock, uint8_t flag) {
    // The component goes where the record has its mode; the handler reads it back from there.
    sArgsEnableMode a{component, lock};
    return PostCmd(kAlgoCmdSubBlockLock, ch, flag, a);
}
int CAlgoControl::LTMProcModeSet(size_t ch, uint32_t mode) {
    sArgsWord a{mode};
    return PostCmd(kAlgoCmdLTMProcModeSet, ch, 1, a);
}
int CAlgoControl::LCEKnobSet(size_t ch, uint8_t knob, uint32_t useCase) {
    sArgsAt a{useCase, knob};
    return PostCmd(kAlgoCmdLCEKnobSet, ch, 1, a);
}
int CAlgoControl::ClrProcOutputFormatSet(size_t ch, uint32_t format, bool compressed) {
    sArgsEnableMode a{format, compressed};
    return PostCmd(kAlgoCmdClrProcOutputFormatSet, ch, 1, a);
}
int CAlgoControl::ClrProcCropSet(size_t ch, const sBTRect& rect, uint32_t flowType) {
    sArgsRectAt a{rect, flowType};
    return PostCmd(kAlgoCmdClrProcCropSet, ch, 1, a);
}
int CAlgoControl::ClrProcOutputEnable(size_t ch, bool enable, uint32_t startFrame) {
    // The start frame travels in the mode field and is used only for an enable.
    sArgsEnableMode a{startFrame, enable};
    return PostCmd(kAlgoCmdClrProcOutputEnable, ch, 1, a);
}
int CAlgoControl::ClrProcOutputZoomUpdate(size_t ch, uint8_t value) {
    sArgsFlag a{value};
    return PostCmd(kAlgoCmdClrProcOutputZoomUpdate, ch, 1, a);
}
int CAlgoControl::ScalerCropSet(size_t ch, const sBTRect& rect, uint32_t output) {
    sArgsRectAt a{rect, output};
    return PostCmd(kAlgoCmdScalerCropSet, ch, 1, a);
}
int CAlgoControl::ChromaSampleOffsetSet(size_t ch, uint8_t first, uint8_t second, uint32_t output) {
    sArgsPairAt a{output, first, second};
    return PostCmd(kAlgoCmdChromaSampleOffsetSet, ch, 1, a);
}
int CAlgoControl::Zoom1xCropSet(size_t ch, const sBTRect& rect, uint32_t output) {
    sArgsRectAt a{rect, output};
    return PostCmd(kAlgoCmdZoom1xCropSet, ch, 1, a);
}
int CAlgoControl::ScalerSharpnessKnobSet(size_t ch, uint8_t knob) {
    sArgsByte a{knob};
    return PostCmd(kAlgoCmdScalerSharpnessKnobSet, ch, 1, a);
}
int CAlgoControl::ScalerSharpnessKnobGet(size_t ch, uint8_t* knob) {
    sArgsByte a{};
    if (const int rc = PostCmd(kAlgoCmdScalerSharpnessKnobGet, ch, 1, a); rc != 0)
        return rc;
    if (knob)
        *knob = a.value;
    return 0;
}
// Takes the enable first and the channel second, the reverse of the other setters. Numbers convert
// to bool and bool to size_t, so a call with the two swapped would still compile.
int CAlgoControl::InterleaveSet(bool enable, size_t ch) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdInterleaveSet, ch, 1, a);
}
int CAlgoControl::VisionResEnable(size_t ch, bool enable, uint32_t id) {
    sArgsAt a{id, enable};
    return PostCmd(kAlgoCmdVisionResEnable, ch, 1, a);
}
int CAlgoControl::VisionResCropSet(size_t ch, const sBTRect& rect, uint32_t id) {
    sArgsRectAt a{rect, id};
    return PostCmd(kAlgoCmdVisionResCropSet, ch, 1, a);
}
int CAlgoControl::VisionResSizeSet(size_t ch, uint16_t width, uint16_t height, uint32_t id) {
    sArgsSize16 a{width, height, id};
    return PostCmd(kAlgoCmdVisionResSizeSet, ch, 1, a);
}
int CAlgoControl::LTMMetaDataConfig(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdLTMMetaDataConfig, ch, 1, a);
}
int CAlgoControl::PhasePixelEnable(size_t ch, const bool (&flags)[7]) {
    sArgsPhasePixel a{flags[0], {}};
    // The first of the seven flags is already in the record, so pixel i takes flag i + 1, and the
    // last, pixel 5, takes flag 6.
    for (size_t i = 0; i < std::size(a.pixels); i++)
        a.pixels[i] = flags[1 + i];
    return PostCmd(kAlgoCmdPhasePixelEnable, ch, 1, a);
}
int CAlgoControl::RawPDPEnable(size_t ch, uint8_t mode) {
    sArgsByte a{mode};
    return PostCmd(kAlgoCmdRawPDPEnable, ch, 1, a);
}
int CAlgoControl::KeyPointConfigSet(size_t ch, uint16_t a0, uint16_t a1, uint16_t a2, uint16_t a3) {
    sArgsFour16 a{{a0, a1, a2, a3}};
    return PostCmd(kAlgoCmdKeyPointConfigSet, ch, 1, a);
}
int CAlgoControl::KeyPointEnableSet(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdKeyPointEnableSet, ch, 1, a);
}
// The array is taken by reference, so a caller can pass only one of four entries and the copy
// below cannot overrun it. On a failed post it is left as it was.
int CAlgoControl::KeyPointConfigGet(size_t ch, uint16_t (&values)[4]) {
    sArgsFour16 a{};
    if (const int rc = PostCmd(kAlgoCmdKeyPointConfigGet, ch, 1, a); rc != 0)
        return rc;
    std::memcpy(values, a.v, sizeof(a.v));
    return 0;
}
int CAlgoControl::KeyPointEnableGet(size_t ch, bool* enable) {
    sArgsFlag a{};
    if (const int rc = PostCmd(kAlgoCmdKeyPointEnableGet, ch, 1, a); rc != 0)
        return rc;
    if (enable)
        *enable = a.on != 0;
    return 0;
}
int CAlgoControl::PDCRawEnable(size_t ch, bool first, bool second) {
    sArgsTwoFlags a{first, second};
    return PostCmd(kAlgoCmdPDCRawEnable, ch, 1, a);
}
int CAlgoControl::FPCDataEnable(size_t ch, bool first, bool second) {
    sArgsTwoFlags a{first, second};
    return PostCmd(kAlgoCmdFPCDataEnable, ch, 1, a);
}
int CAlgoControl::AEMasterSlaveRatioSet(size_t ch, float ratio) {
    sArgsFloat a{ratio};
    return PostCmd(kAlgoCmdAEMasterSlaveRatioSet, ch, 1, a);
}
int CAlgoControl::VIOEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdVIOEnable, ch, 1, a);
}

// ---- Filter-wide commands and the depth engine -------------------------------------------------

void CAlgoControl::CmdFDSuspend(sDescr&, uint8_t* payload) {
    // The payload here is the record itself, without a channel head, and the flag belongs to the
    // filter, so it holds for every channel.
    fdSuspended = ArgsOf<sCmdFDSuspend>(payload).suspend;
}

void CAlgoControl::CmdMSControlEnable(sDescr&, uint8_t* payload) {
    const uint32_t mask = ArgsOf<sCmdMSControlEnable>(payload).channelMask;
    msChannelMask = mask;
    // The filter-wide switch follows the mask: a mask of 0 ends the grouping, and any channel bit
    // turns it on.
    msCtrlEnabled = mask != 0;
    if (!mask) {
        // Without a group the master is forgotten and channel 0 becomes the default again. With a
        // non-empty mask these fields keep what they had.
        msMasterKnown = 0;
        masterChannel = frameMetaChannel = 0;
    }
    msGroupCount = 0;
    for (size_t c = 0; c < m_channelCountAll; c++) {
        sDescr& d = pChDescr[c];
        // The bound on c is tested before the shift, because the mask has 32 bits and shifting it
        // by 32 or more is undefined; channels from 32 on are simply not in a group. A mask of 0x5
        // puts channels 0 and 2 in, and the count ends at 2.
        d.inCameraGroup = c < 32 && ((mask >> c) & 1);
        msGroupCount += d.inCameraGroup;
        // Frames that are still queued are reported and left where they are; the new grouping
        // takes effect all the same. The warning lets the sender see that the command came while
        // frames were on their way.
        if (d.inQ->Count())
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "there are frames pending in the preview input queue, ch=%ld",
                           static_cast<long>(c));
        if (d.stillQ->Count())
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "there are frames pending in the still input queue,ch=%ld",
                           static_cast<long>(c));
    }
    // The progress of the former group is cleared after the loop, so that the new group starts
    // with no channel counted as done.
    msDoneMask = 0;
    msChannelMark[0] = msChannelMark[1] = 255;
}

void CAlgoControl::CmdPDEEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTwoFlags>(args);
    d.pdeEnPreview = a.first;
    d.pdeEnStill = a.second;
    // Follows the preview flag alone; the still flag has no part in it.
    d.orderSync = a.first;
    // Preview depth output takes every second frame.
    if (CPipelineDecimationService* decimation = CPipelineDecimationService::instance) {
        constexpr uint32_t kDepthSlot = 16;
        int unused = -1, table = 0;
        // The factor is 2 while preview depth is on and 1 otherwise, which takes every frame again
        // when it is switched off. The last two arguments only satisfy the call. Without a
        // decimation service the flags above are still stored.
        decimation->AddOrModifyOneConfig(kDepthSlot, d.channelIndex, 1, a.first ? 2 : 1, unused,
                                         table);
    }
}

int CAlgoControl::FDSuspend(bool suspend) {
    sCIOObjectCmd frame{};
    sCmdFDSuspend p{};
    p.suspend = suspend;
    // Built by hand and not through PostCmd, because that puts a channel head in front of the
    // record and this command has none. The size in the header is therefore the bare record's, the
    // same that the table asks for.
    frame.header = NextHeader(sizeof p);
    frame.id = kAlgoCmdFDSuspend;
    ArgsPut(frame.params, p);
    // Waits without a limit for the filter's task to serve the command. The result of the call is
    // not passed on: the function returns 0.
    Cmd(&frame, kfx::os::kWaitForever);
    return 0;
}

int CAlgoControl::MSControlEnable(uint32_t channelMask) {
    sCIOObjectCmd frame{};
    sCmdMSControlEnable p{};
    // The record is without a channel head here too, and its mask names the channels, one bit for
    // each.
    p.channelMask = channelMask;
    frame.header = NextHeader(sizeof p);
    frame.id = kAlgoCmdMSControlEnable;
    ArgsPut(frame.params, p);
    Cmd(&frame, kfx::os::kWaitForever);
    return 0;
}

int CAlgoControl::PDEEnable(size_t ch, bool preview, bool still) {
    sArgsTwoFlags a{preview, still};
    return PostCmd(kAlgoCmdPDEEnable, ch, 1, a);
}

// ---- Black level, noise tables, temporal filter, pyramid and tuning records -------------------

void CAlgoControl::CmdBLCConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsBLC>(args);
    // Only the low 16 bits of the depth count, and they are then held to 8 to 16. At 8 bits the
    // right shift of the white level below is 2 * 8 - 16 = 0, the smallest it may be.
    const uint32_t b = a.bitDepth & 0xFFFF;
    if (a.colorChannel >= std::size(d.blcOffset0))
        return LogRefused(d, "colour channel", a.colorChannel);
    // Below 8 bits the white level's widening would shift by a negative count.
    if (b < 8 || b > 16)
        return LogRefused(d, "bit depth", b);
    // Left shift that brings a level of b bits up to 16: 6 for 10-bit data, so a black level of 64
    // becomes 4096.
    const uint32_t s = 16 - b;
    const uint32_t black0 = a.black0 << s;
    d.blcOffset0[a.colorChannel] = static_cast<uint16_t>(black0);
    d.blcOffset1[a.colorChannel] = static_cast<uint16_t>(a.black1 << s);
    // Widens white by repeating its top bits in the freed low ones, so that full scale stays full
    // scale: 1023 at 10 bits gives 65472 | 63 = 65535, where a shift alone would stop at 65472.
    const uint32_t white = (a.white << s) | (a.white >> (2 * b - 16));
    // The number of levels from black to white inclusive: 65535 - 4096 + 1 = 61440. If white lies
    // one below black the unsigned sum is 0, and the test in the next line then gives a factor of
    // 0 in place of a division by zero.
    const uint32_t range = white - black0 + 1;
    const uint64_t factor = range ? (uint64_t{1} << 32) / range : 0;
    // The factor is the reciprocal of the range with 32 fraction bits: 2^32 / 61440 = 69905. With
    // a gain of 4096 the product is 286330880, from which blcGain takes 69905 (shifted by 12) and
    // the scaler takes 4369 (shifted by 16).
    const auto g = static_cast<uint32_t>(a.gain * factor);
    d.blcGain[a.colorChannel] = g >> 12;
    // The raw scalers' black-level stages, the second only while it is in use.
    const sAlgoControlDrivers drv = DriversOf(d.channelIndex);
    const auto c = static_cast<eColorChannel>(a.colorChannel);
    // The scaler adds its offset, so it gets the negated black level as a 17-bit two's complement
    // number: 4096 becomes 0x1F000. The mask removes the sign bits above the field.
    const uint32_t offset0 = (0u - black0) & 0x1FFFF;
    const uint32_t offset1 = (0u - (a.black1 << s)) & 0x1FFFF;
    // A scaler without a driver is passed over, and the second one also while dual scaling is not
    // active. The descriptor's values above are stored in every case, so they are there when the
    // second scaler comes into use.
    for (size_t scaler = 0; scaler < 2; scaler++) {
        if (!drv.rawBlc[scaler] || (scaler == 1 && !d.dualRsclActive))
            continue;
        drv.rawBlc[scaler]->GainSet(c, static_cast<uint16_t>(g >> 16));
        drv.rawBlc[scaler]->OffsetsSet(c, offset0, offset1);
    }
}

void CAlgoControl::CmdRNFKnobGainTableSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsRnfKnobTable>(args);
    // The count is limited again here, although the sender limits it too, because a record can
    // come from a pipe with any count. The arrays are copied whole, including entries behind the
    // count.
    d.rnfKnobGainCount = std::min<uint16_t>(a.count, kRnfKnobGains);
    std::memcpy(d.rnfKnobGain, a.gains, sizeof(d.rnfKnobGain));
    std::memcpy(d.rnfKnobGainKnob, a.knobs, sizeof(d.rnfKnobGainKnob));
}

void CAlgoControl::CmdRNFKnobGainTableGet(sDescr& d, uint8_t* args) {
    // Starts from zeros and does not read the request, since the answer depends on the channel
    // alone.
    sArgsRnfKnobTable a{};
    a.count = d.rnfKnobGainCount;
    std::memcpy(a.gains, d.rnfKnobGain, sizeof(a.gains));
    std::memcpy(a.knobs, d.rnfKnobGainKnob, sizeof(a.knobs));
    ArgsPut(args, a);
}

void CAlgoControl::CmdRNFRadialGainsInit(sDescr& d, uint8_t* args) {
    // The copy takes the size of the stored table, so the caller's array must be at least that
    // long; null keeps the gains from before.
    if (const void* p = ArgsOf<sArgsPointer>(args).data)
        std::memcpy(d.rnfRadialGain, p, sizeof(d.rnfRadialGain));
}

void CAlgoControl::CmdMBNRConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsMBNRConfig>(args);
    if (a.useCase >= std::size(d.mbnrStrength))
        return LogRefused(d, "use case", a.useCase);
    // Both indexes are checked, use case and level, before the store uses them together. Each
    // command sets one level for one use case.
    if (a.level >= kMbnrLevels)
        return LogRefused(d, "level", a.level);
    d.mbnrStrength[a.useCase][a.level][0] = a.luma;
    d.mbnrStrength[a.useCase][a.level][1] = a.chroma;
    // Tells the frame set-up that the strengths have changed; it is raised also for equal values.
    d.mbnrCfgDirty = 1;
}

void CAlgoControl::CmdMBNRConfigGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsMBNRConfigGet>(args);
    if (a.useCase >= std::size(d.mbnrStrength))
        return LogRefused(d, "use case", a.useCase);
    a.info.mode = d.mbnrMode[a.useCase];
    a.info.chromaEn = d.mbnrChromaEn[a.useCase];
    // The strengths of all levels come back at once, while CmdMBNRConfig sets them level by level.
    // The copy has the size of the reply's array, so the two must have the same shape.
    std::memcpy(a.info.strength, d.mbnrStrength[a.useCase], sizeof(a.info.strength));
    ArgsPut(args, a);
}

void CAlgoControl::CmdTFBufConfig(sDescr& d, uint8_t* args) {
    const uint32_t format = ArgsOf<sArgsWord>(args).value;
    // The stored format is the sender's plus one, so 0 to 3 become 1 to 4; any other number is
    // stored as 255.
    d.CTFPixFmt = format < 4 ? static_cast<uint8_t>(format + 1) : 255;
}

void CAlgoControl::CmdTFEnable(sDescr& d, uint8_t* args) {
    const uint8_t on = ArgsOf<sArgsFlag>(args).on != 0;
    // Counts the filter's frames from zero again only when it goes from off to on, so this has to
    // be tested before tfOff is written.
    if (d.tfOff && on)
        d.tfRunFrames = 0;
    // Bits 0 and 1 are a pair of which exactly one is set: 1 for on, 2 for off. The bits of the
    // configuration flag and the lock are kept: 0xE becomes 0xD when the filter is switched on.
    d.config = (d.config & ~3u) | (on ? 1u : 2u);
    d.tfOff = !on;
}

// The reading side of CmdStoreAt, with the same range taken from the array. A refused index writes
// no reply, so the caller gets back the 0 its getter put in the record.
template <auto Field>
void CAlgoControl::CmdGetAt(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsAt>(args);
    if (a.index >= std::size(d.*Field))
        return LogRefused(d, "index", a.index);
    a.value = (d.*Field)[a.index];
    ArgsPut(args, a);
}

// Answers with one byte of the descriptor and ignores the request's contents, so it has no index
// to check and no way to refuse.
template <auto Field>
void CAlgoControl::CmdGetByte(sDescr& d, uint8_t* args) {
    ArgsPut(args, sArgsByte{d.*Field});
}

void CAlgoControl::CmdAuxSclPyrConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPyrLevels>(args);
    d.AuxPYR[0] = a.enable;
    d.AuxPYR[1] = a.chroma;
    // Only the low byte of the level count is stored, without a range check.
    d.auxPyrLevels = static_cast<uint8_t>(a.levels);
}

void CAlgoControl::CmdPyrVIOOutputConfigGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsPyrVio>(args);
    // The scale has 10 fraction bits, so 1024 gives 1, 2048 gives 2 and 4096 gives 4.
    const uint32_t k = a.scale >> 10;
    uint32_t w = 0, h = 0;
    const sBTRect* ref = nullptr;
    // The size is taken from the first source present: a fixed size, output 1, the colour output,
    // then output 0. The order matters when several are on. Only the last two set ref, the source
    // rectangle that the adjustment below needs.
    if (d.pyrVioSize[0] && d.pyrVioSize[1]) {
        w = d.pyrVioSize[0];
        h = d.pyrVioSize[1];
    } else if (d.out[1].En) {
        w = d.out[1].outW;
        h = d.out[1].outH;
    } else if (d.YCCEn) {
        ref = &d.clrCrop[0];
        w = ref->width;
        h = ref->height;
    } else if (d.out[0].En) {
        ref = &d.besCropReq[0];
        w = d.out[0].outW;
        // The extra lines are part of the picture in the buffer, so they count towards the height.
        h = d.out[0].outH + d.out[0].besExtraLines;
    } else {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "No output is enabled!");
        // With no output to measure, the reply is an empty size and status -1, which
        // PYRVIOOutputConfig returns to its caller.
        a.width = a.height = 0;
        a.status = -1;
        ArgsPut(args, a);
        return;
    }
    // Skipped at one to one, and for the fixed size and output 1, which leave ref null; those
    // sizes go on unchanged.
    if (ref && k != 1) {
        if (w > 2304) {
            // Widths above 2304 are brought to 1920 with the shape kept, using a ratio with 16
            // fraction bits. For 3840 by 2160 the divisor is 131072 and the height becomes 1080,
            // forced even.
            const uint64_t divisor = (uint64_t{w} * 65536) / 1920;
            h = static_cast<uint32_t>((uint64_t{h} * 65536) / divisor) & ~1u;
            w = 1920;
        } else if (ref->height / 2 > h || ref->width / 2 > w) {
            // An output that is small against its source is raised to half the source rectangle:
            // with a source of 4000 by 3000, an output of 1280 by 720 becomes 2000 by 1500. If
            // either side falls short, both are replaced.
            w = ref->width / 2;
            h = ref->height / 2;
        }
        // Both sides are rounded down to a multiple of 4, for example 1083 to 1080.
        w &= ~3u;
        h &= ~3u;
    }
    if (a.scale >= 2048)
        for (uint32_t n = k; n > 1; n >>= 1) {
            // One halving for each doubling in k, rounded up so that an odd side loses no pixel:
            // for k = 4, 1920 by 1080 becomes 960 by 540 and then 480 by 270, and a side of 135
            // would become 68.
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    a.width = w;
    a.height = h;
    a.status = 0;
    ArgsPut(args, a);
}

void CAlgoControl::CmdManualControlConfigLTMGTC(sDescr& d, uint8_t* args) {
    if (const void* p = ArgsOf<sArgsPointer>(args).data)
        std::memcpy(d.paramManual.ltmGtc, p, sizeof(d.paramManual.ltmGtc));
}

void CAlgoControl::CmdBracketingTuningSet(sDescr& d, uint8_t* args) {
    if (const void* p = ArgsOf<sArgsPointer>(args).data) {
        std::memcpy(&d.bracketingTuning, p, sizeof(d.bracketingTuning));
        // The bracket frames that take a record of their own, as many as the table holds.
        d.hrOverrideCount = std::min(d.bracketingTuning.count, kMaxBracketOverrides);
    }
}

void CAlgoControl::CmdBracketingTuningGet(sDescr& d, uint8_t* args) {
    // Writes a whole tuning record to the caller's address, so the memory has to be that large and
    // still valid when this runs.
    if (void* p = const_cast<void*>(ArgsOf<sArgsPointer>(args).data))
        std::memcpy(p, &d.bracketingTuning, sizeof(d.bracketingTuning));
}

int CAlgoControl::BLCConfig(size_t ch, uint32_t colorChannel, uint16_t gain, uint32_t black0,
                            uint32_t black1, uint32_t unused, uint32_t white, uint32_t bitDepth) {
    sArgsBLC a{colorChannel, black0, black1, unused, white, bitDepth, gain};
    return PostCmd(kAlgoCmdBLCConfig, ch, 1, a);
}
int CAlgoControl::RNFKnobGainAdaptationTableSet(size_t ch, uint16_t count, const uint16_t* gains,
                                                const uint8_t* knobs) {
    sArgsRnfKnobTable a{};
    // The limit comes before the copies, because the count sets how much is read from the caller's
    // arrays and written to the record. Entries behind it stay 0, as do both arrays when their
    // pointers are null.
    a.count = std::min<uint16_t>(count, kRnfKnobGains);
    if (gains)
        std::memcpy(a.gains, gains, a.count * sizeof(uint16_t));
    if (knobs)
        std::memcpy(a.knobs, knobs, a.count);
    return PostCmd(kAlgoCmdRNFKnobGainAdaptationTableSet, ch, 1, a);
}
int CAlgoControl::RNFKnobGainAdaptationTableGet(size_t ch, uint16_t* count, uint16_t* gains,
                                                uint8_t* knobs) {
    sArgsRnfKnobTable a{};
    if (const int rc = PostCmd(kAlgoCmdRNFKnobGainAdaptationTableGet, ch, 1, a); rc != 0)
        return rc;
    if (count)
        *count = a.count;
    // Both arrays are copied at full length whatever the count says, so the caller must provide
    // kRnfKnobGains entries in each, even for a short table.
    if (gains)
        std::memcpy(gains, a.gains, sizeof(a.gains));
    if (knobs)
        std::memcpy(knobs, a.knobs, sizeof(a.knobs));
    return 0;
}
int CAlgoControl::RNFRadialGainsInit(size_t ch, const uint16_t* gains) {
    // Only the address is sent; the gains are read in the filter's task and have to be valid
    // there.
    sArgsPointer a{gains};
    return PostCmd(kAlgoCmdRNFRadialGainsInit, ch, 1, a);
}
int CAlgoControl::MBNRConfig(size_t ch, uint8_t luma, uint8_t chroma, uint8_t level,
                             uint32_t useCase) {
    sArgsMBNRConfig a{useCase, luma, chroma, level};
    return PostCmd(kAlgoCmdMBNRConfig, ch, 1, a);
}
int CAlgoControl::MBNRConfigGet(size_t ch, uint32_t useCase, sIspMBNRConfigInfo* out) {
    // The info part is value-initialised, so a refused use case leaves the caller with a zero
    // record and a return of 0.
    sArgsMBNRConfigGet a{useCase, {}};
    if (const int rc = PostCmd(kAlgoCmdMBNRConfigGet, ch, 1, a); rc != 0)
        return rc;
    if (out)
        *out = a.info;
    return 0;
}
int CAlgoControl::BufConfig(size_t ch, uint32_t pixelFormat, uint8_t flag) {
    sArgsWord a{pixelFormat};
    return PostCmd(kAlgoCmdBufConfig, ch, flag, a);
}
int CAlgoControl::TFEnable(size_t ch, bool enable, uint8_t flag) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdTFEnable, ch, flag, a);
}
int CAlgoControl::SHKnobGet(size_t ch, uint8_t* knob, uint32_t useCase) {
    sArgsAt a{useCase, 0};
    if (const int rc = PostCmd(kAlgoCmdSHKnobGet, ch, 1, a); rc != 0)
        return rc;
    if (knob)
        *knob = a.value;
    return 0;
}
int CAlgoControl::NFKnobGet(size_t ch, uint8_t* knob) {
    sArgsByte a{};
    if (const int rc = PostCmd(kAlgoCmdNFKnobGet, ch, 1, a); rc != 0)
        return rc;
    if (knob)
        *knob = a.value;
    return 0;
}
int CAlgoControl::CNFKnobGet(size_t ch, uint8_t* knob) {
    sArgsByte a{};
    if (const int rc = PostCmd(kAlgoCmdCNFKnobGet, ch, 1, a); rc != 0)
        return rc;
    if (knob)
        *knob = a.value;
    return 0;
}
int CAlgoControl::LCEKnobGet(size_t ch, uint8_t* knob, uint32_t useCase) {
    sArgsAt a{useCase, 0};
    if (const int rc = PostCmd(kAlgoCmdLCEKnobGet, ch, 1, a); rc != 0)
        return rc;
    if (knob)
        *knob = a.value;
    return 0;
}
int CAlgoControl::AuxSclPyrConfig(size_t ch, bool enable, bool chroma, uint32_t levels) {
    sArgsPyrLevels a{levels, enable, chroma};
    return PostCmd(kAlgoCmdAuxSclPyrConfig, ch, 1, a);
}
int CAlgoControl::PYRVIOOutputConfig(size_t ch, sPyrVioOutputConfigInfo* out, uint16_t scale) {
    // Only the scale is a request; the other fields are filled by the handler.
    sArgsPyrVio a{0, 0, scale, 0};
    if (const int rc = PostCmd(kAlgoCmdPYRVIOOutputConfig, ch, 1, a); rc != 0)
        return rc;
    if (out) {
        out->width = a.width;
        out->height = a.height;
    }
    // Two kinds of failure come back here: the post's own code above, and the handler's status of
    // -1 when no output is on. In the second case the size has already been written, as 0 by 0.
    return a.status;
}
int CAlgoControl::ManualControlConfigLTMGTC(size_t ch, const uint16_t* curve) {
    sArgsPointer a{curve};
    return PostCmd(kAlgoCmdManualControlConfigLTMGTC, ch, 1, a);
}
int CAlgoControl::BracketingTuningSet(size_t ch, const void* record) {
    sArgsPointer a{record};
    return PostCmd(kAlgoCmdBracketingTuningSet, ch, 1, a);
}
int CAlgoControl::BracketingTuningGet(size_t ch, void* record) {
    // The handler writes through this address, although the record holds it as a pointer to const.
    sArgsPointer a{record};
    return PostCmd(kAlgoCmdBracketingTuningGet, ch, 1, a);
}

void CAlgoControl::CmdManualControlConfigLTM(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsManualLTM>(args);
    sAlgoControlManual& m = d.paramManual;
    // Each entry takes 6 bytes, so a count of 100 needs 600. The largest count, 65535, needs
    // 393210, which the 32-bit product holds.
    const uint32_t bytes = uint32_t{a.count} * 6;
    // The buffer only grows: a smaller set reuses it, so after 600 bytes a request for 300
    // allocates nothing. The channel's manual record owns the memory between commands.
    if (m.ltmDataSize < bytes) {
        _kfxFree(m.pLTMData);
        m.pLTMData = static_cast<uint8_t*>(_kfxMalloc(bytes));
        // After a failed allocation the size is 0, so the next command with data tries again and
        // does not trust a buffer that is not there. The old contents are gone by then, as the
        // buffer was freed first.
        m.ltmDataSize = m.pLTMData ? bytes : 0;
    }
    if (bytes && (!m.pLTMData || !a.data)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "ch=%llu, no room for %u bytes of manual LTM data",
                           static_cast<unsigned long long>(d.channelIndex), bytes);
        // The set is marked invalid when there is data to copy but no buffer or no source, so that
        // old entries are not used under a new request. A count of 0 does not come here; it is
        // stored as a valid empty set.
        m.ltmValid = 0;
        return;
    }
    if (bytes)
        std::memcpy(m.pLTMData, a.data, bytes);
    m.ltmEnable = a.enable;
    m.ltmCount = a.count;
    // Set last, once the bytes, the enable and the count belong together.
    m.ltmValid = 1;
}

int CAlgoControl::ManualControlConfigLTM(size_t ch, bool enable, uint16_t count, const void* data) {
    // The entries are read by the handler through this address, 6 bytes for each one counted.
    sArgsManualLTM a{data, count, enable};
    return PostCmd(kAlgoCmdManualControlConfigLTM, ch, 1, a);
}

// ---- Statistics settings that the per-frame set-ups take --------------------------------------

sAlgoControlStatSet* CAlgoControl::StatSetOf(sDescr& d, uint32_t set) const {
    // The one place where the handlers below turn a set number into a set. It logs a bad number
    // and returns null, so a handler only tests the pointer and leaves without a message of its
    // own.
    if (set < kFEStatSets)
        return &d.statSet[set];
    LogRefused(d, "statistics set", set);
    return nullptr;
}

void CAlgoControl::CmdStatEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetFlag>(args);
    if (auto* set = StatSetOf(d, a.set))
        set->statsOn = a.on;
}

void CAlgoControl::CmdStatInputSizeConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetSize>(args);
    if (auto* set = StatSetOf(d, a.set)) {
        set->statInSize[0] = a.width;
        set->statInSize[1] = a.height;
        // A new input size also resets the crop to the whole input, so a crop that is to survive
        // must be set again after this command.
        set->statInCrop = {0, 0, a.width, a.height};
    }
}

void CAlgoControl::CmdStatDecimationConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetShift>(args);
    if (auto* set = StatSetOf(d, a.set)) {
        set->decimationCfg[0] = a.x;
        set->decimationCfg[1] = a.y;
        // The shifts are stored as a request with a mark; the shifts in force, xShift and yShift,
        // are left alone here.
        set->decimationUpdate = 1;
    }
}

void CAlgoControl::CmdRawAvgModeEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetFlag>(args);
    if (auto* set = StatSetOf(d, a.set))
        set->rawAvgModeEn = a.on;
}

void CAlgoControl::CmdStatCropScaleWindowSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsCropScale>(args);
    auto* set = StatSetOf(d, a.set);
    if (!set)
        return;
    set->cropScaleSize[0] = a.a;
    set->cropScaleSize[1] = a.b;
    // Size and window are kept even when no header is present; the header below is only brought up
    // to date when the set has one.
    set->cropScaleWindow = a.rect;
    if (set->pStatHeader) {
        // The header says the statistics see the window unscaled, at the shifts in force.
        auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set->pStatHeader);
        // The scales are fixed-point numbers with 16 fraction bits, so 0x10000 is 1.0.
        hdr->scaleX = 0x10000;
        hdr->scaleY = 0x10000;
        hdr->shiftX = set->xShift;
        hdr->shiftY = set->yShift;
        // The size after decimation, at the shifts in force: a window 4000 wide with a shift of 1
        // gives 2000. The header's fields have 16 bits, which the cast makes explicit.
        hdr->decimatedWidth = static_cast<uint16_t>(a.rect.width >> set->xShift);
        hdr->decimatedHeight = static_cast<uint16_t>(a.rect.height >> set->yShift);
    }
    set->cropScaleSet = 1;
}

void CAlgoControl::CmdStatLocalHistMetaDataEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetFlag>(args);
    if (auto* set = StatSetOf(d, a.set))
        set->localHistMetaDataEn = a.on;
}

void CAlgoControl::CmdAF4FDEnableSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetFlag>(args);
    if (auto* set = StatSetOf(d, a.set)) {
        // The change is noted only when the flag really differs, which is why the comparison comes
        // before the store. The mark is raised here and not taken back, so switching on and off
        // again leaves it set.
        if (set->af4FDEnable != a.on)
            set->af4FDEnableChanged = 1;
        set->af4FDEnable = a.on;
    }
}

void CAlgoControl::CmdAFWindow4BracketCaptureConfigured(sDescr& d, uint8_t* args) {
    // Only the set is read; the flag that the sender puts in the record is not used, and nothing
    // here takes the mark back.
    if (auto* set = StatSetOf(d, ArgsOf<sArgsSetFlag>(args).set))
        set->afBracketConfigured = 1;
}

void CAlgoControl::CmdAF4FDSourceSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetSource>(args);
    if (auto* set = StatSetOf(d, a.set)) {
        // The source is stored also when the enable is 0.
        set->af4FDSourceEn = a.enable;
        set->af4FDSource = a.source;
    }
}

void CAlgoControl::CmdAF4FDSourceGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsSetSource>(args);
    if (auto* set = StatSetOf(d, a.set)) {
        // Only the source is filled in; the enable in the reply is the one the caller sent. For a
        // bad set number no reply is written and the caller keeps its own value.
        a.source = set->af4FDSource;
        ArgsPut(args, a);
    }
}

int CAlgoControl::StatEnable(size_t ch, uint32_t set, bool enable) {
    sArgsSetFlag a{set, enable};
    return PostCmd(kAlgoCmdStatEnable, ch, 1, a);
}
int CAlgoControl::StatInputSizeConfig(size_t ch, uint32_t set, uint32_t width, uint32_t height) {
    sArgsSetSize a{set, width, height};
    return PostCmd(kAlgoCmdStatInputSizeConfig, ch, 1, a);
}
int CAlgoControl::StatDecimationConfig(size_t ch, uint32_t set, uint8_t xShift, uint8_t yShift) {
    sArgsSetShift a{set, xShift, yShift};
    return PostCmd(kAlgoCmdStatDecimationConfig, ch, 1, a);
}
int CAlgoControl::RawAvgModeEnable(size_t ch, uint32_t set, bool enable) {
    sArgsSetFlag a{set, enable};
    return PostCmd(kAlgoCmdRawAvgModeEnable, ch, 1, a);
}
int CAlgoControl::StatCropScaleWindowSet(size_t ch, uint32_t set, uint16_t a, uint16_t b,
                                         const sBTRect& rect, uint8_t flag) {
    // The parameters a and b are the size, and the rectangle goes first in the record. The local
    // is named args because a is taken.
    sArgsCropScale args{rect, set, a, b};
    return PostCmd(kAlgoCmdStatCropScaleWindowSet, ch, flag, args);
}
int CAlgoControl::StatLocalHistMetaDataEnable(size_t ch, uint32_t set, bool enable) {
    sArgsSetFlag a{set, enable};
    return PostCmd(kAlgoCmdStatLocalHistMetaDataEnable, ch, 1, a);
}
int CAlgoControl::AF4FDEnableSet(size_t ch, uint32_t set, bool enable, uint8_t flag) {
    sArgsSetFlag a{set, enable};
    return PostCmd(kAlgoCmdAF4FDEnableSet, ch, flag, a);
}
int CAlgoControl::AFWindow4BracketCaptureConfigured(size_t ch, uint32_t set) {
    // The record is shared with the enable commands; its 1 only fills the flag, which the handler
    // does not read.
    sArgsSetFlag a{set, 1};
    return PostCmd(kAlgoCmdAFWindow4BracketCaptureConfigured, ch, 1, a);
}
int CAlgoControl::AF4FDSourceSet(size_t ch, uint32_t set, bool enable, uint64_t source,
                                 uint8_t flag) {
    sArgsSetSource a{source, set, enable};
    return PostCmd(kAlgoCmdAF4FDSourceSet, ch, flag, a);
}
int CAlgoControl::AF4FDSourceGet(size_t ch, uint32_t set, uint64_t* source, uint8_t flag) {
    // Sends the caller's present source along, so that a refused set number brings it back
    // unchanged.
    sArgsSetSource a{source ? *source : 0, set, 0};
    if (const int rc = PostCmd(kAlgoCmdAF4FDSourceGet, ch, flag, a); rc != 0)
        return rc;
    if (source)
        *source = a.source;
    return 0;
}

void CAlgoControl::CmdAFWindow4BracketCaptureSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetRect>(args);
    auto* set = StatSetOf(d, a.set);
    if (!set)
        return;
    // The set is resolved first and the window second, so a command with both wrong logs the set.
    // Each command stores one window.
    if (a.index >= kAfWindows)
        return LogRefused(d, "AF window", a.index);
    set->afBracketWindow[a.index] = a.rect;
}

void CAlgoControl::CmdStatRawOutputConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetPair>(args);
    if (auto* set = StatSetOf(d, a.set)) {
        // Source and destination are named fields because they have the same type; the record
        // lists the destination first.
        set->pixelOutputSrc = a.src;
        set->pixelOutputDest = a.dest;
    }
}

void CAlgoControl::CmdStatPdpInfoSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsSetRecord>(args);
    // The length is that of the stored record, which must not be larger than the payload's
    // kPdafSensorBytes.
    if (auto* set = StatSetOf(d, a.set))
        std::memcpy(set->pdpSensor, a.record, sizeof(set->pdpSensor));
}

void CAlgoControl::CmdPDAFSensorSet(sDescr& d, uint8_t* args) {
    std::memcpy(d.pdafSensor, ArgsOf<sArgsPdafSensor>(args).record, sizeof(d.pdafSensor));
}

void CAlgoControl::CmdFlashLsParamsFullImageSet(sDescr& d, uint8_t* args) {
    // Keeps the address and not the contents, so the configuration has to stay in place for as
    // long as the channel may use it. CmdLSParamsCroppedImageSet below copies its parameters, and
    // its sender may free them.
    d.pFlashLSCConfig = ArgsOf<sArgsPointer>(args).data;
    d.flashLSCConfigValid = 1;
}

void CAlgoControl::CmdLSParamsCroppedImageSet(sDescr& d, uint8_t* args) {
    std::memcpy(d.lsParamsCropped, ArgsOf<sArgsRecord64>(args).record, sizeof(d.lsParamsCropped));
    d.lsParamsCroppedValid = 1;
}

int CAlgoControl::AFWindow4BracketCaptureSet(size_t ch, uint32_t set, uint32_t index,
                                             const sBTRect& rect, uint8_t flag) {
    sArgsSetRect a{rect, set, index};
    return PostCmd(kAlgoCmdAFWindow4BracketCaptureSet, ch, flag, a);
}
int CAlgoControl::StatPixelOutputConfig(size_t ch, uint32_t set, uint32_t dest, uint32_t src) {
    // The parameters are taken in the record's order, destination before source.
    sArgsSetPair a{set, dest, src};
    return PostCmd(kAlgoCmdStatPixelOutputConfig, ch, 1, a);
}
int CAlgoControl::StatPDPInfoSet(size_t ch, uint32_t set, const void* sensor) {
    // The record starts as zeros, so a null sensor posts a zero record; the copy otherwise takes
    // kPdafSensorBytes from the caller. PDAFSensorSet does the same for the channel as a whole.
    sArgsSetRecord a{set, {}};
    if (sensor)
        std::memcpy(a.record, sensor, sizeof(a.record));
    return PostCmd(kAlgoCmdStatPDPInfoSet, ch, 1, a);
}
int CAlgoControl::PDAFSensorSet(size_t ch, const void* sensor) {
    sArgsPdafSensor a{};
    if (sensor)
        std::memcpy(a.record, sensor, sizeof(a.record));
    return PostCmd(kAlgoCmdPDAFSensorSet, ch, 1, a);
}
int CAlgoControl::FlashLsParamsFullImageSet(size_t ch, const void* config) {
    sArgsPointer a{config};
    return PostCmd(kAlgoCmdFlashLsParamsFullImageSet, ch, 1, a);
}
int CAlgoControl::LSParamsCroppedImageSet(size_t ch, const void* params) {
    // Null sends zeros, and the handler marks them valid like any other parameters.
    sArgsRecord64 a{};
    if (params)
        std::memcpy(a.record, params, sizeof(a.record));
    return PostCmd(kAlgoCmdLSParamsCroppedImageSet, ch, 1, a);
}

void CAlgoControl::CmdCTFParamSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsCtfParam>(args);
    // Converts from 16 fraction bits to float: 98304 gives 1.5. The loop runs over the
    // descriptor's array, which must not have more entries than the record's sixteen.
    for (size_t i = 0; i < std::size(d.ctfParam); i++)
        d.ctfParam[i] = static_cast<float>(a.value[i]) / 65536.0f;
    d.ctfParamValid = 1;
}

void CAlgoControl::CmdStatsOutputConfig(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsStatsOut>(args);
    if (auto* set = StatSetOf(d, a.set)) {
        set->statsOutConfig[0] = a.words[0];
        set->statsOutConfig[1] = a.words[1];
        set->statsOutFlag = a.flag;
    }
}

void CAlgoControl::CmdVisAlgParamSet(sDescr&, uint8_t* args) {
    // The parameters belong to the filter, so the last command wins whichever channel it was sent
    // for.
    std::memcpy(visAlgParam, ArgsOf<sArgsFourWords>(args).value, sizeof(visAlgParam));
}

void CAlgoControl::CmdStripProcessingFrameCntGet(sDescr&, uint8_t* args) {
    // Answers with a filter-wide count, the same for every channel.
    ArgsPut(args, sArgsWord{stripFrameCount});
}

int CAlgoControl::CTFParamSet(size_t ch, const uint32_t* a, const uint32_t* b, const uint32_t* c,
                              const uint32_t* d) {
    sArgsCtfParam p{};
    const uint32_t* parts[4] = {a, b, c, d};
    // The lengths of the four parts; their sum, 16, has to equal the number of words in the
    // record. The caller's arrays need at least these many entries.
    const size_t counts[4] = {5, 5, 3, 3};
    size_t at = 0;
    for (size_t k = 0; k < 4; k++) {
        if (parts[k])
            std::memcpy(p.value + at, parts[k], counts[k] * sizeof(uint32_t));
        // Moves on past a null part too, so the parts keep their places at 0, 5, 10 and 13, and
        // the words of a missing one stay 0.
        at += counts[k];
    }
    return PostCmd(kAlgoCmdCTFParamSet, ch, 1, p);
}
int CAlgoControl::OutputStatsConfig(size_t ch, uint32_t set, const void* config, uint8_t flag) {
    sArgsStatsOut a{set, {}, 0};
    if (config) {
        sStatsOutConfig c;
        // The caller's record is packed and may lie at any address, so it is copied as bytes into
        // a structure of the same layout before its fields are read. A null configuration sends
        // zeros.
        std::memcpy(&c, config, sizeof c);
        std::copy(std::begin(c.words), std::end(c.words), a.words);
        a.flag = c.flag;
    }
    return PostCmd(kAlgoCmdOutputStatsConfig, ch, flag, a);
}

// ---- Components and the back end's geometric-correction queries ------------------------------

void CAlgoControl::CmdComponentEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsComponentEnable>(args);
    // The handler only unpacks the record; the component number is passed on without a check here.
    EnableComponent(d.channelIndex, a.component, a.enable != 0);
}

void CAlgoControl::CmdComponentRegionSet(sDescr& d, uint8_t* args) {
    // Serves two ids of the table, 4 and 5, which carry the same name and record.
    const auto a = ArgsOf<sArgsComponentRegion>(args);
    SetComponentRegion(d.channelIndex, a.component, a.rect);
}

// Without a configuration of the geometric correction the output is valid whole, and the
// strength allowed is 0.6.
void CAlgoControl::CmdBESOutputValidRectGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsValidRect>(args);
    // On success the query has filled in the rectangle. The fallback covers the whole output, from
    // 0, 0 to the size in the caller's own configuration.
    if (!GdcValidRect(d.channelIndex, a.cfg, &a.rect)) {
        NoGdcConfig(d);
        a.rect = {0, 0, a.cfg.geometry.outWidth, a.cfg.geometry.outHeight};
    }
    ArgsPut(args, a);
}

void CAlgoControl::CmdMaxGDCStrengthGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsMaxGDC>(args);
    if (!GdcMaxStrength(d.channelIndex, a.cfg, &a.strength)) {
        // The warning comes with the fallback, so a log tells a computed strength from the fixed
        // one; the reply does not.
        NoGdcConfig(d);
        a.strength = 0.6f;
    }
    ArgsPut(args, a);
}

void CAlgoControl::NoGdcConfig(const sDescr& d) const {
    // Needs the warning level, one that the refusals do not ask for, since the callers have a
    // usable answer without a configuration.
    if (DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "ch=%ld, no GDC config available!",
                       static_cast<long>(d.channelIndex));
}

void CAlgoControl::CmdMaxInputTileLinesGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsTileLines>(args);
    const CSystemConfigurator* config = CSystemConfigurator::instance;
    // Without the system configurator there is neither a default nor a width limit to work from,
    // and the answer is 0.
    a.lines = config ? MaxInputTileLines(d, a.base, config->InputTileLinesDefaultGet(),
                                         config->ImageWidthMaxGet())
                     : 0;
    // Kept in the descriptor as well as returned, so the query also changes the channel's own
    // value.
    d.maxInputTileLines = a.lines;
    ArgsPut(args, a);
}

// The back end's input tiles take the default line count, unless the channel's lens is corrected
// in one pass (no tile correction, no colour output): then the caller's base and the lines the
// correction spreads an output line over, in whole groups of 8.
uint32_t CAlgoControl::MaxInputTileLines(const sDescr& d, uint32_t base, uint32_t defaultLines,
                                         uint32_t maxWidth) const {
    // Filled by GetGDCConfig inside the condition below, so it may be used only after that test
    // has let the code through.
    sGdcCfg lens{};
    // The shared calculators are read where they are used. Also `pAlgoMisc`.
    if (!AlgoMisc::mpInstance || !GetGDCConfig(d.channelIndex, &lens) || d.tileGDC[2] ||
        d.tileGDC[3] || d.YCCEn)
        return defaultLines;
    const uint32_t spread =
        AlgoMisc::mpInstance->CalcMaxInputTileLines(maxWidth, defaultLines, &lens);
    // Rounds the sum up to a multiple of 8: a base of 16 and a spread of 21 give 37, plus 7 is 44,
    // cut to 40. A sum that is already a multiple stays as it is.
    return (base + spread + 7) & ~7u;
}

int CAlgoControl::ComponentEnable(size_t ch, uint32_t component, bool enable, uint8_t flag) {
    sArgsComponentEnable a{component, enable};
    return PostCmd(kAlgoCmdComponentEnable, ch, flag, a);
}
int CAlgoControl::ComponentRegionSet(size_t ch, uint32_t component, const sBTRect& rect,
                                     uint8_t flag) {
    sArgsComponentRegion a{rect, component};
    return PostCmd(kAlgoCmdComponentRegionSet, ch, flag, a);
}
int CAlgoControl::BESOutputValidRectGet(size_t ch, const sAlgoCtrlBESOutputValidRectGetConfig& cfg,
                                        sCIspRect* rect) {
    // The configuration is copied into the record, so the caller's own may go away once this
    // returns.
    sArgsValidRect a{cfg, {}};
    if (const int rc = PostCmd(kAlgoCmdBESOutputValidRectGet, ch, 1, a); rc != 0)
        return rc;
    if (rect)
        *rect = a.rect;
    return 0;
}
int CAlgoControl::MaxGDCStrengthGet(size_t ch, const sAlgoCtrlMaxGDCStrengthGetConfig& cfg,
                                    float* strength) {
    // The strength starts at 0 and is replaced by the handler's answer, computed or fixed.
    sArgsMaxGDC a{cfg, 0};
    if (const int rc = PostCmd(kAlgoCmdMaxGDCStrengthGet, ch, 1, a); rc != 0)
        return rc;
    if (strength)
        *strength = a.strength;
    return 0;
}
uint32_t CAlgoControl::MaxInputTileLinesGet(size_t ch, uint32_t baseLines) {
    // The result of the post is not tested: lines starts at 0, so a command that could not be
    // served returns 0, the same value as a missing configurator.
    sArgsTileLines a{baseLines, 0};
    PostCmd(kAlgoCmdMaxInputTileLinesGet, ch, 1, a);
    return a.lines;
}
