#pragma once

#include "camera/bases/CAutoFocusDevice/COisDevice.h"

// A stabilising actuator whose drive does nothing: the lens stays centred and the travel is the
// default 100 um each way. For tests and fuzzers that need a channel to have a stabiliser but not
// its motion.
class IdleStabiliser : public COisDevice {
public:
    static constexpr int kTravel = 100 * 256;

    explicit IdleStabiliser(const char* name = "Ois", unsigned long id = 0x1'0043)
        : COisDevice(name, nullptr, nullptr, id) {}

    int MoveToPosition(uint16_t) override { return 0; }
    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int* x, int* y, bool) override { *x = *y = 0; }
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short* x, short* y) override { *x = *y = 0; }
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int* px, int* nx, int* py, int* ny, bool, bool) override {
        *px = *py = kTravel, *nx = *ny = -kTravel;
    }
};
