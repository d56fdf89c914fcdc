#pragma once

#include <optional>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/data/imx403_settings.h"

class CSensorTuningParam;

// The wide camera's sensor on current boards: the IMX343 family run from its own row
// (`imx403::kModel`: configurations, readout windows, fine integration, SIFR configurations, link
// rates), with the operations below, each of which works otherwise than the family's.
class CImageSensorIMX403 : public CImageSensorIMX343 {
public:
    static constexpr uint16_t kChipId = imx403::kModel.chipId;
    static constexpr uint32_t kMemorySize = imx403::kModel.memorySize;

    // Powers the channel's sensor and answers a driver when an IMX403 with readable module memory
    // answers (the K471 boards' variant on those boards); else null, with the rails as they were.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    // The probe of a member that is a row alone (`kRow`, with its register lists in
    // `settings`): the IMX403's probe for the chip id and bus address of that row.
    template <const imx343_family::sModel& kRow>
    static CImageSensor* IsAttachedRow(CSMBusController* bus, const char* name, CObject* parent,
                                       const sSensorModuleDeviceData* moduleData, uint8_t,
                                       uint64_t channel) {
        return Attach(bus, name, parent, moduleData, channel, kRow);
    }

    CImageSensorIMX403(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    // The shading grid follows the record layout's shading revision: 17 x 13 from revision 2,
    // else 15 x 11; the fixed layout holds no table that the driver answers.
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    // The module carries focus: its three flags are set.
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override {
        *first = *second = *third = true;
        *type = kSensorTypeColor;
    }
    // The lists by silicon and module code (the first silicon's two common lists, the second's
    // KJ or KZ), then the link equaliser and `LinkSettingsProgram`.
    int InitSettingsSet(uint32_t list) override;
    // Also sets the whole readout window and the SIFR skip ratio before the thumbnails.
    int ConfigSet(int config) override;
    // Also takes the first agile array and prints the clock and the line and frame times.
    int ConfigUpdate(int config) override;

    // The link rate: by index into the agile array in use, off (-1) or given directly (a word
    // above 4096); the IMX343 has one array and no ALPM control.
    int MipiFreqConfigSet(uint16_t index) override { return LinkRateSet(int32_t{index}); }
    int LinkRateSet(int32_t value);
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override;
    int CurrAgileFreqArraySet(uint16_t index, uint32_t* array, uint32_t count) override;

    // The family's start, named again beside the overload below, which would hide it.
    int StreamingStart() override { return CImageSensorIMX343::StreamingStart(); }
    // Starts with one exposure even on a SIFR configuration, where the IMX343 sets both.
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    // Configuration 0 brackets from a frame of the main clock's lines; the others at their length.
    uint32_t GetMinVSizeForBracketing() const override;
    // Defects are listed against configuration 0's window (`ReadoutPositionGet`).
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    // Where the configuration reads the array: the row's by default.
    virtual const imx403::sReadoutPosition& ReadoutPositionGet(int config) const {
        return m_model.readouts[static_cast<size_t>(config)];
    }
    // The delay is never negative and keeps 21 bits; the flash mode and output stay as they are.
    int FlashOutPulseConfig(float delayUs, float widthUs) override;
    // Degrees Celsius from the 16-bit code at 0x012A, armed by a write to 0x0129.
    float SensorTemperatureReadGet() override;

    // The readout window in row groups of 16; the quiet times are T0 to T7 (0x03B1...) in place
    // of the IMX343's one at 0x0369.
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override;
    uint32_t ComputeQuietTime(uint32_t lines, bool flag) override;
    void UpdateQuietTime() override;

    // The decimation is queued only while the first thumbnail streams; ThumbnailGet answers the
    // decimated size without halving it.
    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;
    void ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                      size_t* height) const override;

    // The quiet times that the last ComputeQuietTime found, T0 to T7.
    const std::array<uint32_t, 8>& QuietTimesGet() const { return m_quietTimes; }

protected:
    // Powers the channel's sensor and builds the driver of `model` when its chip answers at the
    // row's address with readable module memory; else null, with the rails as they were.
    static CImageSensor* Attach(CSMBusController* bus, const char* name, CObject* parent,
                                const sSensorModuleDeviceData* moduleData, uint64_t channel,
                                const imx343_family::sModel& model);
    // A member of the IMX403's kind, run from its row.
    CImageSensorIMX403(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx343_family::sModel& model);

    // The U47 image's parser, or the records (for layouts up to 2) and the sixth fixed layout's.
    void ModuleCalibrationLoad() override;
    // The first two lane levels take the level's code and the other two 2, even for a level out
    // of range; the IMX343 gives all four the code.
    void SetHSOutputReg(uint16_t millivolts) override;
    // The link enable, ALPM and rate words, then reads back the second frame length and the
    // readout rows, and sets the output level. Answers the first read failure.
    int LinkSettingsProgram();
    // Keeps the decimation and gives both thumbnail streams the geometry of `entry`; queues the
    // decimation and releases it (only while the first thumbnail is enabled, where asked).
    int ThumbnailsOf(const sCImageSensorConfig& entry, uint32_t horizontal, uint32_t vertical,
                     bool whileEnabled);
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
