// The focus-position control laws of actuators with an absolute position system. Each law takes
// the reference and the measured lens position (1/256 um, relative to the loop's reference
// position) once per control tick and gives the actuator drive; laws with a feed-forward path also
// give a feed-forward drive. The loop runs at T = 1 ms. Design work (trigonometry, roots) happens
// only in the configuration operations, never in a step.
#pragma once

#include <cstdint>
#include <span>

#include "camera/common/math/servo_filters.h"
#include "camera/lens/laws/state_space.h"
#include "camera/records/sInnerLoopParams.h"
#include "kfx/os/heap.h"

inline constexpr float kLensLoopPeriod = 0.001f;

// The law ids of the calibration; 23 and above mean none.
enum eAbsolutePositionSystemController : uint32_t {
    kApsControllerQH = 0,
    kApsControllerQK = 3,
    kApsControllerQKv04 = 4,
    kApsControllerHighFreq = 5,
    kApsController75HzNotch = 6,
    kApsController85HzNotch = 7,
    kApsControllerQZ = 8,
    kApsControllerXJ = 9,
    kApsControllerXQ = 10,
    kApsControllerKZ = 11,
    kApsControllerV7xMTM = 12,
    kApsControllerV7xALPS = 13,
    kApsControllerV7xALPSLowQ = 14,
    kApsControllerV7xC40 = 15,
    kApsControllerV7xC41IL = 16,
    kApsControllerV7xMTPIL = 17,
    kApsControllerIDOL18 = 18,
    kApsControllerIDOL19 = 19,
    kApsControllerIDOL20 = 20,
    kApsControllerV8xZJ = 21,
    kApsControllerV8xJX = 22,
    kApsControllerNone = 23,
};

// How a feed-forward or disturbance-observer law combines its paths (low four bits).
enum APSControlArchTypes : uint32_t {
    kApsArchLawOnly = 0,
    kApsArchDob = 1,
    kApsArchFeedForward = 2,
    kApsArchFeedForwardDob = 3,
    kApsArchFeedForwardOnly = 4,
    kApsArchReferenceOnly = 5,
};

// The plant-model coefficients that the visco-elastic model hands the laws.
struct idolModel_t {
    float f0;  // Hz
    float zeta;
    float qRatio;
    float gain1, pole1;  // creep section 1
    float gain2, pole2;  // creep section 2
    float height;        // um
};

// One creep measurement set of the calibration.
struct sViscoElasticSet {
    float tau1, tau2, rho1, rho2;
    float temperature;
};

// The calibration's plant parameters, gathered for the laws and the plant model.
struct CNVMAPSControllerParam {
    sViscoElasticSet first;
    float f0;  // Hz
    float q;
    float saddleQ;
    float saddlePhase;
    sViscoElasticSet second;
    float secondF0, secondQ;
    float secondSaddleQ;
    float reserved;
    float lowHeight, highHeight;  // um
    uint8_t passedOn;
    uint8_t idolEnable;
    uint8_t useSecondSet;
    float sensorSlope;
    float sensorCurvature;
};

// The law interface. Defaults are those of a law without the feature.
class CApsController : public CHeapAllocated {
public:
    virtual float run(float r, float m) = 0;
    virtual const char* name() const = 0;
    virtual void reset() = 0;
    virtual void init(float) {}
    virtual void setF0(float) {}
    virtual void setGravity(float) {}
    virtual void setGravitySag(float) {}
    virtual ~CApsController() = default;
    virtual void getInnerLoopParam(sInnerLoopParams* out) const {
        if (out != nullptr)
            out->enable = 0;
    }
    virtual void setNVMParameters(const CNVMAPSControllerParam*) {}
    virtual float getILGain(float) { return 0.0f; }
    virtual void setControlArch(APSControlArchTypes) {}
    virtual void setPlantModel(const idolModel_t*) {}
    virtual void updatePlantModel(const idolModel_t*) {}
    virtual float run(float r, float m, float* ff) {
        if (ff != nullptr)
            *ff = 0;
        return run(r, m);
    }
    virtual uint8_t queryFFWDEnabled() const { return 0; }
    virtual void setZTarget(float) {}
};

// Laws whose matrices are constants. Inputs are (reference, measured position).
template <int N, eMatrixOrder Order>
class CApsFixedLaw : public CApsController {
public:
    CApsFixedLaw(const char* name, const sStateSpaceMatrices<N, 2>& m) : m_name(name) {
        StateSpaceLoad(m_law, m);
    }
    float run(float r, float m) override {
        m_reference = r;
        m_measured = m;
        return m_law.Step({r, m});
    }
    const char* name() const override { return m_name; }
    void reset() override { m_law.Reset(); }
    const sStateSpace<N, 2, Order>& law() const { return m_law; }

protected:
    float m_reference = 0, m_measured = 0;
    sStateSpace<N, 2, Order> m_law;
    const char* m_name;
};

class CApsControllerPositionStabilizationv01 : public CApsFixedLaw<7, eMatrixOrder::kRows> {
public:
    CApsControllerPositionStabilizationv01();
};
class CApsControllerPositionStabilizationv03 : public CApsFixedLaw<6, eMatrixOrder::kRows> {
public:
    CApsControllerPositionStabilizationv03();
};
class CApsControllerPositionStabilizationv04 : public CApsFixedLaw<4, eMatrixOrder::kColumns> {
public:
    CApsControllerPositionStabilizationv04();
};
class CApsControllerPositionStabilizationHighFreq : public CApsFixedLaw<4, eMatrixOrder::kRows> {
public:
    CApsControllerPositionStabilizationHighFreq();
};
class CApsControllerPositionStabilization75HzNotch145_160
    : public CApsFixedLaw<8, eMatrixOrder::kColumns> {
public:
    CApsControllerPositionStabilization75HzNotch145_160();
};

// Starts from a held position without a drive step: init places the state at p times the state
// that gives a unit drive, and the output is taken relative to it.
class CApsControllerPositionStabilization85HzNotch150_190
    : public CApsFixedLaw<8, eMatrixOrder::kColumns> {
public:
    CApsControllerPositionStabilization85HzNotch150_190();
    float run(float r, float m) override;
    void reset() override;
    void init(float position) override;

private:
    float m_offset = 0;
    const float* m_initVector;
};

// One row of a gain table over the resonance frequency.
struct sApsGainRow {
    float f0;  // Hz
    float c1, c2, c3, c4;
    float l1, l2;
};

// The observer-based design from f0 that V6X and V7X share: a resonance model driven by the
// previous output and corrected by the measurement, and an integrator of the error. Inputs are
// (reference, measured position, gravity input).
using sApsObserverLaw = sStateSpace<4, 3, eMatrixOrder::kColumns>;
void ApsObserverDesign(float f0, float q, float sag, std::span<const sApsGainRow> table,
                       sApsObserverLaw& law);

// The run-time designed V7X laws, and their fixed-coefficient variants (Q 0).
struct sApsV7xVariant {
    const char* name;
    float q;  // 0: fixed coefficients
    std::span<const sApsGainRow> table;
    float sag;
    bool innerLoop;
    const sStateSpaceMatrices<4, 3>* fixed;
};

class CApsControllerPositionStabilizationV7X : public CApsController {
public:
    explicit CApsControllerPositionStabilizationV7X(const sApsV7xVariant& variant);
    float run(float r, float m) override;
    const char* name() const override { return m_variant.name; }
    void reset() override { m_law.Reset(); }
    void setF0(float f0) override;
    void setGravity(float g) override { m_gravity = g - 1; }
    void setGravitySag(float sag) override;
    void getInnerLoopParam(sInnerLoopParams* out) const override;
    float getILGain(float) override { return m_innerLoop.gain; }

    const sApsObserverLaw& law() const { return m_law; }
    float gravityInput() const { return m_gravityInput; }
    float sag() const { return m_sag; }

private:
    sApsV7xVariant m_variant;
    float m_reference = 0, m_measured = 0;
    float m_gravityInput = 0;
    sApsObserverLaw m_law;
    float m_gravity = 0;
    float m_sag = 0;
    sInnerLoopParams m_innerLoop{};
};

// The feed-forward and disturbance-observer paths' filters.
struct sApsLowPass {
    sBiquadFilter filter{};
    sBiquadPoles roots{};
};

// V6X: the observer-based law at Q 20 with a low-pass feed-forward over the inverse plant and a
// disturbance observer.
class CApsControllerPositionStabilizationV6X : public CApsController {
public:
    explicit CApsControllerPositionStabilizationV6X(const char* name);
    float run(float r, float m) override;
    float run(float r, float m, float* ff) override;
    const char* name() const override { return m_name; }
    void reset() override;
    void setF0(float f0) override;
    void setGravity(float g) override { m_gravity = g - 1; }
    void setGravitySag(float sag) override;
    void setNVMParameters(const CNVMAPSControllerParam* p) override;
    void setControlArch(APSControlArchTypes arch) override;
    uint8_t queryFFWDEnabled() const override { return m_ffwdFlag; }

    void setFFWDLPF(float frequency, float damping);
    void setDOBLPF(float gain, float pole);
    static void updateCombinedPlantLPF(const sBiquadPoles& plant, const sBiquadPoles& lowPass,
                                       sBicubeCoeff* out);
    float dobEstimate() const { return m_dobEstimate; }

private:
    const char* m_name;
    uint32_t m_arch = 0;
    uint8_t m_dobFlag = 0, m_ffwdFlag = 0;
    sApsLowPass m_ffLowPass;
    sBicubeFilter m_ffInverse{};
    float m_referenceDelay[5]{};
    sApsLowPass m_dobLowPass;
    sBicubeFilter m_dobInverse{};
    sLpf1Tustin m_dobCommand{};
    float m_dobDelay[3]{};
    float m_dobEstimate = 0;
    float m_reference = 0, m_measured = 0;
    sApsObserverLaw m_law;
    float m_gravity = 0, m_sag = 0;
};

// V8X: a lag and an integrator on the error, for actuators with an inner loop, with a feed-forward
// through the inverse of the plant with its inner loop and the creep model, and a disturbance
// observer. The inner loop's gain is scheduled from the module's Q.
struct sApsV8xVariant {
    const char* name;
    sStateSpaceMatrices<3, 2> matrices;
    float qLow, qHigh, middleGain, lowestGain, highestGain;
};

class CApsControllerPositionStabilizationV8X : public CApsController {
public:
    explicit CApsControllerPositionStabilizationV8X(const sApsV8xVariant& variant);
    float run(float r, float m) override;
    float run(float r, float m, float* ff) override;
    const char* name() const override { return m_variant.name; }
    void reset() override;
    void getInnerLoopParam(sInnerLoopParams* out) const override;
    void setNVMParameters(const CNVMAPSControllerParam* p) override;
    float getILGain(float height) override;
    void setControlArch(APSControlArchTypes arch) override;
    void setPlantModel(const idolModel_t* model) override;
    void updatePlantModel(const idolModel_t* model) override;
    uint8_t queryFFWDEnabled() const override { return m_ffwdFlag; }
    void setZTarget(float z) override;

    void setFFWDLPF(float frequency, float damping);
    void setDOBLPF(float gain, float pole);
    float lowPassFrequency() const { return m_lowPassFrequency; }

private:
    void FeedForwardDesign(const idolModel_t& model);
    float Limit(float gain) const;

    sApsV8xVariant m_variant;
    float m_reference = 0, m_measured = 0;
    sStateSpace<3, 2, eMatrixOrder::kRows> m_law;
    sInnerLoopParams m_innerLoop{};
    uint32_t m_arch = 0;
    uint8_t m_dobFlag = 0, m_ffwdFlag = 0;
    sApsLowPass m_ffLowPass;
    sBicubeFilter m_ffInverse{};
    sLeadFilter m_ffCreep[2]{};
    float m_referenceDelay[5]{};
    float m_creepHistory[3]{};
    sApsLowPass m_dobLowPass;
    sBicubeFilter m_dobInverse{};
    sLeadFilter m_dobCreep[2]{};
    sLpf1Tustin m_dobCreepLowPass{}, m_dobCommand{};
    float m_dobDelay[3]{};
    float m_dobEstimate = 0;
    idolModel_t m_model{};
    float m_lowPassFrequency = 70;
    float m_lastHeightTarget = -200;
};

// The open-loop law: the reference, low-passed, through the inverse of the resonance (one tick
// late) and the creep sections of the visco-elastic model.
class CApsControllerIDOL : public CApsController {
public:
    CApsControllerIDOL();
    float run(float r, float m) override;
    const char* name() const override { return "IDOL Controller"; }
    void reset() override;
    void setPlantModel(const idolModel_t* model) override;
    void updatePlantModel(const idolModel_t* model) override { setPlantModel(model); }

private:
    idolModel_t m_model{};
    sBiquadFilter m_referenceLowPass{};
    sBiquadFilter m_inverse{};
    sLeadFilter m_creep[2]{};
};

// The law of an id, or null for ids without one.
CApsController* ApsControllerCreate(uint32_t id);
