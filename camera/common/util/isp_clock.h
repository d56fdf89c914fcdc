// The ISP's time code and clocks. Until their providers exist, every function answers 0.
#pragma once

#include <cstdint>

#include "camera/common/util/CProvider.h"

// Implemented by the ISP configuration driver.
class CIspTimeCodeSource : public CProvider<CIspTimeCodeSource> {
public:
    virtual void TimeCodeGet(uint32_t* low, uint32_t* high) const = 0;

protected:
    ~CIspTimeCodeSource() = default;
};

// Implemented by the system configurator.
class CIspClockControl : public CProvider<CIspClockControl> {
public:
    virtual int IspSensorInputClockInit(uint32_t port, uint32_t frequency, bool flag) = 0;
    virtual int IspSensorInputClockOff(uint32_t port) = 0;
    virtual uint32_t SensorInputClockGet(uint64_t port) = 0;
    virtual uint32_t IspTimestampFrequency() = 0;
    virtual void IspClockOff() = 0;
    virtual uint32_t ClockToMicroSecondConvert(uint32_t ticks) = 0;

protected:
    ~CIspClockControl() = default;
};

// With the divider that the firmware sets.
inline constexpr uint32_t kIspTicksPerMillisecond = 6000;

uint64_t IspTimeCodeGet();
uint64_t IspTimeStampGet();
uint32_t IspTimestampFrequency();
uint32_t ClockToMicroSecondConvert(uint32_t ticks);
float ClockToSecondConvert(uint32_t ticks);
void IspClockOff();

int IspSensorInputClockInit(uint32_t port, uint32_t frequency, bool flag);
int IspSensorInputClockOff(uint32_t port);
uint32_t SensorInputClockGet(uint64_t port);

// Sleeps for at least that long, less 0.1 ms. A kernel sleep alone may fall short by a whole tick.
void ISP_delay(int32_t milliseconds);
