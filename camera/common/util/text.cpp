/*
 * Turns command text into numbers and packed serial numbers into checked base-34 text.
 * Base34SNString spells its byte groups through GroupWrite, then reads the finished text back with
 * Base34DigitValue to test the check sum, so writing and reading share one digit table.
 */
#include "camera/common/util/text.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kBase34Digits = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr uint32_t kBase = kBase34Digits.size();

// 16 for anything that is no hexadecimal digit.
uint32_t HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return 16;
}

void GroupWrite(const uint8_t* bytes, int byteCount, char* text, int digits) {
    uint32_t value = 0;
    for (int i = 0; i < byteCount; i++)
        value = value << 8 | bytes[i];
    for (int i = digits - 1; i > 0; i--, value /= kBase)
        text[i] = kBase34Digits[value % kBase];
    // Four bytes can exceed six digits, as 34^6 is 1,544,804,416. The '?' has no digit value, so
    // Base34SNString then returns 0.
    text[0] = value < kBase ? kBase34Digits[value] : '?';
}

}  // namespace

int32_t NewAtoi(const char* text) {
    const bool negative = *text == '-';
    while (*text == '+' || *text == '-')
        text++;
    uint32_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    uint32_t value = 0;
    // A non-digit's 16 ends the loop in either base, the terminator included.
    for (; HexDigitValue(*text) < base; text++)
        value = value * base + HexDigitValue(*text);
    return static_cast<int32_t>(negative ? 0 - value : value);
}

int Base34DigitValue(char digit) {
    const size_t position = kBase34Digits.find(digit);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

int Base34SNString(const uint8_t serial[kPackedSerialNumberSize], char* text, int32_t size) {
    constexpr int kLength = kSerialNumberTextSize - 1;
    std::fill_n(text, size, '\0');
    if (size <= kLength)
        return 0;
    GroupWrite(serial, 4, text, 6);
    GroupWrite(serial + 4, 3, text + 6, 5);
    GroupWrite(serial + 7, 4, text + 11, 6);

    // Weighted 1, 3, 1, ... from the check character backwards, the digits add up to a multiple
    // of 34.
    uint32_t sum = 0;
    for (int i = 0; i < kLength; i++) {
        const int value = Base34DigitValue(text[kLength - 1 - i]);
        if (value < 0)
            return 0;
        sum += value * (i % 2 ? 3 : 1);
    }
    return sum % kBase == 0;
}
