#pragma once

// One line of a host test script: up to a given number of values separated by blanks, read as
// integers or as decimal numbers. The projector's script loader reads its lines through it.

namespace capture_script {

inline constexpr int kModeInteger = 0;   // "+-" run, decimal or "0x" hexadecimal digits
inline constexpr int kModeDecimal = 10;  // "+-" run, digits, one optional '.', digits; a float

// Reads at most `count` values of the NUL-terminated `line` into the 4-byte slots of `values`
// (int32 for kModeInteger, the float's bit pattern for kModeDecimal; any other mode stores
// nothing and only steps over the values). The result is 0 for a comment line ('#' or '/' after
// leading tabs and blanks) or a count below 1; `count` once the last value is followed by a
// blank; otherwise the index of the value that ends the line, which is stored but not counted.
int ParseScriptCmd(const char* line, void* values, int count, int mode);

}  // namespace capture_script
