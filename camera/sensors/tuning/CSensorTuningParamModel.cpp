#include "camera/sensors/tuning/CSensorTuningParamModel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "camera/bases/CSensorTuningParam/data/default_tables.h"
#include "camera/records/sMetaData.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kHighGainCap = 20480;
constexpr uint32_t kGainCap = 4096;
constexpr uint32_t kNoPlatform = 0xFFFFFFFF;
constexpr uint32_t kStaticClutPlatforms[] = {144, 145, 149, 150, 156, 157};
constexpr uint32_t kStaticClutPlatformsImx353[] = {144, 145};
constexpr ConfigSet kLargerEVStep = Configs({1, 3, 4});

uint32_t Platform() {
    return CEnvironment::instance != nullptr ? CEnvironment::instance->PlatformId() : 0;
}

// The models' lens-shading polynomials: synthetic (flat), tuned on no real module. One for each
// configuration of the model, then one for the rest.
constexpr sLSCPolynomialCoeff kImx303Polynomials[8 + 1] = {};
constexpr sLSCPolynomialCoeff kImx343Polynomials[9 + 1] = {};
constexpr sLSCPolynomialCoeff kImx353Polynomials[10 + 1] = {};
constexpr sLSCPolynomialCoeff kImx354Polynomials[4 + 1] = {};
constexpr sLSCPolynomialCoeff kImx403Polynomials[8 + 1] = {};
constexpr sLSCPolynomialCoeff kImx405Polynomials[9 + 1] = {};
constexpr sLSCPolynomialCoeff kImx414Polynomials[9 + 1] = {};
constexpr sLSCPolynomialCoeff kImx503Polynomials[21 + 1] = {};
constexpr sLSCPolynomialCoeff kImx505Polynomials[8 + 1] = {};
constexpr sLSCPolynomialCoeff kOv6211Polynomials[2 + 1] = {};
constexpr sLSCPolynomialCoeff kImx314Polynomials[2 + 1] = {};
constexpr sLSCPolynomialCoeff kImx514Polynomials[2 + 1] = {};

// The black-level curves of the models that have their own: synthetic (no adjustment at any
// gain), tuned on no real module.
constexpr sBLCTuningCurvePoint kImx229BlcCurve = {3, {1, 8, 64}, {0, 0, 0}};
constexpr sBLCTuningCurvePoint kImx248BlcCurve = {3, {1, 8, 64}, {0, 0, 0}};

// The focus-statistics configurations of the models that have their own: synthetic, as the
// generic one is.
constinit sAfStatsConfig af_stats_config_IMX229 = SyntheticAfStatsConfig(20);
constinit sAfStatsConfig af_stats_config_IMX343 = SyntheticAfStatsConfig(20);
constinit sAfStatsConfig af_stats_config_IMX403 = SyntheticAfStatsConfig(20);
constinit sAfStatsConfig af_stats_config_IMX405 = SyntheticAfStatsConfig(20);
constinit sAfStatsConfig af_stats_config_IMX503 = SyntheticAfStatsConfig(20);
constinit sAfStatsConfig af_stats_config_IMX505 = SyntheticAfStatsConfig(20);
constinit sAfStatsConfig af_stats_config_IMX353[4] = {
    SyntheticAfStatsConfig(20), SyntheticAfStatsConfig(20), SyntheticAfStatsConfig(20),
    SyntheticAfStatsConfig(20)};

size_t AfStatsPlatformIndex(uint32_t platform) {
    switch (platform) {
    case 162:
    case 164:
        return 0;
    case 172:
    case 173:
        return 1;
    case 194:
    case 195:
        return 2;
    default:
        return 3;
    }
}

constexpr sCropOption kNoCrop{};
constexpr sCropOption kCropFull{true, true, {0, 16, 8, 8}};
constexpr sCropOption kCropTall{true, true, {0, 16, 16, 0}};
constexpr sCropOption kCropFrontEnd{false, true, {0, 0, 8, 8}};
constexpr sCropOption kCropWide{true, true, {0, 16, 0, 8}};
constexpr sCropOption kCropFrontEndWide{false, true, {0, 0, 0, 8}};

// The slots of the models with the rules of the wide cameras' sensors.
constexpr uint32_t kWideSlots =
    kSlotMaxGainCap | kSlotExposureLimit | kSlotEVMinus | kSlotNoiseScale | kSlotSBS | kSlotFHS |
    kSlotDynamicBLC | kSlotStatDecimation | kSlotAFFrameSkipping | kSlotAlgoCtrlDecimation |
    kSlotStaticCLUT | kSlotIspConfig | kSlotCropOption;
// The slots of the front and infrared cameras' sensors.
constexpr uint32_t kFrontSlots = kSlotMaxGainCap | kSlotEVMinus | kSlotNoiseScale | kSlotSBS |
                                 kSlotStatDecimation | kSlotStaticCLUT | kSlotIspConfig;

// Everything generic; each row below sets what its model answers for itself.
// The defect-pixel tables of the two models that have their own: synthetic, with the layouts'
// known leading words (the kernel 683, -341, 683 and the threshold 1707) and zeros beyond.
template <typename Table>
constexpr Table DefectPixelTable() {
    Table table{};
    const uint16_t leading[] = {683, 65195, 683, 1707};
    std::copy(std::begin(leading), std::end(leading), table.begin());
    return table;
}
constexpr sDPCGen6Settings kOv9762DpcAlder = DefectPixelTable<sDPCGen6Settings>();
constexpr sDPCGen7Settings kImx229DpcAspen = DefectPixelTable<sDPCGen7Settings>();

constexpr sTuningModel kGeneric{
    .id = 0,
    .slots = 0,
    .highGainCap = 0,
    .gainCapHigh = kHighGainCap,
    .gainCap = kGainCap,
    .evMinusTypes = kLargerEVStep,
    .sbs = 0,
    .fhs = 0,
    .dynamicBlc = 0,
    .dynamicBlcPlatform = kNoPlatform,
    .dynamicBlcPlatformConfigs = 0,
    .decimate = 0,
    .decimateFrom = 0xFFFFFFFF,
    .decimateOnRequest = true,
    .decimateBoth = true,
    .afFrameSkipping = 0,
    .algoCtrlDecimation = 0,
    .staticClutPlatforms = kStaticClutPlatforms,
    .estimatorPlatforms = {kNoPlatform, kNoPlatform},
    .ispConfigs = 64,
    .binShift = 0,
    .binShiftBeyond = false,
    .binShiftKept = false,
    .statsConfigs = 64,
    .memoryStats = 0,
    .memoryStatsBeyond = false,
    .cropRules = {},
    .cropOther = kNoCrop,
    .cropPlatform = kNoPlatform,
    .cropPlatformConfigs = 0,
    .cropPlatformOption = kNoCrop,
    .cropUseCase = false,
    .zoomCrop = eZoomCrop::kGeneric,
    .zoomCropConfigs = 0,
    .paddingWidenPlatform = kNoPlatform,
    .sharpening = eSharpening::kGeneric,
    .zeroBias = 0,
    .zeroBiasRange = 0,
    .polynomials = nullptr,
    .polynomialConfigs = 0,
    .afStats = nullptr,
    .afStatsByPlatform = nullptr,
    .dpcAlder = nullptr,
    .dpcAspen = nullptr,
    .blcCurve = nullptr,
};

constexpr sTuningModel kImx229 = [] {
    sTuningModel m = kGeneric;
    m.afStats = &af_stats_config_IMX229;
    m.id = 0x229;
    m.dpcAspen = &kImx229DpcAspen;
    m.blcCurve = &kImx229BlcCurve;
    m.slots = kSlotMaxGainCap | kSlotEVMinus | kSlotSBS;
    m.highGainCap = kAllConfigs;
    m.gainCapHigh = 8192;
    m.evMinusTypes = Configs({3});
    m.sbs = kAllConfigs;
    return m;
}();

constexpr sTuningModel kImx248 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x248;
    m.blcCurve = &kImx248BlcCurve;
    m.slots = kSlotMaxGainCap | kSlotExposureLimit;
    m.highGainCap = Configs({0, 1, 7});
    m.gainCapHigh = 0x4000;
    return m;
}();

constexpr sTuningModel kOv9762 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x9762;
    m.dpcAlder = &kOv9762DpcAlder;
    m.slots = kSlotMaxGainCap | kSlotZeroBias;
    m.highGainCap = kAllConfigs;
    m.gainCapHigh = 8192;
    m.zeroBias = 1024;
    m.zeroBiasRange = 130048;
    return m;
}();

// Statistics never decimate; the statistics path is from memory, binning as it is.
constexpr sTuningModel kOv6211 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x6211;
    m.slots = (kFrontSlots & ~kSlotSBS) | kSlotFHS;
    m.highGainCap = kAllConfigs;
    m.gainCapHigh = 0x6000;
    m.decimateOnRequest = false;
    m.binShiftKept = true;
    m.statsConfigs = 0;
    m.memoryStatsBeyond = true;
    m.polynomials = kOv6211Polynomials;
    m.polynomialConfigs = 2;
    return m;
}();

constexpr sTuningModel kImx303 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x303;
    m.slots = kWideSlots | kSlotEstimator;
    m.slots &= ~kSlotFHS;
    m.highGainCap = Configs({0, 1, 7});
    m.sbs = Configs({2, 3, 6});
    m.dynamicBlc = Configs({0, 1, 2, 4, 5, 6});
    m.decimate = Configs({3, 4, 5, 6});
    m.decimateFrom = 8;
    m.afFrameSkipping = Configs({1});
    m.algoCtrlDecimation = Configs({3});
    m.ispConfigs = 8;
    m.binShift = Configs({0, 1, 2, 7});
    m.memoryStats = Configs({2, 3, 6});
    m.cropRules[0] = {Configs({1}), kCropWide};
    m.cropRules[1] = {Configs({2, 3}), kCropFrontEndWide};
    m.zoomCrop = eZoomCrop::kDualCamera;
    m.zoomCropConfigs = Configs({1});
    m.polynomials = kImx303Polynomials;
    m.polynomialConfigs = 8;
    return m;
}();

constexpr sTuningModel kImx314 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x314;
    m.slots = kFrontSlots;
    m.highGainCap = kAllConfigs;
    m.gainCapHigh = 0x6000;
    m.sbs = kAllConfigs;
    m.decimate = Configs({4});
    m.decimateOnRequest = false;
    m.decimateBoth = false;
    m.binShift = Configs({0, 1, 2, 3});
    m.statsConfigs = 5;
    m.memoryStatsBeyond = true;
    m.polynomials = kImx314Polynomials;
    m.polynomialConfigs = 2;
    return m;
}();

constexpr sTuningModel kImx343 = [] {
    sTuningModel m = kGeneric;
    m.afStats = &af_stats_config_IMX343;
    m.id = 0x343;
    m.slots = kWideSlots | kSlotEstimator;
    m.highGainCap = Configs({0, 1, 7});
    m.sbs = kAllConfigs;
    m.fhs = Configs({4, 5});
    m.dynamicBlc = Configs({0, 1, 2, 6, 7, 8});
    m.dynamicBlcPlatform = 174;
    m.dynamicBlcPlatformConfigs = Configs({4, 5});
    m.decimate = Configs({3});
    m.decimateFrom = 8;
    m.afFrameSkipping = Configs({1});
    m.algoCtrlDecimation = Configs({3});
    m.estimatorPlatforms[0] = 162;
    m.ispConfigs = 8;
    m.binShift = Configs({0, 1, 2, 4, 5, 6, 7});
    m.statsConfigs = 9;
    m.memoryStats = Configs({3});
    m.memoryStatsBeyond = true;
    m.cropRules[0] = {Configs({0, 1}), kCropWide};
    m.cropRules[1] = {Configs({2}), kCropFrontEndWide};
    m.cropRules[2] = {Configs({3}), kCropFrontEnd};
    m.cropPlatform = 174;
    m.cropPlatformConfigs = Configs({6});
    m.cropPlatformOption = kCropWide;
    m.zoomCrop = eZoomCrop::kDualCamera;
    m.zoomCropConfigs = Configs({0, 1});
    m.paddingWidenPlatform = 162;
    m.sharpening = eSharpening::kImx343;
    m.polynomials = kImx343Polynomials;
    m.polynomialConfigs = 9;
    return m;
}();

constexpr sTuningModel kImx353 = [] {
    sTuningModel m = kImx343;
    m.afStats = nullptr;
    m.afStatsByPlatform = af_stats_config_IMX353;
    m.id = 0x353;
    m.slots |= kSlotSNFKnob;
    m.highGainCap = Configs({0, 1});
    m.gainCapHigh = 0x4000;
    m.dynamicBlc = Configs({0, 1, 2, 6, 7, 8, 9});
    m.dynamicBlcPlatform = kNoPlatform;
    m.decimate = Configs({3, 8});
    m.decimateFrom = kGeneric.decimateFrom;
    m.staticClutPlatforms = kStaticClutPlatformsImx353;
    m.binShiftBeyond = true;
    m.binShift = kAllConfigs & ~Configs({3, 8});
    m.ispConfigs = 64;
    m.statsConfigs = 64;
    m.memoryStats = Configs({3, 8});
    m.memoryStatsBeyond = false;
    m.cropRules[0] = {Configs({6, 7, 9}), kCropTall};
    m.cropRules[1] = {Configs({3, 8}), kCropFrontEnd};
    m.cropRules[2] = {};
    m.cropOther = kCropFull;
    m.cropPlatform = kNoPlatform;
    m.zoomCrop = eZoomCrop::kGeneric;
    m.paddingWidenPlatform = kNoPlatform;
    m.sharpening = eSharpening::kGeneric;
    m.polynomials = kImx353Polynomials;
    m.polynomialConfigs = 10;
    return m;
}();

constexpr sTuningModel kImx356 = [] {
    sTuningModel m = kImx353;
    m.id = 0x356;
    m.dynamicBlc = Configs({0, 1, 2, 5, 6, 7, 8, 9});
    return m;
}();

constexpr sTuningModel kImx372 = [] {
    sTuningModel m = kImx353;
    m.id = 0x372;
    m.dynamicBlc = kAllConfigs & ~Configs({3});
    m.cropRules[0] = {Configs({6, 7, 10}), kCropTall};
    m.zoomCrop = eZoomCrop::kHalf;
    m.zoomCropConfigs = Configs({0, 1, 6, 7, 10});
    m.sharpening = eSharpening::kImx372;
    return m;
}();

constexpr sTuningModel kImx354 = [] {
    sTuningModel m = kImx314;
    m.id = 0x354;
    m.sharpening = eSharpening::kImx354;
    m.polynomials = kImx354Polynomials;
    m.polynomialConfigs = 4;
    return m;
}();

constexpr sTuningModel kImx403 = [] {
    sTuningModel m = kGeneric;
    m.afStats = &af_stats_config_IMX403;
    m.id = 0x403;
    m.slots = kWideSlots | kSlotEstimator;
    m.highGainCap = Configs({0, 1, 7});
    m.sbs = kAllConfigs;
    m.fhs = Configs({5});
    m.dynamicBlc = Configs({0, 1, 2, 5, 6, 7});
    m.decimate = Configs({4, 6});
    m.decimateFrom = 8;
    m.afFrameSkipping = Configs({1, 7});
    m.algoCtrlDecimation = Configs({4});
    m.estimatorPlatforms[0] = 162;
    m.estimatorPlatforms[1] = 164;
    m.ispConfigs = 8;
    m.binShift = Configs({0, 1, 2, 3, 5, 7});
    m.statsConfigs = 8;
    m.memoryStats = Configs({4, 6});
    m.memoryStatsBeyond = true;
    m.cropRules[0] = {Configs({0, 2, 3}), kCropFull};
    m.cropRules[1] = {Configs({1, 7}), kCropTall};
    m.cropRules[2] = {Configs({4}), kCropFrontEnd};
    m.cropPlatform = 196;
    m.cropPlatformConfigs = Configs({0, 1, 3, 7});
    m.cropPlatformOption = kNoCrop;
    m.polynomials = kImx403Polynomials;
    m.polynomialConfigs = 8;
    return m;
}();

constexpr sTuningModel kImx405 = [] {
    sTuningModel m = kGeneric;
    m.afStats = &af_stats_config_IMX405;
    m.id = 0x405;
    m.slots = kWideSlots;
    m.highGainCap = Configs({0, 1, 2, 3, 8});
    m.sbs = kAllConfigs;
    m.dynamicBlc = Configs({0, 1, 2, 3, 4, 8});
    m.decimate = Configs({6, 7});
    m.afFrameSkipping = Configs({1});
    m.algoCtrlDecimation = Configs({6});
    m.binShift = kAllConfigs & ~Configs({6, 7});
    m.binShiftBeyond = true;
    m.memoryStats = Configs({6, 7});
    m.cropRules[0] = {Configs({0, 1, 2, 3, 4, 5}), kCropWide};
    m.cropRules[1] = {Configs({6}), kCropFrontEnd};
    m.polynomials = kImx405Polynomials;
    m.polynomialConfigs = 9;
    return m;
}();

constexpr sTuningModel kVd56g0 = [] {
    sTuningModel m = kGeneric;
    m.id = 0xD56;
    m.slots = kSlotMaxGainCap;
    m.highGainCap = kAllConfigs;
    m.gainCapHigh = 256;
    return m;
}();

constexpr sTuningModel kImx414 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x414;
    m.slots = kFrontSlots;
    m.highGainCap = kAllConfigs;
    m.gainCapHigh = 0x6000;
    m.sbs = kAllConfigs & ~Configs({2});
    m.decimateOnRequest = false;
    m.binShift = kAllConfigs & ~Configs({2, 6, 7});
    m.binShiftBeyond = true;
    m.polynomials = kImx414Polynomials;
    m.polynomialConfigs = 9;
    return m;
}();

constexpr sTuningModel kImx503 = [] {
    sTuningModel m = kGeneric;
    m.afStats = &af_stats_config_IMX503;
    m.id = 0x503;
    m.slots = kWideSlots | kSlotEstimator;
    m.highGainCap = Configs({0, 1, 5, 12, 13, 15, 17, 18, 19});
    m.sbs = kAllConfigs;
    m.fhs = Configs({11});
    m.dynamicBlc = kAllConfigs & ~Configs({7});
    m.decimate = Configs({7, 8, 10, 16});
    m.decimateFrom = 21;
    m.afFrameSkipping = Configs({1, 5, 12, 13, 15, 17, 18, 19});
    m.algoCtrlDecimation = Configs({7});
    m.estimatorPlatforms[0] = 162;
    m.estimatorPlatforms[1] = 164;
    m.ispConfigs = 21;
    m.binShift = Configs({0, 1, 2, 3, 4, 5, 6, 9, 11, 12, 13, 14, 15, 17, 18, 19, 20});
    m.statsConfigs = 21;
    m.memoryStats = Configs({7, 8, 16});
    m.cropRules[0] = {Configs({1, 5, 12, 13, 15, 17, 18, 19}), kCropTall};
    m.cropRules[1] = {Configs({7, 8, 10, 16}), kCropFrontEnd};
    m.cropOther = kCropFull;
    m.polynomials = kImx503Polynomials;
    m.polynomialConfigs = 21;
    return m;
}();

constexpr sTuningModel kImx514 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x514;
    m.slots = kFrontSlots | kSlotDynamicBLC | kSlotCropOption | kSlotCropUseCase;
    m.highGainCap = kAllConfigs;
    m.gainCapHigh = 0x6000;
    m.sbs = kAllConfigs & ~Configs({3, 7});
    m.dynamicBlc = kAllConfigs;
    m.decimateOnRequest = false;
    m.staticClutPlatforms = {};
    m.binShift = kAllConfigs & ~Configs({3, 7});
    m.binShiftBeyond = true;
    m.cropRules[0] = {Configs({3, 7}), kCropFrontEnd};
    m.cropRules[1] = {Configs({4, 5, 6}), {true, true, {0, 8, 16, 0}}};
    m.cropOther = {true, true, {0, 8, 8, 8}};
    m.cropUseCase = true;
    m.sharpening = eSharpening::kImx514;
    m.polynomials = kImx514Polynomials;
    m.polynomialConfigs = 2;
    return m;
}();

constexpr sTuningModel kImx590 = [] {
    sTuningModel m = kGeneric;
    m.id = 0x590;
    m.slots = kSlotIspConfig;
    m.statsConfigs = 0;
    m.memoryStatsBeyond = true;
    return m;
}();

constexpr sTuningModel kImx505 = [] {
    sTuningModel m = kGeneric;
    m.afStats = &af_stats_config_IMX505;
    m.id = 0x505;
    m.slots = kWideSlots;
    m.highGainCap = Configs({0, 1, 2, 4, 5, 7});
    m.sbs = kAllConfigs;
    m.dynamicBlc = Configs({0, 1, 2, 4, 5, 6, 7});
    m.decimate = Configs({3, 6});
    m.afFrameSkipping = Configs({1});
    m.algoCtrlDecimation = Configs({3});
    m.binShift = kAllConfigs & ~Configs({3, 6});
    m.binShiftBeyond = true;
    m.memoryStats = Configs({3, 6});
    m.cropRules[0] = {Configs({0, 1, 2, 4, 5, 7}), kCropWide};
    m.cropRules[1] = {Configs({3, 6}), kCropFrontEnd};
    m.polynomials = kImx505Polynomials;
    m.polynomialConfigs = 8;
    return m;
}();

// The wide camera of a pair crops its sensor and pads for fusion in three zoom ranges: below
// 1.5x, up to 2x (with a vertical window that shrinks towards 2x) and from 2x on.
float Zoom(uint16_t zoom) {
    return static_cast<float>(zoom) / 1024.0f;
}
int32_t WindowRows(float z) {
    const int32_t g = static_cast<int32_t>((1.0 - 1.0 / static_cast<double>(z)) * 1512.0);
    return g < 522 ? 2603 - g : 2082;
}

}  // namespace

CSensorTuningParamModel::CSensorTuningParamModel(const char* name, CObject* parent,
                                                 const sTuningModel& model)
    : CSensorTuningParam(name, parent), m_model(model) {
    m_tuningId = model.id;
    if (model.afStatsByPlatform != nullptr) {
        m_tables.afStats = &model.afStatsByPlatform[AfStatsPlatformIndex(Platform())];
    } else if (model.afStats != nullptr) {
        m_tables.afStats = model.afStats;
    }
    if (model.polynomials != nullptr) {
        m_tables.lscPolynomials = model.polynomials;
        m_tables.lscPolynomialConfigCount = model.polynomialConfigs;
    }
    if (model.dpcAlder != nullptr) {
        m_tables.dpcGen6 = model.dpcAlder;
    }
    if (model.dpcAspen != nullptr) {
        m_tables.dpcGen7 = model.dpcAspen;
    }
    m_tables.blcCurve = model.blcCurve;
}

void CSensorTuningParamModel::SNFKnobAdjust(const sMetaData* frame, bool force,
                                            uint8_t& knob) const {
    if (!Owns(kSlotSNFKnob) || frame == nullptr) {
        return;
    }
    if (frame->noiseBypass[0] || frame->noiseBypass[1]) {
        const uint8_t mode = frame->noiseMode;
        if (mode == 2 || mode == 3 || mode == 7 || mode == 8) {
            knob = 128;
        }
        return;
    }
    if (!frame->noiseGainAdaptive && !force) {
        return;
    }
    // The three gains are 8.8, so their product has 24 fraction bits.
    const uint64_t product =
        uint64_t{frame->ae.analogGain} * frame->ae.sensorDigitalGain * frame->ae.digitalGain;
    const uint32_t gain = product < 0xFFFF0000u ? static_cast<uint32_t>(product >> 16) : 0xFFFF;
    constexpr uint32_t kLowGain = 8192;    // 32x
    constexpr uint32_t kHighGain = 16384;  // 64x
    if (gain <= kLowGain) {
        knob = 140;
    } else if (gain >= kHighGain) {
        knob = 180;
    } else {
        knob = static_cast<uint8_t>(((gain - kLowGain) * 180 + (kHighGain - gain) * 140) /
                                    (kHighGain - kLowGain));
    }
}

bool CSensorTuningParamModel::EstimatorPlatform() const {
    const uint32_t platform = Platform();
    return std::ranges::find(m_model.estimatorPlatforms, platform) !=
           std::end(m_model.estimatorPlatforms);
}

int CSensorTuningParamModel::MaxGainCap(int config, uint32_t* gain) const {
    if (!Owns(kSlotMaxGainCap)) {
        return CSensorTuningParam::MaxGainCap(config, gain);
    }
    *gain = config >= 0 && InSet(m_model.highGainCap, static_cast<uint32_t>(config))
                ? m_model.gainCapHigh
                : m_model.gainCap;
    return 0;
}

int CSensorTuningParamModel::ExposureLimit(int* low, int* high) const {
    if (!Owns(kSlotExposureLimit)) {
        return CSensorTuningParam::ExposureLimit(low, high);
    }
    *low = 256;
    *high = 1024;
    return 0;
}

uint32_t CSensorTuningParamModel::EVMinusGet(uint32_t connectionType) const {
    if (!Owns(kSlotEVMinus)) {
        return CSensorTuningParam::EVMinusGet(connectionType);
    }
    return InSet(m_model.evMinusTypes, connectionType) ? 362 : 256;
}

uint16_t CSensorTuningParamModel::NoiseModelScaleFactorGet(bool binned, bool second,
                                                           uint16_t gain) const {
    return Owns(kSlotNoiseScale)
               ? 256
               : CSensorTuningParam::NoiseModelScaleFactorGet(binned, second, gain);
}

bool CSensorTuningParamModel::EnableSBS(uint16_t config) const {
    return Owns(kSlotSBS) ? InSet(m_model.sbs, config) : CSensorTuningParam::EnableSBS(config);
}

bool CSensorTuningParamModel::EnableFHS(uint16_t config) const {
    return Owns(kSlotFHS) ? InSet(m_model.fhs, config) : CSensorTuningParam::EnableFHS(config);
}

void CSensorTuningParamModel::DynamicBLCSettingGet(uint16_t config, bool* enable) const {
    if (!Owns(kSlotDynamicBLC)) {
        CSensorTuningParam::DynamicBLCSettingGet(config, enable);
        return;
    }
    *enable =
        InSet(m_model.dynamicBlc, config) || (Platform() == m_model.dynamicBlcPlatform &&
                                              InSet(m_model.dynamicBlcPlatformConfigs, config));
}

void CSensorTuningParamModel::ZeroBiasGet(uint16_t* bias, uint32_t* range) const {
    if (!Owns(kSlotZeroBias)) {
        CSensorTuningParam::ZeroBiasGet(bias, range);
        return;
    }
    *bias = m_model.zeroBias;
    *range = m_model.zeroBiasRange;
}

void CSensorTuningParamModel::StatDecimationGet(uint16_t config, uint16_t frameRate,
                                                uint8_t* xShift, uint8_t* yShift,
                                                bool force) const {
    if (!Owns(kSlotStatDecimation)) {
        CSensorTuningParam::StatDecimationGet(config, frameRate, xShift, yShift, force);
        return;
    }
    const bool decimate = (force && m_model.decimateOnRequest) || config >= m_model.decimateFrom ||
                          InSet(m_model.decimate, config);
    *xShift = decimate ? 1 : 0;
    *yShift = decimate && m_model.decimateBoth ? 1 : 0;
}

bool CSensorTuningParamModel::AFFrameSkippingOverrideSupported(uint16_t config) const {
    return Owns(kSlotAFFrameSkipping)
               ? InSet(m_model.afFrameSkipping, config)
               : CSensorTuningParam::AFFrameSkippingOverrideSupported(config);
}

bool CSensorTuningParamModel::UseAlgoCtrlDecimation(uint16_t config) const {
    return Owns(kSlotAlgoCtrlDecimation) ? InSet(m_model.algoCtrlDecimation, config)
                                         : CSensorTuningParam::UseAlgoCtrlDecimation(config);
}

bool CSensorTuningParamModel::EnableStaticCLUT() const {
    if (!Owns(kSlotStaticCLUT)) {
        return CSensorTuningParam::EnableStaticCLUT();
    }
    return std::ranges::find(m_model.staticClutPlatforms, Platform()) !=
           m_model.staticClutPlatforms.end();
}

bool CSensorTuningParamModel::MSEstimatorDefaultSlopeGet(float* slope) const {
    if (!Owns(kSlotEstimator)) {
        return CSensorTuningParam::MSEstimatorDefaultSlopeGet(slope);
    }
    *slope = 2.72f;
    return true;
}

bool CSensorTuningParamModel::MSEstimatorDefaultOffsetGet(float* offset) const {
    if (!Owns(kSlotEstimator)) {
        return CSensorTuningParam::MSEstimatorDefaultOffsetGet(offset);
    }
    *offset = EstimatorPlatform() ? -4.8f : -4.2f;
    return true;
}

bool CSensorTuningParamModel::MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* c) const {
    if (!Owns(kSlotEstimator)) {
        return CSensorTuningParam::MSEstimatorConfigGet(c);
    }
    const bool other = EstimatorPlatform();
    *c = {1,
          1,
          6.25e-06f,
          8.1e-05f,
          1.5e-06f,
          1e-07f,
          0.012f,
          2e-05f,
          0.0001f,
          1.6e-05f,
          0.02f,
          0.0025f,
          3.95f,
          4.08f,
          other ? 5.95f : 6.51f,
          other ? 6.15f : 6.75f,
          2.72f,
          -4.2f,
          0,
          0,
          9.0f,
          3,
          0.0001f,
          2.0f,
          0};
    return true;
}

const sIspConfigurationParam* CSensorTuningParamModel::IspConfigurationParamGet(
    uint16_t config) const {
    if (!Owns(kSlotIspConfig)) {
        return CSensorTuningParam::IspConfigurationParamGet(config);
    }
    if (!m_model.binShiftKept) {
        const bool shift =
            config < m_model.ispConfigs ? InSet(m_model.binShift, config) : m_model.binShiftBeyond;
        m_ispConfig.horizontalBinShift = shift ? 1 : 0;
        m_ispConfig.verticalBinShift = shift ? 1 : 0;
    }
    const bool memory = config < m_model.statsConfigs ? InSet(m_model.memoryStats, config)
                                                      : m_model.memoryStatsBeyond;
    m_ispConfig.statsMode = memory ? sIspConfigurationParam::kStatsMemoryToMemory
                                   : sIspConfigurationParam::kStatsInline;
    return &m_ispConfig;
}

void CSensorTuningParamModel::CropOptionGet(uint16_t config, bool* sensorCrop, bool* frontEndCrop,
                                            uint16_t* sensorAlignX, uint16_t* sensorAlignY,
                                            uint16_t* frontEndAlignX,
                                            uint16_t* frontEndAlignY) const {
    if (!Owns(kSlotCropOption)) {
        CSensorTuningParam::CropOptionGet(config, sensorCrop, frontEndCrop, sensorAlignX,
                                          sensorAlignY, frontEndAlignX, frontEndAlignY);
        return;
    }
    const sCropOption* option = &m_model.cropOther;
    for (const sCropRule& rule : m_model.cropRules) {
        if (InSet(rule.configs, config)) {
            option = &rule.option;
            break;
        }
    }
    if (Platform() == m_model.cropPlatform && InSet(m_model.cropPlatformConfigs, config)) {
        option = &m_model.cropPlatformOption;
    }
    *sensorCrop = option->sensorCrop;
    *frontEndCrop = option->frontEndCrop;
    *sensorAlignX = option->align[0];
    *sensorAlignY = option->align[1];
    *frontEndAlignX = option->align[2];
    *frontEndAlignY = option->align[3];
}

void CSensorTuningParamModel::SensorCropLimitGet(uint16_t config, uint16_t width, uint16_t height,
                                                 uint16_t zoom, uint16_t* x, uint16_t* y) const {
    if (m_model.zoomCrop == eZoomCrop::kGeneric) {
        CSensorTuningParam::SensorCropLimitGet(config, width, height, zoom, x, y);
        return;
    }
    if (!InSet(m_model.zoomCropConfigs, config)) {
        *x = *y = 0xFFFF;
        return;
    }
    const float z = Zoom(zoom);
    const int32_t b = width;
    const int32_t c = height;
    if (m_model.zoomCrop == eZoomCrop::kHalf) {
        // Below and at 2x the caller's limits stand.
        if (z > 2.0f) {
            *x = static_cast<uint16_t>((b - static_cast<int32_t>(b * 0.5)) / 2);
            *y = static_cast<uint16_t>((c - static_cast<int32_t>(c * 0.5)) / 2);
        }
        return;
    }
    int32_t croppedB = 0;
    int32_t croppedC = 0;
    if (z < 1.5f) {
        *x = *y = 0;
        return;
    }
    if (z < 2.0f) {
        croppedB = b - std::max(2486, static_cast<int32_t>(static_cast<float>(b) / z));
        croppedC = c - WindowRows(z);
    } else {
        croppedB = b - static_cast<int32_t>(static_cast<float>(b) / z * 1.3);
        croppedC = c - static_cast<int32_t>(static_cast<float>(c) / z * 1.5);
    }
    *x = static_cast<uint16_t>(croppedB / 2);
    *y = static_cast<uint16_t>(croppedC / 2);
}

void CSensorTuningParamModel::FusionPaddingRequirementGet(uint16_t config, uint16_t width,
                                                          uint16_t height, uint16_t zoom,
                                                          uint16_t* x, uint16_t* y) const {
    if (m_model.zoomCrop != eZoomCrop::kDualCamera) {
        CSensorTuningParam::FusionPaddingRequirementGet(config, width, height, zoom, x, y);
        return;
    }
    if (!InSet(m_model.zoomCropConfigs, config)) {
        *x = *y = 0;
        return;
    }
    const float z = Zoom(zoom);
    const float f = static_cast<float>(width) / z;
    uint32_t h = 0;
    uint32_t m = 0;
    if (z < 1.5f) {
        // Held in 16 bits; a zoom of 0 saturates before it wraps.
        h = static_cast<uint16_t>(int64_t{platform::SaturateCast<int32_t>(f)} + 470);
        m = static_cast<uint16_t>(
            int64_t{platform::SaturateCast<int32_t>(static_cast<float>(height) / z)} + 570);
        // To the frame's aspect ratio, then within the frame.
        const float ratio = static_cast<float>(width) / static_cast<float>(height);
        const float aspect = static_cast<float>(h) / static_cast<float>(m);
        if (aspect < ratio) {
            h = platform::SaturateCast<uint32_t>(ratio * static_cast<float>(m));
        } else if (aspect > ratio) {
            m = platform::SaturateCast<uint32_t>(static_cast<float>(h) / ratio);
        }
        h = std::min<uint32_t>(h, width);
        m = std::min<uint32_t>(m, height);
    } else if (z < 2.0f) {
        h = static_cast<uint32_t>(std::max(2486, platform::SaturateCast<int32_t>(f)));
        m = static_cast<uint32_t>(WindowRows(z));
    } else {
        h = platform::SaturateCast<uint32_t>(f * 1.3);
        m = platform::SaturateCast<uint32_t>(static_cast<float>(height) / z * 1.5);
    }
    if (Platform() == m_model.paddingWidenPlatform) {
        h = static_cast<uint32_t>(std::min(h * 1.1, static_cast<double>(width)));
        m = static_cast<uint32_t>(std::min(m * 1.1, static_cast<double>(height)));
    }
    *x = static_cast<uint16_t>(h);
    *y = static_cast<uint16_t>(m);
}

void CSensorTuningParamModel::SensorCropUseCaseGet(bool* useCase) const {
    if (!Owns(kSlotCropUseCase)) {
        CSensorTuningParam::SensorCropUseCaseGet(useCase);
        return;
    }
    *useCase = m_model.cropUseCase;
}

void CSensorTuningParamModel::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool multiPass,
                                                 bool bypassTF, uint32_t binH, uint32_t binW,
                                                 float scale) const {
    using T = sIspNrSharpeningTuning;
    // The strength of the luminance noise reduction falls as the scene's scale factor rises.
    const float strength = ((scale - 0.55f) * -0.33f / 0.45f + 1.0f) * 128.0f;
    const auto level = [](float value) { return platform::SaturateCast<uint8_t>(value + 0.499f); };
    const bool plain = !multiPass && !bypassTF && binH == 0 && binW == 0;
    switch (m_model.sharpening) {
    case eSharpening::kGeneric:
        CSensorTuningParam::IspNrSharpeningGet(t, multiPass, bypassTF, binH, binW, scale);
        return;
    case eSharpening::kImx343:
        if (multiPass || bypassTF) {
            return;
        }
        if (binH != 0 || binW != 0) {
            t->Set(T::kCtfStrength, 249);
            t->Set(T::kMbnrLuma1, 217);
            for (size_t i = T::kMbnrChroma1; i < T::kMbnrChroma1 + 4; i++) {
                t->Set(i, 166);
            }
            t->Set(T::kMbnrApply, 153);
        } else {
            t->Set(T::kCtfStrength, 144);
            t->Set(T::kMbnrLuma1, 179);
        }
        return;
    case eSharpening::kImx354:
    case eSharpening::kImx514:
        if (!plain) {
            return;
        }
        t->Set(T::kCtfStrength, 96);
        t->Set(T::kMbnrLuma1 + 1, level(strength));
        t->Set(T::kMbnrLuma1 + 2, level(strength));
        if (m_model.sharpening == eSharpening::kImx354) {
            t->Set(T::kMbnrLuma1, level(strength * 1.7f));
        }
        return;
    case eSharpening::kImx372:
        if (multiPass || bypassTF || (binH != 0 && binW != 0)) {
            return;
        }
        t->Set(T::kCtfStrength, 88);
        return;
    }
}

#define SENSOR_TUNING_MODEL(NAME, BASE, ROW)                              \
    CSensorTuningParam* NAME::Create(const char* name, CObject* parent) { \
        return new NAME(name, parent);                                    \
    }                                                                     \
    NAME::NAME(const char* name, CObject* parent) : BASE(name, parent, ROW) {}

SENSOR_TUNING_MODEL(CSensorTuningParamIMX229, CSensorTuningParamModel, kImx229)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX248, CSensorTuningParamModel, kImx248)
SENSOR_TUNING_MODEL(CSensorTuningParamOV9762, CSensorTuningParamModel, kOv9762)
SENSOR_TUNING_MODEL(CSensorTuningParamOV6211, CSensorTuningParamModel, kOv6211)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX303, CSensorTuningParamModel, kImx303)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX314, CSensorTuningParamModel, kImx314)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX343, CSensorTuningParamModel, kImx343)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX353, CSensorTuningParamIMX343, kImx353)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX354, CSensorTuningParamModel, kImx354)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX356, CSensorTuningParamIMX353, kImx356)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX403, CSensorTuningParamModel, kImx403)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX405, CSensorTuningParamModel, kImx405)
SENSOR_TUNING_MODEL(CSensorTuningParamVD56G0, CSensorTuningParamModel, kVd56g0)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX414, CSensorTuningParamModel, kImx414)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX372, CSensorTuningParamIMX353, kImx372)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX503, CSensorTuningParamModel, kImx503)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX514, CSensorTuningParamModel, kImx514)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX590, CSensorTuningParamModel, kImx590)
SENSOR_TUNING_MODEL(CSensorTuningParamIMX505, CSensorTuningParamModel, kImx505)

#undef SENSOR_TUNING_MODEL
