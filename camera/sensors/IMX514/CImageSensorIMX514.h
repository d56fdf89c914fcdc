#pragma once

#include <array>
#include <cstdint>

#include "camera/sensors/IMX414/CImageSensorIMX414.h"
#include "camera/sensors/data/imx514_settings.h"

// The IMX514, the front camera's sensor, a member of the IMX414's family: the family's boot ROM,
// secure boot, register transport, AUX window, gain code and streaming. Its row
// (`imx514::kModel`) gives its id, texts, windows, link rates, power order and frame mask; what
// differs beyond is here: its configuration table (parsed from its setting lists), reset, link
// training, readout window, exposure of the second frame, memory map, defect layout, shading and
// test patterns. A non-provisioned sensor boots its built-in certificate; a provisioned one only
// the host's file.
class CImageSensorIMX514 : public CImageSensorIMX414 {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX514(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, uint64_t channel);

    // The debug entry's command that prints the configuration table: a value shared with the host
    // tools that send it.
    static constexpr uint64_t kConfigTableDump = 0x5140;

    uint32_t IDGet() const override { return 0x514; }
    // Besides the IMX414's commands, kConfigTableDump prints the configuration table.
    uint64_t SpecialFn(uint64_t command, uint64_t a, uint64_t b, uint64_t c) override;
    // Copies the eight setting-list descriptors that the table is parsed from.
    virtual void InitConfigList();
    // Installs the built-in boot lists: the link-training lists, the clock list and the
    // certificate of the module variant; no patches.
    void LoadPatchPointers();
    int Reset() override;
    int InitSettingsSet(uint32_t index) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    int ReadOutSizeSet(bool custom, uint16_t, uint16_t, uint16_t firstRow, uint16_t lastRow,
                       uint16_t rows, bool) override;
    uint32_t MaxIntegrationTimeGet(int config) const override;
    uint32_t SIFRRatioGet() const override { return m_sifrActive ? 1024 : kUnityGain; }
    using CImageSensorIMX414::ExposureWithTotalVUpdate;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                 uint32_t exposure, uint32_t secondExposure) override;
    int ChargePumpFreqConfigSet(uint16_t index) override { return index == 0 ? 0 : 1; }
    int FullLinkTraining() override;
    bool IsBootRequired() const override { return m_provisioned; }

    int NVMDataLoadFromSensor(uint32_t offset, uint32_t size) override;
    int ModuleInfoGet() override;
    void LoadDefectTable();
    // The pixel that pixel `index` of a record of defect list `list` at (column, row) stands for,
    // in the array's coordinates before mirroring; (column, row) itself for a list or an index
    // that adds no such pixel.
    static void GetDerivedDefect(uint8_t list, uint8_t index, uint8_t direction, int16_t column,
                                 int16_t row, int16_t& columnOut, int16_t& rowOut);
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    int TestPatternSet(uint32_t pattern, bool on) override;
    void ReadBlackLevel(int* ev0, int* evm, bool a, bool b, bool c) override;
    void ReadEVMBlackLevel(int* values, bool a, bool b) override;

    // The variant that the chip revision names: 1 KZ, 0 KJ, 0xFF none.
    uint8_t VariantGet() const { return m_variant; }
    // Where the memory's header puts its blocks; 0 before a map was taken.
    struct sMap {
        uint16_t build, colour, secondColour, shading;
    };
    const sMap& MapGet() const { return m_map; }

protected:
    bool BootWithoutSequence(uint64_t state) override;
    void BootReport(uint64_t state, uint64_t start) override;

private:
    // Takes the block offsets from the header; false (and the map as it was) when the header is
    // of another revision or a block would lie outside the memory.
    bool NVMSetMap();
    void ParseSensorConfig();

    std::array<imx514::sConfigSettingList, imx514::kConfigCount> m_settingLists{};
    std::array<sCImageSensorConfig, imx514::kConfigCount> m_table{};
    sMap m_map{};
    bool m_mapValid = false;
    uint8_t m_variant = 0xFF;
    uint8_t m_fuseType = 0;
    uint16_t m_lastReadoutStart = 0xFFFF;
    uint16_t m_lastReadoutEnd = 0xFFFF;
};
