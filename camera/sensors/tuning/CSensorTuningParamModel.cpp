#include "camera/sensors/tuning/CSensorTuningParamModel.h"

#include <algorithm>
#include <array>

#include "kfx/rtxc/CEnvironment.h"

namespace {

constexpr uint32_t kHighGainCap = 20480;
constexpr uint32_t kGainCap = 4096;
constexpr uint32_t kStaticClutPlatforms[] = {144, 145, 149, 150, 156, 157};

uint32_t Platform() {
    return CEnvironment::instance != nullptr ? CEnvironment::instance->PlatformId() : 0;
}

// The models' lens-shading polynomials: synthetic (flat), tuned on no real module.
constexpr sLSCPolynomialCoeff kImx343Polynomials[9 + 1] = {};
constexpr sLSCPolynomialCoeff kImx403Polynomials[8 + 1] = {};
constexpr sLSCPolynomialCoeff kImx503Polynomials[21 + 1] = {};

constexpr ConfigSet kAll = ~ConfigSet{0};
constexpr sCropOption kNoCrop{};
constexpr sCropOption kCropFull{true, true, {0, 16, 8, 8}};
constexpr sCropOption kCropTall{true, true, {0, 16, 16, 0}};
constexpr sCropOption kCropFrontEnd{false, true, {0, 0, 8, 8}};

constexpr sCropOption kCropWide{true, true, {0, 16, 0, 8}};

constexpr sTuningModel kImx343{
    .id = 0x343,
    .highGainCap = Configs({0, 1, 7}),
    .sbs = kAll,
    .fhs = Configs({4, 5}),
    .dynamicBlc = Configs({0, 1, 2, 6, 7, 8}),
    .decimate = Configs({3}),
    .decimateFrom = 8,
    .afFrameSkipping = Configs({1}),
    .algoCtrlDecimation = Configs({3}),
    .ispConfigs = 8,
    .statsConfigs = 9,
    .binShift = Configs({0, 1, 2, 4, 5, 6, 7}),
    .memoryStats = Configs({3}),
    .memoryStatsBeyond = true,
    .estimatorPlatforms = {162, 162},
    .cropRules = {{Configs({0, 1}), kCropWide},
                  {Configs({2}), {false, true, {0, 0, 0, 8}}},
                  {Configs({3}), kCropFrontEnd}},
    .cropOther = kNoCrop,
    .cropOffPlatform = 0,
    .cropOffConfigs = 0,
    .polynomials = kImx343Polynomials,
    .polynomialConfigs = 9,
};

constexpr sTuningModel kImx403{
    .id = 0x403,
    .highGainCap = Configs({0, 1, 7}),
    .sbs = kAll,
    .fhs = Configs({5}),
    .dynamicBlc = Configs({0, 1, 2, 5, 6, 7}),
    .decimate = Configs({4, 6}),
    .decimateFrom = 8,
    .afFrameSkipping = Configs({1, 7}),
    .algoCtrlDecimation = Configs({4}),
    .ispConfigs = 8,
    .statsConfigs = 8,
    .binShift = Configs({0, 1, 2, 3, 5, 7}),
    .memoryStats = Configs({4, 6}),
    .memoryStatsBeyond = true,
    .estimatorPlatforms = {162, 164},
    .cropRules = {{Configs({0, 2, 3}), kCropFull},
                  {Configs({1, 7}), kCropTall},
                  {Configs({4}), kCropFrontEnd}},
    .cropOther = kNoCrop,
    .cropOffPlatform = 196,
    .cropOffConfigs = Configs({0, 1, 3, 7}),
    .polynomials = kImx403Polynomials,
    .polynomialConfigs = 8,
};

constexpr sTuningModel kImx503{
    .id = 0x503,
    .highGainCap = Configs({0, 1, 5, 12, 13, 15, 17, 18, 19}),
    .sbs = kAll,
    .fhs = Configs({11}),
    .dynamicBlc = kAll & ~Configs({7}),
    .decimate = Configs({7, 8, 10, 16}),
    .decimateFrom = 21,
    .afFrameSkipping = Configs({1, 5, 12, 13, 15, 17, 18, 19}),
    .algoCtrlDecimation = Configs({7}),
    .ispConfigs = 21,
    .statsConfigs = 21,
    .binShift = Configs({0, 1, 2, 3, 4, 5, 6, 9, 11, 12, 13, 14, 15, 17, 18, 19, 20}),
    .memoryStats = Configs({7, 8, 16}),
    .memoryStatsBeyond = false,
    .estimatorPlatforms = {162, 164},
    .cropRules = {{Configs({1, 5, 12, 13, 15, 17, 18, 19}), kCropTall},
                  {Configs({7, 8, 10, 16}), kCropFrontEnd},
                  {0, kNoCrop}},
    .cropOther = kCropFull,
    .cropOffPlatform = 0,
    .cropOffConfigs = 0,
    .polynomials = kImx503Polynomials,
    .polynomialConfigs = 21,
};

}  // namespace

CSensorTuningParamModel::CSensorTuningParamModel(const char* name, CObject* parent,
                                                 const sTuningModel& model)
    : CSensorTuningParam(name, parent), m_model(model) {
    m_tuningId = model.id;
    if (model.polynomials != nullptr) {
        m_tables.lscPolynomials = model.polynomials;
        m_tables.lscPolynomialConfigCount = model.polynomialConfigs;
    }
}

int CSensorTuningParamModel::MaxGainCap(int config, uint32_t* gain) const {
    *gain = config >= 0 && InSet(m_model.highGainCap, static_cast<uint32_t>(config)) ? kHighGainCap
                                                                                     : kGainCap;
    return 0;
}

int CSensorTuningParamModel::ExposureLimit(int* low, int* high) const {
    *low = 256;
    *high = 1024;
    return 0;
}

uint32_t CSensorTuningParamModel::EVMinusGet(uint32_t connectionType) const {
    return connectionType == 1 || connectionType == 3 || connectionType == 4 ? 362 : 256;
}

void CSensorTuningParamModel::StatDecimationGet(uint16_t config, uint16_t, uint8_t* xShift,
                                                uint8_t* yShift, bool force) const {
    const bool decimate =
        force || config >= m_model.decimateFrom || InSet(m_model.decimate, config);
    *xShift = *yShift = decimate ? 1 : 0;
}

bool CSensorTuningParamModel::EnableStaticCLUT() const {
    return std::ranges::find(kStaticClutPlatforms, Platform()) != std::end(kStaticClutPlatforms);
}

bool CSensorTuningParamModel::MSEstimatorDefaultSlopeGet(float* slope) const {
    *slope = 2.72f;
    return true;
}

bool CSensorTuningParamModel::MSEstimatorDefaultOffsetGet(float* offset) const {
    const uint32_t platform = Platform();
    const bool other = std::ranges::find(m_model.estimatorPlatforms, platform) !=
                       std::end(m_model.estimatorPlatforms);
    *offset = other ? -4.8f : -4.2f;
    return true;
}

const sIspConfigurationParam* CSensorTuningParamModel::IspConfigurationParamGet(
    uint16_t config) const {
    const bool within = config < m_model.ispConfigs;
    const uint32_t shift = within && InSet(m_model.binShift, config) ? 1 : 0;
    m_ispConfig.horizontalBinShift = shift;
    m_ispConfig.verticalBinShift = shift;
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
    const sCropOption* option = &m_model.cropOther;
    for (const sCropRule& rule : m_model.cropRules) {
        if (InSet(rule.configs, config)) {
            option = &rule.option;
            break;
        }
    }
    if (m_model.cropOffPlatform != 0 && Platform() == m_model.cropOffPlatform &&
        InSet(m_model.cropOffConfigs, config)) {
        option = &kNoCrop;
    }
    *sensorCrop = option->sensorCrop;
    *frontEndCrop = option->frontEndCrop;
    *sensorAlignX = option->align[0];
    *sensorAlignY = option->align[1];
    *frontEndAlignX = option->align[2];
    *frontEndAlignY = option->align[3];
}

bool CSensorTuningParamModel::MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* c) const {
    const uint32_t platform = Platform();
    const bool other = std::ranges::find(m_model.estimatorPlatforms, platform) !=
                       std::end(m_model.estimatorPlatforms);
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

CSensorTuningParam* CSensorTuningParamIMX343::Create(const char* name, CObject* parent) {
    return new CSensorTuningParamIMX343(name, parent);
}

CSensorTuningParamIMX343::CSensorTuningParamIMX343(const char* name, CObject* parent)
    : CSensorTuningParamModel(name, parent, kImx343) {}

CSensorTuningParam* CSensorTuningParamIMX403::Create(const char* name, CObject* parent) {
    return new CSensorTuningParamIMX403(name, parent);
}

CSensorTuningParamIMX403::CSensorTuningParamIMX403(const char* name, CObject* parent)
    : CSensorTuningParamModel(name, parent, kImx403) {}

CSensorTuningParam* CSensorTuningParamIMX503::Create(const char* name, CObject* parent) {
    return new CSensorTuningParamIMX503(name, parent);
}

CSensorTuningParamIMX503::CSensorTuningParamIMX503(const char* name, CObject* parent)
    : CSensorTuningParamModel(name, parent, kImx503) {}
