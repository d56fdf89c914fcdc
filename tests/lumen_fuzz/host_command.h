#pragma once

// A host command read from fuzz input, as the command targets frame them: two bytes that pick the
// identifier among the commands the controller knows, a byte of frame length in words (the
// header's two at least), and the frame's words after the header. The commands that power the
// firmware down or reset it on purpose are refused here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lumen_fuzz {

inline constexpr uint16_t kCommands[] = {
#define CISP_COMMAND(id, name) id,
#include "camera/abi/command_ids.inc"
#undef CISP_COMMAND
};

// Reset, power down and suspend: the host's way of stopping the firmware on purpose.
inline bool StopsOnPurpose(uint16_t id) {
    return id == 0x0002 || id == 0x0010 || id == 0x0021;
}

struct HostCommand {
    uint16_t id = 0;
    uint32_t words = 2;
    std::vector<std::pair<uint32_t, uint32_t>> body;  // byte offset in the frame, value
};

// Takes one command off the front of `data`; none when too few bytes are left, or for a command
// that stops the firmware on purpose, which is taken off all the same.
inline std::optional<HostCommand> ReadCommand(std::span<const uint8_t>& data) {
    if (data.size() < 3)
        return std::nullopt;
    HostCommand c;
    c.id = kCommands[(data[0] | data[1] << 8) % std::size(kCommands)];
    c.words = std::max<uint32_t>(data[2] % 64, 2);
    data = data.subspan(3);
    for (uint32_t w = 2; w < c.words && data.size() >= 4; w++, data = data.subspan(4)) {
        uint32_t value;
        std::memcpy(&value, data.data(), 4);
        c.body.emplace_back(w * 4, value);
    }
    if (StopsOnPurpose(c.id))
        return std::nullopt;
    return c;
}

}  // namespace lumen_fuzz
