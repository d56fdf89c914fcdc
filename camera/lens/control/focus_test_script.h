#pragma once

// The focus test script: a text of up to eight numbers a line that the host loads as a channel
// data file, one command a line, played one command per completed sensor read. The parsing is
// here, apart from the driver, so that it can be tested and fuzzed alone.

#include <cstddef>
#include <cstdint>
#include <span>

struct sLCScriptCommand {
    uint32_t command;  // eScriptKind
    int32_t oisX;      // 1/256 um
    int32_t oisY;
    int32_t aps;
    int32_t oisAuxX;  // raw drive (kind 2) or target in whole um (kinds 3 and 4)
    int32_t oisAuxY;
    int32_t apsAux;
    int32_t spare;
};
static_assert(sizeof(sLCScriptCommand) == 32);

namespace lens_script {

enum eScriptKind : uint32_t {
    kPosition = 1,
    kRawDrive = 2,
    kOutputDisturbance = 3,
    kInputDisturbance = 4,
};

// A field holding its keep value leaves its target, drive or disturbance as it is.
inline constexpr int32_t kKeepPosition = -256000;  // script value -1000, in 1/256 um
inline constexpr int32_t kKeepDrive = -9999;
inline constexpr int32_t kKeepTarget = -1000;

inline constexpr int kValues = 8;
inline constexpr int kKindFloat = 10;
inline constexpr int kKindInteger = 0;

// Reads at most `max` numbers of one NUL-terminated line into `values` (floats for kind 10,
// ints for kind 0, nothing for other kinds) and returns how many it read. A comment line ('#' or
// '/' first) reads none.
int ParseScriptCmd(const char* line, void* values, int max, int kind);

// One command from the eight numbers of a line, each conversion saturating.
sLCScriptCommand CommandFromValues(const float (&values)[kValues]);

// An upper bound of the commands a text can give: one a piece between line ends (CR, LF or NUL),
// the last piece counted whether or not it ends.
size_t LineCount(std::span<const uint8_t> text);

}  // namespace lens_script
