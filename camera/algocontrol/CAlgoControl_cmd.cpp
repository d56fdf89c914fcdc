// Commands of the algorithm-control filter: the setters that other tasks call, and the one table
// that names every command id, the least payload it needs and the handler that serves it in the
// filter's task.

#include <cstring>
#include <type_traits>

#include "camera/algocontrol/CAlgoControl.h"
#include "kfx/core/CLogger.h"

using namespace algocontrol;

namespace {

// Argument records, each after the payload's channel and flag byte.
struct sArgsNone {};
struct sArgsFlag {
    uint8_t on;
};
struct sArgsTwoFlags {
    uint8_t first;
    uint8_t second;
};
struct sArgsWord {
    uint32_t value;
};
struct sArgsPointer {
    const void* data;
};
struct sArgsDownstreamInit {
    CFlowBase* preview;
    CFlowBase* still;
    CIspEngineClient* engine;
};
struct sArgsProperty {
    uint32_t property;
    uint32_t value;  // The result of a read.
};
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
struct sArgsStreamEnable {
    uint32_t output;
    uint32_t startFrame;
    uint8_t enable;
};
struct sArgsTileGDC {
    uint8_t flags[4];
};
struct sArgsGDCStrength {
    float preview, still;
};
struct sArgsHistCapture {
    uint32_t set;
    void* dst;
};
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
struct sArgsManualWB {
    const uint16_t* gains;
    uint8_t second;
};

template <class A>
constexpr uint8_t Least() {
    if constexpr (std::is_empty_v<A>)
        return sizeof(sCmdHead);
    else
        return static_cast<uint8_t>(sizeof(sCmdHead) + sizeof(A));
}

template <class A>
A ArgsOf(const uint8_t* args) {
    A a{};
    if constexpr (!std::is_empty_v<A>)
        std::memcpy(&a, args, sizeof(A));
    return a;
}

template <class A>
void ArgsPut(uint8_t* args, const A& a) {
    if constexpr (!std::is_empty_v<A>)
        std::memcpy(args, &a, sizeof(A));
}

}  // namespace

// clang-format off
const CAlgoControl::sCmdEntry CAlgoControl::kCmdTable[kCmdCount] = {
    /*   0 */ {"DownstreamInit", Least<sArgsDownstreamInit>(), true, &CAlgoControl::CmdDownstreamInit},
    /*   1 */ {"PropertyWrite", Least<sArgsProperty>(), true, &CAlgoControl::CmdPropertyWrite},
    /*   2 */ {"PropertyRead", Least<sArgsProperty>(), true, &CAlgoControl::CmdPropertyRead},
    /*   3 */ {"ComponentEnable", 0, true, nullptr},
    /*   4 */ {"ComponentRegionSet", 0, true, nullptr},
    /*   5 */ {"ComponentRegionSet", 0, true, nullptr},
    /*   6 */ {"DPCEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdDPCEnable},
    /*   7 */ {"DefectivePixelTableConfig", Least<sArgsDPCTable>(), true, &CAlgoControl::CmdDPCTableSet},
    /*   8 */ {"BLCConfig", 0, true, nullptr},
    /*   9 */ {"ZeroBiasSet", 0, true, nullptr},
    /*  10 */ {"OutputConfig", 0, true, nullptr},
    /*  11 */ {"RNFEnable", 0, true, nullptr},
    /*  12 */ {"RNFOptCenterSet", 0, true, nullptr},
    /*  13 */ {"RNFRadiusScaleSet", 0, true, nullptr},
    /*  14 */ {"RNFBinningModeSet", 0, true, nullptr},
    /*  15 */ {"RNFKnobGainAdaptationEnable", 0, true, nullptr},
    /*  16 */ {"RNFKnobGainAdaptationTableSet", 0, true, nullptr},
    /*  17 */ {"RNFKnobGainAdaptationTableGet", 0, true, nullptr},
    /*  18 */ {"RNFRadialGainsInit", 0, true, nullptr},
    /*  19 */ {"RNFKnobSet", 0, true, nullptr},
    /*  20 */ {"RNFKnobGet", 0, true, nullptr},
    /*  21 */ {"RNFStrengthSet", Least<sArgsRNFStrength>(), true, &CAlgoControl::CmdRNFStrengthSet},
    /*  22 */ {"RNFStrengthGet", Least<sArgsRNFStrength>(), true, &CAlgoControl::CmdRNFStrengthGet},
    /*  23 */ {"HREnable", 0, true, nullptr},
    /*  24 */ {"FSCLCropSet", 0, true, nullptr},
    /*  25 */ {"FSCLOutputSizeSet", 0, true, nullptr},
    /*  26 */ {"PDAFSensorSet", 0, true, nullptr},
    /*  27 */ {"LsParamsFullImageSet", 0, true, nullptr},
    /*  28 */ {"FlashLsParamsFullImageSet", 0, true, nullptr},
    /*  29 */ {"LSParamsCroppedImageSet", 0, true, nullptr},
    /*  30 */ {"LensShadingModeSet", 0, true, nullptr},
    /*  31 */ {"ALSEnableSet", 0, true, nullptr},
    /*  32 */ {"ALSCOperationModeSet", 0, true, nullptr},
    /*  33 */ {"ALSPolynomialTableSet", 0, true, nullptr},
    /*  34 */ {"ALSTestPatternSet", 0, true, nullptr},
    /*  35 */ {"ALS2ProfileSet", 0, true, nullptr},
    /*  36 */ {"ALSFastmodeEnable", 0, true, nullptr},
    /*  37 */ {"FlashLSCEnable", 0, true, nullptr},
    /*  38 */ {"SBSEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdSBSEnable},
    /*  39 */ {"DualRsclEnable", Least<sArgsTwoFlags>(), true, &CAlgoControl::CmdDualRsclEnable},
    /*  40 */ {"MBNREnable", Least<sArgsMBNREnable>(), true, &CAlgoControl::CmdMBNREnable},
    /*  41 */ {"MBNRConfig", 0, true, nullptr},
    /*  42 */ {"MBNRConfigGet", 0, true, nullptr},
    /*  43 */ {"MsMBNRM$ConfigGet", 0, true, nullptr},
    /*  44 */ {"TFConfig", 0, true, nullptr},
    /*  45 */ {"BufConfig", 0, true, nullptr},
    /*  46 */ {"TFEnable", 0, true, nullptr},
    /*  47 */ {"TFTNRAverageEnable", 0, true, nullptr},
    /*  48 */ {"TFTNRAverageFrameCountSet", 0, true, nullptr},
    /*  49 */ {"SHKnobSet", 0, true, nullptr},
    /*  50 */ {"SHKnobGet", 0, true, nullptr},
    /*  51 */ {"NFKnobSet", 0, true, nullptr},
    /*  52 */ {"NFKnobGet", 0, true, nullptr},
    /*  53 */ {"CNFKnobSet", 0, true, nullptr},
    /*  54 */ {"CNFKnobGet", 0, true, nullptr},
    /*  55 */ {"CNFEnable", 0, true, nullptr},
    /*  56 */ {"LuxAdaptationSuspend", 0, true, nullptr},
    /*  57 */ {"LuxAdaptationResume", 0, true, nullptr},
    /*  58 */ {"LuxAdaptationTableSet", 0, true, nullptr},
    /*  59 */ {"LuxAdaptationTableGet", 0, true, nullptr},
    /*  60 */ {"LuxAdaptationInputModeSet", 0, true, nullptr},
    /*  61 */ {"LuxAdaptationInputModeGet", 0, true, nullptr},
    /*  62 */ {"LuxAdaptationOpModeSet", 0, true, nullptr},
    /*  63 */ {"SubBlockLock", 0, true, nullptr},
    /*  64 */ {"GammaMemAccess", 0, true, nullptr},
    /*  65 */ {"CSCCoefficientsSet", Least<sArgsCscCoeff>(), true, &CAlgoControl::CmdCSCCoefficientsSet},
    /*  66 */ {"CSCConfigSet", 0, true, nullptr},
    /*  67 */ {"ThumbnailConfigSet", 0, true, nullptr},
    /*  68 */ {"ThumbnailDownsampleSet", 0, true, nullptr},
    /*  69 */ {"LocalHistConfigSet", 0, true, nullptr},
    /*  70 */ {"LTMGridConfig", 0, true, nullptr},
    /*  71 */ {"LTMRGBToneCurveEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdLTMRGBToneCurveEnable},
    /*  72 */ {"LTMCompGainConfig", 0, true, nullptr},
    /*  73 */ {"LTMProcModeSet", 0, true, nullptr},
    /*  74 */ {"HITHBufferSizeGet", 0, true, nullptr},
    /*  75 */ {"HITHStatConfig", 0, true, nullptr},
    /*  76 */ {"CTFParamSet", 0, true, nullptr},
    /*  77 */ {"SqrtToneCurveEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdSqrtToneCurveEnable},
    /*  78 */ {"LCEKnobSet", 0, true, nullptr},
    /*  79 */ {"LCEKnobGet", 0, true, nullptr},
    /*  80 */ {"ClrProcOutputFormatSet", 0, true, nullptr},
    /*  81 */ {"ClrProcCropSet", 0, true, nullptr},
    /*  82 */ {"ClrProcOutputEnable", 0, true, nullptr},
    /*  83 */ {"ClrProcOutputZoomUpdate", 0, true, nullptr},
    /*  84 */ {"BESOutputValidRectGet", 0, true, nullptr},
    /*  85 */ {"OutputSizeSet", Least<sArgsOutputSize>(), true, &CAlgoControl::CmdOutputSizeSet},
    /*  86 */ {"OutputFormatSet", Least<sArgsOutputFormat>(), true, &CAlgoControl::CmdOutputFormatSet},
    /*  87 */ {"ScalerCropSet", 0, true, nullptr},
    /*  88 */ {"ChromaSampleOffsetSet", 0, true, nullptr},
    /*  89 */ {"Zoom1xCropSet", 0, true, nullptr},
    /*  90 */ {"VisAlgParamSet", 0, true, nullptr},
    /*  91 */ {"ScalerSharpnessKnobSet", 0, true, nullptr},
    /*  92 */ {"ScalerSharpnessKnobGet", 0, true, nullptr},
    /*  93 */ {"StripProcessingFrameCntGet", 0, true, nullptr},
    /*  94 */ {"OutputStreamEnable", Least<sArgsStreamEnable>(), true, &CAlgoControl::CmdOutputStreamEnable},
    /*  95 */ {"InterleaveSet", 0, true, nullptr},
    /*  96 */ {"AuxSclPyrConfig", 0, true, nullptr},
    /*  97 */ {"PYRVIOOutputConfig", 0, true, nullptr},
    /*  98 */ {"TileGDCEnable", Least<sArgsTileGDC>(), true, &CAlgoControl::CmdTileGDCEnable},
    /*  99 */ {"TileGDCStrengthSet", Least<sArgsGDCStrength>(), true, &CAlgoControl::CmdTileGDCStrengthSet},
    /* 100 */ {"MaxGDCStrengthGet", 0, true, nullptr},
    /* 101 */ {"AuxSclCascadeEnable", Least<sArgsWord>(), true, &CAlgoControl::CmdAuxSclCascadeEnable},
    /* 102 */ {"YUVReplayEnable", Least<sArgsFlag>(), true, &CAlgoControl::CmdYUVReplayEnable},
    /* 103 */ {"MaxInputTileLinesGet", 0, true, nullptr},
    /* 104 */ {"AEWindowSet", 0, true, nullptr},
    /* 105 */ {"AEWindowGet", 0, true, nullptr},
    /* 106 */ {"AEWindowEnable", 0, true, nullptr},
    /* 107 */ {"AEPixelThresholdSet", Least<sArgsNone>(), true, &CAlgoControl::CmdNoEffect},
    /* 108 */ {"AFWindowSet", 0, true, nullptr},
    /* 109 */ {"AFWindowGet", 0, true, nullptr},
    /* 110 */ {"AFWindowEnable", 0, true, nullptr},
    /* 111 */ {"AFWindowsSet", 0, true, nullptr},
    /* 112 */ {"AFPixelThresholdSet", Least<sArgsNone>(), true, &CAlgoControl::CmdNoEffect},
    /* 113 */ {"AWBWindowSet", 0, true, nullptr},
    /* 114 */ {"AWBWindowGet", 0, true, nullptr},
    /* 115 */ {"AWBWindowEnable", 0, true, nullptr},
    /* 116 */ {"StatDPRConfig", 0, true, nullptr},
    /* 117 */ {"StatComponentEnable", 0, true, nullptr},
    /* 118 */ {"StatComponentRegionSet", 0, true, nullptr},
    /* 119 */ {"StatComponentRegionGet", 0, true, nullptr},
    /* 120 */ {"AWBAEPixelFilterSel", 0, true, nullptr},
    /* 121 */ {"StatTilePixelFilterSel", 0, true, nullptr},
    /* 122 */ {"StatTileIntervalSet", 0, true, nullptr},
    /* 123 */ {"StatConfigGet", 0, true, nullptr},
    /* 124 */ {"StatLSCConfig", 0, true, nullptr},
    /* 125 */ {"PixelFilterConfig", 0, true, nullptr},
    /* 126 */ {"StatBLCConfig", 0, true, nullptr},
    /* 127 */ {"StatIBLCConfig", 0, true, nullptr},
    /* 128 */ {"StatAFIBLCConfig", 0, true, nullptr},
    /* 129 */ {"StatCSCConfigSet", 0, true, nullptr},
    /* 130 */ {"StatCSCConfigGet", 0, true, nullptr},
    /* 131 */ {"StatCSC2ConfigSet", 0, true, nullptr},
    /* 132 */ {"StatCSC2ConfigGet", 0, true, nullptr},
    /* 133 */ {"StatColorHistConfigSet", 0, true, nullptr},
    /* 134 */ {"StatColorHistConfigGet", 0, true, nullptr},
    /* 135 */ {"StatCSCGammaSet", 0, true, nullptr},
    /* 136 */ {"StatHist0ConfigSet", 0, true, nullptr},
    /* 137 */ {"StatHist0ConfigGet", 0, true, nullptr},
    /* 138 */ {"StatHist1ConfigSet", 0, true, nullptr},
    /* 139 */ {"StatHist1ConfigGet", 0, true, nullptr},
    /* 140 */ {"StatPixelOutputConfig", 0, true, nullptr},
    /* 141 */ {"StatInputSizeConfig", 0, true, nullptr},
    /* 142 */ {"StatColorHistCapture", Least<sArgsHistCapture>(), true, &CAlgoControl::CmdStatColorHistCapture},
    /* 143 */ {"AF4FDWindowSet", Least<sArgsAF4FDWindow>(), true, &CAlgoControl::CmdAF4FDWindowSet},
    /* 144 */ {"StatCropScaleWindowSet", 0, true, nullptr},
    /* 145 */ {"AF2DFilterCoefSet", 0, true, nullptr},
    /* 146 */ {"AF2DFilterCoefGet", 0, true, nullptr},
    /* 147 */ {"StatThumbnailConfigSet", 0, true, nullptr},
    /* 148 */ {"StatThumbnailDownsampleSet", 0, true, nullptr},
    /* 149 */ {"StatLocalhistConfigSet", 0, true, nullptr},
    /* 150 */ {"AFHorzFiltCoefSet", 0, true, nullptr},
    /* 151 */ {"AFHorzFiltEnableSet", 0, true, nullptr},
    /* 152 */ {"AFHorzFiltSumModeSet", 0, true, nullptr},
    /* 153 */ {"AFHorzFiltThdSet", 0, true, nullptr},
    /* 154 */ {"AFWindow4BracketCaptureSet", 0, true, nullptr},
    /* 155 */ {"FPNSConfigSet", 0, true, nullptr},
    /* 156 */ {"FPNSSizeSet", 0, true, nullptr},
    /* 157 */ {"StatLocalHistMetaDataEnable", 0, true, nullptr},
    /* 158 */ {"StatSlinMemSet", 0, true, nullptr},
    /* 159 */ {"AFFloatingWindowSet", 0, true, nullptr},
    /* 160 */ {"OutputStatsConfig", 0, true, nullptr},
    /* 161 */ {"StatDecimationConfig", 0, true, nullptr},
    /* 162 */ {"AF4FDEnableSet", 0, true, nullptr},
    /* 163 */ {"StatDecimationClipPreserveSet", 0, true, nullptr},
    /* 164 */ {"AFBayerYSumModeSet", 0, true, nullptr},
    /* 165 */ {"AFSumEnableSet", 0, true, nullptr},
    /* 166 */ {"AFSum2EnableSet", 0, true, nullptr},
    /* 167 */ {"AFCountValidPixEnableSet", 0, true, nullptr},
    /* 168 */ {"AFCamYSumModeSet", 0, true, nullptr},
    /* 169 */ {"AFCamYOutputFunctionSet", 0, true, nullptr},
    /* 170 */ {"AFBayerYOutputFunctionSet", 0, true, nullptr},
    /* 171 */ {"AFWindow4BracketCaptureConfigured", 0, true, nullptr},
    /* 172 */ {"StatPDPInfoSet", 0, true, nullptr},
    /* 173 */ {"StatEnable", 0, true, nullptr},
    /* 174 */ {"StatZoomUpdate", 0, true, nullptr},
    /* 175 */ {"RawAvgModeEnable", 0, true, nullptr},
    /* 176 */ {"StatTileSetup", 0, true, nullptr},
    /* 177 */ {"StatAFTileSetup", 0, true, nullptr},
    /* 178 */ {"ReProcessingGo", 0, true, nullptr},
    /* 179 */ {"FDEnable", 0, true, nullptr},
    /* 180 */ {"SetFDOutputSize", 0, true, nullptr},
    /* 181 */ {"SetFDCropRegion", 0, true, nullptr},
    /* 182 */ {"GetFDMapSize", 0, true, nullptr},
    /* 183 */ {"QueryFDMapSize", 0, true, nullptr},
    /* 184 */ {"BEIFPixelFormatSet", 0, true, nullptr},
    /* 185 */ {"FDSuspend", 0, false, nullptr},
    /* 186 */ {"VisionResEnable", 0, true, nullptr},
    /* 187 */ {"VisionResCropSet", 0, true, nullptr},
    /* 188 */ {"VisionResSizeSet", 0, true, nullptr},
    /* 189 */ {"PDEEnable", 0, true, nullptr},
    /* 190 */ {"SuspendAWB", Least<sArgsFlag>(), true, &CAlgoControl::CmdSuspendAWB},
    /* 191 */ {"MSControlEnable", 0, false, nullptr},
    /* 192 */ {"SlaveCameraProcessingConfig", Least<sArgsWord>(), true, &CAlgoControl::CmdSlaveCameraProcessingConfig},
    /* 193 */ {"CameraProcessingConfig", Least<sArgsWord>(), true, &CAlgoControl::CmdCameraProcessingConfig},
    /* 194 */ {"LTMMetaDataConfig", 0, true, nullptr},
    /* 195 */ {"AF4FDSourceSet", 0, true, nullptr},
    /* 196 */ {"AF4FDSourceGet", 0, true, nullptr},
    /* 197 */ {"TFStop", 0, true, nullptr},
    /* 198 */ {"PhasePixelEnable", 0, true, nullptr},
    /* 199 */ {"RawPDPEnable", 0, true, nullptr},
    /* 200 */ {"KeyPointConfigSet", 0, true, nullptr},
    /* 201 */ {"KeyPointEnableSet", 0, true, nullptr},
    /* 202 */ {"KeyPointConfigGet", 0, true, nullptr},
    /* 203 */ {"KeyPointEnableGet", 0, true, nullptr},
    /* 204 */ {"SetMetaDataRequired", Least<sArgsMetaReq>(), true, &CAlgoControl::CmdSetMetaDataRequired},
    /* 205 */ {"WaitOutputStreamChangeReady", Least<sArgsNone>(), true, &CAlgoControl::CmdWaitOutputStreamChangeReady},
    /* 206 */ {"ManualControlEnable", Least<sArgsManualEnable>(), true, &CAlgoControl::CmdManualControlEnable},
    /* 207 */ {"ManualControlConfigWB", Least<sArgsManualWB>(), true, &CAlgoControl::CmdManualControlConfigWB},
    /* 208 */ {"ManualControlConfigCCM", Least<sArgsPointer>(), true, &CAlgoControl::CmdManualControlConfigCCM},
    /* 209 */ {"ManualControlConfigGTC", Least<sArgsPointer>(), true, &CAlgoControl::CmdManualControlConfigGTC},
    /* 210 */ {"ManualControlConfigLTM", 0, true, nullptr},
    /* 211 */ {"ManualControlConfigLTMGTC", 0, true, nullptr},
    /* 212 */ {"BracketingTuningSet", 0, true, nullptr},
    /* 213 */ {"BracketingTuningGet", 0, true, nullptr},
    /* 214 */ {"PDCRawEnable", 0, true, nullptr},
    /* 215 */ {"FPCDataEnable", 0, true, nullptr},
    /* 216 */ {"AEMasterSlaveRatioSet", 0, true, nullptr},
    /* 217 */ {"Reset", Least<sArgsNone>(), true, &CAlgoControl::CmdReset},
    /* 218 */ {"VIOEnable", 0, true, nullptr},
};
// clang-format on

const char* CAlgoControl::CommandName(int32_t id) {
    return id >= 0 && id < kCmdCount ? kCmdTable[id].name : nullptr;
}

size_t CAlgoControl::CommandLeastBytes(int32_t id) {
    return id >= 0 && id < kCmdCount ? kCmdTable[id].leastBytes : 0;
}

bool CAlgoControl::CommandServed(int32_t id) {
    return id >= 0 && id < kCmdCount && kCmdTable[id].handler != nullptr;
}

// ---- Dispatch, in the filter's task ------------------------------------------------------------

unsigned long CAlgoControl::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                         void* params) {
    const bool log = DbgLevelGet() >= kDbgLevelError;
    if (id >= static_cast<unsigned long>(kCmdCount)) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "unexpted command=%ld",
                           static_cast<long>(id));
        return 0;
    }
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
    sCmdHead head;
    std::memcpy(&head, bytes, sizeof(head));
    if (head.channel >= m_channelCountAll) {
        if (log)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "%s: no channel %llu", entry.name,
                           static_cast<unsigned long long>(head.channel));
        return 0;
    }
    (this->*entry.handler)(pChDescr[head.channel], bytes + sizeof(sCmdHead));
    return 0;
}

void CAlgoControl::LogRefused(const sDescr& d, const char* what, uint32_t value) const {
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "ch=%llu, %s %u out of range",
                       static_cast<unsigned long long>(d.channelIndex), what, value);
}

// ---- Posting, in the caller's task -------------------------------------------------------------

template <class A>
int CAlgoControl::PostCmd(int32_t id, size_t ch, uint8_t flag, A& args) {
    static_assert(std::is_empty_v<A> || sizeof(A) <= kCmdArgBytes);
    sCIOObjectCmd frame{};
    const size_t bytes = Least<A>();
    frame.header = NextHeader(bytes);
    frame.id = id;
    sCmdHead head{};
    head.channel = ch;
    head.flag = flag;
    std::memcpy(frame.params, &head, sizeof(head));
    ArgsPut(frame.params + sizeof(head), args);
    Cmd(&frame, kfx::os::kWaitForever);
    args = ArgsOf<A>(frame.params + sizeof(head));
    return 0;
}

int CAlgoControl::DownstreamInit(size_t ch, CFlowBase* preview, CFlowBase* still,
                                 CIspEngineClient* engine) {
    sArgsDownstreamInit a{preview, still, engine};
    return PostCmd(0, ch, 1, a);
}
int CAlgoControl::PropertyWrite(size_t ch, uint32_t property, uint32_t value) {
    sArgsProperty a{property, value};
    return PostCmd(1, ch, 1, a);
}
int CAlgoControl::PropertyRead(size_t ch, uint32_t property, uint32_t* value) {
    sArgsProperty a{property, value ? *value : 0};
    PostCmd(2, ch, 1, a);
    if (value)
        *value = a.value;
    return 0;
}
int CAlgoControl::DPCEnable(size_t ch, bool enable, uint8_t flag) {
    sArgsFlag a{enable};
    return PostCmd(6, ch, flag, a);
}
int CAlgoControl::DefectivePixelTableConfig(size_t ch, const void* table, uint32_t size,
                                            uint32_t captureType, uint32_t sensorMode) {
    sArgsDPCTable a{table, size, captureType, sensorMode};
    return PostCmd(7, ch, 1, a);
}
int CAlgoControl::RNFStrengthSet(size_t ch, uint8_t strength, uint32_t useCase) {
    sArgsRNFStrength a{useCase, strength};
    return PostCmd(21, ch, 1, a);
}
int CAlgoControl::RNFStrengthGet(size_t ch, uint8_t* strength, uint32_t useCase) {
    sArgsRNFStrength a{useCase, 0};
    PostCmd(22, ch, 1, a);
    if (strength)
        *strength = a.strength;
    return 0;
}
int CAlgoControl::SBSEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(38, ch, 1, a);
}
int CAlgoControl::DualRsclEnable(size_t ch, bool first, bool second) {
    sArgsTwoFlags a{first, second};
    return PostCmd(39, ch, 1, a);
}
int CAlgoControl::MBNREnable(size_t ch, uint32_t mode, bool chroma, uint32_t useCase) {
    sArgsMBNREnable a{mode, useCase, chroma};
    return PostCmd(40, ch, 1, a);
}
int CAlgoControl::CSCCoefficientsSet(size_t ch, const int16_t* coeff, uint32_t flowType,
                                     uint8_t flag) {
    sArgsCscCoeff a{coeff, flowType};
    return PostCmd(65, ch, flag, a);
}
int CAlgoControl::LTMRGBToneCurveEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(71, ch, 1, a);
}
int CAlgoControl::SqrtToneCurveEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(77, ch, 1, a);
}
int CAlgoControl::OutputSizeSet(size_t ch, uint16_t width, uint16_t height, uint16_t extraLines,
                                uint16_t bufWidth, uint16_t bufHeight, uint32_t output) {
    sArgsOutputSize a{width, height, extraLines, bufWidth, bufHeight, output};
    return PostCmd(85, ch, 1, a);
}
int CAlgoControl::OutputFormatSet(size_t ch, uint32_t format, uint32_t packType, uint32_t output,
                                  uint8_t flag) {
    sArgsOutputFormat a{format, packType, output, flag};
    return PostCmd(86, ch, 1, a);
}
int CAlgoControl::OutputStreamEnable(size_t ch, uint32_t output, bool enable, uint32_t startFrame) {
    sArgsStreamEnable a{output, startFrame, enable};
    return PostCmd(94, ch, 1, a);
}
int CAlgoControl::TileGDCEnable(size_t ch, bool stillEn, bool previewEn, bool stillPermit,
                                bool previewPermit) {
    sArgsTileGDC a{{stillEn, previewEn, stillPermit, previewPermit}};
    return PostCmd(98, ch, 1, a);
}
int CAlgoControl::TileGDCStrengthSet(size_t ch, float preview, float still) {
    sArgsGDCStrength a{preview, still};
    return PostCmd(99, ch, 1, a);
}
int CAlgoControl::AuxSclCascadeEnable(size_t ch, uint32_t enable) {
    sArgsWord a{enable};
    return PostCmd(101, ch, 1, a);
}
int CAlgoControl::YUVReplayEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(102, ch, 1, a);
}
int CAlgoControl::AEPixelThresholdSet(size_t ch) {
    sArgsNone a;
    return PostCmd(107, ch, 1, a);
}
int CAlgoControl::AFPixelThresholdSet(size_t ch) {
    sArgsNone a;
    return PostCmd(112, ch, 1, a);
}
int CAlgoControl::StatColorHistCapture(size_t ch, uint32_t set, void* dst) {
    sArgsHistCapture a{set, dst};
    return PostCmd(142, ch, 1, a);
}
int CAlgoControl::AF4FDWindowSet(size_t ch, uint32_t set, uint16_t index, uint16_t value,
                                 uint8_t flag) {
    sArgsAF4FDWindow a{set, index, value};
    return PostCmd(143, ch, flag, a);
}
int CAlgoControl::SuspendAWB(size_t ch, bool suspend) {
    sArgsFlag a{suspend};
    return PostCmd(190, ch, 1, a);
}
int CAlgoControl::SlaveCameraProcessingConfig(size_t ch, uint32_t mode) {
    sArgsWord a{mode};
    return PostCmd(192, ch, 1, a);
}
int CAlgoControl::CameraProcessingConfig(size_t ch, uint32_t mode) {
    sArgsWord a{mode};
    return PostCmd(193, ch, 1, a);
}
int CAlgoControl::SetMetaDataRequired(size_t ch, uint32_t item, bool required, uint32_t useCase) {
    sArgsMetaReq a{item & 0xFFFF, useCase, required};
    return PostCmd(204, ch, 1, a);
}
int CAlgoControl::WaitOutputStreamChangeReady(size_t ch) {
    sArgsNone a;
    return PostCmd(205, ch, 1, a);
}
int CAlgoControl::ManualControlEnable(size_t ch, uint32_t type, uint32_t mode) {
    sArgsManualEnable a{type, mode};
    return PostCmd(206, ch, 1, a);
}
int CAlgoControl::ManualControlConfigWB(size_t ch, const uint16_t* gains, bool second) {
    sArgsManualWB a{gains, second};
    return PostCmd(207, ch, 1, a);
}
int CAlgoControl::ManualControlConfigCCM(size_t ch, const int16_t* matrix) {
    sArgsPointer a{matrix};
    return PostCmd(208, ch, 1, a);
}
int CAlgoControl::ManualControlConfigGTC(size_t ch, const uint16_t* curve) {
    sArgsPointer a{curve};
    return PostCmd(209, ch, 1, a);
}
int CAlgoControl::Reset(size_t ch) {
    sArgsNone a;
    return PostCmd(217, ch, 1, a);
}

// ---- Handlers, in the filter's task ------------------------------------------------------------

void CAlgoControl::CmdDownstreamInit(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsDownstreamInit>(args);
    d.pPreviewFlow = a.preview;
    d.pStillFlow = a.still;
    d.pIspEngClient = a.engine;
    CreateHWDriver(d.channelIndex);
    ProcessingPipeInit(d.channelIndex);
}

void CAlgoControl::CmdPropertyWrite(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsProperty>(args);
    const uint8_t on = a.value != 0;
    switch (a.property) {
    case kPropVisOn:
        d.visOn = a.value;
        break;
    case kPropVisEff:
        d.visEff = a.value;
        break;
    case kPropPdeEn:
        d.pdeEnPreview = d.pdeEnStill = on;
        break;
    case kPropDpmEn:
        d.dpmEn = on;
        break;
    case kPropVisionAux:
        d.visionAuxFlag = on;
        break;
    case kPropSbsAux:
        d.sbsAuxFlag = on;
        break;
    case kPropStaticClut:
        d.staticCLUTEn = on;
        break;
    case kPropSqrtToneCurve:
        d.sqrtToneCurveEn = on;
        break;
    case kPropVisGdcBufferPath:
        d.visGdcBufferPath = on;
        break;
    case kPropLtmMetaData:
        d.ltmMetaDataEn = on;
        break;
    case kPropLtmHold:
        d.ltmHoldFlag = on;
        break;
    case kPropVisDynamicGdc:
        d.visDynamicGdcTable = on;
        break;
    case kPropRawResize:
        d.rawResize = on;
        break;
    case kPropKey:
        d.Key = on;
        break;
    case kPropRawResizeMode:
        d.rawResizeMode = on;
        break;
    case kPropMsStepClear:
        d.msStepHold = d.msStepBudget = 0;
        break;
    case kPropReprocToStill:
        reprocToStillFlow = on;
        break;
    case kPropOutStream3Hold:
        d.outStream3Hold = on;
        break;
    case kPropMsStep:
        if (!d.msStepHold) {
            d.msStepHold = 1;
            d.msStepBudget = static_cast<uint8_t>(a.value);
        } else if (d.msMode == 0) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "Not in multi-step processing mode!");
        } else if (State(&d) == kChHolding) {
            d.msStepBudget = 0;
        } else if (State(&d) == kChIdle) {
            Post(&d, kEvNextStep);
            d.msStepBudget = static_cast<uint8_t>(static_cast<uint8_t>(a.value) - 1);
        }
        break;
    case kPropTrace:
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
            traceMask |= 1u << (a.value & 15);
        } else {
            traceMask &= ~(1u << (a.value & 15));
        }
        break;
    default:
        break;  // Unknown, or a debug crop that needs the distortion driver.
    }
}

void CAlgoControl::CmdPropertyRead(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsProperty>(args);
    switch (a.property) {
    case kPropVisOn:
        a.value = d.visOn;
        break;
    case kPropVisEff:
        a.value = d.visEff;
        break;
    case kPropPdeEn:
        a.value = d.pdeEnPreview;
        break;
    case kPropDpmEn:
        a.value = d.dpmEn;
        break;
    case kPropVisionAux:
        a.value = d.visionAuxFlag;
        break;
    case kPropSbsAux:
        a.value = d.sbsAuxFlag;
        break;
    case kPropStaticClut:
        a.value = d.staticCLUTEn;
        break;
    case kPropVisGdcBufferPath:
        a.value = d.visGdcBufferPath;
        break;
    case kPropLtmMetaData:
        a.value = d.ltmMetaDataEn;
        break;
    case kPropLtmHold:
        a.value = d.ltmHoldFlag;
        break;
    case kPropVisDynamicGdc:
        a.value = d.visDynamicGdcTable;
        break;
    case kPropRawResize:
        a.value = d.rawResize;
        break;
    case kPropKey:
        a.value = d.Key;
        break;
    default:
        return;  // The value stays as the caller gave it.
    }
    ArgsPut(args, a);
}

void CAlgoControl::CmdDPCEnable(sDescr& d, uint8_t* args) {
    d.DPCEn = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControl::CmdDPCTableSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsDPCTable>(args);
    sStaticDefectTable& t = d.staticDefectTable[a.captureType == 3 ? 1 : 0];
    // The table's buffer is fixed; a larger one would run past it.
    if (a.size > kStaticDefectBytes) {
        LogRefused(d, "defect table bytes", a.size);
        return;
    }
    if (a.table && a.size && t.data) {
        std::memcpy(t.data, a.table, a.size);
        t.size = a.size;
    } else {
        t.size = 0;
    }
    t.id = a.sensorMode;
}

void CAlgoControl::CmdRNFStrengthSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsRNFStrength>(args);
    if (a.useCase >= std::size(d.rnfStrength))
        return LogRefused(d, "use case", a.useCase);
    d.rnfStrength[a.useCase] = a.strength;
}

void CAlgoControl::CmdRNFStrengthGet(sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsRNFStrength>(args);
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
    d.dualRsclEn = a.first;
    d.dualRscl = a.second;
}

void CAlgoControl::CmdMBNREnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsMBNREnable>(args);
    if (a.useCase >= std::size(d.mbnrMode))
        return LogRefused(d, "use case", a.useCase);
    d.mbnrMode[a.useCase] = static_cast<uint8_t>(a.mode);
    d.mbnrChromaEn[a.useCase] = a.chroma;
    d.MBNRHWEn[a.useCase] = a.mode != 2;
}

void CAlgoControl::CmdCSCCoefficientsSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsCscCoeff>(args);
    if (a.flowType > kFlowStill)
        return LogRefused(d, "flow type", a.flowType);
    if (a.coeff)
        std::memcpy(d.csc[a.flowType].coeff, a.coeff, sizeof(d.csc[0].coeff));
}

void CAlgoControl::CmdLTMRGBToneCurveEnable(sDescr& d, uint8_t* args) {
    d.bUseLtmRgbGTC = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControl::CmdSqrtToneCurveEnable(sDescr& d, uint8_t* args) {
    d.sqrtToneCurveEn = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControl::CmdOutputSizeSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsOutputSize>(args);
    if (a.output >= kBackEndOutputs)
        return LogRefused(d, "output", a.output);
    sAlgoControlOutput& out = d.out[a.output];
    out.outW = a.width;
    out.outH = a.height;
    out.besBufWidth = a.bufWidth;
    out.besBufHeight = a.bufHeight;
    if (a.output < 2) {
        d.cmdOutSize[a.output][0] = a.width;
        d.cmdOutSize[a.output][1] = a.height;
    }
    out.besExtraLines = a.output == 1 || d.pdeEnPreview ? 0 : a.extraLines;
    d.outSizeChangedCmd = 1;
}

void CAlgoControl::CmdOutputFormatSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsOutputFormat>(args);
    if (a.output >= kBackEndOutputs)
        return LogRefused(d, "output", a.output);
    d.out[a.output].outFormat = a.format;
    d.out[a.output].outPackType = a.packType;
    d.out[a.output].outFormatFlag = a.flag;
}

void CAlgoControl::CmdOutputStreamEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsStreamEnable>(args);
    if (a.output >= kBackEndOutputs)
        return LogRefused(d, "output", a.output);
    sAlgoControlOutput& out = d.out[a.output];
    if (a.enable && a.startFrame) {
        out.outEnPending = 1;
        out.outEnFrame = a.startFrame;
        return;
    }
    out.En = a.enable;
    d.out01Enabled = d.out[1].En ? d.out[0].En : 0;
    d.outSizeChangedCmd = 1;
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
    d.gdcStrengthLimit = 1;
    d.GDCStrength[0] = a.preview;
    d.GDCStrength[1] = a.still;
}

void CAlgoControl::CmdAuxSclCascadeEnable(sDescr& d, uint8_t* args) {
    d.auxSclCascadeMode = ArgsOf<sArgsWord>(args).value != 0;
}

void CAlgoControl::CmdYUVReplayEnable(sDescr& d, uint8_t* args) {
    d.bVIOReplay = ArgsOf<sArgsFlag>(args).on;
    d.vioReplayChanged = 1;
}

void CAlgoControl::CmdNoEffect(sDescr&, uint8_t*) {}

void CAlgoControl::CmdStatColorHistCapture(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsHistCapture>(args);
    if (a.set >= kStatSets)
        return LogRefused(d, "statistics set", a.set);
    d.colorHistCaptureReq = 1;
    d.pColorHistCaptureDst = a.dst;
}

void CAlgoControl::CmdAF4FDWindowSet(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsAF4FDWindow>(args);
    // The window's result is read from the statistics header by index: only the sixteen AF
    // windows exist.
    if (a.set >= kStatSets)
        return LogRefused(d, "statistics set", a.set);
    if (a.index >= 16 && a.index != 0xFFFF)
        return LogRefused(d, "AF window", a.index);
    d.af4FDWindowArg = a.value;
    d.af4FDWindowIdx = a.index;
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
    if (!d.channelStarted || d.sentQ->Count() == 0 || !changeAhead || d.outChangeWaitPending)
        return;
    d.outChangeWaitCmd = CmdHold();
    if (d.outChangeWaitCmd)
        d.outChangeWaitPending = 1;
}

void CAlgoControl::CmdManualControlEnable(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsManualEnable>(args);
    if (a.type >= kManualControlTypes)
        return LogRefused(d, "manual control type", a.type);
    d.paramManual.controlMode[a.type] = a.mode;
}

void CAlgoControl::CmdManualControlConfigWB(sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsManualWB>(args);
    if (!a.gains)
        return;
    uint16_t* g = d.paramManual.wbGain[a.second ? 1 : 0];
    g[0] = a.gains[0];
    g[1] = g[2] = a.gains[1];
    g[3] = a.gains[2];
}

void CAlgoControl::CmdManualControlConfigCCM(sDescr& d, uint8_t* args) {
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
