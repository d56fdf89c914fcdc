// The display's ambient-light calibration record of a camera module's storage: the storage it is
// read from, its id and its length, which the storage's layout gives.
#pragma once

#include <cstdint>

#include "camera/bases/CDeviceDriver.h"

class CNVStorageEEPROM;

class CDispAlsCal final : public CDeviceDriver {
public:
    static constexpr uint32_t kId = 0x20E;

    CDispAlsCal(const char* name, CObject* parent, CNVStorageEEPROM* storage, uint32_t length)
        : CDeviceDriver(name, parent, DeviceId{kId}), m_storage(storage), m_length(length) {}

    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    uint32_t IDGet() const override { return kId; }
    CNVStorageEEPROM* StorageGet() const { return m_storage; }
    uint32_t LengthGet() const { return m_length; }

private:
    CNVStorageEEPROM* m_storage;
    uint32_t m_length;
};
