// Little-endian fields of the host's time-of-flight records, read and written in place.
#pragma once

#include <cstdint>

namespace tof_bytes {

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void SetLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void SetLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline uint8_t* Bytes(void* record) {
    return static_cast<uint8_t*>(record);
}
inline const uint8_t* Bytes(const void* record) {
    return static_cast<const uint8_t*>(record);
}

// A pulse count from a computed value: truncated, 0 below 1, the largest count beyond it.
inline uint32_t PulseCount(double value) {
    if (!(value > 0)) {
        return 0;
    }
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

}  // namespace tof_bytes
