#pragma once

// The tables that a sensor's tuning object hands to the algorithms and the block drivers.
// Gains are 8.8 fixed point unless said otherwise.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/abi/lens_shading.h"
#include "camera/algorithms/exposure/ae_types.h"
#include "camera/algorithms/tone/tone_records.h"
#include "camera/common/math/tuning_curve.h"

// The tuning speaks the filters' own types: the exposure's lux calibration (sLuxCalcParams) and
// flicker tuning, the tone curve's lux tables (sToneCurveLuxAdapationTable and its bias) and the
// control algorithms' curves (sTuningCurvePoint).

// Exposure.

struct sAntiFlickerTuningParamters;

// White balance.

struct sAWBTuningParams {
    uint16_t ccmDesatThreshold[3];
    uint16_t pfMixThreshold[2];
    bool fdAwbEnable;
    bool spatialCcmEnable;
    bool flickerAwbEnable;
    bool unlockWpEnable;
    const sTuningCurvePoint* lowLightWpBlending;
    const sTuningCurvePoint* ccmStrength;
    bool ccmDesatForSkinEnable;
    uint16_t ccmDesatForSkinStrength;
};

// Lens shading.

// sLSCModulationTable and sLSCLuxModulationTable: camera/abi/lens_shading.h.

// The shading gain less one, as a polynomial in the squared radius (output pixels); for the host.
struct sLSCPolynomialCoeff {
    double coefficients[7];
};

// Adaptation to the light level.

// How a lux value is given: as it stands or to be turned into its log2 code.
inline constexpr eLuxScale kLuxScaleAsGiven = eLuxScale::Code;
inline constexpr eLuxScale kLuxScaleLog2 = eLuxScale::Linear;

struct sLATable {
    uint8_t numPoints;
    uint16_t lightLevel[8];  // ascending
    uint8_t knobLevel[8];
};
static_assert(sizeof(sLATable) == 26);

struct sLATableBias {
    uint32_t biasType;
    uint16_t value;
};
static_assert(sizeof(sLATableBias) == 8);

struct sLuxAdaptationTables {
    sLATable tables[5];
    sLATableBias biases[5];
};

// Black level.

struct sBLCTuningCurvePoint {
    uint16_t count;
    uint16_t gain[3];  // ascending
    int16_t offset[3];
};

// Raw-domain filters.

struct sRNFSettings {
    uint32_t spatialSigma;  // 16.16
};

struct sHRDConfig {
    bool purpleFringeEnable;
    bool defaultKernels;
    int16_t coefficients[14];
};
static_assert(sizeof(sHRDConfig) == 30);

// Offsets to the 5 x 5 kernel of each Bayer phase.
struct sBCFPurpleFringeCoeff {
    int8_t offsets[4][25];
};

struct sRVFConfig {
    bool enable;
    int16_t coefficients[8];
};
static_assert(sizeof(sRVFConfig) == 18);

struct sFSCLSetting {
    uint8_t chromaSuppression[16];
    uint16_t highFrequencyGain[129];
    // The gain row runs on for four words past the 129 entries that the scaler takes.
    uint16_t highFrequencyGainTail[4];
};
static_assert(sizeof(sFSCLSetting) == 282);

// Noise reduction and sharpening. Strengths have 10 fractional bits.

struct sCLRProcNFConfig {
    bool bypass;
    uint32_t strengths[4];
    bool enable;
    uint16_t lumaStrength;
    uint32_t chromaStrength;
    uint8_t level;
    bool overridden;
};
constexpr size_t kNFCurveLength = 65;

struct sCLRProcNFConfigGen10 {
    uint32_t strengths[7];
};

// The host metadata reports five of each of the first two rows, and both triples.
struct sCTFTuningParam {
    float gainPoints[6];
    float strengths[6];  // at each gain point
    float lumaScales[3];
    float chromaScales[3];
    float motionBlockGains[5];
};

// Knobs that a sensor overrides for a frame. The caller presets every pair.
struct sIspNrSharpeningTuning {
    enum Index : size_t {
        kSharpening = 0,
        kRnfKnob = 2,
        kMbnrChroma1 = 3,  // levels 1 to 4, and level 4 again
        kMbnrLuma0 = 8,
        kMbnrLuma1 = 9,  // levels 1 to 4, and level 4 again
        kMbnrApply = 14,
        kCtfStrength = 15,
        kRnfApply = 16,
        kCount = 17,
    };
    struct Pair {
        uint8_t value = 128;
        bool valid = false;
    };

    void Set(size_t index, uint8_t value) { pairs[index] = {value, true}; }

    Pair pairs[kCount];
};

// Settings of blocks that this ISP generation derives for itself. They are kept as words.
using sSNFSettings = std::array<uint16_t, 256>;
using sSNFRadialGains = std::array<uint16_t, 257>;
using sDPCGen6Settings = std::array<uint16_t, 130>;
using sDPCGen7Settings = std::array<uint16_t, 101>;
using sDPCLux2KnobTable = std::array<uint16_t, 18>;
using sDPCKnob2SettingsTable = std::array<uint32_t, 9>;
using sDemosaicParam = std::array<uint16_t, 68>;
using sYSharpeningParam = std::array<int16_t, 80>;
using sCSParam = std::array<uint16_t, 48>;
using sCNRParam = std::array<uint16_t, 344>;
using sTNRCoreParam = std::array<uint32_t, 17>;

// The sensor interface.

struct sIspConfigurationParam {
    static constexpr uint32_t kStatsInline = 1;
    static constexpr uint32_t kStatsMemoryToMemory = 3;

    uint32_t horizontalBinShift = 0;
    uint32_t verticalBinShift = 0;
    uint32_t statsMode = kStatsInline;
};

// Focus.

// In lens codes, by speed index. The last entry serves adaptive mode and caps the others.
struct sFocusPeakTrackingSpeedTable {
    struct Entry {
        uint32_t probeStep;
        uint32_t trackStep;
    };
    Entry entries[11];
};

// A band-pass filter for gains from gainLow to gainHigh, and the lens steps that suit it.
struct sAfBandPassBand {
    uint32_t gainLow;
    uint32_t gainHigh;
    int16_t horizontalTaps[8];
    int16_t verticalTaps[3];
    int16_t dofStep;  // um
    uint32_t modelPivot;
    float modelSlope;
    float stepScale;
    uint32_t reserved[3];
};
static_assert(sizeof(sAfBandPassBand) == 56);

struct sAfIirBand {
    uint32_t gainLow;
    uint32_t gainHigh;
    int16_t coefficients[6];
    uint32_t reserved[6];
};
static_assert(sizeof(sAfIirBand) == 44);

// The mode words are bit fields that the statistics set-up hands to the hardware.
struct sAfStatsConfig {
    static constexpr size_t kBandCount = 8;

    uint32_t sumModes;
    uint32_t thresholdModes;
    uint32_t filterEnables;
    uint32_t iirBoundary;
    uint32_t bandPassConfig;
    int16_t bayerToY[3];  // R, G, B out of 16384
    uint32_t horizontalClip;
    uint32_t cameraYClip;
    uint32_t bayerYClip;
    uint32_t cameraYOutputFunctions;
    uint32_t bayerYOutputFunctions;
    uint32_t lut[257];
    float tensorParamDefault;
    uint16_t tensorTuningWordDefault;
    uint16_t infinityPosDefault;
    uint32_t horizontalGainLow;
    uint32_t horizontalGainHigh;
    int16_t horizontalCoefficients[4];
    uint8_t reserved[96];
    sAfBandPassBand bandPassA[kBandCount];  // its ranges choose the band
    sAfBandPassBand bandPassB[kBandCount];  // read at the band and the two after it
    sAfIirBand horizontalIir[kBandCount];   // its ranges choose the band
    sAfIirBand verticalIir[kBandCount];
};
static_assert(sizeof(sAfStatsConfig) == 2796);
static_assert(offsetof(sAfStatsConfig, lut) == 48 && offsetof(sAfStatsConfig, bandPassA) == 1196);

// Of the filter that predicts one camera's lens position (mm) from another's.
struct MasterSlaveAFEstimatorConfigParams {
    uint32_t version;
    uint32_t modeSelect;
    float masterNoiseVar;
    float slaveNoiseVar;
    float slopeProcessNoise;
    float offsetProcessNoise;
    float slopeVarSwitch;
    float offsetVarSwitch;
    float slopeVarFloor;
    float offsetVarFloor;
    float slopeVarCap;
    float offsetVarCap;
    float masterMin;
    float masterMax;
    float slaveMin;
    float slaveMax;
    float initialSlope;
    float initialOffset;
    float masterRef;
    float slaveRef;
    float innovationGate;
    uint32_t batchSize;
    float batchVarThreshold;
    float batchVarScale;
    float batchVarCap;  // no tuning sets it
};
static_assert(sizeof(MasterSlaveAFEstimatorConfigParams) == 100);

// Every table of one sensor. A pair is indexed by its getter's flag.
struct sSensorTuningTables {
    const sLuxCalcParams* luxCalc;
    const sAWBTuningParams* awb;
    const sLSCModulationTable* lscModulation;
    const sLSCLuxModulationTable* lscLuxModulation;
    const sLSCPolynomialCoeff* lscPolynomials;  // one for each configuration, then one for the rest
    size_t lscPolynomialConfigCount;
    const sToneCurveLuxAdapationTable* toneCurve;
    const sToneCurveLuxAdapationTableBias* toneCurveBias;
    const sLuxAdaptationTables* luxAdaptation[2];
    const sBLCTuningCurvePoint* blcCurve;  // null: the black level is not adjusted
    const sRNFSettings* rnf;
    const sHRDConfig* hrd[2];
    const sBCFPurpleFringeCoeff* purpleFringe;
    const sRVFConfig* rvf;
    const sFSCLSetting* fscl;
    const sCTFTuningParam* ctf;
    const sSNFSettings* snf;
    const sSNFRadialGains* snfRadialGains;
    const sDPCGen6Settings* dpcGen6;
    const sDPCGen7Settings* dpcGen7;
    const sDPCLux2KnobTable* dpcLux2Knob[2];
    const sDPCKnob2SettingsTable* dpcKnob2Settings[2];
    const sDemosaicParam* demosaic;
    const sYSharpeningParam* ySharpening;
    const sCSParam* cs;
    const sCNRParam* cnr;
    const sTNRCoreParam* tnrCore[2];
    const sFocusPeakTrackingSpeedTable* peakTrackingSpeed;
    sAfStatsConfig* afStats;  // focus rewrites its Bayer-to-luma weights
};
