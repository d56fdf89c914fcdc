#pragma once

// The IMX257: a bring-up driver for a sensor whose image leaves over a DisplayPort main link. It
// has one fixed video mode and no exposure, gain or frame-rate control; FullLinkTraining updates
// the sensor's instruction RAM, programs the sensor and its video timing, sets up its link
// transmitter and trains the link over the AUX channel that a window of sensor registers reaches.

#include <cstdint>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/sensors/common/aux_bridge.h"
#include "camera/sensors/data/imx257_settings.h"

class CImageSensorIMX257 : public CImageSensor {
public:
    static constexpr uint8_t kAddress = imx257::kAddress;
    static constexpr uint32_t kBusTimeout = 0x7FFFFFFF;
    // Reads of the AUX ready register before a started transaction counts as lost.
    static constexpr uint32_t kAuxPolls = 1000;
    static constexpr uint32_t kFirmwarePolls = 10000;

    enum videoMode_e : uint32_t {
        kVga = 0,
        k4032x3024 = 1,
        k3264x2448 = 2,
        k2752x1936 = 3,
        k1080p = 4
    };

    // The probe list's entry.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t moduleConfig,
                                    uint64_t channel);
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData,
                                    uint8_t moduleConfig);

    CImageSensorIMX257(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);
    ~CImageSensorIMX257() override;

    uint32_t IDGet() const override { return imx257::kSensorId; }
    int Reset() override;
    int Standby(bool) override;
    int InitSettingsSet(uint32_t) override { return 0; }
    eSensorInterfaceType InterfaceType() const override { return kSensorInterfaceLpdp; }
    // The whole bring-up. 0 when every AUX transaction went through and both lanes of the link
    // report clock recovery, equalisation and symbol lock after training; 1 otherwise.
    int FullLinkTraining() override;
    void FWUpgrade();

    int ModuleInfoGet() override { return 0; }
    int ConfigSet(int) override { return 0; }
    int ConfigUpdate(int) override { return 0; }
    const sCImageSensorConfig* ConfigGet(int config) const override;
    const sCImageSensorConfig* ContextSensorConfigGet(int config,
                                                      eContextSwitchConfiguration) const override {
        return ConfigGet(config);
    }
    int MipiFreqConfigSet(uint16_t) override { return 0; }
    uint64_t MipiFreqGet(uint16_t) const override { return 0; }
    uint32_t PixFreqGet(uint16_t) const override { return 0; }
    uint32_t FrameRateSet(uint16_t) override { return 1; }
    int AnalogGainUpdate(uint16_t) override { return 0; }
    int DigitalGainUpdate(uint16_t) override { return 0; }
    int ExposureUpdate(uint32_t) override { return 0; }
    int ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
    int TotalVSizeSet(uint32_t) override { return 0; }
    int SensorAnalogGainQuery(uint16_t& gain) const override {
        gain = 1;
        return 1;
    }
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 0; }

    int StreamingStart() override;
    int StreamingStop() override;
    int ContextSwitchStreamingSuspend() override { return StreamingStop(); }
    int ContextSwitchStreamingResume() override { return StreamingStart(); }
    int OutputSizeSet(uint16_t, uint16_t) override { return 0; }
    int StartPositionSet(uint16_t, uint16_t) override { return 0; }
    int TestPatternSet(uint32_t, bool) override;
    float SensorTemperatureReadGet() override { return 0.0f; }
    void InfoGet(sCImageSensorInfo* info) const override;
    uint32_t IsContextSwitchRequired(eContextSwitchConfiguration, eContextSwitchConfiguration,
                                     eContextSwitchConfiguration*) override {
        return 0;
    }
    int ContextSwitch(int) override { return 0; }
    void PerModuleLSCInfoGet(uint8_t*, uint8_t*, uint16_t*) const override {}
    void PerModuleLSCGet(uint8_t*, uint8_t*, float*, float*) override {}
    void UpdateHdrWB(uint16_t, uint16_t) override {}
    void HDRConfigGet(int, uint32_t, sSensorHDRInfo*) const override {}
    int getSensorSerialNumString() override { return 0; }
    int OisCalDataGet(sOisCalData*) override { return 0; }
    void SidebandDisable(uint32_t value) override { m_sidebandDisable = value; }
    uint32_t SidebandDisableGet() const { return m_sidebandDisable; }
    uint32_t GetEmbDataHdrSize(uint32_t) const override { return 184; }

    // The bring-up's steps.
    void imx257v_setup_video_dimension(videoMode_e mode);
    void imx257v_set_frame_timing_0();
    void imx257v_main_link_setup_sensor_streaming();
    // DPCD transactions of 1 to 16 bytes: 0, or -1 when the AUX channel is not ready, does not
    // finish, or reports a status other than 1.
    int imx257v_aux_read(uint32_t address, uint32_t count, uint8_t* destination);
    int imx257v_aux_write(uint32_t address, uint32_t count, const uint8_t* source);
    // Reads the receiver's lane status into `status` (6 bytes) when given. 0, or -1.
    int imx257v_aux_read_link_training_status(bool print, uint8_t* status = nullptr);
    // A training pattern: 0x21, 0x23 or 0 (off); others only log. 0, or -1 when an AUX
    // transaction failed.
    int imx257v_setup_test_pattern(uint8_t pattern);

private:
    void Write(uint16_t reg, uint8_t value);
    void WriteList(SensorRegisterList list);
    int ReadByte(uint16_t reg, uint8_t* value);
    bool AuxReady();
    sAuxBridge Bridge() const;

    uint16_t m_hdrRatio = 512;
    uint16_t m_sifrRatio = 512;
    uint32_t m_sidebandDisable = 0;
};
