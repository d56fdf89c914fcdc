#pragma once

// The structured-light projector's laser driver chip, at 0x55 on the camera module's bus. Outputs
// 0 and 1 feed the flood illuminator, output 2 the dot-pattern emitter, 3 and 4 are secondary.
// The chip fires only while its standby switch (0x2E) is released; every path that turns the
// projector off returns it to standby and writes the off control. The capture filter applies a
// mode and asks for switch-on once a frame; everything here runs on its task.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/illumination/projector/CQuokka.h"
#include "camera/illumination/projector/CWombat.h"
#include "camera/illumination/projector/data/shrike_settings.h"
#include "camera/illumination/projector/projector_selectors.h"
#include "camera/records/illumination.h"
#include "camera/records/projector.h"
#include "kfx/os/primitives.h"

class CSensorBoard;

// What a board chooses for the chip.
struct sShrikeSettings {
    // Written to 0xBC to open the test and trim registers; 0 never opens them.
    uint8_t testModeKey = kShrikeTestModeKeyDefault;
    // The words that select the guarded debug commands A to E; 0 leaves one closed.
    uint32_t debugKeys[5] = {kShrikeDebugKeysDefault[0], kShrikeDebugKeysDefault[1],
                             kShrikeDebugKeysDefault[2], kShrikeDebugKeysDefault[3],
                             kShrikeDebugKeysDefault[4]};
    // The module's optics monitor: its arming and unlock words.
    sQuokkaSettings monitor;
};

class CStrobeShrike : public CStrobeDriver {
public:
    static constexpr uint16_t kAddress = 0x55;
    static constexpr size_t kDefaultModeCount = 7;
    static constexpr uint32_t kStrobeKind = 4;

    // Requests of LEDTorchControl, as the capture filter uses them.
    enum Request : uint32_t {
        kSwitchOn = 0,        // release standby and fire
        kConfigure = 1,       // program the outputs, stay in standby
        kSwitchOnAlt = 2,     // as kSwitchOn
        kDriveRewrite = 3,    // re-write the drive setting
        kOutputStageOff = 4,  // 0x55 = 0, past the shadow
        kOutputStageOn = 5,   // 0x55 = 0x1F, past the shadow
        kSwitchOff = 6,
    };

    // The device-state classes of ProjectorState.
    enum State : int {
        kStateOff = 0,
        kStateStarting = 1,
        kStateReady = 2,
        kStateIdle = 3,
        kStateActive = 4,
        kStateUnknown = 0xFFFE,
    };

    // The driver, or null when no supported chip answers. The probe powers the strobe rails of
    // `channel` through `board` and releases them again when it fails. The module's optics
    // monitor answers on `monitorBus` when the board's wiring names one, else on `bus`.
    static CStrobeShrike* IsAttached(CPeripheralBus* bus, const char* name, CObject* parent,
                                     uint64_t channel, CSensorBoard* board = nullptr,
                                     const sShrikeSettings& settings = {},
                                     ProjectorMonitorLink* monitorLink = nullptr,
                                     CPeripheralBus* monitorBus = nullptr);
    static void PowerOnSequence(const sPowerRailInfo& rails, CSensorBoard* board);
    static void PowerOffSequence(const sPowerRailInfo& rails, CSensorBoard* board);

    CStrobeShrike(const char* name, CObject* parent, CPeripheralBus* bus, uint32_t deviceWord,
                  CSensorBoard* board, const sShrikeSettings& settings,
                  ProjectorMonitorLink* monitorLink, CPeripheralBus* monitorBus = nullptr);
    // The module's monitor reached through `link`, when the driver has none yet; null drops the
    // monitor, before its link goes away.
    void MonitorAttach(ProjectorMonitorLink* link);
    ~CStrobeShrike() override;

    uint32_t IDGet() const override { return deviceWord >> 16; }
    int Reset() override;
    int Standby(bool enter) override;
    int PowerOn() override;
    int PowerOff() override;
    void DurationGet(uint32_t* a, uint32_t* b) override;
    void SetStrobe(uint32_t) override {}
    // The board names the projector's kind (4 or 5) when it finds it.
    void SetLEDType(eFlashLEDType type, uint16_t) override { m_ledType = type; }
    void LEDTorchControl(uint32_t request) override;
    int GetProjectorDefaultLUT(ProjectorMode* table, int) override;
    int ProjectorModeControl(eStrobeType type, uint32_t secondary, uint32_t intensity,
                             uint32_t pulseWidth, ProjectorMode* out) override;
    int ProjectorModeControl(const ProjectorMode* mode) override;
    bool TorchOnGet() override { return IsPowerOn(); }
    bool ISRReady() override { return m_quokka != nullptr; }
    int InterruptCheck(CStrobeDriver* drv) override;
    int GetProjectorErrors(ProjectorError* errors) override;
    uint32_t GetPrimaryPulseWidth(ProjectorMode* mode) override;
    bool IsPDECompatible(ProjectorMode* mode, eStrobeType* type, uint16_t* code,
                         uint16_t* secondary) override;
    int ValidateConfig(int countCheck) override;
    void LockDown() override;
    void AllowOn() override;
    void SetErrorRecovery(bool on) override;
    int GetProjectorStatus(eProjectorComponent component, bool) override;
    uint32_t GetProjectorHWVersion() const;
    int ProjectorIsFiring(uint32_t frameRate, bool* pattern, uint32_t* count) override;
    int EnterProtectionMode(bool on, uint32_t) override;
    bool IsInProtectionMode() const override { return protectionMode; }
    const ProjectorMode& GetProjectorMode() const { return m_mode; }
    bool ProjectorModeGet(ProjectorMode* out) const override {
        *out = m_mode;
        return true;
    }
    int ProjectorState(bool dump, uint8_t* raw) override;
    uint32_t StrobePulseCountGet(bool read) override;
    void Resume() override { fresh = false; }

    // Temperatures, OTP and the module's identity.
    int ProjectorTemperatureReadGet(sProjectorTemperature* t) override;
    int GetProjectorSpec(ProjectorSpec* spec) override;
    uint32_t NVMDataGet(eProjectorComponent component, uint32_t offset, uint8_t* buffer,
                        uint32_t length) override;
    void SetMartenSN(uint8_t* record) override;
    void SetCalCurrents(uint32_t* words) override;
    int ChangeOTPPage(uint32_t page) override;
    int EnableTestMode(bool on) override;
    int GetTemperature(bool ntc, float* idle, float* active, float* standby);
    const uint8_t* SerialNumber() const { return m_serial; }
    int GetSerialNumberString(char* buffer, uint32_t length) override;
    void ReloadStrobeSN() override;
    void SetPloverParams(uint8_t* data, uint32_t length) override;
    // Degrees C of the module's NTC code, by the module's own curve where it has one.
    float ModuleNtcDegrees(uint32_t code);
    uint32_t MaxCurrent(size_t output) const { return m_maxCurrent[output]; }
    uint32_t DebugKeyGet(size_t which) const override {
        return which < std::size(m_settings.debugKeys) ? m_settings.debugKeys[which] : 0;
    }

    virtual void OneByteUpdateQueue(uint8_t reg, uint8_t value);
    virtual uint8_t GetCurrentCode(uint32_t microAmps, uint8_t output) const;
    virtual void SetContext();
    virtual void GetOTPVersion();
    // False when the read failed; the buffer is then zero.
    virtual bool GetADCValue(bool ntc, uint8_t* buffer, uint8_t length);

    void ChipInit();
    // Pulses the projector once with no current for the chip's continuity check.
    void ContinuityCheck(bool read);
    void SetDebugEntry(uint32_t n) override;
    // Prints the listed registers (a list ends with a value of 0x100 or more), or all of them.
    virtual void RegDump(const char* title, const uint32_t* list);
    uint64_t SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t d) override;
    // The fault bytes, continuity bytes and device state of the last check, high byte first.
    uint64_t ErrorReport();

    // For the thermal cut-off, which shapes modes as protection does while it holds.
    void ThermalOffSet(bool off) { thermalOff = off; }
    bool ThermalOff() const { return thermalOff; }
    bool Enabled() const { return enabled; }

    // The current codes of the chip, free of any register: outputs 0 and 1, and output 2.
    static uint8_t FloodCurrentCode(uint32_t microAmps);
    static uint8_t PatternCurrentCode(uint32_t microAmps);
    static uint8_t SecondaryCurrentCode(uint32_t microAmps);
    // The pulses a mode fires per frame at `frameRate` (1/256 frame per second).
    static uint32_t PulseCount(uint32_t pulseWidthUs, uint32_t frameRate, uint32_t weight);
    // The idle-voltage code for `millivolts`, or -1 at or above the table's top.
    static int IdleVoltageCode(uint32_t millivolts);
    // Degrees C of a 10-bit converter code, or kNoTemperature for code 0.
    static float DieDegrees(uint32_t code);
    static float NtcDegrees(uint32_t code);
    // Above this the projector goes off; it comes back only when both readings are below the other.
    static constexpr float kCutOffDegrees = 70.0f;
    static constexpr float kRecoverDegrees = 60.0f;

private:
    struct sScriptEntry {
        uint16_t reg;  // below 0x100 a register, kScriptWait a wait, kScriptEnd the end
        uint16_t value;
    };
    static constexpr size_t kScriptEntries = 128 / sizeof(sScriptEntry);
    static constexpr uint16_t kScriptWait = 0x1000;
    static constexpr uint16_t kScriptEnd = 0x8000;

    struct sContext {
        uint32_t delayUs;
        uint32_t secondCount;  // stays 0
        uint32_t current[5];   // uA, outputs 0..4
        uint32_t enable;
        uint32_t outputMask;  // bit 2 output 0, bit 1 output 1, bit 0 output 2
        uint32_t primaryWidthUs;
    };

    // The flags word.
    static constexpr uint32_t kVerboseInterrupt = 1u << 0;
    static constexpr uint32_t kSkipContinuityDisable = 1u << 1;
    static constexpr uint32_t kRestoreOtp = 1u << 2;
    static constexpr uint32_t kErrorRecovery = 1u << 4;
    static constexpr uint32_t kSequence = 1u << 5;

    int Read(uint8_t reg, uint8_t* buffer, size_t length, uint32_t timeout);
    bool QueueDirect(uint8_t reg, uint8_t value);
    void ScriptSet(uint16_t reg, uint16_t value);
    uint16_t ScriptGet(uint16_t reg) const;
    void RunScript();
    void SwitchOn(uint32_t request);
    void SwitchOff(uint32_t request);
    void ClearModeCurrents();
    const ProjectorMode& ProtectionShape(const ProjectorMode& request);
    void WarnLimits(uint32_t out0, uint32_t out1, uint32_t out2) const;
    bool Verbose() const { return DbgLevelGet() >= 10; }
    enum class Heat { kUnreadable, kNtc, kMonitor };
    bool Key(uint64_t value, int which) const {
        return m_settings.debugKeys[which] != 0 && value == m_settings.debugKeys[which];
    }
    int ConsistencyCheck();
    void ThermalCutOff(Heat cause, float degrees);
    bool OtpRead() const;
    // The serial number assembled from the OTP, as one line.
    void PrintSerialNumber() const;

    enum Slot { kStandbyNtc, kIdleNtc, kActiveNtc, kStandbyDie, kIdleDie, kActiveDie, kMonitor };

    CSensorBoard* m_board;
    sShrikeSettings m_settings;
    uint32_t deviceWord;
    uint32_t m_masterClockHz = 12'000'000;
    uint32_t m_idleVoltageMv = 1100;
    uint8_t m_idleVoltageCode = 6;
    uint16_t driveValue = 4;
    uint16_t moduleBuild = 0xFF;
    uint32_t m_flags = kSkipContinuityDisable | 0x08;

    bool enabled = false;
    bool thermalOff = false;
    bool overheatEvent = false;
    bool protectionMode = false;
    uint32_t protectionCounter = 1;
    bool fresh = true;
    uint8_t outputSelect = 0;
    uint8_t secondarySelect = 0;

    // Shadows of registers 0x28..0x75 and 0xE0..0xE5.
    bool m_shadowValid[78 + 6] = {};
    uint8_t m_shadow[78 + 6] = {};
    // The bus's count of every failed transfer when the shadow was last trusted.
    uint32_t m_busErrors = 0;

    uint8_t m_faults[5] = {};
    uint8_t m_stickyFaults[5] = {};
    uint8_t m_continuityState = 0;
    uint8_t m_continuityStatus = 0;
    uint8_t m_deviceState = 0;
    uint32_t m_pulseCounter = 0xFF;
    uint32_t m_previousPulseCounter = 0xFF;
    uint16_t m_throttle[2] = {};
    uint8_t m_dieReadCounter = 0xFE;

    uint32_t m_maxCurrent[3] = {};  // mA, outputs 0..2
    uint32_t m_calCurrentUa = 0;
    uint32_t m_calWidthUs = 9000;
    bool m_ocelotVariant = false;

    float m_temperature[7];
    float m_ntcHistory[3];               // raw active NTC samples, newest last
    bool m_activeNtcAwaited = true;      // no active NTC sample since the chip's reset
    float m_cutOffNtc = kNoTemperature;  // the module temperature the last read went by
    uint8_t m_otp[80] = {};              // registers 0xB0..0xFF
    uint8_t m_serial[10] = {};
    uint32_t m_spareCurrents[2] = {};  // debug words after the three maxima
    uint32_t m_debugEntry = 0;
    uint32_t m_specConstants[7] = {220, 141'000, 14'882, 7, 200'000, 16'000, 7};
    CWombat* m_wombat = nullptr;
    CQuokka* m_quokka = nullptr;
    uint32_t m_quokkaStatus = 0;
    uint32_t m_quokkaCapacitance = 0;
    int m_wombatStatus = 0;

    // While set, each register write returns only once the chip has taken it (or the bus gave it
    // up): a standby is over when `Standby` returns, so its caller may tell others the light is
    // out.
    bool m_awaitWrites = false;
    CSemaphore m_writeDone;

    sScriptEntry m_script[kScriptEntries];
    sContext m_context{};
    uint32_t requestedCurrent[3] = {};  // uA, outputs 0..2
    ProjectorMode m_mode{};
};

// The seven modes of the default table: dark, four floods, the pattern and the low flood.
extern const ProjectorMode kShrikeDefaultModes[CStrobeShrike::kDefaultModeCount];
