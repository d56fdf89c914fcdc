#pragma once

#include <array>

#include "camera/bases/CDeviceDriverPeripheral.h"

class CSMBusController;

// The KRAV chip at I2C address 0x40: the positive supply (output 4) and the negative SPAD bias
// (output 5) of the time-of-flight illumination.
class CCD3710 final : public CDeviceDriverPeripheral {
public:
    static constexpr uint16_t kAddress = 0x40;

    CCD3710(const char* name, CObject* parent, CSMBusController* bus);

    int Reset() override;
    int Standby(bool) override { return 0; }
    // 0: prints the faults and outputs; 0xDAC: resets the chip.
    uint64_t SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) override;
    // 1 when set; 0 for another output or a failed write.
    int SetVoutLevel(uint32_t output, float millivolts);

    static uint8_t PositiveCode(float millivolts, uint8_t maximum);
    static uint16_t NegativeCode(float millivolts, uint16_t maximum);

private:
    // Raises the VNEG code to `endCode` in steps, a step each 10 ms, while the chip reports no
    // fault and the transmitter's line stays high.
    void VnegRamp(uint32_t endCode, uint32_t step, bool preset, uint32_t presetCode);
    int ReadRegister(uint8_t reg, uint8_t* data, size_t length);
    int WriteRegister(uint8_t reg, const uint8_t* data, size_t length);

    CSMBusController* m_smb;
    uint8_t m_vposMax = 0;
    uint8_t m_vposCode = 0;
    float m_vposLevel = 0;
    std::array<uint8_t, 2> m_vnegMax{};
    std::array<uint8_t, 2> m_vnegSetting{};
    uint8_t m_enables = 0;
    float m_vnegLevel = 0;
};
