#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/sensors/IMX414/boot_sequence.h"
#include "camera/sensors/common/defect_map.h"
#include "camera/sensors/data/imx414_settings.h"
#include "kfx/os/heap.h"
#include "kfx/os/primitives.h"

// The settings of the front sensors' secure boot that are no sensor's: the host key inserted into
// a provisioned sensor's boot when the host gave none. The image carries no key; until one is
// set here, a provisioned sensor boots only with the key the host sent.
struct sSecureBootSettings {
    std::array<uint8_t, boot_sequence::kHostKeySize> defaultHostKey{};
    bool defaultHostKeySet = false;
};

// The IMX414, a front sensor that sends its image over an LPDP link and must be booted with a
// signed boot sequence before it streams, and the code that the members of its family share (the
// IMX514 is one): each runs from its row (`imx414_family::sModel`). The first engineering sample
// is this class; the second (`CImageSensorIMX414ES2`) boots first in every InitSettingsSet.
//
// Registers are 16-bit addresses, values most significant byte first. Per-frame updates are
// queued on the bus and released by one trigger inside the frame's blanking.
class CImageSensorIMX414 : public CImageSensor {
public:
    static constexpr uint8_t kAddress = 0x10;
    static constexpr uint16_t kIdBlock = 0xFFC7;
    static constexpr uint32_t kMemorySize = 5120;      // the sensor's own memory
    static constexpr uint32_t kModuleCopySize = 5136;  // with the 16-byte unique id behind it
    static constexpr uint32_t kUniqueIdOffset = 5120;
    static constexpr uint16_t kPatternNone = 9;

    static inline constinit sSecureBootSettings secureBootSettings{};

    // Powers the channel's rail and answers a driver (the second sample's when byte 7 of the id
    // block is 1) when an IMX414 with readable memory answers; else null.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX414(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);
    ~CImageSensorIMX414() override;

    // Powers the channel's rail in the row's order and reads the id block: true, with the block
    // and the rails, when a sensor of the row's chip id with readable memory answers; else false,
    // with the rails down again.
    static bool Probe(const imx414_family::sModel& model, CSMBusController* bus,
                      const sSensorModuleDeviceData* moduleData, uint64_t channel,
                      sPowerRailInfo& rails, uint8_t (&block)[8]);

    uint32_t IDGet() const override { return 0x414; }
    // 0 prints the boot lists, 1 the frame count, 2 the unique id and the sensor's key, 3 the
    // status registers.
    uint64_t SpecialFn(uint64_t command, uint64_t, uint64_t, uint64_t) override;
    void InfoGet(sCImageSensorInfo* info) const override;
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override;

    int Reset() override;
    int Standby(bool on) override;
    int PowerOn() override;
    int PowerOff() override;
    int InitSettingsSet(uint32_t index) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    void ImageDataRegionGet(int config, sBTRect* region) const override;
    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int StartPositionSet(uint16_t x, uint16_t y) override;
    int StreamingStart() override;
    int StreamingStop() override;
    int ContextSwitchStreamingSuspend() override { return StreamingStop(); }
    int ContextSwitchStreamingResume() override { return StreamingStart(); }
    uint32_t IsContextSwitchRequired(eContextSwitchConfiguration from,
                                     eContextSwitchConfiguration to,
                                     eContextSwitchConfiguration* result) override;
    int InverseBinningGainFactorSet(uint16_t factor) override;
    int SetBinningMode(eImageSensorBinningType mode) override {
        return mode == 1 || mode == 2 ? 0 : 1;
    }
    void BinningModeSupportGet(int config, uint32_t* modes) const override {
        *modes = ConfigGet(config)->IsBinned() ? 3 : 0;
    }
    void ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                      size_t* height) const override;
    uint32_t NonImageDataMaxSizeGet(int config) const override;
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;
    uint32_t GetFrameCntRegAddr() const override { return 0x0018; }
    eSensorInterfaceType InterfaceType() const override { return kSensorInterfaceLpdp; }

    // Exposure, gain and frame timing.
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureUpdate(uint32_t exposure, uint32_t second) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                 uint32_t exposure, uint32_t secondExposure) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    int TotalVSizeSet(uint32_t frameLength, uint32_t second) override;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    int AnalogGainUpdate(uint16_t gain) override;
    int AnalogGainUpdate(uint16_t gain, uint16_t second) override;
    int DigitalGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t gain, uint16_t second) override;
    uint32_t FineIntegrationGet(int config) const override;
    uint32_t MinEITGet(int config) const override;
    uint32_t SensorShutterValueQuery(uint32_t exposure) const override;
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 1; }
    bool IsSifrOnGet(int config) const override {
        return config >= 0 && config < 32 && (m_sifrConfigs >> config & 1) != 0;
    }
    uint32_t SIFRRatioGet() const override { return m_sifrActive ? m_appliedHdrRatio : kUnityGain; }
    void SifrSkipRatioSet(uint32_t ratio) override {
        m_sifrSkipRatio = ratio;
        m_sifrActive = ratio != 0;
    }
    uint32_t SifrSkipRatioGet() const override { return m_sifrSkipRatio; }
    bool SifrFrameQuery() const override { return true; }
    uint32_t SifrReadoutOffsetQuery(uint32_t offset) const override { return (offset + 1) & ~1u; }
    uint32_t OffsetForSifrRDHeightGet() const override { return 69; }
    uint32_t FrameSizeQuery(uint32_t frameLength, bool roundUp) const override {
        return roundUp ? (frameLength + 1) & ~1u : frameLength & m_model.frameMask;
    }

    // The LPDP link. An untrained link answers non-zero: it carries no frames.
    int FullLinkTraining() override;
    int LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* data);
    int SensorHsOutputLevelSet(uint16_t millivolts) override;
    int MipiFreqConfigSet(uint16_t index) override { return MipiFreqConfigSet(uint32_t{index}); }
    int MipiFreqConfigSet(uint32_t rate);
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t) const override { return m_model.pixelRate; }
    int ChargePumpFreqConfigSet(uint16_t index) override;
    uint32_t ChargePumpFreqGet(uint16_t index) const override;
    void StatusRegistersDump();

    // Secure boot.
    bool IsBootRequired() const override { return true; }
    int Boot() override { return BootSequence(1); }
    // 0 when the file was taken; 1 when it was refused (one already loaded, a sensor that is not
    // provisioned, no host key to insert, a file whose sections do not fit it, no memory), and
    // the sensor is then switched off.
    int SecureBootSeqSet(void* file, uint32_t length) override;
    int PublicKeyGet(uint8_t* out, uint32_t outLength, uint8_t* extra,
                     uint32_t extraLength) override;
    int PublicKeySet(uint8_t* key, uint32_t length, uint64_t, uint8_t*, uint32_t) override;
    // 1 when the sensor booted (or needed no boot), 0 when it failed. Flag bit 1 leaves the
    // sensor's key unread.
    virtual int BootSequence(uint32_t flags);
    uint64_t GetSensorState();
    bool Provisioned() const { return m_provisioned; }
    bool SequenceLoaded() const { return !m_bootBuffer.empty(); }
    std::span<const sSensorRegister> PatchList() const { return m_patch; }

    // Calibration memory, defects, test patterns, black level.
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t size) override;
    int ModuleInfoGet() override;
    int getSensorSerialNumString() override;
    const char* SerialNumberGet() const { return m_serial; }
    void LoadDefectTable();
    std::span<const sDefectPixel> DefectsGet() const { return m_defects.Pixels(); }
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    int TestPatternSet(uint32_t pattern, bool on) override;
    int BlackLevelClampEnable(bool on) override;
    void ReadBlackLevel(int* levels, int* levels2, bool a, bool b, bool c) override;
    float SensorTemperatureReadGet() override;

    static bool NVMDataAccessible(CSMBusController* bus, uint8_t address);

protected:
    CImageSensorIMX414(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx414_family::sModel& model);

    // The writes of test patterns 0 to 6 after the pattern window, the same on this driver's chips:
    // a mode, or four levels and the levels mode.
    int GeneratorPatternSet(uint32_t pattern);
    // Lines of integration for `exposure` clocks, at most `limit` (which may be negative), even.
    static uint32_t CoarseCode(uint32_t exposure, uint32_t lineLength, int64_t limit);
    void HWReset();
    int sendInit(SensorRegisterList list);
    int SensorConfigUpdate(SensorRegisterList list);
    void SetHSOutputReg(int millivolts);
    // The link-rate writes that close every InitSettingsSet.
    int LinkRateProgram();
    int RegWrite8(uint16_t reg, uint8_t value);
    int RegWrite16(uint16_t reg, uint16_t value);
    void Queue8(uint16_t reg, uint8_t value);
    void Queue16(uint16_t reg, uint16_t value);
    void Queue24(uint16_t reg, uint32_t value);
    const imx414::sWindow& WindowGet(int config) const;
    std::span<uint8_t> Memory() { return {m_data, m_dataSize}; }
    uint8_t MemoryByte(size_t offset) const { return offset < m_dataSize ? m_data[offset] : 0; }
    // Reads `size` bytes of the memory from `offset` through its page window into the copy: whole
    // pages from the start, else four bytes at a time. The first bus failure, or 0.
    int MemoryWindowRead(uint32_t offset, uint32_t size);
    // Reads the unique id from the sensor into the module copy, after the clock list.
    void UniqueIdRead();
    // The boot of a sensor that is not provisioned, when no file was loaded; true when it booted.
    virtual bool BootWithoutSequence(uint64_t state);
    // The line that closes every boot: the state and the time taken since `start` (time code).
    virtual void BootReport(uint64_t state, uint64_t start);

    const imx414_family::sModel& m_model;
    uint32_t m_sifrConfigs;  // the row's, or as the lists give them
    std::span<const sCImageSensorConfig> m_configs{imx414::kConfigs};
    uint16_t m_pendingPattern = kPatternNone;
    CMutex m_bootLock;
    std::span<const sSensorRegister> m_clk{imx414::kClk};
    std::span<const sSensorRegister> m_certificate;
    std::span<const sSensorRegister> m_patch;
    std::span<const sSensorRegister> m_vtPatch;
    HeapArray<sSensorRegister> m_bootBuffer;
    uint32_t m_bootTotal = 0;
    SensorRegisterList m_training1;
    SensorRegisterList m_training2;
    uint16_t m_lastGainCode = 0xFFFF;
    uint16_t m_lastSecondGainCode = 0xFFFF;
    uint32_t m_secondFrameLength = 0;
    uint32_t m_rateOverride = 0;   // 100 kHz units, 0 for none
    uint8_t m_rateControl = 0xFF;  // 0xFF until a rate is chosen
    bool m_moduleFlag = false;     // the module wants the link mode 2 after sync set-up
    std::array<uint8_t, boot_sequence::kHostKeySize> m_hostKey{};
    bool m_hostKeySet = false;
    std::array<uint8_t, 128> m_sensorKey{};
    bool m_sensorKeyRead = false;
    bool m_provisioned = false;
    bool m_memoryRead = false;
    uint8_t m_moduleByte = 0;
    uint8_t m_thumbnailX = 8;
    uint8_t m_thumbnailY = 8;
    char m_serial[18] = {};
    CDefectList m_defects{500};
    HeapArray<uint32_t> m_defectTable;
};
