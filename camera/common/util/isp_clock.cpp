/*
 * Forwards time-code and clock requests to the registered providers, looking them up on each call,
 * so callers may run before a provider exists. The delay combines the kernel's sleep with the time
 * code to check how long it really slept.
 */
#include "camera/common/util/isp_clock.h"

#include "kfx/os/kernel.h"

uint64_t IspTimeCodeGet() {
    uint32_t low = 0;
    uint32_t high = 0;
    if (const auto* source = CIspTimeCodeSource::Provider())
        source->TimeCodeGet(&low, &high);
    return uint64_t{high} << 32 | low;
}

uint64_t IspTimeStampGet() {
    return IspTimeCodeGet();
}

uint32_t IspTimestampFrequency() {
    auto* clocks = CIspClockControl::Provider();
    return clocks ? clocks->IspTimestampFrequency() : 0;
}

uint32_t ClockToMicroSecondConvert(uint32_t ticks) {
    auto* clocks = CIspClockControl::Provider();
    return clocks ? clocks->ClockToMicroSecondConvert(ticks) : 0;
}

float ClockToSecondConvert(uint32_t ticks) {
    // Goes through whole microseconds, so fractions of a microsecond that the provider drops are
    // lost here too.
    return static_cast<float>(ClockToMicroSecondConvert(ticks)) / 1e6f;
}

void IspClockOff() {
    if (auto* clocks = CIspClockControl::Provider())
        clocks->IspClockOff();
}

int IspSensorInputClockInit(uint32_t port, uint32_t frequency, bool flag) {
    auto* clocks = CIspClockControl::Provider();
    return clocks ? clocks->IspSensorInputClockInit(port, frequency, flag) : 0;
}

int IspSensorInputClockOff(uint32_t port) {
    auto* clocks = CIspClockControl::Provider();
    return clocks ? clocks->IspSensorInputClockOff(port) : 0;
}

uint32_t SensorInputClockGet(uint64_t port) {
    auto* clocks = CIspClockControl::Provider();
    return clocks ? clocks->SensorInputClockGet(port) : 0;
}

void ISP_delay(int32_t milliseconds) {
    constexpr int64_t kSlackTicks = kIspTicksPerMillisecond / 10;
    // Two more ticks always suffice; the limit is for a time code that stands still.
    constexpr int kMaxExtraTicks = 2;

    // For 5 ms this is 30000 - 600 = 29400 ticks. For 0 ms it is negative, so no extra sleep
    // follows.
    const int64_t wanted = int64_t{milliseconds} * kIspTicksPerMillisecond - kSlackTicks;
    const uint64_t start = IspTimeCodeGet();
    kfx::os::TaskDelay(milliseconds);
    // The elapsed time is measured again before each extra tick. Without a time-code provider both
    // readings are 0, and a positive delay takes both extra ticks.
    for (int extra = 0;
         extra < kMaxExtraTicks && static_cast<int64_t>(IspTimeCodeGet() - start) < wanted; extra++)
        kfx::os::TaskDelay(1);
}
