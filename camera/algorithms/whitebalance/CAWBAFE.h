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
#include "camera/abi/layout.h"
#include "camera/abi/statistics.h"
#include "camera/algorithms/whitebalance/CAWBAFEFDAssistFennel.h"
#include "camera/algorithms/whitebalance/CAWBAFEPhotometerAssist.h"
#include "camera/algorithms/whitebalance/CDualLEDsWhitePointProjector.h"
#include "camera/algorithms/whitebalance/data/awb_tables.h"
#include "camera/common/math/tuning_curve.h"
#include "camera/records/face_records.h"
#include "camera/records/illumination.h"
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

// Another camera's chroma mapping: the first 36 bytes of its statistics colour conversion (luma
// weights at words 3 to 5, cosine at 12, sine at 15), its two chroma offsets and the colour
// histogram's two scales.
struct sSlaveCameraColorConfig {
    int16_t csc[18];
    int16_t offset[2];
    uint32_t scale[2];
};
static_assert(sizeof(sSlaveCameraColorConfig) == 48);

// Calibration gains of one camera at 2500 K and 5000 K: red, blue, red, blue, Q14.
struct sCSensorCalGain {
    uint16_t low[2];
    uint16_t high[2];
};
static_assert(sizeof(sCSensorCalGain) == 8);

// A camera's own colour configuration, as the master's engine reads it to match a slave: the
// statistics' colour conversion, and the colour-matrix and temperature tuning.
struct sSlaveCameraColorBlock {
    sSlaveCameraColorConfig colorConfig;
    uint16_t ccmLuxClip;
    int16_t ccm2D[6][9];
    sAWBCctEntry xToCct[8];
    sAWBPoint projectionPoints[30];
    uint8_t reserved326[2];
};
static_assert(sizeof(sSlaveCameraColorBlock) == 328);
ASSERT_OFFSET(sSlaveCameraColorBlock, ccm2D, 50);

// Until the host's commands replace it, a camera has the engine's built-in tuning. The
// statistics' colour conversion has no default; the host always sends it.
extern const sSlaveCameraColorBlock _slaveCameraColorConfigDefault;

// A channel's colour parameters as a slave camera of a session.
struct SensorConfigAWBParams {
    // Red and blue at 2500 K, red and blue at 5000 K, Q14.
    uint16_t idealCalibration[4];
    uint16_t absoluteCalibration[4];
    uint16_t calibrationBias[4];
    // Filled by the master's engine from idealCalibration when it matches this camera.
    sCSensorCalGain calibrationGain;
    // Word 0's low 20 bits identify the camera's tuning set, and so its colour-matching entry.
    uint32_t fileVersion[2];
    sSlaveCameraColorBlock block;
};
static_assert(sizeof(SensorConfigAWBParams) == 368);
ASSERT_OFFSET(SensorConfigAWBParams, block, 40);

// How a slave camera's gains follow the master's: red = sR (a0 + a1 R + a2 B), blue likewise, Q16,
// with a scale pair per camera.
struct sAWBColorMatchingCamera {
    int32_t key;
    int32_t scaleR;
    int32_t scaleB;
};
struct sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry {
    int32_t red[3];
    int32_t blue[3];
    uint32_t count;  // At most 4.
    sAWBColorMatchingCamera cameras[4];
};
static_assert(sizeof(sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry) == 76);

// One camera's own model, without scales.
struct sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry {
    int32_t key;
    int32_t red[3];
    int32_t blue[3];
};
static_assert(sizeof(sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry) == 28);
inline constexpr size_t kAWBColorMatchingCameras = 4;

extern const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry
    _slaveCameraColorMatchingModelDefault;
extern const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry
    kAWBSlaveCameraListColorMatchingModelDefault;

// The host's form of a flash module's white-point tuning: fixed point and in its own order.
struct sCIspCmdTovraChAWBFlashProjectionConfigSetEntry {
    int32_t matrices[18];  // Q16: RGB to XYZ, XYZ to RGB.
    int32_t ccm[30];       // Q16
    int32_t leading[6];    // Q16: the highest coefficient of each of the six polynomials.
    int32_t rest[30];      // Q16: the other five coefficients, polynomial by polynomial.
    struct PointList {
        uint16_t count;  // At most 3 are used.
        int16_t x[6];    // Q14
        int16_t y[6];
    } curves[4];
    uint8_t limitByFlashState;
    uint8_t moveCcm;
    uint8_t reserved442[2];
};
static_assert(sizeof(sCIspCmdTovraChAWBFlashProjectionConfigSetEntry) == 444);
ASSERT_OFFSET(sCIspCmdTovraChAWBFlashProjectionConfigSetEntry, leading, 192);
ASSERT_OFFSET(sCIspCmdTovraChAWBFlashProjectionConfigSetEntry, rest, 216);
ASSERT_OFFSET(sCIspCmdTovraChAWBFlashProjectionConfigSetEntry, curves, 336);
ASSERT_OFFSET(sCIspCmdTovraChAWBFlashProjectionConfigSetEntry, limitByFlashState, 440);

enum class eAWBFlickerDetectionStatus : uint32_t {
    Unknown = 0,
    Flicker = 1,
    Uncertain = 2,
    Steady = 3,
};

// What the scene lux from the tiles takes from a frame's `sMetaData`, by role: the three gain
// words still to come after the statistics (g1 u32, g2 and g3 Q8), the white-balance gains already
// in the statistics (red and blue, Q14), the per-channel weights of the pseudo luminance, the EIT
// the frame was exposed with, the lux calibration constant and shift, the binning gain (Q8) and
// the sensor's clock (ticks a second).
struct sSceneLuxInputs {
    uint32_t g1;
    uint16_t g2, g3;
    uint16_t wbR, wbB;
    uint16_t fR, fG, fB;
    uint32_t exposure;
    uint32_t luxConstant;
    uint32_t shift;
    uint32_t finalFactor;
    uint32_t sensorClock;
};

struct sSceneLux {
    float luxF;  // from the mean of all but the brightest tiles
    uint16_t lux;
    uint16_t luxLow;   // from the first quartile
    uint16_t luxHigh;  // from the third quartile
};

// The scene lux from the first `count` tiles (at most 512) of a grid `columns` x `rows`, each
// tile's brightness weighed from its PF0 sums. Nothing to weigh, or no exposure, gives 0.
sSceneLux EstimateSceneLuxFromTiles(const sSceneLuxInputs& in, const _TILE_Stat_Elem* tiles,
                                    size_t count, size_t columns, size_t rows);
// The order of the tile values, for the heap sort.
bool compareLuxValues(uint32_t a, uint32_t b);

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
    // The gains, CCT and CCM that slave camera `slaveIndex` needs to match this camera, into `out`
    // and, while it has room, into the host block.
    virtual void ProcessMatchSlaveAWB(uint8_t slaveIndex, SensorConfigAWBParams* cfg,
                                      sSlaveCameraAWBParam* out, sCIspMetaDataSharedAWB* host) = 0;
    // The white point and CCM under a two-LED flash of strength `a` and LED mix `b`.
    virtual void ProjectFlashWP(float a, float b, eFlashLEDType type,
                                sPerModuleLEDCalibData calib) = 0;
    virtual void SetSlaveCameraColorMatchingModel(
        const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry* entry);
    // False, and nothing changes, for more entries than the list holds.
    virtual bool SetSlaveCameraListColorMatchingModel(
        uint32_t n, const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry* entries) = 0;
    virtual void SetSlaveCameraColorConfig(const void*) {}
    virtual void SetFlickerDetectionResult(eAWBFlickerDetectionStatus status, const int32_t freq[2],
                                           int32_t a, uint32_t b, uint32_t c, uint32_t d);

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
    // The whole table or nothing: a list shorter than the table is refused.
    bool SetSkinToWhiteLut(uint32_t count, const sCIspCmdTovraChAWBSkinToWhiteLUTEntry* list);
    const sAWBSkinToWhiteTable& SkinToWhiteLut() const { return m_skinToWhiteLut; }
    bool SetFileVersionUpdate(uint64_t camera, uint32_t a, uint32_t b);
    void SetFlashProjectionConfig(const sCIspCmdTovraChAWBFlashProjectionConfigSetEntry* entry);
    // The frame's faces; the first min(count, 10) are kept.
    void SetFaceData(const sCIspFDProcDescr* d, const sCIspFDProcFaceDescr* faces);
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
    // The chroma mapping of another camera, with an exact logarithm.
    void GetBinIndicesWithConfig(float* x, float* y, const float v[3], eAWBStatState state,
                                 const sSlaveCameraColorConfig* c) const;
    static uint32_t GetCCTFromColorRatio(float x, const sAWBCctEntry* table, uint32_t n);
    // Calibration gains at a CCT from the four of 2500 K and 5000 K (red, blue, red, blue).
    static void InterpolateCalGains(const uint16_t bias[4], uint32_t cct, uint16_t* r, uint16_t* b);
    float LogLevel(float c) const;

    // State the filter and the tests read.
    uint32_t Cct() const { return m_cct; }
    const uint32_t* Gains() const { return m_gain; }
    const int32_t* Ccm() const { return m_ccm; }
    sAWBWhitePoint WhitePoint() const { return m_wpPrev; }
    bool Stable() const { return m_stable; }
    uint16_t FrameCount() const { return m_frameCount; }
    const uint32_t* ChromaHistogram() const { return m_chromaHist; }
    const fdAWBMetaData& FaceRecord() const { return m_fdMeta; }
    const uint32_t* SkinGains() const { return m_skinGain; }
    float SkinBlend() const { return m_skinBlend; }
    const uint32_t* FlashWhitePointGains() const { return m_flashWpGain; }
    const int32_t* FlashCcm() const { return m_flashCcm; }
    const sDualLEDsWhitePointProjectionConfig& LedProjectionConfig() const {
        return m_ledProjConfig;
    }
    float CcmStrength() const { return m_ccmStrength; }
    const uint16_t* CCMDesatThreshold() const { return m_ccmDesatThreshold; }

protected:
    void ClampedGains(float gR, float gB, uint32_t low);
    // The face assist's pass over a histogram: skin tiles, skin points, the white-point template.
    void ComputeSkinColor_fdProbApproach(uint32_t* hist);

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
    sAWBSkinToWhiteTable m_skinToWhiteLut = {};
    uint32_t m_setFileVersion[6][2] = {};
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
    // host may replace (module types 9 to 11 use it).
    CDualLEDsWhitePointProjector m_flashWpProjector;
    int32_t m_flashCcm[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    float m_flashValue = 0;  // The projection's flash weight, kept for the host.
    uint8_t m_cameraRole = 0;
    uint16_t m_ccmLux = 1;  // The lux that the last CCM was made at.
    // The face assist and its working record.
    CAWBAFEFDAssistFennel m_fdAssist;
    fdAWBMetaData m_fdMeta = {};
    uint32_t m_skinGain[3] = {4096, 4096, 4096};
    float m_skinBlend = 0;
    // The host's flicker result: status, the two frequencies and the amplitude, in Hz and units.
    uint8_t m_flickerStatus = 0;
    float m_flickerValue[3] = {};
    // The digital-flash pass: centroid x after projection, centroid y, warm target x, y target,
    // pre-flash x and y, flash x and y.
    float m_digitalFlashPts[8] = {};
    sAWBWhitePoint m_digitalFlashWp = {};
    sDualLEDsWhitePointProjectionConfig m_ledProjConfig = _ledWhitePointProjectionConfigClassic;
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
    // Under a flash the lux of the exposure results is the flash's: the scene lux comes from
    // this frame's tiles instead.
    void EstimateCurrentSceneLuxLevel();
    void ProcessSchemeGrayworld();
    void ComputeAWBGainsGrayworld();
    void ProcessSchemeTapToWB();
    int32_t ComputeNeutralTargetAWB();
    void ProcessSchemeManualWB();
    void ComputeAWBGainsfromCCT();
    void ApplyManualWBGains();
    void ComputeAWBGainsGrayworld(uint8_t widthShare, uint8_t heightShare);
    // With too little neutral content: a white point from the mass along the polygon's left
    // (1) or, in dim light, right (2) edge, into the low-statistics point; 0 for none.
    uint8_t calculateWPNoEnoughStats(uint16_t lux, uint32_t mass, uint32_t needed);
    sAWBWhitePoint LowStatsWhitePoint() const { return m_lowStatsWp; }

    // Skin, flash and slave cameras.
    void MinimalReset() override;
    void GetMetaData(sAWBMetaData* result, sCIspMetaDataSharedAWB* host) override;
    void GetOneFrameAWBMetaData(sAWBMetaData* result, sCIspMetaDataSharedAWB* host);
    void calculateSkinOnlyWBGain(uint16_t lux);
    float calculateCCMDesatFactorForSkin(float strength, uint16_t lux,
                                         const sAWBPoint (*points)[kAWBPolygonPoints]);
    void ComputeDigitalFlashAWB(const uint32_t* hist, sAWBInternalParams* p);
    void ProjectFlashWP(float a, float b, eFlashLEDType type,
                        sPerModuleLEDCalibData calib) override;
    void calculateSTRBkeyFromWideCamera(sPerModuleLEDCalibData* calib) const;
    void calculateSTRBkeyFromWideCameraNew(sPerModuleLEDCalibData* calib) const;
    void calculateSlaveCameraWBGain(const uint32_t gains[3], float out[3], uint32_t key) const;
    void calculateSlaveCameraWBGainNew(const uint32_t gains[3], float out[3], uint32_t key) const;
    void ProcessMatchSlaveAWB(uint8_t slaveIndex, SensorConfigAWBParams* cfg,
                              sSlaveCameraAWBParam* out, sCIspMetaDataSharedAWB* host) override;
    void SetSlaveCameraColorMatchingModel(
        const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry* entry) override;
    bool SetSlaveCameraListColorMatchingModel(
        uint32_t n,
        const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry* entries) override;
    void SetFlickerDetectionResult(eAWBFlickerDetectionStatus status, const int32_t freq[2],
                                   int32_t a, uint32_t b, uint32_t c, uint32_t d) override;

    const sPhotometerAWBMetadata& PhotometerRecord() const { return m_photometerMeta; }
    const CAWBAFEPhotometerAssist& Photometer() const { return m_photometer; }
    const float* DigitalFlashPoints() const { return m_digitalFlashPts; }
    uint8_t CameraRole() const { return m_cameraRole; }
    sAWBWhitePoint DigitalFlashWhitePoint() const { return m_digitalFlashWp; }

private:
    void DigitalFlashPass();
    // The daylight polygon and weight map blended in by the photometer's daylight probability.
    void BlendDaylight(uint16_t lux);
    // The white point moved towards the faces' white point.
    void FaceSkinPull(sAWBInternalParams* p);
    // The colour-matching entry of a camera: the last whose key matches, else the first.
    const sAWBColorMatchingCamera& MatchingCamera(uint32_t key) const;
    const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry& MatchingListEntry(
        uint32_t key) const;
    uint32_t OwnKey() const { return m_setFileVersion[0][0] & 0xFFFFF; }

    void InterpolatePolygon(uint16_t lux, const sAWBPoint (*points)[kAWBPolygonPoints],
                            sAWBPoint out[kAWBPolygonPoints]) const;
    void InterpolateWeightMap(uint16_t lux, uint8_t out[kAWBHistogramSize]) const;

    sAWBPoint m_workPoints[kAWBLuxNodes][kAWBPolygonPoints] = {};
    float m_columnCoordinates[kAWBBins] = {};
    int64_t m_trimWork[2][kAWBBins][kAWBBins] = {};
    uint32_t m_flashHist[kAWBHistogramSize] = {};  // The digital-flash pass's copy.
    sAWBWhitePoint m_lowStatsWp = {};
    CAWBAFEPhotometerAssist m_photometer;
    sPhotometerAWBMetadata m_photometerMeta = {};
    sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry m_slaveModel = {};
    sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry
        m_slaveList[kAWBColorMatchingCameras] = {};
    uint32_t m_slaveListCount = 0;
    bool m_slaveListOn = false;
};
