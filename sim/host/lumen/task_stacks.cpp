/*
 * Gets stack depths in two ways: by asking the running firmware, and by looking at memory
 * directly. LumenTaskStacks goes through LumenDebugReport, which sends a request, lets the
 * caller's runUntil advance the simulation and reads the answer's text, and then parses that text
 * row by row. LumenExceptionStack needs no cooperation from the firmware beyond the fill that its
 * start-up wrote.
 */
#include "sim/host/lumen/task_stacks.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>
#include <string>

#include "kfx/rtxc/CDebugAgent.h"

namespace sim::host {

std::optional<std::string> LumenDebugReport(LumenHost& host, uint16_t command,
                                            const kit::RunUntil& runUntil) {
    struct sReport {
        sCDebugAgentCmdHdr header;
        uint32_t capacity;
        char text[2048];
    };
    sReport request{};
    request.header.command = command;
    request.capacity = sizeof(request.text);
    auto& answers = host.answers("DEBUG");
    // The count is taken before sending, so that an answer to an earlier command does not end the
    // wait.
    const size_t before = answers.size();
    const uint32_t address =
        host.Send("DEBUG", {reinterpret_cast<const uint8_t*>(&request), sizeof(request)}, 0);
    if (address == 0 || !runUntil([&] { return answers.size() > before; }, Milliseconds(50)))
        return std::nullopt;
    // The answer is read from the address that Send returned, in the same layout as the request.
    const auto answer = host.Read<sReport>(address);
    if (answer.header.status != 0)
        return std::nullopt;
    // The text may fill the whole array without a terminator, so its length is bounded by the
    // array.
    return std::string(answer.text, strnlen(answer.text, sizeof(answer.text)));
}

// Rows such as " !! [007] | 0x4e1c40 |  64 | 0x00000004 | 0x4e7200 0x001800 0x000ca0 | MAIN"
// (control block, priority, state, then the stack's base, size and deepest use, and the name).
std::optional<std::vector<kit::StackUse>> LumenTaskStacks(LumenHost& host,
                                                          const kit::RunUntil& runUntil) {
    constexpr uint16_t kTaskList = 3;
    const auto list = LumenDebugReport(host, kTaskList, runUntil);
    if (!list)
        return std::nullopt;
    std::vector<kit::StackUse> uses;
    std::istringstream rows(*list);
    for (std::string row; std::getline(rows, row);) {
        unsigned size = 0, used = 0;
        // The stack follows the fourth bar.
        size_t bar = 0;
        // Each search after the first starts one character past the last bar, or it would find the
        // same bar again.
        for (int i = 0; i < 4 && bar != std::string::npos; i++)
            bar = row.find(" | ", bar + (i ? 1 : 0));
        const size_t name = row.rfind(" | ");
        // Headings and other lines without a bracketed number or a readable stack are skipped. In
        // the row shown above, the base is read over, size becomes 0x1800 (6144) and used 0xca0
        // (3232).
        if (row.find('[') == std::string::npos || bar == std::string::npos ||
            std::sscanf(row.c_str() + bar, " | %*x %x %x", &size, &used) != 2 || size == 0)
            continue;
        uses.push_back({row.substr(name + 3), used, size});
    }
    return uses;
}

std::optional<kit::StackUse> LumenExceptionStack(const emulated::Image& image, Bus& bus) {
    const auto low = image.SymbolAddress("_stack_el1");
    const auto high = image.SymbolAddress("_stack_el1_top");
    if (!low || !high || *high <= *low)
        return std::nullopt;
    // The image runs where it was linked; its bytes lie where the host loaded them.
    const uint64_t base = *low - image.linkAddress() + image.loadAddress();
    const uint64_t size = *high - *low;
    const std::span<uint8_t> bytes = bus.Bytes(base, size);
    // The stack grows down, so the untouched bytes lie at its low end: with 0x400 of 0x1000 bytes
    // still filled, 0xC00 were used.
    uint64_t untouched = 0;
    while (untouched < bytes.size() && bytes[untouched] == kLumenExceptionStackFill)
        untouched++;
    return kit::StackUse{.name = "the exception handlers", .used = size - untouched, .size = size};
}

}  // namespace sim::host
