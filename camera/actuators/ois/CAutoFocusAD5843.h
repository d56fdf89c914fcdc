#pragma once

#include <cstdint>

#include "camera/actuators/ois/CAutoFocusAD5844.h"

// The AD5843, the AD5844's predecessor: the same focus coil, magnetic focus position sensor and
// two stabilising coils behind the same address pairs, but no on-chip position loops, its own
// register map and a 9-byte sensor block. The focus code always drives the coil (register 0x06)
// and the stabiliser always runs open loop in firmware. What the two chips share is the AD5844's
// driver; this class replaces the chip side of it.
class CAutoFocusAD5843 : public CAutoFocusAD5844 {
public:
    static constexpr uint32_t kId = 0x5843;
    static constexpr uint8_t kChipIdentity = 0x04;

    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, uint64_t channel);

    CAutoFocusAD5843(const char* name, CObject* parent, CSMBusController* bus, bool lowAddress);
    ~CAutoFocusAD5843() override;

    uint32_t IDGet() const override { return kId; }
    using COisDevice::Info;
    void Info() const override;

    int Reset() override;
    int Start() override;
    int ControlRegSet() override;
    int Standby(bool enter) override;
    int GetThermalShutdownStatus(sAFTSDDetectionVar* detection) override;
    float GetLensTemperture() override;
    void SetAPSBias(bool) override;
    void SetOISBias(bool) override;
    void SetPWM(signed char ois, signed char focus) override;

    // The focus code write: native 0..2047, the code native - 1024 within +-1023.
    int sendBiDirPosition(uint16_t native);
    int ApsSetRawActuatorValue(short code) override;
    // Every focus path of the shared driver writes its code through this: register 0x06 only.
    int ApsDACWrite(short code, bool force) override;

    // No on-chip loops: the bases' answers.
    void ApsInnerLoopParamSet(const sInnerLoopParams*) override {}
    void ApsInnerLoopGainSet(float) override {}
    int ApsInnerLoopEnable(bool) override { return 1; }
    int ApsInnerLoopSettled(uint32_t) override { return 1; }
    int ApsInnerLoopClose(bool) override { return 1; }
    void OisInnerLoopParamSet(const sInnerLoopParams*, const sInnerLoopParams*) override {}
    int OisInnerLoopEnable(bool) override { return 1; }
    int OisInnerLoopSettled(uint32_t) override { return 1; }
    int OisInnerLoopClose(bool) override { return 1; }
    int ApsControllerGet() const override { return CAutoFocusDevice::ApsControllerGet(); }
    int ApsInnerLoopControllerGet() const override {
        return CAutoFocusDevice::ApsInnerLoopControllerGet();
    }
    int ApsGcolControllerGet() const override { return CAutoFocusDevice::ApsGcolControllerGet(); }
    int OisSettingAGet() const override { return COisDevice::OisSettingAGet(); }
    int OisSettingBGet() const override { return COisDevice::OisSettingBGet(); }

    // The stabiliser: the hall readings mapped to the module's axes, the drive word always.
    void OisGetRawSensorMeasurement(short* x, short* y, bool refresh, short* west,
                                    short* east) override;
    void OisSetRawActuatorValue(short x, short y) override;
    // The shift (um x 256) from the hall readings, corrected for the coils' own fields; the tele
    // modules' gains follow the shift.
    void OisGetPosition(int* x, int* y, bool refresh) override;
    // The cross gains of P and D at a shift (um x 256), each held near its calibrated value.
    void OisUpdateNonlinGains(int x, int y);
    // The hall-to-shift and drive-to-shift gains in use, row-major.
    void OisGainsGet(float p[4], float d[4]) const;

    // Optics: the AD5843 modules' focal lengths and hyperfocal constants.
    int GetNominalEFL() override;
    int ApsGetEFL() override;
    void GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) override;
    int APSGetObjectDistance(int z) override;

    uint16_t ThermalPollsGet() const { return m_thermalPolls; }

    // The focus position system (CAutoFocusAD5843Aps.cpp): the lens height without the AD5844's
    // on-chip loop and its interaction registers, the calibration's differences, the focus
    // offset, and the moves and the end-stop learning on the older rules.
    void APSDeltaGetPosition(int* z, int oisX, int oisY, float gravity, bool refresh,
                             bool) override;
    // The stabiliser's shift (um) in the focus sensor, with the drive's part.
    float APSDeltaGetOisInterOffset(float x, float y);
    void APSCalibrationDataSet(const sApsCalData* data) override;
    void APSGetFocusOffset() override;
    void APSMoveToPositionOL(int z, int* achieved) override;
    int UpdateZGravity(float g, bool apply) override;
    void APSMoveToPosition(int delta, int* achieved) override;
    // No feed-forward form: the increment alone, as the base has it.
    void APSMoveToPosition(int delta, int* achieved, int) override {
        APSMoveToPosition(delta, achieved);
    }
    void APSEndStopClampCompute(int target, int measured, int* out) override;
    void setEndStopClampFlag(int mode) override;
    int ApsGetBzNearEndStop(short* limit, short* stop, bool top) override;
    float ApsBzCorrection(float code) override;
    void SetRecalibratedApsRawOffsetValue(short west, short east, float temperature, short code,
                                          int oisX, int oisY, bool keep) override;
    uint16_t EndStopEventsGet() const { return m_endStopEvents; }
    int32_t GcolBottomGet() const { return m_gcolRange.b; }
    int32_t GcolTopGet() const { return m_gcolRange.a; }
    // The heights (1/256 um) that the calibration's linear-range ends and stops read at, in the
    // sensor's model (`zAps`) and in the linear model (`zLin`), and the two linear gains.
    struct sLinearRangePoints {
        int32_t zApsBottom = 0;  // linear_zAPS_BottomLin
        int32_t zLinBottom = 0;  // linear_zLin_BottomLin
        int32_t zApsTop = 0;     // linear_zAPS_TopLin
        int32_t zLinTop = 0;     // linear_zLin_TopLin
        int32_t bottomStop = 0;  // the bottom stop in the linear model
        int32_t topStop = 0;     // the top stop in the linear model, face up
        float gainBottom = 1;
        float gainTop = 1;
    };
    const sLinearRangePoints& LinearRangePointsGet() const { return m_linearPoints; }

protected:
    ModuleGroup Group() const override;
    float OpenLoopSlope(float u) const override;
    int GravityPositionWrite(uint16_t native) override;

private:
    // The focus code of a move through the older slope rules, kept within the gravity window
    // (widened by `widen` for the closed loop's increments); writes it when it changed, or always.
    int32_t MoveCode(double slope, double span, bool increment, bool always);
    bool ThermalShutdownModule() const;
    // The closed loop's range from the calibration's linear-range ends and stops.
    void ApsCalculateLinearRange();
    // The linear model's height of an injected reading (twice `raw` as W, E 0) at `temperature`.
    int32_t LinearHeightOf(short raw, float temperature, int32_t* sensorHeight);
    int FocusCodeWrite(short code);
    bool NonlinearGainsModule() const;
    float Fudge() const;

    uint16_t m_thermalPolls = 0;
    uint16_t m_endStopEvents = 0;
    uint16_t m_endStopLearnt = 0;
    int16_t m_rawOffset[2] = {};   // W and E of the last field recalibration
    uint32_t m_busErrorsSeen = 0;  // the bus's error count at the last focus write
    sLinearRangePoints m_linearPoints;
};
