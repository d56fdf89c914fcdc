// SYNTHETIC. One projector module's memory as its optics monitor holds it (layout version 4, 216
// bytes), made up for the model: build C42, the packed serial number 01..0B (text
// "0CN77A08CT12YVXRM"), and an NTC curve of a 10 kOhm thermistor (a = 1.129e-3, b = 2.341e-4, c
// = 8.775e-8). A real module's image replaces it without a change of code.
#pragma once

#include <array>
#include <cstdint>

namespace sim::camera {

inline constexpr std::array<uint8_t, 216> kPloverNvmFixture = [] {
    std::array<uint8_t, 216> nvm{};
    nvm[0] = 4;     // layout version
    nvm[2] = 0x52;  // integrator 10, platform 2
    nvm[0x1C] = 0x42;
    nvm[0x1D] = 0x01;
    for (unsigned i = 0; i < 11; i++)
        nvm[0x27 + i] = static_cast<uint8_t>(i + 1);  // groups of 4, 3 and 4 bytes
    // Each coefficient: sign in bit 7 of the first byte, a 14-bit mantissa, decimal places.
    const auto put = [&](unsigned at, unsigned mantissa) {
        nvm[at] = static_cast<uint8_t>(0x80 | mantissa >> 7);
        nvm[at + 1] = static_cast<uint8_t>((mantissa & 0x7F) << 1);
    };
    put(0x34, 1129);  // a = 1.129 / 10^3
    put(0x36, 2341);  // b = 2.341 / 10^4
    put(0x38, 8775);  // c = 8.775 / 10^8
    nvm[0x3A] = 0x34;
    nvm[0x3B] = 0x80;
    return nvm;
}();

// SYNTHETIC. The same module's memory with the curve that its own NTC gives through the
// projector chip's converter: the monitor's calibration takes the converter's code x 3825 / 256,
// not ohms, and a module under the 10 kOhm divider (B 3400) on the 1.8 V reference reads
// 1 / T = a + b ln x + c ln^3 x with a = 2.857e-3, b = -1.824e-4, c = 2.908e-6 (exact at 30, 65
// and 95 C, within 2 C from 20 to 100 C).
inline constexpr std::array<uint8_t, 216> kPloverNvmModuleCurve = [] {
    std::array<uint8_t, 216> nvm = kPloverNvmFixture;
    const auto put = [&](unsigned at, bool positive, unsigned mantissa) {
        nvm[at] = static_cast<uint8_t>((positive ? 0x80 : 0) | mantissa >> 7);
        nvm[at + 1] = static_cast<uint8_t>((mantissa & 0x7F) << 1);
    };
    put(0x34, true, 2857);   // a = 2.857 / 10^3
    put(0x36, false, 1824);  // b = -1.824 / 10^4
    put(0x38, true, 2908);   // c = 2.908 / 10^6
    nvm[0x3A] = 0x34;
    nvm[0x3B] = 0x60;
    return nvm;
}();

}  // namespace sim::camera
