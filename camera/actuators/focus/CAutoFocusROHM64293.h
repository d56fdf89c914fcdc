#pragma once

// A voice-coil focus chip that reads no lens position, on modules whose calibration carries the
// actuator's model: the position-system operations answer from that model, converting a lens
// height into a coil current and a DAC code and back, with the face-up and face-down
// calibrations blended by gravity. Heights are micrometres with 8 fractional bits; DAC codes are
// 10-bit with 512 at no current.

#include <cstdint>

#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"
#include "camera/records/sApsCalData.h"

class CAutoFocusROHM64293 final : public CAutoFocusVoiceCoil {
public:
    static constexpr float kCodesPerMilliamp = 8.525f;
    static constexpr int16_t kZeroCurrent = 512;

    CAutoFocusROHM64293(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    ~CAutoFocusROHM64293() override;
    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, unsigned long channel);

    using CAutoFocusVoiceCoil::Info;
    void Info() const override;
    int Standby(bool enter) override;
    void MoveToPosition(uint16_t position, uint16_t) override { MoveToPosition(position); }
    using CAutoFocusVoiceCoil::MoveToPosition;
    uint16_t GetLogicalOLPosFromCurrentDAC() override;
    // The height that DAC code `code` + 512 gives, with the blend in force.
    void GetOLTargetPosition(short code, int* height, float gravity) override;
    void NativeFocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                          bool up) const override;
    int InfinityToStandby(uint32_t* delay) override;
    uint32_t InfinityToStandbyDelayGet() const override;
    int StandbyToInfinity(uint32_t* delay) override;
    uint32_t StandbyToInfinityDelayGet() const override { return InfinityToStandbyDelayGet(); }
    int UpdateZGravity(float gravityZ, bool apply) override;
    int FocusISRCEnableSet(bool on) override;

    void ApsGetRawSensorMeasurement(short* west, short* east, int* aux, bool) override;
    void APSGetRawActuatorValue(short* value) override { *value = m_rawActuatorValue; }
    void APSDeltaGetPosition(int* height, int, int, float, bool, bool) override;
    void APSMoveToPositionOL(int height, int* achieved) override {
        MoveToPositionInternal(static_cast<float>(height), achieved, false);
    }
    int ApsSetRawActuatorValue(short value) override;
    int APSGetOpticalFocusPosition(int height) override;
    int APSGetObjectDistance(int height) override;
    int APSGetPositionFromObjectDistance(int distance) override;
    int GetNominalEFL() override { return kNominalEfl; }
    void GetHyperFocalObjectDistance(int efl, float* aperture, int* distance) override;
    int ApsGetEFL() override;
    int ApsGetDDF() override;
    void APSCalibrationDataSet(const sApsCalData* data) override;
    void APSCalibrationDataGet(sApsCalData* data) override { *data = m_cal; }
    void APSGetFocusOffset() override;

    // The search range of the closed loop from the calibration and the focus limits.
    void CalculateSearchRange();
    // Blends the face-up (+1) and face-down (-1) calibrations for gravity `gravityZ`.
    void GetInterpolatedVCMGravity(float gravityZ);
    void MoveToPositionInternal(float height, int* achieved, bool force);

    uint16_t ReferencePositionGet() const { return m_referencePos; }
    float ResonanceGet() const { return m_vcmResFreq; }
    bool IsrcEnabled() const { return m_enableISRC != 0; }
    int32_t FocusOffsetGet() const { return m_focusOffset; }
    // The fourteen diagnostic words of the last position read, for the lens metadata.
    void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const override;

private:
    static constexpr int32_t kNominalEfl = 0x30000;  // 3.0 mm
    static constexpr float kApertureBlur = 0.00324f;
    static constexpr uint16_t kMaxDac = 1023;

    // One side's model: the height from current and current from height cubics, the linear
    // range (DAC - 512, and heights x256) and the end stops (um).
    struct sSide {
        float umPerMa[4];
        float maPerUm[4];
        float linearBottomDac, linearTopDac;
        float linearBottomZ, linearTopZ;
        float bottomEndStop, topEndStop;
    };

    int DacSend(uint16_t dac) override;
    int StandbyWordSend();
    static float Cubic(const float (&c)[4], float x);
    int32_t EndStopHeight(int16_t dac);

    uint8_t m_cameraProject = 0;
    uint8_t m_enableISRC = 0;
    uint32_t m_modeSelect = 0;
    uint16_t m_referencePos = 96;
    float m_vcmResFreq = 80.0f;
    int32_t m_zInfDown = 0, m_zMacroUp = 0, m_zInfDownPeak = 0, m_zMacroUpPeak = 0;
    uint16_t m_rawActuatorValue = 0;
    uint16_t m_windowMin = 0, m_windowMax = 0;
    uint16_t m_peakInfDown = 0, m_peakMacroUp = 0;
    float m_gravity = 0;
    int32_t m_bottomEndStopZ = 0, m_topEndStopZ = 0;
    int32_t m_gravitySag = 0;
    int32_t m_focusOffset = 0;
    int32_t m_sample[14] = {};
    sSide m_up{}, m_down{}, m_blend{};
    sApsCalData m_cal{};
};
