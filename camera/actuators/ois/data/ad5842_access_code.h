#pragma once

// SYNTHETIC. The AD5842's extended registers open when register 0xA0 takes a 16-bit code that the
// chip's maker fixes; the code is not in our hands. This placeholder stands in for it until the
// maker's value replaces it here; a driver can be given another with ExtendedAccessCodeSet.

#include <cstdint>

namespace ad5842_data {

inline constexpr uint16_t kExtendedAccessCode = 0x5A5A;

}  // namespace ad5842_data
