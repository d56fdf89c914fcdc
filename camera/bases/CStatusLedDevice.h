#pragma once

#include <cstdint>

// A camera module's status LED: the brightness the host sets by hand and the driver's debug
// setting. A board that fits one gives its driver to the capture filter of the camera it
// belongs to.
class CStatusLedDevice {
public:
    virtual ~CStatusLedDevice() = default;
    virtual int BrightnessSet(uint16_t brightness) = 0;
    virtual uint16_t BrightnessGet() const = 0;
    virtual int DebugSet(uint8_t on, uint16_t first, uint16_t second) = 0;
};
