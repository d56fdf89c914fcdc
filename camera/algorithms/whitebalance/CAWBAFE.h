// The white-balance engine of one camera channel. Each frame the filter hands it the statistics
// (SetStats) and the frame's metadata (Process); the engine finds the scene's white point in the
// 32 x 32 chroma histogram, turns it into gains, a colour temperature and a colour-correction
// matrix, and reports them (GetMetaData). Like the exposure engine it has no task of its own.
//
// Units: chroma coordinates in histogram bins (x the column, y the row, a bin's centre at
// index + 0.5; Q8 where stored as integers), gains Q12 with green 4096, calibration ratios Q14,
// CCM entries Q12 with rows summing to 4096, CCT in kelvin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/algorithms/whitebalance/CDualLEDsWhitePointProjector.h"
#include "camera/algorithms/whitebalance/data/awb_tables.h"
#include "camera/common/math/tuning_curve.h"
#include "camera/records/sAWBMetaData.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CObject.h"

inline constexpr size_t kAWBBins = 32;
inline constexpr size_t kAWBHistogramSize = kAWBBins * kAWBBins;

enum class eAWBScheme : uint32_t { Auto = 1, GreyWorld = 2, TapToWB = 3, Manual = 4 };
enum class eAWBStatState : uint32_t { Gains = 0, Means = 1, Levels = 2, Logs = 3, Chroma = 4 };
enum class eAWBColorspace : uint32_t { Srgb = 0, DisplayP3 = 1, Rec2020 = 2 };

struct sAWBWhitePoint {
    float x;
    float y;
};

// The working values of one white-point search.
struct sAWBInternalParams {
    uint16_t lux;
    uint8_t validBefore;  // A white point was found from enough statistics since the reset.
    uint8_t lowStats;     // This frame took the low-statistics path.
    uint8_t forceFresh;   // No temporal averaging.
    uint32_t presetProbability;
    float mixScore;
    float tint;
    float skinWeight;
    float refX;
    float refY;
    float rawX;
    float rawY;
    float outX;
    float outY;
};

// The histogram weights of one lux node.
// One lux node's post-tint correction as the host sends it.
struct sAWBPostTintEntry {
    int16_t offset;  // Q8
    int16_t slope;   // Q8
    uint8_t reserved[4];
};
static_assert(sizeof(sAWBPostTintEntry) == 8);

inline constexpr size_t kAWBSkinToWhiteLutBytes = 848;

// A scene classification for the engine's hint.
struct sSceneDebugParam {
    uint32_t frameNumber;
    float confidence[4];
    uint32_t sceneClass;  // The class whose confidence the hint logs.
};

struct sAWBHistogramWeight {
    uint16_t lux;
    uint8_t map[kAWBHistogramSize];
};

class CAWBAFE : public CObject {
public:
    CAWBAFE(const char* name, CObject* parent);
    ~CAWBAFE() override;
    void Info() const override;

    virtual void InitialReset(bool firstStart);
    virtual void MinimalReset();
    virtual void Process(const sMetaData* meta);
    virtual void GetMetaData(sAWBMetaData* result, sCIspMetaDataSharedAWB* host);
    virtual void ComputeChromaHistfromTile() = 0;

    // Configuration.
    void Suspend(bool on);
    void PropertyWrite(uint32_t id, uint32_t value);
    void PropertyRead(uint32_t id, uint32_t* value) const;
    void SetManualCCT(uint32_t cct, uint32_t tag);
    static void GetManualCCTRange(uint32_t* low, uint32_t* high);
    void SetManualWBGain(uint16_t r, uint16_t g, uint16_t b, uint32_t tag);
    void UpdateMatchedWBGain(uint32_t r, uint32_t g, uint32_t b);
    void SetManualColorCalGain(uint16_t r, uint16_t b);
    void GetStability(bool& stable) const { stable = m_stable; }
    void SensorCalBiasSet(uint16_t rLow, uint16_t bLow, uint16_t rHigh, uint16_t bHigh);
    bool SensorCalBiasChannelSet(uint64_t camera, uint16_t rLow, uint16_t bLow, uint16_t rHigh,
                                 uint16_t bHigh);
    void SetManual2ndGain(bool on, const uint32_t g[3]);
    void Get2ndGain(uint32_t* r, uint32_t* g, uint32_t* b) const;
    void SetScheme(eAWBScheme scheme);
    void GetScheme(eAWBScheme* scheme) const { *scheme = m_scheme; }
    void SetTemporalCoherenceFilter(bool on);
    // False, and nothing changes, beyond the capacities of the engine's tables.
    bool SetHistogramWeight(uint8_t count, const sAWBHistogramWeight* entries);
    void UpdateCSCConfig(const sFEStatCSCConfig* config) { m_cscConfig = *config; }
    void UpdateColorHistConfig(const sFEStatColorHistConfig* config) {
        m_colorHistConfig = *config;
    }
    bool SetProjectionPoint(uint32_t count, const sAWBPoint* points);
    bool SetDaylightProjectionPoint(uint32_t count, const sAWBPoint* points);
    bool SetHistogramXToCCTLut(uint32_t count, const sAWBCctEntry* entries);
    void SetCCM2DCoefficient(const int16_t* const sets[6]);
    void GetPreCCMGain(uint32_t* r, uint32_t* g, uint32_t* b) const;
    void GetCCM(int32_t out[9]) const;
    void SetCCMLuxClip(uint16_t lux) { m_ccmLuxClip = lux; }
    bool SetLowLightWPBlending(uint32_t n, const uint32_t* x, const uint32_t* y);
    bool SetCCMStrengthTuningTable(uint32_t n, const uint32_t* x, const uint32_t* y);
    // False for a colour space the engine has no conversion for.
    bool SetRgbColorspace(eAWBColorspace space);
    void GetRgbColorspace(eAWBColorspace* space) const { *space = m_rgbColorSpace; }
    void SetFlashStateForHistAWB(uint16_t on, uint16_t lux, uint16_t a, uint16_t b);
    void SetFrameRateForHistAWB(uint16_t rate) { m_frameRate = rate; }
    void SetSensorClockFreq(uint32_t clock) { m_sensorClock = clock; }
    void FrameTagSet(uint8_t tag) { m_frameTag = tag; }

    // Tuning that the host sends; each stores its arguments. Counts beyond what the engine holds
    // are refused (false) and nothing changes.
    void SetMixLightingXLoc(const uint16_t x[3]);
    void SetMixLightingCCM(const int16_t ccm[9]);
    void SetTileStatsYThreshold(const uint16_t t[2]);
    void SetRatioSpace2ndGainThreshold(const uint16_t t[2]);
    void SetHistogramTrimFilterV(const uint16_t v[13]);
    void SetHistogramTrimFilterH(const uint16_t h[3]);
    void SetHistogramTrimScaleProfile(const uint16_t profile[kAWBBins]);
    void SetCCMDesatThreshold(uint16_t a, uint16_t b, uint16_t c);
    void SetPFMixThreshold(uint16_t a, uint16_t b);
    void SetFDAWBEnable(bool on) { m_fdAwbOn = on; }
    void SetSpatialCCMEnable(bool on) { m_spatialCcmOn = on; }
    void SetFlickerAWBEnable(bool on) { m_flickerAwbOn = on; }
    void SetUnlockWPEnable(bool on) { m_unlockWpOn = on; }
    void SetCCMDesatForSkinEnable(bool on, uint16_t strength);
    bool SetPostTintParam(uint32_t n, const sAWBPostTintEntry* entries);
    bool SetSnowSceneProjectionPoint(uint32_t n, const sAWBPoint* points);
    bool SetSkinToWhiteLut(uint32_t count, const void* lut);
    bool SetFileVersionUpdate(uint64_t camera, uint32_t a, uint32_t b);
    bool MultiSensorColorCalAbsSet(uint64_t camera, const uint16_t v[4]);
    bool SensorCalIdealChannelSet(uint64_t camera, const uint16_t v[4]);
    void SetSceneClassificationHint(bool hint, bool, const sSceneDebugParam& p);
    // The reprocess section of a frame's host metadata, when the block has one.
    static void GetHostMetaData4Reprocess(const sAWBMetaData* m, std::span<uint8_t> hostBlock);

    // Statistics.
    void SetStats(const _FE_3A_Stats_Fennel* stats, const _FE_3A_Stats_Fennel* stats2);

    // Colour arithmetic.
    void GetBinIndices(float* x, float* y, const float v[3], eAWBStatState state) const;
    void ComputeChannelGainsfromHistWP(float x, float y, float* gR, float* gB) const;
    void ComputeChannelGainsfromHistWP();
    uint32_t GetCCTFromColorRatio(float x) const;
    float GetColorRatioXFromCCT(uint32_t cct) const;
    float GetColorRatioYFromCCT(uint32_t cct) const;
    void InterpCCMfromBases(float x, float y, float lux, int32_t out[9],
                            const sTuningCurvePoint* strength, const int16_t coef[6][9],
                            float strengthFactor) const;
    bool RGBColorSpaceConversion(eAWBColorspace space, int32_t ccm[9]) const;
    void calculateRGBFromCCT(uint32_t cct, uint16_t out[3]);
    // Bradford adaptation from the white src to the white dst (XYZ), row-major.
    static void GetAdaptationMatrix(const float src[3], const float dst[3], float out[9]);
    // Raw camera RGB (before white balance) to XYZ at a colour temperature, Q12, row-major.
    void GetRawRGBtoXYZCCM(uint32_t cct, int32_t out[9]) const;
    // The host's two calibration matrices, at 2800 K and 6500 K.
    void GetCalibrationMatrix(uint32_t* cct1, uint32_t* cct2, int32_t m1[9], int32_t m2[9]) const;
    void GetNewCSensorCalGains(uint16_t* r, uint16_t* b, uint32_t cct) const;
    float LogLevel(float c) const;

    // State the filter and the tests read.
    uint32_t Cct() const { return m_cct; }
    const uint32_t* Gains() const { return m_gain; }
    const int32_t* Ccm() const { return m_ccm; }
    sAWBWhitePoint WhitePoint() const { return m_wpPrev; }
    bool Stable() const { return m_stable; }
    uint16_t FrameCount() const { return m_frameCount; }
    const uint32_t* ChromaHistogram() const { return m_chromaHist; }

protected:
    void ClampedGains(float gR, float gB, uint32_t low);

    const _FE_3A_Stats_Fennel* m_stats = nullptr;
    const _FE_3A_Stats_Fennel* m_stats2 = nullptr;
    const _TILE_Stat_Elem* m_tileStats = nullptr;
    size_t m_tileCount = 0;
    const _AEAWB_Stat_Elem* m_windowStats = nullptr;
    const sStatColorHistogram* m_histStats = nullptr;
    const sMetaData* m_metaData = nullptr;
    sFEStatCSCConfig m_cscConfig = {};
    sFEStatColorHistConfig m_colorHistConfig = {};

    uint32_t m_cct = 4000;
    uint16_t m_cctDisplay = 4000;
    int32_t m_cctOffset = 100;
    uint32_t m_gain[3] = {7611, 4096, 9183};
    float m_gainF[2] = {};
    uint32_t m_secondGain[3] = {4096, 4096, 4096};
    int32_t m_ccm[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    sAWBWhitePoint m_wp = {15.5f, 15.5f};
    sAWBWhitePoint m_wpPrev = {15.5f, 15.5f};
    uint16_t m_frameCount = 0;
    uint16_t m_settleFrames = 16;
    uint16_t m_frameCountCap = 18;
    uint16_t m_neutralBlend = 64;
    bool m_presetApplied = false;
    bool m_stable = false;
    bool m_lockWhenStable = false;
    bool m_firstStart = false;
    eAWBScheme m_scheme = eAWBScheme::GreyWorld;
    bool m_schemeChanged = false;
    bool m_digitalFlash = false;
    uint32_t m_manualMode = 0;
    uint32_t m_manualCct = 4000;
    uint32_t m_manualCctTag = kTagNotSet;
    uint16_t m_manualGain[3] = {11146, 4096, 6527};
    uint32_t m_manualGainTag = kTagNotSet;
    bool m_suspended = false;
    uint16_t m_greyGain[3] = {4096, 4096, 4096};
    uint32_t m_chromaHist[kAWBHistogramSize] = {};
    uint32_t m_workHist[kAWBHistogramSize] = {};
    float m_histIirCoef = 0.5f;
    uint8_t m_weightMap[kAWBHistogramSize] = {};
    uint8_t m_weightMaps[kAWBLuxNodes][kAWBHistogramSize] = {};
    int16_t m_weightLux[kAWBLuxNodes] = {};
    uint8_t m_weightCount = kAWBLuxNodes;
    const uint8_t* m_trimMask = nullptr;
    sAWBPoint m_projPoints[kAWBLuxNodes][kAWBPolygonPoints] = {};
    sAWBPoint m_dayProjPoints[kAWBLuxNodes][kAWBPolygonPoints] = {};
    int16_t m_snowProjX[kAWBLuxNodes] = {};
    sAWBCctEntry m_x2Cct[8] = {};
    uint32_t m_x2CctCount = 8;
    int16_t m_ccmCoef[6][9] = {};
    uint16_t m_ccmLuxClip = 100;
    int16_t m_postTint[kAWBLuxNodes][2] = {};  // Offset and slope, Q8.
    uint16_t m_mixLightXLoc[3] = {};
    uint16_t m_tileYThreshold[2] = {};
    uint16_t m_ratio2ndGainThreshold[2] = {};
    uint16_t m_trimFilterV[13] = {};
    uint16_t m_trimFilterH[3] = {};
    uint16_t m_trimScale[kAWBBins] = {};
    float m_entropyBuf[2][256] = {};
    float* m_entropyPrev = nullptr;
    float* m_entropyCur = nullptr;
    float m_entropyOffset = 0.2f;
    uint16_t m_entropyStrength = 128;
    uint32_t m_relativeEntropy = 0;
    bool m_temporalFilterOn = false;
    int16_t m_mixLightCcm[9] = {};
    uint16_t m_ccmDesatThreshold[3] = {};
    uint16_t m_pfMixThreshold[2] = {};
    bool m_ccmDesatSkinOn = false;
    float m_ccmDesatSkinStrength = 0;
    uint8_t m_skinToWhiteLut[kAWBSkinToWhiteLutBytes] = {};
    uint32_t m_fileVersion[6][2] = {};
    uint16_t m_calAbs[6][4] = {};
    uint16_t m_calIdeal[6][4] = {};
    uint16_t m_calBias[4] = {0x4000, 0x4000, 0x4000, 0x4000};
    uint16_t m_calBiasChannel[6][4] = {};
    uint16_t m_manualCalGain[2] = {0x4000, 0x4000};
    bool m_manualCalOn = false;
    uint16_t m_calGain[2] = {0x4000, 0x4000};
    sTuningCurvePoint m_lowLightWpCurve = {};
    sTuningCurvePoint m_ccmStrengthCurve = {};
    float m_ccmStrength = 1.0f;
    uint32_t m_exposureLevel = 180;
    uint16_t m_lux = 1;
    float m_luxF = 1;
    uint16_t m_luxLow = 1;
    uint16_t m_luxHigh = 1;
    uint16_t m_flashState = 0;
    uint16_t m_flashLux = 0;
    uint16_t m_flashAux[2] = {};
    uint16_t m_frameRate = 7680;
    uint32_t m_sensorClock = 0;
    uint32_t m_rawHistMean[4] = {};
    bool m_fdAwbOn = false;
    bool m_spatialCcmOn = false;
    bool m_flickerAwbOn = false;
    bool m_unlockWpOn = false;
    eAWBColorspace m_rgbColorSpace = eAWBColorspace::Srgb;
    bool m_sceneHintOn = false;
    uint16_t m_sceneHintLog[32] = {};
    uint16_t m_sceneHintCount = 0;
    bool m_flashWpValid = false;
    uint32_t m_flashWpGain[3] = {4096, 4096, 4096};
    // The white point of two-LED flash frames, and the engine's own module configuration that the
    // host may replace (module types 9 to 11 use it). The flash-frame white point and the host's
    // replacement command are not built yet, so nothing calls the projector so far.
    CDualLEDsWhitePointProjector m_flashWpProjector;
    sDualLEDsWhitePointProjectionConfig m_ledProjectionConfig =
        kLedWhitePointProjectionConfigClassic;
    uint16_t m_displayRgb[3] = {65535, 62209, 57303};
    uint32_t m_exposureAtStart = 0;
    uint8_t m_frameTag = 0;
    sAWBInternalParams m_params = {};
};

// The engine of the current hardware generation.
class CAWBAFEFennel : public CAWBAFE {
public:
    CAWBAFEFennel(const char* name, CObject* parent);
    ~CAWBAFEFennel() override;

    void InitialReset(bool firstStart) override;
    void Process(const sMetaData* meta) override;
    void ComputeChromaHistfromTile() override;

    int32_t ComputeAWBGains(uint16_t lux, uint16_t analogGain);
    void ComputeAWBGainsCore(const uint32_t* hist, const sAWBPoint (*points)[kAWBPolygonPoints],
                             sAWBInternalParams* p);
    void ComputeAWBChromaHistogram(uint16_t lux, uint16_t analogGain);
    void TrimHistogram(const uint32_t* hist, uint16_t lux);
    static void MakeHalfResProbHist(const uint32_t* hist, float prob[256]);
    float ComputeProjection(uint16_t lux, float* minX, float* x, float* y,
                            const sAWBPoint (*points)[kAWBPolygonPoints]) const;
    float calcMixLightingScore() const;
    void blendGrayWorldforMixLighting(float f);
    void ComputePriorCCMResidualTileGains(uint32_t needed, uint32_t mass, const uint32_t* hist,
                                          sAWBInternalParams* p);
    float postWPCalcTinting(const uint32_t* hist, uint16_t lux, float mixScore) const;
    void TemporalCoherenceGainFiltering(uint16_t lux);
    void ProcessRawHistogram();
    uint16_t ComputeAmbientLuxLevel(uint16_t lux) const;
    void ProcessSchemeGrayworld();
    void ComputeAWBGainsGrayworld();
    void ProcessSchemeTapToWB();
    int32_t ComputeNeutralTargetAWB();
    void ProcessSchemeManualWB();
    void ComputeAWBGainsfromCCT();
    void ApplyManualWBGains();
    void ComputeAWBGainsGrayworld(uint8_t widthShare, uint8_t heightShare);

private:
    void InterpolatePolygon(uint16_t lux, const sAWBPoint (*points)[kAWBPolygonPoints],
                            sAWBPoint out[kAWBPolygonPoints]) const;
    void InterpolateWeightMap(uint16_t lux, uint8_t out[kAWBHistogramSize]) const;

    sAWBPoint m_workPoints[kAWBLuxNodes][kAWBPolygonPoints] = {};
    float m_columnCoordinates[kAWBBins] = {};
    int64_t m_trimWork[2][kAWBBins][kAWBBins] = {};
};
