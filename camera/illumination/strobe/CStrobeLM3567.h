#pragma once

#include <cstdint>

#include "camera/illumination/strobe/CStrobeLedFlash.h"

class CSMBusController;

// The LED flash of one LM3567 four-output chip: outputs 1 and 2 carry the cool LED and are
// programmed alike, outputs 3 and 4 the warm LED.
class CStrobeLM3567 : public CStrobeLedFlash {
public:
    static constexpr uint16_t kAddress = 0x65;

    static CStrobeDriver* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                     unsigned long index);

    CStrobeLM3567(const char* name, CObject* parent, CPeripheralBus* bus, uint8_t revision);

    void Info() const override;
    uint32_t IDGet() const override { return 0x3567; }
    int Reset() override;
    int Standby(bool enter) override;
    int PowerOn() override;
    int PowerOff() override;
    // Whether the chip has been set up since its own power-on reset.
    bool IsPowerOn() const override;
    void SetTorch(uint32_t pair) override;
    void SetPreFlash(uint32_t pair) override;
    void SetStrobe(uint32_t pair) override;
    void DurationGet(uint32_t* limit, uint32_t* duty) override {
        *limit = 150;
        *duty = 10;
    }
    void LEDIndicatorContrl(uint16_t, uint8_t, uint8_t) override { Reset(); }
    void LEDTorchControl(uint32_t level) override;
    void LEDIndividualFlashlightControl(uint32_t levels) override;
    void LEDTorchCurrentsGet(uint16_t* cool, uint16_t* warm) override;
    uint32_t StrobeNTCStatusGet() override;
    int LEDPreFlashCurrentLimitSet(uint16_t which, uint16_t value) override;
    int LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value) override;
    int LEDTorchCurrentLimitSet(uint16_t which, uint16_t value) override;
    int LEDFlashlightCurrentLimitSet(uint16_t which, uint16_t value) override;
    // Brings the NTC, mode base and IVFM registers in line with the board and the overrides.
    void UpdateStrobeOverrides();

    // Codes of currents in mA: 0xFF above the range; torch codes of currents below 0.525 mA and
    // flash codes below 7.325 mA are 0.
    static uint32_t TorchCode(double mA);
    static uint32_t FlashCode(double mA);

    uint32_t TorchPairGet() const { return torchPair; }
    uint32_t IvfmTripsGet() const { return m_ivfmTrips; }

protected:
    void ColorModeMixture(uint16_t percent) override;
    void ColorModeTorchPair(uint16_t pair) override;
    void ActivePairsChanged() override;
    void ColorTableLoaded() override { torchPair = lastPrePair; }
    uint32_t CurrentMultiplier() const override { return 2; }

private:
    void ProgramTorch(uint16_t codes, uint8_t mode);
    bool InternalFlashEnabled();

    uint8_t m_revision;
    uint32_t m_chipCount = 1;
    uint32_t torchPair = 0;
    uint8_t modeBase = 0x50;
    uint16_t torchCodes = 0;
    bool groupOn[2] = {};  // cool, warm
    uint32_t m_ivfmTrips = 0;
};
