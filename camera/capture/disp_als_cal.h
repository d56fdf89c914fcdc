// The display's ambient-light calibration record of a camera module's storage: a window of the
// storage from byte 526, its length given by the storage's layout, with its id. It is read and
// written at offsets from the record's start; an access that reaches outside it fails whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/bases/CDeviceDriver.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/EEPROM/CNVStorageWindow.h"

class CDispAlsCal final : public CDeviceDriver {
public:
    static constexpr uint32_t kId = 0x20E;
    static constexpr uint32_t kBase = 526;

    CDispAlsCal(const char* name, CObject* parent, CNVStorageEEPROM* storage, uint32_t length)
        : CDeviceDriver(name, parent, DeviceId{kId}), m_storage(storage), m_length(length) {}

    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    uint32_t IDGet() const override { return kId; }
    CNVStorageEEPROM* StorageGet() const { return m_storage; }
    // The record's length, which is the window's size.
    uint32_t LengthGet() const { return m_length; }
    uint32_t GetSize() const { return m_length; }
    bool Read(int64_t offset, uint8_t* buffer, size_t length) const {
        return m_storage &&
               CNVStorageWindow(*m_storage, kBase, m_length).Read(offset, buffer, length);
    }
    bool Write(int64_t offset, const uint8_t* data, size_t length) {
        return m_storage &&
               CNVStorageWindow(*m_storage, kBase, m_length).Write(offset, data, length);
    }

private:
    CNVStorageEEPROM* m_storage;
    uint32_t m_length;
};
