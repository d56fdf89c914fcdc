#pragma once

// How deep each of Lumen's tasks has reached into its stack, from the debug agent's task list,
// and how deep the exception stack has reached, from its watermark in RAM (emulated core only).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/emulated/image.h"
#include "sim/host/kit/stack_use.h"
#include "sim/host/lumen/lumen_host.h"

namespace sim::host {

// Asks the debug agent for its text report `command` (3: the task list, 20: the framework heap,
// 22: the kernel's object pools) and waits for it with `runUntil`: the report's text; nothing when
// it did not answer in time or refused.
std::optional<std::string> LumenDebugReport(LumenHost& host, uint16_t command,
                                            const kit::RunUntil& runUntil);

// Asks the debug agent for its task list and waits for it with `runUntil`: each task with the
// deepest use of its stack; nothing when no list came in time.
std::optional<std::vector<kit::StackUse>> LumenTaskStacks(LumenHost& host,
                                                          const kit::RunUntil& runUntil);

// The start-up fills the exception stack with this byte before it first uses it.
inline constexpr uint8_t kLumenExceptionStackFill = 0x5A;
// The exception stack of the image loaded from `image`, read in the RAM behind `bus`: from its
// lowest byte up, the bytes still as the start-up filled them are the ones never used. Nothing when
// the image names no such stack.
std::optional<kit::StackUse> LumenExceptionStack(const emulated::Image& image, Bus& bus);

}  // namespace sim::host
