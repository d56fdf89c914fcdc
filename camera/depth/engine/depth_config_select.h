#pragma once

// How the driver turns the depth filter's request (a register preset number `eCPDERegsType`, a
// mode and the frame's size) into its active configuration: which `DepthCfgPreset` it copies,
// what it adjusts, whether the register list is built and whether an image is sent.

#include <cstdint>
#include <optional>

#include "camera/abi/depth_engine.h"

namespace depth {

struct sConfigSelection {
    uint8_t preset;
    int8_t cropToOutput;     // 1 or 0 set, -1 left as the preset has it
    bool buildOnlyForCache;  // the list is built only when the cache is being updated
    bool send;
    bool sensorWindow;
    bool sizeIsTarget;  // the frame's size is also the sensor window and the target
};

// The selection for `regsType`; none for a type that selects no preset.
std::optional<sConfigSelection> SelectConfiguration(uint32_t regsType, uint32_t mode,
                                                    uint32_t width, uint32_t height);

struct sFrameWindow {
    uint32_t mode;
    uint32_t width, height;
    bool cropValid;
    int32_t x0, y0, x1, y1;
};

// The adjustments of a configuration request after the preset is copied: sensor window, direct
// pair output size and the view phase of modes 1 and 2.
void ApplyConfiguration(PCEDepthConfig& config, const std::optional<sConfigSelection>& selection,
                        const sFrameWindow& frame);

// The scale-and-crop request: the preset (if the type names one), then the frame and crop.
// Answers false for the types that leave the configuration alone (1 and 5).
bool ApplyScaleCrop(PCEDepthConfig& config, uint32_t regsType, const sFrameWindow& frame);

// The input pixel format as the calculator takes it: bits and the first pack flag.
struct sPackMode {
    uint32_t bits;
    bool flagA;
};
std::optional<sPackMode> InputPackMode(uint32_t format, uint32_t packType);

}  // namespace depth
