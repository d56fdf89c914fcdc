#pragma once

#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"

// The VD56G2, the VD56G0's successor in the Finch camera: the family's driver on the VD56G2's
// register map and timing, with a boot of fixed waits and no key exchange. The VD56G0's probe
// builds it. Its chip status is never read, so it counts as not provisioned: it always streams
// in the clear.
class CImageSensorVD56G2 : public CImageSensorVD56G0 {
public:
    uint32_t Preboot() override { return 0; }
    uint32_t BusClockGet() const override { return 1000000; }
    virtual uint16_t QueryBootStatus(unsigned) = 0;
    virtual int PublicKeyExchange(unsigned) { return 1; }

    int StreamingStart() override;
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    int Standby(bool enter) override;
    int StreamingStop() override;
    int Reset() override;
    int Boot() override;
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
    float SensorTemperatureReadGet() override;
    int TestPatternSet(uint32_t pattern, bool enable) override;
    int ChargePumpFreqConfigSet(uint16_t index) override;
    uint32_t ChargePumpFreqGet(uint16_t index) const override;
    uint64_t SpecialFn(uint64_t type, uint64_t kind, uint64_t a, uint64_t b) override;

protected:
    CImageSensorVD56G2(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, uint16_t version);
    sBootSequenceCommands BootFileCommands() const override;
};

// The Okapi silicon.
class CImageSensorVD56G2MI : public CImageSensorVD56G2 {
public:
    CImageSensorVD56G2MI(const char* name, CObject* parent, CSMBusController* bus,
                         const sSensorModuleDeviceData* moduleData, uint16_t version);

    uint16_t QueryBootStatus(unsigned) override { return 0; }
    int BootSequence(unsigned flags) override;
    int InitSettingsSet(uint32_t initSet) override;

protected:
    void BootListsLoad() override;
};
