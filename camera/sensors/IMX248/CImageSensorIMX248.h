#pragma once

#include <cstdint>

#include "camera/sensors/IMX229/CImageSensorIMX229.h"

// The IMX248: the IMX229's register map in a single 1296 x 736 configuration at bus address 0x36,
// with no module memory of its own, no power sequence, no defect or shading data and one link
// rate.
class CImageSensorIMX248 final : public CImageSensorIMX229 {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t moduleConfig,
                                    uint64_t channel);

    CImageSensorIMX248(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    uint32_t IDGet() const override { return imx248::kChipId; }
    void InfoGet(sCImageSensorInfo* info) const override;
    int PowerOn() override { return 0; }
    int PowerOff() override { return 0; }
    int InitSettingsSet(uint32_t list) override;
    int ModuleInfoGet() override { return 0; }
    int NVMDataLoadFromSensor(uint32_t, uint32_t) override { return 0; }
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    uint64_t MipiFreqGet(uint16_t index) const override { return index == 0 ? 180'000'000 : 0; }
    uint32_t PixFreqGet(uint16_t index) const override {
        return index == 0 ? imx248::kPixelClock : 0;
    }
    int MipiFreqConfigSet(uint16_t index) override { return index == 0 ? 0 : 1; }
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    int OutputSizeSet(uint16_t, uint16_t) override { return 0; }
    int StartPositionSet(uint16_t, uint16_t) override { return 0; }
    int TestPatternSet(uint32_t pattern, bool enable) override;
    int FlashOutRequest(bool) override { return 0; }
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override {
        return CImageSensor::StaticDefectTableGet(config, info, count, records);
    }
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t*, float*, float*) override { *valid = 0; }
    int getSensorSerialNumString() override { return 1; }
    const sCImageSensorConfig* ContextSensorConfigGet(
        int config, eContextSwitchConfiguration context) const override;
};
