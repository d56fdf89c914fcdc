#include "camera/lens/control/focus_test_script.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/arithmetic.h"

namespace lens_script {
namespace {

bool IsLineEnd(uint8_t c) {
    return c == '\r' || c == '\n' || c == 0;
}

// Digits past these change nothing a float can hold; the counts stop there instead of wrapping.
constexpr int32_t kMaxWhole = std::numeric_limits<int32_t>::max() / 10 - 9;
constexpr int32_t kMaxScale = 1'000'000'000;

float DecimalNumber(const char* p) {
    const char first = *p;
    while (*p == '+' || *p == '-')
        p++;
    int32_t whole = 0;
    float fraction = 0;
    int32_t scale = 1;
    bool point = false;
    for (;; p++) {
        if (*p >= '0' && *p <= '9') {
            const int digit = *p - '0';
            if (!point) {
                whole =
                    whole <= kMaxWhole ? whole * 10 + digit : std::numeric_limits<int32_t>::max();
            } else if (scale < kMaxScale) {
                fraction = fraction * 10 + static_cast<float>(digit);
                scale *= 10;
            }
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    const float value = static_cast<float>(whole) + fraction / static_cast<float>(scale);
    return first == '-' ? -value : value;
}

}  // namespace

int ParseScriptCmd(const char* line, void* values, int max, int kind) {
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '#' || *p == '/' || max < 1)
        return 0;
    for (int i = 0;; i++) {
        if (*p == 0)
            return i;
        auto* slot = static_cast<uint8_t*>(values) + 4 * static_cast<size_t>(i);
        if (kind == kKindFloat) {
            const float value = DecimalNumber(p);
            std::memcpy(slot, &value, sizeof(value));
        } else if (kind == kKindInteger) {
            const int32_t value = std::atoi(p);
            std::memcpy(slot, &value, sizeof(value));
        }
        p = std::strchr(p, ' ');
        if (!p)
            return i + 1;
        while (*p == ' ')
            p++;
        if (i + 1 == max)
            return max;
    }
}

sLCScriptCommand CommandFromValues(const float (&v)[kValues]) {
    using platform::SaturateCast;
    sLCScriptCommand c{};
    c.command = SaturateCast<uint32_t>(v[0]);
    c.oisX = SaturateCast<int32_t>(v[1] * 256);
    c.oisY = SaturateCast<int32_t>(v[2] * 256);
    c.aps = SaturateCast<int32_t>(v[3] * 256);
    c.oisAuxX = SaturateCast<int32_t>(v[4]);
    c.oisAuxY = SaturateCast<int32_t>(v[5]);
    c.apsAux = SaturateCast<int32_t>(v[6]);
    c.spare = SaturateCast<int32_t>(v[7]);
    return c;
}

size_t LineCount(std::span<const uint8_t> text) {
    size_t ends = 0;
    for (uint8_t c : text)
        ends += IsLineEnd(c) ? 1 : 0;
    return ends + 1;
}

}  // namespace lens_script
