#include "sensorhub/audio/framework/AudioLog.h"

#include "kit/devices/platform.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/snx.h"

FourChars audio_fourcc(uint32_t code) {
    FourChars out{};
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<uint8_t>(code >> (24 - 8 * i));
        out.text[i] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : ' ';
    }
    return out;
}

SNXStatus audio_log_exp(const char* source, uint32_t line, const char* function, const char* text,
                        SNXStatus status) {
    SNX_log(1, source, line, "exp \"%s\" fail, %s(), ln %d, stat %#x", text, function,
            static_cast<int>(line), status);
    return status;
}

SNXStatus audio_log_cond(const char* source, uint32_t line, const char* function, const char* text,
                         SNXStatus status) {
    SNX_log(1, source, line, "cond \"%s\" fail, %s() ln %d, stat %#x", text, function,
            static_cast<int>(line), status);
    return status;
}

SNXStatus audio_log_null(const char* source, uint32_t line, const char* function, const char* text,
                         SNXStatus status) {
    SNX_log(1, source, line, "ptr \"%s\" is null, cant cont, %s(), ln %d, stat %#x", text, function,
            static_cast<int>(line), status);
    return status;
}

SNXStatus audio_log_fail(const char* source, uint32_t line, const char* function,
                         SNXStatus status) {
    SNX_log(1, source, line, "fail, stat %#x, %s(), ln %d: ", status, function,
            static_cast<int>(line));
    return status;
}

void audio_panic(const char* text) {
    PLX_abort("audio panic.. cond fail: %s", text);
}

void audio_profile(uint32_t event, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (auto* p = static_cast<AudioRoutingProfiler*>(ProfileService::getProfiler(7)))
        p->recordEvent(event, a, b, c, d);
}
