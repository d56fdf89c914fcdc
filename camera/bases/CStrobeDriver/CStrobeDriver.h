#pragma once

#include <cstdint>

#include "camera/bases/CDeviceDriverPeripheral.h"
#include "camera/records/illumination.h"

struct ProjectorError;
struct ProjectorSpec;
struct sCIspTofProjectorCompliance;
struct sProjectorTemperature;

enum eProjectorComponent : uint32_t {};
enum eProjectorOutputParam : uint32_t {};

struct sExternalFlashParams {
    uint8_t internalEnable;
    uint8_t externalEnable;
    uint8_t optionType;
    uint8_t flashType;
    uint16_t flashTemperature;
    uint16_t preflashRatio;
    uint16_t onLatency;
    uint16_t offLatency;
};
static_assert(sizeof(sExternalFlashParams) == 12);

// The interface of every light source: LED flashes, the display, projectors and laser emitters.
// The base keeps the two safety mechanisms that they share, the lock and the watchdog; a driver
// consults both before it switches on. Limits and scales have 16 fractional bits.
class CStrobeDriver : public CDeviceDriverPeripheral {
public:
    // How many frames a sensor holds its flash output high. One value for all channels.
    static inline uint32_t strobe_hi_period_frames = 0;

    // `context` is the driver's own; the base does not use it.
    CStrobeDriver(const char* name, CObject* parent, void* context, CPeripheralBus* bus,
                  uint16_t id);

    int PowerOff() override = 0;
    void PowerRailUpdate(const sPowerRailInfo* rails) override { m_rails = *rails; }
    virtual bool IsPowerOn() const { return m_powered; }
    virtual void Resume() {}

    // Safety. Nothing but a new driver leaves the locked-down state.
    virtual void LockDown() { m_lockState = LockState::kLockedDown; }
    virtual void AllowOn();
    virtual void DenyOn();
    bool IsOnAllowed() const { return m_lockState == LockState::kAllowed; }
    // Whoever keeps the light on must call ResetWDTimer within each interval. 0 switches it off.
    virtual void SetWDTInterval(uint32_t milliseconds);
    virtual void ResetWDTimer();
    virtual bool WDTExpired() const;

    // Flash and torch.
    virtual void SetStrobe(uint32_t setting) = 0;
    virtual void DurationGet(uint32_t* limit, uint32_t* duty) = 0;
    virtual void SetPreFlash(uint32_t) {}
    virtual void SetTorch(uint32_t) {}
    virtual void SetColorMode(uint8_t, uint16_t) {}
    virtual void SetCCT(uint16_t, uint32_t) {}
    virtual uint32_t GetCStrMax() { return 0; }
    virtual uint32_t GetCPreMax() { return 0; }
    virtual uint32_t Fp2Cpre(uint8_t, uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, uint32_t) {
        return 0;
    }
    virtual uint32_t gStrLookup(uint32_t /*preFlash*/, uint32_t /*mainFlash*/) { return 0; }
    virtual uint32_t AdjustMainFlash(uint16_t /*scale*/, uint32_t /*current*/) { return 0; }
    virtual void LEDIndicatorContrl(uint16_t, uint8_t, uint8_t) {}
    virtual void LEDTorchControl(uint32_t) {}
    virtual void LEDIndividualFlashlightControl(uint32_t) {}
    virtual bool TorchOnGet() { return false; }
    virtual uint32_t StrobePulseCountGet(bool) { return 0; }
    virtual void SetLEDType(eFlashLEDType, uint16_t) {}
    virtual eFlashLEDType GetLEDType() const { return eFlashLEDType::Unknown; }
    // The kind of light source as its driver declared it.
    eFlashLEDType KindGet() const { return m_ledType; }
    // The host's colour and luminance tables; 1 when a driver refuses them.
    virtual int LEDColorParamsConfig(uint16_t, uint16_t, uint16_t, const void*) { return 0; }
    virtual int LEDLumaParamsConfig(uint16_t, uint16_t, const void*) { return 0; }
    virtual void SetExtFlashParams(const sExternalFlashParams* params) {
        m_externalFlash = *params;
    }
    virtual void GetExtFlashParams(sExternalFlashParams* params);
    uint16_t PreFlashCCTEstimateGet() const { return m_preFlashCctEstimate; }

    // Currents and their limits.
    void StrobeCurrentSet(uint16_t first, uint16_t second);
    void StrobeCurrentGet(uint16_t* first, uint16_t* second) const;
    virtual void LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* first, uint32_t* second) {
        *first = *second = 0;
    }
    virtual void LEDTorchCurrentsGet(uint16_t* first, uint16_t* second) { *first = *second = 0; }
    // `value` has 8 fractional bits: the limit where `which` is 0, else its scale.
    virtual int LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value);
    virtual int LEDPreFlashCurrentLimitSet(uint16_t, uint16_t) { return 0; }
    virtual int LEDTorchCurrentLimitSet(uint16_t, uint16_t) { return 0; }
    virtual int LEDFlashlightCurrentLimitSet(uint16_t, uint16_t) { return 0; }
    virtual int LEDTotalStrobeOverrideSet(uint32_t preFlash, uint32_t mainFlash);
    virtual uint32_t MainFlashLimitScaleGet() const { return m_mainFlashLimit.scale; }

    // Calibration.
    virtual void GetWhitePointProjector(uint32_t current, float* x, float* y, eFlashLEDType* type,
                                        sPerModuleLEDCalibData* calibration) const;
    virtual void SetLEDPerModuleCalibData(uint8_t*, unsigned long) {}
    virtual void GetLEDPerModuleCalibData(sPerModuleLEDCalibData* data) {
        *data = m_ledCalibration;
    }
    virtual void SetCalCurrents(uint32_t*) {}
    virtual void SetMartenSN(uint8_t*) {}
    virtual void SetPloverParams(uint8_t*, uint32_t) {}
    virtual uint32_t NVMDataGet(eProjectorComponent, uint32_t /*offset*/, uint8_t*,
                                uint32_t /*size*/) {
        return 0;
    }
    virtual int ChangeOTPPage(uint32_t) { return 0; }
    virtual int GetSerialNumberString(char*, uint32_t /*size*/) { return 1; }
    // The board's word that opens guarded debug request `which` of the special functions; 0
    // for a driver that has none, or when the board leaves that request closed.
    virtual uint32_t DebugKeyGet(size_t /*which*/) const { return 0; }
    virtual void ReloadStrobeSN() {}

    // Projectors.
    virtual int GetProjectorDefaultLUT(ProjectorMode*, int) { return 0; }
    virtual int ProjectorModeControl(eStrobeType, uint32_t, uint32_t, uint32_t, ProjectorMode*) {
        return 1;
    }
    virtual int ProjectorModeControl(const ProjectorMode*) { return 1; }
    virtual uint32_t GetPrimaryPulseWidth(ProjectorMode*) { return 0; }
    virtual int GetProjectorSpec(ProjectorSpec*) { return 1; }
    virtual bool IsPDECompatible(ProjectorMode*, eStrobeType* type, uint16_t* first,
                                 uint16_t* second);
    virtual int ProjectorIsFiring(uint32_t, bool*, uint32_t*) { return 0; }
    virtual int ProjectorState(bool, uint8_t*) { return 0; }
    virtual void StrobeNoOp1() {}
    virtual void StrobeNoOp2() {}
    virtual int ProjectorReserved1() { return 0; }
    virtual int ProjectorReserved2() { return 0; }
    virtual int ProjectorReserved3() { return 0; }
    virtual int ProjectorTemperatureReadGet(sProjectorTemperature*) { return 0; }
    virtual int MiscOutputParamGet(eProjectorOutputParam, float*) { return 0; }

    // Time-of-flight emitters.
    virtual int TofSetLaserIntensity(uint16_t) { return 1; }
    virtual int TofGetLaserIntensity(uint16_t*) { return 1; }
    virtual int TofSetLaserIntensityScale(float) { return 1; }
    virtual int TofSetBankLaserIntensity(uint8_t) { return 1; }
    virtual int TofGetProjectorCompliance(sCIspTofProjectorCompliance*) { return 1; }

    // Faults.
    virtual bool ISRReady() { return false; }
    virtual int InterruptCheck(CStrobeDriver*) { return -1; }
    virtual int GetProjectorErrors(ProjectorError*) { return 1; }
    virtual int GetProjectorStatus(eProjectorComponent, bool) { return -1; }
    virtual uint32_t StrobeNTCStatusGet() { return 0; }
    virtual int ValidateConfig(int) { return 0; }
    virtual int RecoverESDFault(uint32_t) { return 0; }
    virtual void SetErrorRecovery(bool) {}
    virtual int EnterProtectionMode(bool, uint32_t) { return 0; }
    virtual bool IsInProtectionMode() const { return false; }
    // The projector mode the chip is programmed with; false for a strobe without modes.
    virtual bool ProjectorModeGet(ProjectorMode*) const { return false; }
    virtual int EnableTestMode(bool) { return 0; }
    virtual void SetDebugEntry(uint32_t) {}

    // Values that only the drivers interpret.
    virtual void StrobeEnableFlagSet(bool enable) { m_enableFlag = enable; }
    virtual void StrobeOverride1Set(uint32_t value) { m_overrides[0] = value; }
    virtual void StrobeOverride2Set(uint32_t value) { m_overrides[1] = value; }
    virtual void StrobeOverride3Set(uint32_t value) { m_overrides[2] = value; }
    virtual uint32_t StrobeStatus1Get() const { return m_status1; }
    virtual uint32_t StrobeStatus2Get() const { return m_status2; }
    virtual void StrobeByteSet(uint8_t value) { m_registerByte = value; }
    virtual uint8_t StrobeByteGet() const { return m_registerByte; }
    virtual void StrobeContextSet(uint64_t context) { m_context = context; }
    virtual uint64_t StrobeContextGet() const { return m_context; }

    // What kind of light the driver is (4 structured-light projector, 12 time-of-flight laser),
    // for the capture filter; 0 for the LED drivers.
    uint32_t StrobeKindGet() const { return m_strobeKind; }
    // The projector module's hardware type, from the host or from the module's memory.
    void ProjectorHardwareTypeSet(uint8_t type) { m_projectorHardwareType = type; }
    uint8_t ProjectorHardwareTypeGet() const { return m_projectorHardwareType; }
    void ChannelSet(uint64_t channel) { m_channel = channel; }
    uint64_t ChannelGet() const { return m_channel; }

protected:
    static constexpr uint32_t kOne = 0x10000;

    enum class LockState : int32_t { kLockedDown = -1, kDenied = 0, kAllowed = 1 };

    struct sCurrentLimit {
        uint32_t limit;
        uint32_t scale = kOne;
    };

    sPowerRailInfo m_rails;
    eFlashLEDType m_ledType = eFlashLEDType::Unknown;
    bool m_powered = false;
    LockState m_lockState = LockState::kDenied;

    uint16_t m_mainFlashCurrents[2] = {};
    uint16_t m_preFlashCctEstimate = 0;
    uint16_t m_colorTemperature = 0;
    sCurrentLimit m_preFlashLimit{100 * kOne};
    sCurrentLimit m_mainFlashLimit{kOne};
    sCurrentLimit m_torchLimit{50 * kOne};
    sCurrentLimit m_flashlightLimit{50 * kOne};
    uint32_t m_preFlashOverride = 0;
    uint32_t m_mainFlashOverride = 0;  // one half for each LED
    uint32_t m_torchOverride = 0;
    sPerModuleLEDCalibData m_ledCalibration{};
    sExternalFlashParams m_externalFlash{1, 0, 0, 0, 0, 0, 1800, 2400};

    bool m_enableFlag = false;
    uint32_t m_overrides[3] = {};
    uint32_t m_status1 = 0;
    uint32_t m_status2 = 0;
    uint8_t m_registerByte = 0;
    uint64_t m_context = 0;
    uint32_t m_strobeKind = 0;
    uint8_t m_projectorHardwareType = 0;
    uint64_t m_channel = 0;

private:
    uint64_t m_watchdogLastReset = 0;  // time codes
    uint64_t m_watchdogInterval = 0;
};
