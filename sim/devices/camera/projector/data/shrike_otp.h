// SYNTHETIC. The OTP of one projector driver chip (registers 0xB0..0xFF), made up for the model:
// of the right shape, with maximum-current codes 190, 160 and 45 (outputs 0, 1, 2: 1874, 1578 and
// 291 mA), revision 2 and a serial number 0A 3C 17 16 15 14 13 12 11 10. A real chip's image
// replaces it without a change of code.
#pragma once

#include <array>
#include <cstdint>

namespace sim::camera {

inline constexpr std::array<uint8_t, 0x50> kShrikeOtpFixture = [] {
    std::array<uint8_t, 0x50> otp{};
    const auto at = [&](unsigned reg) -> uint8_t& { return otp[reg - 0xB0]; };
    for (unsigned reg = 0xB0; reg < 0xB8; reg++)
        at(reg) = static_cast<uint8_t>(0x50 + reg - 0xB0);  // trim words
    at(0xBA) = 0x00;
    at(0xBB) = 0x0A;
    at(0xC8) = 0x3C;
    for (unsigned i = 0; i < 8; i++)
        at(0xC7 - i) = static_cast<uint8_t>(0x17 - i);
    at(0xE5) = 0xE0;  // output 0: code 0xBE, low nibble here
    at(0xE6) = 0x0B;  // its high nibble; output 1 code 0xA0, low nibble above
    at(0xE7) = 0xDA;  // output 1 high nibble; output 2 code 0x2D, low nibble above
    at(0xE8) = 0x02;  // output 2 high nibble
    at(0xEF) = 0x02;  // revision
    return otp;
}();

}  // namespace sim::camera
