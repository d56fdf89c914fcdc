// Board GPIO numbers: indices into a table that gives each line's driver and pin.
#pragma once

#include <array>
#include <cstdint>
#include <span>

class CGPIODriver;

// Drivers come and go with their chips, so the map holds getters rather than pointers.
using GPIODriverGetter = CGPIODriver* (*)();

struct sGPIOMapEntry {
    static constexpr uint16_t kNoPin = 0xFFFF;

    GPIODriverGetter instanceGet = nullptr;  // Null for a line that is not connected.
    uint16_t pin = kNoPin;
    const char* name = "";

    CGPIODriver* Driver() const { return instanceGet ? instanceGet() : nullptr; }
};

struct sGPIOConfig {
    static constexpr size_t kDriverPlaces = 8;

    std::array<CGPIODriver*, kDriverPlaces> drivers{};
    std::array<uint16_t, kDriverPlaces> driverBase{};
    std::span<const sGPIOMapEntry> map;
    std::span<const uint32_t> shared;  // Lines with several users, whose on and off are counted.
    uint16_t pinTotal = 0;
};
