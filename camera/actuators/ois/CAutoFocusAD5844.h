#pragma once

#include <cstdint>

#include "camera/actuators/common/end_stop_clamp.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/records/sInnerLoopParams.h"

class CSMBusController;
struct sCImageSensorInfo;

// One notch filter of an on-chip loop as the chip takes it: four 20-bit two's-complement
// coefficients with 18 fraction bits.
struct AD5844NotchConfig {
    uint8_t enable;
    uint32_t coefficients[4];
};

// Copies the enable byte and converts the coefficients; a null side does nothing.
void NotchConfigSet(AD5844NotchConfig* config, const sInnerLoopNotchParams* params);

// The AD5844: one chip that drives the focus coil, senses the lens height with a magnetic
// position sensor (W and E elements) and drives the two stabilising coils, with an on-chip
// position loop for the focus axis and for each stabilising axis. Calls come from the lens
// controller's task, and from discovery at probe time; no lock.
//
// Focus codes are signed 11-bit (-1023..1023); the native position is the code + 1024. While
// the focus loop is open the code drives the coil (register 0x06); while it is closed the code
// is the on-chip loop's target (register 0x09) and 0x06 carries only the PWM mode.
class CAutoFocusAD5844 : public COisDevice {
public:
    static constexpr uint32_t kId = 0x5844;
    static constexpr uint32_t kSettledTicks = 40;  // control ticks after closing a loop

    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, uint64_t channel);

    // `lowAddress` picks 0x1C/0x1D, else 0x3C/0x3D.
    CAutoFocusAD5844(const char* name, CObject* parent, CSMBusController* bus,
                     unsigned long channel, bool lowAddress);
    ~CAutoFocusAD5844() override;

    using COisDevice::Info;
    void Info() const override;
    uint32_t IDGet() const override { return kId; }

    // Life cycle.
    int Reset() override;
    int Start() override;
    int ControlRegSet() override;
    bool IsDeviceActive() override;
    int Standby(bool enter) override;
    int PowerOn() override;
    int PowerOff() override;
    int InfinityToStandby(uint32_t* delay) override;
    int StandbyToInfinity(uint32_t* delay) override;
    uint32_t InfinityToStandbyDelayGet() const override { return kStandbyDelayNs; }
    uint32_t StandbyToInfinityDelayGet() const override { return kStandbyDelayNs; }
    uint32_t SettlingTimeGet() const override { return 30000; }
    uint16_t NativeDacUnitsGet() const override { return 11; }
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                          bool fast) const override;
    int FocusEnable(bool enable, uint16_t position) override;

    // Thermal shutdown, biases, PWM and the focus coil's ringing control (ARC).
    int GetThermalShutdownStatus(sAFTSDDetectionVar*) override;
    void ThermalShutdownEnableSet(bool on) override { m_thermalShutdown = on; }
    float GetLensTemperture() override;
    void SetAPSBias(bool) override;
    void SetOISBias(bool) override;
    void SetPWM(signed char ois, signed char focus) override;
    int FocusARCControlSet(uint32_t value) override;
    int ARCModeSet(uint32_t mode) override;
    int ARCOnOff(bool on) override;
    int EnableAFRingingControlSet(uint8_t enable) override;
    int EnableAFRingingControlGet(uint8_t* enable) override;
    float GetAFCurrent(int) override { return static_cast<float>(m_lastFocusCode) * kMaPerCode; }

    // The focus drive: heights (um x 256) to coil codes through the calibrated coil model, and
    // the logical 0..255 positions over the native range.
    int MoveToPosition(uint16_t position) override;
    void APSMoveToPositionOL(int z, int* achieved) override;
    void APSMoveToPosition(int delta, int* achieved) override;
    void APSMoveToPosition(int delta, int* achieved, int z) override;
    void APSPositionToDAC(int z, int reference, short* code) override;
    void APSGetLastDriveValue(int* z) override { *z = m_lastFocusDrive; }
    uint16_t GetLogicalOLPosFromCurrentDAC() override;
    // The native code kept within the gravity limits, widened by `g` as the callers ask.
    uint16_t checkBzClampLimits(uint16_t native, float g) const;
    int UpdateZGravity(float g, bool apply) override;
    void FocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void MoveToPosition(uint16_t position, uint16_t fraction) override;
    void MoveToPositionVelOL(uint16_t position) override;
    void APSMoveToPositionVelOL(int z, int* achieved) override;
    void APSMaintainDACVelOL() override;
    void GetOLTargetPosition(short code, int* z, float g) override;
    int GetZGCOLTarget() override;
    uint16_t DoZtoOLMapping(uint16_t position) override;
    void updateAFDACLimits();
    void FocusDACLimitingEnable(bool on) override;
    void FocusMacroLimitingMode(uint32_t mode) override;
    void NativeFocusLimitsGet(uint16_t* minimum, uint16_t* maximum, uint16_t* bits) const override;

    // End-stop learning while the focus loop runs.
    void setEndStopClampFlag(int mode) override;
    int32_t ApsClampingModeGet() const override { return m_endStopClamp.Mode(); }
    void APSEndStopClampCompute(int target, int measured, int* out) override;
    int32_t ApsEndStopClampBottomGet() const { return m_endStopClamp.Bottom(); }
    int32_t ApsEndStopClampTopGet() const { return m_endStopClamp.Top(); }
    int ApsSetRawActuatorValue(short code) override;
    void ApsSetRawActuatorValueManual(short code) override;
    void ApsSetZOffsetEst(float z) override;
    void ApsSetZOffsetBottomStop(float z) override;
    void ApsGetValueAtStops(short* a, short* b, short* c, short* d) override;
    // The bottom stop's estimate in um: with the end-stop offset, alone, and less the factory's
    // share of it; the host's estimate adds to each while it is used.
    void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const override;
    void ApsGetZOffsetEst(float* a, float* b, float* c) const override;
    int ApsGetBzNearEndStop(short* limit, short* stop, bool top) override;
    // The host's offset estimate enters the linear height feedback.
    void ApsOffsetEstimateUse(bool on) { m_offsetEstimateUsed = on; }
    void APSGetRawActuatorValue(short* code) override { *code = m_lastFocusCode; }
    // The code to the open-loop coil register or to the closed loop's target; 0 or the status.
    virtual int ApsDACWrite(short code, bool force);
    // The ARC register value for a step from `previous` to `code`.
    uint16_t UpdateARCControl(short previous, short code, uint16_t current);

    // The sensor block, read at once or kept from the last read.
    void ApsGetRawSensorMeasurement(short* west, short* east, int* temperature,
                                    bool refresh) override;
    void SetAPSRaw(short west, short east, float temperature) override;

    // The inner loops. Enable and Close return 0 when done or already so, 1 when refused.
    void ApsInnerLoopParamSet(const sInnerLoopParams* params) override;
    void ApsInnerLoopGainSet(float gain) override;
    int ApsInnerLoopEnable(bool on) override;
    int ApsInnerLoopSettled(uint32_t ticks) override { return ticks >= kSettledTicks; }
    int ApsInnerLoopClose(bool close) override;
    void OisInnerLoopParamSet(const sInnerLoopParams* x, const sInnerLoopParams* y) override;
    int OisInnerLoopEnable(bool on) override;
    int OisInnerLoopSettled(uint32_t ticks) override { return ticks >= kSettledTicks; }
    int OisInnerLoopClose(bool close) override;
    void InitInnerLoop();
    void NotchParamWrite(uint8_t first, const AD5844NotchConfig* config);

    // The calibrations' law versions.
    int ApsControllerGet() const override;
    int ApsInnerLoopControllerGet() const override;
    int ApsGcolControllerGet() const override;
    int OisSettingAGet() const override;
    int OisSettingBGet() const override;

    // The stabiliser.
    void OisSetRawActuatorValue(short x, short y) override;
    int OisDacWrite(short x, short y, bool force);
    void OisGetRawActuatorValue(short* x, short* y) override;
    void OisGetLastDriveValue(int* x, int* y) override;
    void OisGetRawSensorMeasurement(short* a, short* b, bool refresh, short* west,
                                    short* east) override;
    void OisTemperatureGet(uint16_t* temperature) override;
    bool OisGetActuatorIsSaturated() override;
    uint16_t OisGetMeanTorvexCurrent() override;
    int OisGetCurrentValue(float* x, float* y) override;
    int OisTriggerPositionRead() override;
    // The focus position comes in the same sensor block as the stabiliser's.
    void APSTriggerPositionRead() override { OisTriggerPositionRead(); }
    void OisGetPosition(int* x, int* y, bool refresh) override;
    void OisMoveToPosition(int x, int y, int* driveX, int* driveY) override;
    void OisPositionConstrained(int& x, int& y) override;
    void OisStandby() override;
    void OisCalibrationDataGet(sOisCalData* data) override { *data = m_oisCal; }
    void OisCalibrationDataSet(const sOisCalData* data) override;
    void OisHardStopPositionsGet(int* positiveX, int* negativeX, int* positiveY, int* negativeY,
                                 bool video, bool extended) override;
    void OisGetLastPositionWoFudge(int* x, int* y) override;
    void OisGetPositionWoFudge(int x, int y, int* outX, int* outY) override;
    void GetNeutralOisPosition(float* x, float* y) override;
    void SetOisNeutralPosition(float x, float y) override {
        m_neutralOis[0] = x;
        m_neutralOis[1] = y;
    }
    void TorvexBoostEnable(bool on) override { m_boost = on; }
    void OisCalibrationInnerLoopDataSet();
    // The field of the focus coil in the hall readings, in hall counts.
    void OISGetAFInterOffset(float* x, float* y) override;
    void OisInternalDataGet(COisMetaDataSample* sample) const override;
    // The asynchronous sensor read signals `done` when the block has arrived.
    void ReadCompletionSet(SemaphoreId done) override { m_readDone = done; }
    void APSCalibrationDataSet(const sApsCalData* data) override;

    // The focus position model: the lens height from the sensor's W and E readings, corrected
    // for temperature, the stabiliser's shift and the focus coil's own field.
    void APSDeltaGetPosition(int* z, int oisX, int oisY, float, bool refresh,
                             bool openSensing) override;
    float ApsDeltaGetOisPositionInterOffset(float x, float y, bool write);
    float ApsDeltaGetSelfAFInterOffset(bool write, float code, float lower, float upper);
    float ApsBzCorrection(float code) override;
    void UpdateBzLimits(float* lower, float* upper) const;
    void ApsGetNeutralPosition();
    void ApsGetGravitySag() override;
    void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const override;
    // The field recalibration: the end-stop offset from a reading taken at the bottom stop now
    // against the calibration's own reading there.
    void SetRecalibratedApsRawOffsetValue(short west, short east, float temperature, short code,
                                          int oisX, int oisY, bool keep) override;
    void LensTemperatureSet(float temperature) override {
        CAutoFocusDevice::LensTemperatureSet(temperature);
    }

    // Optics.
    void APSGetFocusOffset() override;
    int GetNominalEFL() override;
    int ApsGetEFL() override;
    void UseNominalEFL() override;
    void SetEFLTemperatureCoe(float coefficient) override {
        m_eflTemperatureCoefficient = coefficient;
    }
    void GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) override;
    int ApsGetDDF() override;
    int APSGetOpticalFocusPosition(int distance) override;
    int APSGetZEstimateFromDi(int distance) override;
    int APSGetObjectDistance(int z) override;
    int APSGetPositionFromObjectDistance(int distance) override;
    int32_t NeutralPositionGet() const { return m_aps.neutralPosition; }

    // The search ranges: the gravity-compensated open loop's from the coil model at the native
    // limits and the laser heights of the linear range; the closed loop's from the sensor values
    // there. The linear range evaluates the calibration's four reference readings.
    void ApsCalculateSearchRange();
    void ApsCalculateLinearRange();
    // The bottom stop in the linear model face up and face down, from the set-up's bottom-stop
    // height through the inverse of the sensor model, face down with the sag's share of the
    // stop's current.
    void ApsBottomStopsFaceUpDown();
    // What the two evaluate; heights in 1/256 um.
    struct sApsLinearModel {
        int32_t zApsBottom = 0;          // linear_zAPS_BottomLin
        int32_t zLinBottom = 0;          // linear_zLin_BottomLin
        int32_t zApsTop = 0;             // linear_zAPS_TopLin
        int32_t zLinTop = 0;             // linear_zLin_TopLin
        int32_t bottomStopZLin = 0;      // the bottom stop in the linear model
        int32_t topStopZLinFaceUp = 0;   // the top stop in the linear model, face up
        int32_t bottomZLinFaceUp = 0;    // the bottom stop in the linear model, face up
        int32_t bottomZLinFaceDown = 0;  // and face down
        int32_t linearEndZ[2] = {};      // the coil model's heights at the linear current ends
        int32_t zMacroUp = 0;
        int32_t zInfDown = 0;
        int32_t zInfUp = 0;
        // The tangents of the sensor model at the stops' corrected sensor values.
        float bottomSensor = 0;
        float topSensor = 0;
        float bottomC0 = 0;
        float bottomC1 = 0;
        float topC0 = 0;
        float topC1 = 0;
        bool tableValid = false;
    };
    const sApsLinearModel& ApsLinearModelGet() const { return m_linearModel; }
    // The linear model's span over the laser's from each stop to its linear end, 0..2.
    float ApsLinearGainGet(bool top) const { return m_linearRangeFactors[top ? 1 : 0]; }
    bool InteractionCorrectionsOn() const { return m_oisInteraction && m_selfInteraction; }
    void APSCalibrationDataGet(sApsCalData* data) override { *data = m_apsCal; }
    // The stabiliser-interaction coefficients of the module's group at the neutral height (six
    // into `neutral`) and at the macro height (six into `macro`); zeros for a module of neither
    // group.
    void APSTvxCalibrationDataGet(float* neutral, float* macro) const;
    float ApsEndStopOffsetGet() const override { return m_endStopOffset; }
    void ApsEndStopOffsetSet(float offset) override { m_endStopOffset = offset; }
    float ApsPreviousEndStopOffsetGet() const override { return m_previousEndStopOffset; }
    void ApsPreviousEndStopOffsetSet(float offset) override { m_previousEndStopOffset = offset; }
    int32_t ApsBottomEndStopGet() const override { return m_bottomEndStop; }
    bool ApsSensorPolarityGet() const override { return m_polarity; }
    void ApsDualHeightGet(int32_t* n, int32_t* m) const override {
        *n = m_dualHeight[0];
        *m = m_dualHeight[1];
    }
    float ApsCrosstalkGet() const override { return m_interactionRatio; }
    void ApsCrosstalkSet(float value) override { m_interactionRatio = value; }

    // For the diagnostics and the tests.
    uint16_t RevisionGet() const { return m_revision; }
    uint16_t AddressGet() const { return m_address; }
    bool FocusLoopClosed() const { return m_focusLoopClosed; }
    bool OisLoopClosed() const { return m_oisLoopClosed; }
    uint16_t RingingControlGet() const { return m_arcValue; }

protected:
    // For a sibling chip's driver: builds the state without touching the chip, which the sibling
    // resets itself once its own defaults are in place.
    struct NoReset {};
    CAutoFocusAD5844(const char* name, CObject* parent, CSMBusController* bus, bool lowAddress,
                     NoReset);

    static constexpr uint32_t kStandbyDelayNs = 33333000;
    static constexpr float kMaPerCode = 0.14655593f;     // focus DAC
    static constexpr float kOisMaPerCode = 0.14648438f;  // stabiliser DAC
    static constexpr short kCodeLimit = 1023;

    // A 19-bit gain and its second coefficient, as the chip takes them.
    struct GainPair {
        uint32_t gain = 0xF186;
        uint32_t coefficient = 0x5F63F;
    };
    struct LoopBlock {
        GainPair gains;
        AD5844NotchConfig notch[2];
    };

    int Queue(uint8_t reg, uint16_t value);
    int WriteNow(uint8_t reg, uint16_t value);
    int ReadNow(uint8_t reg, uint16_t* value);
    int Trigger();
    void GainTripleWrite(uint8_t first, const GainPair& pair);
    void LoopParamsStore(LoopBlock* block, const sInnerLoopParams& params);
    void SensorBlockRead();
    static short Clamp(int code);

    // What the two chips' drivers do alike, with the chip's own register values passed in.
    // The focus supply rail, where the board has one: set to `level`; false when there is none.
    static bool FocusRailSet(const sPowerRailInfo& rails, bool level);
    // At probe time: the channel's focus rail read into `rails` (all ones when the board has
    // none) and raised; true when it was raised, for the caller to lower it again on a miss.
    static bool FocusRailRaise(uint64_t channel, sPowerRailInfo* rails);
    // Sets `bits` in the control register once, marking `on` (a bias already on is left alone).
    void ControlBitsOn(bool* on, uint16_t bits);
    // The lens temperature from the sensor block's 12-bit reading, `zero` at 0 degrees and
    // `perDegree` counts a degree.
    float SensorBlockTemperature(int zero, float perDegree) const;
    // Takes the PWM modes and writes them with the last focus code and the stabiliser's X drive.
    void PwmModesWrite(signed char ois, signed char focus);

    CSMBusController* m_smbus;  // the same bus, for its asynchronous reads
    uint16_t m_address;         // registers
    uint16_t m_portAddress;     // the sensor block and the stabiliser's drive word
    uint16_t m_revision = 0;

    bool m_thermalShutdown = true;
    bool m_oisBiasOn = true;
    bool m_focusBiasOn = true;
    bool m_focusEnabled = true;
    uint16_t m_fixedPosition = 1024;  // native, while focus is disabled
    uint8_t m_oisPwmMode = 2;
    uint8_t m_focusPwmMode = 2;
    bool m_focusPwmChanged = true;
    bool m_oisPwmChanged = true;

    uint16_t m_focusSensorBias = 0x0C0C;
    uint16_t m_frontEndGain = 0x06E4;
    uint16_t m_frontEndOffset = 0;
    uint16_t m_oisBias = 0x2121;
    uint16_t m_arcValue = 0x019F;
    uint8_t m_ringingRegister = 0x12;  // where the ARC value goes on this chip
    uint8_t m_arcPeriod = 0x9F;
    uint16_t m_arcMode = 1;
    bool m_ringingControl = true;
    bool m_arcOn = true;
    bool m_arcRequested = true;
    bool m_fractionalMove = false;

    short m_lastFocusCode = 0;
    short m_lastOisX = 0;  // as written to the chip
    short m_lastOisY = 0;
    short m_rawOisX = 0;  // as asked, before conversion
    short m_rawOisY = 0;
    short m_oisSaturationX = 0;
    short m_oisSaturationY = 0;
    short m_oisDriveLimit = 2046;

    int16_t m_oisGeometry[12] = {};  // registers 0x1C-0x27
    LoopBlock m_oisX;
    LoopBlock m_oisY;
    LoopBlock m_focus;
    uint32_t m_focusSensorScale = 0;  // 20 bits
    uint8_t m_hallSpinMode = 0;
    int16_t m_focusSelfInteraction = 0;
    int16_t m_oisFocusInteraction[2] = {};

    bool m_oisLoopEnabled = false;
    bool m_oisLoopClosed = false;
    bool m_focusLoopEnabled = false;
    bool m_focusLoopClosed = false;
    float m_innerLoopGain = 0;
    bool m_gravityReceived = false;

    // The stabiliser's conversions: hall counts to shift (P), drive counts to shift (D) and
    // back (Di), and the on-chip loop's field matrix (M, Mi). Row-major 2 x 2.
    struct Matrix {
        float m[4] = {};
        float Row0(float a, float b) const { return m[0] * a + m[1] * b; }
        float Row1(float a, float b) const { return m[2] * a + m[3] * b; }
    };
    static Matrix Inverse(const Matrix& a);
    void QuadraticUpdate(float ux, float uy);
    int32_t OisShift(float hallX, float hallY, int32_t* x, int32_t* y) const;

    Matrix m_p, m_d, m_di, m_mField, m_mi;
    Matrix m_pBase, m_dBase;
    int16_t m_micronsToB[2] = {};
    int32_t m_hardStops[4] = {25600, -25600, 25600, -25600};  // +X, -X, +Y, -Y
    int32_t m_limitedTravel[4] = {25600, -25600, 25600, -25600};
    float m_neutralOis[2] = {};
    int32_t m_lastDrive[2] = {};
    int32_t m_lastWoFudge[2] = {};
    int32_t m_focusInteraction[2] = {};  // x 256
    int16_t m_oisTemperature = 0;
    short m_bzLimits[2] = {-448, 960};  // the focus codes of the hall coupling's two ends
    bool m_boost = false;
    SemaphoreId m_readDone = 0;

    enum class ModuleGroup : uint8_t { kWide, kTele, kOther };
    virtual ModuleGroup Group() const;
    // Whether a calibrated coil model (height from current) gives the neutral height.
    bool m_coilModelGivesNeutral = true;
    // Whether the calibration's set-up computes the search ranges by this chip's rules.
    bool m_searchRangeAtCalibration = true;
    sApsLinearModel m_linearModel;
    float Q(float s) const;
    float L(float s) const;

    // The focus model's state.
    bool m_oisInteraction = true;
    bool m_selfInteraction = true;
    bool m_polarity = false;       // W and E move the same way
    int32_t m_dualHeight[2] = {};  // N and M
    float m_interactionRatio = 0;
    int32_t m_apsZ = 0;  // the current height
    int32_t m_gravitySag = 0x2B00;
    float m_endStopOffset = 0;
    float m_previousEndStopOffset = 0;
    int32_t m_bottomEndStop = 0;
    short m_sysOffset[2] = {};  // the field recalibration's W and E
    float m_sysTemperature = 0;
    bool m_apsRawOffset = false;
    float m_facCfgOffset = 0;
    float m_bzLimitsBase[2] = {-448, 960};
    float m_correctedValue = 0;
    // The offset estimates of the sensor value: the host's (OE) and the bottom stop's (BESC).
    float m_offsetEstimate = 0;
    bool m_offsetEstimateUsed = false;
    float m_bottomStopEstimate = 0;
    bool m_bottomStopEstimateValid = false;
    // Injects the calibration's bottom-stop reading with the self-interaction correction and
    // manual code the calibration asks for.
    void BottomStopReadingInject();
    float SensorUnits(double z) const;
    int32_t m_focusOffset = 0;
    int32_t m_pflOffsetNvm = 0;
    int32_t m_infinityFocus = 0;
    float m_imageDistance = 0;
    int16_t m_interactionShadow[3] = {};   // registers 0x44, 0x45, 0x46
    bool m_onChipSelfInteraction = false;  // the chip corrects the coil's field itself
    // The moves.
    float SecantSlope(float u) const;
    // The slope (mA per um) of the velocity open loop's move at u um from neutral.
    virtual float OpenLoopSlope(float u) const { return SecantSlope(u); }
    // Writes the native position that a new gravity asks for; 0 when the chip took it.
    virtual int GravityPositionWrite(uint16_t native);
    float TangentSlope(float u) const;
    int32_t SaggedNeutral() const;
    float FromNeutral(int32_t z) const;
    static int32_t Q8Height(double um);
    short BzClamped(short code, float g) const;
    int32_t m_lastFocusDrive = 0;  // the height the last focus code holds
    short m_rawTarget = 0;
    uint16_t m_maxLimited = 2047;
    uint16_t m_dacLimits[2] = {0, 2047};
    uint16_t m_gravityLimits[2] = {0, 2047};
    float m_storedGravity = -1.0f;
    int32_t m_previousTarget = 0;
    actuator::EndStopClamp m_endStopClamp{actuator::EndStopLearning::kSignedLag};
    // The velocity-open-loop filter.
    struct VelocityFilter {
        int steps = 0;
        float filtered = 0;
        float previousInput = 0;
        float previousZ = 0;
        float velocity = 0;
    };
    float VelocityStep(float input);
    float CurrentAt(float um) const;  // the coil model, mA at a height
    float HeightAt(float ma) const;   // and back
    VelocityFilter m_velocity;
    float m_sagCodes = 0;
    int32_t m_olTarget = 0;
    uint32_t m_macroLimitingMode = 0;
    float m_gainChange[2] = {};  // the gain schedule's C0 and C1
    // From the calibration: the on-chip loop's gain follows the target's height; beyond the
    // stops' sensor values the feedback follows the sensor model's tangents there.
    bool m_gainScheduling = false;
    bool m_hybridFeedback = false;
    // Writes the focus gain and coefficient to the chip as one transfer.
    void FocusGainWrite(float gain);
    int32_t m_sample[14] = {};

    uint8_t m_sensorBlock[14] = {};
    size_t m_sensorBlockBytes = sizeof(m_sensorBlock);  // what the chip sends of it
    sOisCalData m_oisCal{};
    sApsCalData m_apsCal{};
    int32_t m_lastOisPosition[2] = {};
};
