#pragma once

#include <cstdint>

#include "camera/bases/CDeviceDriverPeripheral.h"
#include "camera/records/sApsCalData.h"
#include "kfx/os/kernel.h"

class CLensCtrlDrv;
struct CAutoFocusApsMetaDataSample;
struct sAFTSDDetectionVar;
struct sInnerLoopParams;

// How the lens is positioned. The modes not named here run closed loop.
enum eLCAbsolutePositionSystemMode : uint32_t {
    kApsModeOpenLoop = 0,
    kApsModeOff = 0,
    kApsModeClosedLoop = 1,
    kApsModeOn = 1,
    kApsModeOpenLoop2 = 2,
    kApsModeOpenLoop4 = 4,
    kApsModeDistance = 3,  // closed loop on the object distance's target
    kApsModeGcol = 6,      // gravity-compensated open loop
    kApsModeVelocityOpenLoop = 7,
    kApsModeAutomatic = 8,  // a request only: closed loop or the open loop, as the actuator allows
    kApsModeOpenLoop9 = 9,
};

// How a long move is cut into steps, so that the lens does not ring.
struct CAutoFocusSoftwareSlewRateConfigGet {
    struct Phase {
        uint16_t limit;
        uint16_t step;
        uint32_t interval;
    };
    Phase first;
    Phase second;
    uint8_t thirdEnable;
    Phase third;
};

struct CAutoFocusDeviceInfoGet {
    uint8_t bytes[2];
};

// The interface of every focus actuator, and the conversions that they share. A driver overrides
// what its chip supports. Positions of the absolute position system (APS) are micrometres with 8
// fractional bits; logical positions run from 0 to 255. Callers take turns: there is no lock.
class CAutoFocusDevice : public CDeviceDriverPeripheral {
public:
    static constexpr uint16_t kUndefinedPosition = 0xFFFF;
    static constexpr int kNoApsController = 23;
    static constexpr int32_t kDefaultNeutralPosition = 85 * 256;

    CAutoFocusDevice(const char* name, CObject* parent, CPeripheralBus* bus, unsigned long id);

    using CObject::Info;
    void Info() const override;
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    void PowerRailUpdate(const sPowerRailInfo* rails) override { m_rails = *rails; }

    // What the actuator can do: a position sensor (APS), an on-chip inner loop on it, and the
    // gravity-compensated open loop (GCOL). Loading the calibration may take them away.
    bool ApsAvailable() const { return m_apsAvailable; }
    bool ApsInnerLoopAvailable() const { return m_apsInnerLoopAvailable; }
    bool GcolAvailable() const { return m_gcolAvailable; }
    void ApsAvailableSet(bool on) { m_apsAvailable = on; }
    void ApsInnerLoopAvailableSet(bool on) { m_apsInnerLoopAvailable = on; }
    void GcolAvailableSet(bool on) { m_gcolAvailable = on; }
    // The 16-bit setting kept after the standby step; the capture reports it as the frame's
    // focus base.
    uint16_t ConfigWordGet() const { return m_configWord; }
    // The position system's option byte, which the host may set only where the driver offers it.
    uint8_t ApsOptionGet() const { return m_apsOption; }
    void ApsOptionSet(uint8_t option) { m_apsOption = option; }
    bool ApsOptionAvailable() const { return m_apsOptionAvailable; }
    // The drives near an end stop are clamped by the gravity-dependent limits.
    bool BzClampEnableGet() const { return m_bzClamp; }
    void BzClampEnableSet(bool on) { m_bzClamp = on; }
    // The velocity open-loop move's damping gain and its move gain.
    float VelocityDampingGainGet() const { return m_velocityDampingGain; }
    void VelocityDampingGainSet(float gain) { m_velocityDampingGain = gain; }
    float MoveGainGet() const { return m_moveGain; }
    void MoveGainSet(float gain) { m_moveGain = gain; }

    // Life cycle.
    virtual int Start() { return 0; }
    virtual int ControlRegSet() { return 0; }
    virtual bool IsDeviceActive() { return false; }
    virtual uint16_t ResetStatusGet() const { return m_resetStatus; }
    // The semaphore that the actuator signals when an asynchronous sensor read has completed.
    virtual void ReadCompletionSet(kfx::os::SemaphoreId) {}
    virtual int FocusEnable(bool, uint16_t) { return 1; }
    virtual int InfinityToStandby(uint32_t* delay);
    virtual uint32_t InfinityToStandbyDelayGet() const { return 0; }
    virtual int StandbyToInfinity(uint32_t* delay);
    virtual uint32_t StandbyToInfinityDelayGet() const { return 0; }
    virtual void AFDeviceInfoGet(CAutoFocusDeviceInfoGet* info) const { *info = m_deviceInfo; }
    virtual void LensCtrlDrvSet(CLensCtrlDrv* lensControl) { m_lensControl = lensControl; }
    virtual void DeviceContextSet(uint64_t context) { m_deviceContext = context; }
    virtual uint64_t DeviceContextGet() const { return m_deviceContext; }

    // Moves, in logical positions.
    virtual int MoveToPosition(uint16_t position) = 0;
    virtual void MoveToPosition(uint16_t, uint16_t) {}
    virtual void MoveToPositionVelOL(uint16_t) {}
    virtual int MoveForward();
    virtual int MoveBackward();
    virtual uint16_t CurrentPositionGet() const { return m_currentPosition; }
    virtual void CurrentPositionSet(uint16_t position) { m_currentPosition = position; }
    virtual void StepSizeSet(uint16_t step) { m_stepSize = step; }
    virtual uint16_t StepSizeGet() const { return m_stepSize; }
    virtual uint32_t SettlingTimeGet() const { return kSettlingTimeUs; }
    virtual void SlewRateControlEnableSet(bool on) { m_slewRateControl = on; }
    virtual void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                  bool fast) const;
    virtual uint16_t GetLogicalOLPosFromCurrentDAC() { return 0; }
    virtual uint16_t DoZtoOLMapping(uint16_t position) { return position; }
    virtual void GetOLTargetPosition(short, int*, float) {}
    virtual int GetZGCOLTarget() { return 0; }

    // Limits.
    virtual void FocusLimitsSet(uint16_t minimum, uint16_t maximum);
    virtual void FocusLimitsGet(uint16_t* minimum, uint16_t* maximum) const;
    virtual void NativeFocusLimitsSet(uint16_t minimum, uint16_t maximum) {
        FocusLimitsSet(minimum, maximum);
    }
    virtual void NativeFocusLimitsGet(uint16_t* minimum, uint16_t* maximum, uint16_t* units) const;
    virtual uint16_t NativeDacUnitsGet() const { return kNativeDacUnits; }
    virtual void ClosedLoopFocusSearchLimitsSet(uint32_t a, uint32_t b);
    virtual void FocusDACLimitingEnable(bool on) { m_dacLimiting = on; }
    virtual void FocusMacroLimitingMode(uint32_t) {}

    // The drive.
    virtual uint16_t FocusDACPositionGet() const { return m_currentDac; }
    virtual float GetAFCurrent(int) { return 0; }
    virtual void SetPWM(signed char, signed char) {}
    virtual void SetOISBias(bool) {}
    virtual void SetAPSBias(bool) {}
    virtual int FocusARCControlSet(uint32_t) { return 1; }
    virtual int FocusISRCEnableSet(bool) { return 1; }
    virtual int ARCOnOff(bool) { return 1; }
    virtual int ARCModeSet(uint32_t) { return 1; }
    virtual int EnableAFRingingControlSet(uint8_t) { return 1; }
    virtual int EnableAFRingingControlGet(uint8_t* enable);
    // Whether the focus loop turned the ringing controls on for the mode it runs.
    void RingingControlsSetForModeSet(bool set) { m_ringingSetForMode = set; }
    bool RingingControlsSetForMode() const { return m_ringingSetForMode; }

    // Gravity. `z` is in 1/256 g, from -256 to 256.
    virtual int FocusGravityZOverride(bool on, short z);
    virtual int UpdateZGravity(float, bool);
    virtual float GravityZGet() const { return m_gravityZ; }
    virtual void GravityZSet(float z) { m_gravityZ = z; }
    virtual void ApsGetGravitySag() {}

    // Temperature, in degrees Celsius.
    virtual float GetLensTemperture() { return kReferenceTemperature; }
    // The lens control hands over its filtered lens temperature, which the focal-length
    // correction then uses.
    virtual void LensTemperatureSet(float temperature) {
        m_lensTemperature = temperature;
        m_lensTemperatureHanded = true;
    }
    // The lens temperature as the lens control last handed it over; until it has, the lens's
    // own reading.
    float LensTemperature() {
        return m_lensTemperatureHanded ? m_lensTemperature : GetLensTemperture();
    }
    virtual void SetEFLTemperatureCoe(float) {}
    virtual int GetThermalShutdownStatus(sAFTSDDetectionVar*) { return 0; }
    virtual void ThermalShutdownEnableSet(bool) {}
    virtual void ApsGetCoilTemp(int*, int*) {}

    // APS controllers.
    virtual void ApsRunTimeSelectEnable(bool on) { m_runTimeControllerSelect = on; }
    virtual int ApsControllerGet() const { return kNoApsController; }
    virtual int ApsInnerLoopControllerGet() const { return kNoApsController; }
    virtual int ApsGcolControllerGet() const { return kNoApsController; }
    virtual void ApsFlagSet(bool flag) { m_apsFlag = flag; }
    virtual void ApsInnerLoopParamSet(const sInnerLoopParams*) {}
    virtual void ApsInnerLoopGainSet(float) {}
    virtual int ApsInnerLoopEnable(bool) { return 1; }
    virtual int ApsInnerLoopSettled(uint32_t) { return 1; }
    virtual int ApsInnerLoopClose(bool) { return 1; }

    // APS measurements.
    virtual void APSTriggerPositionRead() {}
    virtual void ApsGetRawSensorMeasurement(short*, short*, int*, bool) {}
    virtual void APSGetPosition(int*, int, int, float, bool) {}
    virtual void APSDeltaGetPosition(int*, int, int, float, bool, bool) {}
    virtual void APSDeltaGetTempCorrZ(int*) {}
    virtual void APSGetRawActuatorValue(short*) {}
    virtual void APSGetLastDriveValue(int*) {}
    virtual void APSInternalDataGet(CAutoFocusApsMetaDataSample*) const {}
    virtual float ApsTrackedValueGet() const { return m_aps.trackedValue; }
    virtual int32_t ApsPositionStatusGet() const { return m_aps.positionStatus; }
    virtual int32_t ApsCalibratedPositionGet() const { return m_aps.calibratedPosition; }
    virtual int32_t ApsLastPositionGet() const { return m_aps.lastPosition; }
    virtual int32_t ApsLastScaledValueGet() const { return m_aps.lastScaledValue; }
    virtual int32_t ApsLastRawValue1Get() const { return m_aps.lastRawValue1; }
    virtual int32_t ApsLastRawValue2Get() const { return m_aps.lastRawValue2; }
    virtual int32_t ApsLastZFeedbackGet() const { return m_aps.lastZFeedback; }
    virtual int32_t APSGetLastZFeedbackValue() const { return m_aps.lastZFeedback; }
    virtual void ApsGetZOffsetEst(float* a, float* b, float* c) const;
    virtual void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const;
    virtual void ApsSetZOffsetEst(float) {}
    virtual void APSGetFocusOffset() {}
    virtual float APSGetOisInterOffset(const sApsTorvexCalData&, const sApsTorvexCalData&, float,
                                       float, float, float) {
        return 0;
    }
    virtual void OISGetAFInterOffset(float*, float*) {}
    virtual float ApsBzCorrection(float) { return 0; }

    // APS moves.
    virtual void APSMoveToPosition(int, int*) {}
    virtual void APSMoveToPosition(int position, int* drive, int /*reference*/) {
        APSMoveToPosition(position, drive);
    }
    virtual void APSMoveToPositionOL(int, int*) {}
    virtual void APSMoveToPositionVelOL(int, int*) {}
    virtual void APSMaintainDACVelOL() {}
    virtual void APSPositionToDAC(int, int, short*) {}
    virtual int ApsSetRawActuatorValue(short) { return 0; }
    virtual void ApsSetRawActuatorValueManual(short) {}
    virtual void APSSetB1B2(short, short) {}

    // End stops.
    virtual void ApsGetValueAtStops(short*, short*, short*, short*) {}
    virtual int ApsGetBzNearEndStop(short*, short*, bool) { return 0; }
    virtual void ApsSetZOffsetBottomStop(float) {}
    virtual void APSEndStopClampCompute(int, int, int*) {}
    virtual void setEndStopClampFlag(int) {}
    virtual int32_t ApsClampingModeGet() const { return m_endStopClampingMode; }

    // Calibration.
    virtual void APSCalibrationDataSet(const sApsCalData*) {}
    virtual void APSCalibrationDataGet(sApsCalData*) {}
    virtual void APSSphCalibrationDataGet(float*, float*) {}
    virtual void APSGainGet(float* gain) { *gain = 0; }
    virtual void SetRecalibratedBetaValues(short, short) {}
    virtual void SetRecalibratedOffsetValue(int, bool) {}
    virtual void SetRecalibratedApsRawOffsetValue(short, short, float, short, int, int, bool) {}
    virtual void SetAPSRaw(short, short, float) {}
    virtual void SetOisNeutralPosition(float, float) {}
    // The optical offset word the host may set by hand.
    void ApsOpticalOffsetSet(float offset) { m_opticalOffset = offset; }
    float ApsOpticalOffsetGet() const { return m_opticalOffset; }
    // The position model's end-stop offset (um), the one it replaced, the bottom end stop
    // (1/256 um) and whether the sensor's difference is W + E rather than W - E.
    virtual float ApsEndStopOffsetGet() const { return 0; }
    virtual void ApsEndStopOffsetSet(float) {}
    virtual float ApsPreviousEndStopOffsetGet() const { return 0; }
    virtual void ApsPreviousEndStopOffsetSet(float) {}
    virtual int32_t ApsBottomEndStopGet() const { return 0; }
    virtual bool ApsSensorPolarityGet() const { return false; }
    // The position model's two reference heights N and M (1/256 um).
    virtual void ApsDualHeightGet(int32_t* n, int32_t* m) const { *n = *m = 0; }
    // The focus-to-stabiliser crosstalk value that channel 0 publishes for the other channels.
    virtual float ApsCrosstalkGet() const { return m_crosstalk; }
    virtual void ApsCrosstalkSet(float value) { m_crosstalk = value; }

    // Optics.
    virtual int APSGetOpticalFocusPosition(int) { return 0; }
    virtual int APSGetZEstimateFromDi(int) { return 0; }
    virtual int APSGetObjectDistance(int) { return 0; }
    virtual int APSGetPositionFromObjectDistance(int) { return 0; }
    virtual void GetHyperFocalObjectDistance(int, float*, int*) {}
    virtual int GetNominalEFL() { return 0; }
    virtual void UseNominalEFL() {}
    virtual int ApsGetEFL() { return 0; }
    virtual int ApsGetDDF() { return 0; }

    // The calibrated rest position, or the default where that is implausible.
    int32_t ApsGetNeutralPositionValue(bool) const;
    // `distance` has 8 fractional bits.
    void APSGetZLogicalFocusPosFromObjectDist(int distance, eLCAbsolutePositionSystemMode mode,
                                              int* position);
    void APSGetGCOLLinearEnds(int* a, int* b) const;
    // The closed loop's positions of logical 255 (`top`) and of logical 0.
    int32_t ApsClosedLoopEnd(bool top) const {
        return top ? m_closedLoopRange.a : m_closedLoopRange.b;
    }
    // Micrometres of travel for one logical step.
    void GetAFSensitivityUmPerFwDac(eLCAbsolutePositionSystemMode mode, float* sensitivity) const;
    // `distance` has 16 fractional bits. Null outputs are skipped.
    void GetDefaultFocusPositionInfo(int distance, float offset, float scale, float* focusDistance,
                                     float* infinity, float* macro) const;
    float CorrectForTempTo25(double position, double temperature) const;
    float CorrectForTempFrom25(double position, double temperature) const;

protected:
    bool m_ringingSetForMode = false;
    static constexpr float kReferenceTemperature = 25;
    static constexpr uint32_t kSettlingTimeUs = 25000;
    static constexpr uint16_t kNativeDacUnits = 10;

    // The APS positions of logical positions 255 (a) and 0 (b).
    struct sLinearRange {
        int32_t a = 0;
        int32_t b = 0;
    };

    struct sApsState {
        int32_t positionStatus = 0;
        int32_t neutralPosition = kDefaultNeutralPosition;
        int32_t halfStroke = 50 * 256;
        int32_t calibratedPosition = 0;
        int32_t lastZFeedback = 0;
        int32_t lastPosition = 0;
        int32_t lastScaledValue = 0;
        int16_t lastRawValue1 = 0;
        int16_t lastRawValue2 = 0;
        float trackedValue = 0;
    };

    sPowerRailInfo m_rails;
    CAutoFocusDeviceInfoGet m_deviceInfo{};
    float m_opticalOffset = 0;
    float m_crosstalk = 0;
    CLensCtrlDrv* m_lensControl = nullptr;
    uint64_t m_deviceContext = 0xFFFFFFFF;
    uint16_t m_resetStatus = 0;  // non-zero after a failed Reset

    uint16_t m_currentPosition = kUndefinedPosition;
    uint16_t m_resetPosition = 0;
    uint16_t m_stepSize = 10;
    uint16_t m_standbyStep = 3;
    uint16_t m_configWord = 0;
    uint16_t m_minPosition = 0;
    uint16_t m_maxPosition = 0;
    uint16_t m_currentDac = 0;
    bool m_slewRateControl = true;
    bool m_dacLimiting = false;
    bool m_bzClamp = false;
    uint8_t m_apsOption = 0;
    bool m_apsOptionAvailable = false;

    float m_gravityZ = 0;
    float m_gravityOverride = 0;
    bool m_gravityOverrideOn = false;
    bool m_gravityUpdatePending = false;
    float m_lensTemperature = 0;
    bool m_lensTemperatureHanded = false;
    float m_eflTemperatureCoefficient = 0;  // focal length per degree

    sApsState m_aps;
    sLinearRange m_closedLoopRange;
    sLinearRange m_gcolRange;
    float m_linearRangeFactors[2] = {1, 1};
    float m_moveGain = 1;
    float m_velocityDampingGain = -1.5f;
    int32_t m_endStopClampingMode = 0;
    bool m_apsFlag = false;
    bool m_apsEnabledByCalibration = true;
    bool m_runTimeControllerSelect = false;
    bool m_apsAvailable = false;
    bool m_apsInnerLoopAvailable = false;
    bool m_gcolAvailable = false;

    float m_sensitivity = 0;    // um per mA
    float m_currentPerDac = 0;  // mA per native DAC unit
    float m_infinityChartDistance = 0;
    float m_macroChartDistance = 0;
    uint16_t m_infinityPosition = 0;  // lens facing down
    uint16_t m_macroPosition = 0;     // lens facing up
};
