// The configurable single-axis stabiliser position controller: integral action and state feedback
// around a modal observer of the lens (one or two resonant modes), an optional notch on the drive,
// and, for actuators with an inner loop, a disturbance observer and a model-based feed-forward of
// the reference. Its design comes from a row of the controller table (one per module type and
// axis), adapted to the resonance measured for this module. It also hosts the axis's
// electrostatic-oscillation filter, the park ramp and the ESD-recovery reference ramp.
// Positions, references and drives are in the actuator's position units; T = 1 ms.
#pragma once

#include <cstdint>

#include "camera/common/math/servo_filters.h"
#include "camera/records/sInnerLoopParams.h"
#include "kfx/core/CObject.h"

struct sTorvexLQIGainParams {
    float Ki;
    float K[4];            // state feedback on the observer's estimate
    float L[4];            // observer gains
    float dcGain[2];       // plant DC gain of mode 1 and mode 2
    float outputScale[2];  // of mode 1 and mode 2
    float G1, H1;          // output coefficients of mode 1
    float G2, H2;          // and of mode 2
};

struct sTorvexObserverModalParams {
    float f1, f2;  // Hz; f2 > 0: a second resonant mode
    float Q1, Q2;
};

struct sTorvexNotchModalParams {
    float centre;     // Hz
    float bandwidth;  // Hz
    float depth;      // 0 to 2; 1 is a full notch
};

struct sOisPlausibilityLimits {
    float fMin, fMax;
    float qMin, qMax;
    float f2Min, f2Max;
    float q2Min, q2Max;
};

// Which measured value replaces which model value, and how (0: not at all).
struct sOisUpdateModes {
    uint8_t notch;
    uint32_t resonance, quality, secondFrequency, secondQuality, plantQuality;
    uint32_t innerLoopFrequency, innerLoopQuality;
};

struct sOisLinearPair {
    float c;  // offset
    float k;  // slope
};

enum eOisCoefficientPair : int {
    kPairResonance,
    kPairQuality,
    kPairSecondFrequency,
    kPairSecondQuality,
    kPairSecondFrequencyAlternative,
    kPairSecondQualityAlternative,
    kPairSecondQualityPower,  // 10^c f2^k
    kPairCount,
};

struct sOisDobParams {
    uint8_t enable;
    float gain;      // of the Q-filter
    float corner;    // Hz
    uint32_t delay;  // 0 to 2 samples
    uint8_t inverseLead;
    uint8_t lead1, lead2;  // antidamping leads
};

// The feed-forward's temperature model: quadratics over the offset from T0.
struct sOisFfwTemperatureModel {
    float naturalFrequency[3];
    float damping[3];
    float lead1First[3], lead1Second[2];
    float lead2First[3], lead2Second[2];
    float offsetNaturalFrequency, offsetDamping;
    float offsetLead1First, offsetLead1Second, offsetLead2First, offsetLead2Second;
    float T0;
    float hysteresis;
};

struct sOisFfwParams {
    uint8_t enable, rateLimiter, lead1, lead2, inverseLead, temperatureModel;
    float gain;
    float rateLimit;  // per sample, in 1/256 of the reference unit
    uint32_t delay;   // 0 to 3 samples
    float preANum[3], preADen[3];
    float preBNum[3], preBDen[3];
    sOisFfwTemperatureModel tm;
};

struct sOisControllerBand {
    sTorvexLQIGainParams gains;
    sTorvexObserverModalParams observer;
    sOisPlausibilityLimits limits;
};

struct sOisControllerRow {
    const char* name;  // null: an empty row
    sOisControllerBand bands[5];
    uint32_t bandCount;
    sTorvexObserverModalParams plantReference;
    sTorvexNotchModalParams notch;
    sOisLinearPair pairs[kPairCount];
    float innerLoopFrequency[3];  // quadratics over the measured f0 and Q
    float innerLoopQuality[3];
    sOisUpdateModes modes;
    sInnerLoopParams innerLoop;
    sOisDobParams dob;
    sOisFfwParams ffw;
};

inline constexpr int kOisControllerRows = 28;
extern const sOisControllerRow kOisControllerTable[kOisControllerRows];

// The module's measurements for one axis, from its calibration.
struct sNVMUpdateParams {
    float f0;  // Hz
    float q;
    float secondFrequency;
    float secondQuality;
    float secondFrequencyAlternative;
    float secondQualityAlternative;
    int32_t upperHardStop;
    int32_t lowerHardStop;
    uint32_t antidampingCount;  // 0, 1 or 2
    uint8_t overridePresent;
    float lead1First, lead1Second;
    float lead2First, lead2Second;
    float overrideFrequency;
    float overrideQuality;
    float temperature;  // of the measurement, degrees
};

struct sControllerSafeModeParams {
    float decay;
    int32_t mode;
    int32_t start;
    int32_t park;
    int32_t reserved[4];
};

// The electrostatic-oscillation detector's settings and state, shared by both axes' filters.
struct sLCOisEsDetection {
    uint32_t state;
    int32_t countdown;
    int32_t referenceThreshold;
    uint32_t sectionLength;  // N
    uint32_t settleLength;   // N'
    uint32_t activityFactor;
    uint32_t errorEnergyLimit;
    uint32_t signalEnergyLimit;
    uint32_t crossingThreshold;  // Q
    int32_t endMargin;
    int32_t zoneWidth;  // P
    int32_t marginStep;
    int32_t bufferCap;
    uint32_t oscillationRatio;
    uint32_t endZoneRatio;
    float highPass[5];  // b0, b1, b2, a1, a2 (the a-terms are added)
    float lowPass[5];
    uint32_t detections;
    uint32_t sections;
};
static_assert(sizeof(sLCOisEsDetection) == 27 * 4);

enum eOisControllerState : uint32_t {
    kOisControllerEmpty = 0,
    kOisControllerReady = 1,
    kOisControllerRunning = 2,
    kOisControllerRunningBlocks = 3,
    kOisControllerSafeState = 4,
    kOisControllerEsdRecovery = 5,
};

enum eOisControllerFault : uint32_t {
    kOisFaultResonanceRejected = 0x1,
    kOisFaultQualityRejected = 0x2,
    kOisFaultSecondFrequencyRejected = 0x4,
    kOisFaultSecondQualityRejected = 0x8,
    kOisFaultResonanceMode = 0x10,
    kOisFaultQualityMode = 0x20,
    kOisFaultSecondFrequencyMode = 0x40,
    kOisFaultSecondQualityMode = 0x80,
    kOisFaultLoadWhileRunning = 0x100,
    kOisFaultSafeState = 0x200,
    kOisFaultParkDecay = 0x400,
    kOisFaultSafeWithoutParams = 0x800,
    kOisFaultInnerLoopPole = 0x1000,
};

enum eOisControllerCallFault : uint32_t {
    kOisCallNvmNotReady = 0x1,
    kOisCallRunEmpty = 0x2,
    kOisCallRunBlocksEmpty = 0x4,
    kOisCallRowIndex = 0x8,
    kOisCallStepMethod = 0x10,
};

class COisControllerLoad : public CObject {
public:
    COisControllerLoad(const char* name, CObject* parent);
    ~COisControllerLoad() override = default;

    virtual const char* RowName() const { return m_loaded ? m_rowName : nullptr; }

    void setDefaultControlParams(int row, const sNVMUpdateParams* p);
    void computeControllerMatrices(const sTorvexLQIGainParams& gains,
                                   const sTorvexObserverModalParams& observer,
                                   const sTorvexNotchModalParams& notch,
                                   const sTorvexObserverModalParams& plantReference);
    void updateControlParamsWithNVM(const sNVMUpdateParams* p);
    void initializeDOB(const sNVMUpdateParams* p);
    void initializeFFW(const sNVMUpdateParams* p);
    void updateTemperatureModel(float t);
    void setUseFFWOverride(bool use);
    void setMotionRate(uint32_t rate) { m_motionRate = rate; }

    float run(float reference, float position);
    float runBlocks(float reference, float position);
    bool queryUseRunBlocksStepMethod() const { return m_stepMethod != 0; }
    void reset();

    float safeState();
    void setSafeStateParams(const sControllerSafeModeParams& p);
    float getSafeStatePosEstimate() const { return m_park.z; }
    void setEsdRecoveryModeParmas(int current, int target);
    void getInnerLoopParam(sInnerLoopParams* out) const;

    void esFilterReset();
    void esFilterClearStatesAndReset();
    int esFilterUpdateAndCheck(int sig, int err, int pos, sLCOisEsDetection det, int upper,
                               int lower, bool withBuffer);

    uint32_t state() const { return m_state; }
    uint32_t faults() const { return m_faults; }
    uint32_t callFaults() const { return m_callFaults; }
    uint32_t band() const { return m_band; }
    bool nvmApplied() const { return m_nvmApplied != 0; }
    const sOisUpdateModes& status() const { return m_status; }
    const sTorvexObserverModalParams& observer() const { return m_observer; }
    float disturbanceEstimate() const { return m_dob.estimate; }
    float rampCurrent() const { return static_cast<float>(m_ramp.current); }

private:
    struct sEsChannel {
        float in[3], out[3];
    };
    struct sEsFilter {
        sEsChannel channel[3];
        float E1, E2;
        float previousH;
        uint32_t upperCrossings, lowerCrossings, upperEntries, lowerEntries;
    };
    struct sDobState {
        sBiquadPoles plantPoles;
        sBiquadFilter inversePlant;
        sBicubePoles plantWithInnerLoop;
        sBicubeFilter inversePlantWithInnerLoop;
        sLeadFilter inverseLead;
        sLeadFilter lead[2];
        sLpf1Tustin qFilter;
        float control[3];
        float estimate;
        uint8_t ready;
    };
    struct sFfwState {
        sBiquadFilter preA, preB;
        sLeadFilter inverseLead;
        sLeadFilter lead[2];
        float kp, kv, ka;
        float history[4];
        float lastTemperature, measurementTemperature;
        float previousReference, previousFiltered, velocity, acceleration;
        uint8_t primed, temperatureReady, ready, useOverride;
    };
    struct sPark {
        uint8_t paramsSet;
        float u, z;
        float y1, y2, z1, z2;
        float decay;
        uint32_t mode;
        int32_t start, park;
        float outputAtStart;
        float b1, b0, a1;
        bool first;
    };

    void updateMatricesWithLQIParams(const sTorvexLQIGainParams& gains,
                                     const sTorvexObserverModalParams& obs, int modes);
    void updateMatricesWithNotchFilter(const sTorvexNotchModalParams& notch);
    void PositionFilter(float y);
    float RampReference(float r);
    float runBlocksLQI(float r, float y, float* e);
    float calculateDistObserver(float y, float u, float e);
    float FeedForwardReference(float r);
    float FeedForwardOutput(float u);
    void ChooseF0Q(const sNVMUpdateParams& p, float* f0, float* q) const;
    void updateFFWFiltersWithTemperatureModel(float t);

    uint32_t m_state = kOisControllerEmpty;
    const char* m_rowName = nullptr;
    uint8_t m_loaded = 0;
    sOisUpdateModes m_status{};
    uint8_t m_nvmApplied = 0;
    uint32_t m_faults = 0, m_callFaults = 0;
    float m_T = 0.001f;
    float m_innerT = 0.0002f;
    float m_rate = 999.99994f;
    uint32_t m_band = 0;
    sOisPlausibilityLimits m_limits{};
    sOisUpdateModes m_modes{};
    sTorvexLQIGainParams m_gains{};
    sTorvexObserverModalParams m_observer{};
    sTorvexObserverModalParams m_plantReference{};
    sTorvexNotchModalParams m_notch{};
    sOisLinearPair m_pairs[kPairCount]{};
    float m_ilFrequency[3]{}, m_ilQuality[3]{};
    sInnerLoopParams m_innerLoop{};
    sEsFilter m_es{};
    struct {
        float factor;
        int32_t current, target;
    } m_ramp{0.02f, 0, 0};
    sOisDobParams m_dobParams{};
    sDobState m_dob{};
    sOisFfwParams m_ffwParams{};
    sFfwState m_ffw{};
    uint8_t m_stepMethod = 0;
    uint32_t m_motionRate = 0;
    // State-space form.
    float m_u[2]{};
    float m_x[7]{};
    float m_output = 0;
    float m_A[7][7]{}, m_B[7][2]{}, m_C[7]{}, m_D[2]{};
    // Block form.
    float m_xhat[4]{};
    float m_xi = 0;
    float m_Ao[4][4]{}, m_Bo[4]{}, m_Co[4]{};
    float m_Ki = 0, m_K[4]{}, m_L[4]{};
    float m_notchIn[2]{}, m_notchOut[2]{};
    float m_notchCoeff[5]{};  // m, l, b2, l, h
    float m_outputGain = 1.0f;
    sPark m_park{};
    uint32_t m_modeCount = 1, m_order = 2, m_J = 3, m_total = 3;
};
