#pragma once

#include <array>
#include <cstdint>

#include "camera/sensors/OV6211/CImageSensorOV6211.h"

// The OV6211 on the paired board: its configuration 0 runs it beside a sibling OV6211 as one
// 800 x 400 picture, in which every register operation is first done on the sibling's bus while
// the sibling is idle. It also keeps the host's register overrides, sent after the common list.
class CImageSensorOV6211K512 final : public CImageSensorOV6211 {
public:
    CImageSensorOV6211K512(const char* name, CObject* parent, CSMBusController* bus,
                           const sSensorModuleDeviceData* moduleData, bool simulated);

    // Code 0 stores an override {register, value & 0xFF}; others are the OV6211's.
    uint64_t SpecialFn(uint64_t code, uint64_t reg, uint64_t value, uint64_t extra) override;
    void SiblingSensorSet(CImageSensor* sensor) override;
    CImageSensor* SiblingSensorGet() const { return m_sibling; }
    int PowerOn() override;
    int PowerOff() override;
    int InitSettingsSet(uint32_t set) override;
    uint64_t MipiFreqGet(uint16_t index) const override { return index == 0 ? 800'000'000 : 0; }
    uint32_t IsValidConfig(int config) override;
    size_t OverrideCountGet() const;

    int RegOneByteUpdate(uint16_t reg, uint8_t value) override;
    int RegOneWordUpdate(uint16_t reg, uint16_t value) override;
    int OneByteUpdateQueue(uint16_t reg, uint8_t value) override;
    int OneWordUpdateQueue(uint16_t reg, uint16_t value) override;
    int TripleBytesUpdateQueue(uint16_t reg, uint32_t value) override;
    int TriggerSMB(bool checkTime, eImageSensorUpdateType type) override;

private:
    // The sibling's bus while this sensor is in the paired configuration and the sibling idles;
    // else null.
    CPeripheralBus* MirrorBus() const;

    CImageSensor* m_sibling = nullptr;
    std::array<sSensorRegister, ov6211::kOverrideCount> m_overrides{};
};
