#pragma once

// The touch wake service's arithmetic and host formats: the reflected y axis of the host's
// reports, the twelve tap regions of the statistics, the input reports and the report descriptor.

#include <cstddef>
#include <cstdint>

namespace touch {

// The host's y axis runs the other way from the controller's: y' = (-y - 32768) mod 65536.
constexpr uint16_t ReflectY(uint16_t y) {
    return static_cast<uint16_t>(0u - y - 32768u);
}

// The region of a tap (x, y'), 0-11, or -1 when none holds it.
int TapRegion(uint16_t x, uint16_t yReflected);

// Input reports 0x90 (tap) and 0x92 (gesture): touching 1 then 0, x and y'.
struct [[gnu::packed]] TouchPointReport {
    uint8_t id;
    uint8_t touching;
    uint16_t x;
    uint16_t y;
};
static_assert(sizeof(TouchPointReport) == 6 && offsetof(TouchPointReport, x) == 2);

// Reports 0x93 (controller silent) and 0xd0 (motion level): the id and one byte.
struct [[gnu::packed]] TouchByteReport {
    uint8_t id;
    uint8_t value;
};
static_assert(sizeof(TouchByteReport) == 2);

constexpr uint8_t kTapReport = 0x90;
constexpr uint8_t kGestureReport = 0x92;
constexpr uint8_t kSilentReport = 0x93;
constexpr uint8_t kLevelReport = 0xd0;
constexpr uint32_t kReportTag = 0x180002;
constexpr uint32_t kRegionStatistic = 56;

constexpr size_t kReportDescriptorSize = 174;
extern const uint8_t kReportDescriptor[kReportDescriptorSize];

}  // namespace touch
