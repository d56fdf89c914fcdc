#pragma once

#include <cstdint>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"

// Sets of sensor configurations, one bit each.
using ConfigSet = uint64_t;
constexpr ConfigSet Configs(std::initializer_list<unsigned> configs) {
    ConfigSet set = 0;
    for (const unsigned c : configs) {
        set |= ConfigSet{1} << c;
    }
    return set;
}
constexpr bool InSet(ConfigSet set, uint32_t config) {
    return config < 64 && ((set >> config) & 1) != 0;
}

// What CropOptionGet answers for a configuration.
struct sCropOption {
    bool sensorCrop;
    bool frontEndCrop;
    uint16_t align[4];  // sensor x, y, front end x, y
};
struct sCropRule {
    ConfigSet configs;
    sCropOption option;
};

// How one sensor model's tuning differs from the generic one. The rules are by configuration;
// the tables are the generic ones but where a model has its own.
struct sTuningModel {
    uint32_t id;
    ConfigSet highGainCap;  // 20480 for these, 4096 for the rest
    ConfigSet sbs;
    ConfigSet fhs;
    ConfigSet dynamicBlc;
    // Statistics decimate when the caller asks, at or above `decimateFrom`, or for these.
    ConfigSet decimate;
    uint32_t decimateFrom;
    ConfigSet afFrameSkipping;
    ConfigSet algoCtrlDecimation;
    // The ISP's binning shifts and statistics mode: shift 1 for `binShift` among the first
    // `ispConfigs`, 0 beyond; mode 3 for `memoryStats` among the first `statsConfigs`, and for
    // every configuration beyond when
    // `memoryStatsBeyond` is set.
    uint32_t ispConfigs;
    uint32_t statsConfigs;  // the configurations that `memoryStats` covers
    ConfigSet binShift;
    ConfigSet memoryStats;
    bool memoryStatsBeyond;
    // Platforms on which the lens-position estimator starts from the other offset.
    uint32_t estimatorPlatforms[2];
    // Crop options: the first rule whose set holds the configuration, else `cropOther`; on
    // `cropOffPlatform` the configurations of `cropOffConfigs` have none.
    sCropRule cropRules[3];
    sCropOption cropOther;
    uint32_t cropOffPlatform;
    ConfigSet cropOffConfigs;
    // Lens-shading polynomials, one a configuration and one for the rest.
    const sLSCPolynomialCoeff* polynomials;
    size_t polynomialConfigs;
};

// The tuning of a sensor model that follows the family's rules. Each model is a table.
class CSensorTuningParamModel : public CSensorTuningParam {
public:
    CSensorTuningParamModel(const char* name, CObject* parent, const sTuningModel& model);

    int MaxGainCap(int config, uint32_t* gain) const override;
    int ExposureLimit(int* low, int* high) const override;
    uint32_t EVMinusGet(uint32_t connectionType) const override;
    uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) const override { return 256; }
    bool EnableSBS(uint16_t config) const override { return InSet(m_model.sbs, config); }
    bool EnableFHS(uint16_t config) const override { return InSet(m_model.fhs, config); }
    void DynamicBLCSettingGet(uint16_t config, bool* enable) const override {
        *enable = InSet(m_model.dynamicBlc, config);
    }
    void StatDecimationGet(uint16_t config, uint16_t frameRate, uint8_t* xShift, uint8_t* yShift,
                           bool force) const override;
    bool AFFrameSkippingOverrideSupported(uint16_t config) const override {
        return InSet(m_model.afFrameSkipping, config);
    }
    bool UseAlgoCtrlDecimation(uint16_t config) const override {
        return InSet(m_model.algoCtrlDecimation, config);
    }
    bool EnableStaticCLUT() const override;
    bool MSEstimatorDefaultSlopeGet(float* slope) const override;
    bool MSEstimatorDefaultOffsetGet(float* offset) const override;
    const sIspConfigurationParam* IspConfigurationParamGet(uint16_t config) const override;
    void CropOptionGet(uint16_t config, bool* sensorCrop, bool* frontEndCrop,
                       uint16_t* sensorAlignX, uint16_t* sensorAlignY, uint16_t* frontEndAlignX,
                       uint16_t* frontEndAlignY) const override;
    bool MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* config) const override;

protected:
    const sTuningModel& m_model;
};

// The wide camera's sensors.
class CSensorTuningParamIMX343 final : public CSensorTuningParamModel {
public:
    static CSensorTuningParam* Create(const char* name, CObject* parent);
    CSensorTuningParamIMX343(const char* name, CObject* parent);
};

class CSensorTuningParamIMX403 final : public CSensorTuningParamModel {
public:
    static CSensorTuningParam* Create(const char* name, CObject* parent);
    CSensorTuningParamIMX403(const char* name, CObject* parent);
};

class CSensorTuningParamIMX503 final : public CSensorTuningParamModel {
public:
    static CSensorTuningParam* Create(const char* name, CObject* parent);
    CSensorTuningParamIMX503(const char* name, CObject* parent);
};
