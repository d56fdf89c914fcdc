#pragma once

#include <cstdint>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

class CSMBusController;

// An auxiliary strobe switched by a GPIO line of the camera processor and, on platforms 172 to
// 175, by the strobe line word. Its colour follows a fixed straight line between two
// temperatures.
class CStrobeGecko : public CStrobeDriver {
public:
    static constexpr uint16_t kAddress = 0x1A;

    static CStrobeDriver* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                     unsigned long index);

    CStrobeGecko(const char* name, CObject* parent, CPeripheralBus* bus);

    uint32_t IDGet() const override { return 0xFFC0; }
    int Reset() override;
    int Standby(bool enter) override;
    int PowerOff() override;
    void SetStrobe(uint32_t setting) override;
    void DurationGet(uint32_t* limit, uint32_t* duty) override {
        *limit = 220;
        *duty = 10;
    }
    void LEDTorchControl(uint32_t) override {}
    uint32_t gStrLookup(uint32_t preFlash, uint32_t mainFlash) override;
    uint32_t AdjustMainFlash(uint16_t, uint32_t) override { return 0; }
    void LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* total, uint32_t* cool) override;
    void SetCCT(uint16_t cct, uint32_t value) override;
    void SetLEDType(eFlashLEDType type, uint16_t) override { m_ledType = type; }
    eFlashLEDType GetLEDType() const override { return m_ledType; }
    void GetWhitePointProjector(uint32_t current, float* fill, float* warmShare,
                                eFlashLEDType* type, sPerModuleLEDCalibData* cal) const override;

protected:
    bool GpioSet(bool level) const;
    static uint32_t Platform();
    uint32_t ExternalRatio() const {
        return m_externalFlash.preflashRatio != 0 ? m_externalFlash.preflashRatio : 0x4000;
    }

    uint16_t currentCCT = 5500;
    uint16_t maxCCT = 7000;
    uint16_t minCCT = 2500;
    uint32_t gpioPin = 6;
    uint32_t m_secondValue = 0;
};

// The display used as a flash: it switches the GPIO line on one platform and the strobe line word
// on others, and reports the external flash ratio.
class CStrobeDisplay : public CStrobeGecko {
public:
    static CStrobeDriver* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                     unsigned long index);

    CStrobeDisplay(const char* name, CObject* parent, CPeripheralBus* bus);

    uint32_t IDGet() const override { return 0xD5FA; }
    int Reset() override;
    int Standby(bool enter) override;
    int PowerOff() override;
    void SetStrobe(uint32_t setting) override;
    void DurationGet(uint32_t* limit, uint32_t* duty) override {
        *limit = 0xFFFFFFFF;
        *duty = 10;
    }
    uint32_t gStrLookup(uint32_t preFlash, uint32_t mainFlash) override;
};
