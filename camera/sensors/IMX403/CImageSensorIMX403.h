#pragma once

#include <optional>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/data/imx403_settings.h"

class CSensorTuningParam;

// The wide camera's sensor on current boards: the IMX343 family with its own row (`imx403::kModel`)
// and its own register lists, link-rate control, readout windows and quiet times.
class CImageSensorIMX403 : public CImageSensorIMX343 {
public:
    static constexpr uint16_t kChipId = imx403::kModel.chipId;
    static constexpr uint32_t kMemorySize = imx403::kModel.memorySize;

    // Powers the channel's sensor and answers a driver when an IMX403 with readable module memory
    // answers; else null, with the rails as they were.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX403(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    // The 17 x 13 grid for the record layout's later shading records, else the 15 x 11 one; the
    // fixed layout holds no table that the driver answers.
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    int InitSettingsSet(uint32_t list) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;

    int MipiFreqConfigSet(uint16_t index) override { return LinkRateSet(int32_t{index}); }
    // -1 switches the link-rate control off; a word above 4096 is a rate given directly.
    int LinkRateSet(int32_t value);
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t) const override { return 2 * CurrentConfig().pixelClock; }
    int CurrAgileFreqArraySet(uint16_t index, uint32_t* array, uint32_t count) override;

    uint32_t FineIntegrationGet(int config) const override;
    int StreamingStart() override { return CImageSensorIMX343::StreamingStart(); }
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    uint32_t OffsetForSifrRDHeightGet() const override { return 185; }
    uint32_t GetMinVSizeForBracketing() const override;
    bool IsSifrOnGet(int config) const override { return config == 1 || config == 7; }
    uint32_t SifrBinningFactorGet(int) const override { return 1; }
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;
    int SetBinningMode(eImageSensorBinningType mode) override {
        return mode == 1 || mode == 2 ? 0 : 1;
    }
    void BinningModeSupportGet(int config, uint32_t* modes) const override {
        *modes = ConfigGet(config)->IsBinned() ? 3 : 0;
    }
    int BlackLevelClampEnable(bool) override { return 0; }
    int ExtBaseCalDataSet(sExtBaseCalData*) override { return 0; }
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    // Where the configuration reads the array.
    virtual const imx403::sReadoutPosition& ReadoutPositionGet(int config) const;
    int FlashOutPulseConfig(float delayUs, float widthUs) override;
    // Degrees Celsius from the 16-bit code at 0x012A.
    float SensorTemperatureReadGet() override;

    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override;
    uint32_t ComputeQuietTime(uint32_t lines, bool flag) override;
    void UpdateSifrQuietTime() override { m_quietTimeUpdate = true; }
    void UpdateQuietTime() override;

    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;
    void ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                      size_t* height) const override;

    // The quiet times that the last ComputeQuietTime found, T0 to T7.
    const std::array<uint32_t, 8>& QuietTimesGet() const { return m_quietTimes; }

protected:
    // A member of the IMX403's kind, run from its row.
    CImageSensorIMX403(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx343_family::sModel& model);

    // The U47 image's parser, or the records (for layouts up to 2) and the sixth fixed layout's.
    void ModuleCalibrationLoad() override;
    void SetHSOutputReg(uint16_t millivolts) override;
    // The link enable, ALPM and rate words, then reads back the second frame length and the
    // readout rows, and sets the output level. Answers the first read failure.
    int LinkSettingsProgram();
    // Keeps the decimation and gives both thumbnail streams the geometry of `entry`; queues the
    // decimation and releases it (only while the first thumbnail is enabled, where asked).
    int ThumbnailsOf(const sCImageSensorConfig& entry, uint32_t horizontal, uint32_t vertical,
                     bool whileEnabled);
    // The fixed layout's focus limits are stored as read, and its configuration code is not the
    // module's build word.
    bool FocusLimitsOffset() const override { return false; }
    bool FixedLayoutBuildCode() const override { return false; }
    // Reads the 16-bit temperature code while frames stream.
    virtual int StreamingTemperatureRead(uint32_t* code);

    static constexpr uint8_t kNotSet = 0xFF;
    uint16_t m_agileArrays = 2;
    int32_t m_linkRateIndex = 0;
    uint32_t m_linkRateOverride = 0;
    uint8_t m_alpmControl = kNotSet;
    uint8_t m_frequencyTrigger = kNotSet;
    std::array<uint32_t, 8> m_quietTimes{};
};
