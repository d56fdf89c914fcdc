#pragma once

// The depth configuration presets: 32 ready-made configurations of the depth engine, indexed by
// their own `presetId`. The driver copies one into its active configuration and adjusts it.

#include <cstdint>

#include "camera/abi/depth_engine.h"

enum DepthCfgPreset : uint32_t { kDepthCfgPresetCount = 32 };

namespace depth {

// Record `preset`; a number of 32 or more stops the firmware.
const PCEDepthConfig* GetDepthConfigPreset(uint32_t preset);

}  // namespace depth
