#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "platform/registers.h"

enum eRegisterBankSelection : uint32_t { kRegisterBank0 = 0, kRegisterBank1 = 1 };

enum eDriverState : uint32_t { kDriverReset = 0, kDriverStandby = 1, kDriverActive = 2 };

// The number by which a device without mapped registers is known: its bus address, as a rule.
struct DeviceId {
    uint64_t value;
};

// The base of every driver. It has a block of registers, two banks of them, or only an id.
// A status is 0 on success. A driver belongs to its owner's task and holds no lock.
class CDeviceDriver : public CObject {
public:
    static constexpr uint32_t kNoId = 0xFFFFFFFF;

    CDeviceDriver(const char* name, CObject* parent, RegisterBlock registers);
    CDeviceDriver(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1);
    CDeviceDriver(const char* name, CObject* parent, DeviceId id);

    using CObject::Info;
    void Info() const override;

    virtual int Reset() = 0;
    virtual int Standby(bool enter) = 0;
    eDriverState DriverStateGet() const { return m_driverState; }

    // The chip's model number.
    virtual uint32_t IDGet() const { return kNoId; }
    uint32_t SecondaryIDGet() const { return kNoId; }
    uint64_t DeviceIdGet() const { return m_id; }

    // The driver's copy of the device's memory.
    uint32_t DataSizeGet() const { return m_dataSize; }
    const uint8_t* DataGet() const { return m_data; }

    // Failed transfers. A probe that finds no device takes its failure back. Safe in an interrupt.
    uint32_t ErrorCountGet() const { return m_errorCount.load(std::memory_order_relaxed); }
    void ErrorCountAdjust(int32_t delta);
    void ErrorCountClear() { m_errorCount.store(0, std::memory_order_relaxed); }
    // Every failure ever counted, whatever was taken back or cleared since: it only grows
    // (wrapping), so a change means a new failure, on whichever device of the bus it was.
    uint32_t FailuresGet() const { return m_failures.load(std::memory_order_relaxed); }

    bool IsRegisterless() const { return m_registerless; }
    RegisterBlock RegisterBaseGet() const { return m_registers; }
    virtual void RegisterBankSelect(eRegisterBankSelection bank);
    eRegisterBankSelection RegisterBankGet() const { return m_bank; }
    // Whether the bank in use lies at the higher address of two.
    bool IsUpperBankActive() const { return m_upperBankActive; }

    // Writes a list of {byte offset, value} pairs of words, in order. `size` is in bytes.
    virtual void RegisterSettingsLoad(const uint32_t* list, size_t size);
    static void RegisterSettingsLoad(RegisterBlock registers, const uint32_t* list, size_t size);

protected:
    uint64_t m_id = kNoId;
    RegisterBlock m_registers;  // of the bank in use
    eDriverState m_driverState = kDriverReset;
    uint8_t* m_data = nullptr;  // owned by the derived driver
    uint32_t m_dataSize = 0;

private:
    RegisterBlock m_banks[2];
    eRegisterBankSelection m_bank = kRegisterBank0;
    bool m_upperBankActive = false;
    bool m_registerless = false;
    std::atomic<uint32_t> m_errorCount = 0;
    std::atomic<uint32_t> m_failures = 0;
};
