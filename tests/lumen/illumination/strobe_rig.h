// The board as the strobe drivers see it, with the flash chips' buses as direct buses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "camera/illumination/strobe/strobe_board.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace strobe_rig {

// Answers the strobe drivers' board queries from public fields that a test may change between
// calls, and logs what they switch, in order, for the test to compare. Constructing one installs
// it as the global CStrobeBoard::instance and destroying it clears that pointer, so keep one alive
// at a time, for as long as drivers use it.
class Board final : public CStrobeBoard {
public:
    Board() { CStrobeBoard::instance = this; }
    ~Board() override { CStrobeBoard::instance = nullptr; }

    uint32_t StrobePlatformIdGet() const override { return platform; }
    uint32_t StrobeNTCVoltageGet() const override { return ntcMv; }
    uint32_t StrobeIVFMVoltageGet() const override { return ivfmMv; }
    uint32_t BootArgGet(size_t index) const override {
        return index < bootArgs.size() ? bootArgs[index] : 0;
    }
    int32_t StrobeBusNumberGet(size_t, eStrobeI2CEntry entry) const override {
        // Any entry but I2C_FLASH_STROBE0 gets strobeB.
        return entry == I2C_FLASH_STROBE0 ? strobeA : strobeB;
    }
    CSMBusController* StrobeBusGet(size_t bus) override {
        // A lookup with find leaves the map unchanged for an unknown bus.
        const auto it = buses.find(bus);
        return it == buses.end() ? nullptr : it->second;
    }
    void StrobeLineSet(uint32_t word) override { strobeLine.push_back(word); }
    bool IspGpioSet(uint32_t pin, bool level) override {
        // A refused switch is not logged.
        if (!hasGpio)
            return false;
        // Cast before negating, as an unsigned minus would wrap: pin 6 low logs -6.
        gpio.push_back(level ? static_cast<int>(pin) : -static_cast<int>(pin));
        return true;
    }

    uint32_t platform = 172;
    uint32_t ntcMv = 450;
    uint32_t ivfmMv = 2900;
    std::array<uint32_t, 20> bootArgs{};
    int32_t strobeA = -1;
    int32_t strobeB = -1;
    // Not owned: the bus objects must outlive their use here.
    std::map<size_t, CSMBusController*> buses;
    bool hasGpio = true;
    std::vector<uint32_t> strobeLine;
    std::vector<int> gpio;  // +pin high, -pin low
};

}  // namespace strobe_rig
