// The commands that every single-channel algorithm filter serves. A command's parameters begin
// with its `immediate` byte: set, the command runs as soon as the filter's task takes it; clear, it
// waits until the next trigger message, so that settings change between frames.
#pragma once

#include <cstdint>

#include "kfx/core/command.h"

struct sAlgoCmd {
    uint8_t immediate;
};

struct sAlgoPropertyCmd {
    uint8_t immediate;
    uint32_t property;
    uint32_t value;  // Written by a read.
};

struct sAlgoProcessFreqCmd {
    uint8_t immediate;
    uint16_t frequency;  // Every n-th frame; 0 counts as 1.
};

// A handler's answer to values it cannot take.
inline constexpr int kAlgoCmdRefused = -1;

namespace algo_cmd {

inline constexpr kfx::Command<sAlgoCmd> kReset{0};
inline constexpr kfx::Command<sAlgoCmd> kUpdateSuspend{1};
inline constexpr kfx::Command<sAlgoCmd> kUpdateResume{2};
inline constexpr kfx::Command<sAlgoPropertyCmd> kPropertyWrite{3};
inline constexpr kfx::Command<sAlgoPropertyCmd, sAlgoPropertyCmd> kPropertyRead{4};
inline constexpr kfx::Command<sAlgoProcessFreqCmd> kProcessFreqSet{5};

// The first id a derived filter may use for its own commands.
inline constexpr int32_t kFirstOwn = 6;

}  // namespace algo_cmd
