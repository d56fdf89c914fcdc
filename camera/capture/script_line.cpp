/*
 * Reads a script line value by value: ParseScriptCmd converts the text at its cursor with NewAtoi
 * or DecimalValue, stores four bytes and moves on past the next blanks. The cursor follows the
 * blanks and not the converter, so whatever trails a number inside its word is ignored.
 */
#include "camera/capture/script_line.h"

#include <cstdint>
#include <cstring>

#include "camera/common/util/text.h"

namespace capture_script {
namespace {

// Fraction digits past these change nothing a float holds; the scale stops there.
constexpr int kFractionDigits = 9;

float DecimalValue(const char* p) {
    // The first sign alone decides: "-+3" gives -3 and "+-3" gives 3.
    const char first = *p;
    while (*p == '+' || *p == '-')
        p++;
    float whole = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        whole = whole * 10 + static_cast<float>(*p - '0');
    float fraction = 0;
    float scale = 1;
    if (*p == '.') {
        int digits = 0;
        for (p++; *p >= '0' && *p <= '9'; p++, digits++) {
            // Later digits are stepped over but not added; otherwise a long run would drive both
            // floats to infinity and their quotient to NaN.
            if (digits < kFractionDigits) {
                fraction = fraction * 10 + static_cast<float>(*p - '0');
                scale *= 10;
            }
        }
    }
    const float value = whole + fraction / scale;
    return first == '-' ? -value : value;
}

}  // namespace

int ParseScriptCmd(const char* line, void* values, int count, int mode) {
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '#' || *p == '/' || count < 1)
        return 0;
    auto* slots = static_cast<uint8_t*>(values);
    for (int i = 0; i < count; i++) {
        if (mode == kModeInteger) {
            const int32_t value = NewAtoi(p);
            std::memcpy(slots + 4 * i, &value, sizeof value);
        } else if (mode == kModeDecimal) {
            const float value = DecimalValue(p);
            std::memcpy(slots + 4 * i, &value, sizeof value);
        }
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return i;
        while (*p == ' ')
            p++;
    }
    return count;
}

}  // namespace capture_script
