#pragma once

// Neuron's platform managers: the eight registers shared with the host, the doorbells between the
// two, the framework's interrupt numbers on the kit's interrupt sources, and the timer managers,
// which drive no hardware timer on the kit.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CISRManager.h"
#include "kfx/core/shared_registers.h"
#include "kit/devices/timer.h"
#include "kit/kernel/interrupt.h"
#include "platform/registers.h"

namespace neuron_platform {

// The control block of the accelerator's subsystem: the chip word, the registers shared with the
// host and the doorbells.
inline constexpr uint64_t kControlBase = 0x2'6B84'0000;
inline constexpr uint64_t kSharedRegisters = kControlBase + 0x50;
inline constexpr uint64_t kDoorbellClear = kControlBase + 0x8000;  // reads the pending bits
inline constexpr uint64_t kDoorbellRing = kControlBase + 0xC000;
// The coprocessor wrapper: the kit's interrupt controller and the platform device.
inline constexpr uint64_t kWrapperBase = 0x2'6B40'0000;
inline constexpr uint64_t kWrapperSize = 0x5C000;
inline constexpr uint64_t kInterruptMaskSet = kWrapperBase + 0xA00;
inline constexpr uint64_t kInterruptMaskClear = kWrapperBase + 0xA80;
inline constexpr uint64_t kCoreWrapperBase = 0x2'6B00'0000;
// The level-2 cache's error registers, 64 bits each.
inline constexpr uint64_t kL2CacheErrors = 0x2'6B14'0008;

// Framework interrupt numbers.
inline constexpr int kDoorbellLine = 17;          // the kit line of the host's doorbells
inline constexpr int kFirstDoorbellSource = 111;  // doorbell n is number 111 + n
inline constexpr int kDoorbells = 32;
inline constexpr int kLastSource = 142;

}  // namespace neuron_platform

class CPlatformISRManager : public CISRManager {
public:
    // Five lines of 32 numbers: enough for the doorbells' numbers up to 142.
    static constexpr int kLines = 5;

    CPlatformISRManager(const char* name, CObject* parent);
    ~CPlatformISRManager() override;
    void Info() const override;

    void Mask(int number) override;
    void Unmask(int number) override;
    // The kit handler of every source the manager enables, with the number it was enabled for.
    void ServiceRoutineOf(uint64_t number);

    // Keeps the controller's masks across a hibernation and gives them back after it.
    void SaveIntMask();
    void Init(bool restore);

    struct sKitSource {
        PLX_interrupt_spec spec;  // PLX_NO_INTERRUPT when the number has none
        uint64_t argument;
    };
    // The kit source of a framework number.
    static sKitSource KitSource(int number);

    static constinit CPlatformISRManager* platformInstance;

private:
    uint32_t m_savedMasks[4] = {};
};

// The kit's handler for every source that the framework enables.
extern "C" void irqc(void* argument);

class CPlatformIPIManager : public CIPIManager {
public:
    CPlatformIPIManager(const char* name, CObject* parent, bool hostMode);
    void Set(unsigned bit) override;
    void Clear(unsigned bit) override;
    uint32_t Pending(unsigned) override { return 0; }

private:
    uint64_t m_set;
    uint64_t m_clear;
};

// The eight registers shared with the host, in the subsystem's control block.
class CPlatformGPIOManager : public CSharedRegisterGPIOManager {
public:
    static constexpr size_t kRegisters = 8;
    CPlatformGPIOManager(const char* name, CObject* parent)
        : CSharedRegisterGPIOManager(name, parent, neuron_platform::kSharedRegisters, kRegisters) {}
};

// A timer manager of the kit: its periodic work would run as a kit timer call. Neuron starts
// none; the managers report themselves, can be stopped and give the time-base count.
class CPlatformTimerManager : public CTimerManager {
public:
    CPlatformTimerManager(const char* name, CObject* parent, uint32_t minPeriod, uint32_t maxPeriod,
                          int source, bool kernelTick);
    ~CPlatformTimerManager() override;
    void Info() const override;

    // The time base's raw ticks.
    static uint64_t TimebaseCount();

protected:
    void HWReset() override {}
    void HWStart() override;
    void HWStop() override;
    void HWClearIRQ() override {}
    uint32_t CountInISRGet() override { return CountGet(); }
    uint32_t CountGet() override { return static_cast<uint32_t>(TimebaseCount()); }
    uint64_t CountsToMs(uint64_t counts) override;

private:
    static void Expired(void* manager);
    _plx_timer_call m_call;
};

// A sampling check over every stride-th 32-bit word: the exclusive or of those words, folded
// into 16 bits. `count` is reduced to what the length holds, and written back.
uint32_t CRC16Light(const uint32_t* words, uint64_t length, uint64_t& count, uint32_t stride);
