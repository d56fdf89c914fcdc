// A window of a camera module's storage: the bytes from `base` for `size`, read and written at
// offsets from the window's start. An access that reaches outside the window fails as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"

class CNVStorageWindow {
public:
    CNVStorageWindow(CNVStorageEEPROM& storage, uint32_t base, uint32_t size)
        : m_storage(storage), m_base(base), m_size(size) {}

    bool Read(int64_t offset, uint8_t* buffer, size_t length) const {
        return Inside(offset, length) &&
               m_storage.Read(m_base + static_cast<uint32_t>(offset), buffer, length);
    }
    bool Write(int64_t offset, const uint8_t* data, size_t length) {
        return Inside(offset, length) &&
               m_storage.Write(m_base + static_cast<uint32_t>(offset), data, length);
    }
    uint32_t GetSize() const { return m_size; }
    const CNVStorageEEPROM& Storage() const { return m_storage; }

private:
    bool Inside(int64_t offset, size_t length) const {
        return offset >= 0 && static_cast<uint64_t>(offset) <= m_size &&
               length <= m_size - static_cast<uint64_t>(offset);
    }

    CNVStorageEEPROM& m_storage;
    uint32_t m_base;
    uint32_t m_size;
};
