#pragma once

// Small pieces that several services share: random numbers, sleeps that keep the coprocessor
// awake, sequencer ticks, the item buffer of component reports and the light sensors' register
// commands.

#include <cstdint>

#include "sensorhub/framework/SNXService.h"

// Uniform in [0, n); n = 0 gives a full 32-bit value.
uint32_t SNX_random(uint32_t n);
// 1 to 4 bytes from the pool, refilled from the kit's random device.
uint32_t SNX_random_bytes(uint32_t k);

void SNX_sleep_us(uint32_t microseconds);
void SNX_sleep_ms(uint32_t milliseconds);

constexpr uint64_t SNX_ticks_to_us(uint64_t ticks) {
    return ticks / 24;
}
constexpr uint64_t SNX_us_to_ticks(uint64_t microseconds) {
    return microseconds * 24;
}

// Items back to back: a type byte, then 4 bytes (0), a text with its NUL (2), nothing (3, end).
// An item that does not fit is dropped, so a report is cut at an item boundary.
struct ReportItemBuffer {
    uint8_t* data;
    uint64_t capacity;
    uint64_t used;

    ReportItemBuffer& append(uint8_t type, const void* bytes, uint64_t length);
    ReportItemBuffer& appendU32(uint32_t value);
    ReportItemBuffer& appendString(const char* text);
    ReportItemBuffer& appendEnd();
};

// The register commands of the light-sensor services: 2 read {u16 register, u8 count},
// 3 write {u16 register, u8 count, bytes}.
class ALSVGLDriver : public SNXService {
public:
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    virtual SNXStatus registerRead(uint32_t reg, void* buffer, uint32_t count) = 0;
    virtual SNXStatus registerWrite(uint32_t reg, const void* bytes, uint32_t count) = 0;

protected:
    ~ALSVGLDriver() = default;
};
