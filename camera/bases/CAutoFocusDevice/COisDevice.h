#pragma once

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/records/sOisCalData.h"

struct COisMetaDataSample;

// A focus actuator that also moves the lens across the optical axis, to stabilise the image.
// Positions are micrometres with 8 fractional bits.
class COisDevice : public CAutoFocusDevice {
public:
    static constexpr int kNoOisController = 26;

    COisDevice(const char* name, CObject* parent, CPeripheralBus* bus, unsigned long id)
        : CAutoFocusDevice(name, parent, bus, static_cast<uint16_t>(id)) {}

    // The control laws of the outer and the inner loop.
    virtual int OisSettingAGet() const { return kNoOisController; }
    virtual int OisSettingBGet() const { return kNoOisController; }

    virtual void OisMoveToPosition(int x, int y, int* driveX, int* driveY) = 0;
    virtual void OisPositionConstrained(int& x, int& y) = 0;
    virtual void OisSetRawActuatorValue(short x, short y) = 0;
    virtual void OisStandby() = 0;
    virtual void TorvexBoostEnable(bool) {}

    virtual int OisTriggerPositionRead() = 0;
    virtual void OisGetPosition(int* x, int* y, bool) = 0;
    virtual void OisGetLastPositionWoFudge(int*, int*) {}
    virtual void OisGetPositionWoFudge(int, int, int*, int*) {}
    virtual void OisGetLastDriveValue(int* x, int* y) = 0;
    virtual void OisGetRawActuatorValue(short* x, short* y) = 0;
    virtual void OisGetRawSensorMeasurement(short* x, short* y, bool, short* apsWest,
                                            short* apsEast) = 0;
    virtual bool OisGetActuatorIsSaturated() = 0;
    virtual uint16_t OisGetMeanTorvexCurrent() = 0;
    virtual int OisGetCurrentValue(float*, float*) { return 0; }
    virtual void OisTemperatureGet(uint16_t* temperature) = 0;
    virtual int32_t OisStateWordGet() const { return m_oisStateWord; }
    virtual int32_t OisStateValueGet() const { return m_oisStateValue; }
    virtual void OisInternalDataGet(COisMetaDataSample*) const {}

    virtual void OisCalibrationDataGet(sOisCalData* data) = 0;
    virtual void OisCalibrationDataSet(const sOisCalData* data) = 0;
    virtual void GetNeutralOisPosition(float*, float*) {}
    // The two flags choose among the calibrated sets of stops.
    virtual void OisHardStopPositionsGet(int* positiveX, int* negativeX, int* positiveY,
                                         int* negativeY, bool video, bool extended) = 0;

    // The chip closes the stabiliser's loop on its own sensors.
    bool OisInnerLoopAvailable() const { return m_oisInnerLoopAvailable; }
    void OisInnerLoopAvailableSet(bool on) { m_oisInnerLoopAvailable = on; }

    virtual void OisInnerLoopParamSet(const sInnerLoopParams* /*x*/,
                                      const sInnerLoopParams* /*y*/) {}
    virtual int OisInnerLoopEnable(bool) { return 1; }
    virtual int OisInnerLoopSettled(uint32_t) { return 1; }
    virtual int OisInnerLoopClose(bool) { return 1; }

protected:
    int16_t m_oisStateWord = 0;  // refreshed with every position read
    int32_t m_oisStateValue = 0;
    uint64_t m_oisContext = 0;
    bool m_oisFlag = false;
    bool m_oisInnerLoopAvailable = false;
};
