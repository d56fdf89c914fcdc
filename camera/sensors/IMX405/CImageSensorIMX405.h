#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/data/imx405_settings.h"

// The IMX405: a 4224 x 3176 sensor on an LPDP link, with a 6144-byte module memory of a fixed
// layout inside the sensor. It shares the IMX343 family's register map, module-memory reader, AUX
// window, exposure and gain code; this class holds its row (`imx405::kModel`), its register lists,
// its link-rate control and training, its readout windows and row timing, its module-memory
// layout (module information, lens shading, defects) and its test patterns and flash output.
class CImageSensorIMX405 : public CImageSensorIMX343 {
public:
    static constexpr uint16_t kChipId = imx405::kModel.chipId;
    static constexpr uint32_t kMemorySize = imx405::kModel.memorySize;
    // The link-rate control: never configured, on, off.
    static constexpr uint8_t kLinkRateUnset = 0xFF;

    // Powers the channel's sensor and answers a driver when an IMX405 with readable module memory
    // answers; else null, with the rails lowered again.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
    // The supplies (entries 3, 2, 0, 1), 2 ms, then the clock and shutdown lines (8, 9), 5 ms; and
    // back down in the other order.
    static int PowerOnSequence(const sPowerRailInfo& rails);
    static int PowerOffSequence(const sPowerRailInfo& rails);

    CImageSensorIMX405(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    int PowerOn() override {
        ModulePowerChanged(true);
        return PowerOnSequence(m_rails);
    }
    int PowerOff() override {
        ModulePowerChanged(false);
        return PowerOffSequence(m_rails);
    }
    int Reset() override;
    int Standby(bool enter) override;
    int DbgLevelSet(int level) override;

    int ModuleInfoGet() override;
    int InitSettingsSet(uint32_t list) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    void ImageDataRegionGet(int config, sBTRect* region) const override;
    uint32_t PixFreqGet(uint16_t) const override { return CurrentConfig().pixelClock; }
    int StreamingStart() override;
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    int StreamingStop() override;

    // The link: an index of the rate table, 0xFFFF to switch the rate control off, or a code
    // above 4096 given directly (refused while streaming when it moves more than 5 %).
    int MipiFreqConfigSet(uint16_t value) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override;
    int SensorHsOutputLevelSet(uint16_t millivolts) override;
    // Non-zero when the receiver's lanes never report locked, or the sensor reports an error.
    int FullLinkTraining() override;
    uint8_t LinkRateEnableGet() const { return m_linkRateEnable; }
    uint32_t LinkRateOverrideGet() const { return m_linkRateOverride; }

    // Exposure and frame timing where the IMX405 differs from the family.
    int ExposureUpdate(uint32_t exposure) override;
    using CImageSensorIMX343::ExposureUpdate;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    uint32_t SifrReadoutOffsetQuery(uint32_t offset) const override { return (offset + 1) & ~1u; }
    void SifrSkipRatioSet(uint32_t ratio) override;
    // The IMX405 keeps no quiet times.
    uint32_t ComputeQuietTime(uint32_t, bool) override { return 0; }
    void UpdateSifrQuietTime() override {}
    float SensorTemperatureReadGet() override;
    uint32_t NonImageDataMaxSizeGet(int config) const override;
    // The decimation, and the configuration's own width and height decimated.
    void ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                      size_t* height) const override;

    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override;
    void BinningModeSupportGet(int config, uint32_t* modes) const override {
        *modes = config == 6 || config == 7 ? 3 : 0;
    }
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;
    uint32_t ReadoutRowsGet() const { return m_readoutRows; }
    uint32_t RowReadoutTimingGet() const { return m_secondFrameLength; }

    // The module memory: the fixed layout's serial number, lens shading and defects.
    int getSensorSerialNumString() override;
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    void LoadDefectTable(uint16_t, uint16_t, uint16_t, uint16_t) override;
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    uint32_t LscBlockGet() const { return m_lscBlock; }
    // Asks the next ModuleInfoGet to take the other lens-shading grid where the module holds both.
    void LscGridSwitchSet(uint16_t on) { m_lscGridSwitch = on; }
    uint8_t LscVersionGet() const { return m_lscVersion; }

    // The host's factory system configuration (boot argument 17), taken once: its camera position
    // and orientation, lens intrinsics and distortion records. 0, also when there is none; 1 when
    // it does not lie whole in the host's shared memory.
    int ModuleInfoFaccfgGet();
    // A block already located, for the same.
    int FaccfgParse(std::span<const uint8_t> block);
    int DistCalDataGet(sDistortionCalData* data) override;
    int ApsCalDataGet(sApsCalData* data) override;
    int ExtBaseCalDataGet(sExtBaseCalData* data) override;

    // The focus actuator's record from the module memory's actuator blocks; 0.
    int GetAPSCalData(sApsCalData* record);
    // Rewrites a position (x, y, z) and Euler angles (degrees) for the module's mounting model
    // (1 or 2; others leave both as they are). Returns 3.
    static int CoordinateConvertByModel(int model, double position[3], double angles[3]);
    // The rotation Rz(e[2]) x Ry(e[1]) x Rx(e[0]) of angles in radians, row by row.
    static void Euler2Rot(const double angles[3], double rotation[9]);

    int FlashOutRequest(bool on) override;
    int FlashOutPulseConfig(float delayUs, float widthUs) override;
    int BlackLevelClampEnable(bool on) override;
    void ReadBlackLevel(int* averages, int* values, bool readCommon, bool readChannels,
                        bool readValues) override;

protected:
    CImageSensorIMX405(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx343_family::sModel& model);

    uint8_t MemoryEccChoose(uint32_t header) override;
    void ModuleCalibrationLoad() override;
    // Output swing: one register, written straight to the bus.
    void SetHSOutputReg(uint16_t millivolts) override;
    // The probe of the IMX405 and the sensors on its driver: powers the channel's module from the
    // board's rails (taken into `rails`) with `on`, reads the chip id at `address` and checks that
    // the module memory answers. True when it is `chipId`; otherwise the rails go down with `off`.
    using PowerSequence = int (*)(const sPowerRailInfo&);
    static bool LpdpChipProbe(CSMBusController* bus, const sSensorModuleDeviceData* moduleData,
                              uint64_t channel, uint8_t address, uint16_t chipId, PowerSequence on,
                              PowerSequence off, sPowerRailInfo& rails);
    // The probe as a whole: a `Sensor` driver for the channel when its chip answers, else null.
    template <class Sensor>
    static CImageSensor* AttachAs(CSMBusController* bus, const char* name, CObject* parent,
                                  const sSensorModuleDeviceData* moduleData, uint64_t channel) {
        sPowerRailInfo rails;
        if (!LpdpChipProbe(bus, moduleData, channel, Sensor::kAddress, Sensor::kChipId,
                           Sensor::PowerOnSequence, Sensor::PowerOffSequence, rails)) {
            return nullptr;
        }
        return Adopt(new Sensor(name, parent, bus, moduleData), channel, rails);
    }
    // The sync mode's word at 0x0108, released at once.
    void SyncConfig();
    // The readout window of a configuration.
    virtual const imx405::sReadoutWindow& ReadoutWindowGet(int config) const;
    // The rate table's code of the index in force.
    uint16_t LinkRateCode() const;
    // The level that the module and the board choose: 275 mV for module variant 12.
    uint16_t DefaultHsOutputLevel() const;
    // Whether the module memory is the project whose memory is read with error correction off, or
    // whose 17 x 13 block holds the smaller grid.
    bool HeaderIs(uint8_t project, uint8_t version, uint8_t build) const;
    // Writes `setup` at once, waits for the receiver and checks that both lanes locked and that
    // the sensor reports no training error; non-zero otherwise.
    int LinkTrain(std::span<const sSensorRegister> setup);
    // The module memory's ten listed defect groups (counts at 3584, one stream from 3595), with
    // the positions' offsets; false when the list was cut.
    bool ListedDefectsDecode(int32_t columnOffset, int32_t rowOffset);

    // The system configuration's records 3 and 4 (their offsets in the held image; 0 absent).
    void FaccfgRecordsConvert();
    void FaccfgApsItems(sApsCalData& record) const;
    size_t m_faccfgRecord3 = 0;
    size_t m_faccfgRecord4 = 0;
    uint8_t m_mountingModel = 0;
    sDistortionCalData m_faccfgDistortion{};

    uint8_t m_linkRateEnable = kLinkRateUnset;
    uint32_t m_linkRateOverride = 0;
    uint32_t m_lscBlock = 192;
    uint8_t m_lscVersion = 0;
    bool m_lscSmallGridAt1280 = false;
    uint16_t m_lscGridSwitch = 0;
    // The register that parks the link while stopped.
    uint16_t m_standbyControl = 0xD540;
    // The binned configuration whose rows the quiet line counts in binned lines.
    int m_fastBinnedConfig = 6;
};
