#pragma once

// The command payload of the algorithm-control filter. Every command frame's parameters start
// with the channel and a flag byte; the command's own argument record follows at byte 16.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "kfx/core/CIOObject.h"

namespace algocontrol {

inline constexpr int32_t kCmdCount = 219;  // Ids 0 to 218.

// The commands' ids: a command's handler is row `id` of the filter's table.
enum eAlgoControlCmd : int32_t {
    kAlgoCmdDownstreamInit = 0,
    kAlgoCmdPropertyWrite = 1,
    kAlgoCmdPropertyRead = 2,
    kAlgoCmdComponentEnable = 3,
    kAlgoCmdComponentRegionSet = 4,
    kAlgoCmdComponentRegionSetSecond = 5,
    kAlgoCmdDPCEnable = 6,
    kAlgoCmdDefectivePixelTableConfig = 7,
    kAlgoCmdBLCConfig = 8,
    kAlgoCmdZeroBiasSet = 9,
    kAlgoCmdOutputConfig = 10,
    kAlgoCmdRNFEnable = 11,
    kAlgoCmdRNFOptCenterSet = 12,
    kAlgoCmdRNFRadiusScaleSet = 13,
    kAlgoCmdRNFBinningModeSet = 14,
    kAlgoCmdRNFKnobGainAdaptationEnable = 15,
    kAlgoCmdRNFKnobGainAdaptationTableSet = 16,
    kAlgoCmdRNFKnobGainAdaptationTableGet = 17,
    kAlgoCmdRNFRadialGainsInit = 18,
    kAlgoCmdRNFKnobSet = 19,
    kAlgoCmdRNFKnobGet = 20,
    kAlgoCmdRNFStrengthSet = 21,
    kAlgoCmdRNFStrengthGet = 22,
    kAlgoCmdHREnable = 23,
    kAlgoCmdFSCLCropSet = 24,
    kAlgoCmdFSCLOutputSizeSet = 25,
    kAlgoCmdPDAFSensorSet = 26,
    kAlgoCmdLsParamsFullImageSet = 27,
    kAlgoCmdFlashLsParamsFullImageSet = 28,
    kAlgoCmdLSParamsCroppedImageSet = 29,
    kAlgoCmdLensShadingModeSet = 30,
    kAlgoCmdALSEnableSet = 31,
    kAlgoCmdALSCOperationModeSet = 32,
    kAlgoCmdALSPolynomialTableSet = 33,
    kAlgoCmdALSTestPatternSet = 34,
    kAlgoCmdALS2ProfileSet = 35,
    kAlgoCmdALSFastmodeEnable = 36,
    kAlgoCmdFlashLSCEnable = 37,
    kAlgoCmdSBSEnable = 38,
    kAlgoCmdDualRsclEnable = 39,
    kAlgoCmdMBNREnable = 40,
    kAlgoCmdMBNRConfig = 41,
    kAlgoCmdMBNRConfigGet = 42,
    kAlgoCmdMsMBNRMCacheConfigGet = 43,
    kAlgoCmdTFConfig = 44,
    kAlgoCmdBufConfig = 45,
    kAlgoCmdTFEnable = 46,
    kAlgoCmdTFTNRAverageEnable = 47,
    kAlgoCmdTFTNRAverageFrameCountSet = 48,
    kAlgoCmdSHKnobSet = 49,
    kAlgoCmdSHKnobGet = 50,
    kAlgoCmdNFKnobSet = 51,
    kAlgoCmdNFKnobGet = 52,
    kAlgoCmdCNFKnobSet = 53,
    kAlgoCmdCNFKnobGet = 54,
    kAlgoCmdCNFEnable = 55,
    kAlgoCmdLuxAdaptationSuspend = 56,
    kAlgoCmdLuxAdaptationResume = 57,
    kAlgoCmdLuxAdaptationTableSet = 58,
    kAlgoCmdLuxAdaptationTableGet = 59,
    kAlgoCmdLuxAdaptationInputModeSet = 60,
    kAlgoCmdLuxAdaptationInputModeGet = 61,
    kAlgoCmdLuxAdaptationOpModeSet = 62,
    kAlgoCmdSubBlockLock = 63,
    kAlgoCmdGammaMemAccess = 64,
    kAlgoCmdCSCCoefficientsSet = 65,
    kAlgoCmdCSCConfigSet = 66,
    kAlgoCmdThumbnailConfigSet = 67,
    kAlgoCmdThumbnailDownsampleSet = 68,
    kAlgoCmdLocalHistConfigSet = 69,
    kAlgoCmdLTMGridConfig = 70,
    kAlgoCmdLTMRGBToneCurveEnable = 71,
    kAlgoCmdLTMCompGainConfig = 72,
    kAlgoCmdLTMProcModeSet = 73,
    kAlgoCmdHITHBufferSizeGet = 74,
    kAlgoCmdHITHStatConfig = 75,
    kAlgoCmdCTFParamSet = 76,
    kAlgoCmdSqrtToneCurveEnable = 77,
    kAlgoCmdLCEKnobSet = 78,
    kAlgoCmdLCEKnobGet = 79,
    kAlgoCmdClrProcOutputFormatSet = 80,
    kAlgoCmdClrProcCropSet = 81,
    kAlgoCmdClrProcOutputEnable = 82,
    kAlgoCmdClrProcOutputZoomUpdate = 83,
    kAlgoCmdBESOutputValidRectGet = 84,
    kAlgoCmdOutputSizeSet = 85,
    kAlgoCmdOutputFormatSet = 86,
    kAlgoCmdScalerCropSet = 87,
    kAlgoCmdChromaSampleOffsetSet = 88,
    kAlgoCmdZoom1xCropSet = 89,
    kAlgoCmdVisAlgParamSet = 90,
    kAlgoCmdScalerSharpnessKnobSet = 91,
    kAlgoCmdScalerSharpnessKnobGet = 92,
    kAlgoCmdStripProcessingFrameCntGet = 93,
    kAlgoCmdOutputStreamEnable = 94,
    kAlgoCmdInterleaveSet = 95,
    kAlgoCmdAuxSclPyrConfig = 96,
    kAlgoCmdPYRVIOOutputConfig = 97,
    kAlgoCmdTileGDCEnable = 98,
    kAlgoCmdTileGDCStrengthSet = 99,
    kAlgoCmdMaxGDCStrengthGet = 100,
    kAlgoCmdAuxSclCascadeEnable = 101,
    kAlgoCmdYUVReplayEnable = 102,
    kAlgoCmdMaxInputTileLinesGet = 103,
    kAlgoCmdAEWindowSet = 104,
    kAlgoCmdAEWindowGet = 105,
    kAlgoCmdAEWindowEnable = 106,
    kAlgoCmdAEPixelThresholdSet = 107,
    kAlgoCmdAFWindowSet = 108,
    kAlgoCmdAFWindowGet = 109,
    kAlgoCmdAFWindowEnable = 110,
    kAlgoCmdAFWindowsSet = 111,
    kAlgoCmdAFPixelThresholdSet = 112,
    kAlgoCmdAWBWindowSet = 113,
    kAlgoCmdAWBWindowGet = 114,
    kAlgoCmdAWBWindowEnable = 115,
    kAlgoCmdStatDPRConfig = 116,
    kAlgoCmdStatComponentEnable = 117,
    kAlgoCmdStatComponentRegionSet = 118,
    kAlgoCmdStatComponentRegionGet = 119,
    kAlgoCmdAWBAEPixelFilterSel = 120,
    kAlgoCmdStatTilePixelFilterSel = 121,
    kAlgoCmdStatTileIntervalSet = 122,
    kAlgoCmdStatConfigGet = 123,
    kAlgoCmdStatLSCConfig = 124,
    kAlgoCmdPixelFilterConfig = 125,
    kAlgoCmdStatBLCConfig = 126,
    kAlgoCmdStatIBLCConfig = 127,
    kAlgoCmdStatAFIBLCConfig = 128,
    kAlgoCmdStatCSCConfigSet = 129,
    kAlgoCmdStatCSCConfigGet = 130,
    kAlgoCmdStatCSC2ConfigSet = 131,
    kAlgoCmdStatCSC2ConfigGet = 132,
    kAlgoCmdStatColorHistConfigSet = 133,
    kAlgoCmdStatColorHistConfigGet = 134,
    kAlgoCmdStatCSCGammaSet = 135,
    kAlgoCmdStatHist0ConfigSet = 136,
    kAlgoCmdStatHist0ConfigGet = 137,
    kAlgoCmdStatHist1ConfigSet = 138,
    kAlgoCmdStatHist1ConfigGet = 139,
    kAlgoCmdStatPixelOutputConfig = 140,
    kAlgoCmdStatInputSizeConfig = 141,
    kAlgoCmdStatColorHistCapture = 142,
    kAlgoCmdAF4FDWindowSet = 143,
    kAlgoCmdStatCropScaleWindowSet = 144,
    kAlgoCmdAF2DFilterCoefSet = 145,
    kAlgoCmdAF2DFilterCoefGet = 146,
    kAlgoCmdStatThumbnailConfigSet = 147,
    kAlgoCmdStatThumbnailDownsampleSet = 148,
    kAlgoCmdStatLocalhistConfigSet = 149,
    kAlgoCmdAFHorzFiltCoefSet = 150,
    kAlgoCmdAFHorzFiltEnableSet = 151,
    kAlgoCmdAFHorzFiltSumModeSet = 152,
    kAlgoCmdAFHorzFiltThdSet = 153,
    kAlgoCmdAFWindow4BracketCaptureSet = 154,
    kAlgoCmdFPNSConfigSet = 155,
    kAlgoCmdFPNSSizeSet = 156,
    kAlgoCmdStatLocalHistMetaDataEnable = 157,
    kAlgoCmdStatSlinMemSet = 158,
    kAlgoCmdAFFloatingWindowSet = 159,
    kAlgoCmdOutputStatsConfig = 160,
    kAlgoCmdStatDecimationConfig = 161,
    kAlgoCmdAF4FDEnableSet = 162,
    kAlgoCmdStatDecimationClipPreserveSet = 163,
    kAlgoCmdAFBayerYSumModeSet = 164,
    kAlgoCmdAFSumEnableSet = 165,
    kAlgoCmdAFSum2EnableSet = 166,
    kAlgoCmdAFCountValidPixEnableSet = 167,
    kAlgoCmdAFCamYSumModeSet = 168,
    kAlgoCmdAFCamYOutputFunctionSet = 169,
    kAlgoCmdAFBayerYOutputFunctionSet = 170,
    kAlgoCmdAFWindow4BracketCaptureConfigured = 171,
    kAlgoCmdStatPDPInfoSet = 172,
    kAlgoCmdStatEnable = 173,
    kAlgoCmdStatZoomUpdate = 174,
    kAlgoCmdRawAvgModeEnable = 175,
    kAlgoCmdStatTileSetup = 176,
    kAlgoCmdStatAFTileSetup = 177,
    kAlgoCmdReProcessingGo = 178,
    kAlgoCmdFDEnable = 179,
    kAlgoCmdSetFDOutputSize = 180,
    kAlgoCmdSetFDCropRegion = 181,
    kAlgoCmdGetFDMapSize = 182,
    kAlgoCmdQueryFDMapSize = 183,
    kAlgoCmdBEIFPixelFormatSet = 184,
    kAlgoCmdFDSuspend = 185,
    kAlgoCmdVisionResEnable = 186,
    kAlgoCmdVisionResCropSet = 187,
    kAlgoCmdVisionResSizeSet = 188,
    kAlgoCmdPDEEnable = 189,
    kAlgoCmdSuspendAWB = 190,
    kAlgoCmdMSControlEnable = 191,
    kAlgoCmdSlaveCameraProcessingConfig = 192,
    kAlgoCmdCameraProcessingConfig = 193,
    kAlgoCmdLTMMetaDataConfig = 194,
    kAlgoCmdAF4FDSourceSet = 195,
    kAlgoCmdAF4FDSourceGet = 196,
    kAlgoCmdTFStop = 197,
    kAlgoCmdPhasePixelEnable = 198,
    kAlgoCmdRawPDPEnable = 199,
    kAlgoCmdKeyPointConfigSet = 200,
    kAlgoCmdKeyPointEnableSet = 201,
    kAlgoCmdKeyPointConfigGet = 202,
    kAlgoCmdKeyPointEnableGet = 203,
    kAlgoCmdSetMetaDataRequired = 204,
    kAlgoCmdWaitOutputStreamChangeReady = 205,
    kAlgoCmdManualControlEnable = 206,
    kAlgoCmdManualControlConfigWB = 207,
    kAlgoCmdManualControlConfigCCM = 208,
    kAlgoCmdManualControlConfigGTC = 209,
    kAlgoCmdManualControlConfigLTM = 210,
    kAlgoCmdManualControlConfigLTMGTC = 211,
    kAlgoCmdBracketingTuningSet = 212,
    kAlgoCmdBracketingTuningGet = 213,
    kAlgoCmdPDCRawEnable = 214,
    kAlgoCmdFPCDataEnable = 215,
    kAlgoCmdAEMasterSlaveRatioSet = 216,
    kAlgoCmdReset = 217,
    kAlgoCmdVIOEnable = 218,
};
static_assert(kAlgoCmdVIOEnable + 1 == kCmdCount);

struct sCmdHead {
    uint64_t channel;
    uint8_t flag;  // Carried for the caller; no handler reads it.
    uint8_t reserved[7];
};
static_assert(sizeof(sCmdHead) == 16);
inline constexpr size_t kCmdArgBytes = kCmdParamBytes - sizeof(sCmdHead);

// The two filter-wide commands carry no channel head: their record is the whole payload.
struct sCmdFDSuspend {
    uint8_t reserved;
    uint8_t suspend;  // non-zero: face detection's results are held
};
static_assert(sizeof(sCmdFDSuspend) == 2);

struct sCmdMSControlEnable {
    uint32_t reserved;
    uint32_t channelMask;  // the channels of the camera group; 0 ends group control
};
static_assert(sizeof(sCmdMSControlEnable) == 8);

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
