#pragma once

// The time-of-flight module's laser driver chip at 0x33, with its over-voltage companion (0x34),
// the module's power controller (0x10) and memory (0x51). The chip arms itself only when its
// eye-safety protections are locked in and reports its faults; the driver emits only while it is
// allowed, its watchdog runs, and neither the thermal cut-off nor a tamper-trace fault holds.
// The capture filter's task and the host's compliance requests share it under one recursive lock.

#include <cstdint>
#include <optional>

#include "camera/abi/tof_projector_compliance.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/illumination/projector/projector_selectors.h"
#include "camera/records/projector.h"
#include "kfx/os/primitives.h"

// Everything the driver measures and reads for a compliance request. The host's record takes the
// driver's part of it (`CStrobeTalon::TofGetProjectorCompliance`); the analogue readings have no
// place there, the sensor's data fills those bytes.
struct sTalonComplianceReadings {
    uint8_t intensity = 0;  // in effect
    float traceVolts = 0;
    float traceOhms = 0;
    float headRoomVolts = 0;  // 0 when no sampler channel 0..3 was asked for
    float channel8Volts = 0;
    float channel8Scaled = 0;  // x 5
    float channel3Volts = 0;
    float channel3Scaled = 0;  // x 100 / 2250
    float ntcVolts = 0;
    float ntcDegrees = 0;
    float dieVolts = 0;
    float dieDegrees = 0;
    uint8_t arming = 0;      // register 0x40
    uint8_t faults[3] = {};  // registers 0x44..0x46
    uint8_t stateMachine = 0;
    uint8_t safetyType = 0;      // register 0x3D
    float laserSupplyVolts = 0;  // 0 on modules of hardware type 0x40 and above
};

class CStrobeTalon : public CStrobeDriver {
public:
    static constexpr uint16_t kAddress = 0x33;
    static constexpr uint16_t kOvpAddress = 0x34;
    static constexpr uint16_t kPowerAddress = 0x10;
    static constexpr uint16_t kMemoryAddress = 0x51;
    static constexpr uint32_t kStrobeKind = 12;

    enum eTalonState : int { kUnarmed = 0, kArmed = 1, kSoftBricked = 2, kHardBricked = 3 };
    enum eTalonAdcCh : uint8_t {
        kAdcDie = 0,
        kAdcTrace = 1,
        kAdcSense3 = 3,
        kAdcNtc = 4,
        kAdcSense8 = 8,
    };
    enum PowerState : uint32_t {
        kOff = 0,
        kStandby = 1,
        kPowered = 2,
        kResetDone = 3,
        kEmitting = 4
    };

    static CStrobeTalon* IsAttached(CPeripheralBus* bus, const char* name, CObject* parent,
                                    uint64_t channel);
    // 0 when the chip's bus interface was reset and answers; the chip's address in `address`.
    static int ResetI2C(CPeripheralBus* bus, uint8_t* address);

    CStrobeTalon(const char* name, CObject* parent, CPeripheralBus* bus, uint8_t address);

    uint32_t IDGet() const override { return 0x0E75; }
    int Reset() override;
    int Standby(bool enter) override;
    int PowerOn() override;
    int PowerOff() override;
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t* a, uint32_t* b) override { *a = *b = 0; }
    void LEDTorchControl(uint32_t request) override;
    eFlashLEDType GetLEDType() const override { return static_cast<eFlashLEDType>(kStrobeKind); }
    void SetLEDType(eFlashLEDType type, uint16_t) override { m_ledType = type; }
    bool ISRReady() override { return true; }
    int GetProjectorErrors(ProjectorError* errors) override;
    int ProjectorTemperatureReadGet(sProjectorTemperature* t) override;
    int ValidateConfig(int) override;
    int GetProjectorStatus(eProjectorComponent component, bool cached) override;
    int ProjectorState(bool, uint8_t*) override { return static_cast<int>(powerState); }
    int TofSetLaserIntensity(uint16_t value) override;
    int TofGetLaserIntensity(uint16_t* out) override;
    int TofSetLaserIntensityScale(float scale) override;
    int TofSetBankLaserIntensity(uint8_t bank) override;
    // Fills the driver's fields of the host's record and leaves every other byte as it was; byte
    // 0 names the head-room sampler channel (0..3; any other value skips the sampler).
    int TofGetProjectorCompliance(sCIspTofProjectorCompliance* c) override;
    int MiscOutputParamGet(eProjectorOutputParam param, float* out) override;
    int RecoverESDFault(uint32_t) override;
    uint64_t SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t d) override;

    // Volts, or none when the converter did not answer or never finished.
    std::optional<float> ADCMeasurement(eTalonAdcCh channel);
    std::optional<float> HeadRoomSamplerMeasurement(uint8_t channel);
    int GetSafetyState(eTalonState& state);
    int ValidateTamperTrace(float* resistance);
    // The compliance readings, taken with the temperature reads suspended.
    sTalonComplianceReadings ComplianceReadingsGet(uint8_t samplerChannel);

    bool ThermalOff() const { return thermalOff; }
    bool TraceFault() const { return traceFault; }
    // Every protection that emission needs: no cut-off or tamper-trace fault held, the driver
    // allowed on and its watchdog running.
    bool MayEmit() const { return !thermalOff && !traceFault && IsOnAllowed() && !WDTExpired(); }
    eTalonState SafetyState() const { return safetyState; }
    PowerState PowerStateGet() const { return powerState; }
    uint8_t BankIntensity(int bank) const { return bankIntensity[bank]; }

    // The register value of a requested intensity under `scale`: scaled once, at most 255.
    static uint8_t ScaledIntensity(uint16_t requested, float scale);
    // Degrees C of the module's NTC at `volts` on its divider.
    static float NtcDegrees(float volts);
    // The cut-off and the temperature it comes back below.
    static constexpr float kCutOffDegrees = 70.0f;
    static constexpr float kRecoverDegrees = 60.0f;

private:
    int Read(uint8_t reg, uint8_t* buffer, size_t length);
    int Write(uint8_t reg, uint8_t value);
    void WriteScript();
    void PrintFaults(const uint8_t faults[4]);
    std::optional<float> TraceOhms(float volts) const;
    void Cut(bool unreadable, float degrees);

    CMutex m_lock;
    uint8_t m_address;
    bool thermalOff = false;
    bool standby = false;
    bool traceFault = false;
    bool bypassTemperature = false;
    uint8_t intensity = 0;     // as written to the chip
    uint16_t m_requested = 0;  // as asked for, before the scale
    float intensityScale = 1.0f;
    PowerState powerState = kPowered;
    PowerState m_savedState = kPowered;
    eTalonState safetyState = kUnarmed;
    uint8_t bankIntensity[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    float laserSupply = 0;                               // volts
    uint8_t m_bootFaults[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // registers 0x43..0x46
    float m_dieSlope = 0;
    float m_dieOffset = 0;
};
