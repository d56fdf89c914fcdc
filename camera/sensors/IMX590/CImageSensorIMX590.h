#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CImageSensor/tof_records.h"
#include "camera/sensors/data/imx590_selftest.h"

// The depth camera's time-of-flight sensor, at 0x10 with its module EEPROM at 0x51. Exposure and
// gain are not settings of this camera: the transmitter banks and the global settings are, and
// they reach the sensor through caches that send only what changed. The bank and register caches
// are process-wide, since there is one such sensor; they outlive the driver.
class CImageSensorIMX590 : public CTOFSensor {
public:
    static constexpr uint16_t kAddress = 0x10;
    static constexpr uint16_t kEepromAddress = 0x51;
    static constexpr uint32_t kChipId = 0x590;
    static constexpr uint32_t kDataSize = 2048;
    // The calibration fields of an attached image reach up to here.
    static constexpr size_t kCalibrationImageSize = 0x3C00;
    static constexpr int kEngineWaitPolls = 1000;
    static constexpr int kPagePolls = 100;
    static constexpr int kManualSyncPolls = 1000;

    enum eRevision : uint32_t { kES1 = 0, kES2 = 1, kES21 = 2 };
    // The health check's bits.
    static constexpr uint32_t kHealthLink = 0x100000;
    static constexpr uint32_t kHealthVbd = 0x200000;

    // Powers the channel's rails and answers a driver when the chip id reads 0x0590.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
    static void PowerOnSequence(const sPowerRailInfo& rails);
    static void PowerOffSequence(const sPowerRailInfo& rails);
    // CRC-16, reflected, 0xB400, from 0, no final inversion: the bank engine's check.
    static uint16_t BankCrc16(const uint8_t* data, size_t length);
    // 0 when every spot lies in its range with the spacing the engine needs; else 1.
    static int TofValidateBankConfig(const sCIspTofBankSpCfg& spots);

    CImageSensorIMX590(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, uint64_t channel);
    ~CImageSensorIMX590() override = default;

    uint64_t SpecialFn(uint64_t command, uint64_t a, uint64_t b, uint64_t c) override;
    uint32_t IDGet() const override { return kChipId; }
    int Standby(bool enter) override;
    int PowerOn() override;
    int PowerOff() override;
    bool Powered() const { return m_powered; }
    uint32_t RevisionGet() const { return m_revision; }
    uint32_t TofRevisionGet() const override { return m_revision; }

    void InfoGet(sCImageSensorInfo* info) const override;
    int InitSettingsSet(uint32_t type) override;
    int ConfigSet(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    uint32_t FrameRateSet(uint16_t rate) override;
    int AnalogGainUpdate(uint16_t) override { return 0; }
    int DigitalGainUpdate(uint16_t) override { return 0; }
    int ExposureUpdate(uint32_t) override { return 0; }
    int ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
    int TotalVSizeSet(uint32_t) override { return 0; }
    int SensorAnalogGainQuery(uint16_t&) const override { return 0; }
    int OutputSizeSet(uint16_t, uint16_t) override { return 0; }
    int StartPositionSet(uint16_t, uint16_t) override { return 0; }
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 0; }
    void SetSyncMode(eImageSensorMultiSync mode) override;
    bool shouldReconfigureFSyncTimer() const override;

    int StreamingStart() override;
    int StreamingStop() override;
    int TriggerManualSync() override;
    int TestPatternSet(uint32_t pattern, bool enable) override;
    float SensorTemperatureReadGet() override;
    int ModuleInfoGet() override;
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
    int FullLinkTraining() override;
    // The depth frames leave the module over its LPDP link.
    eSensorInterfaceType InterfaceType() const override { return kSensorInterfaceLpdp; }
    int ValidateConfig() override;

    // The transmitter banks.
    int TofBankConfigSet(const sCIspTofBankCommandParams* params, bool* changed,
                         const sCIspTofBankConfig* image) override;
    int TofBankConfigSet(const sCIspTofBankCommandParams* params, bool* changed,
                         const sCIspTofBankConfigES1* image) override;
    int TofBankConfigCopy(uint8_t from, uint8_t to) override;
    int TofBankXyShiftSet(const sCIspTofBankCommandParams* params, bool* changed,
                          const sCIspTofBankXyShiftParams* shift, const uint8_t* referenceSpots,
                          uint32_t header, uint32_t mask,
                          const sCIspTofOffsetFrameInternal* record) override;
    int TofGlobalConfigSet(const sCIspTofGlobalConfig* config, bool* changed,
                           uint32_t mask) override;
    // The first silicon's form; it leaves "changed" as it finds it when nothing differs.
    int TofGlobalConfigSet(const sCIspTofGlobalConfigES1* config, bool* changed,
                           uint32_t mask) override;
    int TofTbcSeqSet(const sCIspTofTransmitterBankContext* sequence) override;
    int TofTbcConfigSet(uint8_t a, uint8_t b) override;
    void TofEnableI2CCutoffDetection() override;
    int TofI2CCutoffDetectionVerify() override;
    int TofForceI2CCutoff() override;
    void TofPauseStreaming(bool pause) override;
    int TofCalDataGet(sTofCalData* data) override;
    int TofSetExternalNVM(const void* image, size_t length) override;
    void TofPllVtMpySet(uint16_t multiplier, bool apply) override;
    uint16_t TofPllVtMpyGet() const { return m_pllMultiplier; }
    void TofSetFreeRun(bool on) override;
    int MiscOutputParamGet(eTofOutputParam parameter, float* out, uint8_t bank) override;

    // The link trained from the receiver's side: 0, or 1 when the sensor reports a failure.
    int ManualFastLinkTraining(int port, int);
    // The whole register space to the host file "AlidadeRegs.bin": 0, 1 without host memory, or
    // the first read's bus status.
    int TofRegisterDump();
    // Register fields, in bursts of consecutive registers; a narrow field keeps the register's
    // other bits.
    int sendSensorBistConfig(size_t count, const imx590::sBistField* entries);
    // The DNL self-test's frames, prepared from its lists by the last self-test load.
    static const sCIspTofFrameConfig& DnlFrameGet(size_t frame);

    // The register caches, as the power sequence leaves them invalid and PowerOn re-reads them.
    static void InitCacheInvalidate();
    void InitCache();

private:
    int WriteByte(uint16_t reg, uint8_t value);
    int WriteWord(uint16_t reg, uint16_t value);
    int WriteLong(uint16_t reg, uint32_t value);
    int WriteBytes(uint16_t reg, const uint8_t* data, size_t count);
    uint8_t ReadOneByte(uint16_t reg);
    int SendLink();
    int SendDefaultBanks();
    // Reads TBCBSY until the engine is idle, a bus error, or kEngineWaitPolls reads: the bus
    // status, or 1 when it stayed busy.
    int EngineWait();
    int WriteBankCached(const uint8_t* image, size_t length, uint8_t bank, bool* changed);
    template <typename Image>
    int BankConfigSet(const sCIspTofBankCommandParams* params, bool* changed, const Image* image);
    int TofVbdMonitorParamsSet(uint32_t period, const sCIspTofPriModulation* pri);
    int TofPriModulationSet(const sCIspTofGlobalConfig& config, bool* changed);
    int TofDitheringSet(const sCIspTofGlobalConfig& config, bool* changed);
    int TofSpecConfigSet(const sCIspTofSpecConfigES1& spec, bool* changed);
    int TofPriModulationSetES1(const sCIspTofPriModulationES1& pri, bool* changed);
    void VbdSpotSelect();
    int DnlSetUp(uint32_t type);
    uint8_t Image(size_t offset) const;
    bool Es1() const { return m_revision == kES1; }

    bool m_powered = false;
    const uint8_t* m_nvmImage = nullptr;
    size_t m_nvmLength = 0;
    uint16_t m_pllMultiplier = 0;
    uint32_t m_revision = kES2;
    const char* m_revisionName = "--";
    float m_vbdMean = 0;
    uint64_t m_vbdCount = 1;
    bool m_dnlMode = false;
    int32_t m_savedSensorMode = 0;
    uint32_t m_infoField = 9;
    std::array<uint32_t, 4> m_streamSelectors{};
};
