/*
 * Binds one module's calibration record to the readings and codes of its focus coil.
 * APSCalibrationDataSet copies the record and derives the coil scale, linear range, neutral height
 * and focus offset that the position and optics methods read, so it has to run before their
 * results mean anything. It gets several of them by sending calibration points down the same path
 * as a live reading, through APSDeltaGetPosition, which leaves its results in shared members. The
 * interaction switches and offset estimates therefore have to be set aside and put back around
 * such evaluations.
 */
#pragma once

// The ROHM position-sensing focus chip of the current modules: the lens height comes from the
// difference of two magnetic sensors (W and E), corrected for temperature, for the stabiliser's
// shift and drive and for the focus coil's own field, through the module's calibrated model;
// heights turn into coil codes through the calibrated coil cubics. The focus loop is closed
// above it. Codes are 11-bit with 1024 at no current; heights micrometres x 256.

#include <cstdint>

#include "camera/actuators/common/end_stop_clamp.h"
#include "camera/actuators/focus/CAutoFocusRohmAps.h"
#include "camera/records/sApsCalData.h"

class CAutoFocusROHM64305 final : public CAutoFocusRohmAps {
public:
    // 16.666 ms, given for both directions of the move between infinity and standby.
    static constexpr uint32_t kParkDelayNs = 16666000;
    static constexpr int32_t kCoilReadPeriod = 1000;
    // The two scales are reciprocals and have to change together: 7.3107142 x 0.13678554 is 1. At
    // this scale the 1024 codes below zero current span about 140 mA.
    static constexpr float kDacPerMa = 7.3107142f;
    static constexpr float kMaPerDac = 0.13678554f;
    // Modules of build 47 or earlier have the older coil driver.
    static constexpr float kOldDacPerMa = 8.3551016f;
    // Reciprocal of kOldDacPerMa; the calibration's build number selects the pair, never one value
    // alone.
    static constexpr float kOldMaPerDac = 0.11968735f;
    // Used when the calibration holds no sag. It is half the full swing, because
    // GetOLTargetPosition multiplies it by 1 - gravity, which runs from 0 to 2.
    static constexpr int32_t kDefaultGravitySag = 8960;  // 35 um
    // Codes between which the coil's own-field coefficient passes from its low-code value to its
    // high-code value.
    static constexpr float kBzLow = 660, kBzHigh = 1900;

    // `kind` is the chip kind of register 0x00 (5 or 9).
    CAutoFocusROHM64305(const char* name, CObject* parent, CSMBusController* bus, uint16_t kind);
    ~CAutoFocusROHM64305() override;
    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, unsigned long channel);

    using CAutoFocusRohmAps::Info;
    void Info() const override;
    uint32_t IDGet() const override { return 0x64305; }
    int Reset() override;
    int Standby(bool enter) override;

    // Moves and limits.
    using CAutoFocusRohmAps::MoveToPosition;
    void MoveToPositionVelOL(uint16_t position) override;
    uint16_t GetLogicalOLPosFromCurrentDAC() override;
    uint16_t DoZtoOLMapping(uint16_t position) override;
    void GetOLTargetPosition(short code, int* z, float gravity) override;
    void FocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void FocusLimitsGet(uint16_t* minimum, uint16_t* maximum) const override;
    void NativeFocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void NativeFocusLimitsGet(uint16_t* minimum, uint16_t* maximum, uint16_t* units) const override;
    uint16_t NativeDacUnitsGet() const override { return 11; }
    void FocusDACLimitingEnable(bool on) override;
    void FocusMacroLimitingMode(uint32_t mode) override;
    uint32_t InfinityToStandbyDelayGet() const override { return kParkDelayNs; }
    int StandbyToInfinity(uint32_t* delay) override;
    uint32_t StandbyToInfinityDelayGet() const override { return kParkDelayNs; }
    int UpdateZGravity(float gravityZ, bool apply) override;
    int FocusISRCEnableSet(bool on) override;
    int EnableAFRingingControlSet(uint8_t enable) override;
    int EnableAFRingingControlGet(uint8_t* enable) override;

    // The position system.
    void APSTriggerPositionRead() override;
    void ApsGetRawSensorMeasurement(short* west, short* east, int* coil, bool refresh) override;
    void ApsGetCoilTemp(int* resistance, int* temperature) override;
    void ApsGetGravitySag() override;
    // Does nothing and leaves the output unwritten; the height comes from APSDeltaGetPosition.
    void APSGetPosition(int*, int, int, float, bool) override {}
    void APSDeltaGetPosition(int* z, int oisX, int oisY, float drive, bool refresh,
                             bool openSensing) override;
    float APSGetOisInterOffset(const sApsTorvexCalData& a, const sApsTorvexCalData& b, float x,
                               float y, float, float) override;
    float ApsBzCorrection(float code) override;
    // The stored drives enter the next height evaluation through the b1 and b2 terms, even when
    // the stabiliser's shift is zero, as long as the stabiliser correction is on.
    void APSSetB1B2(short b1, short b2) override { m_oisDrive[0] = b1, m_oisDrive[1] = b2; }
    void APSMoveToPosition(int dz, int* achieved) override;
    void APSMoveToPositionOL(int z, int* achieved) override;
    void APSMoveToPositionVelOL(int z, int* achieved) override;
    void APSMaintainDACVelOL() override;
    int ApsSetRawActuatorValue(short value) override;
    void ApsSetRawActuatorValueManual(short value) override;
    void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const override;
    void ApsSetZOffsetEst(float z) override;
    void ApsGetZOffsetEst(float* a, float* b, float* c) const override;
    void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const override;

    // End stops.
    void APSEndStopClampCompute(int target, int measured, int* out) override;
    void setEndStopClampFlag(int mode) override { m_endStopClamp.ModeSet(mode); }
    int32_t ApsClampingModeGet() const override { return m_endStopClamp.Mode(); }
    int32_t ApsEndStopClampBottomGet() const { return m_endStopClamp.Bottom(); }
    int32_t ApsEndStopClampTopGet() const { return m_endStopClamp.Top(); }

    // Calibration and offsets.
    void APSCalibrationDataSet(const sApsCalData* data) override;
    // Hands back the working copy, which can differ from the record that was set: UseNominalEFL
    // replaces its focal length, and ApsGetNeutralPosition may fill in a straight coil line.
    void APSCalibrationDataGet(sApsCalData* data) override { *data = m_cal; }
    void APSGainGet(float* gain) override { *gain = m_maPerDac * m_cal.vcmSensitivityHP; }
    void APSGetFocusOffset() override;
    void SetAPSRaw(short west, short east, float temperature) override;
    void SetRecalibratedOffsetValue(int value, bool relative) override;
    void SetRecalibratedApsRawOffsetValue(short west, short east, float temperature, short code,
                                          int oisX, int oisY, bool keep) override;
    // Only stores the pair; no height is evaluated again here.
    void SetOisNeutralPosition(float x, float y) override {
        m_oisNeutral[0] = x, m_oisNeutral[1] = y;
    }
    // Replaces the coefficient taken from the calibration until APSCalibrationDataSet runs again,
    // which loads the record's own value.
    void SetEFLTemperatureCoe(float coefficient) override {
        m_eflTemperatureCoefficient = coefficient;
    }

    // Optics.
    int APSGetOpticalFocusPosition(int distance) override;
    int APSGetZEstimateFromDi(int distance) override;
    int APSGetObjectDistance(int z) override;
    int APSGetPositionFromObjectDistance(int distance) override;
    void GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) override;
    int GetNominalEFL() override;
    void UseNominalEFL() override;
    int ApsGetEFL() override;
    int ApsGetDDF() override;

    // Not in the base.
    void updateAFDACLimits();
    void ApsCalculateLinearRange(float* bottomGain, float* topGain);
    void ApsGetNeutralPosition();
    float APSDeltaGetOisInterOffset(float x, float y);
    // The focus-to-stabiliser crosstalk ratio that blends the interaction coefficients.
    void CrosstalkRatioSet(float ratio) { m_crosstalkRatio = ratio; }
    // Decides whether the linear feedback and ApsGetZOffsetEst include m_offsetEstimate; the
    // height returned by APSDeltaGetPosition leaves it out either way.
    void UseZOffsetEstimateSet(bool on) { m_useEstimate = on; }
    // The calibration and offset methods also write this switch and several leave it on, so a
    // value set here does not outlast them.
    void SelfInteractionSet(bool on) { m_selfInteraction = on; }

    uint16_t ChipKindGet() const { return m_chipKind; }
    uint16_t ChipVersionGet() const { return m_chipVersion; }
    uint16_t DacLimitLowGet() const { return m_dacLimits[0]; }
    uint16_t DacLimitHighGet() const { return m_dacLimits[1]; }
    uint16_t MaxHwPosLimitedGet() const { return m_maxHWPosLimited; }
    int32_t NeutralPositionGet() const { return m_aps.neutralPosition; }
    int32_t GravitySagGet() const { return m_gravitySag; }
    int32_t FocusOffsetGet() const { return m_focusOffset; }
    int32_t BottomEndStopGet() const { return m_bottomEndStop; }
    int32_t LinearBottomGet() const { return m_linear[0]; }
    int32_t LinearTopGet() const { return m_linear[1]; }
    // For this and the other getters with `end`, 0 is the bottom or low end and 1 the top or high
    // end; no other value may be passed.
    int16_t LinearCodeGet(int end) const { return m_linearCode[end]; }
    int32_t LinearCodeHeightGet(int end) const { return m_linearCodeZ[end]; }
    float DacPerMaGet() const { return m_dacPerMa; }
    float EndStopOffsetGet() const { return m_endStopOffset; }
    float BzLimitGet(int end) const { return m_bzLimits[end]; }

private:
    void DriveQueue(uint16_t code) override;
    void DeprecatedReport() const override;
    uint16_t WindowedCode(uint16_t target) const override;
    uint16_t UpperCode() const override { return m_maxHWPosLimited; }

    float CodesPerUm() const;
    // A height's code, for the moves that share the code arithmetic; sets the reported height
    // when the code was limited. `band` widens the gravity window by 10 % on each side.
    uint16_t HeightCode(float offsetZ, int32_t* reported, bool band);
    int32_t LimitedHeight(uint16_t code) const;
    float MaUm(float heightUm) const;
    float UmMa(float milliamps) const;
    float Smooth(float x);
    void BzLimitsUpdate();
    // Overwrites the current raw reading and the stored position results, so a caller that needs
    // them must restore them.
    void SelfEvaluate(int16_t raw, float temperature, int32_t* z, int32_t* linear);

    uint16_t m_chipKind;
    uint16_t m_chipVersion = 0;
    uint16_t m_maxHWPosLimited = rohm_aps::kMaxCode;
    uint32_t m_macroLimitingMode = 0;
    // Set together with m_maPerDac from the build number; code that changes one must change the
    // other.
    float m_dacPerMa = kDacPerMa;
    float m_maPerDac = kMaPerDac;
    uint8_t m_isrcState = 0;
    uint8_t m_ringingControl = 1;
    uint8_t m_isrcRequested = 1;
    uint16_t m_biasReg = 0, m_afeOffsetReg = 0, m_afeOffsetRegC = 0, m_afeGainReg = 0;
    bool m_polarity = false;
    bool m_deltaModel = false;

    // The position model's state.
    bool m_oisInteraction = true;
    // Evaluations of calibration points switch this off where the coil code of the point is not to
    // count.
    bool m_selfInteraction = true;
    // Off by default, so an estimate can be stored and reported without moving the linear
    // feedback.
    bool m_useEstimate = false;
    // 0 uses the first coefficient set as it is, 1 the second, and values between blend linearly.
    float m_crosstalkRatio = 0;
    short m_oisDrive[2] = {};
    float m_oisNeutral[2] = {};
    int32_t m_gravitySag = kDefaultGravitySag;
    // Heights of the two neutral readings c[0] and c_M[0]; the first is the neutral position when
    // the calibration gives none directly.
    int32_t m_dualHeight[2] = {};  // N, M
    // In sensor units, not micrometres: it is subtracted before the height cubic. Multiplying by
    // APS_Lin_C1 makes it a height.
    float m_endStopOffset = 0;
    // The part of m_endStopOffset recorded when the caller asked to keep it, so that later drift
    // can be reported apart from it.
    float m_facCfgOffset = 0;
    // Also in sensor units; ApsSetZOffsetEst divides the incoming height by the linear slope.
    float m_offsetEstimate = 0;   // OE offset estimate
    float m_offsetEstimate2 = 0;  // the lens control driver's second correction word
    float m_besc = 0;
    // Sensor value after every correction and before the cubic. SetRecalibratedApsRawOffsetValue
    // compares two of these, so it must be read before the next evaluation.
    float m_correctedValue = 0;  // O
    int32_t m_apsZ = 0;
    int32_t m_linearZ = 0;
    int32_t m_olTargetZ = 0;
    int32_t m_offsetCorrectedZ = 0;
    // Indexed by the sample word numbers that APSInternalDataGet copies out.
    int32_t m_sample[14] = {};
    float m_bzLimitsBase[2] = {kBzLow, kBzHigh};
    // The limits in force, which start from the base pair and may be replaced by the calibrated
    // end-stop codes.
    float m_bzLimits[2] = {kBzLow, kBzHigh};
    // Minus the number of codes it takes to raise the lens by two sags from neutral.
    float m_sagCodes = 0;

    // The stroke.
    int16_t m_linearCode[2] = {};         // bottom, top
    // Must be recomputed whenever m_linearCode changes: GetOLTargetPosition extends the curve from
    // these heights, and a stale value would put a step at the end of the range.
    int32_t m_linearCodeZ[2] = {};        // their heights
    // The defaults are 20 and 220 um; they also yield the end codes when the calibration supplies
    // none.
    int32_t m_linear[2] = {5120, 56320};  // linearBottom, linearTop
    // The calibration's two linear points, as evaluated heights here and as linear feedback in
    // m_linearZLin.
    int32_t m_linearZAps[2] = {};
    int32_t m_linearZLin[2] = {};
    int32_t m_bottomStopZLin = 0;
    int32_t m_topStopZLinFaceUp = 0;
    int32_t m_gcolRangeZ[2] = {};  // linearGCOLBottom, linearGCOLTop
    int32_t m_bottomEndStop = 0;

    // Optics and offsets.
    int32_t m_focusOffset = 0;
    float m_pfl = 0;          // PFL (mm); this chip's offset comes from the charts alone
    // Starts equal to m_focusOffset, but only this one takes the corrections of
    // SetRecalibratedOffsetValue.
    int32_t m_pflOffset = 0;  // PFL_Offset(sysconfg+NVM)
    int32_t m_pflCorrection = 0;
    int32_t m_pflOffsetNvm = 0;
    int32_t m_zOffset = 0;
    int32_t m_infinityFocus = 0;
    int32_t m_opticalFocus = 0;
    int32_t m_objectDistance = 0;
    bool m_newFocusOffset = false;
    bool m_rawOffset = false;
    short m_sysOffset[2] = {};  // sysconfig->offset_W, offset_E
    float m_sysSensorTemp = 0;
    int32_t m_coilResistance = 0, m_coilTemperature = 0;

    // The velocity loop.
    struct sVelocity {
        // The calibration resets the whole struct, so no filter history from the old scale carries
        // over.
        bool primed = false;
        float zPrev = 0, yPrev = 0;  // the target filter
        float xPrev = 0, dPrev = 0;  // the code filter
        float speed = 0;
        int32_t lastPosition = 0;
        int calls = 0;
        uint16_t target = rohm_aps::kZeroCurrent;
    } m_velocity;

    // A private copy, partly rewritten after loading; the caller's record need not outlive the
    // call.
    sApsCalData m_cal{};
    actuator::EndStopClamp m_endStopClamp{actuator::EndStopLearning::kSignedLag};
};
