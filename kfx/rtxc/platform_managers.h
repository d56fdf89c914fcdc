#pragma once

// Lumen's interrupt controller, doorbells, shared registers, processor timers and the
// inter-processor token.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CISRManager.h"
#include "kfx/core/shared_registers.h"
#include "platform/registers.h"

namespace lumen {

inline constexpr uint64_t kInterruptControllerBase = 0x2'2B40'0000;
inline constexpr uint64_t kDoorbellBlockBase = 0x2'2BAE'4000;
inline constexpr uint64_t kSharedRegistersBase = 0x2'2BAE'4100;
inline constexpr uint64_t kExternalPadsBase = 0x2'2BAE'8000;
inline constexpr uint64_t kClockRegister = 0x2'2B16'0020;
inline constexpr uint64_t kCoprocessorControl = 0x2'2B14'0008;

// Interrupt sources.
inline constexpr int kSourceDoorbell0 = 4;  // host doorbells 0 to 3: sources 4 to 7
inline constexpr int kSourceStatus0 = 8;    // status words 0 to 5: sources 8 to 13
inline constexpr int kSourcePhysicalTimer = 105;
inline constexpr int kSourceVirtualTimer = 106;
inline constexpr int kSourceIpi0 = 107;  // inter-processor interrupts 0 to 3: 107 to 110

}  // namespace lumen

class CPlatformISRManager : public CISRManager {
public:
    CPlatformISRManager(const char* name, CObject* parent);
    ~CPlatformISRManager() override;
    void Info() const override;

    // The controller set-up; on resume the saved masks come back.
    void Init(bool resume);
    void SaveIntMask();
    void Mask(int source) override;
    void Unmask(int source) override;
    void SetExtIntSource(int pad) override;
    void SetExtIntMode(int line, eExternalInterruptTriggerMode mode) override;
    void ExtIntMask(int line) override;
    void ExtIntUnmask(int line) override;
    void ServiceRoutine() override;

    // The core-dump request handler of doorbell 0, installed by the environment.
    static constinit CISRManagerBase::Handler coreDumpHandler;
    static constinit void* coreDumpArgument;

private:
    void MaskAll();
    void InitRegisters();

    RegisterBlock m_controller{lumen::kInterruptControllerBase};
    uint32_t m_reserved[3] = {0, 0xF, 0x3FF};
    uint32_t m_externalPad = 0x3FFFC;  // none
    uint32_t m_savedMasks[4] = {};
};

class CPlatformIPIManager : public CIPIManager {
public:
    CPlatformIPIManager(const char* name, CObject* parent, bool hostMode);
    void Set(unsigned bit) override;
    void Clear(unsigned bit) override;
    uint32_t Pending(unsigned) override { return 0; }

private:
    RegisterBlock m_block{lumen::kDoorbellBlockBase};
    Register32 m_set;
    Register32 m_clear;
};

// The eight registers shared with the host, beside the doorbells.
class CPlatformGPIOManager : public CSharedRegisterGPIOManager {
public:
    CPlatformGPIOManager(const char* name, CObject* parent)
        : CSharedRegisterGPIOManager(name, parent, lumen::kSharedRegistersBase, 8) {}
};

// One of the processor's two generic timers through the interrupt controller.
class CPlatformTimerManager : public CTimerManager {
public:
    CPlatformTimerManager(const char* name, CObject* parent, uint32_t minPeriod, uint32_t maxPeriod,
                          int source, bool kernelTick);
    ~CPlatformTimerManager() override;
    void Info() const override;

    // The clock of both timers in Hz; the environment sets it from the clock register.
    static constinit uint64_t timerClock;

protected:
    void HWReset() override;
    void HWStart() override;
    void HWStop() override;
    void HWClearIRQ() override;
    uint32_t CountInISRGet() override { return CountGet(); }
    uint32_t CountGet() override;
    uint64_t CountsToMs(uint64_t counts) override;

private:
    void Reload();
    uint32_t ValueRead() const;
    void ValueWrite(uint32_t ticks) const;
    void ControlWrite(uint32_t control) const;

    RegisterBlock m_controller;
    uint32_t m_reload = 1;
    uint32_t m_step = 0;
    bool m_virtual;
};
