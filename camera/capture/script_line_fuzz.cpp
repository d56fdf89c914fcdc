// What the host's projector test script text hands the capture filter: whatever the bytes, a line
// reads at most the values asked for, in either mode, and a script loads without reading past
// its text and within a control table's length.

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/capture/projector_control.h"
#include "camera/capture/script_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int count = data[0] % 24 - 2;  // some counts below 1 too
    const int mode = data[1] & 1 ? capture_script::kModeDecimal : capture_script::kModeInteger;
    data += 2;
    size -= 2;

    std::vector<char> line(data, data + size);
    line.push_back('\0');
    // One slot past the count asked for, which must stay as it was.
    std::vector<uint32_t> slots(count > 0 ? count + 1 : 1, 0xA5A5A5A5u);
    const int read = capture_script::ParseScriptCmd(line.data(), slots.data(), count, mode);
    if (read < 0 || read > (count > 0 ? count : 0) || slots.back() != 0xA5A5A5A5u)
        __builtin_trap();

    ProjectorMode metaMode{};
    uint32_t metaExposure = 3000;
    uint32_t exposure = 0xffffffffu;
    int32_t frameCount = 0;
    CProjectorControl control(nullptr, nullptr, {&metaMode, &metaExposure, &exposure, &frameCount});
    control.ProjectorReset();
    control.ProjectorInit();
    const int loaded = control.CmdProjectorScriptSet(reinterpret_cast<const char*>(data),
                                                     static_cast<uint32_t>(size), 0);
    // A script is never longer than a control table, and a refused one leaves none to install.
    if (control.controlScript.size() > CProjectorControl::kMaxControlEntries ||
        control.miscScript.size() > CProjectorControl::kMaxControlEntries ||
        (loaded != 0 && !control.controlScript.empty()))
        __builtin_trap();
    control.ProjectorScriptEnable();
    if (!control.controlTable.empty() && control.controlTable.size() != control.controlLength + 1)
        __builtin_trap();
    control.ProjectorRelease();
    return 0;
}
