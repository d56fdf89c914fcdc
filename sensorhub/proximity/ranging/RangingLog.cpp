#include "sensorhub/proximity/ranging/RangingLog.h"

uint32_t RangingHexRun(const uint8_t* bytes, uint32_t count, char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && i < 16; ++i) {
        if (i)
            out[n++] = ' ';
        out[n++] = kDigits[bytes[i] >> 4];
        out[n++] = kDigits[bytes[i] & 0xF];
    }
    out[n] = 0;
    return n;
}

void logHexDump(const void* data, uint32_t length) {
    RANGING_LOG("VGLMistralLogging", "", "[%s] (%llu) == %s (size=%u) ==", "", length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t offset = 0; offset < length; offset += 16) {
        char line[48];
        RangingHexRun(bytes + offset, length - offset, line);
        RANGING_LOG("VGLMistralLogging", "", "[%s] (%llu) %08x: %s", offset, line);
    }
}
