#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"

#include <algorithm>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/data/default_tables.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CLogger.h"

namespace {

// ---- The generic tables -------------------------------------------------------------------
// Where the leading values are known they are these; the rest is flat and harmless.

template <typename Array>
constexpr Array Filled(std::initializer_list<typename Array::value_type> head,
                       typename Array::value_type rest) {
    Array table{};
    std::fill(table.begin(), table.end(), rest);
    std::copy(head.begin(), head.end(), table.begin());
    return table;
}

// The same with known closing values, which end the table.
template <typename Array>
constexpr Array Filled(std::initializer_list<typename Array::value_type> head,
                       typename Array::value_type rest,
                       std::initializer_list<typename Array::value_type> tail) {
    Array table = Filled<Array>(head, rest);
    std::copy(tail.begin(), tail.end(), table.end() - tail.size());
    return table;
}

constexpr sLSCModulationTable kLscModulation{3, 256, {110, 50, 0}, {256, 256, 256}};
constexpr sLSCLuxModulationTable kLscLuxModulation{0, {0, 1, 0}, {1, 1, 0}};
constexpr sLSCPolynomialCoeff kLscPolynomial{};
// One record for each curve parameter, in eToneCurveParam order; no bias on any of them.
constexpr sToneCurveLuxAdapationTable kToneCurve[kToneCurveParamCount] = {
    {3, {0, 160, 255}, {12, 12, 16}},    // black level
    {3, {0, 160, 256}, {80, 112, 128}},  // white weight
    {2, {0, 256}, {256, 256}},           // linearity towards white
    {2, {0, 256}, {260, 260}},           // largest adjustment
    {3, {0, 160, 256}, {128, 112, 96}},  // linearity towards black
};
constexpr sToneCurveLuxAdapationTableBias kToneCurveBias[kToneCurveParamCount] = {};

constexpr sLuxAdaptationTables LuxTables(std::array<uint16_t, 5> levels) {
    sLuxAdaptationTables tables{};
    for (sLATable& table : tables.tables) {
        table.numPoints = 5;
        for (size_t i = 0; i < levels.size(); i++) {
            table.lightLevel[i] = levels[i];
            table.knobLevel[i] = static_cast<uint8_t>(255 - 60 * i);
        }
    }
    return tables;
}
constexpr sLuxAdaptationTables kLuxAdaptationLinear = LuxTables({0, 40, 811, 16234, 65535});
constexpr sLuxAdaptationTables kLuxAdaptationLog = LuxTables({0, 85, 155, 224, 255});

constexpr sRNFSettings kRnf{98304};
constexpr sBCFPurpleFringeCoeff kPurpleFringe{};
constexpr sRVFConfig kRvf{false, {1, 4093, 82, -98, 0, 4096, 0, 0}};

// Chroma suppression: the words 1544, 0, 1542, 0, 1542, 0, 1542, 0 as bytes. The high-frequency
// gain is unity (512) for five entries, then falls by 18.5 a word, cut down to whole steps, to 0.
constexpr sFSCLSetting Fscl() {
    sFSCLSetting setting{{8, 6, 0, 0, 6, 6, 0, 0, 6, 6, 0, 0, 6, 6, 0, 0}, {}, {}};
    const auto gain = [](size_t i) {
        const int32_t fall = i < 5 ? 0 : 37 * static_cast<int32_t>(i - 4) / 2;
        return static_cast<uint16_t>(std::max(512 - fall, 0));
    };
    for (size_t i = 0; i < std::size(setting.highFrequencyGain); i++) {
        setting.highFrequencyGain[i] = gain(i);
    }
    for (size_t i = 0; i < std::size(setting.highFrequencyGainTail); i++) {
        setting.highFrequencyGainTail[i] = gain(std::size(setting.highFrequencyGain) + i);
    }
    return setting;
}
constexpr sFSCLSetting kFscl = Fscl();

constexpr sCTFTuningParam kCtf{{1, 4, 8, 16, 40, 64},
                               {1.75f, 1.1f, 0.85f, 0.85f, 0.85f, 0.85f},
                               {1, 1, 1},
                               {1, 1, 1},
                               {1, 1, 1, 1, 1}};
constexpr auto kSnf = Filled<sSNFSettings>({52429, 0, 52429, 0, 52429, 0, 0, 2}, 0);
constexpr auto kSnfRadialGains = Filled<sSNFRadialGains>({}, 4096);
constexpr auto kDpcGen6 = Filled<sDPCGen6Settings>({683, 65195, 683, 1707}, 0);
constexpr auto kDpcGen7 = Filled<sDPCGen7Settings>({683, 65195, 683, 1707}, 0);
constexpr auto kDpcLux2Knob = Filled<sDPCLux2KnobTable>({4, 40, 70, 170, 2000}, 0);
constexpr auto kDpcKnob2Settings = Filled<sDPCKnob2SettingsTable>({4, 0, 64, 107, 149, 192}, 0);
constexpr auto kDemosaic =
    Filled<sDemosaicParam>({0, 384, 384, 384, 256}, 0, {1, 0, 70, 280, 10, 40, 2, 0, 256, 2048});
constexpr auto kYSharpening = Filled<sYSharpeningParam>(
    {64, 32, -20, -14, -6, -2, 24, 48, 36, -16, -12, -8, -4, 32, 272, -52, -16}, 0);
constexpr auto kCs =
    Filled<sCSParam>({164, 164, 164, 164, 164, 163}, 0, {1024, 2048, 2048, 16384, 8192, 2048, 512});
constexpr auto kCnr =
    Filled<sCNRParam>({0, 1536, 0, 0, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047}, 0);
constexpr auto kTnrCore =
    Filled<sTNRCoreParam>({3276, 3891, 819, 4096, 4096, 10, 115, 110, 115, 110, 8192}, 0);
constexpr sFocusPeakTrackingSpeedTable kPeakTracking = UniformPeakTrackingSpeeds(13, 17);

// Shared and writable: focus may change its Bayer-to-luma weights for every sensor. Also
// `_af_stats_config_default`.
sAfStatsConfig af_stats_config_default = SyntheticAfStatsConfig(20);

// The projects whose flash may fire in slow sync.
constexpr uint32_t kSlowSyncProjects[] = {25, 23, 35, 44, 49, 57, 88};

}  // namespace

const sSensorTuningTables kDefaultTuningTables = {
    .luxCalc = &kDefaultLuxCalc,
    .awb = &kDefaultAwb,
    .lscModulation = &kLscModulation,
    .lscLuxModulation = &kLscLuxModulation,
    .lscPolynomials = &kLscPolynomial,
    .lscPolynomialConfigCount = 0,
    .toneCurve = kToneCurve,
    .toneCurveBias = kToneCurveBias,
    .luxAdaptation = {&kLuxAdaptationLinear, &kLuxAdaptationLog},
    .blcCurve = nullptr,
    .rnf = &kRnf,
    .hrd = {&kDefaultHrd, &kDefaultHrdBinned},
    .purpleFringe = &kPurpleFringe,
    .rvf = &kRvf,
    .fscl = &kFscl,
    .ctf = &kCtf,
    .snf = &kSnf,
    .snfRadialGains = &kSnfRadialGains,
    .dpcGen6 = &kDpcGen6,
    .dpcGen7 = &kDpcGen7,
    .dpcLux2Knob = {&kDpcLux2Knob, &kDpcLux2Knob},
    .dpcKnob2Settings = {&kDpcKnob2Settings, &kDpcKnob2Settings},
    .demosaic = &kDemosaic,
    .ySharpening = &kYSharpening,
    .cs = &kCs,
    .cnr = &kCnr,
    .tnrCore = {&kTnrCore, &kTnrCore},
    .peakTrackingSpeed = &kPeakTracking,
    .afStats = &af_stats_config_default,
};

CSensorTuningParam* CSensorTuningParam::Create(const char* name, CObject* parent) {
    return new CSensorTuningParam(name, parent);
}

CSensorTuningParam::CSensorTuningParam(const char* name, CObject* parent)
    : CObject(name, parent), m_tables(kDefaultTuningTables) {}

CSensorTuningParam::~CSensorTuningParam() = default;

int CSensorTuningParam::MaxDG(int, uint32_t* gain) const {
    *gain = 256;
    return 0;
}

int CSensorTuningParam::MaxGainCap(int, uint32_t* gain) const {
    *gain = 4096;
    return 0;
}

bool CSensorTuningParam::IsSlowSyncEnabled(const sMetaData* frame) const {
    if (frame == nullptr || m_sensor == nullptr) {
        return false;
    }
    const uint32_t project = static_cast<uint32_t>(m_sensor->GetProjectID());
    if (std::ranges::find(kSlowSyncProjects, project) == std::end(kSlowSyncProjects)) {
        return false;
    }
    // A frame of the flash sequence lit by the main flash.
    return frame->flash.flashFrame == frame->flash.sequenceActive;
}

const sLSCPolynomialCoeff* CSensorTuningParam::LSCPolynomialCoeffGet(uint16_t config) const {
    const size_t index = std::min<size_t>(config, m_tables.lscPolynomialConfigCount);
    return &m_tables.lscPolynomials[index];
}

// ---- Black level --------------------------------------------------------------------------

int16_t CSensorTuningParam::BLCOffsetAdjustmentGet(const sMetaData* frame) const {
    return m_tables.blcCurve == nullptr ? 0 : BLCOffsetAdjustmentGet(frame, m_tables.blcCurve);
}

int16_t CSensorTuningParam::BlcInterpolate(std::span<const sBlcPoint> curve, uint32_t gain) {
    if (curve.empty()) {
        return 0;
    }
    if (gain <= curve.front().gain) {
        return curve.front().offset;
    }
    if (gain >= curve.back().gain) {
        return curve.back().offset;
    }
    size_t i = 1;
    while (curve[i].gain < gain) {
        i++;
    }
    const int64_t below = static_cast<int64_t>(gain) - curve[i - 1].gain;
    const int64_t above = static_cast<int64_t>(curve[i].gain) - gain;
    const int64_t sum = below + above;
    if (sum == 0) {
        return curve[i].offset;
    }
    return static_cast<int16_t>((curve[i - 1].offset * above + curve[i].offset * below) / sum);
}

int16_t CSensorTuningParam::BLCOffsetAdjustmentGet(const sMetaData* frame,
                                                   const sBLCTuningCurvePoint* curve) const {
    if (frame == nullptr) {
        return 0;
    }
    // The sensor's total gain of the frame, in whole steps: analog (8.8) times digital (8.8).
    const uint32_t total = uint32_t{frame->ae.analogGain} * frame->ae.sensorDigitalGain;
    const uint32_t gain = total >> 16;
    if (m_blcOverride && m_blcPointCount != 0) {
        return BlcInterpolate({m_blcPoints.data(), m_blcPointCount}, gain);
    }
    if (curve == nullptr || curve->count == 0) {
        return 0;
    }
    std::array<sBlcPoint, 3> points{};
    const size_t count = std::min<size_t>(curve->count, points.size());
    for (size_t i = 0; i < count; i++) {
        points[i] = {curve->gain[i], curve->offset[i]};
    }
    return BlcInterpolate({points.data(), count}, gain);
}

int CSensorTuningParam::BlcPointCountSet(uint32_t count) {
    if (m_blcOverride) {
        return 0;
    }
    if (count == 0) {
        m_blcPointCount = 0;
        m_blcWriteIndex = 0;
        return 0;
    }
    // The count is a 16-bit field; a larger one from the host would size the curve's heap block
    // with its whole word.
    if (count > kBlcMaxPointCount) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "BLC point count %u refused, at most %u\n",
                       count, kBlcMaxPointCount);
        return -1;
    }
    if (m_blcPoints.empty() || m_blcPointCount < count) {
        m_blcPoints.Reset();
        m_blcPoints = HeapArray<sBlcPoint>(count);
    }
    m_blcPointCount = m_blcPoints.empty() ? 0 : count;
    m_blcWriteIndex = 0;
    return 0;
}

void CSensorTuningParam::BlcValueWrite(uint16_t value) {
    if (m_blcPoints.empty() || m_blcOverride || m_blcWriteIndex >= 2 * m_blcPointCount) {
        return;
    }
    sBlcPoint& point = m_blcPoints[m_blcWriteIndex / 2];
    if (m_blcWriteIndex % 2 == 0) {
        point.gain = value;
    } else {
        point.offset = static_cast<int16_t>(value);
    }
    m_blcWriteIndex++;
}

void CSensorTuningParam::BlcValueRead(uint32_t* value) {
    if (m_blcPoints.empty() || m_blcReadIndex >= 2 * m_blcPointCount) {
        return;
    }
    const sBlcPoint& point = m_blcPoints[m_blcReadIndex / 2];
    *value = m_blcReadIndex % 2 == 0 ? point.gain
                                     : static_cast<uint32_t>(static_cast<int32_t>(point.offset));
    m_blcReadIndex++;
}

int CSensorTuningParam::PropertyWrite(uint32_t id, uint32_t value) {
    switch (id) {
    case kPropertyBlcOverrideEnable:
        m_blcOverride = value != 0 && m_blcPointCount != 0;
        break;
    case kPropertyBlcPointCount:
        return BlcPointCountSet(value);
    case kPropertyBlcValue:
        BlcValueWrite(static_cast<uint16_t>(value));
        break;
    default:
        break;
    }
    return 0;
}

void CSensorTuningParam::PropertyRead(uint32_t id, uint32_t* value) {
    switch (id) {
    case kPropertyBlcOverrideEnable:
        *value = m_blcOverride;
        break;
    case kPropertyBlcPointCount:
        *value = static_cast<uint32_t>(m_blcPointCount);
        m_blcReadIndex = 0;
        break;
    case kPropertyBlcValue:
        BlcValueRead(value);
        break;
    default:
        break;
    }
}

void CSensorTuningParam::ZeroBiasGet(uint16_t* bias, uint32_t* range) const {
    *bias = 512;
    *range = 130560;
}

// ---- Defect pixels and noise --------------------------------------------------------------

void CSensorTuningParam::DPCSettings(uint16_t analogGain, uint16_t sensorDigitalGain,
                                     uint16_t ispGain, uint16_t lux, uint32_t exposureUs,
                                     uint8_t* mode) const {
    const uint64_t product = uint64_t{analogGain} * sensorDigitalGain * ispGain;
    const bool goodLight = product < 536'936'448u && sensorDigitalGain <= 256 &&
                           analogGain <= 1535 && exposureUs <= 66'667 && lux >= 5;
    *mode = goodLight ? 1 : 2;
}

void CSensorTuningParam::CTFScaleFactorGet(bool, uint16_t value, uint8_t* a, uint8_t* b, uint8_t* c,
                                           uint8_t* d) const {
    const uint32_t m = std::min<uint32_t>(value, 384);
    *a = *c = static_cast<uint8_t>(m / 8);
    *b = *d = static_cast<uint8_t>(3 * m / 32);
}

void CSensorTuningParam::NFSetting(uint32_t, uint16_t, bool gainAdaptive, bool, bool overridden,
                                   uint16_t gain, sCLRProcNFConfig* config, uint8_t*,
                                   uint16_t* curve) const {
    *config = kDefaultNFConfig;
    config->overridden = overridden;
    const auto defaultCurve = [curve] {
        std::fill_n(curve, kNFCurveLength, 0);
        std::copy(std::begin(kDefaultNFCurve), std::end(kDefaultNFCurve), curve);
    };
    if (overridden) {
        *config = kOverriddenNFConfig;
        defaultCurve();
        return;
    }
    if (!gainAdaptive) {
        defaultCurve();
        return;
    }
    const uint32_t m = std::min<uint32_t>(gain, 512);
    config->lumaStrength = static_cast<uint16_t>(config->lumaStrength * m >> 8);
    config->strengths[0] = config->strengths[0] * m >> 8;
    config->strengths[1] = config->strengths[1] * m >> 8;
    const int32_t excess = static_cast<int32_t>(gain) - 256;
    config->level = static_cast<uint8_t>(std::clamp((excess * 171 + 32768) >> 16, 0, 2));

    // Knots at 0, 32, 48 and 64.
    const int64_t knots[4] = {838861, std::clamp<int64_t>(int64_t{excess} * 1092, 0, 838861), 0, 0};
    constexpr int kAt[4] = {0, 32, 48, 64};
    const auto word = [](int64_t value) -> uint16_t {
        const uint64_t rounded = static_cast<uint64_t>(value + 128);
        return rounded >= 0xFFFF00u ? 0xFFFF : static_cast<uint16_t>(rounded / 256);
    };
    curve[0] = word(knots[0]);
    for (int segment = 0; segment < 3; segment++) {
        const int from = kAt[segment];
        const int to = kAt[segment + 1];
        for (int i = from + 1; i <= to; i++) {
            const int64_t value =
                knots[segment] + (knots[segment + 1] - knots[segment]) * (i - from) / (to - from);
            curve[i] = word(value);
        }
    }
}

void CSensorTuningParam::NFSettingGen10(bool strong, sCLRProcNFConfigGen10* config) const {
    *config = kNFConfigsGen10[strong ? 1 : 0];
}

// ---- The ISP and cropping -----------------------------------------------------------------

const sIspConfigurationParam* CSensorTuningParam::IspConfigurationParamGet(uint16_t) const {
    return &m_ispConfig;
}

void CSensorTuningParam::StatDecimationGet(uint16_t, uint16_t, uint8_t* xShift, uint8_t* yShift,
                                           bool) const {
    *xShift = 0;
    *yShift = 0;
}

void CSensorTuningParam::CropOptionGet(uint16_t, bool* sensorCrop, bool* frontEndCrop,
                                       uint16_t* sensorAlignX, uint16_t* sensorAlignY,
                                       uint16_t* frontEndAlignX, uint16_t* frontEndAlignY) const {
    *sensorCrop = false;
    *frontEndCrop = false;
    *sensorAlignX = *sensorAlignY = *frontEndAlignX = *frontEndAlignY = 0;
}

void CSensorTuningParam::SensorCropLimitGet(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* x,
                                            uint16_t* y) const {
    *x = kNoCropLimit;
    *y = kNoCropLimit;
}

void CSensorTuningParam::FusionPaddingRequirementGet(uint16_t, uint16_t, uint16_t, uint16_t,
                                                     uint16_t* x, uint16_t* y) const {
    *x = 0;
    *y = 0;
}

void CSensorTuningParam::SetAfStatsConfigBayer2YCoeff(const int16_t* r, const int16_t* g,
                                                      const int16_t* b) {
    m_tables.afStats->bayerToY[0] = *r;
    m_tables.afStats->bayerToY[1] = *g;
    m_tables.afStats->bayerToY[2] = *b;
}
