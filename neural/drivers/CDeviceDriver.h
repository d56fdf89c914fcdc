#pragma once

// The base of every hardware driver of Neuron: a framework object that holds the register base of
// the block it drives.

#include <cstdint>

#include "kfx/core/CObject.h"
#include "platform/registers.h"

class CDeviceDriver : public CObject {
public:
    static constexpr uint64_t kNoId = ~uint64_t{0};

    CDeviceDriver(const char* name, CObject* parent, uint64_t registerBase);
    ~CDeviceDriver() override = default;
    void Info() const override;

    virtual int Open() { return -1; }
    virtual int Close() { return -1; }
    virtual uint32_t Counter() const { return m_counter; }
    virtual void CounterAdd(uint32_t n) { m_counter += n; }
    virtual uint64_t RegisterBase() const { return m_registerBase; }
    virtual int Reset() = 0;
    virtual int Standby(bool flag) = 0;
    virtual uint32_t Status() const { return m_status; }
    // A run of (offset, value) pairs, `length` bytes, each value written at base + offset.
    virtual void RegisterSettingsLoad(const uint32_t* list, uint32_t length);

    uint64_t DeviceId() const { return m_deviceId; }
    void DeviceIdSet(uint64_t id) { m_deviceId = id; }

protected:
    RegisterBlock Registers() const { return RegisterBlock(m_registerBase); }

    uint64_t m_deviceId = kNoId;
    uint64_t m_registerBase;
    uint32_t m_status = 0;
    uint32_t m_counter = 0;
};
