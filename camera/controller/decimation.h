#pragma once

// Which decimation table a channel runs on: the table follows the channel's highest frame rate,
// the other channels that are active or streaming beside it and the board, and the host's
// preview frame rate thins the preview's slot of the table down to that rate.

#include <cstddef>
#include <cstdint>

#include "camera/abi/channels.h"

class CPipelineDecimationService;

// The preview frame rate that no host has set yet (Q8).
inline constexpr uint16_t kNoPreviewFrameRate = 0xFFFF;

// The decimation slot of the preview's work.
inline constexpr uint32_t kPreviewDecimationSlot = 17;

// What the table of channel `channel` depends on. Frame rates are frames per second x 256.
struct sDecimationInputs {
    size_t channel = 0;
    uint32_t platformId = 0;
    uint16_t maxFrameRate[kCameraChannelCount] = {};
    uint32_t activeMask = 0;     // the channels the host opened together
    uint32_t sessionMask = 0;    // the channels that belong to a multi-camera session
    uint32_t streamingMask = 0;  // the channels that stream
};

struct sDecimationChoice {
    int table;
    uint32_t rate;  // the table's standard rate, frames per second
};

sDecimationChoice DecimationTableChoose(const sDecimationInputs& in);

// The factor by which the preview's slot is thinned: the table's rate over the preview's whole
// frames per second, at least 1. A preview below one frame a second keeps every frame.
uint32_t PreviewDecimationFactor(float tableRate, uint16_t previewFrameRate);

// Selects the channel's table and, once the host set a preview frame rate, thins the preview's
// slot when the channel runs faster than the preview. 0, or -1 when the service refused.
int UpdateDecimationConfig(CPipelineDecimationService& decimation, const sDecimationInputs& in,
                           uint16_t previewFrameRate);

// The host's preview frame rate thins the preview's slot of every channel's current table.
int PreviewFrameRateDecimation(CPipelineDecimationService& decimation, uint16_t previewFrameRate);
