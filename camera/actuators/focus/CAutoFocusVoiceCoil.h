#pragma once

// The voice-coil focus drivers: one chip on the sensor's bus that turns a DAC code into coil
// current, and so a lens height. They share the frame of CAutoFocusVoiceCoil, which a row of
// kVoiceCoilChips describes (address, identification, limits, timings); each chip class keeps
// only the words it sends. The AD5816 and ROHM64290 families add a DAC window that gravity moves
// and a software slew rate (CAutoFocusSlewWindow).

#include <cstddef>
#include <cstdint>

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"

class CSMBusController;
struct sCImageSensorInfo;

namespace focus_actuator {

constexpr uint32_t kBusTimeout = 0x7FFFFFFF;
// Any actuator type: the module memory did not say.
constexpr uint16_t kAnyType = 0xFFFF;
constexpr uint8_t kNoRegister = 0xFF;

// How a chip is told apart, built and timed. Delays are nanoseconds, settling microseconds.
struct sVoiceCoilChip {
    const char* className;
    uint32_t id;
    uint8_t address;
    // The module's focus actuator types that the probe accepts; `anyType` skips the check.
    uint16_t types[3];
    uint8_t typeCount;
    bool anyType;
    // The identification read: `idRegister` (kNoRegister for none), `idLength` bytes, compared
    // with `idBytes` when `compareId`.
    uint8_t idRegister;
    uint8_t idLength;
    uint8_t idBytes[2];
    bool compareId;
    uint16_t minPosition;
    uint16_t maxPosition;
    uint16_t standbyStep;
    uint32_t settlingUs;
    // The delays that InfinityToStandby and StandbyToInfinity hand out, and the unit of their
    // getters' (min position / standby step) x unit; a zero unit with a non-zero `delayTotal`
    // gives that constant.
    uint32_t parkDelayNs;
    uint32_t wakeDelayNs;
    uint32_t delayUnitNs;
    uint32_t delayTotalNs;
};

// What a probe passes on: the table row it matched and the bus.
struct sProbe {
    const sVoiceCoilChip* chip;
    CSMBusController* bus;
};

// The slew-rate records that the drivers share: the windowed drivers' one long software step, and
// the stepped drivers' short steps.
void WindowSlewRecord(CAutoFocusSoftwareSlewRateConfigGet* config, bool up);
void SteppedSlewRecord(CAutoFocusSoftwareSlewRateConfigGet* config, bool up);

// The identification read of `chip` on `bus`, after the type check; false declines. A read that
// fails takes its error count back: an absent chip is no bus fault.
bool Identify(const sVoiceCoilChip& chip, CSMBusController* bus, const sCImageSensorInfo* info);

}  // namespace focus_actuator

class CAutoFocusVoiceCoil : public CAutoFocusDevice {
public:
    using sChip = focus_actuator::sVoiceCoilChip;

    CAutoFocusVoiceCoil(const char* name, CObject* parent, const focus_actuator::sProbe& probe);

    uint32_t IDGet() const override { return m_chip.id; }
    int Standby(bool enter) override;
    int MoveToPosition(uint16_t position) override;
    uint32_t SettlingTimeGet() const override { return m_chip.settlingUs; }
    uint32_t InfinityToStandbyDelayGet() const override { return ParkWakeTotal(); }
    uint32_t StandbyToInfinityDelayGet() const override { return ParkWakeTotal(); }

    uint64_t AddressWordGet() const { return m_addressWord; }

protected:
    // The chip's words for a DAC code, for standby and for leaving it; each returns the bus status.
    virtual int DacSend(uint16_t dac) = 0;
    virtual void StandbyEnter() {}
    virtual void StandbyLeave() {}

    // The base's logical-to-DAC map: min + ((max - min + 1) x position) >> 8.
    uint16_t DacFromPosition(uint16_t position) const;
    uint32_t ParkWakeTotal() const;

    // Lowers the DAC by `decrement` a call and sends ParkWordSend, standing by below a step; 1 when
    // parked.
    int ParkStep(uint32_t* delay, uint16_t decrement);
    // Raises the DAC towards the min position (by `increment`, or at once with 0) through
    // WakeWordSend; 1 when there.
    int WakeStep(uint32_t* delay, uint16_t increment);
    virtual void ParkWordSend(uint16_t) {}
    virtual void WakeWordSend(uint16_t) {}

    // A queued write of `length` bytes to `reg` (or none) and its Trigger.
    int RegisterWrite(uint8_t reg, uint32_t value, size_t length);
    int WordWrite(uint32_t value, size_t length) {
        return RegisterWrite(focus_actuator::kNoRegister, value, length);
    }
    // The same bytes, sent at once.
    int SyncWrite(const uint8_t* bytes, size_t length);
    CSMBusController* Bus() const;

    const sChip& m_chip;
    uint64_t m_addressWord = 0;
};

// The factory of each listed class: checks the type and the chip, then builds the driver.
template <typename Driver>
CAutoFocusDevice* VoiceCoilProbe(const focus_actuator::sVoiceCoilChip& chip, CSMBusController* bus,
                                 const char* name, CObject* parent, const sCImageSensorInfo* info) {
    if (!focus_actuator::Identify(chip, bus, info)) {
        return nullptr;
    }
    return new Driver(name, parent, focus_actuator::sProbe{&chip, bus});
}

#define FOCUS_PROBE_DECLARATION                                                                   \
    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent, \
                                        const sCImageSensorInfo* info, unsigned long channel)

class CAutoFocusAD5820 final : public CAutoFocusVoiceCoil {
public:
    using CAutoFocusVoiceCoil::CAutoFocusVoiceCoil;
    FOCUS_PROBE_DECLARATION;

private:
    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
};

class CAutoFocusAD5823 final : public CAutoFocusVoiceCoil {
public:
    using CAutoFocusVoiceCoil::CAutoFocusVoiceCoil;
    FOCUS_PROBE_DECLARATION;
    int Reset() override;
    int InfinityToStandby(uint32_t* delay) override { return ParkStep(delay, m_standbyStep); }
    int StandbyToInfinity(uint32_t* delay) override { return WakeStep(delay, 0); }

private:
    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
    void StandbyLeave() override { Reset(); }
    void ParkWordSend(uint16_t dac) override;
    void WakeWordSend(uint16_t dac) override;
};

class CAutoFocusDW9712 final : public CAutoFocusVoiceCoil {
public:
    using CAutoFocusVoiceCoil::CAutoFocusVoiceCoil;
    FOCUS_PROBE_DECLARATION;
    // Parks two codes a call (the stand-by test stays the step).
    int InfinityToStandby(uint32_t* delay) override { return ParkStep(delay, 2); }
    int StandbyToInfinity(uint32_t* delay) override { return WakeStep(delay, m_standbyStep); }

private:
    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
    void ParkWordSend(uint16_t dac) override;
    void WakeWordSend(uint16_t dac) override { ParkWordSend(dac); }
};

class CAutoFocusDW9717A final : public CAutoFocusVoiceCoil {
public:
    CAutoFocusDW9717A(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    FOCUS_PROBE_DECLARATION;

private:
    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
};

class CAutoFocusDW9718 final : public CAutoFocusVoiceCoil {
public:
    CAutoFocusDW9718(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    FOCUS_PROBE_DECLARATION;
    int Reset() override;
    int InfinityToStandby(uint32_t* delay) override { return ParkStep(delay, m_standbyStep); }
    int StandbyToInfinity(uint32_t* delay) override { return WakeStep(delay, 0); }

private:
    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
    void ParkWordSend(uint16_t dac) override { DacSend(dac); }
    void WakeWordSend(uint16_t dac) override { DacSend(dac); }
};

class CAutoFocusROHM64241 final : public CAutoFocusVoiceCoil {
public:
    using CAutoFocusVoiceCoil::CAutoFocusVoiceCoil;
    ~CAutoFocusROHM64241() override;
    FOCUS_PROBE_DECLARATION;
    int InfinityToStandby(uint32_t* delay) override { return ParkStep(delay, m_standbyStep); }

private:
    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
    void StandbyLeave() override;
    void ParkWordSend(uint16_t dac) override;
};

class CAutoFocusROHM64742 final : public CAutoFocusVoiceCoil {
public:
    using CAutoFocusVoiceCoil::CAutoFocusVoiceCoil;
    FOCUS_PROBE_DECLARATION;
    int InfinityToStandby(uint32_t* delay) override { return ParkStep(delay, m_standbyStep); }
    int StandbyToInfinity(uint32_t* delay) override { return WakeStep(delay, 3); }

private:
    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
    void ParkWordSend(uint16_t dac) override;
    void WakeWordSend(uint16_t dac) override { ParkWordSend(dac); }
};

// A focus chip whose DAC codes run 320..620 and that can hold a fixed position with focus off.
class CAutoFocusSX8750 final : public CAutoFocusVoiceCoil {
public:
    CAutoFocusSX8750(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    ~CAutoFocusSX8750() override;
    FOCUS_PROBE_DECLARATION;

    int Reset() override;
    int FocusEnable(bool enable, uint16_t position) override;
    int InfinityToStandby(uint32_t* delay) override;
    int StandbyToInfinity(uint32_t* delay) override;
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                          bool up) const override;
    // The record of the AD5816 family in place of the chip's own.
    void SlewRecordSelect(bool shared) { m_sharedSlewRecord = shared; }

private:
    static constexpr uint16_t kLow = 320;
    static constexpr uint16_t kHigh = 620;

    int DacSend(uint16_t dac) override;
    void StandbyEnter() override;
    static uint16_t Clamped(uint16_t dac);

    uint16_t m_targetDac = kLow;
    bool m_focusEnabled = true;
    uint16_t m_fixedPosition = kLow;
    bool m_sharedSlewRecord = false;
};

// An actuator moved by charge rather than by a DAC code: each move discharges it completely and
// then charges it for a time that grows with the position. There is no position feedback; the DAC
// codes are bookkeeping for the callers.
class CAutoFocusSTAMFI final : public CAutoFocusVoiceCoil {
public:
    CAutoFocusSTAMFI(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    ~CAutoFocusSTAMFI() override;
    FOCUS_PROBE_DECLARATION;

    int Reset() override;
    int Standby(bool enter) override;
    int MoveToPosition(uint16_t position) override;
    // `fraction` in 1/65536 of a position; it moves the target DAC, not the charge.
    void MoveToPosition(uint16_t position, uint16_t fraction) override;
    int FocusEnable(bool enable, uint16_t position) override;
    int InfinityToStandby(uint32_t* delay) override;
    int StandbyToInfinity(uint32_t* delay) override;
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                          bool up) const override;
    uint16_t TargetDacGet() const { return m_targetDac; }

    // Both take a pulse value `a` and a duration `b` in microseconds.
    void Discharge(uint32_t a, uint32_t b) { Pulse(a, b, false); }
    void Charge(uint32_t a, uint32_t b) { Pulse(a, b, true); }

private:
    int DacSend(uint16_t) override { return 0; }
    void Pulse(uint32_t a, uint32_t b, bool charge);
    int RegisterRead(uint8_t reg);

    uint16_t m_targetDac = 0;
    bool m_focusEnabled = true;
    uint16_t m_fixedPosition = 0;
};

// The AD5816 and ROHM64290 families: the focus limits with a margin for gravity, a DAC window
// inside them that follows the gravity along the optical axis, and moves near the ends slowed in
// software.
class CAutoFocusSlewWindow : public CAutoFocusVoiceCoil {
public:
    CAutoFocusSlewWindow(const char* name, CObject* parent, const focus_actuator::sProbe& probe);

    using CAutoFocusVoiceCoil::Info;
    void Info() const override;
    int MoveToPosition(uint16_t position) override;
    void MoveToPosition(uint16_t position, uint16_t second) override;
    void FocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void NativeFocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                          bool up) const override;
    int UpdateZGravity(float gravityZ, bool apply) override;
    int GetNominalEFL() override { return kNominalEfl; }
    void GetHyperFocalObjectDistance(int efl, float* aperture, int* distance) override;

    virtual uint16_t applyAFDACLimits(uint16_t dac) const;
    virtual int MoveToDac(uint16_t dac) = 0;
    virtual void SoftwareSlewRateControl(uint16_t position);

    uint16_t DacWindowLowGet() const { return m_windowLow; }
    uint16_t DacWindowHighGet() const { return m_windowHigh; }

protected:
    static constexpr int32_t kNominalEfl = 216268;  // 3.3 mm, 16 fractional bits
    static constexpr float kApertureBlur = 0.005376f;

    // The module constants of the variants that name their sensor.
    void ModuleConstantsSet(bool dacLimiting);
    // Where gravity puts the window; the DAC it leaves the lens at.
    virtual uint16_t GravityDacGet() const { return applyAFDACLimits(m_currentDac); }
    void InfoExtra() const;
    int DacSend(uint16_t dac) override { return MoveToDac(dac); }

    uint16_t m_marginLow = 0;
    uint16_t m_marginHigh = 0;
    uint16_t m_windowLow = 0;
    uint16_t m_windowHigh = 0;
    float m_lastGravityZ = 0;
    uint16_t m_margin = 0;  // DAC codes of 40 um of travel, when limiting
};

class CAutoFocusAD5816 : public CAutoFocusSlewWindow {
public:
    CAutoFocusAD5816(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    FOCUS_PROBE_DECLARATION;

    int Reset() override;
    int InfinityToStandby(uint32_t* delay) override;
    int StandbyToInfinity(uint32_t* delay) override;
    int MoveToDac(uint16_t dac) override;
    uint8_t ChipRevisionGet() const { return m_revision; }

protected:
    void StandbyEnter() override;

    uint8_t m_revision = 0;
    uint16_t m_parkDac = 0;
};

class CAutoFocusAD5816IMX149 final : public CAutoFocusAD5816 {
public:
    CAutoFocusAD5816IMX149(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    FOCUS_PROBE_DECLARATION;
};

class CAutoFocusAD5816OV5690 final : public CAutoFocusAD5816 {
public:
    CAutoFocusAD5816OV5690(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    FOCUS_PROBE_DECLARATION;
};

class CAutoFocusROHM64290 : public CAutoFocusSlewWindow {
public:
    CAutoFocusROHM64290(const char* name, CObject* parent, const focus_actuator::sProbe& probe);
    ~CAutoFocusROHM64290() override;

    using CAutoFocusSlewWindow::Info;
    void Info() const override;
    int InfinityToStandby(uint32_t* delay) override;
    int StandbyToInfinity(uint32_t* delay) override;
    int FocusISRCEnableSet(bool on) override;
    int MoveToDac(uint16_t dac) override;
    void SoftwareSlewRateControl(uint16_t position) override;
    uint16_t CommandedDacGet() const { return m_commandedDac; }

protected:
    uint16_t GravityDacGet() const override { return applyAFDACLimits(m_commandedDac); }
    void StandbyEnter() override;
    void StandbyLeave() override;

    uint8_t m_enableISRC = 0;
    uint32_t m_modeSelect = 0;
    uint16_t m_commandedDac = 0;
};

class CAutoFocusROHM64290IMX149 final : public CAutoFocusROHM64290 {
public:
    CAutoFocusROHM64290IMX149(const char* name, CObject* parent,
                              const focus_actuator::sProbe& probe);
    FOCUS_PROBE_DECLARATION;
};

class CAutoFocusROHM64290OV5690 final : public CAutoFocusROHM64290 {
public:
    CAutoFocusROHM64290OV5690(const char* name, CObject* parent,
                              const focus_actuator::sProbe& probe);
    FOCUS_PROBE_DECLARATION;
};

#undef FOCUS_PROBE_DECLARATION
