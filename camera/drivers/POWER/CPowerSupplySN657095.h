#pragma once

#include <cstdint>

class CSMBusController;

// The second power-supply chip that some calibration memories sit behind.
class CPowerSupplySN657095 {
public:
    static constexpr uint8_t kAddress = 0x48;
    static constexpr uint8_t kSignature = 0x54;  // 'T'

    // True, with the chip's address stored, when it answers with its signature. A bus that does
    // not answer is not counted as an error of that bus.
    static bool IsPresent(CSMBusController* bus, uint8_t* address);
};
