#pragma once

// The hall-sensed focus and stabiliser chips AD5840, AD5841 and AD5842: one controller drives the
// focus coil both ways around mid-scale (DAC 512 = no current) and the two stabilising coils, and
// reads the stage's two hall sensors. Registers (16 bits, one-byte numbers) answer at 0x0E (the
// AD5842 at 0x1C); the fast port at the next address takes the 3-byte drive frame and returns the
// hall frame. The chips differ in their reset, their focus word, how they turn hall readings into
// a position and small limits; those are the subclasses'. Positions are micrometres x 256.

#include <cstddef>
#include <cstdint>

#include "camera/actuators/common/end_stop_clamp.h"
#include "camera/actuators/common/sensor_tables.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "kfx/os/kernel.h"

class CSMBusController;
struct sCImageSensorInfo;

namespace ad584x {

constexpr uint8_t kRegisterAddress = 0x0E;
constexpr uint8_t kFastAddress = 0x0F;
constexpr uint8_t kIdentityRegister = 0x00;
constexpr uint8_t kRevisionRegister = 0x01;
constexpr uint32_t kBusTimeout = 0x7FFFFFFF;
constexpr uint16_t kMidScale = 512;
constexpr int32_t kPositionLimit = 128000;  // 500 um
constexpr int16_t kDriveLimit = 1023;
constexpr int16_t kDriveBudget = 2046;
constexpr int32_t kReadPeriod = 1000;
constexpr size_t kShortFrame = 3;
constexpr size_t kLongFrame = 5;
constexpr uint32_t kStageDelayNs = 33333000;

// A 12-bit reading sign-extended from bit 11.
constexpr int16_t SignExtend12(int value) {
    return static_cast<int16_t>((value & 0x800) != 0 ? (value & 0xFFF) - 0x1000 : value & 0xFFF);
}

// The OIS temperature of a raw temperature word: (t - offset) / slope, in degrees.
struct sTemperatureScale {
    double offset;
    double slope;
};

// What sets a chip apart in the shared arithmetic.
struct sChip {
    const char* name;
    uint8_t registerAddress;        // the fast port answers at the next one
    sTemperatureScale readScale;    // the long decode of a hall read
    sTemperatureScale reportScale;  // OisTemperatureGet
    uint8_t maxStep;                // of the slew-rate record
};

}  // namespace ad584x

class CAutoFocusAD584x : public COisDevice {
public:
    using COisDevice::Info;
    void Info() const override;
    int Standby(bool enter) override;
    int MoveToPosition(uint16_t position) override;
    void FocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void FocusDACLimitingEnable(bool on) override;
    uint32_t SettlingTimeGet() const override { return 30000; }
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                          bool up) const override;
    int InfinityToStandby(uint32_t* delay) override;
    uint32_t InfinityToStandbyDelayGet() const override { return ad584x::kStageDelayNs; }
    int StandbyToInfinity(uint32_t* delay) override;
    uint32_t StandbyToInfinityDelayGet() const override { return ad584x::kStageDelayNs; }
    int UpdateZGravity(float gravity, bool send) override;

    void OisMoveToPosition(int x, int y, int* commandedX, int* commandedY) override;
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short x, short y) override;
    void OisStandby() override;
    int OisTriggerPositionRead() override;
    void OisGetLastDriveValue(int* x, int* y) override {
        *x = m_lastDrive[0];
        *y = m_lastDrive[1];
    }
    void OisGetRawActuatorValue(short* x, short* y) override {
        *x = m_rawDrive[0];
        *y = m_rawDrive[1];
    }
    void OisGetRawSensorMeasurement(short* x, short* y, bool readNow, short*, short*) override;
    bool OisGetActuatorIsSaturated() override;
    uint16_t OisGetMeanTorvexCurrent() override;
    void OisTemperatureGet(uint16_t* temperature) override;
    void OisCalibrationDataGet(sOisCalData* data) override { *data = m_cal; }
    void OisHardStopPositionsGet(int* positiveX, int* negativeX, int* positiveY, int* negativeY,
                                 bool video, bool extended) override;

    // The asynchronous hall read signals `done` when the frame has arrived.
    void ReadCompletionSet(SemaphoreId done) override { m_readDone = done; }
    uint16_t RevisionGet() const { return m_revision; }
    int16_t DriveLimitGet() const { return m_driveLimit; }
    uint16_t RequestedDacGet() const { return m_requestedDac; }
    uint16_t GravityLowGet() const { return m_gravityDac[0]; }
    uint16_t GravityHighGet() const { return m_gravityDac[1]; }
    uint16_t CalibratedLowGet() const { return m_calibratedDac[0]; }
    uint16_t CalibratedHighGet() const { return m_calibratedDac[1]; }
    float OisTemperatureValueGet() const { return m_oisTemperature; }

protected:
    CAutoFocusAD584x(const char* name, CObject* parent, CSMBusController* bus,
                     const ad584x::sChip& chip);

    // The focus DAC d to the chip; returns the trigger's status.
    virtual int DacSend(uint16_t dac) = 0;
    // Whether focus moves go to the hold DAC.
    virtual bool FocusHeld() const { return false; }
    virtual uint16_t HoldDac() const { return ad584x::kMidScale; }
    // What the drive frame carries in bits 7-6 of its first byte, and whether the chip may be
    // driven at all.
    virtual uint8_t FramePwm() const { return 0; }
    virtual bool DriveRefused() const = 0;
    // The drive per axis that one move may ask for, and the counts per um x 256 it uses.
    virtual int16_t AxisDriveLimit() const { return ad584x::kDriveLimit; }
    virtual int16_t MicronsToB(int axis) const { return m_cal.micronsToB[axis]; }
    virtual uint8_t MaxStep() const { return m_chip.maxStep; }
    // Parking the focus coil while standing by.
    virtual void FocusPark();
    virtual void CalibratedLimitsUpdate();
    void CalibrationCommon(const sOisCalData* data);
    // The record's hard stops as the limited stroke, and the video strokes 35 um inside them
    // (175 um beyond 210 um); the hard-stop query then answers them for video.
    void StrokesFromHardStops();
    void DeprecatedReport() const;
    uint16_t Windowed(uint16_t dac) const;

    uint8_t FastAddress() const { return static_cast<uint8_t>(m_chip.registerAddress + 1); }
    int Queue(uint8_t reg, uint16_t value);
    int Trigger();
    int RegisterRead(uint8_t reg, uint16_t* value);
    CSMBusController* Bus() const;
    // 2d - 1024 within low..1023.
    static int16_t SignedCode(uint16_t dac, int16_t low);
    static int32_t PositionClamp(double value);

    const ad584x::sChip& m_chip;
    sOisCalData m_cal{};
    uint16_t m_revision = 0;
    uint8_t m_frame[6] = {};  // hall X, Y, then the temperature word or the APS W, E
    int32_t m_readCounter = 0;
    float m_determinant = -256;
    int16_t m_driveLimit = ad584x::kDriveBudget;
    int16_t m_rawDrive[2] = {};
    int16_t m_integrator[2] = {};
    int32_t m_lastDrive[2] = {};
    int32_t m_limitedStroke[4] = {25600, -25600, 25600, -25600};  // +X, -X, +Y, -Y
    int32_t m_videoStroke[4] = {25600, -25600, 25600, -25600};
    bool m_videoStrokes = false;
    uint16_t m_gravityDac[2] = {};
    uint16_t m_calibratedDac[2] = {};
    uint16_t m_requestedDac = ad584x::kMidScale;
    float m_lastGravity = -1.0f;
    float m_oisTemperature = 0;
    uint32_t m_oisValue = 1;
    uint16_t m_standbySetting = 10;
    SemaphoreId m_readDone = 0;
};

// The AD5840: a focus drive that takes stabiliser budget as it draws current, and hall readings
// corrected for each coil's field by fixed-point coefficients.
class CAutoFocusAD5840 final : public CAutoFocusAD584x {
public:
    static constexpr uint32_t kId = 0x5840;
    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, uint64_t channel);

    CAutoFocusAD5840(const char* name, CObject* parent, CSMBusController* bus);
    ~CAutoFocusAD5840() override;

    uint32_t IDGet() const override { return kId; }
    int Reset() override;
    void OisGetPosition(int* x, int* y, bool readNow) override;
    void OisPositionConstrained(int& x, int& y) override;
    void OisCalibrationDataSet(const sOisCalData* data) override;
    // The focus code, and the stabiliser's share of the drive that it leaves.
    int sendBiDirPosition(uint16_t dac);

private:
    int DacSend(uint16_t dac) override { return sendBiDirPosition(dac); }
    bool DriveRefused() const override { return m_revision < 2; }
    // The drive of a target, with fractions.
    void DriveOf(int x, int y, float* ux, float* uy) const;
    void PositionOf(float ux, float uy, int* x, int* y) const;

    uint16_t m_register0A = 0x0268;
};

// The AD5841: the AD5840's sibling with its own register map, a focus drive without budgeting,
// focus hold, a boost mode of the stabiliser drive and two ways of turning hall readings into a
// position.
class CAutoFocusAD5841 final : public CAutoFocusAD584x {
public:
    static constexpr uint32_t kId = 0x5841;
    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, uint64_t channel);

    CAutoFocusAD5841(const char* name, CObject* parent, CSMBusController* bus);
    ~CAutoFocusAD5841() override;

    uint32_t IDGet() const override { return kId; }
    using CAutoFocusAD584x::Info;
    void Info() const override;
    int Reset() override;
    int FocusARCControlSet(uint32_t value) override {
        m_arcValue = static_cast<uint16_t>(value);
        return 0;
    }
    int FocusEnable(bool enable, uint16_t hold) override;
    void TorvexBoostEnable(bool on) override { m_boost = on; }
    bool OisGetActuatorIsSaturated() override;
    void OisGetPosition(int* x, int* y, bool readNow) override;
    void OisCalibrationDataSet(const sOisCalData* data) override;
    uint16_t ArcValueGet() const { return m_arcValue; }
    bool NewCalculation() const { return (m_cal.oisFlags & kNewPosition) != 0; }

private:
    static constexpr uint8_t kNewPosition = 1 << 3;
    static constexpr int16_t kUnboostedLimit = 682;

    int DacSend(uint16_t dac) override;
    bool FocusHeld() const override { return !m_focusEnabled; }
    uint16_t HoldDac() const override { return m_holdDac; }
    uint8_t FramePwm() const override { return 2; }
    bool DriveRefused() const override { return m_revision == 0; }
    int16_t AxisDriveLimit() const override {
        return m_boost ? ad584x::kDriveLimit : kUnboostedLimit;
    }
    int16_t MicronsToB(int axis) const override { return m_micronsToBScaled[axis]; }
    uint8_t MaxStep() const override;
    void FocusPark() override;

    int16_t m_micronsToBScaled[2] = {2886, 2907};
    float m_hallScale[2] = {43.551868f, 43.551868f};
    float m_coupling[2] = {0.00095450622f, 0.00096133992f};
    bool m_boost = false;
    uint16_t m_arcValue = 628;
    bool m_focusEnabled = true;
    uint16_t m_holdDac = ad584x::kMidScale;
};

// The AD5842: the AD5841's successor at 0x1C, which also senses the focus lens's height with a
// two-element magnetic sensor (W, E) read in the same frame as the hall sensors, drives the focus
// coil through register 0x06 with its own PWM bits, and has sensor biases and ringing control.
class CAutoFocusAD5842 final : public CAutoFocusAD584x {
public:
    static constexpr uint32_t kId = 0x5842;
    static constexpr uint8_t kAddress = 0x1C;
    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, uint64_t channel);
    // The bus the probe reads on a chip of generation `chip`: on the fifth generation the board's
    // second bus reaches the module through its first.
    static CSMBusController* ProbeBus(uint32_t chip, CSMBusController* bus);

    CAutoFocusAD5842(const char* name, CObject* parent, CSMBusController* bus);
    ~CAutoFocusAD5842() override;

    uint32_t IDGet() const override { return kId; }
    using CAutoFocusAD584x::Info;
    void Info() const override;
    int Reset() override;
    int Start() override;
    int UpdateZGravity(float gravity, bool send) override;
    int FocusARCControlSet(uint32_t value) override {
        m_arcValue = static_cast<uint16_t>(value);
        return 0;
    }
    int ARCOnOff(bool on) override;
    int FocusEnable(bool enable, uint16_t hold) override;
    void SetPWM(signed char ois, signed char aps) override;
    void SetOISBias(bool on) override;
    void SetAPSBias(bool on) override;
    float GetAFCurrent(int) override { return m_lastFocusCode * 0.11235955f; }
    void ApsGetCoilTemp(int* resistance, int* temperature) override {
        *resistance = m_coilResistance;
        *temperature = m_coilTemperature;
    }
    void ApsGetRawSensorMeasurement(short* west, short* east, int* resistance, bool) override;
    void APSGetRawActuatorValue(short* value) override { *value = m_lastFocusCode; }
    int ApsSetRawActuatorValue(short code) override;
    void ApsSetRawActuatorValueManual(short code) override;
    void APSCalibrationDataSet(const sApsCalData* data) override;
    void APSCalibrationDataGet(sApsCalData* data) override { *data = m_apsCal; }
    void TorvexBoostEnable(bool on) override { m_boost = on; }

    int OisTriggerPositionRead() override;
    void OisGetRawSensorMeasurement(short* x, short* y, bool readNow, short* west,
                                    short* east) override;
    void OisGetPosition(int* x, int* y, bool readNow) override;
    bool OisGetActuatorIsSaturated() override;
    void OisStandby() override;
    void OisTemperatureGet(uint16_t* temperature) override;
    void OisCalibrationDataSet(const sOisCalData* data) override;
    void GetNeutralOisPosition(float* x, float* y) override {
        *x = m_oisNeutral[0];
        *y = m_oisNeutral[1];
    }
    void SetOisNeutralPosition(float x, float y) override {
        m_oisNeutral[0] = x;
        m_oisNeutral[1] = y;
    }
    // The stage's position (um) at a zero hall reading without drive.
    void CalculateOisNeutralPosition(float* x, float* y) const;
    // The 16-bit code that opens the chip's extended registers (0 closes them again).
    void ExtendedAccessCodeSet(uint16_t code) { m_accessCode = code; }

    uint16_t ArcValueGet() const { return m_arcValue; }
    bool NewCalculation() const { return (m_cal.oisFlags & kNewPosition) != 0; }
    uint16_t DacLimitLowGet() const { return m_calibratedDac[0]; }
    uint16_t DacLimitHighGet() const { return m_calibratedDac[1]; }

    // The focus position model (CAutoFocusAD5842Aps.cpp): the lens height (um x 256) from the
    // sensor's W and E readings, by each element's tables (the W/E model) or by half their
    // difference (the Delta model, which the focus loop uses), corrected for temperature, for the
    // stabiliser's field and for the focus coil's own; its set-up from the module calibration,
    // the optics and the moves from heights into focus codes.
    void APSTriggerPositionRead() override { OisTriggerPositionRead(); }
    void APSGetPosition(int* z, int oisX, int oisY, float, bool refresh) override;
    void APSDeltaGetPosition(int* z, int oisX, int oisY, float, bool refresh, bool) override;
    float APSGetOisInterOffset(const sApsTorvexCalData& neutral, const sApsTorvexCalData& macro,
                               float x, float y, float, float) override;
    float APSDeltaGetOisInterOffset(float x, float y);
    // Folds the stabiliser drive's coupling into the interaction records' position terms.
    void APSInteractionEMCoefficientReconstruct();
    void ApsGetNeutralPosition();
    void ApsGetGravitySag() override { m_gravitySag = kGravitySag; }
    void APSGetFocusOffset() override;
    void SetAPSRaw(short west, short east, float temperature) override;
    void SetRecalibratedApsRawOffsetValue(short west, short east, float temperature, short code,
                                          int oisX, int oisY, bool) override;
    void SetRecalibratedOffsetValue(int value, bool relative) override;
    void SetRecalibratedBetaValues(short west, short east) override;
    void SetEFLTemperatureCoe(float coefficient) override {
        m_eflTemperatureCoefficient = coefficient;
    }
    void UseNominalEFL() override;
    int ApsGetEFL() override;
    int GetNominalEFL() override;
    void GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) override;
    int ApsGetDDF() override;
    int APSGetOpticalFocusPosition(int distance) override;
    int APSGetZEstimateFromDi(int distance) override;
    int APSGetObjectDistance(int z) override;
    int APSGetPositionFromObjectDistance(int distance) override;
    void APSMoveToPositionOL(int z, int* achieved) override;
    void APSMoveToPositionVelOL(int z, int* achieved) override;
    void APSMoveToPosition(int delta, int* achieved) override;
    void APSGetLastDriveValue(int* z) override { *z = m_lastDrive; }
    void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const override;
    void setEndStopClampFlag(int mode) override;
    int32_t ApsClampingModeGet() const override { return m_endStopClamp.Mode(); }
    void APSEndStopClampCompute(int target, int measured, int* out) override;
    int32_t ApsEndStopClampBottomGet() const { return m_endStopClamp.Bottom(); }
    int32_t ApsEndStopClampTopGet() const { return m_endStopClamp.Top(); }
    float ApsEndStopOffsetGet() const override { return m_endStopOffset; }
    void ApsEndStopOffsetSet(float offset) override { m_endStopOffset = offset; }
    int32_t ApsBottomEndStopGet() const override { return m_bottomEndStop; }
    void ApsDualHeightGet(int32_t* n, int32_t* m) const override {
        *n = m_deltaDualHeight[0];
        *m = m_deltaDualHeight[1];
    }
    float ApsCrosstalkGet() const override { return m_interactionRatio; }
    void ApsCrosstalkSet(float value) override { m_interactionRatio = value; }
    int32_t FocusOffsetGet() const { return m_focusOffset; }
    int32_t PflOffsetGet() const { return m_pflOffset; }
    int32_t NeutralPositionGet() const { return m_aps.neutralPosition; }
    int32_t LinearBottomGet() const { return m_closedLoopRange.b; }
    int32_t LinearTopGet() const { return m_closedLoopRange.a; }
    int16_t LastFocusCodeGet() const { return m_lastFocusCode; }
    bool DeltaModelGet() const { return m_deltaModel; }

private:
    static constexpr uint8_t kNewPosition = 1 << 3;
    static constexpr int16_t kUnboostedLimit = 784;
    static constexpr int16_t kUnboostedSaturation = 783;

    int DacSend(uint16_t dac) override;
    int CodeSend(int16_t code);
    bool FocusHeld() const override { return !m_focusEnabled; }
    uint16_t HoldDac() const override { return m_holdDac; }
    uint8_t FramePwm() const override { return m_oisPwm; }
    bool DriveRefused() const override { return m_revision == 0; }
    int16_t AxisDriveLimit() const override {
        return m_boost ? ad584x::kDriveLimit : kUnboostedLimit;
    }
    void FocusPark() override;
    void CalibratedLimitsUpdate() override;
    int ControlBitsUpdate(uint16_t set, uint16_t keep);

    // The focus position model's parts.
    static constexpr int32_t kGravitySag = 11008;  // 43 um
    float ElementHeight(const sApsElementModel& model, const actuator::sElementTables& tables,
                        short raw, short offset, float correction, float* corrected) const;
    float CoilInteraction(float p, float n) const;
    int32_t SaggedNeutral() const;
    double CodeToMicrons() const;
    void OpenLoopCode(int32_t code, int* achieved, bool always);
    void RawPoint(short value, float temperature, int32_t* z);

    actuator::sElementTables m_westTables{};
    actuator::sElementTables m_eastTables{};
    bool m_oisInteraction = true;
    bool m_selfInteraction = true;
    bool m_deltaModel = false;
    // c1 and c3 of the four interaction records before the drive coupling was folded in:
    // west and east at neutral, then at macro.
    int16_t m_interactionOriginal[4][2] = {};
    int32_t m_lastDrive = 0;         // the height the last focus code holds
    float m_correctedValue[2] = {};  // W and E after the temperature terms
    int32_t m_sample[14] = {};
    actuator::EndStopClamp m_endStopClamp{actuator::EndStopLearning::kHeightWindow};
    int32_t m_apsZ = 0;
    int32_t m_zOffset = 0;
    int32_t m_gravitySag = kGravitySag;
    int32_t m_dualHeight[2] = {};       // the W/E model's N and M
    int32_t m_deltaDualHeight[2] = {};  // the Delta model's
    float m_interactionRatio = 0;
    float m_endStopOffset = 0;
    int16_t m_apsOffset[2] = {};  // W and E, from the field recalibration
    bool m_apsRawOffset = false;
    bool m_newFocusOffset = false;
    bool m_newBeta = false;
    short m_sysOffset[2] = {};
    float m_sysTemperature = 0;
    int32_t m_pflCorrection = 0;
    float m_pfl = 0;          // mm
    float m_deltaPfl = 0;     // mm
    int32_t m_pflOffset = 0;  // PFL_Offset(sysconfg+NVM)
    int32_t m_pflOffsetNvm = 0;
    int32_t m_deltaPflOffsetNvm = 0;
    int32_t m_focusOffset = 0;
    int32_t m_deltaEfl = 0;  // mm x 65536
    int32_t m_bottomEndStop = 0;
    int32_t m_infinityFocus = 0;
    int32_t m_olTarget = 0;
    float m_velocityState = 0;
    int32_t m_velocityPrevious = 0;

    uint16_t m_accessCode;
    int16_t m_lastFocusCode = 0;
    uint16_t m_arcValue = 900;
    bool m_arcOn = true;
    uint16_t m_frontEndGain = 0, m_sensorBias = 0, m_frontEndOffset = 0, m_oisBias = 0;
    float m_oisNeutral[2] = {};
    float m_hallScale[2] = {};
    float m_coupling[2] = {};
    bool m_boost = false;
    bool m_focusEnabled = true;
    uint16_t m_holdDac = ad584x::kMidScale;
    uint8_t m_oisPwm = 2;
    uint8_t m_apsPwm = 2;
    bool m_oisSensorBias = true;
    bool m_apsSensorBias = true;
    int32_t m_coilResistance = 0;
    int32_t m_coilTemperature = 0;
    sApsCalData m_apsCal{};
};
