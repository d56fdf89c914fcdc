#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CNVMParserV1.h"
#include "camera/records/sApsCalData.h"
#include "camera/records/sOisCalData.h"
#include "camera/sensors/common/defect_map.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/imx343_settings.h"

// The register settings of one sensor family: a list per register-list index, and the common list
// that goes first for every configuration.
struct sSensorSettingTable {
    std::span<const SensorRegisterList> rows;  // by init-settings index
    SensorRegisterList common;
    uint32_t version;  // printed as three bytes, most significant first
};

// The driver of the IMX343 family: sensors that share its register map, its module memory, its
// LPDP link and its exposure and gain code. A member of the family is its row
// (`imx343_family::sModel`, in data/) and the few operations in which it differs; this class
// runs the IMX343 itself from `imx343::kModel`.
//
// Registers are 16-bit addresses; a 16- or 24-bit value takes consecutive registers, most
// significant byte first. Per-frame updates are queued on the bus and released by one trigger,
// which the bus refuses when the blanking left is too short.
class CImageSensorIMX343 : public CImageSensor {
public:
    static constexpr uint8_t kAddress = 0x10;
    static constexpr uint16_t kChipIdRegister = imx343_family::reg::kChipId;
    static constexpr uint16_t kChipId = imx343::kModel.chipId;
    static constexpr uint32_t kMemorySize = imx343::kModel.memorySize;

    // Powers the channel's sensor and answers a driver when an IMX343 with readable module memory
    // answers; else null, with the rails as they were.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX343(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);
    ~CImageSensorIMX343() override;

    uint32_t IDGet() const override { return m_model.chipId; }
    // The row's flags, for a colour sensor.
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override {
        *first = *second = *third = m_model.basicModuleInfo;
        *type = kSensorTypeColor;
    }
    // Besides a level: 104 prints the focus calibration, 190 and 191 switch the multi-sensor
    // sync on and off, and 102 and 103 change nothing. Answers the level in force before.
    int DbgLevelSet(int level) override;
    void InfoGet(sCImageSensorInfo* info) const override;
    // The lines below the frame length that integration leaves free, which the exposure writes
    // keep: capture limits its exposures by the same margin.
    uint16_t ExposureMarginLinesGet() const override { return m_integrationMargin; }
    // Reads the sensor's revision and variant, loads the module memory, lets the member take its
    // calibration from it (`ModuleCalibrationLoad`) and decodes the defect groups of its layout.
    int ModuleInfoGet() override;
    int InitSettingsSet(uint32_t list) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    // The row's configuration, from its table for the silicon and the pixel-clock choice where it
    // has three.
    const sCImageSensorConfig* ConfigGet(int config) const override;
    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t choice) const override;
    int StreamingStart() override;
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain,
                       uint32_t secondExposure) override;
    int StreamingStop() override;

    int PowerOn() override {
        ModulePowerChanged(true);
        return PowerOnSequence(m_rails, m_model.powerUp);
    }
    int PowerOff() override {
        ModulePowerChanged(false);
        return PowerOffSequence(m_rails, m_model.powerDown);
    }
    int Reset() override;
    int Standby(bool enter) override;
    eSensorInterfaceType InterfaceType() const override { return kSensorInterfaceLpdp; }
    uint32_t GetFrameCntRegAddr() const override { return imx343_family::reg::kFrameCounter; }

    // Exposure, gain and frame timing.
    uint32_t coarseIntLinesMinGet(int) const override { return m_model.coarseMinLines; }
    uint32_t MinEITGet(int config) const override;
    uint32_t MaxIntegrationTimeGet(int config) const override;
    uint32_t SensorShutterValueQuery(uint32_t exposure) const override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureUpdate(uint32_t exposure, uint32_t second) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                 uint32_t exposure, uint32_t secondExposure) override;
    int AnalogGainUpdate(uint16_t gain) override;
    int AnalogGainUpdate(uint16_t gain, uint16_t second) override;
    int DigitalGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t gain, uint16_t second) override;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    int TotalVSizeSet(uint32_t frameLength, uint32_t second) override;
    uint32_t FrameSizeQuery(uint32_t frameLength, bool roundUp) const override;
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 1; }
    uint32_t SifrReadoutOffsetQuery(uint32_t offset) const override { return (offset + 15) & ~15u; }
    // The applied HDR ratio while SIFR runs.
    uint32_t SIFRRatioGet() const override { return m_sifrActive ? m_appliedHdrRatio : kUnityGain; }
    void SifrSkipRatioSet(uint32_t ratio) override;
    uint32_t SifrSkipRatioGet() const override { return m_sifrSkipRatio; }
    // The row's SIFR configurations, their readout offset and the fine integration by
    // configuration.
    bool IsSifrOnGet(int config) const override {
        return config >= 0 && config < 32 && (m_model.sifrConfigs >> config & 1) != 0;
    }
    uint32_t OffsetForSifrRDHeightGet() const override {
        const int config = CurrentIndex();
        return config >= 0 && static_cast<size_t>(config) < m_model.sifrReadoutOffsets.size()
                   ? m_model.sifrReadoutOffsets[static_cast<size_t>(config)]
                   : m_model.sifrReadoutOffset;
    }
    uint32_t FineIntegrationGet(int config) const override {
        return config >= 0 && static_cast<size_t>(config) < m_model.fineIntegration.size()
                   ? m_model.fineIntegration[static_cast<size_t>(config)]
                   : 0;
    }
    // The white-balance clip of the two SIFR readouts; nothing without SIFR.
    void UpdateHdrWB(uint16_t first, uint16_t second) override;
    void HDRConfigGet(int config, uint32_t level, sSensorHDRInfo* info) const override;
    virtual uint32_t ComputeQuietTime(uint32_t lines, bool flag);
    virtual void UpdateSifrQuietTime() { m_quietTimeUpdate = true; }

    // Geometry, thumbnails and binning.
    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int StartPositionSet(uint16_t x, uint16_t y) override;
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override;
    int FrameSkipIntervalSet(uint32_t interval) override;
    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;
    void ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                      size_t* height) const override;
    int ThumbnailEnable(eImageSensorDataType type, bool on) override;
    uint32_t NonImageDataMaxSizeGet(int config) const override;
    void ImageDataRegionGet(int config, sBTRect* region) const override;
    int SetBinningMode(eImageSensorBinningType mode) override {
        return mode == 1 || mode == 2 ? 0 : 1;
    }
    void BinningModeSupportGet(int config, uint32_t* modes) const override {
        *modes = ConfigGet(config)->IsBinned() ? 3 : 0;
    }
    int InverseBinningGainFactorSet(uint16_t factor) override;

    // The LPDP link. An untrained link answers non-zero: it carries no frames.
    int FullLinkTraining() override;
    int SensorHsOutputLevelSet(uint16_t millivolts) override;

    // The module memory's parsers: the record layout's, and the parser of its fixed layout; null
    // where the module has none.
    const CNVMParserDualCamera* RecordCalibration() const {
        return m_recordCalibration ? &*m_recordCalibration : nullptr;
    }
    const CNVMParserV1* FixedCalibration() const { return m_fixedCalibration; }
    // The module's system-configuration image that boot argument `index` hands over (a 36-byte
    // header that gives its length, then the image), which completes and overrides the module
    // memory's records. 0 when there is none or it was parsed; 1 when one is already held or the
    // block does not lie whole in the host's shared memory.
    int ParserFacCfgFromBootArg(uint32_t index);
    // The same for a block already located: it is copied once, so that the host's later writes
    // do not reach the parser, and parsed now or when the record parser is made.
    int FacCfgParse(std::span<const uint8_t> block);
    // One byte of the module memory, read from the sensor's page window; 1 on a bus failure or a
    // page that does not become readable.
    int NVMReadByteFromSensor(uint32_t offset, uint8_t* value);

    // The calibration that the parsers answer: the record layout's first, else the fixed
    // layout's; 1 with neither, or when neither holds it.
    int ApsCalDataGet(sApsCalData* data) override;
    int UpdateApsCalData(eLensApsCalibrationSource source) override;
    int DistCalDataGet(sDistortionCalData* data) override;
    int ExtBaseCalDataGet(sExtBaseCalData* data) override;
    // Keeps a copy of the extrinsic record and trades the focal-length model and the chart
    // distances with the APS record: what one lacks the other gives. Then fits the focus line.
    int ExtBaseCalDataSet(sExtBaseCalData* record) override;
    // Fits the lens's image distance against the focus DAC through the distortion charts, with
    // the extrinsic record's focal-length model; 1 without an APS record, an extrinsic copy or a
    // distortion record that carries charts.
    int DacFromPFL() override;
    // The module's lens-shading table on the 15 x 11 grid.
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    // The phase-pixel defect correction of the fixed-layout parser; 1 without it.
    int FPDCGet(sCIspCmdChSensorFPDCGet* record) override;

    // The stabiliser's calibration, which the fixed layout leaves to the driver to compute.
    int OisCalDataGet(sOisCalData* data) override;
    int OisCalFudgeFactorSet(float factor) override;
    void OisCalDataLoadFromNVM();
    // The focus position sensor's calibration, computed from the fixed layout's places.
    void ApsCalDataLoadFromNVM();

    // The module's serial number into the module information, from its fixed-layout bytes 0x13 to
    // 0x1D or from the numbers of its build record; 0 when its check character holds.
    int getSensorSerialNumString() override;

    // Temperature, degrees Celsius: measured while streaming or when asked to, else the last.
    float SensorTemperatureReadGet() override;

    // Test patterns: colours 0 to 5, PN31 (6), and the link's PRBS7 (7) and D10.2 (8), on the
    // lanes and in the form of the row's `patterns`.
    int TestPatternSet(uint32_t pattern, bool enable) override;
    // Flash output and black level.
    int FlashOutRequest(bool on) override;
    int FlashOutPulseConfig(float delayUs, float widthUs) override;
    int FlashOutTrigger() override;
    int BlackLevelClampEnable(bool on) override;
    void ReadBlackLevel(int* averages, int* values, bool readCommon, bool readChannels,
                        bool readValues) override;
    void ReadEVMBlackLevel(int* averages, bool readCommon, bool readChannels) override;

    // Raises and lowers the rails of `rails` in the orders `steps` give (a member's row's; the
    // family's by default). Lines of 0xFFFF are skipped.
    static int PowerOnSequence(
        const sPowerRailInfo& rails,
        std::span<const sensor_power::sStep> steps = imx343_family::kPowerUpClockWithSupplies);
    static int PowerOffSequence(
        const sPowerRailInfo& rails,
        std::span<const sensor_power::sStep> steps = imx343_family::kPowerDown);
    // Whether the module memory answers: its first page can be loaded.
    static bool NVMDataAccessible(CSMBusController* bus, uint8_t address);
    // The probe of the family: powers the module of `channel` from the board's rails (taken into
    // `rails`) and reads the chip's identity. True when `chipId` answers and the module memory can
    // be read at `address`; otherwise the module is powered off again. The identity read goes to
    // `idRead` where one is given.
    // The module is powered in the family's orders unless `up` and `down` give the member's own.
    static bool ChipProbe(
        CSMBusController* bus, uint64_t channel, uint16_t chipId, sPowerRailInfo& rails,
        uint8_t address = kAddress, uint16_t* idRead = nullptr,
        std::span<const sensor_power::sStep> up = imx343_family::kPowerUpClockWithSupplies,
        std::span<const sensor_power::sStep> down = imx343_family::kPowerDown);
    // A probe's last step: the driver it made takes the channel's word and the rails the probe
    // powered; without a driver the rails go down again in the member's own order.
    template <class Sensor>
    static Sensor* Adopt(Sensor* sensor, uint64_t channel, const sPowerRailInfo& rails) {
        if (sensor == nullptr) {
            Sensor::PowerOffSequence(rails);
            return nullptr;
        }
        sensor->ChannelWordSet(channel);
        sensor->PowerRailUpdate(&rails);
        return sensor;
    }

    int NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
    // The memory's error correction (0x21 on, 0x29 off) for the module whose first page is loaded
    // and whose first four bytes are `header`, most significant first.
    virtual uint8_t MemoryEccChoose(uint32_t header);

    // Decodes the module memory's defect list: groups at `a` + 0xB00, and at `b` for the last two.
    virtual void LoadDefectTable(uint16_t a, uint16_t b, uint16_t columnOffset, uint16_t rowOffset);
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    std::span<const sDefectPixel> DefectsGet() const { return m_defects.Pixels(); }
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;

protected:
    // The row's configurations, or its table for the silicon and pixel-clock `choice`.
    std::span<const sCImageSensorConfig> ConfigTableGet(uint16_t choice) const;
    // A member's driver, run from its row.
    CImageSensorIMX343(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx343_family::sModel& model);

    // Queues the multi-sensor synchronisation of the sync mode and releases it.
    void MultiDeviceSyncConfig();
    // The integration margin and coarse mask of a configuration.
    void ExposureLimitsTake(const sCImageSensorConfig& entry);
    // What a member takes from its module memory once it is loaded: the parsers, the module
    // information and the link and pixel-clock counts. The IMX343's by default.
    virtual void ModuleCalibrationLoad();
    // The module's defect list, from the places the member's row gives.
    virtual void ModuleDefectsLoad();
    // The link rate of the index in force, the read-backs of the second frame length and the
    // readout rows (the first row into `firstRow`), the output level and the trims; the first
    // failed read.
    int LinkRateAndReadBack(uint32_t* firstRow = nullptr);
    // The members with four quiet times (0x0369, 0x036D, 0x0371, 0x0375): q2 and q3 of a SIFR
    // configuration that skips, from the rows read and the second frame length; and the four
    // queued and released, answering the trigger's status.
    static std::pair<uint32_t, uint32_t> SifrQuietTimes(uint32_t rows, uint32_t secondFrameLength);
    int QuietTimesQueue(const std::array<uint32_t, 4>& quiet);
    // The link-rate words of the agile array in use.
    std::span<const uint16_t> LinkRates() const {
        return m_model.linkRates[m_agileIndex != 0 ? 1 : 0];
    }
    // The module family's calibration-memory bytes, in whichever layout the module uses.
    uint8_t ModuleByte(size_t fixedOffset, size_t recordOffset) const;

    // The register operations of the family. Every write is logged, whatever the bus answers.
    void RegOneByteUpdate(uint16_t reg, uint8_t value);
    void RegOneWordUpdate(uint16_t reg, uint16_t value);
    void OneByteUpdateQueue(uint16_t reg, uint8_t value);
    void OneWordUpdateQueue(uint16_t reg, uint16_t value);
    void TripleBytesUpdateQueue(uint16_t reg, uint32_t value);
    void sendInit(SensorRegisterList list);
    // Answers 0 and the value, most significant byte first; or the bus status.
    int RegRead(uint16_t reg, size_t bytes, uint32_t* value);

    // The one-line flash pulse, in flash-timing clocks.
    uint32_t FlashHiPeriod1Line() const;
    uint32_t FlashTimingClockFromWord(uint32_t clockWord) const;
    void BlackAveragesRead(uint16_t common, uint16_t channels, int* averages, bool readCommon,
                           bool readChannels, bool clamp);
    // Takes a decoded list: reports one that was cut and sizes the ISP's table for it.
    void DefectsAdopt(bool whole);
    // The table of one configuration's window, as StaticDefectTableGet answers it.
    int DefectTableFill(const sDefectWindow& window, sCImageSensorStaticDefecTableInfo* info,
                        uint32_t* count, sCIspStaticDPCData* records);
    // Forgets what the sensor was last sent, so that the next update writes.
    void LastCodesForget();
    // A configuration taken: what the sensor was last sent, the last read-out window and the SIFR
    // state of `config` start again.
    void ConfigTrackingRestart(int config);
    // Parses a record-format module memory and takes its build and shading revision into the
    // module information. With `facCfgBootArg`, the system-configuration image of that boot
    // argument joins the records first.
    void RecordCalibrationLoad(uint16_t chipId, std::optional<uint32_t> facCfgBootArg = {});
    // Takes the fixed-layout parser (or none), which the driver owns from then on.
    void FixedCalibrationSet(CNVMParserV1* parser);
    // The focus limits and the position sensor's calibration, for the bench.
    void CalibrationPrint() const;
    // Whether the module memory is the U47 project's older image: no marker, build bytes first.
    bool IsU47Image() const;
    // The stabiliser's gain factor from the fixed layout, and its calibration from it.
    void ModuleInfoGetQZ();
    // The module information from the parsers (the record parser's, else the fixed layout's),
    // or from the fixed layout's own places.
    void ModuleInfoGet_New();
    void ModuleInfoGet_Old();
    // The build date that the serial number spells.
    void BuildDateFromSerial();
    // The shading table from the record parser, else from the fixed layout's; false with neither.
    bool ParsedLSC(std::span<uint8_t> table) const;
    // The APS record from the record parser, else from the fixed-layout parser.
    void ApsCalDataLoad(eLensApsCalibrationSource source);

    // Writes the lane register value that link training chose, and takes the link out of the
    // standby that a stop left it in, where the member has one.
    void LaneRegisterWrite(uint8_t lanes);
    // Programs the output level, millivolts; other levels are logged and leave the registers.
    virtual void SetHSOutputReg(uint16_t millivolts);
    // The LPDP link's AUX window onto the receiver's DPCD registers.
    bool isLPDPAuxReady();
    int LPDPAuxRead(uint32_t address, size_t length, uint8_t* buffer);

    const imx343_family::sModel& m_model;
    uint16_t m_integrationMargin;
    uint32_t m_coarseMask;
    uint32_t m_secondFrameLength = 0;
    uint32_t m_readoutRows = 0;
    uint32_t m_sifrReadoutRows = 0;
    bool m_quietTimeUpdate = false;
    uint16_t m_lastGainCode = 0xFFFF;
    uint16_t m_lastSecondGainCode = 0xFFFF;
    uint16_t m_lastReadoutStart = 0xFFFF;
    uint16_t m_lastReadoutEnd = 0xFFFF;
    uint32_t m_flashClock = 0;
    uint16_t m_defaultHsLevel = 0;  // mV, the board's
    bool m_recordLayout = false;    // the module memory holds records
    CDefectList m_defects{500};
    sOisCalData m_oisCal{};
    sApsCalData m_apsCal{};
    bool m_apsCalValid = false;
    // The fixed focal length (mm) that the APS record holds, valid set; 0 and valid untouched
    // without the record. For the fixed-focus members.
    float ApsFixedFocalLength(bool& valid) const {
        if (!m_apsCalValid)
            return 0;
        valid = true;
        return static_cast<float>(m_apsCal.EFL) / 65536.0f;
    }
    sExtBaseCalData m_extBase{};  // the host's, once held
    bool m_extBaseHeld = false;
    sDistortionCalData m_distortionWork{};
    std::optional<CNVMParserDualCamera> m_recordCalibration;
    CNVMParserV1* m_fixedCalibration = nullptr;
    HeapArray<uint8_t> m_facCfg;  // the system-configuration image, once held
    // The boot argument that carries the module's system-configuration image.
    static constexpr uint32_t kFacCfgBootArg = 17;
    HeapArray<uint32_t> m_defectTable;  // the ISP's, one entry more for the separator
    uint32_t m_linkRateWord = 0;        // a rate given directly, 0 for none
    uint8_t m_sensorRevision = 0;
    uint8_t m_sensorVariant = 0;
    uint8_t m_fabId = 0;  // bits 7 to 6 of the variant byte
    uint16_t m_binningUnit = 1;
    uint32_t m_testPattern = 0;
    uint8_t m_thumbnailH;
    uint8_t m_thumbnailV;

    // Coarse integration lines for `exposure`, at most `limit`.
    uint32_t CoarseLines(uint32_t exposure, uint32_t limit, uint32_t mask) const;
    // The most lines that a frame of `frameLength` lets integrate.
    uint32_t LimitBelowFrame(uint32_t frameLength) const;

private:
    void FacCfgRecordsParse();
};
