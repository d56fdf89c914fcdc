#pragma once

// Backtraces of the running code, symbolised: function, file and line where the symbolizer
// knows them, else the function's name or the bare address.

#include <string>
#include <vector>

namespace sim {

// Innermost first, leaving out `skip` frames of the callers' own.
std::vector<std::string> CaptureBacktrace(int skip = 0);

}  // namespace sim
