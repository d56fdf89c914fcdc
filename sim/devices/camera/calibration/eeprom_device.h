// A module EEPROM on the camera's I2C bus: a two-byte address, then data, both directions
// advancing the address. Reads or writes past the end are not acknowledged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::calibration {

class EepromDevice final : public sim::camera::I2cDevice {
public:
    EepromDevice(size_t size, bool lowAddressByteFirst)
        : m_bytes(size, 0xFF), m_lowFirst(lowAddressByteFirst) {}

    bool Write(std::span<const uint8_t> bytes) override {
        if (bytes.size() < 2)
            return false;
        const size_t address = m_lowFirst ? (bytes[0] | bytes[1] << 8) : (bytes[0] << 8 | bytes[1]);
        const std::span<const uint8_t> data = bytes.subspan(2);
        if (address + data.size() > m_bytes.size() || address >= m_bytes.size())
            return false;
        std::copy(data.begin(), data.end(), m_bytes.begin() + address);
        m_pointer = address + data.size();
        m_transfers.push_back({address, bytes.size() - 2});
        return true;
    }
    bool Read(std::span<uint8_t> bytes) override {
        if (m_pointer + bytes.size() > m_bytes.size())
            return false;
        std::copy_n(m_bytes.begin() + m_pointer, bytes.size(), bytes.begin());
        m_transfers.back().length = bytes.size();
        m_pointer += bytes.size();
        return true;
    }

    std::vector<uint8_t>& Bytes() { return m_bytes; }
    // Each addressed transfer: its address and the bytes that followed.
    struct Transfer {
        size_t address;
        size_t length;
    };
    const std::vector<Transfer>& Transfers() const { return m_transfers; }

private:
    std::vector<uint8_t> m_bytes;
    bool m_lowFirst;
    size_t m_pointer = 0;
    std::vector<Transfer> m_transfers;
};

}  // namespace sim::calibration
