#pragma once

// The older ROHM position-sensing focus chip: the lens height comes from two magnetic sensors
// (west and east), each read through its own tables of the module's height polynomial and
// temperature correction. The loop is closed above it; this driver only sends codes and reads
// the sensors.

#include <cstdint>

#include "camera/actuators/focus/CAutoFocusRohmAps.h"
#include "camera/actuators/focus/rohm64303_sensor_model.h"
#include "camera/records/sApsCalData.h"

class CAutoFocusROHM64303 final : public CAutoFocusRohmAps {
public:
    static constexpr uint32_t kParkDelayNs = 33333000;
    // One sensor read in this many also fetches the coil word.
    static constexpr int32_t kCoilReadPeriod = 1000;

    CAutoFocusROHM64303(const char* name, CObject* parent, CSMBusController* bus);
    ~CAutoFocusROHM64303() override;
    static CAutoFocusDevice* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sCImageSensorInfo* info, unsigned long channel);

    using CAutoFocusRohmAps::Info;
    void Info() const override;
    uint32_t IDGet() const override { return 0x64303; }
    int Reset() override;
    int Standby(bool enter) override;
    using CAutoFocusRohmAps::MoveToPosition;
    void FocusLimitsSet(uint16_t minimum, uint16_t maximum) override;
    void FocusLimitsGet(uint16_t* minimum, uint16_t* maximum) const override;
    uint32_t InfinityToStandbyDelayGet() const override { return kParkDelayNs; }
    int StandbyToInfinity(uint32_t* delay) override;
    uint32_t StandbyToInfinityDelayGet() const override { return kParkDelayNs; }
    int UpdateZGravity(float gravityZ, bool apply) override;

    void ApsGetRawSensorMeasurement(short* west, short* east, int* coil, bool refresh) override;
    void APSGetPosition(int* z, int, int, float, bool refresh) override;
    void APSTriggerPositionRead() override;
    void APSMoveToPosition(int, int*) override {}
    void APSCalibrationDataSet(const sApsCalData* data) override;

private:
    void DriveQueue(uint16_t code) override;
    void DeprecatedReport() const override;

    sApsCalData m_cal{};
    rohm64303::sSensorTables m_westTables{};
    rohm64303::sSensorTables m_eastTables{};
    int32_t m_coilWord = 0;
};
