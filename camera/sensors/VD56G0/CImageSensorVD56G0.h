#pragma once

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/sensors/common/boot_file/boot_sequence_file.h"
#include "camera/sensors/data/vd56_family.h"
#include "kfx/os/primitives.h"

// What the secure-boot sensors send when the host sends nothing: a default host public key and a
// default key-derivation input. Settings of the installation, handed in by the image's root; no
// key is built into the driver. Absent ones are not sent, and a boot that needs one fails.
struct sVD56SecureDefaults {
    const uint8_t* hostKey;   // vd56_family::kKeyBytes, or null
    const uint8_t* kdfInput;  // vd56_family::kKdfBytes, or null
    uint8_t kdfFiller;        // the KDF list's bytes beyond the host's input
};

// The VD56 infrared sensors of the Finch camera (the front infrared camera), on device address
// 0x18. The family's driver: the VD56G0's silicon versions are its subclasses (A0 and A4 without
// secure boot, B0 with B2 and BA with it), and the VD56G2 (CImageSensorVD56G2) is the same driver
// on its own register map and row. The row (`vd56_family::sModel`) holds the register map, the
// timing and the configuration, link-rate and charge-pump tables.
//
// The sensor boots from its ROM; the B silicon then needs a clock list, a certificate, a patch, a
// key exchange and a final command before it streams (CImageSensorVD56G0B0). A boot that fails
// leaves the sensor unpowered; the next boot powers it again.
class CImageSensorVD56G0 : public CImageSensor {
public:
    static constexpr uint16_t kAddress = 0x18;
    static constexpr uint32_t kId = 0xD56;
    static constexpr uint16_t kDeviceB = 0x5060;   // Caracal
    static constexpr uint16_t kDeviceBA = 0x5061;  // Dugong
    static constexpr uint16_t kDeviceG2 = 0x5062;  // Okapi
    static constexpr size_t kPresetBytes = 4856;

    // SpecialFn's types and selectors; their values are settings shared with the host tools.
    static constexpr uint64_t kSpecialControl = 0;
    static constexpr uint64_t kSpecialQuery = 1;
    static constexpr uint64_t kSpecialKeys = 2;
    static constexpr uint64_t kSpecialMode = 3;
    static constexpr uint64_t kSpecialStatusDump = 0x56D0'0DD0;
    static constexpr uint64_t kKeyPrintSelector = 0x56D0'4B50;
    static constexpr uint64_t kKeyReloadSelector = 0x56D0'4B52;
    static constexpr uint64_t kKeyReloadNonce = 0x0D56'0D56'0D56'0D56;

    // Boot flags: stop before the final command; no key exchange; no status dump on failure.
    static constexpr unsigned kBootPartial = 1;
    static constexpr unsigned kBootNoKeyExchange = 2;
    static constexpr unsigned kBootQuiet = 4;

    // Powers the channel, reads the id and version at 0x0000 and builds the silicon's driver
    // (the VD56G2's too). Module data of another sensor, an absent chip or an unknown id or
    // version answer null with the rails off.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
    // The member's power order; the probe, before it knows the member, runs the VD56G0's.
    static int PowerOnSequence(const sPowerRailInfo& rails, const vd56_family::sModel& model);
    static int PowerOffSequence(const sPowerRailInfo& rails, const vd56_family::sModel& model);
    static void SecureDefaultsSet(const sVD56SecureDefaults* defaults) { s_defaults = defaults; }

    ~CImageSensorVD56G0() override;

    // The family's operations, in slot order.
    virtual void UpdateTimeStamp(const char*) {}
    virtual uint32_t Preboot() = 0;
    // 1 when the sensor is booted (or partly, with kBootPartial), 0 when the boot failed.
    virtual int BootSequence(unsigned flags) = 0;
    virtual void PostStream() {}
    virtual uint32_t BusClockGet() const = 0;
    virtual int SensorConfigUpdate(SensorRegisterList list);
    virtual int UpdateClockConfig();
    virtual void ApplyMiscSettings(uint32_t initSet);
    virtual int SecureStreamingStart();
    virtual int KDF_HMACBoot();
    virtual int GetSysModeStatus(uint8_t* out);

    uint64_t SpecialFn(uint64_t type, uint64_t kind, uint64_t a, uint64_t b) override;
    uint32_t IDGet() const override { return kId; }
    int Reset() override;
    int Standby(bool enter) override;
    int PowerOn() override;
    int PowerOff() override;
    void InfoGet(sCImageSensorInfo* info) const override;
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override;
    int GetProjectVer() const override { return static_cast<int>(m_chipStatus >> 8 & 0xFF); }
    uint8_t TypeCodeGet() const { return m_model.typeCode; }

    int NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
    int ModuleInfoGet() override;
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    uint64_t PDPPresetGet(int) const override;
    const uint8_t* PresetBufferGet() const { return m_preset.empty() ? nullptr : m_preset.data(); }

    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    // A warm start may skip the configuration while the module holds it; one switched off since
    // has lost its boot and its lists.
    uint32_t ConfigRetainedGet() const override { return SettingsHeld() ? 1 : 0; }
    // Also `AltVBlankMarginGet`: the capture filter measures the blanking from the frame's end.
    uint32_t VBlankTimingModeGet(int) const override { return 1; }
    void ImageDataRegionGet(int config, sBTRect* region) const override;
    int ValidateConfig() override;

    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t) const override { return m_model.pixelClock; }
    int ChargePumpFreqConfigSet(uint16_t index) override;
    uint32_t ChargePumpFreqGet(uint16_t index) const override;

    int StreamingStart() override;
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    int StreamingStop() override;
    uint32_t GetFrameCount() override;

    int ExposureTimeUpdate(uint32_t microseconds) override;
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int AnalogGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t gain) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    uint32_t SensorShutterValueQuery(uint32_t exposure) const override;
    uint32_t MinEITGet(int config) const override;
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType type) const override;
    float FrameTimeGet() const override { return m_frameTime; }
    int OutputSizeSet(uint16_t, uint16_t) override { return 0; }
    int StartPositionSet(uint16_t, uint16_t) override { return 0; }
    int TestPatternSet(uint32_t pattern, bool enable) override;
    float SensorTemperatureReadGet() override;
    int EmbeddedDataSet(eImageSensorEmbeddedDataType kind, void* data, uint32_t size) override;

    // Secure boot (CImageSensorVD56G0B0 boots).
    bool IsBootRequired() const override { return true; }
    bool IsBootDone() const { return m_booted; }
    int Boot() override;
    int SecureBootSeqSet(void* data, uint32_t size) override;
    int PublicKeySet(uint8_t* key, uint32_t keyLength, uint64_t nonce, uint8_t* kdf,
                     uint32_t kdfLength) override;
    int PublicKeyGet(uint8_t* out, uint32_t outLength, uint8_t* kcv, uint32_t kcvLength) override;

    // For tests and the debug dump.
    uint32_t ChipStatusGet() const { return m_chipStatus; }
    bool SecureStreamGet() const { return m_secureStream; }
    uint8_t StreamStartValueGet() const { return m_streamStart; }
    void StatusRegistersDump();

protected:
    CImageSensorVD56G0(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, const vd56_family::sModel& model,
                       uint16_t version);

    struct sBootLists {
        SensorRegisterList clock;
        SensorRegisterList certificate;
        SensorRegisterList patch;
        SensorRegisterList extra;
    };

    bool Provisioned() const { return (m_chipStatus & 0x08) != 0; }
    bool HostSequenceGiven() const { return m_hostLists.Total() != 0; }
    // The commands that close the host's sections on this member.
    virtual sBootSequenceCommands BootFileCommands() const;
    // Points the boot lists at the built-in ones; a host sequence keeps its own.
    virtual void BootListsLoad() {}
    // Asks the sensor for its public key; `wait` for the sensor to say it is ready.
    virtual void SensorKeyRead(bool /*wait*/) {}
    // The start step alone: the secure start for configuration 2 after a key exchange, else the
    // plain one.
    int StartCommand();
    bool StreamStartWithoutCommand() const;
    // Reads `reg` up to `count` times, 1 ms apart, until (value & mask) == expected.
    bool WaitForState(uint16_t reg, uint8_t expected, uint8_t mask, int count, uint8_t* out);
    int RegisterWrite(uint16_t reg, uint8_t value);
    int RegisterWordWrite(uint16_t reg, uint16_t value);
    void Queue(uint16_t reg, uint32_t value, size_t bytes);
    void BootFailed();
    void MemoryCheckPhaseSection() const;
    uint16_t ExposureLines(uint32_t exposure, uint32_t frameLength) const;
    void FrameTimeUpdate();
    int FrameLengthAdopt(uint32_t frameLength, int status);
    void ModuleDump() const;

    const vd56_family::sModel& m_model;
    const vd56_family::sRegisterMap& m_map;
    static const sVD56SecureDefaults* s_defaults;

    uint32_t m_chipStatus = 0;
    bool m_sensorKeyRead = false;
    std::array<uint8_t, vd56_family::kKeyBytes> m_sensorKey{};
    bool m_hostKeyGiven = false;
    std::array<uint8_t, vd56_family::kKeyBytes> m_hostKey{};
    bool m_secureStream = false;
    uint64_t m_streamNonce = 0;
    std::array<uint8_t, vd56_family::kKdfBytes> m_kdfInput{};
    uint32_t m_kdfLength = 0;
    std::array<uint8_t, 4> m_kcvStatus{};
    CMutex m_bootLock;
    sBootLists m_boot{};
    sBootSequenceLists m_hostLists;
    uint16_t m_linkRateIndex = 0;
    uint8_t m_streamStart;
    uint8_t m_outputOption = 0;
    int16_t m_debugFlags = 0;
    bool m_booted = false;
    uint32_t m_bootAttempts = 0;
    const uint16_t m_version;
    HeapArray<uint8_t> m_preset;
    float m_frameTime = 0;
    uint32_t m_pendingExposureTime = 0;  // us
    uint16_t m_pendingExposureLines = 0;
    uint8_t m_shadingRevision = 0;
};

// Early silicon: no secure boot; its own lists and analog companion.
class CImageSensorVD56G0A0 : public CImageSensorVD56G0 {
public:
    CImageSensorVD56G0A0(const char* name, CObject* parent, CSMBusController* bus,
                         const sSensorModuleDeviceData* moduleData, uint16_t version);

    uint32_t Preboot() override { return 0xA000; }
    int BootSequence(unsigned flags) override;
    uint32_t BusClockGet() const override { return 400000; }
    int InitSettingsSet(uint32_t initSet) override;
    int AnalogGainUpdate(uint16_t gain) override;
    int TestPatternSet(uint32_t pattern, bool enable) override;
    float SensorTemperatureReadGet() override;
    uint32_t MinEITGet(int config) const override;
    int EmbeddedDataSet(eImageSensorEmbeddedDataType, void*, uint32_t) override { return 1; }
};

class CImageSensorVD56G0A4 : public CImageSensorVD56G0A0 {
public:
    using CImageSensorVD56G0A0::CImageSensorVD56G0A0;
    uint32_t Preboot() override { return 0xA400; }
    int InitSettingsSet(uint32_t initSet) override;
};

// Secure-boot silicon.
class CImageSensorVD56G0B0 : public CImageSensorVD56G0 {
public:
    CImageSensorVD56G0B0(const char* name, CObject* parent, CSMBusController* bus,
                         const sSensorModuleDeviceData* moduleData, uint16_t version);

    uint32_t Preboot() override;
    int BootSequence(unsigned flags) override;
    uint32_t BusClockGet() const override { return 1000000; }
    int InitSettingsSet(uint32_t initSet) override;
    virtual uint16_t QueryBootStatus(unsigned step);
    // 0 on success, 1 on a time-out or without a host key to send.
    virtual int PublicKeyExchange(unsigned flags);

protected:
    void BootListsLoad() override;
    void SensorKeyRead(bool wait) override;
    int HostKeySend(int polls);
    bool BootFinish(unsigned flags);
};

class CImageSensorVD56G0B2 : public CImageSensorVD56G0B0 {
public:
    CImageSensorVD56G0B2(const char* name, CObject* parent, CSMBusController* bus,
                         const sSensorModuleDeviceData* moduleData, uint16_t version);
    int InitSettingsSet(uint32_t initSet) override;

protected:
    void BootListsLoad() override;
    virtual SensorRegisterList ModeList() const;
};

class CImageSensorVD56G0BA : public CImageSensorVD56G0B2 {
public:
    CImageSensorVD56G0BA(const char* name, CObject* parent, CSMBusController* bus,
                         const sSensorModuleDeviceData* moduleData, uint16_t version);
    int PublicKeyExchange(unsigned flags) override;

protected:
    void BootListsLoad() override;
    SensorRegisterList ModeList() const override;
};
