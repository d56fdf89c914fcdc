#pragma once

#include <cstdint>

#include "camera/illumination/strobe/CStrobeLedFlash.h"

class CSMBusController;

// The LED flash of one or two LM3566 chips, each feeding a cool LED (output 1) and a warm LED
// (output 2). The second chip, on a bus of its own, is programmed with the first chip's values.
class CStrobeLM3566 : public CStrobeLedFlash {
public:
    static constexpr uint16_t kAddress = 0x63;
    static constexpr uint16_t kSecondAddress = 0x67;

    static CStrobeDriver* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                     unsigned long index);

    CStrobeLM3566(const char* name, CObject* parent, unsigned long index, CPeripheralBus* bus);

    void Info() const override;
    uint32_t IDGet() const override { return 0x3566; }
    int Reset() override;
    int Standby(bool enter) override;
    int PowerOn() override;
    int PowerOff() override;
    bool IsPowerOn() const override { return powerOn; }
    void SetTorch(uint32_t pair) override;
    void SetPreFlash(uint32_t pair) override;
    void SetStrobe(uint32_t pair) override;
    void DurationGet(uint32_t* limit, uint32_t* duty) override {
        *limit = 350;
        *duty = 10;
    }
    void LEDIndicatorContrl(uint16_t, uint8_t, uint8_t) override { Reset(); }
    void LEDTorchControl(uint32_t level) override;
    void LEDIndividualFlashlightControl(uint32_t levels) override;
    void LEDTorchCurrentsGet(uint16_t* led1, uint16_t* led2) override;
    uint32_t StrobeNTCStatusGet() override;
    int LEDPreFlashCurrentLimitSet(uint16_t which, uint16_t value) override;
    int LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value) override;
    int LEDTorchCurrentLimitSet(uint16_t which, uint16_t value) override;
    int LEDFlashlightCurrentLimitSet(uint16_t which, uint16_t value) override;

    // The NTC byte of a board NTC voltage, before any override.
    static uint8_t GetTEMPRegSettingVal(uint32_t ntcMv, bool ntcEnable, uint32_t platform);
    // The torch code of a current: 0 below 1 mA, 127 above 179 mA.
    static uint32_t TorchCode(float mA);
    // The flash code of a current in A: 0 below 10.9 mA, 127 above 1.5 A.
    static uint32_t FlashCode(double amperes);

    bool SecondChipPresent() const { return strobe2Bus != nullptr; }
    uint32_t DriverCountGet() const { return numDrivers; }
    uint16_t TorchLevelGet() const { return torchLevel; }
    unsigned long ConnectivityIndexGet() const { return m_index; }

protected:
    void ColorModeMixture(uint16_t percent) override;
    void ColorModeTorchPair(uint16_t pair) override;
    void ColorModeUnknown(uint8_t mode) override;
    uint32_t CurrentMultiplier() const override { return numDrivers; }

private:
    // The mode register's torch base: NTC monitoring adds 0x10.
    uint8_t TorchMode(uint8_t ledBits) const { return (m_enableFlag ? 0x18 : 0x08) | ledBits; }
    uint8_t IvfmFromBoard() const;
    void IvfmRefresh(const char* operation);
    uint8_t NtcWithOverride(uint8_t ntc, bool log) const;
    // Register writes to the first chip and, when present, the second.
    void WriteBoth(uint8_t reg, uint32_t value, size_t length = 1);
    void WriteTorchRegisters(CPeripheralBus* bus, uint16_t device, uint16_t pair, uint8_t mode,
                             uint8_t ntc, bool second, bool preFlash);
    uint16_t FlagsRead(CPeripheralBus* bus, uint16_t device);

    CPeripheralBus* strobe2Bus = nullptr;
    uint32_t numDrivers = 1;
    uint8_t strobe2Address = kSecondAddress;
    uint16_t torchCodes1 = 0;
    uint16_t torchCodes2 = 0;
    bool flashlightOn[4] = {};
    uint8_t ntcReg = 0;
    uint8_t ivfmReg = 0;
    unsigned long m_index;
};
