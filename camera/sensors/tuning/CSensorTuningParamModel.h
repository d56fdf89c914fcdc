#pragma once

#include <cstdint>
#include <span>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"

// Sets of sensor configurations (or connection types), one bit each.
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
inline constexpr ConfigSet kAllConfigs = ~ConfigSet{0};

// The slots in which a model answers by its own rules; in every other slot it is the generic
// tuning.
enum eTuningSlot : uint32_t {
    kSlotMaxGainCap = 1u << 0,
    kSlotExposureLimit = 1u << 1,
    kSlotEVMinus = 1u << 2,
    kSlotNoiseScale = 1u << 3,
    kSlotSBS = 1u << 4,
    kSlotFHS = 1u << 5,
    kSlotDynamicBLC = 1u << 6,
    kSlotStatDecimation = 1u << 7,
    kSlotAFFrameSkipping = 1u << 8,
    kSlotAlgoCtrlDecimation = 1u << 9,
    kSlotStaticCLUT = 1u << 10,
    kSlotEstimator = 1u << 11,  // the lens-position estimator's slope, offset and configuration
    kSlotIspConfig = 1u << 12,
    kSlotCropOption = 1u << 13,
    kSlotCropUseCase = 1u << 14,
    kSlotZeroBias = 1u << 15,
    kSlotSNFKnob = 1u << 16,  // the spatial noise filter's knob follows the frame's gain
};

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

// How the sensor's own crop and the fusion padding follow the zoom.
enum class eZoomCrop : uint8_t {
    kGeneric,
    kDualCamera,  // the wide camera of a pair: in steps at 1.5x and 2x
    kHalf,        // above 2x the sensor crops to its middle half
};

// Which sharpening overrides the model adds to the noise-reduction tuning.
enum class eSharpening : uint8_t { kGeneric, kImx343, kImx354, kImx514, kImx372 };

// How one sensor model's tuning differs from the generic one. The rules are by configuration;
// the tables are the generic ones but where a model has its own.
struct sTuningModel {
    uint32_t id;
    uint32_t slots;  // eTuningSlot
    // MaxGainCap: `gainCapHigh` for these, `gainCap` for the rest.
    ConfigSet highGainCap;
    uint32_t gainCapHigh;
    uint32_t gainCap;
    ConfigSet evMinusTypes;  // connection types with the larger step
    ConfigSet sbs;
    ConfigSet fhs;
    ConfigSet dynamicBlc;
    // Dynamic black level also for these configurations on this platform.
    uint32_t dynamicBlcPlatform;
    ConfigSet dynamicBlcPlatformConfigs;
    // Statistics decimate at or above `decimateFrom`, for `decimate`, and when the caller asks
    // if `decimateOnRequest`; only horizontally unless `decimateBoth`.
    ConfigSet decimate;
    uint32_t decimateFrom;
    bool decimateOnRequest;
    bool decimateBoth;
    ConfigSet afFrameSkipping;
    ConfigSet algoCtrlDecimation;
    std::span<const uint32_t> staticClutPlatforms;
    // Platforms on which the lens-position estimator starts from the other offset.
    uint32_t estimatorPlatforms[2];
    // The ISP's binning shifts: 1 for `binShift` among the first `ispConfigs`, beyond them 1
    // when `binShiftBeyond`; left as they are when `binShiftKept`. Statistics mode 3 for
    // `memoryStats` among the first `statsConfigs`, beyond them 3 when `memoryStatsBeyond`.
    uint32_t ispConfigs;
    ConfigSet binShift;
    bool binShiftBeyond;
    bool binShiftKept;
    uint32_t statsConfigs;
    ConfigSet memoryStats;
    bool memoryStatsBeyond;
    // Crop options: the first rule whose set holds the configuration, else `cropOther`; on
    // `cropPlatform` the configurations of `cropPlatformConfigs` take `cropPlatformOption`.
    sCropRule cropRules[3];
    sCropOption cropOther;
    uint32_t cropPlatform;
    ConfigSet cropPlatformConfigs;
    sCropOption cropPlatformOption;
    bool cropUseCase;
    eZoomCrop zoomCrop;
    ConfigSet zoomCropConfigs;
    uint32_t paddingWidenPlatform;  // the padding grows by a tenth, within the frame
    eSharpening sharpening;
    uint16_t zeroBias;
    uint32_t zeroBiasRange;
    // Lens-shading polynomials, one a configuration and one for the rest.
    const sLSCPolynomialCoeff* polynomials;
    size_t polynomialConfigs;
    // The model's own focus-statistics configuration, which focus rewrites for every sensor of
    // the model; or four, by platform (162 and 164, 172 and 173, 194 and 195, the rest). Null:
    // the generic one.
    sAfStatsConfig* afStats;
    sAfStatsConfig* afStatsByPlatform;
    // The model's own defect-pixel tables in the sixth and the seventh generation's layout
    // (DPCAlderSettings and DPCAspenSettings); null: the generic ones.
    const sDPCGen6Settings* dpcAlder;
    const sDPCGen7Settings* dpcAspen;
    // The model's own black-level curve, through which the host's override curve applies too;
    // null: no adjustment.
    const sBLCTuningCurvePoint* blcCurve;
};

// The tuning of a sensor model that follows the family's rules. Each model is a table.
class CSensorTuningParamModel : public CSensorTuningParam {
public:
    CSensorTuningParamModel(const char* name, CObject* parent, const sTuningModel& model);

    int MaxGainCap(int config, uint32_t* gain) const override;
    int ExposureLimit(int* low, int* high) const override;
    uint32_t EVMinusGet(uint32_t connectionType) const override;
    uint16_t NoiseModelScaleFactorGet(bool binned, bool second, uint16_t gain) const override;
    bool EnableSBS(uint16_t config) const override;
    bool EnableFHS(uint16_t config) const override;
    void DynamicBLCSettingGet(uint16_t config, bool* enable) const override;
    void ZeroBiasGet(uint16_t* bias, uint32_t* range) const override;
    void StatDecimationGet(uint16_t config, uint16_t frameRate, uint8_t* xShift, uint8_t* yShift,
                           bool force) const override;
    bool AFFrameSkippingOverrideSupported(uint16_t config) const override;
    bool UseAlgoCtrlDecimation(uint16_t config) const override;
    bool EnableStaticCLUT() const override;
    bool MSEstimatorDefaultSlopeGet(float* slope) const override;
    bool MSEstimatorDefaultOffsetGet(float* offset) const override;
    bool MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* config) const override;
    const sIspConfigurationParam* IspConfigurationParamGet(uint16_t config) const override;
    void CropOptionGet(uint16_t config, bool* sensorCrop, bool* frontEndCrop,
                       uint16_t* sensorAlignX, uint16_t* sensorAlignY, uint16_t* frontEndAlignX,
                       uint16_t* frontEndAlignY) const override;
    void SensorCropLimitGet(uint16_t config, uint16_t width, uint16_t height, uint16_t zoom,
                            uint16_t* x, uint16_t* y) const override;
    void FusionPaddingRequirementGet(uint16_t config, uint16_t width, uint16_t height,
                                     uint16_t zoom, uint16_t* x, uint16_t* y) const override;
    void SensorCropUseCaseGet(bool* useCase) const override;
    void IspNrSharpeningGet(sIspNrSharpeningTuning* tuning, bool multiPass, bool bypassTF,
                            uint32_t binH, uint32_t binW, float scale) const override;
    // A bypassed frame takes the neutral knob; a gain-adaptive one (or `force`) a knob between
    // 140 at 32x and 180 at 64x total gain.
    void SNFKnobAdjust(const sMetaData* frame, bool force, uint8_t& knob) const override;

protected:
    bool Owns(eTuningSlot slot) const { return (m_model.slots & slot) != 0; }
    bool EstimatorPlatform() const;

    const sTuningModel& m_model;
};

// The sensor models. Each is its row of the family's table; the IMX353 family derives from the
// IMX343, as its sensors do.
#define SENSOR_TUNING_CLASS(NAME, BASE)                                       \
    class NAME : public BASE {                                                \
    public:                                                                   \
        static CSensorTuningParam* Create(const char* name, CObject* parent); \
        NAME(const char* name, CObject* parent);                              \
                                                                              \
    protected:                                                                \
        NAME(const char* name, CObject* parent, const sTuningModel& model)    \
            : BASE(name, parent, model) {}                                    \
    }

SENSOR_TUNING_CLASS(CSensorTuningParamIMX229, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX248, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamOV9762, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamOV6211, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX303, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX314, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX343, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX353, CSensorTuningParamIMX343);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX354, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX356, CSensorTuningParamIMX353);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX403, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX405, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamVD56G0, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX414, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX372, CSensorTuningParamIMX353);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX503, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX514, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX590, CSensorTuningParamModel);
SENSOR_TUNING_CLASS(CSensorTuningParamIMX505, CSensorTuningParamModel);

#undef SENSOR_TUNING_CLASS
