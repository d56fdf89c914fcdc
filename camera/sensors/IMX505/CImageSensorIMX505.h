#pragma once

#include <cstdint>

#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/data/imx505_settings.h"

// The IMX505: the IMX405's 4224 x 3176 array and LPDP link at bus address 0x20, with a module
// memory in the calibration-record format. It runs on the IMX405's driver (register writes, link
// rates, exposure, gain, frame timing, flash, test patterns, temperature); this class holds its row
// (`imx505::kModel`), its power sequence, its configurations and readout windows, its register
// lists, and its module memory: records, lens-shading grid and defect lists.
class CImageSensorIMX505 : public CImageSensorIMX405 {
public:
    static constexpr uint16_t kChipId = imx505::kModel.chipId;
    static constexpr uint8_t kAddress = imx505::kModel.busAddress;
    // The boot argument that carries the module's system-configuration image.
    static constexpr uint32_t kFacCfgBootArg505 = 18;

    // Powers the channel's sensor and answers a driver when an IMX505 with readable module memory
    // answers; else null, with the rails lowered again.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
    // The supplies (entries 3, 2, 0, 1), then the clock line (8) after 5 ms and the shutdown line
    // (9) after 2 more, then 2 ms; and back down in the other order, 2 ms after each line.
    static int PowerOnSequence(const sPowerRailInfo& rails);
    static int PowerOffSequence(const sPowerRailInfo& rails);

    CImageSensorIMX505(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    int PowerOn() override {
        ModulePowerChanged(true);
        return PowerOnSequence(m_rails);
    }
    int PowerOff() override {
        ModulePowerChanged(false);
        return PowerOffSequence(m_rails);
    }
    // 100 to 103 change nothing; the rest as the family's.
    int DbgLevelSet(int level) override;
    int StreamingStop() override;
    int FullLinkTraining() override;

    int ModuleInfoGet() override;
    int InitSettingsSet(uint32_t list) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    uint32_t FineIntegrationGet(int config) const override;
    // In array coordinates.
    void ReadOutOffsetGet(uint16_t* x, uint16_t* y, int config) const override;
    void BinningModeSupportGet(int config, uint32_t* modes) const override {
        *modes = config == 3 || config == 6 ? 3 : 0;
    }
    // The records' camera project and its version; 0 without records.
    int GetProjectID() const override;
    int GetProjectVer() const override;
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override {
        *first = false;
        *second = true;
        *type = kSensorTypeColor;
        *third = false;
    }
    // A fixed-focus module: the focal length its APS record holds.
    float GetFixedPinHoleFocalLength(bool& valid) const override {
        return ApsFixedFocalLength(valid);
    }
    // A fixed ratio while SIFR runs, whatever HDR ratio is applied.
    uint32_t SIFRRatioGet() const override { return m_sifrActive ? kSifrRatio : kUnityGain; }
    // With a skip ratio below 1 the capture side takes SIFR frames as full frames.
    bool SifrFrameQuery() const override { return true; }

    // The module memory: the records' serial number and shading grid, and the defect lists.
    int getSensorSerialNumString() override {
        return CImageSensorIMX343::getSensorSerialNumString();
    }
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    void LoadDefectTable(uint16_t, uint16_t, uint16_t, uint16_t) override;
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;

protected:
    static constexpr uint32_t kSifrRatio = 2048;
    uint8_t MemoryEccChoose(uint32_t header) override;
    void ModuleCalibrationLoad() override;
    const imx405::sReadoutWindow& ReadoutWindowGet(int config) const override;
};
