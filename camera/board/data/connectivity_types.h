// SYNTHETIC: no board description gives its cameras' connectivity types, so these are made up to
// fit the default real-time DMA table, whose entries 0 to 4 are the front-end writes of channels
// 0 to 4: a channel among them takes its own entry as its type; a channel beyond them has none.
// A board's real types replace this table without a change of code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/records/connectivity.h"

namespace board_data {

inline constexpr size_t kChannelsWithFrontEndWrite = 5;

constexpr int32_t ConnectivityTypeOf(size_t channel) {
    return channel < kChannelsWithFrontEndWrite ? static_cast<int32_t>(channel) : kNotWired;
}

}  // namespace board_data
